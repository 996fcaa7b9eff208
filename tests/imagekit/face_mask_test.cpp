#include "imagekit/face_mask.h"

#include "mask_fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(FaceMask, UniformSkinJoinsTheFirstRegion) {
    MemPool pool(16 << 20);
    PaintedImage skin(pool.handle(), 80, 80, kSkinYuv);
    OwnMask mask(80, 80);
    const MRECT face{20, 20, 60, 60};
    ASSERT_EQ(FaceMaskFromFaceRect(pool.handle(), &skin.img, &face, 1, 1, 1, &mask.m, kFaceMaskGrow), kIkOk);
    // Weight 255 stored with the visited flag, which is cleared again: 254 everywhere.
    EXPECT_EQ(mask.count(254, 254), 80 * 80);
    EXPECT_EQ(mask.m.rect, (MRECT{0, 0, 79, 79}));
}

TEST(FaceMask, FoundationFallsOffBeyondTheFaceCircle) {
    MemPool pool(16 << 20);
    PaintedImage skin(pool.handle(), 160, 160, kSkinYuv);
    OwnMask mask(160, 160);
    const MRECT face{60, 60, 100, 100};
    ASSERT_EQ(FaceMaskFromFaceRect(pool.handle(), &skin.img, &face, 1, 1, 1, &mask.m, kFaceMaskGrow, nullptr,
                                   IkFlavour::Foundation),
              kIkOk);
    EXPECT_GE(mask.at(80, 80), 250);  // centre
    EXPECT_GE(mask.at(60, 60), 250);  // on the circle through the corners the weight is whole
    EXPECT_EQ(mask.at(40, 40), 0);    // outside the face's window nothing is grown
    EXPECT_EQ(mask.count(1, 63), 0);  // nothing below 64 is ever written
    EXPECT_GT(mask.count(64, 249), 0);  // and between, the fall-off
}

TEST(FaceMask, BlueSkyHasNoSeedsAndLaterFacesKeepEarlierOnes) {
    MemPool pool(16 << 20);
    PaintedImage img(pool.handle(), 120, 60, kSkyYuv);
    img.paint({0, 0, 60, 60}, kSkinYuv);
    OwnMask mask(120, 60);
    const MRECT faces[2] = {{10, 10, 50, 50}, {70, 10, 110, 50}};
    EXPECT_EQ(FaceMaskFromFaceRect(pool.handle(), &img.img, faces + 1, 1, 1, 1, &mask.m, kFaceMaskGrow), kIkErrNoSeeds);
    EXPECT_EQ(mask.count(1), 0);
    EXPECT_EQ(FaceMaskFromFaceRect(pool.handle(), &img.img, faces, 2, 1, 1, &mask.m, kFaceMaskGrow), kIkErrNoSeeds);
    EXPECT_EQ(mask.at(30, 30), 254);
    EXPECT_EQ(mask.at(90, 30), 0);
}

TEST(FaceMask, FloodModeRules) {
    MemPool pool(16 << 20);
    PaintedImage img(pool.handle(), 60, 60, kSkinYuv);
    img.paint({30, 0, 60, 60}, kWallYuv);
    OwnMask mask(60, 60);
    const MRECT face{0, 0, 60, 60};
    ASSERT_EQ(FaceMaskFromFaceRect(pool.handle(), &img.img, &face, 1, 1, 1, &mask.m, kFaceMaskFlood), kIkOk);
    EXPECT_EQ(mask.count(1, 63), 0);
    EXPECT_GT(mask.count(64), 0);
    // A pixel already at 220 or more is never touched by the flood.
    OwnMask held(60, 60);
    SEEDSET seeds;
    SeedPoint pt[1] = {{5, 5}};
    MUInt32 col[1] = {kWallYuv};
    seeds.points = pt;
    seeds.colors = col;
    seeds.count = 1;
    held.at(5, 6) = 230;
    const MInt32 centre = (30 << 16) | 30;
    ASSERT_EQ(_FaceMask(pool.handle(), &img.img, &held.m, &seeds, 3600, &centre, kWallYuv, 1800, 1800, kFaceMaskFlood),
              kIkOk);
    EXPECT_EQ(held.at(5, 6), 230);
    EXPECT_GE(held.at(5, 5), 64);
    EXPECT_EQ(_FaceMask(pool.handle(), &img.img, &held.m, nullptr, 1, nullptr, 0, 1, 1, kFaceMaskFlood), kIkErrNoSeeds);
}

