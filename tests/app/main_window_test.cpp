// The whole window under Xvfb with the OpenGL canvas and the real facade: the main road from the
// wizard to a saved photo, the history and dirty rule, the quit question and the load errors.
// Screenshots for a person to look at go to $LUMELLE_SCREENSHOTS.
#include "app/app_modal.h"
#include "app/busy_indicator.h"
#include "app/busy_wait.h"
#include "app/app_texts.h"
#include "app/face_image_view.h"
#include "app/home_sheet.h"
#include "app/main_window.h"
#include "app/kb_controls.h"
#include "app/makeup_panel.h"
#include "app/manual_panel.h"
#include "app/save_rules.h"
#include "app/save_sheet.h"
#include "app/style_browser.h"
#include "engine/app_paths.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/image_file.h"
#include "engine/profile.h"
#include "support/screen_shot.h"
#include "support/x_keyboard.h"
#include "support/alerts.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using lumelle::test::OpenAlert;
using lumelle::test::WaitForAlert;

QString testData(const char* name) { return QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/" + name; }

void screenshot(const char* name) {
    // Runs on a doubled screen keep their own files.
    const QString scale = qApp->devicePixelRatio() > 1.0 ? "_x2" : "";
    ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("app_") + name + scale)) << name;
}

QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// The canvas's pixels as shown now.
QImage canvasPixels(FaceImageView* canvas) {
    canvas->update();
    QApplication::processEvents();
    return canvas->grabFramebuffer();
}

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// A saved photo read back through the decoder the program opens photos with (not a Qt plugin).
QSize decodedSize(const QString& path) {
    const RgbaImage image = DecodeImageFile(path.toStdString());
    return QSize(image.width, image.height);
}

using lumelle::test::XKeyboard;

class WindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new LumelleLib();
        window = new MainWindow(*lib);
        window->setNetworkCheck([] { return network; });
        sinceShow.start();
        window->placeOnScreen();
        window->show();
        (void)QTest::qWaitForWindowExposed(window);  // every test checks what the window shows
    }
    static void TearDownTestSuite() {
        delete window;
        delete lib;
    }
    void TearDown() override {
        // Every test leaves no sheet up.
        for (auto* box : window->findChildren<QMessageBox*>()) box->done(0);
        if (window->saveSheet()->isVisible()) window->saveSheet()->cancel();
        QApplication::processEvents();
    }
    MakeupPanel* panel() { return window->makeupPanel(); }
    // Loads a photo as the home sheet's delegate does and waits for the canvas.
    void load(const QString& path, bool isSample) {
        // A test run alone meets the first start's wizard: let it come, then end it.
        if (!wizardSeen) (void)QTest::qWaitFor([] { return window->homeSheet()->isVisible(); }, 10000);
        wizardSeen = true;
        if (window->homeSheet()->isVisible()) window->homeSheet()->done(0);
        window->openPhoto(path, isSample, false);
        // Over a retouched photo the window asks first: these tests leave it unsaved.
        if (QMessageBox* question = window->saveQuestion()) {
            for (QAbstractButton* b : question->buttons()) {
                if (b->text() == AppText("Don't Save")) b->click();
            }
        }
        QApplication::processEvents();
    }

    static inline LumelleLib* lib = nullptr;
    static inline MainWindow* window = nullptr;
    static inline bool network = true;
    static inline QElapsedTimer sinceShow;
    static inline bool wizardSeen = false;
};

