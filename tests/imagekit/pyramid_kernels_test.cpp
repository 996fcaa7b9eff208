/*
 * Checks the image-pyramid kernels against small per-sample reference functions: reduce (a 1-2-1
 * downsample by two), expand (a doubling upsample, either rounding as in R or truncating as in T),
 * analysis (fine minus expanded coarse, stored as a saturated signed byte), synthesis (its clamped
 * inverse), the mask-weighted expand and the rectangle forms. The dispatchers taking a kind may
 * switch to a faster interior path, while each _U8_C form applies the edge-aware statement
 * everywhere. The randomized tests use fixed seeds and Guarded buffers sized to the last sample a
 * call may touch, with a second argument of 0 to 3 that varies pointer alignment. They then
 * compare every sample of the region, confirm samples before the region are unchanged, and check
 * the guards.
 */
#include "imagekit/pyramid_kernels.h"

#include "guarded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// ---- Per-sample statements of the kernels ---------------------------------------------------------

struct Taps {
    // Up to three sample indices along one axis; wt holds their weights and n says how many
    // entries are used.
    int idx[3];
    int wt[3];
    int n;
};

// Taps for output x: the first output, and the last one when 2 x1 reaches size (no sample 2x+1 to
// pair with), take two equal taps; otherwise weights 1, 2, 1 on 2x-1, 2x, 2x+1. With full set, x =
// 0 would index -1, so callers pass full only for interior samples.
Taps ReduceTaps(int x, int x1, int size, bool full) {
    if (!full && x == 0) return {{0, std::min(1, size - 1), 0}, {1, 1, 0}, 2};
    if (!full && x == x1 - 1 && 2 * x1 >= size) return {{2 * x - 1, 2 * x, 0}, {1, 1, 0}, 2};
    return {{2 * x - 1, 2 * x, 2 * x + 1}, {1, 2, 1}, 3};
}

// The reduce statement: separable product of the column and row taps, divided by the summed weight
// with rounding to nearest.
int NaiveReduce(const MUInt8* src, int sp, int sw, int sh, int x, int y, int x1, int y1, bool fullX, bool fullY) {
    const Taps cx = ReduceTaps(x, x1, sw, fullX), cy = ReduceTaps(y, y1, sh, fullY);
    int s = 0, tot = 0;
    for (int j = 0; j < cy.n; ++j)
        for (int i = 0; i < cx.n; ++i) {
            s += cy.wt[j] * cx.wt[i] * src[cy.idx[j] * sp + cx.idx[i]];
            tot += cy.wt[j] * cx.wt[i];
        }
    // Example: two column taps by three row taps give tot = 2 x 4 = 8, so a sum of 64 yields (64 +
    // 4) / 8 = 8.
    return (s + tot / 2) / tot;
}

// Rounding bilinear expand: even coordinates copy the coarse sample, odd ones average with the
// next coarse column and/or row, so odd x or y reads coarse index i + 1 or j + 1.
int R(const MUInt8* c, int cp, int x, int y) {
    const int i = x >> 1, j = y >> 1;
    const int a = c[j * cp + i];
    if (!(x & 1) && !(y & 1)) return a;
    if (!(y & 1)) return (a + c[j * cp + i + 1] + 1) >> 1;
    if (!(x & 1)) return (a + c[(j + 1) * cp + i] + 1) >> 1;
    // Example: 10, 21, 10, 21 gives (62 + 2) >> 2 = 16.
    return (a + c[j * cp + i + 1] + c[(j + 1) * cp + i] + c[(j + 1) * cp + i + 1] + 2) >> 2;
}

// Truncating form of R: no rounding bias, and the diagonal case averages two vertical means, each
// truncated, before averaging them.
int T(const MUInt8* c, int cp, int x, int y) {
    const int i = x >> 1, j = y >> 1;
    const int a = c[j * cp + i];
    if (!(x & 1) && !(y & 1)) return a;
    if (!(y & 1)) return (a + c[j * cp + i + 1]) >> 1;
    if (!(x & 1)) return (a + c[(j + 1) * cp + i]) >> 1;
    // With 10 and 21 in a row, the odd column here is 15 where R gives 16.
    return (((a + c[(j + 1) * cp + i]) >> 1) + ((c[j * cp + i + 1] + c[(j + 1) * cp + i + 1]) >> 1)) >> 1;
}

