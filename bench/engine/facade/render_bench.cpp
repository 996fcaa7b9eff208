// The facade's renders at 12 megapixels (3000 x 4000) with the engines this build has: a full
// look on one face, the default look and each of its effects alone, the same render with every
// effect off (the facade's and pipeline's own share: block clear, working copy, frame 1, result
// image), a drag step of the point-adjust view, and a rebuild of the working image with three
// faces. A render runs on a worker thread while the caller waits: the renders' CPU column counts
// the whole process, which on a busy machine is steadier than the real time. Run on one core:
//   taskset -c 0 build/release/bench/engine/facade/render_bench
#include "canvas/pp_bitmap_image.h"
#include "engine/convert.h"
#include "engine/facade/effect_engine.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "bench_photo.h"
#include "platform/huge_pages.h"
#include "platform/log.h"
#include "support/points95.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr MInt32 kScale = 8;  // grace_hopper.jpg is 400 x 469: 3200 x 3752 pixels, 12.0 MP

// Styles and makeup templates from the source tree: the program's own lookup climbs three folders
// from the executable, one short of the build tree's resources link at this depth, and a look
// read without its style file has every effect on. A folder set by the caller wins.
const bool kSourceResources = ::setenv("LUMELLE_RESOURCES", LUMELLE_SOURCE_RESOURCES, 0) == 0;

// The labelled portrait blown up kScale times (pixel repetition) and written once as a JPEG,
// with its labels scaled alike.
struct Portrait {
    BenchFolder folder{"render-bench"};
    std::filesystem::path photo;
    std::array<MPOINT, 95> points{};
    MInt32 width = 0, height = 0;
    Portrait() {
        const RgbaImage small = benchPortrait();
        width = small.width * kScale, height = small.height * kScale;
        fixtures::Pixels big(width, height, 3);
        for (MInt32 y = 0; y < height; ++y)
            for (MInt32 x = 0; x < width; ++x) std::memcpy(big.at(x, y), small.pixel(x / kScale, y / kScale), 3);
        photo = folder.writeJpeg("portrait.jpg", big);
        for (const auto& f : lumelle::test::readPoints95(benchDataDir() + "/faces/points95.txt"))
            if (f.file == "grace_hopper.jpg" && f.face == 0)
                for (int k = 0; k < 95; ++k) points[k] = {MInt32(f.points[k].x * kScale), MInt32(f.points[k].y * kScale)};
    }
};

const Portrait& portrait() {
    static Portrait p;
    return p;
}

// Every effect on (makeup templates as the default style names them).
FaceBeautifulParams FullLook() {
    FaceBeautifulParams b = FaceBeautifulParams::NewBlock();
    b.LoadFromFile(nullptr, -1);
    auto& o = b.Organ;
    for (ParamBool* on : {&o.SkinRegion.bEnable, &o.SkinRegion.Depoush.bEnable, &o.SkinRegion.DeBlemish.bEnable,
                          &o.SkinRegion.SkinWhiten.bEnable, &o.SkinRegion.Fundation.bEnable,
                          &o.SkinRegion.SkinSoften.bEnable, &o.SkinRegion.AntiShine.bEnable, &o.SkinRegion.Blush.bEnable,
                          &o.EyeRegion.bEnable, &o.EyeRegion.EyeEnlarger.bEnable, &o.EyeRegion.EyeBrighten.bEnable,
                          &o.MouthRegion.bEnable, &o.MouthRegion.TeethWhiten.bEnable, &o.MouthRegion.Lipstick.bEnable,
                          &o.MouthRegion.Smile.bEnable, &o.FaceRegion.bEnable, &o.FaceRegion.TZone.bEnable,
                          &o.FaceRegion.SlenderFace.bEnable, &o.FaceRegion.CheckUp.bEnable,
                          &o.EyeRegion.EyeBrow.bEnable, &o.EyeRegion.EyeShadow.bEnable, &o.EyeRegion.IRIS.bEnable,
                          &o.EyeRegion.EyeLiner.bEnable, &o.EyeRegion.EyeLash.bEnable, &o.EyeRegion.ContactLens.bEnable,
                          &o.EyeRegion.CatchLight.bEnable, &o.MouthRegion.LipTattoos.bEnable})
        *on = 1;
    return b;
}

