// The engine's numbers: square roots, table trigonometry, the generator, matrix inverses and grey
// morphology, each against its exact rule or a brute-force reference.
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr float kPiF = 3.1415927f;

// Width 65535 is the largest root a 32-bit input can have, since 65536 squared is 2^32; 65535
// squared minus one sits just below a perfect square and must give 65534.
TEST(MakeupMaths, IntegerRootIsTheFloorForEveryWidth) {
    const std::pair<MUInt32, MUInt32> cases[] = {{0, 0}, {15, 3}, {16, 4}, {0xFFFFFFFFu, 65535}, {65535u * 65535u, 65535}, {65535u * 65535u - 1, 65534}};
    for (auto [x, r] : cases) EXPECT_EQ(afmLSQRT(x), r) << x;
    std::mt19937 rng(21);
    for (int i = 0; i < 100000; ++i) {
        const MUInt32 x = rng();
        // The root is widened to 64 bits so that (r + 1) squared, which is 2^32 when r is 65535,
        // does not wrap before the comparison.
        const MUInt64 r = afmLSQRT(x);
        ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << "seed 21, x " << x;
    }
}

TEST(MakeupMaths, FloatRootIsCloseAfterThreeSteps) {
    // The tolerance adds an absolute term to the relative one so that x = 0, where sqrt(x) is
    // zero, can still pass.
    for (float x : {0.0f, 1e-6f, 0.25f, 1.0f, 2.0f, 1000.0f, 123456.0f}) EXPECT_NEAR(afmFSQRT(x), std::sqrt(x), 1e-6f * std::sqrt(x) + 1e-6f) << x;
    EXPECT_EQ(afmFSQRT(1.0f), 1.0f);
}

TEST(MakeupMaths, TablesFollowTheFloorRule) {
    const MUInt16* s = afmSinTable();
    const MUInt16* c = afmCosTable();
    // Pointer equality means the sine table has 361 entries and the cosine table starts right
    // after it in the same storage.
    EXPECT_EQ(s, afmCosTable() - 361);  // the cosine table follows the sine table
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[120], 511);  // 1024 sin 30 degrees is a hair below 512 in double
    EXPECT_EQ(s[360], 1024);
    EXPECT_EQ(c[0], 1024);
    EXPECT_EQ(c[240], 512);
    // Entry i stands for i / 4 degrees, so 359 is 89.75 degrees: 1024 times cos 89.75 degrees is
    // about 4.47, floored to 4.
    EXPECT_EQ(c[359], 4);
    EXPECT_EQ(c[360], 0);
    for (int i = 0; i <= 360; ++i) {
        // Entries 0 to 360 cover 0 to 90 degrees in quarter-degree steps, each compared with the
        // floor of 1024 times the double-precision value.
        ASSERT_EQ(s[i], static_cast<MUInt16>(std::floor(1024 * std::sin(i / 4.0 * kDeg)))) << i;
        ASSERT_EQ(c[i], static_cast<MUInt16>(std::floor(1024 * std::cos(i / 4.0 * kDeg)))) << i;
    }
}

