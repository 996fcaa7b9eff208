// Detection base: resizing of 8-bit images by nearest neighbour or bilinear interpolation.
//
// Sampling is corner-aligned: destination pixel 0 samples source pixel 0, and the last
// destination column and row never sample past the last source column and row. The per-column
// tables (source offsets, 8-bit weights) are built once per call with afAlloc on the caller's
// handle and freed before return; the inner loops are integer only.
#pragma once

#include "detect/base/image.h"

inline constexpr MInt32 AF_INTER_NN = 0;
inline constexpr MInt32 AF_INTER_LINEAR = 1;

// Resamples `src` to the size of `dst` (each an AfImage or AfMat of the same element type).
// Equal sizes copy row by row. `interpolation` 0 is nearest neighbour (any element type), any
// other value bilinear (8-bit unsigned, 1 to 4 channels). Returns AF_OK; AF_ERR_ARGUMENT for a
// missing array, an empty size or differing types; AF_ERR_UNSUPPORTED for bilinear on another
// type; AF_ERR_MEMORY when a table cannot be had. On an error `dst` is untouched.
MInt32 afResize(MHandle mem, const MVoid* src, MVoid* dst, MInt32 interpolation);

// Kernels (steps in bytes). Nearest neighbour copies `elemSize` bytes per pixel, taking source
// column (2 W x + w - 1) / (2 w) and row (2 H y + h - 1) / (2 h) (nearest, halves down).
MInt32 iafResize_NN_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight,
                           MUInt8* dst, MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight,
                           MInt32 elemSize, MHandle mem);
// Bilinear with 8-bit weights: column x samples x W / w (single precision), row y samples
// y H / h; columns whose sample lies on the last source column are interpolated vertically only.
MInt32 iafResize_Bilinear_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                 MInt32 srcHeight, MUInt8* dst, MInt32 dstStep, MInt32 dstWidth,
                                 MInt32 dstHeight, MHandle mem);
MInt32 iafResize_Bilinear_8u_C2R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                 MInt32 srcHeight, MUInt8* dst, MInt32 dstStep, MInt32 dstWidth,
                                 MInt32 dstHeight, MHandle mem);
MInt32 iafResize_Bilinear_8u_C3R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                 MInt32 srcHeight, MUInt8* dst, MInt32 dstStep, MInt32 dstWidth,
                                 MInt32 dstHeight, MHandle mem);
MInt32 iafResize_Bilinear_8u_C4R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth,
                                 MInt32 srcHeight, MUInt8* dst, MInt32 dstStep, MInt32 dstWidth,
                                 MInt32 dstHeight, MHandle mem);