// ---- Documented cases --------------------------------------------------------------------------------

TEST(Reduce, EndColumnsUseTwoTaps) {
    // Two identical rows, so only the column taps matter.
    const MUInt8 row[7] = {0, 4, 8, 12, 16, 20, 255};
    // Column 6 holds 255 but lies beyond a width of 6, so any read of it would show in out[2].
    MUInt8 src[14];
    std::memcpy(src, row, 7);
    std::memcpy(src + 7, row, 7);
    MUInt8 out[3];
    // x = 1 takes the full kernel: per row 4 + 2 x 8 + 12 = 32, over both rows 64 with tot 8, so
    // (64 + 4) / 8 = 8.
    ReduceBlock_U8_C(src, 7, 6, 2, 0, 3, 0, 1, out, 3);
    EXPECT_EQ(out[0], 2);   // columns 0, 1
    EXPECT_EQ(out[1], 8);   // columns 1, 2, 3
    EXPECT_EQ(out[2], 14);  // columns 3, 4: 2 x 3 >= 6, column 5 not read
    MUInt8 src7[14];
    std::memcpy(src7, src, 14);
    src7[5] = src7[12] = 20;
    ReduceBlock_U8_C(src7, 7, 7, 2, 0, 3, 0, 1, out, 3);
    EXPECT_EQ(out[2], 16);  // 2 x 3 < 7: full kernel on columns 3, 4, 5
    ReduceBlock_U8_C(src, 7, 6, 2, 0, 2, 0, 1, out, 3);
    EXPECT_EQ(out[1], 8);   // x1 = 2: column 1 is the last, but 2 x 2 < 6
}

// A flat plane must pass unchanged through every kernel, whatever path the dispatcher takes.
TEST(Kernels, ConstantPlanesStayConstant) {
    std::vector<MUInt8> fine(32 * 32, 77), coarse(17 * 17, 77);
    std::vector<MUInt8> red(16 * 16, 0);
    ReduceBlock(nullptr, fine.data(), 32, 32, 32, 0, 16, 0, 16, red.data(), 16, kKindU8);
    for (MUInt8 v : red) EXPECT_EQ(v, 77);
    std::vector<MUInt8> exp(32 * 32, 0);
    // The coarse plane is 17 x 17 for w = h = 16 because odd fine samples at 31 read coarse column
    // or row 16.
    ExpandBlock(exp.data(), 32, 0, 32, 0, 32, coarse.data(), 17, 16, 16, kKindU8);
    for (MUInt8 v : exp) EXPECT_EQ(v, 77);
    ExpandBlock_U8_C(exp.data(), 32, 0, 32, 0, 32, coarse.data(), 17, 16, 16);
    for (MUInt8 v : exp) EXPECT_EQ(v, 77);
    // The analysis region stops at 31, short of 2w, so every sample has its coarse neighbours and
    // the detail is exactly 0.
    AnalysisBlock(nullptr, fine.data(), 32, 0, 31, 0, 31, coarse.data(), 17, 16, 16, kKindU8);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 31; ++x) EXPECT_EQ(fine[y * 32 + x], 0);
    // Synthesis adds the expanded coarse back to the zero detail, restoring 77.
    SynthesisBlock(nullptr, fine.data(), 32, 0, 31, 0, 31, coarse.data(), 17, 16, 16, kKindU8);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 31; ++x) EXPECT_EQ(fine[y * 32 + x], 77);
}

