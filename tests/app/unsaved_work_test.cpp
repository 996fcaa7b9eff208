// Leaving a photo in the whole window under Xvfb, with the OpenGL canvas and the real facade:
// another photo opened over unsaved work asks first (from Home and from Ctrl+O), and the
// samples window never traps the user (Escape, its close, Quit). Changes that draw nothing end
// the redo history and leave the photo as saved as it was. Each test has a window and a
// facade of its own, so a test that quits leaves nothing behind. Screenshots go to
// $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/face_image_view.h"
#include "app/home_sheet.h"
#include "app/kb_controls.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/manual_panel.h"
#include "app/save_sheet.h"
#include "app/style_browser.h"
#include "canvas/pp_geometry.h"
#include "engine/app_paths.h"
#include "engine/facade/engine_table.h"
#include "engine/facade/lumelle_lib.h"
#include "makeup/afm.h"
#include "support/screen_shot.h"
#include "support/x_keyboard.h"
#include "support/alerts.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>

namespace {

using lumelle::test::OpenAlert;
using lumelle::test::WaitForAlert;

using lumelle::test::XKeyboard;

void screenshot(const char* name) { ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("leaving_") + name)); }

QAbstractButton* buttonNamed(QMessageBox* box, const char* key) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == AppText(key)) return b;
    }
    return nullptr;
}

class LeavingTest : public testing::Test {
protected:
    void SetUp() override {
        lib_ = std::make_unique<LumelleLib>(wiring());
        window_ = std::make_unique<MainWindow>(*lib_);
        window_->placeOnScreen();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return sheet()->isVisible(); }, 10000)) << "the first start's wizard";
    }
    void TearDown() override {
        for (auto* box : window_->findChildren<QMessageBox*>()) box->done(0);
        if (window_->saveSheet()->isVisible()) window_->saveSheet()->cancel();
        if (sheet()->isVisible()) sheet()->cancel();
        QApplication::processEvents();
        window_.reset();
        lib_.reset();
    }
    // The facade's engines and services (default: the real ones).
    virtual FacadeWiring wiring() const { return {}; }
    HomeSheet* sheet() const { return window_->homeSheet(); }
    MakeupPanel* panel() const { return window_->makeupPanel(); }
    // Sample n chosen in the home sheet, then a style put on it: work not saved yet.
    void retouchSample(int n) {
        if (!sheet()->isVisible()) window_->home();
        sheet()->sampleButton(n)->click();
        ASSERT_EQ(lib_->fileUrl(), HomeSheet::samplePath(n).toStdString());
        const QString style = QString::fromStdString(GetFullFileName("Style", "Style_0003.txt").string());
        panel()->look().doFaceBeautifulActionWithFile(style.toUtf8().constData(), 3);
        ASSERT_TRUE(lib_->dirty());
    }
    // Waits until `w` has the keyboard (asked for, as a click would).
    void activate(QWidget* w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 3000))
            << qPrintable(w->objectName()) << " never got the keyboard";
    }

    std::unique_ptr<LumelleLib> lib_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(LeavingTest, AnotherPhotoOverUnsavedWorkAsksFirst) {
    retouchSample(4);
    const std::string retouched = lib_->fileUrl();

    // A sample from Home: the question, and Cancel keeps the retouched photo with its history.
    window_->home();
    sheet()->sampleButton(3)->click();
    QMessageBox* question = window_->saveQuestion();
    ASSERT_NE(question, nullptr) << "the retouched photo was thrown away without a word";
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->text(), AppText("OpenWarning"));
    for (const char* key : {"Save As...", "Don't Save", "Cancel"}) EXPECT_NE(buttonNamed(question, key), nullptr) << key;
    screenshot("open_question");
    buttonNamed(question, "Cancel")->click();
    EXPECT_EQ(window_->saveQuestion(), nullptr);
    EXPECT_EQ(lib_->fileUrl(), retouched);
    EXPECT_TRUE(lib_->dirty());
    EXPECT_TRUE(panel()->canUndo());

    // Ctrl+O and a file chosen in the Open dialog: the same question; Don't Save opens the photo.
    activate(window_.get());
    QTest::keySequence(window_.get(), QKeySequence::Open);
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (dialog = window_->findChild<QFileDialog*>("importPanel")) && dialog->isVisible(); }, 10000));
    dialog->selectFile(HomeSheet::samplePath(2));
    QMetaObject::invokeMethod(dialog, "accept");  // as its Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->saveQuestion() != nullptr; }, 10000));
    EXPECT_EQ(lib_->fileUrl(), retouched) << "nothing opens before the answer";
    buttonNamed(window_->saveQuestion(), "Don't Save")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lib_->fileUrl() == HomeSheet::samplePath(2).toStdString(); }, 20000));
    EXPECT_FALSE(lib_->dirty());
}

