// One face detection per iteration on a synthetic photo, one thread: with the compiled-in tables,
// and with a small synthetic cascade that accepts a banded face pattern (so the candidate search,
// grouping and verification all run).
#include "detect/afd.h"
#include "detect/engine.h"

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
    test::I420 photo(w, h);
    std::mt19937 rng(42);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) photo.y[r * w + c] = static_cast<MUInt8>(60 + (c * 90) / w + (r * 60) / h + rng() % 40);
    }
    const int n = std::min(w, h);
    for (auto [fx, fy, fs] : {std::tuple{w / 5, h / 4, n / 5}, {w / 2, h / 3, n / 4}, {3 * w / 4, h / 2, n / 8}}) {
        for (int r = 0; r < fs; ++r) {
            const double v = (r + 0.5) * 20.0 / fs;
            const MUInt8 val = v < 6 ? 50 : v < 13 ? 200 : 110;
            for (int c = 0; c < fs; ++c) photo.y[(fy + r) * w + fx + c] = val;
        }
    }
    return photo;
}

SparseFeatureSpec brighter(int bx, int by, int dx, int dy) {
    SparseFeatureSpec f{{{2, bx, by}, {2, dx, dy}}, 4970000, 165800, {}};
    for (int b = 0; b < 48; ++b) f.table[b] = static_cast<MInt16>(b >= 28 ? 3000 : -3000);
    return f;
}

struct SyntheticTables {
    std::vector<MUInt8> face, sparse0, lut0, lutAccept;
    CascadeTables tables{};
    SyntheticTables() {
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
        for (auto& b : tables.sparse) b = {sparse0.data(), sparse0.size()};
        for (auto& b : tables.lut) b = {lut0.data(), lut0.size()};
        tables.sparse[0] = tables.sparse[11] = {face.data(), face.size()};
        tables.lut[kLutFrontal] = {lutAccept.data(), lutAccept.size()};
    }
};

void run(benchmark::State& state, const CascadeTables* tables) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    test::I420 photo = make_photo(w, h);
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
        AFD_FACERES res{rects.data(), 0, orient.data()};
        AFD_OFFSCREEN o = photo.offscreen();
        AFD_StillImageFaceDetection(pool.handle(), engine, &o, 1, &res, nullptr, nullptr, 0, 0);
        faces = res.nFace;
        benchmark::DoNotOptimize(res.nFace);
    }
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
    AFD_UninitialFaceEngine(pool.handle(), engine);
}

void BM_DetectCompiledTables(benchmark::State& state) { run(state, nullptr); }
void BM_DetectSyntheticCascade(benchmark::State& state) {
    static const SyntheticTables t;
    run(state, &t.tables);
}

BENCHMARK(BM_DetectCompiledTables)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectSyntheticCascade)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace
