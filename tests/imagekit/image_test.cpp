/*
 * Tests the imagekit image record API against exact expected bytes. It covers creation and
 * release, the plane view, offsets and copies, per-pixel access for every format in kAllFormats,
 * plane arithmetic and thresholds, nearest-neighbour zoom and the row-copy helpers. Many tests
 * make a record with ImgCreate and then point its data at a Guarded buffer of the expected size,
 * keeping the record's format, sizes and pitches. Writes outside the buffer then hit guard bytes,
 * and the buffer's alignment can be varied. What ImgCreate allocated is released with the same
 * pool handle it was created with.
 */
#include "imagekit/image.h"
#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include "formats.h"
#include "guarded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// For a 5 x 3 I420 image the luma pitch rounds 5 up to 8, so the Y plane takes 8 x 3 = 24 bytes
// and U starts at offset 24. U is a single row of pitch 4 here, which puts V four bytes later, at
// 28.
TEST(ImageCreate, I420PlanesAndPitches) {
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtI420, 5, 3), kIkOk);
    ASSERT_EQ(ImgChunky2Plannar(&img), kIkOk);
    EXPECT_EQ(img.pitch[0], 8);
    EXPECT_EQ(img.pitch[1], 4);
    EXPECT_EQ(img.pitch[2], 4);
    EXPECT_EQ(img.plane[0] - img.data, 0);
    EXPECT_EQ(img.plane[1] - img.data, 24);
    EXPECT_EQ(img.plane[2] - img.data, 28);
    // The data word survives the plane view, so the record can still be released.
    ImgRelease(nullptr, &img);
    EXPECT_EQ(img.data, nullptr);
}

// Every failure must leave data null. The two unknown format codes fail as format errors. A
// negative width and a 2^30 x 2^30 size fail as memory errors, and so does a 64 x 64 gray image in
// a 256-byte pool that cannot hold its 4096 or more bytes.
TEST(ImageCreate, RejectsUnknownLayoutsAndBadSizesBeforeAllocating) {
    InteriorImage img;
    EXPECT_EQ(ImgCreate(nullptr, &img, 0x60000013, 8, 8), kIkErrFormat);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(ImgCreate(nullptr, &img, 0x70000013, 8, 8), kIkErrFormat);
    EXPECT_EQ(ImgCreate(nullptr, &img, kFmtYUYV, -4, 8), kIkErrMemory);
    EXPECT_EQ(ImgCreate(nullptr, &img, kFmtYUYV, 0x40000000, 0x40000000), kIkErrMemory);
    EXPECT_EQ(img.data, nullptr);
    MemPool pool(256);
    EXPECT_EQ(ImgCreate(pool.handle(), &img, kFmtGray, 64, 64), kIkErrMemory);
    EXPECT_EQ(img.data, nullptr);
    ImgRelease(pool.handle(), &img);  // harmless on a failed record
}

// Conversion to plane form must change nothing, byte for byte, in two cases: a packed layout such
// as YUYV, and an I420 record whose planes and pitches were already set by hand.
TEST(ImageChunky2Plannar, LeavesPackedAndPlaneFormRecords) {
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtYUYV, 4, 2), kIkOk);
    InteriorImage before = img;
    EXPECT_EQ(ImgChunky2Plannar(&img), kIkOk);
    EXPECT_EQ(std::memcmp(&before, &img, sizeof img), 0);
    ImgRelease(nullptr, &img);

    // 16 luma bytes are followed by two 2 x 2 chroma planes of 4 bytes each, using 24 of the 64
    // bytes.
    MUInt8 buf[64];
    InteriorImage p;
    p.width = 4;
    p.height = 4;
    p.format = kFmtI420;
    p.plane[0] = buf;
    p.plane[1] = buf + 16;
    p.plane[2] = buf + 20;
    p.pitch[0] = 4;
    p.pitch[1] = p.pitch[2] = 2;
    before = p;
    EXPECT_EQ(ImgChunky2Plannar(&p), kIkOk);
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

