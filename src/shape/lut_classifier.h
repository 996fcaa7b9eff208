// Boosted look-up-table classifiers over Haar-like window features, scored on integral images.
//
// A point's classifier (LutListRT) is a list of weak classifiers; each weak classifier computes
// one rectangle feature of the window, normalises it by the window's inverse standard deviation
// (16.16 fixed point), and reads its score from a table of bins covering [lo, hi). The list's
// score of a window is the sum of its weak scores. Windows and features must lie inside the
// integral image; the searchers clamp their window positions so that they do.
#pragma once

#include "platform/mtypes.h"
#include "shape/gray_image.h"

#include <cstddef>

// A rectangle feature relative to the window's top-left corner. Types:
//   1: 2x1 blocks, left half minus right half (split at x + width/2);
//   2: 1x2 blocks, top half minus bottom half (split at y + height/2);
//   3: 3x1 blocks, outer thirds minus middle third (splits at x + ⌊width·1365/4096⌋ and
//      x + ⌊width·1365/2048⌋);
//   4: 2x2 blocks, top-left + bottom-right − top-right − bottom-left (splits at the halves).
// Type 0 marks a feature the library does not know; its value is always 0.
struct HaarFeature {
    MInt32 type;
    MInt32 blocksX;
    MInt32 blocksY;
    MInt32 x;
    MInt32 y;
    MInt32 width;
    MInt32 height;
};

struct WeakLUT {
    HaarFeature* feature;
    MInt16* lut;  // binCount scores
    MInt32 lo;    // lowest normalised feature value the bins cover, 16.16
    MInt32 hi;    // highest, 16.16
    MInt32 scale; // ⌊32768 / (max − min)⌋ for the real range, so (v − lo)·scale spans 0..2^31
};

struct LutListRT {
    MInt32 windowWidth;
    MInt32 windowHeight;
    MInt32 weakCount;
    MInt32 binCount;
    WeakLUT** weaks;  // weakCount pointers into the same buffer
};

// Stores the type and the block grid it implies; any type but 1..4 stores type 0.
MVoid configHaarFeatureBlocks(HaarFeature* feature, MInt32 type);

// Bytes that makeLutListRT_buff needs (0 for negative counts or tables
// beyond 2^30 elements).
std::size_t LutListRTBuffSize(MInt32 weakCount, MInt32 binCount);
// Lays a list out over `buffer` (8-byte aligned, LutListRTBuffSize bytes): header, pointer table,
// then per weak classifier its record, its feature and its bins. Clears the buffer, sets every
// pointer and returns the list; null for a null buffer or counts that LutListRTBuffSize refuses.
LutListRT* makeLutListRT_buff(MVoid* buffer, MInt32 weakCount, MInt32 binCount, MInt32 windowWidth,
                              MInt32 windowHeight);

// Fills one weak classifier from a model: feature type, x, y, width and height from the 5-byte
// descriptor, lo = trunc(65536·min), hi = trunc(65536·max), scale = trunc(32768 / (max − min))
// (each saturated to the i32 range), and `binCount` bins from signed 16-bit little-endian bytes.
MVoid fillWeakLUT(WeakLUT* weak, const MUInt8 descriptor[5], MFloat min, MFloat max, const MUInt8* bins,
                  MInt32 binCount);

// The feature's value for the window whose top-left corner is (x, y).
MInt32 HaarFeatureExtractor(const ImageInt* sums, const HaarFeature* feature, MInt32 x, MInt32 y);

// One weak score: v = feature·norm (computed in 64 bits, so large features on low-contrast
// windows cannot wrap); v >= hi gives the last bin, v <= lo the first, otherwise bin
// ((v − lo)·scale) >> 26, kept inside the table. `norm` is the window's inverse standard
// deviation in 16.16; `reserved` is not read.
MInt32 weakLUTRT(const WeakLUT* weak, MInt32 binCount, const ImageInt* sums, MInt32 norm, MInt32 x, MInt32 y,
                 MFloat reserved);

// Inverse standard deviation of the window's pixels, from both integral images in f32 with
// 1/area from InvFloat and the inverse root from FastSqrtInver; 0 for a window without variance
// (also when rounding makes the variance come out below zero).
MFloat InvDev_II_II2(const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y, MInt32 width, MInt32 height);
// The same with 1/area given by the caller.
MFloat InvDev_II_II2_puzzle(const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y, MInt32 width,
                            MInt32 height, MFloat inverseArea);

// The list's score of the window at (x, y): norm = trunc(65536 · inverse deviation) (saturated),
// then the sum of all weak scores.
MInt32 RunLutListRT(const LutListRT* list, const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y,
                    MInt32 width, MInt32 height);
MInt32 RunLutListRT_puzzle(const LutListRT* list, const ImageInt* sums, const ImageInt* squares, MInt32 x, MInt32 y,
                           MInt32 width, MInt32 height, MFloat inverseArea);
