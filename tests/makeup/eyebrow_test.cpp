// Eyebrow layer: strengths, model and anchor rules, the shape step's guarantees on randomized
// faces, symmetry, degenerate brows and faces at the photo's edge, and the layer's exact output
// pinned on a table of faces.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include "support/fnv.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;
using lumelle::test::LoadFace;
using lumelle::test::MakeupEngine;
using lumelle::test::SyntheticFace;
using lumelle::test::YuyvOf;

struct BrowModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    BrowModel(MInt32 planes, std::vector<MPOINT> anchors) : px(static_cast<std::size_t>(144 * 88 * planes), 0), pts(std::move(anchors)) {
        m.image.u32PixelArrayFormat = AFM_FMT_GRAY1 + static_cast<MUInt32>(planes - 1);
        m.image.i32Width = 144, m.image.i32Height = 88;
        for (MInt32 i = 0; i < planes; ++i) m.image.ppu8Plane[i] = px.data() + i * 144 * 88, m.image.pi32Pitch[i] = 144;
        m.keyPoints = {pts.data(), static_cast<MInt32>(pts.size())};
    }
};

TEST(Eyebrow, StrengthsAndVersion) {
    struct Case {
        MInt32 thickness, strength;
    };
    for (const Case c : {Case{0, 0}, Case{50, 76}, Case{100, 153}, Case{1, 1}}) EXPECT_EQ(afmBrowStrength(c.thickness), c.strength) << c.thickness;
    EXPECT_STREQ(AFM_GetEyebrowVersion()->Version, "Eyebrow - 1.0.0.0");
}

