/*
 * Tests the block pyramid: level and border sizes, placing the window in a plane, analysis and
 * synthesis round trips, cleanup after a failed creation, and single reduce and expand steps. Each
 * test follows the same order: PB_CreateFrame, PB_Create, PB_SetPosEx or PB_SetPos, loading level
 * 0, then PB_Analysis and PB_Synthesis. The Pyramid wrapper releases the pyramid when it leaves
 * scope, including when an ASSERT returns early.
 */
#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "platform/pool_ptr.h"

#include "poison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The valid area is the block's size without its borders on both sides.
int ValidW(const ChunkBlock& b) { return b.width - b.border.left - b.border.right; }
int ValidH(const ChunkBlock& b) { return b.height - b.border.top - b.border.bottom; }
// A block's data starts at plane position (posX - border.left, posY - border.top). For example,
// with posX 10 and border.left 2, plane column 10 is data column 2.
MUInt8& At(const ChunkBlock& b, int px, int py) {  // sample at plane position
    return b.data[(py - (b.posY - b.border.top)) * b.pitch + (px - (b.posX - b.border.left))];
}

struct Pyramid {
    // The pyramid is released with a null pool, matching the null pool these tests create it with.
    PyramidBlock pb;
    ~Pyramid() { PB_Release(nullptr, &pb); }
};

TEST(BlockPyramid, LevelSizesAndPlaneSizes) {
    Pyramid p;
    ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 3), kIkOk);
    const MInt32 chunk[2] = {7, 5};
    ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 13, 9, chunk, nullptr, nullptr, 3, 1), kIkOk);
    // Each level halves, rounding up: the 7-wide chunk goes 7, 4, 2 and the 13-wide image goes 13,
    // 7, 4. Heights go 5, 3, 2 and 9, 5, 3.
    const int w[3] = {7, 4, 2}, h[3] = {5, 3, 2}, W[3] = {13, 7, 4}, H[3] = {9, 5, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.pb.gauss[i].width, w[i]);
        EXPECT_EQ(p.pb.gauss[i].height, h[i]);
        EXPECT_EQ(p.pb.gauss[i].imageWidth, W[i]);
        EXPECT_EQ(p.pb.gauss[i].imageHeight, H[i]);
        if (i < 2) {
            // Three levels have two detail levels, and these are signed where the Gaussian levels
            // are unsigned.
            EXPECT_EQ(p.pb.detail[i].kind, kKindS8);
        }
    }
    // Framing again changes nothing.
    ChunkBlock* g = p.pb.gauss;
    // A second frame call succeeds but keeps the existing level array and the level count of 3,
    // not 5.
    EXPECT_EQ(PB_CreateFrame(nullptr, &p.pb, 5), kIkOk);
    EXPECT_EQ(p.pb.gauss, g);
    EXPECT_EQ(p.pb.levels, 3);
}

TEST(BlockPyramid, BorderRules) {
    struct Case {
        ExtRect g;
        bool hasDetail;
        ExtRect d;
        ExtRect expect[4];
    };
    // In the second case the first two members halve rounding down and the last two rounding up (3
    // to 1 and 2, then 0 and 1). In the first case the values stop at the detail border: 8, 4, 2,
    // 2.
    const Case cases[] = {
        {{8, 8, 8, 8}, true, {2, 2, 2, 2}, {{8, 8, 8, 8}, {4, 4, 4, 4}, {2, 2, 2, 2}, {2, 2, 2, 2}}},
        {{3, 3, 3, 3}, false, {}, {{3, 3, 3, 3}, {1, 1, 2, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        Pyramid p;
        ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 4), kIkOk);
        ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 40, 40, nullptr, &c.g, c.hasDetail ? &c.d : nullptr, 4, 1), kIkOk);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p.pb.gauss[i].border, c.expect[i]) << i;
            if (i < 3) {
                // Every detail level keeps the detail border as given, and with no detail border
                // given it is expected to be all zero.
                EXPECT_EQ(p.pb.detail[i].border, c.d);
            }
        }
    }
}

