// Lipstick layer: weights, the call's order and lazily built masks, the gloss mask's spot rule,
// lip models of one and two planes, the lip area, and a mouth cut by the photo's edge.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;
using lumelle::test::LoadFace;
using lumelle::test::MakeupEngine;
using lumelle::test::SyntheticFace;
using lumelle::test::YuyvOf;


void intensities(MakeupEngine& en, MInt32 lipstick, MInt32 gloss, MInt32 smooth) {
    ASSERT_EQ(AFM_SetLipStickIntensity(en.e, lipstick), AFM_OK);
    ASSERT_EQ(AFM_SetLipGlossIntensity(en.e, gloss), AFM_OK);
    ASSERT_EQ(AFM_SetLipSmoothIntensity(en.e, smooth), AFM_OK);
}

TEST(Lipstick, WeightOfTheIntensity) {
    struct Case {
        MInt32 intensity, weight;
    };
    for (const Case c : {Case{0, 0}, Case{25, 12}, Case{50, 25}, Case{51, 29}, Case{60, 71}, Case{75, 140}, Case{100, 256}})
        EXPECT_EQ(afmLipWeight(c.intensity), c.weight) << c.intensity;
    EXPECT_STREQ(AFM_GetLipStickVersion()->Version, "Lip Stick - 1.2.0.17");
}

