// Smile cascades: the two table formats, their loaders, the binding to the engine's integral
// images and the window tests.
//
// A window is 20 x 14 pixels of the (possibly reduced) mouth patch. Weak classifiers turn a
// feature value into one of 48 bins of a look-up table; a stage passes when the sum of its
// weak classifiers' table values exceeds its threshold.
//
// Look-up-table Haar table (little-endian 32-bit words unless said otherwise):
//   header: payload byte count, stage count, weak count, window width (20), window height (14);
//   per stage: weak count n, 13 counts per feature type 0..12 (summing to n, weak classifiers
//   stored type by type), threshold; n {offset, scale} pairs; n tables of 48 values; n geometry
//   entries of 8 bytes b0..b7.
// Mixed table:
//   header: byte count, stage count, weak count, window width (20), window height (14);
//   per stage: weak count n, pattern count, rectangle count, block count, threshold; n {offset,
//   scale} pairs; n tables of 48 values; the records in weak order (patterns, then rectangles,
//   then blocks): pattern {kind 2, count, 16 grid points dx, dy bytes} (40 bytes); rectangle
//   {kind 1, count m <= 4, m x {x, y, w, h bytes, weight word}}; block {kind 3, count m <= 8,
//   m x {x, y, size exponent k, signed weight byte}}.
//
// Loaders check every count and every geometry against the window before anything is bound, so
// a window test can never read outside the integral images of a 48 x 38 patch.
#pragma once

#include "smile/fixed.h"

#include <cstddef>

