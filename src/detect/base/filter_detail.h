// Internal to the detection base: the row streaming shared by the filters, the corner response
// and the morphology.
//
// A state streams the rows of one image: each source row is copied with replicated left and
// right borders, turned into one row of horizontal results in a ring of kernelHeight + 1 rows,
// and an output row r is made from the rows r - anchorY .. r + lag (lag = kernelHeight - 1 -
// anchorY) once they are in, row indices clamped to the image (replicated top and bottom).
#pragma once

#include "detect/base/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace afdetail {

// What a state filters with (its `operation`).
inline constexpr MInt32 kFamilyTaps = 1;       // separable taps (Sobel, Gaussian)
inline constexpr MInt32 kFamilyBox = 2;        // running box sums
inline constexpr MInt32 kFamilyMorphRect = 3;  // separable min/max over a rectangle
inline constexpr MInt32 kFamilyMorphMask = 4;  // min/max over the members of a mask

inline MInt32 lag(const AfFilterState* s) { return s->kernelHeight - 1 - s->anchorY; }

inline MUInt8* ringRow(const AfFilterState* s, MInt64 i) {
    return s->buffer + static_cast<std::ptrdiff_t>(i % s->bufferRows) * s->bufferStep;
}

// Ring row of source row i clamped to the rows seen so far (and to row 0).
inline MUInt8* clampedRow(const AfFilterState* s, MInt64 i) {
    return ringRow(s, std::clamp<MInt64>(i, 0, s->rowsIn - 1));
}

inline MUInt8** rowPointers(const AfFilterState* s) {
    return reinterpret_cast<MUInt8**>(s->buffer + static_cast<std::ptrdiff_t>(s->bufferRows) * s->bufferStep);
}

// Copies `width` pixels of `channels` T into the state's border row with anchorX pixels of left
// border and kernelWidth - anchorX - 1 of right border, both replicating the edge pixel.
template <typename T>
const T* borderedRow(AfFilterState* s, const T* src) {
    const MInt32 cn = s->channels, w = s->width;
    T* row = reinterpret_cast<T*>(s->borderRow);
    std::memcpy(row + s->anchorX * cn, src, sizeof(T) * static_cast<std::size_t>(w) * cn);
    for (MInt32 x = 0; x < s->anchorX; ++x) {
        for (MInt32 c = 0; c < cn; ++c) row[x * cn + c] = src[c];
    }
    T* right = row + (s->anchorX + w) * cn;
    for (MInt32 x = 0; x < s->kernelWidth - s->anchorX - 1; ++x) {
        for (MInt32 c = 0; c < cn; ++c) right[x * cn + c] = src[(w - 1) * cn + c];
    }
    return row;
}

// Starts a new image when the stage says so; false for a width the state cannot take.
inline bool beginStrip(AfFilterState* s, MInt32 width, MInt32 stage) {
    if (stage == AF_STAGE_WHOLE || stage == AF_STAGE_FIRST) {
        s->rowsIn = s->rowsOut = 0;
        s->width = width;
    }
    return width >= 1 && width <= s->maxWidth && width == s->width;
}

// Takes one source row: `horizontal(src, ringRow)` writes its horizontal results.
template <typename Horizontal>
void pushRow(AfFilterState* s, const MUInt8* src, Horizontal&& horizontal) {
    horizontal(src, ringRow(s, s->rowsIn));
    ++s->rowsIn;
}

inline bool outputReady(const AfFilterState* s) { return s->rowsIn - 1 >= s->rowsOut + lag(s); }

// Makes output row rowsOut: `vertical(rows, out, r)` gets the kernelHeight clamped ring rows.
template <typename Vertical>
void popRow(AfFilterState* s, MUInt8* out, Vertical&& vertical) {
    MUInt8** rows = rowPointers(s);
    const MInt64 r = s->rowsOut;
    for (MInt32 k = 0; k < s->kernelHeight; ++k) rows[k] = clampedRow(s, r - s->anchorY + k);
    vertical(const_cast<const MUInt8**>(rows), out, r);
    ++s->rowsOut;
}

// A whole strip: size->height source rows in, the rows that become ready out (all of them at
// the last stage); size->height becomes the number written.
template <typename Horizontal, typename Vertical>
MInt32 runStrip(AfFilterState* s, const MUInt8* src, MInt32 srcStep, MUInt8* dst, MInt32 dstStep, AfSize* size,
                MInt32 stage, Horizontal&& horizontal, Vertical&& vertical) {
    if (src == nullptr || dst == nullptr || size == nullptr || size->height < 0) return AF_ERR_ARGUMENT;
    if (!beginStrip(s, size->width, stage)) return AF_ERR_ARGUMENT;
    MInt32 written = 0;
    auto emit = [&] {
        popRow(s, dst + static_cast<std::ptrdiff_t>(written) * dstStep, vertical);
        ++written;
    };
    for (MInt32 i = 0; i < size->height; ++i) {
        pushRow(s, src + static_cast<std::ptrdiff_t>(i) * srcStep, horizontal);
        while (outputReady(s)) emit();
    }
    if (stage == AF_STAGE_WHOLE || stage == AF_STAGE_LAST) {
        while (s->rowsOut < s->rowsIn) emit();
    }
    size->height = written;
    return AF_OK;
}

