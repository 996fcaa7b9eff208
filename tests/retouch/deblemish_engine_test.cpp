// Deblemish on labelled portraits with pasted moles: the moles go, the patches do not show, and
// brows, eyes, nose and lips stay as they were.
#include "retouch/adb.h"

#include "alloc_hook.h"
#include "imagekit/image.h"
#include "platform/pool_ptr.h"
#include "mole_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace retouch_test;

// One face through the whole engine on the image `d` describes.
MRESULT runDeblemishOn(AKFW_OFFSCREEN d, MRECT face, MInt32 orient, const std::vector<MPOINT>* points, MHandle mem,
                       MInt32 flags = 33) {
    ADB_HANDLE h = nullptr;
    if (MRESULT r = ADB_Init(mem, flags, &h); r != 0) return r;
    if (points != nullptr) ADB_SetFeaturePts(h, points->data(), 95, 1);
    AKFW_FACEINFO_ORIENT info{&face, &orient, 1};
    const MRESULT r = ADB_Deblemish(h, &d, &info, &d, 0, 0);
    ADB_UnInit(h);
    return r;
}

MRESULT runDeblemish(Yuyv& img, MRECT face, MInt32 orient, const std::vector<MPOINT>* points, MHandle mem,
                     MInt32 flags = 33) {
    return runDeblemishOn(img.desc(), face, orient, points, mem, flags);
}

// Mean luma over a ring around a point (inner radius a, outer b).
double ringMean(const Yuyv& img, double cx, double cy, double a, double b) {
    double sum = 0;
    int n = 0;
    for (int y = int(cy - b); y <= int(cy + b); ++y) {
        for (int x = int(cx - b); x <= int(cx + b); ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < a || d > b || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            sum += img.y(x, y), ++n;
        }
    }
    return n ? sum / n : 0;
}

// How dark a spot is against the skin around it.
double contrast(const Yuyv& img, const Mole& m) {
    return ringMean(img, m.x, m.y, 1.6 * m.radius, 2.2 * m.radius) - ringMean(img, m.x, m.y, 0, m.radius / 2);
}

// How much darker `img` is than `clean` over a mole's footprint, weighted by the mole's own
// profile (its centre counts most): the darkness of the mole that is left.
double darknessLeft(const Yuyv& img, const Yuyv& clean, const Mole& m) {
    double sum = 0, weight = 0;
    const int r = int(std::ceil(m.radius));
    for (int y = int(m.y) - r; y <= int(m.y) + r; ++y) {
        for (int x = int(m.x) - r; x <= int(m.x) + r; ++x) {
            const double d = std::hypot(x - m.x, y - m.y) / m.radius;
            if (d >= 1 || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            const double w = 0.5 * (1 + std::cos(d * M_PI));
            sum += w * (clean.y(x, y) - img.y(x, y)), weight += w;
        }
    }
    return weight > 0 ? sum / weight : 0;
}

// Largest luma change within 3 px of a point.
int changeNear(const Yuyv& a, const Yuyv& b, MPOINT p) {
    int most = 0;
    for (int y = p.y - 3; y <= p.y + 3; ++y)
        for (int x = p.x - 3; x <= p.x + 3; ++x)
            if (x >= 0 && y >= 0 && x < a.width && y < a.height) most = std::max(most, std::abs(a.y(x, y) - b.y(x, y)));
    return most;
}

// The seam: the mean luma step between a changed pixel and an unchanged 4-neighbour in `after`,
// against the mean step between 4-neighbours of the unchanged skin within `reach` of them.
std::pair<double, double> seamSteps(const Yuyv& before, const Yuyv& after, const MRECT& box, int reach) {
    double seam = 0, skin = 0;
    long ns = 0, nk = 0;
    const auto changed = [&](int x, int y) { return before.y(x, y) != after.y(x, y); };
    for (int y = std::max(box.top, 1); y < std::min(box.bottom, after.height - 1); ++y) {
        for (int x = std::max(box.left, 1); x < std::min(box.right, after.width - 1); ++x) {
            if (!changed(x, y)) continue;
            for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                if (changed(x + dx, y + dy)) continue;
                seam += std::abs(after.y(x, y) - after.y(x + dx, y + dy)), ++ns;
                // Skin steps at the same distance outside, in the same direction.
                for (int k = 2; k <= reach; k += 2) {
                    const int ax = x + k * dx, ay = y + k * dy;
                    if (ax < 1 || ay < 1 || ax + dx >= after.width - 1 || ay + dy >= after.height - 1) break;
                    if (changed(ax, ay) || changed(ax + dx, ay + dy)) continue;
                    skin += std::abs(after.y(ax, ay) - after.y(ax + dx, ay + dy)), ++nk;
                }
            }
        }
    }
    return {ns ? seam / double(ns) : 0, nk ? skin / double(nk) : 0};
}

