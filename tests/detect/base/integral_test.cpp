/*
 * Checks two integral image routines against brute-force sums. afIntegral fills 32-bit sum and
 * optional squared-sum matrices one row and one column larger than the 8-bit source.
 * IntegralImage_8u16u_32s_C1R writes 16-bit sums, kept modulo 65536, into a caller buffer with two
 * spare rows that receive 32-bit column totals. Outputs are prefilled with sentinel values so
 * written entries can be told from untouched ones, and refused arguments must leave every output
 * unchanged.
 */
#include "detect/base/integral.h"

#include "detect/base/test_images.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AfIntegral, SmallImage) {
    Gray8 src(2, 2);
    src.at(0, 0) = 1, src.at(1, 0) = 2, src.at(0, 1) = 3, src.at(1, 1) = 4;
    TestImage<MInt32> sum(3, 3), sq(3, 3);
    // The -7 fill shows that the zero first row and column are actually written.
    std::fill(sum.px.begin(), sum.px.end(), -7);
    std::fill(sq.px.begin(), sq.px.end(), -7);
    AfMat s = src.view(AF_8U), t = sum.view(AF_32S), q = sq.view(AF_32S);
    ASSERT_EQ(afIntegral(&s, &t, &q), AF_OK);
    // Entry (x, y) sums the pixels left of x and above y. So (2, 2) is 1 + 2 + 3 + 4 = 10, and its
    // squared sum is 1 + 4 + 9 + 16 = 30.
    const MInt32 sums[3][3] = {{0, 0, 0}, {0, 1, 3}, {0, 4, 10}};
    const MInt32 squares[3][3] = {{0, 0, 0}, {0, 1, 5}, {0, 10, 30}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(sum.at(x, y), sums[y][x]) << x << "," << y;
            EXPECT_EQ(sq.at(x, y), squares[y][x]) << x << "," << y;
        }
    }
}

// Brute-force sums over the rectangle above and left of each entry, low 32 bits.
void expectIntegral(const Gray8& src, const TestImage<MInt32>& sum, const TestImage<MInt32>* sq) {
    for (int y = 0; y <= src.height; ++y) {
        for (int x = 0; x <= src.width; ++x) {
            std::uint64_t s = 0, s2 = 0;
            for (int j = 0; j < y; ++j) {
                for (int i = 0; i < x; ++i) s += src.at(i, j), s2 += std::uint64_t{src.at(i, j)} * src.at(i, j);
            }
            ASSERT_EQ(static_cast<MUInt32>(sum.at(x, y)), static_cast<MUInt32>(s)) << x << "," << y;
            if (sq != nullptr) {
                ASSERT_EQ(static_cast<MUInt32>(sq->at(x, y)), static_cast<MUInt32>(s2)) << x << "," << y;
            }
        }
    }
}

TEST(AfIntegral, AgreesWithBruteForceSums) {
    for (unsigned seed = 500; seed < 512; ++seed) {
        std::mt19937 rng(seed);
        const MInt32 w = 1 + static_cast<MInt32>(rng() % 30), h = 1 + static_cast<MInt32>(rng() % 31);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h);
        Gray8 src(w, h);
        fillRandom(src, rng, 0, 255);
        TestImage<MInt32> sum(w + 1, h + 1), sq(w + 1, h + 1);
        AfMat s = src.view(AF_8U), t = sum.view(AF_32S), q = sq.view(AF_32S);
        // Even seeds also ask for squared sums, while odd seeds pass null to cover that path.
        const bool withSquares = seed % 2 == 0;
        ASSERT_EQ(afIntegral(&s, &t, withSquares ? &q : nullptr), AF_OK);
        expectIntegral(src, sum, withSquares ? &sq : nullptr);
    }
}

