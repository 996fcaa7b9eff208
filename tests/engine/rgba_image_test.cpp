#include "engine/convert.h"
#include "engine/rgba_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>

namespace {

RgbaImage numbered(MInt32 w, MInt32 h) {
    RgbaImage img(w, h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            MByte* p = img.pixel(x, y);
            p[0] = MByte(x);
            p[1] = MByte(y);
            p[2] = 0;
            p[3] = 255;
        }
    return img;
}

TEST(ImageRotate, QuarterTurnsMovePixelsExactly) {
    const RgbaImage img = numbered(3, 2);
    EXPECT_EQ(ImageRotate(img, 0).pixels, img.pixels);
    // Counter-clockwise on screen: the top-right pixel becomes the top-left one.
    const RgbaImage ccw = ImageRotate(img, 90);
    ASSERT_EQ(ccw.width, 2);
    ASSERT_EQ(ccw.height, 3);
    EXPECT_EQ(ccw.pixel(0, 0)[0], 2);
    EXPECT_EQ(ccw.pixel(0, 0)[1], 0);
    const RgbaImage cw = ImageRotate(img, -90);
    EXPECT_EQ(cw.width, 2);
    EXPECT_EQ(cw.pixel(0, 0)[0], 0);  // the bottom-left pixel becomes the top-left one
    EXPECT_EQ(cw.pixel(0, 0)[1], 1);
    EXPECT_EQ(ImageRotate(ImageRotate(img, 90), -90).pixels, img.pixels);
    EXPECT_EQ(ImageRotate(ImageRotate(img, 180), 180).pixels, img.pixels);
}

TEST(ImageRotate, OtherAnglesKeepTheSize) {
    RgbaImage img(300, 200);
    std::fill(img.pixels.begin(), img.pixels.end(), 200);
    const RgbaImage turned = ImageRotate(img, 30);
    ASSERT_EQ(turned.width, 300);
    ASSERT_EQ(turned.height, 200);
    EXPECT_EQ(turned.pixel(150, 100)[0], 200);  // the centre stays covered
    EXPECT_EQ(turned.pixel(0, 0)[3], 0);        // a corner is cut and left transparent
}

// Leaves freed heap memory of `bytes` bytes full of a non-zero pattern, so that a buffer of that
// size allocated next shows what it was not written with instead of reading as zero by luck.
void dirtyHeap(std::size_t bytes) {
    for (int i = 0; i < 4; ++i) {
        auto* scratch = new MByte[bytes];
        std::fill_n(scratch, bytes, MByte(0xA5));
        delete[] scratch;
    }
}

TEST(PixelBuffer, FillsOnlyWhereAskedAndKeepsWhatItHolds) {
    struct Case {
        std::size_t first, grown;
        MByte fill;
    };
    for (const Case c : {Case{0, 16, 7}, Case{12, 40, 0}, Case{64, 65, 255}, Case{40, 12, 9}}) {
        SCOPED_TRACE(::testing::Message() << c.first << " -> " << c.grown);
        PixelBuffer b(c.first, c.fill);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [&](MByte v) { return v == c.fill; }));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = MByte(i * 3 + 1);
        const PixelBuffer before = b;
        b.resize(c.grown);  // new bytes are the caller's to write
        ASSERT_EQ(b.size(), c.grown);
        const std::size_t kept = std::min(c.first, c.grown);
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + std::ptrdiff_t(kept), before.begin()));
        b.resize(c.grown + 5, MByte(0x11));
        EXPECT_TRUE(std::all_of(b.end() - 5, b.end(), [](MByte v) { return v == 0x11; }));
        b.assign(3, MByte(4));
        EXPECT_EQ(b, PixelBuffer({4, 4, 4}));
    }
}

