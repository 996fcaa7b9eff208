/*
 * Converts 3-byte BGR images to and from packed 4:2:2 in four byte orders, Y8U4V4, semi-planar and
 * planar YUV, RGB565 and swapped RGB, and also produces luma-only and hue maps. Encoding goes
 * through the header's fixed-point TermsOf and decoding through YuvToRgbWord, reached via the
 * local helpers yuvOf and bgrOf, so every format uses the same arithmetic. Templates are
 * instantiated once per byte layout or chroma order, and the exported functions are thin wrappers
 * over them. All image loops find rows through row(), which applies a byte pitch; sub-sampled
 * layouts leave leftover columns or rows unwritten.
 */
#include "imagekit/yuv_convert.h"

#include "imagekit/image.h"


namespace {

MInt32 clamp8(MInt32 v) { return yuv_detail::Clamp8(v); }
using yuv_detail::Terms;
// Arguments are in R, G, B order, so callers reading BGR memory pass bytes 2, 1, 0.
Terms terms(MInt32 r, MInt32 g, MInt32 b) { return yuv_detail::TermsOf(r, g, b); }
MInt32 chroma(MInt32 t) { return yuv_detail::Chroma(t); }

struct Yuv {
    MInt32 y, u, v;
};
// Luma needs no clamp: the three weights sum to 32769, so white gives L = 8356095 and y = (8356095
// + 16384) >> 15 = 255. Chroma is rounded and clamped to 0..255 by Chroma.
Yuv yuvOf(const MUInt8* bgr) {
    const Terms t = terms(bgr[2], bgr[1], bgr[0]);
    return {t.y, chroma(t.tu), chroma(t.tv)};
}

// YuvToRgbWord returns 0x00RRGGBB, so R goes to byte 2 and B to byte 0 to match BGR memory order.
void bgrOf(MInt32 y, MInt32 u, MInt32 v, MUInt8* bgr) {
    const MUInt32 rgb = YuvToRgbWord(y, u, v);
    bgr[2] = static_cast<MUInt8>(rgb >> 16);
    bgr[1] = static_cast<MUInt8>(rgb >> 8);
    bgr[0] = static_cast<MUInt8>(rgb);
}

// The row index is widened to ptrdiff_t before it is multiplied by the pitch, so large images or
// negative pitches do not overflow MInt32.
const MUInt8* row(const MUInt8* p, MInt32 pitch, MInt32 y) { return p + static_cast<std::ptrdiff_t>(y) * pitch; }
MUInt8* row(MUInt8* p, MInt32 pitch, MInt32 y) { return p + static_cast<std::ptrdiff_t>(y) * pitch; }

// Byte positions of Y0, Y1, U, V within a 4-byte pair of a packed 4:2:2 layout.
struct PairLayout {
    int y0, y1, u, v;
};
// UYVY: U at byte 0, Y0 at 1, V at 2, Y1 at 3.
constexpr PairLayout kUYVY{1, 3, 0, 2};
constexpr PairLayout kYUYV{0, 2, 1, 3};
// The four bytes in memory read Y1, V, Y0, U.
constexpr PairLayout kY1VY0U{2, 0, 3, 1};
constexpr PairLayout kYYUV{0, 1, 2, 3};

// Each step reads two BGR pixels (6 bytes) and writes one 4-byte pair, so an odd last column is
// never read or written.
template <PairLayout P>
void bgrToPairs(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = row(src, sp, y);
        MUInt8* d = row(dst, dp, y);
        for (MInt32 k = 0; k < w / 2; ++k, s += 6, d += 4) {
            const Yuv a = yuvOf(s), b = yuvOf(s + 3);
            d[P.y0] = static_cast<MUInt8>(a.y);
            d[P.y1] = static_cast<MUInt8>(b.y);
            // Rounded average of the two already-clamped chroma values, for example 130 and 133
            // give (263 + 1) >> 1 = 132.
            d[P.u] = static_cast<MUInt8>((a.u + b.u + 1) >> 1);
            d[P.v] = static_cast<MUInt8>((a.v + b.v + 1) >> 1);
        }
    }
}

