/*
 * Checks the routines that move samples between an interleaved image and separate planes; their
 * last argument 1 loads the planes from the image and 0 stores them back. Small fixed cases pin
 * down byte order, sample kinds and rounding. A sweep over widths 1 to 67 and four alignments then
 * checks three things: a load then a store leaves the image unchanged, a store into a cleared
 * image writes only the bytes the layout carries, and the Guarded buffers show that nothing
 * outside any buffer is read or written.
 */
#include "imagekit/channel.h"

#include "guarded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(Channel, YuyvPairAndReverse) {
    MUInt8 img[4] = {10, 20, 30, 40};
    MUInt8 y[2], u[1], v[1];
    // The YUYV bytes 10 20 30 40 are one pair of width 2 and height 1: lumas 10 and 30 and a
    // single chroma pair, 20 and 40.
    AccessChannel_YC1YC2(img, 4, y, 2, u, 1, v, 1, 2, 1, 1);
    EXPECT_EQ(y[0], 10);
    EXPECT_EQ(y[1], 30);
    EXPECT_EQ(u[0], 20);
    EXPECT_EQ(v[0], 40);
    MUInt8 back[4] = {};
    // Storing into a zeroed image rebuilds all four bytes, so the pair layout round-trips exactly.
    AccessChannel_YC1YC2(back, 4, y, 2, u, 1, v, 1, 2, 1, 0);
    EXPECT_EQ(std::memcmp(back, img, 4), 0);

    MUInt8 pair[2] = {7, 9};
    MUInt8 c1, c2;
    // Each two-byte pixel splits into its first byte for c1 and its second for c2.
    AccessChannel_C1C2(pair, 2, &c1, 1, &c2, 1, 1, 1, 1);
    EXPECT_EQ(c1, 7);
    EXPECT_EQ(c2, 9);
}

