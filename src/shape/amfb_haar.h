// Feature detector, inside: fixed-point Haar cascades (load, one window, multi-scale search).
//
// Model stream (little-endian, no padding): u32 in-memory size (amfb_cascade_bytes of its counts),
// u8 stage count, u8 window width, u8 window height; per stage u32 weak count, i64 threshold (Q40);
// per weak classifier i64 left and right value (Q40), i8 left and right index (0 and −1), i32 node
// threshold (Q31), u8 tilted flag (0), u8 rectangle count k; for k = 1 one parameter byte, else k
// records {i8 weight, u8 x, u8 y, u8 width, u8 height}.
//
// A window is normalised by the standard deviation of its inner part (one pixel in from each side):
// a node takes its left value when Σ weight·(rectangle sum) / sd < threshold, computed exactly in
// 64-bit integers; the first rectangle's weight is set so the weighted areas sum to zero.
#pragma once

#include "detect/base/afbase.h"
#include "shape/amfb.h"

#include <cstddef>
#include <span>

namespace lumelle::amfb {

inline constexpr MInt32 kCascadeMagic = 156;
inline constexpr MInt64 kStageEpsilon = 109951163;  // 0.0001 in Q40

struct HaarRect {
    MInt32 x = 0, y = 0, w = 0, h = 0;
    MInt32 weight = 0;  // stored weight (−1 whole, 2 or 3)
};

struct HaarWeak {
    MInt64 left = 0;       // Q40
    MInt64 right = 0;      // Q40
    MInt32 threshold = 0;  // Q31
    MInt32 rectCount = 0;  // 1..3
    HaarRect rect[3];
    // Prepared for one scale: corner offsets into the integral image and weights in Q12.
    MInt32 offset[3][4] = {};
    MInt64 scaledWeight[3] = {};
};

struct HaarStage {
    MInt64 threshold = 0;  // Q40
    MInt32 count = 0;
    MInt32 twoRects = 1;   // every feature has two rectangles
    HaarWeak* weak = nullptr;
};

struct HaarCascade {
    MInt32 magic = kCascadeMagic;
    MInt32 stageCount = 0;
    MInt32 width = 0, height = 0;
    MInt32 scaledWidth = 0, scaledHeight = 0;
    double scale = 1.0;
    MInt64 normArea = 0;     // pixels of the normalisation window
    MInt32 normOffset[4] = {};  // its corners (top-left, top-right, bottom-left, bottom-right)
    const MInt32* sum = nullptr;    // integral image at the window's origin row 0
    const MUInt32* sqsum = nullptr;
    MInt32 sumStep = 0;             // entries per integral row
    HaarStage* stages = nullptr;
};

// Bytes of the in-memory cascade of `stages` stages and `weak` weak classifiers.
std::size_t amfb_cascade_bytes(std::size_t stages, std::size_t weak);

// Builds the in-memory cascade (one MMemAlloc block) from `model`. Null when the stream is cut,
// declares another in-memory size than its counts need, holds a rectangle outside the window,
// a rectangle count outside 1..3 or a tilted feature, or no memory is left.
HaarCascade* amfb_LoadHidCascade(MHandle mem, std::span<const MUInt8> model);
// Frees a cascade of amfb_LoadHidCascade (magic 156; anything else is left alone) and clears it.
void amfb_afReleaseHidHaarClassifierCascade(HaarCascade** cascade, MHandle mem);

// Prepares the cascade for scale s (> 0) on integral images of `sumStep` entries per row.
void afSetImagesForHaarClassifierCascade(HaarCascade* c, const MInt32* sum, const MUInt32* sqsum,
                                         MInt32 sumStep, double scale);

// 16 × area × standard deviation of the window at (x, y) of a prepared cascade, or 0 for a flat
// window (variance below 1/16).
MInt64 amfb_window_sd16(const HaarCascade* c, MInt32 x, MInt32 y);
// Σ weight (Q12) × rectangle sum of a prepared weak classifier's feature at integral pointer `p`
// (the window's top-left entry), over its first `rects` rectangles.
MInt64 amfb_feature_sum(const HaarWeak& weak, const MInt32* p, MInt32 rects = 3);
// The node test: true (left value) when the feature sum lies below the Q31 threshold times the
// window's deviation.
inline bool amfb_node_left(MInt64 featureSum, MInt32 threshold, MInt64 sd16) {
    return featureSum < ((static_cast<MInt64>(threshold) * sd16) >> 23);
}

// Result of one window: 1 when every stage from `firstStage` passes, −i when stage i fails (0 for
// stage 0), kFlatWindow when the window has no contrast. `score` (optional) gets the smallest
// stage sum − threshold.
inline constexpr MInt32 kFlatWindow = -1000;
MInt32 afRunHaarClassifierCascadeSimple(const HaarCascade* c, MInt32 x, MInt32 y, MInt32 firstStage,
                                        MInt32 lastStage, MInt64* score = nullptr,
                                        bool masked = false);

// One candidate box of the search.
struct Candidate {
    MInt64 score = 0;
    MInt32 x = 0, y = 0, width = 0, height = 0;
    MInt32 neighbours = 0;
};

// Grouping predicate of the search (afSimilarPatterns on x, y and width).
MInt32 is_equal(const MVoid* a, const MVoid* b, MVoid* userdata);

// Progress hook of the face search (mode 0).
struct Progress {
    AMFB_FNPROGRESS callback = nullptr;
    MVoid* param = nullptr;
    MInt32 total = 100;
};

// The multi-scale search. Modes: 1 (start 1.5), 2 and 3 (start 1.0), growing by `factor`; 0 from
// the largest scale down. Returns the boxes in `storage` (null when the storage cannot hold a
// sequence); `completed` is set when the scale loop ran to its end.
AfSeq* amfb_afHaarDetectObjects(MHandle mem, const AfImage* gray, const AfImage* mask,
                                HaarCascade* cascade, AfMemStorage* storage, double factor,
                                MInt32 mode, MInt32* completed, const Progress& progress);

// Best one (mode 0) or two boxes {left, top, x + width, y + height} into `boxes`; scores into
// `scores` when given. Returns the count, negated when the search was stopped.
MInt32 DetectObject(MHandle mem, const AfImage* gray, const AfImage* mask, HaarCascade* cascade,
                    MRECT boxes[2], MInt32 mode, MInt64 scores[2], const Progress& progress);

}  // namespace lumelle::amfb
