// The canvas view on a real OpenGL context (Mesa under Xvfb): its pixels, read back with
// grabFramebuffer, against the model's own export. Screenshots for a person to look at go to
// $LUMELLE_SCREENSHOTS.
#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_image_view.h"
#include "canvas/pp_multi_image.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLFunctions_2_1>
#include <QPointingDevice>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Pixel = std::function<QRgb(int x, int y)>;

// A display frame as the facade makes it: ARGB bytes, alpha first, premultiplied, opaque here.
std::shared_ptr<PPBitmapImage> makeFrame(int w, int h, const Pixel& pixel, bool complete = true) {
    auto image = PPBitmapImage::initWithType(PP_ALPHA_PREMULTIPLIED_FIRST | (8 << 5) | (1 << 13), w, h);
    if (!image) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = pixel(x, y);
            MByte* p = image->data() + std::size_t(y) * std::size_t(image->bytesPerRow()) + std::size_t(x) * 4;
            p[0] = 255, p[1] = MByte(qRed(c)), p[2] = MByte(qGreen(c)), p[3] = MByte(qBlue(c));
        }
    if (complete) image->setCompleted();
    return image;
}

// Different in every pixel across tile seams: neighbours never share a colour.
QRgb pattern(int x, int y) {
    const unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    return qRgb(int(h & 255), int((x * 7 + y) & 255), int((y * 5 + (h >> 8)) & 255));
}

std::shared_ptr<PPBitmapImage> portrait() {
    QImage photo(QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/faces/grace_hopper.jpg");
    if (photo.isNull()) return nullptr;
    photo = photo.convertToFormat(QImage::Format_RGB32);
    return makeFrame(photo.width(), photo.height(), [&](int x, int y) { return photo.pixel(x, y); });
}

void screenshot(const QImage& image, const char* name) {
    const char* dir = std::getenv("LUMELLE_SCREENSHOTS");
    if (dir == nullptr) return;
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir) + "/" + name + ".png")) << name;
}

class ImageViewTest : public testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<PPImageView>();
        view->setBackgroundColor(background);
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override { view.reset(); }

    // The framebuffer as 32-bit RGB; the last paint must have left no OpenGL error.
    QImage grab() {
        QImage frame = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(view->lastGLError(), 0u);
        EXPECT_TRUE(view->canDraw());
        return frame;
    }
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }

    const QColor background{30, 60, 90};
    std::unique_ptr<PPImageView> view;
};

// The view's pixels inside the image rectangle against the export; returns the first mismatch
// as text, empty when all agree.
std::string compareWithExport(const QImage& shot, const PPImage& image, const PPRect& r) {
    const RgbaImage expected = image.createCGImage();
    if (expected.width <= 0) return "empty export";
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const int ix = x - int(r.x), iy = y - int(r.y);
            if (ix < 0 || iy < 0 || ix >= expected.width || iy >= expected.height) continue;
            const MByte* e = expected.pixel(ix, iy);
            const QRgb got = shot.pixel(x, y);
            if (qRed(got) != e[0] || qGreen(got) != e[1] || qBlue(got) != e[2])
                return "view " + std::to_string(x) + "," + std::to_string(y) + " image " + std::to_string(ix) + "," +
                       std::to_string(iy);
        }
    return {};
}

TEST_F(ImageViewTest, SmallImageAtZoomOneIsCentred) {
    auto image = makeFrame(400, 300, pattern);
    view->setImage(image);
    view->zoomToActual();
    const QImage shot = grab();
    EXPECT_EQ(view->imageRect(), (PPRect{200, 150, 400, 300}));
    EXPECT_EQ(shot.pixel(200, 150), pattern(0, 0));
    EXPECT_EQ(shot.pixel(599, 449), pattern(399, 299));
    EXPECT_EQ(QColor(shot.pixel(199, 150)), background);
    EXPECT_EQ(QColor(shot.pixel(600, 449)), background);
    EXPECT_EQ(QColor(shot.pixel(200, 149)), background);
    EXPECT_EQ(compareWithExport(shot, *image, view->imageRect()), "");
}

