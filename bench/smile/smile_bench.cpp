// One smile rating of one face: the facade's road (engine over a 5 MB pool, YUYV image, one upright
// face), with the engine made once and the detection call measured. Items are the pixels of the
// face rectangle.
#include "smile/assd.h"

#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// A 640 x 480 YUYV frame with a smooth face-like pattern: a bright oval and a dark mouth bar, so
// that the cascades do some work instead of rejecting a flat patch at once.
std::vector<MUInt8> frame(MInt32 w, MInt32 h) {
    std::vector<MUInt8> f(static_cast<std::size_t>(w) * h * 2, 128);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const double dx = (x - 320) / 90.0, dy = (y - 240) / 120.0;
            double v = 60 + 20 * std::sin(x * 0.05) * std::cos(y * 0.07);
            if (dx * dx + dy * dy < 1) v = 170 + 10 * std::sin(x * 0.3);
            if (std::abs(y - 285) < 7 && std::abs(x - 320) < 38) v = 70;
            f[(static_cast<std::size_t>(y) * w + x) * 2] = static_cast<MUInt8>(v);
        }
    return f;
}

void BM_SmileOneFace(benchmark::State& state) {
    const MInt32 w = 640, h = 480;
    std::vector<MUInt8> pixels = frame(w, h);
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = pixels.data();
    img.pi32Pitch[0] = 2 * w;
    MRECT face{230, 140, 409, 339};
    MInt32 orient = 1;
    ASSD_FACEINPUT in{&face, &orient, 1};
    MemPool pool(0x500000);
    ASSD_ENGINE engine = nullptr;
    const ASSD_ENGINEPARAM p{12, 1, 0};
    if (ASSD_InitSmileEngine(pool.handle(), &engine, &p) != ASSD_OK) {
        state.SkipWithError("init failed");
        return;
    }
    for (auto _ : state) {
        ASSD_SMILERES res;
        benchmark::DoNotOptimize(ASSD_SmileDetect_STATICIMG(engine, &img, &in, &res, nullptr, nullptr));
        benchmark::DoNotOptimize(res.plResult[0]);
    }
    state.SetItemsProcessed(state.iterations() * (face.right - face.left + 1) * (face.bottom - face.top + 1));
    ASSD_UninitSmileEngine(engine);
}
BENCHMARK(BM_SmileOneFace);

// Engine set-up, which expands the eight cascades: what each facade rating pays besides the call.
void BM_SmileEngineInit(benchmark::State& state) {
    MemPool pool(0x500000);
    for (auto _ : state) {
        ASSD_ENGINE engine = nullptr;
        const ASSD_ENGINEPARAM p{12, 1, 0};
        ASSD_InitSmileEngine(pool.handle(), &engine, &p);
        ASSD_UninitSmileEngine(engine);
    }
}
BENCHMARK(BM_SmileEngineInit);

}  // namespace
