// The mask toolkit: seed fill, hole fill, closing outline, lines into planes, area masks.
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// A mask drawn from text: '#' is 255, '.' is 0, digits are their value times 10.
struct TextMask {
    std::vector<MByte> px;
    AFM_MASK m{};
    explicit TextMask(const std::vector<std::string>& rows) {
        const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size()), pitch = afmAlign4(w);
        px.assign(static_cast<std::size_t>(pitch * h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                px[static_cast<std::size_t>(y * pitch + x)] = c == '#' ? 255 : c == '.' ? 0 : static_cast<MByte>((c - '0') * 10);
            }
        m = {px.data(), pitch, w, h};
    }
    MByte at(int x, int y) const { return px[static_cast<std::size_t>(y * m.pitch + x)]; }
};

// 4-connected region of pixels equal to `value` around the seed, breadth first.
std::vector<bool> regionOf(const TextMask& t, int sx, int sy, MByte value) {
    std::vector<bool> in(static_cast<std::size_t>(t.m.width * t.m.height), false);
    std::deque<std::pair<int, int>> q{{sx, sy}};
    in[static_cast<std::size_t>(sy * t.m.width + sx)] = true;
    while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= t.m.width || ny[k] >= t.m.height) continue;
            const std::size_t i = static_cast<std::size_t>(ny[k] * t.m.width + nx[k]);
            if (in[i] || t.at(nx[k], ny[k]) != value) continue;
            in[i] = true;
            q.push_back({nx[k], ny[k]});
        }
    }
    return in;
}

TEST(MakeupMask, SeedFillTakesExactlyTheFourConnectedRegion) {
    TextMask t({"..#....",
                "..#.##.",
                "###.#..",
                "...#...",
                "..#....",
                "......."});
    const TextMask before = t;
    const std::vector<bool> region = regionOf(before, 0, 0, 0);
    const MInt32 n = afmMaskFillBySeed(nullptr, &t.m, &t.m, nullptr, 0, 0, nullptr, 0, nullptr, 254);
    int expected = 0;
    for (int y = 0; y < t.m.height; ++y)
        for (int x = 0; x < t.m.width; ++x) {
            const bool in = region[static_cast<std::size_t>(y * t.m.width + x)];
            expected += in;
            EXPECT_EQ(t.at(x, y), in ? 254 : before.at(x, y)) << x << "," << y;  // corner contact stays out
        }
    EXPECT_EQ(n, expected - 1);  // the seed is not counted
    // A seed that fails the test writes nothing.
    TextMask u = before;
    EXPECT_EQ(afmMaskFillBySeed(nullptr, &u.m, &u.m, nullptr, 2, 0, nullptr, 0, nullptr, 254), 0);
    EXPECT_EQ(u.px, before.px);
    EXPECT_EQ(afmMaskFillBySeed(nullptr, &u.m, &u.m, nullptr, 7, 0, nullptr, 0, nullptr, 254), 0);
}

TEST(MakeupMask, SeedFillReachesEveryPixelOfARaggedRegionAndWritesAnotherMask) {
    // A comb of one-pixel teeth: many spans wait at once, more than twice the height.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        const int w = 120, h = 9;
        std::vector<std::string> rows(static_cast<std::size_t>(h), std::string(static_cast<std::size_t>(w), '.'));
        for (int x = 1; x < w; x += 2)
            for (int y = 1; y < h; ++y) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
        for (int k = 0; k < 60; ++k) rows[rng() % h][rng() % w] = rng() % 2 ? '#' : '.';
        rows[0][0] = '.';
        TextMask src(rows), dst(rows);
        std::fill(dst.px.begin(), dst.px.end(), 7);
        const std::vector<bool> region = regionOf(src, 0, 0, 0);
        afmMaskFillBySeed(nullptr, &src.m, &dst.m, nullptr, 0, 0, afmfunIsLess, 1, nullptr, 200);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(dst.at(x, y), region[static_cast<std::size_t>(y * w + x)] ? 200 : 7) << "seed 5 trial " << trial << " at " << x << "," << y;
        EXPECT_EQ(src.at(0, 0), 0);  // the source is only read
    }
}