FaceBeautifulParams NoLook() {
    FaceBeautifulParams b = FaceBeautifulParams::NewBlock();
    b.LoadFromFile(nullptr, -1);
    std::memset(&b.Organ, 0, sizeof b.Organ);
    return b;
}

struct Loaded {
    ShapeModelStore model{shippedShapeModel()};
    std::unique_ptr<LumelleLib> lib;
    Loaded() {
        FacadeWiring wiring;
        wiring.model = &model;
        wiring.pointProvider = &shippedPointProvider();
        wiring.pointService = [] { return std::optional<CloudPointService>(); };
        lib = std::make_unique<LumelleLib>(wiring);
        if (lib->setImageWithURL(portrait().photo.string(), false) == 0) lib->faceOutlineAt(0)->setAllPoint(portrait().points);
    }
    bool ok() const { return lib->faceCount() >= 1; }
};

void Render(benchmark::State& state, const FaceBeautifulParams& look) {
    Loaded loaded;
    if (!loaded.ok()) return state.SkipWithError("no face found");
    LumelleLib& lib = *loaded.lib;
    int memoryFailures = 0;
    {
        ScopedLogCapture capture;
        lib.doFaceBeautifulWithParam(look, false);  // adds frame 1 and makes the work block
        for (const std::string& line : capture.lines())
            memoryFailures += line.ends_with("hr = -201") || line.ends_with("hr = 4");
    }
    if (lib.resultCGImage() == nullptr) return state.SkipWithError("render failed");
    ScopedLogCapture quiet;
    for (auto _ : state) lib.doFaceBeautifulCurrent(false);
    state.counters["memory_failures"] = memoryFailures;
    state.SetItemsProcessed(state.iterations() * portrait().width * portrait().height);
}

void BM_RenderFullLook12MP(benchmark::State& state) { Render(state, FullLook()); }
BENCHMARK(BM_RenderFullLook12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The default style as a new photo gets it.
FaceBeautifulParams DefaultLook() {
    FaceBeautifulParams b = FaceBeautifulParams::NewBlock();
    b.LoadFromFile(nullptr, -1);
    return b;
}

void BM_RenderDefaultLook12MP(benchmark::State& state) { Render(state, DefaultLook()); }
BENCHMARK(BM_RenderDefaultLook12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The default look's effects one at a time, each alone at the style's level: where its time goes.
struct Effect {
    const char* name;
    ParamBool& (*on)(FaceBeautifulParams&);
};
constexpr Effect kDefaultEffects[] = {
    {"deblemish", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.DeBlemish.bEnable; }},
    {"pouch", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.Depoush.bEnable; }},
    {"soften", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.SkinSoften.bEnable; }},
    {"whiten", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.SkinWhiten.bEnable; }},
    {"foundation", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.Fundation.bEnable; }},
    {"teeth", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.MouthRegion.TeethWhiten.bEnable; }},
    {"eyes", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.EyeRegion.EyeBrighten.bEnable; }},
    {"shine", [](FaceBeautifulParams& b) -> ParamBool& { return b.Organ.SkinRegion.AntiShine.bEnable; }},
};

