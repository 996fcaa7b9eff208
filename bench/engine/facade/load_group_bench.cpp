// Opening our own photos through the facade as the window does: the group photos of
// tests/data/faces/unseen (several small faces each) upright, turned a quarter and turned 30
// degrees, and the check-set portraits upright, each to every face's 95 points with the shipped
// shape model and face-mesh provider (no point service). Figures are per photo, the mean over
// the set.
//
//   BM_OpenGroupPhotos, BM_OpenPortraits   the whole load, photo after photo on one facade
//   BM_GroupStages, BM_PortraitStages      the load's stages one at a time on the same photos:
//       decode_ms     the file to RGBA, YUYV and I420
//       pass1/2/3_ms  the detector with one orientation pass alone (upright, a quarter turn each
//                     way), no enhanced search: what each pass costs where it runs to the end
//       detect_ms     the detector as the load runs it (passes until a face, enhanced search)
//       enhanced_ms   of which the enhanced search: detect_ms less the same detection without it
//       eyes_ms       the eye centres and rolls of the faces found
//       provider_ms   the face-mesh provider's initial points, every face
//       smile_ms      the smile rating, every face
//       global_ms, lefteye_ms, righteye_ms, mouth_ms   the shape searches, every face
//     every face here takes the upright road; a tilted face's load turns its crop and detects
//     it again (the whole load's figure of the 30-degree photos holds that).
//   BM_PinsHold                            every pinned fingerprint of the load (one pass)
// LUMELLE_BENCH_ONLY=TEXT keeps the photos whose file name holds TEXT, LUMELLE_BENCH_TURN=DEG
// those turned DEG degrees (BM_PinsHold then refuses).
//
// One core:   taskset -c 2 build/bench/bench/engine/facade/load_group_bench
// All cores:  build/bench/bench/engine/facade/load_group_bench --benchmark_filter=Open
// Instruction counts on one core, unaffected by the machine's load (one line):
//   LUMELLE_BENCH_ONLY=unseen taskset -c 2 valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.out
//     build/bench/bench/engine/facade/load_group_bench --benchmark_filter=BM_OpenGroupPhotos
//     --benchmark_min_time=0
//   callgrind_annotate --inclusive=yes /tmp/cg.out | head -60
//
// Measured (Release, GCC 12, AVX-512 evaluator; an 8-core machine shared with other developers,
// so every figure is the least of 2 or 3 paired runs, the machine's load average beside it).
// "before": the load road as it was; "after": the cascade sweeps on the helper pool. Group
// photos: the 12 cases of tests/data/faces/unseen (4 photos upright, a quarter and 30 degrees
// turned; 683 to 1024 pixels wide, 1.33 faces found a photo); portraits: the 7 check-set photos.
//
// | ms per photo, one core (taskset)        | before | after | load    |
// |-----------------------------------------|--------|-------|---------|
// | group photos, whole load                |  235   |  235  | 5.1-6.4 |
// | portraits, whole load                   |   41   |   44  | 7.0-7.2 |
// | group photos, stages one at a time:     |        |       | 8.4-10  |
// |   decode                                |  11.6  |  11.7 |         |
// |   detection as loaded (passes + enh.)   | 216.5  | 212.0 |         |
// |     of which the enhanced search        | 113.2  | 115.0 |         |
// |     pass 1 alone (no enhanced search)   |  44.6  |  42.7 |         |
// |     pass 2 alone                        |  43.5  |  40.8 |         |
// |     pass 3 alone                        |  43.5  |  40.8 |         |
// |   eye centres                           |   2.5  |   2.4 |         |
// |   face-mesh provider                    |  10.2  |  10.0 |         |
// |   smile rating                          |   2.1  |   2.0 |         |
// |   searches global, eyes, mouth          |   5.5  |   5.4 |         |
// | 12-MP portrait (load_portrait_bench)    |   82   |   84  | 10-11   |
// | ms per photo, all cores                 |        |       |         |
// | group photos, whole load                |  263   |  156  | 4.1-5.8 |
// | portraits, whole load                   |   53   |   47  | 4.1-5.8 |
//
// Fresh pages a repeated load touches (minor faults, /usr/bin/time, ireland.jpg's three turns
// loaded over and over): about 300 a load before, 130 after; the detector's enhancement no
// longer allocates and zeroes a 1.3 MB plane of floats at every detection. Buffers under 4 MB
// (the RGBA and decode buffers of these photos) still come from malloc at every load, out of
// memory the C heap already holds.
//
// On one core the same code runs as before (one thread sweeps); instruction counts (callgrind,
// 24 loads of the group set, the AVX2 evaluator as valgrind has no AVX-512): 68.9 G in the loads
// before, the same after.
//
// Where a group photo's one-core time goes (callgrind, share of the load): the detector 88 %:
// the enhanced search 44 % and the plain search's orientation passes 36 % (nearly all of both
// the sparse cascade sweeps, the vector evaluator's octet sums about a third of the load), the
// level images, integrals, box means, candidate positions and the enhanced copy about 10 %;
// then the shape searches with the smile rating 5 %, the tilted road's turned crops and second
// detections 5 %, the face-mesh provider 3 %, decoding 3 %. With helpers the sweeps spread
// over the cores (cut at row boundaries, three cascades a search); the rest stays on the load's
// thread.
// The face-mesh peer (issue figure, one thread): 293 ms per group photo of about 500 x 375.
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "engine/facade/shared_pool.h"
#include "eyes/face_dir.h"
#include "landmarks/point_provider.h"
#include "bench_photo.h"
#include "engine/facade/load_pins.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The photos of one set, turned ones written once into a scratch folder.
struct PhotoSet {
    BenchFolder folder{"group-bench"};
    std::vector<std::filesystem::path> group, portraits, all;
    PhotoSet() {
        const std::filesystem::path faces = benchDataDir() + "/faces";
        const char* only = std::getenv("LUMELLE_BENCH_ONLY");
        const char* turn = std::getenv("LUMELLE_BENCH_TURN");
        for (const load_pins::PinCase& c : load_pins::pinCases()) {
            if (only != nullptr && std::string(c.file).find(only) == std::string::npos) continue;
            if (turn != nullptr && std::to_string(c.turn) != turn) continue;
            const auto path = load_pins::casePhoto(faces, c, folder.dir);
            all.push_back(path);
            if (std::string(c.file).rfind("unseen/", 0) == 0) group.push_back(path);
            else if (c.turn == 0) portraits.push_back(path);
        }
    }
};

