/*
 * Checks the luma reduce and expand kernels for packed images of two bytes per pixel against
 * brute-force statements written here. Pack builds a packed image from a luma grid in either byte
 * order, LumaByte finds a pixel's luma byte, and NaiveReduce gives the expected 3x3 reduction. The
 * random tests run each kernel over exact-size guarded buffers at varied alignments and compare
 * every byte. The wrapper tests then drive ReduceYBlock and ExpandYBlock through bordered
 * ChunkBlocks on real images, including planar and odd-sized ones, and check that chroma and
 * pixels outside the window keep their values.
 */
#include "imagekit/block.h"
#include "imagekit/image.h"
#include "imagekit/luma_kernels.h"
#include "imagekit/pyramid_kernels.h"

#include "guarded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Each 4-byte group holds two pixels, luma at bytes 0 and 2 in YUYV order and swapped in Y1VY0U: x
// = 3 gives 6 in YUYV and 4 in Y1VY0U. The result is always even, so the chroma byte beside it is
// LumaByte ^ 1.
int LumaByte(bool y1vy0u, int x) { return y1vy0u ? 4 * (x / 2) + 2 * (1 - (x & 1)) : 4 * (x / 2) + 2 * (x & 1); }

// A packed image whose luma is given by `luma` (w x h) and whose chroma bytes are `chroma`.
std::vector<MUInt8> Pack(const std::vector<int>& luma, int w, int h, bool y1vy0u, MUInt8 chroma = 128) {
    // Every byte starts as the chroma value and only luma bytes are overwritten, so all odd bytes
    // of a row carry chroma.
    std::vector<MUInt8> img(static_cast<std::size_t>(2 * w) * h, chroma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * 2 * w + LumaByte(y1vy0u, x)] = static_cast<MUInt8>(luma[y * w + x]);
    return img;
}

// Expected reduced sample at (x, y): a [1 2 1] by [1 2 1] kernel, weights summing to 16, centred
// on full-size pixel (2x, 2y) and rounded to nearest.
int NaiveReduce(const MUInt8* img, int pitch, bool y1vy0u, int x, int y) {
    // Negative coordinates clamp to 0, so at the top and left edges the missing tap repeats row or
    // column 0; the high side is not clamped, and callers keep it in range with even widths and
    // heights.
    auto L = [&](int c, int r) { return img[std::max(r, 0) * pitch + LumaByte(y1vy0u, std::max(c, 0))]; };
    int s = 0;
    const int wt[3] = {1, 2, 1};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) s += wt[j] * wt[i] * L(2 * x - 1 + i, 2 * y - 1 + j);
    return (s + 8) >> 4;
}

TEST(ReduceLuma, ImpulsesAndConstants) {
    const int w = 12, h = 12;
    for (bool alt : {false, true}) {
        std::vector<int> luma(w * h, 0);
        luma[0] = 160;
        auto img = Pack(luma, w, h, alt);
        std::vector<MUInt8> out(6 * 6, 1);
        auto reduce = alt ? ReduceYBlock_Y1VY0U : ReduceYBlock_YUYV;
        reduce(img.data(), 2 * w, w, h, 0, 6, 0, 6, out.data(), 6);
        // With column -1 and row -1 clamped to 0, the impulse at (0, 0) counts with weight (1+2) x
        // (1+2) = 9: (1440 + 8) >> 4 = 90. out[1], centred on column 2, never reaches it.
        EXPECT_EQ(out[0], 90);
        EXPECT_EQ(out[1], 0);
        std::fill(luma.begin(), luma.end(), 0);
        luma[4 * w + 4] = 160;
        img = Pack(luma, w, h, alt);
        reduce(img.data(), 2 * w, w, h, 0, 6, 0, 6, out.data(), 6);
        // Centred exactly under out(2, 2), the impulse takes the middle weight 4: 640 / 16 = 40;
        // neighbours centred two pixels away miss it.
        EXPECT_EQ(out[2 * 6 + 2], 40);
        EXPECT_EQ(out[2 * 6 + 3], 0);
        EXPECT_EQ(out[3 * 6 + 2], 0);
        std::fill(luma.begin(), luma.end(), 0);
        luma[5 * w + 5] = 160;
        img = Pack(luma, w, h, alt);
        reduce(img.data(), 2 * w, w, h, 0, 6, 0, 6, out.data(), 6);
        for (int j = 2; j <= 3; ++j)
            for (int i = 2; i <= 3; ++i) EXPECT_EQ(out[j * 6 + i], 10);
        std::fill(luma.begin(), luma.end(), 77);
        // Constant luma 77 with chroma bytes of 3 must reduce to 77 everywhere, so no chroma byte
        // may be read.
        img = Pack(luma, w, h, alt, 3);
        reduce(img.data(), 2 * w, w, h, 0, 6, 0, 6, out.data(), 6);
        for (MUInt8 v : out) EXPECT_EQ(v, 77);
    }
}

