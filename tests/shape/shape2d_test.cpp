/*
 * Tests the Shape2D point-list helpers: making and freeing records in a pool or on the C heap
 * (null handle), moving and scaling, bounding boxes, copying index ranges out and back, the
 * ring-cache median, distances and set means. HeapShape keeps test shapes on the C heap, and
 * MemPool lets a test exhaust a fixed capacity. Most expectations use tolerance 0 because their
 * float arithmetic is exact.
 */
#include "shape/shape2d.h"

#include "platform/pool_ptr.h"
#include "shape_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ShapeRecords, MadeZeroFromStalePoolAndFreedToNull) {
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    // The 0xA5 bytes are freed back to the pool, so the zero points below must come from
    // makeShape2D itself.
    dirtyPool(pool.handle(), 4096);
    Shape2D* s = makeShape2D(pool.handle(), 40);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(s->points[i].x + s->points[i].y, 0.0f);
    freeShape2D(pool.handle(), &s);
    EXPECT_EQ(s, nullptr);
    freeShape2D(pool.handle(), &s);  // a null record is accepted

    Shape2DSet* set = makeShape2DSet(pool.handle(), 3, 5);
    ASSERT_NE(set, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(set->shapes[k].count, 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(set->shapes[k].points[i].x, 0.0f);
    }
    // The set holds 3 × 5 points, and writing the very last one must stay inside the record.
    set->shapes[2].points[4] = {1.0f, 2.0f};  // the last point of the last shape is in bounds
    freeShape2DSet(pool.handle(), &set);
    EXPECT_EQ(set, nullptr);

    EXPECT_EQ(makeShape2D(pool.handle(), -1), nullptr);
    EXPECT_EQ(makeShape2D(pool.handle(), 1 << 20), nullptr);  // more than the pool holds
    // Counts whose product no record can hold are refused before any byte count is formed.
    EXPECT_EQ(makeShape2DSet(nullptr, 1 << 20, 1 << 20), nullptr);
    EXPECT_EQ(makeShape2DSet(nullptr, 2, -1), nullptr);
}

