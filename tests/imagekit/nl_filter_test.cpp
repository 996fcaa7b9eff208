#include "imagekit/nl_filter.h"

#include "imagekit/block.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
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

// Blocks the filter would overrun are refused before anything is written: borders under 8, a
// separate destination of another size, a guide too small for the flat blocks' patches; and a
// weight shift that would push the strengths past 32 bits.
TEST(NLFilter, BlocksItWouldOverrunAreRefused) {
    MemPool pool(1 << 18);
    std::mt19937 rng(3);
    TestBlock src(16, 16), narrow(16, 16, 7), other(16, 8), dst(16, 16);
    for (auto* b : {&src, &narrow}) for (auto& v : b->pixels) v = static_cast<MUInt8>(rng());
    TestMaskPlane mask(16, 16, 255), shifted(16, 16, 255, 16);
    TestBlock guideOk(8, 8), guideSmall(8, 8, 1);
    FltParam p;
    p.kind = 0x11;
    p.level = 0;
    p.mode = 0;
    p.refine = 1;
    const auto srcWas = src.pixels, narrowWas = narrow.pixels;
    EXPECT_EQ(Flt_Block(pool.handle(), &narrow.b, &mask.m, &p, &narrow.b), kIkErrSize);
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &other.b), kIkErrSize);
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &narrow.b), kIkErrSize);
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &shifted.m, &p, &src.b), kIkErrKind);
    p.guide = &guideSmall.b;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &src.b), kIkErrSize);
    EXPECT_EQ(src.pixels, srcWas);
    EXPECT_EQ(narrow.pixels, narrowWas);
    EXPECT_EQ(other.pixels, std::vector<MUInt8>(other.pixels.size(), 0));
    // The guide matters only to the flat-block pass; a guide of the next level's size is taken.
    p.kind = 0x10;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &dst.b), kIkOk);
    p.kind = 0x11;
    p.guide = &guideOk.b;
    EXPECT_EQ(Flt_Block(pool.handle(), &src.b, &mask.m, &p, &dst.b), kIkOk);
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

