// Teeth whitening: the per-pixel shift, the full-resolution whitening under a tooth mask, the
// k-means that splits the mouth, and the handle's point keeping.
#include "retouch/atw.h"

#include "alloc_hook.h"
#include "imagekit/image.h"
#include "imagekit/mask.h"
#include "platform/pool_ptr.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <utility>

using namespace retouch_test;

namespace {

// One row of the shift table: the whitening level, the mask value m, the pixel's Y, U and V, and
// the luma rise dY and chroma shift e expected back.
struct ShiftCase {
    const char* what;
    MInt32 level, m, y, u, v;
    MInt32 dY, e;  // worked by hand from the whitening rule
};

// TeethStrength must map levels 50, 100 and 0 to 180, 360 and 0, which is 18/5 per level at these
// three points. Each table row then passes that strength to TeethWhitenShift. The rows fit g = 2 *
// (130 - U): U 120 gives 20, U 100 gives 60, U 130 gives 0. Any U above 130 gives neither a luma
// nor a chroma shift.
TEST(TeethShift, FollowsTheWhiteningRule) {
    EXPECT_EQ(retouch::TeethStrength(50), 180);
    EXPECT_EQ(retouch::TeethStrength(100), 360);
    EXPECT_EQ(retouch::TeethStrength(0), 0);
    const ShiftCase cases[] = {
        // g = 2 * 10; dY = 180*255*20 >> 16 = 14; e = 8*180*255 >> 15 = 11
        {"slightly yellow", 50, 255, 200, 120, 130, 14, 11},
        // g = 60; dY = 360*255*60 >> 16 = 84; e = 28*360*255 >> 15 = 78, compressed to 40 + 38/16
        {"e above 40 compressed", 100, 255, 200, 100, 130, 84, 42},
        // V of 171 or more: e = 2570400 >> 17 = 19
        {"reddish: weaker chroma", 100, 255, 200, 100, 180, 84, 19},
        // V - Y >= 48: e = 78 >> 2
        {"red excess quarters e", 100, 255, 100, 100, 150, 84, 19},
        // half-strength mask halves the products: dY = 360*128*60 >> 16 = 42; e = 28*360*128 >> 15 = 39
        {"mask 128", 100, 128, 200, 100, 130, 42, 39},
        {"U 131 untouched", 100, 255, 200, 131, 130, 0, 0},
        {"U 200 untouched", 100, 255, 200, 200, 100, 0, 0},
        // U 130: g = 0; e = -2*180*255 >> 15 = -3 (pulls U down toward 128)
        {"U 130 only chroma", 50, 255, 200, 130, 130, 0, -3},
    };
    // `what` names the failing row, since all rows share one pair of expectations.
    for (const ShiftCase& c : cases) {
        const auto s = retouch::TeethWhitenShift(retouch::TeethStrength(c.level), c.m, c.y, c.u, c.v);
        EXPECT_EQ(s.dY, c.dY) << c.what;
        EXPECT_EQ(s.e, c.e) << c.what;
    }
}

// A flat yellowish image with a 16 x 16 tooth mask over a 64 x 64 face (4 pixels a sample).
struct MaskedFace {
    // A 64 x 64 YUYV image, two bytes a pixel, zero until the constructor fills it.
    Yuyv img{64, 64, std::vector<MUInt8>(64 * 64 * 2)};
    // Sixteen samples across 64 pixels gives the four pixels a sample stated above.
    std::vector<MUInt8> maskData = std::vector<MUInt8>(16 * 16, 0);
    MASK mask{};
    MaskedFace() {
        // The loop steps one pixel pair at a time, so 2 * x is the pair's byte offset in a
        // 128-byte row. Bytes run Y0 U Y1 V: the two lumas are 180 and 170 and the pair shares U
        // 110 and V 140. U below 128 makes the face yellowish.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; x += 2) {
                MUInt8* p = &img.px[std::size_t(y) * 128 + std::size_t(2 * x)];
                p[0] = 180, p[2] = 170, p[1] = 110, p[3] = 140;
            }
        // Samples 4..8 in both directions are set to 200. At four pixels a sample they cover
        // pixels 16..35, which is the `box` the whitening tests check.
        for (int y = 4; y < 9; ++y)
            for (int x = 4; x < 9; ++x) maskData[std::size_t(y) * 16 + std::size_t(x)] = 200;
        maskData[5 * 16 + 5] = 0;  // a hole inside the set block
        // The rectangle bounds the set samples with its right and bottom edges exclusive, so
        // samples 4..8 give 4, 4, 9, 9.
        mask = {maskData.data(), 16, 16, 16, MRECT{4, 4, 9, 9}};
    }
    // The interior image wraps img's own pixels through its descriptor, so the whitening shows up
    // in f.img. The face rectangle is the whole 64 x 64 image.
    MRESULT whiten(MInt32 level) {
        AKFW_OFFSCREEN d = img.desc();
        InteriorImage out = retouch::ToInterior(retouch::SkinEngine::Teeth, d);
        return retouch::TeethWhite(&out, MRECT{0, 0, 64, 64}, mask, level);
    }
};

