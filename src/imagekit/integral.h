// Integral images (summed-area tables) of 8-bit planes, and the box mean built on them.
//
// Layout of both integrals: (height + 1) rows of `stride` entries (stride >= width + 1). Entry
// (r, c) holds the sum of rows 0..r-1 and columns 0..c-1, so row 0 and column 0 are zero and the
// sum over columns x0..x1-1 and rows y0..y1-1 is I(y1,x1) - I(y1,x0) - I(y0,x1) + I(y0,x0).
#pragma once

#include "imagekit/flavour.h"
#include "imagekit/types.h"

// 32-bit sums (two's complement for signed samples); `squares`, when given, gets the 32-bit sums
// of squared samples. Kinds 0x10 and 0x110 only; any other kind writes nothing.
MVoid Integral_UINT32(const MUInt8* samples, MInt32 pitch, MUInt32 kind, MUInt32* sums, MUInt32* squares,
                      MInt32 stride, MInt32 width, MInt32 height);

// The same with 16-bit sums that wrap modulo 65536: a box sum taken as the four-term difference
// modulo 65536 is exact while the true sum stays below 65536 (up to 257 unsigned 8-bit samples).
MVoid Integral(const MUInt8* samples, MInt32 pitch, MUInt32 kind, MUInt16* sums, MUInt32* squares, MInt32 stride,
               MInt32 width, MInt32 height);

// Writes the n x n box mean of the width x height source into dst (dst may be src): the box of
// output (x, y) covers columns x - n/2 .. x - n/2 + n - 1 and the like rows. Powers of two
// truncate, other sizes round to nearest. The Foundation flavour treats samples beyond the block
// as zero and sums in 16 bits; Shine mirrors the border and sums in 16 bits; Skin mirrors and sums
// in 32 bits. Returns 0 (also for n == 0 or n larger than the block, writing nothing), or
// kIkErrMemory.
MRESULT SmoothBlock(MHandle mem, const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                    MUInt32 dstKind, MInt32 width, MInt32 height, MInt32 n, IkFlavour flavour = IkFlavour::Skin);
