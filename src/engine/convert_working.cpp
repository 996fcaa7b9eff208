// ARGB to both working forms (YUYV and I420) in one pass: the load's conversion, run band by
// band while the photo is decoded. The results equal ARGBToYUYV and ARGBToYUV420 to the bit; the
// AVX2 path computes the same integer formulas sixteen pixels at a time.
#include "engine/convert.h"

#include "engine/convert_avx2.h"

#include <algorithm>
#include <cstdint>

namespace {

using namespace lumelle_avx2;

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

// Sixteen pixels of one row with every value in a 16-bit lane. The lanes hold the pixels in the
// order 0-3, 8-11, 4-7, 12-15 (the order _mm256_packs_epi32 leaves two eight-pixel halves in);
// horizontal pairs stay neighbours, and the stores put the pixels back in order.
struct Row16 {
    __m256i yq;  // YUYV luma, (4899 R + 9617 G + 1868 B + 8192) >> 14
    __m256i uq;  // ((B - yq) 9241 + 8192) >> 14
    __m256i vq;  // ((R - yq) 11682 + 8192) >> 14
    __m256i yt;  // I420 luma, (306 R + 601 G + 117 B) >> 10
    __m256i ut;  // ((B - yt) 578 + 131072) >> 10, less 128
    __m256i vt;  // ((R - yt) 730 + 131072) >> 10, less 128
};

// The two luma sums of eight ARGB pixels in 32-bit lanes (A is byte 0 of each little-endian
// lane, then R, G, B), with R and B as 32-bit values for the chroma.
struct Luma8 {
    __m256i yq, yt, r, b;
};
__attribute__((target("avx2"))) inline Luma8 luma8(const MByte* s) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i rb = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0x00FF00FF));  // (R, B)
    const __m256i g1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte), _mm256_set1_epi32(1 << 16));
    Luma8 o;
    o.yq = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, Pairs(4899, 1868)), _mm256_madd_epi16(g1, Pairs(9617, 8192))), 14);
    o.yt = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, Pairs(306, 117)), _mm256_madd_epi16(g1, Pairs(601, 0))), 10);
    o.r = _mm256_and_si256(rb, byte);
    o.b = _mm256_srli_epi32(p, 24);
    return o;
}

__attribute__((target("avx2"))) inline __m256i twice(__m256i v) { return _mm256_add_epi16(v, v); }

// The chroma terms in 16-bit lanes, exactly. With d = B - Y or R - Y in -255..255:
//   (d c + 8192) >> 14 is _mm256_mulhrs_epi16(d, 2 c), which rounds (2 d c) >> 15 the same way;
//   (d c + 131072) >> 10 is 128 + (d c) >> 10, and (d c) >> 10 is _mm256_mulhi_epi16(2 d, 32 c).
// The 128 is left out of ut and vt here: four of them make 512, which the block mean adds back.
__attribute__((target("avx2"))) inline Row16 convert16(const MByte* s) {
    const Luma8 a = luma8(s), b = luma8(s + 32);
    Row16 o;
    o.yq = _mm256_packs_epi32(a.yq, b.yq);
    o.yt = _mm256_packs_epi32(a.yt, b.yt);
    const __m256i r = _mm256_packs_epi32(a.r, b.r), bl = _mm256_packs_epi32(a.b, b.b);
    o.uq = _mm256_mulhrs_epi16(_mm256_sub_epi16(bl, o.yq), _mm256_set1_epi16(2 * 9241));
    o.vq = _mm256_mulhrs_epi16(_mm256_sub_epi16(r, o.yq), _mm256_set1_epi16(2 * 11682));
    o.ut = _mm256_mulhi_epi16(twice(_mm256_sub_epi16(bl, o.yt)), _mm256_set1_epi16(578 * 32));
    o.vt = _mm256_mulhi_epi16(twice(_mm256_sub_epi16(r, o.yt)), _mm256_set1_epi16(730 * 32));
    return o;
}

// Thirty-two YUYV bytes of the row: each pair's U = clamp((u0 + u1 + 256) >> 1), V likewise.
__attribute__((target("avx2"))) inline void yuyv16(const Row16& c, MByte* d) {
    // Pair sums land in the even lanes; V's move one lane up so that each pair reads Y U Y V.
    const __m256i su = _mm256_add_epi16(c.uq, _mm256_srli_si256(c.uq, 2));
    const __m256i sv = _mm256_add_epi16(c.vq, _mm256_srli_si256(c.vq, 2));
    __m256i chroma = _mm256_blend_epi16(su, _mm256_slli_si256(sv, 2), 0xAA);
    chroma = _mm256_srai_epi16(_mm256_add_epi16(chroma, _mm256_set1_epi16(256)), 1);
    // Luma and chroma bytes (the pack clamps the chroma), then Y C Y C ... in each half.
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(c.yq, chroma),
                                              _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,  //
                                                               0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(bytes, 0xD8));
}

__attribute__((target("avx2"))) void pairAvx2(const RowPair& p, MInt32 end) {
    MInt32 x = 0;
    for (; x + 16 <= end; x += 16) {
        const Row16 a = convert16(p.s0 + 4 * x);
        const Row16 b = convert16(p.s1 + 4 * x);
        yuyv16(a, p.yuyv0 + 2 * x);
        yuyv16(b, p.yuyv1 + 2 * x);
        // I420 luma of both rows: packed, then the 4-pixel groups put back in order.
        const __m256i luma = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a.yt, b.yt),
                                                         _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p.y0 + x), _mm256_castsi256_si128(luma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p.y1 + x), _mm256_extracti128_si256(luma, 1));
        // 2 x 2 block sums (at most 4 x 145 in size), a quarter of each plus the 128 left out,
        // clamped by the byte pack.
        const __m256i blocks = _mm256_hadd_epi16(_mm256_add_epi16(a.ut, b.ut), _mm256_add_epi16(a.vt, b.vt));
        const __m256i mean = _mm256_add_epi16(_mm256_srai_epi16(blocks, 2), _mm256_set1_epi16(128));
        const __m256i bytes = _mm256_packus_epi16(mean, _mm256_setzero_si256());
        // Low half: U of blocks 0 1 4 5, V of 0 1 4 5; high half: U and V of 2 3 6 7.
        const __m128i uv = _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p.u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p.v + x / 2), _mm_unpackhi_epi64(uv, uv));
    }
    pairScalar(p, x, end);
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
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, HaveAvx2());
}

void ARGBToYUYVAndYUV420RowsPortable(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv,
                                     MByte* i420, MInt32 firstRow, MInt32 rowCount) {
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, false);
}
