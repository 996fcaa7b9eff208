// The deblemish engine's plane operations: resampling, gradients, the histogram threshold, Canny
// edges with the strength map, and the two dilations.
#include "retouch/plane_ops.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

using Plane = std::vector<MUInt8>;

TEST(PlaneResize, NearestNeighbourWithRoundedSteps) {
    Plane src(4 * 4);
    for (int i = 0; i < 16; ++i) src[std::size_t(i)] = MUInt8(i);
    Plane dst(8 * 8, 7);
    // Same size copies whatever the mode.
    retouch::Resize(src.data(), 4, 4, 4, dst.data(), 4, 4, 4, 2);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    // Another mode than 0 leaves the destination alone.
    std::fill(dst.begin(), dst.end(), MUInt8{7});
    retouch::Resize(src.data(), 4, 4, 4, dst.data(), 8, 8, 8, 2);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](MUInt8 v) { return v == 7; }));
    // Doubling: step (4 << 16) + 32768) / 8 = 36864, so column 7 reads (7 * 36864) >> 16 = 3,
    // column 3 reads 1 and column 4 reads 2.
    retouch::Resize(src.data(), 4, 4, 4, dst.data(), 8, 8, 8, 0);
    EXPECT_EQ(dst[3], 1);
    EXPECT_EQ(dst[4], 2);
    EXPECT_EQ(dst[7 * 8 + 7], 15);
    // Halving: step 131072 + 16384 = 147456 / 2... columns 0 and 1 read 0 and 2.
    Plane half(2 * 2);
    retouch::Resize(src.data(), 4, 4, 4, half.data(), 2, 2, 2, 0);
    EXPECT_EQ(half, (Plane{0, 2, 8, 10}));
    // A large enlargement keeps to the source: 1 x 1 to 3 x 3 reads pixel 0 everywhere.
    Plane one{42}, big(9, 0);
    retouch::Resize(one.data(), 1, 1, 1, big.data(), 3, 3, 3, 0);
    EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](MUInt8 v) { return v == 42; }));
}

TEST(PlaneGradient, SobelOnARampAndAZeroBorder) {
    const int w = 8, h = 6;
    Plane src(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[std::size_t(y * w + x)] = MUInt8(10 * x + 3 * y);
    std::vector<MInt16> gx(std::size_t(w * h), -1), gy(std::size_t(w * h), -1);
    std::vector<MUInt16> mag(std::size_t(w * h), 9);
    MInt64 sum = -1;
    MInt32 top = -1;
    retouch::Gradient(src.data(), w, gx.data(), gy.data(), w, mag.data(), w, w, h, &sum, &top);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y * w + x);
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            EXPECT_EQ(gx[i], border ? 0 : 80) << x << "," << y;  // 4 taps of 2 x 10 each side
            EXPECT_EQ(gy[i], border ? 0 : 24) << x << "," << y;
            EXPECT_EQ(mag[i], border ? 0 : 104) << x << "," << y;
        }
    EXPECT_EQ(top, 104);
    EXPECT_EQ(sum, 104 * (w - 2) * (h - 2));
}

