// Per-sample kernels under the block pyramids: 2x reduction with a [1 2 1] x [1 2 1] filter, 2x
// expansion by bilinear interpolation, the analysis step that turns a Gaussian level into its
// signed detail in place, the synthesis step that rebuilds it, and a masked expansion.
//
// Planes are 8-bit samples addressed by a pointer to the sample at region coordinates (0, 0) and
// a byte pitch; that pointer may lie before the block's first sample, only the region (x0 <= x <
// x1, y0 <= y < y1) and the neighbours named below are touched. Reduce regions are in coarse
// coordinates; expand, analysis, synthesis and masked-expand regions in fine coordinates. The
// fine sample (x, y) lies over the coarse sample (x / 2, y / 2); `w` x `h` is the coarse plane's
// size, and the end rules compare x1 with 2w and y1 with 2h.
//
// Two expansions, with a = C[j][i], b = C[j][i+1], c = C[j+1][i], d = C[j+1][i+1]:
//   rounding R:   a | (a+b+1)>>1 | (a+c+1)>>1 | (a+b+c+d+2)>>2
//   truncating T: a | (a+b)>>1   | (a+c)>>1   | (((a+c)>>1) + ((b+d)>>1))>>1
// (even/even, odd x, odd y, odd/odd). Analysis and synthesis both use T, so synthesis exactly
// undoes analysis wherever neither saturated.
//
// Two kernel sets. The dispatchers (ReduceBlock, ExpandBlock, AnalysisBlock, SynthesisBlock) give
// the results of the fast path the skin effects were tuned on: an aligned interior computed with
// the full kernel (reduce) or with T (expand), border strips with the reference rules. The `_C`
// kernels are the reference rules over the whole region; the foundation's copy of the toolkit ran
// everything through them, so call them directly for those results. Analysis and synthesis give
// identical results on both paths.
//
// Every kernel returns 0 and writes nothing for a sample kind other than 0x10. hMem is accepted
// for interface compatibility and not used: the kernels allocate nothing.
#pragma once

#include "imagekit/types.h"

// Coarse region [x0, x1) x [y0, y1) of `dst` from the fine plane `src` (srcWidth x srcHeight).
// Column taps: x = 0 uses fine columns 0, 1 (1, 1); the region's last column when 2 x1 >= srcWidth
// uses 2x - 1, 2x (1, 1); otherwise 2x - 1, 2x, 2x + 1 (1, 2, 1); rows alike. Output is the
// weighted sum plus half the total weight, divided by it. The dispatcher, when src and dst are
// both 4-byte aligned, uses the full kernel also on the interior columns of the last row when
// 2 y1 == srcHeight, and on the last column when 2 x1 == srcWidth and x1 is a multiple of 4.
MInt32 ReduceBlock(MHandle mem, const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight,
                   MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch, MUInt32 kind);
MInt32 ReduceBlock_U8_C(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MInt32 x0,
                        MInt32 x1, MInt32 y0, MInt32 y1, MUInt8* dst, MInt32 dstPitch);

// Fine region of `dst` := expansion of the coarse plane `src`. The reference kernel gives R
// everywhere; the dispatcher gives T on the interior (rows from y0 rounded up to even, columns
// from x0 rounded up to a multiple of 8, both ending before the last pair when the region reaches
// 2w / 2h) and R on the strips around it. Odd columns and rows read the next coarse sample, at
// x1 = 2w that is coarse column w (the first border sample, kept filled by the pyramid).
MInt32 ExpandBlock(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                   const MUInt8* src, MInt32 srcPitch, MInt32 w, MInt32 h, MUInt32 kind);
MInt32 ExpandBlock_U8_C(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                        const MUInt8* src, MInt32 srcPitch, MInt32 w, MInt32 h);

// In place: detail = F - T saturated to -128..127 (analysis), F = detail + T clamped to 0..255
// (synthesis). When x1 = 2w column 2w - 1 and when y1 = 2h row 2h - 1 are left unchanged: their
// right (lower) coarse neighbour does not exist, and leaving them keeps the round trip exact.
MInt32 AnalysisBlock(MHandle mem, MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                     const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h, MUInt32 kind);
MInt32 SynthesisBlock(MHandle mem, MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                      const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h, MUInt32 kind);
MInt32 AnalysisBlock_U8_C(MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                          const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h);
MInt32 SynthesisBlock_U8_C(MUInt8* fine, MInt32 finePitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* coarse, MInt32 coarsePitch, MInt32 w, MInt32 h);

// Blends R into the fine region under a coarse weight mask of one byte per cellWidth x cellHeight
// cell, cells anchored at (x0, y0) and clipped to the region. Weight m <= 5 keeps the cell,
// m >= 250 writes R, otherwise (R * 256 + (old - R) * (256 - m) + 128) >> 8. x0, y0, cellWidth and
// cellHeight are even. srcRight and srcBottom are not read.
MInt32 ExpandBlockByMask(MUInt8* dst, MInt32 dstPitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                         const MUInt8* src, MInt32 srcPitch, MInt32 srcRight, MInt32 srcBottom,
                         const MUInt8* mask, MInt32 maskPitch, MInt32 cellWidth, MInt32 cellHeight);

// Rectangle forms over ExpandBlock and ReduceBlock; rectangles are in plane coordinates with
// right and bottom exclusive, each address points at its rectangle's top-left sample.
MInt32 ExpandRect(MUInt8* dst, const MRECT* dstRect, MInt32 dstPitch, const MRECT* rect, const MUInt8* src,
                  const MRECT* srcRect, MInt32 srcPitch, MUInt32 kind);
MInt32 ReduceRect(MHandle mem, const MUInt8* src, const MRECT* srcRect, MInt32 srcPitch, const MRECT* rect,
                  MUInt8* dst, const MPOINT* dstOrigin, MInt32 dstPitch, MUInt32 kind);
