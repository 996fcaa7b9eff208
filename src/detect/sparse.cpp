#include "detect/sparse.h"

#include "detect/cascade_common.h"
#include "detect/integral.h"
#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <new>

namespace lumelle::detect {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kStageHeaderBytes = 24;
constexpr MInt32 kMaxStages = 4096;
constexpr MInt32 kMaxWeakPerStage = 1 << 16;

struct StageLayout {
    MInt32 weakCount, threshold, count[4], words;
    std::size_t points, weak, tables;
};

bool walk_blob(const MUInt8* blob, std::size_t size, bool mirror, MInt32* stageCount, MInt32* width,
               MInt32* height, StageLayout* out) {
    if (size < kHeaderBytes) return false;
    const MInt32 stages = read_blob_word(blob + 4);
    const MInt32 w = read_blob_word(blob + 8);
    const MInt32 h = read_blob_word(blob + 12);
    // Points hold 5-bit coordinates: windows up to 32 pixels. The quarter-turned variants turn
    // points within a square window, so a window of any other shape has no reading.
    if (stages < 1 || stages > kMaxStages || w < 3 || h < 3 || w > 32 || h > 32 || w != h) return false;
    std::size_t at = kHeaderBytes;
    for (MInt32 s = 0; s < stages; ++s) {
        if (size - at < kStageHeaderBytes) return false;
        StageLayout st{};
        st.weakCount = read_blob_word(blob + at);
        st.threshold = read_blob_word(blob + at + 4);
        MInt64 total = 0, words = 0;
        for (int i = 0; i < 4; ++i) {
            st.count[i] = read_blob_word(blob + at + 8 + 4 * i);
            if (st.count[i] < 0 || st.count[i] > kMaxWeakPerStage) return false;
            total += st.count[i];
            words += static_cast<MInt64>(i + 1) * st.count[i];
        }
        if (st.weakCount < 0 || total != st.weakCount) return false;
        st.words = static_cast<MInt32>(words);
        at += kStageHeaderBytes;
        st.points = at;
        if ((size - at) / 4 < static_cast<std::size_t>(words)) return false;
        for (MInt64 i = 0; i < 2 * words; ++i) {
            MUInt16 pt;
            std::memcpy(&pt, blob + at + 2 * i, 2);
            const MInt32 shift = pt >> 10, y = (pt >> 5) & 31, x = pt & 31;
            if (shift > 3 || x + (1 << shift) > w || y + (1 << shift) > h) return false;
        }
        at += 4 * static_cast<std::size_t>(words);
        if (!mirror) {
            const std::size_t need = static_cast<std::size_t>(st.weakCount) * (8 + 2 * kLutBins);
            if (size - at < need) return false;
            st.weak = at;
            st.tables = at + 8 * static_cast<std::size_t>(st.weakCount);
            at += need;
        }
        if (out != nullptr) out[s] = st;
    }
    *stageCount = stages;
    *width = w;
    *height = h;
    return true;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool have_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    return yes;
}

}  // namespace

