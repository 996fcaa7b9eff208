// Eye shadow and glitter: weights, colour and model rules, multi-plane passes, pitch-independent
// models, the area, symmetry and repeat renders.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;
using lumelle::test::LoadFace;
using lumelle::test::MakeupEngine;
using lumelle::test::SyntheticFace;
using lumelle::test::YuyvOf;


// A shadow model: `planes` planes of w x h at `pitch`, plane k drawn by `art(k, x, y)`.
template <typename Art>
struct ShadowModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    ShadowModel(MInt32 w, MInt32 h, MInt32 pitch, MInt32 planes, std::vector<MPOINT> anchors, Art art)
        : px(static_cast<std::size_t>(pitch * h * planes), 0xEE), pts(std::move(anchors)) {
        m.image.u32PixelArrayFormat = AFM_FMT_GRAY1 + static_cast<MUInt32>(planes - 1);
        m.image.i32Width = w, m.image.i32Height = h;
        for (MInt32 k = 0; k < planes; ++k) {
            MByte* plane = px.data() + k * pitch * h;
            for (MInt32 y = 0; y < h; ++y)
                for (MInt32 x = 0; x < w; ++x) plane[y * pitch + x] = art(k, x, y);
            m.image.ppu8Plane[k] = plane, m.image.pi32Pitch[k] = pitch;
        }
        m.keyPoints = {pts.data(), static_cast<MInt32>(pts.size())};
    }
};

// Soft band k of three above the corner line of a 66 x 40 template (anchors (10, 30), (56, 30)).
MByte band(MInt32 k, MInt32 x, MInt32 y) {
    const double cy = 22 - 6 * k, d = std::fabs(y - cy) / 5.0, e = std::fabs(x - 33) / 30.0;
    return d < 1 && e < 1 ? static_cast<MByte>(200 * (1 - d) * (1 - e)) : 0;
}
const std::vector<MPOINT> kBandAnchors = {{10, 30}, {56, 30}};

TEST(EyeShadow, Weights) {
    struct Case {
        MInt32 intensity, shadow, glitter;
    };
    for (const Case c : {Case{100, 217, 179}, Case{50, 108, 89}, Case{1, 2, 1}, Case{0, 0, 0}}) {
        EXPECT_EQ(afmShadowWeight(c.intensity), c.shadow) << c.intensity;
        EXPECT_EQ(afmGlitterWeight(c.intensity), c.glitter) << c.intensity;
    }
    EXPECT_STREQ(AFM_GetEyeShadowVersion()->Version, "Eye Shadow - 1.2.0.17");
}

// Renders on a fresh copy of the face with the settings `setup` makes; returns the picture.
template <typename Setup>
std::vector<MByte> render(const SyntheticFace& f, Setup setup, MRESULT expected = AFM_OK) {
    std::vector<MByte> px = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
    LoadFace(en, img, f.points.data());
    setup(en.e);
    EXPECT_EQ(AFM_EyeShadow(en.e, &img), expected);
    return px;
}