TEST_F(LeavingTest, SaveAsBeforeOpeningSavesThenOpens) {
    retouchSample(4);
    QTemporaryDir dir;
    for (const bool confirm : {false, true}) {
        window_->openPhoto(HomeSheet::samplePath(3), true, true);
        QMessageBox* question = window_->saveQuestion();
        ASSERT_NE(question, nullptr);
        buttonNamed(question, "Save As...")->click();
        SaveSheet* saveSheet = window_->saveSheet();
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveSheet->isVisible(); }, 5000));
        if (!confirm) {
            // Cancelling the save keeps the retouched photo.
            saveSheet->cancel();
            QApplication::processEvents();
            EXPECT_EQ(lib_->fileUrl(), HomeSheet::samplePath(4).toStdString());
            EXPECT_TRUE(lib_->dirty());
            continue;
        }
        saveSheet->nameField()->setText("before_opening");
        saveSheet->folderField()->setText(dir.path());
        saveSheet->formatCombo()->setCurrentIndex(0);
        saveSheet->save();
        QMessageBox* saved = WaitForAlert(saveSheet);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(lib_->fileUrl(), HomeSheet::samplePath(4).toStdString()) << "opens once the save is confirmed";
        saved->buttons().first()->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return lib_->fileUrl() == HomeSheet::samplePath(3).toStdString(); }, 20000));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("before_opening.jpg")));
    }

    // Nothing unsaved: no question.
    window_->openPhoto(HomeSheet::samplePath(1), true, true);
    EXPECT_EQ(window_->saveQuestion(), nullptr);
    EXPECT_EQ(lib_->fileUrl(), HomeSheet::samplePath(1).toStdString());
}

TEST_F(LeavingTest, TheSamplesWindowClosesAsCancel) {
    screenshot("wizard_up");
    // Escape in the wizard ends it; the window behind is free: its menus work again.
    activate(sheet());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_FALSE(g_isAppInModal);
    EXPECT_TRUE(window_->menuAction(kTagOpen)->isEnabled());
    screenshot("wizard_escaped");

    // The window manager's close button does the same.
    window_->showWizard();
    ASSERT_TRUE(sheet()->isVisible());
    sheet()->close();
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_FALSE(g_isAppInModal);
    EXPECT_EQ(lib_->fileUrl(), std::string()) << "nothing was chosen";
}

TEST_F(LeavingTest, QuitWhileTheSamplesWindowIsUp) {
    // With unsaved work, Quit in the home sheet ends the sheet and asks.
    retouchSample(4);
    window_->home();
    ASSERT_TRUE(sheet()->isVisible());
    QSignalSpy quits(window_.get(), &MainWindow::terminating);
    activate(sheet());
    QTest::keySequence(sheet(), QKeySequence::Quit);
    EXPECT_FALSE(sheet()->isVisible());
    QMessageBox* question = window_->saveQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), AppText("SaveWarning"));
    buttonNamed(question, "Cancel")->click();
    EXPECT_EQ(quits.size(), 0);

    // The window manager's close button on the window behind does the same.
    XKeyboard x;
    ASSERT_TRUE(x.ok()) << "needs libX11 and libXtst";
    window_->home();
    ASSERT_TRUE(sheet()->isVisible());
    x.askToClose(window_->winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->saveQuestion() != nullptr; }, 5000))
        << "the window's close did nothing while the samples window was up";
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_EQ(window_->saveQuestion()->text(), AppText("SaveWarning"));
    buttonNamed(window_->saveQuestion(), "Cancel")->click();
    EXPECT_EQ(quits.size(), 0);

    // Nothing unsaved (the look undone), the wizard up: Quit quits.
    panel()->undo();
    ASSERT_FALSE(lib_->dirty());
    window_->showWizard();
    activate(sheet());
    QTest::keySequence(sheet(), QKeySequence::Quit);
    EXPECT_EQ(quits.size(), 1);
}

