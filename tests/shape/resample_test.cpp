/*
 * Tests the fixed-point image resamplers: ImageAffine, which maps each destination pixel through a
 * 16.16 affine step and samples it with the bilinear Inter; ZoomYUV422_gvs, which picks luma bytes
 * out of packed YUYV rows; and ResampleImage's area reduction, bilinear enlargement and input
 * checks. Random inputs come from seeded mt19937 generators, so any failure can be reproduced. The
 * affine pass is checked against direct Inter calls, which makes Inter the reference for every
 * ImageAffine position.
 */
#include "shape/resample.h"

#include "platform/pool_ptr.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

// One source pixel in the 16.16 positions given to ImageAffine and Inter. Weight fractions use the
// same scale, so 16384 is a quarter.
constexpr MInt64 kOne = 65536;

TEST(ImageAffine, IdentityShiftsByTheRowWeightAndBlanksTheLastRowAndColumn) {
    std::mt19937 rng(1);
    GrayImage src(7, 6), dst(7, 6);
    src.randomize(rng);
    // The 0xEE fill would show through on any pixel the pass did not write.
    dst.fill(0xEE);
    const MInt64 params[4] = {kOne, 0, 0, 0};
    const MInt32 fractions[4] = {0, 0, 0, 0};
    ImageAffine(src.get(), dst.get(), params, fractions, nullptr);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            // With fy = 0 the lower row carries the whole weight; positions on or past the last
            // source row or column give 0.
            const int want = (x < 6 && y < 5) ? src.at(x, y + 1) : 0;
            EXPECT_EQ(dst.at(x, y), want) << x << "," << y;
        }
}

TEST(ImageAffine, InterpolationWeights) {
    GrayImage src(6, 5), dst(2, 2), mask(2, 2);
    src.fill(0);
    src.at(2, 1) = 10;
    src.at(3, 1) = 20;
    src.at(2, 2) = 30;
    src.at(3, 2) = 40;
    // upper = 10·49152 + 20·16384, lower = 30·49152 + 40·16384;
    // (lower·49152 >> 32) + (upper·16384 >> 32) = 24 + 3.
    EXPECT_EQ(Inter(src.get(), 2 * kOne, 1 * kOne, 16384, 16384), 27);
    // A negative x or y position gives 0 instead of reading outside the image.
    EXPECT_EQ(Inter(src.get(), -1, kOne, 16384, 16384), 0);
    EXPECT_EQ(Inter(src.get(), 2 * kOne, -1, 16384, 16384), 0);
    EXPECT_EQ(Inter(src.get(), 5 * kOne, kOne, 0, 0), 0);       // on the last column
    EXPECT_EQ(Inter(src.get(), 5 * kOne - 1, 0, 0, 0), 0);      // just inside: column 4, row 1
    EXPECT_EQ(Inter(src.get(), 2 * kOne, 4 * kOne, 0, 0), 0);   // on the last row

    // Destination (0,0) lands on source (2,1) with the same quarter weights as the direct call
    // above, so it must give the same 27.
    const MInt64 params[4] = {kOne, 0, 2 * kOne, kOne};
    const MInt32 fractions[4] = {123, 456, 16384, 16384};  // the first two are not read
    dst.fill(0xEE);
    ImageAffine(src.get(), dst.get(), params, fractions, nullptr);
    EXPECT_EQ(dst.at(0, 0), 27);

    // With a mask only the marked pixels are written, with 13-bit weights (same value here).
    dst.fill(0xEE);
    mask.fill(0);
    mask.at(0, 0) = 1;
    ImageAffine(src.get(), dst.get(), params, fractions, mask.get());
    EXPECT_EQ(dst.at(0, 0), 27);
    // Pixels whose mask byte is 0 keep the fill.
    EXPECT_EQ(dst.at(1, 0), 0xEE);
    EXPECT_EQ(dst.at(1, 1), 0xEE);
}

// The translations run from −10 to 60 pixels across a 50 × 40 source, so many positions fall
// outside it and take the zero path. Each pixel must equal Inter at the closed-form position, so
// the per-row and per-column increments must add up exactly with no drift.
TEST(ImageAffine, IncrementalPositionsMatchDirectEvaluation) {
    const unsigned seed = 17;
    std::mt19937 rng(seed);
    GrayImage src(50, 40), dst(30, 30);
    src.randomize(rng);
    std::uniform_int_distribution<MInt64> ab(-2 * kOne, 2 * kOne), t(-10 * kOne, 60 * kOne);
    std::uniform_int_distribution<MInt32> frac(0, 65535);
    for (int round = 0; round < 20; ++round) {
        const MInt64 p[4] = {ab(rng), ab(rng), t(rng), t(rng)};
        const MInt32 f[4] = {0, 0, frac(rng), frac(rng)};
        ImageAffine(src.get(), dst.get(), p, f, nullptr);
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 30; ++c)
                ASSERT_EQ(dst.at(c, r), Inter(src.get(), p[2] + c * p[0] - r * p[1], p[3] + c * p[1] + r * p[0], f[2], f[3]))
                    << "seed " << seed << " round " << round << " pixel " << c << "," << r;
    }
}

