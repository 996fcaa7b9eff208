// Deblemish on Grace Hopper scaled by 8 (3200 x 3752, face about 1450 pixels) with ten pasted
// moles: the whole engine as the facade calls it (flags 33, 95 points, one face). Each round
// starts from the spotted image again (copied outside the timing). Items are pixels of the frame.
// Run pinned to one core:
//   taskset -c 2 build/release/bench/retouch/deblemish_bench
#include "platform/pool_ptr.h"
#include "retouch/adb.h"
#include "retouch/mole_scene.h"
#include "retouch/alloc_hook.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

namespace {

using namespace retouch_test;

void BM_DeblemishGraceX8(benchmark::State& state) {
    auto p = scaledPortrait("grace_hopper.jpg", 8);
    if (!p) {
        state.SkipWithError("grace_hopper.jpg or its labels missing (LUMELLE_TEST_DATA)");
        return;
    }
    for (const Mole& m : molesOn(p->pts, p->box, true)) pasteMole(p->img, m, 40);
    Yuyv work = p->img;
    MemPool pool(64 << 20);
    MRECT face = p->box;
    MInt32 orient = 1;
    const AKFW_FACEINFO_ORIENT info{&face, &orient, 1};
    MRESULT last = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work.px = p->img.px;
        AKFW_OFFSCREEN d = work.desc();
        alloc_hook::reset();
        state.ResumeTiming();
        ADB_HANDLE h = nullptr;
        ADB_Init(pool.handle(), 33, &h);
        ADB_SetFeaturePts(h, p->pts.data(), 95, 1);
        last = ADB_Deblemish(h, &d, &info, &d, 0, 0);
        ADB_UnInit(h);
    }
    if (last != 0) state.SkipWithError("ADB_Deblemish failed");
    state.counters["pool_peak_KiB"] = double(alloc_hook::peakBytes()) / 1024.0;
    state.SetItemsProcessed(state.iterations() * std::int64_t(work.width) * work.height);
}
BENCHMARK(BM_DeblemishGraceX8)->Unit(benchmark::kMillisecond);

}  // namespace
