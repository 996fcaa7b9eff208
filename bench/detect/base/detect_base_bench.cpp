// The detection base's image operations on a 640 x 480 gray image, in megapixels per second.
#include "detect/base/afbase.h"
#include "platform/pool_ptr.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// 640 × 480 is 307,200 pixels, the item count each benchmark reports per iteration.
constexpr MInt32 kWidth = 640;
constexpr MInt32 kHeight = 480;

// A row-padded image of T with a matrix view over it.
template <typename T>
struct Plane {
    // stride counts elements of T, not bytes; each row has 8 unused elements after its width.
    MInt32 width, height, stride;
    std::vector<T> px;
    AfMat mat;
    // For 8-bit gray at 640 wide a row is 648 bytes; for the 641-wide 32-bit sums it is 649 × 4 =
    // 2,596 bytes. The header is given the byte step.
    Plane(MInt32 w, MInt32 h, MInt32 depthCode) : width(w), height(h), stride(w + 8), px(static_cast<std::size_t>(stride) * h) {
        // The header stores the address of px's buffer, so px must not be resized after
        // construction or the matrix points at freed memory.
        afInitMatHeader(&mat, h, w, AF_MAKETYPE(depthCode, 1), px.data(), stride * static_cast<MInt32>(sizeof(T)));
    }
};

Plane<MUInt8> grayImage() {
    Plane<MUInt8> im(kWidth, kHeight, AF_8U);
    // Fixed seed: every run times the same pixels.
    std::mt19937 rng(1);
    // Smooth structure plus noise, like a photo rather than white noise.
    for (MInt32 y = 0; y < kHeight; ++y) {
        for (MInt32 x = 0; x < kWidth; ++x) {
            // The sum is stored as its low byte. At (0, 0) a pixel is just the noise, 0 to 31; at
            // (639, 479) the ramp gives 539 plus noise, which wraps past 255.
            im.px[static_cast<std::size_t>(y) * im.stride + x] = static_cast<MUInt8>((x * 3 + y * 5) / 8 + rng() % 32);
        }
    }
    return im;
}

// Counts source pixels, so the half-size resize reports 307,200 even though it writes only 76,800.
void pixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kWidth * kHeight); }

void BM_Integral(benchmark::State& state) {
    auto src = grayImage();
    // The sums have one more row and column than the source: 641 × 481 signed 32-bit values.
    Plane<MInt32> sum(kWidth + 1, kHeight + 1, AF_32S);
    for (auto _ : state) {
        // The only difference from BM_IntegralSquared is the null third argument, so the gap
        // between the two times is the second output.
        afIntegral(&src.mat, &sum.mat, nullptr);
        benchmark::DoNotOptimize(sum.px.data());
    }
    pixels(state);
}

void BM_IntegralSquared(benchmark::State& state) {
    auto src = grayImage();
    Plane<MInt32> sum(kWidth + 1, kHeight + 1, AF_32S), sq(kWidth + 1, kHeight + 1, AF_32S);
    for (auto _ : state) {
        afIntegral(&src.mat, &sum.mat, &sq.mat);
        benchmark::DoNotOptimize(sq.px.data());
    }
    pixels(state);
}

