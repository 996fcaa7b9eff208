/*
 * Pins the selection, partition and histogram helpers to concrete answers: medians of small, tied
 * and random arrays checked against std::sort, the pivot split of Partition_U8, and the maximum
 * and histogram-balance lookups. Random cases use fixed seeds, and the seed and iteration are
 * streamed into each failure message.
 */
#include "imagekit/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(Median, SmallArraysEvenCountsAndBadElementSizes) {
    MUInt8 a[5] = {5, 1, 4, 2, 3};
    EXPECT_EQ(FindMidian(a, 5, kElemU8), 3);
    MUInt8 b[2] = {9, 7};
    // With an even count the answer is the element of rank n/2, the upper of the two middle
    // values: sorted {7, 9} gives 9.
    EXPECT_EQ(FindMidian(b, 2, kElemU8), 9);
    MUInt8 c[3] = {3, 2, 1};
    // An element size that is not a known kind is refused with -1, and the next checks show the
    // array is left unsorted.
    EXPECT_EQ(FindMidian(c, 3, 24), -1);
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(c[2], 1);
    MUInt8 one = 42;
    EXPECT_EQ(FindMidian(&one, 1, kElemU8), 42);
    EXPECT_EQ(FindMidian(&one, 0, kElemU8), -1);
}

TEST(Median, RandomArraysGiveTheElementOfRankHalf) {
    const unsigned seed = 2024;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 500; ++iter) {
        const int n = 1 + static_cast<int>(rng() % 300);
        std::vector<MUInt16> v(n);
        for (auto& x : v) x = static_cast<MUInt16>(rng() % (iter % 2 ? 8 : 65536));  // many ties on odd iterations
        auto sorted = v;
        std::sort(sorted.begin(), sorted.end());
        auto work = v;
        // sorted[n / 2] is the element of rank n/2 counted from zero, which matches the even-count
        // rule above.
        ASSERT_EQ(FindMidian(work.data(), n, kElemU16), sorted[n / 2]) << "seed " << seed << " iter " << iter;
        std::vector<MUInt8> v8(n);
        // The 8-bit run keeps only the low byte of each 16-bit value, so the same random stream
        // also covers bytes.
        for (int i = 0; i < n; ++i) v8[i] = static_cast<MUInt8>(v[i]);
        auto s8 = v8;
        std::sort(s8.begin(), s8.end());
        ASSERT_EQ(FindMidian(v8.data(), n, kElemU8), s8[n / 2]) << "seed " << seed << " iter " << iter;
    }
}

TEST(Partition, PivotSplitsTheRange) {
    std::mt19937 rng(8);
    for (int iter = 0; iter < 200; ++iter) {
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<MUInt8> v(n);
        for (auto& x : v) x = static_cast<MUInt8>(rng() % 6);
        const MUInt8 p = v.back();
        // The pivot is the last element, so the test saves it before the call and then checks the
        // split around the returned index.
        const int i = Partition_U8(v.data(), 0, n - 1);
        ASSERT_EQ(v[i], p);
        for (int k = 0; k < i; ++k) ASSERT_LT(v[k], p);
        for (int k = i + 1; k < n; ++k) ASSERT_GE(v[k], p);
    }
}

TEST(Histogram, MaxIndexMaxAndBalance) {
    const MUInt16 a[4] = {3, 8, 8, 1};
    // On a tie the first index of the largest value wins: 8 sits at both 1 and 2, and 1 is
    // returned.
    EXPECT_EQ(FindMaxIndex(a, 4, kElemU16), 1);
    // The data are 16-bit, but asking for 8-bit elements is refused with -1.
    EXPECT_EQ(FindMaxIndex(a, 4, kElemU8), -1);
    EXPECT_EQ(FindMax(a, 4, kElemU16), 8);
    EXPECT_EQ(FindMax(a, 4, kElemU8), -1);
    const MUInt16 one[1] = {5};
    EXPECT_EQ(FindMaxIndex(one, 1, kElemU16), 0);

    const MUInt16 h1[4] = {1, 1, 1, 1};
    // Expected indices for flat, one-ended and rising histograms; h4 totals 45.
    EXPECT_EQ(FindHistMidian(h1, 4), 1);
    const MUInt16 h2[3] = {0, 0, 10};
    EXPECT_EQ(FindHistMidian(h2, 3), 1);
    const MUInt16 h3[3] = {10, 0, 0};
    EXPECT_EQ(FindHistMidian(h3, 3), 0);
    const MUInt16 h4[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(FindHistMidian(h4, 9), 6);
    EXPECT_EQ(JGetCurrentTime(), 0);
}

}  // namespace