// Running box sums down the columns: the window of output row r is the clamped rows
// r - anchorY .. r + lag; row r's sums are row r-1's plus the entering row less the leaving one.
template <typename H, typename Acc>
void boxColumnSums(const AfFilterState* s, const MUInt8** rows, MInt64 r, Acc* acc) {
    const MInt32 n = s->width * s->channels;
    if (r == 0) {
        std::fill(acc, acc + n, Acc{});
        for (MInt32 k = 0; k < s->kernelHeight; ++k) {
            const H* h = reinterpret_cast<const H*>(rows[k]);
            for (MInt32 i = 0; i < n; ++i) acc[i] += h[i];
        }
        return;
    }
    const H* in = reinterpret_cast<const H*>(rows[s->kernelHeight - 1]);
    const H* out = reinterpret_cast<const H*>(clampedRow(s, r - 1 - s->anchorY));
    for (MInt32 i = 0; i < n; ++i) acc[i] += static_cast<Acc>(in[i]) - static_cast<Acc>(out[i]);
}

// Running box sums along a bordered row of kernelWidth samples per output pixel.
template <typename T, typename Acc, typename H>
void boxRowSums(const AfFilterState* s, const T* row, H* out) {
    const MInt32 cn = s->channels, w = s->width, kw = s->kernelWidth;
    for (MInt32 c = 0; c < cn; ++c) {
        Acc sum{};
        for (MInt32 k = 0; k < kw; ++k) sum += row[k * cn + c];
        out[c] = static_cast<H>(sum);
        for (MInt32 x = 1; x < w; ++x) {
            sum += static_cast<Acc>(row[(x + kw - 1) * cn + c]) - static_cast<Acc>(row[(x - 1) * cn + c]);
            out[x * cn + c] = static_cast<H>(sum);
        }
    }
}

// Exact v / d for d >= 1 and v <= 256 d (a rounded mean of 8-bit values) as a multiplication:
// the reciprocal ceil(2^40 / d) keeps v x reciprocal below 2^49 and overshoots the quotient by
// at most one, which the check takes back.
struct Divider {
    explicit Divider(MUInt32 divisor) : d(divisor), reciprocal(((MUInt64{1} << 40) + divisor - 1) / divisor) {}
    MUInt32 operator()(MUInt32 v) const {
        auto q = static_cast<MUInt32>((static_cast<MUInt64>(v) * reciprocal) >> 40);
        return q - (static_cast<MUInt64>(q) * d > v ? 1 : 0);
    }
    MUInt32 d;
    MUInt64 reciprocal;
};

