#include "detect/base/isqrt.h"

namespace {

// floor(sqrt(v)) by the digit-by-digit method, two bits of v per step, high bits first.
template <typename T>
T digit_sqrt(T v) {
    constexpr int kSteps = static_cast<int>(sizeof(T) * 4);
    constexpr int kTop = static_cast<int>(sizeof(T) * 8) - 2;
    T root = 0, rem = 0;
    for (int i = 0; i < kSteps; ++i) {
        rem = (rem << 2) | (v >> kTop);
        v <<= 2;
        root <<= 1;
        const T trial = (root << 1) | 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    return root;
}

}  // namespace

MUInt32 afSqrt64(MUInt64 v) { return static_cast<MUInt32>(digit_sqrt(v)); }

MUInt32 afSqrt32(MUInt32 v) { return digit_sqrt(v); }