TEST(AfIntegral, SquaredSumsWrapInThirtyTwoBits) {
    // 200 x 200 white pixels: the squared sum 2.6e9 is past 2^31, the low 32 bits are kept.
    Gray8 src(200, 200, 1, 0);
    std::fill(src.px.begin(), src.px.end(), 255);
    TestImage<MInt32> sum(201, 201), sq(201, 201);
    AfMat s = src.view(AF_8U), t = sum.view(AF_32S), q = sq.view(AF_32S);
    ASSERT_EQ(afIntegral(&s, &t, &q), AF_OK);
    // The plain sum, 10200000, fits. The squared sum, 2601000000, lies between 2^31 and 2^32, so
    // it reads back negative as MInt32 and only the unsigned casts agree.
    EXPECT_EQ(sum.at(200, 200), 200 * 200 * 255);
    EXPECT_EQ(static_cast<MUInt32>(sq.at(200, 200)), static_cast<MUInt32>(200u * 200u * 65025u));
}

TEST(AfIntegral, MismatchedArraysWriteNothing) {
    Gray8 src(4, 3);
    TestImage<MInt32> same(4, 3), good(5, 4), tall(5, 5);
    TestImage<float> fsum(5, 4);
    TestImage<MUInt8> bytes(5, 4);
    // Every output starts at 99, so the final loop proves that no refused call wrote anything.
    for (auto* im : {&same, &good, &tall}) std::fill(im->px.begin(), im->px.end(), 99);
    AfMat s = src.view(AF_8U), sm = same.view(AF_32S), g = good.view(AF_32S), t = tall.view(AF_32S);
    AfMat f = fsum.view(AF_32F), b = bytes.view(AF_8U);
    EXPECT_EQ(afIntegral(&s, &sm, nullptr), AF_ERR_ARGUMENT);   // the source's own size
    EXPECT_EQ(afIntegral(&s, &f, nullptr), AF_ERR_ARGUMENT);    // not 32-bit integers
    EXPECT_EQ(afIntegral(&s, &g, &t), AF_ERR_ARGUMENT);         // squared sums of another size
    EXPECT_EQ(afIntegral(&s, &g, &b), AF_ERR_ARGUMENT);         // squared sums of another type
    EXPECT_EQ(afIntegral(&g, &t, nullptr), AF_ERR_ARGUMENT);    // source not 8-bit
    EXPECT_EQ(afIntegral(nullptr, &g, nullptr), AF_ERR_ARGUMENT);
    for (auto* im : {&same, &good, &tall}) {
        EXPECT_TRUE(std::all_of(im->px.begin(), im->px.end(), [](MInt32 v) { return v == 99; }));
    }
}

TEST(IntegralImage16, AgreesWithBruteForceSumsModulo65536) {
    for (unsigned seed = 600; seed < 610; ++seed) {
        std::mt19937 rng(seed);
        const MInt32 w = 1 + static_cast<MInt32>(rng() % 40), h = 1 + static_cast<MInt32>(rng() % 41);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h);
        Gray8 src(w, h);
        // Even seeds use pixels from 200 to 255 to make the 16-bit sums wrap sooner.
        fillRandom(src, rng, seed % 2 == 0 ? 200 : 0, 255);
        // The caller's 16-bit buffer: (h + 3) rows, the column totals behind row h.
        const MInt32 sumStride = w + 1 + 4;
        // Steps are passed in bytes: two per 16-bit sum entry and four per 32-bit squared entry.
        // The padding columns keep the sentinel only if no row is written past w + 1 entries.
        std::vector<MUInt16> sum(static_cast<std::size_t>(sumStride) * (h + 3), 0xBEEF);
        const MInt32 sqStride = w + 1 + 2;
        std::vector<MUInt32> sq(static_cast<std::size_t>(sqStride) * (h + 1), 0xDEADBEEF);
        const bool withSquares = seed % 3 != 0;
        ASSERT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), sumStride * 2,
                                              withSquares ? sq.data() : nullptr, sqStride * 4, w, h),
                  AF_OK);
        for (int y = 0; y <= h; ++y) {
            for (int x = 0; x <= w; ++x) {
                std::uint64_t s = 0, s2 = 0;
                for (int j = 0; j < y; ++j) {
                    for (int i = 0; i < x; ++i) s += src.at(i, j), s2 += std::uint64_t{src.at(i, j)} * src.at(i, j);
                }
                // Each sum entry must equal the exact rectangle sum modulo 65536, and each squared
                // entry its low 32 bits.
                ASSERT_EQ(sum[static_cast<std::size_t>(y) * sumStride + x], static_cast<MUInt16>(s)) << x << "," << y;
                if (withSquares) {
                    ASSERT_EQ(sq[static_cast<std::size_t>(y) * sqStride + x], static_cast<MUInt32>(s2)) << x << "," << y;
                }
            }
            // Nothing past the row's entries is written.
            for (int x = w + 1; x < sumStride && y <= h; ++x) ASSERT_EQ(sum[static_cast<std::size_t>(y) * sumStride + x], 0xBEEF);
        }
        // The work row behind the rows holds the 32-bit column totals of the whole image.
        const auto* totals = reinterpret_cast<const MUInt8*>(sum.data() + static_cast<std::size_t>(h + 1) * sumStride);
        // The two spare 16-bit rows give 4 x sumStride bytes, which is room for w 32-bit totals.
        // Total x sums columns 0 to x over all rows, which is the unwrapped bottom-row entry at x
        // + 1. memcpy reads it without assuming 4-byte alignment.
        for (int x = 0; x < w; ++x) {
            std::uint32_t column = 0;
            for (int j = 0; j < h; ++j) {
                for (int i = 0; i <= x; ++i) column += src.at(i, j);
            }
            MUInt32 stored;
            std::memcpy(&stored, totals + 4 * x, 4);
            ASSERT_EQ(stored, column) << x;
        }
    }
}