// A region of more pixels than half the image must still be grown whole.
TEST(FaceMask, LargeRegionsAreNotCutShort) {
    MemPool pool(64 << 20);
    PaintedImage skin(pool.handle(), 400, 300, kSkinYuv);
    for (IkFlavour f : {IkFlavour::Skin, IkFlavour::Shine}) {
        OwnMask mask(400, 300);
        const MRECT face{0, 0, 400, 300};
        ASSERT_EQ(FaceMaskFromFaceRect(pool.handle(), &skin.img, &face, 1, 1, 1, &mask.m, kFaceMaskGrow, nullptr, f), kIkOk);
        EXPECT_EQ(mask.count(250), 400 * 300) << static_cast<int>(f);
    }
}

// Faces over the photo's edges or absurdly far out, in every copy and both modes, at full and half
// scale: nothing is read or written outside the photo or the mask (on the C heap every stray byte
// is seen), and no arithmetic on the rectangle overflows.
TEST(FaceMask, BorderFacesStayInside) {
    PaintedImage skin(nullptr, 64, 48, kSkinYuv);
    const MRECT odd[] = {{-40, -40, 30, 30}, {40, -30, 100, 40}, {-10, 30, 20, 90}, {60, 44, 90, 70}, {0, 0, 1, 1},
                         {-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0, 0x7FFFFFF0, 64, 0x7FFFFFFF}};
    for (IkFlavour f : {IkFlavour::Skin, IkFlavour::Foundation, IkFlavour::Shine})
        for (MInt32 mode : {kFaceMaskGrow, kFaceMaskFlood})
            for (MInt32 s : {1, 2})
                for (const MRECT& r : odd) {
                    OwnMask mask(64 / s, 48 / s);
                    const MRESULT res = FaceMaskFromFaceRect(nullptr, &skin.img, &r, 1, s, s, &mask.m, mode, nullptr, f);
                    EXPECT_TRUE(res == kIkOk || res == kIkErrNoSeeds) << res;
                }
}

TEST(FaceMask, ClearFlagAndFeatureHolds) {
    OwnMask m(30, 30);
    for (auto& v : m.pixels) v = 0xFF;
    m.m.rect = {10, 10, 20, 20};
    ClearMaskFlag(&m.m);
    for (MInt32 y = 0; y < 30; ++y)
        for (MInt32 x = 0; x < 30; ++x) {
            const bool inside = x >= 6 && x <= 23 && y >= 6 && y <= 23;
            ASSERT_EQ(m.at(x, y), inside ? 0xFE : 0xFF) << x << "," << y;
        }

    // Eyes at (20..40, 30) and (60..80, 30), nose at (50, 50), mouth around (50, 70).
    OwnMask face(100, 100);
    for (auto& v : face.pixels) v = 200;
    face.at(5, 5) = 40;
    face.m.rect = {0, 0, 100, 100};
    MPOINT p[16] = {};
    p[0] = {20, 30}, p[3] = {40, 30}, p[4] = {60, 30}, p[7] = {80, 30};
    p[8] = {40, 70}, p[9] = {50, 64}, p[10] = {60, 70}, p[11] = {50, 76};
    p[15] = {50, 50};
    _AdjMask_SaveEENM(&face.m, 1, p);
    EXPECT_EQ(face.at(30, 30), 64);  // eye
    EXPECT_EQ(face.at(70, 30), 64);
    EXPECT_EQ(face.at(50, 70), 64);  // mouth
    EXPECT_EQ(face.at(50, 5), 200);  // forehead untouched
    EXPECT_EQ(face.at(5, 5), 40);    // at most 64: unchanged

    // Points far outside the photo (a caller's garbage) keep the arithmetic in range: the eyes,
    // nose and mouth land on the mask's edges and nothing overflows.
    for (MInt32 v : {100000, -100000, 0x3FFFFFFF, -0x40000000}) {
        for (MPOINT& q : p) q = {v, -v};
        p[3] = {v / 2 + 3, v / 3};
        p[7] = {-v, v / 5 + 9};
        _AdjMask_SaveEENM(&face.m, 3, p);
    }
    EXPECT_EQ(face.at(50, 5), 200);
}

}  // namespace
