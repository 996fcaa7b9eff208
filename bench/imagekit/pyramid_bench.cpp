// Luma pyramid round trip on a 4000 x 3000 YUYV photo, walked chunk by chunk as the skin effects
// walk it: place, load, analyse four levels, synthesise, store. Items are image pixels.
#include "imagekit/imagekit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Each YUYV row holds 2 * kW bytes, two per pixel; kLevels is passed to IPB_Create and also sets
// the first extent given to it below.
constexpr int kW = 4000, kH = 3000, kLevels = 4;

// Owns the source and destination photos for the whole run; dst starts byte for byte equal to src,
// so bytes that no store touches keep the source's values.
struct Photo {
    InteriorImage src, dst;
    Photo() {
        ImgCreate(nullptr, &src, kFmtYUYV, kW, kH);
        ImgCreate(nullptr, &dst, kFmtYUYV, kW, kH);
        std::mt19937 rng(1);
        // x runs to 2 * kW so every luma and chroma byte is filled: 128 plus a sine of amplitude
        // 60 plus noise rng() % 17 - 8, which is -8..8, keeps each value within 60..196, inside
        // MUInt8; rows are addressed by pitch, so any padding past 2 * kW is left as created.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < 2 * kW; ++x)
                src.data[y * src.pitch[0] + x] =
                    static_cast<MUInt8>(128 + 60 * std::sin(x * 0.01 + y * 0.013) + static_cast<int>(rng() % 17) - 8);
        // Copies pitch * kH bytes, so any row padding is copied too.
        std::memcpy(dst.data, src.data, static_cast<std::size_t>(src.pitch[0]) * kH);
    }
    ~Photo() {
        ImgRelease(nullptr, &src);
        ImgRelease(nullptr, &dst);
    }
};

// A function-local static, built on the first call and shared by both benchmarks that use it, so
// the 12-megapixel fill runs once and outside every timed loop.
Photo& photo() {
    static Photo p;
    return p;
}

// Arguments: chunk width, chunk height.
void BM_LumaPyramidRoundTrip(benchmark::State& state) {
    Photo& p = photo();
    const int cw = static_cast<int>(state.range(0)), ch = static_cast<int>(state.range(1));
    ImagePyramidBlock ipb;
    // 8 << (kLevels - 1) doubles 8 once for each level below the top: with four levels it is 64,
    // against 8 for the second extent.
    const ExtRect g = SetRectExt(8 << (kLevels - 1)), d = SetRectExt(8);
    const MInt32 chunk[2] = {cw, ch};
    // On failure the benchmark is marked skipped and returns before any timing.
    if (IPB_Create(nullptr, &ipb, kFmtYUYV, kW, kH, chunk, &g, &d, kLevels, 0, 1) != kIkOk) {
        state.SkipWithError("IPB_Create failed");
        return;
    }
    for (auto _ : state) {
        // Chunks start at multiples of the chunk size, so the last one in a row or column can
        // reach past the image: with 512 x 512 chunks, x runs 0, 512, ..., 3584 and y ends at
        // 2560, while 4000 x 128 gives one chunk per band and 24 bands; the image size goes along
        // with every position.
        for (int y = 0; y < kH; y += ch)
            for (int x = 0; x < kW; x += cw) {
                // Per chunk the order is fixed: position, load from src (flag 1), analyse the
                // levels, synthesise from the first pyramid, store to dst (flag 0), as in the luma
                // load and store below.
                IPB_SetPosEx(&ipb, x, y, cw, ch, kW, kH);
                IPB_UpdateBlock(&ipb, &p.src, 1);
                IPB_Analysis(nullptr, &ipb);
                PB_Synthesis(nullptr, &ipb.pyramids[0]);
                IPB_UpdateBlock(&ipb, &p.dst, 0);
            }
        // Makes the stores into dst count as observable, so the loop cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
    IPB_Release(nullptr, &ipb);
}
BENCHMARK(BM_LumaPyramidRoundTrip)->Args({512, 512})->Args({1024, 256})->Args({4000, 128})->Unit(benchmark::kMillisecond);

// The kernels alone on a whole 4000 x 3000 plane (one level).
void BM_ReduceBlock(benchmark::State& state) {
    // fine is the full plane filled with 100, coarse is half each side (2000 x 1500); both use
    // their width as pitch.
    std::vector<MUInt8> fine(static_cast<std::size_t>(kW) * kH, 100), coarse(static_cast<std::size_t>(kW / 2) * (kH / 2));
    for (auto _ : state) {
        ReduceBlock(nullptr, fine.data(), kW, kW, kH, 0, kW / 2, 0, kH / 2, coarse.data(), kW / 2, kKindU8);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
BENCHMARK(BM_ReduceBlock)->Unit(benchmark::kMillisecond);

void BM_AnalysisSynthesisBlock(benchmark::State& state) {
    std::vector<MUInt8> fine(static_cast<std::size_t>(kW) * kH, 100), coarse(static_cast<std::size_t>(kW / 2) * (kH / 2), 90);
    for (auto _ : state) {
        // Analysis and synthesis share the same buffers, so from the second iteration on they run
        // on what the previous one left.
        AnalysisBlock(nullptr, fine.data(), kW, 0, kW, 0, kH, coarse.data(), kW / 2, kW / 2, kH / 2, kKindU8);
        SynthesisBlock(nullptr, fine.data(), kW, 0, kW, 0, kH, coarse.data(), kW / 2, kW / 2, kH / 2, kKindU8);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
BENCHMARK(BM_AnalysisSynthesisBlock)->Unit(benchmark::kMillisecond);

void BM_LumaLoadStore(benchmark::State& state) {
    Photo& p = photo();
    std::vector<MUInt8> y(static_cast<std::size_t>(kW) * kH);
    for (auto _ : state) {
        // Loads the luma of src into y (flag 1), then stores y into dst (flag 0); items count the
        // 12,000,000 pixels of one plane.
        AccessLuminChannel_YUYV(p.src.data, p.src.pitch[0], y.data(), kW, kW, kH, 1);
        AccessLuminChannel_YUYV(p.dst.data, p.dst.pitch[0], y.data(), kW, kW, kH, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
BENCHMARK(BM_LumaLoadStore)->Unit(benchmark::kMillisecond);

}  // namespace