// One block filtered as the statement reads, sample by sample, from a plane with pitch 24 and the
// block at (8, 8): candidates, refinement, table weights and both output rules.
std::vector<MInt32> referenceBlock(const std::vector<MUInt8>& plane, bool isSigned, MInt32 refine, MInt32 radius,
                                   MInt32 level, MInt32 m, MInt32 strength, const MUInt8* table) {
    auto at = [&](MInt32 x, MInt32 y) {
        const MUInt8 v = plane[static_cast<std::size_t>(8 + y) * 24 + 8 + x];
        return isSigned ? static_cast<MInt32>(static_cast<MInt8>(v)) : static_cast<MInt32>(v);
    };
    auto dist = [&](MInt32 dx, MInt32 dy) {
        MInt32 s = 0;
        for (MInt32 y = 0; y < 8; ++y)
            for (MInt32 x = 0; x < 8; ++x) s += std::abs(at(x, y) - at(x + dx, y + dy));
        return (s * s) >> 6;
    };
    struct C { MInt32 dx, dy, d; };
    std::vector<C> cands{{0, 0, 0}};
    MInt32 best = INT32_MAX, bx = 0, by = 0;
    auto add = [&](MInt32 dx, MInt32 dy, bool track) {
        const MInt32 d = dist(dx, dy);
        cands.push_back({dx, dy, d});
        if (track && refine > 0 && d < best) best = d, bx = dx, by = dy;
        return d;
    };
    if (radius == 1) {
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}}) add(dx, dy, true);
    } else {
        for (MInt32 dy = -radius; dy <= radius; ++dy)
            for (MInt32 dx = -radius; dx <= radius; ++dx)
                if (dx != 0 || dy != 0) add(dx, dy, std::abs(dx) == radius || std::abs(dy) == radius);
    }
    auto sgn = [](MInt32 v) { return (v > 0) - (v < 0); };
    auto toward0 = [](MInt32 v) { return v > 0 ? v - 1 : (v < 0 ? v + 1 : -1); };
    for (MInt32 step = 0; step < refine; ++step) {
        const MInt32 mx = bx + sgn(bx), my = by + sgn(by);
        std::pair<MInt32, MInt32> side[2];
        if (std::abs(my) < std::abs(mx)) side[0] = {mx, my - 1}, side[1] = {mx, my + 1};
        else if (std::abs(mx) < std::abs(my)) side[0] = {mx - 1, my}, side[1] = {mx + 1, my};
        else side[0] = {toward0(mx), my}, side[1] = {mx, toward0(my)};
        MInt32 nd = add(mx, my, false), nx = mx, ny = my;
        for (auto [sx, sy] : side) {
            const MInt32 d = add(sx, sy, false);
            if (d < nd) nd = d, nx = sx, ny = sy;
        }
        bx = nx, by = ny;
    }
    const MUInt32 f = (static_cast<MUInt32>(m) / 2 + 256u * static_cast<MUInt32>(strength)) / static_cast<MUInt32>(m);
    std::vector<MInt32> sum(64, 0);
    MInt32 kept = 0, wsum = 0;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        MInt32 w = 16;
        if (i > 0) {
            const MInt32 k = static_cast<MInt32>(f * static_cast<MUInt32>(cands[i].d) + 8192u) >> 14;
            if (k < 0 || k >= 64 || table[k] == 0) continue;
            w = table[k];
        }
        ++kept;
        wsum += w;
        for (MInt32 y = 0; y < 8; ++y)
            for (MInt32 x = 0; x < 8; ++x) sum[y * 8 + x] += w * at(x + cands[i].dx, y + cands[i].dy);
    }
    std::vector<MInt32> out(64);
    for (MInt32 i = 0; i < 64; ++i) {
        const MInt32 x = at(i % 8, i / 8);
        if (!isSigned && kept <= 16) {
            const MInt32 mean = static_cast<MInt32>((static_cast<MUInt32>(sum[i] + wsum / 2) * static_cast<MUInt32>(65535 / wsum)) >> 16);
            out[i] = ((mean * 256 + (x - mean) * level + 128) >> 8) & 255;
        } else {
            const MInt32 mean = (sum[i] + wsum / 2) / wsum;
            const MInt32 v = (mean * 256 + (x - mean) * level + 128) >> 8;
            out[i] = isSigned ? std::clamp(v, -128, 127) & 255 : std::clamp(v, 0, 255);
        }
    }
    return out;
}

// Random blocks of both kinds, as the filter runs them (radius 1, two refinement steps) and with
// radius 2 (more than 16 candidates, the wide sums): every output byte as the statement gives it.
TEST(NLFilter, RandomBlocksMatchTheStatement) {
    MemPool pool(1 << 16);
    NLTable t;
    ASSERT_EQ(CreateNLTable(pool.handle(), &t), kIkOk);
    std::vector<MUInt8> work(4096);
    std::mt19937 rng(77);
    for (int trial = 0; trial < 400; ++trial) {
        const bool isSigned = trial % 2 == 1;
        const MInt32 radius = trial % 4 < 2 ? 1 : 2, refine = radius == 1 ? 2 * (trial % 8 < 4) : 0;
        const MInt32 spread = 1 << (rng() % 9), base = static_cast<MInt32>(rng() % 256);
        std::vector<MUInt8> plane(24 * 24), out(24 * 24, 0);
        for (auto& v : plane) v = static_cast<MUInt8>(base + static_cast<MInt32>(rng() % static_cast<unsigned>(spread)));
        const MInt32 level = static_cast<MInt32>(rng() % 257), m = 1 + static_cast<MInt32>(rng() % 255);
        const MInt32 strength = static_cast<MInt32>(rng() % 80);
        NL_OneBlock(plane.data() + 8 * 24 + 8, 24, out.data() + 8 * 24 + 8, 24, isSigned ? kKindS8 : kKindU8, 8, refine,
                    radius, level, m, strength, &t, work.data(), 4096);
        const std::vector<MInt32> want = referenceBlock(plane, isSigned, refine, radius, level, m, strength, t.weights);
        for (MInt32 i = 0; i < 64; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(8 + i / 8) * 24 + 8 + i % 8], want[static_cast<std::size_t>(i)])
                << "trial " << trial << " sample " << i;
    }
    ReleaseNLTable(pool.handle(), &t);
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
