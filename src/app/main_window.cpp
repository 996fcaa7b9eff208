#include "app/main_window.h"

#include "app/about_window.h"
#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/busy_wait.h"
#include "app/drawn_views.h"
#include "app/favourites_store.h"
#include "app/home_sheet.h"
#include "app/image_scaling.h"
#include "app/makeup_panel.h"
#include "app/save_sheet.h"
#include "app/share_sheet.h"
#include "app/support_site.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/profile.h"
#include "engine/system_info.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QSessionManager>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {
constexpr int kWizardDelayMs = 500;
constexpr QSize kWindowSize(1100, 760);
constexpr QSize kToolIconSize(24, 24);
constexpr char kFaqPath[] = "/support/faqs.html";

QWidget* toolbarSpace(QWidget* parent, bool flexible) {
    auto* space = new QWidget(parent);
    if (flexible) space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else space->setFixedWidth(8);
    return space;
}
}  // namespace

// The window manager's close button on the main window while the samples window is up. Qt
// drops a close asked for a window that a sheet blocks; this filter sees the window manager's
// request (WM_DELETE_WINDOW, ICCCM) in the X connection's events first and hands it on.
class WindowManagerClose : public QAbstractNativeEventFilter {
public:
    WindowManagerClose(QWidget& window, std::function<bool()> handle) : window_(window), handle_(std::move(handle)) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) return;
        protocols_ = atom(x11->connection(), "WM_PROTOCOLS");
        deleteWindow_ = atom(x11->connection(), "WM_DELETE_WINDOW");
        if (protocols_ != XCB_ATOM_NONE && deleteWindow_ != XCB_ATOM_NONE) qApp->installNativeEventFilter(this);
    }
    ~WindowManagerClose() override { qApp->removeNativeEventFilter(this); }
    WindowManagerClose(const WindowManagerClose&) = delete;
    WindowManagerClose& operator=(const WindowManagerClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !window_.testAttribute(Qt::WA_WState_Created)) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_ ||
            client->window != xcb_window_t(window_.winId()))
            return false;
        return handle_();
    }

private:
    static xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, std::uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        if (reply == nullptr) return XCB_ATOM_NONE;
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }

    QWidget& window_;
    std::function<bool()> handle_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

QRect FitWindowToScreen(QSize wanted, QMargins frame, QRect available) {
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(available.center());
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    return outer.marginsRemoved(frame);
}

void MainWindow::placeOnScreen() {
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    // Before the window is shown the frame is not known: allow for a usual title bar and border.
    QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (frame.isNull()) frame = QMargins(4, 32, 4, 4);
    const QRect client = FitWindowToScreen(kWindowSize, frame, screen->availableGeometry());
    resize(client.size());
    move(client.topLeft() - QPoint(frame.left(), frame.top()));
}

MainWindow::MainWindow(LumelleLib& lib, QWidget* parent)
    : QMainWindow(parent), lib_(lib), networkAlive_([] { return IsNetworkAlive() != 0; }),
      store_(VAdozUrManager::sharedVAdozUrManager()) {
    setObjectName("mainWindow");
    setWindowTitle(AppText("title"));
    resize(kWindowSize);

    setCentralWidget(makeupPanel_ = new MakeupPanel(lib_, this));
    homeSheet_ = new HomeSheet(this);
    saveSheet_ = new SaveSheet(this);
    buildMenus();
    buildToolbar();
    setUpGallery();

    connect(homeSheet_, &HomeSheet::selected, this,
            [this](const QString& path, bool isSample) { openPhoto(path, isSample, true); });
    connect(homeSheet_, &HomeSheet::quitRequested, this, [this] {
        homeSheet_->done(0);
        requestQuit();
    });
    // The window's close button while the samples window is up ends that window and asks to quit,
    // as Quit does. Behind other sheets it waits for them, as the menus do.
    managerClose_ = std::make_unique<WindowManagerClose>(*this, [this] {
        if (!homeSheet_->isVisible()) return false;
        QTimer::singleShot(0, homeSheet_, &HomeSheet::quitRequested);
        return true;
    });
    connect(makeupPanel_, &MakeupPanel::historyChanged, this, &MainWindow::updateActionStates);
    connect(&AppModalNotifier::instance(), &AppModalNotifier::changed, this, &MainWindow::updateActionStates);
    connect(&AppModalNotifier::instance(), &AppModalNotifier::changed, this, [this](bool inModal) {
        if (!inModal) takeKeyboardBack();
    });
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::commitData);
    updateActionStates();
}

