#include "smile/mouth_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace lumelle::smile;

namespace {

struct AreaCase {
    const char* name;
    MRECT face;
    MInt32 orient, mode, width, height;
    MouthArea want;
};

TEST(MouthArea, UprightAndQuarterTurnedLayouts) {
    const AreaCase cases[] = {
        // cx = cy = 149, hw = 50, s = min(149, 149, 50 * 117 >> 7 = 45, ...) = 45.
        {"code 1 mode 0", {100, 100, 199, 199}, 1, 0, 640, 480, {105, 131, 90, 71}},
        // Modes 1 and 2 widen the area (K = 148): s = 57, T = 90; mode 2 moves it by (37, 14).
        {"code 1 mode 1", {100, 100, 199, 199}, 1, 1, 640, 480, {93, 126, 114, 90}},
        {"code 1 mode 2", {100, 100, 199, 199}, 1, 2, 640, 480, {93, 125, 114, 90}},
        // Near the bottom: cy + (38 s >> 5) reaches the height, so the area ends at the last row.
        {"code 1 at the bottom", {100, 380, 199, 479}, 1, 0, 640, 480, {105, 480 - 71, 90, 71}},
        // Mouth above the centre, clamped at the top.
        {"code 4", {100, 100, 199, 199}, 4, 0, 640, 480, {105, 149 - 53, 90, 71}},
        // cy = 30 limits s to 30; y = max(0, 30 - 35).
        {"code 4 at the top", {100, 0, 199, 60}, 4, 0, 640, 480, {120, 0, 60, 47}},
        {"code 2", {100, 100, 199, 199}, 2, 0, 640, 480, {131, 105, 71, 90}},
        {"code 2 at the right", {540, 100, 639, 199}, 2, 0, 640, 480, {640 - 71, 105, 71, 90}},
        {"code 3", {100, 100, 199, 199}, 3, 0, 640, 480, {149 - 53, 105, 71, 90}},
        // A centre on the border gives s = 0: an empty area, for which no pass runs.
        {"centre on the border", {0, 0, 1, 199}, 1, 0, 640, 480, {1, 99, 0, 0}},
    };
    for (const AreaCase& c : cases) {
        MouthArea a{-7, -7, -7, -7};
        ASSD_GetCandidateSmileArea(c.face.left, c.face.top, c.face.right, c.face.bottom, &a, c.orient, c.mode, c.width,
                                   c.height);
        EXPECT_EQ(a, c.want) << c.name << ": got " << a.x << ", " << a.y << ", " << a.width << ", " << a.height;
    }
}

TEST(MouthArea, BadOrientationOrModeWritesNothing) {
    const MouthArea untouched{-7, -7, -7, -7};
    for (auto [orient, mode] : {std::pair{0, 0}, {5, 0}, {1, 3}, {1, -1}}) {
        MouthArea a = untouched;
        ASSD_GetCandidateSmileArea(100, 100, 199, 199, &a, orient, mode, 640, 480);
        EXPECT_EQ(a, untouched) << orient << "/" << mode;
    }
    MouthArea a = untouched;
    MPOINT c{-1, -1};
    ASSD_GetCandidateSmileArea_Rotation(100, 100, 199, 199, &c, &a, 5, 3, 640, 480);
    EXPECT_EQ(a, untouched);
    EXPECT_EQ(c, (MPOINT{-1, -1}));
}

TEST(MouthArea, TurnedFacesUseTheUprightLayoutWithTheirOwnFactor) {
    MouthArea a;
    MPOINT c;
    // K = 110: s = 50 * 110 >> 7 = 42, T = 66.
    ASSD_GetCandidateSmileArea_Rotation(100, 100, 199, 199, &c, &a, 7, 0, 640, 480);
    EXPECT_EQ(c, (MPOINT{149, 149}));
    EXPECT_EQ(a, (MouthArea{108, 149 - 17, 84, 66}));
    // K = 140: s = 54, T = 86, mode 2 shifts by (37, 14).
    ASSD_GetCandidateSmileArea_Rotation(100, 100, 199, 199, &c, &a, 7, 2, 640, 480);
    EXPECT_EQ(a, (MouthArea{96, 149 - 23, 108, 86}));
}

// An image in one of the detector's formats, built from a gray raster; rows are exactly as long
// as the format needs, so that any read past the image shows under the address sanitizer.
struct FormatImage {
    std::vector<MUInt8> bytes;
    AFD_OFFSCREEN off;
    FormatImage(const std::vector<MUInt8>& gray, MInt32 w, MInt32 h, MUInt32 format) {
        MInt32 bpp = 1;
        switch (format) {
            case 0x501: case 0x503: case 0x101: case 0x105: bpp = 2; break;
            case 0x201: bpp = 3; break;
            case 0x302: bpp = 4; break;
            default: break;
        }
        bytes.assign(static_cast<std::size_t>(w) * h * bpp, 0);
        for (MInt32 i = 0; i < w * h; ++i) {
            const MUInt8 g = gray[i];
            MUInt8* p = &bytes[static_cast<std::size_t>(i) * bpp];
            switch (format) {
                case 0x501: p[0] = g; p[1] = 128; break;
                case 0x503: p[0] = 128; p[1] = g; break;
                case 0x201: case 0x302: p[0] = p[1] = p[2] = g; break;
                case 0x101: case 0x105: {
                    // Gray values that 5 and 6 bits hold exactly: multiples of 8 (and of 4).
                    const MInt32 v = ((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3);
                    p[0] = static_cast<MUInt8>(v);
                    p[1] = static_cast<MUInt8>(v >> 8);
                    break;
                }
                default: p[0] = g; break;
            }
        }
        off.u32PixelArrayFormat = format;
        off.i32Width = w;
        off.i32Height = h;
        off.ppu8Plane[0] = bytes.data();
        off.pi32Pitch[0] = w * bpp;
    }
};

std::vector<MUInt8> patch_of(const AFD_OFFSCREEN& img, const MouthArea& area, MInt32 mirror, MInt32 orient) {
    std::vector<MUInt8> p(48 * 38, 0xEE);
    afCvtSizeColor(GrayView{p.data(), 48, 38, 48}, area, &img, mirror, orient);
    return p;
}

TEST(UprightPatch, EveryFormatGivesTheLumaPatch) {
    const MInt32 w = 61, h = 47;
    std::mt19937 rng(5);
    std::vector<MUInt8> gray(w * h);
    // Multiples of 8 survive the 16-bit formats and the colour weights unchanged.
    for (MUInt8& g : gray) g = static_cast<MUInt8>((rng() % 32) * 8);
    const MouthArea area{3, 5, 50, 39};
    const FormatImage ref(gray, w, h, 0x601);
    for (MInt32 orient = 1; orient <= 4; ++orient) {
        const std::vector<MUInt8> want = patch_of(ref.off, area, 0, orient);
        for (MUInt32 format : {0x501u, 0x503u, 0x201u, 0x302u, 0x101u, 0x105u}) {
            const FormatImage img(gray, w, h, format);
            EXPECT_EQ(patch_of(img.off, area, 0, orient), want) << std::hex << format << " orientation " << orient;
        }
    }
}

TEST(UprightPatch, SamplesAtTheTurnedAndMirroredPositions) {
    // On a ramp the bilinear sample is the integer part of the position, so the patch shows where
    // each of its pixels was taken.
    const MInt32 w = 200, h = 200;
    std::vector<MUInt8> ramp(w * h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) ramp[y * w + x] = static_cast<MUInt8>(x);
    std::vector<MUInt8> rampY(w * h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) rampY[y * w + x] = static_cast<MUInt8>(y);
    const FormatImage byX(ramp, w, h, 0x601), byY(rampY, w, h, 0x601);
    const MouthArea area{10, 20, 96, 76};
    const MInt64 sx = (96 << 16) / 48, sy = (76 << 16) / 38;       // codes 1 and 4
    const MInt64 sx2 = (76 << 16) / 48, sy2 = (96 << 16) / 38;     // codes 2 and 3
    for (MInt32 mirror = 0; mirror <= 1; ++mirror) {
        const auto p1 = patch_of(byX.off, area, mirror, 1);
        const auto p4 = patch_of(byY.off, area, mirror, 4);
        const auto p2 = patch_of(byY.off, area, mirror, 2);
        const auto p3x = patch_of(byX.off, area, mirror, 3);
        for (MInt32 r = 0; r < 38; ++r)
            for (MInt32 c = 0; c < 48; ++c) {
                const MInt64 cc = mirror ? 47 - c : c;
                ASSERT_EQ(p1[r * 48 + c], ((10LL << 16) + cc * sx) >> 16) << "code 1 mirror " << mirror;
                ASSERT_EQ(p4[r * 48 + c], ((20LL << 16) + (37 - r) * sy) >> 16) << "code 4 mirror " << mirror;
                ASSERT_EQ(p2[r * 48 + c], ((96LL << 16) - cc * sx2) >> 16) << "code 2 mirror " << mirror;
                ASSERT_EQ(p3x[r * 48 + c], ((106LL << 16) - r * sy2) >> 16) << "code 3 mirror " << mirror;
            }
    }
}

TEST(UprightPatch, AreaAtTheImageEdgeReadsNothingOutside) {
    // A face at the right and bottom edge: the area reaches one column past the image, which the
    // sampler must not read (the buffer ends exactly at the last pixel).
    for (MInt32 size : {3, 8, 33}) {
        std::vector<MUInt8> gray(size * size, 77);
        const FormatImage img(gray, size, size, 0x201);
        for (MInt32 orient = 1; orient <= 4; ++orient) {
            MouthArea a;
            ASSD_GetCandidateSmileArea(size / 2, size / 2, size - 1, size - 1, &a, orient, 0, size, size);
            const auto p = patch_of(img.off, a, 1, orient);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](MUInt8 v) { return v == 77; })) << size << "/" << orient;
        }
    }
}

