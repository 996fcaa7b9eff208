// Eye brightening: the handle's eye centres, the orientation they give, the eye rectangles and
// the filter's edge-stopping tables.
#include "retouch/aeb.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// kLambdaAlpha6 is checked below against round(255 * (1 - x / 255)^6), and kLambdaAlpha2 is
// checked at the listed landmarks and for being non-increasing. Worked for Alpha6: x = 164 gives
// 255 * (91 / 255)^6 = 0.53, which rounds to 1, and x = 165 gives 0.49, which rounds to 0, so the
// zero run starts exactly at 165.
TEST(EyeLambda, TablesFollowTheirPowerLaw) {
    // Landmarks worked by hand: 191^2 / 255 = 143.06, 127^2 / 255 = 63.25, 191^6 / 255^5 = 45.2.
    struct Entry {
        int x, alpha2, alpha6;
    };
    for (const Entry e : {Entry{0, 255, 255}, Entry{1, 253, 249}, Entry{2, 251, 243}, Entry{3, 249, 238},
                          Entry{64, 143, 45}, Entry{128, 63, 4}, Entry{255, 0, 0}}) {
        EXPECT_EQ(retouch::kLambdaAlpha2[std::size_t(e.x)], e.alpha2) << e.x;
        EXPECT_EQ(retouch::kLambdaAlpha6[std::size_t(e.x)], e.alpha6) << e.x;
    }
    // Zero runs: ALPHA2 from 244 on, ALPHA6 from 165 on, and not one entry earlier.
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(retouch::kLambdaAlpha2[std::size_t(x)] == 0, x >= 244) << x;
        EXPECT_EQ(retouch::kLambdaAlpha6[std::size_t(x)] == 0, x >= 165) << x;
        // Against a double-precision evaluation (no entry sits on a rounding tie).
        EXPECT_EQ(retouch::kLambdaAlpha6[std::size_t(x)], int(std::floor(255 * std::pow(1 - x / 255.0, 6) + 0.5))) << x;
        if (x > 0) {
            // Alpha2 has no exact formula check beyond its landmarks, so each step must not rise
            // above the one before.
            EXPECT_LE(retouch::kLambdaAlpha2[std::size_t(x)], retouch::kLambdaAlpha2[std::size_t(x - 1)]);
        }
    }
}

// The cases fix the codes: 1 when the second eye lies to the right, 4 when it lies to the left, 3
// when it lies below and 2 when it lies above. A 45 degree vector (60, 60) still counts as
// horizontal. A zero vector falls to 4.
TEST(EyeOrientation, FromTheEyeVector) {
    struct Case {
        MPOINT a, b;
        MInt32 code;
    };
    const Case cases[] = {
        {{100, 100}, {160, 100}, 1},  // upright
        {{100, 100}, {160, 160}, 1},  // 45 degrees still upright
        {{160, 100}, {100, 100}, 4},  // straight left: upside down
        {{160, 100}, {100, 140}, 4},  // leftward, more across than down
        {{100, 100}, {100, 160}, 3},  // second eye below
        {{100, 160}, {100, 100}, 2},  // second eye above
        {{100, 100}, {100, 100}, 4},  // both at one place
    };
    for (const Case& c : cases) EXPECT_EQ(retouch::EyeOrientation(c.a, c.b), c.code) << c.b.x << "," << c.b.y;
}

