// The eye layers on a 4000 x 3000 YUYV photo holding a face about 1600 pixels wide (the synthetic
// face drawn eight times its size), one core, in the facade's order. Items are the photo's
// pixels; each iteration renders onto a fresh copy of the photo.
#include "makeup/afm.h"
#include "makeup/synthetic_face.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr MInt32 kW = 4000, kH = 3000;

const lumelle::test::SyntheticFace& bigPhoto() {
    static const auto face = lumelle::test::MakeSyntheticFace(kW, kH, 8.0);
    return face;
}

MRECT boxOf(const std::array<MPOINT, 95>& p, int first, int last) {
    MRECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = first; i <= last; ++i) {
        const MPOINT q = p[static_cast<std::size_t>(i)];
        r.left = std::min(r.left, q.x), r.top = std::min(r.top, q.y);
        r.right = std::max(r.right, q.x + 1), r.bottom = std::max(r.bottom, q.y + 1);
    }
    return r;
}

struct Rig {
    const lumelle::test::SyntheticFace& f = bigPhoto();
    std::vector<MByte> px = f.yuyv;
    AFM_ENGINE e = nullptr;
    AFM_OFFSCREEN img{AFM_FMT_YUYV, f.width, f.height, {px.data()}, {f.pitch()}};
    Rig() {
        AFM_InitialEngine(nullptr, &e);
        AFM_SetIrisIntensity(e, 80);
        AFM_SetIrisColor(e, 0xC08040);
        AFM_SetContactLenIntensity(e, 80);
        AFM_SetEyeLineIntensity(e, 80);
        AFM_EnableLowerEyeLine(e, 1);
        AFM_SetLashIntensity(e, 80);
        AFM_EnableLowerEyeLash(e, 1);
        detect();
    }
    ~Rig() { AFM_UnInitialEngine(e); }
    // A render's start: photo, outline, eye rectangles, detection, circles handed back.
    MRESULT detect() {
        AFM_SetInputImage(e, &img);
        AFM_SetInputFaceOutline(e, f.points.data(), 95);
        const MRECT a = boxOf(f.points, 39, 50), b = boxOf(f.points, 51, 62);
        AFM_SetInputEyeRect(e, &a, &b);
        AFM_CIRCLE c[2]{};
        const MRESULT rc = AFM_IrisDetect(e, &c[0], &c[1]);
        AFM_SetInputIrisCircle(e, &c[0], &c[1]);
        return rc;
    }
    void restore(benchmark::State& state) {
        state.PauseTiming();
        std::memcpy(px.data(), f.yuyv.data(), px.size());
        state.ResumeTiming();
    }
};

void IrisDetectWithMasks(benchmark::State& state) {
    Rig r;
    if (r.detect() != AFM_OK) state.SkipWithError("no irises found on the fixture");
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.detect());
        AFM_IRISMASK m[2];
        benchmark::DoNotOptimize(AFM_IrisMaskDetect(r.e, &m[0], &m[1]));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(IrisDetectWithMasks)->Unit(benchmark::kMillisecond);

void IrisColourAndLens(benchmark::State& state) {
    Rig r;
    for (auto _ : state) {
        r.restore(state);
        benchmark::DoNotOptimize(AFM_IrisColor(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_ContactLen(r.e, &r.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(IrisColourAndLens)->Unit(benchmark::kMillisecond);

void LinerLashesAndFix(benchmark::State& state) {
    Rig r;
    for (auto _ : state) {
        r.restore(state);
        benchmark::DoNotOptimize(AFM_EyeLine(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_EyeLash(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_AutoEyeLineFix(r.e, &r.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(LinerLashesAndFix)->Unit(benchmark::kMillisecond);

void AllEyeLayers(benchmark::State& state) {
    Rig r;
    for (auto _ : state) {
        r.restore(state);
        benchmark::DoNotOptimize(r.detect());
        benchmark::DoNotOptimize(AFM_IrisColor(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_ContactLen(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_EyeLine(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_EyeLash(r.e, &r.img));
        benchmark::DoNotOptimize(AFM_AutoEyeLineFix(r.e, &r.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(AllEyeLayers)->Unit(benchmark::kMillisecond);

}  // namespace
