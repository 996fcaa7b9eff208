#include "imagekit/skin_mask.h"

#include "mask_fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(SkinMask, KeepsTheFaceAndCompactWallsDropsStripes) {
    MemPool pool(32 << 20);
    PaintedImage img(pool.handle(), 200, 120, kSkyYuv);
    img.paint({10, 10, 60, 70}, kSkinYuv);      // the face
    img.paint({120, 20, 170, 70}, kWallYuv);    // a compact skin-coloured wall
    img.paint({80, 100, 196, 106}, kWallYuv);   // a thin stripe, far longer than wide
    OwnMask mask(200, 120);
    const MRECT face{15, 15, 55, 65};
    ASSERT_EQ(SkinMaskFromFaceRect(pool.handle(), &img.img, &face, 1, 1, 1, &mask.m), kIkOk);
    EXPECT_GE(mask.at(35, 40), 200);
    EXPECT_GE(mask.at(145, 45), 64);
    EXPECT_EQ(mask.at(130, 103), 0);  // dropped, and no residue left behind
    EXPECT_EQ(mask.at(100, 10), 0);   // sky
    EXPECT_EQ(mask.count(1, 63), 0);
}

TEST(SkinMask, ScatteredAndTinyRegionsAreDropped) {
    MemPool pool(32 << 20);
    PaintedImage img(pool.handle(), 200, 120, kSkyYuv);
    img.paint({10, 10, 60, 70}, kSkinYuv);
    // A sparse diagonal of small blocks: its box is mostly empty.
    for (MInt32 k = 0; k < 8; ++k) img.paint({100 + 10 * k, 10 + 12 * k, 104 + 10 * k, 14 + 12 * k}, kWallYuv);
    OwnMask mask(200, 120);
    const MRECT face{15, 15, 55, 65};
    ASSERT_EQ(SkinMaskFromFaceRect(pool.handle(), &img.img, &face, 1, 1, 1, &mask.m), kIkOk);
    for (MInt32 k = 0; k < 8; ++k) EXPECT_EQ(mask.at(102 + 10 * k, 12 + 12 * k), 0) << k;
}

// 256 x 256 of one skin colour: a single component of 65536 pixels, which a 16-bit count would
// see as 0 and erase.
TEST(SkinMask, RegionsBeyondSixteenBitsSurvive) {
    MemPool pool(64 << 20);
    PaintedImage img(pool.handle(), 256, 256, kSkinYuv);
    OwnMask mask(256, 256);
    const MRECT face{64, 64, 192, 192};
    ASSERT_EQ(SkinMaskFromFaceRect(pool.handle(), &img.img, &face, 1, 1, 1, &mask.m), kIkOk);
    EXPECT_EQ(mask.count(200), 256 * 256);
}

// 70000 isolated skin-coloured dots above the face: each is a component of its own, so the face,
// labelled after them, takes a label beyond 65535. A 16-bit label would wrap and tie the face's
// pixels to a dot's entry, so the size filter would keep dots or cut the face.
TEST(SkinMask, FaceLabelledAfterManySpecksSurvives) {
    MemPool pool(64 << 20);
    PaintedImage img(pool.handle(), 800, 600, kSkyYuv);
    for (MInt32 y = 0; y < 350; y += 2)
        for (MInt32 x = 0; x < 800; x += 2) img.paint({x, y, x + 1, y + 1}, kSkinYuv);
    img.paint({280, 380, 520, 580}, kSkinYuv);
    OwnMask mask(800, 600);
    const MRECT face{300, 390, 500, 570};
    ASSERT_EQ(SkinMaskFromFaceRect(pool.handle(), &img.img, &face, 1, 1, 1, &mask.m), kIkOk);
    EXPECT_EQ(mask.count(200), 240 * 200);
    EXPECT_EQ(mask.count(1, 199), 0);  // the specks are gone without a trace
    EXPECT_EQ(mask.at(400, 480) & ~1, 254);
}