MainWindow::~MainWindow() {
    managerClose_.reset();
    // The sheets die with the window and end their modal scopes on the way: the notifier must
    // not call back into a window that is half destroyed.
    disconnect(&AppModalNotifier::instance(), nullptr, this, nullptr);
    disconnect(qApp, nullptr, this, nullptr);
}

void MainWindow::buildMenus() {
    auto add = [this](QMenu* menu, const char* key, QKeySequence shortcut, int tag, auto slot) {
        QAction* action = menu->addAction(AppText(key), shortcut, this, slot);
        action->setData(tag);
        return action;
    };
    QMenu* file = menuBar()->addMenu(AppText("File"));
    add(file, "Home", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), kTagHome, &MainWindow::home);
    add(file, "Open...", QKeySequence::Open, kTagOpen, &MainWindow::import);
    add(file, "Save...", QKeySequence::Save, kTagSave, &MainWindow::save);
    file->addSeparator();
    add(file, "Page Setup...", QKeySequence(), kTagPageSetup, &MainWindow::pageSetup);
    add(file, "Print...", QKeySequence::Print, kTagPrint, &MainWindow::print);
    file->addSeparator();
    add(file, "Quit", QKeySequence::Quit, 0, &MainWindow::requestQuit);

    QMenu* edit = menuBar()->addMenu(AppText("Edit"));
    add(edit, "IDS_Undo", QKeySequence::Undo, kTagUndo, [this] { makeupPanel_->undo(); });
    add(edit, "IDS_Redo", QKeySequence::Redo, kTagRedo, [this] { makeupPanel_->redo(); });

    QMenu* view = menuBar()->addMenu(AppText("View"));
    add(view, "IDS_ZoomIn", QKeySequence::ZoomIn, kTagZoomIn, [this] { makeupPanel_->zoom(0); });
    add(view, "IDS_ZoomOut", QKeySequence::ZoomOut, kTagZoomOut, [this] { makeupPanel_->zoom(1); });

    QMenu* helpMenu = menuBar()->addMenu(AppText("Help"));
    add(helpMenu, "LumelleHelp", QKeySequence::HelpContents, 0, &MainWindow::help);
    add(helpMenu, "Feedback", QKeySequence(), 0, &MainWindow::help);
    helpMenu->addSeparator();
    add(helpMenu, "About", QKeySequence(), 0, &MainWindow::about);
}

void MainWindow::buildToolbar() {
    QToolBar* bar = addToolBar(AppText("Toolbar"));
    bar->setObjectName("toolbar");
    bar->setMovable(false);
    bar->setIconSize(kToolIconSize);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto item = [this, bar](const char* id, const char* label, const char* image, auto slot) {
        QAction* action = bar->addAction(ArtworkIcon(image), AppText(label), this, slot);
        action->setObjectName(id);
    };
    auto line = [bar] { bar->addSeparator(); };
    bar->addWidget(toolbarSpace(bar, false));
    item("TOOLBAR_ITEM_HOME", "Home", "home_24", &MainWindow::home);
    line();
    item("TOOLBAR_ITEM_IMPORT", "Open", "import_24", &MainWindow::import);
    bar->addWidget(toolbarSpace(bar, true));
    // The favourites' button "TOOLBAR_ITEM_LOVED" comes and goes after Love.
    item("TOOLBAR_ITEM_LOVE", "VAdozUr", "love_24", &MainWindow::vAdozUr);
    line();
    item("TOOLBAR_ITEM_SAVE", "Save", "save_24", &MainWindow::save);
    item("TOOLBAR_ITEM_SHARE", "Share", "share_24", &MainWindow::share);
    item("TOOLBAR_ITEM_ORDER", "Print", "order_24", &MainWindow::print);
    bar->addWidget(toolbarSpace(bar, false));
    addFaceItem(bar);
}

void MainWindow::addFaceItem(QToolBar* bar) {
    // The face strip keeps its place while it is hidden.
    auto* faceItem = new QWidget(bar);
    faceItem->setFixedSize(MakeupPanel::kFaceStripSize);
    makeupPanel_->faceTableViewController()->setParent(faceItem);
    // Between the flexible space after Open and one of its own.
    const QList<QAction*> actions = bar->actions();
    const qsizetype open = actions.indexOf(toolbarItem("TOOLBAR_ITEM_IMPORT"));
    QAction* before = open >= 0 && open + 2 < actions.size() ? actions[open + 2] : nullptr;
    bar->insertWidget(before, faceItem)->setObjectName("TOOLBAR_ITEM_FACE");
    bar->insertWidget(before, toolbarSpace(bar, true));
}