// An offset of (3, 2) on YUYV moves the pointer by 3 pixels of 2 bytes plus 2 rows. On I420 the
// chroma planes move by half in each direction, 1 sample and 1 row, measured against the plane
// view of the unmoved image.
TEST(ImageOffset, MovesPackedAndPlanarPointers) {
    InteriorImage y;
    ASSERT_EQ(ImgCreate(nullptr, &y, kFmtYUYV, 10, 6), kIkOk);
    InteriorImage v = y;
    EXPECT_EQ(ImgOffset(&v, 3, 2), kIkOk);
    EXPECT_EQ(v.data - y.data, 6 + 2 * y.pitch[0]);
    ImgRelease(nullptr, &y);

    InteriorImage i;
    ASSERT_EQ(ImgCreate(nullptr, &i, kFmtI420, 10, 6), kIkOk);
    InteriorImage planes = i;
    ASSERT_EQ(ImgChunky2Plannar(&planes), kIkOk);
    InteriorImage o = i;
    EXPECT_EQ(ImgOffset(&o, 3, 2), kIkOk);
    EXPECT_EQ(o.plane[0] - planes.plane[0], 3 + 2 * planes.pitch[0]);
    EXPECT_EQ(o.plane[1] - planes.plane[1], 1 + 1 * planes.pitch[1]);
    EXPECT_EQ(o.plane[2] - planes.plane[2], 1 + 1 * planes.pitch[2]);
    EXPECT_EQ(ImgOffset(&o, -3, -2), kIkOk);  // a negative offset moves back
    EXPECT_EQ(o.plane[0], planes.plane[0]);
    ImgRelease(nullptr, &i);
}

// A copy between YUYV and UYVY is refused before any write, so the destination's bytes stay 9.
// Copying an image onto itself succeeds.
TEST(ImageCopy, FormatsMustMatch) {
    InteriorImage a, b;
    ASSERT_EQ(ImgCreate(nullptr, &a, kFmtYUYV, 4, 2), kIkOk);
    ASSERT_EQ(ImgCreate(nullptr, &b, kFmtUYVY, 4, 2), kIkOk);
    std::memset(a.data, 7, 16);
    std::memset(b.data, 9, 16);
    EXPECT_EQ(ImgCpy(&a, &b), kIkErrFormat);
    EXPECT_EQ(b.data[0], 9);
    EXPECT_EQ(ImgCpy(&a, &a), kIkOk);
    ImgRelease(nullptr, &a);
    ImgRelease(nullptr, &b);
}

// An all-ones RGB565 word reads as 0xF8FCF8: each 5- or 6-bit field lands in the top bits of its
// byte with the low bits zero. Writing full white sets all 16 bits again.
TEST(ImagePixel, Rgb565AndAlignCases) {
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtRGB565, 2, 1), kIkOk);
    const MUInt16 all = 0xFFFF;
    std::memcpy(img.data, &all, 2);
    EXPECT_EQ(ImgGetPixel(&img, 0, 0), 0x00F8FCF8u);
    ImgSetPixel(&img, 1, 0, 0x00FFFFFF);
    MUInt16 w;
    std::memcpy(&w, img.data + 2, 2);
    EXPECT_EQ(w, 0xFFFF);
    ImgRelease(nullptr, &img);

    // ImgAlign rounds a width up per layout, as these values show: 5 becomes 6 for YUYV and RGB888
    // and 8 for Y8C44, I420 and Packed3, and a negative width gives 0.
    EXPECT_EQ(ImgAlign(kFmtYUYV, -1), 0);
    EXPECT_EQ(ImgAlign(kFmtY8C44, 5), 8);
    EXPECT_EQ(ImgAlign(kFmtI420, 5), 8);
    EXPECT_EQ(ImgAlign(kFmtYUYV, 5), 6);
    EXPECT_EQ(ImgAlign(kFmtPacked3, 5), 8);
    EXPECT_EQ(ImgAlign(kFmtRGB888, 5), 6);
}

// A pixel value packs Y in bits 16 to 23, U in 8 to 15 and V in 0 to 7. Pixel 1 of each row has Y
// 30, U 20 and V 40, giving 0x1E1428. In Y1VY0U, pixel 0 takes the third byte, 10, as its Y.
TEST(ImagePixel, YuvLayoutsPlaceTheirSamples) {
    struct Case {
        MUInt32 f;
        MUInt8 row[16];  // first row of a 4-pixel image
        int x;
        MUInt32 expect;
    };
    const Case cases[] = {
        {kFmtYUYV, {10, 20, 30, 40, 50, 60, 70, 80}, 1, 0x1E1428},
        {kFmtUYVY, {20, 10, 40, 30}, 1, 0x1E1428},
        {kFmtY2C11, {10, 30, 20, 40}, 1, 0x1E1428},
        {kFmtY1VY0U, {30, 40, 10, 20}, 0, 0x0A1428},
        {kFmtY1VY0U, {30, 40, 10, 20}, 1, 0x1E1428},
    };
    for (const Case& c : cases) {
        InteriorImage img;
        ASSERT_EQ(ImgCreate(nullptr, &img, c.f, 4, 1), kIkOk);
        std::memcpy(img.data, c.row, 8);
        EXPECT_EQ(ImgGetPixel(&img, c.x, 0), c.expect) << std::hex << c.f;
        ImgRelease(nullptr, &img);
    }
    InteriorImage g;  // Y8C44: Y at 8g + x, U at 16g + 8 + j, V at 16g + 12 + j
    ASSERT_EQ(ImgCreate(nullptr, &g, kFmtY8C44, 16, 1), kIkOk);
    for (int i = 0; i < 32; ++i) g.data[i] = static_cast<MUInt8>(i);
    // Each byte holds its own index. Pixel 11 falls in group 1 with j = 1, so Y is byte 19, U is
    // byte 25 and V is byte 29.
    EXPECT_EQ(ImgGetPixel(&g, 11, 0), (19u << 16) | (25u << 8) | 29u);
    ImgRelease(nullptr, &g);
}

// Every pixel read and written back leaves every byte of the image as it was, for every format,
// width 1..67 and alignment of the pixel buffer, without a byte touched outside it.
TEST(ImagePixel, GetSetRoundTripEveryFormatWidthAndAlignment) {
    std::mt19937 rng(1234);
    for (MUInt32 f : kAllFormats) {
        for (int w = 1; w <= 67; ++w) {
            // Heights run from 1 to 4 as the width changes: w = 1 gives 3 rows, w = 3 gives 2, w =
            // 5 gives 4 and w = 6 gives 1. Single-row and multi-row images are both covered.
            const int h = (w % 3) + 1 + (w % 2);
            InteriorImage made;
            ASSERT_EQ(ImgCreate(nullptr, &made, f, w, h), kIkOk) << std::hex << f << " w " << std::dec << w;
            const std::size_t bytes = ExpectedBytes(f, w, h);
            // ImgCreate's own buffer must hold the whole layout: ASan catches any overrun here.
            std::memset(made.data, 0, bytes);
            for (int a = 0; a < 4; ++a) {
                Guarded buf(bytes, static_cast<std::size_t>(a));
                buf.fill_random(rng);
                // The copy keeps made's format, sizes and pitches; only the data pointer moves to
                // the guarded buffer.
                InteriorImage img = made;
                img.data = buf.data();
                const auto before = buf.copy();
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) ImgSetPixel(&img, x, y, ImgGetPixel(&img, x, y));
                ASSERT_EQ(buf.copy(), before) << std::hex << f << std::dec << " w " << w << " align " << a;
                // The copy moves the same bytes into a second image.
                Guarded buf2(bytes, static_cast<std::size_t>(3 - a));
                // buf2 sits at alignment 3 - a, which never equals a, so the copy always runs
                // between differently aligned buffers.
                InteriorImage dst = made;
                dst.data = buf2.data();
                ASSERT_EQ(ImgCpy(&img, &dst), kIkOk);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(ImgGetPixel(&dst, x, y), ImgGetPixel(&img, x, y)) << std::hex << f << std::dec << " w " << w;
                // ImgSet writes the whole destination, so the guard check below also covers its
                // writes.
                ASSERT_EQ(ImgSet(&dst, 0x5A), kIkOk);
                EXPECT_TRUE(buf.guards_intact() && buf2.guards_intact());
            }
            ImgRelease(nullptr, &made);
        }
    }
}

