// Luma kernels on packed 4:2:2 images (YUYV and Y1VY0U): reduce the luma by two into a half-size
// 8-bit block, and expand a half-size block back by two, blended into the luma under a coarse
// weight mask, chroma bytes untouched. Plus the wrappers that move the luma of a whole image into
// a half-scale ChunkBlock and back, choosing the packed kernels or the planar ones of
// imagekit/pyramid_kernels.h by format.
//
// L(x, y), the luma of image column x in row y, lies at byte 4 (x / 2) + 2 (x & 1) of the row in
// YUYV and at byte 4 (x / 2) + 2 (1 - (x & 1)) in Y1VY0U. Block sample (i, j) covers image pixels
// 2i, 2i + 1 of rows 2j, 2j + 1.
#pragma once

#include "imagekit/types.h"

// Block region [x0, x1) x [y0, y1) := [1 2 1] x [1 2 1] / 16 (rounded half up) of the luma, the
// missing row and column above and left of the image replicated from row 0 and column 0. Image
// rows 2y + 1 and columns 2x + 1 are always read: 2 x1 and 2 y1 must lie within the image.
// imageHeight is not read. Return 0.
MInt32 ReduceYBlock_YUYV(const MUInt8* image, MInt32 pitch, MInt32 imageWidth, MInt32 imageHeight, MInt32 x0,
                         MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch);
MInt32 ReduceYBlock_Y1VY0U(const MUInt8* image, MInt32 pitch, MInt32 imageWidth, MInt32 imageHeight, MInt32 x0,
                           MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch);

// Image region [x0, x1) x [y0, y1) (widened to whole pixel pairs and row pairs): each 2 x 2 group
// at even (x, y) takes the weight m of the mask cell whose centre region holds (x, y),
// mask[(y + cellHeight / 2) / cellHeight][(x + cellWidth / 2) / cellWidth]. m <= 1 leaves the
// group; otherwise each luma L becomes (E * 256 + (L - E) * (256 - m) + 128) >> 8 with its target
// E from the block: a, (a + b + 1) >> 1, (a + c + 1) >> 1 and, for (x + 1, y + 1),
// (a + b + c + d + 2) >> 2. The dispatchers compute the interior aligned to whole mask cells with
// the target (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1 for (x + 1, y + 1) when both cell
// sizes are at least 8 (the skin effects' fast path); the `_C` kernels use the four-sample mean
// everywhere. Block rows y / 2 + 1 and columns x / 2 + 1 are read. srcRight and srcBottom are not
// read. Return 0.
MInt32 ExpandYBlock_YUYV(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, const MUInt8* src,
                         MInt32 srcPitch, MInt32 srcRight, MInt32 srcBottom, const MUInt8* mask, MInt32 maskPitch,
                         MInt32 cellWidth, MInt32 cellHeight);
MInt32 ExpandYBlock_Y1VY0U(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* src, MInt32 srcPitch, MInt32 srcRight, MInt32 srcBottom, const MUInt8* mask,
                           MInt32 maskPitch, MInt32 cellWidth, MInt32 cellHeight);
MInt32 ExpandYBlock_YUYV_C(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* src, MInt32 srcPitch, MInt32 srcRight, MInt32 srcBottom, const MUInt8* mask,
                           MInt32 maskPitch, MInt32 cellWidth, MInt32 cellHeight);
MInt32 ExpandYBlock_Y1VY0U_C(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                             const MUInt8* src, MInt32 srcPitch, MInt32 srcRight, MInt32 srcBottom,
                             const MUInt8* mask, MInt32 maskPitch, MInt32 cellWidth, MInt32 cellHeight);

// Fills the half-scale chunk block `cb` (its imageWidth / imageHeight are the half-size plane's)
// with the reduced luma of the full-size `img` over the part of its footprint inside the plane,
// then mirror-fills the rest. Packed images are read only where 2 x and 2 y lie inside the image.
// Planar images (any plane form or single-buffer planar record) use ReduceBlock on plane 0.
// Returns the kernel's result, or kIkErrFormat (nothing touched) for a format other than planar,
// YUYV and Y1VY0U.
MRESULT ReduceYBlock(MHandle mem, ChunkBlock* cb, const InteriorImage* img);

// Writes the valid area of the half-scale chunk block back into the full-size luma, doubled and
// blended under `mask` (its data and pitch: one weight per cellWidth x cellHeight image pixels).
// The region is cut to the image (to whole pixel pairs for packed layouts). The block must hold one
// sample beyond its valid area on the right and at the bottom (a border, or mirrored samples).
// Returns the kernel's result or kIkErrFormat.
MRESULT ExpandYBlock(InteriorImage* img, const ChunkBlock* cb, MInt32 cellWidth, MInt32 cellHeight, const MASK* mask);
