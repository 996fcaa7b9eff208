#include "imagekit/seeds.h"

#include "imagekit/image.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr MUInt32 kSkin = (150u << 16) | (110u << 8) | 150u;  // Y 150, U 110, V 150
constexpr MUInt32 kSky = (150u << 16) | (170u << 8) | 100u;   // U above V

struct Seeds {
    SeedPoint points[kMaxSeeds];
    MUInt32 colors[kMaxSeeds];
    SEEDSET set{points, colors, 0};
};

// A three-byte Y U V image filled with one colour.
struct YuvImage {
    MemPool pool{1 << 20};
    InteriorImage img{};
    YuvImage(MInt32 w, MInt32 h, MUInt32 colour) {
        EXPECT_EQ(ImgCreate(pool.handle(), &img, kFmtPacked3, w, h), kIkOk);
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) ImgSetPixel(&img, x, y, colour);
    }
    ~YuvImage() { ImgRelease(pool.handle(), &img); }
};

TEST(Seeds, SkinBoxEdges) {
    auto c = [](MInt32 y, MInt32 u, MInt32 v) { return static_cast<MUInt32>(y << 16 | u << 8 | v); };
    EXPECT_TRUE(IsSkinColor(c(32, 128, 128)));
    EXPECT_FALSE(IsSkinColor(c(31, 128, 128)));
    EXPECT_FALSE(IsSkinColor(c(100, 141, 150)));
    EXPECT_FALSE(IsSkinColor(c(100, 100, 190)));
    EXPECT_FALSE(IsSkinColor(c(100, 74, 150)));
    EXPECT_FALSE(IsSkinColor(c(100, 130, 129)));  // U above V
    EXPECT_EQ(SeedDistance(c(100, 100, 100), c(108, 101, 102)), (64 >> 5) + 2 + 16);
}

TEST(Seeds, GridInsetAndRefusals) {
    YuvImage skin(64, 64, kSkin);
    Seeds s;
    const MRECT r{16, 16, 48, 48};
    ASSERT_EQ(_GenerateSeeds(&skin.img, &r, &s.set, 0), kIkOk);
    EXPECT_GT(s.set.count, 100);
    EXPECT_LE(s.set.count, 256);
    ASSERT_EQ(_GenerateSeeds(&skin.img, &r, &s.set, 2), kIkOk);
    MInt32 minX = 99, maxX = 0, minY = 99, maxY = 0;
    for (MInt32 i = 0; i < s.set.count; ++i) {
        minX = std::min<MInt32>(minX, s.set.points[i].x), maxX = std::max<MInt32>(maxX, s.set.points[i].x);
        minY = std::min<MInt32>(minY, s.set.points[i].y), maxY = std::max<MInt32>(maxY, s.set.points[i].y);
        EXPECT_EQ(s.set.colors[i], kSkin);
    }
    // Steps of 2: the inset walk starts 4 in and stays 4 short of the far edges.
    EXPECT_GE(minX, 20);
    EXPECT_GE(minY, 20);
    EXPECT_LT(maxX, 44);
    EXPECT_LT(maxY, 44);
    EXPECT_EQ((maxX - minX) % 2, 0);

    const MRECT empty{10, 10, 10, 40};
    s.set.count = 5;
    EXPECT_EQ(_GenerateSeeds(&skin.img, &empty, &s.set, 0), kIkOk);
    EXPECT_EQ(s.set.count, 0);
    YuvImage sky(64, 64, kSky);
    EXPECT_EQ(_GenerateSeeds(&sky.img, &r, &s.set, 0), kIkErrNoSeeds);
    EXPECT_EQ(GenerateSeeds(&sky.img, &r, &s.set, 0), kIkErrNoSeeds);
    EXPECT_EQ(GenerateSeeds(&skin.img, &r, &s.set, 0), kIkOk);
    EXPECT_GT(s.set.count, 0);

    // Faces over the photo's edges: grid points beyond it are not read, the others still seed.
    for (const MRECT& edge : {MRECT{-20, -20, 12, 12}, MRECT{50, 40, 90, 80}, MRECT{-30, 30, 20, 100},
                              MRECT{-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}}) {
        for (auto generate : {_GenerateSeeds, GenerateSeeds}) {
            ASSERT_EQ(generate(&skin.img, &edge, &s.set, 0, IkFlavour::Skin), kIkOk);
            EXPECT_GT(s.set.count, 0);
            for (MInt32 i = 0; i < s.set.count; ++i) {
                EXPECT_TRUE(s.set.points[i].x >= 0 && s.set.points[i].x < 64) << s.set.points[i].x;
                EXPECT_TRUE(s.set.points[i].y >= 0 && s.set.points[i].y < 64) << s.set.points[i].y;
            }
        }
    }
}

TEST(Seeds, MidColours) {
    auto c = [](MInt32 y, MInt32 u, MInt32 v) { return static_cast<MUInt32>(y << 16 | u << 8 | v); };
    const MUInt32 mixed[] = {c(230, 1, 1), c(240, 2, 2), c(100, 90, 140)};
    EXPECT_EQ(_MidColor(mixed, 3), c(100, 90, 140));
    const MUInt32 bright[] = {c(230, 10, 20), c(240, 20, 30), c(250, 30, 40)};
    EXPECT_EQ(_MidColor(bright, 3), c(240, 20, 30));
    MemPool pool(4096);
    const MUInt32 modes[] = {c(10, 80, 130), c(50, 81, 131), c(30, 120, 200)};
    const MUInt32 mid = MidColor(pool.handle(), modes, 3);
    EXPECT_EQ((mid >> 16) & 255, 30u);  // median Y
    EXPECT_EQ((mid >> 8) & 255, 82u);   // bin 20 holds 80 and 81
    EXPECT_EQ(mid & 255, 130u);         // bin 32 holds 130 and 131
}