// Pixels outside the image read as 0 and take no writes, in a guarded buffer of the exact size.
TEST(ImagePixel, OutsideTheImageIsNeitherReadNorWritten) {
    std::mt19937 rng(7);
    for (MUInt32 f : kAllFormats) {
        InteriorImage img;
        ASSERT_EQ(ImgCreate(nullptr, &img, f, 6, 4), kIkOk);
        // The record is released at once. Only its format, sizes and pitches are used, with data
        // pointed at a guarded buffer of exactly the expected size.
        ImgRelease(nullptr, &img);
        Guarded buf(ExpectedBytes(f, 6, 4), 1);
        buf.fill_random(rng);
        img.data = buf.data();
        const auto before = buf.copy();
        // The coordinates lie one step past each edge and also far out on both sides, so clamping
        // to a nearby edge would not pass.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {6, 0}, {0, 4}, {-100000, 3}, {5, 100000}}) {
            EXPECT_EQ(ImgGetPixel(&img, x, y), 0u) << std::hex << f << std::dec << " " << x << "," << y;
            ImgSetPixel(&img, x, y, 0xABCDEF);
        }
        EXPECT_EQ(buf.copy(), before) << std::hex << f;
        EXPECT_TRUE(buf.guards_intact()) << std::hex << f;
    }
}

TEST(ImagePixel, SetWritesWhatGetReads) {
    std::mt19937 rng(99);
    for (MUInt32 f : kAllFormats) {
        InteriorImage img;
        ASSERT_EQ(ImgCreate(nullptr, &img, f, 16, 4), kIkOk);
        std::memset(img.data, 0, ExpectedBytes(f, 16, 4));
        const MUInt32 v = rng() & 0xFFFFFF;
        ImgSetPixel(&img, 6, 2, v);
        MUInt32 expect = v;
        // Gray keeps only the Y byte in bits 16 to 23, and RGB565 drops the low bits of each
        // channel, so the expected value is masked the same way.
        if (f == kFmtGray) expect = v & 0xFF0000;
        if (f == kFmtRGB565) expect = v & 0xF8FCF8;
        EXPECT_EQ(ImgGetPixel(&img, 6, 2), expect) << std::hex << f;
        ImgRelease(nullptr, &img);
    }
}

// With threshold 100, sample 100 counts as low and 101 as high. Modes 0 and 1 binarise to 0 and
// 255, one way round each. Mode 2 zeroes low samples and mode 3 zeroes high ones. Mode 4 sets high
// samples to 255 and mode 5 sets low ones to 255; modes 2 to 5 keep the other samples.
TEST(ImagePlaneOps, ThresholdModes) {
    const MUInt8 src[4] = {0, 100, 101, 255};
    struct Case {
        int mode;
        MUInt8 out[4];
    };
    const Case cases[] = {{0, {0, 0, 255, 255}},   {1, {255, 255, 0, 0}}, {2, {0, 0, 101, 255}},
                          {3, {0, 100, 0, 0}},     {4, {0, 100, 255, 255}}, {5, {255, 255, 101, 255}}};
    for (const Case& c : cases) {
        MUInt8 dst[4];
        EXPECT_EQ(ImgThresh(src, 4, dst, 4, 4, 1, 100, c.mode), kIkOk);
        EXPECT_EQ(std::memcmp(dst, c.out, 4), 0) << "mode " << c.mode;
    }
}

