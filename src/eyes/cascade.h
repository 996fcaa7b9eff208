// Open-eye cascade: boosted 20 × 20 Haar-like features whose weak classifiers are 48-bin look-up
// tables, run over a small upright gray patch at a few scale levels 1.15 apart.
//
// The feature kinds, the bin rule and the window normalisation are those of the face detector's
// look-up-table cascades (detect/lut_haar.h; the bin and the inverse deviation are shared from
// detect/fixed.h and detect/integral.h). The eye cascade keeps its own stored layout, binding and
// stage test: each feature record carries its own table of 32-bit values, the cascade binds only
// the upright window at its own levels, a stage passes when its sum reaches the threshold, and a
// window's score is the plain sum of the stage margins.
//
// Stored cascade (little-endian 32-bit words): a header word (not read), stage count, window
// width, window height; then per stage a 52-byte header (weak count n, eleven kind counts for
// kinds 0..10 adding up to n, signed threshold) followed by its n feature records in kind order:
// rectangle word 0 (bytes x0, y0, w0, h0: the whole), rectangle word 1 (x1, y1, w1, h1: the part),
// for kind 4 a third word (the bottom-right quarter, not read), 48 signed 32-bit table values, the
// signed bin offset x0b and the signed bin scale k. A record is 208 bytes, a kind-4 record 212.
#pragma once

#include "detect/base/image.h"
#include "detect/base/seq.h"
#include "platform/mtypes.h"

#include <cstddef>

