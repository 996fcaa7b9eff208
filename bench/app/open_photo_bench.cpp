// From opening a 24-megapixel JPEG in the main window to its first rendered frame on the canvas:
// load, default look and the canvas frame, timed as the window tests time a click on a sample
// (the click returns once the look is rendered; the canvas is then drawn and read back). The
// first open of the process meets fresh memory everywhere; the second open is of the same photo
// again. Then the group photos of tests/data/faces/unseen (several small faces each), each opened
// after the others, as a user opens one photo after another. Each program run is one
// measurement: run it several times, on one core or on all, under Xvfb:
//   taskset -c 0 cmake/run-gl-test.sh build/release/bench/app/open_photo_bench
//   cmake/run-gl-test.sh build/release/bench/app/open_photo_bench --benchmark_filter=Group
#include "app/face_image_view.h"
#include "app/home_sheet.h"
#include "app/main_window.h"
#include "app/makeup_panel.h"
#include "engine/facade/lumelle_lib.h"
#include "bench_photo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <memory>

namespace {

constexpr MInt32 kWidth = 4524, kHeight = 5304;  // 24 MP in the portrait's proportions

// A check-set portrait scaled up to 24 megapixels, written once as a JPEG.
QString portrait24mp(const QTemporaryDir& dir) {
    fixtures::JpegOptions options;
    options.quality = 92;
    const auto bytes = fixtures::EncodeJpeg(benchPortraitEnlarged(kWidth, kHeight), options);
    const QString path = dir.filePath("portrait24mp.jpg");
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct Window {
    QTemporaryDir dir;
    QString photo = portrait24mp(dir);
    LumelleLib lib;
    MainWindow window{lib};
    Window() {
        window.setNetworkCheck([] { return true; });
        window.placeOnScreen();
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        (void)QTest::qWaitFor([&] { return window.homeSheet()->isVisible(); }, 10000);
        if (window.homeSheet()->isVisible()) window.homeSheet()->done(0);
        QApplication::processEvents();
    }
    // What the whole process spent on the last open, on every thread: CPU in user and kernel
    // space, and the page faults (each a fresh page or a huge page).
    double userMs = 0, systemMs = 0, faults = 0;

    // Opens the photo and reads the canvas back; milliseconds from the open to the frame.
    double openToFrame() { return openToFrame(photo); }
    double openToFrame(const QString& photo) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer clock;
        clock.start();
        window.openPhoto(photo, false, false);
        FaceImageView* canvas = window.makeupPanel()->canvas();
        canvas->update();
        QApplication::processEvents();
        benchmark::DoNotOptimize(canvas->grabFramebuffer());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        getrusage(RUSAGE_SELF, &after);
        const auto msOf = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        userMs = msOf(after.ru_utime) - msOf(before.ru_utime);
        systemMs = msOf(after.ru_stime) - msOf(before.ru_stime);
        faults = double(after.ru_minflt - before.ru_minflt);
        return ms;
    }
};

std::unique_ptr<Window> gWindow;  // goes before the application does

Window& window() {
    if (!gWindow) gWindow = std::make_unique<Window>();
    return *gWindow;
}

void Open(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) state.SetIterationTime(w.openToFrame() / 1000);
    state.counters["faces"] = w.lib.faceCount();
    state.counters["user_ms"] = w.userMs;
    state.counters["system_ms"] = w.systemMs;
    state.counters["faults"] = w.faults;
    state.counters["megapixels"] = double(w.lib.sourceCGImage().width) * w.lib.sourceCGImage().height / 1e6;
    if (w.lib.faceCount() < 1 || w.lib.resultCGImage() == nullptr) state.SkipWithError("no face or no render");
}

void BM_OpenToFirstFrame24MP(benchmark::State& state) { Open(state); }
BENCHMARK(BM_OpenToFirstFrame24MP)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenAgainToFirstFrame24MP(benchmark::State& state) { Open(state); }
BENCHMARK(BM_OpenAgainToFirstFrame24MP)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A group photo opened after the one before it, from the open to its frame with every face's
// points placed and the default look rendered.
void BM_OpenGroupPhotoToFirstFrame(benchmark::State& state) {
    static const char* const kPhotos[] = {"mexico.jpg", "italy.jpg", "ireland.jpg", "australia.jpg"};
    const char* name = kPhotos[state.range(0)];
    const QString path = QString::fromStdString(benchDataDir() + "/faces/unseen/" + name);
    Window& w = window();
    w.openToFrame(path);  // the same photo once before, as the one-photo cases warm up
    for (auto _ : state) state.SetIterationTime(w.openToFrame(path) / 1000);
    state.SetLabel(name);
    // A photo without a face ends at the window's alert and keeps the photo before it.
    state.counters["faces"] = w.lib.loadFailure() == LumelleLib::LoadFailure::None ? w.lib.faceCount() : 0;
    state.counters["user_ms"] = w.userMs;
    state.counters["system_ms"] = w.systemMs;
}
BENCHMARK(BM_OpenGroupPhotoToFirstFrame)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gWindow.reset();
    benchmark::Shutdown();
    return 0;
}
