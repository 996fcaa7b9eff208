#include "detect/lut_haar.h"

#include "detect/cascade_common.h"
#include "detect/integral.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace lumelle::detect {

static_assert(std::endian::native == std::endian::little, "cascade blobs are read in place");

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kStageHeaderBytes = 52;
constexpr MInt32 kMaxStages = 4096;
constexpr MInt32 kMaxWeakPerStage = 1 << 16;
constexpr MInt32 kMaxWindow = 64;

// Offset-list words of one feature per level and variant.
constexpr MInt32 words_of_kind(MInt32 kind) {
    if (kind == 6) return 6;
    if (kind == 5 || kind >= 7) return 4;
    return 3;
}

struct StageLayout {
    MInt32 weakCount;
    MInt32 kindCount[11];
    MInt32 threshold;
    std::size_t records;    // byte offset of the records in the blob
    std::size_t tables;     // byte offset of the tables in the blob
    MInt32 tables04Count;   // kind-0 and kind-4 features
    MInt32 offsetWords;     // offset-list words per level and variant
};

// Walks the blob once, checking every count against the bytes present. Fills `out` (stageCount
// entries) when given.
bool walk_blob(const MUInt8* blob, std::size_t size, bool mirror, MInt32* stageCount, MInt32* width,
               MInt32* height, StageLayout* out) {
    if (size < kHeaderBytes) return false;
    const MInt32 stages = read_blob_word(blob + 4);
    const MInt32 w = read_blob_word(blob + 8);
    const MInt32 h = read_blob_word(blob + 12);
    if (stages < 1 || stages > kMaxStages || w < 3 || h < 3 || w > kMaxWindow || h > kMaxWindow) return false;
    std::size_t at = kHeaderBytes;
    for (MInt32 s = 0; s < stages; ++s) {
        if (size - at < kStageHeaderBytes) return false;
        StageLayout st{};
        st.weakCount = read_blob_word(blob + at);
        if (st.weakCount < 0 || st.weakCount > kMaxWeakPerStage) return false;
        MInt64 total = 0;
        for (int k = 0; k < 11; ++k) {
            st.kindCount[k] = read_blob_word(blob + at + 4 + 4 * k);
            if (st.kindCount[k] < 0 || st.kindCount[k] > kMaxWeakPerStage) return false;
            total += st.kindCount[k];
        }
        if (total != st.weakCount) return false;
        st.threshold = read_blob_word(blob + at + 48);
        at += kStageHeaderBytes;
        st.records = at;
        const std::size_t recordBytes = 16u * static_cast<std::size_t>(st.weakCount) + 4u * st.kindCount[4];
        if (size - at < recordBytes) return false;
        // Rectangles must lie inside the window: binding places them by their stored geometry.
        const MUInt8* rec = blob + at;
        for (int k = 0; k < 11; ++k) {
            const int nRects = k == 4 ? 3 : 2;
            for (MInt32 i = 0; i < st.kindCount[k]; ++i) {
                for (int r = 0; r < nRects; ++r) {
                    const MUInt8* b = rec + 4 * r;
                    if (b[0] + b[2] > w || b[1] + b[3] > h) return false;
                }
                rec += 4 * nRects + 8;
            }
        }
        at += recordBytes;
        st.tables = at;
        st.tables04Count = st.kindCount[0] + st.kindCount[4];
        const std::size_t tableCount = mirror ? static_cast<std::size_t>(st.tables04Count)
                                              : static_cast<std::size_t>(st.weakCount);
        if ((size - at) / (2u * kLutBins) < tableCount) return false;
        at += tableCount * 2u * kLutBins;
        MInt32 words = 0;
        for (int k = 0; k < 11; ++k) words += words_of_kind(k) * st.kindCount[k];
        st.offsetWords = words;
        if (out != nullptr) out[s] = st;
    }
    *stageCount = stages;
    *width = w;
    *height = h;
    return true;
}

struct Rect {
    MInt32 x, y, w, h;
};

Rect unpack(MUInt32 word) {
    return {static_cast<MInt32>(word & 0xFF), static_cast<MInt32>((word >> 8) & 0xFF),
            static_cast<MInt32>((word >> 16) & 0xFF), static_cast<MInt32>(word >> 24)};
}

