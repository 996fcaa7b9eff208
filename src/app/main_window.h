// The single document window: menus, toolbar and the makeup panel; opens photos from the import
// panel and the home sheet with their checks and alerts, opens the save sheet, and asks once
// before an unsaved result is left: quitting (window close, Ctrl+Q and the desktop's logout) or
// opening another photo.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QRect>

#include <functional>
#include <memory>

class AboutWindowController;
class AnimationWindowController;
class HomeSheet;
class LumelleLib;
class MakeupPanel;
class ModalScope;
class PopupWindow;
class QImage;
class QMessageBox;
class QPrinter;
class QSessionManager;
class QToolBar;
class SaveSheet;
class ShareWindowController;
class VAdozUrButton;
class VAdozUrManager;
class VAdozUrViewController;
class WindowManagerClose;

// Menu tags: items enabled only while no sheet is up (undo and redo also follow the history).
enum MenuTag {
    kTagOpen = 1, kTagSave = 2, kTagPageSetup = 3, kTagHome = 11, kTagZoomIn = 12, kTagZoomOut = 13, kTagPrint = 14,
    kTagUndo = 21, kTagRedo = 22
};

// The window's first place: its wanted size, cut to what the available screen area holds once
// the frame (title bar and borders, `frame`) is added, centred on that area, with the frame's
// top left corner never above or left of it. Returns the client geometry.
QRect FitWindowToScreen(QSize wanted, QMargins frame, QRect available);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(LumelleLib& lib, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Whether the network is up (default: the system's routes). Asked before a user photo is
    // imported, and only when a point service is configured.
    void setNetworkCheck(std::function<bool()> check) { networkAlive_ = std::move(check); }

    // Sizes and centres the window on the available area of the screen it opens on, so that
    // all of it (menus and toolbar too) is on the screen at any scale factor.
    void placeOnScreen();

    MakeupPanel* makeupPanel() const { return makeupPanel_; }
    HomeSheet* homeSheet() const { return homeSheet_; }
    AboutWindowController* aboutWindowController() const { return aboutWindowController_; }
    SaveSheet* saveSheet() const { return saveSheet_; }
    // The share sheet, made on first use; it asks the window's network check.
    ShareWindowController* shareWindowController();
    // The favourites: the tool-bar button (null while there is no favourite), the popup's content
    // (made on first showLoved), the popup while it is up, the fly animation.
    VAdozUrButton* vAdozUrButton() const { return vAdozUrButn_; }
    VAdozUrViewController* vAdozUrViewController() const { return vAdozUrViewController_; }
    PopupWindow* lovedPopup() const { return lovedPopup_; }
    AnimationWindowController* animationWindowController() const { return animationWindowController_; }
    bool isAnimationRunning() const { return isAnimationRunning_; }
    // The page settings every print uses.
    QPrinter* printInfo() const { return printInfo_.get(); }
    // The question whether to save unsaved work (before quitting or opening another photo) while
    // it is up, else null.
    QMessageBox* saveQuestion() const { return saveQuestion_; }
    // A menu action by its tag, or a toolbar item by its identifier ("TOOLBAR_ITEM_SAVE").
    QAction* menuAction(int tag) const;
    QAction* toolbarItem(const QString& identifier) const;

    // Loads a chosen photo with the checks and alerts of the home sheet (fromHome) or the import
    // panel; over an unsaved result it asks first whether to save it.
    void openPhoto(const QString& path, bool isSample, bool fromHome);

signals:
    // The application is about to quit (after the question, if any).
    void terminating();

public slots:
    void import();
    void home();
    void save();
    void saveBeforeQuit();
    // The photo on show (the result, else the source) fitted within 600 x 600, in the share sheet.
    void share();
    void showWizard();
    // Quits now, or asks first when the result is unsaved; at most one question at a time.
    void requestQuit();
    void help();
    // The About window, made on first use.
    void about();
    // Enables menu items and toolbar items from the modal flag, the history and the photo.
    void updateActionStates();

    // Favourites: adds the photo on show with the fly animation (one at a time); shows the popup
    // under the tool-bar button.
    void vAdozUr();
    void showLoved();
    // Page setup and printing of the photo on show, as sheets on the window.
    void pageSetup();
    void print();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    // The face strip's item "TOOLBAR_ITEM_FACE", between flexible spaces after Open.
    void addFaceItem(QToolBar* bar);
    bool pointServiceConfigured() const;
    void loadPhoto(const QString& path, bool isSample, bool fromHome);
    bool hasUnsavedResult() const;
    // Asks whether to save the unsaved result: Save As... opens the save sheet and goes on with
    // `next` after a successful save, Don't Save goes on at once, Cancel ends there.
    void askToSave(const char* messageKey, std::function<void()> next);
    void saveThen(std::function<void()> next);
    void prepareSaveSheet();
    void alertThen(const QString& message, bool wizardAgain);
    void commitData(QSessionManager& manager);
    // Asks for the keyboard once the last sheet, alert or dialog has closed.
    void takeKeyboardBack();
    void terminate();
    // The favourites' part of the window (main_window_gallery.cpp).
    void setUpGallery();
    void showLovedItem(bool show);
    void addvAdozUr();
    void addvAdozUrFailed();
    void deletevAdozUr();
    void animationDone();
    void updateGalleryActions(bool hasPhoto);
    // The result, else the source, as a QImage of its own; null without a photo.
    QImage currentImage() const;

    LumelleLib& lib_;
    MakeupPanel* makeupPanel_ = nullptr;
    HomeSheet* homeSheet_ = nullptr;
    SaveSheet* saveSheet_ = nullptr;
    ShareWindowController* shareWindowController_ = nullptr;
    QMessageBox* saveQuestion_ = nullptr;
    AboutWindowController* aboutWindowController_ = nullptr;
    std::unique_ptr<ModalScope> importModal_;
    std::unique_ptr<WindowManagerClose> managerClose_;
    std::function<bool()> networkAlive_;
    bool firstShow_ = true;
    bool warnedNetwork_ = false;
    bool quitting_ = false;

    VAdozUrManager& store_;
    VAdozUrButton* vAdozUrButn_ = nullptr;
    // A blank of the button's size in the toolbar while the button is out.
    QAction* lovedPlace_ = nullptr;
    VAdozUrViewController* vAdozUrViewController_ = nullptr;
    PopupWindow* lovedPopup_ = nullptr;
    AnimationWindowController* animationWindowController_ = nullptr;
    bool isAnimationRunning_ = false;
    bool lovedUpdatePending_ = false;
    std::unique_ptr<QPrinter> printInfo_;
    std::unique_ptr<ModalScope> printModal_;
};