// Decoders of the packed 4:2:2 layouts run backwards, last row and last pair first.
template <PairLayout P>
void pairsToBgr(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = h - 1; y >= 0; --y) {
        const MUInt8* s = row(src, sp, y);
        MUInt8* d = row(dst, dp, y);
        // Both pixels of a pair share its U and V, and the four bytes are read into locals before
        // either output pixel is written.
        for (MInt32 k = w / 2 - 1; k >= 0; --k) {
            const MUInt8* q = s + 4 * k;
            const MInt32 y0 = q[P.y0], y1 = q[P.y1], u = q[P.u], v = q[P.v];
            bgrOf(y1, u, v, d + 6 * k + 3);
            bgrOf(y0, u, v, d + 6 * k);
        }
    }
}

// 4:2:0 semi-planar: the chroma plane holds pairs (first, second) = (U, V) or (V, U).
template <bool VFirst>
void bgrToSemiPlanar(const MUInt8* src, MInt32 sp, MUInt8* const dst[], const MInt32 dpitch[], MInt32 w, MInt32 h) {
    // Works on 2x2 blocks, so an odd last row and an odd last column are left unwritten.
    for (MInt32 y = 0; y + 1 < h; y += 2) {
        const MUInt8* s0 = row(src, sp, y);
        const MUInt8* s1 = row(src, sp, y + 1);
        MUInt8* y0 = row(dst[0], dpitch[0], y);
        MUInt8* y1 = row(dst[0], dpitch[0], y + 1);
        // Chroma row y / 2 holds one (first, second) byte pair per block, so it is as many bytes
        // wide as the Y row.
        MUInt8* c = row(dst[1], dpitch[1], y / 2);
        for (MInt32 x = 0; x + 1 < w; x += 2) {
            const Terms t[4] = {terms(s0[3 * x + 2], s0[3 * x + 1], s0[3 * x]),
                                terms(s0[3 * x + 5], s0[3 * x + 4], s0[3 * x + 3]),
                                terms(s1[3 * x + 2], s1[3 * x + 1], s1[3 * x]),
                                terms(s1[3 * x + 5], s1[3 * x + 4], s1[3 * x + 3])};
            y0[x] = static_cast<MUInt8>(t[0].y);
            y0[x + 1] = static_cast<MUInt8>(t[1].y);
            y1[x] = static_cast<MUInt8>(t[2].y);
            y1[x + 1] = static_cast<MUInt8>(t[3].y);
            // The raw terms are Q15, so four of them summed and divided by 4 · 2^15 = 2^17 give
            // the mean; 65536 is half of 2^17 and rounds. Each term stays near 4.2 million at
            // most, so the sum fits MInt32.
            const MInt32 u = clamp8(((t[0].tu + t[1].tu + t[2].tu + t[3].tu + 65536) >> 17) + 128);
            const MInt32 v = clamp8(((t[0].tv + t[1].tv + t[2].tv + t[3].tv + 65536) >> 17) + 128);
            // With VFirst, U goes to the odd byte and V to the even one, which gives the VU order.
            c[x + (VFirst ? 1 : 0)] = static_cast<MUInt8>(u);
            c[x + (VFirst ? 0 : 1)] = static_cast<MUInt8>(v);
        }
    }
}

template <bool VFirst>
void semiPlanarToBgr(const MUInt8* const src[], const MInt32 spitch[], MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y + 1 < h; y += 2) {
        const MUInt8* c = row(src[1], spitch[1], y / 2);
        for (MInt32 x = 0; x + 1 < w; x += 2) {
            // The same u and v are used for all four pixels of the 2x2 block.
            const MInt32 u = c[x + (VFirst ? 1 : 0)], v = c[x + (VFirst ? 0 : 1)];
            for (MInt32 dy = 0; dy < 2; ++dy)
                for (MInt32 dx = 0; dx < 2; ++dx)
                    bgrOf(row(src[0], spitch[0], y + dy)[x + dx], u, v, row(dst, dp, y + dy) + 3 * (x + dx));
        }
    }
}

