/*
 * Implements the pyramid kernels over 8-bit planes: 2x reduction with a separable 1-2-1 filter, 2x
 * expansion in a rounding (R) and a truncating (T) form, in-place detail analysis and synthesis
 * against T, and a mask-weighted blend of R. Each kernel walks rows in tiles of at most kTile
 * samples through fixed stack buffers, so nothing is allocated. The dispatchers cut a region into
 * border strips, which go through the reference helpers, and an aligned interior, which goes
 * through the plain kernel. The region-end arguments decide where the two-tap edge rules apply.
 */
#include "imagekit/pyramid_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using u8 = MUInt8;
using u16 = MUInt16;

// Sizes the stack buffers below. Each tile loop emits at most this many output columns, so the
// buffers hold one tile's inputs plus the neighbours it reads.
constexpr MInt32 kTile = 512;  // fine samples per tile of the row buffers

// The row index is widened to ptrdiff_t before the multiply, so large row-times-pitch products do
// not overflow 32 bits. Negative rows also work, which region origins before the block need.
inline const u8* Row(const u8* p, MInt32 pitch, MInt32 r) { return p + static_cast<std::ptrdiff_t>(r) * pitch; }
inline u8* Row(u8* p, MInt32 pitch, MInt32 r) { return p + static_cast<std::ptrdiff_t>(r) * pitch; }
// Tests the low two address bits. The reduce dispatcher uses it to pick between the split and the
// reference path.
inline bool Aligned4(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 3u) == 0; }
// Rounds toward negative infinity for positive b, where plain division truncates toward zero. For
// example, FloorDiv(-3, 2) = -((3 + 1) / 2) = -2.
inline MInt32 FloorDiv(MInt32 a, MInt32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline u8 Clamp255(int v) { return static_cast<u8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Saturates to the signed range, then stores the two's-complement byte: -1 is stored as 255, and
// 200 as 127.
inline u8 Sat8(int v) { return static_cast<u8>(static_cast<MInt8>(v < -128 ? -128 : (v > 127 ? 127 : v))); }

// ---- Reduce -------------------------------------------------------------------------------------

// One coarse row segment [xa, xb) from fine rows r0, r1 (and r2 for the full vertical kernel
// 1, 2, 1; without r2 the vertical taps are 1, 1). With `refCols` the reference column rules
// apply (column 0 two-tap; the region's last column two-tap when 2 regionX1 >= srcW); without,
// every column gets the full kernel.
void ReduceRowSeg(const u8* r0, const u8* r1, const u8* r2, MInt32 srcW, MInt32 xa, MInt32 xb, bool refCols,
                  MInt32 regionX1, u8* out) {
    // A tile of kTile coarse outputs reads fine columns 2ta - 1 through 2tb - 1, which is 2(tb -
    // ta) + 1 sums at most.
    u16 v[2 * kTile + 2];
    // log2 of the vertical weight: 1+2+1 = 4 gives 2, and 1+1 = 2 gives 1.
    const int vShift = r2 != nullptr ? 2 : 1;
    for (MInt32 ta = xa; ta < xb; ta += kTile) {
        const MInt32 tb = std::min(xb, ta + kTile);
        // Coarse column 0 has no left fine neighbour, so a tile starting there begins at fine
        // column 0. The interior loop indexes v[k - 1], so a segment without refCols must start
        // past column 0; the dispatcher starts it at 4 or later.
        const MInt32 lo = ta == 0 ? 0 : 2 * ta - 1;
        // Clipping to srcW - 1 keeps the last tile inside the fine row. When it clips, the
        // region's last column takes the two-tap rule, which does not read v[k + 1].
        const MInt32 hi = std::min(2 * tb - 1, srcW - 1);  // inclusive
        const MInt32 n = hi - lo + 1;
        const u8* a = r0 + lo;
        const u8* b = r1 + lo;
        if (r2 != nullptr) {
            const u8* c = r2 + lo;
            for (MInt32 k = 0; k < n; ++k) v[k] = static_cast<u16>(a[k] + 2 * b[k] + c[k]);
        } else {
            for (MInt32 k = 0; k < n; ++k) v[k] = static_cast<u16>(a[k] + b[k]);
        }
        MInt32 x = ta, xe = tb;
        // Two horizontal taps of weight 1 give a total weight of 2 << vShift, rounded by adding
        // half. With vShift 2 this is (s + 4) >> 3.
        const auto two = [&](MInt32 s) { return static_cast<u8>((s + (1 << vShift)) >> (vShift + 1)); };
        if (refCols && x == 0) {
            // std::min makes a one-column source use fine column 0 twice. lo is 0 here, so the
            // index is plain.
            out[0] = two(v[0] + v[std::min(1, srcW - 1) - lo]);
            ++x;
        }
        bool lastTwo = false;
        // Applies only in the tile that ends the region, when the region reaches the fine right
        // edge. The xe - 1 >= x test stops a one-column region at x = 0 from also taking this rule
        // after the column-0 case.
        if (refCols && xe == regionX1 && 2 * regionX1 >= srcW && xe - 1 >= x) {
            lastTwo = true;
            --xe;
        }
        // The full kernel weighs 4 << vShift in total. For the 3x3 case that is 16, giving shift 4
        // and half 8.
        const int shift = vShift + 2;
        const int half = 1 << (shift - 1);
        // v index of fine column 2x is 2x - lo.
        for (; x < xe; ++x) {
            const MInt32 k = 2 * x - lo;
            out[x] = static_cast<u8>((v[k - 1] + 2 * v[k] + v[k + 1] + half) >> shift);
        }
        if (lastTwo) {
            // The last column uses fine taps 2xe - 1 and 2xe only.
            const MInt32 k = 2 * xe - lo;
            out[xe] = two(v[k - 1] + v[k]);
        }
    }
}

// Chooses the vertical taps for each coarse row. Row 0 uses fine rows 0 and min(1, sh - 1). The
// region's last row, when 2 regionY1 >= sh, uses 2y - 1 and 2y. Every other row uses 2y - 1 to 2y
// + 1. For example, with sh 7 and regionY1 4, 8 >= 7, so row 3 reads fine rows 5 and 6 and never
// row 7.
void ReduceRows(const u8* src, MInt32 sp, MInt32 sw, MInt32 sh, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                u8* dst, MInt32 dp, bool refCols, MInt32 regionY1, MInt32 regionX1, bool refRows) {
    for (MInt32 y = y0; y < y1; ++y) {
        u8* out = Row(dst, dp, y);
        // Tested first, so a one-row region at y = 0 takes the row-0 rule rather than the last-row
        // rule.
        if (refRows && y == 0) {
            ReduceRowSeg(Row(src, sp, 0), Row(src, sp, std::min(1, sh - 1)), nullptr, sw, x0, x1, refCols, regionX1, out);
        } else if (refRows && y == regionY1 - 1 && 2 * regionY1 >= sh) {
            ReduceRowSeg(Row(src, sp, 2 * y - 1), Row(src, sp, 2 * y), nullptr, sw, x0, x1, refCols, regionX1, out);
        } else {
            ReduceRowSeg(Row(src, sp, 2 * y - 1), Row(src, sp, 2 * y), Row(src, sp, 2 * y + 1), sw, x0, x1, refCols,
                         regionX1, out);
        }
    }
}

// ---- Expansions ---------------------------------------------------------------------------------

// Fine row segment [xa, xb) by R into out[0 .. xb - xa), from coarse rows a (and c below it for
// an odd fine row).
void ExpandRowR(u8* out, const u8* a, const u8* c, MInt32 xa, MInt32 xb) {
    if (c == nullptr) {
        for (MInt32 x = xa; x < xb; ++x) {
            const MInt32 i = x >> 1;
            // Even columns copy a[i]; odd columns round the mean up. At x = 2w - 1 this reads
            // coarse column w.
            out[x - xa] = (x & 1) ? static_cast<u8>((a[i] + a[i + 1] + 1) >> 1) : a[i];
        }
    } else {
        for (MInt32 x = xa; x < xb; ++x) {
            const MInt32 i = x >> 1;
            // Odd rows mix in the next coarse row c. Odd/odd sums four samples and rounds with +2
            // before >> 2.
            out[x - xa] = (x & 1) ? static_cast<u8>((a[i] + a[i + 1] + c[i] + c[i + 1] + 2) >> 2)
                                  : static_cast<u8>((a[i] + c[i] + 1) >> 1);
        }
    }
}

// T for fine columns [xa, xb) into t[0 .. xb - xa), from coarse row a, or from the truncating
// mean of rows a and c for an odd fine row. Reads coarse column i + 1 only for odd columns.
void TRow(const u8* a, const u8* c, MInt32 xa, MInt32 xb, u8* t) {
    // Holds one tile's coarse values after the vertical step. kTile fine columns need at most
    // kTile / 2 + 1 coarse columns.
    u8 q[kTile / 2 + 2];
    for (MInt32 ta = xa; ta < xb; ta += kTile) {
        const MInt32 tb = std::min(xb, ta + kTile);
        const MInt32 iLo = ta >> 1;
        // This is the last coarse column read: (tb - 1) / 2, plus one more when the last fine
        // column is odd. For example, ta 3 and tb 8 give iLo 1, iHi 3 + 1 = 4, and n 4.
        const MInt32 iHi = ((tb - 1) >> 1) + ((tb - 1) & 1);  // inclusive
        const MInt32 n = iHi - iLo + 1;
        const u8* pa = a + iLo;
        if (c != nullptr) {
            const u8* pc = c + iLo;
            // The vertical truncating mean comes first, then the horizontal one. This reproduces
            // T's odd/odd form ((a+c)>>1 + (b+d)>>1)>>1.
            for (MInt32 k = 0; k < n; ++k) q[k] = static_cast<u8>((pa[k] + pc[k]) >> 1);
        } else {
            for (MInt32 k = 0; k < n; ++k) q[k] = pa[k];
        }
        // t is filled contiguously across tiles, starting at t[0] for column xa.
        u8* tt = t + (ta - xa);
        MInt32 x = ta;
        // An odd first column is emitted alone, so the pair loop always starts on an even column.
        if (x & 1) {
            tt[0] = static_cast<u8>((q[0] + q[1]) >> 1);
            ++x;
        }
        // Pairs (even, odd) starting at fine column x; q index of column x is x / 2 - iLo.
        const MInt32 pairs = (tb - x) / 2;
        u8* o = tt + (x - ta);
        const u8* qq = q + ((x >> 1) - iLo);
        for (MInt32 k = 0; k < pairs; ++k) {
            o[2 * k] = qq[k];
            o[2 * k + 1] = static_cast<u8>((qq[k] + qq[k + 1]) >> 1);
        }
        x += 2 * pairs;
        // A trailing even column copies its coarse value and does not read the next coarse column.
        if (x < tb) tt[x - ta] = q[(x >> 1) - iLo];
    }
}


template <bool Analysis>
void DetailRows(u8* fine, MInt32 fp, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, const u8* coarse, MInt32 cp,
                MInt32 w, MInt32 h) {
    // Excludes fine column 2w - 1 (and row 2h - 1 below) when the region reaches them. Those
    // samples keep their value in both analysis and synthesis.
    const MInt32 xe = x1 == 2 * w ? 2 * w - 1 : x1;
    const MInt32 ye = y1 == 2 * h ? 2 * h - 1 : y1;
    u8 t[kTile];
    for (MInt32 y = y0; y < ye; ++y) {
        const MInt32 j = y >> 1;
        const u8* a = Row(coarse, cp, j);
        // Odd fine rows also read coarse row j + 1, for T's vertical mean.
        const u8* c = (y & 1) ? Row(coarse, cp, j + 1) : nullptr;
        u8* f = Row(fine, fp, y);
        for (MInt32 ta = x0; ta < xe; ta += kTile) {
            const MInt32 tb = std::min(xe, ta + kTile);
            TRow(a, c, ta, tb, t);
            u8* ff = f + ta;
            const MInt32 n = tb - ta;
            if constexpr (Analysis) {
                // F - T lies in -255..255 and is saturated to a signed byte.
                for (MInt32 k = 0; k < n; ++k) ff[k] = Sat8(static_cast<int>(ff[k]) - t[k]);
            } else {
                // The stored byte is read back as a signed detail. For example, F 94 with T 100 is
                // stored as 250; synthesis reads 250 as -6 and gives -6 + 100 = 94.
                for (MInt32 k = 0; k < n; ++k) ff[k] = Clamp255(static_cast<MInt8>(ff[k]) + t[k]);
            }
        }
    }
}

}  // namespace

MInt32 ReduceBlock_U8_C(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MInt32 x0,
                        MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch) {
    if (x0 >= x1 || y0 >= y1) return 0;
    // The region's own x1 and y1 are passed as the edge-rule ends, so the last-column and last-row
    // rules key on this region.
    ReduceRows(src, srcPitch, srcWidth, srcHeight, x0, x1, y0, y1, dst, dstPitch, true, y1, x1, true);
    return 0;
}

MInt32 ReduceBlock(MHandle, const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MInt32 x0,
                   MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch, MUInt32 kind) {
    if (kind != kKindU8 || x0 >= x1 || y0 >= y1) return 0;
    // If either pointer is unaligned, the whole region takes the reference rules.
    if (!Aligned4(src) || !Aligned4(dst)) {
        return ReduceBlock_U8_C(src, srcPitch, srcWidth, srcHeight, x0, x1, y0, y1, dst, dstPitch);
    }
    // e is 1 when the last row needs fine row 2y1 - 1, which lies past the source. When 2 y1 ==
    // srcHeight, e is 0 and that row stays in the interior with the full kernel.
    const MInt32 e = 2 * y1 > srcHeight ? 1 : 0;
    // Row 0 always goes to a strip, so the interior starts at row 1 or later.
    const MInt32 rs = std::max(y0, 1), re = y1 - e;
    // The interior starts at a multiple of 4 and never before 4. For example, x0 5 gives 8, and x0
    // 0 gives 4.
    const MInt32 cs = x0 == 0 ? 4 : (x0 + 3) & ~3;
    // When 2 x1 > srcWidth the last column is dropped before rounding down. For example, x1 10
    // with srcWidth 19 gives 9 & ~3 = 8; x1 12 with srcWidth 24 gives 12, so column 11 takes the
    // full kernel.
    const MInt32 ce = 2 * x1 > srcWidth ? (x1 - 1) & ~3 : x1 & ~3;
    // Border strips with the reference rules, each clipped to the region; the strips keep the
    // whole region's end rules for the other axis.
    auto strip = [&](MInt32 xa, MInt32 xb, MInt32 ya, MInt32 yb) {
        xa = std::max(xa, x0), xb = std::min(xb, x1), ya = std::max(ya, y0), yb = std::min(yb, y1);
        if (xa < xb && ya < yb)
            ReduceRows(src, srcPitch, srcWidth, srcHeight, xa, xb, ya, yb, dst, dstPitch, true, y1, x1, true);
    };
    // This strip is non-empty only when y0 is 0: it covers row 0.
    strip(x0, x1, y0, std::max(y0, 1));
    // Holds the last row when e is 1 and is empty otherwise.
    strip(x0, x1, y1 - e, y1);
    // The left and right strips span every row. Where they overlap the row strips, they write the
    // same values again, since all strips use the same region ends.
    strip(x0, cs, y0, y1);
    strip(ce, x1, y0, y1);
    if (re > rs && ce > cs)
        ReduceRows(src, srcPitch, srcWidth, srcHeight, cs, ce, rs, re, dst, dstPitch, false, re, ce, false);
    return 0;
}

// Expands the whole region with R, row by row. The destination is offset by x0 because ExpandRowR
// writes from out[0].
MInt32 ExpandBlock_U8_C(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                        const MUInt8* src, MInt32 srcPitch, MInt32, MInt32) {
    if (x0 >= x1) return 0;
    for (MInt32 y = y0; y < y1; ++y) {
        const MInt32 j = y >> 1;
        ExpandRowR(Row(dst, dstPitch, y) + x0, Row(src, srcPitch, j), (y & 1) ? Row(src, srcPitch, j + 1) : nullptr, x0,
                   x1);
    }
    return 0;
}

MInt32 ExpandBlock(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, const MUInt8* src,
                   MInt32 srcPitch, MInt32 w, MInt32 h, MUInt32 kind) {
    if (kind != kKindU8 || x0 >= x1 || y0 >= y1) return 0;
    // The interior starts at the first even row at or after y0.
    const MInt32 ys = (y0 + 1) & ~1;
    // Rounds the end down to even. When y1 rounded up to even equals 2h, one more pair is dropped.
    // For example, h 8 with y1 16 or 15 gives 14; y1 12 gives 12.
    const MInt32 ye = ((y1 + 1) & ~1) == 2 * h ? (y1 - 1) & ~1 : y1 & ~1;
    // Interior columns start at a multiple of 8 and end at one, as in the row case. For example, w
    // 10 with x1 20 gives 19 & ~7 = 16.
    const MInt32 xs = (x0 + 7) & ~7;
    const MInt32 xe = ((x1 + 1) & ~1) == 2 * w ? (x1 - 1) & ~7 : x1 & ~7;
    auto strip = [&](MInt32 xa, MInt32 xb, MInt32 ya, MInt32 yb) {
        xa = std::max(xa, x0), xb = std::min(xb, x1), ya = std::max(ya, y0), yb = std::min(yb, y1);
        if (xa < xb && ya < yb) ExpandBlock_U8_C(dst, dstPitch, xa, xb, ya, yb, src, srcPitch, w, h);
    };
    // The top, left, right and bottom strips take R. Where they overlap, identical values are
    // rewritten.
    strip(x0, x1, y0, ys);
    strip(x0, xs, y0, y1);
    strip(xe, x1, y0, y1);
    strip(x0, x1, ye, y1);
    if (xe > xs && ye > ys) {
        for (MInt32 y = ys; y < ye; ++y) {
            const MInt32 j = y >> 1;
            // T is written straight into the destination row, starting at column xs.
            TRow(Row(src, srcPitch, j), (y & 1) ? Row(src, srcPitch, j + 1) : nullptr, xs, xe, Row(dst, dstPitch, y) + xs);
        }
    }
    return 0;
}

MInt32 AnalysisBlock_U8_C(MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                          const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h) {
    DetailRows<true>(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, w, h);
    return 0;
}

MInt32 SynthesisBlock_U8_C(MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h) {
    DetailRows<false>(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, w, h);
    return 0;
}

MInt32 AnalysisBlock(MHandle, MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                     const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h, MUInt32 kind) {
    if (kind != kKindU8) return 0;
    // This forwards to the reference kernel, so both entry points agree.
    return AnalysisBlock_U8_C(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, w, h);
}

MInt32 SynthesisBlock(MHandle, MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                      const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h, MUInt32 kind) {
    if (kind != kKindU8) return 0;
    return SynthesisBlock_U8_C(fine, finePitch, x0, x1, y0, y1, coarse, coarsePitch, w, h);
}

MInt32 ExpandBlockByMask(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                         const MUInt8* src, MInt32 srcPitch, MInt32, MInt32, const MUInt8* mask, MInt32 maskPitch,
                         MInt32 cw, MInt32 ch) {
    // Non-positive cell sizes or an empty region return without writing.
    if (cw <= 0 || ch <= 0 || x0 >= x1 || y0 >= y1) return 0;
    const MInt32 mx0 = FloorDiv(x0, cw), my0 = FloorDiv(y0, ch);
    // The cell range comes from floor division of the region ends. For example, x0 4, x1 12 and cw
    // 4 give mx0 1 and nx 2, covering columns 4..7 and 8..11.
    const MInt32 nx = FloorDiv(x1, cw) - mx0, ny = FloorDiv(y1, ch) - my0;
    u8 r[kTile];
    for (MInt32 q = 0; q < ny; ++q) {
        const MInt32 ya = y0 + q * ch, yb = std::min(ya + ch, y1);
        if (ya >= y1) break;
        // mrow is offset by mx0, so p counts cells from the region's first cell.
        const u8* mrow = Row(mask, maskPitch, my0 + q) + mx0;
        for (MInt32 p = 0; p < nx; ++p) {
            const MInt32 xa = x0 + p * cw, xb = std::min(xa + cw, x1);
            if (xa >= x1) break;
            const int m = mrow[p];
            // A weight of 5 or less leaves the whole cell untouched and skips computing R.
            if (m <= 5) continue;
            for (MInt32 y = ya; y < yb; ++y) {
                const MInt32 j = y >> 1;
                u8* out = Row(dst, dstPitch, y);
                for (MInt32 ta = xa; ta < xb; ta += kTile) {
                    const MInt32 tb = std::min(xb, ta + kTile);
                    // R is built one tile of up to kTile columns at a time; r[0] holds column ta.
                    ExpandRowR(r, Row(src, srcPitch, j), (y & 1) ? Row(src, srcPitch, j + 1) : nullptr, ta, tb);
                    for (MInt32 x = ta; x < tb; ++x) {
                        const int R = r[x - ta];
                        // For example, m 128, old 200 and R 100 give (25600 + 100 * 128 + 128) >>
                        // 8 = 150, the mean.
                        out[x] = m >= 250 ? static_cast<u8>(R)
                                          : static_cast<u8>((R * 256 + (out[x] - R) * (256 - m) + 128) >> 8);
                    }
                }
            }
        }
    }
    return 0;
}

MInt32 ExpandRect(MUInt8* dst, const MRECT* dstRect, MInt32 dstPitch, const MRECT* rect, const MUInt8* src,
                  const MRECT* srcRect, MInt32 srcPitch, MUInt32 kind) {
    if (rect->left >= rect->right || rect->bottom <= rect->top) return 0;
    const MInt32 bps = KindBytes(kind);
    // Moves the destination to fine coordinate (2 srcRect.left, 2 srcRect.top). The region then
    // becomes relative to twice the coarse rectangle's origin, and w and h come from srcRect's
    // size.
    MUInt8* d = dst + static_cast<std::ptrdiff_t>(bps) *
                          ((2 * srcRect->left - dstRect->left) +
                           static_cast<std::ptrdiff_t>(dstPitch) * (2 * srcRect->top - dstRect->top));
    return ExpandBlock(d, dstPitch, rect->left - 2 * srcRect->left, rect->right - 2 * srcRect->left,
                       rect->top - 2 * srcRect->top, rect->bottom - 2 * srcRect->top, src, srcPitch,
                       srcRect->right - srcRect->left, srcRect->bottom - srcRect->top, kind);
}

MInt32 ReduceRect(MHandle mem, const MUInt8* src, const MRECT* srcRect, MInt32 srcPitch, const MRECT* rect,
                  MUInt8* dst, const MPOINT* o, MInt32 dstPitch, MUInt32 kind) {
    const MInt32 bps = KindBytes(kind);
    // The source is moved to fine sample (2 o.x, 2 o.y), and the region becomes relative to o. The
    // width and height passed on are the fine extents that remain from that point. Empty regions
    // are rejected inside ReduceBlock.
    const MUInt8* s = src + static_cast<std::ptrdiff_t>(bps) *
                                ((2 * o->x - srcRect->left) + static_cast<std::ptrdiff_t>(srcPitch) * (2 * o->y - srcRect->top));
    return ReduceBlock(mem, s, srcPitch, srcRect->right - 2 * o->x, srcRect->bottom - 2 * o->y, rect->left - o->x,
                       rect->right - o->x, rect->top - o->y, rect->bottom - o->y, dst, dstPitch, kind);
}
