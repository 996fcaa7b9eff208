// Fixture helpers of the smile tests: patches with their integral images, and small cascades
// written with the trainer's table writers.
#pragma once

#include "detect/base/integral.h"
#include "smile/cascade.h"
#include "table_format.h"

#include <cstdint>
#include <vector>

namespace smiletest {

// A 48 x 38 patch and the detector's integral images of it (strides 64 and 49 entries).
struct PatchImages {
    std::vector<MUInt8> patch = std::vector<MUInt8>(48 * 38, 0);
    std::vector<MUInt16> sum = std::vector<MUInt16>(64 * 41, 0);
    std::vector<MUInt32> sq = std::vector<MUInt32>(49 * 39, 0);
    void build(MInt32 w = 48, MInt32 h = 38) {
        IntegralImage_8u16u_32s_C1R(patch.data(), 48, sum.data(), 128, sq.data(), 196, w, h);
    }
    lumelle::smile::IntegralBinding binding() const { return {sum.data(), 64, sq.data(), 49}; }
    MUInt8& at(MInt32 x, MInt32 y) { return patch[y * 48 + x]; }
};

inline std::vector<std::int32_t> one_weak_haar(std::int32_t type, std::array<std::uint8_t, 8> g, std::int32_t offset,
                                              std::int32_t scale, const std::array<std::int32_t, 48>& table,
                                              std::int32_t threshold, int stages = 1) {
    smiletools::HaarCascadeDesc d;
    for (int s = 0; s < stages; ++s) {
        smiletools::HaarStage st;
        st.threshold = threshold;
        smiletools::HaarWeak w;
        w.type = type;
        w.geometry = g;
        w.offset = offset;
        w.scale = scale;
        w.table = table;
        st.weak.push_back(w);
        d.stages.push_back(st);
    }
    return smiletools::write_haar_table(d);
}

inline std::array<std::int32_t, 48> filled(std::int32_t v) {
    std::array<std::int32_t, 48> t;
    t.fill(v);
    return t;
}

inline const MUInt8* bytes(const std::vector<std::int32_t>& w) { return reinterpret_cast<const MUInt8*>(w.data()); }

}  // namespace smiletest
