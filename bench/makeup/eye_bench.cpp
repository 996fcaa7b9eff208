// The eye layers, and the whole makeup chain, on a 4000 x 3000 YUYV photo holding a face about
// 1600 pixels wide (the synthetic face drawn eight times its size), one core, in the facade's
// order. Items are the photo's pixels; each iteration renders onto a fresh copy of the photo.
#include "big_photo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using lumelle::bench::BigPhoto;
using lumelle::bench::kH;
using lumelle::bench::kScale;
using lumelle::bench::kW;

MRECT boxOf(const std::array<MPOINT, 95>& p, int first, int last) {
    MRECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = first; i <= last; ++i) {
        const MPOINT q = p[static_cast<std::size_t>(i)];
        r.left = std::min(r.left, q.x), r.top = std::min(r.top, q.y);
        r.right = std::max(r.right, q.x + 1), r.bottom = std::max(r.bottom, q.y + 1);
    }
    return r;
}

// Every layer's levels: the eye layers' and the face layers'.
void Configure(AFM_ENGINE e) {
    AFM_SetIrisIntensity(e, 80);
    AFM_SetIrisColor(e, 0xC08040);
    AFM_SetContactLenIntensity(e, 80);
    AFM_SetEyeLineIntensity(e, 80);
    AFM_EnableLowerEyeLine(e, 1);
    AFM_SetLashIntensity(e, 80);
    AFM_EnableLowerEyeLash(e, 1);
    lumelle::bench::SetFaceLayerLevels(e);
}

struct Rig {
    const lumelle::test::SyntheticFace& f = BigPhoto();
    std::vector<MByte> px = f.yuyv;
    std::array<MPOINT, 95> pts = f.points;
    AFM_ENGINE e = nullptr;
    AFM_OFFSCREEN img{AFM_FMT_YUYV, f.width, f.height, {px.data()}, {f.pitch()}};
    Rig() {
        AFM_InitialEngine(nullptr, &e);
        Configure(e);
        detect();
    }
    ~Rig() { AFM_UnInitialEngine(e); }
    // A render's start: photo, outline, eye rectangles, detection, circles handed back.
    MRESULT detect() {
        AFM_SetInputImage(e, &img);
        AFM_SetInputFaceOutline(e, pts.data(), 95);
        const MRECT a = boxOf(pts, 39, 50), b = boxOf(pts, 51, 62);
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

// The whole makeup chain in the facade's order: the render's start, then blush, brows (their
// anchors handed in as the facade does), lipstick, tattoo, shadow, iris colour, lens, liner,
// lashes and the liner fix. The cheek points sit where a real cheek's edge is.
MRESULT RenderChain(Rig& r) {
    MRESULT rc = r.detect();
    const auto& p = r.pts;
    auto mid = [&](int a, int b) { return MPOINT{(p[std::size_t(a)].x + p[std::size_t(b)].x) / 2, (p[std::size_t(a)].y + p[std::size_t(b)].y) / 2}; };
    MPOINT brow1[3] = {p[19], mid(21, 26), p[24]}, brow2[3] = {p[29], mid(32, 37), p[34]};
    const AFM_POINTS list1{brow1, 3}, list2{brow2, 3};
    using Layer = MRESULT (*)(AFM_ENGINE, const AFM_OFFSCREEN*);
    rc |= AFM_Blush(r.e, &r.img);
    rc |= AFM_SetInputEyebrowPts(r.e, &list1, &list2);
    for (Layer l : {AFM_Eyebrow, AFM_LipStick, AFM_LipTattoos, AFM_EyeShadow, AFM_IrisColor, AFM_ContactLen, AFM_EyeLine,
                    AFM_EyeLash, AFM_AutoEyeLineFix})
        rc |= l(r.e, &r.img);
    return rc;
}

// A face rendered for the first time: a new engine, every mask and cache built.
void WholeChainFirstRender(benchmark::State& state) {
    Rig r;
    r.pts = lumelle::test::PointsWithRealCheeks(r.f, kScale);
    AFM_UnInitialEngine(r.e);
    r.e = nullptr;
    for (auto _ : state) {
        r.restore(state);
        AFM_InitialEngine(nullptr, &r.e);
        Configure(r.e);
        if (RenderChain(r) != AFM_OK) state.SkipWithError("a layer failed on the fixture");
        AFM_UnInitialEngine(r.e);
        r.e = nullptr;
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(WholeChainFirstRender)->Unit(benchmark::kMillisecond);

// The same face rendered again with the same points through the same engine.
void WholeChainReRender(benchmark::State& state) {
    Rig r;
    r.pts = lumelle::test::PointsWithRealCheeks(r.f, kScale);
    if (RenderChain(r) != AFM_OK) state.SkipWithError("a layer failed on the fixture");
    for (auto _ : state) {
        r.restore(state);
        benchmark::DoNotOptimize(RenderChain(r));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(WholeChainReRender)->Unit(benchmark::kMillisecond);

}  // namespace
