// The makeup engine's hot paths, one core: blending by mask, the warp kernel, the feature masks of
// a large face and smoothing by mask. Items are pixels.
#include "makeup/afm_internal.h"
#include "makeup/synthetic_face.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Owns a YUYV image of w x h pixels, released with it; every byte of pitch * h, padding included,
// is filled with 60 + rng() % 140, which is 60..199, from seed 1, so every run sees the same
// pixels.
struct Yuyv {
    AFM_OFFSCREEN img{};
    Yuyv(MInt32 w, MInt32 h) {
        afmImgCreate(nullptr, &img, kAfmYUYV, w, h);
        std::mt19937 rng(1);
        for (MInt32 i = 0; i < img.pi32Pitch[0] * h; ++i) img.ppu8Plane[0][i] = static_cast<MByte>(60 + rng() % 140);
    }
    ~Yuyv() { afmImgRelease(nullptr, &img); }
};

// Owns an area mask over r and fills its width x height with (7x + 3y) mod 256, a repeating ramp
// over 0..255: x = 40, y = 5 gives 295, stored as 39; rows are addressed by the mask's pitch.
struct Weights {
    AFM_AREAMASK m{};
    explicit Weights(MRECT r) {
        afmAreaMaskCreate(nullptr, &m, &r);
        for (MInt32 y = 0; y < r.bottom - r.top; ++y)
            for (MInt32 x = 0; x < r.right - r.left; ++x) m.data[y * m.pitch + x] = static_cast<MByte>((x * 7 + y * 3) % 256);
    }
    ~Weights() { afmAreaMaskRelease(nullptr, &m); }
};

void ColorByMask(benchmark::State& state) {
    // The blend mode comes from the argument list at registration: the named blend constants and
    // the literal 5.
    const MInt32 mode = static_cast<MInt32>(state.range(0));
    Yuyv image(1000, 1000);
    Weights w({0, 0, 1000, 1000});
    for (auto _ : state) {
        afmImgColorByMask(&image.img, &w.m, 0x7D6EED, 160, mode);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(ColorByMask)->Arg(kBlendMultiply)->Arg(5)->Arg(kBlendScreen)->Arg(kBlendGrey)->Arg(kBlendAdd);

void WarpKernel(benchmark::State& state) {
    // An 800 x 800 source mask is warped into a 1000 x 1000 destination at 100..1100; the three
    // source points map to the three destination points, and items count the destination's area.
    Weights src({0, 0, 800, 800});
    AFM_AREAMASK dst{};
    const MRECT dr{100, 100, 1100, 1100};
    afmAreaMaskCreate(nullptr, &dst, &dr);
    const MPOINT s[3] = {{10, 20}, {790, 60}, {400, 780}}, d[3] = {{120, 150}, {1080, 110}, {640, 1090}};
    for (auto _ : state) {
        afmDeformByThreePts_Arm(&src.m, s, d, &dst, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
    afmAreaMaskRelease(nullptr, &dst);
}
BENCHMARK(WarpKernel);

// Masks of a face 1600 pixels wide (the synthetic face drawn eight times its size).
const lumelle::test::SyntheticFace& bigFace() {
    // A 2400 x 2600 frame at scale 8, made once on the first call and shared by the mask
    // benchmarks.
    static const auto face = lumelle::test::MakeSyntheticFace(2400, 2600, 8.0);
    return face;
}

void EyeMask(benchmark::State& state) {
    const auto& p = bigFace().points;
    // The first eye point is moved one sixteenth of the way from point 39 toward point 45: with x
    // at 100 and 260 it becomes 100 + 160 / 16 = 110.
    const MPOINT eye[4] = {{p[39].x + (p[45].x - p[39].x) / 16, p[39].y + (p[45].y - p[39].y) / 16}, p[42], p[45], p[48]};
    MInt64 pixels = 0;
    for (auto _ : state) {
        AFM_AREAMASK m{};
        afmCreateLeftEyeMask(nullptr, eye, &m);
        // The bounding rectangle's area, taken each time; the last value sets the items, so items
        // count the rectangle and not the pixels set inside it.
        pixels = MInt64{m.rect.right - m.rect.left} * (m.rect.bottom - m.rect.top);
        afmAreaMaskRelease(nullptr, &m);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(EyeMask)->Unit(benchmark::kMillisecond);

void LipMasks(benchmark::State& state) {
    const auto& p = bigFace().points;
    const MPOINT lip[6] = {p[75], p[78], p[81], p[84], p[89], p[93]};
    // Argument 0 builds the lip mask, 1 the lip line mask.
    const bool line = state.range(0) != 0;
    MInt64 pixels = 0;
    for (auto _ : state) {
        AFM_AREAMASK m{};
        line ? afmCreateLipLineMask(nullptr, lip, &m, nullptr) : afmCreateLipMask(nullptr, lip, &m, nullptr);
        pixels = MInt64{m.rect.right - m.rect.left} * (m.rect.bottom - m.rect.top);
        afmAreaMaskRelease(nullptr, &m);
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(LipMasks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void SmoothByMask(benchmark::State& state) {
    Yuyv image(1000, 600);
    // The rectangle is 640 x 300, the count given as items below.
    Weights w({100, 100, 740, 400});
    for (auto _ : state) {
        afmImgSmoothByMask(nullptr, &image.img, &w.m, 10, 60);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 640 * 300);
}
BENCHMARK(SmoothByMask)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What a handle over a pool keeps after the masks and curves of a 1600-pixel face are built: its
// own record and the caches (eye curves and masks, lip masks, lip and brow curves).
void CachesOfALargeFace(benchmark::State& state) {
    const auto& f = bigFace();
    MInt64 held = 0;
    for (auto _ : state) {
        // A fresh 64 MiB pool each iteration; engine and caches are all allocated from it.
        MemPool pool(64 << 20);
        // Binary search for the largest single block the pool grants: lo is always a size that
        // succeeded, hi a bound, and the search stops when they are within 8 bytes; each probe is
        // freed at once, so the search leaves the pool as it found it.
        auto largest = [&] {
            std::size_t lo = 0, hi = std::size_t{64} << 20;
            while (hi - lo > 8) {
                const std::size_t mid = lo + (hi - lo) / 2;
                void* p = MMemAlloc(pool.handle(), mid);
                if (p != nullptr) MMemFree(pool.handle(), p), lo = mid;
                else hi = mid;
            }
            return lo;
        };
        const std::size_t empty = largest();
        AFM_ENGINE e = nullptr;
        AFM_InitialEngine(pool.handle(), &e);
        AFM_SetInputFaceOutline(e, f.points.data(), 95);
        // Builds the engine's cached masks, once with each flag value, then the lip masks; the
        // curve getters below fill the curve caches too.
        afmEnsureEyeMask(e, true);
        afmEnsureEyeMask(e, false);
        afmEnsureLipMasks(e);
        AFM_CURVE a{}, b{};
        AFM_GetLipCurve(e, &a, &b);
        AFM_GetEyebrowCurve(e, &a, &b);
        // The drop in the largest grantable block between the empty pool and the pool holding the
        // caches.
        held = static_cast<MInt64>(empty - largest());
        // The engine is released while the pool still exists, since the pool is destroyed at the
        // end of the iteration.
        AFM_UnInitialEngine(e);
    }
    // Reports the value from the last iteration; with Iterations(1) there is only one.
    state.counters["bytes_held"] = static_cast<double>(held);
}
BENCHMARK(CachesOfALargeFace)->Iterations(1);

}  // namespace