TEST(BlockPyramid, PlacementAndMoves) {
    Pyramid p;
    ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 3), kIkOk);
    const MInt32 chunk[2] = {10, 10};
    const ExtRect two = SetRectExt(2);
    ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 40, 30, chunk, &two, &two, 3, 1), kIkOk);
    PB_SetPosEx(&p.pb, 6, 4, 10, 10, 40, 30);
    // Positions halve, rounding down, per level: x 6 gives 3, then 1, and y 4 gives 2 at level 1.
    EXPECT_EQ(p.pb.gauss[1].posX, 3);
    EXPECT_EQ(p.pb.gauss[2].posX, 1);
    EXPECT_EQ(p.pb.detail[1].posY, 2);
    PB_SetPosEx(&p.pb, 36, 0, 10, 10, 40, 30);
    // At x 36 only 4 of the plane's 40 columns remain, so the valid width shrinks to 4. The full
    // width adds the two 2-sample borders.
    EXPECT_EQ(ValidW(p.pb.gauss[0]), 4);
    EXPECT_EQ(ValidW(p.pb.detail[0]), 4);
    EXPECT_EQ(ValidW(p.pb.gauss[0]) + 4, p.pb.gauss[0].width);
    // PB_SetPos keeps sizes that fit and never grows a block back.
    PB_SetPosEx(&p.pb, 0, 0, 10, 10, 40, 30);
    const int w0 = p.pb.gauss[0].width;
    // The window 4 to 14 still fits in the plane, so the width stays as it was.
    PB_SetPos(&p.pb, 4, 0);
    EXPECT_EQ(p.pb.gauss[0].width, w0);
    PB_SetPos(&p.pb, 34, 0);
    // At x 34 only 6 columns remain, and moving back to 0 keeps that smaller width.
    EXPECT_EQ(ValidW(p.pb.gauss[0]), 6);
    PB_SetPos(&p.pb, 0, 0);
    EXPECT_EQ(ValidW(p.pb.gauss[0]), 6);

    // A window of odd size keeps the coarse sample over its last column: 9 wide covers 5, then 3.
    Pyramid q;
    ASSERT_EQ(PB_CreateFrame(nullptr, &q.pb, 3), kIkOk);
    ASSERT_EQ(PB_Create(nullptr, &q.pb, kKindU8, 9, 9, nullptr, nullptr, nullptr, 3, 1), kIkOk);
    PB_SetPosEx(&q.pb, 0, 0, 9, 9, 9, 9);
    // Without a chunk the window is the whole 9-wide plane, and the coarse levels round up: 9
    // gives 5, then 3.
    EXPECT_EQ(ValidW(q.pb.gauss[1]), 5);
    EXPECT_EQ(ValidW(q.pb.gauss[2]), 3);
}

TEST(BlockPyramid, OneLevelHasNoDetail) {
    Pyramid p;
    ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 1), kIkOk);
    ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 8, 8, nullptr, nullptr, nullptr, 1, 1), kIkOk);
    // Rows are written through the pitch, so the values 0 to 63 land only in the block's 8 by 8
    // area.
    for (int i = 0; i < 64; ++i) p.pb.gauss[0].data[(i / 8) * p.pb.gauss[0].pitch + i % 8] = static_cast<MUInt8>(i);
    EXPECT_EQ(PB_Analysis(nullptr, &p.pb, nullptr), kIkOk);
    EXPECT_EQ(PB_Synthesis(nullptr, &p.pb), kIkOk);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p.pb.gauss[0].data[(i / 8) * p.pb.gauss[0].pitch + i % 8], i);
}