TEST(UprightPatch, UnknownFormatOrOrientationWritesNothing) {
    std::vector<MUInt8> gray(40 * 40, 9);
    FormatImage img(gray, 40, 40, 0x601);
    img.off.u32PixelArrayFormat = 0x204;
    auto p = patch_of(img.off, {1, 1, 30, 20}, 0, 1);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](MUInt8 v) { return v == 0xEE; }));
    img.off.u32PixelArrayFormat = 0x601;
    p = patch_of(img.off, {1, 1, 30, 20}, 0, 5);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](MUInt8 v) { return v == 0xEE; }));
}

TEST(TurnedPatch, ResultCodesAndWhiteCorners) {
    const MInt32 w = 120, h = 100;
    std::vector<MUInt8> gray(w * h, 90);
    const FormatImage img(gray, w, h, 0x601);
    std::vector<MUInt8> p(48 * 38, 0xEE);
    const GrayView view{p.data(), 48, 38, 48};
    RotationCoeffs k;
    EXPECT_EQ(ASSBD_CvtClr_rotate_resize_crop(nullptr, view, {10, 10, 60, 47}, &img.off, 0, 4, 40, 40, &k), 2);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](MUInt8 v) { return v == 0xEE; }));

    // A face in the corner: turned by 150 degrees, part of the area leaves the image.
    MouthArea a;
    MPOINT c;
    ASSD_GetCandidateSmileArea_Rotation(0, 0, 59, 59, &c, &a, 8, 0, w, h);
    ASSERT_EQ(ASSBD_CvtClr_rotate_resize_crop(nullptr, view, a, &img.off, 0, 8, c.x, c.y, &k), 0);
    const auto white = std::count(p.begin(), p.end(), MUInt8{255});
    const auto inside = std::count(p.begin(), p.end(), MUInt8{90});
    EXPECT_GT(white, 0);
    EXPECT_GT(inside, 0);
    EXPECT_EQ(white + inside, static_cast<long>(p.size()));

    FormatImage bgrx(gray, w, h, 0x302);
    EXPECT_EQ(ASSBD_CvtClr_rotate_resize_crop(nullptr, view, a, &bgrx.off, 0, 8, c.x, c.y, &k), 3);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](MUInt8 v) { return v == 255; }));
}