TEST(EyeShadow, ColourCountsModelsAndIntensities) {
    const SyntheticFace f = MakeSyntheticFace();
    const MUInt32 colours[3] = {0x8A5A7A, 0x50608A, 0x28242A};
    // Defaults (no model, one colour): the built-in template in the first colour, and glitter.
    const auto defaults = render(f, [](AFM_ENGINE) {});
    EXPECT_NE(defaults, f.yuyv);
    // Shadow intensity 0: nothing at all, glitter neither.
    EXPECT_EQ(render(f, [](AFM_ENGINE e) { AFM_SetEyeShadowIntensity(e, 0); }), f.yuyv);
    // No colour: glitter only; with glitter 0 too, nothing.
    const auto glitterOnly = render(f, [](AFM_ENGINE e) { AFM_SetEyeShadowMultiColor(e, nullptr, 0); });
    EXPECT_NE(glitterOnly, f.yuyv);
    EXPECT_NE(glitterOnly, defaults);
    EXPECT_EQ(render(f, [](AFM_ENGINE e) {
                  AFM_SetEyeShadowMultiColor(e, nullptr, 0);
                  AFM_SetEyeGlitterIntensity(e, 0);
              }),
              f.yuyv);
    // Three planes with three colours: three passes, each plane alone in its colour.
    ShadowModel three(66, 40, 66, 3, kBandAnchors, band);
    const auto threePass = render(f, [&](AFM_ENGINE e) {
        AFM_SetEyeShadowModel(e, &three.m);
        AFM_SetEyeShadowMultiColor(e, colours, 3);
        AFM_SetEyeGlitterIntensity(e, 0);
    });
    std::vector<MByte> passes = f.yuyv;
    for (MInt32 k = 0; k < 3; ++k) {
        ShadowModel one(66, 40, 66, 1, kBandAnchors, [k](MInt32, MInt32 x, MInt32 y) { return band(k, x, y); });
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(passes, f.width, f.height);
        LoadFace(en, img, f.points.data());
        AFM_SetEyeShadowModel(en.e, &one.m);
        AFM_SetEyeShadowMultiColor(en.e, &colours[k], 1);
        AFM_SetEyeGlitterIntensity(en.e, 0);
        ASSERT_EQ(AFM_EyeShadow(en.e, &img), AFM_OK);
    }
    EXPECT_EQ(threePass, passes);
    // Rules: colours not the plane count, anchors not two.
    ShadowModel threeAnchors(66, 40, 66, 1, {{10, 30}, {30, 10}, {56, 30}}, band);
    struct Case {
        const char* what;
        const AFM_MODEL* model;
        MInt32 colours;
        MRESULT expected;
    };
    for (const Case& c : {Case{"three planes, two colours", &three.m, 2, AFM_ERR_COLOR_COUNT}, Case{"no model, two colours", nullptr, 2, AFM_ERR_COLOR_COUNT},
                          Case{"one plane, three anchors", &threeAnchors.m, 1, AFM_ERR_POINT_COUNT}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(render(
                      f,
                      [&](AFM_ENGINE e) {
                          if (c.model != nullptr) AFM_SetEyeShadowModel(e, c.model);
                          AFM_SetEyeShadowMultiColor(e, colours, c.colours);
                      },
                      c.expected),
                  f.yuyv);
    }
    // Arguments and the outline.
    MakeupEngine en;
    std::vector<MByte> px = f.yuyv;
    AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
    EXPECT_EQ(AFM_EyeShadow(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_EyeShadow(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyeShadowIntensity(nullptr, 1), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetEyeGlitterIntensity(nullptr, 1), AFM_ERR_ARGUMENT);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    EXPECT_EQ(AFM_EyeShadow(en.e, &img), AFM_ERR_NO_POINTS);
    MRECT l, r;
    EXPECT_EQ(AFM_GetEyeShadowArea(en.e, &l, &r), AFM_ERR_NO_POINTS);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
    EXPECT_EQ(AFM_GetEyeShadowArea(en.e, &l, &r), AFM_ERR_POINT_COUNT);  // no model
}

TEST(EyeShadow, AModelRendersTheSameAtAnyPitch) {
    // The same 66-wide art at pitch 68 and at pitch 66.
    const SyntheticFace f = MakeSyntheticFace();
    const MUInt32 colour = 0x8A5A7A;
    auto with = [&](MInt32 pitch) {
        ShadowModel m(66, 40, pitch, 1, kBandAnchors, band);
        return render(f, [&](AFM_ENGINE e) {
            AFM_SetEyeShadowModel(e, &m.m);
            AFM_SetEyeShadowMultiColor(e, &colour, 1);
        });
    };
    const auto at66 = with(66);
    EXPECT_NE(at66, f.yuyv);
    EXPECT_EQ(with(68), at66);
}

TEST(EyeShadow, RightEyeMirrorsTheLeftAndRendersRepeat) {
    // Built-in shadow and glitter on the mirror-symmetric face: the right eye's change mirrors
    // the left's, both for the shadow alone and for shadow with glitter; a second render through
    // the same handle gives the same picture (the mirroring works on a copy). The eye masks the
    // layer cuts out are not mirror images (both eyes take the left-eye template as it is, its
    // outer-corner end on the right eye's inner corner), so the comparison leaves out the eye
    // boxes and their mirrors on both sides.
    SyntheticFace f = MakeSyntheticFace(400, 400, 1.5);
    for (const MInt32 glitter : {0, 100}) {
        SCOPED_TRACE(glitter);
        std::vector<MByte> px = f.yuyv;
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
        LoadFace(en, img, f.points.data());
        const MUInt32 colour = 0x8A5A7A;
        AFM_SetEyeShadowMultiColor(en.e, &colour, 1);
        AFM_SetEyeShadowIntensity(en.e, 100);
        AFM_SetEyeGlitterIntensity(en.e, glitter);
        ASSERT_EQ(AFM_EyeShadow(en.e, &img), AFM_OK);
        std::vector<MByte> again = f.yuyv;
        AFM_OFFSCREEN img2 = YuyvOf(again, f.width, f.height);
        ASSERT_EQ(AFM_EyeShadow(en.e, &img2), AFM_OK);
        EXPECT_EQ(again, px);
        auto mirrored = [&](const MRECT& r) { return MRECT{f.width - r.right, r.top, f.width - r.left, r.bottom}; };
        const MRECT boxes[4] = {en.e->eyeMaskLeft.rect, en.e->eyeMaskRight.rect, mirrored(en.e->eyeMaskLeft.rect),
                                mirrored(en.e->eyeMaskRight.rect)};
        double sum[2] = {}, cx[2] = {}, cy[2] = {};
        for (MInt32 y = 0; y < f.height; ++y)
            for (MInt32 x = 0; x < f.width; ++x) {
                bool inBox = false;
                for (const MRECT& b : boxes) inBox = inBox || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
                if (inBox) continue;
                const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
                const double d = std::abs(int(px[i]) - int(f.yuyv[i]));
                const int s = x < f.width / 2 ? 0 : 1;
                sum[s] += d, cx[s] += d * x, cy[s] += d * y;
            }
        ASSERT_GT(sum[0], 500);
        for (int s = 0; s < 2; ++s) cx[s] /= sum[s], cy[s] /= sum[s];
        // The grey-weighted blend of the shadow takes one weight per pixel pair, from the pair's
        // first luma, which a mirror turns into the second: alone it may sit a pixel off.
        EXPECT_NEAR(cx[0], f.width - 1 - cx[1], glitter == 0 ? 1.5 : 0.5);
        EXPECT_NEAR(cy[0], cy[1], 0.5);
        EXPECT_NEAR(sum[0], sum[1], 0.02 * sum[0]);
    }
}

TEST(EyeShadow, ColourTemplateVariant) {
    // The colour-template shadow: without a model -2; a BGR model tints both eyes, mirrored.
    SyntheticFace f = MakeSyntheticFace();
    MakeupEngine en;
    AFM_OFFSCREEN ext = YuyvOf(f.yuyv, f.width, f.height), img;
    LoadFace(en, ext, f.points.data());
    _TransToInteriorImgFmt(&ext, &img);
    ASSERT_EQ(afmEnsureEyeMask(en.e, true), AFM_OK);
    ASSERT_EQ(afmEnsureEyeMask(en.e, false), AFM_OK);
    const std::vector<MByte> before = f.yuyv;
    EXPECT_EQ(afmEyeShadow_MultiColor(nullptr, &img, &en.e->eyeMaskLeft, &en.e->eyeMaskRight, en.e->eyeLeft, en.e->eyeRight, nullptr, 80),
              AFM_ERR_ARGUMENT);
    std::vector<MByte> bgr(static_cast<std::size_t>(3 * 66 * 40), 255);
    for (MInt32 y = 0; y < 40; ++y)
        for (MInt32 x = 0; x < 66; ++x)
            if (band(0, x, y) > 0) bgr[static_cast<std::size_t>(3 * (y * 66 + x))] = 60;  // blue drops: a warm tint
    std::vector<MPOINT> pts = kBandAnchors;
    AFM_MODEL m{};
    m.image = {kAfmBGR, 66, 40, {bgr.data()}, {3 * 66}};
    m.keyPoints = {pts.data(), 2};
    ASSERT_EQ(afmEyeShadow_MultiColor(nullptr, &img, &en.e->eyeMaskLeft, &en.e->eyeMaskRight, en.e->eyeLeft, en.e->eyeRight, &m, 80), AFM_OK);
    EXPECT_NE(f.yuyv, before);
    m.image.u32PixelArrayFormat = kAfmGray;
    EXPECT_EQ(afmEyeShadow_MultiColor(nullptr, &img, &en.e->eyeMaskLeft, &en.e->eyeMaskRight, en.e->eyeLeft, en.e->eyeRight, &m, 80),
              AFM_ERR_MODEL_FORMAT);
}

TEST(EyeShadow, FacesAtTheEdgeRunClean) {
    struct Case {
        const char* what;
        MInt32 dx, dy;
    };
    for (const Case c : {Case{"off the top", 0, -150}, Case{"off the left", -130, 0}, Case{"off the right", 130, 0}}) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        for (MPOINT& p : f.points) p.x += c.dx, p.y += c.dy;
        EXPECT_NE(render(f, [](AFM_ENGINE e) { AFM_SetEyeGlitterIntensity(e, 100); }), f.yuyv);
    }
}

}  // namespace
