// One smile rating of one face: the facade's road (engine over a 5 MB pool, YUYV image, one upright
// face), with the engine made once and the detection call measured. Items are the pixels of the
// face rectangle. The portrait runs rate the two faces of tests/data/smile: a smile, which the
// state pass settles early, and a neutral face.
#include "smile/assd.h"

#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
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

// Rates `face` of a 640 x 480 YUYV frame once per iteration, with the engine made once.
void rate(benchmark::State& state, MUInt8* pixels, MRECT face) {
    AFD_OFFSCREEN img;
    img.u32PixelArrayFormat = ASSD_FMT_YUYV;
    img.i32Width = 640;
    img.i32Height = 480;
    img.ppu8Plane[0] = pixels;
    img.pi32Pitch[0] = 2 * 640;
    MInt32 orient = 1;
    ASSD_FACEINPUT in{&face, &orient, 1};
    MemPool pool(0x500000);
    ASSD_ENGINE engine = nullptr;
    const ASSD_ENGINEPARAM param{12, 1, 0};
    if (ASSD_InitSmileEngine(pool.handle(), &engine, &param) != ASSD_OK) {
        state.SkipWithError("init failed");
        return;
    }
    MInt32 verdict = 0;
    for (auto _ : state) {
        ASSD_SMILERES res;
        benchmark::DoNotOptimize(ASSD_SmileDetect_STATICIMG(engine, &img, &in, &res, nullptr, nullptr));
        verdict = res.plResult[0];
    }
    state.counters["verdict"] = verdict;
    state.SetItemsProcessed(state.iterations() * (face.right - face.left + 1) * (face.bottom - face.top + 1));
    ASSD_UninitSmileEngine(engine);
}

void BM_SmileOneFace(benchmark::State& state) {
    std::vector<MUInt8> pixels = frame(640, 480);
    rate(state, pixels.data(), MRECT{230, 140, 409, 339});
}
BENCHMARK(BM_SmileOneFace);

// One portrait of tests/data/smile (8-bit PGM) pasted into a 640 x 480 YUYV frame at (200, 120).
struct Portrait {
    std::vector<MUInt8> frame = std::vector<MUInt8>(640 * 480 * 2, 128);
    MRECT face{};
    bool ok = false;
};

Portrait portrait(const char* file, MRECT faceInCrop) {
    Portrait p;
    std::ifstream f(std::string(LUMELLE_TEST_DATA) + "/smile/" + file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    if (!f || magic != "P5" || w < 1 || h < 1 || w > 440 || h > 360) return p;
    std::vector<MUInt8> gray(static_cast<std::size_t>(w) * h);
    f.read(reinterpret_cast<char*>(gray.data()), static_cast<std::streamsize>(gray.size()));
    if (!f) return p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.frame[(static_cast<std::size_t>(y + 120) * 640 + x + 200) * 2] = gray[y * w + x];
    p.face = {faceInCrop.left + 200, faceInCrop.top + 120, faceInCrop.right + 200, faceInCrop.bottom + 120};
    p.ok = true;
    return p;
}

void BM_SmilePortrait(benchmark::State& state) {
    // Face boxes of tests/data/smile/README.md.
    Portrait p = state.range(0) == 0 ? portrait("astronaut_face.pgm", {28, 28, 121, 121})
                                     : portrait("moseley_face.pgm", {44, 44, 194, 194});
    if (!p.ok) {
        state.SkipWithError("portrait not readable");
        return;
    }
    rate(state, p.frame.data(), p.face);
}
BENCHMARK(BM_SmilePortrait)->Arg(0)->Arg(1);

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
