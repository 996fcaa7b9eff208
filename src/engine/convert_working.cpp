// ARGB to both working forms (YUYV and I420) in one pass: the load's conversion, run band by
// band while the photo is decoded. The results equal ARGBToYUYV and ARGBToYUV420 to the bit; the
// AVX2 path computes the same integer formulas eight pixels at a time.
#include "engine/convert.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

namespace {

inline MByte clamp255(MInt32 v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Where one row pair of the outputs goes.
struct RowPair {
    const MByte* s0;  // ARGB rows y and y + 1
    const MByte* s1;
    MByte* yuyv0;     // YUYV rows y and y + 1
    MByte* yuyv1;
    MByte* y0;        // I420 luma rows y and y + 1
    MByte* y1;
    MByte* u;         // I420 chroma row y / 2
    MByte* v;
};

// Pixels [x, end) of a row pair, x and end even.
void pairScalar(const RowPair& p, MInt32 x, MInt32 end) {
    for (; x < end; x += 2) {
        MInt32 su = 0, sv = 0;
        for (int row = 0; row < 2; ++row) {
            const MByte* s = (row == 0 ? p.s0 : p.s1) + 4 * x;
            MInt32 yq[2], uq[2], vq[2];
            for (int i = 0; i < 2; ++i) {
                const MInt32 R = s[4 * i + 1], G = s[4 * i + 2], B = s[4 * i + 3];
                yq[i] = (4899 * R + 9617 * G + 1868 * B + 8192) >> 14;
                uq[i] = ((B - yq[i]) * 9241 + 8192) >> 14;
                vq[i] = ((R - yq[i]) * 11682 + 8192) >> 14;
                const MInt32 L = (306 * R + 601 * G + 117 * B) >> 10;
                (row == 0 ? p.y0 : p.y1)[x + i] = static_cast<MByte>(L);
                su += ((B - L) * 578 + 131072) >> 10;
                sv += ((R - L) * 730 + 131072) >> 10;
            }
            MByte* d = (row == 0 ? p.yuyv0 : p.yuyv1) + 2 * x;
            d[0] = static_cast<MByte>(yq[0]);
            d[1] = clamp255((uq[0] + uq[1] + 256) >> 1);
            d[2] = static_cast<MByte>(yq[1]);
            d[3] = clamp255((vq[0] + vq[1] + 256) >> 1);
        }
        p.u[x / 2] = clamp255(su >> 2);
        p.v[x / 2] = clamp255(sv >> 2);
    }
}

// Sixteen-bit pairs (lo, hi) in each 32-bit lane, for _mm256_madd_epi16.
__attribute__((target("avx2"))) inline __m256i pairs(short lo, short hi) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<unsigned short>(lo) | static_cast<unsigned>(hi) << 16));
}

// (a, 1 << shift) pairs from 32-bit a in [-32768, 32767].
__attribute__((target("avx2"))) inline __m256i withConstant(__m256i a, __m256i constantHigh) {
    return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)), constantHigh);
}

struct Row8 {
    __m256i yq, uq, vq;  // 14-bit forms, one pixel per lane
    __m256i yt, ut, vt;  // 10-bit forms
};

// Eight ARGB pixels: in each little-endian 32-bit lane A is bits 0-7, R 8-15, G 16-23, B 24-31.
__attribute__((target("avx2"))) inline Row8 convert8(const MByte* s) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i rb = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0x00FF00FF));  // (R, B)
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
    const __m256i g1 = _mm256_or_si256(g, _mm256_set1_epi32(1 << 16));  // (G, 1)
    const __m256i r = _mm256_and_si256(rb, byte);
    const __m256i b = _mm256_srli_epi32(p, 24);
    Row8 o;
    // Y = (4899 R + 9617 G + 1868 B + 8192) >> 14
    o.yq = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, pairs(4899, 1868)), _mm256_madd_epi16(g1, pairs(9617, 8192))), 14);
    const __m256i one = _mm256_set1_epi32(1 << 16);
    // u = ((B - Y) 9241 + 8192) >> 14, v = ((R - Y) 11682 + 8192) >> 14
    o.uq = _mm256_srai_epi32(_mm256_madd_epi16(withConstant(_mm256_sub_epi32(b, o.yq), one), pairs(9241, 8192)), 14);
    o.vq = _mm256_srai_epi32(_mm256_madd_epi16(withConstant(_mm256_sub_epi32(r, o.yq), one), pairs(11682, 8192)), 14);
    // L = (306 R + 601 G + 117 B) >> 10
    o.yt = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, pairs(306, 117)), _mm256_madd_epi16(g1, pairs(601, 0))), 10);
    // u = ((B - L) 578 + 131072) >> 10 with 131072 = 8 x 16384, v likewise with 730
    const __m256i eight = _mm256_set1_epi32(8 << 16);
    o.ut = _mm256_srai_epi32(_mm256_madd_epi16(withConstant(_mm256_sub_epi32(b, o.yt), eight), pairs(578, 16384)), 10);
    o.vt = _mm256_srai_epi32(_mm256_madd_epi16(withConstant(_mm256_sub_epi32(r, o.yt), eight), pairs(730, 16384)), 10);
    return o;
}

