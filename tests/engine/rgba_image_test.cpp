#include "engine/convert.h"
#include "engine/rgba_image.h"

#include <gtest/gtest.h>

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
