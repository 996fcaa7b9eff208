// Colour conversions: the Q15 BT.601 pixel rules, and the converters of every layout agreeing with
// the 3-byte YUV converter pixel for pixel (luma) and pair for pair (shared chroma).
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The rule as written: S = 9798 R + 19235 G + 3736 B; Y = (S + 16384) >> 15; u, v from
// (128 B - S >> 8) 18492 and (128 R - S >> 8) 23372, each >> 7, then rounded by 2^15, plus 128.
MUInt32 yuvRule(int R, int G, int B) {
    const long long S = 9798LL * R + 19235LL * G + 3736LL * B, L = S >> 8;
    const long long u = ((128 * B - L) * 18492) >> 7, v = ((128 * R - L) * 23372) >> 7;
    auto c = [](long long t) { return static_cast<MUInt32>(std::clamp<long long>(((t + 16384) >> 15) + 128, 0, 255)); };
    return static_cast<MUInt32>((S + 16384) >> 15) << 16 | c(u) << 8 | c(v);
}

TEST(MakeupColor, PixelConversionsFollowTheQ15Rules) {
    std::mt19937 rng(143);
    for (int i = 0; i < 20000; ++i) {
        const int R = static_cast<int>(rng() % 256), G = static_cast<int>(rng() % 256), B = static_cast<int>(rng() % 256);
        const MUInt32 want = yuvRule(R, G, B);
        ASSERT_EQ(afmRGB2YUV(static_cast<MUInt32>(R << 16 | G << 8 | B)), want);
        ASSERT_EQ(afmBGR2YUV(static_cast<MUInt32>(B << 16 | G << 8 | R)), want);  // the colour value's order
        ASSERT_EQ(afmRGB2Y(R, G, B), static_cast<MInt32>(want >> 16));
        // Back to RGB: 1.402, 0.34414, 0.71414, 1.772 in Q15, clamped; within 2 of the start.
        const MUInt32 rgb = afmYUV2RGB(want);
        ASSERT_NEAR(static_cast<int>((rgb >> 16) & 255), R, 2);
        ASSERT_NEAR(static_cast<int>((rgb >> 8) & 255), G, 2);
        ASSERT_NEAR(static_cast<int>(rgb & 255), B, 2);
    }
    EXPECT_EQ(afmRGB2YUV(0xFFFFFF), 0xFF8080u);
    EXPECT_EQ(afmYUV2RGB(0x00FF8080), 0xFFFFFFu);
    // Y 0, U 255, V 0: R = (16384 - 45941 * 128) >> 15 clamps to 0; G = (16384 - 11277 * 127 +
    // 23401 * 128) >> 15 = 48; B = (16384 + 58065 * 127) >> 15 = 225.
    EXPECT_EQ(afmYUV2RGB(0x0000FF00), 0x0030E1u);
}

TEST(MakeupColor, SemiPlanarAndFullPlanarConvertersAgreeWithTheOthers) {
    const int w = 10, h = 4;
    std::mt19937 rng(5);
    std::vector<MByte> bgr(static_cast<std::size_t>(3 * w * h));
    for (auto& b : bgr) b = static_cast<MByte>(rng());
    // 4:4:4 planar equals the 3-byte layout, plane by plane.
    std::vector<MByte> yuv(bgr.size()), p0(w * h), p1(w * h), p2(w * h);
    afmBGRIMG2YUV(bgr.data(), 3 * w, yuv.data(), 3 * w, w, h);
    MByte* planes[3] = {p0.data(), p1.data(), p2.data()};
    const MInt32 pitches[3] = {w, w, w};
    afmBGRIMG2YUV444Planar(bgr.data(), 3 * w, planes, pitches, w, h);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(p0[static_cast<std::size_t>(i)], yuv[static_cast<std::size_t>(3 * i)]);
        ASSERT_EQ(p1[static_cast<std::size_t>(i)], yuv[static_cast<std::size_t>(3 * i + 1)]);
        ASSERT_EQ(p2[static_cast<std::size_t>(i)], yuv[static_cast<std::size_t>(3 * i + 2)]);
    }
    std::vector<MByte> back(bgr.size()), back3(bgr.size());
    afmYUV444PlanarIMG2BGR(planes, pitches, back.data(), 3 * w, w, h);
    afmYUVIMG2BGR(yuv.data(), 3 * w, back3.data(), 3 * w, w, h);
    EXPECT_EQ(back, back3);
    // 4:2:2 semi-planar: every row keeps its lumas and one U V pair per two pixels from the
    // unrounded sum, as the Y8U4V4 packing does for its pairs.
    std::vector<MByte> y422(w * h), c422(w * h), packed(static_cast<std::size_t>(2 * w * h));
    MByte* sp[2] = {y422.data(), c422.data()};
    const MInt32 spp[2] = {w, w};
    afmBGRIMG2YUV422LP(bgr.data(), 3 * w, sp, spp, 8, h);  // 8 columns: whole groups of 8
    afmBGRIMG2Y8U4V4(bgr.data(), 3 * w, packed.data(), 2 * w, 8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 8; ++x) {
            const MByte* g = &packed[static_cast<std::size_t>(y * 2 * w)];
            ASSERT_EQ(y422[static_cast<std::size_t>(y * w + x)], g[x]) << x << "," << y;
            ASSERT_EQ(c422[static_cast<std::size_t>(y * w + (x & ~1))], g[8 + x / 2]) << x << "," << y;
            ASSERT_EQ(c422[static_cast<std::size_t>(y * w + (x & ~1) + 1)], g[12 + x / 2]) << x << "," << y;
        }
    std::vector<MByte> out(bgr.size(), 0), outPacked(bgr.size(), 0);
    afmYUV422LPIMG2BGR(sp, spp, out.data(), 3 * w, 8, h);
    afmY8U4V4IMG2BGR(packed.data(), 2 * w, outPacked.data(), 3 * w, 8, h);
    EXPECT_EQ(out, outPacked);
}

}  // namespace
