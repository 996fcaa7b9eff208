/*
 * Filters a bordered 8-bit pyramid level block by block. Flt_Block turns the caller's FltParam
 * into FltOptions (strength from mode and mask shift, refinement steps, flat factor, search
 * radius) and hands them to FLT_NL. FLT_NL checks that every block and neighbourhood fits its
 * buffers, builds the weight table and copies src into a separate dst. It then visits each 8 x 8
 * block whose mask weight is non-zero: PreFilter handles it if it is flat enough, and NL_OneBlock
 * otherwise. NL_OneBlock reads a copy of the block's neighbourhood from the shared work buffer,
 * measures shifted blocks against the centre, and averages them with table weights.
 */
#include "imagekit/nl_filter.h"

#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

constexpr MInt32 kBlock = 8;
// Every work row is 16 bytes, so cols = 8 + 2c <= 16 limits c, and with it R, to 4.
constexpr MInt32 kWorkPitch = 16;  // row pitch of the neighbourhood copy
constexpr MInt32 kWorkBytes = 4096;
// A radius above 1 can yield up to 80 ring offsets; past 64, candidates are still measured and
// tracked but not stored. The radius 0 or 1 that Flt_Block sets, with 2 refinement steps, gives at
// most 1 + 8 + 2 x 3 = 15.
constexpr MInt32 kMaxCandidates = 64;

MInt32 sample(const MUInt8* p, bool isSigned) { return isSigned ? static_cast<MInt8>(*p) : *p; }

MInt32 clampKind(MInt32 v, bool isSigned) { return isSigned ? std::clamp(v, -128, 127) : std::clamp(v, 0, 255); }

// Keeps the low 8 bits, so a signed -1 is stored as 0xFF.
MUInt8 store(MInt32 v) { return static_cast<MUInt8>(static_cast<MUInt32>(v) & 0xFF); }

// For example 4 -> 2 and 5 -> 2; 0 and 1 give 0.
MInt32 log2Floor(MInt32 v) { return v <= 1 ? 0 : std::bit_width(static_cast<MUInt32>(v)) - 1; }

MInt32 sign(MInt32 v) { return (v > 0) - (v < 0); }

// Strength by mode for (refine, weak), from the mask's shift s.
MInt32 strengthOf(const FltParam& p, MInt32 s) {
    // With strength 0, f in nlOneBlock is (m / 2) / m = 0, so every candidate indexes T[0] and all
    // weigh 16 equally.
    if (p.mode < 0 || p.mode > 3) return 0;
    // Worked with s = 2: refine off or mode 2, 3 -> 4; weak -> 8; mode 0 -> 32 + 8 = 40; mode 1 ->
    // 16 + 8 = 24.
    if (p.refine == 0 || p.mode >= 2) return 1 << s;
    if (p.weak != 0) return 1 << (s + 1);
    return p.mode == 0 ? (1 << (s + 3)) + 8 : (1 << (s + 2)) + 8;
}

struct Candidate {
    MInt32 dx, dy, dist;
};

// An 8 x 8 block gathered into 64 contiguous bytes, so that the loops over it vectorise.
struct Block64 {
    MUInt8 v[kBlock * kBlock];
    void load(const MUInt8* p, MInt32 pitch) {
        for (MInt32 y = 0; y < kBlock; ++y) std::memcpy(v + y * kBlock, p + static_cast<std::ptrdiff_t>(y) * pitch, kBlock);
    }
};

// Sum of |a - b| over two 8 x 8 blocks. Signed samples are biased by 128 first, which keeps every
// difference, so both kinds share one unsigned loop (byte SADs once vectorised).
template <bool Signed>
MInt32 absDiffSum64(const Block64& a, const Block64& b) {
    constexpr MUInt8 bias = Signed ? 0x80 : 0;
    MUInt32 sum = 0;
    for (MInt32 i = 0; i < kBlock * kBlock; ++i) {
        const MUInt8 va = a.v[i] ^ bias, vb = b.v[i] ^ bias;
        // The larger minus the smaller avoids a negative difference; the sum is at most 64 x 255 =
        // 16320.
        sum += static_cast<MUInt32>(va > vb ? va - vb : vb - va);
    }
    return static_cast<MInt32>(sum);
}

template <bool Signed>
MInt32 blockDistance(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch) {
    Block64 ba, bb;
    ba.load(a, aPitch);
    bb.load(b, bPitch);
    const MInt32 sum = absDiffSum64<Signed>(ba, bb);
    // 16320^2 still fits 32 bits. Example: every sample off by 1 gives sum 64, and 4096 >> 6 = 64.
    return (sum * sum) >> 6;
}

