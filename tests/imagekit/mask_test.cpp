#include "imagekit/mask.h"

#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

// A mask over a vector, freed with the test.
struct TestMask {
    std::vector<MUInt8> pixels;
    MASK m{};
    TestMask(MInt32 w, MInt32 h, MUInt8 fill = 0) : pixels(static_cast<std::size_t>((w + 3) & ~3) * h, fill) {
        m.data = pixels.data();
        m.width = w;
        m.height = h;
        m.pitch = (w + 3) & ~3;
    }
    MUInt8& at(MInt32 x, MInt32 y) { return pixels[static_cast<std::size_t>(y) * m.pitch + x]; }
};

TEST(Mask, CreateRangeAndLineRange) {
    MemPool pool(1 << 16);
    MASK m{};
    ASSERT_EQ(MaskCreate(pool.handle(), &m, 5, 4), kIkOk);
    EXPECT_EQ(m.pitch, 8);
    EXPECT_EQ(m.rect, (MRECT{}));
    MaskSet(&m, 0);
    MaskRange(&m);
    EXPECT_EQ(m.rect, (MRECT{}));
    m.data[1 * m.pitch + 2] = 9;
    MaskRange(&m);
    EXPECT_EQ(m.rect, (MRECT{2, 1, 3, 2}));
    m.data[2 * m.pitch + 4] = 9;  // last column: right is capped at width - 1
    MaskRange(&m);
    EXPECT_EQ(m.rect, (MRECT{2, 1, 4, 3}));
    MaskRelease(pool.handle(), &m);
    EXPECT_EQ(m.data, nullptr);

    const MUInt8 none[] = {1, 2, 3};
    EXPECT_EQ(MaskLineRange(none, 3, 64), 3);
    const MUInt8 one[] = {0, 0, 80, 0};
    EXPECT_EQ(MaskLineRange(one, 4, 64), (3 << 16) | 2);
    const MUInt8 two[] = {70, 0, 80, 0};
    EXPECT_EQ(MaskLineRange(two, 4, 64), (3 << 16) | 0);
}

TEST(Mask, CopySizeCodesAndSharedPixels) {
    TestMask a(4, 4, 7), b(4, 4), c(5, 4);
    a.m.rect = {0, 0, 4, 4};
    EXPECT_EQ(MaskCpy(&a.m, &c.m, IkFlavour::Foundation), -2);
    EXPECT_EQ(MaskCpy(&a.m, &c.m, IkFlavour::Shine), -1);
    EXPECT_EQ(MaskCpy(&a.m, &c.m, IkFlavour::Skin), kIkErrSize);
    EXPECT_EQ(c.pixels, std::vector<MUInt8>(c.pixels.size(), 0));
    MASK view = a.m;
    view.rect = {1, 1, 2, 2};
    EXPECT_EQ(MaskCpy(&a.m, &view), kIkOk);
    EXPECT_EQ(view.rect, (MRECT{1, 1, 2, 2}));  // shared pixels: nothing changes, not even the rect
    EXPECT_EQ(MaskCpy(&a.m, &b.m), kIkOk);
    EXPECT_EQ(b.at(3, 3), 7);
    EXPECT_EQ(b.m.rect, a.m.rect);
}

