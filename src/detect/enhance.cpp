#include "detect/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace lumelle::detect {

const MInt32 afGaussian[27] = {5,   9,   14,  22,  32,  45,  61, 80, 99, 119, 137, 151, 161, 164,
                               161, 151, 137, 119, 99, 80, 61, 45, 32, 22,  14,  9,   5};
const MInt32 afGaussian2[21] = {22,  33,  47,  63,  82,  102, 123, 141, 156, 166, 169,
                                166, 156, 141, 123, 102, 82,  63,  47,  33,  22};

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
HeapPtr<T> heap_array(std::size_t n, bool zero = false) {
    return HeapPtr<T>(static_cast<T*>(zero ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T))));
}
// acc[x] += weight × row[x]: the inner step of both filter passes. The rows never overlap the
// sums, and with a weight of 0..256 every product fits 16 bits, which lets the compiler vectorise
// the loop with 16-bit multiplies.
void accumulate(MInt32* __restrict acc, const MUInt8* __restrict row, MInt32 weight, MInt32 n) {
    if (weight >= 0 && weight <= 256) {
        const auto w16 = static_cast<MUInt16>(weight);
        for (MInt32 x = 0; x < n; ++x) acc[x] += static_cast<MUInt16>(w16 * row[x]);
    } else {
        for (MInt32 x = 0; x < n; ++x) acc[x] += weight * row[x];
    }
}
}  // namespace

bool GaussFilter1(const Plane8& src, const Plane8& dst, MInt32 taps, const MInt32* kernel) {
    const MInt32 w = src.width, h = src.height, k = taps / 2;
    if (w < 1 || h < 1) return true;
    // Scratch from the C heap, not the caller's pool: the horizontal result, one padded source row
    // (borders replicated) and one row of 32-bit sums.
    auto tmp = heap_array<MUInt8>(static_cast<std::size_t>(w) * h);
    auto pad = heap_array<MUInt8>(static_cast<std::size_t>(w + taps));
    auto acc = heap_array<MInt32>(static_cast<std::size_t>(w));
    if (!tmp || !pad || !acc) return false;
    MInt32* a = acc.get();
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = src.row(y);
        MUInt8* p = pad.get();
        for (MInt32 i = 0; i < w + taps - 1; ++i) p[i] = s[std::clamp(i - k, 0, w - 1)];
        std::fill(a, a + w, 0);
        for (MInt32 i = 0; i < taps; ++i) accumulate(a, p + i, kernel[i], w);
        MUInt8* t = tmp.get() + static_cast<std::ptrdiff_t>(y) * w;
        for (MInt32 x = 0; x < w; ++x) t[x] = static_cast<MUInt8>(a[x] >> 11);
    }
    // Vertical pass row by row: each output row accumulates its taps' rows, clamped at the edges.
    for (MInt32 y = 0; y < h; ++y) {
        std::fill(a, a + w, 0);
        for (MInt32 i = 0; i < taps; ++i) {
            accumulate(a, tmp.get() + static_cast<std::ptrdiff_t>(std::clamp(y - k + i, 0, h - 1)) * w, kernel[i], w);
        }
        MUInt8* d = dst.row(y);
        for (MInt32 x = 0; x < w; ++x) d[x] = static_cast<MUInt8>(a[x] >> 11);
    }
    return true;
}

bool DynamicRC(const Plane8& src, MUInt8* scratch, const Plane8& dst, const MUInt8* table) {
    const MInt32 w = src.width, h = src.height;
    if (w < 1 || h < 1) return true;
    const Plane8 A{scratch, w, h, src.pitch};
    const Plane8 B{scratch + static_cast<std::ptrdiff_t>(h) * src.pitch, w, h, src.pitch};
    if (!GaussFilter1(src, A, 27, afGaussian)) return false;
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = src.row(y);
        const MUInt8* a = A.row(y);
        MUInt8* b = B.row(y);
        for (MInt32 x = 0; x < w; ++x) b[x] = table[a[x] * 256 + s[x]];
    }
    // The detail smoothing reuses the local-mean plane.
    const Plane8& C = A;
    if (!GaussFilter1(B, C, 21, afGaussian2)) return false;
    // |B - C| / 255 takes 256 values: their powers are taken once, exactly as per pixel.
    float lift[256];
    for (int i = 0; i < 256; ++i) {
        const float d = static_cast<float>(i) / 255.0f;
        lift[i] = static_cast<float>(std::pow(static_cast<double>(d), 0.75));
    }
    // The tone-mapped value of a pixel, taken twice (for the maximum, then for the output) rather
    // than kept in a plane of floats: the same expression gives the same value both times.
    auto value = [&lift](MUInt8 b, MUInt8 c) {
        const int diff = std::abs(b - c);
        return diff != 0 ? static_cast<float>(b) + lift[diff] : static_cast<float>(b);
    };
    float M = 0.0f;
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* b = B.row(y);
        const MUInt8* c = C.row(y);
        for (MInt32 x = 0; x < w; ++x) M = std::max(M, value(b[x], c[x]));
    }
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* b = B.row(y);
        const MUInt8* c = C.row(y);
        MUInt8* d = dst.row(y);
        // A tone-mapped image that is black everywhere has no maximum to scale by: it stays black.
        for (MInt32 x = 0; x < w; ++x)
            d[x] = M > 0.0f ? static_cast<MUInt8>(static_cast<MInt32>(value(b[x], c[x]) / M * 255.0f)) : 0;
    }
    return true;
}

}  // namespace lumelle::detect
