/*
 * Tests two image routines on buffers the caller owns. afThreshold writes the low byte of maxValue
 * where a pixel exceeds the threshold and 0 elsewhere, and refuses mismatched or null images.
 * afGetImageROI copies an inclusive rectangle, cut to the image, into a new image from an arena.
 * Owned keeps each AfImage's pixels in a vector whose rows carry padding past the packed width.
 */
#include "detect/base/region.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Owned {
    std::vector<MUInt8> pixels;
    AfImage image;
    // Each row is padded by extra bytes beyond the packed pitch, and one spare byte follows the
    // last row, so the routines see a pitch wider than the pixel data.
    Owned(MInt32 w, MInt32 h, MUInt32 depth = AF_DEPTH_8U, MInt32 channels = 1, MInt32 extra = 4)
        : image{kAfImageTag, w, h, depth, channels, afImagePitch(w, depth, channels) + extra, nullptr} {
        pixels.resize(static_cast<std::size_t>(image.pitch) * static_cast<std::size_t>(h) + 1);
        image.data = pixels.data();
    }
    // Indexes bytes, so x is a pixel index only for one-channel 8-bit images.
    MUInt8& at(MInt32 x, MInt32 y) { return pixels[static_cast<std::size_t>(y) * image.pitch + x]; }
};

TEST(AfThreshold, EdgesAndRandomPixels) {
    Owned src(256, 3), dst(256, 3);
    for (MInt32 y = 0; y < 3; ++y) {
        for (MInt32 x = 0; x < 256; ++x) src.at(x, y) = static_cast<MUInt8>(x);
    }
    struct Case {
        MInt32 threshold, maxValue;
    };
    // Threshold -1 turns every pixel on, 255 and 300 turn all of them off, maxValue -1 writes
    // 0xFF, and -50 with 200 writes 200 everywhere; the expectation masks maxValue with 0xFF to
    // match.
    for (const Case c : {Case{99, 255}, Case{-1, 255}, Case{255, 255}, Case{0, 1}, Case{128, -1}, Case{300, 255},
                         Case{-50, 200}}) {
        ASSERT_EQ(afThreshold(&src.image, &dst.image, c.threshold, c.maxValue), AF_OK);
        for (MInt32 y = 0; y < 3; ++y) {
            for (MInt32 x = 0; x < 256; ++x) {
                ASSERT_EQ(dst.at(x, y), x > c.threshold ? (c.maxValue & 0xFF) : 0)
                    << "threshold " << c.threshold << " max " << c.maxValue << " pixel " << x;
            }
        }
    }
    ASSERT_EQ(afThreshold(&src.image, &dst.image, 99, 255), AF_OK);
    EXPECT_EQ(dst.at(99, 0), 0);
    EXPECT_EQ(dst.at(100, 0), 255);
    // In place.
    ASSERT_EQ(afThreshold(&src.image, &src.image, 127, 255), AF_OK);
    EXPECT_EQ(src.at(127, 1), 0);
    EXPECT_EQ(src.at(128, 1), 255);
}

TEST(AfThreshold, RefusesMismatchedImages) {
    Owned src(10, 10), smaller(9, 10), color(10, 10, AF_DEPTH_8U, 3);
    // Filling the destination with 9 shows that the refused calls leave it untouched.
    std::memset(smaller.pixels.data(), 9, smaller.pixels.size());
    EXPECT_EQ(afThreshold(&src.image, &smaller.image, 0, 255), AF_ERR_ARGUMENT);
    EXPECT_EQ(afThreshold(&color.image, &src.image, 0, 255), AF_ERR_ARGUMENT);
    EXPECT_EQ(afThreshold(nullptr, &src.image, 0, 255), AF_ERR_ARGUMENT);
    EXPECT_TRUE(std::all_of(smaller.pixels.begin(), smaller.pixels.end(), [](MUInt8 v) { return v == 9; }));
}

TEST(AfGetImageROI, CopiesTheRectangleCutToTheImage) {
    MemPool pool(1 << 16);
    // An 8 KB arena on the pool; each ROI is rewound after its case, and destroying the arena must
    // leave the pool empty.
    AfMemManager* arena = afCreateMemManager(8192, pool.handle());
    Owned src(20, 15, AF_DEPTH_8U, 3);
    std::mt19937 rng(3);
    for (auto& p : src.pixels) p = static_cast<MUInt8>(rng());
    struct Case {
        MRECT rect;
        MRECT expected;  // the part inside, inclusive
    };
    // Rectangles are inclusive. The fourth and fifth cases hang over the top-left and bottom-right
    // edges, and the last spans the full 32-bit range yet must still clip to the whole 20 by 15
    // image.
    const Case cases[] = {
        {{2, 3, 6, 4}, {2, 3, 6, 4}},
        {{0, 0, 19, 14}, {0, 0, 19, 14}},
        {{5, 5, 5, 5}, {5, 5, 5, 5}},
        {{-3, -2, 4, 1}, {0, 0, 4, 1}},
        {{15, 10, 40, 90}, {15, 10, 19, 14}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 19, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
        AfImage* roi = afGetImageROI(&src.image, c.rect, arena);
        ASSERT_NE(roi, nullptr);
        EXPECT_EQ(roi->width, c.expected.right - c.expected.left + 1);
        EXPECT_EQ(roi->height, c.expected.bottom - c.expected.top + 1);
        EXPECT_EQ(roi->channels, 3);
        EXPECT_EQ(roi->depth, AF_DEPTH_8U);
        for (MInt32 y = 0; y < roi->height; ++y) {
            // The source offset is row (top + y) times the pitch, plus left times 3 bytes per
            // pixel.
            const MUInt8* from = src.image.data + (c.expected.top + y) * src.image.pitch + c.expected.left * 3;
            ASSERT_EQ(std::memcmp(roi->data + y * roi->pitch, from, static_cast<std::size_t>(roi->width) * 3), 0) << y;
        }
        afRewindMemManager(arena);
    }
    // None of these has a pixel inside the image: they start past the right or bottom edge, end
    // left of column 0, or have right less than left.
    for (const MRECT outside : {MRECT{20, 0, 25, 5}, MRECT{0, 15, 3, 20}, MRECT{-5, -5, -1, 3}, MRECT{6, 6, 5, 7}}) {
        EXPECT_EQ(afGetImageROI(&src.image, outside, arena), nullptr);
    }
    EXPECT_EQ(afGetImageROI(nullptr, MRECT{0, 0, 1, 1}, arena), nullptr);
    // 32-bit float pixels copy whole samples.
    Owned f(4, 2, AF_DEPTH_32F, 1);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<MUInt8>(i);
    AfImage* roi = afGetImageROI(&f.image, MRECT{1, 1, 2, 1}, arena);
    ASSERT_NE(roi, nullptr);
    // Column 1 of row 1 starts at pitch + 4 bytes, and two 4-byte samples make 8 bytes.
    EXPECT_EQ(std::memcmp(roi->data, f.image.data + f.image.pitch + 4, 8), 0);
    afDestroyMemManager(&arena);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

}  // namespace