TEST(EyeHandle, CentresPerLayoutAndBadInputKeepsThem) {
    // A 64 KiB pool is enough for the handle and two faces of centres.
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    AEB_HANDLE h = nullptr;
    ASSERT_EQ(AEB_Init(pool.handle(), &h), 0);
    std::vector<MPOINT> pts(2 * 95, MPOINT{0, 0});
    // Face 1: eye points with sums that round differently, negative coordinates included.
    const MPOINT eye1[4] = {{-10, 5}, {-3, 6}, {-4, 7}, {-2, 9}};  // 39, 42, 45, 48
    const MPOINT eye2[4] = {{40, 20}, {42, 21}, {44, 22}, {46, 22}};  // 51, 54, 57, 60
    // Face 1's points start at index 95, so its eye points sit at 95 + 39, 42, 45, 48 and 95 + 51,
    // 54, 57, 60. Every other point stays at (0, 0).
    for (int i = 0; i < 4; ++i) pts[std::size_t(95 + 39 + 3 * i)] = eye1[i], pts[std::size_t(95 + 51 + 3 * i)] = eye2[i];
    ASSERT_EQ(AEB_SetFeaturePts(h, pts.data(), 95, 2), 0);
    auto c = retouch::EyeCentres(h, 1);
    ASSERT_EQ(c.size(), 2u);
    // Sum of x is -10 - 3 - 4 - 2 = -19, and -19 + 2 = -17. Integer division truncates that to -4,
    // not -5. The y sum is 5 + 6 + 7 + 9 = 27, so (27 + 2) / 4 = 7.
    EXPECT_EQ(c[0].x, (-19 + 2) / 4);  // -4, truncating toward zero
    EXPECT_EQ(c[0].y, (27 + 2) / 4);
    // Second eye: (172 + 2) / 4 = 43 and (85 + 2) / 4 = 21.
    EXPECT_EQ(c[1].x, (172 + 2) / 4);
    EXPECT_EQ(c[1].y, (85 + 2) / 4);

    std::vector<MPOINT> p16(16);
    // In the 16-point layout each centre is the rounded midpoint of two points. Point i is (10i,
    // -i), so points 0 and 3 give (15, -1) and points 4 and 7 give x = 55.
    for (int i = 0; i < 16; ++i) p16[std::size_t(i)] = {10 * i, -i};
    ASSERT_EQ(AEB_SetFeaturePts(h, p16.data(), 16, 1), 0);
    c = retouch::EyeCentres(h, 0);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].x, (0 + 30 + 1) / 2);
    EXPECT_EQ(c[0].y, (0 - 3 + 1) / 2);
    EXPECT_EQ(c[1].x, (40 + 70 + 1) / 2);
    // The one-face call replaced the two-face sets, so face index 1 now yields no centres.
    EXPECT_TRUE(retouch::EyeCentres(h, 1).empty());  // one face now

    // Null array: nothing changes. Bad layout or count: -2, nothing changes. No pool: -201.
    EXPECT_EQ(AEB_SetFeaturePts(h, nullptr, 95, 1), 0);
    EXPECT_EQ(AEB_SetFeaturePts(h, pts.data(), 68, 1), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(AEB_SetFeaturePts(h, pts.data(), 95, 0), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(AEB_SetFeaturePts(nullptr, pts.data(), 95, 1), AKFW_ERR_ARGUMENT);
    // Whether the first or the second allocation is made to fail, the call reports kIkErrMemory.
    // The check below shows the 16-point centres, x = 15, survive both failures.
    for (long k : {1L, 2L}) {
        alloc_hook::reset(k);
        EXPECT_EQ(AEB_SetFeaturePts(h, pts.data(), 95, 2), kIkErrMemory) << k;
    }
    alloc_hook::reset();
    c = retouch::EyeCentres(h, 0);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].x, 15);
    EXPECT_EQ(AEB_SetEyeBrightLevel(nullptr, 10), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(AEB_SetEyeBrightLevel(h, 10), 0);
    AEB_UnInit(h);
    AEB_UnInit(nullptr);
    // Both handles are gone, so the hook must count no live bytes.
    EXPECT_EQ(alloc_hook::liveBytes(), 0u);

    // h is preset to a non-null value so the test can see that a failed Init writes null back.
    alloc_hook::reset(1);
    h = reinterpret_cast<AEB_HANDLE>(1);
    EXPECT_EQ(AEB_Init(pool.handle(), &h), kIkErrMemory);
    EXPECT_EQ(h, nullptr);
    alloc_hook::reset();
}