// sum[i] += w * block[i]. Sum is 16-bit while at most 16 candidates are summed (16 x 16 x 255
// fits), 32-bit beyond.
template <bool Signed, typename Sum>
void weightSum64(Sum* sum, const Block64& b, MInt32 w) {
    using Sample = std::conditional_t<Signed, MInt8, MUInt8>;
    for (MInt32 i = 0; i < kBlock * kBlock; ++i)
        sum[i] = static_cast<Sum>(sum[i] + static_cast<Sum>(w) * static_cast<Sum>(static_cast<Sample>(b.v[i])));
}

}  // namespace

MRESULT CreateNLTable(MHandle mem, NLTable* table) {
    table->weights = static_cast<MUInt8*>(JMemAlloc(mem, 64));
    if (table->weights == nullptr) {
        // A failed table reads as empty, and its null weights make nlOneBlock return at once.
        table->count = 0;
        return kIkErrMemory;
    }
    table->weights[0] = 16;
    // For example T[16] = floor(16 / e + 0.5) = 6. Entries 56 to 63 round to 0, which nlOneBlock
    // treats as dropping the candidate.
    for (int i = 1; i < 64; ++i) table->weights[i] = static_cast<MUInt8>(std::floor(16.0 * std::exp(-i / 16.0) + 0.5));
    table->count = 64;
    return kIkOk;
}

MVoid ReleaseNLTable(MHandle mem, NLTable* table) {
    if (table->weights != nullptr) JMemFree(mem, table->weights);
    // Nulling the pointer means a second release frees nothing.
    table->weights = nullptr;
    table->count = 0;
}

MInt32 DiffAbsSum(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch, MUInt32 kind) {
    if (kind == kKindU8) return blockDistance<false>(a, aPitch, b, bPitch);
    if (kind == kKindS8) return blockDistance<true>(a, aPitch, b, bPitch);
    return 0;
}

MInt32 PreFilter(MUInt8* dst, MInt32 dstPitch, const MUInt8* src, MInt32 srcPitch, MInt32 n, const MUInt8* guide,
                 MInt32 guidePitch, MInt32 level, MUInt32 kind, MInt32 threshold) {
    if (kind != kKindU8 && kind != kKindS8) return 0;
    const bool isSigned = kind == kKindS8;
    MInt64 S = 0, SS = 0;
    for (MInt32 y = 0; y < n; ++y)
        for (MInt32 x = 0; x < n; ++x) {
            const MInt64 v = sample(src + y * srcPitch + x, isSigned);
            S += v;
            SS += v * v;
        }
    // V = n^2 SS - S^2 is n^4 times the sample variance. For n = 8 the test against threshold x
    // 4096 passes exactly when the variance is at most threshold.
    const MInt64 V = MInt64{n} * n * SS - S * S;
    if (V > MInt64{threshold} * 4096) return 0;
    // The shift divides by the area: n = 8 gives 64 and shift 6, with the rounded mean taken as (S
    // + 32) >> 6.
    const MInt32 area = n * n, areaShift = std::countr_zero(static_cast<MUInt32>(area));
    if (guide == nullptr) {
        const MInt32 mean = static_cast<MInt32>((S + area / 2) >> areaShift);
        for (MInt32 y = 0; y < n; ++y)
            for (MInt32 x = 0; x < n; ++x) {
                const MInt32 v = sample(src + y * srcPitch + x, isSigned);
                // Mixes toward the mean by level / 256. Example: mean 100, v 110, level 128 gives
                // (25600 + 128 + 1280) >> 8 = 105.
                dst[y * dstPitch + x] = store(clampKind((mean * 256 + 128 + (v - mean) * level) >> 8, isSigned));
            }
        return 1;
    }
    if (isSigned) return 1;  // a guided flat block of signed detail is left as it is
    // Each of the h x h guide samples becomes a 2 x 2 output cell, and the i + 1, j + 1 reads make
    // the patch (h + 1) x (h + 1), which is 5 x 5 for n = 8.
    const MInt32 h = n / 2;
    auto g = [&](MInt32 i, MInt32 j) -> MInt32 { return guide[j * guidePitch + i]; };  // column i, row j
    for (MInt32 j = 0; j < h; ++j)
        for (MInt32 i = 0; i < h; ++i) {
            const MInt32 horiz = (g(i, j) + g(i + 1, j) + 1) >> 1;
            MInt32 e[4];
            e[0] = g(i, j);
            e[1] = horiz;
            e[2] = (g(i, j) + g(i, j + 1) + 1) >> 1;
            // The bottom-right sample of each cell blends the lower pair of guide samples with the
            // horizontal mean for 8 x 8 blocks, and averages all four samples otherwise.
            e[3] = n == kBlock ? (g(i, j + 1) + g(i + 1, j + 1) + 2 * horiz + 2) >> 2
                               : (g(i, j) + g(i + 1, j) + g(i, j + 1) + g(i + 1, j + 1) + 2) >> 2;
            const MInt32 pos[4][2] = {{2 * i, 2 * j}, {2 * i + 1, 2 * j}, {2 * i, 2 * j + 1}, {2 * i + 1, 2 * j + 1}};
            for (int k = 0; k < 4; ++k) {
                const MInt32 x = pos[k][0], y = pos[k][1];
                const MInt32 v = src[y * srcPitch + x];
                // For level in 0..256 this is a convex mix of two bytes, so the result stays in
                // 0..255 without a clamp.
                dst[y * dstPitch + x] = store((v * level + e[k] * (256 - level) + 128) >> 8);
            }
        }
    return 1;
}