template <typename T>
T saturate(MInt64 v) {
    return static_cast<T>(std::clamp<MInt64>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// ---- 1-D kernels -----------------------------------------------------------------------------

// Applies one row of taps to n samples at once: at[k] points at the samples (of type S) k -
// size/2 taps from the centre, and `store(i, sum)` takes result i. The fixed 3-tap kernels use their formulas; a
// general kernel sums the centre tap times the centre sample and, for each distance, the tap
// times the sum (symmetric) or the difference (antisymmetric) of the two samples.
template <typename Acc, typename S, typename Tap, typename Store>
void tapRow(MInt32 type, const Tap* taps, MInt32 size, const MUInt8* const* at, MInt32 n, Store&& store) {
    auto v = [](const MUInt8* p, MInt32 i) { return static_cast<Acc>(reinterpret_cast<const S*>(p)[i]); };
    switch (type) {
        case AF_KERNEL_SMOOTH_1_2_1:
            for (MInt32 i = 0; i < n; ++i) store(i, v(at[0], i) + 2 * v(at[1], i) + v(at[2], i));
            return;
        case AF_KERNEL_DIFF_M1_0_1:
            for (MInt32 i = 0; i < n; ++i) store(i, v(at[2], i) - v(at[0], i));
            return;
        case AF_KERNEL_DIFF2_1_M2_1:
            for (MInt32 i = 0; i < n; ++i) store(i, v(at[0], i) - 2 * v(at[1], i) + v(at[2], i));
            return;
        case AF_KERNEL_SCHARR_3_10_3:
            for (MInt32 i = 0; i < n; ++i) store(i, 3 * (v(at[0], i) + v(at[2], i)) + 10 * v(at[1], i));
            return;
        default:
            break;
    }
    const MInt32 c = size / 2;
    const bool odd = (type & AF_KERNEL_ASYMMETRIC) != 0;
    for (MInt32 i = 0; i < n; ++i) {
        Acc sum = odd ? Acc{} : static_cast<Acc>(taps[c]) * v(at[c], i);
        for (MInt32 d = 1; d <= c; ++d) {
            const Acc tap = static_cast<Acc>(taps[c + d]);
            sum += odd ? tap * (v(at[c + d], i) - v(at[c - d], i)) : tap * (v(at[c + d], i) + v(at[c - d], i));
        }
        store(i, sum);
    }
}

// A symmetric float kernel over n samples, one distance at a time so that the loops vectorise;
// each result is summed in the same order as tapRow's.
inline void symmetricRow(const MFloat* taps, MInt32 size, const MUInt8* const* at, MInt32 n, MFloat* out) {
    const MInt32 c = size / 2;
    const MFloat centre = taps[c];
    const auto* mid = reinterpret_cast<const MFloat*>(at[c]);
    for (MInt32 i = 0; i < n; ++i) out[i] = centre * mid[i];
    for (MInt32 d = 1; d <= c; ++d) {
        const MFloat tap = taps[c + d];
        const auto* right = reinterpret_cast<const MFloat*>(at[c + d]);
        const auto* left = reinterpret_cast<const MFloat*>(at[c - d]);
        for (MInt32 i = 0; i < n; ++i) out[i] += tap * (right[i] + left[i]);
    }
}

inline MInt32 hType(const AfFilterState* s) { return s->kernelType & 0xFF; }
inline MInt32 vType(const AfFilterState* s) { return (s->kernelType >> 8) & 0xFF; }

// Pointers to the samples of each horizontal tap of a bordered row (the state keeps room for
// kernelWidth of them behind the row pointers).
template <typename T>
const MUInt8* const* horizontalTaps(const AfFilterState* s, const T* bordered) {
    MUInt8** at = rowPointers(s) + s->bufferRows;
    const auto* bytes = reinterpret_cast<const MUInt8*>(bordered);
    for (MInt32 k = 0; k < s->kernelWidth; ++k) {
        at[k] = const_cast<MUInt8*>(bytes) + static_cast<std::ptrdiff_t>(k) * s->channels * static_cast<std::ptrdiff_t>(sizeof(T));
    }
    return at;
}

// Sobel rows: 8-bit source row into 32-bit horizontal results, and kernelHeight of those into
// one 16-bit output row (saturated).
inline void sobelHorizontal(AfFilterState* s, const MUInt8* in, MUInt8* ring) {
    const MUInt8* const* at = horizontalTaps(s, borderedRow(s, in));
    auto* h = reinterpret_cast<MInt32*>(ring);
    tapRow<MInt32, MUInt8>(hType(s), static_cast<const MInt32*>(s->hKernel), s->kernelWidth, at, s->width,
                           [h](MInt32 i, MInt32 v) { h[i] = v; });
}

inline void sobelVertical(const AfFilterState* s, const MUInt8** rows, MUInt8* out) {
    auto* o = reinterpret_cast<MInt16*>(out);
    tapRow<MInt64, MInt32>(vType(s), static_cast<const MInt32*>(s->vKernel), s->kernelHeight, rows, s->width,
                           [o](MInt32 i, MInt64 v) { o[i] = saturate<MInt16>(v); });
}

// Float box rows: running sums along the row, then down the columns, scaled by 1 / divisor
// unless the divisor is 1.
inline void boxHorizontal32f(AfFilterState* s, const MUInt8* in, MUInt8* ring) {
    boxRowSums<MFloat, double>(s, borderedRow(s, reinterpret_cast<const MFloat*>(in)), reinterpret_cast<MFloat*>(ring));
}

inline void boxVertical32f(const AfFilterState* s, const MUInt8** rows, MUInt8* out, MInt64 r) {
    auto* acc = static_cast<double*>(s->accum);
    boxColumnSums<MFloat>(s, rows, r, acc);
    const bool scaled = std::fabs(s->divisor - 1.0) >= 1e-5;
    const double scale = 1.0 / s->divisor;
    auto* o = reinterpret_cast<MFloat*>(out);
    const MInt32 n = s->width * s->channels;
    for (MInt32 i = 0; i < n; ++i) o[i] = static_cast<MFloat>(scaled ? acc[i] * scale : acc[i]);
}

}  // namespace afdetail
