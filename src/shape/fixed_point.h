// Integer helpers of the shape alignment's fixed-point code.
//
// The classifier and resampling paths mix 16.16 positions, Q10 weights and 32-bit sums that are
// allowed to wrap (an integral image of squares over a 200x200 patch passes 2^31, while every
// window difference taken from it fits). These helpers make each wrap and each float-to-integer
// conversion explicit and free of undefined behaviour.
#pragma once

#include "platform/fixed.h"
#include "platform/mtypes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace shape_fx {

// Largest element count of one record (image pixels, model table cells, shape-set points). Far
// beyond any patch or model, and small enough that no byte count derived from it can overflow.
inline constexpr MUInt64 kMaxRecordElements = MUInt64{1} << 30;

// Whether a record of a x b elements (both non-negative) stays within kMaxRecordElements.
constexpr bool elementsFit(MInt64 a, MInt64 b) {
    return a >= 0 && b >= 0 && static_cast<MUInt64>(a) * static_cast<MUInt64>(b) <= kMaxRecordElements;
}

// Byte counts of records laid out piece after piece keep every piece on an 8-byte boundary.
constexpr std::size_t align8(std::size_t v) { return (v + 7) & ~std::size_t{7}; }

// Two's-complement wrap of a wider value into 32 bits, as 32-bit hardware arithmetic would give.
using lumelle::wrap32;

// Truncation toward zero to i32 that saturates instead of overflowing; NaN gives 0. For every
// value inside the i32 range this equals the plain C conversion.
inline MInt32 truncToI32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<MInt32>::max();
    if (v <= -2147483648.0) return std::numeric_limits<MInt32>::min();
    return static_cast<MInt32>(v);
}

// The same toward i64, for the resampler's 16.16 parameters.
inline MInt64 truncToI64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<MInt64>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<MInt64>::min();
    return static_cast<MInt64>(v);
}

// A coordinate truncated toward zero to a whole number and kept as f32, as the unweighted shape
// fit reads its points. Same result as a round trip through i32 for every coordinate that fits.
inline MFloat truncCoord(MFloat v) { return std::trunc(v); }

}  // namespace shape_fx