SparseCascade* fpaf_LoadLUTHidSparseCascade(MHandle mem, const SparseCascade* twin, const MUInt8* blob,
                                            std::size_t size, MInt32 levels) {
    if (levels < 1 || levels > kLevelCount) return nullptr;
    const bool mirror = twin != nullptr;
    MInt32 stages = 0, width = 0, height = 0;
    const PoolPtr<StageLayout> layout = read_stage_layout<StageLayout>(
        mem, twin, blob, size, walk_blob,
        [](const StageLayout& a, const SparseStage& b) { return std::equal(a.count, a.count + 4, b.count); }, stages,
        width, height);
    if (!layout) return nullptr;
    std::size_t pointTotal = 0, weakTotal = 0;
    for (MInt32 s = 0; s < stages; ++s) {
        pointTotal += 2 * static_cast<std::size_t>(layout[s].words);
        weakTotal += static_cast<std::size_t>(layout[s].weakCount);
    }
    // One block: cascade, stages, point words, weak entries (own blobs), four offset pools.
    const std::size_t offStages = align_up(sizeof(SparseCascade), 8);
    const std::size_t offPoints = offStages + align_up(sizeof(SparseStage) * static_cast<std::size_t>(stages), 8);
    const std::size_t offWeak = offPoints + align_up(2 * pointTotal, 8);
    const std::size_t offPool = offWeak + (mirror ? 0 : 8 * weakTotal);
    const std::size_t total = offPool + 4 * pointTotal * kVariantCount;
    void* block = MMemAlloc(mem, total);
    if (block == nullptr) return nullptr;
    auto* base = static_cast<MUInt8*>(block);
    auto* c = new (block) SparseCascade{};
    c->stageCount = stages;
    c->levelCount = levels;
    c->windowWidth = width;
    c->windowHeight = height;
    c->mirror = mirror;
    c->avx2 = have_avx2();
    c->avx512 = c->avx2 && have_avx512();
    fill_level_areas(width, height, levels, c->levelArea);
    c->stages = reinterpret_cast<SparseStage*>(base + offStages);
    auto* points = reinterpret_cast<MUInt16*>(base + offPoints);
    auto* weak = reinterpret_cast<LutWeak*>(base + offWeak);
    MInt32* pool[kVariantCount];
    for (MInt32 v = 0; v < kVariantCount; ++v) {
        pool[v] = reinterpret_cast<MInt32*>(base + offPool) + static_cast<std::size_t>(v) * pointTotal;
    }
    for (MInt32 s = 0; s < stages; ++s) {
        const StageLayout& L = layout[s];
        SparseStage* st = new (&c->stages[s]) SparseStage{};
        st->threshold = L.threshold;
        st->weakCount = L.weakCount;
        std::copy(L.count, L.count + 4, st->count);
        st->pointCount = 2 * L.words;
        std::memcpy(points, blob + L.points, 4 * static_cast<std::size_t>(L.words));
        st->points = points;
        points += st->pointCount;
        for (MInt32 v = 0; v < kVariantCount; ++v) {
            st->offsets[v] = pool[v];
            pool[v] += st->pointCount;
        }
        if (mirror) {
            st->weak = twin->stages[s].weak;
            st->tables = twin->stages[s].tables;
        } else {
            for (MInt32 i = 0; i < L.weakCount; ++i) {
                weak[i] = {read_blob_word(blob + L.weak + 8 * i), read_blob_word(blob + L.weak + 8 * i + 4)};
            }
            st->weak = weak;
            weak += L.weakCount;
            st->tables = reinterpret_cast<const MInt16*>(blob + L.tables);
        }
    }
    c->impossibleStage = stages;
    for (MInt32 s = stages - 1; s >= 0; --s) {
        const SparseStage& st = c->stages[s];
        MInt64 best = 0;
        for (MInt32 f = 0; f < st.weakCount; ++f) {
            const MInt16* t = st.tables + static_cast<std::size_t>(f) * kLutBins;
            best += *std::max_element(t, t + kLutBins);
        }
        if (best - st.threshold < 1) c->impossibleStage = s;
    }
    return c;
}

void fpaf_ReleaseLUTHidSparseCascade(MHandle mem, SparseCascade** cascade) {
    if (cascade == nullptr || *cascade == nullptr) return;
    MMemFree(mem, *cascade);
    *cascade = nullptr;
}

void afInitialSparseCascade_32shift(SparseCascade* c, const MUInt16* sum16, MInt32 sumPitch, const MUInt32* sq,
                                    MInt32 sqPitch, const MUInt8* planes, MInt32 planeStep, MInt32 planeBytes) {
    c->sum16 = sum16;
    c->sumPitch = sumPitch;
    c->sq = sq;
    c->sqPitch = sqPitch;
    c->planes = planes;
    c->planeStep = planeStep;
    const MInt32 W = c->windowWidth;
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        SparseStage& st = c->stages[s];
        for (MInt32 i = 0; i < st.pointCount; ++i) {
            const MUInt16 pt = st.points[i];
            const MInt32 shift = pt >> 10, y = (pt >> 5) & 31, x = pt & 31, b = 1 << shift;
            // (column, row) of the block's top-left pixel in the turned window.
            const MInt32 col[4] = {x, y, W - y - b, W - x - b};
            const MInt32 row[4] = {y, W - x - b, x, W - y - b};
            for (MInt32 v = 0; v < kVariantCount; ++v) {
                st.offsets[v][i] = planeBytes * shift + planeStep * row[v] + col[v];
            }
        }
    }
}

void afSetImagesForSparseClassifierCascade(SparseCascade* c, double scale) {
    set_variance_corners(c->windowWidth, c->windowHeight, scale, c->sumPitch, c->sqPitch, c->sumCorner, c->sqCorner);
}

void fpaf_ComputeSparseInvVar_32shift(const SparseCascade* c, MInt32 level, SparseWindow* windows, MInt32 count) {
    const MInt32 area = c->levelArea[level];
    // The window's sum is taken in two halves: each stays below 65536, so the 16-bit wrap of the
    // integral entries cancels exactly.
    const MInt32 h = (c->windowHeight / 2) * c->sumPitch;
    const MUInt16* C = c->sum16;
    const MInt32* k = c->sumCorner;
    for (MInt32 i = 0; i < count; ++i) {
        const MInt32 p = windows[i].packed;
        const MInt32 py = p >> 10, px = p & 0x3FF;
        const MInt32 at = py * c->sumPitch + px;
        const MUInt16 top = static_cast<MUInt16>(C[at + k[0]] - C[at + k[1]] - C[at + k[0] + h] + C[at + k[1] + h]);
        const MUInt16 bottom = static_cast<MUInt16>(C[at + k[0] + h] - C[at + k[1] + h] - C[at + k[2]] + C[at + k[3]]);
        const MInt64 sum = static_cast<MInt64>(top) + bottom;
        const MUInt32* Q = c->sq + static_cast<std::ptrdiff_t>(py) * c->sqPitch + px;
        const MUInt32 sq = Q[c->sqCorner[0]] - Q[c->sqCorner[1]] - Q[c->sqCorner[2]] + Q[c->sqCorner[3]];
        windows[i].inv = inverse_deviation(static_cast<MInt64>(sq) * area - sum * sum);
    }
}

