/*
 * Checks the colour conversions of yuv_convert: fixed RGB and YUV values, the hue rating and its
 * reciprocal table, round trips through each packed pair layout and planar layout, and the format
 * check of ImgFmtTrans. Packed values hold Y or R in bits 16 to 23, U or G in bits 8 to 15 and V
 * or B in bits 0 to 7. Output buffers are prefilled with 0xEE so that bytes a converter must not
 * touch can be checked.
 */
#include "imagekit/yuv_convert.h"

#include "imagekit/image.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(YuvConvert, KnownColours) {
    MUInt32 yuv;
    RGB2YUV(0x00FFFFFF, &yuv);
    EXPECT_EQ(yuv, 0x00FF8080u);
    RGB2YUV(0, &yuv);
    EXPECT_EQ(yuv, 0x00008080u);
    RGB2YUV(0x00FF0000, &yuv);
    // Pure red gives Y 76, U 85 and V 255, packed as Y in the top byte.
    EXPECT_EQ(yuv, (76u << 16) | (85u << 8) | 255u);
    MUInt32 rgb;
    YUV2RGB(0x00FF8080, &rgb);
    EXPECT_EQ(rgb, 0x00FFFFFFu);
    MUInt8 y;
    RGB2Y(255, 0, 0, &y);
    EXPECT_EQ(y, 76);
}

TEST(YuvConvert, HueValuesAndTableAgree) {
    MUInt8 hue;
    YUV2Hue(128, 128, 128, &hue);
    // Grey, with U and V both 128, rates 255.
    EXPECT_EQ(hue, 255);
    // Every (R, G) with G < R: the reciprocal table gives the exact quotient.
    for (MInt32 r = 1; r < 256; ++r)
        for (MInt32 g = 0; g < r; ++g) {
            const MInt32 t = g_pi32DivTable[static_cast<std::size_t>(r)];
            // Over every G below R, adding t >> 9 to t * g and shifting right by 17 reproduces the
            // integer quotient (g << 8) / r exactly, so the table can stand in for the division.
            ASSERT_EQ(((t >> 9) + t * g) >> 17, (g << 8) / r) << r << "," << g;
        }
    // A pixel with R 200, G 100 rates 128: build its YUV and map it both ways.
    MUInt32 yuv;
    RGB2YUV((200u << 16) | (100u << 8) | 100u, &yuv);
    MUInt32 back;
    YUV2RGB(yuv, &back);
    const MUInt8 pix[3] = {static_cast<MUInt8>(yuv >> 16), static_cast<MUInt8>(yuv >> 8), static_cast<MUInt8>(yuv)};
    MUInt8 a, b;
    YUV2Hue(pix[0], pix[1], pix[2], &a);
    // A single pixel read through the image routine with pitch 3 has to rate the same as the
    // per-pixel call.
    YUVIMG2Hue(pix, 3, &b, 1, 1, 1);
    EXPECT_EQ(a, b);
    // The hue equals G * 256 / R of the colour decoded back from the YUV, so any loss from
    // rounding in the conversion is taken into account.
    EXPECT_EQ(a, ((back >> 8 & 255) << 8) / (back >> 16 & 255));
}

