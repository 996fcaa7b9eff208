/*
 * Times three pixel-format conversions over one 4000 x 3000 frame of seeded random bytes: packed
 * ARGB to YUYV, YUYV back to ARGB, and ARGB to I420. Each benchmark builds its buffers once
 * outside the timed loop, converts the whole frame on every iteration, and reports pixels per
 * second.
 */
#include "engine/convert.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<MByte> randomBytes(std::size_t n) {
    std::vector<MByte> v(n);
    // A fixed seed gives every run the same input bytes.
    std::mt19937 rng(1);
    for (auto& b : v) b = MByte(rng());
    return v;
}

void BM_ARGBToYUYV(benchmark::State& state) {
    const auto src = randomBytes(std::size_t(kWidth) * kHeight * 4);
    std::vector<MByte> dst(YuyvSize(kWidth, kHeight));
    for (auto _ : state) {
        // The ARGB stride is 4000 * 4 = 16000 bytes, so rows are packed with no padding.
        ARGBToYUYV(src.data(), dst.data(), kWidth, kHeight, kWidth * 4);
        // Keeps the compiler from dropping the conversion, whose output is never read.
        benchmark::DoNotOptimize(dst.data());
    }
    // Items are pixels, 12,000,000 per iteration.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_YUYVToARGB(benchmark::State& state) {
    const auto src = randomBytes(YuyvSize(kWidth, kHeight));
    std::vector<MByte> dst(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        YUYVToARGB(src.data(), dst.data(), kWidth, kHeight, kWidth * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ARGBToYUV420(benchmark::State& state) {
    const auto src = randomBytes(std::size_t(kWidth) * kHeight * 4);
    std::vector<MByte> dst(I420Size(kWidth, kHeight));
    for (auto _ : state) {
        ARGBToYUV420(src.data(), dst.data(), kWidth, kHeight, kWidth * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_ARGBToYUYV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUYVToARGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ARGBToYUV420)->Unit(benchmark::kMillisecond);

}  // namespace
