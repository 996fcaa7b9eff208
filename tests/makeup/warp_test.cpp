// The three-point warp: rectangles, the kernel's sampling rules, the reduce and splat methods, and
// anchors that land exactly where they should, far out in a large photo too.
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Area {
    AFM_AREAMASK m{};
    Area(MRECT r, MByte fill) {
        EXPECT_EQ(afmAreaMaskCreate(nullptr, &m, &r), AFM_OK);
        afmAreaMaskSet(&m, fill);
    }
    ~Area() { afmAreaMaskRelease(nullptr, &m); }
    MByte& at(MInt32 x, MInt32 y) { return m.data[(y - m.rect.top) * m.pitch + (x - m.rect.left)]; }
};

TEST(MakeupWarp, RectanglesMapCornersAndRoundTowardZero) {
    const MPOINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
    const MRECT r{2, 3, 40, 50};
    MRECT out;
    ASSERT_EQ(afmDeformRectByThreePts(&out, &r, tri, tri), AFM_OK);
    EXPECT_EQ(out, r);
    const MPOINT shifted[3] = {{-3, 0}, {7, 0}, {-3, 10}};
    const MRECT r0{0, 0, 5, 5};
    ASSERT_EQ(afmDeformRectByThreePts(&out, &r0, tri, shifted), AFM_OK);
    EXPECT_EQ(out.left, -2);  // -3.0 + 0.5 truncates toward zero
    const MPOINT line[3] = {{0, 0}, {5, 5}, {10, 10}};
    EXPECT_EQ(afmDeformRectByThreePts(&out, &r0, line, tri), AFM_ERR_INTERNAL);
    EXPECT_EQ(out, (MRECT{0, 0, 0, 0}));
}

TEST(MakeupWarp, KernelKeepsPixelsWhoseNeighbourhoodLeavesTheSource) {
    const MPOINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
    Area src({0, 0, 6, 6}, 100), dst({0, 0, 8, 8}, 7);
    afmDeformByThreePts_Arm(&src.m, tri, tri, &dst.m, nullptr);
    EXPECT_EQ(dst.at(4, 4), 100);
    EXPECT_EQ(dst.at(5, 2), 7);  // xi = right - 1: the right neighbour would lie outside
    EXPECT_EQ(dst.at(2, 5), 7);
    // Combines: max never lowers, sub never goes below 0.
    Area low({0, 0, 6, 6}, 40), hi({0, 0, 6, 6}, 200);
    afmDeformByThreePts_Arm(&low.m, tri, tri, &hi.m, afmfunMax);
    EXPECT_EQ(hi.at(2, 2), 200);
    Area sub({0, 0, 6, 6}, 30);
    afmDeformByThreePts_Arm(&low.m, tri, tri, &sub.m, afmfunSub);
    EXPECT_EQ(sub.at(2, 2), 0);
    // A singular triple draws nothing.
    const MPOINT line[3] = {{0, 0}, {5, 5}, {10, 10}};
    Area untouched({0, 0, 6, 6}, 3);
    afmDeformByThreePts_Arm(&src.m, tri, line, &untouched.m, nullptr);
    EXPECT_EQ(untouched.at(1, 1), 3);
    AFM_AREAMASK none{};
    EXPECT_EQ(afmCreateMaskByThreePts(nullptr, &src.m, tri, line, &none, 0, 0), AFM_ERR_INTERNAL);
    EXPECT_EQ(none.data, nullptr);
}