TEST(Mask, UnionIntersectSub) {
    TestMask a(6, 6), b(6, 6), d(6, 6);
    a.at(1, 1) = 100, a.at(2, 1) = 50;
    a.m.rect = {1, 1, 3, 2};
    b.at(2, 1) = 80, b.at(4, 4) = 200;
    b.m.rect = {2, 1, 5, 5};
    // Into a third mask: the second operand is copied in whole, rect included, then the first
    // is merged over it.
    MaskUnion(&b.m, &a.m, &d.m);
    EXPECT_EQ(d.m.rect, (MRECT{1, 1, 5, 5}));
    EXPECT_EQ(d.at(2, 1), 80);
    EXPECT_EQ(d.at(4, 4), 200);
    EXPECT_EQ(d.at(1, 1), 100);
    // Union into a: a's rect grows to hold b's; the common pixel takes the larger weight.
    MaskUnion(&a.m, &b.m, &a.m);
    EXPECT_EQ(a.m.rect, (MRECT{1, 1, 5, 5}));
    EXPECT_EQ(a.at(2, 1), 80);
    EXPECT_EQ(a.at(4, 4), 200);

    // Subtraction: b zero keeps a, b >= a gives 0, else the difference.
    TestMask x(4, 1), y(4, 1);
    const MUInt8 xs[] = {50, 50, 50, 50}, ys[] = {0, 30, 50, 90};
    std::copy(xs, xs + 4, x.pixels.begin());
    std::copy(ys, ys + 4, y.pixels.begin());
    x.m.rect = {0, 0, 4, 1};
    MaskSub(&x.m, &y.m, &x.m);
    EXPECT_EQ(std::vector<MUInt8>(x.pixels.begin(), x.pixels.begin() + 4), (std::vector<MUInt8>{50, 20, 0, 0}));

    // Union into a destination whose rect is empty copies the other operand whole.
    TestMask e(6, 6);
    MaskUnion(&e.m, &b.m, &e.m);
    EXPECT_EQ(e.m.rect, b.m.rect);
    EXPECT_EQ(e.at(4, 4), 200);

    // Intersection with an empty operand clears the destination, rect kept.
    TestMask p(3, 3, 9), q(3, 3);
    p.m.rect = {0, 0, 3, 3};
    MaskIntersect(&p.m, &q.m, &p.m);
    EXPECT_EQ(p.at(1, 1), 0);
    EXPECT_EQ(p.m.rect, (MRECT{0, 0, 3, 3}));
}

// Operands of different sizes are refused and left as they were; a rectangle reaching past the
// plane is cut to it (the vectors' bounds would catch a stray byte).
TEST(Mask, OtherSizesRefusedAndRectanglesKeptToThePlane) {
    MemPool pool(1 << 16);
    TestMask big(16, 8, 100), small(8, 4, 50), odd(4, 20, 7);
    const TestMask bigWas = big, smallWas = small, oddWas = odd;
    big.m.rect = small.m.rect = odd.m.rect = {0, 0, 16, 20};
    MaskUnion(&big.m, &small.m, &odd.m);
    MaskUnion(&small.m, &big.m, &big.m);
    MaskIntersect(&odd.m, &big.m, &small.m);
    MaskSub(&big.m, &small.m, &odd.m);
    MaskSub(&small.m, &odd.m, &small.m);
    EXPECT_EQ(MaskErode(pool.handle(), &big.m, &small.m, 3), kIkErrSize);
    EXPECT_EQ(MaskDilate(pool.handle(), &odd.m, &big.m, 3), kIkErrSize);
    EXPECT_EQ(big.pixels, bigWas.pixels);
    EXPECT_EQ(small.pixels, smallWas.pixels);
    EXPECT_EQ(odd.pixels, oddWas.pixels);

    TestMask a(6, 4, 9), b(6, 4, 4);
    a.m.rect = {-3, -2, 10, 9};
    b.m.rect = {-3, -2, 10, 9};
    EXPECT_EQ(MaskSize(&a.m, nullptr, 9), 6 * 4);
    EXPECT_EQ(MaskFill(&a.m, nullptr, 9, nullptr, 12), 6 * 4);
    MaskSub(&a.m, &b.m, &a.m);
    EXPECT_EQ(a.at(5, 3), 8);
    MaskUnion(&a.m, &b.m, &a.m);
    MaskIntersect(&a.m, &b.m, &a.m);
    EXPECT_EQ(a.at(0, 0), 4);
    EXPECT_EQ(MaskCenter(&b.m), (1 << 16) | 2);
}