TEST(EyeRects, AlignedInsideTheFaceAndCentresChecked) {
    // SnapInward moves left and top up to a multiple of 4 (101 to 104, 203 to 204) and right and
    // bottom down to one (402 to 400, 505 to 504), so the face can only shrink.
    const MRECT face = retouch::SnapInward(MRECT{101, 203, 402, 505});
    EXPECT_EQ(face.left, 104);
    EXPECT_EQ(face.top, 204);
    EXPECT_EQ(face.right, 400);
    EXPECT_EQ(face.bottom, 504);
    struct Case {
        MInt32 orient;
        MPOINT a, b;
        MRESULT code;
    };
    // Centres on the snapped corners (104, 204) and (400, 504) count as inside. One pixel past
    // them (103, 401, 505) is refused, so both bounds are inclusive.
    const Case cases[] = {
        {1, {180, 300}, {320, 300}, 0},
        {2, {250, 250}, {250, 420}, 0},
        {3, {250, 420}, {250, 250}, 0},
        {1, {104, 204}, {400, 504}, 0},        // on the corners: inside
        {1, {180, 300}, {401, 300}, AEB_ERR_EYE_OUTSIDE},
        {1, {103, 300}, {320, 300}, AEB_ERR_EYE_OUTSIDE},
        {4, {320, 300}, {180, 505}, AEB_ERR_EYE_OUTSIDE},
    };
    for (const Case& c : cases) {
        const MPOINT centres[2] = {c.a, c.b};
        MRECT r[2]{};
        ASSERT_EQ(retouch::EyeRects(face, c.orient, centres, r[0], r[1]), c.code) << c.orient << " " << c.b.x;
        if (c.code != 0) continue;
        // Half sizes depend on the orientation. For the snapped 296 x 300 face, orientation 1
        // gives hx = (296 + 3) / 6 = 49 and hy = (300 + 5) / 10 = 30. Orientations 2 and 3 give hx
        // = (296 + 5) / 10 = 30 and hy = (300 + 4) / 8 = 38.
        const MInt32 w = face.right - face.left, h = face.bottom - face.top;
        const bool quarter = c.orient == 2 || c.orient == 3;
        const MInt32 hx = quarter ? (w + 5) / 10 : (w + 3) / 6, hy = quarter ? (h + 4) / 8 : (h + 5) / 10;
        for (int i = 0; i < 2; ++i) {
            // Each rectangle's edges and sizes must be multiples of 4, as the snapped face's are.
            EXPECT_EQ(r[i].left % 4, 0);
            EXPECT_EQ(r[i].top % 4, 0);
            EXPECT_EQ((r[i].right - r[i].left) % 4, 0);
            EXPECT_EQ((r[i].bottom - r[i].top) % 4, 0);
            EXPECT_GE(r[i].left, face.left);
            EXPECT_GE(r[i].top, face.top);
            EXPECT_LE(r[i].right, face.right);
            EXPECT_LE(r[i].bottom, face.bottom);
            // At most the half sizes around the centre, less than 4 lost at each side.
            const MPOINT ce = centres[i];
            EXPECT_GE(r[i].left, std::max(ce.x - hx, face.left));
            EXPECT_LT(r[i].left, std::max(ce.x - hx, face.left) + 4);
            EXPECT_GT(r[i].right, std::min(ce.x + hx, face.right) - 4);
            EXPECT_GT(r[i].bottom, std::min(ce.y + hy, face.bottom) - 4);
        }
    }
    MRECT a{}, b{};
    // Without centres the call refuses with AEB_ERR_NO_EYES before it touches the face.
    EXPECT_EQ(retouch::EyeRects(face, 1, nullptr, a, b), AEB_ERR_NO_EYES);
}

TEST(EyeRects, ReduceRatioKeepsWithinBudget) {
    struct Case {
        MRECT r;
        MInt32 f;
    };
    for (const Case c : {Case{{0, 0, 256, 256}, 1}, Case{{0, 0, 257, 256}, 2}, Case{{0, 0, 3000, 3000}, 16},
                         Case{{0, 0, 0, 0}, 1}}) {
        // Each side is divided by the factor until the area fits the 65,536 budget. 256 x 256 fits
        // as it is, and 257 x 256 needs 2. For 3000 x 3000, 12 would already fit (250 x 250 =
        // 62,500), yet 16 is expected, while 8 leaves 375 x 375 = 140,625. So the factor does not
        // step through every integer.
        EXPECT_EQ(retouch::EyeReduceRatio(c.r, 65536), c.f) << c.r.right;
    }
}

}  // namespace

namespace {

using namespace retouch_test;

// The whole engine on one face as the facade calls it. Returns the main call's code.
MRESULT BrightenEyes(Yuyv& img, MRECT face, const std::vector<MPOINT>& pts, MInt32 level) {
    // Each call gets its own 64 MiB pool, so runs cannot share pool state.
    MemPool pool(64u << 20);
    // An empty point list reaches the engine as a null array.
    return runEyes(img, face, pts.empty() ? nullptr : pts.data(), level, pool.handle());
}

// The eye rectangles the engine cuts for a face, from the same centres.
std::array<MRECT, 2> EyeBoxes(MRECT face, const std::vector<MPOINT>& pts) {
    const auto mean4 = [&](int a, int b, int c, int d) {
        // The + 2 before dividing by 4 matches the engine's rounding, which the centre test above
        // pins.
        return MPOINT{(pts[a].x + pts[b].x + pts[c].x + pts[d].x + 2) / 4, (pts[a].y + pts[b].y + pts[c].y + pts[d].y + 2) / 4};
    };
    // The indices are read from the start of pts, so these are face 0's eye points.
    const MPOINT c[2] = {mean4(39, 45, 42, 48), mean4(51, 57, 54, 60)};
    std::array<MRECT, 2> r{};
    // The return code is ignored, so a refused call leaves both rectangles zeroed and the outside
    // check then covers every pixel.
    retouch::EyeRects(retouch::SnapInward(face), retouch::EyeOrientation(c[0], c[1]), c, r[0], r[1]);
    return r;
}

// Mean absolute difference of luma to its 3 x 3 mean over a rectangle: the high-frequency detail.
double Detail(const Yuyv& im, MRECT r) {
    double s = 0;
    long n = 0;
    // The one-pixel border is skipped so every 3 x 3 neighbourhood stays inside the image.
    for (int y = std::max(r.top, 1); y < std::min(r.bottom, im.height - 1); ++y)
        for (int x = std::max(r.left, 1); x < std::min(r.right, im.width - 1); ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += im.y(x + dx, y + dy);
            // The mean includes the centre pixel itself.
            s += std::abs(im.y(x, y) - sum / 9.0), ++n;
        }
    // An empty or border-only rectangle gives 0 instead of dividing by zero.
    return n ? s / double(n) : 0;
}

}  // namespace

