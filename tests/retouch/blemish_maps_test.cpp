// Deblemish's map passes: the structure filter, the soft threshold and the candidate filter.
#include "retouch/blemish_maps.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Map {
    int w, h;
    std::vector<MUInt8> px;
    Map(int w_, int h_, MUInt8 v) : w(w_), h(h_), px(std::size_t(w * h), v) {}
    retouch::MapView view() { return {px.data(), w, w, h}; }
    MUInt8& at(int x, int y) { return px[std::size_t(y * w + x)]; }
    void rect(int x0, int y0, int x1, int y1, MUInt8 v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) at(x, y) = v;
    }
};

TEST(BlemishMaps, InnerRegionByOrientation) {
    const MRECT up = retouch::InnerRegion(100, 80, 1), left = retouch::InnerRegion(100, 80, 2);
    EXPECT_EQ(up.left, 25); EXPECT_EQ(up.top, 40); EXPECT_EQ(up.right, 75); EXPECT_EQ(up.bottom, 60);
    EXPECT_EQ(left.left, 50); EXPECT_EQ(left.top, 20); EXPECT_EQ(left.right, 75); EXPECT_EQ(left.bottom, 60);
    EXPECT_EQ(retouch::InnerRegion(100, 80, 3).right, 50);
    EXPECT_EQ(retouch::InnerRegion(100, 80, 4).bottom, 40);
}

TEST(BlemishMaps, StructureFilterKeepsStrokesAndErasesSpots) {
    MemPool pool(1 << 20);
    Map m(120, 80, 255);
    m.rect(5, 5, 25, 7, 2);     // a brow-like stroke 20 x 2: its box is wider than 14
    m.rect(60, 5, 66, 11, 2);   // a compact 6 x 6 square: too round and full
    m.rect(90, 5, 92, 7, 2);    // 4 pixels: smaller than the limit
    ASSERT_EQ(retouch::StructureFilter(pool.handle(), m.view(), 1), 0);
    EXPECT_EQ(m.at(10, 5), 1);
    EXPECT_EQ(m.at(62, 7), 255);
    EXPECT_EQ(m.at(90, 5), 255);
    EXPECT_EQ(std::count(m.px.begin(), m.px.end(), MUInt8{2}), 0);
}

TEST(BlemishMaps, StructureFilterKeepsNetworksLargerThanItsQueue) {
    // The walk's queue holds 128 * 128 / 64 = 256 entries: a 3 x 88 bar is met in two pieces, the
    // second of them 3 x 4, and both belong to one structure. So does a whole 20 x 20 square.
    MemPool pool(1 << 20);
    Map m(128, 128, 255);
    m.rect(10, 10, 98, 13, 2);
    m.rect(10, 40, 30, 60, 2);
    ASSERT_EQ(retouch::StructureFilter(pool.handle(), m.view(), 1), 0);
    EXPECT_EQ(std::count(m.px.begin(), m.px.end(), MUInt8{1}), 3 * 88 + 20 * 20);
}

TEST(BlemishMaps, SoftThresholdGrowsFromPeaks) {
    MemPool pool(1 << 20);
    Map m(40, 40, 140);
    // A peak of 200 on a ramp down to 140 four samples away.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int d = std::max(std::abs(x - 20), std::abs(y - 20));
            if (d < 4) m.at(x, y) = MUInt8(200 - 15 * d);
        }
    m.at(5, 5) = 120;
    ASSERT_EQ(retouch::SoftThreshold(pool.handle(), m.view()), 0);
    // p = 80 - 52 * 10 / 108 = 76; t = ((195 * 200 + 128) >> 8) = 152: the samples of 155 and up.
    EXPECT_EQ(m.at(20, 20), 0);
    EXPECT_EQ(m.at(23, 20), 0) << "155";
    EXPECT_EQ(m.at(24, 20), 140) << "below the level";
    EXPECT_EQ(m.at(0, 10), 128) << "border";
    EXPECT_EQ(m.at(5, 5), 128) << "below 133";
}

TEST(BlemishMaps, CandidateFilterKeepsSmallRoundBlobs) {
    MemPool pool(1 << 20);
    Map m(128, 128, 255);  // limit 16: 8 inside the inner region with points
    m.rect(10, 10, 13, 13, 0);   // 3 x 3: kept
    m.rect(30, 10, 32, 10 + 1, 0);  // 2 pixels: too small
    m.rect(50, 10, 62, 22, 0);   // 12 x 12: too large
    m.rect(60, 80, 63, 83, 0);   // 3 x 3 in the inner region: 9 > 8, erased
    std::vector<MPOINT> seeds(8);
    const MInt32 n = retouch::CandidateFilter(pool.handle(), m.view(), true, 1, seeds);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(seeds[0].x, 10); EXPECT_EQ(seeds[0].y, 10);
    EXPECT_EQ(m.at(11, 11), 90);
    EXPECT_EQ(m.at(30, 10), 255);
    EXPECT_EQ(m.at(55, 15), 255);
    EXPECT_EQ(m.at(61, 81), 255);
    // A full seed list leaves later blobs as they are.
    Map full(128, 128, 255);
    full.rect(10, 10, 13, 13, 0);
    full.rect(40, 10, 43, 13, 0);
    std::vector<MPOINT> one(1);
    EXPECT_EQ(retouch::CandidateFilter(pool.handle(), full.view(), true, 1, one), 1);
    EXPECT_EQ(full.at(11, 11), 90);
    EXPECT_EQ(full.at(41, 11), 0);
    alloc_hook::reset(1);
    EXPECT_EQ(retouch::CandidateFilter(pool.handle(), full.view(), true, 1, one), -201);
    alloc_hook::reset();
}

}  // namespace
