// AVX2 kernels of the pixel conversions, shared by the whole-image conversions and the load's
// one-pass conversion. Each computes the integer formulas of convert.h exactly, eight pixels at a
// time, one pixel per 32-bit lane; callers reach them only after checking that the processor has
// AVX2 (HaveAvx2).
#pragma once

#include "platform/mtypes.h"

#include <immintrin.h>

namespace lumelle_avx2 {

inline bool HaveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Sixteen-bit pairs (lo, hi) in each 32-bit lane, for _mm256_madd_epi16.
__attribute__((target("avx2"))) inline __m256i Pairs(short lo, short hi) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<unsigned short>(lo) | static_cast<unsigned>(hi) << 16));
}

// (a, 1 << shift) pairs from 32-bit a in [-32768, 32767].
__attribute__((target("avx2"))) inline __m256i WithConstant(__m256i a, __m256i constantHigh) {
    return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)), constantHigh);
}

struct Row8 {
    __m256i yq, uq, vq;  // 14-bit forms (YUYV), one pixel per lane
    __m256i yt, ut, vt;  // 10-bit forms (I420)
};

// Byte positions of R, G and B in a 4-byte source pixel: ARGB is {1, 2, 3}, RGBA {0, 1, 2}.
template <int R, int G, int B>
__attribute__((target("avx2"))) inline Row8 Convert8(const MByte* s) {
    static_assert(B == R + 2, "R and B are read as one pair of 16-bit halves");
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i rb = _mm256_and_si256(_mm256_srli_epi32(p, 8 * R), _mm256_set1_epi32(0x00FF00FF));  // (R, B)
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8 * G), byte);
    const __m256i g1 = _mm256_or_si256(g, _mm256_set1_epi32(1 << 16));  // (G, 1)
    const __m256i r = _mm256_and_si256(rb, byte);
    const __m256i b = _mm256_srli_epi32(rb, 16);
    Row8 o;
    // Y = (4899 R + 9617 G + 1868 B + 8192) >> 14
    o.yq = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, Pairs(4899, 1868)), _mm256_madd_epi16(g1, Pairs(9617, 8192))), 14);
    const __m256i one = _mm256_set1_epi32(1 << 16);
    // u = ((B - Y) 9241 + 8192) >> 14, v = ((R - Y) 11682 + 8192) >> 14
    o.uq = _mm256_srai_epi32(_mm256_madd_epi16(WithConstant(_mm256_sub_epi32(b, o.yq), one), Pairs(9241, 8192)), 14);
    o.vq = _mm256_srai_epi32(_mm256_madd_epi16(WithConstant(_mm256_sub_epi32(r, o.yq), one), Pairs(11682, 8192)), 14);
    // L = (306 R + 601 G + 117 B) >> 10
    o.yt = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, Pairs(306, 117)), _mm256_madd_epi16(g1, Pairs(601, 0))), 10);
    // u = ((B - L) 578 + 131072) >> 10 with 131072 = 8 x 16384, v likewise with 730
    const __m256i eight = _mm256_set1_epi32(8 << 16);
    o.ut = _mm256_srai_epi32(_mm256_madd_epi16(WithConstant(_mm256_sub_epi32(b, o.yt), eight), Pairs(578, 16384)), 10);
    o.vt = _mm256_srai_epi32(_mm256_madd_epi16(WithConstant(_mm256_sub_epi32(r, o.yt), eight), Pairs(730, 16384)), 10);
    return o;
}