// After an alert or a sheet closes, the window has the keyboard again: Ctrl+S works at once.
TEST_F(LeavingTest, TheWindowTakesTheKeyboardBackWhenAnAlertOrSheetCloses) {
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok()) << "needs libX11 and libXtst";
    keyboard.movePointer(0, 0);  // outside the window (it is centred on a larger screen)
    ASSERT_FALSE(window_->frameGeometry().contains(QPoint(0, 0)));
    sheet()->sampleButton(4)->click();
    ASSERT_EQ(lib_->fileUrl(), HomeSheet::samplePath(4).toStdString());
    activate(window_.get());
    QTemporaryDir dir;
    QFile notPhoto(dir.filePath("notes.jpg"));
    ASSERT_TRUE(notPhoto.open(QIODevice::WriteOnly));
    notPhoto.write("not a photo");
    notPhoto.close();

    const auto sheetThenBack = [&](const char* what, const std::function<void()>& open,
                                   const std::function<void()>& close) {
        open();
        QWidget* up = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (up = QApplication::activeModalWidget()) != nullptr; }, 5000)) << what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard.focusWindow() == up->winId(); }, 3000)) << what;
        close();
        // The server, not only Qt, sends keys to the window again.
        const unsigned long mainId = window_->winId();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window_.get() && keyboard.focusWindow() == mainId; }, 3000))
            << what << ": the window did not get the keyboard back (the server sends keys to " << keyboard.focusWindow()
            << ", the window is " << mainId << ")";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus != nullptr && focus->window() == window_.get()) << what;
        // Ctrl+S, typed on the keyboard, opens the save sheet.
        keyboard.type({XKeyboard::kControl, XKeyboard::kS});
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->saveSheet()->isVisible(); }, 3000))
            << what << ": Ctrl+S did nothing";
        window_->saveSheet()->cancel();
        QApplication::processEvents();
    };
    sheetThenBack("an alert", [&] { window_->openPhoto(dir.filePath("notes.jpg"), false, false); },
                  [&] { WaitForAlert(window_.get())->buttons().first()->click(); });
    sheetThenBack("the save sheet", [&] { window_->save(); }, [&] { window_->saveSheet()->cancel(); });
    sheetThenBack("the home sheet", [&] { window_->home(); }, [&] { QTest::keyClick(sheet(), Qt::Key_Escape); });
    // The Open dialog, opened and closed from the keyboard.
    sheetThenBack("the Open dialog", [&] { keyboard.type({XKeyboard::kControl, XKeyboard::kO}); },
                  [&] { keyboard.type({XKeyboard::kEscape}); });
    // A save: the success alert over the save sheet ends both.
    sheetThenBack("a saved photo's alert", [&] {
        window_->save();
        window_->saveSheet()->nameField()->setText("kept");
        window_->saveSheet()->folderField()->setText(dir.path());
        window_->saveSheet()->save();
        ASSERT_NE(WaitForAlert(window_->saveSheet()), nullptr);
    }, [&] { WaitForAlert(window_->saveSheet())->buttons().first()->click(); });
}

// ---- Changes that draw nothing.

// The engines as they are on a face whose mouth the lipstick cannot take (its mask would leave
// the photo): that layer draws nothing and says so; every other layer draws.
const EngineTable& LipstickRefusedEngines() {
    static const EngineTable table = [] {
        EngineTable engines = DefaultEngineTable();
        engines.AFM_LipStick = [](EngineTable::Makeup, EngineTable::MImage) -> MRESULT { return AFM_ERR_RECT; };
        return engines;
    }();
    return table;
}

// Sample 4 loaded in a window whose engines cannot draw its lipstick; the fine-tune page and the
// style browser changed as a user changes them.
class NothingDrawnTest : public LeavingTest {
protected:
    // The style the photo is loaded with, as the browser lists it.
    static constexpr int kLoadedStyle = 0;

    FacadeWiring wiring() const override {
        FacadeWiring wiring;
        wiring.engines = &LipstickRefusedEngines();
        return wiring;
    }
    void SetUp() override {
        LeavingTest::SetUp();
        if (HasFatalFailure()) return;
        sheet()->sampleButton(4)->click();
        ASSERT_EQ(lib_->fileUrl(), HomeSheet::samplePath(4).toStdString());
        ASSERT_EQ(lib_->faceCount(), 1);
    }
    // Sample 4 again, loaded as it was at first (over unsaved work, without the question).
    void reload() {
        ASSERT_EQ(panel()->setImageURL(HomeSheet::samplePath(4), true), 0);
        ASSERT_FALSE(lib_->dirty());
    }
    const FaceBeautifulParams& look() const { return *lib_->undoParamDataAt(lib_->currentFaceIndex()); }
    ManualPanel* manual() const { return panel()->manualPanel(); }
    QToolButton* undoButton() const { return panel()->undoSegmentButton(1); }
    QToolButton* redoButton() const { return panel()->undoSegmentButton(2); }
    void showFineTune(int page) {
        panel()->tabViewDidSwitched(panel()->adjustingTabView(), 1);
        manual()->showPage(page);
    }