TEST(ImagePlaneOps, TuneMultiAddSubtract) {
    MUInt8 a[4] = {250, 5, 0, 255};
    const MUInt8 b[4] = {10, static_cast<MUInt8>(-10), 255, 0};
    MUInt8 d[4];
    // u8 plus s8 into u8 saturates: 250 + 10 = 260 gives 255, and 5 + (-10) = -5 gives 0.
    EXPECT_EQ(ImgAdd(a, 4, kKindU8, b, 4, kKindS8, d, 4, kKindU8, 2, 1), kIkOk);
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0);
    // u8 minus u8 into s8 saturates to the signed range: 0 - 255 gives -128, and 255 - 0 gives
    // 127.
    EXPECT_EQ(ImgSubtract(a + 2, 4, kKindU8, b + 2, 4, kKindU8, d, 4, kKindS8, 2, 1), kIkOk);
    EXPECT_EQ(static_cast<MInt8>(d[0]), -128);
    EXPECT_EQ(static_cast<MInt8>(d[1]), 127);
    // Other kind combinations are refused with kIkErrKind, for example u8 + u8 into u8 and u8 - s8
    // into s8.
    EXPECT_EQ(ImgAdd(a, 4, kKindU8, b, 4, kKindU8, d, 4, kKindU8, 2, 1), kIkErrKind);
    EXPECT_EQ(ImgSubtract(a, 4, kKindU8, b, 4, kKindS8, d, 4, kKindS8, 2, 1), kIkErrKind);

    MUInt8 keep[2] = {1, 2};
    EXPECT_EQ(ImgMulti(a, 4, kKindU8, keep, 2, kKindU8, 2, 1, 256), kIkOk);
    EXPECT_EQ(keep[0], 1);
    MUInt8 s = static_cast<MUInt8>(-128);
    // The gain is in 1/256 steps: -128 x 512 / 256 = -256, which saturates to -128.
    EXPECT_EQ(ImgMulti(&s, 1, kKindS8, &s, 1, kKindS8, 1, 1, 512), kIkOk);
    EXPECT_EQ(static_cast<MInt8>(s), -128);
    MUInt8 u = 100;
    // 100 x 385 + 128 = 38628, and shifting right by 8 gives 150, the product rounded to nearest.
    EXPECT_EQ(ImgMulti(&u, 1, kKindU8, &u, 1, kKindU8, 1, 1, 385), kIkOk);
    EXPECT_EQ(u, (100 * 385 + 128) >> 8);
    // A u8 source with an s8 destination is refused.
    EXPECT_EQ(ImgMulti(&u, 1, kKindU8, &u, 1, kKindS8, 1, 1, 300), kIkErrKind);

    MUInt8 t[2] = {100, 200};
    // Tune adds the offset before the gain and truncates: 110 x 300 >> 8 = 128, and 210 x 300 >> 8
    // = 246.
    EXPECT_EQ(ImgTune(t, 2, kKindU8, t, 2, kKindU8, 2, 1, 10, 300), kIkOk);
    EXPECT_EQ(t[0], (110 * 300) >> 8);
    EXPECT_EQ(t[1], (210 * 300) >> 8);
    MUInt8 big = 200;
    // 200 x 512 >> 8 = 400, which saturates to 255.
    EXPECT_EQ(ImgTune(&big, 1, kKindU8, &big, 1, kKindU8, 1, 1, 0, 512), kIkOk);
    EXPECT_EQ(big, 255);
    MUInt8 c[2] = {0, 0};
    // Offset 0 with gain 256 copies t unchanged into a second buffer.
    EXPECT_EQ(ImgTune(t, 2, kKindU8, c, 2, kKindU8, 2, 1, 0, 256), kIkOk);
    EXPECT_EQ(c[0], t[0]);
}

// The gain of every sample value, of both kinds, in 64-bit arithmetic: gains around the largest
// whose products fit in 32 bits, huge and negative ones included.
TEST(ImagePlaneOps, GainMatchesWideArithmeticForEverySampleAndGain) {
    const MInt32 gains[] = {0,          1,           255,     257,     -300,    (1 << 23) - 1, 1 << 23,
                            (1 << 23) + 1, -(1 << 23), -(1 << 23) - 1, 1 << 30, INT32_MAX,   INT32_MIN};
    std::vector<MUInt8> all(256);
    for (int v = 0; v < 256; ++v) all[std::size_t(v)] = static_cast<MUInt8>(v);
    for (const MInt32 gain : gains) {
        for (const MUInt32 kind : {kKindU8, kKindS8}) {
            std::vector<MUInt8> out(256);
            // The 256 byte values form a 16 x 16 block with pitch 16, so each sample is tried once
            // for every gain and kind.
            ASSERT_EQ(ImgMulti(all.data(), 16, kind, out.data(), 16, kind, 16, 16, gain), kIkOk);
            for (int v = 0; v < 256; ++v) {
                const MInt64 sample = kind == kKindU8 ? v : static_cast<MInt8>(v);
                // The reference rounds and shifts in 64 bits and is then clamped. For example,
                // INT32_MIN with sample 255 must give 0 for u8, not a wrapped positive value.
                const MInt64 want = (sample * gain + 128) >> 8;
                const MInt64 got = kind == kKindU8 ? out[std::size_t(v)] : static_cast<MInt8>(out[std::size_t(v)]);
                ASSERT_EQ(got, kind == kKindU8 ? std::clamp<MInt64>(want, 0, 255) : std::clamp<MInt64>(want, -128, 127))
                    << "sample " << v << " gain " << gain << (kind == kKindU8 ? " u8" : " s8");
            }
        }
    }
}