// Uses YuvToRgbWord's R and G formulas but keeps R and G apart, so hue is G relative to R.
MInt32 hueOf(MInt32 y, MInt32 u, MInt32 v, bool exact) {
    u -= 128;
    v -= 128;
    // Y is scaled to Q15 with half a unit added, so the >> 15 below rounds to nearest.
    const MInt32 yy = 32768 * y + 16384;
    const MInt32 r = clamp8((yy + 45941 * v) >> 15);
    const MInt32 g = clamp8((yy - 11277 * u - 23401 * v) >> 15);
    // Returning here when g >= r means r is at least 1 at either division, and g < r keeps the
    // exact quotient below 256.
    if (g >= r) return 255;
    // For example y = 100, u = 128, v = 178 give r = 170 and g = 64, so the result is (64 << 8) /
    // 170 = 96.
    if (exact) return (g << 8) / r;
    // The table holds floor(2^25 / r), so t·g is about 2^25·g / r and >> 17 leaves about 256·g /
    // r; the t >> 9 term adds a small upward offset before the shift.
    const MInt32 t = g_pi32DivTable[r];
    return ((t >> 9) + t * g) >> 17;
}



}  // namespace



// Input is 0x00RRGGBB and the output word is 0x00YYUUVV.
MVoid RGB2YUV(MUInt32 rgb, MUInt32* yuv) { *yuv = RgbToYuvWord(rgb); }

// Unpacks 0x00YYUUVV into Y, U and V and returns the colour as 0x00RRGGBB.
MVoid YUV2RGB(MUInt32 yuv, MUInt32* rgb) {
    *rgb = YuvToRgbWord(static_cast<MInt32>((yuv >> 16) & 255), static_cast<MInt32>((yuv >> 8) & 255), static_cast<MInt32>(yuv & 255));
}

MVoid RGB2Y(MInt32 r, MInt32 g, MInt32 b, MUInt8* y) { *y = static_cast<MUInt8>(terms(r, g, b).y); }

// Writes 3 bytes per pixel in Y, U, V order, with no sub-sampling.
MVoid BGRIMG2YUV(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const Yuv c = yuvOf(row(src, sp, y) + 3 * x);
            MUInt8* d = row(dst, dp, y) + 3 * x;
            d[0] = static_cast<MUInt8>(c.y), d[1] = static_cast<MUInt8>(c.u), d[2] = static_cast<MUInt8>(c.v);
        }
}

MVoid YUVIMG2BGR(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 3 * x;
            bgrOf(s[0], s[1], s[2], row(dst, dp, y) + 3 * x);
        }
}

namespace {
// The bgr flag picks whether byte 2 or byte 0 is red, so one loop serves both BGR and RGB input.
void toRgb565(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h, bool bgr) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 3 * x;
            const MUInt32 r = bgr ? s[2] : s[0], g = s[1], b = bgr ? s[0] : s[2];
            // Keeps the top 5, 6 and 5 bits. For example r = 255, g = 128, b = 0 give (31 << 11) |
            // (32 << 5) = 0xFC00.
            const MUInt16 word = static_cast<MUInt16>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
            MUInt8* d = row(dst, dp, y) + 2 * x;
            // The low byte is stored first whatever the host byte order, so 0xFC00 becomes bytes
            // 0x00, 0xFC.
            d[0] = static_cast<MUInt8>(word & 0xFF);
            d[1] = static_cast<MUInt8>(word >> 8);
        }
}
}  // namespace

