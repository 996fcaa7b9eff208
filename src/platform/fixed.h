// Fixed-point helpers shared by the engines: 32-bit two's-complement arithmetic made explicit
// (the engines compute in 32 bits and let some sums wrap; these give that wrap without signed
// overflow), and the exact integer square root.
#pragma once

#include "platform/mtypes.h"

namespace lumelle {

// Two's-complement wrap of a wider value into 32 bits, as 32-bit hardware arithmetic would give.
constexpr MInt32 wrap32(MInt64 v) { return static_cast<MInt32>(static_cast<MUInt32>(static_cast<MUInt64>(v))); }
constexpr MInt32 mul32(MInt32 a, MInt32 b) { return static_cast<MInt32>(static_cast<MUInt32>(a) * static_cast<MUInt32>(b)); }
constexpr MInt32 add32(MInt32 a, MInt32 b) { return static_cast<MInt32>(static_cast<MUInt32>(a) + static_cast<MUInt32>(b)); }

// floor(sqrt(v)), exactly, for every unsigned value: the digit-by-digit method, two bits of v a
// step (65535 for 0xFFFFFFFF).
template <typename T>
constexpr T isqrt(T v) {
    constexpr int kSteps = static_cast<int>(sizeof(T) * 4);
    constexpr int kTop = static_cast<int>(sizeof(T) * 8) - 2;
    T root = 0, rem = 0;
    for (int i = 0; i < kSteps; ++i) {
        rem = static_cast<T>((rem << 2) | (v >> kTop));
        v = static_cast<T>(v << 2);
        root = static_cast<T>(root << 1);
        const T trial = static_cast<T>((root << 1) | 1);
        if (rem >= trial) {
            rem = static_cast<T>(rem - trial);
            root = static_cast<T>(root | 1);
        }
    }
    return root;
}

}  // namespace lumelle
