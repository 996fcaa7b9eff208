// Integral images, box means and area resampling of the face detector.
//
// Every cascade feature is read out of an integral image. The search keeps a 32-bit integral of
// the whole gray image (from which each scale is resampled by area averaging), and per scale a
// compact 16-bit integral with a 32-bit squared-sum image for the cascades. None of these
// functions allocates: the caller owns and sizes every buffer.
#pragma once

#include "detect/base/isqrt.h"

#include "detect/fixed.h"

#include <algorithm>

namespace lumelle::detect {

// 32-bit integral image of `src` through the detection base (afIntegral): (height + 1) rows of
// (width + 1) entries, `sumPitch` entries apart; row 0 and column 0 are zero, entry (y, x) sums
// rows 0..y-1 and columns 0..x-1. When `sq` is given, its entries (same geometry, `sqPitch`
// entries apart) hold the low 32 bits of the sums of squares. An empty source writes nothing.
void integral32(const Plane8& src, MInt32* sum, MInt32 sumPitch, MUInt32* sq = nullptr, MInt32 sqPitch = 0);

// 16-bit wrapping integral image of full pixel values with an optional 32-bit squared-sum image,
// through the detection base (IntegralImage_8u16u_32s_C1R). Pitches are in entries; the caller
// sizes `sum16` as (height + 3) × sumPitch entries (the rows behind hold column totals) and `sq`
// as (height + 1) × sqPitch entries. Window sums read back exactly in 16-bit arithmetic while
// they stay below 65536.
void integral16(const MUInt8* src, MInt32 srcStep, MUInt16* sum16, MInt32 sumPitch, MUInt32* sq, MInt32 sqPitch,
                MInt32 width, MInt32 height);

// Box means at `shift` (1..4): dst(r, c) = mean of the 2^shift square block whose top-left pixel is
// (r, c), read from a 16-bit integral of full pixel values (exact through the 16-bit wrap). The
// block must lie inside the integral: r + 2^shift <= rows - 1 and c + 2^shift <= columns - 1 for
// every written pixel, so the caller passes the source size less 2^shift - 1.
void box_means(const Plane8& dst, const MUInt16* sum16, MInt32 sumPitch, MInt32 shift);

// Area-averaging resize of `src` (srcW × srcH, described only by its integral `sum32` with
// `sumPitch` entries per row) into `dst`. The scale srcW / dst.width serves both axes. `table`
// holds at least resize_table_words(dst.width, dst.height) words of scratch. When the scale is 1 or
// below, `copy` (the source pixels, same height) is copied row by row instead.
inline MInt32 resize_table_words(MInt32 w, MInt32 h) { return 2 * (std::max(w, h) + 1) + 8 * (w + 1); }
void resize_area(MUInt32* table, const Plane8& copy, MInt32 srcW, MInt32 srcH, const Plane8& dst,
                 const MInt32* sum32, MInt32 sumPitch);

// Area-resampled window of `dst` size centred on (cx, cy) of a source at `scale` (verification
// patches). Output pixels whose source cell falls past the source's borders are left as they are
// (the caller clears the patch); the first two columns or rows are zeroed when the window crosses
// the left or top border. `table` holds 2 × max(dst.width, dst.height) + 3 words.
void resize_area_rect(MUInt32* table, const Plane8& src, const MInt32* sum32, MInt32 sumPitch,
                      const Plane8& dst, float scale, MInt32 cx, MInt32 cy);

// Table square root: about sqrt(x) with 4 significant bits; -1 for negative x.
MInt32 fast_sqrt(MInt32 x);

// 2^28 / sd with sd the integer root of a window's variance term (area × Σp² - (Σp)²); 0 when the
// term is not positive.
MInt32 inverse_deviation(MInt64 var);

}  // namespace lumelle::detect