MVoid BGRIMG2RGB565(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { toRgb565(s, sp, d, dp, w, h, true); }
MVoid RGBIMG2RGB565(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { toRgb565(s, sp, d, dp, w, h, false); }

MVoid RGB565IMG2BGR(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 2 * x;
            const MUInt32 word = MUInt32{s[0]} | MUInt32{s[1]} << 8;
            MUInt8* d = row(dst, dp, y) + 3 * x;
            // Expansion shifts the fields back up and leaves the low bits zero, so a full 5-bit
            // red (31) becomes 248, not 255.
            d[2] = static_cast<MUInt8>((word >> 11) << 3);
            d[1] = static_cast<MUInt8>(((word >> 5) & 63) << 2);
            d[0] = static_cast<MUInt8>((word & 31) << 3);
        }
}

MVoid BGRIMG2UYVY(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { bgrToPairs<kUYVY>(s, sp, d, dp, w, h); }
MVoid UYVYIMG2BGR(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairsToBgr<kUYVY>(s, sp, d, dp, w, h); }
MVoid BGRIMG2YUYV(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { bgrToPairs<kYUYV>(s, sp, d, dp, w, h); }
MVoid YUYVIMG2BGR(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairsToBgr<kYUYV>(s, sp, d, dp, w, h); }
MVoid BGRIMG2Y1VY0U(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { bgrToPairs<kY1VY0U>(s, sp, d, dp, w, h); }
MVoid Y1VY0UIMG2BGR(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairsToBgr<kY1VY0U>(s, sp, d, dp, w, h); }
MVoid BGRIMG2YYUV(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { bgrToPairs<kYYUV>(s, sp, d, dp, w, h); }
MVoid YYUVIMG2BGR(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairsToBgr<kYYUV>(s, sp, d, dp, w, h); }

// Each group of 8 BGR pixels (24 bytes) becomes 16 bytes: 8 Y, then 4 U, then 4 V. Columns past
// the last full group of 8 are not written.
MVoid BGRIMG2Y8U4V4(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 g = 0; g < w / 8; ++g) {
            const MUInt8* s = row(src, sp, y) + 24 * g;
            MUInt8* d = row(dst, dp, y) + 16 * g;
            for (MInt32 p = 0; p < 4; ++p) {
                const MUInt8* a = s + 6 * p;
                const Terms ta = terms(a[2], a[1], a[0]), tb = terms(a[5], a[4], a[3]);
                d[2 * p] = static_cast<MUInt8>(ta.y);
                d[2 * p + 1] = static_cast<MUInt8>(tb.y);
                // The two raw Q15 terms are summed and divided by 2 · 2^15 = 2^16, with 32768
                // added to round, before the offset and clamp.
                d[8 + p] = static_cast<MUInt8>(clamp8(((ta.tu + tb.tu + 32768) >> 16) + 128));
                d[12 + p] = static_cast<MUInt8>(clamp8(((ta.tv + tb.tv + 32768) >> 16) + 128));
            }
        }
}

MVoid Y8U4V4IMG2BGR(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 g = 0; g < w / 8; ++g) {
            const MUInt8* s = row(src, sp, y) + 16 * g;
            MUInt8* d = row(dst, dp, y) + 24 * g;
            // Pixels 2p and 2p + 1 share chroma p, found at bytes 8 + i / 2 and 12 + i / 2.
            for (MInt32 i = 0; i < 8; ++i) bgrOf(s[i], s[8 + i / 2], s[12 + i / 2], d + 3 * i);
        }
}

MVoid BGRIMG2YUV420LP(const MUInt8* s, MInt32 sp, MUInt8* const d[], const MInt32 dp[], MInt32 w, MInt32 h) {
    bgrToSemiPlanar<false>(s, sp, d, dp, w, h);
}
MVoid YUV420LPIMG2BGR(const MUInt8* const s[], const MInt32 sp[], MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) {
    semiPlanarToBgr<false>(s, sp, d, dp, w, h);
}
MVoid BGRIMG2YUV420VU(const MUInt8* s, MInt32 sp, MUInt8* const d[], const MInt32 dp[], MInt32 w, MInt32 h) {
    bgrToSemiPlanar<true>(s, sp, d, dp, w, h);
}
MVoid YUV420VUIMG2BGR(const MUInt8* const s[], const MInt32 sp[], MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) {
    semiPlanarToBgr<true>(s, sp, d, dp, w, h);
}

// 4:2:2 semi-planar: Y plane, and per row one interleaved U V pair per two pixels from the
// unrounded sum of the pair's chroma terms.
MVoid BGRIMG2YUV422LP(const MUInt8* src, MInt32 sp, MUInt8* const dst[], const MInt32 dp[], MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = row(src, sp, y);
        MUInt8* luma = row(dst[0], dp[0], y);
        MUInt8* c = row(dst[1], dp[1], y);
        for (MInt32 x = 0; x + 1 < w; x += 2) {
            const Terms a = terms(s[3 * x + 2], s[3 * x + 1], s[3 * x]), b = terms(s[3 * x + 5], s[3 * x + 4], s[3 * x + 3]);
            luma[x] = static_cast<MUInt8>(a.y);
            luma[x + 1] = static_cast<MUInt8>(b.y);
            // U sits at the even byte and V at the odd byte of each pixel pair, so the chroma row
            // is as wide as the Y row.
            c[x] = static_cast<MUInt8>(clamp8(((a.tu + b.tu + 32768) >> 16) + 128));
            c[x + 1] = static_cast<MUInt8>(clamp8(((a.tv + b.tv + 32768) >> 16) + 128));
        }
    }
}

MVoid YUV422LPIMG2BGR(const MUInt8* const src[], const MInt32 sp[], MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* c = row(src[1], sp[1], y);
        // x & ~1 rounds down to the pair's even byte, so pixels x and x + 1 read the same U and V.
        for (MInt32 x = 0; x < 2 * (w / 2); ++x)
            bgrOf(row(src[0], sp[0], y)[x], c[x & ~1], c[(x & ~1) + 1], row(dst, dp, y) + 3 * x);
    }
}

// 4:4:4 planar: Y, U and V planes at full size.
MVoid BGRIMG2YUV444Planar(const MUInt8* src, MInt32 sp, MUInt8* const dst[], const MInt32 dp[], MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const Yuv c = yuvOf(row(src, sp, y) + 3 * x);
            row(dst[0], dp[0], y)[x] = static_cast<MUInt8>(c.y);
            row(dst[1], dp[1], y)[x] = static_cast<MUInt8>(c.u);
            row(dst[2], dp[2], y)[x] = static_cast<MUInt8>(c.v);
        }
}