TEST(ReduceLuma, RandomRegionsBothLayoutsAgree) {
    const unsigned seed = 21;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 600; ++iter) {
        // Even widths 2..68 and heights 2..12 keep every NaiveReduce tap inside the image.
        const int w = 2 * (1 + static_cast<int>(rng() % 34)), h = 2 * (1 + static_cast<int>(rng() % 6));
        std::vector<int> luma(w * h);
        for (auto& v : luma) v = static_cast<int>(rng() % 256);
        // A non-empty window [x0, x1) by [y0, y1) of the half-size output, within w/2 by h/2.
        const int x0 = static_cast<int>(rng() % (w / 2)), x1 = x0 + 1 + static_cast<int>(rng() % (w / 2 - x0));
        const int y0 = static_cast<int>(rng() % (h / 2)), y1 = y0 + 1 + static_cast<int>(rng() % (h / 2 - y0));
        for (bool alt : {false, true}) {
            const auto packed = Pack(luma, w, h, alt, static_cast<MUInt8>(rng()));
            Guarded img(packed.size(), rng() % 4);
            std::memcpy(img.data(), packed.data(), packed.size());
            const int dp = x1 + 1;
            // The destination ends exactly at output (x1 - 1, y1 - 1), with one spare column per
            // row, so a write past the window's last row hits the guards; rng() % 4 varies the
            // start's alignment.
            Guarded dst(static_cast<std::size_t>(dp) * (y1 - 1) + x1, rng() % 4);
            dst.fill_random(rng);
            const auto before = dst.copy();
            (alt ? ReduceYBlock_Y1VY0U : ReduceYBlock_YUYV)(img.data(), 2 * w, w, h, x0, x1, y0, y1, dst.data(), dp);
            for (int y = 0; y < y1; ++y)
                for (int x = 0; x < x1; ++x) {
                    // Outputs left of or above the window must keep their random contents; the
                    // spare column x1 is not checked.
                    const int expect = (x < x0 || y < y0) ? before[y * dp + x] : NaiveReduce(img.data(), 2 * w, alt, x, y);
                    ASSERT_EQ(dst.data()[y * dp + x], expect) << "seed " << seed << " iter " << iter;
                }
            ASSERT_TRUE(img.guards_intact() && dst.guards_intact());
        }
    }
}

TEST(ExpandLuma, WeightsAndChromaUntouched) {
    const int w = 8, h = 4;
    std::vector<int> luma(w * h, 0);
    auto img = Pack(luma, w, h, false, 55);
    std::vector<MUInt8> block(5 * 3, 200);
    const MUInt8 mask[8] = {128, 1, 0, 0, 0, 0, 0, 0};  // cells of 4 x 4 pixels, centred on multiples of 4
    // Cells are 4 x 4 with a mask pitch of 4, and the block is 200 everywhere, so every
    // interpolated value is 200.
    ExpandYBlock_YUYV(img.data(), 2 * w, 0, 8, 0, 4, block.data(), 5, 0, 0, mask, 4, 4, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int m = x < 2 ? 128 : (x < 6 ? 1 : 0);  // group (x & ~1) picks cell (x + 2) / 4
            // Only weight 128 changes luma: (200 * 256 + (0 - 200) * 128 + 128) >> 8 = 100. Rows 2
            // and 3 map to mask row 1, all zero, and weight 1 leaves bytes untouched.
            EXPECT_EQ(img[y * 2 * w + 2 * x], m == 128 && y < 2 ? 100 : 0) << x << "," << y;
            EXPECT_EQ(img[y * 2 * w + 2 * x + 1], 55);
        }
}