TEST(TurnedPatch, FollowsItsCoefficientsAndMirrorsRows) {
    const MInt32 w = 256, h = 256;
    std::vector<MUInt8> ramp(w * h);
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) ramp[y * w + x] = static_cast<MUInt8>(x);
    for (MUInt32 format : {0x601u, 0x501u, 0x201u}) {
        const FormatImage img(ramp, w, h, format);
        for (MInt32 orient = 5; orient <= 12; ++orient) {
            MouthArea a;
            MPOINT c;
            ASSD_GetCandidateSmileArea_Rotation(80, 80, 179, 179, &c, &a, orient, 0, w, h);
            std::vector<MUInt8> plain(48 * 38), mirrored(48 * 38);
            RotationCoeffs k, km;
            ASSERT_EQ(ASSBD_CvtClr_rotate_resize_crop(nullptr, {plain.data(), 48, 38, 48}, a, &img.off, 0, orient, c.x, c.y, &k), 0);
            ASSERT_EQ(ASSBD_CvtClr_rotate_resize_crop(nullptr, {mirrored.data(), 48, 38, 48}, a, &img.off, 1, orient, c.x, c.y, &km), 0);
            for (MInt32 j = 0; j < 38; ++j)
                for (MInt32 i = 0; i < 48; ++i) {
                    ASSERT_EQ(plain[j * 48 + i], mirrored[j * 48 + 47 - i]);
                    // The ramp value is the sampled column, rounded by the Q15 weights.
                    const double x = static_cast<double>(k.x0 + i * k.a + j * k.b) / 32768.0;
                    ASSERT_NEAR(plain[j * 48 + i], x, 1.0) << std::hex << format << std::dec << " orientation " << orient;
                }
        }
    }
}

TEST(ZoomBilinear, ReducesWithoutReadingPastTheSource) {
    std::vector<MUInt8> src(48 * 38);
    for (MInt32 y = 0; y < 38; ++y)
        for (MInt32 x = 0; x < 48; ++x) src[y * 48 + x] = static_cast<MUInt8>(4 * x);
    std::vector<MUInt8> dst(27 * 22, 0);
    Zoom_bilinear(dst.data(), 48, 1791, 27, src.data(), 27, 22, 48, 38);
    for (MInt32 j = 0; j < 22; ++j)
        for (MInt32 i = 0; i < 27; ++i) {
            const MInt32 sx = (1791 >> 1) - 512 + i * 1791;
            const MInt32 x = std::min(sx >> 10, 47);
            // A ramp of slope 4: the value is 4x plus the fraction, except at the last column.
            const MInt32 want = x < 47 ? (4 * ((x << 10) + (sx & 1023))) >> 10 : 188;
            ASSERT_EQ(dst[j * 27 + i], want) << i << ", " << j;
        }
    std::vector<MUInt8> flat(48 * 38, 201);
    Zoom_bilinear(dst.data(), 48, 1178, 27, flat.data(), 27, 22, 48, 38);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](MUInt8 v) { return v == 201; }));
}

}  // namespace
