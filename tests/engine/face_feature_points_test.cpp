/*
 * Tests how faceFeaturePoints links its 95 stored points with the 24 points it shows. Most shown
 * points copy one stored point. Shown points 19 and 22 are the midpoints of the stored pairs 21/26
 * and 32/37. Any change to the shown points is written back, and the write-back sets both ends of
 * each pair to the shown midpoint. The tests cover the empty start, the mapping, a random
 * write-back checked against the table, and change or offset calls whose key index is out of
 * range.
 */
#include "engine/face_feature_points.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using All = std::array<MPOINT, 95>;
using Show = std::array<MPOINT, 24>;

// Each point gets its own value (1000 + i, 2000 + i), so a copy taken from the wrong index shows
// up as a mismatch.
All numbered() {
    All a;
    for (int i = 0; i < 95; ++i) a[i] = {1000 + i, 2000 + i};
    return a;
}

TEST(FaceFeaturePoints, StartsEmpty) {
    faceFeaturePoints f;
    All all;
    // The array is filled with sevens first, so the all-zero result proves that getAllPoint wrote
    // every point of a new object.
    all.fill({7, 7});
    f.getAllPoint(all);
    EXPECT_EQ(all, All{});
    EXPECT_FALSE(f.bNeedUpdate());
    EXPECT_EQ(f.nSmile(), 0);
}

TEST(FaceFeaturePoints, ShownPointsComeFromTheirPoints) {
    faceFeaturePoints f;
    All all = numbered();
    all[21] = {100, 50};
    all[26] = {111, 61};
    all[32] = {-3, 5};
    all[37] = {0, -8};
    f.setAllPoint(all);
    Show show;
    f.getShowPoint(show);
    // Shown slot k copies stored point mapped[k]; -1 marks the two midpoint slots, 19 and 22.
    const int mapped[24] = {3, 15, 39, 42, 45, 48, 51, 54, 57, 60, 67, 70, 75, 78, 81, 84, 89, 93, 19, -1, 24, 29, -1, 34};
    for (int k = 0; k < 24; ++k)
        if (mapped[k] >= 0) {
            EXPECT_EQ(show[k], all[mapped[k]]) << k;
        }
    // Midpoint of 21 and 26 with integer halving: ((100 + 111) / 2, (50 + 61) / 2) = (105, 55).
    EXPECT_EQ(show[19], (MPOINT{105, 55}));
    EXPECT_EQ(show[22], (MPOINT{-1, -1}));  // (-3 + 0) / 2 truncates toward zero; (5 - 8) / 2 too

    f.offsetShowPoint({0, 0}, 0);  // a zero move still writes back: both pair ends on the midpoint
    f.getAllPoint(all);
    EXPECT_EQ(all[21], (MPOINT{105, 55}));
    EXPECT_EQ(all[26], (MPOINT{105, 55}));
    // Both ends of the second pair take show[22], which is (-1, -1).
    EXPECT_EQ(all[32], all[37]);
}

TEST(FaceFeaturePoints, WriteBackTouchesOnlyTheMappedPoints) {
    std::mt19937 rng(42);
    for (int round = 0; round < 20; ++round) {
        faceFeaturePoints f;
        const All before = numbered();
        f.setAllPoint(before);
        Show show;
        // Coordinates are in -2000..1999, so negative values also go through the write-back.
        for (MPOINT& p : show) p = {int(rng() % 4000) - 2000, int(rng() % 4000) - 2000};
        f.setShowPoint(show);
        All after;
        f.getAllPoint(after);
        // Reference: the table written out by hand.
        All want = before;
        const int mapped[24] = {3, 15, 39, 42, 45, 48, 51, 54, 57, 60, 67, 70, 75, 78, 81, 84, 89, 93, 19, -1, 24, 29, -1, 34};
        for (int k = 0; k < 24; ++k)
            if (mapped[k] >= 0) want[mapped[k]] = show[k];
        want[21] = want[26] = show[19];
        want[32] = want[37] = show[22];
        ASSERT_EQ(after, want) << "seed 42, round " << round;
    }
}

// Slot 24 is one past the last shown point and 1000 is far beyond it; neither call moves a shown
// point.
TEST(FaceFeaturePoints, KeyIndexOutOfRangeStillWritesBack) {
    faceFeaturePoints f;
    All all = numbered();
    f.setAllPoint(all);
    Show before;
    f.getShowPoint(before);
    f.changeShowPoint({1, 2}, 24);
    f.offsetShowPoint({5, 5}, 1000);
    Show after;
    f.getShowPoint(after);
    EXPECT_EQ(after, before);
    f.getAllPoint(all);
    EXPECT_EQ(all[21], all[26]);  // the write-back happened

    // Slot 5 is set to (9, 8), then moved by (-1, 1) to (8, 9), and it lands on stored point 48.
    f.changeShowPoint({9, 8}, 5);
    f.offsetShowPoint({-1, 1}, 5);
    f.getAllPoint(all);
    EXPECT_EQ(all[48], (MPOINT{8, 9}));
    f.setBNeedUpdate(true);
    // Negative values are stored and returned as given.
    f.setNSmile(-12);
    EXPECT_TRUE(f.bNeedUpdate());
    EXPECT_EQ(f.nSmile(), -12);
}

}  // namespace
