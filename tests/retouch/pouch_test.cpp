// Pouch removal: the quadrilateral, level counts, brightening tables, and the engine on a
// synthetic face with dark pouches, upright and turned.
#include "retouch/adp.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace retouch;
using namespace retouch_test;

namespace {

long twiceArea(const std::array<MPOINT, 4>& q) {
    long a = 0;
    // Sums the shoelace terms over the four edges; the absolute value of the sum is twice the
    // area.
    for (int i = 0; i < 4; ++i) a += long(q[std::size_t(i)].x) * q[std::size_t((i + 1) % 4)].y - long(q[std::size_t((i + 1) % 4)].x) * q[std::size_t(i)].y;
    return std::labs(a);
}

TEST(PouchQuad, BelowTheEyeWhateverTheEyeLinesDirection) {
    // The corners are 32 apart. The expected points work out as 98 = 106 - 32 / 4, 138 from 128 +
    // 0.3 x 32 = 137.6, 149 from 138 + 32 x 26 / 74 = 149.2, and 157 from 128 + 0.9 x 32 = 156.8.
    const auto q = PouchQuad({106, 128}, {138, 128});
    EXPECT_EQ(q[0], (MPOINT{98, 128}));   // beyond the outer corner by a quarter
    EXPECT_EQ(q[1], (MPOINT{122, 138}));  // 0.3 d below the middle
    EXPECT_EQ(q[2], (MPOINT{149, 128}));  // beyond the inner corner by 26/74
    EXPECT_EQ(q[3], (MPOINT{122, 157}));  // 0.9 d below
    // Corners in one column (a face turned by a quarter): the quadrilateral still has an area,
    // and it is the upright one turned.
    const auto v = PouchQuad({128, 213}, {128, 181});
    EXPECT_GT(twiceArea(v), twiceArea(q) / 2);
    const MPOINT turned[4] = {{128, 221}, {138, 197}, {128, 170}, {157, 197}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[std::size_t(i)].x, turned[i].x, 1) << i;
        EXPECT_NEAR(v[std::size_t(i)].y, turned[i].y, 1) << i;
    }
}

TEST(PouchLevels, ByRectangleSize) {
    const struct {
        MInt32 w, h, luma, chroma;
    } cases[] = {{64, 64, 3, 3}, {196, 180, 3, 3}, {188, 188, 4, 3}, {388, 372, 4, 3}, {380, 380, 5, 4}};
    for (const auto& c : cases) {
        const PouchLevels l = PouchLevelsFor(c.w, c.h);
        EXPECT_EQ(l.luma, c.luma) << c.w << "x" << c.h;
        EXPECT_EQ(l.chroma, c.chroma) << c.w << "x" << c.h;
    }
}

TEST(PouchBoost, GammaByMeanLuma) {
    const struct {
        MInt32 mean;
        double gamma;
    } cases[] = {{0, 0.92}, {105, 0.92}, {106, 0.88}, {160, 0.88}, {161, 0.80}, {255, 0.80}};
    for (const auto& c : cases) {
        const auto& t = PouchBoostTable(c.mean);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(t[std::size_t(i)], int(std::lround(255.0 * std::pow(i / 255.0, c.gamma)))) << c.mean << " at " << i;
            // With gamma below 1 no entry falls below its index, so the tables only brighten.
            ASSERT_GE(t[std::size_t(i)], i);
        }
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
    }
    // Entries worked out by hand from 255 (i / 255)^gamma, rounded: the tables keep these values
    // whichever way they are made.
    const struct {
        MInt32 mean;
        std::array<int, 7> at1_2_16_64_128_200_254;
    } pinned[] = {{100, {2, 3, 20, 71, 135, 204, 254}}, {150, {2, 4, 22, 76, 139, 206, 254}}, {200, {3, 5, 28, 84, 147, 210, 254}}};
    for (const auto& p : pinned) {
        const auto& t = PouchBoostTable(p.mean);
        const int at[7] = {1, 2, 16, 64, 128, 200, 254};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(t[std::size_t(at[k])], p.at1_2_16_64_128_200_254[std::size_t(k)]) << p.mean << " at " << at[k];
    }
}