void BM_RenderDefaultEffect12MP(benchmark::State& state) {
    const Effect& alone = kDefaultEffects[state.range(0)];
    FaceBeautifulParams b = DefaultLook();
    const ParamBool wanted = alone.on(b);
    for (const Effect& e : kDefaultEffects) e.on(b) = 0;
    alone.on(b) = wanted;
    state.SetLabel(alone.name);
    Render(state, b);
}
BENCHMARK(BM_RenderDefaultEffect12MP)->DenseRange(0, std::size(kDefaultEffects) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_RenderNoLook12MP(benchmark::State& state) { Render(state, NoLook()); }
BENCHMARK(BM_RenderNoLook12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What the result image would cost as a copy of a shown frame (the photo's frame 0): the step a
// render saves by handing out frame 1's own pixels.
void BM_FrameCopy12MP(benchmark::State& state) {
    Loaded loaded;
    if (!loaded.ok()) return state.SkipWithError("no face found");
    const PPImage& frame0 = *loaded.lib->displayImage()->subImages().at(0);
    for (auto _ : state) benchmark::DoNotOptimize(frame0.createCGImage());
    state.SetItemsProcessed(state.iterations() * portrait().width * portrait().height);
}
BENCHMARK(BM_FrameCopy12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdjustPointRender(benchmark::State& state) {
    Loaded loaded;
    if (!loaded.ok()) return state.SkipWithError("no face found");
    LumelleLib& lib = *loaded.lib;
    ScopedLogCapture quiet;
    lib.doFaceBeautifulWithParam(FullLook(), false);
    auto view = lib.getFaceBeautifulForAdjustPoint();
    if (!view) return state.SkipWithError("no adjust view");
    lib.displayImage()->addSubImage(view);
    lib.displayImage()->setCurrindex(2);
    for (auto _ : state) {
        lib.offsetPointByIndex(0, 5, FPoint{1, 0});
        lib.updateDispalyFaceBeautifulForAdjustPoint();
    }
    state.SetItemsProcessed(state.iterations() * portrait().width * portrait().height);
}
BENCHMARK(BM_AdjustPointRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Three copies of the face side by side on a 12 MP working image; the current face is 1, so faces
// 0 and 2 are drawn.
void BM_RebuildThreeFaces(benchmark::State& state) {
    const MInt32 w = 4000, h = 3000;
    std::vector<MByte> yuyv(std::size_t(2) * w * h, 128);
    const auto& p = portrait();
    std::vector<MRECT> rects;
    std::vector<MInt32> dirs(3, 1), rolls(3, 0);
    std::vector<faceFeaturePoints> outlines(3);
    MRECT box{};
    GetOutRectOfPoint(&box, p.points.data(), 95);
    for (MInt32 i = 0; i < 3; ++i) {
        const MInt32 dx = i * 1300 - box.left + 50, dy = 200 - box.top;
        auto pts = p.points;
        for (auto& q : pts) q.x += dx, q.y += dy;
        outlines[i].setAllPoint(pts);
        rects.push_back({box.left + dx, box.top + dy, box.right + dx, box.bottom + dy});
    }
    FaceBeautifulEngine engine;
    engine.initEngine(3);
    for (MInt32 i = 0; i < 3; ++i) engine.setFaceBeautifulParamAtIndex(i, FullLook());
    const RenderFaces faces{w, h, rects, dirs, rolls, outlines};
    ScopedLogCapture quiet;
    for (auto _ : state) benchmark::DoNotOptimize(engine.ReBuildOffscreenWithOtherFaces(yuyv.data(), faces, 1));
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_RebuildThreeFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory of load, full look and rebuild, above the idle process, in bytes a pixel.
void BM_RenderPeakMemory(benchmark::State& state) {
    huge_pages::Trim();  // the earlier benchmarks' photo buffers, kept for reuse
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double idle = statusBytes("VmRSS:");
    for (auto _ : state) {
        Loaded loaded;
        if (!loaded.ok()) return state.SkipWithError("no face found");
        ScopedLogCapture quiet;
        loaded.lib->doFaceBeautifulWithParam(FullLook(), false);
        loaded.lib->rebuildOffscreenWithOtherFaces();
    }
    const double pixels = double(portrait().width) * portrait().height;
    state.counters["peak_bytes_per_pixel"] = (statusBytes("VmHWM:") - idle) / pixels;
    state.counters["peak_bytes_per_pixel_without_block"] = (statusBytes("VmHWM:") - idle - double(kEffectBlockBytes)) / pixels;
}
BENCHMARK(BM_RenderPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