void BM_Integral16(benchmark::State& state) {
    auto src = grayImage();
    // Byte step of a row of 16-bit sums: 641 × 2 = 1,282. The squares use 641 × 4 = 2,564.
    const MInt32 step = (kWidth + 1) * 2;
    // 483 rows of sums against 481 rows of squares, sized as the call below writes them.
    std::vector<MUInt16> sum(static_cast<std::size_t>(kWidth + 1) * (kHeight + 3));
    std::vector<MUInt32> sq(static_cast<std::size_t>(kWidth + 1) * (kHeight + 1));
    // Argument 0 passes null for the squares; argument 1 fills them too.
    const bool squares = state.range(0) != 0;
    for (auto _ : state) {
        IntegralImage_8u16u_32s_C1R(src.px.data(), src.stride, sum.data(), step, squares ? sq.data() : nullptr,
                                    (kWidth + 1) * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(sum.data());
    }
    pixels(state);
}

void BM_ResizeHalf(benchmark::State& state) {
    auto src = grayImage();
    // Output is 320 × 240; argument picks AF_INTER_NN or AF_INTER_LINEAR.
    Plane<MUInt8> dst(kWidth / 2, kHeight / 2, AF_8U);
    // A 1 MiB pool made once, outside the timed loop.
    MemPool pool(1 << 20);
    const MInt32 interpolation = static_cast<MInt32>(state.range(0));
    for (auto _ : state) {
        afResize(pool.handle(), &src.mat, &dst.mat, interpolation);
        benchmark::DoNotOptimize(dst.px.data());
    }
    pixels(state);
}

void BM_Sobel3x3(benchmark::State& state) {
    auto src = grayImage();
    Plane<MInt16> dst(kWidth, kHeight, AF_16S);
    MemPool pool(1 << 20);
    AfFilterState* sobel = nullptr;
    // The filter state is allocated once from the pool before timing and returned to the same pool
    // after.
    iafSobelInitAlloc(pool.handle(), kWidth, AF_DATA_8U, 3, 0, 1, 0, &sobel);
    for (auto _ : state) {
        AfSize size{kWidth, kHeight};
        // Output step in bytes: 648 elements × 2 = 1,296; the source's 648 is already bytes.
        iafSobel_8u16s_C1R(src.px.data(), src.stride, dst.px.data(), dst.stride * 2, &size, sobel, AF_STAGE_WHOLE);
        benchmark::DoNotOptimize(dst.px.data());
    }
    iafFilterFree(&sobel, pool.handle());
    pixels(state);
}

void BM_Gaussian5x5(benchmark::State& state) {
    auto gray = grayImage();
    Plane<MFloat> src(kWidth, kHeight, AF_32F), dst(kWidth, kHeight, AF_32F);
    // Both planes have 648 × 480 elements, so padding is copied too.
    for (std::size_t i = 0; i < gray.px.size(); ++i) src.px[i] = gray.px[i];
    MemPool pool(1 << 20);
    for (auto _ : state) {
        afSmooth(pool.handle(), &src.mat, &dst.mat, AF_GAUSSIAN, 5, 5);
        benchmark::DoNotOptimize(dst.px.data());
    }
    pixels(state);
}

void BM_BoxMean3x3(benchmark::State& state) {
    auto src = grayImage();
    Plane<MUInt8> dst(kWidth, kHeight, AF_8U);
    MemPool pool(1 << 20);
    for (auto _ : state) {
        afSmooth(pool.handle(), &src.mat, &dst.mat, AF_BLUR, 3, 3);
        benchmark::DoNotOptimize(dst.px.data());
    }
    pixels(state);
}

void BM_Erode3x3(benchmark::State& state) {
    auto src = grayImage();
    Plane<MUInt8> dst(kWidth, kHeight, AF_8U);
    MemPool pool(1 << 20);
    for (auto _ : state) {
        afErode(pool.handle(), &src.mat, &dst.mat, nullptr, 1);
        benchmark::DoNotOptimize(dst.px.data());
    }
    pixels(state);
}

void BM_CornerMinEigenVal(benchmark::State& state) {
    auto src = grayImage();
    Plane<MFloat> dst(kWidth, kHeight, AF_32F);
    // A 4 MiB pool, four times the others'.
    MemPool pool(1 << 22);
    for (auto _ : state) {
        afCornerMinEigenVal(pool.handle(), &src.mat, &dst.mat, 3, 3);
        benchmark::DoNotOptimize(dst.px.data());
    }
    pixels(state);
}

// Nanoseconds, the library's default unit, for all of these.
BENCHMARK(BM_Integral);
BENCHMARK(BM_IntegralSquared);
BENCHMARK(BM_Integral16)->Arg(0)->Arg(1);
BENCHMARK(BM_ResizeHalf)->Arg(AF_INTER_NN)->Arg(AF_INTER_LINEAR);
BENCHMARK(BM_Sobel3x3);
BENCHMARK(BM_Gaussian5x5);
BENCHMARK(BM_BoxMean3x3);
BENCHMARK(BM_Erode3x3);
BENCHMARK(BM_CornerMinEigenVal);

}  // namespace
