// Key-point adjust mode under Xvfb with the OpenGL canvas and the real facade on a sample: the
// key-point frame, the dots, hit tests at two zooms, presses where squares overlap, drags in
// whole and sub-pixel steps, presses off the points, before/after and the dirty rule on leaving.
// Screenshots go to $LUMELLE_SCREENSHOTS.
#include "app/face_image_view.h"
#include "app/drawn_views.h"
#include "app/home_sheet.h"
#include "app/makeup_panel.h"
#include "app/manual_panel.h"
#include "app/style_browser.h"
#include "app/point_guide.h"
#include "canvas/pp_multi_image.h"
#include "engine/facade/lumelle_lib.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

QString testData(const char* name) { return QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/" + name; }

void screenshot(const char* name) {
    const char* dir = std::getenv("LUMELLE_SCREENSHOTS");
    if (dir == nullptr) return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_TRUE(shot.save(QString::fromUtf8(dir) + "/adjust_" + name + ".png")) << name;
}

class AdjustModeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        lib = new LumelleLib();
        panel = new MakeupPanel(*lib, nullptr);
        panel->resize(1100, 720);
        panel->show();
        (void)QTest::qWaitForWindowExposed(panel);
    }
    static void TearDownTestSuite() {
        delete panel;
        delete lib;
    }
    void SetUp() override {
        if (canvas()->modeAdjustKeyPoint()) setAdjust(false);
        ASSERT_EQ(panel->setImageURL(HomeSheet::samplePath(4), true), 0);
        QApplication::processEvents();
    }
    static FaceImageView* canvas() { return panel->canvas(); }
    static PPMultiImage* display() { return lib->displayImage().get(); }
    static void setAdjust(bool on) {
        panel->changePointsButton()->setChecked(on);
        panel->adjustPoint();
        QApplication::processEvents();
    }
    // Point `i` of the current face in image pixels, y down.
    static QPointF imagePoint(int i) {
        FPoint points[FaceImageView::kKeyPointCount];
        lib->getShowPointArrayByIndex(lib->currentFaceIndex(), points);
        return {points[i].x, display()->height() - points[i].y};
    }
    // Point `i`'s centre in the view, device pixels.
    static QPointF viewPoint(int i) {
        const PPPoint p = PP_TransformPoint(*canvas()->imageToViewTransformMatrix(),
                                            {float(imagePoint(i).x()), float(imagePoint(i).y())});
        return {p.x, p.y};
    }
    static QPoint logical(QPointF device) { return (device / canvas()->devicePixelRatioF()).toPoint(); }
    // Zooms so that point `i` sits at the view's centre.
    static void zoomOnPoint(double zoom, int i) {
        canvas()->zoom(zoom);
        const QPointF p = imagePoint(i);
        canvas()->setFocusPoint({float(p.x() * zoom), float(p.y() * zoom)});
        QApplication::processEvents();
    }
    // A point whose square holds no other point's centre at zoom 1: its own hits are its own.
    static int lonePoint() {
        for (int i = 0; i < FaceImageView::kKeyPointCount; ++i) {
            bool alone = true;
            for (int j = 0; j < FaceImageView::kKeyPointCount && alone; ++j)
                alone = j == i || QLineF(imagePoint(i), imagePoint(j)).length() > 16;
            if (alone) return i;
        }
        return -1;
    }

    static inline LumelleLib* lib = nullptr;
    static inline MakeupPanel* panel = nullptr;
};

