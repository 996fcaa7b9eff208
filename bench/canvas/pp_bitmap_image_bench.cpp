// Exporting a display frame (12 megapixels of ARGB) as RGBA, upright and turned.
#include "canvas/pp_bitmap_image.h"

#include <benchmark/benchmark.h>

namespace {

// 4000 × 3000 is 12,000,000 pixels; at 4 bytes each a frame is 48,000,000 bytes, with rows of
// 16,000 bytes and no padding.
constexpr MInt32 kWidth = 4000, kHeight = 3000;

void BM_ExportFrame(benchmark::State& state) {
    PPBitmapImage image;
    // Zeroed, so every run exports the same pixels.
    PoolPtr<MByte> pixels = PoolPtr<MByte>::zeroed(nullptr, std::size_t(kWidth) * kHeight * 4);
    image.setData(std::move(pixels), kWidth, kHeight, 32, 8, kWidth * 4, 1, PP_ALPHA_PREMULTIPLIED_FIRST, 0);
    image.setCompleted();
    image.setOrientation(MUInt32(state.range(0)));
    for (auto _ : state) {
        // Each iteration makes a new result, so producing it is inside the timing.
        RgbaImage out = image.createCGImage();
        benchmark::DoNotOptimize(out.pixels.data());
    }
    // Items are source pixels: 12,000,000 per export, whichever orientation the argument sets.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ExportFrame)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
