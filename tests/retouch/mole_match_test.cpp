// Deblemish's mole match: the template, the correlation from integrals against a brute-force
// correlation, and the strips.
#include "retouch/mole_match.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Values rise from the centre outwards: 0 at the centre of the 11 x 11 grid, 11 one step away, 26
// at offset (2, -2) and 30 in the corner.
TEST(MoleTemplate, ConcentricRings) {
    const auto t = retouch::MoleTemplate(11);
    EXPECT_EQ(t[5 * 11 + 5], 0);
    EXPECT_EQ(t[5 * 11 + 4], 11);
    EXPECT_EQ(t[3 * 11 + 7], 26);
    EXPECT_EQ(t[0], 30);
    const auto t7 = retouch::MoleTemplate(9);  // another size takes the profile of 7
    EXPECT_EQ(t7[4 * 9 + 4], 0);
    EXPECT_EQ(t7[0], 0) << "ring 4 is past the profile's values";
    EXPECT_EQ(t7[1 * 9 + 1], 56);
}

// A textured luma plane with a few dark spots and a bright one.
std::vector<MUInt8> Plane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<MUInt8> p(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[std::size_t(y * w + x)] = MUInt8(150 + 20 * std::sin(x * 0.1) + int(rng() % 9));
    const auto spot = [&](int cx, int cy, int r, int depth) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    p[std::size_t(y * w + x)] = MUInt8(std::clamp(int(p[std::size_t(y * w + x)]) + depth, 0, 255));
    };
    // Two dark spots, 60 and 40 levels deep, and one bright spot 60 levels up, each lying wholly
    // inside the plane.
    spot(20, 20, 3, -60), spot(50, 40, 4, -40), spot(80, 25, 3, 60);
    return p;
}

TEST(MoleNcc, ScoresFollowTheCorrelation) {
    MemPool pool(4u << 20);
    const int w = 100, h = 60, n = 11;
    const auto luma = Plane(w, h, 5);
    const auto tpl = retouch::MoleTemplate(n);
    std::vector<MUInt8> excl(std::size_t(w * h), 0), cand(std::size_t(w * h), 0);
    excl[std::size_t(30 * w + 30)] = 1;  // one excluded centre
    ASSERT_EQ(retouch::FastNCC(pool.handle(), luma.data(), w, w, h, n, std::span<const MUInt8>(tpl.data(), n * n), excl.data(),
                               w, cand.data(), w),
              0);
    int compared = 0, worst = 0;
    // Every window lying fully inside the plane is checked, and its results are read at its centre
    // (x + 5, y + 5).
    for (int y = 0; y < h - n; ++y)
        for (int x = 0; x < w - n; ++x) {
            const int cx = x + n / 2, cy = y + n / 2;
            if (cx == 30 && cy == 30) {
                EXPECT_EQ(cand[std::size_t(cy * w + cx)], 0);
                EXPECT_EQ(excl[std::size_t(cy * w + cx)], 1) << "an excluded centre is left as it was";
                continue;
            }
            double sw = 0, st = 0, swt = 0, sww = 0, stt = 0;
            const double N = n * n;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const double a = luma[std::size_t((y + j) * w + x + i)], t = tpl[std::size_t(j * n + i)];
                    sw += a, st += t, swt += a * t, sww += a * a, stt += t * t;
                }
            const double cov = swt - sw * st / N, vw = sww - sw * sw / N, vt = stt - st * st / N;
            const double r2 = cov * cov / (vw * vt);
            // The reference score is the squared Pearson correlation carrying the covariance's
            // sign, centred on 128. For example, r = 0.5 gives 128 + 32 = 160 and r = -0.5 gives
            // 96, clamped to 0..255.
            const int ref = std::clamp(int(std::lround(128 + (cov >= 0 ? 1 : -1) * 128 * r2)), 0, 255);
            const int got = cand[std::size_t(cy * w + cx)];
            // Near 128 the fixed-point truncations (the window mean and the template's deviations
            // are cut, which lowers r^2 a little) may tip a weak match below the line.
            if (ref >= 140) {
                worst = std::max(worst, std::abs(got - ref));
                ++compared;
            } else if (ref < 126) {
                EXPECT_EQ(got, 0) << cx << "," << cy;
                EXPECT_EQ(excl[std::size_t(cy * w + cx)], 255) << cx << "," << cy;
            }
        }
    EXPECT_GT(compared, 20);
    EXPECT_LE(worst, 3) << "against the brute-force correlation";
    // The dark spots score high, the bright one does not.
    EXPECT_GT(cand[std::size_t(20 * w + 20)], 170);
    EXPECT_GT(cand[std::size_t(40 * w + 50)], 140);
    EXPECT_EQ(cand[std::size_t(25 * w + 80)], 0);
}

TEST(MoleNcc, StripsGiveTheSameMapAndPoolFailuresReport) {
    MemPool pool(8u << 20);
    const int w = 160, h = 120;
    const auto luma = Plane(w, h, 9);
    // c1 and c4 start at 7 rather than 0, so the comparison also covers any cell that neither run
    // writes.
    std::vector<MUInt8> e1(std::size_t(w * h), 0), c1(e1.size(), 7), e4 = e1, c4 = c1;
    ASSERT_EQ(retouch::MoleMatch(pool.handle(), luma.data(), w, w, h, e1.data(), w, c1.data(), w, 0), 0);
    // 2 MiB already in use: the budget forces strips.
    ASSERT_EQ(retouch::MoleMatch(pool.handle(), luma.data(), w, w, h, e4.data(), w, c4.data(), w, 2000000), 0);
    // The run split into strips must match the whole-image run cell for cell, in both the
    // candidate and exclusion maps.
    EXPECT_EQ(c1, c4);
    EXPECT_EQ(e1, e4);
    // The first and last lambdas are empty, so e4 and c4 carry over from one attempt to the next.
    // The helper's result must exceed 1.
    EXPECT_GT(alloc_hook::ExpectEachFailureReleases(
                  [] {},
                  [&] { return retouch::MoleMatch(pool.handle(), luma.data(), w, w, h, e4.data(), w, c4.data(), w, 0); },
                  [] {}),
              1);
}

}  // namespace
