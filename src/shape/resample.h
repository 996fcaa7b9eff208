// Resampling of the shape searchers: the similarity warp of a gray image into a model frame
// (16.16 fixed point), the nearest-sample luma zoom of a YUYV crop (1/1024-pixel steps) and the
// general box/area/bilinear resampler of the mouth search.
#pragma once

#include "platform/mtypes.h"
#include "shape/gray_image.h"

// One sample for ImageAffine at the 16.16 source position (x, y) with the image-wide weights fx
// and fy (16-bit fractions). 0 when x < 0, x >= (width − 1)·65536, y < 0 or
// y >= (height − 1)·65536. Otherwise, with (i, j) the integer parts:
//   upper = P(j, i)·(65536 − fx) + P(j, i + 1)·fx, lower likewise on row j + 1, and
//   sample = (lower·(65536 − fy) >> 32) + (upper·fy >> 32), clamped to 0..255.
// Row j + 1 takes the weight 65536 − fy: the classifiers are trained on patches made this way.
MUInt8 Inter(const ImageChar* source, MInt64 x, MInt64 y, MInt32 fx, MInt32 fy);

// Fills `destination` from `source`: pixel (c, r) samples source position
// (tx + c·a − r·b, ty + c·b + r·a), params = {a, b, tx, ty} in 16.16; fractions[2] and
// fractions[3] are the weights fx and fy of Inter (fractions[0..1] are not read). With a mask
// (same size as the destination) only pixels whose mask byte is non-zero are written, with 13-bit
// weights (fx >> 3, fy >> 3; rows weighted as in Inter with 8192 for 65536, each row's product
// shifted right by 26); the others keep their values.
MVoid ImageAffine(const ImageChar* source, ImageChar* destination, const MInt64 params[4], const MInt32 fractions[4],
                  const ImageChar* mask);

// Nearest-sample luma zoom of a YUYV region: destination row r is source row
// (512 + r·step) >> 10, column c the Y byte of source pixel (512 + c·step) >> 10; `step` in
// 1/1024 pixel. Destination rows are `destinationWidth` bytes apart; every column is written
// (whole groups of four, then the rest). The reserved words are not read.
MVoid ZoomYUV422_gvs(MUInt8* destination, MInt32 reserved1, MInt32 reserved2, MInt32 sourcePitch, MInt32 step,
                     MInt32 reserved3, const MUInt8* source, MInt32 destinationWidth, MInt32 destinationHeight);

// Resamples `channels` interleaved channels. mode 1: 8-bit samples, pitches in bytes; mode 4: one
// sample (0..255) per 32-bit word, pitches in words. Same size copies; an exact integer
// reduction on both axes averages blocks (integer division); any other reduction on both axes
// averages by area in 1/1024 units; everything else interpolates bilinearly at pixel centres.
// Returns 0 (also for an unknown mode, which does nothing), or -1 for a null buffer, a size or
// channel count below 1, or a failed allocation of the working rows from `mem`.
MInt32 ResampleImage(MHandle mem, MInt32 sourceWidth, MInt32 sourceHeight, MInt32 sourcePitch, MInt32 destinationWidth,
                     MInt32 destinationHeight, MInt32 destinationPitch, const MVoid* source, MVoid* destination,
                     MInt32 channels, MInt32 mode);
