/*
 * Tests afCornerMinEigenVal, which writes, for each pixel of an 8-bit image, a float response
 * equal to the smaller eigenvalue of the gradient products summed over a block. referenceResponse
 * recomputes that response in double precision straight from the definition, and the first test
 * compares the two on random images of many sizes, blocks and apertures. The other tests check a
 * flat image and a bright square by hand. They also grow a memory pool step by step, requiring
 * each failure to return AF_ERR_MEMORY, give back everything it took and leave the destination
 * unwritten.
 */
#include "detect/base/corner.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"
#include "detect/base/test_images.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a derivative row as the coefficients of (1 + x)^(size - 1 - order) (x - 1)^order in
// ascending powers. Order 1, size 3 gives (1 + x)(x - 1) = -1, 0, 1, and order 0 gives 1, 2, 1.
// Size -1 picks the Scharr rows.
std::vector<double> taps(int order, int size) {
    if (size == -1) return order == 1 ? std::vector<double>{-1, 0, 1} : std::vector<double>{3, 10, 3};
    std::vector<double> p{1};
    auto mul = [&](double a, double b) {
        std::vector<double> q(p.size() + 1, 0);
        for (std::size_t i = 0; i < p.size(); ++i) q[i] += a * p[i], q[i + 1] += b * p[i];
        p = q;
    };
    for (int i = 0; i < size - 1 - order; ++i) mul(1, 1);
    for (int i = 0; i < order; ++i) mul(-1, 1);
    return p;
}

// Straightforward response: Sobel gradients with replicated borders, their products box-summed
// over the block with replicated borders, the smaller eigenvalue of [A C; C B], scaled.
// `trace` receives the largest (A + B) / 2 x scale: the magnitude the float sums work at.
TestImage<double> referenceResponse(const Gray8& src, int block, int aperture, double* trace) {
    const int w = src.width, h = src.height;
    std::vector<double> hx, vx, hy, vy;
    // Aperture 1 uses a 3-tap derivative with a single tap across, so each gradient is a 3x1 or
    // 1x3 sum.
    if (aperture == 1) {
        hx = taps(1, 3), vx = {1}, hy = {1}, vy = taps(1, 3);
    } else {
        hx = taps(1, aperture), vx = taps(0, aperture), hy = taps(0, aperture), vy = taps(1, aperture);
    }
    auto derivative = [&](const std::vector<double>& hk, const std::vector<double>& vk, int x, int y) {
        double sum = 0;
        for (std::size_t j = 0; j < vk.size(); ++j) {
            for (std::size_t i = 0; i < hk.size(); ++i) {
                sum += vk[j] * hk[i] *
                       src.clamped(x + static_cast<int>(i) - static_cast<int>(hk.size()) / 2,
                                   y + static_cast<int>(j) - static_cast<int>(vk.size()) / 2);
            }
        }
        return std::clamp(sum, -32768.0, 32767.0);  // derivatives are kept in 16 bits
    };
    TestImage<double> dx(w, h), dy(w, h), out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) dx.at(x, y) = derivative(hx, vx, x, y), dy.at(x, y) = derivative(hy, vy, x, y);
    }
    // For block 3 and aperture 3, scale is 1 / (9 x 255 x 16) = 1 / 36720.
    const double scale = 1.0 / (block * block * 255.0 * std::pow(4.0, aperture - 1));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double a = 0, b = 0, c = 0;
            for (int j = 0; j < block; ++j) {
                for (int i = 0; i < block; ++i) {
                    // block / 2 anchors the window: block 2 sums x - 1..x, and block 3 sums x -
                    // 1..x + 1.
                    const double gx = dx.clamped(x + i - block / 2, y + j - block / 2);
                    const double gy = dy.clamped(x + i - block / 2, y + j - block / 2);
                    a += gx * gx, b += gy * gy, c += gx * gy;
                }
            }
            // Halving A and B turns a + b - sqrt((a - b)^2 + C^2) into the smaller eigenvalue of
            // [A C; C B]. For example, A = B = 2 and C = 0 gives 1 + 1 - 0 = 2.
            a /= 2, b /= 2;
            *trace = std::max(*trace, (a + b) * scale);
            out.at(x, y) = (a + b - std::sqrt((a - b) * (a - b) + c * c)) * scale;
        }
    }
    return out;
}

// The cases cover one-pixel images, rows and columns, blocks 1, 2, 5, 7 and 9, apertures 1, 3, 5,
// 7 and -1, and a block of 9 wider than the 9-row image. Each case has its own seed, which the
// trace reports.
TEST(AfCornerMinEigenVal, AgreesWithAStraightforwardComputation) {
    struct Case {
        int w, h, block, aperture;
    };
    const Case cases[] = {{24, 17, 3, 3}, {9, 30, 3, 3}, {1, 1, 3, 3}, {1, 12, 3, 3}, {12, 1, 3, 3},
                          {15, 11, 2, 3}, {15, 11, 5, 3}, {15, 11, 3, 1}, {15, 11, 3, 5}, {13, 14, 7, 7},
                          {15, 11, 3, -1}, {15, 11, 1, 3}, {40, 9, 9, 3}};
    unsigned seed = 300;
    for (const Case& c : cases) {
        std::mt19937 rng(++seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << c.w << "x" << c.h << " block " << c.block
                                        << " aperture " << c.aperture);
        Gray8 src(c.w, c.h);
        fillRandom(src, rng, 0, 255);
        TestImage<float> dst(c.w, c.h);
        AfMat s = src.view(AF_8U), d = dst.view(AF_32F);
        MemPool pool(1 << 20);
        ASSERT_EQ(afCornerMinEigenVal(pool.handle(), &s, &d, c.block, c.aperture), AF_OK);
        // After a successful run the pool must be empty again: all work memory has been returned.
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
        // The response is a difference of large float sums: compare at the scale of those sums.
        double peak = 0;
        const TestImage<double> expected = referenceResponse(src, c.block, c.aperture, &peak);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // The tolerance scales with peak, since the response is a difference of sums that
                // large. The 1e-6 floor covers images where peak is 0.
                ASSERT_NEAR(dst.at(x, y), expected.at(x, y), 1e-4 * peak + 1e-6) << x << "," << y;
            }
        }
    }
}