TEST(BlockPyramid, CreationFailureIsReleasable) {
    MemPool pool(2048);
    PyramidBlock pb;
    ASSERT_EQ(PB_CreateFrame(pool.handle(), &pb, 4), kIkOk);
    const ExtRect g = SetRectExt(8);
    // A 64 by 64 plane with 8-sample borders on four levels does not fit in the 2048-byte pool, so
    // creation must fail partway through.
    EXPECT_EQ(PB_Create(pool.handle(), &pb, kKindU8, 64, 64, nullptr, &g, nullptr, 4, 1), kIkErrMemory);
    // Releasing after the failure must free whatever was already allocated and reset the frame, as
    // the checks below show.
    PB_Release(pool.handle(), &pb);
    EXPECT_EQ(pb.gauss, nullptr);
    EXPECT_EQ(pb.levels, 0);
    // Everything went back to the pool: one block of nearly all of it fits again.
    void* big = MMemAlloc(pool.handle(), 2048 - 64);
    EXPECT_NE(big, nullptr);
    MMemFree(pool.handle(), big);
}

// Fills Gaussian level 0 from a plane (borders from the plane, mirrored beyond it).
void Load(PyramidBlock& pb, std::vector<MUInt8>& plane, int W) {
    ChunkBlock& g = pb.gauss[0];
    CB_LoadBlock(&g, plane.data(), W, kKindU8, 1, 0);
}

struct Geometry {
    // The plane's size, the level count, the Gaussian and detail border widths, and the flag given
    // to PB_Create's last argument.
    int W, H, levels, gb, db, share;
};

// Analysis then synthesis gives level 0 back exactly (no saturation: values within 127), shared
// or not, PB_Synthesis or CB_Synthesis level by level; the coarse levels are Gaussian copies.
TEST(BlockPyramid, RoundTripIsExact) {
    // A fixed seed makes every iteration repeatable, and the seed is printed with each failure.
    const unsigned seed = 41;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 300; ++iter) {
        // The ranges are width 1 to 60, height 1 to 40, levels 1 to 5, Gaussian border 0 to 9,
        // detail border 0 to 3, and the flag 0 or 1.
        const Geometry g{1 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 5),
                         static_cast<int>(rng() % 10), static_cast<int>(rng() % 4), static_cast<int>(rng() % 2)};
        std::vector<MUInt8> plane(g.W * g.H);
        // Samples range over 64 to 191, so any difference between two of them lies within ±127.
        for (auto& v : plane) v = static_cast<MUInt8>(64 + rng() % 128);
        Pyramid p;
        ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, g.levels), kIkOk);
        const ExtRect gb = SetRectExt(g.gb), db = SetRectExt(g.db);
        ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, g.W, g.H, nullptr, &gb, &db, g.levels, g.share), kIkOk);
        // The poison value changes every two iterations (0x00 for iterations 0 and 1, 0xFF for 2
        // and 3), so each synthesis path below meets both values.
        PoisonPyramid(p.pb, (iter / 2) % 2 ? 0xFF : 0x00);
        PB_SetPosEx(&p.pb, 0, 0, g.W, g.H, g.W, g.H);
        Load(p.pb, plane, g.W);
        std::vector<ExtBlock> copies(g.levels);
        for (int i = 0; i < g.levels; ++i) {
            const ChunkBlock& b = p.pb.gauss[i];
            // Each copy has its level's borders and valid size, with at least one sample so that
            // empty levels still get a block.
            ASSERT_EQ(BE_Init_Ex(nullptr, &copies[i], kKindU8, &b.border, std::max(1, ValidW(b)), std::max(1, ValidH(b))), kIkOk);
        }
        ASSERT_EQ(PB_Analysis(nullptr, &p.pb, copies.data()), kIkOk);
        // Copy 0 holds the loaded plane.
        for (int y = 0; y < g.H; ++y)
            for (int x = 0; x < g.W; ++x)
                ASSERT_EQ(copies[0].data[(y + copies[0].border.top) * copies[0].pitch + x + copies[0].border.left],
                          plane[y * g.W + x]);
        if (iter % 2 == 0) {
            ASSERT_EQ(PB_Synthesis(nullptr, &p.pb), kIkOk);
        } else {
            // Going from the coarsest level down, each finer Gaussian level is rebuilt from the
            // next coarser level and its detail.
            for (int i = g.levels - 1; i >= 1; --i)
                ASSERT_EQ(CB_Synthesis(nullptr, &p.pb.gauss[i - 1], &p.pb.detail[i - 1], &p.pb.gauss[i]), kIkOk);
        }
        for (int y = 0; y < g.H; ++y)
            for (int x = 0; x < g.W; ++x)
                ASSERT_EQ(At(p.pb.gauss[0], x, y), plane[y * g.W + x])
                    << "seed " << seed << " iter " << iter << " at " << x << "," << y;
        // Rebuilt coarse levels equal the Gaussian copies taken during analysis, valid areas.
        for (int i = 1; i + 1 < g.levels; ++i) {
            const ChunkBlock& b = p.pb.gauss[i];
            for (int y = 0; y < ValidH(b); ++y)
                for (int x = 0; x < ValidW(b); ++x)
                    ASSERT_EQ(At(b, x, y), copies[i].data[(y + copies[i].border.top) * copies[i].pitch + x + copies[i].border.left])
                        << "seed " << seed << " iter " << iter << " level " << i;
        }
        // The copies are released on every iteration, since their sizes change from one iteration
        // to the next.
        for (auto& c : copies) BE_Release(nullptr, &c);
    }
}