    // The skin's softening moved on the fine-tune page: a change that draws.
    void soften() {
        showFineTune(0);
        QSlider* slider = manual()->slider("SkinRegion_SkinSoften");
        ASSERT_NE(slider, nullptr);
        slider->setValue(slider->value() == 70 ? 90 : 70);
        ASSERT_TRUE(lib_->lastRender().changed) << "the softening drew nothing";
    }

    // Changes that draw nothing. The lipstick ticked on the fine-tune page: the window names it
    // as not drawn.
    void tickLipstick() {
        showFineTune(3);
        KBCheckBox* box = manual()->checkBox("MouthRegion_Lipstick");
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(box->isChecked());
        box->click();
        ASSERT_TRUE(look().Organ.MouthRegion.Lipstick.bEnable) << "the tick was not applied";
        ASSERT_FALSE(lib_->lastRender().changed) << "the lipstick was drawn";
        QMessageBox* alert = OpenAlert(window_.get());
        ASSERT_NE(alert, nullptr) << "the lipstick is not named as not drawn";
        EXPECT_EQ(alert->text(), AppText("LayerNotDrawn").arg(AppText("Lipstick")));
        alert->buttons().first()->click();
        QApplication::processEvents();
    }
    bool lipstickShown() const {
        return manual()->checkBox("MouthRegion_Lipstick")->isChecked() && look().Organ.MouthRegion.Lipstick.bEnable;
    }
    // The style the photo was loaded with, clicked in the style browser over that same look.
    void chooseTheLoadedStyle() {
        panel()->tabViewDidSwitched(panel()->adjustingTabView(), 0);
        StyleBrowser* styles = panel()->styleBrowser();
        ASSERT_EQ(QFileInfo(styles->model()->style(kLoadedStyle).path).completeBaseName(), "Style_0000");
        const int row = styles->model()->rowOf(kLoadedStyle);
        ASSERT_GE(row, 0);
        const QRect cell = styles->view()->visualRect(styles->model()->index(row));
        QTest::mouseClick(styles->view()->viewport(), Qt::LeftButton, {}, cell.center());
        ASSERT_EQ(look().styleIndex, kLoadedStyle) << "the style was not applied";
        ASSERT_FALSE(lib_->lastRender().changed) << "the style drew another look";
    }
    bool loadedStyleShown() const {
        return panel()->styleBrowser()->selectedStyleIndex() == kLoadedStyle && look().styleIndex == kLoadedStyle;
    }
    struct NothingNew {
        const char* what;
        void (NothingDrawnTest::*make)();
        bool (NothingDrawnTest::*shown)() const;
    };
    static constexpr NothingNew kNothingNew[] = {
        {"a layer the face cannot take", &NothingDrawnTest::tickLipstick, &NothingDrawnTest::lipstickShown},
        {"the style of the look shown", &NothingDrawnTest::chooseTheLoadedStyle, &NothingDrawnTest::loadedStyleShown},
    };

    // Opening sample 3: whether the window asked first (the question is cancelled).
    bool openAsks() {
        window_->openPhoto(HomeSheet::samplePath(3), true, false);
        QMessageBox* question = window_->saveQuestion();
        if (question == nullptr) return false;
        EXPECT_EQ(question->text(), AppText("OpenWarning"));
        buttonNamed(question, "Cancel")->click();
        return true;
    }
    // A key point dragged in adjust mode, which is then left.
    void moveAKeyPoint() {
        panel()->changePointsButton()->click();
        FaceImageView* canvas = panel()->canvas();
        ASSERT_TRUE(canvas->modeAdjustKeyPoint());
        const auto toView = canvas->imageToViewTransformMatrix();
        ASSERT_TRUE(toView.has_value());
        FPoint points[FaceImageView::kKeyPointCount];
        lib_->getShowPointArrayByIndex(lib_->currentFaceIndex(), points);
        // Key points are y-up, the view y-down.
        const PPPoint p = PP_TransformPoint(*toView, {points[0].x, float(lib_->displayImage()->height()) - points[0].y});
        const QPoint at = (QPointF(p.x, p.y) / canvas->devicePixelRatioF()).toPoint();
        QTest::mousePress(canvas, Qt::LeftButton, {}, at);
        QTest::mouseMove(canvas, at + QPoint(0, 8));
        QApplication::processEvents();
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, at + QPoint(0, 8));
        panel()->changePointsButton()->click();
        ASSERT_FALSE(canvas->modeAdjustKeyPoint());
    }
};

