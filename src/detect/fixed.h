// Small views and fixed-point helpers shared by the face detector's modules.
#pragma once

#include "platform/fixed.h"
#include "platform/mtypes.h"

#include <cstdint>

namespace lumelle::detect {

// An 8-bit, one-channel image: pixel pointer plus width, height and row pitch in bytes.
struct Plane8 {
    MUInt8* data = nullptr;
    MInt32 width = 0;
    MInt32 height = 0;
    MInt32 pitch = 0;
    MUInt8* row(MInt32 y) const { return data + static_cast<std::ptrdiff_t>(y) * pitch; }
};

// The detector computes in 32 bits with two's complement wrap: the platform's explicit wraps.
using lumelle::add32;
using lumelle::mul32;
using lumelle::wrap32;

// Q10 scaling of a window coordinate: 1024 is 1.0, rounded to the nearest pixel.
inline MInt32 q10_scale(MInt32 q, MInt32 v) { return (q * v + 512) >> 10; }

// Weak classifier bin of the look-up-table cascades: the normalised feature value, offset and
// scaled into one of 48 bins. Products wrap at 32 bits as the trained bin words expect.
inline MInt32 lut_bin(MInt32 value, MInt32 inv, MInt32 bias, MInt32 k) {
    MInt32 t = add32(mul32(value, inv), bias) >> 14;
    MInt32 bin = add32(mul32(t, k), 0x100000) >> 21;
    if (bin < 0) return 0;
    if (bin > 47) return 47;
    return bin;
}

}  // namespace lumelle::detect