TEST(ShapeGeometry, MovesScalesAndBoxes) {
    HeapShape s{{2, 3}, {6, 3}, {4, 11}};
    float cx, cy;
    // The centroid is ((2+6+4)/3, (3+3+11)/3). The bounding box is 4 wide and 8 tall, so the
    // width-to-height rate is 0.5.
    cogShape2D(s.get(), &cx, &cy);
    EXPECT_EQ(cx, 4.0f);
    EXPECT_EQ(cy, 17.0f / 3.0f);
    EXPECT_EQ(ShapeWHRate(s.get()), 0.5f);

    HeapShape t(3);
    fitShape2Rect(s.get(), t.get(), 100, 200, 16, 40);  // box 4 x 8 scaled by 16 / 8
    expectShapeNear(t.get(), HeapShape{{100, 200}, {108, 200}, {104, 216}}.get(), 0);

    HeapShape z{{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    // The zoom scales about the centroid (2,2), so (1,1) becomes 2 + 2·(1 − 2) = 0.
    zoomShape2D(z.get(), 2.0f);
    expectShapeNear(z.get(), HeapShape{{0, 0}, {4, 0}, {4, 4}, {0, 4}}.get(), 0);

    HeapShape point{{5, 5}, {5, 5}};
    HeapShape onto(2);
    fitShape2Rect(point.get(), onto.get(), 7, 9, 10, 10);  // a single-point box lands on (x, y)
    expectShapeNear(onto.get(), HeapShape{{7, 9}, {7, 9}}.get(), 0);
    // A box of zero size gives a rate of 0 rather than a division result.
    EXPECT_EQ(ShapeWHRate(point.get()), 0.0f);

    // Returns a newly made shape shifted so its smallest x and y are 0, which the caller frees.
    // (2,3) goes to (0,0).
    Shape2D* moved = ShapeMoveToZero(nullptr, s.get());
    expectShapeNear(moved, HeapShape{{0, 0}, {4, 0}, {2, 8}}.get(), 0);
    freeShape2D(nullptr, &moved);
}

TEST(ShapeGeometry, ScaleTranslateCloneAndExtremes) {
    HeapShape s{{2, -3}, {6.5f, 3}, {-4, 11}};
    // Factor 1 copies (the searchers fill their reference shape this way); in place is allowed.
    HeapShape copy(3);
    scaleShape2D(s.get(), copy.get(), 1.0f);
    expectShapeNear(copy.get(), s.get(), 0);
    // A factor of −2 maps (6.5, 3) to (−13, −6), computed in place.
    scaleShape2D(copy.get(), copy.get(), -2.0f);
    expectShapeNear(copy.get(), HeapShape{{-4, 6}, {-13, -6}, {8, -22}}.get(), 0);
    transShape2D(s.get(), copy.get(), 10, -1);
    expectShapeNear(copy.get(), HeapShape{{12, -4}, {16.5f, 2}, {6, 10}}.get(), 0);

    EXPECT_EQ(GetShapeMinX(s.get()), -4.0f);
    EXPECT_EQ(GetShapeMaxX(s.get()), 6.5f);
    EXPECT_EQ(GetShapeMinY(s.get()), -3.0f);
    EXPECT_EQ(GetShapeMaxY(s.get()), 11.0f);

    MemPool pool(1 << 12);
    Shape2D* clone = cloneShape2D(pool.handle(), s.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->points, s->points);  // its own points
    expectShapeNear(clone, s.get(), 0);
    freeShape2D(pool.handle(), &clone);
    HeapShape huge(1000);
    // 1000 points do not fit in the 4096-byte pool, so the clone is refused.
    EXPECT_EQ(cloneShape2D(pool.handle(), huge.get()), nullptr);  // the pool cannot hold it

    // One index range out and back.
    HeapShape big{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    HeapShape mid(3);
    // The range 1..3 is inclusive, so 3 points are copied.
    ExtractSubShape2(big.get(), mid.get(), 1, 3);
    expectShapeNear(mid.get(), HeapShape{{1, 1}, {2, 2}, {3, 3}}.get(), 0);
    mid[2] = {-7, -7};
    SaveSubShape2(big.get(), mid.get(), 1, 3);
    expectShapeNear(big.get(), HeapShape{{0, 0}, {1, 1}, {2, 2}, {-7, -7}, {4, 4}}.get(), 0);
}

TEST(ShapeGeometry, MirrorDenoiseAndSubShapes) {
    HeapShape s{{10, 1}, {30, 2}, {50, 3}, {20, 4}};
    HeapShape m(4);
    const MInt32 left[] = {0, 3}, right[] = {2, 1};
    // Each listed pair swaps places, and x becomes 100 − x with y kept. s[2] = (50,3) lands in
    // slot 0 as (50,3), and s[3] = (20,4) lands in slot 1 as (80,4).
    MirrorShape(s.get(), m.get(), 100, 0, left, right, 2);
    expectShapeNear(m.get(), HeapShape{{50, 3}, {80, 4}, {90, 1}, {70, 2}}.get(), 0);

    HeapShape ref{{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    HeapShape noisy{{1.9f, -2}, {2, 0.5f}, {-3, 5}, {0, 0}};
    // Coordinates 2.0 or more away from the reference snap to it, and nearer ones stay: 1.9 and
    // 0.5 stay, while −2, 2, −3 and 5 become 0.
    ShapeDenoise(ref.get(), noisy.get(), 2.0f);
    expectShapeNear(noisy.get(), HeapShape{{1.9f, 0}, {0, 0.5f}, {0, 0}, {0, 0}}.get(), 0);

    HeapShape big{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    const MInt32 starts[] = {1, 5}, ends[] = {2, 6};
    HeapShape sub(4);
    // Two inclusive ranges, [1,2] and [5,6], are joined into 4 points. Saving them back leaves
    // index 3 alone.
    ExtractSubShape(big.get(), sub.get(), 2, starts, ends);
    expectShapeNear(sub.get(), HeapShape{{1, 1}, {2, 2}, {5, 5}, {6, 6}}.get(), 0);
    for (int i = 0; i < 4; ++i) sub[i].x += 100;
    SaveSubShape(big.get(), sub.get(), 2, starts, ends);
    EXPECT_EQ(big[2].x, 102);
    EXPECT_EQ(big[3].x, 3);
    EXPECT_EQ(big[6].x, 106);

    MInt32 list[] = {10, 11, 12, 13, 14};
    MInt32 part[2];
    ExtractSubList(list, part, 1, starts, ends);
    EXPECT_EQ(part[0], 11);
    EXPECT_EQ(part[1], 12);
    part[1] = -1;
    SaveSubList(list, part, 1, starts, ends);
    EXPECT_EQ(list[2], -1);

    const MInt32 pick[] = {6, 0};
    HeapShape two(2);
    // Points are picked by an index list, in the list's order.
    GetSubShape(big.get(), two.get(), pick);
    EXPECT_EQ(two[0].y, 6);
    EXPECT_EQ(two[1].y, 0);

    float v[8];
    Shape2Vector(s.get(), v);
    // The vector holds all x values first and then all y values, so v[5] is point 1's y.
    EXPECT_EQ(v[1], 30);
    EXPECT_EQ(v[5], 2);
    HeapShape back(4);
    Vector2Shape(v, back.get());
    expectShapeNear(back.get(), s.get(), 0);
}

TEST(ShapeGeometry, MedianFilterOverTheRing) {
    // Three slots of a one-point shape. Each filter call stores the shape in the next slot and
    // replaces it with the per-coordinate median of the ring.
    ShapeCache* cache = makeShapeCache(nullptr, 3, 1);
    ASSERT_NE(cache, nullptr);
    HeapShape zero{{0, 0}};
    fillShapeCache(cache, zero.get());
    // Ring after each call: {5,0,0} -> median 0; {5,9,0} -> 5; {5,9,7} -> 7; {1,9,7} -> 7.
    const float in[] = {5, 9, 7, 1};
    const float want[] = {0, 5, 7, 7};
    for (int k = 0; k < 4; ++k) {
        HeapShape s{{in[k], -in[k]}};
        ShapeMedianFilter(cache, s.get());
        EXPECT_EQ(s[0].x, want[k]) << k;
        EXPECT_EQ(s[0].y, -want[k]) << k;
    }
    // Four calls into three slots wrap the write index round to 1.
    EXPECT_EQ(cache->next, 1);
    freeShapeCache(nullptr, &cache);
    EXPECT_EQ(cache, nullptr);
}

TEST(ShapeGeometry, DistancesLinesAndMeans) {
    EXPECT_NEAR(PntDist2(0, 0, 3, 4), 5.0f, 5e-5f);
    EXPECT_NEAR(dist_pnt2line(0, 5, -10, 0, 10, 0), 5.0f, 1e-4f);
    EXPECT_NEAR(dist_pnt2line(3, 4, 0, 0, 0, 0), 5.0f, 1e-4f);  // degenerate line: distance to the point
    // The two vectors are (2,3) and (5−1, 2−1) = (4,1), so the dot product is 8 + 3 = 11.
    EXPECT_EQ(vector_dot_mul(0, 0, 2, 3, 1, 1, 5, 2), 11.0f);
    EXPECT_NEAR(vector_project(0, 0, 2, 3, 0, 0, 3, 4), 18.0f / 5.0f, 1e-4f);
    // A second vector of zero length projects to 0.
    EXPECT_EQ(vector_project(0, 0, 2, 3, 1, 1, 1, 1), 0.0f);
    EXPECT_EQ(AngLine2X(2, 5, 2, 9), 0.0f);
    EXPECT_NEAR(AngLine2X(0, 0, 1, 1), 45.0f, 1e-3f);

    HeapShape a{{1, 1}, {4, 5}}, b{{1, 1}, {1, 1}};
    EXPECT_NEAR(ShapeDist(a.get(), b.get()), 5.0f, 5e-5f);
    EXPECT_NEAR(PntDist(a.get(), 1, 0), 5.0f, 5e-5f);
    EXPECT_NEAR(PntDist3(a[0], ShapePoint{13, -4}), 13.0f, 1e-4f);
    HeapShape lin(2);
    float len[2];
    // Each point becomes a + 0.5·(a − b): (4,5) and (1,1) give (5.5, 7). len holds the distance
    // between each pair of points.
    LinearShape(lin.get(), a.get(), b.get(), 0.5f, len);
    expectShapeNear(lin.get(), HeapShape{{1, 1}, {5.5f, 7}}.get(), 0);
    EXPECT_NEAR(len[1], 5.0f, 5e-5f);

    Shape2DSet* set = makeShape2DSet(nullptr, 2, 2);
    copyShape2D(&set->shapes[0], a.get());
    copyShape2D(&set->shapes[1], b.get());
    // The mean is made fresh: ((1+1)/2, (1+1)/2) and ((4+1)/2, (5+1)/2).
    Shape2D* mean = ShapeSetMean(nullptr, set);
    expectShapeNear(mean, HeapShape{{1, 1}, {2.5f, 3}}.get(), 0);
    ShapeSetMean2(set, mean);  // adds onto what the mean already holds: (mean + a + b) / 2
    expectShapeNear(mean, HeapShape{{1.5f, 1.5f}, {3.75f, 4.5f}}.get(), 0);
    freeShape2D(nullptr, &mean);
    freeShape2DSet(nullptr, &set);
}

}  // namespace
