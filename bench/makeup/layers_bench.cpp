// The face layers on a 4000 x 3000 YUYV photo holding a face about 1600 pixels wide (the synthetic
// face drawn eight times its size), one core. Items are the photo's pixels; each iteration renders
// onto a fresh copy so the layer never paints over its own work.
#include "big_photo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using lumelle::bench::BigPhoto;
using lumelle::bench::kH;
using lumelle::bench::kScale;
using lumelle::bench::kW;

// One engine over the big photo with the full outline, the cheek points where a real cheek's edge is.
struct Scene {
    std::vector<MByte> px;
    AFM_ENGINE e = nullptr;
    AFM_OFFSCREEN img{};
    Scene() {
        const auto& f = BigPhoto();
        px = f.yuyv;
        AFM_InitialEngine(nullptr, &e);
        img = AFM_OFFSCREEN{AFM_FMT_YUYV, f.width, f.height, {px.data()}, {f.pitch()}};
        AFM_SetInputImage(e, &img);
        const auto pts = lumelle::test::PointsWithRealCheeks(f, kScale);
        AFM_SetInputFaceOutline(e, pts.data(), 95);
        lumelle::bench::SetFaceLayerLevels(e);
    }
    ~Scene() { AFM_UnInitialEngine(e); }
};

using Layer = MRESULT (*)(AFM_ENGINE, const AFM_OFFSCREEN*);

// Renders `layers` in order on a fresh copy of the photo each iteration; the first render, which
// builds the cached masks, runs before timing.
void RenderLayers(benchmark::State& state, std::vector<Layer> layers) {
    Scene s;
    for (Layer l : layers) l(s.e, &s.img);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.px.data(), BigPhoto().yuyv.data(), s.px.size());
        state.ResumeTiming();
        for (Layer l : layers) benchmark::DoNotOptimize(l(s.e, &s.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK_CAPTURE(RenderLayers, Blush, std::vector<Layer>{AFM_Blush})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderLayers, Eyebrow, std::vector<Layer>{AFM_Eyebrow})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderLayers, LipstickGlossSmoothing, std::vector<Layer>{AFM_LipStick})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderLayers, LipTattoo, std::vector<Layer>{AFM_LipTattoos})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderLayers, EyeShadowGlitter, std::vector<Layer>{AFM_EyeShadow})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderLayers, FiveFaceLayers,
                  std::vector<Layer>{AFM_Blush, AFM_Eyebrow, AFM_LipStick, AFM_LipTattoos, AFM_EyeShadow})
    ->Unit(benchmark::kMillisecond);

// The five face layers on a new face: every cached mask built afresh (the outline set anew
// each iteration from points one pixel off, then back).
void FiveFaceLayersFirstRender(benchmark::State& state) {
    Scene s;
    const auto pts = lumelle::test::PointsWithRealCheeks(BigPhoto(), kScale);
    auto moved = pts;
    for (MPOINT& p : moved) p.x += 1;
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.px.data(), BigPhoto().yuyv.data(), s.px.size());
        state.ResumeTiming();
        AFM_SetInputFaceOutline(s.e, (flip = !flip) ? moved.data() : pts.data(), 95);
        for (Layer l : {AFM_Blush, AFM_Eyebrow, AFM_LipStick, AFM_LipTattoos, AFM_EyeShadow}) benchmark::DoNotOptimize(l(s.e, &s.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(FiveFaceLayersFirstRender)->Unit(benchmark::kMillisecond);

}  // namespace
