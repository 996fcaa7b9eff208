/*
 * Tests the span, orientation-code and affine-matrix helpers. Spans are start and length pairs
 * combined by intersection, union and difference. Orientation codes 1 to 8 give matrices for a
 * given raw size, and out-of-range codes give the identity or 0. Matrices multiply, invert with or
 * without a singularity check, convert to a column-major OpenGL array and round outward to whole
 * pixels.
 */
#include "canvas/pp_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

TEST(PPGeometry, Spans) {
    // Disjoint spans intersect to an empty span that keeps the second span's start.
    EXPECT_EQ(PP_SpanIntersection({0, 10}, {20, 5}).length, 0);
    EXPECT_EQ(PP_SpanIntersection({0, 10}, {20, 5}).start, 20);  // the start is kept
    EXPECT_EQ(PP_SpanIntersection({0, 10}, {5, 10}), (PP_Span{5, 5}));
    EXPECT_EQ(PP_SpanUnion({0, 10}, {20, 5}), (PP_Span{0, 25}));
    // PP_SpanDifference gives what the second span adds to the first: its tail past the first, its
    // head before it, or the union when neither alone fits.
    EXPECT_EQ(PP_SpanDifference({0, 10}, {0, 25}), (PP_Span{10, 15}));
    EXPECT_EQ(PP_SpanDifference({0, 25}, {0, 25}), (PP_Span{0, 0}));
    EXPECT_EQ(PP_SpanDifference({0, 0}, {0, 25}), (PP_Span{0, 25}));
    EXPECT_EQ(PP_SpanDifference({10, 20}, {0, 15}), (PP_Span{0, 10}));  // head of b before a
    EXPECT_EQ(PP_SpanDifference({30, 5}, {0, 10}), (PP_Span{0, 35}));  // neither: the union
}

TEST(PPGeometry, OrientationMatricesAndTables) {
    // Code 6 on a 100 x 50 image sends the raw origin to x 50 and turns the whole rect into 50 x
    // 100.
    const PPImageMatrix m6 = PPImageMatrixForTransformation(6, 100, 50);
    EXPECT_EQ(PP_TransformPoint(m6, {0, 0}), (PPPoint{50, 0}));
    EXPECT_EQ(PP_TransformRect(m6, {0, 0, 100, 50}), (PPRect{0, 0, 50, 100}));
    // Code 9 is out of range, so it gives the identity matrix and an inverse of 0. Any combination
    // with it, or with 12, gives 0.
    EXPECT_EQ(PPImageMatrixForTransformation(9, 10, 10), PPImageMatrix{});
    EXPECT_EQ(PP_InverseOfTransformation(6), 8u);
    EXPECT_EQ(PP_InverseOfTransformation(9), 0u);
    EXPECT_EQ(PPCombineTransformations(1, 8), 8u);
    EXPECT_EQ(PPCombineTransformations(8, 8), 3u);
    EXPECT_EQ(PPCombineTransformations(6, 8), 1u);
    EXPECT_EQ(PPCombineTransformations(9, 1), 0u);
    EXPECT_EQ(PPCombineTransformations(2, 12), 0u);
    // On a square, the combination and the inverse agree with composing the matrices.
    for (MUInt32 f = 0; f <= 8; ++f) {
        const PPImageMatrix mf = PPImageMatrixForTransformation(f, 10, 10);
        EXPECT_EQ(PP_MultiplyMatrices(PPImageMatrixForTransformation(PP_InverseOfTransformation(f), 10, 10), mf),
                  PPImageMatrix{}) << f;
        for (MUInt32 s = 0; s <= 8; ++s) {
            const PPImageMatrix both = PP_MultiplyMatrices(PPImageMatrixForTransformation(s, 10, 10), mf);
            // The code for f followed by s must match PP_MultiplyMatrices with the matrix of s
            // first and the matrix of f second.
            EXPECT_EQ(PPImageMatrixForTransformation(PPCombineTransformations(f, s), 10, 10), both) << f << " then " << s;
        }
    }
}

