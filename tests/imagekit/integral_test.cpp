/*
 * Checks the integral tables, and the box smoothing that SmoothBlock does, against brute-force
 * sums. A table has one more row and column than the image, with a zero top row and left column
 * and a caller-chosen stride. A box sum over [x0, x1) x [y0, y1) is then four lookups. SmoothBlock
 * takes a memory pool handle and averages an n x n box, and its flavour decides how samples past
 * the block edge count.
 */
#include "imagekit/integral.h"

#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A 1 x 1 image with stride 2 gives a 2 x 2 table holding its sum in the last entry. An s8 sample
// 0xFF counts as -1 with square 1, and the sums table stores -1 wrapped.
TEST(Integral, SmallTableAndSignedSamples) {
    const MUInt8 one = 200;
    MUInt32 sums[4], squares[4];
    Integral_UINT32(&one, 1, kKindU8, sums, squares, 2, 1, 1);
    EXPECT_EQ(std::vector<MUInt32>(sums, sums + 4), (std::vector<MUInt32>{0, 0, 0, 200}));
    EXPECT_EQ(squares[3], 40000u);
    const MUInt8 minusOne = 0xFF;
    Integral_UINT32(&minusOne, 1, kKindS8, sums, squares, 2, 1, 1);
    EXPECT_EQ(static_cast<MInt32>(sums[3]), -1);
    EXPECT_EQ(squares[3], 1u);
    // Other kinds write nothing.
    sums[3] = 77;
    Integral_UINT32(&one, 1, kKindU16, sums, nullptr, 2, 1, 1);
    EXPECT_EQ(sums[3], 77u);
}

// The 16-bit table wraps, yet every box of up to 257 samples comes out exact.
TEST(Integral, SixteenBitWrapKeepsBoxSumsExact) {
    // 300 samples of 255 total 76500, which wraps to 10964. A box of up to 257 samples sums to at
    // most 65535, so the 16-bit difference of two wrapped entries is still exact.
    std::vector<MUInt8> row(300, 255);
    std::vector<MUInt16> table(2 * 301);
    Integral(row.data(), 300, kKindU8, table.data(), nullptr, 301, 300, 1);
    EXPECT_EQ(table[301 + 300], 76500 % 65536);
    for (MInt32 x0 : {0, 13, 40})
        for (MInt32 len : {1, 100, 257}) {
            const MUInt16 s = static_cast<MUInt16>(table[301 + x0 + len] - table[301 + x0]);
            EXPECT_EQ(s, 255 * len) << x0 << "+" << len;
        }
}

TEST(Integral, RandomBoxSumsMatchBruteForce) {
    std::mt19937 rng(7);
    const MInt32 w = 23, h = 17, stride = 25;
    std::vector<MUInt8> img(w * h);
    for (auto& v : img) v = static_cast<MUInt8>(rng());
    // The tables are prefilled with a nonzero pattern, so any entry the box reads that the
    // function never wrote would break the check. Stride 25 also leaves a spare column past w + 1
    // = 24.
    std::vector<MUInt32> sums((h + 1) * stride, 0xDEADBEEF), sq((h + 1) * stride, 0xDEADBEEF);
    Integral_UINT32(img.data(), w, kKindU8, sums.data(), sq.data(), stride, w, h);
    for (int t = 0; t < 200; ++t) {
        const MInt32 x0 = rng() % w, y0 = rng() % h, x1 = x0 + 1 + rng() % (w - x0), y1 = y0 + 1 + rng() % (h - y0);
        MUInt32 s = 0, s2 = 0;
        for (MInt32 y = y0; y < y1; ++y)
            for (MInt32 x = x0; x < x1; ++x) s += img[y * w + x], s2 += img[y * w + x] * img[y * w + x];
        // The box sum uses four-corner inclusion and exclusion, and unsigned wraparound in the
        // steps cancels out.
        auto box = [&](const std::vector<MUInt32>& t) {
            return t[y1 * stride + x1] - t[y1 * stride + x0] - t[y0 * stride + x1] + t[y0 * stride + x0];
        };
        ASSERT_EQ(box(sums), s) << "seed 7 box " << t;
        ASSERT_EQ(box(sq), s2);
    }
}