// Colour portraits scaled by 2 (and also turned): detail in the eyes rises, more at 100 than at 50, and
// nothing changes outside the two eye rectangles.
TEST(EyeEngine, PortraitEyesGainDetailOnlyInsideTheEyeBoxes) {
    // Scale 2 reduces the masks by 1 or 2; the astronaut scaled by 7 by 4, with the block filter
    // on two levels.
    const struct {
        const char* file;
        int scale, turns;
    } runs[] = {{"grace_hopper.jpg", 2, 4}, {"astronaut.jpg", 2, 4}, {"mona_lisa.jpg", 2, 4}, {"astronaut.jpg", 7, 1}};
    for (const auto& run : runs) {
        const char* file = run.file;
        for (int q = 0; q < run.turns; ++q) {
            auto p = scaledPortrait(file, run.scale);
            if (!p) GTEST_SKIP() << "portrait data missing";
            // The image, box and points are turned together before the boxes are cut, so the boxes
            // follow the turned eyes.
            turn(p->img, p->box, p->pts, q);
            const auto eyes = EyeBoxes(p->box, p->pts);
            std::vector<Yuyv> out;
            for (MInt32 level : {50, 100}) {
                Yuyv im = p->img;
                ASSERT_EQ(BrightenEyes(im, p->box, p->pts, level), 0) << file;
                out.push_back(std::move(im));
            }
            for (int y = 0; y < p->img.height; ++y)
                for (int x = 0; x < p->img.width; ++x) {
                    bool inEye = false;
                    // Rectangles are half-open: right and bottom lie outside.
                    for (const MRECT& e : eyes) inEye = inEye || (x >= e.left && x < e.right && y >= e.top && y < e.bottom);
                    if (inEye) continue;
                    // Only the level 100 output is compared outside the eyes, on luma and on
                    // chroma byte 0.
                    ASSERT_EQ(out[1].y(x, y), p->img.y(x, y)) << file << " turn " << q << " at " << x << "," << y;
                    ASSERT_EQ(out[1].c(x, y, 0), p->img.c(x, y, 0)) << file << " turn " << q << " at " << x << "," << y;
                }
            double d0 = 0, d50 = 0, d100 = 0;
            for (const MRECT& e : eyes) d0 += Detail(p->img, e), d50 += Detail(out[0], e), d100 += Detail(out[1], e);
            std::printf("%s x%d turn %d: eye detail %.3f -> %.3f (50) -> %.3f (100)\n", file, run.scale, q, d0, d50, d100);
            // Detail must rise strictly from the original to level 50 to level 100.
            EXPECT_GT(d50, d0) << file << " turn " << q;
            EXPECT_GT(d100, d50) << file << " turn " << q;
            if (q != 0 || run.scale != 2) continue;
            // The eyes, before / 50 / 100, for a person to look at.
            const MRECT a = eyes[0], b = eyes[1];
            // x0 and the width are made even because each pair of pixels in a YUYV row shares
            // chroma. An odd start would split a pair.
            const int x0 = std::min(a.left, b.left) & ~1, y0 = std::min(a.top, b.top);
            const int cw = (std::max(a.right, b.right) - x0) & ~1, ch = std::max(a.bottom, b.bottom) - y0;
            std::vector<Yuyv> crops;
            for (const Yuyv* im : {&p->img, &out[0], &out[1]}) {
                Yuyv c{cw, ch, std::vector<MUInt8>(std::size_t(2 * cw) * std::size_t(ch))};
                for (int y = 0; y < ch; ++y)
                    std::copy_n(&im->px[std::size_t(y0 + y) * std::size_t(2 * im->width) + std::size_t(2 * x0)], 2 * cw,
                                &c.px[std::size_t(y) * std::size_t(2 * cw)]);
                crops.push_back(std::move(c));
            }
            EXPECT_TRUE(writePng(std::string("eyes_") + file + ".png", {&crops[0], &crops[1], &crops[2]}));
        }
    }
}

