// The warps on synthetic faces: dots placed where a feature is must land where the pass says it
// goes, upright and with the face (and photo) turned by 30 degrees either way.
#include "reshape_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace reshape_test;
using namespace lumelle::reshape;

namespace {

constexpr MInt32 kW = 400, kH = 400;
using P2 = std::array<double, 2>;

Packed background() {
    Packed p(kW, kH);
    for (MInt32 y = 0; y < kH; ++y)
        for (MInt32 x = 0; x < kW; ++x) p.luma(x, y) = 200;
    return p;
}

Face centredFace(double tilt = 0, double scale = 1.0) {
    return turnFace(syntheticFace(200, 200, scale), tilt, 200, 200);
}

// Frame positions of the face's set-up in image pixels.
std::function<P2(double, double)> frameToImage(const FaceSetUp& s, MInt32 w, MInt32 h) {
    if (s.h->angle == 0) return [](double x, double y) { return P2{x, y}; };
    const IygRotationF rot(s.h->angle, s.h->rotWidth, s.h->rotHeight, w, h);
    return [rot](double x, double y) {
        float ix, iy;
        rot.BackUnclamped(static_cast<float>(x), static_cast<float>(y), ix, iy);
        return P2{ix, iy};
    };
}

double distance(P2 a, P2 b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

double distanceToSegment(P2 p, P2 a, P2 b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return distance(p, {a[0] + t * dx, a[1] + t * dy});
}

// Where a dot drawn at `from` (image pixels) ends up after one pass.
P2 follow(MInt32 mode, const Face& face, P2 from, P2 expected) {
    Packed im = background();
    drawDot(im, from[0], from[1]);
    const PassResult r = runPass(mode, 100, im, face);
    EXPECT_EQ(r.code, IYG_OK);
    return dotCentre(r.out, expected[0], expected[1]);
}

// A face turned by `tilt` on the plain background, its set-up for one mode, and the map from its
// frame to the image.
struct Scene {
    Face face;
    Packed bg;
    FaceSetUp s;
    std::function<P2(double, double)> toImage;
    Scene(MInt32 mode, double tilt)
        : face(centredFace(tilt)), bg(background()), s(mode, 100, bg, face), toImage(frameToImage(s, kW, kH)) {}
    // Image position of the point (u, v) of a radial warp's box, in units of its half sides from
    // its centre (which lies half a pixel left of the middle column).
    P2 boxPoint(const MRECT& b, P2 n) const {
        const double hw = (b.right - b.left) / 2.0, hh = (b.bottom - b.top) / 2.0;
        return toImage(b.left + hw - 0.5 + n[0] * hw, b.top + hh + n[1] * hh);
    }
};

struct Roll {
    double tilt;
    double tolerance;
};
constexpr Roll kRolls[] = {{0, 1.0}, {30, 1.5}, {-30, 1.5}};

}  // namespace

// Mouth corners, narrower nose and cheeks: a dot at each pair's from point lands within a pixel of
// its to point, a dot on a from line lands on its to line, and anchors stay.
TEST(ReshapeLinePairs, DotsLandOnTheirTargets) {
    for (MInt32 mode : {3, 4, 5})
        for (const Roll roll : kRolls) {
            const Scene sc(mode, roll.tilt);
            ASSERT_EQ(sc.s.code, IYG_OK);
            const Face& face = sc.face;
            const FaceSetUp& s = sc.s;
            const auto& toImage = sc.toImage;
            int checked = 0;
            for (const IygRegionBox* n = s.h->faceParams->regions; n != nullptr; n = n->next) {
                for (const IygPointPair* p = n->pointPairs; p != nullptr; p = p->next) {
                    const P2 from = toImage(p->fromX, p->fromY), to = toImage(p->toX, p->toY);
                    const P2 got = follow(mode, face, from, to);
                    EXPECT_LE(distance(got, to), roll.tolerance)
                        << "mode " << mode << " tilt " << roll.tilt << " pair (" << p->fromX << "," << p->fromY
                        << ") -> (" << p->toX << "," << p->toY << "), landed at " << got[0] << "," << got[1];
                    ++checked;
                }
                for (const IygLinePair* l = n->linePairs; l != nullptr; l = l->next) {
                    const P2 from = toImage((l->from[0] + l->from[2]) / 2.0, (l->from[1] + l->from[3]) / 2.0);
                    const P2 a = toImage(l->to[0], l->to[1]), b = toImage(l->to[2], l->to[3]);
                    const P2 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
                    const P2 got = follow(mode, face, from, mid);
                    EXPECT_LE(distanceToSegment(got, a, b), roll.tolerance)
                        << "mode " << mode << " tilt " << roll.tilt << " line from " << from[0] << "," << from[1];
                    EXPECT_GT(distance(from, mid), 2.0) << "the line moves";
                    ++checked;
                }
            }
            EXPECT_GE(checked, 4) << "mode " << mode;
        }
}

// Bigger eyes: a dot off an eye box's centre lands where the bubble puts it: the destination
// offset d (in units of the half box) with o = d (1 - k (1 - |d|^2)), k = 0.3 at full strength.
TEST(ReshapeBiggerEyes, DotsFollowTheBubble) {
    for (const Roll roll : kRolls) {
        const Scene sc(2, roll.tilt);
        ASSERT_EQ(sc.s.code, IYG_OK);
        MRECT boxes[2];
        ASSERT_EQ(iygEyeWarpBoxes(sc.s.h->distort, boxes), 2);
        const double k = (60 * 32768 / 200) / 32768.0;
        for (const MRECT& b : boxes)
            for (const P2 o : {P2{0.45, 0.3}, P2{-0.5, -0.2}, P2{0.1, 0.55}}) {
                P2 d = o;
                for (int i = 0; i < 60; ++i) {
                    const double s2 = 1 - k * (1 - (d[0] * d[0] + d[1] * d[1]));
                    d = {o[0] / s2, o[1] / s2};
                }
                const P2 from = sc.boxPoint(b, o), want = sc.boxPoint(b, d);
                const P2 got = follow(2, sc.face, from, want);
                EXPECT_LE(distance(got, want), roll.tolerance)
                    << "tilt " << roll.tilt << " offset " << o[0] << "," << o[1] << " landed " << got[0] << "," << got[1]
                    << " want " << want[0] << "," << want[1];
                EXPECT_GT(distance(from, want), 1.5) << "the eye is enlarged";
            }
    }
}

// Slimmer face: dots on the jaw move toward the face's axis, more at the bottom of the box than at
// its top, alike on both sides, and where the sharp-chin model puts them.
TEST(ReshapeSlimmerFace, JawMovesTowardTheAxis) {
    for (const Roll roll : kRolls) {
        const Scene sc(1, roll.tilt);
        ASSERT_EQ(sc.s.code, IYG_OK);
        const MRECT b = sc.s.regions->rects[0];
        const double s1 = (60 * 32768 / 125) / 32768.0, s0 = s1 / 2;
        const double a = roll.tilt * M_PI / 180;
        std::map<std::pair<int, int>, double> across;  // inward move in face axes by (side, row)
        auto at = [&](int side, int row) { return across[std::pair{side, row}]; };
        for (int side : {-1, 1})
            for (int row : {-1, 1}) {
                const P2 o{0.5 * side, 0.5 * row};
                P2 d = o;  // solve o = model(d)
                for (int i = 0; i < 60; ++i) {
                    const double r2 = d[0] * d[0] + d[1] * d[1];
                    d = {o[0] / (1 + s0 * (1 - r2) * (0.6 + d[1] / 2)), o[1] / (1 + s1 * (1 - r2) / 8)};
                }
                const P2 from = sc.boxPoint(b, o), want = sc.boxPoint(b, d);
                const P2 got = follow(1, sc.face, from, want);
                EXPECT_LE(distance(got, want), roll.tolerance) << "tilt " << roll.tilt << " side " << side << " row " << row;
                const double mx = got[0] - from[0], my = got[1] - from[1];
                across[std::pair{side, row}] = -side * (std::cos(a) * mx + std::sin(a) * my);
            }
        for (int side : {-1, 1}) {
            EXPECT_GT(at(side, -1), 0.5) << "tilt " << roll.tilt;
            EXPECT_GT(at(side, 1), at(side, -1) + 0.5) << "tilt " << roll.tilt << ": bottom moves more";
        }
        for (int row : {-1, 1}) EXPECT_NEAR(at(-1, row), at(1, row), roll.tolerance) << "tilt " << roll.tilt;
    }
}

TEST(ReshapeBiggerEyes, CentreSamplesAtSevenTenthsAtFullStrength) {
    IygDistortParams d;
    iygInitBubble(60, &d);
    EXPECT_EQ(d.strength0, 9830);
    for (const auto& [u0, v0] : {std::pair{10000, -6000}, std::pair{-300, 200}}) {
        MInt32 u = u0, v = v0;
        iygUpdateValueBubble(0, &u, &v, &d);
        EXPECT_NEAR(u, 0.7 * u0, 1.0);
        EXPECT_NEAR(v, 0.7 * v0, 1.0);
        MInt32 ur = u0, vr = v0;
        iygUpdateValueBubble(32767, &ur, &vr, &d);  // the rim does not move
        EXPECT_NEAR(ur, u0, 1.0);
    }
}

// A left eye box reaching into the right one: both meet at the floor average of the two edges.
TEST(ReshapeBiggerEyes, OverlappingEyeBoxesAreCut) {
    auto boxesFor = [](MPOINT l0, MPOINT l6, MPOINT r7, MPOINT r1) {
        IygDistortParams d;
        d.box = {20, 30, 300, 300};
        d.keys[0] = l0;
        d.keys[6] = l6;
        d.keys[7] = r7;
        d.keys[1] = r1;
        MRECT l, r;
        iygCalcBubbleRects(&d, &l, &r);
        return std::pair{l, r};
    };
    const MPOINT l0{40, 100}, l6{73, 104}, r7{78, 101}, r1{110, 99};
    const auto [cutL, cutR] = boxesFor(l0, l6, r7, r1);
    const auto [aloneL, farR] = boxesFor(l0, l6, {r7.x + 500, r7.y}, {r1.x + 500, r1.y});
    const auto [farL, aloneR] = boxesFor({l0.x - 500, l0.y}, {l6.x - 500, l6.y}, r7, r1);
    ASSERT_GT(aloneL.right, aloneR.left);
    ASSERT_EQ((aloneL.right + aloneR.left) % 2, 1) << "the case tests the floor";
    const MInt32 mid = (aloneL.right + aloneR.left) >> 1;
    EXPECT_EQ(cutL, (MRECT{aloneL.left, aloneL.top, mid, aloneL.bottom}));
    EXPECT_EQ(cutR, (MRECT{mid, aloneR.top, aloneR.right, aloneR.bottom}));
    const auto [l, r] = boxesFor(l0, l6, {r7.x + 20, r7.y}, {r1.x + 20, r1.y});
    EXPECT_LE(l.right, r.left);
    EXPECT_EQ(l, aloneL) << "boxes apart are not cut";
}

// Eye boxes are sharpened only when upright and at least 9 px on each side; sharpening changes
// luma only, so the enlarged eye keeps its warped chroma.
TEST(ReshapeBiggerEyes, SharpensOnlyWideUprightBoxes) {
    struct Case {
        const char* what;
        double scale, tilt;
        bool sharpened;
    };
    for (const Case c : {Case{"wide upright", 1.0, 0, true}, Case{"width 8", 0.18, 0, false},
                         Case{"turned", 1.0, 30, false}}) {
        const Packed src = texturedYuyv(kW, kH);
        const Face face = centredFace(c.tilt, c.scale);
        Packed probe = src;
        FaceSetUp s(2, 100, probe, face);
        ASSERT_EQ(s.code, IYG_OK);
        MRECT boxes[2];
        const MInt32 n = iygEyeWarpBoxes(s.h->distort, boxes);
        ASSERT_EQ(n, 2) << c.what;
        if (c.scale < 1) {
            EXPECT_EQ(boxes[0].right - boxes[0].left, 8);
        }
        // The warp alone, eye by eye, each reading the result of the one before.
        Packed warped = src, reading = src;
        for (MInt32 i = 0; i < n; ++i) {
            IygDistortParams d = *s.h->distort;
            d.box = boxes[i];
            IYG_OFFSCREEN so = reading.off(), dof = warped.off();
            ASSERT_EQ(iygCallForModel(nullptr, &d, &so, &dof, 2, 60), IYG_OK);
            reading = warped;
        }
        const PassResult r = runPass(2, 100, src, face);
        ASSERT_EQ(r.code, IYG_OK);
        if (!c.sharpened) {
            EXPECT_TRUE(r.out.sameAs(warped)) << c.what;
            continue;
        }
        Packed want = warped;
        for (MInt32 i = 0; i < n; ++i) {
            const MRECT& b = boxes[i];
            iygSharpenEdge_YUYV(warped.row(b.top) + 2 * b.left, b.right - b.left, b.bottom - b.top, warped.pitch,
                                want.row(b.top) + 2 * b.left, want.pitch, 0.5f);
        }
        EXPECT_FALSE(want.sameAs(warped)) << "the texture has edges to sharpen";
        EXPECT_TRUE(r.out.sameAs(want)) << c.what;
    }
}

TEST(ReshapeBiggerEyes, SharpeningFormula) {
    // A vertical step from 100 to 140 at column 8: lap = -4 x 40 on its dark side, +4 x 40 on its
    // bright side, out = c + (lap * 146 >> 12); flat pixels and weak steps are copied.
    Packed in(16, 16), weak(16, 16);
    for (MInt32 y = 0; y < 16; ++y)
        for (MInt32 x = 0; x < 16; ++x) {
            in.luma(x, y) = x < 8 ? 100 : 140;
            weak.luma(x, y) = x < 8 ? 100 : 105;
        }
    Packed out(16, 16, 3, 0), outWeak(16, 16, 3, 0);
    iygSharpenEdge_YUYV(in.row(0), 16, 16, in.pitch, out.row(0), out.pitch, 0.5f);
    iygSharpenEdge_YUYV(weak.row(0), 16, 16, weak.pitch, outWeak.row(0), outWeak.pitch, 0.5f);
    EXPECT_EQ(out.luma(7, 8), 100 + ((-160 * 146) >> 12));
    EXPECT_EQ(out.luma(8, 8), 140 + ((160 * 146) >> 12));
    EXPECT_EQ(out.luma(6, 8), 100);
    EXPECT_EQ(out.luma(7, 2), 100) << "the first four rows are copied";
    EXPECT_EQ(out.row(8)[15], 0) << "chroma is not written";
    for (MInt32 x = 0; x < 16; ++x) EXPECT_EQ(outWeak.luma(x, 8), weak.luma(x, 8));
}

// Mode 3 with the mouth's key points collapsed builds no region and changes nothing.
TEST(ReshapeMouthCorners, CollapsedMouthChangesNothing) {
    const Packed src = texturedYuyv(kW, kH);
    Face face = centredFace();
    face[75] = face[81] = {200, 165};
    const PassResult r = runPass(3, 100, src, face);
    EXPECT_EQ(r.code, IYG_OK);
    EXPECT_TRUE(r.out.sameAs(src));
    EXPECT_FALSE(runPass(3, 100, src, centredFace()).out.sameAs(src)) << "an open mouth is warped";
}

// The field: pixels at the region's edge keep (almost) their place, the to point takes nearly the
// whole displacement, and an anchor holds the area around it still.
TEST(ReshapeLinePairs, FieldIsPinnedAtTheBorderAndAnchors) {
    const PreparedPoint moving{10 * 32768, 50 * 32768, 20, 0};
    const PreparedPoint anchor{30 * 32768, 50 * 32768, 0, 0};
    const PreparedPoint both[2] = {moving, anchor};
    struct Case {
        const char* what;
        MInt32 nPoints;
        MInt32 x, y;
        double minMove, maxMove;
    };
    for (const Case c : {Case{"left edge", 1, 0, 50, 0.0, 1.0}, Case{"to point", 1, 10, 50, 18.0, 20.0},
                         Case{"beside, no anchor", 1, 30, 50, 5.0, 20.0}, Case{"on the anchor", 2, 30, 50, 0.0, 0.5}}) {
        const PreparedRegion reg{{0, 0, 100, 100}, both, c.nPoints, nullptr, 0};
        MInt32 sx, sy;
        iygTransformAPoint(reg, c.x * 32768, c.y * 32768, &sx, &sy);
        const double move = (sx - c.x * 32768) / 32768.0;
        EXPECT_GE(move, c.minMove) << c.what;
        EXPECT_LE(move, c.maxMove) << c.what;
        EXPECT_EQ(sy, c.y * 32768) << c.what;
    }
    EXPECT_GE(kWeightTable[0] + 2052u, 7894647u);
}

// Nose highlight: at full intensity a luma of 100 under a full bright mask becomes 179, under a
// full shadow mask 39; chroma and unmasked pixels stay.
TEST(ReshapeNoseHighlight, LightTablesBlendByMask) {
    MByte lift[256], shade[256];
    CalcLightTable(100 * 40 / 50, 0, lift);
    CalcLightTable(-(100 * 30 / 50), 0, shade);
    Packed im(4, 1);
    for (MInt32 x = 0; x < 4; ++x) im.luma(x, 0) = 100;
    const MByte mask[4] = {255, 128, 0, 255};
    Packed lit = im, dark = im;
    iygApplyLight(lit.row(0), lit.pitch, mask, 4, 4, 1, lift);
    iygApplyLight(dark.row(0), dark.pitch, mask, 4, 4, 1, shade);
    EXPECT_EQ(lit.luma(0, 0), 179);
    EXPECT_EQ(lit.luma(1, 0), (180 * 128 + 127 * 100) >> 8);
    EXPECT_EQ(lit.luma(2, 0), 100);
    EXPECT_EQ(dark.luma(0, 0), 39);
    EXPECT_EQ(lit.row(0)[1], 128);
    EXPECT_EQ(lit.row(0)[3], 128);
}

TEST(ReshapeNoseHighlight, BrightensTheBridgeAndShadesItsSides) {
    for (const Roll roll : kRolls) {
        Packed src(kW, kH);
        for (MInt32 y = 0; y < kH; ++y)
            for (MInt32 x = 0; x < kW; ++x) src.luma(x, y) = 100;
        const Face face = centredFace(roll.tilt, 1.5);
        const PassResult r = runPass(6, 100, src, face);
        ASSERT_EQ(r.code, IYG_OK);
        int brighter = 0, darker = 0;
        for (MInt32 y = 0; y < kH; ++y)
            for (MInt32 x = 0; x < kW; ++x) {
                const auto p = r.out.pixel(x, y);
                ASSERT_LE(p[0], 179);
                ASSERT_GE(p[0], 39);
                brighter += p[0] > 100;
                darker += p[0] < 100;
                ASSERT_EQ(p[1], 128);
                ASSERT_EQ(p[2], 128);
            }
        EXPECT_GT(brighter, 50) << roll.tilt;
        EXPECT_GT(darker, 50) << roll.tilt;
    }
}

// Three-byte images: the nose highlight leaves them alone; the warps change pixels inside their
// regions only.
TEST(ReshapeThreeByte, WarpsStayInTheirRegions) {
    for (MUInt32 format : {1u, 2u})
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            Packed src = texturedBgr(kW, kH);
            src.format = format;
            const Face face = centredFace();
            const PassResult r = runPass(mode, 100, src, face);
            ASSERT_EQ(r.code, IYG_OK);
            if (mode == 6) {
                EXPECT_TRUE(r.out.sameAs(src)) << "format " << format;
                continue;
            }
            std::vector<MRECT> areas;
            {
                FaceSetUp s(mode, 100, src, face);
                if (mode == 2) {
                    MRECT boxes[2];
                    areas.assign(boxes, boxes + iygEyeWarpBoxes(s.h->distort, boxes));
                } else {
                    areas.assign(s.regions->rects, s.regions->rects + s.regions->count);
                }
            }
            int changed = 0;
            for (MInt32 y = 0; y < kH; ++y)
                for (MInt32 x = 0; x < kW; ++x) {
                    if (r.out.pixel(x, y) == src.pixel(x, y)) continue;
                    ++changed;
                    const bool inside = std::any_of(areas.begin(), areas.end(), [&](const MRECT& a) {
                        return x >= a.left && x <= a.right && y >= a.top && y <= a.bottom;
                    });
                    ASSERT_TRUE(inside) << "mode " << mode << " changed " << x << "," << y;
                }
            EXPECT_GT(changed, 100) << "mode " << mode << " format " << format;
        }
}
