#include "imagekit/nl_filter.h"

#include "imagekit/block.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A bordered 8-bit block over a vector, borders of 8.
struct TestBlock {
    std::vector<MUInt8> pixels;
    ExtBlock b{};
    TestBlock(MInt32 innerW, MInt32 innerH, MInt32 border = 8) {
        b.kind = kKindU8;
        b.border = SetRectExt(border);
        b.width = innerW + 2 * border;
        b.height = innerH + 2 * border;
        b.pitch = b.width;
        pixels.assign(static_cast<std::size_t>(b.width) * b.height, 0);
        b.data = pixels.data();
    }
    // Inner coordinates; may reach into the border.
    MUInt8& at(MInt32 x, MInt32 y) { return pixels[static_cast<std::size_t>(y + b.border.top) * b.pitch + x + b.border.left]; }
};

struct TestMaskPlane {
    std::vector<MUInt8> pixels;
    FltWeightMask m{};
    TestMaskPlane(MInt32 innerW, MInt32 innerH, MUInt8 fill, MInt32 shift = 0) {
        m.kind = static_cast<MUInt32>(shift);
        m.border = SetRectExt(8);
        m.width = innerW + 16;
        m.height = innerH + 16;
        m.pitch = m.width;
        pixels.assign(static_cast<std::size_t>(m.width) * m.height, fill);
        m.data = pixels.data();
    }
    MUInt8& at(MInt32 x, MInt32 y) { return pixels[static_cast<std::size_t>(y + 8) * m.pitch + x + 8]; }
};

TEST(NLFilter, WeightTable) {
    MemPool pool(4096);
    NLTable t;
    ASSERT_EQ(CreateNLTable(pool.handle(), &t), kIkOk);
    ASSERT_EQ(t.count, 64);
    const MUInt8 head[] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t.weights[i], head[i]) << i;
    for (int i = 38; i <= 55; ++i) EXPECT_EQ(t.weights[i], 1) << i;
    for (int i = 56; i < 64; ++i) EXPECT_EQ(t.weights[i], 0) << i;
    EXPECT_EQ(t.weights[37], 2);
    ReleaseNLTable(pool.handle(), &t);
    EXPECT_EQ(t.weights, nullptr);
}

TEST(NLFilter, OptionRules) {
    MemPool pool(1 << 16);
    TestBlock src(16, 16);
    for (auto& v : src.pixels) v = 77;
    TestMaskPlane mask(16, 16, 255);
    FltParam p;
    p.kind = 0x10;
    p.level = 256;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &src.b), kIkOk);
    p.level = 0;
    p.kind = 0;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &src.b), kIkOk);
    p.kind = 0x30;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &src.b), kIkErrFilter);
    EXPECT_EQ(src.pixels, std::vector<MUInt8>(src.pixels.size(), 77));
}

// A uniform block: every distance is 0, every candidate weighs 16, and with at most 15 of them the
// reciprocal mean gives the value back exactly.
TEST(NLFilter, UniformBlocksStayUniform) {
    MemPool pool(1 << 16);
    NLTable t;
    ASSERT_EQ(CreateNLTable(pool.handle(), &t), kIkOk);
    std::vector<MUInt8> work(4096);
    for (MInt32 v = 0; v < 256; ++v) {
        std::vector<MUInt8> plane(24 * 24, static_cast<MUInt8>(v)), out(24 * 24, 0);
        // Radius 1 and two refinement steps: 15 candidates.
        NL_OneBlock(plane.data() + 8 * 24 + 8, 24, out.data() + 8 * 24 + 8, 24, kKindU8, 8, 2, 1, 0, 255, 64, &t,
                    work.data(), 4096);
        for (MInt32 y = 0; y < 8; ++y)
            for (MInt32 x = 0; x < 8; ++x) ASSERT_EQ(out[(8 + y) * 24 + 8 + x], v) << "value " << v;
    }
    // Radius 2 over a plane whose column 9 and row 9 (from the block's corner) are 0: the nine
    // shifts by +2 in x or y see them and are dropped, the other 16 match. Wsum is then 256 and the
    // reciprocal 65535 / 256 = 255 brings values from 128 up one lower.
    for (MInt32 v : {120, 127, 128, 200, 255}) {
        std::vector<MUInt8> plane(24 * 24, static_cast<MUInt8>(v)), out(24 * 24, 0);
        for (MInt32 i = 0; i < 24; ++i) plane[static_cast<std::size_t>(i) * 24 + 17] = plane[17 * 24 + i] = 0;
        NL_OneBlock(plane.data() + 8 * 24 + 8, 24, out.data() + 8 * 24 + 8, 24, kKindU8, 8, 0, 2, 0, 255, 64, &t,
                    work.data(), 4096);
        for (MInt32 y = 0; y < 8; ++y)
            for (MInt32 x = 0; x < 8; ++x) ASSERT_EQ(out[(8 + y) * 24 + 8 + x], v < 128 ? v : v - 1) << "value " << v;
    }
    ReleaseNLTable(pool.handle(), &t);
}