TEST(SmoothBlock, ValuesByFlavour) {
    MemPool pool(1 << 20);
    // Alternating columns of 0 and 255: n = 2 truncates to 127, n = 3 rounds to 85 or 170.
    const MInt32 w = 12, h = 8;
    std::vector<MUInt8> src(w * h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) src[y * w + x] = (x % 2) ? 255 : 0;
    std::vector<MUInt8> out(w * h);
    ASSERT_EQ(SmoothBlock(pool.handle(), src.data(), w, kKindU8, out.data(), w, kKindU8, w, h, 2), kIkOk);
    // At x = 5 the 2-wide box covers columns 4 and 5, one 0 and one 255, so the mean 127.5
    // truncates.
    EXPECT_EQ(out[4 * w + 5], 127);
    ASSERT_EQ(SmoothBlock(pool.handle(), src.data(), w, kKindU8, out.data(), w, kKindU8, w, h, 3), kIkOk);
    EXPECT_EQ(out[4 * w + 5], 85);   // 0, 255, 0
    EXPECT_EQ(out[4 * w + 6], 170);  // 255, 0, 255
    // n = 1 copies.
    ASSERT_EQ(SmoothBlock(pool.handle(), src.data(), w, kKindU8, out.data(), w, kKindU8, w, h, 1), kIkOk);
    EXPECT_EQ(out, src);

    // A uniform block stays uniform with a mirrored border; with a zero border (Foundation) its
    // edge pixels come out darker.
    std::vector<MUInt8> flat(w * h, 100);
    for (IkFlavour f : {IkFlavour::Shine, IkFlavour::Skin}) {
        std::vector<MUInt8> o(w * h);
        ASSERT_EQ(SmoothBlock(pool.handle(), flat.data(), w, kKindU8, o.data(), w, kKindU8, w, h, 4, f), kIkOk);
        EXPECT_EQ(o, flat);
    }
    std::vector<MUInt8> o(w * h);
    ASSERT_EQ(SmoothBlock(pool.handle(), flat.data(), w, kKindU8, o.data(), w, kKindU8, w, h, 4, IkFlavour::Foundation),
              kIkOk);
    // With n = 4 the corner box reaches two rows and two columns past the edge. Only 4 of its 16
    // samples lie inside, so the zero border gives 400 / 16 = 25.
    EXPECT_LT(o[0], 100);
    EXPECT_EQ(o[4 * w + 5], 100);

    // In place, and n as large as the block; one larger does nothing.
    std::vector<MUInt8> same = src;
    // With n = 8 at x = 6, the box spans all 8 rows and columns 2 to 9, four of which are 255. The
    // mean 127.5 truncates to 127 even though source and destination share a buffer.
    ASSERT_EQ(SmoothBlock(pool.handle(), same.data(), w, kKindU8, same.data(), w, kKindU8, w, h, 8), kIkOk);
    EXPECT_EQ(same[4 * w + 6], 127);
    std::vector<MUInt8> untouched(w * h, 9);
    // n = 9 exceeds the 8-row block, so the call succeeds without writing.
    EXPECT_EQ(SmoothBlock(pool.handle(), src.data(), w, kKindU8, untouched.data(), w, kKindU8, w, h, 9), kIkOk);
    EXPECT_EQ(untouched, std::vector<MUInt8>(w * h, 9));
}

TEST(SmoothBlock, MatchesReferenceMean) {
    MemPool pool(1 << 20);
    std::mt19937 rng(12);
    const MInt32 w = 31, h = 19;
    std::vector<MUInt8> src(w * h);
    for (auto& v : src) v = static_cast<MUInt8>(rng());
    for (MInt32 n : {3, 4, 6, 10, 12}) {
        std::vector<MUInt8> out(w * h);
        ASSERT_EQ(SmoothBlock(pool.handle(), src.data(), w, kKindU8, out.data(), w, kKindU8, w, h, n, IkFlavour::Foundation),
                  kIkOk);
        // Zero border: a plain loop over the box with out-of-block samples as 0.
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                MUInt32 s = 0;
                for (MInt32 dy = 0; dy < n; ++dy)
                    for (MInt32 dx = 0; dx < n; ++dx) {
                        // The box starts n / 2 before the pixel, so an even n leans one sample up
                        // and left: n = 4 covers x - 2 to x + 1.
                        const MInt32 sx = x - n / 2 + dx, sy = y - n / 2 + dy;
                        if (sx >= 0 && sy >= 0 && sx < w && sy < h) s += src[sy * w + sx];
                    }
                const bool pow2 = (n & (n - 1)) == 0;
                // Powers of two divide with truncation, and other sizes round half up: for n = 3,
                // 4 is added before dividing by 9.
                const MUInt32 expect = pow2 ? s / (n * n) : (s + n * n / 2) / (n * n);
                ASSERT_EQ(out[y * w + x], expect) << "n " << n << " at " << x << "," << y;
            }
    }
}

}  // namespace