// Erosion and dilation against a brute-force window, whole mask, both in place and not.
TEST(Mask, ErodeDilateMatchReference) {
    MemPool pool(1 << 20);
    std::mt19937 rng(42);
    for (MInt32 n : {0, 1, 2, 3, 4}) {
        for (auto [w, h] : {std::pair{5, 5}, std::pair{9, 7}, std::pair{3, 3}, std::pair{2, 9}}) {
            TestMask src(w, h);
            for (auto& v : src.pixels) v = static_cast<MUInt8>(rng());
            const TestMask orig = src;
            for (bool erode : {true, false}) {
                TestMask out(w, h);
                const MInt32 hh = n / 2;
                if (erode) MaskErode(pool.handle(), &src.m, &out.m, n);
                else MaskDilate(pool.handle(), &src.m, &out.m, n);
                TestMask inPlace = orig;
                inPlace.m.data = inPlace.pixels.data();
                ASSERT_EQ(erode ? MaskErode(pool.handle(), &inPlace.m, &inPlace.m, n)
                                : MaskDilate(pool.handle(), &inPlace.m, &inPlace.m, n),
                          kIkOk);
                for (MInt32 y = 0; y < h; ++y)
                    for (MInt32 x = 0; x < w; ++x) {
                        MUInt8 expect = orig.pixels[static_cast<std::size_t>(y) * src.m.pitch + x];
                        if (x >= hh && y >= hh && x < w - hh && y < h - hh) {
                            for (MInt32 dy = -hh; dy <= hh; ++dy)
                                for (MInt32 dx = -hh; dx <= hh; ++dx) {
                                    const MUInt8 s = orig.pixels[static_cast<std::size_t>(y + dy) * src.m.pitch + x + dx];
                                    expect = erode ? std::min(expect, s) : std::max(expect, s);
                                }
                        }
                        ASSERT_EQ(out.at(x, y), expect) << "n " << n << " " << w << "x" << h << " at " << x << "," << y;
                        ASSERT_EQ(inPlace.at(x, y), expect);
                    }
            }
        }
    }
}

TEST(Mask, LineAndConvex) {
    TestMask m(8, 4);
    _MaskLine(m.pixels.data(), m.m.pitch, 0, 0, 4, 1, nullptr, 9);
    std::set<std::pair<int, int>> drawn;
    for (MInt32 y = 0; y < 4; ++y)
        for (MInt32 x = 0; x < 8; ++x)
            if (m.at(x, y) == 9) drawn.insert({x, y});
    EXPECT_EQ(drawn, (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}}));
    TestMask same(4, 4);
    _MaskLine(same.pixels.data(), same.m.pitch, 2, 2, 2, 2, nullptr, 9);
    EXPECT_EQ(same.at(2, 2), 0);

    // A diamond's outline: the convex drawing closes the gaps between its corners.
    TestMask d(7, 7);
    d.at(3, 0) = d.at(0, 3) = d.at(6, 3) = d.at(3, 6) = 128;
    d.m.rect = {0, 0, 7, 7};
    MaskConvex(&d.m, nullptr, 128, nullptr, 128);
    EXPECT_EQ(d.at(1, 2), 128);
    EXPECT_EQ(d.at(5, 4), 128);
    EXPECT_EQ(d.at(3, 3), 0);  // the inside stays open
    TestMask empty(4, 4);
    empty.m.rect = {0, 0, 4, 4};
    MaskConvex(&empty.m, nullptr, 128, nullptr, 128);  // nothing matches: nothing drawn
    EXPECT_EQ(std::count(empty.pixels.begin(), empty.pixels.end(), 128), 0);
}