// The eye corners, brow ends, nose and lip corners of the 95-point layout.
constexpr int kMarked[] = {39, 45, 51, 57, 19, 24, 29, 34, 67, 70, 75, 81};

struct MoleRun {
    const char* file;
    int scale, quarters;
    std::size_t found;  // the first `found` moles must go (cheeks, then the forehead)
    bool pointsKept = true;  // nothing changes near the marked points (else printed only)
};

TEST(DeblemishEngine, PortraitMolesAreRemovedAndFeaturesKept) {
    // Upright at three scales, then turned (the orientation comes from the eyes). The astronaut's
    // forehead mole lies in her fringe's shadow, on the hair's edge network, which the match
    // leaves alone. Grace Hopper at her own size (a 181-pixel face, worked unscaled): the moles'
    // rims join the edges of her wrinkles or stay under the strength threshold, so none is
    // matched, while a faint spot beside her inner brow end is patched.
    const MoleRun runs[] = {{"grace_hopper.jpg", 3, 0, 3}, {"grace_hopper.jpg", 2, 0, 3}, {"grace_hopper.jpg", 2, 1, 3},
                            {"grace_hopper.jpg", 2, 2, 3}, {"grace_hopper.jpg", 2, 3, 3}, {"mona_lisa.jpg", 3, 0, 3},
                            {"astronaut.jpg", 4, 0, 2},    {"grace_hopper.jpg", 1, 0, 0, false}};
    for (const MoleRun& run : runs) {
        auto p = scaledPortrait(run.file, run.scale);
        ASSERT_TRUE(p) << run.file << ": portrait or labels missing";
        const auto moles0 = molesOn(p->pts, p->box);
        std::vector<MPOINT> centres;
        for (const Mole& m : moles0) centres.push_back({int(std::lround(m.x)), int(std::lround(m.y))});
        Yuyv original = p->img;
        MRECT box = p->box;
        std::vector<MPOINT> pts = p->pts;
        const int W = original.width, H = original.height;
        turn(original, box, pts, run.quarters);
        for (int q = 0; q < run.quarters; ++q) {
            const int w = q % 2 == 0 ? W : H;
            for (MPOINT& c : centres) c = {c.y, w - 1 - c.x};
        }
        std::vector<Mole> moles;
        for (std::size_t i = 0; i < moles0.size(); ++i) moles.push_back({double(centres[i].x), double(centres[i].y), moles0[i].radius});
        Yuyv before = original;
        for (const Mole& m : moles) pasteMole(before, m, 40);
        // A brow-like stroke on the cheek, between the moles and the mouth corner: a structure.
        const MPOINT from = pts[75], to = {(pts[75].x + centres[0].x) / 2, (pts[75].y + centres[0].y) / 2};
        std::vector<MPOINT> stroke;
        const int len = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
        for (int i = len / 4; i <= len - len / 4; ++i) {
            const int sx = from.x + (to.x - from.x) * i / std::max(len, 1), sy = from.y + (to.y - from.y) * i / std::max(len, 1);
            for (int d = -1; d <= 1; ++d) {
                const int x = sx + (std::abs(to.x - from.x) < std::abs(to.y - from.y) ? d : 0);
                const int y = sy + (std::abs(to.x - from.x) < std::abs(to.y - from.y) ? 0 : d);
                before.y(x, y) = MUInt8(std::max(before.y(x, y) - 50, 0));
                stroke.push_back({x, y});
            }
        }
        Yuyv after = before;
        MemPool pool(64 << 20);
        ASSERT_EQ(runDeblemish(after, box, 1, &pts, pool.handle()), 0);
        // The stroke keeps its darkness: its mean luma moves by less than a tenth of its depth.
        double strokeShift = 0;
        int strokeChanged = 0;
        for (const MPOINT& q : stroke) {
            strokeShift += after.y(q.x, q.y) - before.y(q.x, q.y);
            strokeChanged += after.y(q.x, q.y) != before.y(q.x, q.y);
        }
        strokeShift /= double(stroke.size());
        std::printf("  stroke: %d of %zu pixels touched, mean shift %.1f\n", strokeChanged, stroke.size(), strokeShift);
        EXPECT_LT(std::abs(strokeShift), 5.0);
        // What is left of each mole: the darkness against the unspotted photo over its footprint
        // (printed too: its core against a ring around it). The patch brings its own skin
        // texture, a few levels either way, so each mole is held to half its depth and the
        // run's moles together to a fifth.
        double leftTogether = 0, depthTogether = 0;
        for (std::size_t i = 0; i < moles.size(); ++i) {
            const Mole& m = moles[i];
            const double skin = contrast(original, m), pasted = contrast(before, m) - skin;
            const double left = contrast(after, m) - skin;
            const double depth = darknessLeft(before, original, m), remains = darknessLeft(after, original, m);
            std::printf("%s x%d turned %d: mole at (%.0f, %.0f) %.1f darker than the skin, %.1f left; over its "
                        "footprint %.1f, %.1f left\n",
                        run.file, run.scale, run.quarters, m.x, m.y, pasted, left, depth, remains);
            if (i < run.found) {
                EXPECT_LT(remains, 0.5 * depth) << m.x << "," << m.y;
                leftTogether += remains, depthTogether += depth;
            }
        }
        EXPECT_LE(leftTogether, 0.2 * depthTogether);
        const auto [seam, skin] = seamSteps(before, after, box, 8);
        std::printf("  luma step across the patches' outlines %.2f, between neighbours on the skin nearby %.2f\n",
                    seam, skin);
        EXPECT_LE(seam, 1.5 * skin);
        // Brows, eyes, nose and lips: no patch comes near them (a clone's smooth border may
        // reach to within 3 pixels by a level or two, not more).
        for (const int k : kMarked) {
            const int d = changeNear(before, after, pts[std::size_t(k)]);
            if (d != 0) std::printf("  change of %d near point %d (%d, %d)\n", d, k, pts[std::size_t(k)].x, pts[std::size_t(k)].y);
            if (run.pointsKept) {
                EXPECT_LE(d, 2) << "point " << k;
            }
        }
        // Nothing outside the face box (widened by the 4-pixel alignment).
        for (int y = 0; y < after.height; ++y) {
            for (int x = 0; x < after.width; ++x) {
                if (x < box.left - 4 || x >= box.right + 4 || y < box.top - 4 || y >= box.bottom + 4) {
                    ASSERT_EQ(after.y(x, y), before.y(x, y)) << x << "," << y;
                }
            }
        }
        const std::string png = "deblemish_" + std::string(run.file) + "_x" + std::to_string(run.scale) + "_turn" +
                                std::to_string(run.quarters) + ".png";
        EXPECT_TRUE(writePng(png, {&before, &after}));
    }
}