TEST(Eyebrow, ArgumentsOutlineAndModels) {
    SyntheticFace f = MakeSyntheticFace();
    const std::vector<MByte> before = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    EXPECT_EQ(AFM_Eyebrow(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_Eyebrow(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyebrowIntensity(nullptr, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyebrowThickness(nullptr, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyeBrowColor(nullptr, 1), AFM_ERR_ARGUMENT);
    // Both strengths 0: nothing to do, even without an outline.
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    AFM_SetEyebrowIntensity(en.e, 0);
    AFM_SetEyebrowThickness(en.e, 0);
    EXPECT_EQ(AFM_Eyebrow(en.e, &img), AFM_OK);
    AFM_SetEyebrowIntensity(en.e, 50);
    AFM_SetEyebrowThickness(en.e, 50);
    EXPECT_EQ(AFM_Eyebrow(en.e, &img), AFM_ERR_NO_POINTS);
    // Brow anchors alone are not an outline.
    MPOINT l[3] = {f.points[19], f.points[21], f.points[24]}, r[3] = {f.points[29], f.points[32], f.points[34]};
    AFM_POINTS left{l, 3}, right{r, 3}, two{l, 2};
    ASSERT_EQ(AFM_SetInputEyebrowPts(en.e, &left, &right), AFM_OK);
    EXPECT_EQ(AFM_Eyebrow(en.e, &img), AFM_ERR_NO_POINTS);
    EXPECT_EQ(AFM_SetInputEyebrowPts(en.e, nullptr, &right), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputEyebrowPts(en.e, &left, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetInputEyebrowPts(en.e, &two, &right), AFM_ERR_ARGUMENT);
    MPOINT outL[3], outR[3];
    AFM_POINTS gl{outL, 0}, gr{outR, 0};
    EXPECT_EQ(AFM_GetInputEyebrowPts(en.e, &gl, &gr), AFM_ERR_NO_POINTS);
    EXPECT_EQ(f.yuyv, before);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    ASSERT_EQ(AFM_GetInputEyebrowPts(en.e, &gl, &gr), AFM_OK);
    EXPECT_EQ(gl.lPtNum, 3);
    EXPECT_EQ(outL[1], (MPOINT{(f.points[21].x + f.points[26].x) / 2, (f.points[21].y + f.points[26].y) / 2}));
    EXPECT_EQ(outR[2], f.points[34]);
    // Models: two anchors, three planes.
    struct Case {
        const char* what;
        MInt32 planes;
        std::vector<MPOINT> anchors;
        MRESULT expected;
    };
    const std::vector<MPOINT> three = {{5, 64}, {57, 34}, {135, 32}};
    for (const Case& c : {Case{"two anchors", 1, {{5, 64}, {135, 32}}, AFM_ERR_POINT_COUNT}, Case{"three planes", 3, three, AFM_ERR_MODEL_FORMAT},
                          Case{"one plane, three anchors", 1, three, AFM_OK}}) {
        SCOPED_TRACE(c.what);
        BrowModel m(c.planes, c.anchors);
        ASSERT_EQ(AFM_SetEyeBrowModel(en.e, &m.m), AFM_OK);
        std::vector<MByte> px = before;
        AFM_OFFSCREEN im = YuyvOf(px, f.width, f.height);
        EXPECT_EQ(AFM_Eyebrow(en.e, &im), c.expected);
        EXPECT_EQ(px != before, c.expected == AFM_OK);
    }
}

// Luma of pixel (x, y).
MInt32 luma(const std::vector<MByte>& yuyv, MInt32 w, MInt32 x, MInt32 y) { return yuyv[static_cast<std::size_t>(y * 2 * w + 2 * x)]; }

TEST(Eyebrow, ShapeStepOnlyLightensAndStaysWithinTheReferenceDistance) {
    // Randomized faces (size, place, a tilt of the brows, noise on the skin): with thickness 0 only
    // the shape step runs. No pixel gets darker, and none farther from the brow curve than the
    // reference point changes (the layer's distances are smoothed over 3 x 3 and searched near
    // the neighbours' choice, so the bound carries a pixel and a half).
    std::mt19937 rng(2024);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const double scale = std::uniform_real_distribution<double>(0.6, 1.6)(rng);
        SyntheticFace f = MakeSyntheticFace(420, 420, scale);
        for (std::size_t i = 0; i < f.yuyv.size(); i += 2)
            f.yuyv[i] = static_cast<MByte>(std::clamp<int>(f.yuyv[i] + std::uniform_int_distribution<int>(-12, 12)(rng), 0, 255));
        const int dy = std::uniform_int_distribution<int>(-6, 6)(rng);
        for (int i = 19; i <= 38; ++i) f.points[static_cast<std::size_t>(i)].y += (i % 5) * dy / 4;
        const int sx = std::uniform_int_distribution<int>(-60, 60)(rng);
        for (MPOINT& p : f.points) p.x += sx;
        const std::vector<MByte> before = f.yuyv;
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, f.points.data());
        AFM_SetEyebrowIntensity(en.e, std::uniform_int_distribution<int>(10, 100)(rng));
        AFM_SetEyebrowThickness(en.e, 0);
        ASSERT_EQ(AFM_Eyebrow(en.e, &img), AFM_OK);
        EXPECT_NE(f.yuyv, before);
        AFM_CURVE cl, cr;
        ASSERT_EQ(AFM_GetEyebrowCurve(en.e, &cl, &cr), AFM_OK);
        for (int side = 0; side < 2; ++side) {
            const AFM_CURVE& c = side == 0 ? cl : cr;
            const MPOINT* a = side == 0 ? en.e->browLeft : en.e->browRight;
            const MPOINT e = side == 0 ? en.e->eyeLeft[1] : en.e->eyeRight[1];
            const MPOINT ref{(96 * a[1].x + 160 * e.x) >> 8, (96 * a[1].y + 160 * e.y) >> 8};
            auto dist = [&](double x, double y) {
                double best = 1e18;
                for (MInt32 i = 1; i < c.lPtNum; ++i) {  // to the polyline through the curve's points
                    const double ax = c.pPoints[i - 1].x, ay = c.pPoints[i - 1].y, dx = c.pPoints[i].x - ax, dy2 = c.pPoints[i].y - ay;
                    const double len = dx * dx + dy2 * dy2;
                    const double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy2) / len, 0.0, 1.0) : 0.0;
                    best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy2));
                }
                return best;
            };
            const double limit = dist(ref.x, ref.y) + 1.5;
            const MInt32 midX = f.width / 2 + sx;
            for (MInt32 y = 0; y < f.height; ++y)
                for (MInt32 x = side == 0 ? 0 : midX; x < (side == 0 ? midX : f.width); ++x) {
                    const MInt32 now = luma(f.yuyv, f.width, x, y), was = luma(before, f.width, x, y);
                    if (now == was) continue;
                    ASSERT_GT(now, was) << x << "," << y;
                    ASSERT_LE(dist(x, y), limit) << x << "," << y;
                }
        }
    }
}

