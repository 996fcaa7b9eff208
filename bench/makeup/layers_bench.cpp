// The face layers on a 4000 x 3000 YUYV photo holding a face about 1600 pixels wide (the synthetic
// face drawn eight times its size), one core. Items are the photo's pixels; each iteration renders
// onto a fresh copy so the layer never paints over its own work.
#include "makeup/afm.h"
#include "makeup/synthetic_face.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr MInt32 kW = 4000, kH = 3000;

const lumelle::test::SyntheticFace& bigPhoto() {
    static const auto face = lumelle::test::MakeSyntheticFace(kW, kH, 8.0);
    return face;
}

void Blush(benchmark::State& state) {
    const auto& f = bigPhoto();
    std::vector<MByte> px = f.yuyv;
    AFM_ENGINE e = nullptr;
    AFM_InitialEngine(nullptr, &e);
    AFM_OFFSCREEN img{AFM_FMT_YUYV, f.width, f.height, {px.data()}, {f.pitch()}};
    AFM_SetInputImage(e, &img);
    // Cheek contour points moved out to where a real cheek's edge is (the fixture's sit on the jaw
    // and fold the template into a streak), so the cheeks cover a real cheek's area.
    auto pts = f.points;
    pts[3] = {pts[39].x - 112, pts[39].y + 360};
    pts[15] = {f.width - 1 - pts[3].x, pts[3].y};
    AFM_SetInputFaceOutline(e, pts.data(), 95);
    AFM_SetBlushIntensity(e, 80);
    AFM_Blush(e, &img);  // first render builds the eye masks; later ones reuse them
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(px.data(), f.yuyv.data(), px.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(AFM_Blush(e, &img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
    AFM_UnInitialEngine(e);
}
BENCHMARK(Blush)->Unit(benchmark::kMillisecond);

}  // namespace