const PhotoSet& photos() {
    static PhotoSet set;
    return set;
}

// The shape searches, each kind's calls timed.
enum Search { kGlobal, kLeftEye, kRightEye, kMouth, kSearchKinds };
std::array<double, kSearchKinds> gSearchSeconds{};
const char* const kSearchNames[kSearchKinds] = {"global_ms", "lefteye_ms", "righteye_ms", "mouth_ms"};

template <Search S, typename F, typename... A>
auto Timed(F f, A... args) {
    const auto start = Clock::now();
    if constexpr (std::is_void_v<decltype(f(args...))>) {
        f(args...);
        gSearchSeconds[S] += since(start);
    } else {
        auto r = f(args...);
        gSearchSeconds[S] += since(start);
        return r;
    }
}

const ShapeSearchers& TimedSearchers() {
    static const ShapeSearchers table = [] {
        static const ShapeSearchers& real = DefaultShapeSearchers();
        ShapeSearchers t;
        t.createGlobal = [](MHandle m, const MByte* model) { return Timed<kGlobal>(real.createGlobal, m, model); };
        t.searchGlobal = [](GVS_HANDLE h, MHandle m, const GVS_IMAGE* i, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,
                            MPOINT* p, const GVS_SEARCHPARAM* s, MInt32 r, const MPOINT* c, MInt32 f) {
            return Timed<kGlobal>(real.searchGlobal, h, m, i, x, y, w, hh, p, s, r, c, f);
        };
        t.releaseGlobal = [](GVS_HANDLE* h, MHandle m) { Timed<kGlobal>(real.releaseGlobal, h, m); };
#define LUMELLE_TIMED_PART(part, kind)                                                                               \
    t.part.create = [](MHandle m, const MByte* model) { return Timed<kind>(real.part.create, m, model); };           \
    t.part.search = [](GVS_HANDLE h, MHandle m, const GVS_IMAGE* i, MInt32 x, MInt32 y, MInt32 w, MInt32 hh,         \
                       MPOINT* p, const GVS_SEARCHPARAM* s, MInt32 r, MInt32 f) {                                    \
        return Timed<kind>(real.part.search, h, m, i, x, y, w, hh, p, s, r, f);                                      \
    };                                                                                                               \
    t.part.release = [](GVS_HANDLE* h, MHandle m) { Timed<kind>(real.part.release, h, m); };
        LUMELLE_TIMED_PART(leftEye, kLeftEye)
        LUMELLE_TIMED_PART(rightEye, kRightEye)
        LUMELLE_TIMED_PART(mouth, kMouth)
#undef LUMELLE_TIMED_PART
        return t;
    }();
    return table;
}

