// The face strip in the window's toolbar, under Xvfb with the canvas and the real facade: a
// collage of portraits made here, faces chosen by mouse and by arrow keys, one history per face,
// the canvas behind an alert and the save sheet, and the tabs beside the canvas. Screenshots go
// to $LUMELLE_SCREENSHOTS.
#include "app/about_window.h"
#include "app/app_alert.h"
#include "app/app_modal.h"
#include "app/face_image_view.h"
#include "app/kb_tab_view.h"
#include "app/kb_table_view.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "app/home_sheet.h"
#include "app/save_sheet.h"
#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_multi_image.h"
#include "engine/facade/lumelle_lib.h"
#include "support/screen_shot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString testData(const QString& name) { return QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/" + name; }

void screenshot(const char* name) { ASSERT_TRUE(lumelle::test::SaveScreenShot(QStringLiteral("strip_") + name)) << name; }

// Portraits side by side, each fitted into its own tile on a grey ground, written as a JPEG.
QString makeCollage(const QTemporaryDir& dir, const QStringList& portraits, int columns, const char* name) {
    const QSize tile(360, 440);
    const int rows = int((portraits.size() + columns - 1) / columns);
    QImage collage(tile.width() * columns, tile.height() * rows, QImage::Format_RGB32);
    collage.fill(QColor(120, 120, 120));
    QPainter painter(&collage);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < portraits.size(); ++i) {
        const QImage portrait(testData("faces/" + portraits[i]));
        EXPECT_FALSE(portrait.isNull()) << qPrintable(portraits[i]);
        const QImage fitted = portrait.scaled(tile - QSize(20, 20), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPoint origin((i % columns) * tile.width() + (tile.width() - fitted.width()) / 2,
                            (i / columns) * tile.height() + (tile.height() - fitted.height()) / 2);
        painter.drawImage(origin, fitted);
    }
    painter.end();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(collage.save(path, "JPEG", 92));
    return path;
}

const QStringList kSixPortraits{"grace_hopper.jpg", "dmitri_mendeleev.jpg", "marie_curie.jpg",
                                "henry_moseley.jpg", "mona_lisa.jpg",       "astronaut.jpg"};

class StripPanelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new LumelleLib();
        window = new MainWindow(*lib);
        window->setNetworkCheck([] { return true; });
        window->show();
        (void)QTest::qWaitForWindowExposed(window);  // the tests check what the window shows
        // The first start's wizard comes after half a second: let it come, then end it.
        (void)QTest::qWaitFor([] { return window->homeSheet()->isVisible(); }, 10000);
        window->homeSheet()->done(0);
        dir = new QTemporaryDir();
    }
    static void TearDownTestSuite() {
        delete window;
        delete lib;
        delete dir;
    }
    static MakeupPanel* panel() { return window->makeupPanel(); }
    static KBTableViewController* strip() { return panel()->faceTableViewController(); }

    // The face the canvas is centred on: the focus point back in image pixels, y-down.
    static QPointF canvasCentre() {
        const FaceImageView* canvas = panel()->canvas();
        const PPPoint focus = canvas->focusPoint();
        return {focus.x / canvas->zoomValue(), focus.y / canvas->zoomValue()};
    }
    static QRectF faceRectDown(int i) {
        const FRect& r = lib->faceRects()[std::size_t(i)];
        return {r.x, lib->sourceCGImage().height - r.y - r.height, r.width, r.height};
    }
    // A collage of three portraits in a row, opened as a user's photo.
    static void openThreeFaces(const char* name) {
        window->openPhoto(makeCollage(*dir, {"grace_hopper.jpg", "marie_curie.jpg", "henry_moseley.jpg"}, 3, name), false,
                          false);
    }

    // The canvas's zoom and where it puts the photo (device pixels).
    struct CanvasPlace {
        double zoom;
        PPRect placed;
    };
    static CanvasPlace canvasPlace() {
        const FaceImageView* canvas = panel()->canvas();
        return {canvas->zoomValue(), canvas->imageRect()};
    }
    static void expectCanvasAt(const CanvasPlace& was, const std::string& what) {
        const CanvasPlace now = canvasPlace();
        EXPECT_EQ(now.zoom, was.zoom) << what;
        EXPECT_EQ(now.placed.x, was.placed.x) << what;
        EXPECT_EQ(now.placed.y, was.placed.y) << what;
        EXPECT_EQ(now.placed.width, was.placed.width) << what;
        EXPECT_EQ(now.placed.height, was.placed.height) << what;
    }

    static inline LumelleLib* lib = nullptr;
    static inline MainWindow* window = nullptr;
    static inline QTemporaryDir* dir = nullptr;

    // An alert and the save sheet over the window, opened and ended as the user does.
    struct Sheet {
        const char* name;
        QWidget* (*open)();
        void (*close)(QWidget*);
    };
    static constexpr Sheet kSheets[] = {
        {"alert", [] { return static_cast<QWidget*>(ShowAlertSheet(window, "A message")); },
         [](QWidget* box) { static_cast<QMessageBox*>(box)->done(0); }},
        {"save_sheet",
         [] {
             window->save();
             return static_cast<QWidget*>(window->saveSheet());
         },
         [](QWidget*) { window->saveSheet()->cancel(); }},
    };
};

