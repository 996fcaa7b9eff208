// Feature detector on one face of a 12-megapixel portrait: a check-set portrait scaled to
// 4000 × 3000, packed YUYV (0x501), mode 8, the face box of the check set scaled with it. Items
// are the pixels of the face box. Also: the nose and mouth step alone on the call's gray patch,
// and the smallest pool the call succeeds in (its peak pool use).
#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/amfb_internal.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr MInt32 kW = 4000, kH = 3000;

// Holds the converted frame and an AMFB_IMAGE that points into its yuyv buffer, so image is valid
// only while this Portrait lives; ok stays false when decoding fails.
struct Portrait {
    std::vector<MByte> yuyv;
    AMFB_IMAGE image{};
    MRECT face{};
    bool ok = false;
};

// grace_hopper.jpg scaled bilinearly to kW × kH; its check-set box is centred at (205, 169),
// 181 pixels wide.
const Portrait& portrait() {
    // Built once, on the first call, and shared by both benchmarks and by peak_pool_use, so
    // decoding and scaling never fall inside a timed loop.
    static const Portrait p = [] {
        Portrait r;
        std::ifstream f(std::string(LUMELLE_TEST_DATA) + "/faces/grace_hopper.jpg", std::ios::binary);
        const std::vector<MByte> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        PhotoError error;
        auto dec = PhotoDecoder::Open(bytes, "grace_hopper.jpg", DecodeOptions{}, error);
        // A failed open or decode returns r with ok false, which portrait_or_skip turns into a
        // skipped benchmark.
        if (!dec) return r;
        const MInt32 sw = dec->width(), sh = dec->height();
        // Decoded at four bytes per pixel with a row pitch of sw * 4, the layout the scaling loop
        // indexes and ARGBToYUYV reads at kW * 4.
        std::vector<MByte> src(std::size_t(sw) * sh * 4);
        if (dec->Decode(src.data(), sw * 4, {}, error) != PHOTO_OK) return r;
        std::vector<MByte> big(std::size_t(kW) * kH * 4);
        for (MInt32 y = 0; y < kH; ++y) {
            // Maps pixel centres to pixel centres. With a source half as tall, y = 0 gives fy =
            // 0.25 - 0.5 = -0.25, so y0 is row 0 and wy clamps to 0; at the far edge y1 is clamped
            // to the last row.
            const double fy = (y + 0.5) * sh / kH - 0.5;
            const MInt32 y0 = std::clamp(MInt32(fy), 0, sh - 1), y1 = std::min(y0 + 1, sh - 1);
            const double wy = std::clamp(fy - y0, 0.0, 1.0);
            for (MInt32 x = 0; x < kW; ++x) {
                const double fx = (x + 0.5) * sw / kW - 0.5;
                const MInt32 x0 = std::clamp(MInt32(fx), 0, sw - 1), x1 = std::min(x0 + 1, sw - 1);
                const double wx = std::clamp(fx - x0, 0.0, 1.0);
                for (int c = 0; c < 4; ++c) {
                    auto at = [&](MInt32 xx, MInt32 yy) { return double(src[(std::size_t(yy) * sw + xx) * 4 + c]); };
                    const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                     (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                    big[(std::size_t(y) * kW + x) * 4 + c] = MByte(v + 0.5);
                }
            }
        }
        r.yuyv.resize(YuyvSize(kW, kH));
        ARGBToYUYV(big.data(), r.yuyv.data(), kW, kH, kW * 4);
        r.image = AMFB_IMAGE{kW, kH, 0x501, 2 * kW, r.yuyv.data()};
        const double sx = double(kW) / sw, sy = double(kH) / sh;
        // The check-set box, 90 pixels on each side of its centre, is scaled by sx and sy
        // separately, so it stays square only when the frame keeps the source's aspect ratio.
        r.face = {MInt32((205 - 90) * sx), MInt32((169 - 90) * sy), MInt32((205 + 90) * sx), MInt32((169 + 90) * sy)};
        r.ok = true;
        return r;
    }();
    return p;
}

MRESULT detect_once(MHandle mem, const Portrait& p, MPOINT* points) {
    AMFB_FACEINFO face{p.face.left, p.face.top, p.face.right, p.face.bottom, 1, points, 8};
    return AMFB_FeatureDetect(mem, &p.image, &face, nullptr, nullptr);
}

// The smallest pool (to 4 KB) in which the call succeeds.
std::size_t peak_pool_use(const Portrait& p) {
    // Bisection with hi taken as succeeding and lo as failing. Each probe replaces one end, and
    // the search stops when the two are within 4096 bytes, so about 14 detections run and the
    // result is at most 4 KB above the smallest working size.
    std::size_t lo = 4096, hi = 64 << 20;
    MPOINT pts[16];
    while (hi - lo > 4096) {
        const std::size_t mid = (lo + hi) / 2;
        MemPool pool(mid, true);
        if (detect_once(pool.handle(), p, pts) == AMFB_OK) hi = mid;
        else lo = mid;
    }
    return hi;
}

// The portrait, or null with the benchmark skipped when it cannot be made.
const Portrait* portrait_or_skip(benchmark::State& state) {
    const Portrait& p = portrait();
    if (p.ok) return &p;
    state.SkipWithError("portrait");
    return nullptr;
}

void BM_FeatureDetectMode8(benchmark::State& state) {
    const Portrait* portraitPtr = portrait_or_skip(state);
    if (portraitPtr == nullptr) return;
    const Portrait& p = *portraitPtr;
    MemPool pool(50 << 20, true);
    MPOINT pts[16];
    for (auto _ : state) {
        // SkipWithError inside the loop ends the loop after the current iteration, so one failure
        // marks the whole run.
        if (detect_once(pool.handle(), p, pts) != AMFB_OK) state.SkipWithError("detect");
        benchmark::DoNotOptimize(pts);
    }
    const MInt64 facePixels = MInt64(p.face.right - p.face.left) * (p.face.bottom - p.face.top);
    state.SetItemsProcessed(state.iterations() * facePixels);
    // Measured after the loop, so its repeated detections add nothing to the timed result.
    state.counters["peak_pool_KB"] = double(peak_pool_use(p)) / 1024.0;
}
BENCHMARK(BM_FeatureDetectMode8)->Unit(benchmark::kMillisecond);

// The nose and mouth step on the same call's gray patch, eye centres from a full call.
void BM_NoseAndMouthStep(benchmark::State& state) {
    using namespace lumelle::amfb;
    const Portrait* portraitPtr = portrait_or_skip(state);
    if (portraitPtr == nullptr) return;
    const Portrait& p = *portraitPtr;
    MemPool pool(50 << 20, true);
    MPOINT pts[16];
    // One full detection supplies the eye points that the loop then feeds to the step alone; its
    // cost falls outside timing.
    if (detect_once(pool.handle(), p, pts) != AMFB_OK) {
        state.SkipWithError("detect");
        return;
    }
    AfMemManager* arena = afCreateMemManager(1 << 20, pool.handle());
    AfImage* header = afCreateImageHeader(kW, kH, AF_DEPTH_8U, 2, p.image.data, arena);
    header->pitch = p.image.pitch;
    MInt32 sizeValue = 0;
    MFloat s = 1;
    // Writes the patch's size value and its scale s, which toPatch needs to map frame points into
    // patch coordinates.
    AfImage* patch = CropToGray(arena, header, p.face, 1, 0x501, &sizeValue, &s);
    const AMFB_MODELS& models = AMFB_DefaultModels();
    NoseMouthModels loaded;
    if (models.nose.size) loaded.nose = amfb_LoadHidCascade(pool.handle(), {models.nose.bytes, models.nose.size});
    if (models.mouth.size) loaded.mouth = amfb_LoadHidCascade(pool.handle(), {models.mouth.bytes, models.mouth.size});
    MPOINT slots[AMFB_SLOTS] = {};
    // Maps a frame point to the patch by subtracting the face origin and dividing by s; with s =
    // 2, a point 100 pixels right of face.left lands at x = 50.
    auto toPatch = [&](MPOINT q) { return MPOINT{MInt32((q.x - p.face.left) / s), MInt32((q.y - p.face.top) / s)}; };
    const MPOINT eyeL = toPatch({(pts[0].x + pts[3].x) / 2, (pts[0].y + pts[3].y) / 2});
    const MPOINT eyeR = toPatch({(pts[4].x + pts[7].x) / 2, (pts[4].y + pts[7].y) / 2});
    for (auto _ : state) {
        // Reset every round, so each call starts from the same eye centres whatever the previous
        // call left in slots.
        slots[0] = eyeL;
        slots[7] = eyeR;
        DetectEyeNoseMouth(pool.handle(), loaded, patch, slots, sizeValue, Progress{});
        benchmark::DoNotOptimize(slots);
    }
    amfb_afReleaseHidHaarClassifierCascade(&loaded.nose, pool.handle());
    amfb_afReleaseHidHaarClassifierCascade(&loaded.mouth, pool.handle());
    afDestroyMemManager(&arena);
    state.SetItemsProcessed(state.iterations() * MInt64(patch != nullptr ? patch->width * patch->height : 0));
}
BENCHMARK(BM_NoseAndMouthStep)->Unit(benchmark::kMillisecond);

}  // namespace
