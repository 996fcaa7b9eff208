/*
 * Tests afResize, which scales an AfMat into a destination of another size by nearest-neighbour or
 * bilinear sampling and takes its column tables from a pool. Hand-made rows pin down the edge
 * handling. Random images of up to 23 by 23 pixels with 1 to 4 channels are checked against the
 * per-pixel formulas nearestIndex and bilinearAt written here. Further cases cover same-size
 * copies, elements wider than one byte, and refusals that leave the destination alone.
 */
#include "detect/base/resize.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"
#include "detect/base/test_images.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A one-row 8-bit image holding the given values, each truncated to a byte.
Gray8 row(std::initializer_list<int> values) {
    Gray8 im(static_cast<MInt32>(values.size()), 1);
    int x = 0;
    for (int v : values) im.at(x++, 0) = static_cast<MUInt8>(v);
    return im;
}

std::vector<int> rowOf(const Gray8& im, MInt32 y = 0) {
    std::vector<int> out;
    for (MInt32 x = 0; x < im.width; ++x) out.push_back(im.at(x, y));
    return out;
}

TEST(AfResize, NearestAndBilinearRowsByHand) {
    MemPool pool(1 << 16);
    {
        // Halving 4 columns: nearestIndex picks source columns 0 and 2, and bilinear samples at
        // exactly 0.0 and 2.0, so both give 10 and 30.
        Gray8 src = row({10, 20, 30, 40}), nn(2, 1), bl(2, 1);
        AfMat s = src.view(AF_8U), a = nn.view(AF_8U), b = bl.view(AF_8U);
        EXPECT_EQ(afResize(pool.handle(), &s, &a, AF_INTER_NN), AF_OK);
        EXPECT_EQ(afResize(pool.handle(), &s, &b, AF_INTER_LINEAR), AF_OK);
        EXPECT_EQ(rowOf(nn), (std::vector<int>{10, 30}));
        EXPECT_EQ(rowOf(bl), (std::vector<int>{10, 30}));
    }
    {
        // Columns 2 and 3 sample the last source column: vertical interpolation only.
        Gray8 src = row({0, 100}), bl(4, 1);
        AfMat s = src.view(AF_8U), b = bl.view(AF_8U);
        EXPECT_EQ(afResize(pool.handle(), &s, &b, AF_INTER_LINEAR), AF_OK);
        // Column 1 samples at 0.5, so the weight is 128. That gives 100 * 128 = 12800, and (12800
        // * 256 + 32768) >> 16 = 50.
        EXPECT_EQ(rowOf(bl), (std::vector<int>{0, 50, 100, 100}));
    }
    {
        // A one-row source is its own second interpolation row, whatever the output height.
        Gray8 src = row({0, 100}), bl(4, 3);
        AfMat s = src.view(AF_8U), b = bl.view(AF_8U);
        EXPECT_EQ(afResize(pool.handle(), &s, &b, AF_INTER_LINEAR), AF_OK);
        for (MInt32 y = 0; y < 3; ++y) EXPECT_EQ(rowOf(bl, y), (std::vector<int>{0, 50, 100, 100}));
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfResize, SameSizeCopiesWithEitherFlagAndAnyPitch) {
    std::mt19937 rng(5);
    for (const MInt32 flag : {AF_INTER_NN, AF_INTER_LINEAR}) {
        for (const MInt32 h : {1, 4}) {
            Gray8 src(7, h, 3, 5), dst(7, h, 3, 1);
            fillRandom(src, rng, 0, 255);
            AfMat s = src.view(AF_8U), d = dst.view(AF_8U);
            // A null pool handle is accepted for same-size calls with either flag.
            ASSERT_EQ(afResize(nullptr, &s, &d, flag), AF_OK);
            EXPECT_TRUE(dst.sameContent(src)) << "flag " << flag << " height " << h;
            // Nothing beyond the rows' pixels is written.
            EXPECT_EQ(dst.px.back(), 0);
        }
    }
}

// Straightforward per-pixel formulas of the two samplings.
int nearestIndex(int i, int m, int n) { return std::min((2 * m * i + n - 1) / (2 * n), m - 1); }

// Fixed-point bilinear sample. The fractions become weights ax and ay in 0..256, the horizontal
// blend keeps 8 extra bits and the vertical blend 8 more, so rounding adds 32768 before the shift
// by 16.
MUInt8 bilinearAt(const Gray8& src, int dw, int dh, int x, int y, int c) {
    const float fx = static_cast<float>(x) * static_cast<float>(src.width) / static_cast<float>(dw);
    const float fy = static_cast<float>(y) * static_cast<float>(src.height) / static_cast<float>(dh);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const int ax = static_cast<int>((fx - static_cast<float>(ix)) * 256.0f + 0.5f);
    const int ay = static_cast<int>((fy - static_cast<float>(iy)) * 256.0f + 0.5f);
    // The lower row is clamped to the last one, so a one-row source interpolates with itself.
    const int iy1 = std::min(iy + 1, src.height - 1);
    // At or past the last column there is no right neighbour, so only the vertical blend is used,
    // with 8 fraction bits and a rounding of 128.
    if (ix >= src.width - 1) {
        const int a = src.at(ix, iy, c), p = src.at(ix, iy1, c);
        return static_cast<MUInt8>((a * 256 + (p - a) * ay + 128) >> 8);
    }
    const int a = src.at(ix, iy, c), b = src.at(ix + 1, iy, c), p = src.at(ix, iy1, c), q = src.at(ix + 1, iy1, c);
    const int top = a * 256 + (b - a) * ax, bottom = p * 256 + (q - p) * ax;
    return static_cast<MUInt8>((top * 256 + (bottom - top) * ay + 32768) >> 16);
}

TEST(AfResize, AgreesWithPerPixelFormulasOnRandomImages) {
    for (const unsigned seed : {21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u}) {
        std::mt19937 rng(seed);
        auto dim = [&] { return 1 + static_cast<MInt32>(rng() % 23); };
        const MInt32 sw = dim(), sh = dim(), dw = dim(), dh = dim(), cn = 1 + static_cast<MInt32>(rng() % 4);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << sw << "x" << sh << " -> " << dw << "x" << dh
                                        << " channels " << cn);
        Gray8 src(sw, sh, cn), nn(dw, dh, cn), bl(dw, dh, cn);
        fillRandom(src, rng, 0, 255);
        AfMat s = src.view(AF_8U), a = nn.view(AF_8U), b = bl.view(AF_8U);
        // A fresh pool for each seed; both resize calls must give all their memory back.
        MemPool pool(1 << 16);
        ASSERT_EQ(afResize(pool.handle(), &s, &a, AF_INTER_NN), AF_OK);
        ASSERT_EQ(afResize(pool.handle(), &s, &b, AF_INTER_LINEAR), AF_OK);
        for (MInt32 y = 0; y < dh; ++y) {
            for (MInt32 x = 0; x < dw; ++x) {
                for (MInt32 c = 0; c < cn; ++c) {
                    const bool same = sw == dw && sh == dh;
                    // nearestIndex is floor((2 m i + n - 1) / (2 n)), capped at m - 1; for 5
                    // columns into 3, column 1 maps to (10 + 2) / 6 = 2. Equal sizes are expected
                    // to copy unchanged.
                    const MUInt8 expectNN = same ? src.at(x, y, c) : src.at(nearestIndex(x, sw, dw), nearestIndex(y, sh, dh), c);
                    const MUInt8 expectBL = same ? src.at(x, y, c) : bilinearAt(src, dw, dh, x, y, c);
                    ASSERT_EQ(nn.at(x, y, c), expectNN) << x << "," << y << "," << c;
                    ASSERT_EQ(bl.at(x, y, c), expectBL) << x << "," << y << "," << c;
                }
            }
        }
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
}

TEST(AfResize, NearestNeighbourCopiesWholeElementsOfAnySize) {
    // 64-bit floats (8 bytes) and 3-channel floats (12 bytes) go through the byte-copy loop.
    for (const MInt32 type : {AF_64FC1, AF_MAKETYPE(AF_32F, 3), AF_16SC1, AF_32FC1}) {
        const MInt32 e = afElemSize(type);
        // The source is 3 rows by 5 columns and the destination 2 by 3, both packed; the byte
        // pattern i * 7 + 1 gives each element distinct contents.
        std::vector<MUInt8> src(5 * 3 * static_cast<std::size_t>(e)), dst(3 * 2 * static_cast<std::size_t>(e));
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<MUInt8>(i * 7 + 1);
        AfMat s, d;
        afInitMatHeader(&s, 3, 5, type, src.data(), 0);
        afInitMatHeader(&d, 2, 3, type, dst.data(), 0);
        ASSERT_EQ(afResize(nullptr, &s, &d, AF_INTER_NN), AF_OK);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                // The expected element is row nearestIndex(y, 3, 2), column nearestIndex(x, 5, 3)
                // of the packed source.
                const MUInt8* from = src.data() + (nearestIndex(y, 3, 2) * 5 + nearestIndex(x, 5, 3)) * e;
                EXPECT_EQ(std::memcmp(dst.data() + (y * 3 + x) * e, from, static_cast<std::size_t>(e)), 0) << type;
            }
        }
    }
}