TEST(Mask, FillBySeedFillsLargeRegionsWhole) {
    MemPool pool(1 << 22);
    // A 300 x 300 region: far more pixels than a half-area stack could hold at once.
    TestMask m(300, 300, 5);
    for (MInt32 y = 0; y < 300; ++y) m.at(150, y) = 0;  // a wall splits it in two
    m.m.rect = {0, 0, 300, 300};
    const MInt32 filled = MaskFillBySeed(pool.handle(), &m.m, 10, 10, nullptr, 5, nullptr, 9);
    EXPECT_EQ(filled, 150 * 300);
    EXPECT_EQ(m.m.rect, (MRECT{0, 0, 150, 300}));
    EXPECT_EQ(m.at(149, 299), 9);
    EXPECT_EQ(m.at(151, 0), 5);
    // A seed that does not match fills nothing; the rect becomes the seed's box.
    m.m.rect = {0, 0, 300, 300};
    EXPECT_EQ(MaskFillBySeed(pool.handle(), &m.m, 150, 4, nullptr, 5, nullptr, 9), 0);
    EXPECT_EQ(m.m.rect, (MRECT{150, 4, 151, 5}));
    // Filling with the matched value changes nothing.
    m.m.rect = {0, 0, 300, 300};
    EXPECT_EQ(MaskFillBySeed(pool.handle(), &m.m, 200, 4, nullptr, 5, nullptr, 5), 0);
}

TEST(Mask, ColorLabelsMergeAndBorder) {
    // A U shape: both arms meet at the bottom and become one region with the smaller index.
    const char* rows[] = {
        "......",
        ".#..#.",
        ".#..#.",
        ".####.",
        "......",
    };
    const MInt32 w = 6, h = 5;
    std::vector<MUInt8> area(static_cast<std::size_t>(w * h));
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) area[static_cast<std::size_t>(y * w + x)] = rows[y][x] == '#' ? 1 : 0;
    std::vector<MInt32> labels(area.size());
    std::vector<LabelEntry> table(8);
    MaskColor(area.data(), w, h, w, nullptr, 1, labels.data(), table.data(), 8);
    const MInt32 left = labels[1 * w + 1], right = labels[1 * w + 4];
    ASSERT_GT(left, 0);
    ASSERT_GT(right, 0);
    EXPECT_EQ(table[static_cast<std::size_t>(left - 1)].label, table[static_cast<std::size_t>(right - 1)].label);
    EXPECT_EQ(table[static_cast<std::size_t>(right - 1)].count, 8u);
    EXPECT_EQ(table[static_cast<std::size_t>(left - 1)].label & kLabelBorder, 0);

    // A region touching the edge carries the border bit; the zero pixels of the area do.
    MaskColor(area.data(), w, h, w, nullptr, 0, labels.data(), table.data(), 8);
    EXPECT_NE(table[static_cast<std::size_t>(labels[0] - 1)].label & kLabelBorder, 0);

    // A full table: new regions stay unlabelled.
    std::vector<MUInt8> dots = {1, 0, 1, 0, 1};
    std::vector<MInt32> l2(5);
    std::vector<LabelEntry> t2(2);
    MaskColor(dots.data(), 5, 1, 5, nullptr, 1, l2.data(), t2.data(), 2);
    EXPECT_EQ(l2, (std::vector<MInt32>{1, 0, 2, 0, 0}));
}

TEST(Mask, ColorCountsDoNotWrapOnLargeRegions) {
    const MInt32 w = 300, h = 300;  // 90000 pixels: beyond 16 bits
    std::vector<MUInt8> area(static_cast<std::size_t>(w * h), 1);
    std::vector<MInt32> labels(area.size());
    std::vector<LabelEntry> table(4);
    MaskColor(area.data(), w, h, w, nullptr, 1, labels.data(), table.data(), 4);
    EXPECT_EQ(table[0].count, 90000u);
}

TEST(Mask, SizeAndCentre) {
    TestMask m(10, 10);
    m.m.rect = {0, 0, 10, 10};
    EXPECT_EQ(MaskCenter(&m.m), 0);
    m.at(2, 3) = 10;
    m.at(6, 7) = 10;
    EXPECT_EQ(MaskCenter(&m.m), (5 << 16) | 4);
    EXPECT_EQ(MaskSize(&m.m, nullptr, 10), 2);
}

}  // namespace