TEST_F(WindowTest, MainRoadFromWizardToSavedPhoto) {
    // 1. The wizard after half a second, with four samples and no Cancel.
    ASSERT_TRUE(QTest::qWaitFor([] { return window->homeSheet()->isVisible(); }, 10000));
    EXPECT_GE(sinceShow.elapsed(), 500);
    wizardSeen = true;
    EXPECT_EQ(window->homeSheet()->homeMode(), HomeSheet::Wizard);
    EXPECT_FALSE(window->homeSheet()->closeButton()->isVisible());
    for (int n = 1; n <= 4; ++n) EXPECT_FALSE(window->homeSheet()->sampleButton(n)->icon().isNull());
    EXPECT_FALSE(window->toolbarItem("TOOLBAR_ITEM_SAVE")->isEnabled()) << "nothing to save without a photo";
    EXPECT_TRUE(window->toolbarItem("TOOLBAR_ITEM_HOME")->isEnabled());
    EXPECT_FALSE(window->menuAction(kTagOpen)->isEnabled()) << "menus wait while a sheet is up";
    QTest::qWait(200);
    screenshot("wizard");

    // 2. Sample 1 renders the default look.
    QElapsedTimer clock;
    clock.start();
    window->homeSheet()->sampleButton(1)->click();
    const QImage after = canvasPixels(panel()->canvas());
    const qint64 toFrame = clock.elapsed();
    std::printf("click on the largest sample to its first rendered frame: %lld ms\n", static_cast<long long>(toFrame));
    ASSERT_EQ(lib->faceCount(), 1);
    ASSERT_NE(lib->resultCGImage(), nullptr);
    EXPECT_FALSE(panel()->canUndo());
    EXPECT_FALSE(lib->dirty());
    EXPECT_TRUE(window->menuAction(kTagOpen)->isEnabled());
    EXPECT_FALSE(panel()->fitSegment(2)->isEnabled()) << "one face: already fitted to it";
    EXPECT_TRUE(panel()->fitSegment(1)->isEnabled());
    screenshot("sample_loaded");

    // 3. Before/after: held shows the photo, released the look.
    BeforeAfterButton* button = panel()->beforeAfterButton();
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(panel()->canvas()->shownFrame(), 0);
    const QImage before = canvasPixels(panel()->canvas());
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_EQ(panel()->canvas()->shownFrame(), 0) << "a key keeps the photo showing";
    screenshot("before_held");
    QTest::mouseRelease(panel()->canvas(), Qt::LeftButton, {}, QPoint(5, 5));  // released elsewhere
    EXPECT_EQ(panel()->canvas()->shownFrame(), 1);
    EXPECT_GT(differingPixels(before, after), 1000) << "the default look changes the face";
    EXPECT_EQ(differingPixels(after, canvasPixels(panel()->canvas())), 0);

    // 4. Save as a table of formats and sizes.
    QTemporaryDir dir;
    const QSize full(lib->sourceCGImage().width, lib->sourceCGImage().height);
    struct Case { int format; int sizeRow; const char* name; QSize expected; };
    const Case cases[] = {{0, 1, "barkla", full}, {1, 0, "barkla_small", QSize(456, 600)}};
    for (const Case& c : cases) {
        window->save();
        SaveSheet* sheet = window->saveSheet();
        ASSERT_TRUE(sheet->isVisible());
        sheet->nameField()->setText(c.name);
        sheet->folderField()->setText(dir.path());
        sheet->formatCombo()->setCurrentIndex(c.format);
        sheet->sizeGroup()->button(c.sizeRow)->click();
        if (c.format == 0) screenshot("save_sheet");
        sheet->save();
        QMessageBox* alert = WaitForAlert(sheet);
        ASSERT_NE(alert, nullptr);
        const QString file = dir.filePath(MakeSaveName(c.name, dir.path(), PhotoFileFormat(c.format), false));
        EXPECT_EQ(alert->text(), AppText("SaveSuccessAt").arg(QDir::toNativeSeparators(file)));
        EXPECT_EQ(alert->icon(), QMessageBox::Information);
        if (c.format == 0) screenshot("save_success");
        alert->buttons().first()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(decodedSize(file), c.expected) << c.name;
    }

    // 5. The saved JPEG, opened as a user photo, still has its face.
    const QString saved = dir.filePath("barkla.jpg");
    load(saved, false);
    EXPECT_EQ(OpenAlert(window), nullptr);
    EXPECT_EQ(lib->fileUrl(), saved.toStdString());
    EXPECT_GE(lib->faceCount(), 1);
}

TEST_F(WindowTest, HistoryDirtyRuleAndQuitQuestion) {
    load(HomeSheet::samplePath(4), true);
    ASSERT_GE(lib->faceCount(), 1);
    const QString style = QString::fromStdString(GetFullFileName("Style", "Style_0003.txt").string());
    panel()->look().doFaceBeautifulActionWithFile(style.toUtf8().constData(), 3);
    EXPECT_TRUE(lib->dirty());
    EXPECT_TRUE(window->menuAction(kTagUndo)->isEnabled());
    EXPECT_FALSE(window->menuAction(kTagRedo)->isEnabled());

    panel()->undo();
    EXPECT_FALSE(lib->dirty()) << "undo to the first state";
    EXPECT_TRUE(window->menuAction(kTagRedo)->isEnabled());
    panel()->redo();
    EXPECT_TRUE(lib->dirty());

    // Saved, then undone: the file no longer matches, so quitting asks.
    QTemporaryDir dir;
    window->save();
    window->saveSheet()->nameField()->setText("styled");
    window->saveSheet()->folderField()->setText(dir.path());
    window->saveSheet()->save();
    QMessageBox* success = WaitForAlert(window->saveSheet());
    ASSERT_NE(success, nullptr);
    success->buttons().first()->click();
    EXPECT_FALSE(lib->dirty());
    panel()->undo();
    EXPECT_TRUE(lib->dirty()) << "undo after a save differs from the saved file";

    const QImage shown = canvasPixels(panel()->canvas());
    QSignalSpy quits(window, &MainWindow::terminating);
    window->requestQuit();
    QMessageBox* question = window->saveQuestion();
    ASSERT_NE(question, nullptr);
    window->requestQuit();
    EXPECT_EQ(window->saveQuestion(), question) << "one question at a time";
    screenshot("quit_question");
    buttonNamed(question, AppText("Cancel"))->click();
    EXPECT_EQ(window->saveQuestion(), nullptr);
    EXPECT_EQ(quits.size(), 0);
    EXPECT_EQ(differingPixels(shown, canvasPixels(panel()->canvas())), 0) << "Cancel keeps the photo";

    // Reset empties the face's history.
    panel()->reset();
    EXPECT_FALSE(panel()->canUndo());
    EXPECT_FALSE(panel()->canRedo());
}

