// Teeth whitening and eye brightening on a 12-megapixel YUYV frame (3464 x 3464): the whole
// engines on the astronaut (and, for the teeth, on a synthetic smile), and teeth whitening's
// stages: the full-resolution whitening under a tooth mask of a 1732-pixel face (mask reduced to
// at most 32768 samples, the mouth a quarter of its width), and the k-means over a mouth box of
// that mask. Items are pixels
// of the face (whitening) or samples (k-means). Run pinned to one core:
//   taskset -c 2 build/release/bench/retouch/teeth_bench
#include "imagekit/types.h"
#include "platform/pool_ptr.h"
#include "retouch/teeth.h"
#include "retouch/retouch_engines.h"
#include "retouch/alloc_hook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr int kSide = 3464;
constexpr MRECT kFace{866, 866, 2598, 2598};

void BM_TeethWhite(benchmark::State& state) {
    std::vector<MUInt8> px(std::size_t(2 * kSide) * kSide);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 180, px[i + 1] = 112, px[i + 2] = 176, px[i + 3] = 140;
    int f = 1;
    const int fw = kFace.right - kFace.left;
    while (fw * fw / (f * f) > 32768) f *= 2;
    const int mw = fw / f;
    std::vector<MUInt8> mask(std::size_t(mw) * std::size_t(mw), 0);
    const MRECT mouth{3 * mw / 8, 5 * mw / 8, 5 * mw / 8, 3 * mw / 4};
    for (int y = mouth.top; y < mouth.bottom; ++y)
        for (int x = mouth.left; x < mouth.right; ++x) mask[std::size_t(y) * std::size_t(mw) + std::size_t(x)] = 200;
    const MASK m{mask.data(), mw, mw, mw, mouth};
    InteriorImage img;
    img.width = kSide, img.height = kSide, img.format = kFmtYUYV, img.pitch[0] = 2 * kSide, img.data = px.data();
    for (auto _ : state) {
        // Each round whitens the same (already whitened) pixels: the work per pixel is the same.
        benchmark::DoNotOptimize(retouch::TeethWhite(&img, kFace, m, 50));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(fw) * fw);
}
BENCHMARK(BM_TeethWhite)->Unit(benchmark::kMillisecond);

void BM_TeethKMeans(benchmark::State& state) {
    // A mouth box of 90 x 30 samples of a face reduced to 181 x 181.
    const int w = 90, h = 30;
    std::vector<MInt32> samples;
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const MInt32 v = MInt32(s >> 24);
            samples.insert(samples.end(), {x, y, v * v});
        }
    std::vector<MUInt8> labels(std::size_t(w) * h);
    std::array<MInt32, 3> sizes{};
    MemPool pool(1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(retouch::KMeans3(pool.handle(), samples, 3, labels, 10, 2, sizes));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(w) * h);
}
BENCHMARK(BM_TeethKMeans)->Unit(benchmark::kMicrosecond);

}  // namespace


namespace {

using namespace retouch_test;

// A whole engine as the facade calls it (fresh handle, 95 points, one face, level 50) on a
// 3464 x 3464 frame: the astronaut (400 x 400) scaled by 9 and cut to size, or the synthetic
// smiling face drawn at that size. `call` runs the engine on the image. Items are face-box
// pixels; the pool's peak use is printed too.
template <typename Call>
void runWhole(benchmark::State& state, const Yuyv& photo, MRECT box, Call call) {
    MemPool pool(60u << 20);
    Yuyv img = photo;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        img.px = photo.px;
        state.ResumeTiming();
        alloc_hook::reset();
        benchmark::DoNotOptimize(call(pool.handle(), img, box));
        peak = std::max(peak, alloc_hook::peakBytes());
    }
    state.counters["pool_peak_KiB"] = double(peak) / 1024.0;
    state.SetItemsProcessed(state.iterations() * std::int64_t(box.right - box.left) * (box.bottom - box.top));
}

MRESULT Teeth(MHandle mem, Yuyv& img, MRECT box, const std::vector<MPOINT>& pts) {
    return runTeeth(img, box, pts.data(), 50, mem);
}
MRESULT Eyes(MHandle mem, Yuyv& img, MRECT box, const std::vector<MPOINT>& pts) {
    return runEyes(img, box, pts.data(), 50, mem);
}

const std::optional<Portrait>& Astronaut12MP() {
    static const auto p = [] {
        auto s = scaledPortrait("astronaut.jpg", 9);
        if (s) s->img = onFrame(s->img, kSide, kSide);
        return s;
    }();
    return p;
}

template <MRESULT (*Engine)(MHandle, Yuyv&, MRECT, const std::vector<MPOINT>&)>
void BM_Astronaut(benchmark::State& state) {
    const auto& p = Astronaut12MP();
    if (!p) {
        state.SkipWithError("portrait data missing (run from the source folder)");
        return;
    }
    runWhole(state, p->img, p->box, [&](MHandle mem, Yuyv& img, MRECT box) { return Engine(mem, img, box, p->pts); });
}
BENCHMARK(BM_Astronaut<Teeth>)->Name("BM_TeethEngineAstronaut")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Astronaut<Eyes>)->Name("BM_EyeEngineAstronaut")->Unit(benchmark::kMillisecond);

void BM_TeethEngineSmile(benchmark::State& state) {
    static const SynthFace f = smilingFace(kSide);
    runWhole(state, f.img, f.rect, [&](MHandle mem, Yuyv& img, MRECT box) { return Teeth(mem, img, box, f.pts); });
}
BENCHMARK(BM_TeethEngineSmile)->Unit(benchmark::kMillisecond);

}  // namespace