TEST(MakeupWarp, ReduceAndSplatMethods) {
    // Method 4 with a source 3.5 times as wide and twice as tall reduces by 3 and 2 first.
    Area src({0, 0, 70, 40}, 0), viaMethod({0, 0, 20, 20}, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x) src.at(x, y) = static_cast<MByte>((x * 37 + y * 11) % 256);
    const MPOINT s[3] = {{0, 0}, {60, 0}, {0, 36}}, d[3] = {{0, 0}, {18, 0}, {0, 18}};
    ASSERT_EQ(afmDeformMaskByThreePts(nullptr, &src.m, s, d, &viaMethod.m, nullptr, 4), AFM_OK);
    Area reduced({0, 0, 23, 20}, 255), byHand({0, 0, 20, 20}, 0);
    afmGrayResize(src.m.data, src.m.pitch, 70, 40, reduced.m.data, reduced.m.pitch, 23, 20, 3);
    const MPOINT sr[3] = {{0, 0}, {20, 0}, {0, 18}};
    afmDeformByThreePts_Arm(&reduced.m, sr, d, &byHand.m, nullptr);
    EXPECT_EQ(std::vector<MByte>(viaMethod.m.data, viaMethod.m.data + 20 * 20), std::vector<MByte>(byHand.m.data, byHand.m.data + 20 * 20));
    // Method 5 splats a large source: every source pixel counts, so a gradient three times
    // reduced keeps its slope; a destination at least as wide runs the kernel instead.
    Area ramp({0, 0, 60, 60}, 0), splatted({0, 0, 20, 20}, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) ramp.at(x, y) = static_cast<MByte>(4 * x);
    const MPOINT f[3] = {{0, 0}, {60, 0}, {0, 60}}, g[3] = {{0, 0}, {20, 0}, {0, 20}};
    ASSERT_EQ(afmDeformMaskByThreePts(nullptr, &ramp.m, f, g, &splatted.m, nullptr, 5), AFM_OK);
    for (int i = 1; i < 19; ++i) EXPECT_NEAR(splatted.at(i, 10), 12 * i, 6) << i;
    Area flat({0, 0, 60, 60}, 180);
    Area wide({0, 0, 60, 60}, 0), kernel({0, 0, 60, 60}, 0);
    const MPOINT big[3] = {{0, 0}, {120, 0}, {0, 120}};
    ASSERT_EQ(afmDeformMaskByThreePts(nullptr, &flat.m, f, big, &wide.m, nullptr, 5), AFM_OK);
    afmDeformByThreePts_Arm(&flat.m, f, big, &kernel.m, nullptr);
    EXPECT_EQ(std::vector<MByte>(wide.m.data, wide.m.data + 60 * 60), std::vector<MByte>(kernel.m.data, kernel.m.data + 60 * 60));
    MemPool tiny(256);
    EXPECT_EQ(afmDeformMaskByThreePts(tiny.handle(), &flat.m, f, g, &splatted.m, nullptr, 5), AFM_ERR_MEMORY);
}

TEST(MakeupWarp, SplatKeepsTheFootprintsFarEdgeHoweverTheTemplateTurns) {
    // A mark in the template's corner, three times reduced, lands in the footprint's last row
    // and column when the template stands upright and in its first when it is turned half
    // round: it is drawn either way (the tip of a lash must not depend on which way the face
    // turns).
    Area src({0, 0, 60, 60}, 0);
    for (int y = 57; y < 60; ++y)
        for (int x = 57; x < 60; ++x) src.at(x, y) = 255;
    const MPOINT s[3] = {{0, 0}, {60, 0}, {0, 60}};
    const struct {
        const char* turn;
        MPOINT d[3];
    } kTurns[] = {{"upright", {{100, 100}, {120, 100}, {100, 120}}},
                  {"quarter", {{100, 120}, {100, 100}, {120, 120}}},
                  {"half", {{120, 120}, {100, 120}, {120, 100}}},
                  {"three quarters", {{120, 100}, {120, 120}, {100, 100}}}};
    for (const auto& t : kTurns) {
        SCOPED_TRACE(t.turn);
        AFM_AREAMASK out{};
        ASSERT_EQ(afmCreateMaskByThreePts(nullptr, &src.m, s, t.d, &out, 5, 0), AFM_OK);
        int strongest = 0;
        for (MInt32 y = 0; y < out.rect.bottom - out.rect.top; ++y)
            for (MInt32 x = 0; x < out.rect.right - out.rect.left; ++x) strongest = std::max<int>(strongest, out.data[y * out.pitch + x]);
        afmAreaMaskRelease(nullptr, &out);
        EXPECT_GE(strongest, 100);
    }
}

TEST(MakeupWarp, CreatedMaskStartsInsideThePhoto) {
    Area src({0, 0, 20, 20}, 255);
    const MPOINT s[3] = {{0, 0}, {20, 0}, {0, 20}}, d[3] = {{-8, 5}, {12, 5}, {-8, 25}};
    AFM_AREAMASK out{};
    ASSERT_EQ(afmCreateMaskByThreePts(nullptr, &src.m, s, d, &out, 0, 0), AFM_OK);
    EXPECT_EQ(out.rect, (MRECT{0, 5, 12, 25}));
    afmAreaMaskRelease(nullptr, &out);
}

