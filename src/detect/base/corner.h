// Detection base: minimum-eigenvalue corner response.
//
// For every pixel, the smaller eigenvalue of the gradient covariance matrix [A C; C B] summed
// over a block around it (A = sum dx^2, B = sum dy^2, C = sum dx dy, Sobel gradients,
// replicated borders): large at corners, near zero on edges and flat areas. Scaled by
// 1 / (blockSize^2 x 255 x 4^(aperture - 1)).
#pragma once

#include "detect/base/filter.h"

// Writes the response of an 8-bit single-channel `src` into the 32-bit float `dst` of the same
// size (each an AfImage or AfMat). Works in a buffer of (width rounded up to 4) x 12 x (B + 1)
// bytes, B = max(7, aperture, blockSize), from afAlloc on `mem`. Returns AF_OK;
// AF_ERR_ARGUMENT for missing, mismatched or wrongly typed arrays, a block size below 1 or an
// aperture iafSobelInitAlloc refuses; AF_ERR_MEMORY when the buffer or a filter state cannot be
// had (dst untouched).
MInt32 afCornerMinEigenVal(MHandle mem, const MVoid* src, MVoid* dst, MInt32 blockSize,
                           MInt32 aperture);

// The worker on raw rows (steps in bytes); `buffer` holds the size above, 16-byte aligned.
MInt32 iafMinEigenVal_8u32f_C1R(MHandle mem, const MUInt8* src, MInt32 srcStep, MFloat* dst,
                                MInt32 dstStep, MInt32 width, MInt32 height, MInt32 aperture,
                                MInt32 blockSize, MFloat* buffer);

// Bytes of the worker's buffer for an image `width` pixels wide; 0 when it overflows.
std::size_t afMinEigenValBufferSize(MInt32 width, MInt32 aperture, MInt32 blockSize);
