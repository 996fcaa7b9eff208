// Feature pools of the trainer and their bins, computed with the detector's own feature,
// normalisation and bin functions so that a trained table behaves at run time exactly as it did
// in training.
#pragma once

#include "samples.h"
#include "table_format.h"

#include "smile/cascade.h"

#include <cstdint>
#include <vector>

namespace smiletools {

// A window prepared for feature evaluation: its 16-bit integral image (21 x 15 entries, stride
// 21) and the inverse deviations of both normalisations (0: flat window, never tested).
struct PreparedWindow {
    std::array<std::uint16_t, 21 * 15> integral{};
    std::int32_t invHaar = 0;
    std::int32_t invMix = 0;
};
inline constexpr int kLocalStride = 21;

PreparedWindow prepare_window(const Window& w);

struct HaarFeature {
    std::int32_t type = 0;
    std::array<std::uint8_t, 8> geometry{};
    std::uint32_t packed = 0;
    std::int32_t offset = 0;
    std::int32_t scale = 0;
};

struct MixFeature {
    MixWeak desc;                     // as written to the table (offset, scale filled in)
    lumelle::smile::MixRecord record;  // as the window test reads it, with stride 21
};

std::vector<HaarFeature> random_haar_features(int count, Rng& rng, const std::vector<int>& allowedTypes);
std::vector<MixFeature> random_mix_features(int count, Rng& rng);

// Bins of every feature on every window: bins[f * windows + i]. Each feature's offset and scale
// are first fitted so that the middle 98% of its normalised values spread over the 48 bins.
struct BinMatrix {
    int features = 0;
    int windows = 0;
    std::vector<std::uint8_t> bins;
    std::uint8_t at(int f, int i) const { return bins[static_cast<std::size_t>(f) * windows + i]; }
};

BinMatrix haar_bins(std::vector<HaarFeature>& features, const std::vector<PreparedWindow>& windows, int threads);
BinMatrix mix_bins(std::vector<MixFeature>& features, const std::vector<PreparedWindow>& windows, int threads);

}  // namespace smiletools
