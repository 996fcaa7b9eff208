// The face layers on the synthetic face and the labelled portraits, upright, turned a quarter and
// turned 30 degrees with their points: each layer changes pixels only inside its region, keeps
// off the eyes and teeth, renders the same twice; before/after pictures of each layer alone and
// of all of them (makeup_png/ in the build folder).
#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumelle::test::Face;
using lumelle::test::MakeupEngine;
using lumelle::test::YuyvOf;

enum Layer { kBrow, kLips, kTattoo, kShadow, kLayers };
const char* const kLayerName[kLayers] = {"eyebrow", "lipstick", "tattoo", "shadow"};

// The built-in shadow art as a model, so the layer's area can be asked for.
struct StandShadow {
    std::vector<MPOINT> pts{g_ptStandLeftShadow2Pts[0], g_ptStandLeftShadow2Pts[1]};
    AFM_MODEL m{};
    StandShadow() {
        m.image = {AFM_FMT_GRAY1, 104, 52, {const_cast<MByte*>(g_pStandLeftShadow)}, {104}};
        m.keyPoints = {pts.data(), 2};
    }
};

MRESULT render(MakeupEngine& en, AFM_OFFSCREEN* img, Layer layer) {
    switch (layer) {
        case kBrow:
            AFM_SetEyeBrowColor(en.e, 0x1A2430);
            AFM_SetEyebrowIntensity(en.e, 60);
            AFM_SetEyebrowThickness(en.e, 100);
            return AFM_Eyebrow(en.e, img);
        case kLips:
            AFM_SetLipStickColor(en.e, 0x3A20C8);
            AFM_SetLipStickIntensity(en.e, 80);
            AFM_SetLipGlossIntensity(en.e, 60);
            AFM_SetLipSmoothIntensity(en.e, 60);
            return AFM_LipStick(en.e, img);
        case kTattoo:
            AFM_SetLipTattoosIntensity(en.e, 100);
            return AFM_LipTattoos(en.e, img);
        case kShadow: {
            const MUInt32 colour = 0x8A5A7A;
            StandShadow s;
            AFM_SetEyeShadowModel(en.e, &s.m);
            AFM_SetEyeShadowMultiColor(en.e, &colour, 1);
            AFM_SetEyeShadowIntensity(en.e, 100);
            AFM_SetEyeGlitterIntensity(en.e, 100);
            return AFM_EyeShadow(en.e, img);
        }
        default: return AFM_ERR_ARGUMENT;
    }
}

bool inside(const MRECT& r, MInt32 x, MInt32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The box of a brow's region as the layer grows it (anchors, the reference point 3/8 of the way
// from the eye's second point to the middle anchor, and its mirror, grown by an eighth), widened
// by the brow's own width for the template's bend.
MRECT browBox(const std::array<MPOINT, 95>& p, bool left) {
    const MPOINT a0 = p[left ? 19 : 29], a2 = p[left ? 24 : 34];
    const MPOINT a1{(p[left ? 21 : 32].x + p[left ? 26 : 37].x) / 2, (p[left ? 21 : 32].y + p[left ? 26 : 37].y) / 2};
    const MPOINT e = p[left ? 42 : 54];
    const MPOINT r{(96 * a1.x + 160 * e.x) >> 8, (96 * a1.y + 160 * e.y) >> 8}, m{2 * a1.x - r.x, 2 * a1.y - r.y};
    MInt32 l = std::min({a0.x, a1.x, a2.x, r.x, m.x}), t = std::min({a0.y, a1.y, a2.y, r.y, m.y});
    MInt32 rr = std::max({a0.x, a1.x, a2.x, r.x, m.x}), b = std::max({a0.y, a1.y, a2.y, r.y, m.y});
    const MInt32 grow = std::max(rr - l, b - t) / 4 + 4;
    return {l - grow, t - grow, rr + grow + 1, b + grow + 1};
}

// Every pixel whose luma or chroma changed lies in one of the rectangles.
MInt32 changedOutside(const Face& f, const std::vector<MByte>& after, const std::vector<MRECT>& rects) {
    MInt32 n = 0;
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
            if (after[i] == f.yuyv[i] && after[i + 1] == f.yuyv[i + 1]) continue;
            // A changed chroma byte belongs to both pixels of its pair.
            bool ok = false;
            for (const MRECT& r : rects) ok = ok || inside(r, x, y) || inside(r, x ^ 1, y);
            n += ok ? 0 : 1;
        }
    return n;
}