TEST(MakeupWarp, ColourTemplatesWarpBilinearlyWithWhiteAround) {
    AFM_OFFSCREEN src{};
    ASSERT_EQ(afmImgCreate(nullptr, &src, kAfmBGR, 10, 10), AFM_OK);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            MByte* p = src.ppu8Plane[0] + y * src.pi32Pitch[0] + 3 * x;
            p[0] = static_cast<MByte>(20 * x), p[1] = static_cast<MByte>(20 * y), p[2] = 50;
        }
    // Twice the size, placed at (30, 40) of the photo.
    const MPOINT s[3] = {{0, 0}, {8, 0}, {0, 8}}, d[3] = {{30, 40}, {46, 40}, {30, 56}};
    const MRECT sr{0, 0, 10, 10};
    AFM_OFFSCREEN out{};
    MRECT orect;
    ASSERT_EQ(afmCreateImgByThreePts(nullptr, &src, &sr, s, d, &out, &orect, 255, 0), AFM_OK);
    EXPECT_EQ(orect, (MRECT{30, 40, 50, 60}));
    const MByte* p = out.ppu8Plane[0] + 5 * out.pi32Pitch[0] + 3 * 3;  // photo (33, 45): source (1.5, 2.5)
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 50);
    const MByte* edge = out.ppu8Plane[0] + 19 * out.pi32Pitch[0] + 3 * 19;  // beyond the last source cell
    EXPECT_EQ(edge[0], 255);
    AFM_OFFSCREEN grey{};
    ASSERT_EQ(afmImgCreate(nullptr, &grey, kAfmGray, 4, 4), AFM_OK);
    EXPECT_EQ(afmDeformImgByThreePts(nullptr, &src, 0, 0, s, d, &grey, 0, 0, nullptr, 0), AFM_ERR_FORMAT);
    afmImgRelease(nullptr, &grey);
    afmImgRelease(nullptr, &out);
    afmImgRelease(nullptr, &src);
}

// Forward-maps the anchors and warps a one-dot template for each: the mapped anchor rounds to its
// destination and the dot's brightest pixel is the destination pixel.
TEST(MakeupWarp, AnchorsLandExactly) {
    struct Case {
        const char* what;
        MPOINT s[3];
        MPOINT d[3];
    };
    const Case cases[] = {
        {"identity", {{20, 30}, {180, 40}, {90, 160}}, {{20, 30}, {180, 40}, {90, 160}}},
        {"scale 2.5", {{20, 30}, {180, 40}, {90, 160}}, {{50, 75}, {450, 100}, {225, 400}}},
        {"turn 30", {{20, 30}, {180, 40}, {90, 160}}, {{400, 300}, {533, 388}, {400, 449}}},
        {"shear", {{20, 30}, {180, 40}, {90, 160}}, {{100, 30}, {280, 40}, {300, 160}}},
        {"small face far right", {{20, 30}, {2980, 40}, {1500, 2960}}, {{7700, 2900}, {7996, 2901}, {7848, 3194}}},
        {"large face far right", {{20, 30}, {180, 40}, {90, 160}}, {{6000, 2000}, {7990, 2100}, {7000, 3500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MFloat m[6];
        ASSERT_TRUE(afmThreePointMap(c.s, c.d, m));
        for (int k = 0; k < 3; ++k) {
            const double fx = m[0] * c.s[k].x + m[1] * c.s[k].y + m[2], fy = m[3] * c.s[k].x + m[4] * c.s[k].y + m[5];
            EXPECT_EQ(static_cast<MInt32>(std::lround(fx)), c.d[k].x) << "anchor " << k << " off by " << fx - c.d[k].x;
            EXPECT_EQ(static_cast<MInt32>(std::lround(fy)), c.d[k].y) << "anchor " << k << " off by " << fy - c.d[k].y;
        }
        MRECT sr{0, 0, 0, 0};
        for (const MPOINT& p : c.s) sr = {0, 0, std::max(sr.right, p.x + 3), std::max(sr.bottom, p.y + 3)};
        for (int k = 0; k < 3; ++k) {
            Area src(sr, 0);
            src.at(c.s[k].x, c.s[k].y) = 255;
            const MRECT dr{c.d[k].x - 3, c.d[k].y - 3, c.d[k].x + 4, c.d[k].y + 4};
            Area dst(dr, 0);
            afmDeformByThreePts_Arm(&src.m, c.s, c.d, &dst.m, nullptr);
            MPOINT best{0, 0};
            int bestV = -1;
            for (int y = dr.top; y < dr.bottom; ++y)
                for (int x = dr.left; x < dr.right; ++x)
                    if (dst.at(x, y) > bestV) bestV = dst.at(x, y), best = {x, y};
            EXPECT_EQ(best, c.d[k]) << "anchor " << k;
            EXPECT_GE(bestV, 128) << "anchor " << k;
        }
    }
}

}  // namespace
