// Run on one core in a Release build: taskset -c 0 build/release/bench/app/share_bench
// Its own profile folder and preferences in a temporary folder; the offscreen platform; no
// service configured (nothing reaches a network).
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/share_sheet.h"
#include "engine/photo_encoder.h"
#include "platform/file_io.h"
#include "offscreen_bench_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A 600 x 450 photo-like picture: smooth gradients, as the window hands the sheet.
QImage sharedPicture() {
    QImage image(600, 450, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qRgb(x * 255 / 599, y * 255 / 449, (x + y) % 256);
    }
    return image;
}

// The upload file of the photo: encode at the photo quality, write with mode 0600.
void BM_WriteUploadJpeg600(benchmark::State& state) {
    QTemporaryDir dir;
    const QImage image = sharedPicture();
    const QString path = dir.filePath("share.jpg");
    for (auto _ : state) {
        if (!ShareWindowController::saveImage(image, path)) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
}
BENCHMARK(BM_WriteUploadJpeg600)->Unit(benchmark::kMillisecond);

// Opening the sheet over 200 favourites and showing them, until its first paint.
void BM_OpenSheetOver200(benchmark::State& state) {
    VAdozUrManager store;
    const QString folder = VAdozUrManager::vAdozUrPath();
    const std::vector<std::uint8_t> jpeg = EncodePhotoJpeg(RgbaFromQImage(sharedPicture()));
    for (int k = 0; k < 200; ++k) {
        const QString path = QDir(folder).filePath(QString("bench%1.JPG").arg(k));
        Write_Memory(path.toStdString(), jpeg.data(), jpeg.size());
        store.addLovedImage(path);
    }
    QWidget window;
    window.resize(900, 700);
    window.show();
    const QImage image = sharedPicture();
    ShareWindowController sheet(&window);
    sheet.setStore(store);
    sheet.setNetworkCheck([] { return false; });
    for (auto _ : state) {
        sheet.showShareWindow(image);
        sheet.showLovedButton()->setChecked(true);
        sheet.grab();
        state.PauseTiming();
        sheet.cancel();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSheetOver200)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv, "LumelleShareBench"); }