TEST(YuvConvert, PairLayoutsRoundTripAndExtent) {
    std::mt19937 rng(4);
    // With a width of 7 the seventh pixel has no partner: it is never packed or unpacked, and a
    // group of Y8U4V4 needs more pixels than one row holds.
    const MInt32 w = 7, h = 3;  // 3 pairs a row; no Y8U4V4 group
    std::vector<MUInt8> bgr(w * 3 * h);
    for (MInt32 i = 0; i < w * h; ++i) {
        // Equal pixels in each pair so chroma subsampling loses nothing.
        const MInt32 x = i % w;
        // Odd x is at least 1, so i - 1 is the even partner in the same row.
        for (int c = 0; c < 3; ++c) bgr[3 * i + c] = (x % 2 == 1) ? bgr[3 * (i - 1) + c] : static_cast<MUInt8>(rng());
    }
    using Enc = MVoid (*)(const MUInt8*, MInt32, MUInt8*, MInt32, MInt32, MInt32);
    struct Case {
        Enc enc, dec;
    } cases[] = {{BGRIMG2YUYV, YUYVIMG2BGR}, {BGRIMG2UYVY, UYVYIMG2BGR}, {BGRIMG2Y1VY0U, Y1VY0UIMG2BGR}, {BGRIMG2YYUV, YYUVIMG2BGR}};
    for (const Case& c : cases) {
        // The packed pitch of 16 leaves room past the 12 bytes that three pairs need.
        std::vector<MUInt8> packed(16 * h, 0xEE), back(w * 3 * h, 0xEE);
        c.enc(bgr.data(), w * 3, packed.data(), 16, w, h);
        c.dec(packed.data(), 16, back.data(), w * 3, w, h);
        for (MInt32 y = 0; y < h; ++y) {
            // Three pairs of 4 bytes fill bytes 0 to 11, so byte 12 must still hold the fill.
            EXPECT_EQ(packed[y * 16 + 12], 0xEE);  // the odd last pixel has no pair
            for (MInt32 x = 0; x < 6; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(back[(y * w + x) * 3 + k], bgr[(y * w + x) * 3 + k], 3) << x << "," << y;
            // The decoder writes nothing for the unpaired pixel, so its blue byte keeps the fill.
            EXPECT_EQ(back[(y * w + 6) * 3], 0xEE);
        }
    }
    std::vector<MUInt8> groups(16, 0xEE);
    BGRIMG2Y8U4V4(bgr.data(), w * 3, groups.data(), 16, w, 1);
    // Because no full group fits, the whole destination stays untouched.
    EXPECT_EQ(groups, std::vector<MUInt8>(16, 0xEE));
}

TEST(YuvConvert, PlanarLayoutsRoundTrip) {
    const MInt32 w = 4, h = 4;
    std::vector<MUInt8> bgr(w * 3 * h);
    // A single colour over the whole image means 4:2:0 and 4:2:2 chroma subsampling average equal
    // values and lose nothing beyond rounding.
    for (MInt32 i = 0; i < w * h; ++i) bgr[3 * i] = 60, bgr[3 * i + 1] = 120, bgr[3 * i + 2] = 200;
    // Each plane has room for the full w * h bytes, more than subsampled chroma needs, and all
    // three layouts reuse the same planes.
    std::vector<MUInt8> Y(w * h), U(w * h), V(w * h), back(bgr.size());
    MUInt8* planes[3] = {Y.data(), U.data(), V.data()};
    const MInt32 pitches[3] = {w, w, w};
    const MUInt8* cplanes[3] = {Y.data(), U.data(), V.data()};
    BGRIMG2YUV420Planar(bgr.data(), w * 3, planes, pitches, w, h);
    YUV420PlanarIMG2BGR(cplanes, pitches, back.data(), w * 3, w, h);
    for (std::size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 2) << i;
    BGRIMG2YUV420VU(bgr.data(), w * 3, planes, pitches, w, h);
    YUV420VUIMG2BGR(cplanes, pitches, back.data(), w * 3, w, h);
    for (std::size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 2) << i;
    BGRIMG2YUV422Planar(bgr.data(), w * 3, planes, pitches, w, h);
    YUV422PlanarIMG2BGR(cplanes, pitches, back.data(), w * 3, w, h);
    for (std::size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 2) << i;
}

TEST(YuvConvert, FormatCopyNeedsSameFormat) {
    std::vector<MUInt8> a(16, 1), b(16, 2);
    InteriorImage yuyv{}, uyvy{};
    yuyv.width = uyvy.width = 4;
    yuyv.height = uyvy.height = 2;
    yuyv.format = kFmtYUYV;
    uyvy.format = kFmtUYVY;
    yuyv.pitch[0] = uyvy.pitch[0] = 8;
    yuyv.data = a.data();
    uyvy.data = b.data();
    // Formats that differ are refused with kIkErrFormat before any byte of the destination
    // changes.
    EXPECT_EQ(ImgFmtTrans(&yuyv, &uyvy), kIkErrFormat);
    EXPECT_EQ(b, std::vector<MUInt8>(16, 2));
    uyvy.format = kFmtYUYV;
    // With matching formats the 2 rows of pitch 8 are copied byte for byte.
    EXPECT_EQ(ImgFmtTrans(&yuyv, &uyvy), kIkOk);
    EXPECT_EQ(b, a);
}

}  // namespace