TEST(MakeupMaths, TrigonometryKeepsItsTableSteps) {
    struct Case {
        const char* what;
        float got;
        float want;
    };
    const float deg = kPiF / 180.0f;
    // The expected values carry the tables' floor: sin 30 is the table's 511 over 1024, and acos
    // steps in quarter degrees, giving 89.75 for 0 and 90.25 for a tiny negative input.
    const Case cases[] = {
        {"sin 30", afmFSIN(kPiF / 6), 511.0f / 1024.0f},
        {"sin 90 exactly", afmFSIN(90.0f * kPiF / 180.0f), 1.0f},
        {"sin 270 exactly", afmFSIN(270.0f * kPiF / 180.0f), -1.0f},
        {"sin 0", afmFSIN(0.0f), 0.0f},
        {"sin -30", afmFSIN(-kPiF / 6), -511.0f / 1024.0f},
        {"acos 1", afmFACOS(1.0f), 0.0f},
        {"acos 0.5", afmFACOS(0.5f), 60.0f * kPiF / 180.0f},
        {"acos 0", afmFACOS(0.0f), 89.75f * kPiF / 180.0f},
        {"acos -0.0001", afmFACOS(-0.0001f), 90.25f * kPiF / 180.0f},
        {"acos -1", afmFACOS(-1.0f), 180.0f * kPiF / 180.0f},
        {"atan 1", afmFATAN(1.0f), 45.0f * kPiF / 180.0f},
        {"atan -1", afmFATAN(-1.0f), -45.0f * kPiF / 180.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.got, c.want) << c.what;
    EXPECT_LT(afmFCOS(-100.0f * deg), 0.0f);
    EXPECT_GT(afmFCOS(90.5f * deg), 0.0f);  // the sign follows whole degrees
    EXPECT_LT(afmFCOS(91.5f * deg), 0.0f);
    // The 2e-3 tolerance allows about two steps of 1/1024 from the floored table.
    EXPECT_NEAR(afmFCOS(60.0f * deg), 0.5f, 2e-3f);
    // The inverse cosine picks the nearest table entry: within a third of a degree, except near 1
    // where neighbouring entries share one value.
    for (int i = 0; i <= 1024; ++i) {
        const float x = i / 1024.0f;
        ASSERT_NEAR(afmFACOS(x) / deg, std::acos(x) / deg, x < 0.95f ? 0.3 : 1.5) << x;
    }
}

TEST(MakeupMaths, RandomTakesThreeSteps) {
    MUInt32 state = 0;
    // A linear congruential step with multiplier 1103515245 and increment 12345; from a zero state
    // the first step gives exactly 12345.
    const MUInt32 s1 = 12345u, s2 = s1 * 1103515245u + 12345u, s3 = s2 * 1103515245u + 12345u;
    const MUInt32 r = afmRANDOM(&state);
    EXPECT_EQ(state, s3);
    // Bits 16 and up of the three states are packed as 11 + 10 + 10 bits, 31 in all, which is why
    // the result stays below 2^31.
    EXPECT_EQ(r, (((s1 >> 16) & 0x7FFu) << 20) | (((s2 >> 16) & 0x3FFu) << 10) | ((s3 >> 16) & 0x3FFu));
    EXPECT_LT(r, 1u << 31);
}

TEST(MakeupMaths, MatrixInverseLeavesSingularMatricesAlone) {
    const float a2[4] = {1e-7f, 0, 0, 1};  // determinant 1e-7: below the 2 x 2 limit
    float d2[4] = {7, 7, 7, 7};
    afmMatrixInverse(a2, d2, 2);
    for (float v : d2) EXPECT_EQ(v, 7.0f);
    const float a3[9] = {1e-7f, 0, 0, 0, 1, 0, 0, 0, 1};  // 3 x 3 divides by any non-zero det
    float d3[9] = {};
    afmMatrixInverse(a3, d3, 3);
    // The inverse of diag(1e-7, 1, 1) has 1e7 in its top-left corner.
    EXPECT_FLOAT_EQ(d3[0], 1e7f);
    float inPlace[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    const float copy[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    // Source and destination are the same array here; the result is checked by multiplying the
    // kept copy by it and comparing with the identity.
    afmMatrixInverse(inPlace, inPlace, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += copy[3 * r + k] * inPlace[3 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f);
        }
    // The second row is twice the first, so the determinant is zero and the destination must stay
    // untouched.
    float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    float keep[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
    afmMatrixInverse(singular, keep, 3);
    for (float v : keep) EXPECT_EQ(v, 5.0f);
}

// Clipped-window minimum or maximum, straight from the definition.
std::vector<MByte> morphReference(const std::vector<MByte>& in, int w, int h, int r, bool dilate) {
    std::vector<MByte> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Starting from 0 for dilation and 255 for erosion makes the result the window's
            // maximum or minimum.
            int v = dilate ? 0 : 255;
            for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
                for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i)
                    v = dilate ? std::max<int>(v, in[static_cast<std::size_t>(j * w + i)]) : std::min<int>(v, in[static_cast<std::size_t>(j * w + i)]);
            out[static_cast<std::size_t>(y * w + x)] = static_cast<MByte>(v);
        }
    return out;
}

TEST(MakeupMaths, MorphologyIsTheClippedWindowExtreme) {
    // One zero pixel, radius 1: a 3 x 3 block of zeros, clipped at the border.
    std::vector<MByte> plane(6 * 5, 200);
    // With the only zero at (0, 0), a radius-1 erosion spreads it to the clipped block x <= 1, y
    // <= 1.
    plane[0] = 0;
    ASSERT_EQ(Erose_Gray(nullptr, plane.data(), 6, 6, 5, 1), AFM_OK);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(plane[static_cast<std::size_t>(y * 6 + x)], (x <= 1 && y <= 1) ? 0 : 200) << x << "," << y;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        // Planes run from 1 x 1 to 23 x 19 with radius 0 to 4, so the window can outgrow the plane
        // and radius 0 must leave it as it was.
        const int w = 1 + static_cast<int>(rng() % 23), h = 1 + static_cast<int>(rng() % 19), r = static_cast<int>(rng() % 5);
        const bool dilate = trial % 2 == 0;
        std::vector<MByte> in(static_cast<std::size_t>(w * h));
        // About a quarter of the pixels are forced to 0 or 255 so that the extremes occur often.
        for (auto& v : in) v = static_cast<MByte>(rng() % 4 == 0 ? (rng() % 2) * 255 : rng() % 256);
        std::vector<MByte> got = in;
        ASSERT_EQ((dilate ? Dilate_Gray : Erose_Gray)(nullptr, got.data(), w, w, h, r), AFM_OK);
        ASSERT_EQ(got, morphReference(in, w, h, r, dilate)) << "seed 7 trial " << trial << " " << w << "x" << h << " r " << r;
    }
}

TEST(MakeupMaths, MorphologyWithoutScratchReportsMemory) {
    // A 64-byte pool is too small for the scratch buffers of a 32 x 32 plane.
    MemPool tiny(64);
    std::vector<MByte> plane(32 * 32, 9);
    plane[40] = 0;
    const std::vector<MByte> before = plane;
    EXPECT_EQ(Erose_Gray(tiny.handle(), plane.data(), 32, 32, 32, 2), AFM_ERR_MEMORY);
    EXPECT_EQ(Dilate_Gray(tiny.handle(), plane.data(), 32, 32, 32, 3), AFM_ERR_MEMORY);
    // After both failures the plane must be exactly as before, so neither call writes partial
    // results.
    EXPECT_EQ(plane, before);
}

}  // namespace
