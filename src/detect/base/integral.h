// Detection base: integral images of 8-bit single-channel images.
//
// Entry (y, x) of an integral image is the sum over the source rows 0..y-1 and columns 0..x-1;
// row 0 and column 0 are zero, so the sum of any rectangle is D - B - C + A.
#pragma once

#include "detect/base/image.h"

// 32-bit integral image of `src` (8-bit, 1 channel) into `sum` (32-bit signed, one row and one
// column larger) and, when given, the low 32 bits of the squared sums into `sqsum` (same size
// and type as sum). Each an AfImage or AfMat. Returns AF_OK, or AF_ERR_ARGUMENT for any other
// combination (nothing written).
MInt32 afIntegral(const MVoid* src, MVoid* sum, MVoid* sqsum);

// 16-bit integral image: (height + 1) rows of (width + 1) entries at `sumStep` bytes (even),
// each the low 16 bits of the integral value, followed in the same buffer by a work row of
// `width` 32-bit column totals (the caller sizes the buffer as (height + 3) x sumStep bytes).
// When `sqsum` is given, (height + 1) rows of (width + 1) low-32-bit squared sums at `sqStep`
// bytes (a multiple of 4). Returns AF_OK, or AF_ERR_ARGUMENT for null buffers, a size below 1
// or steps too small for a row.
MInt32 IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum, MInt32 sumStep,
                                   MUInt32* sqsum, MInt32 sqStep, MInt32 width, MInt32 height);
