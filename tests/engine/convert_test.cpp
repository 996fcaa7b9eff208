#include "engine/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

std::vector<MByte> argb(int w, int h, std::initializer_list<MByte> rgb) {
    std::vector<MByte> out(std::size_t(w) * h * 4);
    const MByte* c = rgb.begin();
    for (std::size_t i = 0; i < out.size(); i += 4) {
        out[i] = 255;
        out[i + 1] = c[0];
        out[i + 2] = c[1];
        out[i + 3] = c[2];
    }
    return out;
}

TEST(ConvertYuyv, KnownColours) {
    struct Case {
        MByte r, g, b;
        MByte y, u, v;
    } cases[] = {
        {255, 255, 255, 255, 128, 128},
        {0, 0, 0, 0, 128, 128},
        // Red: the unclamped V is (128 + 128 + 256) >> 1 = 256, clamped to 255.
        {255, 0, 0, 76, 85, 255},
        // Blue: U saturates the same way.
        {0, 0, 255, 29, 255, 107},
    };
    for (const Case& c : cases) {
        const auto src = argb(2, 2, {c.r, c.g, c.b});
        std::vector<MByte> yuyv(8);
        ARGBToYUYV(src.data(), yuyv.data(), 2, 2, 8);
        EXPECT_EQ(yuyv, (std::vector<MByte>{c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v}))
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ConvertYuyv, RgbaAndArgbAgree) {
    std::mt19937 rng(11);
    const int w = 6, h = 4;
    std::vector<MByte> a(w * h * 4), r(w * h * 4);
    for (std::size_t i = 0; i < a.size(); i += 4) {
        const MByte px[3] = {MByte(rng()), MByte(rng()), MByte(rng())};
        a[i] = 7;
        std::copy(px, px + 3, &a[i + 1]);
        std::copy(px, px + 3, &r[i]);
        r[i + 3] = 99;
    }
    std::vector<MByte> ya(w * h * 2), yr(w * h * 2), ia(I420Size(w, h)), ir(I420Size(w, h));
    ARGBToYUYV(a.data(), ya.data(), w, h, w * 4);
    RGBAToYUYV(r.data(), yr.data(), w, h, w * 4);
    ARGBToYUV420(a.data(), ia.data(), w, h, w * 4);
    RGBAToYUV420(r.data(), ir.data(), w, h, w * 4);
    EXPECT_EQ(ya, yr);
    EXPECT_EQ(ia, ir);
}

TEST(ConvertI420, KnownBlockAndTruncation) {
    // Y truncates without rounding: (306 + 601 + 117) * 255 >> 10 = 255, and 1 * 1024 >> 10 = 1.
    auto src = argb(2, 2, {255, 255, 255});
    std::vector<MByte> out(6);
    ARGBToYUV420(src.data(), out.data(), 2, 2, 8);
    EXPECT_EQ(out, (std::vector<MByte>{255, 255, 255, 255, 128, 128}));
    src = argb(2, 2, {255, 0, 0});
    ARGBToYUV420(src.data(), out.data(), 2, 2, 8);
    // Y = 306 * 255 >> 10 = 76; u = ((0 - 76) * 578 + 131072) >> 10 = 85; v = (179 * 730 + 131072) >> 10 = 255.
    EXPECT_EQ(out, (std::vector<MByte>{76, 76, 76, 76, 85, 255}));
    // Per-pixel Y inside one block, and the U/V mean of four different pixels.
    std::vector<MByte> mixed = {255, 10, 20, 30, 255, 200, 100, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ARGBToYUV420(mixed.data(), out.data(), 2, 2, 8);
    auto lum = [](int r, int g, int b) { return (306 * r + 601 * g + 117 * b) >> 10; };
    EXPECT_EQ(out[0], lum(10, 20, 30));
    EXPECT_EQ(out[1], lum(200, 100, 0));
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 255);
    int su = 0;
    for (auto [r, g, b] : {std::tuple{10, 20, 30}, {200, 100, 0}, {0, 0, 0}, {255, 255, 255}})
        su += ((b - lum(r, g, b)) * 578 + 131072) >> 10;
    EXPECT_EQ(out[4], std::clamp(su >> 2, 0, 255));
}

TEST(ConvertYuyv, BackToArgbKnownValues) {
    const std::vector<MByte> yuyv = {255, 128, 0, 128, 76, 85, 76, 255};
    std::vector<MByte> out(16, 0);
    YUYVToARGB(yuyv.data(), out.data(), 2, 2, 8);
    EXPECT_EQ(std::vector<MByte>(out.begin(), out.begin() + 8), (std::vector<MByte>{255, 255, 255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(out[8], 255);
    EXPECT_EQ(out[9], 254);  // red comes back within a step
    EXPECT_LE(out[10], 1);
    std::vector<MByte> rgba(16);
    YUYVToRGBA(yuyv.data(), rgba.data(), 2, 2, 8);
    EXPECT_EQ(std::vector<MByte>(rgba.begin(), rgba.begin() + 4), (std::vector<MByte>{255, 255, 255, 255}));
}

// A 5 x 3 image: only rows 0 and 1 and columns 0 to 3 are converted either way; the odd last row
// and column are never read or written, and going back writes the rows that were converted.
TEST(ConvertYuyv, OddSizesTouchOnlyEvenArea) {
    const int w = 5, h = 3;
    auto src = argb(w, h, {200, 100, 50});
    std::vector<MByte> yuyv(w * 2 * h, 0xEE);
    ARGBToYUYV(src.data(), yuyv.data(), w, h, w * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            EXPECT_EQ(yuyv[y * w * 2 + x] == 0xEE, y == 2 || x >= 8) << y << "," << x;

    std::vector<MByte> back(w * 4 * h, 0xEE);
    YUYVToARGB(yuyv.data(), back.data(), w, h, w * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(back[(y * w + x) * 4] == 0xEE, y == 2 || x == 4) << y << "," << x;

    std::vector<MByte> planar(I420Size(w, h), 0xEE);
    ASSERT_EQ(planar.size(), 4u * 2 + 2 * 2);
    ARGBToYUV420(src.data(), planar.data(), w, h, w * 4);
    EXPECT_EQ(std::count(planar.begin(), planar.end(), 0xEE), 0);
    // Below two pixels nothing is converted.
    std::vector<MByte> tiny(4, 0xEE);
    ARGBToYUYV(src.data(), tiny.data(), 1, 3, 4);
    YUYVToARGB(src.data(), tiny.data(), 5, 1, 20);
    EXPECT_EQ(tiny, std::vector<MByte>(4, 0xEE));
}

TEST(ConvertYuyv, RoundTripError) {
    // Pairs of equal pixels survive ARGB -> YUYV -> ARGB within 3 levels per channel.
    std::mt19937 rng(400);
    const int w = 64, h = 16;
    std::vector<MByte> src(w * h * 4);
    for (int i = 0; i < w * h; i += 2) {
        const MByte r = MByte(rng()), g = MByte(rng()), b = MByte(rng());
        for (int k = 0; k < 2; ++k) {
            src[(i + k) * 4] = 255;
            src[(i + k) * 4 + 1] = r;
            src[(i + k) * 4 + 2] = g;
            src[(i + k) * 4 + 3] = b;
        }
    }
    std::vector<MByte> yuyv(w * h * 2), back(w * h * 4);
    ARGBToYUYV(src.data(), yuyv.data(), w, h, w * 4);
    YUYVToARGB(yuyv.data(), back.data(), w, h, w * 4);
    int worst = 0;
    for (std::size_t i = 0; i < src.size(); ++i) worst = std::max(worst, std::abs(int(src[i]) - int(back[i])));
    EXPECT_LE(worst, 3);
}

TEST(ConvertYuyv, InPlaceEqualsSeparate) {
    std::mt19937 rng(3);
    for (int w : {2, 3, 7, 16, 21}) {
        const int h = 5;
        std::vector<MByte> yuyv(w * 2 * h);
        for (MByte& b : yuyv) b = MByte(rng());
        std::vector<MByte> separate(w * 4 * h, 0);
        YUYVToARGB(yuyv.data(), separate.data(), w, h, w * 4);
        std::vector<MByte> inPlace(w * 4 * h, 0);
        std::copy(yuyv.begin(), yuyv.end(), inPlace.begin());
        YUYVToARGB(inPlace.data(), inPlace.data(), w, h, w * 4);
        // Compare the converted area only: the rest of the in-place buffer holds source bytes.
        for (int y = 0; y < (h & ~1); ++y)
            for (int x = 0; x < (w & ~1) * 4; ++x)
                ASSERT_EQ(inPlace[y * w * 4 + x], separate[y * w * 4 + x]) << "w " << w << " at " << x << "," << y;
    }
}

// The conversions take a vector path on processors that have one: every output byte, converted
// area and untouched margins alike, equals the portable path's, on widths around the vector
// width, padded pitches and random content that drives every clamp.
TEST(ConvertPaths, VectorEqualsPortableToTheBit) {
    const std::uint32_t seed = 77;
    std::mt19937 rng(seed);
    using Fn = void (*)(const MByte*, MByte*, MInt32, MInt32, MInt32);
    const struct {
        const char* name;
        Fn fast, portable;
        bool toYuyv;    // source 4 bytes a pixel at the pitch; else YUYV source, 4-byte output at the pitch
        bool planar;
    } conversions[] = {
        {"ARGBToYUYV", ARGBToYUYV, convert_portable::ARGBToYUYV, true, false},
        {"RGBAToYUYV", RGBAToYUYV, convert_portable::RGBAToYUYV, true, false},
        {"ARGBToYUV420", ARGBToYUV420, convert_portable::ARGBToYUV420, true, true},
        {"RGBAToYUV420", RGBAToYUV420, convert_portable::RGBAToYUV420, true, true},
        {"YUYVToARGB", YUYVToARGB, convert_portable::YUYVToARGB, false, false},
        {"YUYVToRGBA", YUYVToRGBA, convert_portable::YUYVToRGBA, false, false},
    };
    const struct {
        MInt32 w, h, pad;
    } sizes[] = {{2, 2, 0}, {8, 2, 0}, {9, 3, 0}, {16, 4, 8}, {17, 5, 4}, {26, 2, 0}, {101, 7, 12}};
    for (const auto& c : conversions) {
        for (const auto& s : sizes) {
            const MInt32 pitch = s.w * 4 + s.pad;
            std::vector<MByte> src(c.toYuyv ? std::size_t(pitch) * s.h : YuyvSize(s.w, s.h));
            for (MByte& b : src) b = MByte(rng());
            // Saturated bytes at the start: pure colours and extreme chroma.
            for (std::size_t i = 0; i < std::min<std::size_t>(src.size(), 24); ++i) src[i] = (i * 7) % 3 == 0 ? 0 : 255;
            const std::size_t outSize = c.toYuyv ? (c.planar ? I420Size(s.w, s.h) : YuyvSize(s.w, s.h))
                                                 : std::size_t(pitch) * s.h;
            std::vector<MByte> fast(outSize, 0xA5), portable(outSize, 0xA5);
            c.fast(src.data(), fast.data(), s.w, s.h, pitch);
            c.portable(src.data(), portable.data(), s.w, s.h, pitch);
            EXPECT_EQ(fast, portable) << c.name << " " << s.w << "x" << s.h << " pitch " << pitch << " seed " << seed;
        }
    }
}

TEST(ConvertHelpers, CopyAndByteOrder) {
    std::vector<MByte> src(3 * 10), dst(3 * 12, 0);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = MByte(i);
    MemCopyYuyv(src.data(), 4, 3, 10, dst.data(), 0, 0, 12);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 12; ++x) EXPECT_EQ(dst[y * 12 + x], x < 8 ? src[y * 10 + x] : 0) << y << "," << x;
    }
    std::vector<MByte> rgb = {1, 2, 3, 4, 5, 6, 0, 0};
    RGBToBGR(rgb.data(), 2, 1, 8);
    EXPECT_EQ(rgb, (std::vector<MByte>{3, 2, 1, 6, 5, 4, 0, 0}));
    // 3 x 2 RGBX rows (pitch 12) packed to BGR rows at pitch 12 (9 bytes rounded up to 4).
    std::vector<MByte> rgbx = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 11, 12, 13, 0, 14, 15, 16, 0, 17, 18, 19, 0};
    RGBAToBGR(rgbx.data(), 3, 2, 12);
    EXPECT_EQ(BGRPitch(3), 12);
    EXPECT_EQ(std::vector<MByte>(rgbx.begin(), rgbx.begin() + 9), (std::vector<MByte>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
    EXPECT_EQ(std::vector<MByte>(rgbx.begin() + 12, rgbx.begin() + 21),
              (std::vector<MByte>{13, 12, 11, 16, 15, 14, 19, 18, 17}));
}

}  // namespace
