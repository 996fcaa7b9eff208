// Deblemish's line geometry: perpendicular points, clipped lines and polygon fills.
#include "retouch/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(PolygonGeometry, PerpendicularPointsAtHalfTheDistance) {
    // Vertical and horizontal segments.
    auto [a, b] = retouch::PerpendPoints({10, 0}, {10, 20}, 10);
    // The vertical segment's midpoint is (10, 10). The points sit d / 2 = 5 to either side, at x 5
    // and 15.
    EXPECT_EQ(a.x, 5); EXPECT_EQ(a.y, 10); EXPECT_EQ(b.x, 15); EXPECT_EQ(b.y, 10);
    std::tie(a, b) = retouch::PerpendPoints({0, 7}, {30, 7}, 8);
    // For the horizontal segment the midpoint is (15, 7), and the points sit d / 2 = 4 above and
    // below it, at y 3 and 11.
    EXPECT_EQ(a.x, 15); EXPECT_EQ(a.y, 3); EXPECT_EQ(b.y, 11);
    // A slanted eye: both points on the perpendicular bisector, d / 2 from the midpoint.
    const MPOINT p{100, 50}, q{140, 60};
    // d is 25, and with integer division d / 2 in the check below is 12, within its tolerance of
    // 1.
    const MInt32 d = (40 + 10) / 2;
    std::tie(a, b) = retouch::PerpendPoints(p, q, d);
    for (const MPOINT& r : {a, b}) {
        const double dist = std::hypot(r.x - 120.0, r.y - 55.0);
        EXPECT_NEAR(dist, d / 2, 1.0);
        const double dot = (r.x - 120.0) * (q.x - p.x) + (r.y - 55.0) * (q.y - p.y);
        // The dot product divided by both lengths is the cosine of the angle to the segment, which
        // is near 0 when the two are perpendicular.
        EXPECT_NEAR(dot / (std::hypot(40.0, 10.0) * dist), 0.0, 0.1) << "perpendicular to the segment";
    }
    EXPECT_GT(a.y, b.y) << "the first point lies on the parallel moved down (+h)";
}

TEST(PolygonGeometry, FillsAQuadrilateralInsideTheMap) {
    const int w = 40, h = 30;
    std::vector<MUInt8> map(std::size_t(w * h), 255);
    const MPOINT quad[4] = {{5, 15}, {20, 5}, {35, 15}, {20, 25}};
    retouch::FillPolygon(map.data(), w, w, h, quad, 0);
    const auto at = [&](int x, int y) { return map[std::size_t(y * w + x)]; };
    EXPECT_EQ(at(20, 15), 0);
    EXPECT_EQ(at(10, 15), 0);
    EXPECT_EQ(at(20, 6), 0);
    EXPECT_EQ(at(6, 6), 255);
    EXPECT_EQ(at(34, 24), 255);
    // The outline itself is filled, so the pixel at the vertex is 0.
    EXPECT_EQ(at(20, 25), 0) << "the outline's bottom vertex";
    // Vertices outside the map: the outline is clipped and nothing is written outside the map.
    std::vector<MUInt8> guard(std::size_t((w + 2) * (h + 2)), 255);
    const MPOINT wide[4] = {{-10, 15}, {20, -5}, {50, 15}, {20, 35}};
    // The map sits one row and one column into a buffer of pitch w + 2. An untouched ring
    // therefore shows that clipping kept every write inside the map.
    retouch::FillPolygon(guard.data() + (w + 2) + 1, w + 2, w, h, wide, 0);
    for (int x = 0; x < w + 2; ++x) EXPECT_EQ(guard[std::size_t(x)], 255) << "row above the map";
    for (int x = 0; x < w + 2; ++x) EXPECT_EQ(guard[std::size_t((h + 1) * (w + 2) + x)], 255) << "row below the map";
    for (int y = 0; y < h + 2; ++y) {
        EXPECT_EQ(guard[std::size_t(y * (w + 2))], 255) << "column left of the map";
        EXPECT_EQ(guard[std::size_t(y * (w + 2) + w + 1)], 255) << "column right of the map";
    }
    EXPECT_GT(std::count(guard.begin(), guard.end(), MUInt8{0}), 0);
    // One point sets a pixel; two draw a line.
    std::vector<MUInt8> small(std::size_t(w * h), 255);
    const MPOINT one[1] = {{3, 4}};
    retouch::FillPolygon(small.data(), w, w, h, one, 9);
    EXPECT_EQ(small[std::size_t(4 * w + 3)], 9);
    const MPOINT two[2] = {{0, 0}, {10, 5}};
    retouch::FillPolygon(small.data(), w, w, h, two, 7);
    EXPECT_EQ(small[std::size_t(0)], 7);
    EXPECT_EQ(small[std::size_t(5 * w + 10)], 7);
    // The line from (0, 0) to (10, 5) takes one pixel per column, 11 in all. The single point was
    // set to 9, not 7, so it is not counted.
    EXPECT_EQ(std::count(small.begin(), small.end(), MUInt8{7}), 11);
}

}  // namespace
