// Blush layer: strengths, model rules, where the colour goes, symmetry, and before/after pictures.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include "engine/image_file.h"
#include "engine/rgba_image.h"
#include "imagekit/yuv_convert.h"

#include <gtest/gtest.h>
#include "support/png_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumelle::test::MakeSyntheticFace;
using lumelle::test::SyntheticFace;

using Engine = lumelle::test::MakeupEngine;
constexpr auto yuyvOf = lumelle::test::YuyvOf;

using lumelle::test::LoadFace;

// A gray model of `planes` planes, every weight `value`, with `anchors`.
struct GrayModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    GrayModel(MInt32 w, MInt32 h, MInt32 planes, MByte value, std::vector<MPOINT> anchors, MUInt32 code = 0)
        : px(static_cast<std::size_t>(GrayPitch(w) * h * planes), value), pts(std::move(anchors)) {
        m.image.u32PixelArrayFormat = code != 0 ? code : AFM_FMT_GRAY1 + static_cast<MUInt32>(planes - 1);
        m.image.i32Width = w, m.image.i32Height = h;
        const MInt32 pitch = code == AFM_FMT_BGR24 ? GrayPitch(3 * w) : GrayPitch(w);
        if (code == AFM_FMT_BGR24) px.assign(static_cast<std::size_t>(pitch * h), value);
        for (MInt32 i = 0; i < planes; ++i) {
            m.image.ppu8Plane[i] = px.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(pitch * h);
            m.image.pi32Pitch[i] = pitch;
        }
        m.keyPoints = {pts.data(), static_cast<MInt32>(pts.size())};
    }
};

// The 16-point outline of a face (eye corners and tops, mouth corners, cheek contour) from its 95
// points: cheek anchors as the full outline gives them, and no eye points.
std::array<MPOINT, 16> outline16Of(const std::array<MPOINT, 95>& p) {
    return {p[39], p[42], p[48], p[45], p[51], p[54], p[60], p[57], p[75], p[78], p[81], p[84], p[3], p[15], p[9], p[68]};
}

const std::vector<MPOINT> kCheekAnchors = {{20, 80}, {94, 9}, {108, 140}};

TEST(Blush, IntensityGivesTheBlendStrength) {
    // A full-weight template over a flat grey photo: inside the cheek every pixel must be what the
    // multiply blend gives at the strength the intensity stands for.
    struct Case {
        MInt32 intensity, strength;
    };
    std::vector<double> drops, strengths;
    for (const Case c : {Case{25, 32}, Case{50, 64}, Case{51, 67}, Case{75, 160}, Case{100, 256}}) {
        SCOPED_TRACE(c.intensity);
        SyntheticFace f = MakeSyntheticFace();
        std::vector<MByte> flat(f.yuyv.size());
        for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = (i & 1) ? 128 : 150;
        Engine en;
        AFM_OFFSCREEN img = yuyvOf(flat, f.width, f.height);
        const auto q = outline16Of(f.points);
        LoadFace(en, img, q.data(), 16);  // cheeks only: no eye masks in the way
        GrayModel model(128, 112, 1, 255, kCheekAnchors);
        ASSERT_EQ(AFM_SetBlushModel(en.e, &model.m), AFM_OK);
        ASSERT_EQ(AFM_SetBlushIntensity(en.e, c.intensity), AFM_OK);
        ASSERT_EQ(AFM_Blush(en.e, &img), AFM_OK);
        MRECT l, r;
        ASSERT_EQ(AFM_GetBlushArea(en.e, &l, &r), AFM_OK);
        // Mean luma drop over a block in the middle of the left cheek, left of the right one's
        // rectangle so one cheek's colour only.
        const MInt32 cx = (l.left + std::min(l.right, r.left)) / 2, cy = (l.top + l.bottom) / 2;
        ASSERT_LT(cx + 3, r.left);
        double drop = 0;
        for (MInt32 y = cy - 2; y <= cy + 2; ++y)
            for (MInt32 x = cx - 2; x <= cx + 2; ++x) drop += 150 - flat[static_cast<std::size_t>(y * 2 * f.width + 2 * x)];
        drops.push_back(drop / 25);
        strengths.push_back(c.strength);
    }
    // The drop grows with the strength: each in proportion to full strength's, within a level.
    ASSERT_GT(drops.back(), 30);
    for (std::size_t i = 0; i < drops.size(); ++i) EXPECT_NEAR(drops[i], drops.back() * strengths[i] / 256.0, 1.0) << strengths[i];
}