// Strength 0 keeps every candidate at weight 16: the output is the plain mean of the nine shifted
// blocks, and level 256 gives the block back unchanged.
TEST(NLFilter, StrengthZeroIsPlainMeanAndLevelMixes) {
    MemPool pool(1 << 16);
    NLTable t;
    ASSERT_EQ(CreateNLTable(pool.handle(), &t), kIkOk);
    std::vector<MUInt8> work(4096);
    std::mt19937 rng(33);
    std::vector<MUInt8> plane(24 * 24);
    for (auto& v : plane) v = static_cast<MUInt8>(rng());
    const MUInt8* src = plane.data() + 8 * 24 + 8;
    std::vector<MUInt8> out(24 * 24);
    NL_OneBlock(src, 24, out.data() + 8 * 24 + 8, 24, kKindU8, 8, 0, 1, 0, 128, 0, &t, work.data(), 4096);
    for (MInt32 y = 0; y < 8; ++y)
        for (MInt32 x = 0; x < 8; ++x) {
            MUInt32 sum = 0;
            for (MInt32 dy = -1; dy <= 1; ++dy)
                for (MInt32 dx = -1; dx <= 1; ++dx) sum += 16u * src[(y + dy) * 24 + x + dx];
            const MUInt32 mean = ((sum + 72) * (65535u / 144)) >> 16;
            ASSERT_EQ(out[(8 + y) * 24 + 8 + x], (mean * 256 + 128) >> 8) << x << "," << y;
        }
    NL_OneBlock(src, 24, out.data() + 8 * 24 + 8, 24, kKindU8, 8, 0, 1, 256, 128, 0, &t, work.data(), 4096);
    for (MInt32 y = 0; y < 8; ++y)
        for (MInt32 x = 0; x < 8; ++x) ASSERT_EQ(out[(8 + y) * 24 + 8 + x], src[y * 24 + x]);
    ReleaseNLTable(pool.handle(), &t);
}

TEST(NLFilter, PreFilterFlatAndGuided) {
    std::vector<MUInt8> block(64, 100), out(64, 0);
    block[0] = 104;  // nearly flat
    EXPECT_EQ(PreFilter(out.data(), 8, block.data(), 8, 8, nullptr, 0, 0, kKindU8, 100), 1);
    EXPECT_EQ(out[10], 100);  // mean (6404 + 32) >> 6 = 100
    std::vector<MUInt8> noisy(64);
    for (int i = 0; i < 64; ++i) noisy[i] = static_cast<MUInt8>(i * 4);
    EXPECT_EQ(PreFilter(out.data(), 8, noisy.data(), 8, 8, nullptr, 0, 0, kKindU8, 100), 0);
    // A constant guide expands to itself: out = (x level + g (256 - level) + 128) >> 8.
    std::vector<MUInt8> guide(5 * 5, 40);
    EXPECT_EQ(PreFilter(out.data(), 8, block.data(), 8, 8, guide.data(), 5, 64, kKindU8, 100), 1);
    EXPECT_EQ(out[0], (104 * 64 + 40 * 192 + 128) >> 8);
    EXPECT_EQ(out[63], (100 * 64 + 40 * 192 + 128) >> 8);
}

// The grid starts 4 samples before the inner edge when width mod 8 < 4: a weight only at the
// grid's first corner touches exactly that block.
TEST(NLFilter, GridPlacementAndMaskedBlocks) {
    MemPool pool(1 << 18);
    for (auto [w, corner] : {std::pair{16, -4}, std::pair{20, 0}}) {
        TestBlock src(w, w);
        std::mt19937 rng(static_cast<unsigned>(w));
        for (auto& v : src.pixels) v = static_cast<MUInt8>(100 + rng() % 3);
        const std::vector<MUInt8> before = src.pixels;
        TestMaskPlane mask(w, w, 0);
        mask.at(corner, corner) = 255;
        FltParam p;
        p.kind = 0x10 | 1 | 4;  // flat blocks only, no search
        p.level = 0;
        p.mode = 0;
        ASSERT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &src.b), kIkOk);
        for (MInt32 y = -8; y < w + 8; ++y)
            for (MInt32 x = -8; x < w + 8; ++x) {
                const bool inBlock = x >= corner && x < corner + 8 && y >= corner && y < corner + 8;
                const MUInt8 was = before[static_cast<std::size_t>(y + 8) * src.b.pitch + x + 8];
                if (!inBlock) {
                    ASSERT_EQ(src.at(x, y), was) << "w " << w << " at " << x << "," << y;
                }
            }
        // The flat block became its mean.
        EXPECT_EQ(src.at(corner, corner), src.at(corner + 7, corner + 7)) << "w " << w;
    }
}

TEST(NLFilter, SmoothsNoiseButKeepsEdges) {
    MemPool pool(1 << 18);
    TestBlock src(32, 32), dst(32, 32);
    std::mt19937 rng(5);
    for (MInt32 y = -8; y < 40; ++y)
        for (MInt32 x = -8; x < 40; ++x) src.at(x, y) = static_cast<MUInt8>((x < 16 ? 60 : 190) + rng() % 9 - 4);
    TestMaskPlane mask(32, 32, 255, 2);
    FltParam p;
    p.kind = 0x10;
    p.level = 0;
    p.mode = 0;
    p.refine = 1;
    ASSERT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &dst.b), kIkOk);
    double noiseBefore = 0, noiseAfter = 0;
    for (MInt32 y = 4; y < 28; ++y)
        for (MInt32 x = 2; x < 12; ++x) {
            noiseBefore += std::abs(src.at(x, y) - 60);
            noiseAfter += std::abs(dst.at(x, y) - 60);
        }
    EXPECT_LT(noiseAfter, noiseBefore * 0.7);
    // The step between the halves survives.
    EXPECT_LT(dst.at(13, 16), 90);
    EXPECT_GT(dst.at(18, 16), 160);
}

}  // namespace