// One coarse row pair of 10, 21: R rounds the odd column up to 16, T truncates it to 15.
TEST(Expand, RoundingAndTruncatingOddColumn) {
    MUInt8 c1[4] = {10, 20, 10, 20};  // 2 x 2 coarse rows
    MUInt8 out[3];
    // (10 + 20 + 1) >> 1 = 15.
    ExpandBlock_U8_C(out, 3, 0, 3, 0, 1, c1, 2, 2, 2);
    EXPECT_EQ(out[1], 15);
    MUInt8 c2[4] = {10, 21, 10, 21};
    ExpandBlock_U8_C(out, 3, 0, 3, 0, 1, c2, 2, 2, 2);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(out[2], 21);
    // A wide region: the dispatcher's interior uses T, whose odd column is 15.
    std::vector<MUInt8> coarse(3 * 20, 0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 20; ++i) coarse[j * 20 + i] = (i & 1) ? 21 : 10;
    std::vector<MUInt8> fine(2 * 36);
    // By the interior bounds checked at 264, x1 = 36 equals 2w, so the interior ends at 35 & ~7 =
    // 32; x = 9 lies inside, x = 33 in the strip that R handles.
    ExpandBlock(fine.data(), 36, 0, 36, 0, 2, coarse.data(), 20, 18, 2, kKindU8);
    EXPECT_EQ(fine[9], 15);   // interior: T
    EXPECT_EQ(fine[33], 16);  // right strip (columns 32..36, the region reaches 2w): R
}

// Analysis clamps the difference into -128..127; synthesis clamps the sum into 0..255.
TEST(Detail, SaturationAndClamp) {
    MUInt8 coarse[4] = {0, 0, 0, 0};
    MUInt8 f = 255;
    // 255 - 0 = 255 saturates to 127.
    AnalysisBlock(nullptr, &f, 1, 0, 1, 0, 1, coarse, 2, 2, 2, kKindU8);
    EXPECT_EQ(static_cast<MInt8>(f), 127);
    MUInt8 hi[4] = {255, 255, 255, 255};
    f = 0;
    AnalysisBlock(nullptr, &f, 1, 0, 1, 0, 1, hi, 2, 2, 2, kKindU8);
    EXPECT_EQ(static_cast<MInt8>(f), -128);
    MUInt8 c200[4] = {200, 200, 200, 200};
    f = 127;
    // 200 + 127 = 327 clamps to 255; below, 100 - 128 = -28 clamps to 0.
    SynthesisBlock(nullptr, &f, 1, 0, 1, 0, 1, c200, 2, 2, 2, kKindU8);
    EXPECT_EQ(f, 255);
    MUInt8 c100[4] = {100, 100, 100, 100};
    f = static_cast<MUInt8>(-128);
    SynthesisBlock(nullptr, &f, 1, 0, 1, 0, 1, c100, 2, 2, 2, kKindU8);
    EXPECT_EQ(f, 0);
}

// When the region reaches 2w and 2h, the last fine column and row have no coarse neighbour at
// index w or h, and both kernels leave them as they were.
TEST(Detail, LastColumnAndRowWithoutNeighboursAreLeft) {
    // Coarse 3 x 2, fine region up to 2w = 6 and 2h = 4.
    MUInt8 coarse[6] = {10, 20, 30, 40, 50, 60};
    std::vector<MUInt8> fine(6 * 4, 100);
    AnalysisBlock(nullptr, fine.data(), 6, 0, 6, 0, 4, coarse, 3, 3, 2, kKindU8);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(fine[y * 6 + 5], 100) << y;
    for (int x = 0; x < 6; ++x) EXPECT_EQ(fine[3 * 6 + x], 100) << x;
    // Even sample (0, 0): 100 - 10 = 90.
    EXPECT_EQ(static_cast<MInt8>(fine[0]), 90);
    SynthesisBlock(nullptr, fine.data(), 6, 0, 6, 0, 4, coarse, 3, 3, 2, kKindU8);
    for (MUInt8 v : fine) EXPECT_EQ(v, 100);
}

// Only the U8 kind is handled; the other kinds return 0 and must touch neither buffer, so reduce's
// destination, coarse, is checked too.
TEST(Kernels, OtherKindsWriteNothing) {
    std::vector<MUInt8> fine(16 * 16, 9), coarse(9 * 9, 50);
    const auto before = fine;
    for (MUInt32 kind : {kKindS8, kKindU16}) {
        EXPECT_EQ(ReduceBlock(nullptr, fine.data(), 16, 16, 16, 0, 8, 0, 8, coarse.data(), 9, kind), 0);
        EXPECT_EQ(ExpandBlock(fine.data(), 16, 0, 16, 0, 16, coarse.data(), 9, 8, 8, kind), 0);
        EXPECT_EQ(AnalysisBlock(nullptr, fine.data(), 16, 0, 16, 0, 16, coarse.data(), 9, 8, 8, kind), 0);
        EXPECT_EQ(SynthesisBlock(nullptr, fine.data(), 16, 0, 16, 0, 16, coarse.data(), 9, 8, 8, kind), 0);
    }
    EXPECT_EQ(fine, before);
    EXPECT_TRUE(std::all_of(coarse.begin(), coarse.end(), [](MUInt8 v) { return v == 50; }));
}