// Even-odd test of a point in a closed polygon of the face's points.
bool inPolygon(const std::vector<MPOINT>& poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const MPOINT a = poly[i], b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / double(b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Distance from a point to a closed polygon's outline.
double toOutline(const std::vector<MPOINT>& poly, double x, double y) {
    double best = 1e9;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double ax = poly[j].x, ay = poly[j].y, bx = poly[i].x, by = poly[i].y;
        const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
        const double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
    return best;
}

std::vector<MPOINT> ring(const std::array<MPOINT, 95>& p, int first, int last) {
    return std::vector<MPOINT>(p.begin() + first, p.begin() + last + 1);
}

// Inside the polygon and at least `margin` pixels from its outline.
bool deepInside(const std::vector<MPOINT>& poly, MInt32 x, MInt32 y, double margin) {
    return inPolygon(poly, x, y) && toOutline(poly, x, y) >= margin;
}

TEST(MakeupFaceLayers, EachLayerStaysInItsRegionOnUprightAndTurnedFaces) {
    const std::vector<Face> faces = lumelle::test::FixtureFaces({0, 90, 30});
    ASSERT_GE(faces.size(), 6u);
    for (const Face& f : faces) {
        for (int l = 0; l < kLayers; ++l) {
            const Layer layer = static_cast<Layer>(l);
            SCOPED_TRACE(f.name + " " + kLayerName[l]);
            std::vector<MByte> out = f.yuyv;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(out, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
            ASSERT_EQ(render(en, &img, layer), AFM_OK);
            EXPECT_NE(out, f.yuyv);
            std::vector<MRECT> regions;
            if (layer == kBrow) regions = {browBox(f.points, true), browBox(f.points, false)};
            if (layer == kLips || layer == kTattoo) regions = {en.e->lipMask.rect};
            if (layer == kShadow) {
                MRECT a, b;
                ASSERT_EQ(AFM_GetEyeShadowArea(en.e, &a, &b), AFM_OK);
                regions = {a, b};
            }
            EXPECT_EQ(changedOutside(f, out, regions), 0);
            // A second render of the same points gives the same picture.
            std::vector<MByte> again = f.yuyv;
            AFM_OFFSCREEN img2 = YuyvOf(again, f.width, f.height);
            ASSERT_EQ(render(en, &img2, layer), AFM_OK);
            EXPECT_EQ(again, out);
            const auto& p = f.points;
            if (layer == kShadow) {
                // The eyes (the engine's eye outlines shrunk by 2) keep their pixels within 2 levels.
                AFM_CURVE cl, cr;
                ASSERT_EQ(AFM_GetEyeCurve(en.e, &cl, &cr), AFM_OK);
                for (const AFM_CURVE* c : {&cl, &cr}) {
                    const std::vector<MPOINT> eye(c->pPoints, c->pPoints + c->lPtNum);
                    MInt32 worst = 0;
                    for (MInt32 y = 0; y < f.height; ++y)
                        for (MInt32 x = 0; x < f.width; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
                            if (deepInside(eye, x, y, 2.0)) worst = std::max(worst, std::abs(out[i] - f.yuyv[i]));
                        }
                    EXPECT_LE(worst, 2);
                }
            }
            if (layer == kLips) {
                // Chroma change: at least 90 % inside the outer lip outline grown by 3 pixels; the
                // teeth (inner outline shrunk by 2) within 3 levels.
                const auto outer = ring(p, 75, 86), inner = ring(p, 87, 94);
                double in = 0, all = 0;
                MInt32 teeth = 0;
                for (MInt32 y = 0; y < f.height; ++y)
                    for (MInt32 x = 0; x < f.width; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y * 2 * f.width + 2 * x);
                        const double dc = std::abs(out[i + 1] - f.yuyv[i + 1]);
                        all += dc;
                        if (inPolygon(outer, x, y) || toOutline(outer, x, y) <= 3) in += dc;
                        if (deepInside(inner, x, y, 2.0)) teeth = std::max(teeth, std::abs(out[i] - f.yuyv[i]));
                    }
                EXPECT_GE(in, 0.9 * all);
                // Teeth show only between parted lips.
                if (p[93].y - p[89].y >= 8 || p[93].x - p[89].x >= 8) {
                    EXPECT_LE(teeth, 3);
                }
            }
        }
    }
}

TEST(MakeupFaceLayers, BeforeAfterPictures) {
    const auto dir = lumelle::test::PictureDir();
    for (const Face& f : lumelle::test::FixtureFaces({0, 30})) {
        SCOPED_TRACE(f.name);
        std::vector<MByte> all = f.yuyv;
        MakeupEngine whole;
        AFM_OFFSCREEN wimg = YuyvOf(all, f.width, f.height);
        ASSERT_EQ(AFM_SetInputImage(whole.e, &wimg), AFM_OK);
        ASSERT_EQ(AFM_SetInputFaceOutline(whole.e, f.points.data(), 95), AFM_OK);
        AFM_SetBlushIntensity(whole.e, 70);
        ASSERT_EQ(AFM_Blush(whole.e, &wimg), AFM_OK);
        for (int l = 0; l < kLayers; ++l) {
            std::vector<MByte> out = f.yuyv;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(out, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
            ASSERT_EQ(render(en, &img, static_cast<Layer>(l)), AFM_OK);
            EXPECT_TRUE(lumelle::test::WriteBeforeAfterPng(dir / (std::string(kLayerName[l]) + "_" + f.name + ".png"), f.yuyv, out,
                                                           f.width, f.height));
            ASSERT_EQ(render(whole, &wimg, static_cast<Layer>(l)), AFM_OK);
        }
        EXPECT_TRUE(lumelle::test::WriteBeforeAfterPng(dir / ("face_layers_" + f.name + ".png"), f.yuyv, all, f.width, f.height));
    }
}

}  // namespace