TEST_F(StripPanelTest, SixFacesShowTheStripWithArrowsAndEachKeepsItsHistory) {
    window->openPhoto(makeCollage(*dir, kSixPortraits, 3, "six.jpg"), false, false);
    ASSERT_EQ(lib->faceCount(), 6) << "every portrait of the collage is found";
    QApplication::processEvents();
    QAction* item = window->toolbarItem("TOOLBAR_ITEM_FACE");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(strip()->isVisible());
    EXPECT_EQ(strip()->size(), MakeupPanel::kFaceStripSize);
    EXPECT_TRUE(strip()->previousButn()->isVisible());
    EXPECT_TRUE(strip()->nextButn()->isVisible());
    EXPECT_FALSE(strip()->previousButn()->isEnabled());
    EXPECT_TRUE(strip()->nextButn()->isEnabled());
    KBTableView* table = strip()->tableView();
    EXPECT_EQ(table->selectionIndex(), 0);
    EXPECT_TRUE(faceRectDown(0).contains(canvasCentre()));
    screenshot("six_faces");

    // By mouse: the third cell.
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(2).center().toPoint());
    EXPECT_EQ(lib->currentFaceIndex(), 2);
    EXPECT_TRUE(faceRectDown(2).contains(canvasCentre()));
    EXPECT_EQ(panel()->displayMode(), MakeupPanel::FitToFace);

    // By keys: right twice scrolls past the fourth cell; the face follows 0.2 s later.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Right);
    EXPECT_EQ(table->selectionIndex(), 4);
    EXPECT_EQ(table->startIndex(), 1);
    EXPECT_TRUE(strip()->previousButn()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([] { return lib->currentFaceIndex() == 4; }, 10000));
    EXPECT_TRUE(faceRectDown(4).contains(canvasCentre()));
    screenshot("six_faces_face4");

    // Each face keeps its own history.
    panel()->look().doFaceBeautifulActionWithFile(nullptr, 3);
    EXPECT_TRUE(panel()->canUndo());
    QTest::keyClick(table, Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([] { return lib->currentFaceIndex() == 3; }, 10000));
    EXPECT_FALSE(panel()->canUndo());
    EXPECT_FALSE(panel()->undoSegmentButton(1)->isEnabled());
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(4).center().toPoint());
    EXPECT_EQ(lib->currentFaceIndex(), 4);
    EXPECT_TRUE(panel()->canUndo());
    EXPECT_TRUE(panel()->undoSegmentButton(1)->isEnabled());
    EXPECT_EQ(panel()->selectedStyle(), 3) << "the style selection follows the face's look";
    panel()->undo();
    EXPECT_FALSE(panel()->canUndo());
    EXPECT_EQ(panel()->selectedStyle(), -1) << "the style selection follows the look Undo brings back";
}

TEST_F(StripPanelTest, ThreeFacesHideTheArrowsAndOneHidesTheStrip) {
    openThreeFaces("three.jpg");
    ASSERT_EQ(lib->faceCount(), 3);
    QApplication::processEvents();
    EXPECT_TRUE(strip()->isVisible());
    EXPECT_FALSE(strip()->previousButn()->isVisible());
    EXPECT_FALSE(strip()->nextButn()->isVisible());
    KBTableView* table = strip()->tableView();
    EXPECT_EQ(table->selectionIndex(), 0);
    EXPECT_EQ(table->startIndex(), 0);
    screenshot("three_faces");
    window->openPhoto(testData("faces/grace_hopper.jpg"), false, false);
    ASSERT_EQ(lib->faceCount(), 1);
    EXPECT_FALSE(strip()->isVisible());
}

