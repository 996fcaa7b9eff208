// Pieces shared by the look-up-table Haar and the sparse cascade loaders and evaluators.
#pragma once

#include "detect/fixed.h"
#include "platform/pool_ptr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumelle::detect {

// Blob words are little-endian 32-bit values at any 4-byte offset.
inline MInt32 read_blob_word(const MUInt8* p) {
    MInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::size_t align_up(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Variance-window area of each level: the window less a one-pixel border, scaled by 1.2^k and
// rounded, level 0 the largest scale.
inline void fill_level_areas(MInt32 width, MInt32 height, MInt32 levels, MInt32* area) {
    double scale = 1.0;
    for (MInt32 k = 0; k < levels; ++k) {
        area[levels - 1 - k] =
            static_cast<MInt32>((width - 2) * scale + 0.5) * static_cast<MInt32>((height - 2) * scale + 0.5);
        scale *= 1.2;
    }
}

// Corners (s, s), (s, x1), (y1, s), (y1, x1) of the variance window at `scale` as offsets into
// a sum image and a squared-sum image of the given pitches. A scale of 0 or below changes nothing.
inline void set_variance_corners(MInt32 width, MInt32 height, double scale, MInt32 sumPitch, MInt32 sqPitch,
                                 MInt32* sumCorner, MInt32* sqCorner) {
    if (!(scale > 0)) return;
    const MInt32 s = static_cast<MInt32>(scale + 0.5);
    const MInt32 x1 = static_cast<MInt32>((width - 2) * scale + 0.5) + s;
    const MInt32 y1 = static_cast<MInt32>((height - 2) * scale + 0.5) + s;
    const MInt32 rows[4] = {s, s, y1, y1};
    const MInt32 cols[4] = {s, x1, s, x1};
    for (int i = 0; i < 4; ++i) {
        sumCorner[i] = rows[i] * sumPitch + cols[i];
        sqCorner[i] = rows[i] * sqPitch + cols[i];
    }
}

// The stage layout of a blob, read by two walks of `walk(blob, size, mirror, &stages, &width,
// &height, out)`: one to check the blob and count its stages, one into a list from the pool.
// Null unless the blob is 4-byte aligned, well formed, and, for a mirror blob (a twin given),
// shaped like its twin stage by stage (`sameCounts(layout, twinStage)`).
template <typename Layout, typename Cascade, typename Walk, typename SameCounts>
PoolPtr<Layout> read_stage_layout(MHandle mem, const Cascade* twin, const MUInt8* blob, std::size_t size, Walk walk,
                                  SameCounts sameCounts, MInt32& stages, MInt32& width, MInt32& height) {
    if (blob == nullptr || reinterpret_cast<std::uintptr_t>(blob) % 4 != 0) return {};
    const bool mirror = twin != nullptr;
    if (!walk(blob, size, mirror, &stages, &width, &height, nullptr)) return {};
    PoolPtr<Layout> layout(mem, static_cast<std::size_t>(stages));
    if (!layout) return {};
    walk(blob, size, mirror, &stages, &width, &height, layout.get());
    if (mirror) {
        if (twin->stageCount != stages || twin->windowWidth != width || twin->windowHeight != height) return {};
        for (MInt32 s = 0; s < stages; ++s) {
            if (!sameCounts(layout[s], twin->stages[s])) return {};
        }
    }
    return layout;
}

}  // namespace lumelle::detect
