/*
 * Benchmarks two image routines on synthetic input, each drawing its images from its own memory
 * pool. The skin-mask benchmark builds a 4000 x 3000 YUYV portrait once, then derives a mask from
 * one face rectangle at two downscale factors. The filter benchmark fills a 1000 x 1000 byte plane
 * and a uniform weight plane, then runs the block filter with and without its pre-filter. Each
 * releases its images after the loop, in the reverse of the order it created them.
 */
#include "imagekit/block.h"
#include "imagekit/image.h"
#include "imagekit/nl_filter.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A 4000 x 3000 YUYV portrait: a skin-coloured face ellipse with texture on a cool background.
InteriorImage makePortrait(MHandle mem) {
    InteriorImage img{};
    ImgCreate(mem, &img, kFmtYUYV, 4000, 3000);
    std::mt19937 rng(1);
    for (MInt32 y = 0; y < 3000; ++y) {
        MUInt8* row = img.data + static_cast<std::ptrdiff_t>(y) * img.pitch[0];
        // x steps by two because each pair of pixels shares one 4-byte group Y, U, Y, V, and pixel
        // x starts at byte 2x; x = 4 fills bytes 8 to 11.
        for (MInt32 x = 0; x < 4000; x += 2) {
            // The face is the ellipse centred at (2000, 1400) with half-axes 700 and 950; the
            // point (2700, 1400) gives exactly 1 and so falls outside.
            const double dx = (x - 2000) / 700.0, dy = (y - 1400) / 950.0;
            const bool face = dx * dx + dy * dy < 1;
            const MUInt8 noise = static_cast<MUInt8>(rng() % 12);
            row[2 * x] = static_cast<MUInt8>((face ? 150 : 120) + noise);
            row[2 * x + 2] = static_cast<MUInt8>((face ? 150 : 120) + noise / 2);
            row[2 * x + 1] = face ? 110 : 150;
            row[2 * x + 3] = face ? 150 : 110;
        }
    }
    return img;
}

void BM_SkinMaskOneFace(benchmark::State& state) {
    MemPool pool(200 << 20);
    InteriorImage img = makePortrait(pool.handle());
    const MInt32 f = static_cast<MInt32>(state.range(0));
    MASK mask{};
    // The mask is the image divided by the factor, truncated: 500 x 375 for 8, 250 x 187 for 16.
    MaskCreate(pool.handle(), &mask, 4000 / f, 3000 / f);
    const MRECT face{1400, 600, 2600, 2200};
    for (auto _ : state) {
        const MRESULT res = SkinMaskFromFaceRect(pool.handle(), &img, &face, 1, f, f, &mask);
        if (res != kIkOk) state.SkipWithError("skin mask failed");
        benchmark::DoNotOptimize(mask.data);
    }
    // Counts full-resolution pixels whatever the factor, so both arguments report throughput per
    // source pixel.
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
    MaskRelease(pool.handle(), &mask);
    ImgRelease(pool.handle(), &img);
}

void BM_EdgePreservingFilter1000(benchmark::State& state) {
    MemPool pool(64 << 20);
    ExtBlock block{};
    const ExtRect border = SetRectExt(8);
    BE_Create(pool.handle(), &block, kKindU8, &border, 1000, 1000);
    std::mt19937 rng(2);
    // Values 120 to 135: a low-contrast texture.
    for (MInt32 i = 0; i < block.pitch * block.height; ++i) block.data[i] = static_cast<MUInt8>(120 + rng() % 16);
    FltWeightMask weight{};
    BE_Create(pool.handle(), &weight, kKindU8, &border, 1000, 1000);
    for (MInt32 i = 0; i < weight.pitch * weight.height; ++i) weight.data[i] = 200;
    weight.kind = 2;
    FltParam p;
    // Arg 1 lets flat blocks take the pre-filter; arg 0 runs the block search everywhere.
    p.kind = 0x10 | static_cast<MUInt32>(state.range(0));
    p.level = 32;
    p.mode = 0;
    p.refine = 1;
    for (auto _ : state) {
        // Passes block as both source and destination.
        Flt_Block(pool.handle(), &block, &weight, &p, &block);
        benchmark::DoNotOptimize(block.data);
    }
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
    BE_Release(pool.handle(), &weight);
    BE_Release(pool.handle(), &block);
}

BENCHMARK(BM_SkinMaskOneFace)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgePreservingFilter1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