TEST_F(ImageViewTest, ZoomOneEqualsTheExportInEveryOrientation) {
    // 2000 x 1500 crosses the 512-pixel seams of both tilings; the focus puts seams in view.
    for (bool force2D : {false, true}) {
        view->setForce2DTextures(force2D);
        for (MUInt32 code = 1; code <= 9; ++code) {
            auto image = makeFrame(2000, 1500, pattern);
            ASSERT_TRUE(image);
            if (code <= 8) {
                image->setOrientation(code);
            } else {
                image->setOrientation(3);
                image->setCroppingRect({300, 200, 700, 500});  // a crop, mirrored both ways
            }
            view->setImage(image);
            view->zoomToActual();
            view->setFocusPoint({float(std::min(image->width(), 1030)), float(std::min(image->height(), 520))});
            const QImage shot = grab();
            EXPECT_EQ(compareWithExport(shot, *image, view->imageRect()), "")
                << "orientation " << code << (force2D ? " 2-D tiles" : " rectangle tiles");
            if (code == 6 && !force2D) screenshot(shot, "orientation_6_pattern");
        }
    }
}

TEST_F(ImageViewTest, RowsAppearAsTheyComplete) {
    auto image = makeFrame(600, 400, pattern, false);
    view->setImage(image);
    view->zoomToActual();
    const PPRect r{100, 100, 600, 400};
    const auto rowShown = [&](const QImage& shot, int row) { return shot.pixel(int(r.x) + 17, int(r.y) + row) == pattern(17, row); };
    image->setFirstCompletedRow(0, 100);
    QImage shot = grab();
    EXPECT_TRUE(rowShown(shot, 0));
    EXPECT_TRUE(rowShown(shot, 99));
    EXPECT_FALSE(rowShown(shot, 100));
    EXPECT_FALSE(rowShown(shot, 399));

    // Rows already on screen are not uploaded again: rewriting them without an invalidate
    // changes nothing, while the next band appears.
    std::memset(image->data(), 0xFF, std::size_t(image->bytesPerRow()) * 100);
    image->setCompletedRowCount(250);
    shot = grab();
    EXPECT_TRUE(rowShown(shot, 50));
    EXPECT_TRUE(rowShown(shot, 249));
    EXPECT_FALSE(rowShown(shot, 250));
    image->setCompleted();
    shot = grab();
    EXPECT_TRUE(rowShown(shot, 399));
    EXPECT_TRUE(rowShown(shot, 50));
}

TEST_F(ImageViewTest, InvalidateShowsNewPixels) {
    auto image = makeFrame(300, 200, pattern);
    view->setImage(image);
    view->zoomToActual();
    const PPRect r = view->imageRect();
    EXPECT_EQ(compareWithExport(grab(), *image, r), "");
    const MUInt64 before = view->uploadCount();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) std::memcpy(image->data() + y * image->bytesPerRow() + x * 4, "\xFF\x10\x80\xF0", 4);
    EXPECT_EQ(grab().pixel(int(r.x) + 5, int(r.y) + 5), pattern(5, 5));  // not yet told
    image->invalidate();
    const QImage shot = grab();
    EXPECT_EQ(shot.pixel(int(r.x) + 5, int(r.y) + 5), qRgb(0x10, 0x80, 0xF0));
    EXPECT_EQ(compareWithExport(shot, *image, r), "");
    EXPECT_GT(view->uploadCount(), before);
}