// Separate detail memory changes only memory use: the details equal a shared pyramid's.
TEST(BlockPyramid, SharedAndSeparateDetailsAgree) {
    std::mt19937 rng(42);
    for (int iter = 0; iter < 50; ++iter) {
        const int W = 4 + static_cast<int>(rng() % 40), H = 4 + static_cast<int>(rng() % 30);
        std::vector<MUInt8> plane(W * H);
        for (auto& v : plane) v = static_cast<MUInt8>(64 + rng() % 128);  // no saturation
        const ExtRect gb = SetRectExt(2 * static_cast<int>(rng() % 5)), db = SetRectExt(static_cast<int>(rng() % 4));
        Pyramid a, b;
        for (Pyramid* p : {&a, &b}) {
            ASSERT_EQ(PB_CreateFrame(nullptr, &p->pb, 3), kIkOk);
            // Pyramid a passes 1 and b passes 0 for the flag, and each gets a different poison, so
            // memory read before it is written would show up as a difference.
            ASSERT_EQ(PB_Create(nullptr, &p->pb, kKindU8, W, H, nullptr, &gb, &db, 3, p == &a), kIkOk);
            PoisonPyramid(p->pb, p == &a ? 0x00 : 0xFF);
            PB_SetPosEx(&p->pb, 0, 0, W, H, W, H);
            Load(p->pb, plane, W);
            ASSERT_EQ(PB_Analysis(nullptr, &p->pb, nullptr), kIkOk);
        }
        for (int i = 0; i < 2; ++i) {
            const ChunkBlock& e = a.pb.detail[i];
            for (int y = 0; y < ValidH(e); ++y)
                for (int x = 0; x < ValidW(e); ++x)
                    ASSERT_EQ(At(e, x, y), At(b.pb.detail[i], x, y)) << iter << " level " << i << " at " << x << "," << y << " W " << W << " H " << H << " g " << gb.left << " d " << db.left;
        }
        // The separate pyramid must still rebuild the plane exactly from its own details.
        ASSERT_EQ(PB_Synthesis(nullptr, &b.pb), kIkOk);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(At(b.pb.gauss[0], x, y), plane[y * W + x]) << iter;
    }
}