// Clamps 32-bit lanes to 0..255.
__attribute__((target("avx2"))) inline __m256i ClampByte(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Byte 0 of each 32-bit lane, the eight of them in the low 8 bytes.
__attribute__((target("avx2"))) inline __m128i LowBytes(__m256i v) {
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i g = _mm256_shuffle_epi8(v, gather);
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
}

// The 32-bit lanes 0, 2, 4, 6 of v, in the low 128 bits.
__attribute__((target("avx2"))) inline __m128i EvenLanes(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

// The four YUYV pairs (16 bytes) of eight converted pixels.
__attribute__((target("avx2"))) inline void StoreYuyv8(const Row8& c, MByte* d) {
    // Pixel pairs (0, 1), (2, 3), ... sit in neighbouring lanes of each 128-bit half.
    const __m256i next = _mm256_set1_epi32(256);
    const __m256i u = ClampByte(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(c.uq, _mm256_srli_si256(c.uq, 4)), next), 1));
    const __m256i v = ClampByte(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(c.vq, _mm256_srli_si256(c.vq, 4)), next), 1));
    const __m256i y1 = _mm256_srli_si256(c.yq, 4);
    const __m256i word = _mm256_or_si256(_mm256_or_si256(c.yq, _mm256_slli_epi32(u, 8)),
                                         _mm256_or_si256(_mm256_slli_epi32(y1, 16), _mm256_slli_epi32(v, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), EvenLanes(word));
}

// The I420 output of a 2 x 8 block: eight luma bytes for each row and four U and four V bytes.
__attribute__((target("avx2"))) inline void StoreI420Block(const Row8& a, const Row8& b, MByte* y0, MByte* y1,
                                                           MByte* u, MByte* v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0), LowBytes(a.yt));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1), LowBytes(b.yt));
    const __m256i su = _mm256_add_epi32(a.ut, b.ut), sv = _mm256_add_epi32(a.vt, b.vt);
    const __m256i uq = ClampByte(_mm256_srai_epi32(_mm256_add_epi32(su, _mm256_srli_si256(su, 4)), 2));
    const __m256i vq = ClampByte(_mm256_srai_epi32(_mm256_add_epi32(sv, _mm256_srli_si256(sv, 4)), 2));
    // Lanes 0, 2, 4, 6 hold the four blocks' values.
    const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const int ub = _mm_cvtsi128_si32(_mm_shuffle_epi8(EvenLanes(uq), pick));
    const int vb = _mm_cvtsi128_si32(_mm_shuffle_epi8(EvenLanes(vq), pick));
    __builtin_memcpy(u, &ub, 4);
    __builtin_memcpy(v, &vb, 4);
}

// Eight pixels from four YUYV pairs (16 bytes at s) to 32 bytes at d, alpha 255. A, R, G and B
// land at the byte positions given (ARGB {0, 1, 2, 3}, RGBA {3, 0, 1, 2}). The source is read
// whole before anything is stored, so d may overlap s as the in-place conversion needs.
template <int A, int R, int G, int B>
__attribute__((target("avx2"))) inline void FromYuyv8(const MByte* s, MByte* d) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i yBytes = _mm_shuffle_epi8(raw, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1));
    // (U - 128, V - 128) of each pixel's pair as two signed 16-bit halves.
    const __m128i uvBytes = _mm_shuffle_epi8(raw, _mm_setr_epi8(1, 3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15));
    const __m256i uv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(uvBytes), _mm256_set1_epi16(128));
    // (Y, 1) pairs give Y x 16384 + 8192 in one multiply-add.
    const __m256i y1 = _mm256_or_si256(_mm256_cvtepu8_epi32(yBytes), _mm256_set1_epi32(1 << 16));
    const __m256i base = _mm256_madd_epi16(y1, Pairs(16384, 8192));
    // R = (base + V 22987) >> 14; G = (base - U 5636 - V 11698) >> 14; B = (base + U 29049) >> 14
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, Pairs(0, 22987))), 14);
    const __m256i g = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, Pairs(-5636, -11698))), 14);
    const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, Pairs(29049, 0))), 14);
    const __m256i px = _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(static_cast<int>(0xFFu << (8 * A))), _mm256_slli_epi32(ClampByte(r), 8 * R)),
        _mm256_or_si256(_mm256_slli_epi32(ClampByte(g), 8 * G), _mm256_slli_epi32(ClampByte(b), 8 * B)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), px);
}

}  // namespace lumelle_avx2