struct ExpandCase {
    int w, h, cw, ch;
};

// Both layouts, both kernel sets, random regions (odd starts included) against the statement.
TEST(ExpandLuma, RandomRegionsAgainstStatement) {
    const unsigned seed = 22;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 800; ++iter) {
        // Even cell sizes 2..12; even image sizes 4..62 wide and 4..22 high; region starts may be
        // odd.
        const int cw = 2 * (1 + static_cast<int>(rng() % 6)), ch = 2 * (1 + static_cast<int>(rng() % 6));
        const int w = 2 * (2 + static_cast<int>(rng() % 30)), h = 2 * (2 + static_cast<int>(rng() % 10));
        const int x0 = static_cast<int>(rng() % w), x1 = x0 + 1 + static_cast<int>(rng() % (w - x0));
        const int y0 = static_cast<int>(rng() % h), y1 = y0 + 1 + static_cast<int>(rng() % (h - y0));
        // One block sample per 2 x 2 group plus one extra row and column, since each group also
        // reads its right and lower neighbours b, c and d.
        const int bw = w / 2 + 1, bh = h / 2 + 1;
        std::vector<MUInt8> block(bw * bh);
        for (auto& v : block) v = static_cast<MUInt8>(rng());
        // Enough cells for the largest index (gx + cw/2) / cw; a third of the weights come from
        // 0..2 to exercise the m > 1 threshold.
        const int mw = w / cw + 2, mh = h / ch + 2;
        std::vector<MUInt8> mask(mw * mh);
        for (auto& v : mask) v = static_cast<MUInt8>(rng() % 3 == 0 ? rng() % 3 : rng());
        for (bool alt : {false, true})
            for (bool fastSet : {false, true}) {
                Guarded img(static_cast<std::size_t>(2 * w) * h, rng() % 4);
                img.fill_random(rng);
                const auto before = img.copy();
                auto fn = alt ? (fastSet ? ExpandYBlock_Y1VY0U : ExpandYBlock_Y1VY0U_C)
                              : (fastSet ? ExpandYBlock_YUYV : ExpandYBlock_YUYV_C);
                fn(img.data(), 2 * w, x0, x1, y0, y1, block.data(), bw, 0, 0, mask.data(), mw, cw, ch);
                // Fast-set rounding applies only from the start of the first cell centred at or
                // past x0 to the start of the cell centred on the last multiple of cw not past x1:
                // cw = 8, x0 = 3, x1 = 30 gives ax = 4, bx = 20. A negative start moves to cw/2.
                const int ax0 = ((x0 + cw - 1) / cw) * cw - cw / 2, ax = ax0 < 0 ? cw / 2 : ax0;
                const int bx = (x1 / cw) * cw - cw / 2;
                const int ay0 = ((y0 + ch - 1) / ch) * ch - ch / 2, ay = ay0 < 0 ? ch / 2 : ay0;
                const int by = (y1 / ch) * ch - ch / 2;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int gx = x & ~1, gy = y & ~1;
                        const int byteIdx = y * 2 * w + LumaByte(alt, x);
                        const int old = before[byteIdx];
                        int expect = old;
                        // The region widens to whole 2 x 2 groups: x0 rounds down to even and x1
                        // up, so x0 = 3, x1 = 6 covers pixels 2..5.
                        const bool inRegion = gx >= (x0 & ~1) && gx < ((x1 + 1) & ~1) && gy >= (y0 & ~1) && gy < ((y1 + 1) & ~1);
                        // Each group takes the weight of the cell whose centre is nearest, with
                        // cells centred on multiples of cw and ch.
                        const int m = mask[((gy + ch / 2) / ch) * mw + (gx + cw / 2) / cw];
                        if (inRegion && m > 1) {
                            const int a = block[(gy / 2) * bw + gx / 2], b = block[(gy / 2) * bw + gx / 2 + 1];
                            const int c = block[(gy / 2 + 1) * bw + gx / 2], d = block[(gy / 2 + 1) * bw + gx / 2 + 1];
                            const bool interior = fastSet && cw >= 8 && ch >= 8 && gx >= ax && gx < bx && gy >= ay && gy < by;
                            int e = a;
                            if ((x & 1) && !(y & 1)) e = (a + b + 1) >> 1;
                            if (!(x & 1) && (y & 1)) e = (a + c + 1) >> 1;
                            if ((x & 1) && (y & 1))
                                e = interior ? (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1 : (a + b + c + d + 2) >> 2;
                            // Blends towards e with weight m out of 256, rounded; m of 0 or 1
                            // leaves the byte untouched.
                            expect = (e * 256 + (old - e) * (256 - m) + 128) >> 8;
                        }
                        ASSERT_EQ(img.data()[byteIdx], expect) << "seed " << seed << " iter " << iter;
                        // Chroma keeps its value everywhere, inside the region or not.
                        const int chromaIdx = y * 2 * w + (LumaByte(alt, x) ^ 1);
                        ASSERT_EQ(img.data()[chromaIdx], before[chromaIdx]);
                    }
                ASSERT_TRUE(img.guards_intact());
            }
    }
}