// A constant image has no gradients, so every response is exactly 0, overwriting the -1 fill.
TEST(AfCornerMinEigenVal, FlatEdgeAndCorner) {
    MemPool pool(1 << 20);
    {
        Gray8 src(16, 16);
        std::fill(src.px.begin(), src.px.end(), 123);
        TestImage<float> dst(16, 16);
        std::fill(dst.px.begin(), dst.px.end(), -1.0f);
        AfMat s = src.view(AF_8U), d = dst.view(AF_32F);
        ASSERT_EQ(afCornerMinEigenVal(pool.handle(), &s, &d, 3, 3), AF_OK);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) EXPECT_EQ(dst.at(x, y), 0.0f) << x << "," << y;
        }
    }
    {
        // A bright square: its corners respond, the middle of its straight edges hardly.
        Gray8 src(32, 32);
        for (int y = 8; y < 24; ++y) {
            for (int x = 8; x < 24; ++x) src.at(x, y) = 200;
        }
        TestImage<float> dst(32, 32);
        AfMat s = src.view(AF_8U), d = dst.view(AF_32F);
        ASSERT_EQ(afCornerMinEigenVal(pool.handle(), &s, &d, 3, 3), AF_OK);
        // The square is symmetric, so the other three corners must match 8,8 within 0.1 percent.
        // Mid-edge points have one dominant gradient direction, so their smaller eigenvalue is
        // near zero.
        const float corner = dst.at(8, 8);
        EXPECT_GT(corner, 0.1f);
        EXPECT_NEAR(dst.at(8, 16), 0.0f, 1e-3f * corner);   // left edge
        EXPECT_NEAR(dst.at(16, 23), 0.0f, 1e-3f * corner);  // bottom edge
        EXPECT_EQ(dst.at(16, 16), 0.0f);                    // inside
        for (const auto& [x, y] : {std::pair{23, 8}, std::pair{8, 23}, std::pair{23, 23}}) {
            EXPECT_NEAR(dst.at(x, y), corner, 1e-3f * corner) << x << "," << y;
        }
    }
}

TEST(AfCornerMinEigenVal, RefusesBadArgumentsAndMissingMemoryWithoutWriting) {
    Gray8 src(20, 20);
    std::mt19937 rng(9);
    fillRandom(src, rng, 0, 255);
    TestImage<float> dst(20, 20), small(19, 20);
    std::fill(dst.px.begin(), dst.px.end(), 5.0f);
    AfMat s = src.view(AF_8U), d = dst.view(AF_32F), sm = small.view(AF_32F);
    // Argument errors come back as AF_ERR_ARGUMENT even with a null pool. They are a destination
    // of the wrong size or type, block 0, an even aperture and aperture 9.
    EXPECT_EQ(afCornerMinEigenVal(nullptr, &s, &sm, 3, 3), AF_ERR_ARGUMENT);
    EXPECT_EQ(afCornerMinEigenVal(nullptr, &s, &s, 3, 3), AF_ERR_ARGUMENT);
    EXPECT_EQ(afCornerMinEigenVal(nullptr, &s, &d, 0, 3), AF_ERR_ARGUMENT);
    EXPECT_EQ(afCornerMinEigenVal(nullptr, &s, &d, 3, 4), AF_ERR_ARGUMENT);
    EXPECT_EQ(afCornerMinEigenVal(nullptr, &s, &d, 3, 9), AF_ERR_ARGUMENT);
    // Growing pools: too small for the work buffer, then for one filter state after another,
    // until the whole run fits. Each failure gives everything back and writes nothing.
    const std::size_t buffer = afMinEigenValBufferSize(20, 3, 3);
    std::size_t bytes = 128, failuresWithBuffer = 0;
    for (;; bytes += 64) {
        MemPool pool(bytes);
        const MInt32 r = afCornerMinEigenVal(pool.handle(), &s, &d, 3, 3);
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{}) << bytes;
        if (r == AF_OK) break;
        ASSERT_EQ(r, AF_ERR_MEMORY) << bytes;
        ASSERT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](float v) { return v == 5.0f; })) << bytes;
        if (bytes > buffer + 64) ++failuresWithBuffer;
    }
    EXPECT_GT(failuresWithBuffer, 0u);
    std::fill(dst.px.begin(), dst.px.end(), 5.0f);
    EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](float v) { return v == 5.0f; }));
}

}  // namespace
