// The facade's load road on a 12-megapixel portrait (3000 x 4000, one face, no point service):
// the whole load, and its parts that belong to the engines (decoding, detection with the eye
// step, the smile rating, the shape searches timed inside the load as gvs_ms), so the facade's
// own share is the difference; and whole loads of a web-sized portrait (768 x 1024). Each whole
// load reports the pages it touches for the first time (minor faults, in all threads): a load of
// a photo the size of the ones before should take none of its large buffers fresh. Run on one
// core:
//   taskset -c 0 build/release/bench/engine/facade/load_portrait_bench
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "landmarks/point_provider.h"
#include "bench_photo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <string>
#include <type_traits>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr MInt32 kWidth = 3000, kHeight = 4000;

// A check-set portrait scaled up bilinearly to width x height and written once as a JPEG.
struct EnlargedPortrait {
    BenchFolder folder{"load-bench"};
    std::filesystem::path photo;
    MInt32 width, height;
    EnlargedPortrait(MInt32 w, MInt32 h) : width(w), height(h) {
        const fixtures::Pixels big = benchPortraitEnlarged(w, h);
        fixtures::JpegOptions options;
        options.quality = 92;
        photo = folder.writeJpeg("portrait" + std::to_string(w) + "x" + std::to_string(h) + ".jpg", big, options);
    }
};

const EnlargedPortrait& portrait() {
    static EnlargedPortrait p(kWidth, kHeight);
    return p;
}

// A web-sized portrait (0.8 megapixels): its photo buffers are one to four megabytes each.
const EnlargedPortrait& smallPortrait() {
    static EnlargedPortrait p(768, 1024);
    return p;
}

// The shape searches Lumelle ships, each call timed, so a whole load reports their share.
double gSearchSeconds = 0;

template <typename F, typename... A>
auto Timed(F f, A... args) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<decltype(f(args...))>) {
        f(args...);
        gSearchSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
        auto r = f(args...);
        gSearchSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    }
}

const ShapeSearchers& TimedSearchers() {
    static const ShapeSearchers table = [] {
        static const ShapeSearchers& real = DefaultShapeSearchers();
        ShapeSearchers t;
        t.createGlobal = [](MHandle m, const MByte* model) { return Timed(real.createGlobal, m, model); };
        t.searchGlobal = [](GVS_HANDLE h, MHandle m, const GVS_IMAGE* i, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,
                            MPOINT* p, const GVS_SEARCHPARAM* s, MInt32 r, const MPOINT* c, MInt32 f) {
            return Timed(real.searchGlobal, h, m, i, x, y, w, hh, p, s, r, c, f);
        };
        t.releaseGlobal = [](GVS_HANDLE* h, MHandle m) { Timed(real.releaseGlobal, h, m); };
#define LUMELLE_TIMED_PART(part)                                                                                     \
    t.part.create = [](MHandle m, const MByte* model) { return Timed(real.part.create, m, model); };                 \
    t.part.search = [](GVS_HANDLE h, MHandle m, const GVS_IMAGE* i, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,         \
                       MPOINT* p, const GVS_SEARCHPARAM* s, MInt32 r, MInt32 f) {                                    \
        return Timed(real.part.search, h, m, i, x, y, w, hh, p, s, r, f);                                            \
    };                                                                                                               \
    t.part.release = [](GVS_HANDLE* h, MHandle m) { Timed(real.part.release, h, m); };
        LUMELLE_TIMED_PART(leftEye)
        LUMELLE_TIMED_PART(rightEye)
        LUMELLE_TIMED_PART(mouth)
#undef LUMELLE_TIMED_PART
        return t;
    }();
    return table;
}

