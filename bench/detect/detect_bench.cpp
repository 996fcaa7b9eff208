// One face detection per iteration on a synthetic photo, one thread: with the compiled-in tables,
// and with a small synthetic cascade that accepts a banded face pattern (so the candidate search,
// grouping and verification all run).
#include "detect/afd.h"
#include "detect/engine.h"
#include "detect/integral.h"
#include "detect/sparse.h"
#include "detect/tables/face_tables.h"

#include "detect/cascade_blobs.h"
#include "detect/photo.h"
#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace {

using namespace lumelle::detect;
using lumelle::detect::test::SparseFeatureSpec;
using lumelle::detect::test::SparseStageSpec;

// A gray gradient with noise and three banded faces of different sizes.
test::I420 make_photo(int w, int h) {
    // Only the luma plane y is written.
    test::I420 photo(w, h);
    std::mt19937 rng(42);
    for (int r = 0; r < h; ++r) {
        // Values stay within a byte: at most 60 + 89 + 59 + 39 = 247.
        for (int c = 0; c < w; ++c) photo.y[r * w + c] = static_cast<MUInt8>(60 + (c * 90) / w + (r * 60) / h + rng() % 40);
    }
    const int n = std::min(w, h);
    // At 640 × 480 (n = 480) the squares are at (128, 120) side 96, (320, 160) side 120 and (480,
    // 240) side 60, all inside the image.
    for (auto [fx, fy, fs] : {std::tuple{w / 5, h / 4, n / 5}, {w / 2, h / 3, n / 4}, {3 * w / 4, h / 2, n / 8}}) {
        for (int r = 0; r < fs; ++r) {
            // v runs from 0 to 20 down the square. For a side of 20, rows 0–5 are 50, rows 6–12
            // are 200 and rows 13–19 are 110.
            const double v = (r + 0.5) * 20.0 / fs;
            const MUInt8 val = v < 6 ? 50 : v < 13 ? 200 : 110;
            for (int c = 0; c < fs; ++c) photo.y[(fy + r) * w + fx + c] = val;
        }
    }
    return photo;
}

SparseFeatureSpec brighter(int bx, int by, int dx, int dy) {
    SparseFeatureSpec f{{{2, bx, by}, {2, dx, dy}}, 4970000, 165800, {}};
    // Entries 28 to 47 are +3000, entries 0 to 27 are −3000.
    for (int b = 0; b < 48; ++b) f.table[b] = static_cast<MInt16>(b >= 28 ? 3000 : -3000);
    return f;
}

struct SyntheticTables {
    std::vector<MUInt8> face, sparse0, lut0, lutAccept;
    CascadeTables tables{};
    SyntheticTables() {
        // The threshold is 3000 per feature minus 3000. With three ±3000 features the sum is
        // −9000, −3000, 3000 or 9000, so 6000 separates all-three-positive from the rest. One
        // feature gives threshold 0.
        auto stage = [](std::vector<SparseFeatureSpec> f) { return SparseStageSpec{3000 * static_cast<MInt32>(f.size()) - 3000, f}; };
        face = test::build_sparse_blob(
            {stage({brighter(8, 8, 8, 0), brighter(2, 8, 2, 0), brighter(14, 8, 14, 0)}),
             stage({brighter(8, 8, 8, 15), brighter(2, 8, 2, 15), brighter(14, 8, 14, 15)}),
             stage({brighter(8, 15, 8, 0), brighter(2, 15, 2, 0), brighter(14, 15, 14, 0)}),
             stage({brighter(8, 8, 8, 0)})},
            false);
        sparse0 = test::build_sparse_blob({SparseStageSpec{0, {}}}, false);
        lut0 = test::build_lut_blob({test::LutStageSpec{0, {}}}, false);
        lutAccept = test::build_lut_blob({test::LutStageSpec{-1, {}}}, false);
        // CascadeTables keeps only pointers and sizes into these vectors, so they must outlive it;
        // the static instance below does.
        for (auto& b : tables.sparse) b = {sparse0.data(), sparse0.size()};
        for (auto& b : tables.lut) b = {lut0.data(), lut0.size()};
        // Slots 0 and 11 get the face cascade; every other slot keeps the one-empty-stage blob.
        tables.sparse[0] = tables.sparse[11] = {face.data(), face.size()};
        tables.lut[kLutFrontal] = {lutAccept.data(), lutAccept.size()};
    }
};

