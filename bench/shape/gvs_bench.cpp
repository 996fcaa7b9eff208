// The shape searchers on one face of a 12-megapixel portrait (YUYV), one core, with the committed
// tables and model file: each searcher's share (create, search, release), the whole chain on the
// detector road and on the detector-seeded cloud road, and the chain's peak pool use.
// Items are the pixels of the face's crop.
#include "engine/image_data.h"
#include "platform/pool_ptr.h"
#include "shape/gvs.h"
#include "shape/gvs_internal.h"
#include "shape/gvs_searchers.h"
#include "shape/gvs_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPoolBytes = 50u << 20;

// Grace Hopper's portrait scaled by nearest sample to 4000×3000, and her face box scaled with it.
struct Portrait {
    std::vector<MUInt8> yuyv;
    GVS_IMAGE image{};
    MInt32 x = 0, y = 0, w = 0;
    std::vector<MUInt8> blob;
    bool ok = false;
    Portrait() {
        const std::string root = LUMELLE_SOURCE_DIR;
        ImageData data;
        if (!data.loadImageURL(root + "/tests/data/faces/grace_hopper.jpg", nullptr) || data.yuyvData() == nullptr)
            return;
        const int W = 4000, H = 3000, sw = int(data.width()), sh = int(data.height());
        yuyv.assign(2 * std::size_t(W) * H, 128);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                yuyv[2 * (std::size_t(r) * W + c)] = data.yuyvData()[2 * (std::size_t(r * sh / H) * sw + c * sw / W)];
        image = {kGvsFormatYUYV, yuyv.data(), W, H, 2 * W};
        // checkset.txt: grace_hopper.jpg 205 169 181
        x = (205 - 90) * W / sw, y = (169 - 90) * H / sh, w = 181 * W / sw;
        std::ifstream in(root + "/resources/config.dat", std::ios::binary);
        blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ok = blob.size() >= kGvsModelFileMinBytes;
    }
    // Crop-frame points of the face template, as the global search would leave them.
    std::array<MPOINT, kGvsGlobalPoints> cropPoints() const {
        gvs::Crop crop;
        gvs::cropOf(image, x, y, w, &crop);
        const MInt32 rect[4] = {x, y, w, w};
        std::array<MPOINT, kGvsGlobalPoints> p{};
        Rect2Guess(rect, p.data(), map_x, map_y);
        for (auto& q : p)
            q = {MInt32(gvs::toCrop(q.x, crop.x0, crop.width)), MInt32(gvs::toCrop(q.y, crop.y0, crop.width))};
        return p;
    }
    std::int64_t cropPixels() const {
        gvs::Crop crop;
        gvs::cropOf(image, x, y, w, &crop);
        return std::int64_t(crop.width) * crop.height;
    }
};

Portrait& portrait() {
    static Portrait p;
    return p;
}

using Create = GVS_HANDLE (*)(MHandle, const MUInt8*);
using Search = MInt32 (*)(GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                          const GVS_SEARCHPARAM*, MInt32, MInt32);
using Release = MVoid (*)(GVS_HANDLE*, MHandle);

// One eye or mouth searcher on the cloud road, from the template's crop-frame points.
void searcherShare(benchmark::State& state, Create create, Search search, Release release) {
    Portrait& p = portrait();
    if (!p.ok) return state.SkipWithError("portrait or model file missing");
    MemPool pool(kPoolBytes, true);
    const auto start = p.cropPoints();
    for (auto _ : state) {
        auto points = start;
        GVS_HANDLE h = create(pool.handle(), p.blob.data());
        benchmark::DoNotOptimize(search(h, pool.handle(), &p.image, p.x, p.y, p.w, p.w, points.data(), nullptr, 0, 1));
        release(&h, pool.handle());
    }
    state.SetItemsProcessed(state.iterations() * p.cropPixels());
}