// What the screen shows of the canvas (device pixels).
QImage canvasOnScreen(const FaceImageView* canvas) {
    QApplication::processEvents();
    const QRect area(canvas->mapToGlobal(QPoint(0, 0)), canvas->size());
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// `shot` of the canvas with `covered` (a window over it, global logical coordinates) painted black.
QImage withoutCovered(QImage shot, const FaceImageView* canvas, const QRect& covered) {
    QPainter painter(&shot);  // in logical pixels: the grab carries the screen's ratio
    painter.fillRect(covered.translated(-canvas->mapToGlobal(QPoint(0, 0))), Qt::black);
    painter.end();
    return shot;
}

// A photo of several faces: an alert or the save sheet over the window leaves the canvas's zoom,
// its place and its pixels as they were.
TEST_F(StripPanelTest, TheCanvasKeepsItsZoomBehindAnAlertAndTheSaveSheet) {
    openThreeFaces("behind.jpg");
    ASSERT_EQ(lib->faceCount(), 3);
    FaceImageView* canvas = panel()->canvas();
    KBTableView* table = strip()->tableView();
    for (const int face : {0, 2}) {
        QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(face).center().toPoint());
        ASSERT_EQ(lib->currentFaceIndex(), face);
        for (const Sheet& sheet : kSheets) {
            const std::string what = std::string(sheet.name) + " over face " + std::to_string(face);
            const CanvasPlace place = canvasPlace();
            const QImage before = canvasOnScreen(canvas);
            QWidget* up = sheet.open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(up)) << what;
            ASSERT_TRUE(g_isAppInModal) << what;
            const QImage behind = canvasOnScreen(canvas);
            expectCanvasAt(place, what);
            // The pixels around the sheet as they were before it came. With a pixel to spare: at
            // a fractional screen scale the sheet's edge shares device pixels with the canvas.
            const QRect covered = up->frameGeometry().adjusted(-1, -1, 1, 1);
            EXPECT_TRUE(withoutCovered(behind, canvas, covered) == withoutCovered(before, canvas, covered)) << what;
            if (face == 0) screenshot((std::string("behind_") + sheet.name).c_str());
            sheet.close(up);
            QApplication::processEvents();
            EXPECT_EQ(canvas->zoomValue(), place.zoom) << what << ", once it has gone";
        }
    }
}

// A face chosen by arrow key is shown 0.2 s after the move. An alert or the save sheet that
// comes up in between leaves the canvas as it was behind it; the canvas goes to the face once
// the alert or sheet has gone.
TEST_F(StripPanelTest, AFaceChosenByKeyWaitsForTheAlertOrSaveSheetThatCameMeanwhile) {
    openThreeFaces("keyed.jpg");
    ASSERT_EQ(lib->faceCount(), 3);
    KBTableView* table = strip()->tableView();
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(0).center().toPoint());
    ASSERT_EQ(lib->currentFaceIndex(), 0);
    for (const Sheet& sheet : kSheets) {
        const int face = lib->currentFaceIndex();
        const CanvasPlace place = canvasPlace();
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Right);
        ASSERT_EQ(table->selectionIndex(), face + 1) << sheet.name;
        // Due with the strip's notice, and after it: once this has run, so has the notice.
        bool noticeDue = false;
        QTimer::singleShot(KBTableView::kKeySelectionDelayMs, [&noticeDue] { noticeDue = true; });
        QWidget* up = sheet.open();
        ASSERT_TRUE(g_isAppInModal) << sheet.name;
        ASSERT_TRUE(QTest::qWaitFor([&noticeDue] { return noticeDue; }, 10000)) << sheet.name;
        QApplication::processEvents();
        EXPECT_EQ(lib->currentFaceIndex(), face) << sheet.name;
        expectCanvasAt(place, sheet.name);
        sheet.close(up);
        ASSERT_TRUE(QTest::qWaitFor([face] { return lib->currentFaceIndex() == face + 1; }, 10000)) << sheet.name;
        EXPECT_TRUE(faceRectDown(face + 1).contains(canvasCentre())) << sheet.name;
        EXPECT_EQ(panel()->displayMode(), MakeupPanel::FitToFace) << sheet.name;
    }
}

TEST_F(StripPanelTest, TabsSwitchThePagesAndDeferTheStyleDeselection) {
    KBTabView* tabs = panel()->adjustingTabView();
    EXPECT_EQ(tabs->tabCount(), 2);
    EXPECT_EQ(panel()->titleOfTabsInTabView(tabs, 0), "Styles");
    EXPECT_EQ(panel()->titleOfTabsInTabView(tabs, 1), "Fine-Tune");
    EXPECT_TRUE(panel()->titleOfTabsInTabView(tabs, 2).isNull());
    EXPECT_TRUE(panel()->adjustingStyleView()->isVisible());
    EXPECT_FALSE(panel()->adjustingManualView()->isVisible());

    window->openPhoto(makeCollage(*dir, {"grace_hopper.jpg", "marie_curie.jpg"}, 2, "two.jpg"), false, false);
    ASSERT_EQ(lib->faceCount(), 2);
    panel()->setSelectedStyle(5);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() * 3 / 4, 10));
    EXPECT_TRUE(panel()->modeManual());
    EXPECT_FALSE(panel()->adjustingStyleView()->isVisible());
    EXPECT_TRUE(panel()->adjustingManualView()->isVisible());
    screenshot("tab_fine_tune");
    // A face without a style while the fine-tuning page shows: the styles page keeps its
    // selection until it shows again.
    KBTableView* table = strip()->tableView();
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(1).center().toPoint());
    EXPECT_EQ(lib->currentFaceIndex(), 1);
    EXPECT_EQ(panel()->selectedStyle(), 5);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() / 4, 10));
    EXPECT_FALSE(panel()->modeManual());
    EXPECT_EQ(panel()->selectedStyle(), -1);
    EXPECT_FALSE(lib->dirty()) << "clearing the selection applies no look";
    screenshot("tab_styles");
}