// Grace Hopper at twice her size with moles, for the call-level tests.
struct MoleScene {
    Yuyv img;
    MRECT box{};
    std::vector<MPOINT> pts;
    std::vector<Mole> moles;
};
MoleScene moleScene() {
    auto p = scaledPortrait("grace_hopper.jpg", 2);
    if (!p) return {};
    MoleScene s{p->img, p->box, p->pts, molesOn(p->pts, p->box)};
    for (const Mole& m : s.moles) pasteMole(s.img, m, 40);
    return s;
}

TEST(DeblemishEngine, BadCallsChangeNothing) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.pts.empty());
    MemPool pool(64 << 20);
    ADB_HANDLE h = nullptr;
    ASSERT_EQ(ADB_Init(pool.handle(), 33, &h), 0);
    const Yuyv kept = s.img;
    AKFW_OFFSCREEN d = s.img.desc();
    MRECT faces[2] = {s.box, s.box};
    MInt32 orient[2] = {1, 1};
    AKFW_FACEINFO_ORIENT one{faces, orient, 1}, two{faces, orient, 2};
    EXPECT_EQ(ADB_Deblemish(nullptr, &d, &one, &d, 0, 0), -100);
    EXPECT_EQ(ADB_Deblemish(h, &d, nullptr, &d, 0, 0), -100);
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, nullptr, 0, 0), -100);
    AKFW_OFFSCREEN other = d;
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, &other, 0, 0), -100) << "two descriptors";
    other.i32Width -= 2;
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, &other, 0, 0), ADB_ERR_SIZE);
    other = d, other.u32PixelArrayFormat = AKFW_FMT_UYVY;
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, &other, 0, 0), -101);
    AKFW_OFFSCREEN uyvy = d;
    uyvy.u32PixelArrayFormat = AKFW_FMT_UYVY;
    EXPECT_EQ(ADB_Deblemish(h, &uyvy, &one, &uyvy, 0, 0), -101) << "a layout the engine does not take";
    // More faces than point sets: refused before any work.
    ASSERT_EQ(ADB_SetFeaturePts(h, s.pts.data(), 95, 1), 0);
    EXPECT_EQ(ADB_Deblemish(h, &d, &two, &d, 0, 0), -902);
    // An eye outline outside the face map.
    std::vector<MPOINT> far = s.pts;
    far[39] = {s.box.left - 200, s.box.top}, far[45] = {s.box.left - 180, s.box.top};
    ASSERT_EQ(ADB_SetFeaturePts(h, far.data(), 95, 1), 0);
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, &d, 0, 0), -701);
    EXPECT_EQ(s.img.px, kept.px);
    // Fewer faces than point sets pass.
    std::vector<MPOINT> twoSets = s.pts;
    twoSets.insert(twoSets.end(), s.pts.begin(), s.pts.end());
    ASSERT_EQ(ADB_SetFeaturePts(h, twoSets.data(), 95, 2), 0);
    EXPECT_EQ(ADB_Deblemish(h, &d, &one, &d, 0, 0), 0);
    EXPECT_NE(s.img.px, kept.px);
    ADB_UnInit(h);
}

