// Detection base: separable row filters over a cyclic row buffer.
//
// Sobel derivatives (8-bit to 16-bit signed), box sums and box means (8-bit and 32-bit float)
// and Gaussian smoothing (32-bit float), with replicated borders on all four sides. A filter
// state (one afAlloc block: the record, kernel-height buffered rows of horizontal results plus
// spares, and the kernel taps) lets an image be filtered strip by strip so that working memory
// does not grow with the image height. afSmooth is the public entry; the corner response and
// the morphology drive states directly.
#pragma once

#include "detect/base/image.h"

// Data types of a filter state: what its buffered rows hold.
inline constexpr MInt32 AF_DATA_8U = 1;   // 1-byte elements
inline constexpr MInt32 AF_DATA_32S = 7;  // 4-byte integers
inline constexpr MInt32 AF_DATA_32F = 9;  // 4-byte floats

// Stages of a strip call.
inline constexpr MInt32 AF_STAGE_WHOLE = 0;   // the whole image in one call
inline constexpr MInt32 AF_STAGE_FIRST = 1;   // the first strip of an image
inline constexpr MInt32 AF_STAGE_LAST = 2;    // the last strip
inline constexpr MInt32 AF_STAGE_MIDDLE = 4;  // any strip in between

// Smoothing types of afSmooth.
inline constexpr MInt32 AF_BLUR_NO_SCALE = 0;  // box sum
inline constexpr MInt32 AF_BLUR = 1;           // box mean
inline constexpr MInt32 AF_GAUSSIAN = 2;
inline constexpr MInt32 AF_MEDIAN = 3;         // not provided
inline constexpr MInt32 AF_BILATERAL = 4;      // not provided

// 1-D kernel types: bit 0 symmetric, bit 1 antisymmetric, bits 2-4 a fixed 3-tap kernel.
inline constexpr MInt32 AF_KERNEL_GENERAL = 0;
inline constexpr MInt32 AF_KERNEL_SYMMETRIC = 1;
inline constexpr MInt32 AF_KERNEL_ASYMMETRIC = 2;
inline constexpr MInt32 AF_KERNEL_SMOOTH_1_2_1 = 5;
inline constexpr MInt32 AF_KERNEL_DIFF_M1_0_1 = 10;
inline constexpr MInt32 AF_KERNEL_DIFF2_1_M2_1 = 13;
inline constexpr MInt32 AF_KERNEL_SCHARR_3_10_3 = 17;
// A state's kernel type: AF_KERNEL_SEPARABLE | horizontal type | vertical type << 8 for a
// separable kernel; a structuring-element shape (0, 1, 100) for morphology.
inline constexpr MInt32 AF_KERNEL_SEPARABLE = 0x10000;

// The filter state. The first fields describe the filter; the rest is the state's own
// bookkeeping of the rows streamed through it.
struct AfFilterState {
    MInt32 kernelWidth = 0;
    MInt32 kernelHeight = 0;
    MInt32 anchorX = 0;  // tap that lies on the output pixel
    MInt32 anchorY = 0;
    MInt32 kernelType = 0;
    MVoid* hKernel = nullptr;  // taps (MInt32 or MFloat by data type); for a mask, the 0/1 mask
    MVoid* vKernel = nullptr;  // taps; for a mask, the inverted mask
    MDouble divisor = 1.0;     // box mean: width x height
    MInt32 maxWidth = 0;       // widest row the state accepts
    MInt32 dataType = 0;       // AF_DATA_*
    MInt32 channels = 0;       // 1 to 4
    MInt32 origin = 0;
    MInt32 operation = 0;      // what the strips compute (internal)
    MUInt8* buffer = nullptr;  // ring of buffered rows
    MInt32 bufferStep = 0;     // bytes per buffered row
    MInt32 bufferRows = 0;     // rows in the ring
    MUInt8* borderRow = nullptr;  // one source row with its left and right borders
    MVoid* accum = nullptr;       // running column sums of box filters (64-bit each)
    MInt64 rowsIn = 0;            // source rows of the current image taken so far
    MInt64 rowsOut = 0;           // output rows of the current image given so far
    MInt32 width = 0;             // width of the current image
};