TEST(IntegralImage16, WindowSumsThroughTheWrap) {
    // A 16 x 16 block of 255 sums to 65280: read back exactly from the wrapped 16-bit entries.
    const MInt32 w = 40, h = 40;
    Gray8 src(w, h);
    std::fill(src.px.begin(), src.px.end(), 255);
    std::vector<MUInt16> sum(static_cast<std::size_t>(w + 1) * (h + 3));
    // h + 3 rows leave room for the totals. The step is (w + 1) x 2 bytes with no padding, and
    // null with step 0 skips the squares.
    ASSERT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), (w + 1) * 2, nullptr, 0, w, h), AF_OK);
    auto S = [&](int x, int y) { return sum[static_cast<std::size_t>(y) * (w + 1) + x]; };
    // Every corner entry wraps, but the difference is taken modulo 65536 and 65280 is below 65536.
    // At (24, 24) the corners are 14784, 48192, 48192 and 15808, and 14784 - 48192 - 48192 + 15808
    // = -65792, which is 65280 modulo 65536.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{17, 5}, std::pair{24, 24}}) {
        const auto window = static_cast<MUInt16>(S(x + 16, y + 16) - S(x + 16, y) - S(x, y + 16) + S(x, y));
        EXPECT_EQ(window, 65280) << x << "," << y;
    }
}

TEST(IntegralImage16, RefusesBadArguments) {
    Gray8 src(8, 8);
    // The buffer is (w + 1) x (h + 3) entries of 7, and all of them must survive every refused
    // call.
    std::vector<MUInt16> sum(9 * 11, 7);
    std::vector<MUInt32> sq(9 * 9, 7);
    // Refused in turn: a null source, a sum step below (8 + 1) x 2 = 18 bytes, an odd sum step, a
    // squared step of 32 below 9 x 4 = 36, width 0, and a source step of 4 shorter than the
    // 8-pixel row.
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(nullptr, 8, sum.data(), 18, nullptr, 0, 8, 8), AF_ERR_ARGUMENT);
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), 16, nullptr, 0, 8, 8), AF_ERR_ARGUMENT);
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), 19, nullptr, 0, 8, 8), AF_ERR_ARGUMENT);
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), 18, sq.data(), 32, 8, 8), AF_ERR_ARGUMENT);
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), src.stepBytes(), sum.data(), 18, nullptr, 0, 0, 8), AF_ERR_ARGUMENT);
    EXPECT_EQ(IntegralImage_8u16u_32s_C1R(src.px.data(), 4, sum.data(), 18, nullptr, 0, 8, 8), AF_ERR_ARGUMENT);
    EXPECT_TRUE(std::all_of(sum.begin(), sum.end(), [](MUInt16 v) { return v == 7; }));
}

}  // namespace