// Inside the image every bilinear mix of 77s is at most 77, and positions out of range give 0. So
// every output must be at most 77, even though the steps are as large as MInt64 allows.
TEST(ImageAffine, ExtremeParametersStayDefined) {
    GrayImage src(8, 8), dst(16, 16);
    src.fill(77);
    const MInt64 huge = std::numeric_limits<MInt64>::max();
    const MInt64 params[4] = {huge, -huge, huge, huge};
    const MInt32 fractions[4] = {0, 0, 65535, 65535};
    ImageAffine(src.get(), dst.get(), params, fractions, nullptr);  // the sanitizer watches the steps
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_LE(dst.at(x, y), 77);
}

TEST(LumaZoom, StepsAndNonMultipleOfFourWidths) {
    // Luma sits in the even bytes and chroma (255) in the odd ones. The luma value y·20 + x is
    // different for each pixel and at most 239, so a wrong pick shows up as a wrong number.
    const int sw = 20, sh = 12, pitch = 2 * sw;
    std::vector<MUInt8> yuyv(std::size_t(pitch) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            yuyv[y * pitch + 2 * x] = MUInt8(y * 20 + x);
            yuyv[y * pitch + 2 * x + 1] = 255;
        }
    struct Case {
        int step, dw, dh;
    };
    for (const Case c : {Case{1024, 8, 4}, Case{2048, 8, 5}, Case{1536, 6, 7}, Case{1024, 13, 3}}) {
        std::vector<MUInt8> out(std::size_t(c.dw) * c.dh, 0xEE);
        ZoomYUV422_gvs(out.data(), 0, 0, pitch, c.step, 800, yuyv.data(), c.dw, c.dh);
        for (int r = 0; r < c.dh; ++r)
            for (int col = 0; col < c.dw; ++col) {
                // The step is 10-bit fixed point (1024 is one source pixel), rounded by +512 >>
                // 10. For example, step 1536 at column 3 gives (512 + 4608) >> 10 = 5.
                const int sy = (512 + r * c.step) >> 10, sx = (512 + col * c.step) >> 10;
                EXPECT_EQ(out[r * c.dw + col], sy * 20 + sx) << "step " << c.step << " at " << col << "," << r;
            }
    }
}

// Runs the resampler over 8-bit and word samples alike and checks both give `want`.
void expectResample(int sw, int sh, int dw, int dh, const std::vector<int>& src, const std::vector<int>& want) {
    std::vector<MUInt8> s8(src.begin(), src.end()), d8(std::size_t(dw) * dh, 0xEE);
    std::vector<MInt32> s32(src.begin(), src.end()), d32(std::size_t(dw) * dh, -7);
    // Pitches count samples, not bytes. The last argument picks the sample type, 1 for bytes and 4
    // for MInt32, and the one before it is the channel count. A result of 0 means success.
    ASSERT_EQ(ResampleImage(nullptr, sw, sh, sw, dw, dh, dw, s8.data(), d8.data(), 1, 1), 0);
    ASSERT_EQ(ResampleImage(nullptr, sw, sh, sw, dw, dh, dw, s32.data(), d32.data(), 1, 4), 0);
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(d8[k], want[k]) << "8-bit sample " << k;
        EXPECT_EQ(d32[k], want[k]) << "word sample " << k;
    }
}