// Mask cells of 2 x 2 fine samples: a weight of 5 or less keeps the old sample, 250 or more takes
// the expanded one, and between them the two are blended.
TEST(Expand, MaskedBlendWeights) {
    MUInt8 coarse[9] = {200, 200, 200, 200, 200, 200, 200, 200, 200};
    const MUInt8 mask[3] = {5, 250, 128};
    std::vector<MUInt8> fine(2 * 6, 0);
    ExpandBlockByMask(fine.data(), 6, 0, 6, 0, 2, coarse, 3, 0, 0, mask, 3, 2, 2);
    EXPECT_EQ(fine[0], 0);
    EXPECT_EQ(fine[1], 0);
    EXPECT_EQ(fine[2], 200);
    EXPECT_EQ(fine[3], 200);
    // Weight 128: (200 x 256 - 200 x 128 + 128) >> 8 = 25728 >> 8 = 100.
    EXPECT_EQ(fine[4], 100);
    EXPECT_EQ(fine[6 + 5], 100);
}

// ---- Randomized checks against the per-sample statements -------------------------------------------

TEST(Reduce, RandomRegionsBothPathsEveryAlignment) {
    const unsigned seed = 11;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 3000; ++iter) {
        const int sw = 1 + static_cast<int>(rng() % 70), sh = 1 + static_cast<int>(rng() % 12);
        const int sp = sw + static_cast<int>(rng() % 5);
        // The reduced plane is ceil(sw / 2) wide and ceil(sh / 2) high, so the region always fits
        // it.
        const int maxX1 = (sw + 1) / 2, maxY1 = (sh + 1) / 2;
        const int x0 = static_cast<int>(rng() % maxX1), x1 = x0 + 1 + static_cast<int>(rng() % (maxX1 - x0));
        const int y0 = static_cast<int>(rng() % maxY1), y1 = y0 + 1 + static_cast<int>(rng() % (maxY1 - y0));
        const int dp = x1 + static_cast<int>(rng() % 4);
        const std::size_t sa = rng() % 4, da = rng() % 4;
        // Sized to end at the last source sample, so any read past it lands in the guard.
        Guarded src(static_cast<std::size_t>(sp) * (sh - 1) + sw, sa);
        src.fill_random(rng);
        Guarded dst(static_cast<std::size_t>(dp) * (y1 - 1) + x1, da);
        dst.fill_random(rng);
        const auto before = dst.copy();
        // The fast interior is expected only when both pointers are 4-byte aligned.
        const bool fast = (reinterpret_cast<std::uintptr_t>(src.data()) % 4 == 0) &&
                          (reinterpret_cast<std::uintptr_t>(dst.data()) % 4 == 0);
        ReduceBlock(nullptr, src.data(), sp, sw, sh, x0, x1, y0, y1, dst.data(), dp, kKindU8);
        // The fast path's interior, as documented.
        const int e = 2 * y1 > sh ? 1 : 0, rs = std::max(y0, 1), re = y1 - e;
        // Interior columns start at a multiple of 4 (at least 4) and end at a multiple of 4,
        // dropping the last column when it lacks its right tap. Example: x0 = 5, x1 = 30, sw = 59
        // gives 8 to 28, since 2 x 30 > 59. Rows run from max(y0, 1) to y1, minus the last row
        // when 2 y1 > sh.
        const int cs = x0 == 0 ? 4 : (x0 + 3) & ~3, ce = 2 * x1 > sw ? (x1 - 1) & ~3 : x1 & ~3;
        for (int y = 0; y < y1; ++y)
            for (int x = 0; x < x1; ++x) {
                const int got = dst.data()[y * dp + x];
                // Samples before the region must be unchanged.
                if (y < y0 || x < x0) {
                    ASSERT_EQ(got, before[y * dp + x]);
                    continue;
                }
                // Inside that box the full kernel applies on both axes; elsewhere the edge-aware
                // taps apply, as they do for every sample when the pointers are not aligned.
                const bool interior = fast && re > rs && ce > cs && y >= rs && y < re && x >= cs && x < ce;
                ASSERT_EQ(got, NaiveReduce(src.data(), sp, sw, sh, x, y, x1, y1, interior, interior))
                    << "seed " << seed << " iter " << iter << " at " << x << "," << y;
            }
        // The reference form uses the edge-aware statement for every sample, whatever the
        // alignment.
        ReduceBlock_U8_C(src.data(), sp, sw, sh, x0, x1, y0, y1, dst.data(), dp);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                ASSERT_EQ(dst.data()[y * dp + x], NaiveReduce(src.data(), sp, sw, sh, x, y, x1, y1, false, false))
                    << "seed " << seed << " iter " << iter;
        ASSERT_TRUE(src.guards_intact() && dst.guards_intact()) << "seed " << seed << " iter " << iter;
    }
}