TEST(Lipstick, ArgumentsZeroIntensitiesAndTheColourAlone) {
    SyntheticFace f = MakeSyntheticFace();
    const std::vector<MByte> before = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    EXPECT_EQ(AFM_LipStick(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_LipStick(en.e, nullptr), AFM_ERR_ARGUMENT);
    for (auto set : {AFM_SetLipStickIntensity, AFM_SetLipGlossIntensity, AFM_SetLipSmoothIntensity, AFM_SetLipLineIntensity})
        EXPECT_EQ(set(nullptr, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetLipStickColor(nullptr, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetLipLineColor(nullptr, 1), AFM_ERR_ARGUMENT);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    EXPECT_EQ(AFM_LipStick(en.e, &img), AFM_ERR_NO_POINTS);
    MRECT area;
    EXPECT_EQ(AFM_GetLipArea(en.e, &area), AFM_ERR_NO_POINTS);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    // Everything 0: untouched, no mask built.
    intensities(en, 0, 0, 0);
    EXPECT_EQ(AFM_LipStick(en.e, &img), AFM_OK);
    EXPECT_EQ(f.yuyv, before);
    EXPECT_EQ(en.e->lipMask.data, nullptr);
    EXPECT_EQ(en.e->lipLineMask.data, nullptr);
    // Gloss 0, lipstick 50: the colour at weight 25 through the lip mask, nothing else.
    intensities(en, 50, 0, 0);
    ASSERT_EQ(AFM_LipStick(en.e, &img), AFM_OK);
    ASSERT_NE(en.e->lipMask.data, nullptr);
    EXPECT_EQ(en.e->lipLineMask.data, nullptr);  // no lip line asked for
    std::vector<MByte> expected = before;
    AFM_OFFSCREEN ref = YuyvOf(expected, f.width, f.height);
    AFM_OFFSCREEN interior;
    _TransToInteriorImgFmt(&ref, &interior);
    afmImgColorByMask(&interior, &en.e->lipMask, 0x7D6EED, 25, 5);
    EXPECT_EQ(f.yuyv, expected);
    // The lip line, when asked for, goes on first with its own mask.
    std::vector<MByte> lined = before;
    AFM_OFFSCREEN limg = YuyvOf(lined, f.width, f.height);
    intensities(en, 0, 0, 0);
    ASSERT_EQ(AFM_SetLipLineIntensity(en.e, 100), AFM_OK);
    ASSERT_EQ(AFM_LipStick(en.e, &limg), AFM_OK);
    ASSERT_NE(en.e->lipLineMask.data, nullptr);
    EXPECT_NE(lined, before);
    // The area covers the lip mask.
    ASSERT_EQ(AFM_GetLipArea(en.e, &area), AFM_OK);
    MRECT m = en.e->lipMask.rect;
    EXPECT_LE(area.left, m.left + 1);
    EXPECT_GE(area.right, m.right - 1);
    EXPECT_LE(area.top, m.top + 1);
    EXPECT_GE(area.bottom, m.bottom - 1);
}

TEST(Lipstick, GlossSpotsOfTheSmallestSizeAreDropped) {
    // A flat lip area of luma 100 with one 5 x 5 spot of luma 200: after the 2 x 2 smoothing the
    // spot covers 36 pixels. Over 64 x 64 lip pixels (N / 128 + 4 = 36) it is dropped; over
    // 64 x 62 (N / 128 + 4 = 35) it is one pixel more than the limit and kept.
    for (const MInt32 h : {64, 62}) {
        SCOPED_TRACE(h);
        const MInt32 w = 64;
        std::vector<MByte> px(static_cast<std::size_t>(2 * w * h));
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i & 1) ? 128 : 100;
        for (MInt32 y = 20; y < 25; ++y)
            for (MInt32 x = 30; x < 35; ++x) px[static_cast<std::size_t>(y * 2 * w + 2 * x)] = 200;
        AFM_OFFSCREEN ext = YuyvOf(px, w, h), img;
        _TransToInteriorImgFmt(&ext, &img);
        std::vector<MByte> full(static_cast<std::size_t>(w * h), 255);
        const AFM_AREAMASK lip{full.data(), w, {0, 0, w, h}};
        const MPOINT A[4] = {{-100, 32}, {32, -100}, {164, 32}, {32, 164}};  // a quadrilateral around everything
        AFM_AREAMASK G;
        ASSERT_EQ(afmLipGlossMask(nullptr, &img, &lip, A, 100, &G), AFM_OK);
        MInt32 spot = 0;
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) spot += G.data[y * G.pitch + x] != 0;
        EXPECT_EQ(spot, h == 64 ? 0 : 36);
        afmAreaMaskRelease(nullptr, &G);
    }
}

TEST(Lipstick, GlossKeepsTheBrightestPartOfTheLips) {
    // Columns brightening to the right, every column one level: gloss 100 keeps the brightest
    // eighth of the lip pixels (the threshold column itself is cleared), gloss 50 the brightest
    // sixteenth. The 2 x 2 smoothing spreads the spot one column to the right only.
    const MInt32 w = 64, h = 40;
    std::vector<MByte> px(static_cast<std::size_t>(2 * w * h));
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            px[static_cast<std::size_t>(y * 2 * w + 2 * x)] = static_cast<MByte>(60 + 2 * x);
            px[static_cast<std::size_t>(y * 2 * w + 2 * x + 1)] = 128;
        }
    AFM_OFFSCREEN ext = YuyvOf(px, w, h), img;
    _TransToInteriorImgFmt(&ext, &img);
    std::vector<MByte> full(static_cast<std::size_t>(w * h), 255);
    const AFM_AREAMASK lip{full.data(), w, {0, 0, w, h}};
    const MPOINT A[4] = {{-100, 20}, {32, -100}, {164, 20}, {32, 140}};
    struct Case {
        MInt32 gloss, firstKept;
    };
    for (const Case c : {Case{100, 57}, Case{50, 61}, Case{0, w}}) {
        SCOPED_TRACE(c.gloss);
        AFM_AREAMASK G;
        ASSERT_EQ(afmLipGlossMask(nullptr, &img, &lip, A, c.gloss, &G), AFM_OK);
        for (MInt32 y = 1; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) ASSERT_EQ(G.data[y * G.pitch + x] != 0, x >= c.firstKept) << x << "," << y;
        afmAreaMaskRelease(nullptr, &G);
    }
}

// A lip model of `planes` planes, each a copy of the built-in lips, with the built-in anchors.
struct LipModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    LipModel(MInt32 planes, MInt32 anchors) : pts(g_pStandLipPts, g_pStandLipPts + 6) {
        pts.resize(static_cast<std::size_t>(anchors));
        for (MInt32 p = 0; p < planes; ++p) px.insert(px.end(), g_pStandLip, g_pStandLip + 120 * 100);
        m.image.u32PixelArrayFormat = AFM_FMT_GRAY1 + static_cast<MUInt32>(planes - 1);
        m.image.i32Width = 120, m.image.i32Height = 100;
        for (MInt32 p = 0; p < planes; ++p) m.image.ppu8Plane[p] = px.data() + p * 120 * 100, m.image.pi32Pitch[p] = 120;
        m.keyPoints = {pts.data(), anchors};
    }
};