namespace {
// Box means at the first half of a feature's points less those at its second half.
inline MInt32 points_value(const MUInt8* base, const MInt32* off, MInt32 half) {
    MInt32 value = 0;
    for (MInt32 j = 0; j < half; ++j) value += base[off[j]];
    for (MInt32 j = half; j < 2 * half; ++j) value -= base[off[j]];
    return value;
}

// Table sum of `count` features of `Half` points a side, advancing the feature cursors. The point
// count is a template argument so the per-feature loops unroll: this is the detector's hot loop.
template <MInt32 Half>
inline MInt32 group_sum(const MUInt8* base, const MInt32*& off, const LutWeak*& weak, const MInt16*& table,
                        MInt32 count, MInt32 inv) {
    MInt32 sum = 0;
    for (MInt32 f = 0; f < count; ++f, off += 2 * Half, ++weak, table += kLutBins) {
        MInt32 value = 0;
        for (MInt32 j = 0; j < Half; ++j) value += base[off[j]] - base[off[Half + j]];
        sum += table[lut_bin(value, inv, weak->bias, weak->k)];
    }
    return sum;
}

// Windows evaluated together by the batch evaluator.
constexpr MInt32 kLanes = 4;

// group_sum for kLanes windows at once: the feature's offsets, weak entry and table are read once
// for all four, and the four independent sums keep the core busy. Everything lives in locals so
// the compiler need not reload the offsets after each sum update.
template <MInt32 Half>
inline void group_sum4(const MUInt8* const* base, const MInt32*& off, const LutWeak*& weak, const MInt16*& table,
                       MInt32 count, const MInt32* inv, MInt32* sum) {
    static_assert(kLanes == 4);
    const MUInt8* const b0 = base[0];
    const MUInt8* const b1 = base[1];
    const MUInt8* const b2 = base[2];
    const MUInt8* const b3 = base[3];
    const MInt32 i0 = inv[0], i1 = inv[1], i2 = inv[2], i3 = inv[3];
    MInt32 s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
    const MInt32* o = off;
    const LutWeak* wk = weak;
    const MInt16* t = table;
    for (MInt32 f = 0; f < count; ++f, o += 2 * Half, ++wk, t += kLutBins) {
        MInt32 v0 = 0, v1 = 0, v2 = 0, v3 = 0;
        for (MInt32 j = 0; j < Half; ++j) {
            const MInt32 a = o[j], b = o[Half + j];
            v0 += b0[a] - b0[b];
            v1 += b1[a] - b1[b];
            v2 += b2[a] - b2[b];
            v3 += b3[a] - b3[b];
        }
        const MInt32 bias = wk->bias, k = wk->k;
        s0 += t[lut_bin(v0, i0, bias, k)];
        s1 += t[lut_bin(v1, i1, bias, k)];
        s2 += t[lut_bin(v2, i2, bias, k)];
        s3 += t[lut_bin(v3, i3, bias, k)];
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = s3;
    off = o;
    weak = wk;
    table = t;
}
}  // namespace

MInt32 sparse_feature_value(const SparseCascade* c, MInt32 s, MInt32 f, MInt32 variant, const MUInt8* base) {
    const SparseStage& st = c->stages[s];
    const MInt32* off = st.offsets[variant - 1];
    for (MInt32 n = 0; n < 4; ++n) {
        for (MInt32 i = 0; i < st.count[n]; ++i, --f, off += 2 * (n + 1)) {
            if (f == 0) return points_value(base, off, n + 1);
        }
    }
    return 0;
}

namespace {
const MUInt8* window_base(const SparseCascade* c, const SparseWindow& w) {
    return c->planes + (w.packed >> 10) * c->planeStep + (w.packed & 0x3FF);
}

// Table sum of stage `s` on one window less the stage threshold: the stage passes at 1 or more.
MInt64 stage_margin(const SparseCascade* c, MInt32 s, MInt32 variant, const MUInt8* base, MInt32 inv) {
    const SparseStage& st = c->stages[s];
    const MInt32* off = st.offsets[variant - 1];
    const LutWeak* weak = st.weak;
    const MInt16* table = st.tables;
    MInt32 sum = group_sum<1>(base, off, weak, table, st.count[0], inv);
    sum += group_sum<2>(base, off, weak, table, st.count[1], inv);
    sum += group_sum<3>(base, off, weak, table, st.count[2], inv);
    sum += group_sum<4>(base, off, weak, table, st.count[3], inv);
    return static_cast<MInt64>(sum) - st.threshold;
}

// stage_margin for four windows.
void stage_margin4(const SparseCascade* c, MInt32 s, MInt32 variant, const MUInt8* const* base, const MInt32* inv,
                   MInt64* margin) {
    const SparseStage& st = c->stages[s];
    const MInt32* off = st.offsets[variant - 1];
    const LutWeak* weak = st.weak;
    const MInt16* table = st.tables;
    MInt32 sum[kLanes] = {};
    group_sum4<1>(base, off, weak, table, st.count[0], inv, sum);
    group_sum4<2>(base, off, weak, table, st.count[1], inv, sum);
    group_sum4<3>(base, off, weak, table, st.count[2], inv, sum);
    group_sum4<4>(base, off, weak, table, st.count[3], inv, sum);
    for (MInt32 w = 0; w < kLanes; ++w) margin[w] = static_cast<MInt64>(sum[w]) - st.threshold;
}

// ---- AVX2 evaluator --------------------------------------------------------------------------
//
// Windows of one row share their samples' offsets: the sample of a window d pixels to the right
// of another is d bytes further. A group of up to four windows of one row within 16 pixels is
// served by one 16-byte load per sample, from which a byte shuffle moves each window's byte into
// the low byte of its 32-bit lane. Two groups fill the two halves of a vector: eight windows per
// sample for two loads and one shuffle. lut_bin's 32-bit wrapping arithmetic then runs lane by
// lane, and the eight table entries come from the table held in three vectors. The groups are
// formed again before each stage from the windows still running, so the lanes stay full as
// windows drop out.

constexpr MInt32 kGroupLanes = 4;
constexpr MInt32 kGroupReach = 16;  // pixels covered by a group's 16-byte load
constexpr MInt32 kFewLanes = 2;     // octets of at most this many windows run them one by one

struct Octet {
    const MUInt8* base[2];  // window of each half's (or span's) first lane
    __m256i pick;           // per lane: the byte of the load (of the two spans' 64), then three zero bytes
    __m256i inv;
    MInt32 window[8];       // block index of each lane's window, -1 for an empty lane
    MInt32 filled;          // lanes with a window
};

// Entries `bin` (0..47, one per lane) of a 48-entry table, sign-extended. The table is three
// vectors of eight entry pairs; each lane picks its pair from all three and keeps the one its bin
// falls in, then the pair's low or high entry.
__attribute__((target("avx2"))) inline __m256i table_entries(const MInt16* table, __m256i bin) {
    const __m256i pair = _mm256_srli_epi32(bin, 1);
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 16));
    const __m256i t2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 32));
    const __m256i in1 = _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(7));
    const __m256i in2 = _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(15));
    __m256i w = _mm256_permutevar8x32_epi32(t0, pair);
    w = _mm256_blendv_epi8(w, _mm256_permutevar8x32_epi32(t1, pair), in1);
    w = _mm256_blendv_epi8(w, _mm256_permutevar8x32_epi32(t2, pair), in2);
    // An even bin's entry is the pair's low half: shift it up first.
    const __m256i up = _mm256_slli_epi32(_mm256_andnot_si256(bin, _mm256_set1_epi32(1)), 4);
    return _mm256_srai_epi32(_mm256_sllv_epi32(w, up), 16);
}

