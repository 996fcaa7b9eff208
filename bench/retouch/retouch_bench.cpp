// The skin engines on Grace Hopper's portrait scaled by 8 (3200 x 3744 YUYV), face box and
// labelled points scaled alike, each over the facade's 60 MiB pool. Items are face-box pixels,
// so items per second read as face megapixels per second. Run pinned to one core:
//   taskset -c 2 build/release/bench/retouch/retouch_bench
// Pouch and shine removal need the labelled points (tests/data/faces/points95.txt).
#include "retouch/retouch_engines.h"

#include "retouch/alloc_hook.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace retouch_test;

namespace {

constexpr int kScale = 8;

struct Scene {
    Yuyv photo;
    MRECT box{};
    std::vector<MPOINT> points;
    bool ok = false;
};

const Scene& scene() {
    static const Scene s = [] {
        Scene sc;
        const auto photo = loadPortrait("grace_hopper.jpg");
        const auto box = faceBox("grace_hopper.jpg");
        if (!photo || !box) return sc;
        sc.photo = upscale(*photo, kScale);
        sc.box = {box->left * kScale, box->top * kScale, box->right * kScale, box->bottom * kScale};
        if (const auto pts = facePoints("grace_hopper.jpg")) {
            for (const MPOINT& p : *pts) sc.points.push_back({p.x * kScale + kScale / 2, p.y * kScale + kScale / 2});
        }
        sc.ok = true;
        return sc;
    }();
    return s;
}

void runEngine(benchmark::State& state, EngineRun run, bool needsPoints, MInt32 level) {
    const Scene& sc = scene();
    if (!sc.ok || (needsPoints && sc.points.empty())) {
        state.SkipWithError("portrait or labelled points missing");
        return;
    }
    MemPool pool(60u << 20);
    Yuyv img = sc.photo;
    const MPOINT* pts = sc.points.empty() ? nullptr : sc.points.data();
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        img.px = sc.photo.px;
        alloc_hook::reset();
        state.ResumeTiming();
        const MRESULT r = run(img, sc.box, pts, level, pool.handle());
        if (r != 0) {
            state.SkipWithError("engine failed");
            break;
        }
        peak = std::max(peak, alloc_hook::peakBytes());
    }
    const std::int64_t facePixels = std::int64_t(sc.box.right - sc.box.left) * (sc.box.bottom - sc.box.top);
    state.SetItemsProcessed(state.iterations() * facePixels);
    state.counters["pool_peak_MiB"] = double(peak) / double(1 << 20);
}

void BM_Soften50(benchmark::State& s) { runEngine(s, runSoften, false, 50); }
void BM_Tone(benchmark::State& s) { runEngine(s, runTone, false, 30); }
void BM_Foundation(benchmark::State& s) { runEngine(s, runFoundation, false, 50); }
void BM_Shine(benchmark::State& s) { runEngine(s, runShine, true, 0); }
void BM_Pouch(benchmark::State& s) { runEngine(s, runPouch, true, 0); }

BENCHMARK(BM_Soften50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Foundation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pouch)->Unit(benchmark::kMillisecond);

}  // namespace
