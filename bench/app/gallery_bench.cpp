// Run on one core in a Release build: taskset -c 0 build/release/bench/app/gallery_bench
// Its own profile folder and preferences in a temporary folder; the offscreen platform.
#include "app/favourites_browser.h"
#include "app/favourites_store.h"
#include "app/image_scaling.h"
#include "app/print_view.h"
#include "engine/photo_encoder.h"
#include "platform/file_io.h"
#include "offscreen_bench_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A 12-MP photo-like result: smooth gradients.
RgbaImage result12mp() {
    RgbaImage image(4000, 3000);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            MByte* p = image.pixel(x, y);
            p[0] = MByte(x * 255 / 3999), p[1] = MByte(y * 255 / 2999), p[2] = MByte((x + y) % 256), p[3] = 255;
        }
    }
    return image;
}

const RgbaImage& photo() {
    static const RgbaImage image = result12mp();
    return image;
}

// The window's part of adding a favourite: one copy of the result's pixels.
void BM_AddFavouriteMainThreadCopy(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(QImageFromRgba(photo()));
}
BENCHMARK(BM_AddFavouriteMainThreadCopy)->Unit(benchmark::kMillisecond);

// The flight's small picture, also made on the window's thread.
void BM_FlightPicture(benchmark::State& state) {
    const QImage image = QImageFromRgba(photo());
    const QSize box(256, 256);
    for (auto _ : state) {
        const QImage near = image.scaled(box * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
        benchmark::DoNotOptimize(ScaledImageToFitSize(near, box, false));
    }
}
BENCHMARK(BM_FlightPicture)->Unit(benchmark::kMillisecond);

// The store's worker: fit within 600 x 600, encode, write, thumbnail.
void BM_AddFavouriteWorker(benchmark::State& state) {
    VAdozUrManager store;
    const QImage image = QImageFromRgba(photo());
    for (auto _ : state) {
        store.vAdozUr(image);
        store.waitForPendingWrites();
        state.PauseTiming();
        QCoreApplication::processEvents();  // the completions: list, thumbnail file, preferences
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddFavouriteWorker)->Unit(benchmark::kMillisecond)->Iterations(10);

// The popup over 200 favourites: reload, show and paint until every visible cell has its
// thumbnail.
void BM_PopupOver200(benchmark::State& state) {
    VAdozUrManager store;
    const QString folder = VAdozUrManager::vAdozUrPath();
    const RgbaImage small = RgbaFromQImage(ScaledImageToRealFitSize(QImageFromRgba(photo()), {600, 600}));
    const std::vector<std::uint8_t> jpeg = EncodePhotoJpeg(small);
    for (int k = 0; k < 200; ++k) {
        const QString path = QDir(folder).filePath(QString("bench%1.JPG").arg(k));
        Write_Memory(path.toStdString(), jpeg.data(), jpeg.size());
        store.addLovedImage(path);
    }
    qint64 cached = 0;
    for (auto _ : state) {
        VAdozUrViewController popup(store);
        popup.reloadData();
        popup.show();
        LovedItemsModel* items = popup.lovedImageView()->items();
        popup.grab();
        while (!items->idle()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        popup.grab();
        cached = items->cachedCount();
    }
    state.counters["thumbnails_held"] = double(cached);
}
BENCHMARK(BM_PopupOver200)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Print12mpToPdf(benchmark::State& state) {
    QTemporaryDir dir;
    const QImage image = QImageFromRgba(photo());
    for (auto _ : state) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("page.pdf"));
        benchmark::DoNotOptimize(PrintImage(printer, image));
    }
}
BENCHMARK(BM_Print12mpToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The photo is made once, outside every timing.
    return RunOffscreenBenchmarks(argc, argv, "LumelleGalleryBench", [] { (void)photo(); });
}