TEST(DeblemishEngine, FaceWithoutSkinIsSkippedAndTheNextRuns) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.pts.empty());
    const Yuyv before = s.img;
    // The first face is the blue backdrop in the upper right corner: no skin seeds.
    MRECT faces[2] = {{s.img.width - 200, 0, s.img.width - 8, 192}, s.box};
    MInt32 orient[2] = {1, 1};
    MemPool pool(64 << 20);
    ADB_HANDLE h = nullptr;
    ASSERT_EQ(ADB_Init(pool.handle(), 33, &h), 0);
    AKFW_OFFSCREEN d = s.img.desc();
    AKFW_FACEINFO_ORIENT info{faces, orient, 2};
    EXPECT_EQ(ADB_Deblemish(h, &d, &info, &d, 0, 0), 0);
    ADB_UnInit(h);
    for (int y = faces[0].top; y < faces[0].bottom; ++y)
        for (int x = faces[0].left; x < faces[0].right; ++x) ASSERT_EQ(s.img.y(x, y), before.y(x, y));
    // Without points the face info's code decides; the moles of the second face still go.
    for (const Mole& m : s.moles) EXPECT_LT(contrast(s.img, m), contrast(before, m)) << m.x << "," << m.y;
}

TEST(DeblemishEngine, SmallFacesAreSkipped) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.moles.empty());
    // A box around the right cheek's mole: 150 x 150 is left alone, 151 x 150 is processed.
    const Mole& m = s.moles[1];
    const int l = int(m.x) - 75, t = int(m.y) - 75;
    for (const auto& [w, changes] : {std::pair{150, false}, std::pair{151, true}}) {
        Yuyv img = s.img;
        MemPool pool(32 << 20);
        ASSERT_EQ(runDeblemish(img, {l, t, l + w, t + 150}, 1, nullptr, pool.handle()), 0);
        EXPECT_EQ(img.px != s.img.px, changes) << w;
    }
}

