// Look-up-table Haar cascades: blob format, loader, binding to integral images, evaluation.
//
// A cascade is a constant blob compiled into the program (little-endian 32-bit words):
//
//   header  : size word (not read), stage count, window width, window height
//   stage   : weak count, eleven kind counts (kinds 0..10, summing to the weak count),
//             signed stage threshold                                            (52 bytes)
//             feature records in kind order: a kind-4 record is three rectangle words then the
//             bin offset x0 and bin scale k (20 bytes); every other kind two rectangle words then
//             x0 and k (16 bytes). A rectangle word packs x, y, width, height as bytes 0..3.
//             look-up tables, 48 signed 16-bit values per feature: first those of the kind-0 and
//             kind-4 features in record order, then all others in record order. A mirror blob
//             (loaded with a twin) carries only the kind-0 and kind-4 tables and shares the rest
//             with its twin's stage of the same index.
//
// Feature kinds (the first rectangle is the whole, the second its part):
//   0 halves left/right, 1 halves top/bottom: first half - second half
//   2, 3 middle third: 3 × middle - whole        4 quarters: (TL + BR) - (TR + BL)
//   5 two equal rectangles: R2 - R1              6 two rectangles of equal area: R2 - R1
//   7, 8 end third: 3 × part - whole             9, 10 end quarter: 4 × part - whole
//
// The loader keeps the tables in the blob (never copied), so a blob must outlive its cascade.
// Binding writes, per level and per orientation variant, each feature's integral-image offsets;
// the evaluator reads them for one window.
#pragma once

#include "detect/fixed.h"

#include <cstddef>

namespace lumelle::detect {

inline constexpr MInt32 kLevelCount = 5;      // scale levels 1.2 apart, level 0 the largest
inline constexpr MInt32 kVariantCount = 4;    // 1 upright, 2 and 3 quarter turns, 4 half turn
inline constexpr MInt32 kLutBins = 48;

struct LutWeak {
    MInt32 bias;  // 8192 - x0
    MInt32 k;     // bin scale
};

struct LutStage {
    MInt32 threshold = 0;
    MInt32 weakCount = 0;
    MInt32 kindCount[11] = {};
    const MUInt32* rects = nullptr;               // three rectangle words per feature, kind order
    const MInt32* offsets[kVariantCount][kLevelCount] = {};  // bound offset lists
    const LutWeak* weak = nullptr;                // one per feature, kind order
    const MInt16* tables04 = nullptr;             // kind-0 and kind-4 tables (in the blob)
    const MInt16* tablesOther = nullptr;          // tables of the other kinds (blob or twin's)
};

struct LutCascade {
    MInt32 stageCount = 0;
    MInt32 levelCount = 0;
    MInt32 windowWidth = 0;
    MInt32 windowHeight = 0;
    MInt32 weakTotal = 0;
    MInt32 levelArea[kLevelCount] = {};   // variance-window area per level
    double levelScale[kLevelCount] = {};  // filled by binding: 1.2^4 .. 1.0
    MInt32 levelQ[kLevelCount] = {};      // Q10 scale per level
    MInt32 levelSide[kLevelCount] = {};   // scaled window side per level
    LutStage* stages = nullptr;
    bool mirror = false;
    // Bound images: 32-bit integral and squared sums, pitches in entries.
    const MInt32* sum = nullptr;
    MInt32 sumPitch = 0;
    const MUInt32* sq = nullptr;
    MInt32 sqPitch = 0;
    // Variance-window corners (row × pitch + column) in each image, set per level.
    MInt32 sumCorner[4] = {};
    MInt32 sqCorner[4] = {};
    // Offset pools written by binding, one per variant.
    MInt32* pool[kVariantCount] = {};
    std::size_t poolWords = 0;  // per variant, all levels
};

// Loads one blob of `size` bytes into a cascade with `levels` (1..5) levels, taking all memory
// from `mem` in one block. `twin` is null, or the cascade of the blob this one mirrors: the blob
// is then a mirror blob and takes its twin's tables of the kinds other than 0 and 4. Returns null
// when the memory runs out or when the blob is malformed (counts that do not add up, a blob
// shorter than its counts, rectangles outside the window, a stage-less cascade, a mirror whose
// stages do not match its twin's, a blob not 4-byte aligned).
LutCascade* fpaf_LoadLUTHidCascade(MHandle mem, const LutCascade* twin, const MUInt8* blob,
                                   std::size_t size, MInt32 levels);

// Frees the cascade's block (a twin's tables are not touched) and nulls the pointer.
void fpaf_ReleaseLUTHidCascade(MHandle mem, LutCascade** cascade);

// Binds a loaded cascade to a 32-bit integral image (`sumPitch` entries per row; offsets are
// computed with it) and a 32-bit squared-sum image. Writes every feature's offsets for each level
// and variant. The images may be refilled later but must keep these pitches.
void fpaf_afInitialCascade(LutCascade* cascade, const MInt32* sum, MInt32 sumPitch, const MUInt32* sq,
                           MInt32 sqPitch);

// Sets the variance-window corners for windows at `scale`; a scale of 0 or below changes nothing.
void afSetImagesForHaarClassifierCascade(LutCascade* cascade, double scale);

// Evaluates the window with top-left (x, y) at `level` (0..levels-1) and `variant` (1..4).
// Returns 1 when every stage passes (score = mean stage margin >> 10), 0 when the window has no
// variance (score 0) or fails stage 0, -i when it fails stage i >= 1 (score untouched).
MInt32 afRunLUTHaarClassifierCascade(const LutCascade* cascade, MInt32 x, MInt32 y, MInt32 variant,
                                     MInt32 level, MInt32* score);

// One feature's value at the window base for a variant and level (stage `s`, feature `f` in kind
// order). Used by the evaluator; exposed so that the rotation law can be checked directly.
MInt32 lut_feature_value(const LutCascade* cascade, MInt32 s, MInt32 f, MInt32 variant, MInt32 level,
                         const MInt32* windowBase);

}  // namespace lumelle::detect