namespace lumelle::eyes {

inline constexpr MInt32 kEyeMaxLevels = 8;
inline constexpr MInt32 kEyeBins = 48;
inline constexpr double kEyeLevelStep = 1.15;
inline constexpr double kEyeLevelStepInverse = 0.8695652173913044;
inline constexpr double kEyeBaseScale = 1.3225;        // smallest level of the locator
inline constexpr double kEyeBaseScaleOlder = 1.520875;  // smallest level of the older variant

struct EyeWeak {
    MInt32 bias;  // 8192 − x0b
    MInt32 k;     // bin scale
};

struct EyeStage {
    MInt32 thresholdMinus1 = 0;  // the stage passes when its sum exceeds this
    MInt32 weakCount = 0;
    MInt32 kindCount[11] = {};
    const MUInt32* rects = nullptr;  // three rectangle words per feature, kind order
    MInt32** lists = nullptr;        // per level: the features' offset lists in the sum image
    const EyeWeak* weak = nullptr;   // one per feature
    const MInt32* tables = nullptr;  // kEyeBins values per feature
};

// A loaded cascade: one block from the memory manager, rebound to the patch by every detection
// (so it serves one detection at a time).
struct EyeCascade {
    MInt32 stagesToRun = 0;  // the stage count at load; the locators run every stage
    MInt32 levelCount = 0;
    MInt32 windowWidth = 0;
    MInt32 windowHeight = 0;
    MInt32 stageCount = 0;
    double baseScale = kEyeBaseScale;
    const MInt64* levelArea = nullptr;  // variance-window area per level, index 0 the largest
    EyeStage* stages = nullptr;
    // Bound by each detection: the patch's sum and squared-sum images (entries per row).
    const MInt32* sum = nullptr;
    const MUInt32* sq = nullptr;
    MInt32 sumStep = 0;
    MInt32 sqStep = 0;
    // Variance-window corners of the current level, as offsets from the window's base element.
    MInt32 sumCorner[4] = {};
    MInt32 sqCorner[4] = {};
    // Per level, set by binding: scale, Q10 scale and the furthest column and row any feature
    // reads relative to the window's top-left corner (the scan keeps them inside the patch).
    double levelScale[kEyeMaxLevels] = {};
    MInt32 levelQ[kEyeMaxLevels] = {};
    MInt32 reachX[kEyeMaxLevels] = {};
    MInt32 reachY[kEyeMaxLevels] = {};
};

// Element of the returned sequence: a grouped box in patch pixels.
struct EyeBox {
    MInt32 x, y, width, height;
    MInt32 spare0, spare1;  // copied from the last hit of the group; not read
    MInt32 neighbours;      // members of its group
    MInt32 score;           // mean score of its members
};

// Element of the hit sequence of a scan: a window that passed every stage.
struct EyeHit {
    MInt32 x, y, width, height, zero, score;
};

// Loads the stored cascade of `bytes` bytes (4-byte aligned) with `levels` (1..kEyeMaxLevels)
// scale levels baseScale × 1.15^k. The block is the size class's block (0: L × 2088 + 33888,
// 1: L × 7428 + L × 8 + 122932, 2: L × 12888 + 85256, other: L × 43218 + 95750 bytes), grown to
// what the stored cascade needs when that is more. Returns null when the memory runs out or the
// stored cascade is malformed: counts that do not add up or run past `bytes`, rectangles outside
// the window, or a free pair (kinds 5, 6) whose shapes do not match its kind.
EyeCascade* ecl_LoadLUTHidCascade(MHandle mem, const MUInt8* stored, std::size_t bytes, MInt32 levels,
                                  MInt32 sizeClass, double baseScale = kEyeBaseScale);

// Frees the cascade's block and nulls the pointer; null does nothing.
void ecl_ReleaseLUTHidCascade(MHandle mem, EyeCascade** cascade);

// Finds open eyes in `patch` (8-bit, one channel): binds the cascade to the patch, scans every
// level, groups the hits with is_equal and keeps the largest groups with at least
// `minNeighbours` members (every hit, ungrouped, when minNeighbours is 0). The boxes (EyeBox) go
// into a new sequence in `storage`, stored at *result. Returns 0; 2 for null arguments or a patch
// that is not 8-bit one-channel; 4 when memory runs out (*result null). Work memory (integral
// images, a child storage) comes from `mem` and `storage` and is given back before return.
MInt32 ecl_HaarDetectObjects(const AfImage* patch, EyeCascade* cascade, AfMemStorage* storage, MHandle mem,
                             MInt32 minNeighbours, AfSeq** result);

// The detection of ecl_HaarDetectObjects with the first stagesToRun stages into *result, and in
// the same scan a second grouping into *refined (also in `storage`): of the hits that pass every
// later stage of the cascade as well, grouped alike (ungrouped with minNeighbours 0). The
// locator uses it for the stage that follows its search stages (engine_internal.h). Returns as
// ecl_HaarDetectObjects; 2 also for a null `refined` (both results null on any failure).
MInt32 ecl_HaarDetectRefined(const AfImage* patch, EyeCascade* cascade, AfMemStorage* storage, MHandle mem,
                             MInt32 minNeighbours, AfSeq** result, AfSeq** refined);

// Evaluates the upright window at (x, y) of the bound patch at `level` (the variance corners of
// that level must be set, as the detection does). Returns 1 when it passes every stage to run
// (score = sum of the stage margins >> 10), 0 when its variance is 0 (score 0) or it fails stage
// 0, −i when it fails stage i ≥ 1 (score untouched in both).
MInt32 ecl_afRunLUTHaarClassifierCascade(const EyeCascade* cascade, MInt32 x, MInt32 y, MInt32 unused,
                                         MInt32 level, MInt32* score);

// Binds the cascade to sum and squared-sum images of a patch of `patchWidth` columns (steps in
// entries) and sets the level scales and every feature's offsets. Exposed for tests.
void ecl_BindCascade(EyeCascade* cascade, const MInt32* sum, MInt32 sumStep, const MUInt32* sq, MInt32 sqStep);

// Sets the variance-window corners of `level`. Exposed for tests.
void ecl_SetLevel(EyeCascade* cascade, MInt32 level);

// Window size, step (Q10) and position rows and columns of one level on a patch.
struct EyeLevelScan {
    MInt32 windowWidth, windowHeight, step, rows, columns;
};
EyeLevelScan ecl_LevelScan(const EyeCascade* cascade, MInt32 level, MInt32 patchWidth, MInt32 patchHeight);

// Grouping of a scan's hits (EyeHit): partitions them with is_equal, keeps the classes of the
// largest member count when it is at least `minNeighbours`, as rounded mean boxes, drops a kept
// box lying inside another one enlarged by a fifth when the other has more than max(3, its own)
// members or it has fewer than 3, and appends the rest to `out` (EyeBox). Work memory comes from
// `storage` and `mem`. Returns 0, or 4 when memory runs out.
MInt32 ecl_GroupHits(AfSeq* hits, AfMemStorage* storage, MHandle mem, MInt32 minNeighbours, AfSeq* out);

// 1 when box s is similar to box r: x and y within a fifth of r's size (rounded), each width at
// most 6/5 of the other's (rounded). Not symmetric: tolerances come from r.
MInt32 is_equal(const EyeBox& r, const EyeBox& s);

// The largest box (width × height; the earlier of equal areas) of a result sequence, or null
// when it is empty or null.
const EyeBox* largest_box(const AfSeq* boxes);

}  // namespace lumelle::eyes