// A change that draws nothing makes no step of its own, yet it is a new change: Redo can no
// longer bring the undone look back over it.
TEST_F(NothingDrawnTest, AChangeThatDrawsNothingEndsTheRedoHistory) {
    for (const NothingNew& c : kNothingNew) {
        SCOPED_TRACE(c.what);
        reload();
        soften();
        undoButton()->click();
        ASSERT_TRUE(redoButton()->isEnabled());
        (this->*c.make)();
        if (HasFatalFailure()) return;
        EXPECT_FALSE(redoButton()->isEnabled()) << "the undone softening is still offered";
        EXPECT_FALSE(panel()->canRedo());
        EXPECT_FALSE(undoButton()->isEnabled()) << "a change that draws nothing is no step";
        const QImage shown = panel()->canvas()->grabFramebuffer();
        redoButton()->click();
        window_->menuAction(kTagRedo)->trigger();
        EXPECT_TRUE((this->*c.shown)()) << "the setting snapped back";
        EXPECT_TRUE(panel()->canvas()->grabFramebuffer() == shown) << "the undone softening came back";
    }
}

// The photo is unsaved while its result differs from the one last saved: a change that draws
// nothing leaves it unsaved or not as it was, so Open and Quit ask only about a changed result.
TEST_F(NothingDrawnTest, AChangeThatDrawsNothingLeavesTheUnsavedStateAsItWas) {
    for (const NothingNew& c : kNothingNew) {
        SCOPED_TRACE(c.what);
        reload();
        (this->*c.make)();
        if (HasFatalFailure()) return;
        EXPECT_FALSE(lib_->dirty()) << "unsaved by a change that drew nothing";
        EXPECT_FALSE(undoButton()->isEnabled());
        EXPECT_FALSE(openAsks()) << "Open asked to save a photo that nothing changed";
        EXPECT_EQ(lib_->fileUrl(), HomeSheet::samplePath(3).toStdString()) << "the photo was not opened";
    }

    // Unsaved work stays unsaved.
    reload();
    soften();
    tickLipstick();
    EXPECT_TRUE(lib_->dirty()) << "the softening is no longer unsaved";
    EXPECT_TRUE(openAsks());
    EXPECT_EQ(lib_->fileUrl(), HomeSheet::samplePath(4).toStdString());

    // Quit, with a layer ticked that draws nothing on a photo otherwise as loaded, quits.
    reload();
    tickLipstick();
    QSignalSpy quits(window_.get(), &MainWindow::terminating);
    window_->requestQuit();
    EXPECT_EQ(window_->saveQuestion(), nullptr) << "Quit asked to save a photo that nothing changed";
    EXPECT_EQ(quits.size(), 1);
}

// Undo down to the first state of the face clears the unsaved state, also when a change that
// drew nothing came first; one redo sets it again. Moved key points stay unsaved until saved,
// whatever is undone or changed without drawing after them.
TEST_F(NothingDrawnTest, UndoToTheFirstStateIsSavedOneRedoIsNot) {
    tickLipstick();
    soften();
    EXPECT_TRUE(lib_->dirty());
    undoButton()->click();
    EXPECT_FALSE(undoButton()->isEnabled());
    EXPECT_TRUE(lipstickShown()) << "the undo took back more than the softening";
    EXPECT_FALSE(lib_->dirty()) << "unsaved at the first state";
    redoButton()->click();
    EXPECT_TRUE(lib_->dirty()) << "one redo";
    undoButton()->click();
    EXPECT_FALSE(lib_->dirty());

    moveAKeyPoint();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(lib_->dirty()) << "moved key points";
    chooseTheLoadedStyle();
    EXPECT_TRUE(lib_->dirty()) << "a change that drew nothing took the moved points' unsaved state";
    soften();
    undoButton()->click();
    EXPECT_TRUE(lib_->dirty()) << "the undo took the moved points' unsaved state";
    QSignalSpy quits(window_.get(), &MainWindow::terminating);
    window_->requestQuit();
    QMessageBox* question = window_->saveQuestion();
    ASSERT_NE(question, nullptr) << "Quit would lose the moved points without a word";
    EXPECT_EQ(question->text(), AppText("SaveWarning"));
    buttonNamed(question, "Cancel")->click();
    EXPECT_EQ(quits.size(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
