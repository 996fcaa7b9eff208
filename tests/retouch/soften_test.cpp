// Skin softening: parameters, point checks, the small-mask rule, bad input, and what softening
// does to a synthetic face and the portraits.
#include "retouch/ass.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace retouch;
using namespace retouch_test;

namespace {

struct ParamCase {
    MInt32 L, s;
    bool c, m;
    std::array<MInt32, 4> strength;
    std::array<MInt32, 3> detail;
    std::array<MUInt8, 4> kind, chromaKind;
};

// Each row gives the four arguments of DefaultCleanParams in order and the luma and chroma arrays
// it must return. The chroma strength ends are computed rather than listed: s = 61 gives
// 61*256/100 = 156 and 61*1024/100 = 624 after integer division, the same numbers as that row's
// luma strengths.
TEST(SoftenParams, DefaultsByLevelCountLevelAndMode) {
    const ParamCase cases[] = {
        {1, 30, false, false, {76, 307, 307, 307}, {320, 256, 256}, {32, 0, 0, 0}, {0, 0, 0, 0}},
        {2, 60, false, false, {153, 614, 614, 614}, {256, 320, 256}, {0, 32, 0, 0}, {0, 0, 0, 0}},
        {2, 61, false, false, {156, 624, 624, 624}, {256, 320, 256}, {37, 32, 0, 0}, {0, 0, 0, 0}},
        {3, 30, true, false, {76, 307, 307, 307}, {256, 256, 320}, {0, 37, 32, 0}, {0, 0, 0, 0}},
        {3, 30, false, false, {76, 307, 307, 307}, {256, 320, 320}, {0, 33, 32, 0}, {0, 0, 0, 0}},
        {4, 0, false, false, {0, 0, 0, 0}, {256, 256, 256}, {0, 33, 33, 0}, {0, 0, 0, 0}},
        {4, 70, true, false, {179, 716, 716, 716}, {256, 256, 320}, {37, 37, 33, 32}, {0, 0, 0, 0}},
        {1, 30, false, true, {76, 76, 307, 307}, {263, 294, 294}, {32, 32, 32, 32}, {32, 32, 32, 32}},
        {2, 30, false, true, {76, 76, 307, 307}, {263, 294, 294}, {32, 32, 32, 32}, {0, 32, 32, 32}},
        {3, 30, false, true, {76, 115, 115, 307}, {263, 294, 294}, {32, 32, 32, 32}, {0, 32, 32, 32}},
        {4, 50, false, true, {128, 128, 256, 256}, {268, 320, 320}, {0, 32, 32, 32}, {0, 37, 32, 32}},
        {4, 51, false, true, {130, 130, 261, 261}, {268, 320, 320}, {32, 32, 32, 32}, {0, 37, 32, 32}},
    };
    // SCOPED_TRACE tags every failure with the row's inputs, since a row is identified by nothing
    // else.
    for (const ParamCase& c : cases) {
        const CleanParams p = DefaultCleanParams(c.L, c.s, c.c, c.m);
        SCOPED_TRACE(testing::Message() << "L " << c.L << " s " << c.s << " c " << c.c << " m " << c.m);
        EXPECT_EQ(p.luma.strength, c.strength);
        EXPECT_EQ(p.luma.detailGain, c.detail);
        EXPECT_EQ(p.luma.kind, c.kind);
        EXPECT_EQ(p.chroma.kind, c.chromaKind);
        // Luma gain takes no part in the table: it must be 256 in all four slots whatever the
        // inputs.
        EXPECT_EQ(p.luma.gain, (std::array<MInt32, 4>{256, 256, 256, 256}));
        EXPECT_EQ(p.chroma.strength[0], c.s * 256 / 100);
        EXPECT_EQ(p.chroma.strength[3], c.s * 1024 / 100);
    }
}

// Every expected factor is the smallest power of two f for which (w/f)*(h/f) is at most 65536. For
// 514 x 512, f = 2 leaves 257*256 = 65792 cells, so 4 is needed. For 3200 x 3752, f = 8 leaves
// 400*469, so 16 is needed.
TEST(SoftenMask, ReductionKeepsTheMaskWithin65536Cells) {
    const struct {
        MInt32 w, h, f;
    } cases[] = {{256, 256, 1}, {257, 256, 2}, {512, 512, 2}, {514, 512, 4}, {400, 468, 2}, {3200, 3752, 16}};
    for (const auto& c : cases) EXPECT_EQ(SoftenReduction(c.w, c.h), c.f) << c.w << "x" << c.h;
}

TEST(SoftenPoints, OrderChecksRejectFacesOutOfPlace) {
    const SynthFace f = synthFace();
    ASSERT_TRUE(FaceInOrder(f.pts.data()));
    struct Move {
        const char* what;
        int point;
        MPOINT to;
    };
    // Point 67 is saved before any move, so moves that compare against it keep using the unmoved
    // position.
    const MPOINT c = f.pts[67];
    const Move moves[] = {
        {"left eye corners swapped", 39, {f.pts[45].x + 1, f.pts[39].y}},
        {"left eye top below its corner", 42, {f.pts[42].x, f.pts[39].y + 1}},
        {"right eye bottom beyond its outer corner", 60, {f.pts[57].x + 1, f.pts[60].y}},
        {"nose sides swapped", 67, {f.pts[70].x + 1, c.y}},
        {"mouth corner right of the top", 75, {f.pts[78].x + 1, f.pts[75].y}},
        {"lip top below the bottom", 78, {f.pts[78].x, f.pts[84].y + 1}},
        {"eyes crossing", 45, {f.pts[51].x, f.pts[45].y}},
        {"eye below the nose sides", 48, {f.pts[48].x, c.y + 1}},
        {"mouth above the nose sides", 81, {f.pts[81].x, c.y - 1}},
    };
    // Each move is applied to a fresh copy of the good points, so each case breaks exactly one
    // rule.
    for (const Move& m : moves) {
        auto pts = f.pts;
        pts[std::size_t(m.point)] = m.to;
        EXPECT_FALSE(FaceInOrder(pts.data())) << m.what;
    }
    // Through the interface: the first failing face ends the call with -2.
    ASS_HANDLE h = nullptr;
    ASSERT_EQ(ASS_Init(nullptr, &h), 0);
    std::vector<MPOINT> two = f.pts;
    two.insert(two.end(), f.pts.begin(), f.pts.end());
    EXPECT_EQ(ASS_SetFeaturePts(h, two.data(), 95, 2), 0);
    // Faces lie back to back, 95 points each, so this moves point 81 of the second face above the
    // nose, which is the "mouth above the nose sides" move; the first face still passes.
    two[95 + 81].y = c.y - 1;
    EXPECT_EQ(ASS_SetFeaturePts(h, two.data(), 95, 2), -2);
    EXPECT_EQ(ASS_SetFeaturePts(h, two.data(), 16, 2), 0);  // copied unchanged, not checked
    EXPECT_EQ(ASS_SetFeaturePts(h, two.data(), 7, 2), 0);   // another count keeps nothing
    EXPECT_EQ(ASS_SetFeaturePts(nullptr, two.data(), 95, 1), -2);
    ASS_UnInit(h);
}

// Opens a new handle on every call and softens in place, with one descriptor as both source and
// destination. The handle is released whatever ASS_SkinSoften returns; an Init failure returns
// Init's own code.
MRESULT soften(Yuyv& img, MRECT rect, MInt32 level, MInt32 model = ASS_MODEL_SKIN, int faces = 1) {
    ASS_HANDLE h = nullptr;
    if (MRESULT r = ASS_Init(nullptr, &h); r != 0) return r;
    ASS_SetSoftenLevel(h, level);
    ASS_SetSoftenModel(h, model);
    AKFW_OFFSCREEN d = img.desc();
    AKFW_FACEINFO info{&rect, faces};
    const MRESULT r = ASS_SkinSoften(h, &d, &info, &d);
    ASS_UnInit(h);
    return r;
}

TEST(SoftenMask, SmallMasksAreLeftOrRefused) {
    // 40 x 40: 1600 cells without reduction: nothing to do. 140000 x 1 needs f = 2 and leaves no
    // cell: refused with -1000.
    Yuyv small{40, 40, std::vector<MUInt8>(3200, 128)};
    // A copy of the pixels is taken before the call, so the check is byte for byte, not just on
    // the return code.
    const auto before = small.px;
    EXPECT_EQ(soften(small, {0, 0, 40, 40}, 100), 0);
    EXPECT_EQ(small.px, before);
    Yuyv line{140000, 1, std::vector<MUInt8>(280000, 128)};
    EXPECT_EQ(soften(line, {0, 0, 100, 1}, 100), -1000);
}

TEST(SoftenInput, BadInputGetsItsCodeAndTheImageStays) {
    SynthFace f = synthFace(128, 128);
    const auto before = f.img.px;
    ASS_HANDLE h = nullptr;
    ASSERT_EQ(ASS_Init(nullptr, &h), 0);
    AKFW_OFFSCREEN d = f.img.desc(), copy = d;
    AKFW_FACEINFO info{&f.rect, 1}, none{&f.rect, 0};
    EXPECT_EQ(ASS_SkinSoften(nullptr, &d, &info, &d), -2);
    EXPECT_EQ(ASS_SkinSoften(h, nullptr, &info, &d), -2);
    EXPECT_EQ(ASS_SkinSoften(h, &d, &info, &copy), -2);  // same content, another descriptor
    // A face count of zero is refused with -2, like a null pointer, even though the rectangle
    // pointer is valid.
    EXPECT_EQ(ASS_SkinSoften(h, &d, &none, &d), -2);
    AKFW_OFFSCREEN unknown = d;
    unknown.u32PixelArrayFormat = AKFW_FMT_NONE;
    // An unknown pixel format gives -101, which tells it apart from the -2 argument errors above.
    EXPECT_EQ(ASS_SkinSoften(h, &unknown, &info, &unknown), -101);
    // None of the refused calls wrote any pixel.
    EXPECT_EQ(f.img.px, before);
    ASS_UnInit(h);
    ASS_UnInit(nullptr);

    // These rectangles lie wholly off the image, run past its edges, have zero size, or span
    // nearly the whole int range (their right minus left does not fit in an int). Each one must
    // still return 0.
    const MRECT rects[] = {{-500, -500, -300, -300}, {100, 100, 400, 400}, {60, 60, 60, 60}, {-2147483647, 0, 2147483647, 5}};
    for (const MRECT& r : rects) {
        SynthFace g = synthFace(128, 128);
        EXPECT_EQ(soften(g.img, r, 100), 0) << r.left << "," << r.top;
    }
    for (const int side : {1, 2}) {
        // Width is twice the side: the buffer holds 2 bytes per pixel, 4*side*side in all. The
        // images are 2 x 1 and 4 x 2.
        Yuyv tiny{side * 2, side, std::vector<MUInt8>(std::size_t(4 * side * side), 140)};
        const auto px = tiny.px;
        EXPECT_EQ(soften(tiny, {0, 0, side, side}, 100), 0);
        EXPECT_EQ(tiny.px, px);
    }
}

// Mean |Y - mean of its 3 x 3| over the pixels where `where` holds.
template <typename Where>
double detailEnergy(const Yuyv& im, Where where) {
    double s = 0;
    long n = 0;
    // The outermost rows and columns are skipped so that every 3 x 3 neighbourhood lies inside the
    // image.
    for (int y = 1; y + 1 < im.height; ++y)
        for (int x = 1; x + 1 < im.width; ++x) {
            if (!where(x, y)) continue;
            int m = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) m += im.y(x + dx, y + dy);
            // 9*Y minus the 3 x 3 sum is nine times the distance from the mean, kept exact in
            // integers until the division. A 100 surrounded by eight 91s gives 900 - 828 = 72, and
            // 72/9 = 8.
            s += std::abs(9 * im.y(x, y) - m) / 9.0;
            ++n;
        }
    // With no pixel selected, the result is 0 instead of 0/0.
    return n ? s / double(n) : 0;
}