TEST(PlaneHistogram, ThresholdSkipsTheTopAndCopesWithFlatPlanes) {
    MemPool pool(1 << 20);
    const int w = 40, h = 40;
    std::vector<MInt16> gx(std::size_t(w * h), 0), gy(std::size_t(w * h), 0);
    MInt32 t = -1;
    // Flat: the maximum is 0; no division, threshold 0.
    ASSERT_EQ(retouch::HistoAnalysis(pool.handle(), gx.data(), gy.data(), w, nullptr, 0, w, h, 0, 5, &t), 0);
    EXPECT_EQ(t, 0);
    // 400 samples (every second row and column): 4 at the maximum 200 (bin 256, never counted),
    // 8 at 150, 40 at 100, the rest at 10. From bin 255 down: the 8 at bin 192 pass the 1 %
    // (4 samples) and are skipped; the 40 at bin 100 * 83886 >> 16 = 127 reach 5 % (20):
    // threshold 127 * 200 >> 8 = 99.
    int k = 0;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2, ++k) gx[std::size_t(y * w + x)] = MInt16(k < 4 ? 200 : k < 12 ? -150 : k < 52 ? 100 : 10);
    ASSERT_EQ(retouch::HistoAnalysis(pool.handle(), gx.data(), gy.data(), w, nullptr, 0, w, h, 200, 5, &t), 0);
    EXPECT_EQ(t, 99);
    // A mask below 255 keeps samples out: without the 12 largest, the 40 at bin 127 are the top
    // 1 % passed over and the 5 % land in the bin of the ten-valued ones, 10 * 83886 >> 16 = 12:
    // 12 * 200 >> 8 = 9.
    std::vector<MUInt8> mask(std::size_t(w * h), 255);
    k = 0;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2, ++k) mask[std::size_t(y * w + x)] = k < 12 ? 254 : 255;
    ASSERT_EQ(retouch::HistoAnalysis(pool.handle(), gx.data(), gy.data(), w, mask.data(), w, w, h, 200, 5, &t), 0);
    EXPECT_EQ(t, 9);
    // A percent never reached stops at bin 0.
    ASSERT_EQ(retouch::HistoAnalysis(pool.handle(), gx.data(), gy.data(), w, nullptr, 0, w, h, 200, 200, &t), 0);
    EXPECT_EQ(t, 0);
    alloc_hook::reset(1);
    EXPECT_EQ(retouch::HistoAnalysis(pool.handle(), gx.data(), gy.data(), w, nullptr, 0, w, h, 200, 5, &t), -201);
    alloc_hook::reset();
}

// A 64 x 48 plane with a vertical step at column 30 and, in the lower half, a weaker one at 12.
struct Steps {
    static constexpr int w = 64, h = 48;
    Plane src = Plane(std::size_t(w * h));
    std::vector<MInt16> gx = std::vector<MInt16>(std::size_t(w * h)), gy = gx;
    Plane edges = Plane(std::size_t(w * h)), strength = edges, mask = Plane(std::size_t(w * h), 255);
    MInt64 sum = 0;
    MInt32 top = 0;
    Steps() {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src[std::size_t(y * w + x)] = MUInt8((x >= 30 ? 160 : 60) + (y >= 24 && x >= 12 ? 12 : 0));
        retouch::Gradient(src.data(), w, gx.data(), gy.data(), w, nullptr, 0, w, h, &sum, &top);
    }
    MRESULT canny(MHandle mem, const MInt32 rect[4], MInt32 low, MInt32 high) {
        return retouch::SobelCanny(mem, gx.data(), gy.data(), w, edges.data(), w, strength.data(), w, mask.data(), w, w, h,
                                   rect, sum, 0, low, high);
    }
    int edgesInColumn(int x, int y0, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) n += edges[std::size_t(y * w + x)] == retouch::kEdge;
        return n;
    }
};