// The samples of an octet formed by form_octet_wide: each lane's byte of the 64 that start at
// its span's window, in the low byte of the lane, the other three bytes zero.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m256i wide_samples(const MUInt8* p0,
                                                                                                const MUInt8* p1,
                                                                                                __m256i pick) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
    return _mm256_maskz_permutex2var_epi8(0x11111111u, s0, pick, s1);
}

// table_entries with AVX-512 (BW and VL): two word permutes look the entries up directly, one
// over entries 0..31 and one over 32..47, and each lane keeps the one its bin falls in. The bin
// sits in each lane's low word; the high word picks an entry that is shifted out.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m256i table_entries_avx512(const MInt16* table,
                                                                                             __m256i bin) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 16));
    const __m256i t2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 32));
    const __m256i low = _mm256_permutex2var_epi16(t0, bin, t1);
    const __m256i high = _mm256_permutexvar_epi16(bin, t2);
    const __m256i w = _mm256_mask_mov_epi32(low, _mm256_cmpgt_epi32_mask(bin, _mm256_set1_epi32(31)), high);
    return _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
}

// Bins (lut_bin, lane by lane in 32-bit wrapping arithmetic) of the feature values of an octet.
__attribute__((target("avx2"))) inline __m256i octet_bins(__m256i value, __m256i inv, const LutWeak& weak) {
    const __m256i t =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(value, inv), _mm256_set1_epi32(weak.bias)), 14);
    const __m256i bin =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t, _mm256_set1_epi32(weak.k)), _mm256_set1_epi32(0x100000)), 21);
    return _mm256_min_epi32(_mm256_max_epi32(bin, _mm256_setzero_si256()), _mm256_set1_epi32(kLutBins - 1));
}