void run(benchmark::State& state, const CascadeTables* tables) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    test::I420 photo = make_photo(w, h);
    // A 64 MiB pool serving the engine and each detection.
    MemPool pool(64 << 20);
    MHandle engine = nullptr;
    const InitImage init{640, 640, AFD_FMT_I420, 640};
    if (AMFPAF_InitialFaceEngine(pool.handle(), &init, &engine, 2, 32, 100, tables) != AFD_OK) {
        state.SkipWithError("engine creation failed");
        return;
    }
    std::vector<MRECT> rects(100);
    std::vector<MInt32> orient(100);
    int faces = 0;
    for (auto _ : state) {
        // Count reset to 0 each iteration; rects and orient hold 100 entries.
        AFD_FACERES res{rects.data(), 0, orient.data()};
        AFD_OFFSCREEN o = photo.offscreen();
        AFD_StillImageFaceDetection(pool.handle(), engine, &o, 1, &res, nullptr, nullptr, 0, 0);
        // The counter reports the last iteration's count.
        faces = res.nFace;
        benchmark::DoNotOptimize(res.nFace);
    }
    state.counters["faces"] = faces;
    // Items are pixels, 12,000,000 per detection at 4000 × 3000.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
    AFD_UninitialFaceEngine(pool.handle(), engine);
}

void BM_DetectCompiledTables(benchmark::State& state) { run(state, nullptr); }
void BM_DetectSyntheticCascade(benchmark::State& state) {
    // Static: built once for both sizes and alive while the engine reads it.
    static const SyntheticTables t;
    run(state, &t.tables);
}

// The two sweeps of the candidate search with the upright sparse table over every window of the
// synthetic 640 × 480 photo: stages 0-1 with the skip rule, the rest in batches of the windows
// kept. Argument: 0 for the portable evaluator, 1 for the vector one in its AVX2 form, 2 for it in
// its AVX-512 form (each where the processor has it).
void BM_SparseSweeps(benchmark::State& state) {
    constexpr int w = 640, h = 480;
    const test::I420 photo = make_photo(w, h);
    // Plane 0 holds the luma; planes 1–3, at offsets s × w × h, are filled by box_means below.
    std::vector<MUInt8> planes(4 * w * h);
    std::copy(photo.y.begin(), photo.y.end(), planes.begin());
    // 483 × 641 entries each, as integral16 is given them.
    std::vector<MUInt16> sum((h + 3) * (w + 1));
    std::vector<MUInt32> sq((h + 3) * (w + 1));
    integral16(planes.data(), w, sum.data(), w + 1, sq.data(), w + 1, w, h);
    for (int s = 1; s <= 3; ++s) {
        // b is 2, 4 and 8. Plane s gets a (w − b + 1) × (h − b + 1) grid with row step w; for s =
        // 3 that is 633 × 473.
        const int b = 1 << s;
        box_means({planes.data() + s * w * h, w - b + 1, h - b + 1, w}, sum.data(), w + 1, s);
    }
    MemPool pool(8 << 20);
    const tables::Blob& blob = tables::afSmallFaceSparseModelTable;
    SparseCascade* c = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data, blob.size, kLevelCount);
    if (c == nullptr) {
        state.SkipWithError("table load failed");
        return;
    }
    afInitialSparseCascade_32shift(c, sum.data(), w + 1, sq.data(), w + 1, planes.data(), w, w * h);
    afSetImagesForSparseClassifierCascade(c, 1.0);
    // Argument 0 clears both flags. Argument 1 keeps avx2 only if the cascade set it. Argument 2
    // also keeps avx512. A flag the cascade left false stays false.
    c->avx2 = c->avx2 && state.range(0) != 0;
    c->avx512 = c->avx512 && state.range(0) == 2;
    std::vector<SparseWindow> windows;
    // Every 20 × 20 position: 621 × 461 = 286,281 windows. Each packs y above bit 10 and x below,
    // so (5, 3) is 3077; this needs x below 1024.
    for (int y = 0; y + 20 <= h; ++y) {
        for (int x = 0; x + 20 <= w; ++x) windows.push_back({(y << 10) | x, 0});
    }
    const MInt32 n = static_cast<MInt32>(windows.size());
    // Per-window values computed once, outside timing.
    fpaf_ComputeSparseInvVar_32shift(c, kLevelCount - 1, windows.data(), n);
    // Sized for all windows, as the first sweep may keep every one.
    std::vector<SparseWindow> kept(windows.size());
    std::vector<MInt32> result(windows.size()), score(windows.size());
    MInt32 passed = 0;
    const MInt32 searched = c->stageCount - tables::unrun_sparse_stages(tables::kSparseNames[0]);  // as the engine runs it
    for (auto _ : state) {
        SparseSweep sweep;
        // Returns k, the number of windows written to kept; only those reach the batch.
        const MInt32 k = runSparseFirstSweep_32shift(c, windows.data(), n, 1, 2, 2, &sweep, kept.data());
        runSparseClassifierBatch_32shift(c, kept.data(), k, 1, 2, searched, result.data(), score.data());
        // Counts the kept windows whose result is 1.
        passed = static_cast<MInt32>(std::count(result.begin(), result.begin() + k, 1));
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = passed;
    // Items are windows per iteration, 286,281.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    fpaf_ReleaseLUTHidSparseCascade(pool.handle(), &c);
}

BENCHMARK(BM_SparseSweeps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectCompiledTables)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSyntheticCascade)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace
