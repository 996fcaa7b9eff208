#include "imagekit/block.h"

#include "guarded.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(MirrorFill, ReflectsAboutTheEdgeSample) {
    // Row with left = 2 and valid a b c d in columns 2..5 becomes c b a b c d.
    MUInt8 row[6] = {0, 0, 'a', 'b', 'c', 'd'};
    const MRECT r{2, 0, 6, 1};
    MirrorFill(row, 6, 1, 6, kKindU8, &r);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 6), "cbabcd");
}

TEST(MirrorFill, WholeValidAreaChangesNothingAndWideKindsAreSkipped) {
    std::vector<MUInt8> b(16 * 4);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<MUInt8>(i);
    const auto before = b;
    const MRECT all{0, 0, 16, 4};
    MirrorFill(b.data(), 16, 4, 16, kKindU8, &all);
    EXPECT_EQ(b, before);
    const MRECT inner{4, 1, 12, 3};
    MirrorFill(b.data(), 16, 4, 16, kKindU16, &inner);
    EXPECT_EQ(b, before);
}

TEST(MirrorFill, BordersAndLimitedBottom) {
    // Valid rows 1..2 (height 2) in a block with a bottom border of 5: only 2 rows below are
    // filled, from rows bottom - 2 and bottom - 3.
    const int W = 5, H = 8;
    std::vector<MUInt8> b(W * H, 0xEE);
    for (int r = 1; r < 3; ++r)
        for (int c = 1; c < 4; ++c) b[r * W + c] = static_cast<MUInt8>(10 * r + c);
    const MRECT v{1, 1, 4, 3};
    MirrorFill(b.data(), W, H, W, kKindU8, &v);
    // Columns: column 0 takes column 2, column 4 takes column 2 (2 * (right - 1) - 4).
    EXPECT_EQ(b[1 * W + 0], 12);
    EXPECT_EQ(b[1 * W + 4], 12);
    // Top: row 0 takes row 2.
    for (int c = 0; c < W; ++c) EXPECT_EQ(b[0 * W + c], b[2 * W + c]);
    // Bottom: rows 3 and 4 take rows 1 and 0; rows 5.. stay.
    for (int c = 0; c < W; ++c) {
        EXPECT_EQ(b[3 * W + c], b[1 * W + c]);
        EXPECT_EQ(b[4 * W + c], b[0 * W + c]);
        EXPECT_EQ(b[5 * W + c], 0xEE);
    }
}

// The valid sample that the mirror (about the edge samples, each occurring once) shows k steps
// before the first of the n valid samples: walks back and forth over them.
int MirroredBefore(int k, int n) {
    int at = 0, dir = 1;
    for (int s = 0; s < k; ++s) {
        if (n == 1) break;
        if (at + dir < 0 || at + dir >= n) dir = -dir;
        at += dir;
    }
    return at;
}

// Any valid rectangle inside any block: nothing outside the block is touched, and the left and
// top borders hold mirrored valid samples, also where they are wider than the valid area (the
// mirror then reflects again at the far edge; one valid sample fills the whole border).
TEST(MirrorFill, RandomRectanglesStayInsideTheBlock) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 2000; ++iter) {
        const int W = 1 + static_cast<int>(rng() % 20), H = 1 + static_cast<int>(rng() % 12);
        const int pitch = W + static_cast<int>(rng() % 4);
        Guarded g(static_cast<std::size_t>(pitch) * (H - 1) + W, rng() % 4);
        g.fill_random(rng);
        MRECT r;
        r.left = static_cast<int>(rng() % W);
        r.right = r.left + 1 + static_cast<int>(rng() % (W - r.left));
        r.top = static_cast<int>(rng() % H);
        r.bottom = r.top + 1 + static_cast<int>(rng() % (H - r.top));
        const auto before = g.copy();
        MirrorFill(g.data(), W, H, pitch, kKindU8, &r);
        ASSERT_TRUE(g.guards_intact()) << "seed 5 iter " << iter;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ASSERT_EQ(g.data()[y * pitch + x], before[y * pitch + x]) << "valid area changed, iter " << iter;
        const int vw = r.right - r.left, vh = r.bottom - r.top;
        for (int y = r.top; y < r.bottom; ++y)
            for (int c = 0; c < r.left; ++c)
                ASSERT_EQ(g.data()[y * pitch + c], before[y * pitch + r.left + MirroredBefore(r.left - c, vw)])
                    << "left border, iter " << iter;
        for (int y = 0; y < r.top; ++y)
            for (int x = r.left; x < r.right; ++x)
                ASSERT_EQ(g.data()[y * pitch + x], before[(r.top + MirroredBefore(r.top - y, vh)) * pitch + x])
                    << "top border, iter " << iter;
    }
}

TEST(Block, InitKeepsCallerDataAndBordersDefaultToZero) {
    MUInt8 mine[64];
    Block b;
    b.data = mine;
    b.pitch = 16;
    EXPECT_EQ(B_Init_Ex(nullptr, &b, kKindS8, 5, 3), kIkOk);
    EXPECT_EQ(b.data, mine);
    EXPECT_EQ(b.pitch, 16);
    EXPECT_EQ(b.kind, kKindS8);
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(b.height, 3);

    ExtBlock e;
    ASSERT_EQ(BE_Init_Ex(nullptr, &e, kKindU8, nullptr, 7, 3), kIkOk);
    EXPECT_EQ(e.width, 7);
    EXPECT_EQ(e.height, 3);
    EXPECT_EQ(e.pitch, 8);
    EXPECT_EQ(e.border, ExtRect{});
    BE_Release(nullptr, &e);
    EXPECT_EQ(e.data, nullptr);
    BE_Release(nullptr, &e);  // an empty block is ignored

    const ExtRect four = SetRectExt(4);
    ExtBlock f;
    ASSERT_EQ(BE_Init_Ex(nullptr, &f, kKindU8, &four, 7, 3), kIkOk);
    EXPECT_EQ(f.width, 15);
    EXPECT_EQ(f.height, 11);
    const Block v = BE_ValidBlock(&f);
    EXPECT_EQ(v.data, f.data + 4 * f.pitch + 4);
    EXPECT_EQ(v.width, 7);
    EXPECT_EQ(v.height, 3);
    BE_Release(nullptr, &f);

    Block big;
    EXPECT_EQ(B_Create(nullptr, &big, kKindU8, 0x7FFFFFF0, 0x7FFFFFF0), kIkErrMemory);
    EXPECT_EQ(big.data, nullptr);
}

TEST(ChunkBlock, LoadMirrorsAboutTheImageEdge) {
    // A 10 x 6 image whose sample is 10 * row + column; a block whose footprint starts at (-3, -2).
    const int IW = 10, IH = 6;
    std::vector<MUInt8> img(IW * IH);
    for (int y = 0; y < IH; ++y)
        for (int x = 0; x < IW; ++x) img[y * IW + x] = static_cast<MUInt8>(10 * y + x);
    ChunkBlock cb;
    const ExtRect ext{3, 2, 1, 1};
    const MInt32 size[2] = {5, 3};
    ASSERT_EQ(CB_Init_Ex(nullptr, &cb, kKindU8, &ext, size, IW, IH), kIkOk);
    CB_LoadBlock(&cb, img.data(), IW, kKindU8, 1, 0);
    auto at = [&](int c, int r) { return cb.data[r * cb.pitch + c]; };
    EXPECT_EQ(at(3, 2), 0);       // image (0, 0)
    EXPECT_EQ(at(0, 2), 3);       // column -3 mirrors column 3
    EXPECT_EQ(at(2, 2), 1);
    EXPECT_EQ(at(3, 0), 20);      // row -2 mirrors row 2
    EXPECT_EQ(at(0, 0), 23);
    EXPECT_EQ(at(8, 5), 35);      // image (5, 3)

    // Moving the valid area keeps the footprint; storing writes only the valid area.
    CB_OffSetValidRect(&cb, 1, 1);
    EXPECT_EQ(cb.border.left, 4);
    EXPECT_EQ(cb.border.top, 3);
    EXPECT_EQ(cb.posX - cb.border.left, -3);
    std::vector<MUInt8> out(IW * IH, 0);
    CB_UpdateValid(&cb, 0, out.data(), IW, kKindU8, 1, 0);
    for (int y = 0; y < IH; ++y)
        for (int x = 0; x < IW; ++x) {
            const bool inside = x >= 1 && x < 1 + (cb.width - cb.border.left - cb.border.right) && y >= 1 &&
                                y < 1 + (cb.height - cb.border.top - cb.border.bottom);
            EXPECT_EQ(out[y * IW + x], inside ? img[y * IW + x] : 0) << x << "," << y;
        }
    CB_Release(nullptr, &cb);
}

TEST(ChunkBlock, AutoMirrorFillAfterOffsetMirrorsAboutTheImageEdge) {
    // Image 8 wide; block footprint columns -2 .. 5; valid area moved to start at image column 2.
    ChunkBlock cb;
    const ExtRect ext{2, 0, 0, 0};
    const MInt32 size[2] = {6, 1};
    ASSERT_EQ(CB_Init_Ex(nullptr, &cb, kKindU8, &ext, size, 8, 1), kIkOk);
    for (int c = 0; c < cb.width; ++c) cb.data[c] = static_cast<MUInt8>(c < 2 ? 0 : 100 + (c - 2));
    CB_OffSetValidRect(&cb, 2, 0);
    CB_AutoMirrorFill(&cb, 0, 0);
    EXPECT_EQ(cb.data[0], 102);  // image column -2 takes column 2
    EXPECT_EQ(cb.data[1], 101);
    CB_Release(nullptr, &cb);
}

TEST(Block, UpdateMovesOneInterleavedChannel) {
    MUInt8 yuyv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // 4 x 2 pixels
    Block b;
    ASSERT_EQ(B_Create(nullptr, &b, kKindU8, 3, 2), kIkOk);
    B_UpdateBlock(&b, yuyv, 8, kKindU8, 2, 0, 1, 0, 1);  // luma of pixels 1..3
    EXPECT_EQ(b.data[0], 3);
    EXPECT_EQ(b.data[2], 7);
    EXPECT_EQ(b.data[b.pitch + 0], 11);
    b.data[1] = 99;
    B_UpdateBlock(&b, yuyv, 8, kKindU8, 2, 0, 1, 0, 0);
    EXPECT_EQ(yuyv[4], 99);
    EXPECT_EQ(yuyv[5], 6);
    B_Release(nullptr, &b);
}

}  // namespace
