// A stump as one 48-bin look-up weak classifier whose bin edge falls exactly on its threshold.
//
// With u = V × inv (the feature value in units of 2^-28 deviations) and the bin words
// k = 2^13, x0 = 8192 − (kEdgeStep × 2^14 − T), the bin is floor((u − T) / 2^14) / 256 + 23.5
// rounded down (clamped): u ≥ T reads bin 24 or above, u < T bin 23 or below. A table that holds
// one value on bins 0..23 and another on 24..47 is therefore the stump "u < T" exactly, and each
// bin spans 2^22 units of u (1/64 deviation), wide enough that no product wraps for |u| < 2^31.
#pragma once

#include "lut_model.h"

namespace lumelle::tools {

inline constexpr std::int32_t kStumpK = 8192;
inline constexpr std::int64_t kEdgeStep = 24 * 256 - 128;  // t1 at the edge: bin 24 starts here

// Sets the bin words and table of `f` for the stump: `below` where u < T, `above` where u ≥ T.
// Returns false when T is so large that the offset does not fit 32 bits.
bool set_stump_bins(LutFeature& f, std::int64_t T, std::int16_t below, std::int16_t above);

// The edge T of a feature whose bin words were set by set_stump_bins.
std::int64_t stump_edge(const LutFeature& f);

// Rewrites a stump for the mirrored feature value −V: the edge moves to 1 − T and the two sides
// of the table trade places, so the mirrored window reads the value the unmirrored one read.
void mirror_stump_bins(LutFeature& f);

}  // namespace lumelle::tools