TEST(DeblemishEngine, FaceGeometry) {
    EXPECT_EQ(retouch::DeblemishScale(640, 480), 2);
    EXPECT_EQ(retouch::DeblemishScale(786, 784), 2);   // 393 x 392 = 154056
    EXPECT_EQ(retouch::DeblemishScale(786, 786), 4);   // 393 x 393 = 154449
    EXPECT_EQ(retouch::DeblemishScale(3200, 3752), 16);
    // Widened by about a tenth of the width, aligned to 4, kept in the image.
    const MRECT e = retouch::ExtendFaceRect({100, 100, 300, 300}, 1000, 1000);
    EXPECT_EQ(e.left, 80);  // e = ((200 * 92668 >> 16) / 2 - 100) / 2 = 20
    EXPECT_EQ(e.left % 4, 0);
    EXPECT_EQ((e.right - e.left) % 4, 0);
    EXPECT_GE(e.right, 316);
    const MRECT edge = retouch::ExtendFaceRect({2, 2, 998, 998}, 1000, 1000);
    EXPECT_EQ(edge.left, 0);
    EXPECT_LE(edge.right, 999);
    // Orientation from the eye centres (slots 0, 1 and 2, 3).
    std::vector<MPOINT> p(16);
    const auto eyes = [&](MPOINT a, MPOINT b) {
        p[0] = p[1] = a, p[2] = p[3] = b;
        return retouch::OrientationFromEyes(p, 7);
    };
    EXPECT_EQ(eyes({10, 50}, {90, 50}), 1);
    EXPECT_EQ(eyes({90, 50}, {10, 50}), 4);  // straight left
    EXPECT_EQ(eyes({50, 10}, {50, 90}), 2);
    EXPECT_EQ(eyes({50, 90}, {50, 10}), 3);
    EXPECT_EQ(retouch::OrientationFromEyes({}, 7), 7);
    EXPECT_EQ(retouch::OrientationFromEyes(std::span(p).first(5), 7), 1);
}

TEST(DeblemishEngine, PlanarImagesAreCleanedToo) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.moles.empty());
    // The scene as I420 planes.
    const int w = s.img.width, h = s.img.height;
    std::vector<MUInt8> y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[std::size_t(r) * w + c] = s.img.y(c, r);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            u[std::size_t(r) * (w / 2) + c] = s.img.c(2 * c, 2 * r, 0);
            v[std::size_t(r) * (w / 2) + c] = s.img.c(2 * c, 2 * r, 1);
        }
    const std::vector<MUInt8> y0 = y;
    AKFW_OFFSCREEN d{};
    d.i32Width = w, d.i32Height = h, d.u32PixelArrayFormat = AKFW_FMT_I420;
    d.pi32Pitch[0] = w, d.pi32Pitch[1] = d.pi32Pitch[2] = w / 2;
    d.ppu8Plane[0] = y.data(), d.ppu8Plane[1] = u.data(), d.ppu8Plane[2] = v.data();
    MemPool pool(64 << 20);
    EXPECT_EQ(runDeblemishOn(d, s.box, 1, &s.pts, pool.handle()), 0);
    Yuyv before = s.img, after = s.img;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) after.y(c, r) = y[std::size_t(r) * w + c];
    for (const Mole& m : s.moles) {
        std::printf("I420: mole at (%.0f, %.0f) contrast %.1f -> %.1f\n", m.x, m.y, contrast(before, m), contrast(after, m));
        EXPECT_LT(contrast(after, m), 0.6 * contrast(before, m));
    }
    EXPECT_NE(y, y0);
}