FacadeWiring benchWiring(ShapeModelStore& model, const ShapeSearchers* searchers) {
    FacadeWiring wiring;
    wiring.model = &model;
    wiring.searchers = searchers;
    wiring.pointService = [] { return std::optional<CloudPointService>(); };
    wiring.pointProvider = &shippedPointProvider();
    return wiring;
}

// Whole loads, photo after photo on one facade, as the window opens them.
void openAll(benchmark::State& state, const std::vector<std::filesystem::path>& set) {
    ShapeModelStore model(shippedShapeModel());
    LumelleLib lib(benchWiring(model, &TimedSearchers()));
    for (const auto& photo : set) lib.setImageWithURL(photo.string(), false);  // models read, memory mapped
    gSearchSeconds = {};
    double faces = 0, elapsed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& photo : set) {
            lib.setImageWithURL(photo.string(), false);
            faces += lib.faceCount();
        }
        elapsed += since(start);
    }
    const double loads = double(state.iterations()) * double(set.size());
    for (int s = 0; s < kSearchKinds; ++s) state.counters[kSearchNames[s]] = 1000 * gSearchSeconds[s] / loads;
    state.counters["faces_per_photo"] = faces / loads;
    state.counters["ms_per_photo"] = 1000 * elapsed / loads;
}