TEST_F(AdjustModeTest, KeyPointFrameOnceAndTwentyFourDotsOneRed) {
    setAdjust(true);
    ASSERT_TRUE(canvas()->modeAdjustKeyPoint());
    EXPECT_EQ(display()->subImages().size(), 3u);
    EXPECT_EQ(canvas()->shownFrame(), 2);
    EXPECT_TRUE(panel->adjustPointsView()->isVisible());
    EXPECT_TRUE(panel->adjustPointsView()->isVertical()) << "the adjust bar stands upright";
    canvas()->beginAdjustKeyPoints();
    EXPECT_EQ(display()->subImages().size(), 3u) << "the key-point frame is added once";

    zoomOnPoint(1.0, 0);
    const int i = lonePoint();
    ASSERT_GE(i, 0);
    zoomOnPoint(1.0, i);
    QTest::mouseClick(canvas(), Qt::LeftButton, {}, logical(viewPoint(i)));
    EXPECT_EQ(canvas()->currentKeyPointIndex(), i);
    EXPECT_EQ(panel->changePointImageView()->currentKeyPointIndex(), i) << "the guide follows the canvas";
    canvas()->update();
    QApplication::processEvents();
    const QImage shown = canvas()->grabFramebuffer();
    int red = 0, teal = 0;
    for (int k = 0; k < FaceImageView::kKeyPointCount; ++k) {
        const QPointF c = viewPoint(k);
        if (!QRectF(shown.rect()).contains(c)) continue;
        const QColor pixel = shown.pixelColor(c.toPoint());
        red += pixel.red() > 230 && pixel.green() < 30 && pixel.blue() < 30;
        teal += pixel.red() < 30 && std::abs(pixel.green() - 186) < 20 && std::abs(pixel.blue() - 184) < 20;
    }
    EXPECT_EQ(red, 1);
    EXPECT_EQ(red + teal, FaceImageView::kKeyPointCount) << "every point of the face in view at zoom 1";
    screenshot("mode_with_guide");
}

TEST_F(AdjustModeTest, HitSquareScalesWithTheZoom) {
    setAdjust(true);
    zoomOnPoint(1.0, 0);
    const int i = lonePoint();
    ASSERT_GE(i, 0);
    zoomOnPoint(1.0, i);
    EXPECT_EQ(canvas()->isPointInKeyPoint({float(viewPoint(i).x() + 4), float(viewPoint(i).y())}), i);
    zoomOnPoint(0.5, i);
    EXPECT_NE(canvas()->isPointInKeyPoint({float(viewPoint(i).x() + 4), float(viewPoint(i).y())}), i);
    EXPECT_EQ(canvas()->isPointInKeyPoint({float(viewPoint(i).x() + 2), float(viewPoint(i).y())}), i);
}

// A small face: the squares of neighbouring points overlap, and the upper lid's centre lies in
// the outer corner's square. A press exactly on a dot, then a drag of 25 pixels, moves that dot,
// at Fit to Face and after Zoom In four times.
TEST_F(AdjustModeTest, APressOnADotMovesThatDotWhereSquaresOverlap) {
    QTemporaryDir dir;
    const QString path = dir.filePath("small_face.jpg");
    ASSERT_TRUE(QImage(testData("faces/mona_lisa.jpg")).scaledToWidth(240, Qt::SmoothTransformation).save(path, "JPEG", 92));
    constexpr int kOuterCorner = 2, kUpperLid = 3;
    constexpr int kDrag = 25;  // logical pixels to the right
    struct Case {
        const char* name;
        int zoomIns;  // clicks on Zoom In after Fit to Face
        int pressed;
        int other;
    };
    setAdjust(true);
    for (const Case c : {Case{"Fit to Face, upper lid", 0, kUpperLid, kOuterCorner},
                         Case{"Fit to Face, outer corner", 0, kOuterCorner, kUpperLid},
                         Case{"Zoom In x4, upper lid", 4, kUpperLid, kOuterCorner},
                         Case{"Zoom In x4, outer corner", 4, kOuterCorner, kUpperLid}}) {
        ASSERT_EQ(panel->setImageURL(path, false), 0) << c.name;  // the points as found, at Fit to Face
        ASSERT_EQ(panel->displayMode(), MakeupPanel::FitToFace);
        for (int k = 0; k < c.zoomIns; ++k) QTest::mouseClick(panel->zoomSegment(0), Qt::LeftButton);
        QApplication::processEvents();
        const QPointF overlap = imagePoint(kUpperLid) - imagePoint(kOuterCorner);
        ASSERT_TRUE(std::abs(overlap.x()) < 5 && std::abs(overlap.y()) < 5) << c.name << ": the fixture shows the overlap";
        // The two dots (5 view pixels in radius) lie apart: a press on one is on that one only.
        const double dpr = canvas()->devicePixelRatioF();
        ASSERT_GT(QLineF(viewPoint(kUpperLid), viewPoint(kOuterCorner)).length(), 10 * dpr) << c.name;
        const QPoint at = logical(viewPoint(c.pressed));
        ASSERT_TRUE(canvas()->rect().contains(at)) << c.name;
        const QPointF pressedStart = imagePoint(c.pressed), otherStart = imagePoint(c.other);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, at);
        QTest::mouseMove(canvas(), at + QPoint(kDrag, 0));
        QApplication::processEvents();
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, at + QPoint(kDrag, 0));
        QApplication::processEvents();
        EXPECT_EQ(canvas()->currentKeyPointIndex(), c.pressed) << c.name;
        EXPECT_EQ(panel->changePointImageView()->currentKeyPointIndex(), c.pressed) << c.name;
        // The facade keeps whole photo pixels of the drag.
        const double moved = std::trunc(kDrag * dpr / canvas()->zoomValue());
        ASSERT_GT(moved, 0) << c.name;
        EXPECT_EQ(imagePoint(c.pressed) - pressedStart, QPointF(moved, 0)) << c.name;
        EXPECT_EQ(imagePoint(c.other), otherStart) << c.name << ": the neighbour stays";
    }
    screenshot("overlapping_squares_zoomed");
}