TEST(PPGeometry, MatrixOperations) {
    // Maps 200 x 100 at the origin onto 100 x 50 at (10, 20), so the far corner (200, 100) goes to
    // (110, 70).
    const PPImageMatrix r = PP_TransformRectToRectMatrix({0, 0, 200, 100}, {10, 20, 100, 50});
    EXPECT_EQ(PP_TransformPoint(r, {200, 100}), (PPPoint{110, 70}));
    // A fixed seed gives the same 200 matrices on every run.
    const std::uint32_t seed = 99;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> v(-4, 4);
    for (int i = 0; i < 200; ++i) {
        const PPImageMatrix a{v(rng), v(rng), v(rng), v(rng), v(rng), v(rng)};
        // Matrices whose determinant is below 0.5 in size are skipped, so the inverse stays within
        // the 1e-4 tolerance.
        if (std::fabs(a.a * a.d - a.b * a.c) < 0.5f) continue;
        const PPImageMatrix id = PP_MultiplyMatrices(a, PP_InverseMatrix(a));
        EXPECT_NEAR(id.a, 1, 1e-4) << "seed " << seed;
        EXPECT_NEAR(id.b, 0, 1e-4);
        EXPECT_NEAR(id.tx, 0, 1e-4);
        EXPECT_NEAR(id.c, 0, 1e-4);
        EXPECT_NEAR(id.d, 1, 1e-4);
        EXPECT_NEAR(id.ty, 0, 1e-4);
    }
    float gl[16];
    PP_GLMatrix({1, 2, 3, 4, 5, 6}, gl);
    // Column-major 4 x 4: the third and sixth values form the translation column, and the z row
    // and column stay identity.
    const float want[16] = {1, 4, 0, 0, 2, 5, 0, 0, 0, 0, 1, 0, 3, 6, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gl[i], want[i]);
    // Rounded outward: 0.5..2.5 becomes 0..3 and 1.2..3.2 becomes 1..4. A zero-width rect becomes
    // empty.
    EXPECT_EQ(PP_IntegralRect({0.5f, 1.2f, 2, 2}), (PPRect{0, 1, 3, 3}));
    EXPECT_EQ(PP_IntegralRect({3, 3, 0, 5}), PPRect{});
}

TEST(PPGeometry, CheckedInverseRefusesSingularMatrices) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        PPImageMatrix m;
        bool invertible;
    } cases[] = {
        {{2, 0, 10, 0, 4, -8}, true},
        {{0, -1, 50, 1, 0, 0}, true},                                                // a quarter turn
        {PP_TransformRectToRectMatrix({0, 0, 0, 0}, {200, 150, 400, 300}), false},  // empty image
        {PP_TransformRectToRectMatrix({0, 0, 400, 300}, {0, 0, 0, 300}), false},    // zero-sized target
        {{1, 2, 0, 2, 4, 0}, false},                                                 // rows proportional
        {{inf, 0, 0, 0, 1, 0}, false},
        {{1e-30f, 0, 0, 0, 1e-30f, 0}, false},  // determinant underflows to zero
    };
    // The refused cases have a zero determinant from mapping an empty or zero-sized rect,
    // proportional rows, an infinite entry, or 1e-30 squared underflowing to 0.
    for (const auto& c : cases) {
        // Filled with 7s so that a refused inversion can be seen to leave out untouched.
        PPImageMatrix out{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(PP_InverseMatrixChecked(c.m, out), c.invertible) << c.m.a << " " << c.m.b << " " << c.m.c;
        if (c.invertible) {
            // An accepted inverse must bring (3, 5) back to itself after the forward matrix.
            const PPPoint p = PP_TransformPoint(out, PP_TransformPoint(c.m, {3, 5}));
            EXPECT_NEAR(p.x, 3, 1e-4);
            EXPECT_NEAR(p.y, 5, 1e-4);
        } else {
            EXPECT_EQ(out, (PPImageMatrix{7, 7, 7, 7, 7, 7}));  // left as it was
        }
    }
}

}  // namespace
