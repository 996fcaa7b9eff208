// The canvas view's frame times on a 12-megapixel display frame in a 1280 x 800 view: a full
// upload, a low-quality frame at fit, a supersampled frame at fit, and switching between two
// uploaded frames (at rest, where each frame's kept supersampled copy is shown, and during a
// drag). Each frame is drawn into the widget's framebuffer and finished (glFinish).
// Needs a display: run under xvfb-run (cmake/run-gl-test.sh), pinned to one core for figures.
// Resident memory (MB): rss_start_mb once the application is up, rss_buffers_mb with both
// frames' pixels in memory, rss_frame0_mb and rss_frame1_mb after showing frame 0 and then
// frame 1, rss_mb after the switching.
#include "canvas/pp_bitmap_image.h"
#include "canvas/pp_image_view.h"
#include "canvas/pp_multi_image.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr MInt32 kWidth = 4000, kHeight = 3000;

class BenchView : public PPImageView {
public:
    void frame() {
        makeCurrent();
        paintGL();
        context()->functions()->glFinish();
        doneCurrent();
    }
    void holdMouse(bool down) {
        QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(10, 10),
                          mapToGlobal(QPointF(10, 10)), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(this, &event);
    }
};

std::shared_ptr<PPBitmapImage> frameOf(MByte shade) {
    auto image = PPBitmapImage::initWithType(PP_ALPHA_PREMULTIPLIED_FIRST | (8 << 5) | (1 << 13), kWidth, kHeight);
    MByte* p = image->data();
    for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i, p += 4)
        p[0] = 255, p[1] = MByte(i * 7 + shade), p[2] = MByte(i >> 5), p[3] = shade;
    image->setCompleted();
    return image;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double gRssAtStart = 0, gRssBuffers = 0, gRssFrame0 = 0, gRssFrame1 = 0;

struct Scene {
    BenchView view;
    std::shared_ptr<PPMultiImage> display = std::make_shared<PPMultiImage>();
    std::shared_ptr<PPBitmapImage> before = frameOf(40), after = frameOf(200);
    Scene() {
        gRssBuffers = residentMegabytes();
        display->addSubImages({before, after});
        view.resize(1280, 800);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        view.setImage(display);
        view.zoomToFit();
        view.frame();
        gRssFrame0 = residentMegabytes();
        display->setFrame(1);
        view.frame();
        gRssFrame1 = residentMegabytes();
        display->setFrame(0);
    }
};

std::unique_ptr<Scene> gScene;  // goes before the application does

Scene& scene() {
    if (!gScene) gScene = std::make_unique<Scene>();
    return *gScene;
}

void BM_UploadFrame(benchmark::State& state) {
    Scene& s = scene();
    s.display->setFrame(0);
    s.view.holdMouse(true);  // low quality: the time is the upload
    for (auto _ : state) {
        s.before->invalidate();
        s.view.frame();
    }
    s.view.holdMouse(false);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_UploadFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 1: low quality (a drag in progress); 0: supersampled, as the user sees it at rest.
// The zoom alternates between the fit and a hair below it, so every supersampled frame is drawn
// afresh rather than shown again from the kept copy.
void BM_FrameAtFit(benchmark::State& state) {
    Scene& s = scene();
    s.display->setFrame(0);
    if (state.range(0) != 0) s.view.holdMouse(true);
    s.view.zoomToFit();
    const double fit = s.view.zoomValue();
    MInt32 n = 0;
    for (auto _ : state) {
        s.view.zoom(++n % 2 != 0 ? fit * 0.999 : fit);
        s.view.frame();
    }
    s.view.zoomToFit();
    if (state.range(0) != 0) s.view.holdMouse(false);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_FrameAtFit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwitchFrames(benchmark::State& state) {
    Scene& s = scene();
    // Argument 1: low quality (a drag in progress); 0: the full-quality frame the user sees. Each
    // frame is drawn once in that quality first: at full quality below 1:1 the view draws a reduced
    // copy and leaves the tiles to the first low-quality frame, which uploads them.
    if (state.range(0) != 0) s.view.holdMouse(true);
    s.display->setFrame(1);
    s.view.frame();
    s.display->setFrame(0);
    s.view.frame();
    state.counters["rss_mb"] = residentMegabytes();
    state.counters["rss_start_mb"] = gRssAtStart;
    state.counters["rss_buffers_mb"] = gRssBuffers;
    state.counters["rss_frame0_mb"] = gRssFrame0;
    state.counters["rss_frame1_mb"] = gRssFrame1;
    const MUInt64 uploads = s.view.uploadCount();
    MInt32 n = 0;
    for (auto _ : state) {
        s.display->setFrame(++n % 2);
        s.view.frame();
    }
    if (state.range(0) != 0) s.view.holdMouse(false);
    if (s.view.uploadCount() != uploads) state.SkipWithError("switching frames uploaded textures");
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SwitchFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A finished render shown at the fit, as the user sees it after a render: the frame's pixels
// were rewritten (invalidate), the view then draws at rest. Argument 1: the copy reduced on the
// CPU (the view's way); 0: the whole image uploaded and supersampled, as before. Beside it, what Qt takes to scale the
// same image to the same size with smooth filtering on the CPU.
void BM_RenderedFrameAtFit(benchmark::State& state) {
    Scene& s = scene();
    s.display->setFrame(0);
    s.view.zoomToFit();
    s.view.setReducedCopies(state.range(0) != 0);
    for (auto _ : state) {
        s.before->invalidate();
        s.view.frame();
    }
    s.view.setReducedCopies(true);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_RenderedFrameAtFit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QImageScaledToFit(benchmark::State& state) {
    Scene& s = scene();
    s.view.zoomToFit();
    const PPRect r = s.view.imageRect();
    const QImage image(s.before->data(), kWidth, kHeight, s.before->bytesPerRow(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        benchmark::DoNotOptimize(image.scaled(int(r.width), int(r.height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_QImageScaledToFit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gRssAtStart = residentMegabytes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gScene.reset();
    benchmark::Shutdown();
    return 0;
}