TEST(Eyebrow, RightBrowMirrorsTheLeft) {
    // The mirror-symmetric face with the built-in template: the luma change of the right brow
    // mirrors the left one's.
    // Each step alone and both together, at several strengths.
    for (auto [inten, thick] : {std::pair{60, 0}, std::pair{0, 100}, std::pair{60, 100}, std::pair{50, 50}, std::pair{100, 30}}) {
    SCOPED_TRACE(inten * 1000 + thick);
    SyntheticFace f = MakeSyntheticFace(400, 400, 1.5);
    const std::vector<MByte> before = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    LoadFace(en, img, f.points.data());
    AFM_SetEyebrowIntensity(en.e, inten);
    AFM_SetEyebrowThickness(en.e, thick);
    ASSERT_EQ(AFM_Eyebrow(en.e, &img), AFM_OK);
    double sum[2] = {}, cx[2] = {}, cy[2] = {};
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const double d = std::abs(luma(f.yuyv, f.width, x, y) - luma(before, f.width, x, y));
            const int s = x < f.width / 2 ? 0 : 1;
            sum[s] += d, cx[s] += d * x, cy[s] += d * y;
        }
    ASSERT_GT(sum[0], 1000);
    for (int s = 0; s < 2; ++s) cx[s] /= sum[s], cy[s] /= sum[s];
    // Across: within a pixel. The bend rounds each side's offsets towards zero, which the mirror
    // turns into opposite directions; the thin built-in brow's colour shows it as about 0.7 pixel.
    EXPECT_NEAR(cx[0], f.width - 1 - cx[1], 1.0);
    EXPECT_NEAR(cy[0], cy[1], 0.5);
    EXPECT_NEAR(sum[0], sum[1], 0.02 * sum[0]);
    }
}

TEST(Eyebrow, ABrowThatCannotBeDrawnIsSkippedAndFacesAtTheEdgeRunClean) {
    struct Case {
        const char* what;
        MInt32 shiftX, shiftY;
        bool collapseLeft;
        MRESULT expected;
    };
    for (const Case c : {Case{"left brow anchors coincide", 0, 0, true, AFM_ERR_INTERNAL}, Case{"off the left", -170, 0, false, AFM_OK},
                         Case{"off the top", 0, -120, false, AFM_OK}, Case{"off the right", 175, 0, false, AFM_OK},
                         Case{"both brows off the top", 0, -280, false, AFM_ERR_INTERNAL}}) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        const std::vector<MByte> before = f.yuyv;
        std::array<MPOINT, 95> pts = f.points;
        for (MPOINT& p : pts) p.x += c.shiftX, p.y += c.shiftY;
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, pts.data());
        if (c.collapseLeft) {
            MPOINT l[3] = {pts[21], pts[21], pts[21]}, r[3] = {en.e->browRight[0], en.e->browRight[1], en.e->browRight[2]};
            AFM_POINTS left{l, 3}, right{r, 3};
            ASSERT_EQ(AFM_SetInputEyebrowPts(en.e, &left, &right), AFM_OK);
        }
        AFM_SetEyebrowIntensity(en.e, 80);
        AFM_SetEyebrowThickness(en.e, 80);
        EXPECT_EQ(AFM_Eyebrow(en.e, &img), c.expected);
        if (c.collapseLeft) {
            // The right brow is drawn, the left one left as it was.
            bool leftChanged = false, rightChanged = false;
            for (MInt32 y = 0; y < f.height; ++y)
                for (MInt32 x = 0; x < f.width; ++x)
                    if (luma(f.yuyv, f.width, x, y) != luma(before, f.width, x, y)) (x < f.width / 2 ? leftChanged : rightChanged) = true;
            EXPECT_FALSE(leftChanged);
            EXPECT_TRUE(rightChanged);
        } else if (c.expected == AFM_OK) {
            EXPECT_NE(f.yuyv, before);
        }
    }
}

using lumelle::test::fnv;