namespace lumelle::smile {

inline constexpr MInt32 kWindowWidth = 20;
inline constexpr MInt32 kWindowHeight = 14;
inline constexpr MInt32 kBins = 48;
inline constexpr MInt32 kFeatureTypes = 13;

// Where a cascade reads its window sums: the 16-bit integral image (entries wrap modulo 65536)
// and the 32-bit squared-sum image, each with its row stride in entries.
struct IntegralBinding {
    const MUInt16* sum = nullptr;
    MInt32 sumStride = 0;
    const MUInt32* sqsum = nullptr;
    MInt32 sqStride = 0;
};

struct AfScaledHaarStage {
    MInt32 threshold = 0;
    MInt32 count = 0;
    MInt32 typeCount[kFeatureTypes] = {};
    const MInt32* offsetScale = nullptr;  // count pairs {offset, scale}
    const MInt32* tables = nullptr;       // count x 48 values
    MUInt32* packed = nullptr;            // count packed geometry words (filled by binding)
    const MUInt8* raw = nullptr;          // count x 8 geometry bytes
};

struct AfScaledHaarCascade {
    MInt32 stagesUsed = 0;  // stages the window test runs; the passes set it before each pass
    MInt32 stageCount = 0;
    MInt32 weakCount = 0;
    MInt32 scales = 0;
    MInt32 area = 0;  // normalisation area (window width - 2) x (window height - 2)
    MInt32 width = 0;
    MInt32 height = 0;
    AfScaledHaarStage* stages = nullptr;
    IntegralBinding images;
    // Corners (1, 1), (w - 1, 1), (1, h - 1), (w - 1, h - 1) of the normalisation window.
    const MUInt32* sqCorner[4] = {};
    const MUInt16* sumCorner[4] = {};
};

// One weak classifier record of the mixed form, as the window test reads it.
struct MixRecord {
    MInt32 kind = 0;   // 1 rectangles, 2 pattern, 3 blocks
    MInt32 count = 0;  // entries used (16 grid points for a pattern)
    MInt32 offsets[16] = {};  // per entry: integral offset of its first point (row stride applied)
    MUInt8 x[16] = {}, y[16] = {}, w[16] = {}, h[16] = {};
    MInt32 weight[16] = {};  // rectangles: weight; blocks: signed weight
    MUInt8 k[16] = {};       // blocks: size exponent
};

struct AfMixFeatureStage {
    MInt32 threshold = 0;
    MInt32 count = 0;
    MInt32 rectCount = 0;
    MInt32 patternCount = 0;
    MInt32 blockCount = 0;
    const MInt32* offsetScale = nullptr;
    const MInt32* tables = nullptr;
    MixRecord* records = nullptr;
};

struct AfMixFeatureCascade {
    MInt32 stagesUsed = 0;
    MInt32 stageCount = 0;
    MInt32 weakCount = 0;
    MInt32 area = 0;
    MInt32 width = 0;
    MInt32 height = 0;
    AfMixFeatureStage* stages = nullptr;
    IntegralBinding images;
    const MUInt32* sqCorner[4] = {};
    const MUInt16* sumCorner[4] = {};
};

// Expands a Haar table of `bytes` bytes into one block from `mem`. Returns null when the table
// is malformed (counts that do not add up, a window other than 20 x 14, geometry leaving the
// window, a table shorter than its counts say) or when `mem` has no room. Free with
// afReleaseHaarCascade.
AfScaledHaarCascade* afLoadHidScaledHaarCascade_SAVEMEM(const MUInt8* table, std::size_t bytes, MInt32 scales,
                                                        MHandle mem);
AfMixFeatureCascade* afLoadMixFeatureCascade(const MUInt8* table, std::size_t bytes, MHandle mem);
void afReleaseHaarCascade(AfScaledHaarCascade** cascade, MHandle mem);
void afReleaseMixFeatureCascade(AfMixFeatureCascade** cascade, MHandle mem);

// Binding: the cascade reads its sums from `images` (set by the caller first); these set the
// normalisation area and corners, and the packed geometry of every weak classifier.
void afOneTimeForSetImages_SaveMem_ResizeImage(AfScaledHaarCascade* cascade);
void afOneTimeForSetImages_MixFeature_SaveMem_ResizeImage(AfMixFeatureCascade* cascade);
void afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(AfScaledHaarCascade* cascade);

// Haar window test at window origin (x, y). Returns -1 when every used stage passes, else the
// 1-based number of the rejecting stage, or 0 for a flat window (deviation below 1). `score`
// gets the sum of the margins of the passed stages. With `reuse` set the inverse deviation is
// read from `invCache` instead of being computed (and written there).
MInt32 afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(const AfScaledHaarCascade* cascade, MInt32 x, MInt32 y,
                                                            MInt64* score, MInt32 reuse, MInt32* invCache);

// Mixed window test at (x, y): -1, the 1-based rejecting stage, or 0 for a flat window (also when
// rounding makes the variance term negative).
MInt32 AfRunMixFeatureClassifierCascade_Smile(const AfMixFeatureCascade* cascade, MInt32 x, MInt32 y);

// --- Pieces of the window tests, shared with the table-making tools ---

// Packed geometry word: bits 0-4 x1, 5-9 x2, 10-14 y1, 15-19 y2, 20-24 w, 25-29 h.
MUInt32 haar_pack_geometry(MInt32 type, const MUInt8 raw[8]);
// False when a weak classifier of `type` with these geometry bytes reads outside a
// width x height window.
bool haar_geometry_fits(MInt32 type, const MUInt8 raw[8], MInt32 width, MInt32 height);
// Feature value of a packed weak classifier at the window whose first integral entry is
// `origin`; every rectangle sum is reduced to 16 bits before it is weighted.
MInt32 haar_feature_value(MInt32 type, MUInt32 packed, const MUInt16* origin, MInt32 stride);
// Inverse deviation 2^27 / D of the Haar normalisation (0 for a flat window).
MInt32 haar_inverse_deviation(MInt32 area, MUInt32 windowSum16, MUInt32 windowSqSum);
// Bin of a Haar weak classifier for feature value v.
MInt32 haar_bin(MInt32 v, MInt32 inv, MInt32 offset, MInt32 scale);
// Mixed normalisation: 2^27 / D with D = 2 * floor(sqrt(area * Q - S^2)), S and Q the halved
// and quartered sums; 0 when the term is below 1.
MInt32 mix_inverse_deviation(MInt32 area, MUInt32 windowSum16, MUInt32 windowSqSum);
// Bin of a rectangle or block record for the normalised value v (value x inverse deviation).
MInt32 mix_bin(MInt32 v, MInt32 offset, MInt32 scale);
// Bin of a pattern record: the 8-bit code spread evenly over the 48 bins.
MInt32 mix_pattern_bin(MInt32 code);
// Value of a rectangle or block record before normalisation.
MInt32 mix_record_sum(const MixRecord& r, const MUInt16* origin, MInt32 stride);

// 8-bit local binary pattern of the nine blocks bounded by 16 grid points (row-major 4 x 4, at
// the given entry offsets from `origin`): bit set where a neighbour block's sum is at least the
// centre block's; bits 7..0 = top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
MInt32 afEvalFastLbpFeature(const MInt32 offsets[16], const MUInt16* origin);

}  // namespace lumelle::smile