TEST(MakeupMask, HoleFillKeepsWhatTouchesAZeroBorderPixel) {
    TextMask t({"##.###",
                "#2.#3#",
                "#2##3#",
                "######",
                "4#####"});
    ASSERT_EQ(afmFillHollowInGray(nullptr, t.m.data, t.m.pitch, t.m.width, t.m.height, afmfunIsLess, 50, 99), AFM_OK);
    // The 20s connect to the border zero at (2, 0): kept. The 30s are enclosed: filled. So is the
    // 40 on the border, which is not zero and so starts no fill.
    EXPECT_EQ(t.at(1, 1), 20);
    EXPECT_EQ(t.at(2, 0), 0);
    EXPECT_EQ(t.at(4, 1), 99);
    EXPECT_EQ(t.at(4, 2), 99);
    EXPECT_EQ(t.at(0, 4), 99);
    EXPECT_EQ(t.at(0, 0), 255);
}

TEST(MakeupMask, ConvexOutlineAndLines) {
    TextMask one({".....", "..#..", "....."});
    afmMaskConvex(&one.m, afmfunIsMore, 80, nullptr, 100);
    int changed = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) changed += one.at(x, y) != 0;
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(one.at(2, 1), 100);
    TextMask ring({"..#..", ".....", "#...#", ".....", "..#.."});
    afmMaskConvex(&ring.m, afmfunIsMore, 80, nullptr, 255);
    EXPECT_EQ(ring.at(1, 1), 255);  // the staircase joins the extreme pixels
    EXPECT_EQ(ring.at(2, 2), 0);    // and never cuts into the inside
    std::vector<MByte> plane(4 * 4, 0);
    afmDrawLineInGray(plane.data(), 4, 4, 4, {0, 0}, {0, 0}, 9, 0);
    EXPECT_EQ(plane, std::vector<MByte>(16, 0));
    afmDrawLineInGray(plane.data(), 4, 4, 4, {0, 0}, {3, 3}, 9, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(plane[static_cast<std::size_t>(y * 4 + x)], x == y ? 9 : 0);
}

TEST(MakeupMask, AreaMaskCopyAndTrimWorkInPhotoCoordinates) {
    AFM_AREAMASK a{}, b{};
    const MRECT ra{10, 10, 20, 15}, rb{15, 12, 30, 30};
    ASSERT_EQ(afmAreaMaskCreate(nullptr, &a, &ra), AFM_OK);
    ASSERT_EQ(afmAreaMaskCreate(nullptr, &b, &rb), AFM_OK);
    EXPECT_EQ(a.pitch, 12);
    afmAreaMaskSet(&a, 5);
    afmAreaMaskSet(&b, 0);
    afmAreaMaskCpy(&a, &b);
    AFM_AREAMASK view;
    afmAreaMaskTrim(&view, &b, &ra);
    EXPECT_EQ(view.rect, (MRECT{15, 12, 20, 15}));
    EXPECT_EQ(view.data[0], 5);
    EXPECT_EQ(b.data[5], 0);  // (20, 12) lies outside a
    afmAreaMaskRelease(nullptr, &a);
    afmAreaMaskRelease(nullptr, &b);
    EXPECT_EQ(a.data, nullptr);
    afmAreaMaskRelease(nullptr, &a);
    MemPool tiny(64);
    EXPECT_EQ(afmAreaMaskCreate(tiny.handle(), &a, &rb), AFM_ERR_MEMORY);
    std::vector<MByte> plane(32 * 32, 0);
    EXPECT_EQ(afmFillHollowInGray(tiny.handle(), plane.data(), 32, 32, 32, nullptr, 0, 1), AFM_ERR_MEMORY);
    EXPECT_EQ(plane, std::vector<MByte>(32 * 32, 0));
    // A seed fill without span memory says so instead of passing for an empty region.
    AFM_MASK flat{plane.data(), 32, 32, 32};
    EXPECT_EQ(afmMaskFillBySeed(tiny.handle(), &flat, &flat, nullptr, 3, 3, nullptr, 0, nullptr, 9), AFM_ERR_MEMORY);
}

}  // namespace