TEST(Seeds, FilterKeepsNearAndBrightSeeds) {
    MemPool pool(1 << 16);
    Seeds s;
    const MUInt32 ref = kSkin;
    for (MInt32 i = 0; i < 10; ++i) {
        s.points[i] = {static_cast<MInt16>(i), 0};
        s.colors[i] = ref + static_cast<MUInt32>(i);  // V drifts: distance 4 i^2
    }
    s.set.count = 10;
    ASSERT_EQ(FilterSeeds(pool.handle(), ref, &s.set, 0), kIkOk);
    EXPECT_LE(s.set.count, 9);
    for (MInt32 i = 1; i < s.set.count; ++i)
        EXPECT_LE(SeedDistance(s.colors[i - 1], ref), SeedDistance(s.colors[i], ref));
    // One seed: none survive the farthest tenth, the tail step then counts the entry at its write
    // position.
    s.set.count = 1;
    ASSERT_EQ(FilterSeeds(pool.handle(), ref, &s.set, 0), kIkOk);
    EXPECT_EQ(s.set.count, 1);
    s.set.count = 0;
    ASSERT_EQ(FilterSeeds(pool.handle(), ref, &s.set, 0), kIkOk);
    EXPECT_EQ(s.set.count, 0);  // an empty set stays empty
}

TEST(Seeds, ReduceYuyvToThreeBytes) {
    MemPool pool(1 << 16);
    InteriorImage yuyv{}, small{};
    ASSERT_EQ(ImgCreate(pool.handle(), &yuyv, kFmtYUYV, 8, 4), kIkOk);
    for (MInt32 y = 0; y < 4; ++y)
        for (MInt32 x = 0; x < 8; ++x) {
            MUInt8* pair = yuyv.data + y * yuyv.pitch[0] + 4 * (x / 2);
            pair[2 * (x % 2)] = static_cast<MUInt8>(10 * x + y);
            pair[1] = static_cast<MUInt8>(100 + x / 2);
            pair[3] = static_cast<MUInt8>(200 + x / 2);
        }
    ASSERT_EQ(ImgCreate(pool.handle(), &small, kFmtPacked3, 4, 2), kIkOk);
    ReduceImage(&yuyv, &small, 2, 2);
    for (MInt32 y = 0; y < 2; ++y)
        for (MInt32 x = 0; x < 4; ++x) {
            const MUInt32 p = ImgGetPixel(&small, x, y);
            EXPECT_EQ(p >> 16, static_cast<MUInt32>(10 * (2 * x) + 2 * y));
            EXPECT_EQ((p >> 8) & 255, static_cast<MUInt32>(100 + x));  // its own pair's chroma
            EXPECT_EQ(p & 255, static_cast<MUInt32>(200 + x));
        }
    // YUYV to YUYV by 2: block means.
    InteriorImage half{};
    ASSERT_EQ(ImgCreate(pool.handle(), &half, kFmtYUYV, 4, 2), kIkOk);
    ReduceImage(&yuyv, &half, 2, 2);
    EXPECT_EQ(half.data[0], (0 + 1 + 10 + 11) / 4);   // left pixel: columns 0, 1 of rows 0, 1
    EXPECT_EQ(half.data[2], (20 + 21 + 30 + 31) / 4); // right pixel: columns 2, 3
    EXPECT_EQ(half.data[1], (100 + 101 + 100 + 101) / 4);
    ImgRelease(pool.handle(), &half);
    ImgRelease(pool.handle(), &small);
    ImgRelease(pool.handle(), &yuyv);
}

// The packed and planar reading paths into a three-byte image give what pixel access gives at the
// sampled pixel, for every small size (odd ones share their last chroma) and factor. The images
// live on the C heap at their exact size, so a read past the last chroma row is caught.
TEST(Seeds, ReducePathsAgreeWithPixelAccess) {
    std::mt19937 rng(8);
    for (MUInt32 f : {kFmtYUYV, kFmtYUV422P, kFmtNV21, kFmtI420})
        for (MInt32 w = 2; w <= 9; ++w)
            for (MInt32 h = 2; h <= 5; ++h)
                for (MInt32 k = 1; k <= 3; ++k) {
                    InteriorImage src{}, dst{};
                    ASSERT_EQ(ImgCreate(nullptr, &src, f, w, h), kIkOk);
                    InteriorImage planes = src;
                    ImgChunky2Plannar(&planes);
                    for (MInt32 y = 0; y < h; ++y)
                        for (MInt32 x = 0; x < w; ++x) ImgSetPixel(&planes, x, y, rng() & 0xFFFFFF);
                    const MInt32 dw = std::max(w / k, 1), dh = std::max(h / k, 1);
                    ASSERT_EQ(ImgCreate(nullptr, &dst, kFmtPacked3, dw, dh), kIkOk);
                    ReduceImage(&src, &dst, k, k);
                    for (MInt32 y = 0; y < dh; ++y)
                        for (MInt32 x = 0; x < dw; ++x)
                            ASSERT_EQ(ImgGetPixel(&dst, x, y), ImgGetPixel(&planes, x * k, y * k))
                                << std::hex << f << std::dec << " " << w << "x" << h << " by " << k << " at " << x << "," << y;
                    ImgRelease(nullptr, &dst);
                    ImgRelease(nullptr, &src);
                }
}

}  // namespace