// Table sums of `count` features of `Half` points a side for the eight windows of an octet,
// advancing the feature cursors.
template <MInt32 Half>
__attribute__((target("avx2"))) inline __m256i octet_group_sum(const Octet& o, const MInt32*& off,
                                                               const LutWeak*& weak, const MInt16*& table,
                                                               MInt32 count, __m256i sum) {
    const MUInt8* b0 = o.base[0];
    const MUInt8* b1 = o.base[1];
    for (MInt32 f = 0; f < count; ++f, off += 2 * Half, ++weak, table += kLutBins) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (MInt32 j = 0; j < Half; ++j) {
            const MInt32 p = off[j], q = off[Half + j];
            const __m256i bytesP = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + p)), 1);
            const __m256i bytesQ = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + q))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + q)), 1);
            a = _mm256_add_epi32(a, _mm256_shuffle_epi8(bytesP, o.pick));
            b = _mm256_add_epi32(b, _mm256_shuffle_epi8(bytesQ, o.pick));
        }
        sum = _mm256_add_epi32(sum, table_entries(table, octet_bins(_mm256_sub_epi32(a, b), o.inv, *weak)));
    }
    return sum;
}

// octet_group_sum for an octet formed by form_octet_wide.
template <MInt32 Half>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m256i octet_group_sum_wide(
    const Octet& o, const MInt32*& off, const LutWeak*& weak, const MInt16*& table, MInt32 count, __m256i sum) {
    const MUInt8* b0 = o.base[0];
    const MUInt8* b1 = o.base[1];
    for (MInt32 f = 0; f < count; ++f, off += 2 * Half, ++weak, table += kLutBins) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (MInt32 j = 0; j < Half; ++j) {
            a = _mm256_add_epi32(a, wide_samples(b0 + off[j], b1 + off[j], o.pick));
            b = _mm256_add_epi32(b, wide_samples(b0 + off[Half + j], b1 + off[Half + j], o.pick));
        }
        sum = _mm256_add_epi32(sum, table_entries_avx512(table, octet_bins(_mm256_sub_epi32(a, b), o.inv, *weak)));
    }
    return sum;
}

// Table sums of stage `s` for the eight windows of an octet.
__attribute__((target("avx2"))) void octet_stage_sum_narrow(const SparseCascade* c, MInt32 s, MInt32 variant,
                                                            const Octet& o, MInt32* sum) {
    const SparseStage& st = c->stages[s];
    const MInt32* off = st.offsets[variant - 1];
    const LutWeak* weak = st.weak;
    const MInt16* table = st.tables;
    __m256i v = _mm256_setzero_si256();
    v = octet_group_sum<1>(o, off, weak, table, st.count[0], v);
    v = octet_group_sum<2>(o, off, weak, table, st.count[1], v);
    v = octet_group_sum<3>(o, off, weak, table, st.count[2], v);
    v = octet_group_sum<4>(o, off, weak, table, st.count[3], v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum), v);
}

// octet_stage_sum_narrow for an octet formed by form_octet_wide.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) void octet_stage_sum_wide(
    const SparseCascade* c, MInt32 s, MInt32 variant, const Octet& o, MInt32* sum) {
    const SparseStage& st = c->stages[s];
    const MInt32* off = st.offsets[variant - 1];
    const LutWeak* weak = st.weak;
    const MInt16* table = st.tables;
    __m256i v = _mm256_setzero_si256();
    v = octet_group_sum_wide<1>(o, off, weak, table, st.count[0], v);
    v = octet_group_sum_wide<2>(o, off, weak, table, st.count[1], v);
    v = octet_group_sum_wide<3>(o, off, weak, table, st.count[2], v);
    v = octet_group_sum_wide<4>(o, off, weak, table, st.count[3], v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum), v);
}

// Table sums of stage `s` for an octet of the evaluator in use: `avx512` octets are formed by
// form_octet_wide, the others by form_octet_narrow.
void octet_stage_sum(const SparseCascade* c, MInt32 s, MInt32 variant, const Octet& o, MInt32* sum) {
    if (c->avx512) {
        octet_stage_sum_wide(c, s, variant, o, sum);
    } else {
        octet_stage_sum_narrow(c, s, variant, o, sum);
    }
}

