#include "detect/integral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace lumelle::detect {
namespace {

std::vector<MUInt8> random_image(int w, int h, std::mt19937& rng) {
    std::vector<MUInt8> img(static_cast<std::size_t>(w) * h);
    for (auto& p : img) p = static_cast<MUInt8>(rng());
    return img;
}

// Box means read the 16-bit integral: its wrap must cancel, also where the entries wrapped many
// times (a white 16 × 16 block gives 255 at shift 4).
TEST(Integral, BoxMeansMatchBlockMeans) {
    std::mt19937 rng(77);
    const int w = 40, h = 30, pitch = w + 1;
    auto img = random_image(w, h, rng);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) img[y * w + x] = 255;
    }
    std::vector<MUInt16> sum((h + 3) * pitch);
    integral16(img.data(), w, sum.data(), pitch, nullptr, 0, w, h);
    for (int s = 1; s <= 4; ++s) {
        const int b = 1 << s;
        std::vector<MUInt8> dst(w * h, 0);
        box_means({dst.data(), w - b + 1, h - b + 1, w}, sum.data(), pitch, s);
        for (int r = 0; r + b <= h; ++r) {
            for (int c = 0; c + b <= w; ++c) {
                int total = 0;
                for (int i = 0; i < b; ++i) {
                    for (int j = 0; j < b; ++j) total += img[(r + i) * w + c + j];
                }
                ASSERT_EQ(dst[r * w + c], total >> (2 * s)) << "shift " << s << " @" << c << "," << r;
            }
        }
        if (s == 4) {
            EXPECT_EQ(dst[0], 255);
        }
    }
}

TEST(Integral, AreaResize) {
    std::mt19937 rng(5);
    const int w = 64, h = 48;
    auto img = random_image(w, h, rng);
    const Plane8 src{img.data(), w, h, w};
    std::vector<MInt32> sum((w + 1) * (h + 1));
    integral32(src, sum.data(), w + 1);
    std::vector<MUInt32> table(resize_table_words(64, 64));
    // Equal widths copy the image.
    std::vector<MUInt8> same(w * h, 0);
    resize_area(table.data(), src, w, h, {same.data(), w, h, w}, sum.data(), w + 1);
    EXPECT_EQ(same, img);
    // A factor of 2 gives the floor of each 2 × 2 block's mean.
    std::vector<MUInt8> half(32 * 24, 0);
    resize_area(table.data(), src, w, h, {half.data(), 32, 24, 32}, sum.data(), w + 1);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int s = img[2 * y * w + 2 * x] + img[2 * y * w + 2 * x + 1] + img[(2 * y + 1) * w + 2 * x] +
                          img[(2 * y + 1) * w + 2 * x + 1];
            ASSERT_EQ(half[y * 32 + x], s / 4) << x << "," << y;
        }
    }
    // A fractional factor stays within a step of the exact area mean, and reads nothing outside.
    const int dw = 37, dh = static_cast<int>(h / (static_cast<float>(w) / dw));
    std::vector<MUInt8> out(dw * dh, 0);
    resize_area(table.data(), src, w, h, {out.data(), dw, dh, dw}, sum.data(), w + 1);
    const double sc = static_cast<double>(w) / dw;
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            double acc = 0;
            const double x0 = x * sc, x1 = (x + 1) * sc, y0 = y * sc, y1 = (y + 1) * sc;
            for (int r = static_cast<int>(y0); r < std::min<double>(std::ceil(y1), h); ++r) {
                for (int c = static_cast<int>(x0); c < std::min<double>(std::ceil(x1), w); ++c) {
                    const double fx = std::min<double>(c + 1, x1) - std::max<double>(c, x0);
                    const double fy = std::min<double>(r + 1, y1) - std::max<double>(r, y0);
                    acc += fx * fy * img[r * w + c];
                }
            }
            EXPECT_NEAR(out[y * dw + x], acc / (sc * sc), 3.0) << x << "," << y;
        }
    }
}

TEST(Integral, AreaRectAtBorders) {
    std::mt19937 rng(8);
    const int w = 80, h = 60;
    auto img = random_image(w, h, rng);
    const Plane8 src{img.data(), w, h, w};
    std::vector<MInt32> sum((w + 1) * (h + 1));
    integral32(src, sum.data(), w + 1);
    std::vector<MUInt32> table(2 * 51 + 3);
    std::vector<MUInt8> patch(50 * 50);
    const Plane8 dst{patch.data(), 50, 50, 50};
    // Scale 1 inside the image: a plain copy of the window.
    std::fill(patch.begin(), patch.end(), 0);
    resize_area_rect(table.data(), src, sum.data(), w + 1, dst, 1.0f, 40, 30);
    EXPECT_EQ(patch[0], img[5 * w + 15]);
    EXPECT_EQ(patch[49 * 50 + 49], img[54 * w + 64]);
    // At the left border the first two columns are 0; pixels beyond the photo stay as cleared.
    for (float scale : {1.0f, 1.3f, 2.5f}) {
        std::fill(patch.begin(), patch.end(), 0);
        resize_area_rect(table.data(), src, sum.data(), w + 1, dst, scale, 3, 30);
        for (int y = 0; y < 50; ++y) {
            EXPECT_EQ(patch[y * 50], 0);
            EXPECT_EQ(patch[y * 50 + 1], 0);
        }
    }
    // Windows far outside the image read nothing outside it.
    for (auto [cx, cy] : {std::pair{-200, -200}, {500, 10}, {10, 400}, {79, 59}}) {
        std::fill(patch.begin(), patch.end(), 7);
        resize_area_rect(table.data(), src, sum.data(), w + 1, dst, 3.0f, cx, cy);
    }
}

TEST(Integral, SquareRoots) {
    std::mt19937 rng(3);
    EXPECT_EQ(fast_sqrt(-5), -1);
    for (int i = 0; i < 20000; ++i) {
        const MInt32 x = static_cast<MInt32>(rng() >> (rng() % 31 + 1));
        const double r = std::sqrt(static_cast<double>(x));
        // Four significant bits from the table; never above the true root.
        EXPECT_LE(fast_sqrt(x), r + 1e-9) << x;
        EXPECT_GE(fast_sqrt(x), r * 0.93 - 1) << x;
    }
    EXPECT_EQ(inverse_deviation(0), 0);
    EXPECT_EQ(inverse_deviation(-4), 0);
    EXPECT_EQ(inverse_deviation(1), 0x10000000);
}

}  // namespace
}  // namespace lumelle::detect