// The synthetic face with a dark pouch under each eye.
SynthFace pouchedFace() {
    SynthFace f = synthFace(320, 320);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x)
            for (const double s : {-1.0, 1.0}) {
                // Each pouch is an ellipse 18 wide and 7 high, centred 38.4 (0.12 w) to each side
                // of the middle and 18 below the eye line at 128. Face luma there is 150 ± 8, so
                // subtracting 35 cannot wrap.
                const double dx = (x - (160 + s * 38.4)) / 18.0, dy = (y - 146) / 7.0;
                if (dx * dx + dy * dy <= 1) f.img.y(x, y) = MUInt8(f.img.y(x, y) - 35);
            }
    return f;
}

MRECT pouchRectOf(const std::array<MPOINT, 4>& q, int w, int h) {
    int x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const MPOINT& p : q) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    // Floors to a multiple of 16 for negative values too, where plain integer division would round
    // toward zero.
    const auto down16 = [](int v) { return int(std::floor(v / 16.0)) * 16; };
    // Grows the box by 16 on the near sides and by 16 to 31 on the far sides, landing on the 16
    // grid and clamped to the image. For x from 98 to 149 this gives 80 to 176.
    return {std::max(0, down16(x0 - 16)), std::max(0, down16(y0 - 16)), std::min(w, down16(x1 + 31)), std::min(h, down16(y1 + 31))};
}

TEST(PouchEngine, PouchesLightenNeverDarkerOnlyInsideTheirRectangles) {
    // Runs upright, then turned counter-clockwise by one and by two quarters. turn moves the box
    // and the points along with the image.
    for (const int quarters : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << quarters << " quarter turns");
        SynthFace f = pouchedFace();
        turn(f.img, f.rect, f.pts, quarters);
        Yuyv img = f.img;
        ASSERT_EQ(runPouch(img, f.rect, f.pts.data(), 0, nullptr), 0);
        // Uses the two eyes' corner points, in the places where synthFace puts them.
        const auto left = PouchQuad(f.pts[39], f.pts[45]), right = PouchQuad(f.pts[51], f.pts[57]);
        for (const auto& q : {left, right}) {
            const MPOINT corners[4] = {q[0], q[1], q[2], q[3]};
            EXPECT_GT(quadMeanLuma(img, corners), quadMeanLuma(f.img, corners) + 1);
        }
        const MRECT rl = pouchRectOf(left, img.width, img.height), rr = pouchRectOf(right, img.width, img.height);
        const auto insideRect = [](const MRECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
        long changed = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // No luma sample anywhere may become darker.
                ASSERT_GE(img.y(x, y), f.img.y(x, y)) << x << "," << y;
                if (!insideRect(rl, x, y) && !insideRect(rr, x, y)) {
                    // Byte i is the pixel's luma and byte i + 1 is the U or V byte beside it, so
                    // chroma outside both rectangles is checked as well.
                    const std::size_t i = std::size_t(y) * std::size_t(2 * img.width) + std::size_t(2 * x);
                    ASSERT_EQ(img.px[i], f.img.px[i]) << x << "," << y;
                    ASSERT_EQ(img.px[i + 1], f.img.px[i + 1]) << x << "," << y;
                }
                changed += img.y(x, y) != f.img.y(x, y);
            }
        EXPECT_GT(changed, 200);
    }
}