// A feature placed in the upright scaled window: up to two base points and the extents the
// evaluator needs, as upright vectors (dx, dy). Kind by kind:
//   0-4     {o, a, b}              5, 7-10 {o, a, b, o2}        6 {o, a, b, o2, a2, b2}
struct Vec {
    MInt32 dx, dy;
};
struct Placed {
    Vec o{}, a{}, b{}, o2{}, a2{}, b2{};
    MInt32 words = 3;
    // Bounding box of every rectangle read, for keeping the feature inside the window.
    MInt32 minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Vector `n` units along the split axis (x when `alongX`) and `m` across it.
Vec axis(bool alongX, MInt32 n, MInt32 m) { return alongX ? Vec{n, m} : Vec{m, n}; }

// Places the rectangles of one feature at the scale q (Q10). Parts that must stay equal are sized
// from the whole (halves, thirds, quarters), so a feature keeps its balance at every level.
// Units are capped so that the parts still fit the S × S window: at the largest scales a rounded
// half or third can come out one pixel too long for a whole as wide as the window.
Placed place_feature(MInt32 kind, const MUInt32* words, MInt32 q, MInt32 S) {
    auto R = [q](MInt32 v) { return q10_scale(q, v); };
    const Rect whole = unpack(words[0]);
    const Rect part = unpack(words[1]);
    Placed p;
    p.words = words_of_kind(kind);
    // Split axis: equal heights of the two stored rectangles means a left-right split.
    const bool lr = whole.h == part.h;
    const MInt32 X = lr ? whole.x : whole.y, Y = lr ? whole.y : whole.x;
    const MInt32 W = lr ? whole.w : whole.h, H = lr ? whole.h : whole.w;
    const MInt32 PX = lr ? part.x : part.y, PW = lr ? part.w : part.h;
    const MInt32 PY = lr ? part.y : part.x, PH = lr ? part.h : part.w;
    // Extent along the split axis covered by the rectangles read, relative to o.
    MInt32 span = 0, across = 0;
    switch (kind) {
    case 0:
    case 1: {
        const MInt32 half = std::min((R(W) + 1) >> 1, S / 2);
        const MInt32 start = R(X + PW) - half;
        p.o = axis(lr, start, R(Y));
        p.a = axis(lr, half, 0);
        p.b = axis(lr, 0, R(H));
        span = 2 * half;
        across = R(H);
        break;
    }
    case 2:
    case 3: {
        const MInt32 third = std::min((R(W) * 1365 + 2048) >> 12, S / 3);
        p.o = axis(lr, R(PX) - third, R(PY));
        p.a = axis(lr, third, 0);
        p.b = axis(lr, 0, R(PH));
        span = 3 * third;
        across = R(PH);
        break;
    }
    case 4: {
        const Rect br = unpack(words[2]);
        const MInt32 hx = std::min((R(whole.w) + 1) >> 1, S / 2);
        const MInt32 hy = std::min((R(whole.h) + 1) >> 1, S / 2);
        p.o = {R(br.x) - hx, R(br.y) - hy};
        p.a = {hx, 0};
        p.b = {0, hy};
        p.minX = p.o.dx;
        p.minY = p.o.dy;
        p.maxX = p.o.dx + 2 * hx;
        p.maxY = p.o.dy + 2 * hy;
        return p;
    }
    case 7:
    case 8: {
        const MInt32 third = std::min((R(W) * 1365 + 2048) >> 12, S / 3);
        const MInt32 start = R(X);
        // The part is one of the end thirds; it stays flush with its end of the whole.
        const MInt32 partAt = PX == X ? start : start + 2 * third;
        p.o = axis(lr, start, R(Y));
        p.a = axis(lr, third, 0);
        p.b = axis(lr, 0, R(H));
        p.o2 = axis(lr, partAt, R(Y));
        span = 3 * third;
        across = R(H);
        break;
    }
    case 9:
    case 10: {
        const MInt32 quarter = std::min((q * W + 512) >> 12, S / 4);
        const MInt32 start = R(X);
        const bool atStart = PX == X;
        const MInt32 partAt = atStart ? start : start + 3 * quarter;
        // Kind 9 reads the three other quarters, kind 10 the whole.
        const MInt32 othersAt = kind == 9 && atStart ? start + quarter : start;
        p.o = axis(lr, othersAt, R(Y));
        p.a = axis(lr, quarter, 0);
        p.b = axis(lr, 0, R(H));
        p.o2 = axis(lr, partAt, R(Y));
        span = 4 * quarter - (othersAt - start);
        across = R(H);
        break;
    }
    case 5:
    case 6: {
        const Rect r1 = whole, r2 = part;
        MInt32 w1, h1, w2, h2;
        if (kind == 5) {
            // Half-pixel precision keeps the two equal sizes as close to the true scale as possible.
            const bool touchX = r2.x == r1.x + r1.w || r1.x == r2.x + r2.w;
            const bool touchY = r2.y == r1.y + r1.h || r1.y == r2.y + r2.h;
            w1 = w2 = std::min((((2 * q * r1.w + 512) >> 10) + 1) >> 1, touchX ? S / 2 : S);
            h1 = h2 = std::min((((2 * q * r1.h + 512) >> 10) + 1) >> 1, touchY ? S / 2 : S);
        } else {
            w1 = R(r1.w);
            h1 = R(r1.h);
            const MInt32 area = w1 * h1;
            bool found = false;
            // The second rectangle takes the size nearest its own scaled size with the same area.
            for (MInt32 d = 0; d <= 2 && !found; ++d) {
                for (MInt32 sgn : {1, -1}) {
                    const MInt32 cand = R(r2.w) + sgn * d;
                    if (cand > 0 && area % cand == 0) {
                        const MInt32 other = area / cand;
                        if (other > 0 && std::abs(other - R(r2.h)) <= 2) {
                            w2 = cand;
                            h2 = other;
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (found && (std::max(R(r1.x) + w1, R(r2.x) + w2) - std::min(R(r1.x), R(r2.x)) > S ||
                          std::max(R(r1.y) + h1, R(r2.y) + h2) - std::min(R(r1.y), R(r2.y)) > S)) {
                found = false;
            }
            if (!found) {
                // No rounding keeps the areas equal: read both at their stored sizes.
                w1 = r1.w;
                h1 = r1.h;
                w2 = r2.w;
                h2 = r2.h;
            }
        }
        // Per axis: shared starts stay shared, touching rectangles stay touching.
        auto place = [&R](MInt32 c1, MInt32 e1, MInt32 s1, MInt32 c2, MInt32 e2, MInt32 s2, MInt32& o1,
                          MInt32& o2) {
            if (c1 == c2) {
                o1 = o2 = R(c1);
            } else if (c2 == c1 + e1) {
                o1 = R(c1);
                o2 = o1 + s1;
            } else if (c1 == c2 + e2) {
                o2 = R(c2);
                o1 = o2 + s2;
            } else {
                o1 = R(c1);
                o2 = R(c2);
            }
        };
        MInt32 x1, x2, y1, y2;
        place(r1.x, r1.w, w1, r2.x, r2.w, w2, x1, x2);
        place(r1.y, r1.h, h1, r2.y, r2.h, h2, y1, y2);
        p.o = {x1, y1};
        p.a = {w1, 0};
        p.b = {0, h1};
        p.o2 = {x2, y2};
        p.a2 = {w2, 0};
        p.b2 = {0, h2};
        p.minX = std::min(x1, x2);
        p.minY = std::min(y1, y2);
        p.maxX = std::max(x1 + w1, x2 + w2);
        p.maxY = std::max(y1 + h1, y2 + h2);
        return p;
    }
    default:
        break;
    }
    // Bounding box of the split kinds from o and, for the end parts, o2.
    const MInt32 oAlong = lr ? p.o.dx : p.o.dy;
    const MInt32 oAcross = lr ? p.o.dy : p.o.dx;
    MInt32 lo = oAlong, hi = oAlong + span;
    if (kind >= 7) {
        const MInt32 o2Along = lr ? p.o2.dx : p.o2.dy;
        const MInt32 partLen = lr ? p.a.dx : p.a.dy;
        lo = std::min(lo, o2Along);
        hi = std::max(hi, o2Along + partLen);
    }
    if (lr) {
        p.minX = lo;
        p.maxX = hi;
        p.minY = oAcross;
        p.maxY = oAcross + across;
    } else {
        p.minY = lo;
        p.maxY = hi;
        p.minX = oAcross;
        p.maxX = oAcross + across;
    }
    return p;
}

// Moves a placed feature inside the S × S window. Every read of the evaluator lies inside the
// feature's bounding box, so a box inside the window keeps all reads inside the window's integral.
// A feature that still does not fit (no trained table has one) reads nothing and values 0.
void keep_inside(Placed& p, MInt32 S) {
    auto shift = [&p](MInt32 dx, MInt32 dy) {
        p.o.dx += dx;
        p.o.dy += dy;
        p.o2.dx += dx;
        p.o2.dy += dy;
        p.minX += dx;
        p.maxX += dx;
        p.minY += dy;
        p.maxY += dy;
    };
    if (p.maxX > S) shift(S - p.maxX, 0);
    if (p.minX < 0) shift(-p.minX, 0);
    if (p.maxY > S) shift(0, S - p.maxY);
    if (p.minY < 0) shift(0, -p.minY);
    if (p.maxX > S || p.maxY > S) {
        p.o = p.o2 = {0, 0};
        p.a = p.b = p.a2 = p.b2 = {0, 0};
    }
}

// Where a variant puts upright window points and unit steps (turned window of side S):
//   1: (x, y)   2: column y, row S - x   3: column S - y, row x   4: column S - x, row S - y
MInt32 map_point(MInt32 variant, Vec v, MInt32 S, MInt32 pitch) {
    switch (variant) {
    case 2: return (S - v.dx) * pitch + v.dy;
    case 3: return v.dx * pitch + (S - v.dy);
    case 4: return (S - v.dy) * pitch + (S - v.dx);
    default: return v.dy * pitch + v.dx;
    }
}
MInt32 map_vector(MInt32 variant, Vec v, MInt32 pitch) {
    switch (variant) {
    case 2: return -v.dx * pitch + v.dy;
    case 3: return v.dx * pitch - v.dy;
    case 4: return -v.dy * pitch - v.dx;
    default: return v.dy * pitch + v.dx;
    }
}

MInt32* write_offsets(MInt32* out, const Placed& p, MInt32 variant, MInt32 S, MInt32 pitch) {
    *out++ = map_point(variant, p.o, S, pitch);
    *out++ = map_vector(variant, p.a, pitch);
    *out++ = map_vector(variant, p.b, pitch);
    if (p.words >= 4) *out++ = map_point(variant, p.o2, S, pitch);
    if (p.words == 6) {
        *out++ = map_vector(variant, p.a2, pitch);
        *out++ = map_vector(variant, p.b2, pitch);
    }
    return out;
}

// A rectangle sum read from corner n with signed extents a and b. Variants 1 and 4 step both
// extents the same way and read the sum as it is; the quarter turns step them opposite ways and
// read it negated, which `Sign` restores.
template <int Sign>
inline MInt32 box(const MInt32* P, MInt32 n, MInt32 a, MInt32 b) {
    return Sign * (P[n] - P[n + a] - P[n + b] + P[n + a + b]);
}

template <int Sign>
inline MInt32 feature_value(MInt32 kind, const MInt32* P, const MInt32*& list) {
    const MInt32 o = list[0], a = list[1], b = list[2];
    switch (kind) {
    case 0:
    case 1:
        list += 3;
        return box<Sign>(P, o, a, b) - box<Sign>(P, o + a, a, b);
    case 2:
    case 3:
        list += 3;
        return 3 * box<Sign>(P, o + a, a, b) - box<Sign>(P, o, 3 * a, b);
    case 4:
        list += 3;
        return box<Sign>(P, o, a, b) + box<Sign>(P, o + a + b, a, b) - box<Sign>(P, o + a, a, b) -
               box<Sign>(P, o + b, a, b);
    case 5: {
        const MInt32 o2 = list[3];
        list += 4;
        return box<Sign>(P, o2, a, b) - box<Sign>(P, o, a, b);
    }
    case 6: {
        const MInt32 o2 = list[3], a2 = list[4], b2 = list[5];
        list += 6;
        return box<Sign>(P, o2, a2, b2) - box<Sign>(P, o, a, b);
    }
    case 10: {
        const MInt32 o2 = list[3];
        list += 4;
        return 4 * box<Sign>(P, o2, a, b) - box<Sign>(P, o, 4 * a, b);
    }
    default: {  // 7, 8, 9
        const MInt32 o2 = list[3];
        list += 4;
        return 3 * box<Sign>(P, o2, a, b) - box<Sign>(P, o, 3 * a, b);
    }
    }
}

template <int Sign>
MInt32 stage_sum(const LutStage& st, const MInt32* list, MInt32 inv, const MInt32* P) {
    const LutWeak* weak = st.weak;
    const MInt16* t04 = st.tables04;
    const MInt16* tOther = st.tablesOther;
    MInt32 sum = 0;
    for (MInt32 kind = 0; kind < 11; ++kind) {
        const bool own = kind == 0 || kind == 4;
        for (MInt32 i = 0; i < st.kindCount[kind]; ++i, ++weak) {
            const MInt32 value = feature_value<Sign>(kind, P, list);
            const MInt32 bin = lut_bin(value, inv, weak->bias, weak->k);
            const MInt16*& table = own ? t04 : tOther;
            sum += table[bin];
            table += kLutBins;
        }
    }
    return sum;
}

}  // namespace

LutCascade* fpaf_LoadLUTHidCascade(MHandle mem, const LutCascade* twin, const MUInt8* blob,
                                   std::size_t size, MInt32 levels) {
    if (levels < 1 || levels > kLevelCount) return nullptr;
    const bool mirror = twin != nullptr;
    MInt32 stages = 0, width = 0, height = 0;
    const PoolPtr<StageLayout> layout = read_stage_layout<StageLayout>(
        mem, twin, blob, size, walk_blob,
        [](const StageLayout& a, const LutStage& b) { return std::equal(a.kindCount, a.kindCount + 11, b.kindCount); },
        stages, width, height);
    if (!layout) return nullptr;
    std::size_t weakTotal = 0, wordsPerVariant = 0;
    for (MInt32 s = 0; s < stages; ++s) {
        weakTotal += static_cast<std::size_t>(layout[s].weakCount);
        wordsPerVariant += static_cast<std::size_t>(layout[s].offsetWords) * static_cast<std::size_t>(levels);
    }
    // One block: cascade, stages, rectangle words, weak entries, four offset pools.
    const std::size_t offStages = align_up(sizeof(LutCascade), 8);
    const std::size_t offRects = offStages + align_up(sizeof(LutStage) * static_cast<std::size_t>(stages), 8);
    const std::size_t offWeak = offRects + align_up(12 * weakTotal, 8);
    const std::size_t offPool = offWeak + 8 * weakTotal;
    const std::size_t total = offPool + 4 * wordsPerVariant * kVariantCount;
    void* block = MMemAlloc(mem, total);
    if (block == nullptr) return nullptr;
    auto* base = static_cast<MUInt8*>(block);
    auto* c = new (block) LutCascade{};
    c->stageCount = stages;
    c->levelCount = levels;
    c->windowWidth = width;
    c->windowHeight = height;
    c->weakTotal = static_cast<MInt32>(weakTotal);
    c->mirror = mirror;
    c->poolWords = wordsPerVariant;
    // Square windows: the width's side serves both axes.
    fill_level_areas(width, width, levels, c->levelArea);
    c->stages = reinterpret_cast<LutStage*>(base + offStages);
    auto* rects = reinterpret_cast<MUInt32*>(base + offRects);
    auto* weak = reinterpret_cast<LutWeak*>(base + offWeak);
    for (MInt32 v = 0; v < kVariantCount; ++v) {
        c->pool[v] = reinterpret_cast<MInt32*>(base + offPool) + static_cast<std::size_t>(v) * wordsPerVariant;
    }
    for (MInt32 s = 0; s < stages; ++s) {
        const StageLayout& L = layout[s];
        LutStage* st = new (&c->stages[s]) LutStage{};
        st->threshold = L.threshold;
        st->weakCount = L.weakCount;
        std::copy(L.kindCount, L.kindCount + 11, st->kindCount);
        st->rects = rects;
        st->weak = weak;
        const MUInt8* rec = blob + L.records;
        for (MInt32 kind = 0; kind < 11; ++kind) {
            const int nRects = kind == 4 ? 3 : 2;
            for (MInt32 i = 0; i < L.kindCount[kind]; ++i) {
                for (int r = 0; r < 3; ++r) rects[r] = r < nRects ? static_cast<MUInt32>(read_blob_word(rec + 4 * r)) : 0u;
                const MInt32 x0 = read_blob_word(rec + 4 * nRects);
                const MInt32 k = read_blob_word(rec + 4 * nRects + 4);
                *weak++ = {wrap32(8192 - static_cast<MInt64>(x0)), k};
                rects += 3;
                rec += 4 * nRects + 8;
            }
        }
        st->tables04 = reinterpret_cast<const MInt16*>(blob + L.tables);
        st->tablesOther = mirror ? twin->stages[s].tablesOther
                                 : st->tables04 + static_cast<std::size_t>(L.tables04Count) * kLutBins;
    }
    // Offset lists: per variant, stage after stage, level after level.
    for (MInt32 v = 0; v < kVariantCount; ++v) {
        const MInt32* at = c->pool[v];
        for (MInt32 s = 0; s < stages; ++s) {
            for (MInt32 l = 0; l < levels; ++l) {
                c->stages[s].offsets[v][l] = at;
                at += layout[s].offsetWords;
            }
        }
    }
    return c;
}

void fpaf_ReleaseLUTHidCascade(MHandle mem, LutCascade** cascade) {
    if (cascade == nullptr || *cascade == nullptr) return;
    MMemFree(mem, *cascade);
    *cascade = nullptr;
}

void fpaf_afInitialCascade(LutCascade* c, const MInt32* sum, MInt32 sumPitch, const MUInt32* sq, MInt32 sqPitch) {
    c->sum = sum;
    c->sumPitch = sumPitch;
    c->sq = sq;
    c->sqPitch = sqPitch;
    double scale = 1.0;
    for (MInt32 l = 1; l < c->levelCount; ++l) scale *= 1.2;
    for (MInt32 l = 0; l < c->levelCount; ++l) {
        c->levelScale[l] = scale;
        c->levelQ[l] = static_cast<MInt32>(scale * 1024);
        c->levelSide[l] = static_cast<MInt32>(c->windowWidth * scale + 0.5);
        scale *= 0.8333333333333334;
    }
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        const LutStage& st = c->stages[s];
        for (MInt32 l = 0; l < c->levelCount; ++l) {
            MInt32* out[kVariantCount];
            for (MInt32 v = 0; v < kVariantCount; ++v) out[v] = const_cast<MInt32*>(st.offsets[v][l]);
            const MUInt32* rect = st.rects;
            for (MInt32 kind = 0; kind < 11; ++kind) {
                for (MInt32 i = 0; i < st.kindCount[kind]; ++i, rect += 3) {
                    Placed p = place_feature(kind, rect, c->levelQ[l], c->levelSide[l]);
                    keep_inside(p, c->levelSide[l]);
                    for (MInt32 v = 0; v < kVariantCount; ++v) {
                        out[v] = write_offsets(out[v], p, v + 1, c->levelSide[l], sumPitch);
                    }
                }
            }
        }
    }
}

void afSetImagesForHaarClassifierCascade(LutCascade* c, double scale) {
    set_variance_corners(c->windowWidth, c->windowHeight, scale, c->sumPitch, c->sqPitch, c->sumCorner, c->sqCorner);
}

MInt32 lut_feature_value(const LutCascade* c, MInt32 s, MInt32 f, MInt32 variant, MInt32 level,
                         const MInt32* windowBase) {
    const LutStage& st = c->stages[s];
    const MInt32* list = st.offsets[variant - 1][level];
    MInt32 index = 0;
    for (MInt32 kind = 0; kind < 11; ++kind) {
        for (MInt32 i = 0; i < st.kindCount[kind]; ++i, ++index) {
            const MInt32 v = variant == 2 || variant == 3 ? feature_value<-1>(kind, windowBase, list)
                                                          : feature_value<1>(kind, windowBase, list);
            if (index == f) return v;
        }
    }
    return 0;
}

MInt32 afRunLUTHaarClassifierCascade(const LutCascade* c, MInt32 x, MInt32 y, MInt32 variant, MInt32 level,
                                     MInt32* score) {
    const MInt32* P = c->sum + static_cast<std::ptrdiff_t>(y) * c->sumPitch + x;
    const MUInt32* Q = c->sq + static_cast<std::ptrdiff_t>(y) * c->sqPitch + x;
    const MInt64 sum = static_cast<MInt64>(P[c->sumCorner[0]]) - P[c->sumCorner[1]] - P[c->sumCorner[2]] +
                       P[c->sumCorner[3]];
    // Squared sums wrap at 32 bits; the window's own total fits, so the wrapped difference is exact.
    const MUInt32 sq = Q[c->sqCorner[0]] - Q[c->sqCorner[1]] - Q[c->sqCorner[2]] + Q[c->sqCorner[3]];
    const MInt64 var = static_cast<MInt64>(sq) * c->levelArea[level] - sum * sum;
    if (var <= 0) {
        *score = 0;
        return 0;
    }
    const MInt32 inv = inverse_deviation(var);
    MInt64 total = 0;
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        const LutStage& st = c->stages[s];
        const MInt32* list = st.offsets[variant - 1][level];
        const MInt32 sSum = variant == 2 || variant == 3 ? stage_sum<-1>(st, list, inv, P)
                                                         : stage_sum<1>(st, list, inv, P);
        const MInt64 m = static_cast<MInt64>(sSum) - st.threshold;
        if (m < 1) return -s;
        total += m >> 10;
    }
    *score = static_cast<MInt32>(total / c->stageCount);
    return 1;
}

}  // namespace lumelle::detect