TEST(SoftenFace, SmoothsTheSkinMoreAtHigherLevelsAndLeavesTheRest) {
    const SynthFace f = synthFace(320, 320);
    const auto skin = [](int x, int y) {
        const double dx = (x - 160) / 60.0, dy = (y - 200) / 30.0;
        // The region is the ellipse around (160, 200) with radii 60 and 30, with everything below
        // row 210 cut off.
        return dx * dx + dy * dy <= 1 && !(y > 210);  // cheeks and nose, clear of eyes and mouth
    };
    // The starting value is the untouched image's energy, so level 30 must already be below the
    // original. Each higher level must then be below the one before it.
    double previous = detailEnergy(f.img, skin);
    for (const int level : {0, 30, 60, 100}) {
        Yuyv img = f.img;
        ASSERT_EQ(soften(img, f.rect, level), 0);
        const double e = detailEnergy(img, skin);
        if (level == 0) {
            EXPECT_EQ(img.px, f.img.px);
            continue;
        }
        EXPECT_LT(e, previous) << "level " << level;
        previous = e;
        // For even x, c(x, y, 0) and c(x, y, 1) must equal the bytes at 2x+1 and 2x+3 of the
        // original row, whose stride is 640 for a width of 320. Softening may never change chroma.
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; x += 2) {
                ASSERT_EQ(img.c(x, y, 0), f.img.px[std::size_t(y) * 640 + std::size_t(2 * x) + 1]);
                ASSERT_EQ(img.c(x, y, 1), f.img.px[std::size_t(y) * 640 + std::size_t(2 * x) + 3]);
            }
        }
        // Beyond the face's extent (and the mask's smoothing) nothing changes.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                if (x >= 48 && x < 272 && y >= 16 && y < 304) continue;
                ASSERT_EQ(img.y(x, y), f.img.y(x, y)) << x << "," << y;
            }
    }
}