TEST(EyeEngine, RefusesBadCallsAndLeavesFacesItCannotWorkOn) {
    auto p = scaledPortrait("grace_hopper.jpg", 2);
    if (!p) GTEST_SKIP() << "portrait data missing";
    MemPool pool(64u << 20);
    AEB_HANDLE h = nullptr;
    ASSERT_EQ(AEB_Init(pool.handle(), &h), 0);
    Yuyv img = p->img;
    const Yuyv before = img;
    AKFW_OFFSCREEN d = img.desc(), twin = img.desc();
    MRECT face = p->box;
    MInt32 code = 1;
    const AKFW_FACEINFO_ORIENT faces{&face, &code, 1};
    // Only the same descriptor object passed as both source and target is accepted. A second
    // descriptor of the same pixels is refused.
    EXPECT_EQ(AEB_Eye_Brightening(h, &d, &faces, &twin), -2) << "two descriptors of one image";
    EXPECT_EQ(AEB_Eye_Brightening(nullptr, &d, &faces, &d), -2);
    EXPECT_EQ(AEB_Eye_Brightening(h, nullptr, &faces, nullptr), -2);
    // No centres stored: nothing to do.
    EXPECT_EQ(AEB_Eye_Brightening(h, &d, &faces, &d), 0);
    ASSERT_EQ(AEB_SetFeaturePts(h, p->pts.data(), 95, 1), 0);
    AEB_SetEyeBrightLevel(h, 0);
    EXPECT_EQ(AEB_Eye_Brightening(h, &d, &faces, &d), 0);
    EXPECT_EQ(img.px, before.px);
    AEB_SetEyeBrightLevel(h, 80);
    // Eyes outside the face: -3; a face of 100 x 100 pixels or fewer and one past the image's
    // corner are left alone.
    const struct {
        const char* what;
        MRECT rect;
        MRESULT code;
    } cases[] = {
        {"eyes below the face", {p->box.left, p->box.bottom - 40, p->box.right, p->box.bottom + 200}, -3},
        {"100 x 100", {p->box.left, p->box.top, p->box.left + 100, p->box.top + 100}, 0},
        {"past the corner (60 x 60 inside)", {img.width - 60, img.height - 60, img.width + 900, img.height + 900}, 0},
        {"inverted", {p->box.right, p->box.bottom, p->box.left, p->box.top}, 0},
    };
    for (const auto& c : cases) {
        MRECT r = c.rect;
        const AKFW_FACEINFO_ORIENT one{&r, &code, 1};
        EXPECT_EQ(AEB_Eye_Brightening(h, &d, &one, &d), c.code) << c.what;
        // Every case, refused or skipped, must leave the image untouched.
        EXPECT_EQ(img.px, before.px) << c.what;
    }
    AEB_UnInit(h);
}

TEST(EyeEngine, PoolFailuresReleaseEverything) {
    auto p = scaledPortrait("grace_hopper.jpg", 2);
    if (!p) GTEST_SKIP() << "portrait data missing";
    MemPool pool(64u << 20);
    Yuyv img = p->img;
    AEB_HANDLE h = nullptr;
    // Setup copies the image again, makes a new handle and sets the points again, so each failure
    // trial starts from scratch.
    const auto setup = [&] {
        img = p->img;
        AEB_Init(pool.handle(), &h);
        AEB_SetFeaturePts(h, p->pts.data(), 95, 1);
    };
    const auto call = [&] {
        MRECT r = p->box;
        MInt32 code = 1;
        const AKFW_FACEINFO_ORIENT one{&r, &code, 1};
        AKFW_OFFSCREEN d = img.desc();
        return AEB_Eye_Brightening(h, &d, &one, &d);
    };
    // The teardown swaps h back to null so the next setup starts clean. At least six allocation
    // points must be exercised.
    EXPECT_GT(alloc_hook::ExpectEachFailureReleases(setup, call, [&] { AEB_UnInit(std::exchange(h, nullptr)); }), 5);
}