QAction* MainWindow::menuAction(int tag) const {
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->data().toInt() == tag) return action;
        }
    }
    return nullptr;
}

QAction* MainWindow::toolbarItem(const QString& identifier) const { return findChild<QAction*>(identifier); }

void MainWindow::updateActionStates() {
    // Without a photo there is nothing to save, share, love or print.
    const bool hasPhoto = !lib_.sourceCGImage().empty();
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            switch (action->data().toInt()) {
            case kTagOpen: case kTagPageSetup: case kTagHome: case kTagZoomIn: case kTagZoomOut: case kTagPrint:
                action->setEnabled(!g_isAppInModal);
                break;
            case kTagSave: action->setEnabled(!g_isAppInModal && hasPhoto); break;
            case kTagUndo: action->setEnabled(!g_isAppInModal && makeupPanel_->canUndo()); break;
            case kTagRedo: action->setEnabled(!g_isAppInModal && makeupPanel_->canRedo()); break;
            default: break;
            }
        }
    }
    for (const char* id : {"TOOLBAR_ITEM_SAVE", "TOOLBAR_ITEM_SHARE"}) {
        if (QAction* item = toolbarItem(id)) item->setEnabled(hasPhoto);
    }
    updateGalleryActions(hasPhoto);
}

// ---- Opening photos.

bool MainWindow::pointServiceConfigured() const {
    return !loadAppProfile("PointServiceHost").value_or(std::string()).empty();
}

void MainWindow::import() {
    auto* dialog = new QFileDialog(this, AppText("Open"), QString(), ImportFileFilter());
    dialog->setObjectName("importPanel");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    importModal_ = std::make_unique<ModalScope>();
    connect(dialog, &QFileDialog::finished, this, [this] { importModal_.reset(); });
    // Queued: the dialog is gone from the screen before the load starts.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { openPhoto(path, false, false); },
            Qt::QueuedConnection);
    dialog->open();
}

void MainWindow::openPhoto(const QString& path, bool isSample, bool fromHome) {
    if (BusyWait::active()) {
        BusyWait::whenIdle(this, [this, path, isSample, fromHome] { openPhoto(path, isSample, fromHome); });
        return;
    }
    // Another photo over unsaved work asks first, as quitting does.
    if (hasUnsavedResult()) {
        askToSave("OpenWarning", [this, path, isSample, fromHome] { loadPhoto(path, isSample, fromHome); });
        return;
    }
    loadPhoto(path, isSample, fromHome);
}

void MainWindow::loadPhoto(const QString& path, bool isSample, bool fromHome) {
    if (BusyWait::active()) {
        BusyWait::whenIdle(this, [this, path, isSample, fromHome] { loadPhoto(path, isSample, fromHome); });
        return;
    }
    // Samples carry their key points; a user photo needs the network only for a point service.
    if (!isSample && pointServiceConfigured() && !networkAlive_()) {
        alertThen(AppText("InternetError"), fromHome);
        return;
    }
    if (makeupPanel_->setImageURL(path, isSample) != 0) {
        // The file by name, and whether it could not be read or has no face.
        const char* key = lib_.loadFailure() == LumelleLib::LoadFailure::NoFace ? "NoFaceError" : "UnreadablePhotoError";
        alertThen(AppText(key).arg(QFileInfo(path).fileName()), fromHome);
    }
    updateActionStates();
}