TEST(TeethWhite, ChangesOnlyUnderTheMaskAndMoreAtHigherLevels) {
    // A fresh face serves as the reference, taken before any whitening.
    Yuyv before = MaskedFace{}.img;
    double meanY[2] = {0, 0}, meanU[2] = {0, 0};
    const MInt32 levels[2] = {50, 100};
    // Each level gets its own fresh face, so the level 100 result does not build on the level 50
    // one.
    for (int li = 0; li < 2; ++li) {
        MaskedFace f;
        ASSERT_EQ(f.whiten(levels[li]), 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Pixels 16..35 lie under mask samples 4..8. Only pixels outside this box, or in
                // the hole, are required to stay as they were.
                const bool box = x >= 16 && x < 36 && y >= 16 && y < 36;
                // Pixels whose upper-left mask sample is the hole: (20..23, 20..23).
                const bool hole = x >= 20 && x < 24 && y >= 20 && y < 24;
                if (!box || hole) {
                    ASSERT_EQ(f.img.y(x, y), before.y(x, y)) << x << "," << y;
                    ASSERT_EQ(f.img.c(x, y, 0), before.c(x, y, 0)) << x << "," << y;
                    ASSERT_EQ(f.img.c(x, y, 1), before.c(x, y, 1)) << x << "," << y;
                }
            }
        // Pixels 16..19 in both directions give a 4 x 4 block, so n ends at 16. Its mean starts at
        // 175 for Y and 110 for U.
        int n = 0;
        for (int y = 16; y < 20; ++y)
            for (int x = 16; x < 20; ++x, ++n) meanY[li] += f.img.y(x, y), meanU[li] += f.img.c(x, y, 0);
        meanY[li] /= n, meanU[li] /= n;
        // Whitening must lift the mean luma above the unwhitened 175 and the mean U above 110.
        EXPECT_GT(meanY[li], 175.0);
        EXPECT_GT(meanU[li], 110.0);
    }
    // A higher level must brighten more and move U further toward blue.
    EXPECT_GT(meanY[1], meanY[0]);
    EXPECT_GT(meanU[1], meanU[0]);
}

TEST(TeethWhite, LevelZeroAndOtherLayoutsLeaveTheImage) {
    MaskedFace f;
    const auto before = f.img.px;
    // Level 0 returns success and leaves every byte unchanged.
    EXPECT_EQ(f.whiten(0), 0);
    EXPECT_EQ(f.img.px, before);
    AKFW_OFFSCREEN d = f.img.desc();
    // The same pixels, relabelled as UYVY, are refused with kIkErrFormat. The check at 116 shows
    // the refusal comes before any write.
    d.u32PixelArrayFormat = AKFW_FMT_UYVY;  // not one of this engine's layouts
    InteriorImage out = retouch::ToInterior(retouch::SkinEngine::Teeth, d);
    EXPECT_EQ(retouch::TeethWhite(&out, MRECT{0, 0, 64, 64}, f.mask, 50), kIkErrFormat);
    EXPECT_EQ(f.img.px, before);
}

// Every layout whitening takes, filled flat through the toolkit: where all four mask samples are
// set each pixel takes the whitening of its group, the hole and everything outside the box stay.
TEST(TeethWhite, EveryLayoutWhitensTheSameGroups) {
    // A 1 MiB pool backs each toolkit image made in this test.
    MemPool pool(1 << 20);
    ASSERT_TRUE(pool);
    const MUInt32 formats[] = {kFmtYUYV, kFmtY1VY0U, kFmtYUV444P, kFmtYUV422P, kFmtYUV422SP,
                               kFmtI420, kFmtNV12, kFmtNV21, kFmtPacked3};
    // The packed pixel value used by ImgSetPixel and ImgGetPixel holds Y in bits 16..23, U in bits
    // 8..15 and V in bits 0..7.
    const MUInt32 flat = 0xB46E8C;  // Y 180, U 110, V 140
    // The expected shift uses mask value 200, the value MaskedFace sets, at level 70.
    const auto shift = retouch::TeethWhitenShift(retouch::TeethStrength(70), 200, 180, 110, 140);
    ASSERT_GT(shift.dY, 0);
    // Where the mask is full, Y rises by dY, U by e, and V falls by half of e. This is the group
    // value every layout must produce.
    const MUInt32 whitened = MUInt32(180 + shift.dY) << 16 | MUInt32(110 + shift.e) << 8 | MUInt32(140 - (shift.e >> 1));
    for (MUInt32 format : formats) {
        InteriorImage img;
        ASSERT_EQ(ImgCreate(pool.handle(), &img, format, 64, 64), 0) << std::hex << format;
        // Each image goes through ImgChunky2Plannar before it is filled.
        ASSERT_EQ(ImgChunky2Plannar(&img), 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ImgSetPixel(&img, x, y, flat);
        MaskedFace f;
        ASSERT_EQ(retouch::TeethWhite(&img, MRECT{0, 0, 64, 64}, f.mask, 70), 0) << std::hex << format;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const MUInt32 px = ImgGetPixel(&img, x, y);
                // Here the row bound is 38, two rows past the YUYV test's 36, so rows 36 and 37
                // are exempt from the unchanged check.
                const bool box = x >= 16 && x < 36 && y >= 16 && y < 38;
                const bool hole = x >= 20 && x < 24 && y >= 20 && y < 24;
                // Only pixels 24..31 in both directions, well inside the set samples, are checked
                // for the exact whitened value. The pixels between this area and the box edge are
                // not checked either way.
                const bool full = x >= 24 && x < 32 && y >= 24 && y < 32;
                if (!box || hole) {
                    ASSERT_EQ(px, flat) << std::hex << format << std::dec << " " << x << "," << y;
                }
                if (full) {
                    ASSERT_EQ(px, whitened) << std::hex << format << std::dec << " " << x << "," << y;
                }
            }
        // Each image is released before the next format, so the 1 MiB pool never holds more than
        // one image at once.
        ImgRelease(pool.handle(), &img);
    }
    InteriorImage gray;
    ASSERT_EQ(ImgCreate(pool.handle(), &gray, kFmtGray, 64, 64), 0);
    // A gray image has no chroma to shift and is refused with kIkErrFormat.
    EXPECT_EQ(retouch::TeethWhite(&gray, MRECT{0, 0, 64, 64}, MaskedFace{}.mask, 70), kIkErrFormat);
    ImgRelease(pool.handle(), &gray);
}