void BM_LeftEye(benchmark::State& s) { searcherShare(s, gvs_create_lefteye, gvs_search_lefteye, gvs_release_lefteye); }
void BM_RightEye(benchmark::State& s) { searcherShare(s, gvs_create_righteye, gvs_search_righteye, gvs_release_righteye); }
void BM_Mouth(benchmark::State& s) { searcherShare(s, gvs_create_mouth, gvs_search_mouth, gvs_release_mouth); }
BENCHMARK(BM_LeftEye)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RightEye)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mouth)->Unit(benchmark::kMillisecond);

// The global searcher's classifier search and constraint from the template (no detector).
void BM_GlobalSearchLevels(benchmark::State& state) {
    Portrait& p = portrait();
    if (!p.ok) return state.SkipWithError("portrait or model file missing");
    MemPool pool(kPoolBytes, true);
    const MInt32 rect[4] = {p.x, p.y, p.w, p.w};
    std::array<MPOINT, kGvsGlobalPoints> answer{};
    Rect2Guess(rect, answer.data(), map_x, map_y);
    for (auto _ : state) {
        gvs::GlobalSearcher* g = gvs::makeGlobalSearcher(pool.handle(), p.blob.data());
        gvs::Crop crop;
        gvs::ZoomedCrop zoomed;
        gvs::prepareSearch(pool.handle(), g, &p.image, p.x, p.y, p.w, answer.data(), &crop, &zoomed);
        gvs::loadCropFrame(answer.data(), crop, g->current.shape);
        gvs::searchGlobalLevels(*g, zoomed.image, g->settings);
        zoomed = {};
        gvs::poolDelete(pool.handle(), g);
    }
    state.SetItemsProcessed(state.iterations() * p.cropPixels());
}
BENCHMARK(BM_GlobalSearchLevels)->Unit(benchmark::kMillisecond);

// The whole chain as the facade runs it, detector included.
void chain(benchmark::State& state, MInt32 flag) {
    Portrait& p = portrait();
    if (!p.ok) return state.SkipWithError("portrait or model file missing");
    MemPool pool(kPoolBytes, true);
    const MInt32 rect[4] = {p.x, p.y, p.w, p.w};
    std::array<MPOINT, kGvsGlobalPoints> tmpl{};
    Rect2Guess(rect, tmpl.data(), map_x, map_y);  // an answer that carries only the box
    for (auto _ : state)
        benchmark::DoNotOptimize(gvs_test::runChain(pool.handle(), p.blob.data(), p.image, {p.x, p.y, p.w, p.w}, flag,
                                                    tmpl.data()));
    state.SetItemsProcessed(state.iterations() * p.cropPixels());
}
// The smallest pool in which the seeded chain gives the points it gives in the full pool (found by
// bisection, in bytes): the chain's peak pool use, fragmentation included.
void BM_ChainPoolPeak(benchmark::State& state) {
    Portrait& p = portrait();
    if (!p.ok) return state.SkipWithError("portrait or model file missing");
    const MInt32 rect[4] = {p.x, p.y, p.w, p.w};
    std::array<MPOINT, kGvsGlobalPoints> tmpl{};
    Rect2Guess(rect, tmpl.data(), map_x, map_y);
    const auto run = [&](std::size_t bytes) {
        MemPool pool(bytes, true);
        return gvs_test::runChain(pool.handle(), p.blob.data(), p.image, {p.x, p.y, p.w, p.w}, 1, tmpl.data());
    };
    const auto full = run(kPoolBytes);
    std::size_t low = 1 << 16, high = kPoolBytes;
    for (auto _ : state) {
        while (high - low > 4096) {
            const std::size_t mid = (low + high) / 2;
            const auto r = run(mid);
            (r.code == full.code && r.points == full.points ? high : low) = mid;
        }
    }
    state.counters["peak_bytes"] = double(high);
}
BENCHMARK(BM_ChainPoolPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChainDetectorRoad(benchmark::State& s) { chain(s, 0); }
void BM_ChainSeeded(benchmark::State& s) { chain(s, 1); }
BENCHMARK(BM_ChainDetectorRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainSeeded)->Unit(benchmark::kMillisecond);

}  // namespace