TEST_F(ImageViewTest, SwitchingFramesUploadsNothing) {
    auto before = makeFrame(640, 480, pattern);
    auto after = makeFrame(640, 480, [](int x, int y) { return pattern(y, x) ^ 0x00FFFFFFu; });
    auto display = std::make_shared<PPMultiImage>();
    display->addSubImages({before, after});
    view->setImage(display);
    view->zoomToActual();
    const PPRect r = view->imageRect();
    EXPECT_EQ(compareWithExport(grab(), *before, r), "");
    display->setFrame(1);
    EXPECT_EQ(compareWithExport(grab(), *after, r), "");
    const MUInt64 uploads = view->uploadCount();
    EXPECT_GT(uploads, 0u);
    for (int i = 0; i < 3; ++i) {
        display->setFrame(0);
        EXPECT_EQ(compareWithExport(grab(), *before, r), "");
        display->setFrame(1);
        EXPECT_EQ(compareWithExport(grab(), *after, r), "");
    }
    EXPECT_EQ(view->uploadCount(), uploads);
    // Below 1:1 each frame is supersampled once and then shown again as it was.
    display->setFrame(0);
    view->zoom(0.5);
    const QImage reduced0 = grab();
    display->setFrame(1);
    const QImage reduced1 = grab();
    EXPECT_NE(reduced0, reduced1);
    for (int i = 0; i < 2; ++i) {
        display->setFrame(0);
        EXPECT_EQ(grab(), reduced0);
        display->setFrame(1);
        EXPECT_EQ(grab(), reduced1);
    }
    EXPECT_EQ(view->uploadCount(), uploads);
    view->zoom(1);
    // A frame given a new buffer gets new tiles.
    ASSERT_TRUE(after->allocWithType(PP_ALPHA_PREMULTIPLIED_FIRST | (8 << 5) | (1 << 13), 640, 480));
    after->setCompleted();
    const QImage black = grab();
    EXPECT_EQ(black.pixel(int(r.x) + 3, int(r.y) + 3), qRgb(0, 0, 0));
    EXPECT_GT(view->uploadCount(), uploads);
}

TEST_F(ImageViewTest, ReleasedFramesLoseTheirTextures) {
    auto display = std::make_shared<PPMultiImage>();
    display->addSubImages({makeFrame(300, 200, pattern), makeFrame(300, 200, pattern), makeFrame(300, 200, pattern)});
    view->setImage(display);
    view->zoomToActual();
    for (MInt32 frame : {0, 1, 2}) {
        display->setFrame(frame);
        grab();
    }
    EXPECT_EQ(view->textureSetCount(), 3);
    // The key-point frame goes when adjusting ends: its textures go at the next paint.
    display->removeSubImage(2);
    display->setFrame(1);
    grab();
    EXPECT_EQ(view->textureSetCount(), 2);
    // A new photo: the old frames' textures go too.
    view->setImage(makeFrame(100, 100, pattern));
    display.reset();
    grab();
    EXPECT_EQ(view->textureSetCount(), 1);
}

// Letting go of the image keeps the last frame on screen, whatever asks for a repaint, until the
// next image is set; the image itself is no longer held.
TEST_F(ImageViewTest, ReleasedImageLeavesItsLastFrameOnScreen) {
    const auto onScreen = [&] {
        QApplication::processEvents();
        QTest::qWait(50);
        const QPoint centre = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2));
        return view->screen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const QColor red(200, 20, 20), green(20, 200, 20);
    auto first = makeFrame(400, 300, [&](int, int) { return red.rgb(); });
    view->setImage(first);
    view->zoomToActual();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen() == red; }, 5000));
    const std::weak_ptr<PPBitmapImage> held = first;
    first.reset();
    view->releaseImageKeepingFrame();
    EXPECT_TRUE(view->keepingFrame());
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_TRUE(held.expired());
    view->invalidate();
    view->zoom(0.5);
    EXPECT_EQ(onScreen(), red);
    view->setImage(makeFrame(400, 300, [&](int, int) { return green.rgb(); }));
    EXPECT_FALSE(view->keepingFrame());
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen() == green; }, 5000));
}

TEST_F(ImageViewTest, WorkerNoticesArriveOnTheMainThread) {
    auto image = makeFrame(200, 100, pattern);
    view->setImage(image);
    view->zoomToActual();
    grab();
    bool onMain = false;
    int notices = 0;
    QObject::connect(view.get(), &PPImageView::imageDidChange, view.get(), [&] {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++notices;
    });
    std::thread worker([&] {
        std::memcpy(image->data(), "\xFF\x01\x02\x03", 4);
        image->invalidate();  // the facade's worker after rewriting the pixels
    });
    worker.join();
    EXPECT_EQ(notices, 0);  // queued, not delivered on the worker
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices > 0; }, 5000));
    EXPECT_TRUE(onMain);
    const PPRect r = view->imageRect();
    EXPECT_EQ(grab().pixel(int(r.x), int(r.y)), qRgb(1, 2, 3));
}

// Three-pixel stripes at zoom 0.25: each view pixel covers four image columns, so the true
// (area) value of the columns cycles 3/4, 1/2, 1/4 white. Supersampling comes close to it;
// a single linear sample per pixel (low quality, while the mouse is held) aliases to 1, 1/2, 0.
TEST_F(ImageViewTest, SupersamplingFollowsTheAreaAverage) {
    auto stripes = makeFrame(1600, 1200, [](int x, int) { return (x / 3) % 2 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); });
    view->setImage(stripes);
    view->zoom(0.25);
    const PPRect r = view->imageRect();
    ASSERT_EQ(r.width, 400);
    const auto errorSpread = [&](const QImage& shot) {
        double sum = 0;
        for (int vx = 0; vx < 400; ++vx) {
            int white = 0;
            for (int ix = vx * 4; ix < vx * 4 + 4; ++ix) white += (ix / 3) % 2 == 0;
            const double ideal = white / 4.0 * 255, got = qGreen(shot.pixel(int(r.x) + vx, int(r.y) + 150));
            sum += (got - ideal) * (got - ideal);
        }
        return std::sqrt(sum / 400);  // root mean square, in 0..255
    };
    const QImage fine = grab();
    send(QEvent::MouseButtonPress, {400, 300});
    ASSERT_TRUE(view->lowQuality());
    const QImage coarse = grab();
    send(QEvent::MouseButtonRelease, {400, 300});
    screenshot(fine, "stripes_supersampled");
    screenshot(coarse, "stripes_low_quality");
    const double threshold = 20;
    EXPECT_LT(errorSpread(fine), threshold);
    EXPECT_GT(errorSpread(coarse), threshold);
    EXPECT_EQ(grab(), fine);  // at rest again: the kept supersampled frame, unchanged

    // New pixels replace the kept frame.
    std::memset(stripes->data(), 0xFF, std::size_t(stripes->bytesPerRow()) * 1200);
    stripes->invalidate();
    const QImage white = grab();
    for (int vx = 0; vx < 400; vx += 7) ASSERT_EQ(white.pixel(int(r.x) + vx, int(r.y) + 150), qRgb(255, 255, 255)) << vx;
}