TEST(PlaneCanny, StrongStepIsAnEdgeAndTheRectangleLowersTheThresholds) {
    MemPool pool(1 << 20);
    Steps s;
    const MInt32 nowhere[4] = {0, 0, 0, 0};
    ASSERT_EQ(s.canny(pool.handle(), nowhere, 60, 100), 0);
    // The 100-level step (magnitude 400) is one line from row 1 to row h-4; the 12-level step
    // (magnitude 48) stays below the low threshold.
    int strong = 0;
    for (int x = 28; x <= 31; ++x) strong += s.edgesInColumn(x, 1, Steps::h - 3);
    EXPECT_EQ(strong, Steps::h - 4);
    for (int x = 10; x <= 14; ++x) EXPECT_EQ(s.edgesInColumn(x, 0, Steps::h), 0) << x;
    // Never an edge in the first row and the last three, nor in the first and last column.
    for (int x = 0; x < Steps::w; ++x) {
        EXPECT_NE(s.edges[std::size_t(x)], retouch::kEdge);
        for (int y = Steps::h - 3; y < Steps::h; ++y) EXPECT_NE(s.edges[std::size_t(y * Steps::w + x)], retouch::kEdge);
    }
    // Strength: strong gradients where the mask is 255 are 0, the bands of two rows 255.
    EXPECT_EQ(s.strength[std::size_t(10 * Steps::w + 30)], 0);
    EXPECT_EQ(s.strength[std::size_t(1 * Steps::w + 30)], 255);
    EXPECT_EQ(s.strength[std::size_t(10 * Steps::w + 50)], 255);
    // Thresholds 3/4 inside the rectangle: 44 and 60 find the weak step (magnitude 48 > 45 = 3/4 of 60)
    // only inside it.
    const MInt32 rect[4] = {0, 0, 40, Steps::h};
    ASSERT_EQ(s.canny(pool.handle(), rect, 50, 60), 0);
    int weak = 0;
    for (int x = 10; x <= 14; ++x) weak += s.edgesInColumn(x, 26, Steps::h - 3);
    EXPECT_GT(weak, 10);
    ASSERT_EQ(s.canny(pool.handle(), nowhere, 50, 60), 0);
    weak = 0;
    for (int x = 10; x <= 14; ++x) weak += s.edgesInColumn(x, 26, Steps::h - 3);
    EXPECT_EQ(weak, 0);
    alloc_hook::reset(1);
    EXPECT_EQ(s.canny(pool.handle(), nowhere, 60, 100), -201);
    alloc_hook::reset();
}

TEST(PlaneDilate, KernelsValuesAndOtherPixels) {
    MemPool pool(1 << 20);
    const int w = 9, h = 9;
    const auto at = [&](Plane& p, int x, int y) -> MUInt8& { return p[std::size_t(y * w + x)]; };
    Plane p(std::size_t(w * h), 255);
    at(p, 4, 4) = 2;
    at(p, 1, 1) = 2;   // too near the border to spread with a 5 x 5 kernel
    at(p, 6, 4) = 77;  // another value
    struct Case {
        int k;
        int painted;  // pixels equal to 2 afterwards
    };
    for (const Case c : {Case{3, 9 + 9}, Case{5, 25}, Case{7, 0}}) {
        Plane q = p;
        ASSERT_EQ(retouch::Dilate(pool.handle(), q.data(), w, w, h, c.k, c.k, 2), 0) << c.k;
        EXPECT_EQ(std::count(q.begin(), q.end(), MUInt8{2}), c.painted) << c.k;
        EXPECT_EQ(std::count(q.begin(), q.end(), MUInt8{77}), 0) << "other values become 255, kernel " << c.k;
    }
    // Keep-others paints around the other value and keeps it.
    Plane q = p;
    ASSERT_EQ(retouch::DilateKeepOthers(pool.handle(), q.data(), w, w, h, 5, 5, 2), 0);
    EXPECT_EQ(at(q, 6, 4), 77);
    EXPECT_EQ(at(q, 5, 4), 2);
    EXPECT_EQ(at(q, 1, 1), 255) << "outside the visited band";
    EXPECT_EQ(std::count(q.begin(), q.end(), MUInt8{2}), 24);
    // A failed scratch allocation leaves the plane as it was.
    Plane r = p;
    alloc_hook::reset(1);
    EXPECT_EQ(retouch::Dilate(pool.handle(), r.data(), w, w, h, 3, 3, 2), -201);
    EXPECT_EQ(retouch::DilateKeepOthers(pool.handle(), r.data(), w, w, h, 3, 3, 2), 0) << "only the first allocation fails";
    alloc_hook::reset();
    r = p;
    alloc_hook::reset(1);
    EXPECT_EQ(retouch::DilateKeepOthers(pool.handle(), r.data(), w, w, h, 3, 3, 2), -201);
    alloc_hook::reset();
    EXPECT_EQ(r, p);
}

}  // namespace
