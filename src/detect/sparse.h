// Sparse pixel-comparison cascades: blob format, loader, binding to box-mean planes, window
// normalisation and evaluation.
//
// Blob (little-endian 32-bit words): size word (not read), stage count, window width, window
// height, then per stage:
//   weak count, signed stage threshold, counts of 2-, 4-, 6- and 8-point features   (24 bytes)
//   point words: 16 bits each, two per 32-bit word, 1..4 words per feature in the order 2-, 4-,
//     6-, 8-point features; bits 10-15 the shift s (0..3: the box-mean plane of 2^s blocks),
//     bits 5-9 the row, bits 0-4 the column, in window pixels
//   weak entries: weak count × {bin offset w0, bin scale k}         (absent in a mirror blob)
//   look-up tables: weak count × 48 signed 16-bit values            (absent in a mirror blob)
// A feature's value is the sum of the box means at its first half of points less the sum at its
// second half. A mirror blob (loaded with a twin) carries its own points and shares the twin's
// weak entries and tables.
#pragma once

#include "detect/lut_haar.h"

namespace lumelle::detect {

struct SparseStage {
    MInt32 threshold = 0;
    MInt32 weakCount = 0;
    MInt32 count[4] = {};                  // 2-, 4-, 6-, 8-point features
    MInt32 pointCount = 0;
    const MUInt16* points = nullptr;       // copied out of the blob
    MInt32* offsets[kVariantCount] = {};   // byte offset of each point in the plane set
    const LutWeak* weak = nullptr;         // {w0, k}, used as stored
    const MInt16* tables = nullptr;        // in the blob (the twin's for a mirror)
};

struct SparseCascade {
    MInt32 stageCount = 0;
    MInt32 levelCount = 0;
    MInt32 windowWidth = 0;
    MInt32 windowHeight = 0;
    MInt32 levelArea[kLevelCount] = {};
    SparseStage* stages = nullptr;
    bool mirror = false;
    // Run batches and first sweeps with the AVX2 evaluator; set at load when the processor has
    // AVX2. The two evaluators give the same results bit for bit.
    bool avx2 = false;
    // With `avx2`: run the AVX-512 form of that evaluator (set at load when the processor has the
    // F, BW, VL and VBMI parts), whose octets take windows from 32-pixel spans and look the table
    // entries up in one permute. Same results bit for bit.
    bool avx512 = false;
    // Index of the first stage that no window can pass (its best table entries do not exceed the
    // threshold), or the stage count. A search skips a cascade that cannot accept anything.
    MInt32 impossibleStage = 0;
    // Bound images: 16-bit integral of full pixel values and 32-bit squared sums (pitches in
    // entries), and the box-mean planes of shifts 0..3, one after another at a common row step.
    const MUInt16* sum16 = nullptr;
    MInt32 sumPitch = 0;
    const MUInt32* sq = nullptr;
    MInt32 sqPitch = 0;
    const MUInt8* planes = nullptr;
    MInt32 planeStep = 0;
    MInt32 sumCorner[4] = {};
    MInt32 sqCorner[4] = {};
};

// A window position packed as (y << 10) | x, with its inverse standard deviation.
struct SparseWindow {
    MInt32 packed;
    MInt32 inv;
};

// Loads one blob (one block from `mem`); `twin` non-null marks a mirror blob. Null on no memory
// or a malformed blob (as the look-up-table loader; also point shifts above 3 and points whose
// block leaves the window).
SparseCascade* fpaf_LoadLUTHidSparseCascade(MHandle mem, const SparseCascade* twin, const MUInt8* blob,
                                            std::size_t size, MInt32 levels);
void fpaf_ReleaseLUTHidSparseCascade(MHandle mem, SparseCascade** cascade);

// Binds the cascade: `sum16` and `sq` with rows of `sumPitch` / `sqPitch` entries, and four
// box-mean planes starting at `planes`, each `planeBytes` after the previous, rows `planeStep`
// bytes apart. Point offsets are fixed now; the planes may be refilled with the same geometry.
// Every plane has as many rows as plane 0, each at least as long as plane 0 is wide: the batch
// evaluator reads the 31 bytes after each sample.
void afInitialSparseCascade_32shift(SparseCascade* cascade, const MUInt16* sum16, MInt32 sumPitch,
                                    const MUInt32* sq, MInt32 sqPitch, const MUInt8* planes,
                                    MInt32 planeStep, MInt32 planeBytes);

// Sets the variance-window corners for `scale` (> 0; otherwise nothing changes).
void afSetImagesForSparseClassifierCascade(SparseCascade* cascade, double scale);

// Writes the inverse standard deviation of each window (0 for a flat window), using the area of
// `level`. Positions index rows of `sumPitch` entries.
void fpaf_ComputeSparseInvVar_32shift(const SparseCascade* cascade, MInt32 level, SparseWindow* windows,
                                      MInt32 count);

// Runs stages first .. end-1 (end clamped to the stage count) on one window for `variant` 1..4.
// Returns 1 when all pass, else -(index of the failing stage); the score, the mean stage margin
// >> 10 over the stages run, is written in both cases. With no stage to run: 1, score 0.
MInt32 runSparseClassifier_32shift(const SparseCascade* cascade, const SparseWindow& window, MInt32 variant,
                                   MInt32* score, MInt32 first, MInt32 end);

// runSparseClassifier_32shift for `count` windows at once: result[i] and score[i] are what it
// gives for windows[i]. Runs stage by stage over the windows still alive, which keeps each stage's
// tables in cache; the caller owns all three arrays (`count` entries each).
void runSparseClassifierBatch_32shift(const SparseCascade* cascade, const SparseWindow* windows, MInt32 count,
                                      MInt32 variant, MInt32 first, MInt32 end, MInt32* result, MInt32* score);

// Where a first sweep stands: the packed position and result of the last window it ran.
struct SparseSweep {
    MInt32 lastPos = -(1 << 30);
    MInt32 lastResult = 1;
};

// The search's first sweep over `count` windows in position order: runs stages 0 .. end-1 on each
// window (as runSparseClassifier_32shift), except on a window less than `skip` (in packed
// position) after one that was rejected, and copies the windows that pass to `kept` (room for
// `count`). Returns the number kept; `sweep` carries the last window run from call to call.
MInt32 runSparseFirstSweep_32shift(const SparseCascade* cascade, const SparseWindow* windows, MInt32 count,
                                   MInt32 variant, MInt32 end, MInt32 skip, SparseSweep* sweep, SparseWindow* kept);

// Value of feature `f` (in stored order) of stage `s` for a variant, with `base` the window's
// top-left byte in plane 0. Used by the evaluator; exposed to check the rotation law directly.
MInt32 sparse_feature_value(const SparseCascade* cascade, MInt32 s, MInt32 f, MInt32 variant, const MUInt8* base);

}  // namespace lumelle::detect
