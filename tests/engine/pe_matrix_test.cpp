#include "engine/pe_matrix.h"
#include "engine/convert.h"

#include <gtest/gtest.h>

#include <random>

namespace {

tagDPOINT apply(const PEMatrix3& m, double x, double y) {
    tagDPOINT p{x, y};
    PEMatrix::CalcPoint(p, m);
    return p;
}

TEST(PEMatrix, QuarterTurnsAreExact) {
    PEMatrix3 m;
    PEMatrix::CalcATransform(m, 1, 1, 90, 0, 0);
    EXPECT_EQ(apply(m, 1, 0).x, 0.0);
    EXPECT_EQ(apply(m, 1, 0).y, -1.0);
    EXPECT_EQ(apply(m, 0, 1).x, 1.0);
    EXPECT_EQ(apply(m, 0, 1).y, 0.0);
    // -90 degrees: quarter index -1 taken as 3, (c, s) = (0, -1).
    PEMatrix::CalcATransform(m, 1, 1, -90, 0, 0);
    EXPECT_EQ(apply(m, 1, 0).x, 0.0);
    EXPECT_EQ(apply(m, 1, 0).y, 1.0);
    // 30 degrees uses the cosine and sine, scale then rotate then translate.
    PEMatrix::CalcATransform(m, 2, 3, 30, 5, 7);
    const double a = 30 * PEMatrix::kPi / 180;
    const tagDPOINT p = apply(m, 1, 1);
    EXPECT_DOUBLE_EQ(p.x, 2 * std::cos(a) + 3 * std::sin(a) + 5);
    EXPECT_DOUBLE_EQ(p.y, -2 * std::sin(a) + 3 * std::cos(a) + 7);
}

TEST(PEMatrix, ProductInPlaceEqualsSeparateProduct) {
    PEMatrix3 a, t, sep;
    PEMatrix::CalcATransform(a, 1.5, 0.5, 33, 4, -2);
    PEMatrix::CalcATransform(t, 2, 2, -71, -9, 3);
    PEMatrix::MultMatrix(sep, a, t);
    PEMatrix::MultMatrix(a, a, t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(a.m[i][j], sep.m[i][j]);
    // a x b applies a first, then b.
    PEMatrix3 s, tr, both;
    PEMatrix::CalcATransform(s, 2, 2, 0, 0, 0);
    PEMatrix::CalcATransform(tr, 1, 1, 0, 10, 0);
    PEMatrix::MultMatrix(both, s, tr);
    EXPECT_EQ(apply(both, 1, 0).x, 12.0);
}

TEST(PEMatrix, RectBounds) {
    PEMatrix3 m;
    SRect32 r;
    ASSERT_TRUE(PEMatrix::CalcRectBounds(&r, m));
    EXPECT_EQ(r, (SRect32{-1, -1, 1, 1}));
    PEMatrix::CalcATransform(m, 10, 4, 90, 100, 50);
    ASSERT_TRUE(PEMatrix::CalcRectBounds(&r, m));
    EXPECT_EQ(r, (SRect32{98, 45, 102, 55}));
    EXPECT_FALSE(PEMatrix::CalcRectBounds(nullptr, m));
    PEMatrix::Offset(m, 1, -1);
    EXPECT_EQ(m.m[2][0], 101);
    EXPECT_EQ(m.m[2][1], 49);
}

TEST(PEMatrix, InverseWithFullPivoting) {
    // Zero on the diagonal, full rank: only full pivoting gets this right.
    double a[9] = {0, 2, 1, 1, 0, 3, 4, 1, 0};
    const double orig[9] = {0, 2, 1, 1, 0, 3, 4, 1, 0};
    ASSERT_TRUE(PEMatrix::InverseMatrix(a, 3));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += orig[i * 3 + k] * a[k * 3 + j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-5, 5);
    for (int n = 1; n <= 6; ++n) {
        std::vector<double> m(n * n), inv;
        for (double& v : m) v = d(rng);
        inv = m;
        ASSERT_TRUE(PEMatrix::InverseMatrix(inv.data(), n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double sum = 0;
                for (int k = 0; k < n; ++k) sum += m[i * n + k] * inv[k * n + j];
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-9) << "n " << n;
            }
    }
    double singular[4] = {1, 2, 2, 4};
    EXPECT_FALSE(PEMatrix::InverseMatrix(singular, 2));
}

TEST(PEMatrix, CropBackMappingReversesTheCrop) {
    // A crop of 200 x 100 around (500, 300), turned by 30 degrees and scaled by 2: its centre maps to
    // the centre in the photo and a point one unit right of it lies half a unit away, turned back.
    PEMatrix3 m;
    DoOffsetResizeRotateCropBack({500, 300}, 2, 2, 30, {0, 0, 200, 100}, m);
    const tagDPOINT c = apply(m, 100, 50);
    EXPECT_NEAR(c.x, 500, 1e-9);
    EXPECT_NEAR(c.y, 300, 1e-9);
    const tagDPOINT p = apply(m, 102, 50);
    const double a = -30 * PEMatrix::kPi / 180;
    EXPECT_NEAR(p.x, 500 + std::cos(a), 1e-9);
    EXPECT_NEAR(p.y, 300 - std::sin(a), 1e-9);
}

}  // namespace