// With 2 y1 == 8, the fast path's last row keeps row 7, which the reference drops.
TEST(Reduce, AlignedFastPathUsesFullKernelOnLastRow) {
    // 2 y1 == srcHeight with aligned pointers: the interior columns of the last row take the full
    // kernel (reading the last fine row with weight 1); the reference takes two rows.
    alignas(4) MUInt8 src[16 * 8];
    for (int i = 0; i < 16 * 8; ++i) src[i] = static_cast<MUInt8>(i < 16 * 7 ? 0 : 160);
    alignas(4) MUInt8 fast[8 * 4], ref[8 * 4];
    ReduceBlock(nullptr, src, 16, 16, 8, 0, 8, 0, 4, fast, 8, kKindU8);
    ReduceBlock_U8_C(src, 16, 16, 8, 0, 8, 0, 4, ref, 8);
    EXPECT_EQ(ref[3 * 8 + 5], 0);
    // Column 5 is interior (4 to 8). Only row 7 is nonzero: 160 x 1 x (1 + 2 + 1) = 640, tot 16,
    // so (640 + 8) >> 4 = 40.
    EXPECT_EQ(fast[3 * 8 + 5], (160 * 4 + 8) >> 4);
}

TEST(Expand, RandomRegionsBothPaths) {
    const unsigned seed = 12;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 3000; ++iter) {
        const int w = 1 + static_cast<int>(rng() % 34), h = 1 + static_cast<int>(rng() % 6);
        const int cp = w + 1 + static_cast<int>(rng() % 3);
        // Coarse covers (w + 1) x (h + 1) exactly, giving every odd fine sample up to 2w - 1 its
        // neighbour and no more.
        Guarded coarse(static_cast<std::size_t>(cp) * h + w + 1, rng() % 4);  // (w + 1) x (h + 1)
        coarse.fill_random(rng);
        const int x0 = static_cast<int>(rng() % (2 * w)), x1 = x0 + 1 + static_cast<int>(rng() % (2 * w - x0));
        const int y0 = static_cast<int>(rng() % (2 * h)), y1 = y0 + 1 + static_cast<int>(rng() % (2 * h - y0));
        const int fp = x1 + static_cast<int>(rng() % 4);
        Guarded fine(static_cast<std::size_t>(fp) * (y1 - 1) + x1, rng() % 4);
        fine.fill_random(rng);
        const auto before = fine.copy();
        ExpandBlock(fine.data(), fp, x0, x1, y0, y1, coarse.data(), cp, w, h, kKindU8);
        // Interior rows start and end on even rows; when y1 rounded up to even reaches 2h, the end
        // drops back one.
        const int ys = (y0 + 1) & ~1, ye = ((y1 + 1) & ~1) == 2 * h ? (y1 - 1) & ~1 : y1 & ~1;
        // Interior columns use multiples of 8. Example: x0 = 3, x1 = 31, w = 16 gives 8 to 30 & ~7
        // = 24.
        const int xs = (x0 + 7) & ~7, xe = ((x1 + 1) & ~1) == 2 * w ? (x1 - 1) & ~7 : x1 & ~7;
        for (int y = 0; y < y1; ++y)
            for (int x = 0; x < x1; ++x) {
                const int got = fine.data()[y * fp + x];
                if (y < y0 || x < x0) {
                    ASSERT_EQ(got, before[y * fp + x]);
                    continue;
                }
                // The interior uses the truncating T, the border strips the rounding R.
                const bool interior = xe > xs && ye > ys && y >= ys && y < ye && x >= xs && x < xe;
                ASSERT_EQ(got, interior ? T(coarse.data(), cp, x, y) : R(coarse.data(), cp, x, y))
                    << "seed " << seed << " iter " << iter;
            }
        // The reference form uses R everywhere.
        ExpandBlock_U8_C(fine.data(), fp, x0, x1, y0, y1, coarse.data(), cp, w, h);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) ASSERT_EQ(fine.data()[y * fp + x], R(coarse.data(), cp, x, y));
        ASSERT_TRUE(coarse.guards_intact() && fine.guards_intact()) << "seed " << seed << " iter " << iter;
    }
}

