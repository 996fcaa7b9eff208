// Eye brightening as the facade calls it (fresh handle, 95 points, one face, level 50) on a
// 3464 x 3464 YUYV frame: the astronaut (400 x 400) scaled by 9 and cut to size. Items are face-box pixels;
// the pool's peak use is printed when the allocation hook is linked. Run pinned to one core:
//   taskset -c 2 build/release/bench/retouch/eye_bench
#include "platform/pool_ptr.h"
#include "retouch/aeb.h"
#include "retouch/retouch_fixtures.h"
#ifdef RETOUCH_BENCH_PEAK
#include "retouch/alloc_hook.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace retouch_test;

constexpr int kSide = 3464;

void BM_EyeEngineAstronaut(benchmark::State& state) {
    static const auto p = [] {
        auto s = scaledPortrait("astronaut.jpg", 9);
        if (s) s->img = onFrame(s->img, kSide, kSide);
        return s;
    }();
    if (!p) {
        state.SkipWithError("portrait data missing (run from the source folder)");
        return;
    }
    MemPool pool(60u << 20);
    Yuyv img = p->img;
    MRECT box = p->box;
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        img.px = p->img.px;
        state.ResumeTiming();
#ifdef RETOUCH_BENCH_PEAK
        alloc_hook::reset();
#endif
        AEB_HANDLE h = nullptr;
        AEB_Init(pool.handle(), &h);
        AEB_SetEyeBrightLevel(h, 50);
        AEB_SetFeaturePts(h, p->pts.data(), 95, 1);
        MInt32 code = 1;
        const AKFW_FACEINFO_ORIENT faces{&box, &code, 1};
        AKFW_OFFSCREEN d = img.desc();
        benchmark::DoNotOptimize(AEB_Eye_Brightening(h, &d, &faces, &d));
        AEB_UnInit(h);
#ifdef RETOUCH_BENCH_PEAK
        peak = std::max(peak, alloc_hook::peakBytes());
#endif
    }
    state.counters["pool_peak_KiB"] = double(peak) / 1024.0;
    state.SetItemsProcessed(state.iterations() * std::int64_t(box.right - box.left) * (box.bottom - box.top));
}
BENCHMARK(BM_EyeEngineAstronaut)->Unit(benchmark::kMillisecond);

}  // namespace