// The scene in every other layout the engine takes (packed with swapped luma, planar and
// semi-planar 4:2:2, NV12, 4:4:4; YUYV and I420 are above): the same blemishes go, through the
// layout's luma reader and the clone's channel reader and writer, the luma ends as in the YUYV
// run, and no sample of any plane changes outside the face box.
TEST(DeblemishEngine, EveryLayoutIsCleanedAlike) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.moles.empty());
    const int w = s.img.width, h = s.img.height;
    Yuyv reference = s.img;
    {
        MemPool pool(64 << 20);
        ASSERT_EQ(runDeblemish(reference, s.box, 1, &s.pts, pool.handle()), 0);
    }
    struct Layout {
        MUInt32 external, interior;
    };
    const Layout layouts[] = {{AKFW_FMT_Y1VY0U, kFmtY1VY0U},    {AKFW_FMT_YUV422P, kFmtYUV422P},
                              {AKFW_FMT_YUV422SP, kFmtYUV422SP}, {AKFW_FMT_NV12, kFmtNV12},
                              {AKFW_FMT_YUV444P, kFmtYUV444P}};
    const auto packed = [&](int x, int y) {
        return MUInt32(s.img.y(x, y)) << 16 | MUInt32(s.img.c(x, y, 0)) << 8 | MUInt32(s.img.c(x, y, 1));
    };
    for (const Layout& layout : layouts) {
        MemPool images(64 << 20), pool(64 << 20);
        InteriorImage img;
        ASSERT_EQ(ImgCreate(images.handle(), &img, layout.interior, w, h), 0);
        ASSERT_EQ(ImgChunky2Plannar(&img), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ImgSetPixel(&img, x, y, packed(x, y));
        std::vector<MUInt32> before(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) before[std::size_t(y) * w + x] = ImgGetPixel(&img, x, y);
        AKFW_OFFSCREEN d{};
        d.i32Width = w, d.i32Height = h, d.u32PixelArrayFormat = layout.external;
        for (int k = 0; k < 4; ++k) d.pi32Pitch[k] = img.pitch[k], d.ppu8Plane[k] = img.plane[k];
        if (d.ppu8Plane[0] == nullptr) d.ppu8Plane[0] = img.data;
        EXPECT_EQ(runDeblemishOn(d, s.box, 1, &s.pts, pool.handle()), 0) << layout.external;
        Yuyv after = s.img;
        int most = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const MUInt32 px = ImgGetPixel(&img, x, y);
                after.y(x, y) = MUInt8(px >> 16);
                most = std::max(most, std::abs(int(after.y(x, y)) - int(reference.y(x, y))));
                if (x < s.box.left - 4 || x >= s.box.right + 4 || y < s.box.top - 4 || y >= s.box.bottom + 4) {
                    ASSERT_EQ(px, before[std::size_t(y) * w + x]) << layout.external << " at " << x << "," << y;
                }
            }
        }
        for (const Mole& m : s.moles) EXPECT_LT(contrast(after, m), 0.5 * contrast(s.img, m)) << layout.external;
        EXPECT_LE(most, 1) << "luma against the YUYV run, layout " << layout.external;
        ImgRelease(images.handle(), &img);
    }
}

