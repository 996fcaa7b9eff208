// The face layers on a 4000 x 3000 YUYV photo holding a face about 1600 pixels wide, one core: the
// synthetic face drawn eight times its size, and a labelled portrait enlarged (the "Portrait" runs).
// Items are the photo's pixels; each iteration renders onto a fresh copy so the layer never paints
// over its own work.
#include "big_photo.h"
#include "makeup/afm_internal.h"
#include "support/points95.h"

#include "engine/image_file.h"
#include "engine/rgba_image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lumelle::bench::BigPhoto;
using lumelle::bench::kH;
using lumelle::bench::kScale;
using lumelle::bench::kW;

// A photo and its face's points.
struct Photo {
    std::vector<MByte> yuyv;  // kW x kH, pitch 2 kW
    std::array<MPOINT, 95> points{};
};

// The synthetic face drawn eight times its size, the cheek points where a real cheek's edge is.
const Photo& Synthetic() {
    static const Photo p{BigPhoto().yuyv, lumelle::test::PointsWithRealCheeks(BigPhoto(), kScale)};
    return p;
}

// Grace Hopper's portrait enlarged (bilinear) so her face is about 1600 pixels wide, the frame
// centred on her face, with her labelled points; empty when the test data cannot be read
// (LUMELLE_TEST_DATA names the data folder, else tests/data under the working folder).
const Photo& Portrait() {
    static const Photo p = [] {
        Photo out;
        using namespace lumelle::test;
        const std::string dir = facesDir();
        const RgbaImage img = DecodeImageFile(dir + "/grace_hopper.jpg");
        std::vector<MByte> yuyv, i420;
        std::array<LabelPoint, 95> pts{};
        bool found = false;
        for (const LabelledFace& f : readPoints95(dir + "/points95.txt"))
            if (f.file == "grace_hopper.jpg" && f.face == 0) pts = f.points, found = true;
        if (!found || img.empty() || img.width % 2 != 0 || !ImageToYuyvData(img, yuyv, i420)) return out;
        double cx = 0, cy = 0;
        for (const LabelPoint& q : pts) cx += q.x / 95, cy += q.y / 95;
        const double scale = 1600.0 / (pts[18].x - pts[0].x);
        const MInt32 w = static_cast<MInt32>(kW / scale) & ~1, h = static_cast<MInt32>(kH / scale);
        if (w > img.width || h > img.height) return out;
        const MInt32 left = std::clamp(static_cast<MInt32>(cx) - w / 2, 0, img.width - w) & ~1;
        const MInt32 top = std::clamp(static_cast<MInt32>(cy) - h / 2, 0, img.height - h);
        const AFM_OFFSCREEN src{AFM_FMT_YUYV, w, h, {yuyv.data() + std::ptrdiff_t{2} * (top * img.width + left)}, {2 * img.width}};
        out.yuyv.resize(std::size_t{2} * kW * kH);
        const AFM_OFFSCREEN dst{AFM_FMT_YUYV, kW, kH, {out.yuyv.data()}, {2 * kW}};
        AFM_OFFSCREEN from, to;  // the engine's own layout codes
        _TransToInteriorImgFmt(&src, &from);
        _TransToInteriorImgFmt(&dst, &to);
        afmImgResize(&from, &to, 1);
        for (std::size_t i = 0; i < 95; ++i)
            out.points[i] = {static_cast<MInt32>(std::lround((pts[i].x - left) * kW / w)),
                             static_cast<MInt32>(std::lround((pts[i].y - top) * kH / h))};
        return out;
    }();
    return p;
}

using PhotoOf = const Photo& (*)();

// One engine over a photo with the full outline.
struct Scene {
    const Photo& photo;
    std::vector<MByte> px = photo.yuyv;
    AFM_ENGINE e = nullptr;
    AFM_OFFSCREEN img{AFM_FMT_YUYV, kW, kH, {px.data()}, {2 * kW}};
    explicit Scene(const Photo& p) : photo(p) {
        AFM_InitialEngine(nullptr, &e);
        AFM_SetInputImage(e, &img);
        AFM_SetInputFaceOutline(e, photo.points.data(), 95);
        lumelle::bench::SetFaceLayerLevels(e);
    }
    ~Scene() { AFM_UnInitialEngine(e); }
    void restore(benchmark::State& state) {
        state.PauseTiming();
        std::memcpy(px.data(), photo.yuyv.data(), px.size());
        state.ResumeTiming();
    }
};

using Layer = MRESULT (*)(AFM_ENGINE, const AFM_OFFSCREEN*);

// Renders `layers` in order on a fresh copy of the photo each iteration; the first render, which
// builds the cached masks, runs before timing.
void RenderLayers(benchmark::State& state, PhotoOf photo, std::vector<Layer> layers) {
    if (photo().yuyv.empty()) {
        state.SkipWithError("the portrait could not be read");
        return;
    }
    Scene s(photo());
    for (Layer l : layers) l(s.e, &s.img);
    for (auto _ : state) {
        s.restore(state);
        for (Layer l : layers) benchmark::DoNotOptimize(l(s.e, &s.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
#define LAYER_BENCHMARKS(Name, photo)                                                                                      \
    BENCHMARK_CAPTURE(RenderLayers, Name##Blush, photo, std::vector<Layer>{AFM_Blush})->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(RenderLayers, Name##Eyebrow, photo, std::vector<Layer>{AFM_Eyebrow})->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(RenderLayers, Name##LipstickGlossSmoothing, photo, std::vector<Layer>{AFM_LipStick})                \
        ->Unit(benchmark::kMillisecond);                                                                                   \
    BENCHMARK_CAPTURE(RenderLayers, Name##LipTattoo, photo, std::vector<Layer>{AFM_LipTattoos})->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(RenderLayers, Name##EyeShadowGlitter, photo, std::vector<Layer>{AFM_EyeShadow})                     \
        ->Unit(benchmark::kMillisecond);                                                                                   \
    BENCHMARK_CAPTURE(RenderLayers, Name##FiveFaceLayers, photo,                                                          \
                      std::vector<Layer>{AFM_Blush, AFM_Eyebrow, AFM_LipStick, AFM_LipTattoos, AFM_EyeShadow})             \
        ->Unit(benchmark::kMillisecond)
LAYER_BENCHMARKS(, Synthetic);
LAYER_BENCHMARKS(Portrait, Portrait);

// The five face layers on a new face: every cached mask built afresh (the outline set anew
// each iteration from points one pixel off, then back).
void FiveFaceLayersFirstRender(benchmark::State& state) {
    Scene s(Synthetic());
    const auto& pts = Synthetic().points;
    auto moved = pts;
    for (MPOINT& p : moved) p.x += 1;
    bool flip = false;
    for (auto _ : state) {
        s.restore(state);
        AFM_SetInputFaceOutline(s.e, (flip = !flip) ? moved.data() : pts.data(), 95);
        for (Layer l : {AFM_Blush, AFM_Eyebrow, AFM_LipStick, AFM_LipTattoos, AFM_EyeShadow}) benchmark::DoNotOptimize(l(s.e, &s.img));
    }
    state.SetItemsProcessed(state.iterations() * MInt64{kW} * kH);
}
BENCHMARK(FiveFaceLayersFirstRender)->Unit(benchmark::kMillisecond);

}  // namespace