MVoid YUV444PlanarIMG2BGR(const MUInt8* const src[], const MInt32 sp[], MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x)
            bgrOf(row(src[0], sp[0], y)[x], row(src[1], sp[1], y)[x], row(src[2], sp[2], y)[x], row(dst, dp, y) + 3 * x);
}

// The Y plane is full width; the U and V planes hold one byte per pixel pair, so they are width /
// 2 wide.
MVoid BGRIMG2YUV422Planar(const MUInt8* src, MInt32 sp, MUInt8* const dst[], const MInt32 dp[], MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = row(src, sp, y);
        for (MInt32 k = 0; k < w / 2; ++k) {
            const Yuv a = yuvOf(s + 6 * k), b = yuvOf(s + 6 * k + 3);
            row(dst[0], dp[0], y)[2 * k] = static_cast<MUInt8>(a.y);
            row(dst[0], dp[0], y)[2 * k + 1] = static_cast<MUInt8>(b.y);
            // Unlike the semi-planar path, this averages chroma values that are already rounded
            // and clamped instead of raw terms, so the two paths may differ by one.
            row(dst[1], dp[1], y)[k] = static_cast<MUInt8>((a.u + b.u + 1) >> 1);
            row(dst[2], dp[2], y)[k] = static_cast<MUInt8>((a.v + b.v + 1) >> 1);
        }
    }
}

// Only 2 * (w / 2) columns are decoded, matching what the encoder wrote.
MVoid YUV422PlanarIMG2BGR(const MUInt8* const src[], const MInt32 sp[], MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < 2 * (w / 2); ++x)
            bgrOf(row(src[0], sp[0], y)[x], row(src[1], sp[1], y)[x / 2], row(src[2], sp[2], y)[x / 2],
                  row(dst, dp, y) + 3 * x);
}

// The U and V planes are (w / 2) x (h / 2). Each chroma byte is the rounded mean of the block's
// four per-pixel chroma values, which are already rounded and clamped.
MVoid BGRIMG2YUV420Planar(const MUInt8* src, MInt32 sp, MUInt8* const dst[], const MInt32 dp[], MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y + 1 < h; y += 2)
        for (MInt32 x = 0; x + 1 < w; x += 2) {
            MInt32 su = 0, sv = 0;
            for (MInt32 dy = 0; dy < 2; ++dy)
                for (MInt32 dx = 0; dx < 2; ++dx) {
                    const Yuv c = yuvOf(row(src, sp, y + dy) + 3 * (x + dx));
                    row(dst[0], dp[0], y + dy)[x + dx] = static_cast<MUInt8>(c.y);
                    su += c.u;
                    sv += c.v;
                }
            // Adding 2 before >> 2 rounds the mean of four values to nearest.
            row(dst[1], dp[1], y / 2)[x / 2] = static_cast<MUInt8>((su + 2) >> 2);
            row(dst[2], dp[2], y / 2)[x / 2] = static_cast<MUInt8>((sv + 2) >> 2);
        }
}