TEST(PouchEngine, PointsAndBadInput) {
    SynthFace f = pouchedFace();
    ADP_HANDLE h = nullptr;
    ASSERT_EQ(ADP_Init(nullptr, &h), 0);
    AKFW_OFFSCREEN d = f.img.desc();
    AKFW_FACEINFO info{&f.rect, 1};
    // Before any points are set, the main call fails with -2.
    EXPECT_EQ(ADP_DePouch(h, &d, &info, &d, 0, 0), -2);  // no points yet
    EXPECT_EQ(ADP_SetFeaturePts(nullptr, f.pts.data(), 95, 1), -2);
    // A null handle and a count of 30 are both refused with -2.
    EXPECT_EQ(ADP_SetFeaturePts(h, f.pts.data(), 30, 1), -2);
    std::vector<MPOINT> p24(24), p16(16);
    const int from95[4] = {39, 45, 51, 57};
    // The 24-point layout carries the four eye corners at 0, 6, 12 and 18, the 16-point layout at
    // 0, 3, 4 and 7. All other points stay zero, yet both results must match the 95-point run byte
    // for byte.
    for (int k = 0; k < 4; ++k) p24[std::size_t(6 * k)] = f.pts[std::size_t(from95[k])];
    for (int k = 0; k < 4; ++k) p16[std::size_t(k == 0 ? 0 : k == 1 ? 3 : k == 2 ? 4 : 7)] = f.pts[std::size_t(from95[k])];
    const auto before = f.img.px;
    Yuyv by95 = f.img, by24 = f.img, by16 = f.img;
    const std::pair<Yuyv*, std::pair<const MPOINT*, int>> runs[] = {
        {&by95, {f.pts.data(), 95}}, {&by24, {p24.data(), 24}}, {&by16, {p16.data(), 16}}};
    for (const auto& [img, pts] : runs) {
        ASSERT_EQ(ADP_SetFeaturePts(h, pts.first, pts.second, 1), 0);
        AKFW_OFFSCREEN di = img->desc();
        EXPECT_EQ(ADP_DePouch(h, &di, &info, &di, 0, 0), 0);
    }
    // The 95-point run must have changed something, so the equal results below cannot hold merely
    // because nothing was done.
    EXPECT_NE(by95.px, before);
    EXPECT_EQ(by24.px, by95.px);
    EXPECT_EQ(by16.px, by95.px);
    // Source and destination apart: the source is copied, then worked on in the destination.
    Yuyv dst{320, 320, std::vector<MUInt8>(before.size(), 0)};
    AKFW_OFFSCREEN dd = dst.desc();
    // The source is d, which points at f.img. The zeroed dst must end up equal to the in-place
    // result, and the source must be unchanged.
    EXPECT_EQ(ADP_DePouch(h, &d, &info, &dd, 0, 0), 0);
    EXPECT_EQ(dst.px, by95.px);
    EXPECT_EQ(f.img.px, before);
    // A face whose corner lies outside its rectangle is skipped.
    MRECT small{f.rect.left, f.rect.top, f.rect.right, f.pts[39].y - 1};
    AKFW_FACEINFO outside{&small, 1};
    EXPECT_EQ(ADP_DePouch(h, &d, &outside, &d, 0, 0), 0);
    AKFW_FACEINFO none{&f.rect, 0};
    EXPECT_EQ(ADP_DePouch(h, &d, &none, &d, 0, 0), 0);
    EXPECT_EQ(ADP_DePouch(h, nullptr, &info, &d, 0, 0), -2);
    // d points into f.img, so this shows that neither the skipped faces nor the refused call wrote
    // to it.
    EXPECT_EQ(f.img.px, before);
    ADP_UnInit(h);
    // UnInit is also called with null.
    ADP_UnInit(nullptr);
}

TEST(PouchPortraits, PouchLumaRisesUprightAndTurned) {
    bool any = false;
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        auto pts = facePoints(file);
        ASSERT_TRUE(photo && box) << file;
        // Portraits without labelled points are skipped; if none has any, the whole test is
        // skipped at the end.
        if (!pts) continue;
        any = true;
        for (const int quarters : {0, 1, 2}) {
            Yuyv img = *photo;
            MRECT rect = *box;
            std::vector<MPOINT> p = *pts;
            turn(img, rect, p, quarters);
            const Yuyv before = img;
            ASSERT_EQ(runPouch(img, rect, p.data(), 0, nullptr), 0);
            for (const auto& q : {PouchQuad(p[39], p[45]), PouchQuad(p[51], p[57])}) {
                const MPOINT c[4] = {q[0], q[1], q[2], q[3]};
                EXPECT_GT(quadMeanLuma(img, c), quadMeanLuma(before, c)) << file << " turned " << quarters;
            }
            // Steps over the even bytes only, which are the luma samples.
            for (std::size_t i = 0; i < img.px.size(); i += 2) ASSERT_GE(img.px[i], before.px[i]) << file;
        }
    }
    if (!any) GTEST_SKIP() << "no labelled points for the portraits";
}

}  // namespace