// Image-sized storage takes another road (huge pages) than small storage; a buffer that grows
// across the boundary and shrinks back keeps its bytes, and each block goes back the way it came
// (the sanitizers' build reports a block freed the wrong way).
TEST(PixelBuffer, KeepsItsBytesAcrossTheImageSizedRoad) {
    const std::size_t large = huge_pages::kWorthIt + 12345;
    PixelBuffer b(1000, MByte(0x3C));
    b.resize(large);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % huge_pages::kHugePage, 0u);
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 1000, [](MByte v) { return v == 0x3C; }));
    b[large - 1] = 0x7E;
    PixelBuffer copy = b;
    EXPECT_EQ(copy[large - 1], 0x7E);
    b.resize(10);
    b.shrink_to_fit();
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](MByte v) { return v == 0x3C; }));
    copy = b;
    EXPECT_EQ(copy, PixelBuffer(10, MByte(0x3C)));
}

TEST(RgbaImage, SizedImageIsTransparentAndUninitialisedHasItsSize) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 2}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        dirtyHeap(std::size_t(w) * h * 4);
        const RgbaImage cleared(w, h);
        ASSERT_EQ(cleared.pixels.size(), std::size_t(w) * h * 4);
        EXPECT_TRUE(std::all_of(cleared.pixels.begin(), cleared.pixels.end(), [](MByte v) { return v == 0; }));
        const RgbaImage fresh = RgbaImage::Uninitialised(w, h);
        EXPECT_EQ(fresh.width, w);
        EXPECT_EQ(fresh.height, h);
        EXPECT_EQ(fresh.pixels.size(), std::size_t(w) * h * 4);
    }
}

// Every pixel of a turned canvas is a source pixel, moved whole, or transparent; every source
// pixel shows once. Freed memory is dirtied first, so an uncovered pixel left unwritten shows.
TEST(ImageRotateOnCanvas, QuarterTurnsCoverEveryPixelOnceAndClearTheRest) {
    for (const auto& [w, h, degrees] : {std::tuple{5, 3, 90}, std::tuple{5, 3, 180}, std::tuple{7, 4, -90},
                                        std::tuple{3, 3, 270}, std::tuple{6, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " by " << degrees);
        const RgbaImage img = numbered(w, h);
        MInt32 cw = 0, ch = 0;
        RotatedCanvasSize(w, h, degrees, cw, ch);
        dirtyHeap(std::size_t(cw) * ch * 4);
        const RgbaImage turned = ImageRotateOnCanvas(img, degrees);
        ASSERT_EQ(turned.width, cw);
        ASSERT_EQ(turned.height, ch);
        std::set<std::pair<int, int>> seen;
        for (MInt32 y = 0; y < ch; ++y)
            for (MInt32 x = 0; x < cw; ++x) {
                const MByte* p = turned.pixel(x, y);
                if (p[3] == 0) {
                    EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "uncovered pixel " << x << "," << y;
                    continue;
                }
                EXPECT_EQ(p[3], 255);
                EXPECT_TRUE(p[0] < w && p[1] < h && p[2] == 0) << "pixel " << x << "," << y;
                EXPECT_TRUE(seen.insert({p[0], p[1]}).second) << "source pixel shown twice at " << x << "," << y;
            }
        EXPECT_EQ(seen.size(), std::size_t(w) * h);
    }
}

TEST(ImageToYuyv, BuffersAndSizes) {
    const RgbaImage img = numbered(6, 4);
    std::vector<MByte> yuyv, i420;
    ASSERT_TRUE(ImageToYuyvData(img, yuyv, i420));
    EXPECT_EQ(yuyv.size(), 6u * 4 * 2);
    EXPECT_EQ(i420.size(), std::size_t(BGRPitch(6)) * 4 / 2);
    std::vector<MByte> expect(yuyv.size());
    RGBAToYUYV(img.pixels.data(), expect.data(), 6, 4, 24);
    EXPECT_EQ(yuyv, expect);
    std::vector<MByte> keep = {1, 2, 3};
    std::vector<MByte> keep2 = keep;
    EXPECT_FALSE(ImageToYuyvData(RgbaImage(), keep, keep2));
    EXPECT_EQ(keep, (std::vector<MByte>{1, 2, 3}));
}

}  // namespace