TEST(Eyebrow, OutputIsPinnedOnATableOfFaces) {
    // The layer's every output byte and code on faces that take each of its roads: small brows
    // (smoothed matrices) and large ones, tilted and skewed brows, faces cut by each edge of the
    // photo, shape or colour step alone, the 64-bit weight road, a BGR photo and a style
    // template. The hashes were taken from the layer as written before its speed work, and taken
    // again for the cases drawn with the built-in brow when that brow was redrawn thinner (the
    // shape-step and style-template cases kept theirs), and for the three whose mask has an odd
    // first or last row or column (the tiny face, the right edge, the style template) when the
    // blend began to paint those; a change to the arithmetic that moves a single byte shows here.
    struct Case {
        const char* what;
        MInt32 w, h;
        double scale;
        MInt32 shiftX, shiftY, tilt, skew;
        MInt32 intensity, thickness;
        MUInt32 color;
        bool bgr, model;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"tiny face, template reduced", 160, 160, 0.3, 0, 0, 0, 0, 90, 100, 0x1A2430, false, false, 0xB79564E582E76935ull},
        {"small face", 400, 400, 1.0, 0, 0, 0, 0, 60, 80, 0x1A2430, false, false, 0x41EA57B758386510ull},
        {"large face, unsmoothed", 1000, 760, 3.2, 0, 0, 0, 0, 60, 80, 0x1A2430, false, false, 0x8C1BBF7240705906ull},
        {"tilted brows", 500, 460, 1.4, 7, -5, 5, 0, 75, 50, 0x403020, false, false, 0xF73BD58D61CD5B59ull},
        {"skewed brows", 520, 480, 1.7, -9, 4, -4, 6, 40, 100, 0x102030, false, false, 0xB9E05164565F0291ull},
        {"shape step only", 420, 420, 1.2, 3, 0, 2, 0, 100, 0, 0, false, false, 0xEB66B9E0D965A14Full},
        {"colour step only", 420, 420, 1.2, 0, 3, 0, 0, 0, 100, 0x306090, false, false, 0xBC99BD6C4ED7EBA2ull},
        {"intensity 1", 420, 420, 1.1, 0, 0, 0, 0, 1, 30, 0x000000, false, false, 0x427B12E12BA3BB6Aull},
        {"64-bit weights", 420, 420, 1.1, 0, 0, 0, 0, 70000, 60, 0x203040, false, false, 0x76800C1220199D36ull},
        {"cut by the left edge", 400, 400, 1.0, -170, 0, 0, 0, 80, 80, 0x1A2430, false, false, 0x83E1CA7884FC0841ull},
        {"cut by the top edge", 400, 400, 1.0, 0, -120, 0, 0, 80, 80, 0x1A2430, false, false, 0x1620D52CD6A1B0A1ull},
        {"cut by the right edge", 400, 400, 1.0, 175, 0, 0, 0, 80, 80, 0x1A2430, false, false, 0x0A18C07BDA099FBAull},
        {"cut by the bottom edge", 400, 260, 1.6, 0, -20, 0, 0, 80, 80, 0x1A2430, false, false, 0x886C69E125A587A2ull},
        {"BGR photo", 400, 400, 1.0, 0, 0, 3, 0, 60, 80, 0x1A2430, true, false, 0x540018371610C43Aull},
        {"style template", 400, 400, 1.3, 0, 0, 0, 0, 60, 80, 0x1A2430, false, true, 0x5359D0071D1C361Eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace(c.w, c.h, c.scale);
        std::array<MPOINT, 95> pts = f.points;
        for (int i = 0; i < 95; ++i) {
            MPOINT& p = pts[static_cast<std::size_t>(i)];
            p.x += c.shiftX, p.y += c.shiftY;
            if (i >= 19 && i <= 38) p.y += (i % 5) * c.tilt / 2 + (i % 3) * c.skew;
        }
        std::vector<MByte> px = f.yuyv;
        AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
        if (c.bgr) {
            px.assign(static_cast<std::size_t>(3 * f.width * f.height), 0);
            YUYVIMG2BGR(f.yuyv.data(), f.pitch(), px.data(), 3 * f.width, f.width, f.height);
            img = AFM_OFFSCREEN{AFM_FMT_BGR24, f.width, f.height, {px.data()}, {3 * f.width}};
        }
        const std::vector<MByte> before = px;
        MakeupEngine en;
        LoadFace(en, img, pts.data());
        BrowModel m(1, {{8, 60}, {60, 30}, {138, 36}});
        if (c.model) {
            for (MInt32 y = 0; y < 88; ++y)
                for (MInt32 x = 0; x < 144; ++x)
                    m.px[static_cast<std::size_t>(y * 144 + x)] = static_cast<MByte>(std::abs(y - 44 + (x - 72) / 5) < 12 ? 20 + x % 7 : 255);
            ASSERT_EQ(AFM_SetEyeBrowModel(en.e, &m.m), AFM_OK);
        }
        AFM_SetEyebrowIntensity(en.e, c.intensity);
        AFM_SetEyebrowThickness(en.e, c.thickness);
        AFM_SetEyeBrowColor(en.e, c.color);
        const MRESULT rc = AFM_Eyebrow(en.e, &img);
        std::uint64_t h = fnv(lumelle::test::kFnvStart, reinterpret_cast<const MByte*>(&rc), sizeof rc);
        h = fnv(h, px.data(), px.size());
        char got[24];
        std::snprintf(got, sizeof got, "0x%016" PRIX64, h);
        EXPECT_EQ(h, c.expected) << c.what << ": " << got;
        EXPECT_NE(px, before);
    }
}

}  // namespace
