// Lip tattoo: strengths, the thickness match, the point-driven deformation, neutral grey, the
// model rules, degenerate anchors and faces at the photo's edge.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;
using lumelle::test::LoadFace;
using lumelle::test::MakeupEngine;
using lumelle::test::SyntheticFace;
using lumelle::test::YuyvOf;


// A BGR tattoo picture of one colour with `anchors` (the built-in picture's by default).
struct TattooModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    TattooModel(MByte b, MByte g, MByte r, MInt32 anchors = 6) : pts(g_ptStandLeftLipTattoos6Pts, g_ptStandLeftLipTattoos6Pts + 6) {
        pts.resize(static_cast<std::size_t>(anchors));
        px.resize(480 * 120);
        for (std::size_t i = 0; i < px.size(); i += 3) px[i] = b, px[i + 1] = g, px[i + 2] = r;
        m.image = {AFM_FMT_BGR24, 160, 120, {px.data()}, {480}};
        m.keyPoints = {pts.data(), anchors};
    }
};

TEST(LipTattoo, StrengthAndThicknessMatch) {
    struct Case {
        MInt32 intensity, strength;
    };
    for (const Case c : {Case{100, 204}, Case{50, 102}, Case{1, 2}, Case{0, 0}}) EXPECT_EQ(afmTattooStrength(c.intensity), c.strength);
    // The built-in picture (upper lip 34, lower 40) on a face with lips 20 and 10: the lower lip
    // moves from (80, 110) to (80, 87), so its thickness becomes 17 = 34 * 10 / 20.
    MPOINT T[6];
    std::copy_n(g_ptStandLeftLipTattoos6Pts, 6, T);
    const MPOINT A[6] = {{100, 200}, {150, 180}, {200, 200}, {150, 220}, {150, 200}, {150, 210}};
    afmMatchLipThickness(T, A);
    EXPECT_EQ(T[3], (MPOINT{80, 87}));
    EXPECT_EQ(T[1], (MPOINT{80, 16}));
    // A thicker lower face lip moves the upper picture lip instead; a picture lip of no
    // thickness is left as it is.
    std::copy_n(g_ptStandLeftLipTattoos6Pts, 6, T);
    const MPOINT B[6] = {{100, 200}, {150, 190}, {200, 200}, {150, 240}, {150, 200}, {150, 210}};
    afmMatchLipThickness(T, B);
    EXPECT_EQ(T[3], (MPOINT{80, 110}));
    EXPECT_EQ(T[1], (MPOINT{80, 37}));  // upper lip 13 = (34 * 400 / 30) / 34
    MPOINT flat[6] = {{10, 60}, {80, 50}, {150, 60}, {80, 110}, {80, 50}, {80, 70}};
    afmMatchLipThickness(flat, B);
    EXPECT_EQ(flat[1], (MPOINT{80, 50}));
}

TEST(LipTattoo, DeformationLandsAnchorsAndFollowsAnAffineMap) {
    // A grey ramp picture moved by (40, 25) and scaled by 2: anchor pixels land on their targets
    // unchanged, other pixels sample the source at the inverse map (bilinear, within a level of
    // the ramp's value there).
    const MInt32 w = 60, h = 40;
    std::vector<MByte> ramp(static_cast<std::size_t>(w * h));
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) ramp[static_cast<std::size_t>(y * w + x)] = static_cast<MByte>(2 * x + y);
    const AFM_OFFSCREEN src{0x10100011u, w, h, {ramp.data()}, {w}};
    const MPOINT p[6] = {{5, 5}, {30, 3}, {55, 6}, {28, 36}, {12, 30}, {45, 25}};
    MPOINT q[6];
    for (int i = 0; i < 6; ++i) q[i] = {40 + 2 * p[i].x, 25 + 2 * p[i].y};
    AFM_OFFSCREEN out;
    MPOINT o;
    ASSERT_EQ(afmDeformation(nullptr, &src, &out, &o, p, q, 6, 7, 0, nullptr), AFM_OK);
    // The frame: the border mapped forward, each end truncated (a hair below an integer falls
    // to the one below), one pixel around.
    EXPECT_NEAR(o.x, 40 - 1, 1);
    EXPECT_NEAR(o.y, 25 - 1, 1);
    EXPECT_NEAR(out.i32Width, 2 * (w - 1) + 2, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out.ppu8Plane[0][(q[i].y - o.y) * out.pi32Pitch[0] + (q[i].x - o.x)], ramp[static_cast<std::size_t>(p[i].y * w + p[i].x)]);
    MInt32 checked = 0;
    for (MInt32 r = 0; r < out.i32Height; ++r)
        for (MInt32 c = 0; c < out.i32Width; ++c) {
            const double sx = (o.x + c - 40) / 2.0, sy = (o.y + r - 25) / 2.0;
            const MByte v = out.ppu8Plane[0][r * out.pi32Pitch[0] + c];
            if (sx > 1 && sy > 1 && sx < w - 2 && sy < h - 2) {
                EXPECT_NEAR(v, 2 * sx + sy, 1.0) << c << "," << r;
                ++checked;
            } else if (sx < 0.5 || sy < 0.5) {
                EXPECT_EQ(v, 7) << c << "," << r;  // column and row 0 are never sampled
            }
        }
    EXPECT_GT(checked, 8000);
    afmImgRelease(nullptr, &out);
    // Other formats: -101.
    const AFM_OFFSCREEN yuyv{kAfmYUYV, w, h, {ramp.data()}, {w}};
    EXPECT_EQ(afmDeformation(nullptr, &yuyv, &out, &o, p, q, 6, 7, 0, nullptr), AFM_ERR_FORMAT);
}

