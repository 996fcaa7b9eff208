#include "lut_stump.h"

#include <limits>

namespace lumelle::tools {

bool set_stump_bins(LutFeature& f, std::int64_t T, std::int16_t below, std::int16_t above) {
    const std::int64_t x0 = 8192 - (kEdgeStep * 16384 - T);
    if (x0 < std::numeric_limits<std::int32_t>::min() || x0 > std::numeric_limits<std::int32_t>::max()) return false;
    // 8192 − x0 is added to u in 32 bits: keep it clear of the wrap for every u the detector forms.
    if (8192 - x0 < -(std::int64_t(1) << 30) || 8192 - x0 > (std::int64_t(1) << 30)) return false;
    f.x0 = std::int32_t(x0);
    f.k = kStumpK;
    for (int b = 0; b < kLutBins; ++b) f.table[std::size_t(b)] = b < 24 ? below : above;
    return true;
}

std::int64_t stump_edge(const LutFeature& f) { return kEdgeStep * 16384 - (8192 - std::int64_t(f.x0)); }

void mirror_stump_bins(LutFeature& f) {
    const std::int64_t T = stump_edge(f);
    const std::int16_t below = f.table[0], above = f.table[kLutBins - 1];
    // −u < T  ⇔  u > −T  ⇔  u ≥ 1 − T: the old "below" side is now at or above the new edge.
    set_stump_bins(f, 1 - T, above, below);
}

}  // namespace lumelle::tools