TEST(Blush, ModelAndColourRules) {
    struct Case {
        const char* what;
        MInt32 planes;
        MUInt32 code;
        MInt32 colours;
        std::vector<MPOINT> anchors;
        MRESULT expected;
    };
    const std::vector<Case> cases = {
        {"two planes, one colour", 2, 0, 1, kCheekAnchors, AFM_ERR_COLOR_COUNT},
        {"two planes, two colours", 2, 0, 2, kCheekAnchors, AFM_OK},
        {"four planes, four colours", 4, 0, 4, kCheekAnchors, AFM_OK},
        {"one plane, two colours", 1, 0, 2, kCheekAnchors, AFM_ERR_COLOR_COUNT},
        {"one plane, two anchors", 1, 0, 1, {{20, 80}, {94, 9}}, AFM_ERR_POINT_COUNT},
        {"two planes, two anchors", 2, 0, 2, {{20, 80}, {94, 9}}, AFM_ERR_POINT_COUNT},
        {"BGR model, three colours", 1, AFM_FMT_BGR24, 3, kCheekAnchors, AFM_ERR_FORMAT},
    };
    const MUInt32 colours[4] = {0x6D80E1, 0x5A70C8, 0x90A0F0, 0x7A8AF0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        const std::vector<MByte> before = f.yuyv;
        Engine en;
        AFM_OFFSCREEN img = yuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, f.points.data());
        GrayModel model(128, 112, c.planes, 200, c.anchors, c.code);
        ASSERT_EQ(AFM_SetBlushModel(en.e, &model.m), AFM_OK);
        ASSERT_EQ(AFM_SetBlushMultiColor(en.e, colours, c.colours), AFM_OK);
        EXPECT_EQ(AFM_Blush(en.e, &img), c.expected);
        // Rejected models leave the photo as it was; accepted ones paint.
        EXPECT_EQ(f.yuyv != before, c.expected == AFM_OK);
    }
}

TEST(Blush, ArgumentsAndIntensityZero) {
    SyntheticFace f = MakeSyntheticFace();
    const std::vector<MByte> before = f.yuyv;
    Engine en;
    AFM_OFFSCREEN img = yuyvOf(f.yuyv, f.width, f.height);
    LoadFace(en, img, f.points.data());
    MRECT l, r;
    EXPECT_EQ(AFM_Blush(nullptr, &img), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_Blush(en.e, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetBlushIntensity(nullptr, 10), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_GetBlushArea(en.e, &l, &r), AFM_ERR_MODEL_ANCHORS);  // no model
    EXPECT_EQ(AFM_GetBlushArea(nullptr, &l, &r), AFM_ERR_ARGUMENT);
    ASSERT_EQ(AFM_SetBlushIntensity(en.e, 0), AFM_OK);
    EXPECT_EQ(AFM_Blush(en.e, &img), AFM_OK);
    EXPECT_EQ(f.yuyv, before);
    EXPECT_EQ(en.e->eyeMaskLeft.data, nullptr);  // nothing built for a layer that does nothing
    EXPECT_STREQ(AFM_GetBlushVersion()->Version, "Blush - 1.2.0.16");
}

// Per-pixel luma change of a render against the photo before it.
std::vector<int> lumaDrop(const std::vector<MByte>& before, const std::vector<MByte>& after) {
    std::vector<int> d(before.size() / 2);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = std::abs(int(after[2 * i]) - int(before[2 * i]));
    return d;
}

TEST(Blush, StaysOnTheCheeksAndOffTheEyesAndMirrors) {
    // The built-in template on the mirror-symmetric face: the colour lies inside the two cheek
    // rectangles, misses the eyes, and the right cheek mirrors the left.
    // Both with the full outline (eye masks) and with the 16-point one (none).
    for (const MInt32 count : {95, 16}) {
    SCOPED_TRACE(count);
    SyntheticFace f = MakeSyntheticFace();
    // The fixture's contour point 3 sits at the jaw, inside the eye corner's column, which folds
    // the cheek template into a thin streak; put it (and its mirror 15) where a cheek's edge is.
    f.points[3] = {f.points[39].x - 14, f.points[39].y + 45};
    f.points[15] = {f.width - 1 - f.points[3].x, f.points[3].y};
    const std::vector<MByte> before = f.yuyv;
    Engine en;
    AFM_OFFSCREEN img = yuyvOf(f.yuyv, f.width, f.height);
    const auto q = outline16Of(f.points);
    LoadFace(en, img, count == 16 ? q.data() : f.points.data(), count);
    ASSERT_EQ(AFM_SetBlushIntensity(en.e, 100), AFM_OK);
    ASSERT_EQ(AFM_Blush(en.e, &img), AFM_OK);
    // The cheek rectangles, from a model anchored like the built-in template.
    GrayModel probe(128, 112, 1, 255, kCheekAnchors);
    ASSERT_EQ(AFM_SetBlushModel(en.e, &probe.m), AFM_OK);
    MRECT l, r;
    ASSERT_EQ(AFM_GetBlushArea(en.e, &l, &r), AFM_OK);
    const std::vector<int> d = lumaDrop(before, f.yuyv);
    double sum[2] = {}, cx[2] = {}, cy[2] = {};
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const int v = d[static_cast<std::size_t>(y * f.width + x)];
            if (v == 0) continue;
            const bool inL = x >= l.left && x < l.right && y >= l.top && y < l.bottom;
            const bool inR = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            ASSERT_TRUE(inL || inR) << x << "," << y;
            const int side = x < f.width / 2 ? 0 : 1;
            sum[side] += v, cx[side] += v * double(x), cy[side] += v * double(y);
        }
    ASSERT_GT(sum[0], 0);
    ASSERT_GT(sum[1], 0);
    for (int s = 0; s < 2; ++s) cx[s] /= sum[s], cy[s] /= sum[s];
    EXPECT_NEAR(cx[0], f.width - 1 - cx[1], 0.5);
    EXPECT_NEAR(cy[0], cy[1], 0.5);
    EXPECT_NEAR(sum[0], sum[1], 0.02 * sum[0]);
    // Full eye weight keeps the photo within 2 levels (the eye masks the render used).
    if (count == 16) continue;
    for (const AFM_AREAMASK* m : {&en.e->eyeMaskLeft, &en.e->eyeMaskRight}) {
        ASSERT_NE(m->data, nullptr);
        for (MInt32 y = std::max(0, m->rect.top); y < std::min(f.height, m->rect.bottom); ++y)
            for (MInt32 x = std::max(0, m->rect.left); x < std::min(f.width, m->rect.right); ++x)
                if (m->data[(y - m->rect.top) * m->pitch + (x - m->rect.left)] == 255) {
                    for (int k = 0; k < 2; ++k) {
                        const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x + k);
                        ASSERT_LE(std::abs(int(f.yuyv[i]) - int(before[i])), 2) << x << "," << y;
                    }
                }
    }
    }
}

