// Reshaping passes on Grace Hopper's portrait scaled 8 times (3200 x 3752 YUYV), one face at
// intensity 100, each pass as the facade runs it: in place on the caller's image. BM_CopiesOnly is
// what the two whole-image copies of a pass cost when each pass took a work copy of the image and
// the engine copied it back before warping.
//
// Items are the pixels of the pass's regions, so the rate reads in megapixels per second of the
// warped area. The passes run over a pool the size of the facade's effect pool. Counters:
// pool_bytes, the smallest memory pool the pass runs in.
//
// With OpenCV (Debian's libopencv-core-dev and libopencv-imgproc-dev) present, BM_RemapFiveBoxes*
// remap the same boxes of the same image with cv::remap (bilinear, two bytes per pixel, the map
// built beforehand: as fixed-point maps, the fastest form, and as float maps), for scale beside
// BM_FivePasses.
#include "reshape/engine.h"

#include "reshape/big_portrait.h"

#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#ifdef LUMELLE_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using namespace lumelle::reshape;

namespace {

using Photo = reshape_test::BigPortrait;

const Photo& upright() {
    static const Photo p = reshape_test::loadBigPortrait(LUMELLE_TEST_DATA "/faces", 0);
    return p;
}
const Photo& turned30() {
    static const Photo p = reshape_test::loadBigPortrait(LUMELLE_TEST_DATA "/faces", 30);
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

// One pass as the facade runs it: the engine on the caller's image, in place.
MInt32 runPass(MHandle mem, const Photo& p, MInt32 mode, std::vector<MByte>& image) {
    IYG_HANDLE h = nullptr;
    MInt32 code = IYG_Init(mem, mode, &h);
    if (code != IYG_OK) return code;
    IYG_SetIntensity(h, 100);
    MRECT rect{0, 0, p.w, p.h};
    std::array<MPOINT, 95> pts = p.face;
    IygFaceInfo info{&rect, nullptr, 1, pts.data(), 95};
    IYG_OFFSCREEN both = offscreen(p, image.data());
    code = IYG_Transform(h, &both, &info, &both);
    IYG_UnInit(&h);
    return code;
}

// The pass's regions in the image (the turned region's bounding box for a turned face).
std::vector<MRECT> warpedBoxes(const Photo& p, MInt32 mode) {
    std::vector<MByte> src = p.yuyv;
    IYG_HANDLE h = nullptr;
    IYG_Init(nullptr, mode, &h);
    IYG_SetIntensity(h, 100);
    IYG_OFFSCREEN s = offscreen(p, src.data());
    MRECT rect{0, 0, p.w, p.h};
    IygRegionList* regions = nullptr;
    std::vector<MRECT> out;
    if (IYG_GetTransformRegion(h, &s, &rect, p.face.data(), 95, mode, h->intensity, &regions) == IYG_OK) {
        MRECT boxes[kMaxRegions];
        out.assign(boxes, boxes + iygImageBoxes(h, regions, p.w, p.h, boxes));
    }
    IYG_UnInit(&h);
    return out;
}

long areaOf(const std::vector<MRECT>& boxes) {
    long area = 0;
    for (const MRECT& r : boxes) area += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
    return area;
}

// The smallest pool, to 64 bytes, in which the passes succeed.
std::size_t poolNeed(const Photo& p, const std::vector<MInt32>& modes) {
    std::vector<MByte> image;
    auto fits = [&](std::size_t bytes) {
        MemPool pool(bytes);
        image = p.yuyv;
        for (MInt32 m : modes)
            if (runPass(pool.handle(), p, m, image) != IYG_OK) return false;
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
    std::vector<MByte> image = p.yuyv;
    long area = 0;
    for (MInt32 m : modes) area += areaOf(warpedBoxes(p, m));
    MemPool pool(60u << 20);  // the facade's effect pool
    for (auto _ : state) {
        for (MInt32 m : modes)
            if (runPass(pool.handle(), p, m, image) != IYG_OK) state.SkipWithError("pass failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * area);
    state.counters["area_px"] = static_cast<double>(area);
    state.counters["pool_bytes"] = static_cast<double>(poolNeed(p, modes));
}

// The two whole-image copies a pass used to make (the facade's into a work image, the engine's
// back into the result), for reading the figures above.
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

#ifdef LUMELLE_BENCH_OPENCV
constexpr MInt32 kFacadeOrder[] = {6, 2, 3, 5, 1};

std::vector<MRECT> fiveBoxes(const Photo& p) {
    std::vector<MRECT> all;
    for (MInt32 m : kFacadeOrder) {
        const auto b = warpedBoxes(p, m);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// cv::remap of the five passes' boxes, each from the image into a second image, with a smooth
// displacement of a few pixels; the maps are made before timing.
void remapBoxes(benchmark::State& state, bool fixedPoint) {
    const Photo& p = upright();
    const std::vector<MRECT> boxes = fiveBoxes(p);
    cv::Mat src(p.h, p.w, CV_8UC2, const_cast<MByte*>(p.yuyv.data()));
    cv::Mat dst = src.clone();
    struct Maps {
        cv::Rect rect;
        cv::Mat a, b;
    };
    std::vector<Maps> maps;
    for (const MRECT& r : boxes) {
        const cv::Rect rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        cv::Mat mx(rect.height, rect.width, CV_32FC1), my(rect.height, rect.width, CV_32FC1);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                mx.at<float>(y, x) = static_cast<float>(rect.x + x + 3 * std::sin(y * 0.01));
                my.at<float>(y, x) = static_cast<float>(rect.y + y + 3 * std::cos(x * 0.01));
            }
        Maps m{rect, mx, my};
        if (fixedPoint) cv::convertMaps(mx, my, m.a, m.b, CV_16SC2);
        maps.push_back(std::move(m));
    }
    for (auto _ : state) {
        for (const Maps& m : maps) {
            cv::Mat out = dst(m.rect);
            cv::remap(src, out, m.a, m.b, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        benchmark::ClobberMemory();
    }
    const long area = areaOf(boxes);
    state.SetItemsProcessed(state.iterations() * area);
    state.counters["area_px"] = static_cast<double>(area);
}

void BM_RemapFiveBoxesFixedMaps(benchmark::State& s) { remapBoxes(s, true); }
void BM_RemapFiveBoxesFloatMaps(benchmark::State& s) { remapBoxes(s, false); }
#endif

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
#ifdef LUMELLE_BENCH_OPENCV
BENCHMARK(BM_RemapFiveBoxesFixedMaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapFiveBoxesFloatMaps)->Unit(benchmark::kMillisecond);
#endif
