// Edge-preserving block filter: each 8 x 8 block of a pyramid level becomes a weighted mean of
// itself and of copies shifted by a few samples, the weights falling with the blocks' difference
// (non-local means on whole blocks), mixed back with the unfiltered block by a level. Flat blocks
// can instead take the block's mean or the coarser level expanded 2x. A per-block weight from a
// mask decides where and how strongly the filter acts.
//
// Source and destination are bordered blocks of unsigned (0x10) or signed (0x110) 8-bit samples
// whose borders are at least 8 samples wide: blocks reach 4 samples past the inner region and
// their neighbourhoods 8.
#pragma once

#include "imagekit/types.h"

// The per-block weight: an 8-bit plane with borders; `kind` holds a shift s instead of a sample
// kind, and scaleX, scaleY are the plane's subsampling factors (powers of two) against the block.
struct FltWeightMask : ExtBlock {
    MInt32 scaleX = 1;
    MInt32 scaleY = 1;
};

// What the caller asks of the filter.
struct FltParam {
    MInt32 level = 256;       // share of the unfiltered samples, 0..256; 256 changes nothing
    MInt32 weak = 0;          // non-zero: milder strengths, no refinement
    MInt32 mode = 0;          // 0..3, strongest to weakest
    MInt32 reserved = 0;
    MUInt32 kind = 0;         // bits 4-7: 1 or 2 filter, 0 nothing; bit 0: pre-filter flat blocks;
                              // bit 2: no neighbour search
    const ExtBlock* guide = nullptr;  // next coarser level (half resolution), or null
    MInt32 refine = 0;        // non-zero: stronger strengths, refinement when not weak
};

// The options Flt_Block derives for FLT_NL.
struct FltOptions {
    MInt32 level = 256;
    MInt32 strength = 0;
    MInt32 blockSize = 8;
    MInt32 flatFactor = 0;
    MInt32 radius = 0;
    MInt32 refineSteps = 0;
    const ExtBlock* guide = nullptr;
};

// The falling weight table: T[0] = 16, T[i] = floor(16 e^(-i/16) + 0.5).
struct NLTable {
    MUInt8* weights = nullptr;
    MInt32 count = 0;
};
MRESULT CreateNLTable(MHandle mem, NLTable* table);
MVoid ReleaseNLTable(MHandle mem, NLTable* table);

// Derives the options from `param` and filters. Returns 0 (also for level 256 or kind bits 0,
// nothing written), kIkErrFilter for kind bits other than 0, 1, 2, kIkErrMemory, and kIkErrSize,
// with nothing written, for blocks the filter would overrun: a border narrower than 8, a separate
// destination of another inner size, kind or border, or a guide too small for the flat blocks'
// 5 x 5 patches; kIkErrKind for a weight-mask shift above 15.
MRESULT Flt_Block(MHandle mem, const ExtBlock* src, const FltWeightMask* mask, const FltParam* param, ExtBlock* dst);
// Walks the 8 x 8 grid over the inner region. src may be dst (each block then sees its upper and
// left neighbours already filtered). Returns 0, kIkErrMemory or kIkErrSize (as Flt_Block).
MRESULT FLT_NL(MHandle mem, const ExtBlock* src, const FltWeightMask* mask, const FltOptions* opt, ExtBlock* dst);

// One flat block: when its spread is within `threshold`, writes the mean (or the guide patch
// expanded 2x) mixed with the block by `level` and returns 1; else returns 0. Pitches in bytes.
MInt32 PreFilter(MUInt8* dst, MInt32 dstPitch, const MUInt8* src, MInt32 srcPitch, MInt32 blockSize,
                 const MUInt8* guide, MInt32 guidePitch, MInt32 level, MUInt32 kind, MInt32 threshold);

// Filters one block from src into dst with block weight m. `work` must hold workSize >= 256 bytes.
MVoid NL_OneBlock(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MUInt32 kind, MInt32 blockSize,
                  MInt32 refineSteps, MInt32 radius, MInt32 level, MInt32 m, MInt32 strength, const NLTable* table,
                  MUInt8* work, MInt32 workSize);

// (sum of |a - b|)^2 >> 6 over two 8 x 8 blocks; 0 for kinds other than 0x10 and 0x110.
MInt32 DiffAbsSum(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch, MUInt32 kind);
