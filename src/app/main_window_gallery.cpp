// The main window's favourites and printing: the Love, Loved and Print items, the fly animation,
// the favourites popup, page setup and print.
#include "app/main_window.h"

#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/attached_window.h"
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/fly_animation.h"
#include "app/image_scaling.h"
#include "app/loved_button.h"
#include "app/makeup_panel.h"
#include "app/notification_hub.h"
#include "app/print_view.h"
#include "engine/facade/lumelle_lib.h"

#include <QCoreApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolBar>

namespace {
constexpr int kFlySquare = 256;
// Where the flight ends, from the window's top right.
constexpr int kFlyEndFromRight = 200, kFlyEndFromTop = 40;
constexpr double kPopupDistance = 6.0;
}  // namespace

void MainWindow::setUpGallery() {
    // The favourites' button goes right after Love. While it is out a blank of its size holds its
    // place, so that its coming and going moves nothing else in the toolbar (a second click where
    // Love was still finds Love).
    if (auto* bar = findChild<QToolBar*>("toolbar")) {
        const QList<QAction*> actions = bar->actions();
        const qsizetype love = actions.indexOf(toolbarItem("TOOLBAR_ITEM_LOVE"));
        QAction* before = love >= 0 && love + 1 < actions.size() ? actions[love + 1] : nullptr;
        auto* blank = new QWidget(bar);
        blank->setFixedSize(VAdozUrButton::kButtonSize);
        lovedPlace_ = bar->insertWidget(before, blank);
        lovedPlace_->setObjectName("lovedPlace");
    }
    store_.loadLoved();
    showLovedItem(store_.lovedImagesCount() > 0);
    connect(&NotificationHub::instance(), &NotificationHub::posted, this, [this](const QString& name) {
        if (name == kAddLoveFinishedNotification) addvAdozUr();
        else if (name == kAddLoveFailedNotification) addvAdozUrFailed();
        else if (name == kDeleteLoveFinishedNotification) deletevAdozUr();
    });
    connect(this, &MainWindow::terminating, this, [this] {
        // Favourites still being written enter the list before it is stored.
        store_.waitForPendingWrites();
        QCoreApplication::sendPostedEvents(&store_, QEvent::MetaCall);
        store_.storeLoved();
    });
}

void MainWindow::updateGalleryActions(bool hasPhoto) {
    for (const char* id : {"TOOLBAR_ITEM_LOVE", "TOOLBAR_ITEM_ORDER"}) {
        if (QAction* item = toolbarItem(id)) item->setEnabled(hasPhoto);
    }
    if (QAction* print = menuAction(kTagPrint)) print->setEnabled(print->isEnabled() && hasPhoto);
}

void MainWindow::showLovedItem(bool show) {
    QAction* present = toolbarItem("TOOLBAR_ITEM_LOVED");
    if (show == (present != nullptr)) return;
    auto* bar = findChild<QToolBar*>("toolbar");
    if (bar == nullptr || lovedPlace_ == nullptr) return;
    // The button and its blank swap in one step: the toolbar is laid out once, with either.
    if (!show) {
        // The action owns the button; both go once control is back in the event loop (the button
        // may be the sender of what removes it).
        present->setObjectName(QString());
        bar->removeAction(present);
        present->deleteLater();
        vAdozUrButn_ = nullptr;
        lovedPlace_->setVisible(true);
        return;
    }
    vAdozUrButn_ = new VAdozUrButton(store_, bar);
    connect(vAdozUrButn_, &QToolButton::clicked, this, &MainWindow::showLoved);
    bar->insertWidget(lovedPlace_, vAdozUrButn_)->setObjectName("TOOLBAR_ITEM_LOVED");
    lovedPlace_->setVisible(false);
}

QImage MainWindow::currentImage() const {
    if (const RgbaImage* result = lib_.resultCGImage()) return QImageFromRgba(*result);
    return QImageFromRgba(lib_.sourceCGImage());
}

// ---- Adding a favourite.