void MainWindow::alertThen(const QString& message, bool wizardAgain) {
    ShowAlertSheet(this, message, [this, wizardAgain] {
        if (wizardAgain && homeSheet_->homeMode() == HomeSheet::Wizard) showWizard();
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!firstShow_) return;
    firstShow_ = false;
    QTimer::singleShot(kWizardDelayMs, this, &MainWindow::showWizard);
}

void MainWindow::showWizard() {
    homeSheet_->showAsWizard();
    if (!warnedNetwork_ && pointServiceConfigured() && !networkAlive_()) {
        warnedNetwork_ = true;
        ShowAlertSheet(homeSheet_, AppText("InternetError"));
    }
}

void MainWindow::home() { homeSheet_->showAsHome(); }

// ---- Saving.

void MainWindow::save() {
    if (lib_.resultCGImage() == nullptr && lib_.sourceCGImage().empty()) return;
    prepareSaveSheet();
    saveSheet_->showSaveWindow(lib_.fullSizeResult(), [this] { makeupPanel_->markSaved(); });
}

void MainWindow::prepareSaveSheet() {
    // At the photo's own size (an odd-sized photo keeps its last column and row), with what the
    // photo carried beside its pixels.
    const ImageData* photo = lib_.imageData();
    saveSheet_->setSourceMetadata(photo ? photo->metadata() : PhotoMetadata{});
}

void MainWindow::saveBeforeQuit() {
    saveThen([this] { terminate(); });
}

void MainWindow::saveThen(std::function<void()> next) {
    if (lib_.resultCGImage() == nullptr) return;
    prepareSaveSheet();
    saveSheet_->showQuitSaveWindow(lib_.fullSizeResult(), [this] { makeupPanel_->markSaved(); });
    // Only a save of the result goes on; Cancel keeps the photo as it is, and so does a sheet
    // that ended after saving favourites only, the result still unsaved.
    connect(
        saveSheet_, &QDialog::finished, this,
        [this, next = std::move(next)](int code) {
            if (code == 1 && !hasUnsavedResult()) next();
        },
        Qt::SingleShotConnection);
}

void MainWindow::about() {
    if (aboutWindowController_ == nullptr) aboutWindowController_ = new AboutWindowController(this);
    aboutWindowController_->showAbout();
}

// ---- Quitting.

void MainWindow::help() {
    QDesktopServices::openUrl(SupportPage(kFaqPath));
}

bool MainWindow::hasUnsavedResult() const { return lib_.dirty() && lib_.resultCGImage() != nullptr; }

void MainWindow::requestQuit() {
    if (saveQuestion_ != nullptr) return;  // one question at a time
    if (!hasUnsavedResult()) {
        terminate();
        return;
    }
    askToSave("SaveWarning", [this] { terminate(); });
}

void MainWindow::askToSave(const char* messageKey, std::function<void()> next) {
    if (saveQuestion_ != nullptr) return;
    auto* box = new QMessageBox(QMessageBox::Warning, AppText("title"), AppText(messageKey), QMessageBox::NoButton,
                                this);
    box->setObjectName("saveQuestion");
    QPushButton* saveAs = box->addButton(AppText("Save As..."), QMessageBox::AcceptRole);
    QPushButton* dontSave = box->addButton(AppText("Don't Save"), QMessageBox::DestructiveRole);
    box->addButton(AppText("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(saveAs);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto scope = std::make_shared<ModalScope>();
    saveQuestion_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, saveAs, dontSave, scope, next = std::move(next)]() mutable {
        saveQuestion_ = nullptr;
        scope.reset();
        if (box->clickedButton() == dontSave) next();
        else if (box->clickedButton() == saveAs) saveThen(std::move(next));
    });
    box->open();
}

void MainWindow::commitData(QSessionManager& manager) {
    // The desktop is logging out: with an unsaved result, hold the logout and ask. During a
    // load or render, hold it and ask once the facade is free.
    if (BusyWait::active()) {
        manager.cancel();
        BusyWait::whenIdle(this, [this] { requestQuit(); });
        return;
    }
    if (hasUnsavedResult()) {
        manager.cancel();
        requestQuit();
    }
}

void MainWindow::takeKeyboardBack() {
    // When the focused sheet goes, the X server hands the keyboard to the screen's root unless a
    // window manager picks a window: typed keys (Ctrl+S) would then reach nothing until a click.
    // Asked once control is back in the event loop, and only if no other sheet came meanwhile.
    QTimer::singleShot(0, this, [this] {
        if (g_isAppInModal || !isVisible() || isMinimized()) return;
        activateWindow();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    // A close during a load or render is answered once the facade is free.
    BusyWait::whenIdle(this, [this] { requestQuit(); });
}

void MainWindow::terminate() {
    quitting_ = true;
    emit terminating();
    close();
    QCoreApplication::quit();
}

// ---- Sharing.

ShareWindowController* MainWindow::shareWindowController() {
    if (shareWindowController_ == nullptr) {
        shareWindowController_ = new ShareWindowController(this);
        shareWindowController_->setNetworkCheck([this] { return networkAlive_(); });
    }
    return shareWindowController_;
}

void MainWindow::share() {
    const QImage image = currentImage();
    if (image.isNull()) return;
    shareWindowController()->showShareWindow(ScaledImageToFitWithin(image, ShareWindowController::kSharedSize));
}