TEST(SkinMask, RefusalsAndTinyFaces) {
    MemPool pool(32 << 20);
    OwnMask mask(64, 64);
    const MRECT face{10, 10, 50, 50};
    // Blue sky (U above V) and a green wall (V below 128): no seed, the error code and an empty mask.
    for (MUInt32 colour : {kSkyYuv, (140u << 16) | (100u << 8) | 110u}) {
        PaintedImage plain(pool.handle(), 64, 64, colour);
        for (auto& v : mask.pixels) v = 9;
        EXPECT_EQ(SkinMaskFromFaceRect(pool.handle(), &plain.img, &face, 1, 1, 1, &mask.m), kIkErrNoSeeds) << colour;
        EXPECT_EQ(mask.count(1), 0) << colour;
    }
    // Faces over the border, outside the image or smaller than a grid: nothing is read outside
    // the photo (on the C heap every stray byte is seen), and a face partly in the photo still
    // finds its skin.
    PaintedImage skin(nullptr, 64, 64, kSkinYuv);
    const MRECT odd[] = {{60, 60, 200, 200}, {0, 0, 1, 1}, {-20, -20, 5, 5}, {63, 0, 64, 64},
                         {-40, -40, 30, 30}, {40, -30, 100, 40}, {100, 100, 140, 140},
                         {-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFF0, 0, 0x7FFFFFFF, 64}};
    for (const MRECT& r : odd)
        for (MInt32 f : {1, 2}) {
            OwnMask small(64 / f, 64 / f);
            const MRESULT res = SkinMaskFromFaceRect(nullptr, &skin.img, &r, 1, f, f, &small.m);
            EXPECT_TRUE(res == kIkOk || res == kIkErrNoSeeds) << res;
        }
    for (const MRECT& r : {MRECT{-40, -40, 30, 30}, MRECT{40, -30, 100, 40}}) {
        ASSERT_EQ(SkinMaskFromFaceRect(nullptr, &skin.img, &r, 1, 1, 1, &mask.m), kIkOk);
        EXPECT_EQ(mask.count(200), 64 * 64);
    }
    MASK none{};
    EXPECT_NE(SkinMaskFromFaceRect(pool.handle(), &skin.img, &face, 1, 1, 1, &none), kIkOk);
}