// Lanes of `packed` (window positions) among `valid` that lie on the row of position `p` and
// 0..31 pixels to its right, as bits; `d` receives every lane's offset from `p`.
__attribute__((target("avx2,avx512f,avx512vl"))) inline unsigned span_lanes(__m256i packed, __mmask8 valid, MInt32 p,
                                                                            __m256i& d) {
    d = _mm256_sub_epi32(packed, _mm256_set1_epi32(p));
    return static_cast<unsigned>(
        _mm256_mask_cmpeq_epi32_mask(valid, _mm256_srai_epi32(packed, 10), _mm256_set1_epi32(p >> 10)) &
        _mm256_cmplt_epu32_mask(d, _mm256_set1_epi32(2 * kGroupReach)));
}

// form_octet for the AVX-512 evaluator, whose lanes pick their bytes from the 32 that start at
// each of two windows: the first span takes up to eight windows in list order that lie on the row
// of its first and at most 31 pixels to its right, the second span the next ones likewise, up to
// eight lanes in all. The next eight windows are read at once and the spans' ends found with
// lane masks, so forming takes no branch per window.
__attribute__((target("avx2,avx512f,avx512vl"))) MInt32 form_octet_wide(const SparseCascade* c,
                                                                      const SparseWindow* windows,
                                                                      const MInt32* alive, MInt32 at, MInt32 left,
                                                                      Octet& o) {
    static_assert(sizeof(SparseWindow) == 8);
    const MInt32 avail = std::min(8, left - at);
    const __mmask8 valid = static_cast<__mmask8>((1u << avail) - 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i index = _mm256_maskz_loadu_epi32(valid, alive + at);
    const __m256i packed = _mm256_mmask_i32gather_epi32(zero, valid, index, &windows->packed, 8);
    const __m256i inv = _mm256_mmask_i32gather_epi32(zero, valid, index, &windows->inv, 8);
    const __m256i reach = _mm256_set1_epi32(2 * kGroupReach);
    __m256i d0, d1 = zero;
    // The first lane outside the first span, and the first past it outside the second.
    const MInt32 end0 = __builtin_ctz(~span_lanes(packed, valid, windows[alive[at]].packed, d0) | 0x100u);
    MInt32 filled = end0;
    o.base[0] = o.base[1] = window_base(c, windows[alive[at]]);
    if (end0 < avail) {
        const unsigned before = (1u << end0) - 1;
        filled = __builtin_ctz((~span_lanes(packed, valid, windows[alive[at + end0]].packed, d1) & ~before) | 0x100u);
        o.base[1] = window_base(c, windows[alive[at + end0]]);
        d1 = _mm256_add_epi32(d1, reach);
    }
    const __mmask8 lanes = static_cast<__mmask8>((1u << filled) - 1);
    const __mmask8 first = static_cast<__mmask8>((1u << end0) - 1);
    o.pick = _mm256_maskz_mov_epi32(lanes, _mm256_mask_mov_epi32(d1, first, d0));
    o.inv = _mm256_maskz_mov_epi32(lanes, inv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.window), _mm256_mask_mov_epi32(_mm256_set1_epi32(-1), lanes, index));
    o.filled = filled;
    return at + filled;
}

// Forms the next octet from the windows alive[at..left-1] (block indices): each half takes up to
// four windows in list order that lie on the row of its first and at most 15 pixels to its right.
// Returns the list position after the windows taken.
__attribute__((target("avx2"))) MInt32 form_octet_narrow(const SparseCascade* c, const SparseWindow* windows,
                                                         const MInt32* alive, MInt32 at, MInt32 left, Octet& o) {
    alignas(32) MUInt8 pick[32];
    alignas(32) MInt32 inv[8] = {};
    std::fill(pick, pick + 32, 0x80);  // a shuffle index with the top bit set writes zero
    std::fill(o.window, o.window + 8, -1);
    o.filled = 0;
    // An empty second half loads from the first half's window, which is as readable.
    o.base[0] = o.base[1] = window_base(c, windows[alive[at]]);
    for (MInt32 h = 0; h < 2 && at < left; ++h) {
        const MInt32 p0 = windows[alive[at]].packed;
        o.base[h] = window_base(c, windows[alive[at]]);
        for (MInt32 l = 0; l < kGroupLanes && at < left; ++l) {
            const SparseWindow& w = windows[alive[at]];
            const MInt32 d = w.packed - p0;
            if ((w.packed >> 10) != (p0 >> 10) || d < 0 || d >= kGroupReach) break;
            const MInt32 lane = kGroupLanes * h + l;
            pick[4 * lane] = static_cast<MUInt8>(d);
            inv[lane] = w.inv;
            o.window[lane] = alive[at++];
            ++o.filled;
        }
    }
    o.pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick));
    o.inv = _mm256_load_si256(reinterpret_cast<const __m256i*>(inv));
    return at;
}

// The next octet for the evaluator in use (see octet_stage_sum).
MInt32 form_octet(const SparseCascade* c, const SparseWindow* windows, const MInt32* alive, MInt32 at, MInt32 left,
                  Octet& o) {
    return c->avx512 ? form_octet_wide(c, windows, alive, at, left, o) : form_octet_narrow(c, windows, alive, at, left, o);
}