MVoid YUV420PlanarIMG2BGR(const MUInt8* const src[], const MInt32 sp[], MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    // Rows and columns stop at the even sizes; y / 2 and x / 2 pick the block's shared chroma.
    for (MInt32 y = 0; y < 2 * (h / 2); ++y)
        for (MInt32 x = 0; x < 2 * (w / 2); ++x)
            bgrOf(row(src[0], sp[0], y)[x], row(src[1], sp[1], y / 2)[x / 2], row(src[2], sp[2], y / 2)[x / 2],
                  row(dst, dp, y) + 3 * x);
}

namespace {
// All three bytes are read into locals before any is written, so the result is correct even when
// src and dst are the same buffer with the same pitch.
void swapFirstThird(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 3 * x;
            MUInt8* d = row(dst, dp, y) + 3 * x;
            const MUInt8 a = s[0], b = s[1], c = s[2];
            d[0] = c, d[1] = b, d[2] = a;
        }
}
}  // namespace

// Reversing the byte order is its own inverse, so both directions use the same swap.
MVoid BGRIMG2RGB(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { swapFirstThird(s, sp, d, dp, w, h); }
MVoid RGBIMG2BGR(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { swapFirstThird(s, sp, d, dp, w, h); }

MVoid BGRIMG2Y(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 3 * x;
            row(dst, dp, y)[x] = static_cast<MUInt8>(terms(s[2], s[1], s[0]).y);
        }
}

// The single-pixel form divides exactly instead of using the table.
MVoid YUV2Hue(MInt32 y, MInt32 u, MInt32 v, MUInt8* hue) { *hue = static_cast<MUInt8>(hueOf(y, u, v, true)); }

MVoid YUVIMG2Hue(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const MUInt8* s = row(src, sp, y) + 3 * x;
            // Takes 3-byte Y, U, V pixels such as those BGRIMG2YUV writes, and uses the table
            // path.
            row(dst, dp, y)[x] = static_cast<MUInt8>(hueOf(s[0], s[1], s[2], false));
        }
}

namespace {
// Writes one hue byte per pixel: both pixels of a pair use the pair's U and V with their own Y.
template <PairLayout P>
void pairHue(const MUInt8* src, MInt32 sp, MUInt8* dst, MInt32 dp, MInt32 w, MInt32 h, bool exact) {
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 k = 0; k < w / 2; ++k) {
            const MUInt8* q = row(src, sp, y) + 4 * k;
            MUInt8* d = row(dst, dp, y) + 2 * k;
            d[0] = static_cast<MUInt8>(hueOf(q[P.y0], q[P.u], q[P.v], exact));
            d[1] = static_cast<MUInt8>(hueOf(q[P.y1], q[P.u], q[P.v], exact));
        }
}
}  // namespace

// YUYV uses the table path and Y1VY0U divides exactly.
MVoid YUYVIMG2Hue(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairHue<kYUYV>(s, sp, d, dp, w, h, false); }
MVoid Y1VY0UIMG2Hue(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dp, MInt32 w, MInt32 h) { pairHue<kY1VY0U>(s, sp, d, dp, w, h, true); }

MRESULT ImgFmtTrans(const InteriorImage* src, InteriorImage* dst) {
    // Both descriptors are copied into locals before ImgChunky2Plannar runs, so that step does not
    // change the caller's structs; the format check and ImgCpy both see the adjusted copies.
    InteriorImage s = *src, d = *dst;
    ImgChunky2Plannar(&s);
    ImgChunky2Plannar(&d);
    if (s.format != d.format) return kIkErrFormat;
    return ImgCpy(&s, &d);
}
