/*
 * Loads a boosted cascade of rectangle-sum features with lookup-table weak classifiers from a
 * little-endian byte buffer, then runs it over 8-bit patches to find eye windows. Loading
 * validates the buffer with walk() and copies it into one block holding the cascade, its stages
 * and their per-level offset lists. ecl_BindCascade ties the cascade to a pair of integral images
 * and fills those lists at every scale level. For each level, ecl_SetLevel fixes the
 * variance-window corners, and ecl_afRunLUTHaarClassifierCascade then tests windows stage by
 * stage. Passing windows are grouped into boxes by ecl_GroupHits.
 */
#include "eyes/cascade.h"

#include "detect/base/integral.h"
#include "detect/base/partition.h"
#include "detect/fixed.h"
#include "detect/integral.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace lumelle::eyes {

// read32 copies native bytes and the score tables are copied byte for byte, so the stored values
// mean what they should only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "stored cascades are read in place");

namespace {

// Only the stage count (offset 4), window width (8) and window height (12) are read from the
// header.
constexpr std::size_t kHeaderBytes = 16;
// The 52 bytes of a stage header are 13 words: the weak count, eleven per-kind counts and the
// threshold.
constexpr std::size_t kStageHeaderBytes = 52;
// A record holds two packed rectangle words, then the score table, then the bias source and k.
constexpr std::size_t kRecordBytes = 208;  // a kind-4 record has one more rectangle word
// These limits cap every count before it is summed or used to size an allocation.
constexpr MInt32 kMaxStages = 1024;
constexpr MInt32 kMaxWeakPerStage = 1 << 16;
constexpr MInt32 kMaxWindow = 64;

// memcpy reads a word at any alignment, because records sit at arbitrary offsets in the buffer.
MInt32 read32(const MUInt8* p) {
    MInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Gives the number of offset-list words per feature. Three is o, a and b; a fourth word adds o2;
// kind 6 adds a2 and b2 as well. This must agree with write_list and with how far feature_value
// advances the list.
constexpr MInt32 words_of_kind(MInt32 kind) {
    if (kind == 6) return 6;
    if (kind == 5 || kind >= 7) return 4;
    return 3;
}

// Rounds up to a multiple of 8; for example 13 becomes 16, and 16 stays 16.
std::size_t align8(std::size_t v) { return (v + 7) & ~std::size_t(7); }

struct Rect {
    MInt32 x, y, w, h;
};
// The bytes from low to high are x, y, w and h, so 0x04030201 unpacks to x=1, y=2, w=3, h=4. Each
// field is 0..255, so the sums in walk cannot overflow.
Rect unpack(MUInt32 word) {
    return {static_cast<MInt32>(word & 0xFF), static_cast<MInt32>((word >> 8) & 0xFF),
            static_cast<MInt32>((word >> 16) & 0xFF), static_cast<MInt32>(word >> 24)};
}

struct StageLayout {
    MInt32 weakCount;
    MInt32 kindCount[11];
    MInt32 threshold;
    std::size_t records;  // byte offset of the first record
    MInt32 listWords;     // offset-list words of one level
};

// Walks the stored cascade, checking every count and rectangle against the bytes present.
// Fills `out` when given. Returns the number of stages, 0 when malformed.
MInt32 walk(const MUInt8* p, std::size_t bytes, MInt32* width, MInt32* height, StageLayout* out) {
    // at never exceeds bytes: every advance is checked first. That is why `bytes - at` below
    // cannot wrap.
    if (p == nullptr || bytes < kHeaderBytes) return 0;
    const MInt32 stages = read32(p + 4), W = read32(p + 8), H = read32(p + 12);
    // A window side must lie in 3..64.
    if (stages < 1 || stages > kMaxStages || W < 3 || H < 3 || W > kMaxWindow || H > kMaxWindow) return 0;
    std::size_t at = kHeaderBytes;
    for (MInt32 s = 0; s < stages; ++s) {
        if (bytes - at < kStageHeaderBytes) return 0;
        StageLayout st{};
        st.weakCount = read32(p + at);
        if (st.weakCount < 0 || st.weakCount > kMaxWeakPerStage) return 0;
        // Each count is checked before it is summed, and the sums are wide: a hostile count
        // must not overflow on its way to being refused.
        MInt64 total = 0, listWords = 0;
        for (int k = 0; k < 11; ++k) {
            st.kindCount[k] = read32(p + at + 4 + 4 * k);
            if (st.kindCount[k] < 0 || st.kindCount[k] > kMaxWeakPerStage) return 0;
            total += st.kindCount[k];
            listWords += static_cast<MInt64>(words_of_kind(k)) * st.kindCount[k];
        }
        // The kind counts must add up to exactly the stage's weak count. Since each feature has at
        // most 6 list words, listWords stays at most 6 × 65536 and fits in MInt32.
        if (total != st.weakCount) return 0;
        st.listWords = static_cast<MInt32>(listWords);
        st.threshold = read32(p + at + 48);
        at += kStageHeaderBytes;
        st.records = at;
        // Records are stored grouped by kind, in kind order 0 to 10. Kind-4 records are 4 bytes
        // longer.
        for (int k = 0; k < 11; ++k) {
            const std::size_t size = kRecordBytes + (k == 4 ? 4 : 0);
            for (MInt32 i = 0; i < st.kindCount[k]; ++i) {
                if (bytes - at < size) return 0;
                const Rect r0 = unpack(static_cast<MUInt32>(read32(p + at)));
                const Rect r1 = unpack(static_cast<MUInt32>(read32(p + at + 4)));
                if (r0.x + r0.w > W || r0.y + r0.h > H || r1.x + r1.w > W || r1.y + r1.h > H) return 0;
                // A free pair that its kind cannot bind would leave the offset lists out of step.
                if ((k == 5 && r0.w != r1.w) || (k == 6 && r0.w == r1.w)) return 0;
                at += size;
            }
        }
        // Entries are written as each stage is checked. The loader calls walk once with no output
        // to count the stages, then again on the same bytes to fill the layouts.
        if (out != nullptr) out[s] = st;
    }
    *width = W;
    *height = H;
    return stages;
}

// Gives a minimum block size that grows linearly with the level count. The default class is
// rounded up to a multiple of 4. The allocation uses the larger of this value and the size
// actually needed.
std::size_t size_class_bytes(MInt32 levels, MInt32 sizeClass) {
    const std::size_t L = static_cast<std::size_t>(levels);
    switch (sizeClass) {
    case 0: return L * 2088 + 33888;
    case 1: return L * 7428 + L * 8 + 122932;
    case 2: return L * 12888 + 85256;
    default: return (L * 43218 + 95750 + 3) & ~std::size_t(3);
    }
}

}  // namespace

EyeCascade* ecl_LoadLUTHidCascade(MHandle mem, const MUInt8* stored, std::size_t bytes, MInt32 levels,
                                  MInt32 sizeClass, double baseScale) {
    // `!(baseScale > 0)` also rejects NaN.
    if (stored == nullptr || levels < 1 || levels > kEyeMaxLevels || !(baseScale > 0)) return nullptr;
    MInt32 W = 0, H = 0;
    const MInt32 stages = walk(stored, bytes, &W, &H, nullptr);
    if (stages == 0) return nullptr;
    PoolPtr<StageLayout> layout(mem, static_cast<std::size_t>(stages));
    if (!layout) return nullptr;
    // This second pass cannot fail, because the first pass accepted these same bytes.
    walk(stored, bytes, &W, &H, layout.get());

    // One block: cascade, level areas, stages, then per stage its tables, weak entries, level
    // list pointers, offset lists and rectangle words.
    const std::size_t L = static_cast<std::size_t>(levels);
    // This sum must list the pieces in the same order and with the same 8-byte rounding as the
    // take() calls below, or the carving would run past the block.
    std::size_t need = align8(sizeof(EyeCascade)) + align8(8 * L) + align8(sizeof(EyeStage) * stages);
    for (MInt32 s = 0; s < stages; ++s) {
        const std::size_t n = static_cast<std::size_t>(layout[s].weakCount);
        need += align8(4 * kEyeBins * n) + align8(sizeof(EyeWeak) * n) + align8(sizeof(MInt32*) * L) +
                L * align8(4 * static_cast<std::size_t>(layout[s].listWords)) + align8(12 * n);
    }
    const std::size_t blockBytes = std::max(size_class_bytes(levels, sizeClass), need);
    void* block = MMemAlloc(mem, blockBytes);
    if (block == nullptr) return nullptr;
    auto* base = static_cast<MUInt8*>(block);
    std::size_t at = 0;
    // take() is a bump allocator inside the block. Each piece starts at an offset that is a
    // multiple of 8.
    auto take = [&](std::size_t size) {
        MUInt8* p = base + at;  // `need` counted every piece with the same rounding
        at += align8(size);
        return p;
    };

    auto* c = new (take(sizeof(EyeCascade))) EyeCascade{};
    c->stageCount = stages;
    c->stagesToRun = stages;
    c->levelCount = levels;
    c->windowWidth = W;
    c->windowHeight = H;
    c->baseScale = baseScale;
    // Index 0 holds the area at the largest scale, which matches ecl_BindCascade, where level 0 is
    // the largest. Each area is round((H−2)·f) × round((W−2)·f). For example, W=H=20 at f=1 gives
    // 18·18 = 324. This is the pixel count of the inset window that ecl_SetLevel frames.
    auto* areas = reinterpret_cast<MInt64*>(take(8 * L));
    double f = baseScale;
    for (MInt32 k = 0; k < levels; ++k) {
        const MInt64 side = static_cast<MInt32>((H - 2) * f + 0.5), across = static_cast<MInt32>((W - 2) * f + 0.5);
        areas[levels - 1 - k] = side * across;
        f *= kEyeLevelStep;
    }
    c->levelArea = areas;
    c->stages = reinterpret_cast<EyeStage*>(take(sizeof(EyeStage) * stages));
    // Each stage gets, in order: its score tables, weak entries, one list pointer per level, that
    // many offset lists, and three rectangle words per feature.
    for (MInt32 s = 0; s < stages; ++s) {
        const StageLayout& sl = layout[s];
        const std::size_t n = static_cast<std::size_t>(sl.weakCount);
        auto* tables = reinterpret_cast<MInt32*>(take(4 * kEyeBins * n));
        auto* weak = reinterpret_cast<EyeWeak*>(take(sizeof(EyeWeak) * n));
        auto** lists = reinterpret_cast<MInt32**>(take(sizeof(MInt32*) * L));
        for (std::size_t l = 0; l < L; ++l) lists[l] = reinterpret_cast<MInt32*>(take(4 * static_cast<std::size_t>(sl.listWords)));
        auto* rects = reinterpret_cast<MUInt32*>(take(12 * n));
        EyeStage* st = new (&c->stages[s]) EyeStage{};
        // Storing threshold − 1 lets the pass test read `sum − thresholdMinus1 ≥ 1`, which means
        // sum ≥ threshold.
        st->thresholdMinus1 = detect::wrap32(static_cast<MInt64>(sl.threshold) - 1);
        st->weakCount = sl.weakCount;
        std::copy(sl.kindCount, sl.kindCount + 11, st->kindCount);
        st->rects = rects;
        st->lists = lists;
        st->weak = weak;
        st->tables = tables;
        const MUInt8* rec = stored + sl.records;
        // Copying records in kind order keeps rects, tables and weak entries grouped by kind.
        // stage_sum relies on this grouping when it walks them kind by kind.
        for (MInt32 kind = 0; kind < 11; ++kind) {
            const std::size_t extra = kind == 4 ? 4 : 0;
            for (MInt32 i = 0; i < sl.kindCount[kind]; ++i) {
                rects[0] = static_cast<MUInt32>(read32(rec));
                rects[1] = static_cast<MUInt32>(read32(rec + 4));
                rects[2] = kind == 4 ? static_cast<MUInt32>(read32(rec + 8)) : 0u;
                std::memcpy(tables, rec + 8 + extra, 4 * kEyeBins);
                const MInt32 x0b = read32(rec + 8 + extra + 4 * kEyeBins);
                // Only the stored value subtracted from 8192 is kept, passed through
                // detect::wrap32.
                weak->bias = detect::wrap32(8192 - static_cast<MInt64>(x0b));
                weak->k = read32(rec + 12 + extra + 4 * kEyeBins);
                rects += 3;
                tables += kEyeBins;
                ++weak;
                rec += kRecordBytes + extra;
            }
        }
    }
    return c;
}

// Everything the loader built lives in one block, so one free releases it all. Clearing the
// pointer makes a second release a no-op.
void ecl_ReleaseLUTHidCascade(MHandle mem, EyeCascade** cascade) {
    if (cascade == nullptr || *cascade == nullptr) return;
    MMemFree(mem, *cascade);
    *cascade = nullptr;
}

namespace {

// A feature placed in the upright scaled window: base points and extents as (x, y) vectors.
struct V {
    MInt32 x = 0, y = 0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V times(MInt32 k, V a) { return {k * a.x, k * a.y}; }

// o, a and b are the first rectangle's base, its step vector along the parts and its extent across
// them. o2, a2 and b2 describe a second rectangle for the kinds that have one.
struct Placed {
    V o, a, b, o2, a2, b2;
};

// Rounded Q10 helpers on stored values.
struct Scaler {
    MInt32 q;
    MInt32 r(MInt32 v) const { return (q * v + 512) >> 10; }                // scaled
    MInt32 h(MInt32 v) const { return (r(v) + 1) >> 1; }                    // half
    MInt32 t(MInt32 v) const { return (r(v) * 1365 + 2048) >> 12; }         // third
    MInt32 u(MInt32 v) const { return (q * v + 512) >> 12; }                // quarter
    MInt32 h2(MInt32 v) const { return (r(2 * v) + 1) >> 1; }               // half-pixel precise size
};

// Converts a feature's two packed rectangles into scaled vectors for one level. Kinds 0–3 and 7–10
// split r0 into two, three or four parts along the side that the equal-height test picks. Which of
// x or y the vector a then steps along is set per kind.
Placed place(MInt32 kind, const MUInt32* words, const Scaler& S) {
    const Rect r0 = unpack(words[0]), r1 = unpack(words[1]);
    const bool lr = r0.h == r1.h;  // equal heights: the parts lie side by side
    Placed p;
    p.o = {S.r(r0.x), S.r(r0.y)};
    MInt32 sx = 0, sy = 0;
    bool alongX = true;  // kinds 1, 3, 8, 10 step a along the rows
    switch (kind) {
    case 0:
    case 1:
        sx = lr ? S.h(r0.w) : S.r(r1.w);
        sy = lr ? S.r(r0.h) : S.h(r0.h);
        alongX = kind == 0;
        break;
    case 2:
    case 3:
        sx = lr ? S.t(r0.w) : S.r(r1.w);
        sy = lr ? S.r(r0.h) : S.t(r0.h);
        alongX = kind == 2;
        break;
    case 4:
        sx = S.h(r0.w);
        sy = S.h(r0.h);
        break;
    // When the two boxes share neither coordinate, the last two branches place them from the
    // scaled sizes W or H, not from r1's own scaled coordinates.
    case 5: {
        const MInt32 W = S.h2(r1.w), H = S.h2(r0.h);
        sx = W;
        sy = H;
        if (r0.x == r1.x || r0.y == r1.y) {
            p.o2 = r0.x != r1.x ? V{S.r(r1.x), S.r(r0.y)} : V{S.r(r0.x), S.r(r1.y)};
        } else if (r1.y - r0.y == (r0.h >> 1)) {
            p.o2 = {S.r(r1.x), S.r(r1.y)};
        } else if (r0.x >= r1.x) {
            p.o = {S.r(r1.x) + H, S.r(r0.y)};
            p.o2 = {S.r(r1.x), S.r(r0.y) + H};
        } else {
            p.o2 = {S.r(r0.x) + W, S.r(r0.y) + H};
        }
        break;
    }
    case 6: {
        const MInt32 w = S.r(r0.w), h = S.r(r0.h);
        p.a = {w, 0};
        p.b = {0, h};
        p.a2 = {h, 0};  // the second rectangle is the first one transposed
        p.b2 = {0, w};
        if (r0.x >= r1.x) {
            p.o = {S.r(r1.x) + h, S.r(r0.y)};
            p.o2 = {S.r(r1.x), S.r(r0.y) + h};
        } else {
            p.o2 = {S.r(r0.x) + w, S.r(r0.y) + h};
        }
        // Kind 6 returns here because its four vectors are already set. The shared code below
        // would overwrite a and b.
        return p;
    }
    case 7:
    case 8:
        sx = lr ? S.t(r0.w) : S.r(r1.w);
        sy = lr ? S.r(r0.h) : S.t(r0.h);
        p.o2 = lr ? V{S.r(r1.x), S.r(r0.y)} : V{S.r(r0.x), S.r(r1.y)};
        alongX = kind == 7;
        break;
    default:  // 9, 10
        sx = lr ? S.u(r0.w) : S.r(r1.w);
        sy = lr ? S.r(r0.h) : S.u(r0.h);
        p.o2 = lr ? V{S.r(r1.x), S.r(r0.y)} : V{S.r(r0.x), S.r(r1.y)};
        alongX = kind == 9;
        break;
    }
    p.a = alongX ? V{sx, 0} : V{0, sy};
    p.b = alongX ? V{0, sy} : V{sx, 0};
    return p;
}

// The furthest corner (and the nearest) of every rectangle the evaluator reads for a kind.
void reach_of(MInt32 kind, const Placed& p, V& lo, V& hi) {
    auto box = [&](V n, V a, V b) {
        const V far = n + a + b;
        lo = {std::min({lo.x, n.x, far.x}), std::min({lo.y, n.y, far.y})};
        hi = {std::max({hi.x, n.x, far.x}), std::max({hi.y, n.y, far.y})};
    };
    switch (kind) {
    case 0: case 1: box(p.o, times(2, p.a), p.b); break;
    case 2: case 3: case 7: case 8: box(p.o, times(3, p.a), p.b); box(p.o2, p.a, p.b); break;
    case 4: box(p.o, times(2, p.a), times(2, p.b)); break;
    case 5: box(p.o, p.a, p.b); box(p.o2, p.a, p.b); break;
    case 6: box(p.o, p.a, p.b); box(p.o2, p.a2, p.b2); break;
    default: box(p.o, times(4, p.a), p.b); box(p.o2, p.a, p.b); break;
    }
}

// Turns each vector into a linear offset in an integral image with row stride C. For example,
// C=101 and v={3,2} give 205. The number of words written matches words_of_kind.
MInt32* write_list(MInt32* out, MInt32 kind, const Placed& p, MInt32 C) {
    auto off = [C](V v) { return v.y * C + v.x; };
    *out++ = off(p.o);
    *out++ = off(p.a);
    *out++ = off(p.b);
    if (words_of_kind(kind) >= 4) *out++ = off(p.o2);
    if (kind == 6) {
        *out++ = off(p.a2);
        *out++ = off(p.b2);
    }
    return out;
}

// Sums the rectangle with corners n and n+a+b, using the four integral-image entries at its
// corners.
inline MInt32 box(const MInt32* P, MInt32 n, MInt32 a, MInt32 b) { return P[n] - P[n + a] - P[n + b] + P[n + a + b]; }

// Feature value of one kind at the window base P, advancing the list pointer. The kind is a
// template argument: a stage walks its features kind by kind (they are stored in kind order), so
// each kind's loop runs without a branch on the kind.
template <int Kind>
inline MInt32 feature_value(const MInt32* P, const MInt32*& list) {
    const MInt32 o = list[0], a = list[1], b = list[2];
    if constexpr (Kind <= 4) {
        list += 3;
        if constexpr (Kind <= 1) return box(P, o, a, b) - box(P, o + a, a, b);
        else if constexpr (Kind <= 3) return 3 * box(P, o + a, a, b) - box(P, o, 3 * a, b);
        else return box(P, o, a, b) + box(P, o + a + b, a, b) - box(P, o + a, a, b) - box(P, o + b, a, b);
    } else if constexpr (Kind == 6) {
        const MInt32 o2 = list[3], a2 = list[4], b2 = list[5];
        list += 6;
        return box(P, o2, a2, b2) - box(P, o, a, b);
    } else {
        const MInt32 o2 = list[3];
        list += 4;
        if constexpr (Kind == 5) return box(P, o2, a, b) - box(P, o, a, b);
        else if constexpr (Kind <= 8) return 3 * box(P, o2, a, b) - box(P, o, 3 * a, b);
        else return 4 * box(P, o2, a, b) - box(P, o, 4 * a, b);
    }
}

// The summed table values of a stage's features of one kind.
struct StageWalk {
    const MInt32* list;
    const EyeWeak* weak;
    const MInt32* table;
};

template <int Kind>
inline MInt64 kind_sum(MInt32 count, const MInt32* P, MInt32 inv, StageWalk& w) {
    MInt64 sum = 0;
    for (MInt32 i = 0; i < count; ++i, ++w.weak, w.table += kEyeBins) {
        const MInt32 value = feature_value<Kind>(P, w.list);
        sum += w.table[detect::lut_bin(value, inv, w.weak->bias, w.weak->k)];
    }
    return sum;
}

template <int... Kinds>
inline MInt64 stage_sum(const EyeStage& st, MInt32 level, const MInt32* P, MInt32 inv,
                        std::integer_sequence<int, Kinds...>) {
    StageWalk w{st.lists[level], st.weak, st.tables};
    MInt64 sum = 0;
    ((sum += st.kindCount[Kinds] != 0 ? kind_sum<Kinds>(st.kindCount[Kinds], P, inv, w) : 0), ...);
    return sum;
}

}  // namespace

// Must be called after the integral images exist and before ecl_SetLevel. The offset lists are
// written with stride sumStep, so they are valid only for images with that stride.
void ecl_BindCascade(EyeCascade* c, const MInt32* sum, MInt32 sumStep, const MUInt32* sq, MInt32 sqStep) {
    c->sum = sum;
    c->sumStep = sumStep;
    c->sq = sq;
    c->sqStep = sqStep;
    const MInt32 L = c->levelCount;
    double f = c->baseScale;
    for (MInt32 k = 1; k < L; ++k) f *= kEyeLevelStep;
    // Largest level first, divided down by 1.15 per level.
    for (MInt32 l = 0; l < L; ++l) {
        c->levelScale[l] = f;
        // levelQ truncates: for example, f=1.15 gives 1177.
        c->levelQ[l] = static_cast<MInt32>(f * 1024);
        f *= kEyeLevelStepInverse;
    }
    // lo and hi accumulate over every feature of every stage at this level. hi becomes the
    // furthest column and row offset that any read reaches from the window base.
    for (MInt32 l = 0; l < L; ++l) {
        const Scaler S{c->levelQ[l]};
        V lo{0, 0}, hi{0, 0};
        for (MInt32 s = 0; s < c->stageCount; ++s) {
            const EyeStage& st = c->stages[s];
            MInt32* out = st.lists[l];
            const MUInt32* rect = st.rects;
            for (MInt32 kind = 0; kind < 11; ++kind) {
                for (MInt32 i = 0; i < st.kindCount[kind]; ++i, rect += 3) {
                    const Placed p = place(kind, rect, S);
                    reach_of(kind, p, lo, hi);
                    out = write_list(out, kind, p, sumStep);
                }
            }
        }
        // A feature that reached left of or above its window (no stored cascade that loads has
        // one) disables the level: its reads would leave the patch.
        const bool inside = lo.x >= 0 && lo.y >= 0;
        c->reachX[l] = inside ? hi.x : -1;
        c->reachY[l] = inside ? hi.y : -1;
    }
}

// Frames the inset variance window of this level. It starts round(f) pixels in from the base and
// spans round((W−2)·f) columns, the same size as the level area. For example, f=1 and W=H=20 give
// rows {1,1,19,19} and columns {1,19,1,19}. Must be called before evaluating windows at this
// level.
void ecl_SetLevel(EyeCascade* c, MInt32 level) {
    const double f = c->levelScale[level];
    const MInt32 d = static_cast<MInt32>(f + 0.5);
    const MInt32 x1 = d + static_cast<MInt32>((c->windowWidth - 2) * f + 0.5);
    const MInt32 y1 = d + static_cast<MInt32>((c->windowHeight - 2) * f + 0.5);
    const MInt32 rows[4] = {d, d, y1, y1};
    const MInt32 cols[4] = {d, x1, d, x1};
    for (int i = 0; i < 4; ++i) {
        c->sumCorner[i] = rows[i] * c->sumStep + cols[i];
        c->sqCorner[i] = rows[i] * c->sqStep + cols[i];
    }
}

namespace {

// 2^28 over the standard deviation of the window at (x, y) of `level`, from the bound sum and
// squared-sum images; −1 for a flat window.
MInt32 window_inverse_deviation(const EyeCascade* c, MInt32 x, MInt32 y, MInt32 level) {
    const MInt32* P = c->sum + static_cast<std::ptrdiff_t>(y) * c->sumStep + x;
    const MUInt32* Q = c->sq + static_cast<std::ptrdiff_t>(y) * c->sqStep + x;
    const MInt64 s1 = static_cast<MInt64>(P[c->sumCorner[0]]) - P[c->sumCorner[1]] - P[c->sumCorner[2]] +
                      P[c->sumCorner[3]];
    // Squared sums wrap at 32 bits; a window's own total fits, so the wrapped difference is exact.
    const MUInt32 s2 = Q[c->sqCorner[0]] - Q[c->sqCorner[1]] - Q[c->sqCorner[2]] + Q[c->sqCorner[3]];
    // N·Σx² − (Σx)² equals N² times the variance. It is zero for a window of one flat value.
    const MInt64 var = c->levelArea[level] * static_cast<MInt64>(s2) - s1 * s1;
    return var <= 0 ? -1 : detect::inverse_deviation(var);
}

}  // namespace

// Returns 1 and writes the score when every stage up to stagesToRun passes. Otherwise it returns
// −s for the first failing stage s, which is 0 when stage 0 fails; score is then left untouched. A
// flat window returns 0 with a score of 0.
MInt32 ecl_afRunLUTHaarClassifierCascade(const EyeCascade* c, MInt32 x, MInt32 y, MInt32 /*unused*/, MInt32 level,
                                         MInt32* score) {
    const MInt32* P = c->sum + static_cast<std::ptrdiff_t>(y) * c->sumStep + x;
    const MInt32 inv = window_inverse_deviation(c, x, y, level);
    if (inv < 0) {
        *score = 0;
        return 0;
    }
    MInt64 total = 0;
    for (MInt32 s = 0; s < c->stagesToRun; ++s) {
        const EyeStage& st = c->stages[s];
        const MInt64 sum = stage_sum(st, level, P, inv, std::make_integer_sequence<int, 11>{});
        const MInt64 m = sum - st.thresholdMinus1;
        // For example, sum 5000 against thresholdMinus1 2999 gives m = 2001, which adds 1 to the
        // score.
        if (m < 1) return -s;
        total += m >> 10;
    }
    *score = detect::wrap32(total);
    return 1;
}

namespace {

// True when the window at (x, y) of `level` passes stages first .. stageCount − 1 (the window
// has variance: it passed the earlier ones).
bool later_stages_pass(const EyeCascade* c, MInt32 x, MInt32 y, MInt32 level, MInt32 first) {
    // With first equal to stageCount the loop is empty, and any window with variance passes.
    const MInt32* P = c->sum + static_cast<std::ptrdiff_t>(y) * c->sumStep + x;
    const MInt32 inv = window_inverse_deviation(c, x, y, level);
    if (inv < 0) return false;
    for (MInt32 s = first; s < c->stageCount; ++s) {
        const EyeStage& st = c->stages[s];
        if (stage_sum(st, level, P, inv, std::make_integer_sequence<int, 11>{}) - st.thresholdMinus1 < 1) return false;
    }
    return true;
}

}  // namespace

EyeLevelScan ecl_LevelScan(const EyeCascade* c, MInt32 level, MInt32 patchWidth, MInt32 patchHeight) {
    const double f = c->levelScale[level];
    EyeLevelScan s{};
    // The step is in Q10 and never shorter than 2 pixels (2048).
    s.step = static_cast<MInt32>(std::max(f, 2.0) * 1024);
    s.windowHeight = static_cast<MInt32>(c->windowHeight * f + 0.5);
    s.windowWidth = static_cast<MInt32>(c->windowWidth * f + 0.5);
    // For example, a 100-row patch with a 20-row window at f=1 gives (80·1024 − 1024)/2048 = 39
    // rows. A patch no taller than the window gives 0 or less, and detect skips that level.
    s.rows = ((patchHeight - s.windowHeight) * 1024 - s.step / 2) / s.step;
    s.columns = ((patchWidth - s.windowWidth) * 1024 - s.step / 2) / s.step;
    return s;
}

MInt32 is_equal(const EyeBox& r, const EyeBox& s) {
    return afSimilarEyeRects(r.x, r.y, r.width, r.height, s.x, s.y, s.width, s.height) ? 1 : 0;
}

// Returns null for no boxes. On equal areas the first box is kept, because the test is strictly
// greater.
const EyeBox* largest_box(const AfSeq* boxes) {
    if (boxes == nullptr || boxes->total < 1) return nullptr;
    const EyeBox* best = nullptr;
    MInt64 bestArea = -1;
    AfSeqReader reader{};
    afStartReadSeq(boxes, &reader, 0);
    for (MInt32 i = 0; i < boxes->total; ++i) {
        const auto* b = reinterpret_cast<const EyeBox*>(reader.ptr);
        const MInt64 area = static_cast<MInt64>(b->width) * b->height;
        if (area > bestArea) {
            best = b;
            bestArea = area;
        }
        afNextSeqElem(&reader);
    }
    return best;
}

namespace {

// This is the similarity callback for afPartitionSeq; its third argument is ignored.
MInt32 hits_similar(const MVoid* a, const MVoid* b, MVoid*) {
    const auto* r = static_cast<const EyeHit*>(a);
    const auto* s = static_cast<const EyeHit*>(b);
    return afSimilarEyeRects(r->x, r->y, r->width, r->height, s->x, s->y, s->width, s->height) ? 1 : 0;
}

// spare0 and spare1 are overwritten by each hit, so they hold the last hit of the class.
struct ClassSum {
    MInt64 x, y, w, h, score;
    MInt32 count;
    MInt32 spare0, spare1;
};

// Everything a detection makes for itself, given back on every path.
struct DetectionScratch {
    MHandle mem;
    AfImage* sum = nullptr;
    AfImage* sq = nullptr;
    AfMemStorage* child = nullptr;
    ~DetectionScratch() {
        afReleaseMemStorage(&child, mem);
        afReleaseImage(&sq, mem);
        afReleaseImage(&sum, mem);
    }
};

}  // namespace

// Returns 0 on success and 4 when partitioning or an allocation fails. If the largest class has
// fewer than minNeighbours hits, nothing is written to out.
MInt32 ecl_GroupHits(AfSeq* hits, AfMemStorage* child, MHandle mem, MInt32 minNeighbours, AfSeq* out) {
    AfSeq* labels = nullptr;
    const MInt32 classes = afPartitionSeq(mem, hits, child, &labels, hits_similar, nullptr, 0);
    if (labels == nullptr) return hits->total > 0 ? 4 : 0;
    PoolPtr<ClassSum> sums = PoolPtr<ClassSum>::zeroed(mem, static_cast<std::size_t>(classes));
    if (!sums) return 4;
    AfSeqReader hr{}, lr{};
    afStartReadSeq(hits, &hr, 0);
    afStartReadSeq(labels, &lr, 0);
    for (MInt32 i = 0; i < hits->total; ++i) {
        const auto* h = reinterpret_cast<const EyeHit*>(hr.ptr);
        const MInt32 label = *reinterpret_cast<const MInt32*>(lr.ptr);
        if (label >= 0 && label < classes) {
            ClassSum& cs = sums[static_cast<std::size_t>(label)];
            cs.x += h->x;
            cs.y += h->y;
            cs.w += h->width;
            cs.h += h->height;
            cs.score += h->score;
            cs.spare0 = h->zero;
            cs.spare1 = h->score;
            ++cs.count;
        }
        afNextSeqElem(&hr);
        afNextSeqElem(&lr);
    }
    MInt32 most = 0;
    for (MInt32 k = 0; k < classes; ++k) most = std::max(most, sums[static_cast<std::size_t>(k)].count);
    if (most < 1 || most < minNeighbours) return 0;
    // The kept boxes: the classes of the largest count, as rounded means.
    PoolPtr<EyeBox> kept(mem, static_cast<std::size_t>(classes));
    if (!kept) return 4;
    MInt32 nKept = 0;
    for (MInt32 k = 0; k < classes; ++k) {
        const ClassSum& cs = sums[static_cast<std::size_t>(k)];
        if (cs.count != most) continue;
        // The formula (count + 2·sum) / (2·count) rounds the mean. For example, x values summing
        // to 21 over 4 hits give 46/8 = 5.
        const MInt64 n2 = 2 * static_cast<MInt64>(cs.count);
        kept[static_cast<std::size_t>(nKept++)] = {
            static_cast<MInt32>((cs.count + 2 * cs.x) / n2), static_cast<MInt32>((cs.count + 2 * cs.y) / n2),
            static_cast<MInt32>((cs.count + 2 * cs.w) / n2), static_cast<MInt32>((cs.count + 2 * cs.h) / n2),
            cs.spare0,  cs.spare1, cs.count, static_cast<MInt32>(cs.score / cs.count)};
    }
    // A box lying inside another (enlarged by a fifth) goes when the other has clearly more
    // support, or when it has too little of its own.
    for (MInt32 i = 0; i < nKept; ++i) {
        const EyeBox& r = kept[static_cast<std::size_t>(i)];
        bool drop = false;
        for (MInt32 j = 0; j < nKept && !drop; ++j) {
            if (j == i) continue;
            const EyeBox& s = kept[static_cast<std::size_t>(j)];
            // e and g are a fifth of s's width and height. For example, a width of 30 gives e = 6.
            const MInt32 e = static_cast<MInt32>(0.2 * s.width + 0.5), g = static_cast<MInt32>(0.2 * s.height + 0.5);
            const bool inside = r.x >= s.x - e && r.y >= s.y - g && r.x + r.width <= s.x + s.width + e &&
                                r.y + r.height <= s.y + s.height + g;
            drop = inside && (s.neighbours > std::max(3, r.neighbours) || r.neighbours < 3);
        }
        if (!drop && afSeqPush(out, &r, mem) == nullptr) return 4;
    }
    return 0;
}

namespace {

// The detection, and with `refined` the second grouping of the hits that also pass the stages
// after the ones run (see ecl_HaarDetectRefined).
MInt32 detect(const AfImage* patch, EyeCascade* c, AfMemStorage* storage, MHandle mem, MInt32 minNeighbours,
              AfSeq** result, AfSeq** refined) {
    if (result == nullptr) return 2;
    *result = nullptr;
    if (refined != nullptr) *refined = nullptr;
    if (patch == nullptr || c == nullptr || storage == nullptr || patch->data == nullptr || patch->channels != 1 ||
        patch->depth != AF_DEPTH_8U || patch->width < 1 || patch->height < 1)
        return 2;
    const MInt32 pw = patch->width, ph = patch->height;
    DetectionScratch scratch{mem};
    // The images are one larger each way, so reads at column pw and row ph are valid. The reach
    // checks below allow exactly those.
    scratch.sum = afCreateImage(pw + 1, ph + 1, AF_DEPTH_32S, 1, mem);
    scratch.sq = afCreateImage(pw + 1, ph + 1, AF_DEPTH_32S, 1, mem);
    if (scratch.sum == nullptr || scratch.sq == nullptr) return 4;
    if (afIntegral(patch, scratch.sum, scratch.sq) != AF_OK) return 2;
    // Dividing the byte pitch by 4 gives the stride in 32-bit elements. Binding here rewrites the
    // offset lists for this patch's stride.
    ecl_BindCascade(c, reinterpret_cast<const MInt32*>(scratch.sum->data), scratch.sum->pitch / 4,
                    reinterpret_cast<const MUInt32*>(scratch.sq->data), scratch.sq->pitch / 4);

    AfSeq* out = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeBox), storage, mem);
    if (out == nullptr) return 4;
    scratch.child = afCreateChildMemStorage(storage, mem);
    if (scratch.child == nullptr) return 4;
    AfSeq* hits = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeHit), scratch.child, mem);
    if (hits == nullptr) return 4;
    AfSeq* deeperHits = nullptr;
    AfSeq* deeperOut = nullptr;
    if (refined != nullptr) {
        deeperHits = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeHit), scratch.child, mem);
        deeperOut = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeBox), storage, mem);
        if (deeperHits == nullptr || deeperOut == nullptr) return 4;
    }

    for (MInt32 level = 0; level < c->levelCount; ++level) {
        EyeLevelScan scan = ecl_LevelScan(c, level, pw, ph);
        if (scan.rows < 1 || scan.columns < 1 || c->reachX[level] < 0) continue;
        ecl_SetLevel(c, level);
        for (MInt32 i = 0; i < scan.rows; ++i) {
            // This is i·step rounded to whole pixels. Since y only grows with i, the first row
            // past the reach ends the level.
            const MInt32 y = (512 + i * scan.step) >> 10;
            if (y + c->reachY[level] > ph) break;
            for (MInt32 j = 0; j < scan.columns;) {
                const MInt32 x = (j * scan.step + 512) >> 10;
                if (x + c->reachX[level] > pw) break;
                MInt32 score = 0;
                const MInt32 r = ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, level, &score);
                if (r > 0) {
                    const EyeHit h{x, y, scan.windowWidth, scan.windowHeight, 0, score};
                    // With minNeighbours 0 each hit becomes a box directly, with a count of 1 and
                    // no grouping.
                    if (minNeighbours == 0) {
                        const EyeBox b{x, y, scan.windowWidth, scan.windowHeight, 0, score, 1, score};
                        if (afSeqPush(out, &b, mem) == nullptr) return 4;
                    } else if (afSeqPush(hits, &h, mem) == nullptr) {
                        return 4;
                    }
                    // This checks whether the window also passes the stages after those run; with
                    // stagesToRun equal to stageCount there are none. Such windows feed the
                    // refined result.
                    if (deeperHits != nullptr && later_stages_pass(c, x, y, level, c->stagesToRun)) {
                        const EyeBox b{x, y, scan.windowWidth, scan.windowHeight, 0, score, 1, score};
                        if (minNeighbours == 0 ? afSeqPush(deeperOut, &b, mem) == nullptr
                                               : afSeqPush(deeperHits, &h, mem) == nullptr)
                            return 4;
                    }
                }
                // A window rejected at stage 0, or a flat one, skips the next column. A window
                // that got further checks the very next column.
                j += r < 0 ? 1 : 2;
            }
        }
    }
    if (minNeighbours != 0 && hits->total > 0) {
        const MInt32 rc = ecl_GroupHits(hits, scratch.child, mem, minNeighbours, out);
        if (rc != 0) return rc;
    }
    if (minNeighbours != 0 && deeperHits != nullptr && deeperHits->total > 0) {
        const MInt32 rc = ecl_GroupHits(deeperHits, scratch.child, mem, minNeighbours, deeperOut);
        if (rc != 0) return rc;
    }
    *result = out;
    if (refined != nullptr) *refined = deeperOut;
    return 0;
}

}  // namespace

MInt32 ecl_HaarDetectObjects(const AfImage* patch, EyeCascade* c, AfMemStorage* storage, MHandle mem,
                             MInt32 minNeighbours, AfSeq** result) {
    return detect(patch, c, storage, mem, minNeighbours, result, nullptr);
}

// Unlike ecl_HaarDetectObjects, a null refined is an argument error here.
MInt32 ecl_HaarDetectRefined(const AfImage* patch, EyeCascade* c, AfMemStorage* storage, MHandle mem,
                             MInt32 minNeighbours, AfSeq** result, AfSeq** refined) {
    if (refined == nullptr) return 2;
    *refined = nullptr;
    return detect(patch, c, storage, mem, minNeighbours, result, refined);
}

}  // namespace lumelle::eyes