// A tooth mask that reaches the bottom of its face rectangle at full size: 4:2:0 row pairs and
// planar rows stop at the rectangle, the rows below it stay.
TEST(TeethWhite, RowsStayInsideTheFaceRectangle) {
    MemPool pool(1 << 20);
    ASSERT_TRUE(pool);
    // A 32 x 32 mask set to 255 covers the 32 x 32 face at one sample a pixel, so it reaches the
    // face rectangle's bottom row.
    std::vector<MUInt8> data(32 * 32, 255);
    const MASK mask{data.data(), 32, 32, 32, MRECT{0, 0, 32, 32}};
    for (MUInt32 format : {kFmtI420, kFmtNV12, kFmtYUV444P, kFmtYUV422P, kFmtYUYV}) {
        InteriorImage img;
        // The image is 48 rows tall: the face takes the top 32, leaving 16 rows below that must
        // not change.
        ASSERT_EQ(ImgCreate(pool.handle(), &img, format, 32, 48), 0);
        ASSERT_EQ(ImgChunky2Plannar(&img), 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 32; ++x) ImgSetPixel(&img, x, y, 0xB46E8C);
        ASSERT_EQ(retouch::TeethWhite(&img, MRECT{0, 0, 32, 32}, mask, 100), 0);
        // A pixel inside the face must change, so the unchanged rows below are not just a
        // whitening that did nothing.
        EXPECT_NE(ImgGetPixel(&img, 8, 8), 0xB46E8Cu) << std::hex << format;
        for (int y = 32; y < 48; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(ImgGetPixel(&img, x, y), 0xB46E8Cu) << std::hex << format << std::dec << " " << x << "," << y;
        ImgRelease(pool.handle(), &img);
    }
}

TEST(TeethKMeans, RepeatableAndFindsSeparateGroups) {
    MemPool pool(1 << 20);
    ASSERT_TRUE(pool);
    // Samples kept whole: build them group by group, then permute samples (not components).
    std::mt19937 rng(11);
    // Each sample has three components, stored whole so shuffling keeps a sample's components
    // together.
    std::vector<std::array<MInt32, 3>> pts;
    // The third components (100, 5000 and 40000) are far apart even after their jitter of up to
    // 150, so the three groups cannot overlap.
    const int centres[3][3] = {{10, 10, 100}, {40, 12, 5000}, {20, 40, 40000}};
    std::uniform_int_distribution<int> jitter(-3, 3);
    // The groups hold 50, 120 and 30 samples, 200 in all, so the sizes themselves tell the
    // clusters apart.
    const std::size_t per[3] = {50, 120, 30};
    for (int g = 0; g < 3; ++g)
        for (std::size_t i = 0; i < per[g]; ++i)
            pts.push_back({centres[g][0] + jitter(rng), centres[g][1] + jitter(rng), centres[g][2] + 50 * jitter(rng)});
    std::vector<int> group(pts.size());
    // group[k] records the true group of pts[k] in build order, before the shuffle.
    for (std::size_t i = 0, k = 0; i < 3; ++i)
        for (std::size_t j = 0; j < per[i]; ++j) group[k++] = int(i);
    std::vector<std::size_t> order(pts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Shuffling the indices with the seeded generator mixes the groups in the same way on every
    // run.
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<MInt32> samples;
    std::vector<int> truth;
    // samples is flat, three MInt32 values a sample, and truth follows the same shuffled order.
    for (std::size_t i : order) {
        samples.insert(samples.end(), pts[i].begin(), pts[i].end());
        truth.push_back(group[i]);
    }

    std::vector<MUInt8> a(truth.size()), b(truth.size());
    std::array<MInt32, 3> sa{}, sb{};
    // Two runs on the same input must give identical labels and sizes, so the clustering carries
    // no state between calls.
    ASSERT_EQ(retouch::KMeans3(pool.handle(), samples, 3, a, 10, 2, sa), 0);
    ASSERT_EQ(retouch::KMeans3(pool.handle(), samples, 3, b, 10, 2, sb), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(sa, sb);
    // Each true group maps to one label, and the three labels differ.
    int labelOf[3] = {-1, -1, -1};
    // The first sample of each true group fixes that group's label, and every later sample of the
    // group must carry the same label.
    for (std::size_t i = 0; i < truth.size(); ++i) {
        if (labelOf[truth[i]] < 0) labelOf[truth[i]] = a[i];
        EXPECT_EQ(a[i], labelOf[truth[i]]) << i;
    }
    EXPECT_NE(labelOf[0], labelOf[1]);
    EXPECT_NE(labelOf[1], labelOf[2]);
    EXPECT_NE(labelOf[0], labelOf[2]);
    // sizes is indexed by label and must hold each group's sample count.
    for (int g = 0; g < 3; ++g) EXPECT_EQ(sa[std::size_t(labelOf[g])], MInt32(per[g]));
}

TEST(TeethKMeans, FewSamplesOrClustersAndPoolFailure) {
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    const std::vector<MInt32> one = {1, 2, 3};
    std::vector<MUInt8> labels = {7};
    std::array<MInt32, 3> sizes{};
    // One sample with three clusters returns success and leaves the label buffer as it was.
    EXPECT_EQ(retouch::KMeans3(pool.handle(), one, 3, labels, 10, 2, sizes), 0);
    EXPECT_EQ(labels[0], 7);  // nothing to split
    const std::vector<MInt32> two = {0, 0, 0, 100, 100, 100};
    std::vector<MUInt8> l2(2, 9);
    // Asking for a single cluster also returns success without writing a label.
    EXPECT_EQ(retouch::KMeans3(pool.handle(), two, 1, l2, 10, 2, sizes), 0);
    EXPECT_EQ(l2, std::vector<MUInt8>(2, 9));
    alloc_hook::reset(1);
    // With the hook reset to 1, the two-sample, two-cluster call fails with kIkErrMemory.
    EXPECT_EQ(retouch::KMeans3(pool.handle(), two, 2, l2, 10, 2, sizes), kIkErrMemory);
    alloc_hook::reset();
    // No bytes stay live after the failed call, so the failure path releases what it took.
    EXPECT_EQ(alloc_hook::liveBytes(), 0u);
}

TEST(TeethHandle, KeepsTheLipPointsPerLayout) {
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    ATW_HANDLE h = nullptr;
    ASSERT_EQ(ATW_Init(pool.handle(), &h), 0);
    // Two faces of 95 points each. A point's x is its index and its y is 1000 plus its index, so
    // every kept point shows where it came from.
    std::vector<MPOINT> pts(2 * 95);
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = {MInt32(i), MInt32(1000 + i)};
    struct Layout {
        MInt32 perFace;
        std::vector<int> slots;
    };
    // For each points-per-face count, the slots the handle must keep: four for 95 and 16 points,
    // two for 4 points.
    const Layout layouts[] = {{95, {75, 78, 81, 84}}, {16, {8, 9, 10, 11}}, {4, {2, 3}}};
    for (const Layout& l : layouts) {
        // The arguments are the points, the points per face, and the face count.
        ASSERT_EQ(ATW_SetFeaturePts(h, pts.data(), l.perFace, 2), 0) << l.perFace;
        for (MInt32 face = 0; face < 2; ++face) {
            const auto kept = retouch::TeethPoints(h, face);
            ASSERT_EQ(kept.size(), l.slots.size()) << l.perFace;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                // Face k's points start at k * perFace in the array, so a kept slot s must read k
                // * perFace + s.
                EXPECT_EQ(kept[i].x, MInt32(face * l.perFace + l.slots[i])) << l.perFace;
                EXPECT_EQ(kept[i].y, 1000 + MInt32(face * l.perFace + l.slots[i])) << l.perFace;
            }
        }
    }
    // A bad layout, count or array keeps what was there.
    ASSERT_EQ(ATW_SetFeaturePts(h, pts.data(), 95, 1), 0);
    // A count of 68 points per face, a face count of 0 and a null array are each refused with
    // AKFW_ERR_ARGUMENT.
    EXPECT_EQ(ATW_SetFeaturePts(h, pts.data(), 68, 1), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(ATW_SetFeaturePts(h, pts.data(), 95, 0), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(ATW_SetFeaturePts(h, nullptr, 95, 1), AKFW_ERR_ARGUMENT);
    // Slot 75 of face 0 from the last accepted call is still there, so the refused calls wrote
    // nothing.
    EXPECT_EQ(retouch::TeethPoints(h, 0)[0].x, 75);
    EXPECT_EQ(ATW_SetTeethWhiteningLevel(nullptr, 50), AKFW_ERR_ARGUMENT);
    EXPECT_EQ(ATW_SetTeethWhiteningLevel(h, 80), 0);
    ATW_UnInit(h);
    // A null handle is accepted by ATW_UnInit.
    ATW_UnInit(nullptr);
}

TEST(TeethHandle, GrowsForMoreFacesAndFailsCleanly) {
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    std::vector<MPOINT> pts(3 * 95);
    for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = {MInt32(i), MInt32(i)};
    alloc_hook::reset(1);
    // h starts non-null, so the check below proves that a failed ATW_Init writes nullptr.
    ATW_HANDLE h = reinterpret_cast<ATW_HANDLE>(1);
    EXPECT_EQ(ATW_Init(pool.handle(), &h), kIkErrMemory);
    EXPECT_EQ(h, nullptr);
    alloc_hook::reset();
    ASSERT_EQ(ATW_Init(pool.handle(), &h), 0);
    ASSERT_EQ(ATW_SetFeaturePts(h, pts.data(), 95, 1), 0);
    // Going from one face to three must succeed and keep every face's points.
    ASSERT_EQ(ATW_SetFeaturePts(h, pts.data(), 95, 3), 0);  // more faces than the first call
    // Face 2, kept slot 3, is point 2 * 95 + 84 = 274, and its x equals its index.
    EXPECT_EQ(retouch::TeethPoints(h, 2)[3].x, 2 * 95 + 84);
    // Growing again fails: -201, the three faces kept before stay.
    std::vector<MPOINT> more(5 * 95, MPOINT{1, 1});
    alloc_hook::reset(1);
    EXPECT_EQ(ATW_SetFeaturePts(h, more.data(), 95, 5), kIkErrMemory);
    EXPECT_EQ(retouch::TeethPoints(h, 2)[3].x, 2 * 95 + 84);
    // Face 3 was never stored, so it gives no points.
    EXPECT_TRUE(retouch::TeethPoints(h, 3).empty());
    alloc_hook::reset();
    ATW_UnInit(h);
    // Nothing stays live after ATW_UnInit, even after the failed growth.
    EXPECT_EQ(alloc_hook::liveBytes(), 0u);
}

// The whitening on a portrait, under a tooth mask drawn from the inner mouth of the labelled
// points, at levels 50 and 100: written side by side for a person to look at.
TEST(TeethWhite, PortraitMouthBrightens) {
    auto img = loadPortrait("astronaut.jpg");
    auto box = faceBox("astronaut.jpg");
    auto pts = facePoints("astronaut.jpg");
    // The test skips unless the image, the box and exactly 95 points are all present.
    if (!img || !box || !pts || pts->size() != 95) GTEST_SKIP() << "portrait data missing";
    const MRECT face = *box;
    const int fw = face.right - face.left, fh = face.bottom - face.top;
    // f doubles until the reduced face area is at most 32768. A 400 x 400 face (160000) gives
    // 40000 at f = 2, still too large, so f ends at 4 with 10000.
    int f = 1;
    while (fw * fh / (f * f) > 32768) f *= 2;
    // The tooth mask covers the face rectangle on the pixel-pair grid, reduced by f.
    const int ax = (face.left + 1) & ~1, ay = face.top & ~1;
    // Right and bottom are rounded down to even before dividing by f, so the mask never reaches
    // past the face rectangle.
    const int mw = ((face.right & ~1) - ax) / f, mh = ((face.bottom & ~1) - ay) / f;
    std::vector<MUInt8> data(std::size_t(mw) * std::size_t(mh), 0);
    const MPOINT quad[4] = {(*pts)[75], (*pts)[89], (*pts)[81], (*pts)[93]};
    MRECT r{mw, mh, 0, 0};
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            if (insidePolygon(quad, 4, ax + (x + 0.5) * f, ay + (y + 0.5) * f)) {
                data[std::size_t(y) * std::size_t(mw) + std::size_t(x)] = 255;
                r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
            }
    ASSERT_LT(r.left, r.right) << "empty mouth polygon";
    const MASK mask{data.data(), mw, mw, mh, r};
    // A negative k averages luma; 0 or 1 averages that chroma channel. Only pixels inside both the
    // quad and the face rectangle count.
    const auto quadMean = [&](Yuyv& im, int k) {
        double s = 0;
        long n = 0;
        for (int y = face.top; y < face.bottom; ++y)
            for (int x = face.left; x < face.right; ++x)
                if (insidePolygon(quad, 4, x, y)) s += k < 0 ? im.y(x, y) : im.c(x, y, k), ++n;
        return s / double(n);
    };
    std::vector<Yuyv> out;
    for (MInt32 level : {50, 100}) {
        // Each level whitens its own copy of the original.
        Yuyv im = *img;
        AKFW_OFFSCREEN d = im.desc();
        InteriorImage ii = retouch::ToInterior(retouch::SkinEngine::Teeth, d);
        ASSERT_EQ(retouch::TeethWhite(&ii, face, mask, level), 0);
        out.push_back(std::move(im));
    }
    const double y0 = quadMean(*img, -1), y50 = quadMean(out[0], -1), y100 = quadMean(out[1], -1);
    const double u0 = quadMean(*img, 0), u50 = quadMean(out[0], 0), u100 = quadMean(out[1], 0);
    EXPECT_GT(y50, y0);
    EXPECT_GT(y100, y50);
    // Yellow teeth (U below 128) gain blue; a full-strength mask at level 100 may carry U past 128.
    ASSERT_LT(u0, 128.0);
    EXPECT_GT(u50, u0);
    EXPECT_GT(u100, u50);
    std::printf("mouth mean Y %.1f -> %.1f (50) -> %.1f (100); U %.1f -> %.1f -> %.1f\n", y0, y50, y100, u0, u50, u100);
    // Outside the face rectangle nothing changes.
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x)
            if (x < face.left || x >= face.right || y < face.top || y >= face.bottom) {
                // Outside the face rectangle, only luma is compared at level 100.
                ASSERT_EQ(out[1].y(x, y), img->y(x, y)) << x << "," << y;
            }
    // Crops around the mouth, before / level 50 / level 100.
    const int cx0 = std::max(0, (*pts)[75].x - 40) & ~1, cy0 = std::max(0, (*pts)[89].y - 40);
    // The crop is at most 160 wide (kept even) and 100 tall, clipped to the image.
    const int cw = std::min(img->width - cx0, 160) & ~1, ch = std::min(img->height - cy0, 100);
    std::vector<Yuyv> crops;
    for (const Yuyv* im : {&*img, &out[0], &out[1]}) {
        Yuyv c{cw, ch, std::vector<MUInt8>(std::size_t(2 * cw) * std::size_t(ch))};
        // Rows are copied two bytes a pixel, from the source row at cy0 + y and byte 2 * cx0.
        for (int y = 0; y < ch; ++y)
            std::copy_n(&im->px[std::size_t(cy0 + y) * std::size_t(2 * im->width) + std::size_t(2 * cx0)], 2 * cw,
                        &c.px[std::size_t(y) * std::size_t(2 * cw)]);
        crops.push_back(std::move(c));
    }
    EXPECT_TRUE(writePng("teeth_astronaut.png", {&crops[0], &crops[1], &crops[2]}));
}

}  // namespace

namespace {

// The whole engine on one face, as the facade calls it. Returns the main call's code.
MRESULT WhitenFace(Yuyv& img, MRECT face, const std::vector<MPOINT>& pts, MInt32 orient, MInt32 level) {
    MemPool pool(64u << 20);
    // A fresh 64 MiB pool for each call. An empty point list is passed on as nullptr.
    return runTeeth(img, face, pts.empty() ? nullptr : pts.data(), level, pool.handle(), orient);
}

// The tooth mask of one face, scaled up to the face for a person to look at.
Yuyv ToothMaskPicture(const Yuyv& img, MRECT face, const std::vector<MPOINT>& pts, MInt32 orient) {
    MemPool pool(64u << 20);
    Yuyv copy = img;
    AKFW_OFFSCREEN d = copy.desc();
    const InteriorImage in = retouch::ToInterior(retouch::SkinEngine::Teeth, d);
    std::vector<MPOINT> lips;
    // These are the four lip slots the handle keeps for the 95-point layout.
    for (int i : {75, 78, 81, 84}) lips.push_back(pts[std::size_t(i)]);
    MASK m{};
    const MRESULT r = retouch::ToothMask(pool.handle(), in, face, orient, lips, &m);
    // The picture is face-sized with an even width, so it stays whole YUYV pairs.
    Yuyv out{face.right - face.left, face.bottom - face.top, {}};
    out.width &= ~1;
    // Every byte starts at 128, so chroma is neutral and luma is mid-gray wherever the mask does
    // not write.
    out.px.assign(std::size_t(2 * out.width) * std::size_t(out.height), 128);
    if (r == 0 && m.data != nullptr) {
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                // Nearest sample by integer scaling. A 200-wide picture over a 50-wide mask reads
                // sample 12 for x = 50.
                const int mx = x * m.width / out.width, my = y * m.height / out.height;
                // Mask values become luma, so the mask shows as gray levels.
                out.y(x, y) = m.data[std::size_t(my) * std::size_t(m.pitch) + std::size_t(mx)];
            }
        // The mask is released only when ToothMask succeeded and gave data.
        MaskRelease(pool.handle(), &m);
    }
    return out;
}

}  // namespace

// The engine on the labelled portraits at the facade's call, with the check-set box, scaled by 2:
// nothing may change outside the face box; the changes are printed for the closing figures and
// the astronaut's mouth is written for a person to look at.
TEST(TeethEngine, PortraitsChangeOnlyInsideTheFace) {
    for (const char* file : {"astronaut.jpg", "grace_hopper.jpg", "marie_curie.jpg", "mona_lisa.jpg", "henry_moseley.jpg"}) {
        auto p = scaledPortrait(file, 2);
        // The first missing portrait skips the whole test, including the portraits not yet run.
        if (!p) GTEST_SKIP() << "portrait data missing";
        const MRECT face = p->box;
        const auto& pts = p->pts;
        std::vector<Yuyv> out;
        for (MInt32 level : {50, 100}) {
            Yuyv im = p->img;
            // Orientation code 1 is the upright face, as kCodes below also uses.
            ASSERT_EQ(WhitenFace(im, face, pts, 1, level), 0) << file;
            out.push_back(std::move(im));
        }
        long changed = 0;
        for (int y = 0; y < p->img.height; ++y)
            for (int x = 0; x < p->img.width; ++x) {
                const bool inside = x >= face.left && x < face.right && y >= face.top && y < face.bottom;
                // A change is looked for in luma and the first chroma channel. Changes inside the
                // face are counted too, for the printout.
                const bool differs = out[1].y(x, y) != p->img.y(x, y) || out[1].c(x, y, 0) != p->img.c(x, y, 0);
                changed += differs;
                if (!inside) {
                    ASSERT_FALSE(differs) << file << " " << x << "," << y;
                }
            }
        const MPOINT quad[4] = {pts[75], pts[89], pts[81], pts[93]};
        Yuyv before = p->img;
        std::printf("%s: %ld pixels changed at 100; inner mouth mean Y %.1f -> %.1f (50) -> %.1f (100)\n", file, changed,
                    quadMeanLuma(before, quad), quadMeanLuma(out[0], quad), quadMeanLuma(out[1], quad));
        // Only the astronaut gets the picture: crops before, at 50 and at 100, plus the tooth
        // mask.
        if (std::string(file) != "astronaut.jpg") continue;
        const Yuyv mask = ToothMaskPicture(before, face, pts, 1);
        // The crop starts at the face's even-rounded left edge and 80 rows above point 89, at most
        // 200 rows tall.
        const int cx0 = std::max(0, face.left) & ~1, cy0 = std::max(0, pts[89].y - 80);
        const int cw = std::min(before.width - cx0, int(face.right - face.left)) & ~1, ch = std::min(before.height - cy0, 200);
        std::vector<Yuyv> crops;
        for (const Yuyv* im : {&before, &out[0], &out[1]}) {
            Yuyv c{cw, ch, std::vector<MUInt8>(std::size_t(2 * cw) * std::size_t(ch))};
            for (int y = 0; y < ch; ++y)
                std::copy_n(&im->px[std::size_t(cy0 + y) * std::size_t(2 * im->width) + std::size_t(2 * cx0)], 2 * cw,
                            &c.px[std::size_t(y) * std::size_t(2 * cw)]);
            crops.push_back(std::move(c));
        }
        EXPECT_TRUE(writePng("teeth_engine_astronaut.png", {&crops[0], &crops[1], &crops[2], &mask}));
    }
}

namespace {

// Whitens the smiling face turned by `q` quarter turns; counts changed teeth and lip pixels
// (told apart by their unchanged luma) and pixels changed anywhere else.
struct SmileRun {
    MRESULT code = 0;
    // teeth counts tooth pixels. The three Changed fields split changed pixels into teeth, lips
    // and everything else, and outsideBoxChanged counts changes outside the face rectangle.
    long teeth = 0, teethChanged = 0, lipsChanged = 0, otherChanged = 0, outsideBoxChanged = 0;
    double teethY = 0, teethU = 0;
};
SmileRun WhitenSmile(int q, MInt32 level, Yuyv* shown = nullptr) {
    static constexpr MInt32 kCodes[4] = {1, 2, 4, 3};  // upright, turned 90, 180 and 270 degrees
    SynthFace f = smilingFace();
    // The image, face rectangle and points are turned together, so the engine sees a consistent
    // turned face.
    turn(f.img, f.rect, f.pts, q);
    const Yuyv before = f.img;
    SmileRun r;
    r.code = WhitenFace(f.img, f.rect, f.pts, kCodes[q], level);
    for (int y = 0; y < f.img.height; ++y)
        for (int x = 0; x < f.img.width; ++x) {
            // In YUYV, a[0] is this pixel's luma and a[1] is its own chroma byte: U for even x, V
            // for odd x.
            const MUInt8* a = &before.px[std::size_t(y) * std::size_t(2 * before.width) + std::size_t(2 * x)];
            const MUInt8* b = &f.img.px[std::size_t(y) * std::size_t(2 * before.width) + std::size_t(2 * x)];
            const bool changed = a[0] != b[0] || a[1] != b[1];
            // Teeth are told apart by luma 190 and lips by luma 100 in the image before whitening.
            const bool tooth = a[0] == 190;
            r.teeth += tooth;
            if (tooth) r.teethY += b[0], r.teethU += f.img.c(x, y, 0);
            r.teethChanged += changed && tooth;
            r.lipsChanged += changed && a[0] == 100;
            r.otherChanged += changed && !tooth && a[0] != 100;
            const bool inBox = x >= f.rect.left && x < f.rect.right && y >= f.rect.top && y < f.rect.bottom;
            r.outsideBoxChanged += changed && !inBox;
        }
    // This division needs the synthetic face to have tooth pixels; zero teeth would give NaN
    // means.
    r.teethY /= double(r.teeth), r.teethU /= double(r.teeth);
    if (shown != nullptr) *shown = f.img;
    return r;
}

}  // namespace

TEST(TeethEngine, SyntheticSmileWhitensTheTeethInEveryTurn) {
    for (int q = 0; q < 4; ++q) {
        const SmileRun r50 = WhitenSmile(q, 50);
        const SmileRun r = WhitenSmile(q, 100);
        ASSERT_EQ(r.code, 0);
        ASSERT_EQ(r50.code, 0);
        std::printf("turn %d: %ld of %ld teeth pixels changed, %ld lip pixels, %ld others; teeth Y %.1f (50) %.1f (100)\n",
                    q, r.teethChanged, r.teeth, r.lipsChanged, r.otherChanged, r50.teethY, r.teethY);
        // At least nine tenths of the tooth pixels must change. In integers, 1000 tooth pixels
        // need 900.
        EXPECT_GE(r.teethChanged * 10, r.teeth * 9) << "turn " << q;
        // The mask's soft edge reaches the lips, never the skin around them.
        EXPECT_EQ(r.otherChanged, 0) << "turn " << q;
        EXPECT_EQ(r.outsideBoxChanged, 0) << "turn " << q;
        // Level 100 must beat level 50 by more than 2 in mean tooth luma.
        EXPECT_GT(r.teethY, r50.teethY + 2) << "turn " << q;
        // Level 50 must lift the teeth more than 2 above their original 190.
        EXPECT_GT(r50.teethY, 190 + 2) << "turn " << q;
        // Yellow teeth (U 116) move toward 128.
        EXPECT_GT(r50.teethU, 116) << "turn " << q;
        EXPECT_GT(r.teethU, r50.teethU) << "turn " << q;
    }
    Yuyv before = smilingFace().img, after;
    // The upright smile at level 100 is written beside the original.
    WhitenSmile(0, 100, &after);
    EXPECT_TRUE(writePng("teeth_engine_synthetic.png", {&before, &after}));
}

TEST(TeethEngine, RefusesBadCallsAndLeavesFacesWithoutAMouth) {
    MemPool pool(64u << 20);
    SynthFace f = smilingFace();
    const Yuyv before = f.img;
    ATW_HANDLE h = nullptr;
    ASSERT_EQ(ATW_Init(pool.handle(), &h), 0);
    // The return is not checked here; ATW_SetFeaturePts is tested above.
    ATW_SetFeaturePts(h, f.pts.data(), 95, 1);
    MRECT rects[2] = {f.rect, f.rect};
    // The second face has orientation code 13, which none of the kCodes values above uses.
    MInt32 codes[2] = {1, 13};
    AKFW_FACEINFO_TEETH faces{rects, 2, codes};
    AKFW_OFFSCREEN d = f.img.desc(), twin = f.img.desc();
    // A second descriptor of the same pixels is refused with -2. The accepted calls below pass d
    // as both input and output.
    EXPECT_EQ(ATW_Teeth_Whitening(h, &d, &faces, &twin), -2) << "two descriptors of one image";
    EXPECT_EQ(ATW_Teeth_Whitening(nullptr, &d, &faces, &d), -2);
    EXPECT_EQ(ATW_Teeth_Whitening(h, nullptr, &faces, nullptr), -2);
    EXPECT_EQ(ATW_Teeth_Whitening(h, &d, nullptr, &d), -2);
    // None of the refused calls touched the pixels.
    EXPECT_EQ(f.img.px, before.px);
    // Levels 0 and -5 return success and leave the image unchanged.
    for (MInt32 level : {0, -5}) {
        ATW_SetTeethWhiteningLevel(h, level);
        EXPECT_EQ(ATW_Teeth_Whitening(h, &d, &faces, &d), 0);
        EXPECT_EQ(f.img.px, before.px) << "level " << level;
    }
    // Orientation 13 on the second face: the first is whitened, then -902.
    ATW_SetTeethWhiteningLevel(h, 80);
    // The first face is whitened before the second face's code fails with -902, and its change is
    // not undone.
    EXPECT_EQ(ATW_Teeth_Whitening(h, &d, &faces, &d), -902);
    EXPECT_NE(f.img.px, before.px);

    // Faces the engine cannot work on leave the image as it was and report success: no skin
    // colour, a face past the image's corner, a face of a few pixels, an empty rectangle.
    Yuyv blue{320, 320, std::vector<MUInt8>(320 * 320 * 2)};
    // YUYV bytes of luma 60, U 170 and V 100, a blue with no skin colour.
    for (std::size_t i = 0; i < blue.px.size(); i += 4) blue.px[i] = 60, blue.px[i + 1] = 170, blue.px[i + 2] = 60, blue.px[i + 3] = 100;
    const struct {
        const char* what;
        Yuyv* img;
        MRECT rect;
    } cases[] = {
        {"no skin", &blue, f.rect},
        {"past the corner", &f.img, {280, 290, 900, 800}},
        {"before the corner", &f.img, {-500, -400, 6, 4}},
        {"tiny", &f.img, {100, 100, 103, 102}},
        {"empty", &f.img, {100, 100, 100, 100}},
        {"inverted", &f.img, {200, 200, 100, 100}},
    };
    for (const auto& c : cases) {
        const Yuyv was = *c.img;
        // Each case gets its own descriptor and its own single face with code 1.
        AKFW_OFFSCREEN cd = c.img->desc();
        MRECT r = c.rect;
        MInt32 code = 1;
        AKFW_FACEINFO_TEETH one{&r, 1, &code};
        // Each of these faces returns success with the image left as it was.
        EXPECT_EQ(ATW_Teeth_Whitening(h, &cd, &one, &cd), 0) << c.what;
        EXPECT_EQ(c.img->px, was.px) << c.what;
    }
    ATW_UnInit(h);
}

TEST(TeethEngine, PoolFailuresReleaseEverything) {
    MemPool pool(64u << 20);
    SynthFace f = smilingFace();
    Yuyv img = f.img;
    ATW_HANDLE h = nullptr;
    // setup restores the image and builds a fresh handle with the smile's points, so every attempt
    // starts from the same state.
    const auto setup = [&] {
        img = f.img;
        ATW_Init(pool.handle(), &h);
        ATW_SetFeaturePts(h, f.pts.data(), 95, 1);
    };
    const auto call = [&] {
        MRECT r = f.rect;
        MInt32 code = 1;
        AKFW_FACEINFO_TEETH one{&r, 1, &code};
        AKFW_OFFSCREEN d = img.desc();
        return ATW_Teeth_Whitening(h, &d, &one, &d);
    };
    // std::exchange leaves h null after each teardown. The count ExpectEachFailureReleases returns
    // must exceed 5.
    EXPECT_GT(alloc_hook::ExpectEachFailureReleases(setup, call, [&] { ATW_UnInit(std::exchange(h, nullptr)); }), 5);
}