// Below 1:1 the view draws a copy reduced on the CPU, each pixel the mean of the image area it
// covers. Checked against that mean worked out here in double precision (within one level in
// every channel), and against the old road (the whole image uploaded and supersampled with 32
// samples a pixel, an estimate of the same mean): the same look on average, with the estimate's
// scatter at edges, at the fit and at a few zooms. The full-resolution tiles are never uploaded.
TEST_F(ImageViewTest, ReducedCopyIsTheAreaMeanTheSupersampledFrameEstimates) {
    // The portrait enlarged smoothly to about 5 megapixels, as a camera photo would be.
    QImage photo(QString::fromUtf8(std::getenv("LUMELLE_TEST_DATA")) + "/faces/grace_hopper.jpg");
    ASSERT_FALSE(photo.isNull());
    photo = photo.convertToFormat(QImage::Format_RGB32).scaled(2000, 2345, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int W = photo.width(), H = photo.height();
    // Summed-area table per channel, for the exact area means.
    std::vector<double> sat(std::size_t(W + 1) * std::size_t(H + 1) * 3, 0.0);
    const auto at = [&](int x, int y, int c) -> double& { return sat[(std::size_t(y) * (W + 1) + std::size_t(x)) * 3 + c]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb p = photo.pixel(x, y);
            const int v[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int c = 0; c < 3; ++c) at(x + 1, y + 1, c) = v[c] + at(x, y + 1, c) + at(x + 1, y, c) - at(x, y, c);
        }
    // The integral of channel c over [0, x) x [0, y) for fractional x and y (bilinear in the table).
    const auto integral = [&](double x, double y, int c) {
        const int x0 = std::min(int(x), W - 1), y0 = std::min(int(y), H - 1);
        const double fx = x - x0, fy = y - y0;
        return at(x0, y0, c) * (1 - fx) * (1 - fy) + at(x0 + 1, y0, c) * fx * (1 - fy) + at(x0, y0 + 1, c) * (1 - fx) * fy +
               at(x0 + 1, y0 + 1, c) * fx * fy;
    };
    auto image = makeFrame(W, H, [&](int x, int y) { return photo.pixel(x, y); });
    view->setImage(image);
    for (const double zoom : {0.0, 0.5, 0.37, 0.1}) {
        SCOPED_TRACE(zoom);
        if (zoom == 0.0) view->zoomToFit();
        else view->zoom(float(zoom));
        const PPRect r = view->imageRect();
        const MUInt64 uploads = view->uploadCount();
        view->setReducedCopies(true);
        const QImage reduced = grab();
        EXPECT_EQ(view->uploadCount(), uploads) << "no full-resolution tile";
        view->setReducedCopies(false);
        const QImage supersampled = grab();
        if (zoom == 0.0) {
            screenshot(reduced, "portrait_fit_reduced_copy");
            screenshot(supersampled, "portrait_fit_supersampled");
        }
        const int w = int(r.width), h = int(r.height);
        const double sx = double(W) / w, sy = double(H) / h;
        long channels = 0, offExact = 0, sameAsOld = 0;
        double oldError = 0, difference = 0, bias = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int vx = int(r.x) + i, vy = int(r.y) + j;
                if (vx < 0 || vy < 0 || vx >= reduced.width() || vy >= reduced.height()) continue;
                const QRgb a = reduced.pixel(vx, vy), b = supersampled.pixel(vx, vy);
                const int got[3] = {qRed(a), qGreen(a), qBlue(a)}, old[3] = {qRed(b), qGreen(b), qBlue(b)};
                for (int c = 0; c < 3; ++c) {
                    const double x0 = i * sx, x1 = (i + 1) * sx, y0 = j * sy, y1 = (j + 1) * sy;
                    const double mean = (integral(x1, y1, c) - integral(x0, y1, c) - integral(x1, y0, c) + integral(x0, y0, c)) /
                                        ((x1 - x0) * (y1 - y0));
                    ++channels;
                    offExact += std::abs(got[c] - mean) > 1.0;
                    oldError += std::abs(old[c] - mean);
                    difference += std::abs(got[c] - old[c]);
                    bias += got[c] - old[c];
                    sameAsOld += std::abs(got[c] - old[c]) <= 1;
                }
            }
        ASSERT_GT(channels, 0);
        std::printf("zoom %.2f: channels %ld, off the area mean by more than one level %ld; against the supersampled "
                    "frame: within one level %.4f, mean difference %.3f, bias %+.3f; the supersampled frame's own mean "
                    "error %.3f\n",
                    zoom, channels, offExact, double(sameAsOld) / double(channels), difference / double(channels),
                    bias / double(channels), oldError / double(channels));
        EXPECT_EQ(offExact, 0);
        EXPECT_LT(difference / double(channels), 0.75);  // the same look: what differs is the estimate's scatter
        EXPECT_LT(std::abs(bias) / double(channels), 0.1);
        EXPECT_GE(double(sameAsOld) / double(channels), 0.9);
    }
    view->setReducedCopies(true);
}

