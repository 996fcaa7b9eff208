/*
 * Checks how caller buffers become gray image records and back: luma from packed YUYV, gray copies
 * and weighted BGR luma, refusal of unknown formats, rows copied out to gray and three-channel
 * buffers, the size limits and row layout of the records, and the integral images of sums and
 * squares. The fixture types from image_fixtures.h own the pixels and pass records to the library
 * through get(). Each test sets pixels with at() and reads the result back the same way.
 */
#include "shape/gray_image.h"

#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(Buff2Img, YuyvReadsLumaAtTheNaturalStride) {
    // Width 5: rows are (2·5 + 3) & ~3 = 12 bytes apart whatever the pitch says.
    const int w = 5, h = 3, stride = 12;
    std::vector<MUInt8> yuyv(std::size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each luma byte is 10·y + x, so every pixel has its own value and a wrong stride
            // shows at once: pixel (0, 1) must read 10, not the chroma byte 200 or a padding zero.
            yuyv[y * stride + 2 * x] = MUInt8(10 * y + x);  // Y
            yuyv[y * stride + 2 * x + 1] = 200;             // U or V
        }
    GrayImage g(w, h);
    // From row 1 on, a pitch of 999 would point past the 36-byte buffer, so a pass shows the pitch
    // is not used for YUYV.
    ASSERT_EQ(Buff2Img(yuyv.data(), kGvsFormatYUYV, w, h, 999, g.get()), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(g.at(x, y), 10 * y + x) << x << "," << y;
}

TEST(Buff2Img, GrayAndBgrAndUnknownFormats) {
    const int w = 3, h = 2, pitch = 16;
    std::vector<MUInt8> gray(pitch * h, 7);
    gray[0] = 1;
    gray[2] = 3;
    gray[pitch + 1] = 250;
    GrayImage g(w, h);
    ASSERT_EQ(Buff2Img(gray.data(), kGvsFormatGray, w, h, pitch, g.get()), 0);
    EXPECT_EQ(g.at(0, 0), 1);
    EXPECT_EQ(g.at(2, 0), 3);
    EXPECT_EQ(g.at(1, 1), 250);

    std::vector<MUInt8> bgr(pitch * h, 0);
    const MUInt8 px[3][3] = {{255, 255, 255}, {0, 0, 255}, {10, 20, 30}};  // B, G, R
    for (int x = 0; x < 3; ++x)
        for (int k = 0; k < 3; ++k) bgr[3 * x + k] = px[x][k];
    // The weights 117, 601 and 306 add up to 1024, so white keeps 255 after the shift by 10.
    ASSERT_EQ(Buff2Img(bgr.data(), kGvsFormatBGR24, w, h, pitch, g.get()), 0);
    EXPECT_EQ(g.at(0, 0), 255);                                   // 1024·255 >> 10
    EXPECT_EQ(g.at(1, 0), (306 * 255) >> 10);                     // red only: 76
    EXPECT_EQ(g.at(2, 0), (117 * 10 + 601 * 20 + 306 * 30) >> 10);  // 21

    g.fill(42);
    // Each of these formats returns 1, and the check of 42 below shows the destination was left
    // untouched.
    for (MUInt32 format : {0u, 0x502u, 0x601u, 0x202u})
        EXPECT_EQ(Buff2Img(gray.data(), format, w, h, pitch, g.get()), 1) << format;
    EXPECT_EQ(g.at(0, 0), 42);
}

TEST(Img2Buff, CopiesRowsOut) {
    GrayImage g(3, 2);
    for (int i = 0; i < 6; ++i) g.at(i % 3, i / 3) = MUInt8(i + 1);
    std::vector<MUInt8> out(2 * 4, 0), out3(2 * 10, 0);
    // Both calls return the row count, 2. The pitch-4 gray buffer keeps the fourth byte of each
    // row at 0. The three-channel copy repeats pixel value 6 into all three bytes, and the byte
    // after the nine written in row 0 stays 0.
    EXPECT_EQ(Img2Buff(g.get(), out.data(), 4), 2);
    EXPECT_EQ(out, (std::vector<MUInt8>{1, 2, 3, 0, 4, 5, 6, 0}));
    EXPECT_EQ(Img2BGR24Buff(g.get(), out3.data(), 10), 2);
    EXPECT_EQ(out3[10 + 6], 6);
    EXPECT_EQ(out3[10 + 7], 6);
    EXPECT_EQ(out3[10 + 8], 6);
    EXPECT_EQ(out3[9], 0);
}

