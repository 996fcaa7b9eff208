// Small helpers shared by the smile detector's modules: an 8-bit image view and the explicit
// 32-bit wrap that the fixed-point steps rely on.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

namespace lumelle::smile {

// An 8-bit, one-channel image: pixel pointer, width, height and row pitch in bytes.
struct GrayView {
    MUInt8* data = nullptr;
    MInt32 width = 0;
    MInt32 height = 0;
    MInt32 pitch = 0;
    MUInt8* row(MInt32 y) const { return data + static_cast<std::ptrdiff_t>(y) * pitch; }
};

// Two's complement wrap to 32 bits, defined for every input.
inline MInt32 wrap32(MInt64 v) { return static_cast<MInt32>(static_cast<MUInt32>(static_cast<MUInt64>(v))); }
inline MInt32 mul32(MInt32 a, MInt32 b) {
    return static_cast<MInt32>(static_cast<MUInt32>(a) * static_cast<MUInt32>(b));
}
inline MInt32 add32(MInt32 a, MInt32 b) {
    return static_cast<MInt32>(static_cast<MUInt32>(a) + static_cast<MUInt32>(b));
}

// Size of the mouth patch that every cascade scans.
inline constexpr MInt32 kPatchWidth = 48;
inline constexpr MInt32 kPatchHeight = 38;

}  // namespace lumelle::smile