namespace {

template <bool isSigned>
void nlOneBlock(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 n, MInt32 refineSteps,
                MInt32 radius, MInt32 level, MInt32 m, MInt32 strength, const NLTable* table, MUInt8* work,
                MInt32 workSize) {
    const MInt32 R = radius + refineSteps;
    // R bounds every offset the search and refinement can reach, so the copy below covers all
    // candidate blocks.
    if (R <= 0 || R > 4 || n != kBlock || m <= 0 || table == nullptr || table->weights == nullptr) return;
    // R in 1..4 rounds up to c = 4, so rows are always 16 wide and hold 8 + 2R of them; R = 3
    // needs 14 x 16 = 224 bytes.
    const MInt32 c = (R + 3) & ~3;
    const MInt32 rows = kBlock + 2 * R, cols = kBlock + 2 * c;
    if (work == nullptr || workSize < rows * kWorkPitch || cols > kWorkPitch) return;

    // Copy the neighbourhood first: in place, the block must be read before it is written, and
    // candidates are read from this copy.
    for (MInt32 y = 0; y < rows; ++y)
        std::memcpy(work + y * kWorkPitch, src + static_cast<std::ptrdiff_t>(y - R) * srcPitch - c,
                    static_cast<std::size_t>(cols));
    const MUInt8* centre = work + R * kWorkPitch + c;
    auto blockAt = [&](MInt32 dx, MInt32 dy) { return centre + dy * kWorkPitch + dx; };
    Block64 centreBlock;
    centreBlock.load(centre, kWorkPitch);
    auto distance = [&](MInt32 dx, MInt32 dy) {
        Block64 b;
        b.load(blockAt(dx, dy), kWorkPitch);
        const MInt32 sad = absDiffSum64<isSigned>(centreBlock, b);
        return (sad * sad) >> 6;
    };

    Candidate cand[kMaxCandidates];
    MInt32 count = 0;
    // The block itself is always candidate 0, at distance 0.
    cand[count++] = {0, 0, 0};
    MInt32 bestD = INT32_MAX, bx = 0, by = 0;
    // Only tracked offsets (the whole ring for radius 1, the outermost ring for larger radii) can
    // seed refinement; with radius 0 the seed stays at (0, 0).
    auto add = [&](MInt32 dx, MInt32 dy, bool track) {
        const MInt32 d = distance(dx, dy);
        if (count < kMaxCandidates) cand[count++] = {dx, dy, d};
        if (track && refineSteps > 0 && d < bestD) {
            bestD = d;
            bx = dx;
            by = dy;
        }
        return d;
    };
    if (radius == 1) {
        static constexpr MInt32 kRing[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
        for (const auto& o : kRing) add(o[0], o[1], true);
    } else if (radius > 1) {
        for (MInt32 dy = -radius; dy <= radius; ++dy)
            for (MInt32 dx = -radius; dx <= radius; ++dx)
                if (dx != 0 || dy != 0) add(dx, dy, std::abs(dx) == radius || std::abs(dy) == radius);
    }
    // Each step moves one sample outward from the current best and also tries the two neighbours
    // across that direction. Example: best (1, 0) tries (2, 0), (2, -1), (2, 1); best (1, 1) tries
    // (2, 2), (1, 2), (2, 1).
    for (MInt32 step = 0; step < refineSteps; ++step) {
        const MInt32 mx = bx + sign(bx), my = by + sign(by);
        MInt32 sides[2][2];
        auto towardZero = [](MInt32 v) { return v > 0 ? v - 1 : (v < 0 ? v + 1 : -1); };
        if (std::abs(my) < std::abs(mx)) {
            sides[0][0] = mx, sides[0][1] = my - 1, sides[1][0] = mx, sides[1][1] = my + 1;
        } else if (std::abs(mx) < std::abs(my)) {
            sides[0][0] = mx - 1, sides[0][1] = my, sides[1][0] = mx + 1, sides[1][1] = my;
        } else {
            sides[0][0] = towardZero(mx), sides[0][1] = my, sides[1][0] = mx, sides[1][1] = towardZero(my);
        }
        MInt32 nd = add(mx, my, false);
        MInt32 nx = mx, ny = my;
        for (const auto& s : sides) {
            const MInt32 d = add(s[0], s[1], false);
            if (d < nd) nd = d, nx = s[0], ny = s[1];
        }
        // The next step starts from the best of these three even when an earlier candidate was
        // closer.
        bx = nx, by = ny, bestD = nd;
    }

    // Weights from the table; the product wraps as 32-bit arithmetic would.
    const MUInt32 f = (static_cast<MUInt32>(m) / 2 + 256u * static_cast<MUInt32>(strength)) / static_cast<MUInt32>(m);
    MInt32 weight[kMaxCandidates];
    MInt32 kept = 0, wsum = 0;
    const Candidate* keptCand[kMaxCandidates];
    for (MInt32 i = 0; i < count; ++i) {
        MInt32 w;
        if (i == 0) {
            // The centre keeps the full weight T[0], so wsum is at least 16 and the division below
            // never sees zero.
            w = 16;
        } else {
            // k = f x dist / 16384, rounded. Continuing the example, dist 64 gives (40960 + 8192)
            // >> 14 = 3 and weight T[3] = 13; a larger m lowers f and keeps more distant blocks.
            const MInt32 k = static_cast<MInt32>(f * static_cast<MUInt32>(cand[i].dist) + 8192u) >> 14;
            if (k < 0 || k >= 64 || table->weights[k] == 0) continue;
            w = table->weights[k];
        }
        weight[kept] = w;
        keptCand[kept++] = &cand[i];
        wsum += w;
    }

    MInt32 sum[kBlock * kBlock] = {};
    auto candidateBlock = [&](MInt32 i) {
        Block64 b;
        b.load(blockAt(keptCand[i]->dx, keptCand[i]->dy), kWorkPitch);
        return b;
    };
    // This matches weightSum64's 16-bit limit.
    if (kept <= 16) {
        using Narrow = std::conditional_t<isSigned, MInt16, MUInt16>;
        Narrow narrow[kBlock * kBlock] = {};
        for (MInt32 i = 0; i < kept; ++i) weightSum64<isSigned>(narrow, candidateBlock(i), weight[i]);
        for (MInt32 i = 0; i < kBlock * kBlock; ++i) sum[i] = narrow[i];
    } else {
        for (MInt32 i = 0; i < kept; ++i) weightSum64<isSigned>(sum, candidateBlock(i), weight[i]);
    }
    // wsum >= 16 keeps recip at most 4095.
    const MInt32 recip = 65535 / wsum;
    for (MInt32 y = 0; y < kBlock; ++y)
        for (MInt32 x = 0; x < kBlock; ++x) {
            const MInt32 s = sum[y * kBlock + x];
            const MInt32 v = sample(centre + y * kWorkPitch + x, isSigned);
            MInt32 mean;
            // Unsigned narrow sums use a reciprocal multiply. Example: wsum 16, s 3200 gives (3208
            // x 4095) >> 16 = 200. Otherwise the path divides exactly, truncating.
            if (!isSigned && kept <= 16) mean = static_cast<MInt32>((static_cast<MUInt32>(s + wsum / 2) * static_cast<MUInt32>(recip)) >> 16);
            else mean = (s + wsum / 2) / wsum;
            dst[y * dstPitch + x] = store(clampKind((mean * 256 + (v - mean) * level + 128) >> 8, isSigned));
        }
}

}  // namespace

MVoid NL_OneBlock(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MUInt32 kind, MInt32 n,
                  MInt32 refineSteps, MInt32 radius, MInt32 level, MInt32 m, MInt32 strength, const NLTable* table,
                  MUInt8* work, MInt32 workSize) {
    // Kinds other than unsigned and signed 8-bit leave dst untouched.
    if (kind == kKindU8)
        nlOneBlock<false>(src, srcPitch, dst, dstPitch, n, refineSteps, radius, level, m, strength, table, work, workSize);
    else if (kind == kKindS8)
        nlOneBlock<true>(src, srcPitch, dst, dstPitch, n, refineSteps, radius, level, m, strength, table, work, workSize);
}

namespace {

MInt32 innerW(const ExtBlock& b) { return b.width - b.border.left - b.border.right; }
MInt32 innerH(const ExtBlock& b) { return b.height - b.border.top - b.border.bottom; }

bool bordersAtLeast(const ExtRect& r, MInt32 n) { return r.left >= n && r.top >= n && r.right >= n && r.bottom >= n; }

// Grid start and the last block's first sample along one side of n samples.
MInt32 gridStart(MInt32 n) { return n % 8 < 4 ? -4 : 0; }
MInt32 gridLast(MInt32 n) { return gridStart(n) + ((n - 1 - gridStart(n)) / kBlock) * kBlock; }

// Blocks reach 4 samples past the inner region and their neighbourhoods 8: every border must be
// 8 wide, a separate destination must match the source, and a guide must hold the 5 x 5 patch of
// every block. Anything less would be read or written out of its buffer.
bool blocksFit(const ExtBlock* src, const ExtBlock* dst, const ExtBlock* guide) {
    if (src->data == nullptr || dst->data == nullptr || !bordersAtLeast(src->border, 8)) return false;
    const MInt32 W = innerW(*src), H = innerH(*src);
    if (W <= 0 || H <= 0) return false;
    if (dst->data != src->data &&
        (!bordersAtLeast(dst->border, 8) || innerW(*dst) != W || innerH(*dst) != H || dst->kind != src->kind))
        return false;
    if (guide == nullptr) return true;
    // The guide is read as unsigned bytes, so only an unsigned guide is accepted.
    if (guide->data == nullptr || (guide->kind & 0xFF0) != kKindU8) return false;
    // Patch columns run from (first block) / 2 to (last block) / 2 + 4, truncating toward zero.
    const MInt32 gx0 = gridStart(W) / 2, gy0 = gridStart(H) / 2;
    // Example: W = 18 gives gx0 = -2 and gx1 = 12 / 2 + 4 = 10, so the guide needs a left border
    // of 2 and more than 10 columns right of its origin.
    const MInt32 gx1 = gridLast(W) / 2 + 4, gy1 = gridLast(H) / 2 + 4;
    return gx0 >= -guide->border.left && gy0 >= -guide->border.top && gx1 < guide->width - guide->border.left &&
           gy1 < guide->height - guide->border.top;
}

}  // namespace

MRESULT FLT_NL(MHandle mem, const ExtBlock* src, const FltWeightMask* mask, const FltOptions* opt, ExtBlock* dst) {
    if (src == nullptr || mask == nullptr || mask->data == nullptr || opt == nullptr || dst == nullptr) return kIkErrSize;
    // The guide matters only when flat pre-filtering is on.
    if (!blocksFit(src, dst, opt->flatFactor > 0 ? opt->guide : nullptr)) return kIkErrSize;
    NLTable table;
    if (CreateNLTable(mem, &table) != kIkOk) return kIkErrMemory;
    const MInt32 W = src->width - src->border.left - src->border.right;
    const MInt32 H = src->height - src->border.top - src->border.bottom;
    const MUInt32 kind = src->kind & 0xFF0;
    auto srcAt = [&](MInt32 x, MInt32 y) {
        return src->data + static_cast<std::ptrdiff_t>(y + src->border.top) * src->pitch + (x + src->border.left);
    };
    auto dstAt = [&](MInt32 x, MInt32 y) {
        return dst->data + static_cast<std::ptrdiff_t>(y + dst->border.top) * dst->pitch + (x + dst->border.left);
    };
    // Copying the whole bordered area means skipped or unchanged blocks, and the borders that
    // later neighbourhoods read, hold the source values.
    if (src->data != dst->data) JImgMemCpy(dstAt(-8, -8), dst->pitch, srcAt(-8, -8), src->pitch, W + 16, H + 16);
    PoolPtr<MUInt8> work(mem, kWorkBytes);
    if (!work) {
        ReleaseNLTable(mem, &table);
        return kIkErrMemory;
    }
    const MInt32 kx = log2Floor(mask->scaleX), ky = log2Floor(mask->scaleY);
    const MInt32 s = static_cast<MInt32>(mask->kind);
    // The block weight is looked up at the block's corner; corners up to 4 samples outside the
    // inner region read the mask's border, kept inside the mask's own extent.
    auto weightAt = [&](MInt32 x, MInt32 y) -> MInt32 {
        // Rounds to the nearest mask sample. Example: kx = 1 and x = -4 give (-4 + 1) >> 1 = -2,
        // an arithmetic shift.
        MInt32 mx = (x + (1 << kx) / 2) >> kx, my = (y + (1 << ky) / 2) >> ky;
        mx = std::clamp(mx, -mask->border.left, mask->width - mask->border.left - 1);
        my = std::clamp(my, -mask->border.top, mask->height - mask->border.top - 1);
        return mask->data[static_cast<std::ptrdiff_t>(my + mask->border.top) * mask->pitch + mx + mask->border.left];
    };
    const MInt32 x0 = gridStart(W), y0 = gridStart(H);
    for (MInt32 y = y0; y < H; y += kBlock) {
        for (MInt32 x = x0; x < W; x += kBlock) {
            const MInt32 m = weightAt(x, y);
            // A zero weight leaves the copied block as it is.
            if (m == 0) continue;
            if (opt->flatFactor > 0) {
                const MUInt8* g = nullptr;
                MInt32 gPitch = 0;
                if (opt->guide != nullptr) {
                    const ExtBlock* gb = opt->guide;
                    // The guide patch starts at the block's half-resolution corner, with y / 2 and
                    // x / 2 truncating toward zero.
                    g = gb->data + static_cast<std::ptrdiff_t>(y / 2 + gb->border.top) * gb->pitch + (x / 2 + gb->border.left);
                    gPitch = gb->pitch;
                }
                if (PreFilter(dstAt(x, y), dst->pitch, srcAt(x, y), src->pitch, kBlock, g, gPitch, opt->level, kind,
                              (m * opt->flatFactor) >> s)) {
                    continue;
                }
            }
            // With no search and no refinement, only the centre candidate would remain, which
            // leaves the block unchanged.
            if (opt->radius + opt->refineSteps > 0) {
                NL_OneBlock(srcAt(x, y), src->pitch, dstAt(x, y), dst->pitch, kind, kBlock, opt->refineSteps, opt->radius,
                            opt->level, m, opt->strength, &table, work.get(), kWorkBytes);
            }
        }
    }
    ReleaseNLTable(mem, &table);
    return kIkOk;
}

MRESULT Flt_Block(MHandle mem, const ExtBlock* src, const FltWeightMask* mask, const FltParam* p, ExtBlock* dst) {
    if (p == nullptr) return kIkErrFilter;
    // Level 256 mixes the unfiltered samples back in full, so nothing needs to be done.
    if (p->level == 256) return kIkOk;
    const MUInt32 filter = (p->kind >> 4) & 15u;
    if (filter == 0) return kIkOk;
    // Filters 1 and 2 take the same path here.
    if (filter != 1 && filter != 2) return kIkErrFilter;
    if (mask == nullptr) return kIkErrSize;
    // The mask's shift scales strengths as 2^s: beyond 15 they would leave 32 bits.
    if (mask->kind > 15) return kIkErrKind;
    const MInt32 s = static_cast<MInt32>(mask->kind);
    FltOptions o;
    o.level = p->level;
    o.strength = strengthOf(*p, s);
    o.blockSize = kBlock;
    // Two refinement steps, with radius 1, make R = 3 and keep the search inside the 4-sample
    // reach.
    o.refineSteps = (p->refine != 0 && p->weak == 0) ? 2 : 0;
    if ((p->kind & 1u) != 0 && p->mode >= 0 && p->mode <= 3) {
        // The rows are normal then weak, the columns are modes 0 to 3; mode 3 gets 0 and so never
        // pre-filters.
        static constexpr MInt32 kFlat[2][4] = {{16, 16, 8, 0}, {12, 8, 4, 0}};
        o.flatFactor = kFlat[p->weak != 0 ? 1 : 0][p->mode];
    }
    // With bit 2 set, the radius is 0, and NL_OneBlock then runs only when refinement steps are
    // set.
    o.radius = (p->kind & 4u) != 0 ? 0 : 1;
    o.guide = p->guide;
    return FLT_NL(mem, src, mask, &o, dst);
}