// Clamps 32-bit lanes to 0..255.
__attribute__((target("avx2"))) inline __m256i clampByte(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Byte 0 of each 32-bit lane, the eight of them in the low 8 bytes.
__attribute__((target("avx2"))) inline __m128i lowBytes(__m256i v) {
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i g = _mm256_shuffle_epi8(v, gather);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
}

// The 32-bit lanes 0, 2, 4, 6 of v, in the low 128 bits.
__attribute__((target("avx2"))) inline __m128i evenLanes(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

__attribute__((target("avx2"))) inline void yuyv8(const Row8& c, MByte* d) {
    // Pixel pairs (0, 1), (2, 3), ... sit in neighbouring lanes of each 128-bit half.
    const __m256i next = _mm256_set1_epi32(256);
    const __m256i u = clampByte(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(c.uq, _mm256_srli_si256(c.uq, 4)), next), 1));
    const __m256i v = clampByte(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(c.vq, _mm256_srli_si256(c.vq, 4)), next), 1));
    const __m256i y1 = _mm256_srli_si256(c.yq, 4);
    const __m256i word = _mm256_or_si256(_mm256_or_si256(c.yq, _mm256_slli_epi32(u, 8)),
                                         _mm256_or_si256(_mm256_slli_epi32(y1, 16), _mm256_slli_epi32(v, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), evenLanes(word));
}

__attribute__((target("avx2"))) void pairAvx2(const RowPair& p, MInt32 end) {
    MInt32 x = 0;
    for (; x + 8 <= end; x += 8) {
        const Row8 a = convert8(p.s0 + 4 * x);
        const Row8 b = convert8(p.s1 + 4 * x);
        yuyv8(a, p.yuyv0 + 2 * x);
        yuyv8(b, p.yuyv1 + 2 * x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p.y0 + x), lowBytes(a.yt));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p.y1 + x), lowBytes(b.yt));
        const __m256i su = _mm256_add_epi32(a.ut, b.ut), sv = _mm256_add_epi32(a.vt, b.vt);
        const __m256i u = clampByte(_mm256_srai_epi32(_mm256_add_epi32(su, _mm256_srli_si256(su, 4)), 2));
        const __m256i v = clampByte(_mm256_srai_epi32(_mm256_add_epi32(sv, _mm256_srli_si256(sv, 4)), 2));
        // Lanes 0, 2, 4, 6 hold the four blocks' values.
        const __m128i u4 = evenLanes(u), v4 = evenLanes(v);
        const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const int ub = _mm_cvtsi128_si32(_mm_shuffle_epi8(u4, pick)), vb = _mm_cvtsi128_si32(_mm_shuffle_epi8(v4, pick));
        __builtin_memcpy(p.u + x / 2, &ub, 4);
        __builtin_memcpy(p.v + x / 2, &vb, 4);
    }
    pairScalar(p, x, end);
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

void convertRows(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv, MByte* i420,
                 MInt32 firstRow, MInt32 rowCount, bool vector) {
    if (width < 2 || height < 2 || firstRow < 0 || rowCount <= 0 || (firstRow & 1) != 0) return;
    const MInt32 w2 = width & ~1, h2 = height & ~1;
    const MInt32 end = std::min<std::int64_t>(std::int64_t(firstRow) + rowCount, h2);
    MByte* uPlane = i420 + std::ptrdiff_t(w2) * h2;
    MByte* vPlane = uPlane + std::ptrdiff_t(w2 / 2) * (h2 / 2);
    const std::ptrdiff_t yuyvPitch = std::ptrdiff_t(width) * 2;
    for (MInt32 y = firstRow; y < end; y += 2) {
        RowPair p;
        p.s0 = src + std::ptrdiff_t(y) * srcPitch;
        p.s1 = p.s0 + srcPitch;
        p.yuyv0 = yuyv + y * yuyvPitch;
        p.yuyv1 = p.yuyv0 + yuyvPitch;
        p.y0 = i420 + std::ptrdiff_t(y) * w2;
        p.y1 = p.y0 + w2;
        p.u = uPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        p.v = vPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        if (vector) pairAvx2(p, w2);
        else pairScalar(p, 0, w2);
    }
}

}  // namespace

void ARGBToYUYVAndYUV420Rows(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv, MByte* i420,
                             MInt32 firstRow, MInt32 rowCount) {
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, haveAvx2());
}

void ARGBToYUYVAndYUV420RowsPortable(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv,
                                     MByte* i420, MInt32 firstRow, MInt32 rowCount) {
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, false);
}