TEST(LumaWrappers, ReduceAndExpandThroughChunkBlocks) {
    const int W = 20, H = 12;
    std::mt19937 rng(23);
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtYUYV, W, H), kIkOk);
    for (int i = 0; i < img.pitch[0] * H; ++i) img.data[i] = static_cast<MUInt8>(rng());
    // Half-size chunk block over half-size plane 10 x 6, window at (2, 1) of 6 x 4, borders 2.
    ChunkBlock cb;
    const ExtRect two = SetRectExt(2);
    const MInt32 size[2] = {6, 4};
    // The window sits at (2, 1) with 2-sample borders, so block row 0 lies over half-plane row -1.
    ASSERT_EQ(CB_Init_Ex(nullptr, &cb, kKindU8, &two, size, W / 2, H / 2), kIkOk);
    cb.posX = 2;
    cb.posY = 1;
    ASSERT_EQ(ReduceYBlock(nullptr, &cb, &img), 0);
    for (int r = 0; r < cb.height; ++r)
        for (int c = 0; c < cb.width; ++c) {
            // Half-plane coordinate of block sample (c, r); samples off the half plane have no
            // NaiveReduce counterpart and are skipped.
            const int px = cb.posX - cb.border.left + c, py = cb.posY - cb.border.top + r;
            if (px < 0 || py < 0 || px >= W / 2 || py >= H / 2) continue;
            ASSERT_EQ(cb.data[r * cb.pitch + c], NaiveReduce(img.data, img.pitch[0], false, px, py)) << c << "," << r;
        }
    // The block's row 0 lies over half-plane row -1 and mirrors row 1 (block row 2).
    for (int c = 0; c < cb.width; ++c) EXPECT_EQ(cb.data[c], cb.data[2 * cb.pitch + c]);

    // Full mask weight writes the bilinear expansion into the window, luma only.
    std::vector<MUInt8> maskData(16 * 16, 255);
    MASK mask;
    mask.data = maskData.data();
    mask.pitch = 16;
    std::vector<MUInt8> before(img.data, img.data + img.pitch[0] * H);
    // Cells of 2 x 2, every weight 255.
    ASSERT_EQ(ExpandYBlock(&img, &cb, 2, 2, &mask), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The 6 x 4 window at (2, 1) covers full-size pixels 4..15 by 2..9; luma outside it
            // and chroma everywhere must be unchanged.
            const bool inside = x >= 4 && x < 16 && y >= 2 && y < 10;
            const int lb = y * img.pitch[0] + 2 * x;
            if (!inside) {
                EXPECT_EQ(img.data[lb], before[lb]);
            }
            EXPECT_EQ(img.data[lb + 1], before[lb + 1]);
        }
    // At the window's first pixel (4, 2), an even-even position, the output must equal exactly the
    // block sample just inside the borders.
    const int a = cb.data[(0 + 2) * cb.pitch + (0 + 2)];
    EXPECT_EQ(img.data[2 * img.pitch[0] + 2 * 4], a);

    InteriorImage rgb;
    ASSERT_EQ(ImgCreate(nullptr, &rgb, kFmtRGB888, 4, 4), kIkOk);
    // A three-byte RGB image is refused by both wrappers with kIkErrFormat.
    EXPECT_EQ(ReduceYBlock(nullptr, &cb, &rgb), kIkErrFormat);
    EXPECT_EQ(ExpandYBlock(&rgb, &cb, 2, 2, &mask), kIkErrFormat);
    ImgRelease(nullptr, &rgb);
    CB_Release(nullptr, &cb);
    ImgRelease(nullptr, &img);
}