TEST(Blush, CheeksOnlyOutlineAndFacesAtTheEdge) {
    // A 16-point outline holds no eye points: the blush goes on without eye masks. A face half
    // outside the photo renders clean.
    struct Case {
        const char* what;
        MInt32 count;
        MInt32 shiftX, shiftY;
    };
    for (const Case c : {Case{"16 points", 16, 0, 0}, Case{"off the left", 95, -150, 0}, Case{"off the bottom", 95, 0, 150},
                         Case{"off the right", 95, 170, 0}}) {
        SCOPED_TRACE(c.what);
        SyntheticFace f = MakeSyntheticFace();
        const std::vector<MByte> before = f.yuyv;
        std::array<MPOINT, 95> pts = f.points;
        for (MPOINT& p : pts) p.x += c.shiftX, p.y += c.shiftY;
        const auto q = outline16Of(pts);
        Engine en;
        AFM_OFFSCREEN img = yuyvOf(f.yuyv, f.width, f.height);
        LoadFace(en, img, c.count == 16 ? q.data() : pts.data(), c.count);
        ASSERT_EQ(AFM_SetBlushIntensity(en.e, 80), AFM_OK);
        EXPECT_EQ(AFM_Blush(en.e, &img), AFM_OK);
        EXPECT_NE(f.yuyv, before);
    }
}

TEST(Blush, BeforeAfterPictures) {
    // Before | after side by side: the synthetic face and the first labelled portraits, with the
    // built-in template at full intensity and a two-colour model.
    const fs::path dir = lumelle::test::PictureDir();
    auto shots = lumelle::test::FixtureFaces({0}, 3);
    for (lumelle::test::Face& sh : shots) {
        SCOPED_TRACE(sh.name);
        for (int duo = 0; duo < 2; ++duo) {
            std::vector<MByte> out = sh.yuyv;
            Engine en;
            AFM_OFFSCREEN img = yuyvOf(out, sh.width, sh.height);
            LoadFace(en, img, sh.points.data());
            ASSERT_EQ(AFM_SetBlushIntensity(en.e, 100), AFM_OK);
            GrayModel two(128, 112, 2, 0, kCheekAnchors);
            if (duo) {
                // Upper plane toward the cheekbone, lower one toward the jaw.
                for (MInt32 y = 0; y < 112; ++y)
                    for (MInt32 x = 0; x < 128; ++x) {
                        const double dx = (x - 62) / 50.0, dy = (y - 58) / 40.0, q = dx * dx + dy * dy;
                        const MByte v = q < 1 ? static_cast<MByte>(255 * (1 - q)) : 0;
                        two.px[static_cast<std::size_t>((y < 58 ? 0 : 128 * 112) + y * 128 + x)] = v;
                    }
                const MUInt32 colours[2] = {0x8A7CF4, 0x5A70C8};
                ASSERT_EQ(AFM_SetBlushModel(en.e, &two.m), AFM_OK);
                ASSERT_EQ(AFM_SetBlushMultiColor(en.e, colours, 2), AFM_OK);
            }
            ASSERT_EQ(AFM_Blush(en.e, &img), AFM_OK);
            EXPECT_NE(out, sh.yuyv);
            EXPECT_TRUE(lumelle::test::WriteBeforeAfterPng(dir / ("blush_" + sh.name + (duo ? "_duo" : "") + ".png"), sh.yuyv, out, sh.width,
                                                           sh.height));
        }
    }
}

}  // namespace