// The style browser frames the style whose look is on the face: Undo and Redo move the frame
// with the look, and Undo back to the loaded look leaves no frame.
TEST_F(WindowTest, TheStyleBrowserFollowsUndoAndRedo) {
    load(HomeSheet::samplePath(4), true);
    StyleBrowser* styles = panel()->styleBrowser();
    const auto pick = [&](int row) {
        styles->view()->selectionModel()->select(styles->model()->index(row), QItemSelectionModel::ClearAndSelect);
    };
    pick(2);
    pick(5);
    ASSERT_EQ(styles->selectedStyleIndex(), 5);
    struct Step { void (MakeupPanel::*action)(); int framed; };
    const Step steps[] = {{&MakeupPanel::undo, 2}, {&MakeupPanel::undo, -1}, {&MakeupPanel::redo, 2},
                          {&MakeupPanel::redo, 5}, {&MakeupPanel::undo, 2}};
    int n = 0;
    for (const Step& step : steps) {
        (panel()->*step.action)();
        EXPECT_EQ(styles->selectedStyleIndex(), step.framed) << "step " << n;
        EXPECT_EQ(lib->undoParamDataAt(lib->currentFaceIndex())->styleIndex, step.framed) << "step " << n;
        ++n;
    }
}

TEST_F(WindowTest, MenusAndShortcutsWaitWhileASheetIsUp) {
    load(HomeSheet::samplePath(4), true);
    window->activateWindow();
    window->home();
    ASSERT_TRUE(window->homeSheet()->isVisible());
    for (int tag : {kTagOpen, kTagSave, kTagHome, kTagZoomIn, kTagZoomOut, kTagUndo, kTagRedo}) {
        EXPECT_FALSE(window->menuAction(tag)->isEnabled()) << "tag " << tag;
    }
    const double zoom = panel()->canvas()->zoomValue();
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(panel()->canvas()->zoomValue(), zoom) << "a disabled shortcut never fires";
    window->homeSheet()->cancel();
    EXPECT_TRUE(window->menuAction(kTagOpen)->isEnabled());
    EXPECT_TRUE(window->menuAction(kTagZoomIn)->isEnabled());
    window->menuAction(kTagZoomIn)->trigger();
    EXPECT_NEAR(panel()->canvas()->zoomValue(), zoom * 1.2, 1e-6 + zoom * 0.01);
    EXPECT_EQ(panel()->displayMode(), MakeupPanel::FreeZoom);
}

TEST_F(WindowTest, UnreadablePhotosKeepThePreviousPhoto) {
    load(HomeSheet::samplePath(4), true);
    const QString style = QString::fromStdString(GetFullFileName("Style", "Style_0005.txt").string());
    panel()->look().doFaceBeautifulActionWithFile(style.toUtf8().constData(), 5);
    const QImage shown = canvasPixels(panel()->canvas());
    const std::string url = lib->fileUrl();

    QTemporaryDir dir;
    QFile::copy(HomeSheet::samplePath(4), dir.filePath("whole.jpg"));
    QFile whole(dir.filePath("whole.jpg"));
    whole.open(QIODevice::ReadOnly);
    const QByteArray bytes = whole.readAll();
    auto write = [&](const char* name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return dir.filePath(name);
    };
    // The alert names the file and says whether it could not be read or has no face.
    struct Case { QString file; const char* key; };
    const Case cases[] = {{write("empty.jpg", {}), "UnreadablePhotoError"},
                          {write("notes.jpg", "not a photo at all"), "UnreadablePhotoError"},
                          {dir.filePath("missing.jpg"), "UnreadablePhotoError"},
                          {write("truncated.jpg", bytes.left(bytes.size() / 3)), "UnreadablePhotoError"},
                          {testData("faces/none_brick.jpg"), "NoFaceError"}};
    for (const auto& [file, key] : cases) {
        load(file, false);
        QMessageBox* alert = WaitForAlert(window);
        ASSERT_NE(alert, nullptr) << file.toStdString();
        EXPECT_EQ(alert->text(), AppText(key).arg(QFileInfo(file).fileName())) << file.toStdString();
        if (file.endsWith("none_brick.jpg")) screenshot("detection_error");
        alert->buttons().first()->click();
        EXPECT_EQ(lib->fileUrl(), url);
        EXPECT_TRUE(panel()->canUndo()) << "the history stays";
        EXPECT_EQ(differingPixels(shown, canvasPixels(panel()->canvas())), 0) << file.toStdString();
    }
}

TEST_F(WindowTest, NetworkIsAskedOnlyWithAPointService) {
    load(HomeSheet::samplePath(4), true);
    const std::string url = lib->fileUrl();
    network = false;
    ASSERT_TRUE(saveAppProfile("PointServiceHost", "points.example").ok);
    load(testData("faces/grace_hopper.jpg"), false);
    QMessageBox* alert = WaitForAlert(window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), AppText("InternetError"));
    alert->buttons().first()->click();
    EXPECT_EQ(lib->fileUrl(), url) << "nothing loads";

    ASSERT_TRUE(saveAppProfile("PointServiceHost", "").ok);
    load(testData("faces/grace_hopper.jpg"), false);
    EXPECT_EQ(OpenAlert(window), nullptr);
    EXPECT_EQ(lib->fileUrl(), testData("faces/grace_hopper.jpg").toStdString()) << "offline import";
    network = true;
}

TEST_F(WindowTest, KeyPointFileGoesToAPrivateFolderOfThisRun) {
    load(HomeSheet::samplePath(4), true);
    QStringList revealed;
    panel()->setRevealer([&](const QString& path) { revealed << path; });
    const QString path = panel()->saveKeyPointFile();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_NE(QFileInfo(path).absolutePath(), QDir::temp().absolutePath()) << "never a fixed name in the shared folder";
    EXPECT_EQ(panel()->saveKeyPointFile(), path) << "one folder per run";
    EXPECT_EQ(revealed, QStringList({path, path}));
}

// The peak resident memory of this process so far, in MB (0 where /proc is missing).
long peakRssMb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return 0;
}

// The largest sample's road (or $LUMELLE_TIMING_PHOTO's), step by step, on a facade of its own:
// load, render, first frame, then before/after; with the peak memory at the end.
TEST_F(WindowTest, LargestSampleLoadRenderAndFirstFrameApart) {
    const QString chosen = qEnvironmentVariable("LUMELLE_TIMING_PHOTO");
    const QString photo = chosen.isEmpty() ? HomeSheet::samplePath(1) : chosen;
    LumelleLib own;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(own.setImageWithURL(photo.toStdString(), true), 0);
    const qint64 loadMs = clock.restart();
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(nullptr, -1);
    own.doFaceBeautifulWithParam(block, false);
    const qint64 renderMs = clock.restart();
    ASSERT_NE(own.resultCGImage(), nullptr);
    FaceImageView view;
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    clock.restart();
    view.setImage(own.displayImage());
    view.zoomToFit();
    const QImage frame = view.grabFramebuffer();
    const qint64 frameMs = clock.elapsed();
    EXPECT_EQ(frame.size(), QSize(800, 600) * view.devicePixelRatio());
    view.showFrame(0);
    const QImage before = view.grabFramebuffer();
    view.showFrame(1);
    EXPECT_GT(differingPixels(before, view.grabFramebuffer()), 0);
    std::printf("%s: load %lld ms, render %lld ms, first frame %lld ms; peak RSS %ld MB\n",
                qPrintable(QFileInfo(photo).fileName()), static_cast<long long>(loadMs),
                static_cast<long long>(renderMs), static_cast<long long>(frameMs), peakRssMb());
}

// Placed as the program places it, the whole window (its frame, menus and toolbar) lies on the
// screen's available area, whatever the scale factor (run again with a factor of 2 on a
// 1600 x 1000 screen).
TEST_F(WindowTest, AWindowPlacedOnTheScreenLiesInsideIt) {
    const QRect available = window->screen()->availableGeometry();
    (void)QTest::qWaitFor([] { return window->frameGeometry() != window->geometry(); }, 1000);
    EXPECT_TRUE(available.contains(window->geometry())) << "window " << window->geometry().x() << ","
                                                        << window->geometry().y() << " " << window->width() << "x"
                                                        << window->height() << " on " << available.width() << "x"
                                                        << available.height();
    const QRect frame = window->frameGeometry();
    EXPECT_GE(frame.top(), available.top());
    EXPECT_GE(frame.left(), available.left());
    if (window->menuBar() != nullptr && window->menuBar()->isVisible()) {
        const QRect menus(window->menuBar()->mapToGlobal(QPoint(0, 0)), window->menuBar()->size());
        EXPECT_TRUE(available.contains(menus));
    }
}