TEST(BlockPyramid, ConstantPlaneHasZeroDetail) {
    // A constant plane of 90 must give zero in every detail level and give 90 back after
    // synthesis.
    std::vector<MUInt8> plane(30 * 20, 90);
    Pyramid p;
    ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 3), kIkOk);
    const ExtRect gb = SetRectExt(4), db = SetRectExt(2);
    ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 30, 20, nullptr, &gb, &db, 3, 1), kIkOk);
    PB_SetPosEx(&p.pb, 0, 0, 30, 20, 30, 20);
    Load(p.pb, plane, 30);
    ASSERT_EQ(PB_Analysis(nullptr, &p.pb, nullptr), kIkOk);
    for (int i = 0; i < 2; ++i) {
        const ChunkBlock& e = p.pb.detail[i];
        for (int y = 0; y < ValidH(e); ++y)
            for (int x = 0; x < ValidW(e); ++x) EXPECT_EQ(At(e, x, y), 0);
    }
    ASSERT_EQ(PB_Synthesis(nullptr, &p.pb), kIkOk);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) EXPECT_EQ(At(p.pb.gauss[0], x, y), 90);
}

TEST(BlockPyramid, CoarseBlockOperations) {
    // CB_Reduce and CB_Expand with clipping agree with the analysis' own levels on a plane whose
    // every block lies inside it.
    std::mt19937 rng(43);
    std::vector<MUInt8> plane(32 * 32);
    for (auto& v : plane) v = static_cast<MUInt8>(rng());
    Pyramid p;
    ASSERT_EQ(PB_CreateFrame(nullptr, &p.pb, 2), kIkOk);
    const ExtRect gb = SetRectExt(4), db = SetRectExt(4);
    const MInt32 chunk[2] = {16, 16};
    ASSERT_EQ(PB_Create(nullptr, &p.pb, kKindU8, 32, 32, chunk, &gb, &db, 2, 0), kIkOk);
    // The 16-wide window at 8 with 4-sample borders covers columns 4 to 27, so every block lies
    // inside the 32 by 32 plane.
    PB_SetPosEx(&p.pb, 8, 8, 16, 16, 32, 32);
    Load(p.pb, plane, 32);
    ASSERT_EQ(PB_Analysis(nullptr, &p.pb, nullptr), kIkOk);
    std::vector<MUInt8> coarse(p.pb.gauss[1].pitch * p.pb.gauss[1].height);
    std::copy(p.pb.gauss[1].data, p.pb.gauss[1].data + coarse.size(), coarse.begin());
    // The coarse level is saved and then zeroed, so the check below sees only what CB_Reduce
    // writes.
    std::fill(p.pb.gauss[1].data, p.pb.gauss[1].data + coarse.size(), 0);
    EXPECT_EQ(CB_Reduce(nullptr, &p.pb.gauss[0], &p.pb.gauss[1], 1), kIkOk);
    const ChunkBlock& c = p.pb.gauss[1];
    for (int y = c.posY; y < c.posY + ValidH(c); ++y)
        for (int x = c.posX; x < c.posX + ValidW(c); ++x)
            EXPECT_EQ(At(c, x, y), coarse[(y - (c.posY - c.border.top)) * c.pitch + x - (c.posX - c.border.left)]);
    // Expanding a constant coarse block writes that constant over the fine block's valid area
    // plus one column and row, and nothing else.
    ChunkBlock& f = p.pb.detail[0];
    // Detail level 0 has the fine block's geometry, so it serves as the target of the expansion.
    std::fill(f.data, f.data + f.pitch * f.height, 0);
    std::fill(p.pb.gauss[1].data, p.pb.gauss[1].data + coarse.size(), 77);
    EXPECT_EQ(CB_Expand(&p.pb.gauss[1], &f, 1), kIkOk);
    for (int r = 0; r < f.height; ++r)
        for (int c = 0; c < f.width; ++c) {
            const int px = f.posX - f.border.left + c, py = f.posY - f.border.top + r;
            // Inside means the valid area plus one more column and row. Every other sample, border
            // included, must stay 0.
            const bool inside = px >= f.posX && px < f.posX + ValidW(f) + 1 && py >= f.posY && py < f.posY + ValidH(f) + 1;
            EXPECT_EQ(f.data[r * f.pitch + c], inside ? 77 : 0) << px << "," << py;
        }
}

}  // namespace