void BM_OpenGroupPhotos(benchmark::State& state) { openAll(state, photos().group); }
BENCHMARK(BM_OpenGroupPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenPortraits(benchmark::State& state) { openAll(state, photos().portraits); }
BENCHMARK(BM_OpenPortraits)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detector over the photo's I420 buffer in orientation mode `mode`, with or without the
// enhanced search, into `result` (room for kMaxFaces).
MInt32 detect(const ImageData& image, MInt32 mode, MInt32 enhance, AFD_FACERES& result) {
    SharedPool pool(kDetectionPoolBytes, false);
    AFD_ENGINE engine = nullptr;
    if (AFD_InitialFaceEngine(pool.handle(), &engine, mode, 32, kMaxFaces) != AFD_OK) return -1;
    const auto w = MInt32(image.width()), h = MInt32(image.height());
    AFD_OFFSCREEN offscreen{};
    offscreen.u32PixelArrayFormat = AFD_FMT_I420;
    offscreen.i32Width = w;
    offscreen.i32Height = h;
    auto* base = const_cast<MByte*>(image.yuvData());
    const std::size_t luma = std::size_t(w) * std::size_t(h);
    offscreen.ppu8Plane[0] = base;
    offscreen.ppu8Plane[1] = base + luma;
    offscreen.ppu8Plane[2] = base + luma * 5 / 4;
    offscreen.pi32Pitch[0] = w;
    offscreen.pi32Pitch[1] = offscreen.pi32Pitch[2] = w / 2;
    const MRESULT rc =
        AFD_StillImageFaceDetection(pool.handle(), engine, &offscreen, enhance, &result, nullptr, nullptr, 0, 0);
    AFD_UninitialFaceEngine(pool.handle(), engine);
    return rc;
}

// Every stage of the load one at a time over `set`; counters in ms per photo.
void stages(benchmark::State& state, const std::vector<std::filesystem::path>& set) {
    ShapeModelStore model(shippedShapeModel());
    landmarks::PointProvider& provider = shippedPointProvider();
    const MByte* shapeModel = model.model();
    if (shapeModel == nullptr || !provider.ready()) return state.SkipWithError("no shape or face-mesh model");
    std::map<std::string, double> seconds;
    std::vector<MRECT> rects(kMaxFaces);
    std::vector<MInt32> codes(kMaxFaces), dirs(kMaxFaces), rolls(kMaxFaces), flags(kMaxFaces);
    std::vector<MRECT> eyeRects(kMaxFaces);
    std::vector<MPOINT> eyes(2 * kMaxFaces);
    gSearchSeconds = {};
    for (auto _ : state) {
        for (const auto& path : set) {
            auto start = Clock::now();
            ImageData image;
            RgbaImage source;
            if (!image.loadImageRgba(path, source)) return state.SkipWithError("cannot decode");
            seconds["decode_ms"] += since(start);
            AFD_FACERES result{rects.data(), 0, codes.data()};
            for (MInt32 pass = 1; pass <= 3; ++pass) {
                start = Clock::now();
                detect(image, pass + 2, 0, result);
                seconds["pass" + std::to_string(pass) + "_ms"] += since(start);
            }
            start = Clock::now();
            detect(image, 2, 0, result);
            const double plain = since(start);
            start = Clock::now();
            detect(image, 2, 1, result);
            seconds["detect_ms"] += since(start);
            seconds["enhanced_ms"] += since(start) - plain;
            result.nFace = std::clamp(result.nFace, 0, kMaxFaces);
            FilterFace(result.rcFace, result.lfaceOrient, &result.nFace, kSmallestFace);
            if (result.nFace == 0) continue;
            start = Clock::now();
            {
                SharedPool pool(kDetectionPoolBytes, false);
                GetFaceDir(pool.handle(), image.yuvData(), MInt32(image.width()), MInt32(image.height()), &result,
                           eyeRects.data(), dirs.data(), rolls.data(), eyes.data(), flags.data());
            }
            seconds["eyes_ms"] += since(start);
            const auto w = MInt32(image.width()), h = MInt32(image.height());
            for (MInt32 i = 0; i < result.nFace; ++i) {
                std::optional<std::array<MPOINT, 2>> pair;
                if (flags[std::size_t(i)] == 1) pair = std::array<MPOINT, 2>{eyes[2 * std::size_t(i)], eyes[2 * std::size_t(i) + 1]};
                InitialPoints initial{};
                start = Clock::now();
                const bool found = LocalPointsFor(&provider, source, pair)(eyeRects[std::size_t(i)], initial);
                seconds["provider_ms"] += since(start);
                start = Clock::now();
                MInt32 smile = 0;
                DoSmileDetect(image.yuyvData(), w, h, 2 * w, &eyeRects[std::size_t(i)], 1, &smile, 1);
                seconds["smile_ms"] += since(start);
                OutlineRoad road{&TimedSearchers(), &model, nullptr, {}};
                if (found) road.localPoints = [&initial](const MRECT&, InitialPoints& p) { p = initial; return true; };
                std::array<MPOINT, kOutlinePoints> points{};
                DoFaceOutline(w, h, image.yuyvData(), 2 * w, &eyeRects[std::size_t(i)], points.data(), kOutlinePoints,
                              nullptr, false, road);
            }
        }
    }
    const double loads = double(state.iterations()) * double(set.size());
    for (const auto& [name, s] : seconds) state.counters[name] = 1000 * s / loads;
    for (int s = 0; s < kSearchKinds; ++s) state.counters[kSearchNames[s]] = 1000 * gSearchSeconds[s] / loads;
}

void BM_GroupStages(benchmark::State& state) { stages(state, photos().group); }
BENCHMARK(BM_GroupStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PortraitStages(benchmark::State& state) { stages(state, photos().portraits); }
BENCHMARK(BM_PortraitStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole pinned set in a release build: every fingerprint as the pin test holds it.
void BM_PinsHold(benchmark::State& state) {
    if (photos().all.size() != load_pins::pinCases().size()) return state.SkipWithError("LUMELLE_BENCH_ONLY is set");
    ShapeModelStore model(shippedShapeModel());
    LumelleLib lib(benchWiring(model, &DefaultShapeSearchers()));
    int wrong = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < load_pins::pinCases().size(); ++k) {
            const load_pins::PinCase& c = load_pins::pinCases()[k];
            const std::string got = load_pins::fingerprint(lib, lib.setImageWithURL(photos().all[k].string(), false));
            if (got != c.fingerprint) {
                std::fprintf(stderr, "moved: {\"%s\", %d, \"%s\", ...}\n", c.file, c.turn, got.c_str());
                ++wrong;
            }
        }
    }
    state.counters["moved"] = wrong;
    if (wrong != 0) state.SkipWithError("points moved");
}
BENCHMARK(BM_PinsHold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