// A photo opened (and its face strip filled) does not grow the window past the screen's edge.
TEST_F(WindowTest, AWindowPlacedOnTheScreenStaysInsideItWhenAPhotoOpens) {
    const QRect available = window->screen()->availableGeometry();
    for (int n : {4, 1}) {
        load(HomeSheet::samplePath(n), true);
        QTest::qWait(200);  // layouts settle
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(available.contains(window->geometry()))
            << "sample " << n << ": window " << window->geometry().x() << "," << window->geometry().y() << " "
            << window->width() << "x" << window->height() << " on " << available.width() << "x" << available.height()
            << " (minimum " << window->minimumSizeHint().width() << "x" << window->minimumSizeHint().height() << ")";
        EXPECT_GE(frame.top(), available.top());
        EXPECT_GE(frame.left(), available.left());
    }
    screenshot("placed_with_photo");
}

// The engines work on the even width and height; a photo of odd sides saved at full size keeps
// its own size, and its face gets the look.
TEST_F(WindowTest, AnOddSizedPhotoSavedAtFullSizeKeepsItsSize) {
    QImage portrait(testData("faces/grace_hopper.jpg"));
    ASSERT_FALSE(portrait.isNull());
    QImage odd(501, 375, QImage::Format_RGB32);
    odd.fill(QColor(128, 128, 128));
    for (int y = 0; y < std::min(375, portrait.height()); ++y)
        for (int x = 0; x < std::min(501, portrait.width()); ++x) odd.setPixel(x, y, portrait.pixel(x, y));
    QTemporaryDir dir;
    const QString photo = dir.filePath("odd.png");
    ASSERT_TRUE(odd.save(photo));
    load(photo, false);
    ASSERT_EQ(OpenAlert(window), nullptr) << "a face is found";
    ASSERT_NE(lib->resultCGImage(), nullptr) << "the default look was rendered";

    window->save();
    SaveSheet* sheet = window->saveSheet();
    ASSERT_TRUE(sheet->isVisible());
    sheet->nameField()->setText("odd_full");
    sheet->folderField()->setText(dir.path());
    sheet->formatCombo()->setCurrentIndex(0);
    sheet->sizeGroup()->button(1)->click();  // full size
    sheet->save();
    QMessageBox* alert = WaitForAlert(sheet);
    ASSERT_NE(alert, nullptr);
    const QString file = dir.filePath(MakeSaveName("odd_full", dir.path(), PhotoFileFormat(0), false));
    EXPECT_EQ(alert->text(), AppText("SaveSuccessAt").arg(QDir::toNativeSeparators(file)));
    alert->buttons().first()->click();
    EXPECT_EQ(decodedSize(file), QSize(501, 375));
    const QImage saved(file);
    // The cut top row and right column come from the photo (JPEG leaves them close, not equal).
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 && std::abs(qBlue(a) - qBlue(b)) < 24;
    };
    EXPECT_TRUE(near(saved.pixel(500, 200), odd.pixel(500, 200)));
    EXPECT_TRUE(near(saved.pixel(100, 0), odd.pixel(100, 0)));
}

// A face whose outline failed (a false face found where there is none, such as a dog's) keeps no
// points: no look is drawn for it, in its box or at the photo's corner, whichever style is chosen;
// the window says why, and the style makes no undo step.
TEST_F(WindowTest, AFaceWithoutPointsIsGivenNoLook) {
    load(testData("faces/grace_hopper.jpg"), false);
    ASSERT_GE(lib->faceCount(), 1);
    ASSERT_NE(lib->resultCGImage(), nullptr);
    const QImage loaded = canvasPixels(panel()->canvas());
    const auto styleFile = [](const char* name) {
        return QString::fromStdString(GetFullFileName("Style", name).string()).toUtf8();
    };
    panel()->look().doFaceBeautifulActionWithFile(styleFile("Style_0003.txt").constData(), 3);
    ASSERT_GT(differingPixels(loaded, canvasPixels(panel()->canvas())), 1000) << "a face with points gets the look";

    panel()->look().doFaceBeautifulActionWithFile(styleFile("Style_0000.txt").constData(), 0);
    const QImage natural = canvasPixels(panel()->canvas());
    UndoManager* history = lib->undoManagerAt(lib->currentFaceIndex());
    ASSERT_NE(history, nullptr);
    history->removeAllActions();  // the canvas keeps the natural look

    faceFeaturePoints none;
    none.setBNeedUpdate(true);  // as the load leaves a face whose searches failed
    *lib->faceOutlineAt(lib->currentFaceIndex()) = none;
    panel()->look().doFaceBeautifulActionWithFile(styleFile("Style_0003.txt").constData(), 3);
    const QImage styled = canvasPixels(panel()->canvas());
    screenshot("face_without_points");
    EXPECT_FALSE(history->canUndo()) << "a look that cannot be drawn makes no undo step";
    QMessageBox* alert = OpenAlert(window);
    ASSERT_NE(alert, nullptr) << "the window says why nothing happens";
    EXPECT_EQ(alert->text(), AppText("FacePointsMissing"));
    EXPECT_NE(AppText("FacePointsMissing"), QString("FacePointsMissing")) << "the text table has it";
    alert->buttons().first()->click();
    // The photo's top-left corner, where points of zero would put the look, is as it was loaded.
    const QRect corner(0, 0, loaded.width() / 4, loaded.height() / 4);
    EXPECT_EQ(differingPixels(loaded.copy(corner), styled.copy(corner)), 0);
    EXPECT_EQ(differingPixels(natural, styled), 0) << "the look is not drawn";
}