// Analysis by the statement, and synthesis after it gives the fine plane back exactly when the
// samples cannot saturate (every value within 127 of every other).
TEST(Detail, RandomRegionsAnalysisThenSynthesisIsExact) {
    const unsigned seed = 13;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 3000; ++iter) {
        const int w = 1 + static_cast<int>(rng() % 34), h = 1 + static_cast<int>(rng() % 6);
        const int cp = w + static_cast<int>(rng() % 3);
        // Coarse is exactly w x h here, so a read of column w or row h would hit the guard.
        Guarded coarse(static_cast<std::size_t>(cp) * (h - 1) + w, rng() % 4);  // exactly w x h
        // With samples in 64..191 the difference stays within -127..127 and no clamp occurs, which
        // makes the round trip exact.
        coarse.fill_random(rng, 64, 191);
        const int x0 = static_cast<int>(rng() % (2 * w)), x1 = x0 + 1 + static_cast<int>(rng() % (2 * w - x0));
        const int y0 = static_cast<int>(rng() % (2 * h)), y1 = y0 + 1 + static_cast<int>(rng() % (2 * h - y0));
        const int fp = x1 + static_cast<int>(rng() % 4);
        Guarded fine(static_cast<std::size_t>(fp) * (y1 - 1) + x1, rng() % 4);
        fine.fill_random(rng, 64, 191);
        const auto before = fine.copy();
        AnalysisBlock(nullptr, fine.data(), fp, x0, x1, y0, y1, coarse.data(), cp, w, h, kKindU8);
        for (int y = 0; y < y1; ++y)
            for (int x = 0; x < x1; ++x) {
                const int got = fine.data()[y * fp + x];
                // Besides samples before the region, the last column and row are kept when the
                // region reaches 2w or 2h.
                const bool kept = y < y0 || x < x0 || (x1 == 2 * w && x == 2 * w - 1) || (y1 == 2 * h && y == 2 * h - 1);
                if (kept) {
                    ASSERT_EQ(got, before[y * fp + x]) << "seed " << seed << " iter " << iter;
                } else {
                    // Analysis subtracts the truncating T, saturated to a signed byte.
                    const int d = std::clamp(before[y * fp + x] - T(coarse.data(), cp, x, y), -128, 127);
                    ASSERT_EQ(static_cast<MInt8>(got), d) << "seed " << seed << " iter " << iter;
                }
            }
        SynthesisBlock(nullptr, fine.data(), fp, x0, x1, y0, y1, coarse.data(), cp, w, h, kKindU8);
        // Synthesis must restore every sample, the kept ones included.
        ASSERT_EQ(fine.copy(), before) << "seed " << seed << " iter " << iter;
        ASSERT_TRUE(coarse.guards_intact() && fine.guards_intact()) << "seed " << seed << " iter " << iter;
    }
}