// Stage-0 table sums of `count` windows in list order, octet by octet.
void stage0_sums_avx2(const SparseCascade* c, const SparseWindow* windows, MInt32 count, MInt32 variant,
                      MInt32* sums) {
    constexpr MInt32 kBlock = 256;
    MInt32 order[kBlock];
    for (MInt32 i = 0; i < kBlock; ++i) order[i] = i;
    for (MInt32 at = 0; at < count; at += kBlock) {
        const MInt32 n = std::min(kBlock, count - at);
        for (MInt32 a = 0; a < n;) {
            Octet o;
            a = form_octet(c, windows + at, order, a, n, o);
            MInt32 sum[8];
            octet_stage_sum(c, 0, variant, o, sum);
            for (MInt32 lane = 0; lane < 8; ++lane) {
                if (o.window[lane] >= 0) sums[at + o.window[lane]] = sum[lane];
            }
        }
    }
}

// runSparseClassifierBatch_32shift on the AVX2 evaluator, for first < end.
void batch_avx2(const SparseCascade* c, const SparseWindow* windows, MInt32 count, MInt32 variant, MInt32 first,
                MInt32 end, MInt32* result, MInt32* score) {
    constexpr MInt32 kBlock = 256;
    MInt32 alive[kBlock];
    MInt64 total[kBlock];
    MInt64 margin[kBlock];
    for (MInt32 at = 0; at < count; at += kBlock) {
        const MInt32 n = std::min(kBlock, count - at);
        const SparseWindow* w = windows + at;
        for (MInt32 i = 0; i < n; ++i) {
            alive[i] = i;
            total[i] = 0;
        }
        MInt32 left = n;
        for (MInt32 s = first; s < end && left > 0; ++s) {
            const MInt32 threshold = c->stages[s].threshold;
            // Margins by list position. An octet of few windows costs the vector evaluator more
            // than its windows cost the portable one: such windows wait in `few` and run four at
            // a time once the stage's octets are done.
            MInt32 few[kBlock];
            MInt32 fewCount = 0;
            for (MInt32 a = 0; a < left;) {
                const MInt32 from = a;
                Octet o;
                a = form_octet(c, w, alive, a, left, o);
                if (o.filled <= kFewLanes) {
                    for (MInt32 p = from; p < a; ++p) few[fewCount++] = p;
                    continue;
                }
                MInt32 sum[8];
                octet_stage_sum(c, s, variant, o, sum);
                // The octet's filled lanes hold the windows of list positions from .. a-1 in order.
                MInt32 p = from;
                for (MInt32 lane = 0; lane < 8; ++lane) {
                    if (o.window[lane] >= 0) margin[p++] = static_cast<MInt64>(sum[lane]) - threshold;
                }
            }
            MInt32 f = 0;
            for (; f + kLanes <= fewCount; f += kLanes) {
                const MUInt8* b4[kLanes];
                MInt32 inv4[kLanes];
                for (MInt32 l = 0; l < kLanes; ++l) {
                    const SparseWindow& win = w[alive[few[f + l]]];
                    b4[l] = window_base(c, win);
                    inv4[l] = win.inv;
                }
                MInt64 m4[kLanes];
                stage_margin4(c, s, variant, b4, inv4, m4);
                for (MInt32 l = 0; l < kLanes; ++l) margin[few[f + l]] = m4[l];
            }
            for (; f < fewCount; ++f) {
                const SparseWindow& win = w[alive[few[f]]];
                margin[few[f]] = stage_margin(c, s, variant, window_base(c, win), win.inv);
            }
            // The kept windows are written behind the read position, so the list keeps its order.
            MInt32 kept = 0;
            for (MInt32 a = 0; a < left; ++a) {
                const MInt32 i = alive[a];
                const MInt64 m = margin[a];
                if (m < 1) {
                    result[at + i] = -s;
                    score[at + i] = static_cast<MInt32>(total[i] / (end - first));
                } else {
                    total[i] += m >> 10;
                    alive[kept++] = i;
                }
            }
            left = kept;
        }
        for (MInt32 a = 0; a < left; ++a) {
            result[at + alive[a]] = 1;
            score[at + alive[a]] = static_cast<MInt32>(total[alive[a]] / (end - first));
        }
    }
}
}  // namespace

MInt32 runSparseClassifier_32shift(const SparseCascade* c, const SparseWindow& w, MInt32 variant, MInt32* score,
                                   MInt32 first, MInt32 end) {
    end = std::min(end, c->stageCount);
    if (first >= end) {
        *score = 0;
        return 1;
    }
    const MUInt8* base = window_base(c, w);
    MInt64 total = 0;
    for (MInt32 s = first; s < end; ++s) {
        const MInt64 m = stage_margin(c, s, variant, base, w.inv);
        if (m < 1) {
            *score = static_cast<MInt32>(total / (end - first));
            return -s;
        }
        total += m >> 10;
    }
    *score = static_cast<MInt32>(total / (end - first));
    return 1;
}