TEST_F(AdjustModeTest, DragStepsMoveWholePixelsAndKeepTheFraction) {
    setAdjust(true);
    zoomOnPoint(1.0, 0);
    const int i = lonePoint();
    ASSERT_GE(i, 0);
    struct Case {
        const char* name;
        int steps;
        int stepPx;  // device pixels to the right per step
    };
    for (const Case c : {Case{"one 20-px step", 1, 20}, Case{"twenty 1-px steps", 20, 1}}) {
        zoomOnPoint(2.0, i);
        const QPointF start = imagePoint(i);
        const int rendersBefore = canvas()->adjustRenderCount();
        QPointF at = viewPoint(i);
        QTest::mousePress(canvas(), Qt::LeftButton, {}, logical(at));
        for (int s = 0; s < c.steps; ++s) {
            at += QPointF(c.stepPx, 0);
            QTest::mouseMove(canvas(), logical(at));
            QApplication::processEvents();
        }
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, logical(at));
        QApplication::processEvents();
        const QPointF moved = imagePoint(i) - start;
        EXPECT_EQ(moved, QPointF(10, 0)) << c.name;
        EXPECT_LE(canvas()->adjustRenderCount() - rendersBefore, c.steps) << c.name << ": at most one render a step";
    }
    // Many moves in one turn of the event loop: one render.
    zoomOnPoint(2.0, i);
    const int rendersBefore = canvas()->adjustRenderCount();
    QPointF at = viewPoint(i);
    QTest::mousePress(canvas(), Qt::LeftButton, {}, logical(at));
    for (int s = 0; s < 10; ++s) {
        at += QPointF(0, 4);
        QTest::mouseMove(canvas(), logical(at));
    }
    QApplication::processEvents();
    EXPECT_EQ(canvas()->adjustRenderCount() - rendersBefore, 1);
    QElapsedTimer clock;
    clock.start();
    lib->updateDispalyFaceBeautifulForAdjustPoint();
    std::printf("key-point render on sample 4 (%dx%d): %lld ms\n", display()->width(), display()->height(),
                static_cast<long long>(clock.elapsed()));
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, logical(at));
    EXPECT_TRUE(lib->dirty());
}