TEST(AfResize, RefusesWhatItCannotDoAndLeavesTheDestination) {
    Gray8 src(8, 8), dst(4, 4);
    std::fill(dst.px.begin(), dst.px.end(), 77);
    TestImage<float> fsrc(8, 8), fdst(4, 4);
    AfMat s = src.view(AF_8U), d = dst.view(AF_8U), fs = fsrc.view(AF_32F), fd = fdst.view(AF_32F);
    // An 8-bit source with a float destination is an argument error, while float bilinear resizing
    // is reported as unsupported.
    EXPECT_EQ(afResize(nullptr, &s, &fd, AF_INTER_NN), AF_ERR_ARGUMENT);
    EXPECT_EQ(afResize(nullptr, &fs, &fd, AF_INTER_LINEAR), AF_ERR_UNSUPPORTED);
    EXPECT_EQ(afResize(nullptr, nullptr, &d, AF_INTER_NN), AF_ERR_ARGUMENT);
    MemPool tiny(24);  // no room for the column tables
    EXPECT_EQ(afResize(tiny.handle(), &s, &d, AF_INTER_NN), AF_ERR_MEMORY);
    EXPECT_EQ(afResize(tiny.handle(), &s, &d, AF_INTER_LINEAR), AF_ERR_MEMORY);
    // Every refusal, including both memory failures, leaves each destination byte at 77.
    EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](MUInt8 v) { return v == 77; }));
}

}  // namespace