TEST(Expand, MaskedRandomAgainstStatement) {
    const unsigned seed = 14;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 500; ++iter) {
        // Mask cells are even-sized: 2 to 8 wide and 2 to 6 high.
        const int cw = 2 * (1 + static_cast<int>(rng() % 4)), ch = 2 * (1 + static_cast<int>(rng() % 3));
        const int w = 2 + static_cast<int>(rng() % 20), h = 2 + static_cast<int>(rng() % 8);
        std::vector<MUInt8> coarse((w + 1) * (h + 1));
        for (auto& v : coarse) v = static_cast<MUInt8>(rng());
        const int x0 = 2 * static_cast<int>(rng() % w), x1 = x0 + 1 + static_cast<int>(rng() % (2 * w - x0));
        const int y0 = 2 * static_cast<int>(rng() % h), y1 = y0 + 1 + static_cast<int>(rng() % (2 * h - y0));
        // Two extra mask columns and rows keep every looked-up cell inside the mask.
        const int mw = 2 * w / cw + 2, mh = 2 * h / ch + 2;
        std::vector<MUInt8> mask(mw * mh);
        for (auto& v : mask) v = static_cast<MUInt8>(rng());
        const int fp = 2 * w;
        Guarded fine(static_cast<std::size_t>(fp) * 2 * h, rng() % 4);
        fine.fill_random(rng);
        const auto before = fine.copy();
        ExpandBlockByMask(fine.data(), fp, x0, x1, y0, y1, coarse.data(), w + 1, 0, 0, mask.data(), mw, cw, ch);
        // Cells are counted from x0 in steps of cw, and only the first x1 / cw - x0 / cw of them
        // are written. Example: x0 = 2, x1 = 7, cw = 4 gives one cell, so x = 6 keeps its value.
        const int nx = x1 / cw - x0 / cw, ny = y1 / ch - y0 / ch;
        for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * w; ++x) {
                const int old = before[y * fp + x];
                int expect = old;
                const int p = (x - x0) / cw, q = (y - y0) / ch;
                if (x >= x0 && x < x1 && y >= y0 && y < y1 && p < nx && q < ny) {
                    const int m = mask[(y0 / ch + q) * mw + x0 / cw + p];
                    const int r = R(coarse.data(), w + 1, x, y);
                    if (m >= 250) expect = r;
                    else if (m > 5) expect = (r * 256 + (old - r) * (256 - m) + 128) >> 8;
                }
                ASSERT_EQ(fine.data()[y * fp + x], expect) << "seed " << seed << " iter " << iter;
            }
        ASSERT_TRUE(fine.guards_intact());
    }
}

// The rectangle forms take plane coordinates and must equal a block call on suitably offset
// pointers.
TEST(RectForms, MatchTheBlockCalls) {
    std::mt19937 rng(15);
    std::vector<MUInt8> coarse(12 * 8), a(20 * 14, 0), b(20 * 14, 0);
    for (auto& v : coarse) v = static_cast<MUInt8>(rng());
    // Coarse block covers plane [2, 14) x [1, 9); fine block covers [3, 23) x [1, 15).
    const MRECT src{2, 1, 14, 9}, dst{3, 1, 23, 15}, proc{5, 3, 21, 13};
    ExpandRect(a.data(), &dst, 20, &proc, coarse.data(), &src, 12, kKindU8);
    // The coarse origin (2, 1) maps to fine (4, 2), so the fine pointer moves there from the block
    // corner (3, 1), and the region and coarse extent become relative to it.
    ExpandBlock(b.data() + (4 - 3) + 20 * (2 - 1), 20, 5 - 4, 21 - 4, 3 - 2, 13 - 2, coarse.data(), 12, 12, 8, kKindU8);
    EXPECT_EQ(a, b);
    // A zero-width processing rectangle writes nothing.
    const MRECT empty{5, 3, 5, 13};
    std::vector<MUInt8> c(20 * 14, 0);
    ExpandRect(c.data(), &dst, 20, &empty, coarse.data(), &src, 12, kKindU8);
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](MUInt8 v) { return v == 0; }));

    std::vector<MUInt8> r1(8 * 8, 0), r2(8 * 8, 0);
    const MPOINT origin{1, 1};
    const MRECT cproc{2, 2, 6, 5};
    ReduceRect(nullptr, a.data(), &dst, 20, &cproc, r1.data(), &origin, 8, kKindU8);
    // Coarse origin (1, 1) maps to fine (2, 2), one column left of the fine block's corner. The
    // source size runs to the block's far edges (21 x 13), and cproc less the origin gives the
    // region 1..5 by 1..4.
    ReduceBlock(nullptr, a.data() + (2 - 3) + 20 * (2 - 1), 20, 23 - 2, 15 - 2, 1, 5, 1, 4, r2.data(), 8, kKindU8);
    EXPECT_EQ(r1, r2);
}

}  // namespace