TEST(SoftenPortraits, SkinDetailFallsWithTheLevelFeaturesKeepTheirs) {
    bool labelled = false;
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        SCOPED_TRACE(file);
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        ASSERT_TRUE(photo && box);
        const auto pts = facePoints(file);
        // Skin: the middle of the face box, away from the labelled features when labels exist.
        const int bw = box->right - box->left, bh = box->bottom - box->top;
        // With no labels this always returns false, so skin is just the middle of the box.
        const auto near = [&](int x, int y, std::initializer_list<int> ids, int r) {
            if (!pts) return false;
            for (int i : ids) {
                const MPOINT p = (*pts)[std::size_t(i)];
                if (std::abs(x - p.x) <= r && std::abs(y - p.y) <= r) return true;
            }
            return false;
        };
        const std::initializer_list<int> features = {19, 24, 29, 34, 39, 42, 45, 48, 51, 54, 57, 60, 75, 78, 81, 84};
        // Keeps the inner three fifths of the box in each direction, minus squares of half-side
        // bw/12 around the listed feature points.
        const auto skin = [&](int x, int y) {
            return x > box->left + bw / 5 && x < box->right - bw / 5 && y > box->top + bh / 5 &&
                   y < box->bottom - bh / 5 && !near(x, y, features, bw / 12);
        };
        const double before = detailEnergy(*photo, skin);
        double previous = before, fall100 = 0;
        Yuyv at100;
        for (const int level : {30, 60, 100}) {
            Yuyv img = *photo;
            ASSERT_EQ(soften(img, *box, level), 0);
            const double e = detailEnergy(img, skin);
            EXPECT_LT(e, previous) << "level " << level;
            previous = e;
            // The loop ends at level 100, so fall100 and at100 are left holding that level's
            // fractional fall and image.
            fall100 = (before - e) / before;
            at100 = img;
        }
        // Portraits without points get only the skin check above.
        if (!pts) continue;
        labelled = true;
        // Inside the outlines of the brows (19-28, 29-38), the eyes (39-50, 51-62) and the lips (75-86).
        const auto outline = [&](int x, int y) {
            for (const int first : {19, 29, 39, 51, 75}) {
                // The brows have 10 points and the eyes and lips have 12, as the ranges above
                // show.
                const int n = first >= 39 ? 12 : 10;
                if (insidePolygon(pts->data() + first, n, x, y)) return true;
            }
            return false;
        };
        double meanBefore = 0, meanAfter = 0;
        long n = 0;
        for (int y = 0; y < photo->height; ++y)
            for (int x = 0; x < photo->width; ++x)
                if (outline(x, y)) meanBefore += photo->y(x, y), meanAfter += at100.y(x, y), ++n;
        // Guarantees the means below do not divide by zero.
        ASSERT_GT(n, 0);
        const double fb = detailEnergy(*photo, outline), fa = detailEnergy(at100, outline);
        std::printf("%s: skin detail -%.1f%% at 100; features mean %+.2f, detail -%.1f%%\n", file, 100 * fall100,
                    (meanAfter - meanBefore) / double(n), 100 * (fb - fa) / fb);
        // Eyes narrower than 24 pixels (the astronaut's) span little more than one of the filter's
        // 8 x 8 blocks at the finest level and are softened with the skin around them.
        if (std::abs((*pts)[45].x - (*pts)[39].x) < 24) continue;
        // At level 100, the features' mean luma may move by at most one level.
        EXPECT_NEAR(meanAfter / double(n), meanBefore / double(n), 1.0);
        // The features must lose less than a quarter of the skin's relative detail. If the skin
        // falls by 40%, the features must fall by less than 10%.
        EXPECT_LT((fb - fa) / fb, fall100 / 4);
    }
    // Runs only when no portrait had points: the skin checks have passed, but the test is reported
    // as skipped.
    if (!labelled) GTEST_SKIP() << "skin checked; no labelled points, so the feature outlines were not";
}

}  // namespace