void runSparseClassifierBatch_32shift(const SparseCascade* c, const SparseWindow* windows, MInt32 count,
                                      MInt32 variant, MInt32 first, MInt32 end, MInt32* result, MInt32* score) {
    end = std::min(end, c->stageCount);
    if (first >= end) {
        std::fill(result, result + std::max(count, 0), 1);
        std::fill(score, score + std::max(count, 0), 0);
        return;
    }
    if (c->avx2) {
        batch_avx2(c, windows, count, variant, first, end, result, score);
        return;
    }
    // Blocks of windows small enough for the stack. Within a block every window still alive runs
    // one stage before the next, four at a time, so the stage's points, weak entries and tables are
    // read once for four windows and stay in cache across the block.
    constexpr MInt32 kBlock = 256;
    MInt32 alive[kBlock];
    MInt64 total[kBlock];
    MInt64 margin[kBlock];
    const MUInt8* base[kBlock];
    for (MInt32 at = 0; at < count; at += kBlock) {
        const MInt32 n = std::min(kBlock, count - at);
        for (MInt32 i = 0; i < n; ++i) {
            alive[i] = i;
            total[i] = 0;
            base[i] = window_base(c, windows[at + i]);
        }
        MInt32 left = n;
        for (MInt32 s = first; s < end && left > 0; ++s) {
            MInt32 a = 0;
            for (; a + kLanes <= left; a += kLanes) {
                const MUInt8* b4[kLanes];
                MInt32 inv4[kLanes];
                for (MInt32 w = 0; w < kLanes; ++w) {
                    b4[w] = base[alive[a + w]];
                    inv4[w] = windows[at + alive[a + w]].inv;
                }
                stage_margin4(c, s, variant, b4, inv4, margin + a);
            }
            for (; a < left; ++a) margin[a] = stage_margin(c, s, variant, base[alive[a]], windows[at + alive[a]].inv);
            MInt32 kept = 0;
            for (a = 0; a < left; ++a) {
                const MInt32 i = alive[a];
                if (margin[a] < 1) {
                    result[at + i] = -s;
                    score[at + i] = static_cast<MInt32>(total[i] / (end - first));
                } else {
                    total[i] += margin[a] >> 10;
                    alive[kept++] = i;
                }
            }
            left = kept;
        }
        for (MInt32 a = 0; a < left; ++a) {
            const MInt32 i = alive[a];
            result[at + i] = 1;
            score[at + i] = static_cast<MInt32>(total[i] / (end - first));
        }
    }
}

MInt32 runSparseFirstSweep_32shift(const SparseCascade* c, const SparseWindow* windows, MInt32 count, MInt32 variant,
                                   MInt32 end, MInt32 skip, SparseSweep* sweep, SparseWindow* kept) {
    end = std::min(end, c->stageCount);
    MInt32 k = 0;
    auto skipped = [&](const SparseWindow& w) { return w.packed - sweep->lastPos < skip && sweep->lastResult <= 0; };
    auto run = [&](const SparseWindow& w, MInt32 result) {
        sweep->lastResult = result;
        sweep->lastPos = w.packed;
        if (result > 0) kept[k++] = w;
    };
    if (!c->avx2 || end < 1) {
        for (MInt32 i = 0; i < count; ++i) {
            if (skipped(windows[i])) continue;
            MInt32 score = 0;
            run(windows[i], runSparseClassifier_32shift(c, windows[i], variant, &score, 0, end));
        }
        return k;
    }
    // Stage 0, where the sweep spends most, runs ahead on the AVX2 evaluator for every window
    // (neighbours share its lanes, so the windows the skip rule leaves out cost little); the skip
    // rule then picks the windows that count, and their later stages run one window at a time.
    constexpr MInt32 kBlock = 512;
    MInt32 sums[kBlock];
    for (MInt32 at = 0; at < count; at += kBlock) {
        const MInt32 n = std::min(kBlock, count - at);
        stage0_sums_avx2(c, windows + at, n, variant, sums);
        for (MInt32 i = 0; i < n; ++i) {
            const SparseWindow& w = windows[at + i];
            if (skipped(w)) continue;
            MInt32 result = 1;
            if (static_cast<MInt64>(sums[i]) - c->stages[0].threshold < 1) {
                result = 0;
            } else if (end > 1) {
                const MUInt8* base = window_base(c, w);
                for (MInt32 s = 1; s < end; ++s) {
                    if (stage_margin(c, s, variant, base, w.inv) < 1) {
                        result = -s;
                        break;
                    }
                }
            }
            run(w, result);
        }
    }
    return k;
}

}  // namespace lumelle::detect