TEST_F(ImageViewTest, MoveToolFollowsThePointerAndShowsHands) {
    view->setImage(makeFrame(2000, 1000, [](int x, int y) { return qRgb(190, 190, 200 + (x + y) % 2 * 10); }));
    view->zoomToActual();
    view->setTool(std::make_unique<PPMoveTool>(*view));
    view->setFocusPoint({1000, 500});
    ASSERT_EQ(view->viewGeometry().x(), 600);
    send(QEvent::MouseMove, {400, 300});
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    send(QEvent::MouseButtonPress, {400, 300});
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    send(QEvent::MouseMove, {430, 300});
    EXPECT_EQ(view->viewGeometry().x(), 570);  // the image moved right with the pointer
    EXPECT_EQ(view->focusPoint(), (PPPoint{970, 500}));
    send(QEvent::MouseMove, {790, 590});
    EXPECT_EQ(view->viewGeometry().x(), 210);
    EXPECT_EQ(view->viewGeometry().y(), 0);  // stopped at the top edge
    send(QEvent::MouseButtonRelease, {790, 590});
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);

    // With the grip shown its corner is outside: the arrow.
    view->setDrawResizeCorner(true);
    send(QEvent::MouseMove, {792, 592});
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    send(QEvent::MouseMove, {700, 500});
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    const QImage shot = grab();
    screenshot(shot.copy(760, 560, 40, 40).scaled(320, 320), "grip_corner_x8");
    EXPECT_LT(qGray(shot.pixel(795, 595)), 120);  // a dark mark of the grip
    EXPECT_GT(qGray(shot.pixel(795, 580)), 180);  // the image above it
}

TEST_F(ImageViewTest, KeysWheelAndPinch) {
    view->setImage(makeFrame(4000, 3000, pattern));
    view->zoomToActual();
    double now = 100;
    view->setClock([&] { return now; });
    QTest::keyPress(view.get(), Qt::Key_Right);
    EXPECT_TRUE(view->lowQuality());
    now += 0.5;
    // Timer steps come every 16 ms; the clock moved once, by half a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->viewGeometry().x() != 0; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(view->viewGeometry().x(), 750);
    QTest::keyRelease(view.get(), Qt::Key_Right);
    EXPECT_FALSE(view->lowQuality());

    view->setFocusPoint({2000, 1500});
    const std::int64_t y = view->viewGeometry().y();
    QWheelEvent wheel({400, 300}, view->mapToGlobal(QPointF(400, 300)), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(view->viewGeometry().y(), y - 24);

    QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(view->zoomValue(), 1.44, 1e-9);
    QTest::keyClick(view.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(view->zoomValue(), 1.152, 1e-9);
    for (int i = 0; i < 40; ++i) QTest::keyClick(view.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->zoomValue(), 64);

    const auto pinch = [&](double value) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, {400, 300},
                                  {400, 300}, view->mapToGlobal(QPointF(400, 300)), value, {}, 1);
        QApplication::sendEvent(view.get(), &event);
    };
    view->zoom(2);
    pinch(-1);
    EXPECT_DOUBLE_EQ(view->zoomValue(), 2);
    pinch(-0.5);
    EXPECT_DOUBLE_EQ(view->zoomValue(), 1);
    EXPECT_EQ(view->lastGLError(), 0u);
    grab();  // still draws at the limits
}

TEST_F(ImageViewTest, PortraitScreenshots) {
    auto photo = portrait();
    ASSERT_TRUE(photo) << "tests/data/faces/grace_hopper.jpg";
    view->setImage(photo);
    view->zoomToFit();
    EXPECT_TRUE(view->isFitin());
    screenshot(grab(), "portrait_fit");
    view->zoomToActual();
    screenshot(grab(), "portrait_one_to_one_centred");
    view->zoom(3);
    view->setFocusPoint({float(view->viewGeometry().zoomedWidth() * 0.45), float(view->viewGeometry().zoomedHeight() * 0.3)});
    const QImage zoomed = grab();
    screenshot(zoomed, "portrait_zoomed_scrolled");
    EXPECT_EQ(view->imageRect().width, float(photo->width() * 3));
    photo->setOrientation(6);
    view->zoomToFit();
    const QImage turned = grab();
    screenshot(turned, "portrait_orientation_6_fit");
    EXPECT_GT(view->imageRect().width, view->imageRect().height);  // the portrait now lies on its side
}

void fillRect(QOpenGLFunctions_2_1& gl, float x0, float y0, float x1, float y1) {
    gl.glBegin(GL_QUADS);
    gl.glVertex2f(x0, y0);
    gl.glVertex2f(x1, y0);
    gl.glVertex2f(x1, y1);
    gl.glVertex2f(x0, y1);
    gl.glEnd();
}