TEST(LumaWrappers, PlanarImagesUseThePlaneKernels) {
    const int W = 16, H = 8;
    InteriorImage img;
    ASSERT_EQ(ImgCreate(nullptr, &img, kFmtI420, W, H), kIkOk);
    for (int i = 0; i < W * H; ++i) img.data[i] = static_cast<MUInt8>(i * 7);
    ChunkBlock cb;
    const MInt32 size[2] = {W / 2, H / 2};
    const ExtRect one = SetRectExt(1);
    // Border 1 around the whole 8 x 4 half plane, so inner sample (c, r) sits at block (c + 1, r +
    // 1).
    ASSERT_EQ(CB_Init_Ex(nullptr, &cb, kKindU8, &one, size, W / 2, H / 2), kIkOk);
    ASSERT_EQ(ReduceYBlock(nullptr, &cb, &img), 0);
    std::vector<MUInt8> direct(W / 2 * H / 2);
    // Reduces the first W * H bytes, the luma plane, at pitch W into an unbordered buffer.
    ReduceBlock(nullptr, img.data, W, W, H, 0, W / 2, 0, H / 2, direct.data(), W / 2, kKindU8);
    // The last row and column may differ: whether the aligned fast path runs depends on where
    // the destination lies (documented), and here one destination is aligned and the other not.
    for (int r = 0; r < H / 2 - 1; ++r)
        for (int c = 0; c < W / 2 - 1; ++c) EXPECT_EQ(cb.data[(r + 1) * cb.pitch + c + 1], direct[r * (W / 2) + c]);
    CB_Release(nullptr, &cb);
    ImgRelease(nullptr, &img);
}

// Odd image sizes: the wrappers stay inside the image whatever the block covers.
TEST(LumaWrappers, OddSizesStayInsideTheImage) {
    std::mt19937 rng(24);
    for (int W = 2; W <= 67; ++W)
        for (int H = 2; H <= 7; ++H)
        for (std::size_t al = 0; al < 4; ++al) {
            // Pitch is 2W rounded up to a multiple of 4; the guarded buffer is exactly pitch * H,
            // offset by 0..3.
            const int pitch = (2 * W + 3) & ~3;
            Guarded buf(static_cast<std::size_t>(pitch) * H, al);
            buf.fill_random(rng);
            InteriorImage img;
            img.width = W;
            img.height = H;
            img.format = kFmtYUYV;
            img.pitch[0] = pitch;
            // The pixels belong to the guarded buffer, so this image is never passed to
            // ImgRelease.
            img.data = buf.data();
            ChunkBlock cb;
            const ExtRect b = SetRectExt(2);
            // For odd W or H the half-size plane rounds up, so the block's last column or row and
            // its borders lie partly past the image; the wrappers must keep their reads and writes
            // inside it.
            const MInt32 size[2] = {(W + 1) / 2, (H + 1) / 2};
            ASSERT_EQ(CB_Init_Ex(nullptr, &cb, kKindU8, &b, size, (W + 1) / 2, (H + 1) / 2), kIkOk);
            ASSERT_EQ(ReduceYBlock(nullptr, &cb, &img), 0);
            std::vector<MUInt8> maskData(64 * 64, 200);
            MASK mask;
            mask.data = maskData.data();
            mask.pitch = 64;
            // Weight 200 in 4 x 4 cells; the 64 x 64 mask covers every cell index for W up to 67.
            ASSERT_EQ(ExpandYBlock(&img, &cb, 4, 4, &mask), 0);
            ASSERT_TRUE(buf.guards_intact()) << W << "x" << H;
            CB_Release(nullptr, &cb);
        }
}

}  // namespace
