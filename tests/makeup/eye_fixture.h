// What the eye layers' tests add to the makeup fixture (face_fixture.h): RGB copies, enlarged
// before/after pictures and per-pixel changes.
#pragma once

#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace lumelle::test {

// RGB bytes of a YUYV picture.
inline std::vector<MByte> RgbOf(const std::vector<MByte>& yuyv, MInt32 w, MInt32 h) {
    std::vector<MByte> rgb(static_cast<std::size_t>(3 * w * h));
    YUYVIMG2BGR(yuyv.data(), 2 * w, rgb.data(), 3 * w, w, h);
    for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

// Before | after side by side, `zoom` times enlarged (nearest pixel), as a PNG.
inline bool WriteBeforeAfter(const std::filesystem::path& file, const std::vector<MByte>& beforeRgb,
                             const std::vector<MByte>& afterRgb, MInt32 w, MInt32 h, int zoom = 1) {
    const MInt32 W = 2 * w * zoom, H = h * zoom;
    std::vector<MByte> out(static_cast<std::size_t>(3 * W * H));
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const bool right = x >= w * zoom;
            const MInt32 sx = (right ? x - w * zoom : x) / zoom, sy = y / zoom;
            const MByte* s = &(right ? afterRgb : beforeRgb)[static_cast<std::size_t>(3 * (sy * w + sx))];
            std::memcpy(&out[static_cast<std::size_t>(3 * (y * W + x))], s, 3);
        }
    return WriteRgbPng(file, out.data(), W, H);
}

// Per-pixel largest change of luma or chroma between two YUYV pictures.
inline std::vector<int> ChangeOf(const std::vector<MByte>& before, const std::vector<MByte>& after) {
    std::vector<int> d(before.size() / 2);
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = std::max(std::abs(int(after[2 * i]) - int(before[2 * i])), std::abs(int(after[2 * i + 1]) - int(before[2 * i + 1])));
    return d;
}

}  // namespace lumelle::test