// A subclass's overlay (the face canvas's key points) comes after the tool and before the grip.
class MarkedView : public PPImageView {
protected:
    void drawOverlay(QOpenGLFunctions_2_1& gl) override {
        PPGLSetColor(gl, QColor(250, 20, 10));
        fillRect(gl, 290, 290, 310, 310);
        fillRect(gl, 780, 580, 800, 600);  // the grip's corner
    }
};

struct PaintingTool : PPEditingTool {
    using PPEditingTool::PPEditingTool;
    void draw(QOpenGLFunctions_2_1& gl) override {
        PPGLSetColorWithAlpha(gl, QColor(0, 0, 255), 1);
        fillRect(gl, 280, 280, 300, 300);  // under the overlay where they meet
    }
};

TEST(ImageViewOverlay, ComesAfterTheToolAndBeforeTheGrip) {
    MarkedView view;
    view.resize(800, 600);
    view.setImage(makeFrame(800, 600, [](int, int) { return qRgb(128, 128, 128); }));
    view.setTool(std::make_unique<PaintingTool>(view));
    view.setDrawResizeCorner(true);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(view.lastGLError(), 0u);
    EXPECT_EQ(shot.pixel(285, 285), qRgb(0, 0, 255));   // the tool alone
    EXPECT_EQ(shot.pixel(295, 295), qRgb(250, 20, 10));  // the overlay over the tool
    EXPECT_EQ(shot.pixel(305, 305), qRgb(250, 20, 10));
    EXPECT_EQ(shot.pixel(320, 320), qRgb(128, 128, 128));
    EXPECT_EQ(shot.pixel(785, 585), qRgb(250, 20, 10));   // outside the grip's marks
    EXPECT_LT(qRed(shot.pixel(795, 595)), 150);           // a grip mark over the overlay
}

TEST_F(ImageViewTest, CursorHidesWhenThePointerRests) {
    view->setImage(makeFrame(400, 300, pattern));
    view->setTool(std::make_unique<PPMoveTool>(*view));
    view->setCursorShouldHide(true);
    send(QEvent::MouseMove, {300, 200});
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->cursor().shape() == Qt::BlankCursor; }, 10000));
    send(QEvent::MouseMove, {301, 200});
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
    view->setCursorShouldHide(false);  // a pending hide is cancelled
    QTest::qWait(2300);
    EXPECT_EQ(view->cursor().shape(), Qt::OpenHandCursor);
}

// Run with QT_SCALE_FACTOR=2 (skipped on a screen of one device pixel per logical pixel): zoom 1
// is still one image pixel per device pixel, and the pointer moves in device pixels.
TEST(ImageViewHiDpi, ZoomOneIsOneImagePixelPerDevicePixel) {
    PPImageView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    if (view.devicePixelRatioF() != 2) GTEST_SKIP() << "device pixel ratio " << view.devicePixelRatioF();
    auto image = makeFrame(1000, 800, pattern);
    view.setImage(image);
    view.zoomToActual();
    view.setTool(std::make_unique<PPMoveTool>(view));
    const QImage shot = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), 800);
    EXPECT_EQ(view.imageRect(), (PPRect{0, 0, 1000, 800}));
    EXPECT_EQ(compareWithExport(shot, *image, view.imageRect()), "");
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, {200, 150});
    send(QEvent::MouseMove, {190, 145});  // 10 x 5 logical pixels: 20 x 10 device pixels
    send(QEvent::MouseButtonRelease, {190, 145});
    EXPECT_EQ(view.viewGeometry().x(), 20);
    EXPECT_EQ(view.viewGeometry().y(), 10);
    EXPECT_EQ(view.lastGLError(), 0u);
}

TEST(ImageViewCoreProfile, DrawsTheBackgroundOnly) {
    PPImageView view;
    QSurfaceFormat core;
    core.setVersion(3, 3);
    core.setProfile(QSurfaceFormat::CoreProfile);
    view.setFormat(core);
    view.setBackgroundColor(QColor(200, 10, 20));
    view.setImage(makeFrame(300, 200, pattern));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(view.canDraw());
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(200, 150), qRgb(200, 10, 20));
    EXPECT_EQ(shot.pixel(0, 0), qRgb(200, 10, 20));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