// Makes a filter state. The kernel type decides what the state filters with:
//  - AF_KERNEL_SEPARABLE | horizontal type | vertical type << 8 with `kernel` holding
//    kernelWidth + kernelHeight taps of the data type's element (MInt32 for AF_DATA_8U and
//    AF_DATA_32S, MFloat for AF_DATA_32F): Sobel and Gaussian states;
//  - AF_KERNEL_SEPARABLE with a null `kernel`: a box (sum or mean) state;
//  - 0, 1 or 100 (rectangle, cross, custom mask of kernelWidth x kernelHeight MInt32 values,
//    non-zero = member, null = all): a morphology state.
// Returns AF_OK with *state set, or AF_ERR_ARGUMENT (maximum width below 1, unknown data type,
// channels outside 1..4, kernel size below 1, anchor outside the kernel, another kernel type) /
// AF_ERR_MEMORY with *state null.
MInt32 iafFilterInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels,
                          MInt32 kernelWidth, MInt32 kernelHeight, MInt32 anchorX, MInt32 anchorY,
                          const MVoid* kernel, MInt32 kernelType, AfFilterState** state);

// State of a box (sum or mean) or Gaussian filter of width x height taps, anchored at the
// centre, on float rows (data type AF_DATA_32F whatever `dataType`; the 8-bit box mean keeps
// integer sums). Gaussian taps: the binomial rows up to 7 taps, else sampled with sigma =
// (n/2 - 1) x 0.3 + 0.8 and normalised; even sizes above 7 are refused. Results as
// iafFilterInitAlloc; AF_ERR_UNSUPPORTED for median and bilateral.
MInt32 iafSmoothInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels,
                          MInt32 width, MInt32 height, MInt32 smoothType, AfFilterState** state);

// A size x size box-sum state.
MInt32 iafBlurInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 size,
                        AfFilterState** state);

// A Sobel state: aperture -1 (3 x 3 Scharr, xOrder + yOrder == 1) or odd 1..7 with orders at
// most 2 (aperture 1: a 3 x 1 kernel for x, 1 x 3 for y, not both). Data type AF_DATA_32F stays,
// any other becomes AF_DATA_32S. A non-zero `origin` negates the odd-order vertical taps.
MInt32 iafSobelInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 aperture,
                         MInt32 origin, MInt32 xOrder, MInt32 yOrder, AfFilterState** state);

// Fills the taps of one 1-D Sobel kernel of `size` taps (-1: the 3-tap Scharr kernel) and
// derivative `order` into `taps` (room for max(size, 3) 4-byte values: MInt32, or MFloat for
// AF_DATA_32F) and returns its kernel type; -1 for a bad size or order (taps untouched).
MInt32 iafCalcKer(MVoid* taps, MInt32 order, MInt32 size, MInt32 dataType, MInt32 origin);

// Free a state through afFree and set *state to null; null does nothing.
MVoid iafSmoothFree(AfFilterState** state, MHandle mem);
MVoid iafFilterFree(AfFilterState** state, MHandle mem);

// Strip kernels. Each takes size->height source rows of size->width pixels (at most the state's
// maximum width); AF_STAGE_WHOLE and AF_STAGE_FIRST start a new image, AF_STAGE_WHOLE and
// AF_STAGE_LAST end it. Output rows are written from `dst` on, in order; the output lags the
// input by kernelHeight - 1 - anchorY rows until the last stage flushes them, and size->height
// becomes the number of rows written by this call. Steps are in bytes. Source and destination
// may be the same rows when the strip's output rows lie at or before its input rows. Returns
// AF_OK, or AF_ERR_ARGUMENT for a null pointer, a width beyond the state or a state of another
// filter.
MInt32 iafSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep,
                          AfSize* size, AfFilterState* state, MInt32 stage);
MInt32 iafBlur_8u_CnR(const MUInt8* src, MInt32 srcStep, MUInt8* dst, MInt32 dstStep, AfSize* size,
                      AfFilterState* state, MInt32 stage);
MInt32 iafBlur_32f_CnR(const MFloat* src, MInt32 srcStep, MFloat* dst, MInt32 dstStep,
                       AfSize* size, AfFilterState* state, MInt32 stage);
MInt32 iafGaussianBlur_32f_CnR(const MFloat* src, MInt32 srcStep, MFloat* dst, MInt32 dstStep,
                               AfSize* size, AfFilterState* state, MInt32 stage);

// Smooths `src` into `dst` (AfImage or AfMat of the same size and type; they may be the same
// array) with a width x height kernel: AF_BLUR_NO_SCALE on float, AF_BLUR on 8-bit unsigned and
// float, AF_GAUSSIAN on float. A one-row image uses a kernel height of 1. Returns AF_OK;
// AF_ERR_ARGUMENT for missing or mismatched arrays or a bad kernel size; AF_ERR_UNSUPPORTED for
// the combinations not provided (8-bit box sum or Gaussian, median, bilateral, other depths),
// which leave `dst` untouched; AF_ERR_MEMORY.
MInt32 afSmooth(MHandle mem, const MVoid* src, MVoid* dst, MInt32 smoothType, MInt32 width,
                MInt32 height);