TEST(LipTattoo, ArgumentsModelsAndIntensityZero) {
    SyntheticFace f = MakeSyntheticFace();
    const std::vector<MByte> before = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    EXPECT_EQ(AFM_LipTattoos(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_LipTattoos(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetLipTattoosIntensity(nullptr, 1), AFM_ERR_ARGUMENT);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_ERR_NO_POINTS);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_OK);  // intensity 0 by default
    EXPECT_EQ(en.e->lipMask.data, nullptr);
    EXPECT_EQ(f.yuyv, before);
    ASSERT_EQ(AFM_SetLipTattoosIntensity(en.e, 100), AFM_OK);
    TattooModel five(40, 40, 200, 5);
    ASSERT_EQ(AFM_SetLipTattoosModel(en.e, &five.m), AFM_OK);
    EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(f.yuyv, before);
    // Grey 128 leaves the photo as it was; a colour changes the lips and nothing outside the
    // lip mask's rectangle.
    TattooModel grey(128, 128, 128);
    ASSERT_EQ(AFM_SetLipTattoosModel(en.e, &grey.m), AFM_OK);
    EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_OK);
    EXPECT_EQ(f.yuyv, before);
    TattooModel red(40, 40, 220);
    ASSERT_EQ(AFM_SetLipTattoosModel(en.e, &red.m), AFM_OK);
    EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_OK);
    EXPECT_NE(f.yuyv, before);
    const MRECT r = en.e->lipMask.rect;
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
            if (f.yuyv[i] != before[i] || f.yuyv[i + 1] != before[i + 1]) {
                ASSERT_TRUE(x >= (r.left & ~1) && x < r.right + 1 && y >= r.top && y < r.bottom) << x << "," << y;
            }
        }
}

TEST(LipTattoo, BrighterPixelsTakeMoreOfThePicture) {
    // Strength follows luma: a dark pixel keeps close to its colour, a bright one goes beyond
    // the hard-light colour (the strength is not capped). On a flat photo split into a dark and
    // a bright half under a full lip weight the red tattoo moves the bright half's chroma more.
    SyntheticFace f = MakeSyntheticFace();
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
            f.yuyv[i] = x < f.width / 2 ? 40 : 200;
            f.yuyv[i + 1] = 128;
        }
    const std::vector<MByte> before = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    LoadFace(en, img, f.points.data());
    TattooModel red(40, 40, 220);
    ASSERT_EQ(AFM_SetLipTattoosModel(en.e, &red.m), AFM_OK);
    ASSERT_EQ(AFM_SetLipTattoosIntensity(en.e, 100), AFM_OK);
    ASSERT_EQ(AFM_LipTattoos(en.e, &img), AFM_OK);
    double dark = 0, bright = 0;
    for (MInt32 x = f.points[75].x + 6; x < f.points[81].x - 6; ++x) {
        const std::size_t i = static_cast<std::size_t>(f.points[84].y - 8) * 2 * f.width + 2 * static_cast<std::size_t>(x);
        (x < f.width / 2 ? dark : bright) += std::abs(int(f.yuyv[i + 1]) - int(before[i + 1])) + std::abs(int(f.yuyv[i + 3]) - int(before[i + 3]));
    }
    EXPECT_GT(bright, 3 * dark);
    EXPECT_GT(bright, 100);
}

TEST(LipTattoo, DegenerateLipsAndFacesAtTheEdge) {
    struct Case {
        const char* what;
        MInt32 dx, dy;
        bool flatten;
        MRESULT expected;
    };
    for (const Case c : {Case{"lip points on one line", 0, 0, true, AFM_ERR_INTERNAL}, Case{"off the bottom", 0, 130, false, AFM_OK},
                         Case{"off the left", -175, 0, false, AFM_OK}, Case{"off the right", 175, 0, false, AFM_OK}}) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        std::array<MPOINT, 95> pts = f.points;
        for (MPOINT& p : pts) p.x += c.dx, p.y += c.dy;
        if (c.flatten)
            for (int i = 75; i <= 94; ++i) pts[static_cast<std::size_t>(i)].y = pts[75].y;
        const std::vector<MByte> before = f.yuyv;
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, pts.data());
        ASSERT_EQ(AFM_SetLipTattoosIntensity(en.e, 100), AFM_OK);
        EXPECT_EQ(AFM_LipTattoos(en.e, &img), c.expected);
        EXPECT_EQ(f.yuyv != before, c.expected == AFM_OK);
    }
}

}  // namespace
