// Reshaping passes on Grace Hopper's portrait scaled 8 times (3200 x 3752 YUYV), one face at
// intensity 100, each pass with the copy the facade makes before it: the caller's image is copied
// into a work image, which the engine reads while writing the caller's image.
//
// Items are the pixels of the pass's regions, so the rate reads in megapixels per second of the
// warped area. Counters: pool_bytes, the smallest memory pool the pass runs in.
#include "reshape/engine.h"

#include "reshape/big_portrait.h"

#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "platform/pool_ptr.h"
#include "support/points95.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

using namespace lumelle::reshape;

namespace {

using Photo = reshape_test::BigPortrait;

Photo loadPhoto(double tilt) { return reshape_test::loadBigPortrait(LUMELLE_TEST_DATA "/faces", tilt); }

const Photo& upright() {
    static const Photo p = loadPhoto(0);
    return p;
}
const Photo& turned30() {
    static const Photo p = loadPhoto(30);
    return p;
}

IYG_OFFSCREEN offscreen(const Photo& p, MByte* pixels) {
    IYG_OFFSCREEN o;
    o.width = p.w;
    o.height = p.h;
    o.format = IYG_FMT_YUYV;
    o.pitch = 2 * p.w;
    o.pixels = pixels;
    return o;
}

// One pass as the facade runs it: copy into the work image, then the engine from work to image.
MInt32 runPass(MHandle mem, const Photo& p, MInt32 mode, std::vector<MByte>& image, std::vector<MByte>& work) {
    std::memcpy(work.data(), image.data(), image.size());
    IYG_HANDLE h = nullptr;
    MInt32 code = IYG_Init(mem, mode, &h);
    if (code != IYG_OK) return code;
    IYG_SetIntensity(h, 100);
    MRECT rect{0, 0, p.w, p.h};
    std::array<MPOINT, 95> pts = p.face;
    IygFaceInfo info{&rect, nullptr, 1, pts.data(), 95};
    IYG_OFFSCREEN s = offscreen(p, work.data()), d = offscreen(p, image.data());
    code = IYG_Transform(h, &s, &info, &d);
    IYG_UnInit(&h);
    return code;
}

// Pixels of the pass's regions in the image (the turned region's bounding box for a turned face).
long warpedArea(const Photo& p, MInt32 mode) {
    std::vector<MByte> src = p.yuyv;
    IYG_HANDLE h = nullptr;
    IYG_Init(nullptr, mode, &h);
    IYG_SetIntensity(h, 100);
    IYG_OFFSCREEN s = offscreen(p, src.data());
    MRECT rect{0, 0, p.w, p.h};
    IygRegionList* regions = nullptr;
    long area = 0;
    if (IYG_GetTransformRegion(h, &s, &rect, p.face.data(), 95, mode, h->intensity, &regions) == IYG_OK) {
        MRECT boxes[3];
        MInt32 n = regions->count;
        std::copy_n(regions->rects, n, boxes);
        if (mode == IYG_MODE_BIGGER_EYES) n = iygEyeWarpBoxes(h->distort, boxes);
        for (MInt32 i = 0; i < n; ++i) {
            MRECT r = boxes[i];
            if (h->angle != 0) {
                MPOINT q[4];
                iygRotateRectToImage(r, h->angle, h->rotWidth, h->rotHeight, p.w, p.h, q);
                asfPolyBBox(q, 4, &r);
            }
            area += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
        }
    }
    IYG_UnInit(&h);
    return area;
}

// The smallest pool, to 64 bytes, in which the passes succeed.
std::size_t poolNeed(const Photo& p, const std::vector<MInt32>& modes) {
    std::vector<MByte> image, work(p.yuyv.size());
    auto fits = [&](std::size_t bytes) {
        MemPool pool(bytes);
        image = p.yuyv;
        for (MInt32 m : modes)
            if (runPass(pool.handle(), p, m, image, work) != IYG_OK) return false;
        return true;
    };
    std::size_t hi = 1024;
    while (!fits(hi)) hi *= 2;
    std::size_t lo = hi / 2;
    while (hi - lo > 64) {
        const std::size_t mid = (lo + hi) / 2;
        (fits(mid) ? hi : lo) = mid;
    }
    return hi;
}

void benchPasses(benchmark::State& state, const Photo& p, const std::vector<MInt32>& modes) {
    std::vector<MByte> image = p.yuyv, work(p.yuyv.size());
    long area = 0;
    for (MInt32 m : modes) area += warpedArea(p, m);
    for (auto _ : state) {
        for (MInt32 m : modes)
            if (runPass(nullptr, p, m, image, work) != IYG_OK) state.SkipWithError("pass failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * area);
    state.counters["area_px"] = static_cast<double>(area);
    state.counters["pool_bytes"] = static_cast<double>(poolNeed(p, modes));
}

// The two copies of a pass alone (the facade's into the work image, the engine's into the result),
// for reading the figures above.
void BM_CopiesOnly(benchmark::State& state) {
    const Photo& p = upright();
    std::vector<MByte> image = p.yuyv, work(p.yuyv.size());
    for (auto _ : state) {
        std::memcpy(work.data(), image.data(), image.size());
        std::memcpy(image.data(), work.data(), image.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(p.w) * p.h);
}

void BM_SlimmerFace(benchmark::State& s) { benchPasses(s, upright(), {1}); }
void BM_BiggerEyes(benchmark::State& s) { benchPasses(s, upright(), {2}); }
void BM_MouthCorners(benchmark::State& s) { benchPasses(s, upright(), {3}); }
void BM_LiftCheeks(benchmark::State& s) { benchPasses(s, upright(), {5}); }
void BM_NoseHighlight(benchmark::State& s) { benchPasses(s, upright(), {6}); }
void BM_FivePasses(benchmark::State& s) { benchPasses(s, upright(), {6, 2, 3, 5, 1}); }
void BM_SlimmerFaceTurned30(benchmark::State& s) { benchPasses(s, turned30(), {1}); }
void BM_BiggerEyesTurned30(benchmark::State& s) { benchPasses(s, turned30(), {2}); }
void BM_LiftCheeksTurned30(benchmark::State& s) { benchPasses(s, turned30(), {5}); }
void BM_NoseHighlightTurned30(benchmark::State& s) { benchPasses(s, turned30(), {6}); }

}  // namespace

BENCHMARK(BM_CopiesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlimmerFace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiggerEyes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MouthCorners)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiftCheeks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoseHighlight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FivePasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlimmerFaceTurned30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiggerEyesTurned30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiftCheeksTurned30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoseHighlightTurned30)->Unit(benchmark::kMillisecond);