// Bytes of an area mask, row by row.
std::vector<MByte> bytesOf(const AFM_AREAMASK& m) {
    std::vector<MByte> out;
    for (MInt32 y = 0; y < m.rect.bottom - m.rect.top; ++y)
        out.insert(out.end(), m.data + y * m.pitch, m.data + y * m.pitch + (m.rect.right - m.rect.left));
    return out;
}

TEST(Lipstick, LipModelsOfOneAndTwoPlanes) {
    SyntheticFace f = MakeSyntheticFace();
    // Reference masks: the lip-line mask built from the lips plane, and from the built-in lip line.
    AFM_AREAMASK fromLips, builtIn;
    const MPOINT lip[6] = {f.points[75], f.points[78], f.points[81], f.points[84], f.points[89], f.points[93]};
    LipModel one(1, 6);
    AFM_MODEL interior = one.m;
    interior.image.u32PixelArrayFormat = afmInteriorFormat(AFM_FMT_GRAY1);
    ASSERT_EQ(afmCreateLipLineMask(nullptr, lip, &fromLips, &interior), AFM_OK);
    ASSERT_EQ(afmCreateLipLineMask(nullptr, lip, &builtIn, nullptr), AFM_OK);
    ASSERT_NE(bytesOf(fromLips), bytesOf(builtIn));
    for (const MInt32 planes : {1, 2}) {
        SCOPED_TRACE(planes);
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, f.points.data());
        LipModel model(planes, 6);
        // The mask is rebuilt at once from the model as given: a two-plane model is no lips template.
        EXPECT_EQ(AFM_SetLipModel(en.e, &model.m), planes == 1 ? AFM_OK : AFM_ERR_MODEL_FORMAT);
        std::vector<MByte> px = f.yuyv;
        AFM_OFFSCREEN im = YuyvOf(px, f.width, f.height);
        intensities(en, 50, 50, 50);
        ASSERT_EQ(AFM_SetLipLineIntensity(en.e, 50), AFM_OK);
        ASSERT_EQ(AFM_LipStick(en.e, &im), AFM_OK);
        ASSERT_NE(en.e->lipLineMask.data, nullptr);
        EXPECT_EQ(bytesOf(en.e->lipLineMask), bytesOf(planes == 2 ? fromLips : builtIn));
        MRECT area;
        EXPECT_EQ(AFM_GetLipArea(en.e, &area), AFM_OK);
    }
    afmAreaMaskRelease(nullptr, &fromLips);
    afmAreaMaskRelease(nullptr, &builtIn);
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    LoadFace(en, img, f.points.data());
    LipModel five(1, 5);
    EXPECT_EQ(AFM_SetLipModel(en.e, &five.m), AFM_ERR_POINT_COUNT);
    MRECT area;
    EXPECT_EQ(AFM_GetLipArea(en.e, &area), AFM_ERR_POINT_COUNT);
}

TEST(Lipstick, AMouthCutByThePhotosEdgeStillGetsItsColour) {
    // The face pushed down until its lip mask reaches past the bottom row: smoothing works on the
    // part inside the photo and the colour goes on. Faces at the other edges run clean too.
    struct Case {
        const char* what;
        MInt32 dx, dy;
    };
    for (const Case c : {Case{"bottom", 0, 130}, Case{"left", -175, 0}, Case{"right", 175, 0}}) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        std::array<MPOINT, 95> pts = f.points;
        for (MPOINT& p : pts) p.x += c.dx, p.y += c.dy;
        const std::vector<MByte> before = f.yuyv;
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, pts.data());
        intensities(en, 80, 50, 80);
        ASSERT_EQ(AFM_LipStick(en.e, &img), AFM_OK);
        if (c.dy > 0) {
            EXPECT_GT(en.e->lipMask.rect.bottom, f.height);
        }
        EXPECT_NE(f.yuyv, before);
    }
}

}  // namespace