// The eyes of the current face pressed into slits: each eye contour's points (39-50 and 51-62)
// moved to a tenth of their distance from the eye's middle line.
void NarrowEyes(LumelleLib& lib) {
    faceFeaturePoints* outline = lib.faceOutlineAt(lib.currentFaceIndex());
    ASSERT_NE(outline, nullptr);
    std::array<MPOINT, faceFeaturePoints::kAllCount> points{};
    outline->getAllPoint(points);
    for (std::size_t first : {std::size_t(39), std::size_t(51)}) {
        MInt32 sum = 0;
        for (std::size_t i = first; i < first + 12; ++i) sum += points[i].y;
        const MInt32 middle = sum / 12;
        for (std::size_t i = first; i < first + 12; ++i) points[i].y = middle + (points[i].y - middle) / 10;
    }
    outline->setAllPoint(points);
    outline->updatePointFromAllToShow();
}

int visibleAlerts(QWidget* window) {
    int n = 0;
    for (auto* box : window->findChildren<QMessageBox*>()) n += box->isVisible();
    return n;
}

// A layer the engines cannot draw on a face (iris colour on eyes pressed into slits) is named in
// one alert, once, until it draws there again; a change that draws nothing makes no undo step,
// and a change that draws makes one.
TEST_F(WindowTest, ALayerThatCannotBeDrawnIsNamedOnceAndMakesNoUndoStep) {
    load(HomeSheet::samplePath(4), true);
    ASSERT_EQ(lib->faceCount(), 1);
    ManualPanel* manual = panel()->manualPanel();
    panel()->tabViewDidSwitched(panel()->adjustingTabView(), 1);
    manual->showPage(2);  // the eyes
    KBCheckBox* iris = manual->checkBox("EyeRegion_IRIS");
    QSlider* irisLevel = manual->slider("EyeRegion_IRIS");
    ASSERT_NE(iris, nullptr);
    ASSERT_NE(irisLevel, nullptr);
    ASSERT_FALSE(iris->isChecked());
    UndoManager* history = lib->undoManagerAt(lib->currentFaceIndex());
    ASSERT_NE(history, nullptr);
    ASSERT_FALSE(history->canUndo());
    const faceFeaturePoints open = *lib->faceOutlineAt(lib->currentFaceIndex());
    NarrowEyes(*lib);
    panel()->look().doFaceBeautifulActionCurrent(false);  // as leaving key-point adjustment does
    EXPECT_EQ(visibleAlerts(window), 0) << "no layer of the loaded look fails";
    ASSERT_FALSE(history->canUndo());
    const QImage before = canvasPixels(panel()->canvas());

    iris->click();
    EXPECT_FALSE(history->canUndo()) << "nothing drawn, no undo step";
    EXPECT_EQ(differingPixels(before, canvasPixels(panel()->canvas())), 0) << "nothing drawn";
    QMessageBox* alert = OpenAlert(window);
    ASSERT_NE(alert, nullptr) << "the layer that was not drawn is named";
    EXPECT_EQ(visibleAlerts(window), 1);
    EXPECT_EQ(alert->text(), AppText("LayerNotDrawn").arg(AppText("IRIS")));
    EXPECT_NE(AppText("LayerNotDrawn"), QString("LayerNotDrawn")) << "the text table has it";
    screenshot("layer_not_drawn");
    alert->buttons().first()->click();
    QApplication::processEvents();

    // The slider's ticks: no alert, no step.
    for (int tick = 1; tick <= 3; ++tick) {
        irisLevel->setValue(irisLevel->value() + (irisLevel->value() < 50 ? 1 : -1));
        EXPECT_EQ(visibleAlerts(window), 0) << "tick " << tick;
        EXPECT_FALSE(history->canUndo()) << "tick " << tick;
    }

    // A change that draws is a step, and names nothing already named.
    QSlider* soften = manual->slider("SkinRegion_SkinSoften");
    ASSERT_NE(soften, nullptr);
    soften->setValue(soften->value() == 70 ? 90 : 70);
    EXPECT_TRUE(history->canUndo()) << "a change that draws is a step";
    EXPECT_EQ(visibleAlerts(window), 0);
    history->undo();
    EXPECT_FALSE(history->canUndo()) << "one change that drew, one step";
    EXPECT_TRUE(history->canRedo());

    // With the eyes open again the layer draws; pressed again, it is named again.
    *lib->faceOutlineAt(lib->currentFaceIndex()) = open;
    irisLevel->setValue(irisLevel->value() + 5);
    EXPECT_EQ(visibleAlerts(window), 0) << "drawn on open eyes";
    EXPECT_TRUE(history->canUndo());
    NarrowEyes(*lib);
    irisLevel->setValue(irisLevel->value() - 5);
    alert = OpenAlert(window);
    ASSERT_NE(alert, nullptr) << "named again once it drew in between";
    EXPECT_EQ(alert->text(), AppText("LayerNotDrawn").arg(AppText("IRIS")));
    alert->buttons().first()->click();
    QApplication::processEvents();
    *lib->faceOutlineAt(lib->currentFaceIndex()) = open;
    panel()->tabViewDidSwitched(panel()->adjustingTabView(), 0);
}