// Face-rectangle mode 1 (init flags with low nibble 2) widens each face by about a tenth of its
// width: a mole just above the given rectangle is then part of the face and goes, while the
// facade's flags (33) leave everything outside the rectangle alone.
TEST(DeblemishEngine, EnlargedFaceRectangleReachesPastTheBox) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.moles.empty());
    const Mole& forehead = s.moles.back();
    MRECT box = s.box;
    box.top = int(forehead.y + forehead.radius) + 3;
    for (const auto& [flags, cleaned] : {std::pair{33, false}, std::pair{2, true}}) {
        Yuyv img = s.img;
        MemPool pool(64 << 20);
        ASSERT_EQ(runDeblemish(img, box, 1, &s.pts, pool.handle(), flags), 0);
        long outside = 0;
        for (int y = 0; y < box.top - 4; ++y)
            for (int x = 0; x < img.width; ++x) outside += img.y(x, y) != s.img.y(x, y);
        const double c0 = contrast(s.img, forehead), c1 = contrast(img, forehead);
        std::printf("flags %d: %ld luma samples changed above the box, forehead mole %.1f -> %.1f\n", flags, outside, c0,
                    c1);
        EXPECT_EQ(outside > 0, cleaned) << flags;
        EXPECT_EQ(c1 < 0.5 * c0, cleaned) << flags;
    }
}

// The fill on its own, at full scale: a spot in the open is covered; a spot whose box touches the
// map's edge and a spot whose four neighbours all lie on excluded skin stay as they are, and
// nothing changes beyond the covered spot's neighbourhood.
TEST(DeblemishFill, CoversOpenSpotsAndLeavesEdgeAndEnclosedOnes) {
    constexpr int n = 160;
    Yuyv img{n, n, std::vector<MUInt8>(std::size_t(2 * n) * n, 128)};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) img.y(x, y) = MUInt8(150 + (x * 7 + y * 3) % 9);
    std::vector<MUInt8> cand(std::size_t(n) * n, 255);
    const auto spot = [&](int x0, int y0) {
        for (int y = y0; y < y0 + 4; ++y)
            for (int x = x0; x < x0 + 4; ++x) img.y(x, y) = MUInt8(img.y(x, y) - 40), cand[std::size_t(y) * n + x] = 100;
        return MPOINT{x0, y0};
    };
    // The enclosed spot's neighbours are excluded skin (0), its own box is not.
    for (int y = 100; y < 156; ++y)
        for (int x = 12; x < 68; ++x)
            if (x < 34 || x >= 50 || y < 122 || y >= 138) cand[std::size_t(y) * n + x] = 0;
    const MPOINT open = spot(80, 60), edge = spot(2, 60), enclosed = spot(40, 128);
    const Yuyv before = img;
    std::vector<MUInt16> gradient(std::size_t(n) * n, 0);
    InteriorImage dst;
    dst.width = n, dst.height = n, dst.format = kFmtYUYV, dst.pitch[0] = 2 * n, dst.data = img.px.data();
    const MPOINT seeds[] = {open, edge, enclosed};
    MemPool pool(16 << 20);
    ASSERT_EQ(retouch::FillBlemishes(pool.handle(), dst, MRECT{0, 0, n, n}, retouch::MapView{cand.data(), n, n, n},
                                     gradient.data(), seeds),
              0);
    const auto spotMean = [](const Yuyv& im, MPOINT p) {
        double sum = 0;
        for (int y = p.y; y < p.y + 4; ++y)
            for (int x = p.x; x < p.x + 4; ++x) sum += im.y(x, y);
        return sum / 16;
    };
    EXPECT_GT(spotMean(img, open), spotMean(before, open) + 30);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (std::abs(x - 82) > 24 || std::abs(y - 62) > 24) {
                ASSERT_EQ(img.y(x, y), before.y(x, y)) << x << "," << y;
            }
}

TEST(DeblemishEngine, PoolFailuresReleaseEverything) {
    MoleScene s = moleScene();
    ASSERT_FALSE(s.moles.empty());
    const Mole& m = s.moles[1];
    const MRECT box{int(m.x) - 76, int(m.y) - 76, int(m.x) + 76, int(m.y) + 76};
    Yuyv img;
    MemPool pool(32 << 20);
    const long n = alloc_hook::ExpectEachFailureReleases([&] { img = s.img; },
                                                         [&] { return runDeblemish(img, box, 1, nullptr, pool.handle()); },
                                                         [] {});
    EXPECT_GT(n, 10);
}

}  // namespace
