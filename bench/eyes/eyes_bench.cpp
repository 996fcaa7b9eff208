// Eye location on a 640 × 480 I420 photo holding 100-pixel faces: one face and ten faces per
// call, upright, turned by 30° (the rotated road), and the older variant. Items are the pixels of
// the face boxes searched.
#include "eyes/asfl.h"
#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kW = 640, kH = 480;

struct Photo {
    // Grey everywhere (128 in luma and both chroma planes): a 640 × 480 Y plane followed by two
    // quarter-size chroma planes, 460800 bytes in all.
    std::vector<MUInt8> i420 = std::vector<MUInt8>(kW * kH * 3 / 2, 128);
    std::vector<MRECT> rects;
    std::vector<MInt32> codes;
    // Its plane pointers are set into i420's buffer, so a copied Photo would still point at the
    // source's pixels.
    AFD_OFFSCREEN image{};
};

// Ten copies of the test face (100 × 100, tests/data/eyes), the first at (40, 40); `degrees`
// turns each copy about its centre.
Photo make_photo(double degrees) {
    Photo p;
    std::ifstream f(std::string(LUMELLE_TEST_DATA) + "/eyes/grace_hopper_face.pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    // Binary PGM header: magic, width, height, max value; the single get() skips the one
    // whitespace byte before the pixel data.
    f >> magic >> w >> h >> maxv;
    f.get();
    // Prefilled with 128, so any pixels the read does not reach stay grey.
    std::vector<MUInt8> tile(std::size_t(w) * h, 128);
    f.read(reinterpret_cast<char*>(tile.data()), std::streamsize(tile.size()));
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 10; ++i) {
        // Five copies a row, 120 pixels apart, in two rows 200 apart; the last copy (i = 9) starts
        // at (520, 240) and ends at (619, 339), inside the 640 × 480 photo.
        const int ox = 40 + (i % 5) * 120, oy = 40 + (i / 5) * 200;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                // Inverse turn (counter-clockwise on screen) about the tile's centre, nearest pixel.
                const double dx = x - 49.5, dy = y - 49.5;
                // At 0 degrees c = 1 and s = 0, so sx = x and sy = y; sources that fall outside
                // the tile leave the background grey.
                const int sx = int(std::lround(49.5 + c * dx - s * dy)), sy = int(std::lround(49.5 + s * dx + c * dy));
                if (sx >= 0 && sy >= 0 && sx < w && sy < h) p.i420[std::size_t(oy + y) * kW + ox + x] = tile[std::size_t(sy) * w + sx];
            }
        }
        // A 90 × 90 box inside each 100 × 100 copy, which is where the 90 * 90 items a face come
        // from.
        p.rects.push_back({ox + 5, oy + 5, ox + 95, oy + 95});
        p.codes.push_back(degrees == 0 ? 1 : 5);
    }
    p.image.u32PixelArrayFormat = ASFL_FMT_I420;
    p.image.i32Width = kW;
    p.image.i32Height = kH;
    p.image.ppu8Plane[0] = p.i420.data();
    p.image.ppu8Plane[1] = p.i420.data() + kW * kH;
    // U starts at 307200 and V at 384000, each 320 × 240.
    p.image.ppu8Plane[2] = p.i420.data() + kW * kH * 5 / 4;
    p.image.pi32Pitch[0] = kW;
    p.image.pi32Pitch[1] = p.image.pi32Pitch[2] = kW / 2;
    return p;
}

void run(benchmark::State& state, double degrees, bool older) {
    Photo p = make_photo(degrees);
    MemPool pool(16 << 20);
    ASFL_ENGINE engine = nullptr;
    if ((older ? AS_DUDIVERIZ_InitialEngine : ASFL_InitialEngine)(pool.handle(), &engine) != ASFL_OK) {
        state.SkipWithError("engine");
        return;
    }
    // Only the first n of the ten boxes are passed: 1 or 10 faces per call.
    const MInt32 n = MInt32(state.range(0));
    ASFL_FACEINPUT faces{p.rects.data(), p.codes.data(), n};
    MInt32 both = 0;
    for (auto _ : state) {
        ASFL_EYERES res{};
        const MRESULT rc = older ? AS_DUDIVERIZ_EyeCenterLocation(engine, &p.image, &faces, &res)
                                 : ASFL_EyeCenterLocation(engine, &p.image, &faces, &res);
        if (rc != ASFL_OK) state.SkipWithError("location");
        // Only the last call's count is reported.
        both = res.both;
        benchmark::DoNotOptimize(res.eyeData);
    }
    state.counters["both_eyes"] = both;
    state.SetItemsProcessed(state.iterations() * n * 90 * 90);
    // Shuts down with the variant that started the engine.
    older ? AS_DUDIVERIZ_UnInitialEngine(engine) : ASFL_UnInitialEngine(engine);
}

void BM_EyeLocation(benchmark::State& s) { run(s, 0, false); }
void BM_EyeLocationTurned30(benchmark::State& s) { run(s, 30, false); }
void BM_OlderVariant(benchmark::State& s) { run(s, 0, true); }

}  // namespace

BENCHMARK(BM_EyeLocation)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyeLocationTurned30)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OlderVariant)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