void MainWindow::vAdozUr() {
    if (isAnimationRunning_) return;
    QImage image = currentImage();  // the one copy of the pixels on this thread
    if (image.isNull()) return;
    isAnimationRunning_ = true;
    if (store_.lovedImagesCount() == 0) showLovedItem(true);
    if (animationWindowController_ == nullptr) {
        animationWindowController_ = new AnimationWindowController(this);
        connect(animationWindowController_, &AnimationWindowController::done, this, &MainWindow::animationDone);
    }
    // The square in the middle of the work area.
    QWidget* workArea = makeupPanel_->workAreaView();
    const QRect area = workArea->geometry();
    const QPoint corner((area.x() + area.width() - kFlySquare) / 2, (area.y() + area.height() - kFlySquare) / 2);
    const QRect from(workArea->mapTo(this, corner), QSize(kFlySquare, kFlySquare));
    const QRect to(width() - kFlyEndFromRight, kFlyEndFromTop, 0, 0);
    // A quick reduction first: the flight needs a small picture, not the photo's every pixel.
    const QSize box(kFlySquare, kFlySquare);
    const QImage near = image.scaled(box * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    animationWindowController_->setImage(ScaledImageToFitSize(near, box, false));
    animationWindowController_->fly(from, to);
    store_.vAdozUr(std::move(image));
}

void MainWindow::animationDone() {
    isAnimationRunning_ = false;
    if (std::exchange(lovedUpdatePending_, false)) addvAdozUr();
}

void MainWindow::addvAdozUr() {
    // The button changes once the flight has landed.
    if (isAnimationRunning_) {
        lovedUpdatePending_ = true;
        return;
    }
    showLovedItem(store_.lovedImagesCount() > 0);
    if (vAdozUrButn_) vAdozUrButn_->update();
    if (vAdozUrViewController_) vAdozUrViewController_->reloadData();
}

void MainWindow::addvAdozUrFailed() {
    // The button went in for the flight; without a favourite it leaves again.
    if (store_.lovedImagesCount() == 0) showLovedItem(false);
    ShowAlertSheet(this, AppText("VAdozUrFailed"));
}

void MainWindow::deletevAdozUr() {
    if (vAdozUrButn_) vAdozUrButn_->update();
    if (store_.lovedImagesCount() == 0) showLovedItem(false);
}

// ---- The popup.

void MainWindow::showLoved() {
    if (store_.lovedImagesCount() == 0 || vAdozUrButn_ == nullptr || lovedPopup_ != nullptr) return;
    const QPointF anchor = QRectF(vAdozUrButn_->mapTo(this, QPoint(0, 0)), vAdozUrButn_->size()).center();
    const bool made = vAdozUrViewController_ == nullptr;
    if (made) {
        vAdozUrViewController_ = new VAdozUrViewController(store_, this);
        vAdozUrViewController_->hide();
        connect(vAdozUrViewController_, &VAdozUrViewController::closeRequested, this, [this] {
            if (lovedPopup_) lovedPopup_->close();
        });
    }
    vAdozUrViewController_->adjustSize();
    PopupWindow* popup = PopupWindow::create(vAdozUrViewController_, anchor, this, kCalloutBelow, kPopupDistance).release();
    lovedPopup_ = popup;
    popup->setObjectName("lovedPopup");
    popup->setBorderColor(Qt::white);
    popup->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.55f));
    popup->setViewMargin(2.0);
    popup->setBorderWidth(1.0);
    popup->setCornerRadius(5.0);
    popup->setArrowBaseWidth(15.0);
    popup->setArrowHeight(8.0);
    popup->setWindowOpacity(0.0);
    if (made) vAdozUrViewController_->reloadData();
    connect(popup, &PopupWindow::closed, this, [this, popup] {
        // The content stays with the window for the next time.
        if (vAdozUrViewController_ && vAdozUrViewController_->parent() == popup) {
            vAdozUrViewController_->hide();
            vAdozUrViewController_->setParent(this);
        }
        if (lovedPopup_ == popup) lovedPopup_ = nullptr;
        popup->deleteLater();
    });
    popup->runModal();
}

// ---- Printing.

void MainWindow::pageSetup() {
    if (!printInfo_) printInfo_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    auto* dialog = new PageSetupSheet(*printInfo_, this);
    dialog->setObjectName("pageSetupSheet");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    printModal_ = std::make_unique<ModalScope>();
    connect(dialog, &QDialog::finished, this, [this] { printModal_.reset(); });
    dialog->open();
}

void MainWindow::print() {
    if (lib_.sourceCGImage().empty()) return;
    if (!printInfo_) printInfo_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printInfo_->setDocName(PrintView::printJobTitle());
    auto* dialog = new QPrintDialog(printInfo_.get(), this);
    dialog->setObjectName("printSheet");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    printModal_ = std::make_unique<ModalScope>();
    connect(dialog, &QDialog::finished, this, [this](int code) {
        printModal_.reset();
        // What is on show when the user confirms is what prints.
        if (code == QDialog::Accepted && !PrintImage(*printInfo_, currentImage()))
            ShowAlertSheet(this, AppText("PrintFailed"));
    });
    dialog->open();
}