TEST(ImageRecords, LayoutAndRefusedSizes) {
    const std::size_t bytes = ImageIntBuffSize(5, 3);
    // The buffer is held in 64-bit words so the record starts aligned, and bytes / 8 + 1 words
    // always cover at least `bytes` bytes.
    std::vector<std::uint64_t> buf(bytes / 8 + 1);
    ImageInt* ii = makeImageInt_buff(buf.data(), 5, 3);
    ASSERT_NE(ii, nullptr);
    // Rows follow each other directly and the last pixel ends inside the buffer.
    EXPECT_EQ(ii->rows[1] - ii->rows[0], 5);
    EXPECT_EQ(ii->rows[2] - ii->rows[1], 5);
    EXPECT_LE(reinterpret_cast<MByte*>(ii->rows[2] + 5), reinterpret_cast<MByte*>(buf.data()) + bytes);
    // A 65536 by 65536 image and a negative width both give size 0. The builder returns nullptr
    // for the same oversized image and for a null buffer.
    EXPECT_EQ(ImageCharBuffSize(1 << 16, 1 << 16), 0u);
    EXPECT_EQ(ImageIntBuffSize(-1, 5), 0u);
    EXPECT_EQ(makeImageChar_buff(buf.data(), 1 << 16, 1 << 16), nullptr);
    EXPECT_EQ(makeImageChar_buff(nullptr, 2, 2), nullptr);
}

TEST(IntegImage, MatchesBruteForceOnADirtyBuffer) {
    const unsigned seed = 5;
    std::mt19937 rng(seed);
    GrayImage g(13, 9);
    g.randomize(rng);
    Integrals ii(g);  // both buffers were filled with 0x5A bytes first
    // The integral records are one larger each way. Cell (r, c) holds the total over rows below r
    // and columns below c, so row 0 and column 0 must read 0 despite the 0x5A fill.
    for (int r = 0; r <= 9; ++r)
        for (int c = 0; c <= 13; ++c) {
            std::int64_t s = 0, q = 0;
            for (int y = 0; y < r; ++y)
                for (int x = 0; x < c; ++x) {
                    s += g.at(x, y);
                    q += g.at(x, y) * g.at(x, y);
                }
            ASSERT_EQ(ii.sums.get()->rows[r][c], s) << "seed " << seed << " cell " << r << "," << c;
            ASSERT_EQ(ii.squares.get()->rows[r][c], q) << "seed " << seed << " cell " << r << "," << c;
        }
}

TEST(IntegImage, SquaresWrapButWindowsStayExact) {
    // A bright 200x200 patch: the sum of squares (2 601 000 000) passes 2^31.
    GrayImage g(200, 200);
    g.fill(255);
    Integrals ii(g);
    // The full square total, 2601000000, still fits in 32 unsigned bits. The 8x8 window is
    // 64·65025 = 4161600 even though the corner values it is taken from are past 2^31.
    EXPECT_EQ(IntegralWindow(ii.squares.get(), 0, 0, 200, 200), 2601000000u);
    EXPECT_EQ(IntegralWindow(ii.squares.get(), 192, 192, 8, 8), 64u * 65025u);
    EXPECT_EQ(IntegralWindow(ii.sums.get(), 150, 3, 16, 16), 256u * 255u);
    // Without the optional squares only the sums are made.
    IntImage sums(201, 201);
    // A null squares record is allowed, and the sums alone reach 200·200·255 = 10200000.
    IntegImage(g.get(), sums.get(), nullptr);
    EXPECT_EQ(sums.get()->rows[200][200], 200 * 200 * 255);
}

}  // namespace
