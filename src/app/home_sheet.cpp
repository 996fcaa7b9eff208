/*
 * Presents a window-modal sheet offering four sample photos and an Open panel. After closing
 * itself with done(1), it reports the chosen file through selected(path, isSample). A ModalScope
 * is held while the sheet is up; every close goes through QDialog::finished, which releases it.
 * Wizard mode hides Cancel, so the sheet can only be left by choosing a photo or quitting.
 */
#include "app/home_sheet.h"

#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/image_scaling.h"
#include "engine/app_paths.h"

#include <QAction>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr QSize kThumbSize(160, 160);
const QColor kSheetGrey = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
const QColor kLabelGrey = QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.9f);
}  // namespace

QString ImportFileFilter() {
    return QStringLiteral("Photos (*.tiff *.tif *.TIFF *.TIF *.jpg *.jpeg *.JPG *.JPEG *.png *.PNG *.NEF *.nef *.CR2 *.cr2)");
}

HomeSheet::HomeSheet(QWidget* parent) : QDialog(parent) {
    setObjectName("homeSheet");
    setWindowTitle(AppText("title"));
    setWindowModality(Qt::WindowModal);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kSheetGrey);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(trySamplesLabel_ = new QLabel(AppText("Try samples"), this));
    QPalette labelPalette = trySamplesLabel_->palette();
    labelPalette.setColor(QPalette::WindowText, kLabelGrey);
    trySamplesLabel_->setPalette(labelPalette);

    auto* grid = new QHBoxLayout;
    for (int n = 1; n <= 4; ++n) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString("sample%1").arg(n));
        QImageReader reader(samplePath(n));
        // Applies the orientation stored in the file, so the thumbnails appear upright.
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // When the reader knows the full size, it decodes straight to the fitted size rather than
        // the whole photo; otherwise the full image is read and only scaled afterwards.
        if (full.isValid()) reader.setScaledSize(ScaledSizeToFitSize(full, kThumbSize));
        const QImage thumb = ScaledImageToFitSize(reader.read(), kThumbSize, true);
        button->setIcon(QPixmap::fromImage(thumb));
        button->setIconSize(kThumbSize);
        button->setAutoRaise(true);
        grid->addWidget(button);
        samples_[std::size_t(n - 1)] = button;
        // n is captured by value, so each button reports its own sample.
        connect(button, &QToolButton::clicked, this, [this, n] { sample(n); });
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(importButn_ = new QPushButton(AppText("Open..."), this));
    buttons->addStretch();
    buttons->addWidget(closeButn_ = new QPushButton(AppText("Cancel"), this));
    layout->addLayout(buttons);

    connect(importButn_, &QPushButton::clicked, this, &HomeSheet::import);
    connect(closeButn_, &QPushButton::clicked, this, &HomeSheet::cancel);
    // finished is emitted for every done(), whether from a sample, the panel or Cancel, so the
    // modal scope is always released.
    connect(this, &QDialog::finished, this, [this] { modal_.reset(); });

    // The owner's menus are blocked while the sheet is up: Quit is offered here too.
    auto* quit = new QAction(AppText("Quit"), this);
    quit->setShortcut(QKeySequence::Quit);
    // The Quit shortcut works only while the sheet's window is active.
    quit->setShortcutContext(Qt::WindowShortcut);
    addAction(quit);
    connect(quit, &QAction::triggered, this, &HomeSheet::quitRequested);
}

HomeSheet::~HomeSheet() = default;

QString HomeSheet::samplePath(int n) {
    return QString::fromStdString(GetFullFileName("SampleFolder", "Sample" + std::to_string(n) + ".jpg").string());
}

void HomeSheet::showAsWizard() {
    homeMode_ = Wizard;
    closeButn_->hide();
    modalForWindow();
}

void HomeSheet::showAsHome() {
    homeMode_ = Home;
    closeButn_->show();
    modalForWindow();
}

void HomeSheet::modalForWindow() {
    // Showing the sheet again while it is up keeps the existing scope rather than making a second
    // one.
    if (!modal_) modal_ = std::make_unique<ModalScope>();
    // open() returns at once with the sheet window-modal, unlike exec(), which would run a nested
    // event loop.
    open();
    setFocus();
}

void HomeSheet::sample(int n) {
    // The sheet is closed, and its modal scope released, before the choice is announced, so the
    // receiver starts with the sheet gone.
    done(1);
    emit selected(samplePath(n), true);
}

void HomeSheet::import() {
    auto* dialog = new QFileDialog(this, AppText("Open"), QString(), ImportFileFilter());
    dialog->setObjectName("importPanel");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A shared pointer lets the copy captured in the lambda own the scope; mutable lets the lambda
    // reset that copy when the panel finishes.
    auto scope = std::make_shared<ModalScope>();
    // The panel is the connection's context, so the connection goes away when the panel deletes
    // itself on close.
    connect(dialog, &QFileDialog::finished, dialog, [scope]() mutable { scope.reset(); });
    // A cancelled panel leaves this sheet open.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        // Runs only when a file is accepted; done(1) closes the sheet before the path is reported
        // as a non-sample.
        done(1);
        emit selected(path, false);
    });
    dialog->open();
}

void HomeSheet::cancel() { done(0); }