// A photo's load waits painting: after the Open dialog closes, the window is painted where the
// dialog was and the busy indicator turns while the load runs; timers on this thread keep
// firing; a photo asked for during the load (the facade is busy) is loaded after it, not over it.
TEST_F(WindowTest, ALoadWaitsPaintingWhereTheDialogWas) {
    load(HomeSheet::samplePath(4), true);  // a photo on the canvas behind the dialog
    QTemporaryDir dir;
    const QString large = dir.filePath("large.jpg");
    {
        const QImage sample(HomeSheet::samplePath(1));
        ASSERT_FALSE(sample.isNull());
        ASSERT_TRUE(sample.scaled(sample.size() * 1.5).save(large, "JPEG", 90));  // about 23 megapixels
    }
    const QSize largeSize = QImage(large).size();

    const QImage screenBefore = window->screen()->grabWindow(0).toImage();
    window->import();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window->findChild<QFileDialog*>("importPanel")) && dialog->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QScreen* screen = window->screen();
    const QRect where = dialog->frameGeometry() & screen->geometry();
    const auto grab = [&](const QRect& r) { return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage(); };
    // The dialog drawn: what the screen shows there settles and is not the window's own picture.
    const QImage windowThere = screenBefore.copy(where);
    QImage withDialog = grab(where);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QImage now = grab(where);
        const bool settled = now == withDialog;
        withDialog = std::move(now);
        return settled && differingPixels(withDialog, windowThere) > where.width() * where.height() / 4;
    }, 10000));
    BusyIndicator* busyBar = panel()->spinner();
    ASSERT_NE(busyBar, nullptr);

    // The first tick can come before the X server's expose of the uncovered window has been
    // handled; from the first repainted tick on, every tick must find the window painted.
    int ticks = 0, repainted = 0, staleAfterRepaint = 0, busyFrames = 0;
    QImage lastBusy;
    bool secondAsked = false;
    QTimer timer;
    timer.setInterval(30);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!BusyWait::active()) return;
        ++ticks;
        if (differingPixels(grab(where), withDialog) > where.width() * where.height() / 4) ++repainted;
        else if (repainted > 0) ++staleAfterRepaint;
        if (busyBar->isVisible()) {
            const QImage bar = grab(QRect(busyBar->mapToGlobal(QPoint(0, 0)), busyBar->size()));
            if (bar != lastBusy) ++busyFrames;
            lastBusy = bar;
        }
        if (!secondAsked) {
            secondAsked = true;
            // For a person to look at (no event turned here: the wait turns them).
            if (const QString shots = qEnvironmentVariable("LUMELLE_SCREENSHOTS"); !shots.isEmpty() && QDir().mkpath(shots))
                (void)screen->grabWindow(0).save(shots + "/app_load_waiting.png");
            window->openPhoto(HomeSheet::samplePath(3), true, false);  // waits for the load in hand
        }
    });
    timer.start();
    dialog->setDirectory(dir.path());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("large.jpg");
    QMetaObject::invokeMethod(dialog, "accept");  // as its Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondAsked && !BusyWait::active(); }, 120000));
    QApplication::processEvents();
    timer.stop();
    std::printf("load of %dx%d: %d ticks, %d with the window painted where the dialog was, %d busy-indicator frames\n",
                largeSize.width(), largeSize.height(), ticks, repainted, busyFrames);
    EXPECT_GE(ticks, 2) << "timers fire during the load";
    EXPECT_GE(repainted, 1) << "the closed dialog stays on screen";
    EXPECT_EQ(staleAfterRepaint, 0) << "the closed dialog comes back on screen";
    EXPECT_GE(busyFrames, 2) << "the busy indicator stands still";
    // The photo asked for during the load came after it.
    const QSize shown(lib->sourceCGImage().width, lib->sourceCGImage().height);
    const QSize third = QImage(HomeSheet::samplePath(3)).size();
    EXPECT_EQ(shown, QSize(third.width() & ~1, third.height() & ~1));
    EXPECT_FALSE(busyBar->isVisible());
}

// The real sequence, typed through the X server: Ctrl+O, a photo chosen with Return, and Ctrl+O
// again while that photo loads. On the screen the closed dialog is gone while the load runs, the
// window keeps painting, and no dialog stands there unpainted; the second Open comes once the
// load is over, drawn.
TEST_F(WindowTest, ALoadTypedAsAUserKeepsTheScreenPainted) {
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok()) << "needs libX11 and libXtst";
    keyboard.movePointer(0, 0);  // outside the window: keys go where the keyboard focus is
    load(HomeSheet::samplePath(4), true);
    QTemporaryDir dir;
    const QString large = dir.filePath("large.jpg");
    {
        const QImage sample(HomeSheet::samplePath(1));
        ASSERT_TRUE(sample.scaled(sample.size() * 1.5).save(large, "JPEG", 90));
    }
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard.focusWindow() == window->winId(); }, 5000));
    QScreen* screen = window->screen();
    const auto grab = [&](const QRect& r) { return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage(); };

    keyboard.type({XKeyboard::kControl, XKeyboard::kO});
    QFileDialog* first = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = window->findChild<QFileDialog*>("importPanel")) && first->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    first->setDirectory(dir.path());
    auto* name = first->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("large.jpg");
    QTest::qWait(200);  // the dialog drawn
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard.focusWindow() == first->winId(); }, 5000));
    const QRect where = first->frameGeometry() & screen->geometry();
    const QImage withDialog = grab(where);
    const QPointer<QFileDialog> firstDialog(first);

    int ticks = 0, dialogGone = 0, unpaintedDialogs = 0;
    bool secondTyped = false;
    QTimer timer;
    timer.setInterval(40);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!BusyWait::active()) return;
        // Any other Open dialog on the screen now must show what it draws, not an empty frame.
        bool another = false;
        for (QFileDialog* d : window->findChildren<QFileDialog*>()) {
            if (d == firstDialog || !d->isVisible()) continue;
            another = true;
            const QRect r = d->geometry() & screen->geometry();
            const QImage onScreen = grab(r);
            const QImage drawn = d->grab().toImage().scaled(onScreen.size());
            if (differingPixels(onScreen, drawn) > r.width() * r.height() / 2) ++unpaintedDialogs;
        }
        if (another) return;  // it stands where the first one stood
        ++ticks;
        // The first tick may come before the server has told the window to draw where the
        // dialog was; from the second on, the dialog is gone.
        if (differingPixels(grab(where), withDialog) > where.width() * where.height() / 4 || ticks == 1) ++dialogGone;
        if (!secondTyped) {
            secondTyped = true;
            keyboard.type({XKeyboard::kControl, XKeyboard::kO});
        }
        // For a person to look at, a little into the load (no event turned here: the wait turns them).
        if (ticks == 3) {
            if (const QString shots = qEnvironmentVariable("LUMELLE_SCREENSHOTS"); !shots.isEmpty() && QDir().mkpath(shots))
                (void)screen->grabWindow(0).save(shots + "/app_typed_load_waiting.png");
        }
    });
    timer.start();
    keyboard.type({XKeyboard::kReturn});
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondTyped && !BusyWait::active(); }, 120000));
    timer.stop();
    std::printf("typed load: %d ticks, %d with the dialog gone from the screen, %d with an unpainted dialog\n", ticks,
                dialogGone, unpaintedDialogs);
    EXPECT_EQ(lib->fileUrl(), large.toStdString());
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(dialogGone, ticks) << "the closed dialog stayed on the screen";
    EXPECT_EQ(unpaintedDialogs, 0) << "a dialog stood unpainted during the load";

    // The second Open, typed during the load, comes after it, drawn.
    QFileDialog* second = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QFileDialog* d : window->findChildren<QFileDialog*>())
            if (d != firstDialog && d->isVisible()) second = d;
        return second != nullptr;
    }, 10000)) << "the Open typed during the load was lost";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    QTest::qWait(300);
    const QRect r = second->geometry() & screen->geometry();
    const QImage onScreen = grab(r);
    EXPECT_LT(differingPixels(onScreen, second->grab().toImage().scaled(onScreen.size())), r.width() * r.height() / 2);
    screenshot("second_open_after_load");
    second->reject();
    QApplication::processEvents();
}

// Runs last: the answer quits.
TEST_F(WindowTest, ZDontSaveQuits) {
    load(HomeSheet::samplePath(4), true);
    const QString style = QString::fromStdString(GetFullFileName("Style", "Style_0002.txt").string());
    panel()->look().doFaceBeautifulActionWithFile(style.toUtf8().constData(), 2);
    QSignalSpy quits(window, &MainWindow::terminating);
    window->close();  // the window manager's close asks the same question
    QMessageBox* question = window->saveQuestion();
    ASSERT_NE(question, nullptr);
    buttonNamed(question, AppText("Don't Save"))->click();
    EXPECT_EQ(quits.size(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