// The key-point frame of a two-face photo, as bytes.
QByteArray keyPointFrameBytes(const PPMultiImage& display) {
    const auto* frame = dynamic_cast<const PPBitmapImage*>(display.subImages().at(2).get());
    if (frame == nullptr || frame->data() == nullptr) return {};
    return QByteArray(reinterpret_cast<const char*>(frame->data()), qsizetype(frame->bytesPerRow()) * frame->height());
}

TEST_F(StripPanelTest, FaceChangeInAdjustModeShowsTheNewFacesKeyPointFrame) {
    window->openPhoto(makeCollage(*dir, {"grace_hopper.jpg", "marie_curie.jpg"}, 2, "two_adjust.jpg"), false, false);
    ASSERT_EQ(lib->faceCount(), 2);
    // The second face slimmed hard: shown slimmed beside another current face, unslimmed in
    // its own key-point frame.
    KBTableView* table = strip()->tableView();
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(1).center().toPoint());
    ASSERT_EQ(lib->currentFaceIndex(), 1);
    FaceBeautifulParams slim = *lib->undoParamDataAt(1);
    slim.Organ.FaceRegion.SlenderFace.bEnable = 1;
    slim.Organ.FaceRegion.SlenderFace.nIntensity = 100;
    panel()->look().doFaceBeautifulActionWithParam(slim);
    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(0).center().toPoint());
    ASSERT_EQ(lib->currentFaceIndex(), 0);

    panel()->changePointsButton()->setChecked(true);
    panel()->adjustPoint();
    QApplication::processEvents();
    FaceImageView* canvas = panel()->canvas();
    ASSERT_EQ(canvas->shownFrame(), 2);
    const PPMultiImage& display = *lib->displayImage();
    const PPImage* before = display.subImages().at(2).get();
    const QByteArray firstFace = keyPointFrameBytes(display);

    QTest::mouseClick(table, Qt::LeftButton, {}, table->cellRect(1).center().toPoint());
    ASSERT_EQ(lib->currentFaceIndex(), 1);
    ASSERT_EQ(display.subImages().size(), 3u) << "still one key-point frame";
    EXPECT_EQ(canvas->shownFrame(), 2);
    EXPECT_NE(display.subImages().at(2).get(), before) << "a fresh frame for the new face";
    // The frame is the one the facade makes for the new current face.
    const auto fresh = lib->getFaceBeautifulForAdjustPoint();
    ASSERT_NE(fresh, nullptr);
    const QByteArray secondFace = keyPointFrameBytes(display);
    EXPECT_EQ(secondFace, QByteArray(reinterpret_cast<const char*>(fresh->data()), qsizetype(fresh->bytesPerRow()) * fresh->height()));
    EXPECT_NE(secondFace, firstFace) << "the first face's frame is not shown for the second";
    screenshot("adjust_second_face");
    panel()->changePointsButton()->setChecked(false);
    panel()->adjustPoint();
}

TEST_F(StripPanelTest, AboutMenuItemOpensTheAboutWindowOnce) {
    QAction* about = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == "About Lumelle") about = action;
    }
    ASSERT_NE(about, nullptr);
    about->trigger();
    AboutWindowController* controller = window->aboutWindowController();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller));
    EXPECT_TRUE(g_isAppInModal);
    EXPECT_FALSE(window->menuAction(kTagOpen)->isEnabled()) << "menus wait while the About window is up";
    EXPECT_TRUE(controller->version()->text().startsWith("Version("));
    screenshot("about");
    controller->reject();
    EXPECT_FALSE(g_isAppInModal);
    EXPECT_TRUE(window->menuAction(kTagOpen)->isEnabled());
    about->trigger();
    EXPECT_EQ(window->aboutWindowController(), controller) << "made once";
    controller->accept();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