TEST_F(AdjustModeTest, PressOffThePointsNeitherPansNorSelects) {
    setAdjust(true);
    canvas()->zoom(3.0);
    QApplication::processEvents();
    const PPPoint focus = canvas()->focusPoint();
    const int current = canvas()->currentKeyPointIndex();
    QPoint corner(4, 4);
    ASSERT_EQ(canvas()->isPointInKeyPoint({4.0f, 4.0f}), -1);
    QTest::mousePress(canvas(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(canvas(), corner + QPoint(60, 60));
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, corner + QPoint(60, 60));
    QApplication::processEvents();
    EXPECT_EQ(canvas()->focusPoint().x, focus.x);
    EXPECT_EQ(canvas()->focusPoint().y, focus.y);
    EXPECT_EQ(canvas()->currentKeyPointIndex(), current);
}

TEST_F(AdjustModeTest, BeforeAfterShowsAFreshKeyPointFrame) {
    setAdjust(true);
    const PPImage* old = display()->subImages().at(2).get();
    QTest::mousePress(panel->beforeAfterButton(), Qt::LeftButton);
    EXPECT_EQ(canvas()->shownFrame(), 0);
    QTest::mouseRelease(panel->beforeAfterButton(), Qt::LeftButton);
    EXPECT_EQ(canvas()->shownFrame(), 2);
    ASSERT_EQ(display()->subImages().size(), 3u);
    EXPECT_NE(display()->subImages().at(2).get(), old);
}

TEST_F(AdjustModeTest, LeavingAfterAMoveKeepsThePhotoDirty) {
    // Without a move the flag stays clear.
    setAdjust(true);
    setAdjust(false);
    EXPECT_FALSE(lib->dirty());
    EXPECT_EQ(display()->subImages().size(), 2u);
    EXPECT_EQ(canvas()->shownFrame(), 1);

    setAdjust(true);
    zoomOnPoint(1.0, 0);
    const int i = lonePoint();
    zoomOnPoint(1.0, i);
    const QPointF at = viewPoint(i);
    QTest::mousePress(canvas(), Qt::LeftButton, {}, logical(at));
    QTest::mouseMove(canvas(), logical(at + QPointF(0, 6)));
    QApplication::processEvents();
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, logical(at + QPointF(0, 6)));
    setAdjust(false);
    EXPECT_TRUE(lib->dirty()) << "a moved point is a change until the photo is saved";
    panel->markSaved();
    EXPECT_FALSE(lib->dirty());
}

TEST_F(AdjustModeTest, LoadInAdjustModeResetsTheGuide) {
    setAdjust(true);
    panel->changePointImageView()->setCurrentKeyPointIndex(5);
    ASSERT_EQ(panel->setImageURL(HomeSheet::samplePath(3), true), 0);
    EXPECT_EQ(panel->changePointImageView()->currentKeyPointIndex(), -1);
    EXPECT_FALSE(panel->changePointImageView()->isBlinking());
    EXPECT_EQ(canvas()->shownFrame(), 2) << "the new photo shows its key-point frame";
}

// Figures for a person: what a control change, a style pick and a drag step cost on the largest
// sample (sanitizer builds run several times slower than a release build).
TEST_F(AdjustModeTest, CostsOnTheLargestSample) {
    ASSERT_EQ(panel->setImageURL(HomeSheet::samplePath(1), true), 0);
    UndoManager* history = lib->undoManagerAt(lib->currentFaceIndex());
    ASSERT_NE(history, nullptr);

    // A fine-tune change: one render, one undo step.
    QSlider* soften = panel->manualPanel()->slider("SkinRegion_SkinSoften");
    ASSERT_NE(soften, nullptr);
    QElapsedTimer clock;
    clock.start();
    soften->setValue(soften->value() == 70 ? 71 : 70);
    const qint64 controlMs = clock.elapsed();
    EXPECT_TRUE(history->canUndo());
    history->undo();
    EXPECT_FALSE(history->canUndo()) << "one change, one undo step";

    // A style pick: one render, one undo step, the style's place kept in the block.
    StyleBrowser* styles = panel->styleBrowser();
    clock.restart();
    styles->view()->selectionModel()->select(styles->model()->index(4), QItemSelectionModel::ClearAndSelect);
    const qint64 styleMs = clock.elapsed();
    EXPECT_EQ(lib->undoParamDataAt(lib->currentFaceIndex())->styleIndex, 4);
    history->undo();
    EXPECT_FALSE(history->canUndo());

    // A drag step: one key-point render.
    setAdjust(true);
    clock.restart();
    canvas()->updateAdjustKeyPointsImage();
    const qint64 adjustMs = clock.elapsed();
    std::printf("sample 1 (%dx%d): fine-tune change %lld ms, style pick %lld ms, key-point render %lld ms\n",
                display()->width(), display()->height(), static_cast<long long>(controlMs),
                static_cast<long long>(styleMs), static_cast<long long>(adjustMs));
    setAdjust(false);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