// Plane kernels at every width and source alignment against a per-sample statement.
TEST(ImagePlaneOps, EveryWidthAndAlignmentMatchesPerSample) {
    std::mt19937 rng(7);
    for (int w = 1; w <= 67; ++w) {
        for (int al = 0; al < 4; ++al) {
            const int h = 2;
            // The three buffers sit at alignments al, al + 1 and al + 2 modulo 4, so no two of
            // them share an alignment.
            Guarded a(w * h, al), b(w * h, (al + 1) & 3), d(w * h, (al + 2) & 3);
            a.fill_random(rng);
            b.fill_random(rng);
            ASSERT_EQ(ImgSubtract(a.data(), w, kKindU8, b.data(), w, kKindU8, d.data(), w, kKindS8, w, h), kIkOk);
            for (int i = 0; i < w * h; ++i) {
                const int v = std::clamp(a.data()[i] - b.data()[i], -128, 127);
                ASSERT_EQ(static_cast<MInt8>(d.data()[i]), v);
            }
            ASSERT_EQ(ImgAdd(a.data(), w, kKindU8, b.data(), w, kKindS8, d.data(), w, kKindU8, w, h), kIkOk);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(d.data()[i], std::clamp(a.data()[i] + static_cast<MInt8>(b.data()[i]), 0, 255));
            const auto before = b.copy();
            // The gain runs in place on b, so before keeps the source samples that the check
            // needs.
            ASSERT_EQ(ImgMulti(b.data(), w, kKindS8, b.data(), w, kKindS8, w, h, 333), kIkOk);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(static_cast<MInt8>(b.data()[i]),
                          std::clamp((static_cast<MInt8>(before[i]) * 333 + 128) >> 8, -128, 127));
            EXPECT_TRUE(a.guards_intact() && b.guards_intact() && d.guards_intact());
        }
    }
}

// Widening 4 to 8 repeats each sample twice. Narrowing 4 to 2 keeps samples 0 and 2, the left
// sample of each pair.
TEST(ImageZoom, NearestNeighbourSteps) {
    const MUInt8 src[4] = {1, 2, 3, 4};
    MUInt8 dst[8];
    ImgZoom(src, 4, 4, 1, dst, 8, 8, 1);
    const MUInt8 expect[8] = {1, 1, 2, 2, 3, 3, 4, 4};
    EXPECT_EQ(std::memcmp(dst, expect, 8), 0);
    MUInt8 down[2];
    ImgZoom(src, 4, 4, 1, down, 2, 2, 1);
    EXPECT_EQ(down[0], 1);
    EXPECT_EQ(down[1], 3);
}

// JMemLength rounds these values up to a multiple of 8. JImgMemCpy copies 2 bytes from each of 2
// rows, source pitch 4 and destination pitch 3. The second row's 5 and 6 land at dst[3] and
// dst[4], and the third byte of each destination row stays 0.
TEST(ImageMemory, LengthAndRowCopy) {
    EXPECT_EQ(JMemLength(0), 0);
    EXPECT_EQ(JMemLength(5), 8);
    EXPECT_EQ(JMemLength(8), 8);
    MUInt8 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MUInt8 dst[6] = {};
    JImgMemCpy(dst, 3, src, 4, 2, 2);
    const MUInt8 expect[6] = {1, 2, 0, 5, 6, 0};
    EXPECT_EQ(std::memcmp(dst, expect, 6), 0);
}

}  // namespace