TEST(Channel, AccessChannelRejectsWideSamples) {
    MUInt8 img[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MUInt8 plane[4] = {};
    // A kind the routine refuses returns kIkErrKind before writing, so plane[0] keeps its zero.
    EXPECT_EQ(AccessChannel(img, 8, plane, 4, 2, 1, 2, 0, 0x30, 1), kIkErrKind);
    EXPECT_EQ(plane[0], 0);
    // Step 3 and offset 1 pick bytes 1 and 4 of the row, whose values are 2 and 5.
    EXPECT_EQ(AccessChannel(img, 8, plane, 4, 2, 1, 3, 1, kKindU8, 1), kIkOk);
    EXPECT_EQ(plane[0], 2);
    EXPECT_EQ(plane[1], 5);
    MUInt16 wide[2] = {};
    // For kKindU16 the step and offset count 2-byte samples. Step 2 and offset 1 read the samples
    // at bytes 2 and 6, which are compared through memcpy so that host byte order does not matter.
    EXPECT_EQ(AccessChannel(img, 4, reinterpret_cast<MUInt8*>(wide), 2, 2, 1, 2, 1, kKindU16, 1), kIkOk);
    MUInt16 e0, e1;
    std::memcpy(&e0, img + 2, 2);
    std::memcpy(&e1, img + 6, 2);
    EXPECT_EQ(wide[0], e0);
    EXPECT_EQ(wide[1], e1);
}

TEST(Channel, ThreeSampleKinds) {
    MUInt16 img[3] = {100, 16351, 16352};
    MUInt8 y, c1, c2;
    // The expected values trace as division by 64 with rounding into 8 bits. 100 gives 2 and 16351
    // gives 255, while 16352 would give 256 and so is capped at 255.
    AccessChannel_YC1C2(reinterpret_cast<MUInt8*>(img), 3, kKindU16x14, &y, 1, &c1, 1, &c2, 1, kKindU8, 1, 1, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(c1, 255);
    EXPECT_EQ(c2, 255);  // 256 does not fit: capped
    c1 = 255;
    // Storing c1 = 255 writes back 255 * 64 = 16320. y = 2 and c2 are stored as well, which leaves
    // 128 in img[0].
    AccessChannel_YC1C2(reinterpret_cast<MUInt8*>(img), 3, kKindU16x14, &y, 1, &c1, 1, &c2, 1, kKindU8, 1, 1, 0);
    EXPECT_EQ(img[1], 16320);
    MUInt16 p[3];
    // Loading into kKindU16 gives 4 times the 8-bit result, so the stored 128 reads as 512.
    AccessChannel_YC1C2(reinterpret_cast<MUInt8*>(img), 3, kKindU16x14, reinterpret_cast<MUInt8*>(p), 1,
                        reinterpret_cast<MUInt8*>(p + 1), 1, reinterpret_cast<MUInt8*>(p + 2), 1, kKindU16, 1, 1, 1);
    EXPECT_EQ(p[0], 512);  // the store above left 2 * 64 = 128 in the image
    p[0] = 130;
    // Storing 130 as kKindU16 divides by 4 with rounding, so 32.5 becomes 33.
    AccessChannel_YC1C2(reinterpret_cast<MUInt8*>(img), 3, kKindU16x14, reinterpret_cast<MUInt8*>(p), 1,
                        reinterpret_cast<MUInt8*>(p + 1), 1, reinterpret_cast<MUInt8*>(p + 2), 1, kKindU16, 1, 1, 0);
    EXPECT_EQ(img[0], 33);
}

TEST(Channel, RgbLuma) {
    MUInt8 rgb[6] = {255, 255, 255, 255, 0, 0};
    MUInt8 y[2];
    // White gives 255 and pure red gives 76.
    AccessLuminChannel_RGB888(rgb, 6, y, 2, 2, 1, 1);
    EXPECT_EQ(y[0], 255);
    EXPECT_EQ(y[1], 76);
    y[1] = 86;
    // Raising the red pixel's luma from 76 to 86 adds 10 to each channel, with red capped at 255.
    AccessLuminChannel_RGB888(rgb, 6, y, 2, 2, 1, 0);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 10);
    EXPECT_EQ(rgb[5], 10);

    MUInt8 bgr[3] = {0, 0, 255};
    // The same red pixel in BGR order gives the same 76.
    AccessLuminChannel_BGR888(bgr, 3, y, 1, 1, 1, 1);
    EXPECT_EQ(y[0], 76);

    // An unchanged luma leaves an RGB565 word alone, low bits included.
    MUInt16 w565[2] = {0x1234, 0xFFFF};
    AccessLuminChannel_RGB565(reinterpret_cast<MUInt8*>(w565), 4, y, 2, 2, 1, 1);
    AccessLuminChannel_RGB565(reinterpret_cast<MUInt8*>(w565), 4, y, 2, 2, 1, 0);
    EXPECT_EQ(w565[0], 0x1234);
    EXPECT_EQ(w565[1], 0xFFFF);
}

using LumaFn = MVoid (*)(MUInt8*, MInt32, MUInt8*, MInt32, MInt32, MInt32, MInt32);
using PlanesFn = MVoid (*)(MUInt8*, MInt32, MUInt8*, MInt32, MUInt8*, MInt32, MUInt8*, MInt32, MInt32, MInt32, MInt32);

// Rounds n up to a multiple of 4 for image pitches: 5 gives 8 and 8 stays 8.
int Align4(int n) { return (n + 3) & ~3; }

// Load then store leaves the image as it was, the planes see each layout's samples, and nothing
// outside the buffers is touched, for widths 1..67 and every alignment.
TEST(Channel, RoundTripEveryRoutineWidthAndAlignment) {
    // Describes one 4:2:2 layout. y0 and y1 place the two lumas inside each 4-byte pair. Y8C44
    // stores 16-byte groups of 8 pixels instead, so it skips the luma position check.
    struct Planes {
        const char* name;
        PlanesFn fn;
        int bytesPerPixel;  // image bytes per pixel (2 for 4:2:2 layouts)
        int y0, y1;         // byte of Y(2k), Y(2k+1) in a pair (Y8C44: -1)
    };
    const Planes planes[] = {{"YC1YC2", AccessChannel_YC1YC2, 2, 0, 2},
                             {"C1YC2Y", AccessChannel_C1YC2Y, 2, 1, 3},
                             {"Y1VY0U", AccessChannel_Y1VY0U, 2, 2, 0},
                             {"Y8C44", AccessChannel_Y8C44, 2, -1, -1}};
    struct Luma {
        const char* name;
        LumaFn fn;
        int bytesPerPixel;
    };
    const Luma lumas[] = {{"YUYV", AccessLuminChannel_YUYV, 2},     {"Y8C44", AccessLuminChannel_Y8C44, 2},
                          {"Y1VY0U", AccessLuminChannel_Y1VY0U, 2}, {"Y2C11", AccessLuminChannel_Y2C11, 2},
                          {"RGB888", AccessLuminChannel_RGB888, 3}, {"BGR888", AccessLuminChannel_BGR888, 3},
                          {"RGB565", AccessLuminChannel_RGB565, 2}};
    const unsigned seed = 31;
    std::mt19937 rng(seed);
    const int h = 3;
    for (int w = 1; w <= 67; ++w) {
        for (int al = 0; al < 4; ++al) {
            for (const Planes& p : planes) {
                const bool y8 = p.y0 < 0;
                // Y8C44 rows hold 16 bytes per started group of 8 pixels, and the pair layouts
                // hold 2 bytes per pixel. For w = 9 that gives 32 and 18, which Align4 turns into
                // 32 and 20.
                const int ip = Align4(y8 ? 16 * ((w + 7) / 8) : 2 * w);
                Guarded img(static_cast<std::size_t>(ip) * h, al);
                img.fill_random(rng);
                // Chroma planes hold one sample per whole pair, so an odd trailing pixel has none,
                // and w = 1 gives cw = 0.
                const int cw = w / 2;
                // Each buffer starts at a different offset past a 16-byte boundary, so the
                // routines meet every mix of alignments.
                Guarded py(static_cast<std::size_t>(w) * h, (al + 1) & 3);
                // max keeps the chroma buffers non-empty when cw is 0, while the routine is still
                // passed a plane width of 0.
                Guarded p1(static_cast<std::size_t>(std::max(cw, 1)) * h, (al + 2) & 3);
                Guarded p2(static_cast<std::size_t>(std::max(cw, 1)) * h, (al + 3) & 3);
                const auto before = img.copy();
                p.fn(img.data(), ip, py.data(), w, p1.data(), cw, p2.data(), cw, w, h, 1);
                if (!y8) {
                    // Pixel x lies in pair x / 2, which is 4 bytes wide, at byte y0 or y1 of that
                    // pair depending on its parity.
                    for (int r = 0; r < h; ++r)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(py.data()[r * w + x], before[r * ip + 4 * (x / 2) + ((x & 1) ? p.y1 : p.y0)])
                                << p.name << " w " << w;
                }
                // Storing into a cleared image writes back exactly the bytes the layout carries:
                // whole pairs (groups) and the luma of a trailing pixel (partial group).
                std::memset(img.data(), 0, img.size());
                p.fn(img.data(), ip, py.data(), w, p1.data(), cw, p2.data(), cw, w, h, 0);
                std::vector<bool> carried(ip, false);
                if (y8) {
                    // For Y8C44 the carried bytes are every byte of each whole 8-pixel group, then
                    // the first w % 8 bytes of the partial group.
                    for (int b = 0; b < 16 * (w / 8); ++b) carried[b] = true;
                    for (int b = 0; b < w % 8; ++b) carried[16 * (w / 8) + b] = true;
                } else {
                    // For the pair layouts the carried bytes are every byte of each whole pair
                    // and, for odd w, only the luma byte of the last pixel.
                    for (int b = 0; b < 4 * (w / 2); ++b) carried[b] = true;
                    if (w & 1) carried[4 * (w / 2) + p.y0] = true;
                }
                for (int r = 0; r < h; ++r)
                    for (int b = 0; b < ip; ++b)
                        ASSERT_EQ(img.data()[r * ip + b], carried[b] ? before[r * ip + b] : 0) << p.name << " w " << w;
                ASSERT_TRUE(img.guards_intact() && py.guards_intact() && p1.guards_intact() && p2.guards_intact())
                    << p.name << " w " << w << " align " << al << " seed " << seed;
            }
            for (const Luma& l : lumas) {
                const int ip = Align4(l.bytesPerPixel == 3 ? 3 * w : (std::string(l.name) == "Y8C44" ? 16 * ((w + 7) / 8) : 2 * w));
                Guarded img(static_cast<std::size_t>(ip) * h, al);
                img.fill_random(rng);
                Guarded py(static_cast<std::size_t>(w) * h, (al + 1) & 3);
                const auto before = img.copy();
                // Luma-only forms are checked only as a round trip. Loading and then storing the
                // same luma must leave every byte as it was, chroma and RGB channels included.
                l.fn(img.data(), ip, py.data(), w, w, h, 1);
                l.fn(img.data(), ip, py.data(), w, w, h, 0);
                ASSERT_EQ(img.copy(), before) << l.name << " w " << w;
                ASSERT_TRUE(img.guards_intact() && py.guards_intact()) << l.name << " w " << w << " align " << al;
            }
            {
                // C1C2 holds two one-byte samples per pixel, so each row is 2 * w bytes with no
                // alignment, and each plane is w wide.
                Guarded img(static_cast<std::size_t>(2 * w) * h, al);
                img.fill_random(rng);
                Guarded p1(static_cast<std::size_t>(w) * h, (al + 1) & 3), p2(static_cast<std::size_t>(w) * h, (al + 2) & 3);
                const auto before = img.copy();
                AccessChannel_C1C2(img.data(), 2 * w, p1.data(), w, p2.data(), w, w, h, 1);
                std::memset(img.data(), 0, img.size());
                AccessChannel_C1C2(img.data(), 2 * w, p1.data(), w, p2.data(), w, w, h, 0);
                ASSERT_EQ(img.copy(), before) << "C1C2 w " << w;
                ASSERT_TRUE(img.guards_intact() && p1.guards_intact() && p2.guards_intact());
            }
        }
    }
}

}  // namespace
