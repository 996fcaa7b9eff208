/*
 * Tests the conversions between float interface rectangles and points, with y counted up, and
 * integer engine ones, with y counted down, flipped within a given height. It also covers the
 * aliases that share these conversions and the helpers for bounding, comparing, centring and
 * fitting rectangles.
 */
#include "engine/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(Geometry, RectAndPointFlip) {
    // {10, 20, 30, 40} within height 100 gives left 10, right 10 + 30 = 40, top 100 - (20 + 40) =
    // 40 and bottom 100 - 20 = 80.
    const MRECT r = MRECTFromFRect({10.0f, 20.0f, 30.0f, 40.0f}, 100);
    EXPECT_EQ(r, (MRECT{10, 40, 40, 80}));
    EXPECT_EQ(FRectFromMRECT(r, 100), (FRect{10.0f, 20.0f, 30.0f, 40.0f}));
    // 5.7 truncates to 5, and y becomes 100 - 10.2 = 89.8, truncated to 89; going back, 100 - 89 =
    // 11.
    EXPECT_EQ(MPOINTFromFPoint({5.7f, 10.2f}, 100), (MPOINT{5, 89}));
    EXPECT_EQ(FPointFromMPOINT({5, 89}, 100), (FPoint{5.0f, 11.0f}));
    // Engine values survive the trip to the interface and back.
    for (MRECT e : {MRECT{0, 0, 1, 1}, MRECT{-5, 3, 7, 99}, MRECT{120, 7, 900, 640}}) {
        EXPECT_EQ(MRECTFromFRect(FRectFromMRECT(e, 700), 700), e);
    }
    // 1e20 saturates to INT32_MAX and NaN gives 0.
    EXPECT_EQ(MPOINTFromFPoint({1e20f, NAN}, 10), (MPOINT{INT32_MAX, 0}));
}

TEST(Geometry, EveryNameOfARowConvertsAlike) {
    using ToRect = MRECT (*)(const FRect&, MInt32);
    using ToFRect = FRect (*)(const MRECT&, MInt32);
    using ToPoint = MPOINT (*)(const FPoint&, MInt32);
    using ToFPoint = FPoint (*)(const MPOINT&, MInt32);
    // Every alias in a row must give the same value as the plain conversion.
    for (ToRect f : {MRECTFromNSRect, MRECTFromCGRect, RECTFromNSRect, RECTFromCGRect})
        EXPECT_EQ(f({10.0f, 20.0f, 30.0f, 40.0f}, 100), (MRECT{10, 40, 40, 80}));
    for (ToFRect f : {NSRectFromMRECT, CGRectFromMRECT, NSRectFromRECT, CGRectFromRECT})
        EXPECT_EQ(f({10, 40, 40, 80}, 100), (FRect{10.0f, 20.0f, 30.0f, 40.0f}));
    for (ToPoint f : {MPOINTFromNSPoint, MPOINTFromCGPoint, POINTFromNSPoint, POINTFromCGPoint})
        EXPECT_EQ(f({5.7f, 10.2f}, 100), (MPOINT{5, 89}));
    for (ToFPoint f : {NSPointFromMPOINT, CGPointFromMPOINT, NSPointFromPOINT, CGPointFromPOINT})
        EXPECT_EQ(f({5, 89}, 100), (FPoint{5.0f, 11.0f}));
}

TEST(Geometry, BoundingRect) {
    MRECT r{9, 9, 9, 9};
    const MPOINT one[] = {{4, 7}};
    GetOutRectOfPoint(&r, one, 1);
    EXPECT_EQ(r, (MRECT{4, 7, 4, 7}));
    const MPOINT many[] = {{4, 7}, {-2, 10}, {8, 3}};
    GetOutRectOfPoint(&r, many, 3);
    EXPECT_EQ(r, (MRECT{-2, 3, 8, 10}));
    // A count of zero gives the empty rectangle {}.
    GetOutRectOfPoint(&r, many, 0);
    EXPECT_EQ(r, (MRECT{}));
}

TEST(Geometry, AlmostSameRect) {
    const MRECT a{0, 0, 100, 100};
    struct Case {
        MRECT b;
        MInt32 same;
    } cases[] = {
        {{200, 0, 300, 100}, 0},   // disjoint, same size
        {{10, 0, 110, 100}, 1},    // shifted by a tenth of the width
        {{0, 0, 200, 100}, 0},     // contains a with twice its area
        {{0, 0, 100, 100}, 1},
        {{30, 30, 130, 130}, 0},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0},  // widths beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAlmostSameRect(a, c.b), c.same) << c.b.left << "," << c.b.top << "," << c.b.right;
        // Each case is also checked with its arguments swapped, so the test is symmetric.
        EXPECT_EQ(IsAlmostSameRect(c.b, a), c.same);
    }
    const MRECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(IsAlmostSameRect(huge, huge), 1);
    // Every edge off by one still counts as the same; a left edge off by two does not.
    EXPECT_EQ(SameRect(a, {1, -1, 101, 99}), 1);
    EXPECT_EQ(SameRect(a, {2, 0, 100, 100}), 0);
}

TEST(Geometry, CentreAndFit) {
    // The expected centre is x + (w - 1) / 2 + 1 with integer halving: 10 + 49 + 1 = 60 and 20 +
    // 25 + 1 = 46.
    EXPECT_EQ(GetCenterPointFromFRect({10, 20, 100, 51}), (FPoint{10 + 49 + 1.0f, 20 + 25 + 1.0f}));
    MInt32 w = 400, h = 200;
    // 400x200 is scaled by the smaller ratio, 100 / 400 = 0.25, giving 100x50; the tall case gives
    // 50x100.
    EXPECT_FLOAT_EQ(FitInRect(w, h, 100, 100), 0.25f);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    w = 200, h = 400;
    EXPECT_FLOAT_EQ(FitInRect(w, h, 100, 100), 0.25f);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 100);
}

}  // namespace
