// Leaving a photo in the whole window under Xvfb, with the OpenGL canvas and the real facade:
// another photo opened over unsaved work asks first (from Home and from Ctrl+O), and the
// samples window never traps the user (Escape, its close, Quit). Each test has a window and a
// facade of its own, so a test that quits leaves nothing behind. Screenshots go to
// $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/app_texts.h"
#include "app/home_sheet.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/save_sheet.h"
#include "engine/app_paths.h"
#include "engine/facade/lumelle_lib.h"
#include "support/screen_shot.h"
#include "support/x_keyboard.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using lumelle::test::XKeyboard;

void screenshot(const char* name) { ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("leaving_") + name)); }

QMessageBox* visibleAlert(QWidget* parent) {
    QMessageBox* found = nullptr;
    for (auto* box : parent->findChildren<QMessageBox*>()) {
        if (box->isVisible()) found = box;
    }
    return found;
}

QMessageBox* waitForAlert(QWidget* parent) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = visibleAlert(parent)) != nullptr; }, 10000);  // the caller checks
    return box;
}

QAbstractButton* buttonNamed(QMessageBox* box, const char* key) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == AppText(key)) return b;
    }
    return nullptr;
}

class LeavingTest : public testing::Test {
protected:
    void SetUp() override {
        lib_ = std::make_unique<LumelleLib>();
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
        QMessageBox* saved = waitForAlert(saveSheet);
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
                  [&] { waitForAlert(window_.get())->buttons().first()->click(); });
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
        ASSERT_NE(waitForAlert(window_->saveSheet()), nullptr);
    }, [&] { waitForAlert(window_->saveSheet())->buttons().first()->click(); });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
