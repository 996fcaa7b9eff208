// Throughput of the shape alignment's inner loops on the global searcher's sizes: a 200x200
// model-frame patch, 8x8 windows scored by 50 weak classifiers, 95 points and 30 modes.
#include "shape/gray_image.h"
#include "shape/gutil.h"
#include "shape/lut_classifier.h"
#include "shape/resample.h"
#include "shape/shape_model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A heap buffer of the given size, freed on scope exit.
struct Buffer {
    void* p;
    explicit Buffer(std::size_t bytes) : p(std::malloc(bytes)) {}
    ~Buffer() { std::free(p); }
    // Copying is deleted so each allocation is freed exactly once.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

struct Patch {
    // Members initialise in declaration order, so the three buffers exist before the make*_buff
    // calls below place images in them. The integral images are one larger than the image in each
    // dimension.
    Buffer gray{ImageCharBuffSize(200, 200)}, sums{ImageIntBuffSize(201, 201)}, squares{ImageIntBuffSize(201, 201)};
    ImageChar* image = makeImageChar_buff(gray.p, 200, 200);
    ImageInt* ii = makeImageInt_buff(sums.p, 201, 201);
    ImageInt* ii2 = makeImageInt_buff(squares.p, 201, 201);
    Patch() {
        // A fixed seed keeps the pattern, and so the timings, the same on every run. The sine term
        // stays within 40..160 and the noise within -10..10, so values stay within 30..170.
        std::mt19937 rng(1);
        // Smooth gradients plus noise, so windows have a realistic spread of contrasts.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                image->rows[y][x] = MUInt8(std::clamp(int(100 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05)) + int(rng() % 21) - 10, 0, 255));
        // Fills the sum and squared-sum images that RunLutListRT reads, so this call must follow
        // the pixel fill.
        IntegImage(image, ii, ii2);
    }
};

// Scores every window of one point's search range: 17 x 17 positions of an 8x8 window with a
// 50-weak classifier, as the global search does for a point with radius 8.
void BM_RunLutListRT_PointSearch(benchmark::State& state) {
    Patch patch;
    Buffer buf(LutListRTBuffSize(50, 32));
    LutListRT* list = makeLutListRT_buff(buf.p, 50, 32, 8, 8);
    std::mt19937 rng(2);
    for (int j = 0; j < 50; ++j) {
        // Rectangle sides are 2..8 and offsets are drawn below 9 - w and 9 - h, so offset plus
        // side never exceeds the 8x8 window; with w = 8 the offset is 0.
        const int w = 2 + int(rng() % 7), h = 2 + int(rng() % 7);
        const MUInt8 desc[5] = {MUInt8(1 + rng() % 4), MUInt8(rng() % (9 - w)), MUInt8(rng() % (9 - h)), MUInt8(w), MUInt8(h)};
        MUInt8 bins[64];
        for (MUInt8& b : bins) b = MUInt8(rng());
        fillWeakLUT(list->weaks[j], desc, -0.5f, 0.5f, bins, 32);
    }
    // With radius 8 around (96, 96), window corners run from 88 to 104, and an 8-pixel window ends
    // at 112, well inside the 200x200 patch.
    const int cx = 96, cy = 96, r = 8;
    for (auto _ : state) {
        MInt32 best = 0, bx = 0, by = 0;
        for (int v = cy - r; v <= cy + r; ++v)
            for (int u = cx - r; u <= cx + r; ++u) {
                const MInt32 s = RunLutListRT(list, patch.ii, patch.ii2, u, v, 8, 8);
                // Strictly greater keeps the first maximum in row order; best starts at 0, so
                // positions scoring 0 or below never win.
                if (s > best) {
                    best = s;
                    bx = u;
                    by = v;
                }
            }
        benchmark::DoNotOptimize(best + bx + by);
    }
    state.SetItemsProcessed(state.iterations() * 17 * 17 * 64);  // window pixels scored
}
BENCHMARK(BM_RunLutListRT_PointSearch);

void BM_IntegImage_200(benchmark::State& state) {
    Patch patch;
    for (auto _ : state) {
        IntegImage(patch.image, patch.ii, patch.ii2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 200 * 200);
}
BENCHMARK(BM_IntegImage_200);

void BM_ImageAffine_200(benchmark::State& state) {
    Patch src;
    Buffer out(ImageCharBuffSize(200, 200));
    ImageChar* dst = makeImageChar_buff(out.p, 200, 200);
    const double a = 0.9 * std::cos(0.2), b = 0.9 * std::sin(0.2);
    // Values are scaled by 65536: a is about 0.882 and becomes 57806, b is about 0.179 and becomes
    // 11718. The fractions below become 19660 and 45875.
    const MInt64 params[4] = {MInt64(a * 65536), MInt64(b * 65536), MInt64(12.3 * 65536), MInt64(4.7 * 65536)};
    const MInt32 fractions[4] = {0, 0, MInt32(0.3 * 65536), MInt32(0.7 * 65536)};
    for (auto _ : state) {
        ImageAffine(src.image, dst, params, fractions, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 200 * 200);
}
BENCHMARK(BM_ImageAffine_200);

void BM_ZoomYUV422_400(benchmark::State& state) {
    const int sw = 640, sh = 640;
    std::vector<MUInt8> yuyv(std::size_t(sw) * sh * 2, 128);
    std::vector<MUInt8> out(400 * 400);
    // Source pixels per output pixel, scaled by 1024: 640 * 1024 / 400 = 1638, with the fraction
    // 0.4 dropped.
    const MInt32 step = (sw * 1024) / 400;
    for (auto _ : state) {
        ZoomYUV422_gvs(out.data(), 0, 0, 2 * sw, step, 800, yuyv.data(), 400, 400);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 400 * 400);
}
BENCHMARK(BM_ZoomYUV422_400);

void BM_ResampleImage_200to40(benchmark::State& state) {
    Patch src;
    std::vector<MUInt8> flat(200 * 200), out(40 * 40);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) flat[y * 200 + x] = src.image->rows[y][x];
    // Arg 40 divides 200 evenly and 37 does not, which exercises the uneven-ratio path; out is
    // sized for the larger of the two.
    const int dw = int(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ResampleImage(nullptr, 200, 200, 200, dw, dw, dw, flat.data(), out.data(), 1, 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 200 * 200);  // source pixels
}
BENCHMARK(BM_ResampleImage_200to40)->Arg(40)->Arg(37);

// One shape-model constraint of the global search: 95 points, 24 of 30 modes.
void BM_ASMUpdate_95x30(benchmark::State& state) {
    ShapeModel* model = makeShapeModel(nullptr, 95, 30, 0.95f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    // A 10-column grid: point i sits at column i % 10 and row i / 10, spanning (50, 50) to (140,
    // 140).
    for (int i = 0; i < 95; ++i) model->mean->points[i] = {50.0f + float(i % 10) * 10, 50.0f + float(i / 10) * 10};
    // 190 = 2 coordinates x 95 points per mode, for 30 modes.
    for (int k = 0; k < 190 * 30; ++k) model->eigenVectors[k] = u(rng);
    for (int j = 0; j < 30; ++j) {
        model->upperLimits[j] = 5.0f;
        model->lowerLimits[j] = -5.0f;
    }
    Shape2D* shape = cloneShape2D(nullptr, model->mean);
    for (auto _ : state) {
        // Reset each round to the mean scaled by 1.3 and shifted by (7, 2), so every update starts
        // from the same shape.
        for (int i = 0; i < 95; ++i) shape->points[i] = {model->mean->points[i].x * 1.3f + 7, model->mean->points[i].y * 1.3f + 2};
        ASMUpdate(model, shape, nullptr, nullptr, 24, 1.0f);
        benchmark::DoNotOptimize(shape->points[0]);
    }
    state.SetItemsProcessed(state.iterations() * 95);  // points
    freeShape2D(nullptr, &shape);
    freeShapeModel(nullptr, &model);
}
BENCHMARK(BM_ASMUpdate_95x30);

}  // namespace