TEST(MaskFinishing, CatchEachRegionAndRaze) {
    MemPool pool(8 << 20);
    OwnMask m(20, 10), region(20, 10);
    for (MInt32 y = 1; y < 4; ++y)
        for (MInt32 x = 1; x < 5; ++x) m.at(x, y) = 100;
    for (MInt32 y = 5; y < 9; ++y)
        for (MInt32 x = 10; x < 18; ++x) m.at(x, y) = 200;
    m.m.rect = {0, 0, 20, 10};
    MInt32 start = 0, sum = 0;
    EXPECT_EQ(CatchEachConnectedMask(pool.handle(), &m.m, &region.m, &start, &sum), 12);
    EXPECT_EQ(sum, 1200);
    EXPECT_EQ(region.m.rect, (MRECT{1, 1, 5, 4}));
    EXPECT_EQ(CatchEachConnectedMask(pool.handle(), &m.m, &region.m, &start, &sum), 32);
    EXPECT_EQ(region.m.rect, (MRECT{10, 5, 18, 9}));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(CatchEachConnectedMask(pool.handle(), &m.m, &region.m, &start, &sum), 0);
    EXPECT_EQ(m.at(2, 2), 101);  // visited

    // A rectangle reaching past the plane is cut to it; a region mask of another size is refused
    // and leaves the mask as it was.
    OwnMask wide(8, 6), wideRegion(8, 6), small(4, 4);
    for (auto& v : wide.pixels) v = 100;
    wide.m.rect = {-10, -10, 18, 16};
    start = -3;
    EXPECT_EQ(CatchEachConnectedMask(pool.handle(), &wide.m, &small.m, &start, &sum), 0);
    EXPECT_EQ(wide.count(100, 100), 8 * 6);
    EXPECT_EQ(CatchEachConnectedMask(pool.handle(), &wide.m, &wideRegion.m, &start, &sum), 8 * 6);
    EXPECT_EQ(wideRegion.m.rect, (MRECT{0, 0, 8, 6}));

    // Without room for the walk the call says so and visits nothing.
    MemPool tiny(256);
    OwnMask fresh(20, 10), freshRegion(20, 10);
    for (auto& v : fresh.pixels) v = 100;
    fresh.m.rect = {0, 0, 20, 10};
    start = 0;
    EXPECT_EQ(CatchEachConnectedMask(tiny.handle(), &fresh.m, &freshRegion.m, &start, &sum), kIkErrMemory);
    EXPECT_EQ(fresh.count(100, 100), 20 * 10);

    // A ring is filled inside with 200, the outside stays 0.
    OwnMask ring(12, 12);
    for (MInt32 i = 2; i < 10; ++i) ring.at(i, 2) = ring.at(i, 9) = ring.at(2, i) = ring.at(9, i) = 255;
    const MRECT face{0, 0, 12, 12};
    ASSERT_EQ(RazeSkinMask(pool.handle(), &ring.m, 1, &face, 1), kIkOk);
    EXPECT_EQ(ring.at(5, 5), 200);
    EXPECT_EQ(ring.at(0, 0), 0);
    EXPECT_EQ(ring.at(11, 5), 0);
    // A U: between the arms the pixels have mask below and on both sides but none above.
    OwnMask u(12, 12);
    for (MInt32 i = 2; i < 10; ++i) u.at(2, i) = u.at(9, i) = 255;
    for (MInt32 i = 2; i < 10; ++i) u.at(i, 9) = 255;
    ASSERT_EQ(RazeSkinMask(pool.handle(), &u.m, 1, &face, 1), kIkOk);
    EXPECT_EQ(u.at(5, 5), 0);

    // Random sparse masks of odd sizes, one and two passes, against the rule read pixel by pixel.
    std::mt19937 rng(47);
    const MRECT faces[2] = {face, face};
    for (const MInt32 passes : {1, 2}) {
        for (int round = 0; round < 20; ++round) {
            const MInt32 w = 1 + static_cast<MInt32>(rng() % 40), h = 1 + static_cast<MInt32>(rng() % 30);
            OwnMask r(w, h);
            std::vector<MUInt8> want(std::size_t(w) * h);
            for (MInt32 y = 0; y < h; ++y)
                for (MInt32 x = 0; x < w; ++x)
                    want[std::size_t(y) * w + x] = r.at(x, y) = rng() % 5 == 0 ? static_cast<MUInt8>(1 + rng() % 255) : 0;
            for (MInt32 pass = 0; pass < passes; ++pass) {
                const std::vector<MUInt8> before = want;
                const auto on = [&](MInt32 x, MInt32 y) { return before[std::size_t(y) * w + x] != 0; };
                for (MInt32 y = 0; y < h; ++y)
                    for (MInt32 x = 0; x < w; ++x) {
                        if (on(x, y)) continue;
                        bool left = false, right = false, up = false, down = false;
                        for (MInt32 k = 0; k < x; ++k) left |= on(k, y);
                        for (MInt32 k = x + 1; k < w; ++k) right |= on(k, y);
                        for (MInt32 k = 0; k < y; ++k) up |= on(x, k);
                        for (MInt32 k = y + 1; k < h; ++k) down |= on(x, k);
                        if (left && right && up && down) want[std::size_t(y) * w + x] = 200;
                    }
            }
            ASSERT_EQ(RazeSkinMask(pool.handle(), &r.m, 1, faces, passes), kIkOk);
            for (MInt32 y = 0; y < h; ++y)
                for (MInt32 x = 0; x < w; ++x)
                    ASSERT_EQ(r.at(x, y), want[std::size_t(y) * w + x]) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(MaskFinishing, SmoothTrimsAtTheBorder) {
    MemPool pool(8 << 20);
    OwnMask src(16, 16), dst(16, 16);
    for (MInt32 y = 0; y < 8; ++y)
        for (MInt32 x = 0; x < 8; ++x) src.at(x, y) = 255;
    src.m.rect = {0, 0, 8, 8};
    ASSERT_EQ(SmoothMask(pool.handle(), &src.m, &dst.m, 4), kIkOk);
    EXPECT_EQ(dst.at(0, 0), 255);   // mirrored border at the image edge: no darkening
    EXPECT_LT(dst.at(7, 7), 255);   // the edge of the patch is softened
    EXPECT_GT(dst.at(8, 8), 0);
    EXPECT_EQ(dst.at(15, 15), 0);   // beyond the widened rect nothing moves
}

}  // namespace