TEST(ResampleImage, SameSizeAndExactReductions) {
    std::mt19937 rng(4);
    std::vector<int> src(80 * 80);
    for (int& v : src) v = int(rng() % 256);
    // 40 x 40 of the 80 x 80 (pitch 80) copies; 80 x 80 to 40 x 40 averages 2 x 2, truncating.
    std::vector<MUInt8> s8(src.begin(), src.end()), d8(40 * 40);
    // A 40 × 40 window read with pitch 80 must copy sample for sample.
    ASSERT_EQ(ResampleImage(nullptr, 40, 40, 80, 40, 40, 40, s8.data(), d8.data(), 1, 1), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(d8[y * 40 + x], src[y * 80 + x]);
    std::vector<int> want(40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            want[y * 40 + x] =
                (src[2 * y * 80 + 2 * x] + src[2 * y * 80 + 2 * x + 1] + src[(2 * y + 1) * 80 + 2 * x] +
                 src[(2 * y + 1) * 80 + 2 * x + 1]) / 4;
    expectResample(80, 80, 40, 40, src, want);
}

// The per-axis weights are in a 2:1 ratio (a whole sample against a half sample), which gives
// products 1024, 512 and 256 that sum to 2304. For example, (1024·100 + 512·200 + 512·0 + 256·255)
// / 2304 = 270080 / 2304, which truncates to 117.
TEST(ResampleImage, AreaReductionSplitsStraddlingSamples) {
    // 3 x 3 to 2 x 2: cells 1.5 samples wide; the middle row and column straddle the boundary.
    //   (0,0) = (1024a + 512b + 512d + 256e) / 2304, and so on.
    const int a = 100, b = 200, c = 50, d = 0, e = 255, f = 10, g = 60, h = 70, i = 80;
    const std::vector<int> src{a, b, c, d, e, f, g, h, i};
    expectResample(3, 3, 2, 2, src,
                   {(1024 * a + 512 * b + 512 * d + 256 * e) / 2304, (512 * b + 1024 * c + 256 * e + 512 * f) / 2304,
                    (512 * d + 256 * e + 1024 * g + 512 * h) / 2304, (256 * e + 512 * f + 512 * h + 1024 * i) / 2304});

    // A flat image stays flat within the truncation of the split products.
    std::vector<MUInt8> flat(37 * 23, 200), out(10 * 7);
    // 37 → 10 and 23 → 7 are not whole ratios, so the cells split samples on both axes.
    ASSERT_EQ(ResampleImage(nullptr, 37, 23, 37, 10, 7, 10, flat.data(), out.data(), 1, 1), 0);
    for (MUInt8 v : out) {
        EXPECT_GE(v, 199);
        EXPECT_LE(v, 200);
    }
}

TEST(ResampleImage, BilinearEnlargement) {
    // The expected values match sampling at (x + 0.5)/2 − 0.5, clamped to the source: −0.25, 0.25,
    // 0.75, 1.25 clamp to 0, 0.25, 0.75, 1, which gives 0, 25, 75, 100.
    expectResample(2, 2, 4, 4, {0, 100, 100, 200},
                   {0, 25, 75, 100,  //
                    25, 50, 100, 125,  //
                    75, 100, 150, 175,  //
                    100, 125, 175, 200});
    // Interleaved channels are independent: channel 1 holds 255 − channel 0.
    const std::vector<MUInt8> two{0, 255, 100, 155, 100, 155, 200, 55};
    std::vector<MUInt8> out(4 * 4 * 2);
    // With 2 channels the source pitch is 4 samples and the destination pitch is 8. Pixel 5 is
    // (1,1): channel 0 is 50, so channel 1 is 255 − 50 = 205. Pixel 15 is (3,3): 255 − 200 = 55.
    ASSERT_EQ(ResampleImage(nullptr, 2, 2, 4, 4, 4, 8, two.data(), out.data(), 2, 1), 0);
    EXPECT_EQ(out[2 * 5], 50);
    EXPECT_EQ(out[2 * 5 + 1], 205);
    EXPECT_EQ(out[2 * 15 + 1], 55);
}

TEST(ResampleImage, RefusedInput) {
    std::vector<MUInt8> src(64, 9), dst(64, 0xEE);
    // An unknown mode still returns 0 but writes nothing.
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 4, 4, 4, src.data(), dst.data(), 1, 2), 0);  // unknown mode
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 0, 4, 4, src.data(), dst.data(), 1, 1), -1);
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 4, 0, 4, src.data(), dst.data(), 1, 1), -1);
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 4, 4, 4, nullptr, dst.data(), 1, 1), -1);
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 4, 4, 4, src.data(), nullptr, 1, 1), -1);
    EXPECT_EQ(ResampleImage(nullptr, 0, 8, 8, 4, 4, 4, src.data(), dst.data(), 1, 1), -1);  // empty source
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 4, 4, 4, 4, src.data(), dst.data(), 1, 1), -1);  // pitch < row
    EXPECT_EQ(ResampleImage(nullptr, 8, 8, 8, 4, 4, 4, src.data(), dst.data(), 0, 1), -1);
    MemPool tiny(32);
    // A 32-byte pool cannot hold the working rows for either path, so both calls fail with -1.
    EXPECT_EQ(ResampleImage(tiny.handle(), 7, 7, 7, 3, 3, 3, src.data(), dst.data(), 1, 1), -1);  // area rows
    EXPECT_EQ(ResampleImage(tiny.handle(), 4, 4, 4, 7, 7, 7, src.data(), dst.data(), 1, 1), -1);  // bilinear rows
    // None of the refused calls touched the destination.
    EXPECT_EQ(dst[0], 0xEE);
}

}  // namespace
