/*
 * Exercises the image enhancement routines in three ways. It pins afSigmoid at sample entries and
 * checks that the whole table is monotone. It compares GaussFilter1 with a brute-force separable
 * filter, including showing that bytes past each row's width never change the output. It runs
 * DynamicRC on flat, black and gradient images. Each test builds its own buffers, so the tests
 * share no state.
 */
#include "detect/enhance.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumelle::detect {
namespace {

// afSigmoid is indexed as m * 256 + v: the row is picked by the neighbourhood value m and the
// column by the pixel value v, so row 0 is the brightest neighbourhood.
TEST(Sigmoid, KnotRowsAndShape) {
    const int v[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    const int m[5] = {0, 64, 128, 192, 255};
    const int rows[5][9] = {{0, 163, 231, 249, 253, 254, 254, 254, 254},
                            {0, 82, 149, 194, 222, 237, 246, 250, 252},
                            {0, 53, 103, 144, 177, 201, 219, 231, 238},
                            {0, 39, 78, 112, 142, 167, 188, 204, 217},
                            {0, 31, 62, 91, 118, 141, 162, 179, 194}};
    for (int i = 0; i < 5; ++i) {
        // Streaming m and v names the failing entry among the 45 sampled.
        for (int j = 0; j < 9; ++j) EXPECT_EQ(afSigmoid[m[i] * 256 + v[j]], rows[i][j]) << m[i] << "," << v[j];
    }
    // Rising with v; a darker neighbourhood never maps lower.
    for (int mm = 0; mm < 256; ++mm) {
        // ASSERT stops at the first break, so a bad table does not flood the log with up to 65280
        // failures per direction.
        for (int vv = 1; vv < 256; ++vv) ASSERT_GE(afSigmoid[mm * 256 + vv], afSigmoid[mm * 256 + vv - 1]);
        if (mm > 0) {
            for (int vv = 0; vv < 256; ++vv) ASSERT_LE(afSigmoid[mm * 256 + vv], afSigmoid[(mm - 1) * 256 + vv]);
        }
    }
}

// Brute-force separable filter with replicated borders.
std::vector<MUInt8> reference_filter(const std::vector<MUInt8>& src, int w, int h, int pitch, int taps,
                                     const MInt32* k) {
    // tmp holds the horizontal pass tightly packed at width w, so the vertical pass reads no
    // source padding.
    std::vector<MUInt8> tmp(w * h), out(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int s = 0;
            // The tap window is centred: with 27 taps it spans x - 13 to x + 13, and clamping
            // replicates the edge, so for w = 1 every tap reads column 0.
            for (int t = 0; t < taps; ++t) s += k[t] * src[y * pitch + std::clamp(x - taps / 2 + t, 0, w - 1)];
            // The shift of 11 divides by 2048 and truncates, so a kernel whose weights sum to 2048
            // leaves a flat image unchanged.
            tmp[y * w + x] = static_cast<MUInt8>(s >> 11);
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int t = 0; t < taps; ++t) s += k[t] * tmp[std::clamp(y - taps / 2 + t, 0, h - 1) * w + x];
            out[y * w + x] = static_cast<MUInt8>(s >> 11);
        }
    }
    return out;
}

TEST(GaussFilter, MatchesReferenceAndIgnoresPadding) {
    std::mt19937 rng(17);
    // The 1 × 1 and 3 × 2 sizes are narrower than the 27-tap kernel, so almost every tap falls on
    // a clamped border.
    for (auto [w, h] : {std::pair{3, 2}, {1, 1}, {30, 19}}) {
        const int pitch = w + 5;
        std::vector<MUInt8> src(pitch * h);
        for (auto& p : src) p = static_cast<MUInt8>(rng());
        auto padded = src;
        for (int y = 0; y < h; ++y) {
            // Only the 5 padding bytes per row differ, and they are inverted, so any read past the
            // width would change b.
            for (int x = w; x < pitch; ++x) padded[y * pitch + x] = 255 - src[y * pitch + x];
        }
        std::vector<MUInt8> a(w * h), b(w * h);
        ASSERT_TRUE(GaussFilter1({src.data(), w, h, pitch}, {a.data(), w, h, w}, 27, afGaussian));
        ASSERT_TRUE(GaussFilter1({padded.data(), w, h, pitch}, {b.data(), w, h, w}, 27, afGaussian));
        EXPECT_EQ(a, b) << w << "x" << h;
        EXPECT_EQ(a, reference_filter(src, w, h, pitch, 27, afGaussian)) << w << "x" << h;
    }
}

TEST(DynamicRC, UniformBlackAndTextured) {
    const int w = 24, h = 18;
    // out starts at 7, so a pixel that DynamicRC never writes fails the later checks.
    std::vector<MUInt8> scratch(2 * w * h), out(w * h, 7);
    // A uniform image whose tone value is above 0 maps to 255 everywhere.
    std::vector<MUInt8> img(w * h, 100);
    ASSERT_TRUE(DynamicRC({img.data(), w, h, w}, scratch.data(), {out.data(), w, h, w}, afSigmoid.data()));
    for (MUInt8 v : out) EXPECT_EQ(v, 255);
    // An all-black image stays black (no maximum to divide by).
    std::fill(img.begin(), img.end(), 0);
    ASSERT_TRUE(DynamicRC({img.data(), w, h, w}, scratch.data(), {out.data(), w, h, w}, afSigmoid.data()));
    for (MUInt8 v : out) EXPECT_EQ(v, 0);
    // A dark gradient comes out spread over the full range, order kept.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<MUInt8>(x * 2);
    }
    ASSERT_TRUE(DynamicRC({img.data(), w, h, w}, scratch.data(), {out.data(), w, h, w}, afSigmoid.data()));
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    // Input at row 9 is 2 at column 1 and 44 at column w - 2, so the output must keep that order.
    EXPECT_LT(out[9 * w + 1], out[9 * w + w - 2]);
}

}  // namespace
}  // namespace lumelle::detect