// Pages this process touched for the first time so far (each one cleared by the kernel), in
// every thread.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Whole loads of `photo`; state.range(0) == 0 leaves the face-mesh provider out, for the load's
// growth.
void runLoads(benchmark::State& state, const EnlargedPortrait& photo) {
    ShapeModelStore model(shippedShapeModel());
    FacadeWiring wiring;
    wiring.model = &model;
    wiring.searchers = &TimedSearchers();
    wiring.pointService = [] { return std::optional<CloudPointService>(); };
    wiring.pointProvider = state.range(0) != 0 ? &shippedPointProvider() : nullptr;
    LumelleLib lib(wiring);
    const double pixels = double(photo.width) * photo.height;
    {
        // Peak memory of the first load above the idle process: reset the high-water mark, load once.
        malloc_trim(0);  // heap the set-up freed must not hide the load's own growth
        std::ofstream("/proc/self/clear_refs") << "5";
        const double idle = statusBytes("VmRSS:");
        lib.setImageWithURL(photo.photo.string(), false);
        state.counters["peak_bytes_per_pixel"] = (statusBytes("VmHWM:") - idle) / pixels;
        state.counters["kept_bytes_per_pixel"] = (statusBytes("VmRSS:") - idle) / pixels;
    }
    gSearchSeconds = 0;
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        if (lib.setImageWithURL(photo.photo.string(), false) != 0) state.SkipWithError("no face found");
        benchmark::DoNotOptimize(lib.faceCount());
    }
    state.counters["page_faults_per_load"] = double(minorFaults() - faultsBefore) / double(state.iterations());
    state.counters["gvs_ms"] = 1000 * gSearchSeconds / double(state.iterations());
    state.counters["faces_with_points"] = lib.faceCount() > 0 && lib.faceOutline()[0].allPoints()[0].x > 0 ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * std::int64_t(pixels));
}

void BM_LoadPortrait12MP(benchmark::State& state) { runLoads(state, portrait()); }
BENCHMARK(BM_LoadPortrait12MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPortraitWebSize(benchmark::State& state) { runLoads(state, smallPortrait()); }
BENCHMARK(BM_LoadPortraitWebSize)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The provider's whole call on the face of the grace_hopper portrait at `scale` times its size
// (its detector box: centre (201, 164), side 220), passes until the crop settles.
void runProvider(benchmark::State& state, const RgbaImage& photo, double scale) {
    landmarks::PointProvider& provider = shippedPointProvider();
    if (photo.empty() || !provider.ready()) return state.SkipWithError("no photo or no face-mesh model");
    landmarks::FaceHint hint;
    hint.cx = float(201 * scale), hint.cy = float(164 * scale), hint.side = float(220 * scale);
    int passes = 0;
    for (auto _ : state) {
        const auto answer = provider.locate({photo.pixels.data(), photo.width, photo.height, photo.pitch(), 4}, hint);
        if (!answer) return state.SkipWithError("no face");
        passes = answer->passes;
    }
    state.counters["passes"] = passes;
}

// On the 12-MP photo, where each face first averages its reach down.
void BM_LoadPortrait12MP_Provider(benchmark::State& state) {
    ImageData data;
    RgbaImage photo;
    if (!data.loadImageURL(portrait().photo.string(), &photo)) return state.SkipWithError("cannot decode");
    runProvider(state, photo, double(kWidth) / benchPortrait().width);
}
BENCHMARK(BM_LoadPortrait12MP_Provider)->Unit(benchmark::kMillisecond)->UseRealTime();

// On the portrait as it is (no averaging down).
void BM_ProviderPortrait(benchmark::State& state) { runProvider(state, benchPortrait(), 1.0); }
BENCHMARK(BM_ProviderPortrait)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPortrait12MP_Decode(benchmark::State& state) {
    for (auto _ : state) {
        ImageData data;
        RgbaImage source;
        benchmark::DoNotOptimize(data.loadImageURL(portrait().photo, &source));
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LoadPortrait12MP_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The portrait decoded once, for the benchmarks of the steps after decoding.
const ImageData& decodedPortrait() {
    static ImageData data;
    static const bool decoded = [] {
        RgbaImage source;
        return bool(data.loadImageURL(portrait().photo, &source));
    }();
    (void)decoded;
    return data;
}

void BM_LoadPortrait12MP_Detect(benchmark::State& state) {
    const ImageData& data = decodedPortrait();
    for (auto _ : state) {
        FaceDetectionEngine engine;
        if (engine.faceDection(data) != 0 || engine.faceCount() != 1) state.SkipWithError("detection failed");
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LoadPortrait12MP_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPortrait12MP_Smile(benchmark::State& state) {
    const ImageData& data = decodedPortrait();
    FaceDetectionEngine engine;
    engine.faceDection(data);
    if (engine.faceCount() != 1) {
        state.SkipWithError("detection failed");
        return;
    }
    for (auto _ : state) {
        MInt32 smile = 0;
        DoSmileDetect(data.yuyvData(), kWidth, kHeight, 2 * kWidth, engine.faceRect(0), 1, &smile, 1);
        benchmark::DoNotOptimize(smile);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LoadPortrait12MP_Smile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
