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
}  // namespace

bool GaussFilter1(const Plane8& src, const Plane8& dst, MInt32 taps, const MInt32* kernel) {
    const MInt32 w = src.width, h = src.height, k = taps / 2;
    if (w < 1 || h < 1) return true;
    // The horizontal pass goes to a temporary image from the C heap, not the caller's pool.
    auto tmp = heap_array<MUInt8>(static_cast<std::size_t>(w) * h);
    if (!tmp) return false;
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = src.row(y);
        MUInt8* t = tmp.get() + static_cast<std::ptrdiff_t>(y) * w;
        for (MInt32 x = 0; x < w; ++x) {
            MInt32 sum = 0;
            for (MInt32 i = 0; i < taps; ++i) sum += kernel[i] * s[std::clamp(x - k + i, 0, w - 1)];
            t[x] = static_cast<MUInt8>(sum >> 11);
        }
    }
    for (MInt32 y = 0; y < h; ++y) {
        MUInt8* d = dst.row(y);
        for (MInt32 x = 0; x < w; ++x) {
            MInt32 sum = 0;
            for (MInt32 i = 0; i < taps; ++i) {
                sum += kernel[i] * tmp[static_cast<std::size_t>(std::clamp(y - k + i, 0, h - 1)) * w + x];
            }
            d[x] = static_cast<MUInt8>(sum >> 11);
        }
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
    auto value = heap_array<float>(static_cast<std::size_t>(w) * h, true);
    if (!value) return false;
    float M = 0.0f;
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* b = B.row(y);
        const MUInt8* c = C.row(y);
        float* v = value.get() + static_cast<std::ptrdiff_t>(y) * w;
        for (MInt32 x = 0; x < w; ++x) {
            const float d = static_cast<float>(b[x] - c[x]) / 255.0f;
            v[x] = d != 0.0f ? static_cast<float>(b[x] + std::pow(static_cast<double>(std::fabs(d)), 0.75))
                             : static_cast<float>(b[x]);
            M = std::max(M, v[x]);
        }
    }
    for (MInt32 y = 0; y < h; ++y) {
        const float* v = value.get() + static_cast<std::ptrdiff_t>(y) * w;
        MUInt8* d = dst.row(y);
        // A tone-mapped image that is black everywhere has no maximum to scale by: it stays black.
        for (MInt32 x = 0; x < w; ++x) d[x] = M > 0.0f ? static_cast<MUInt8>(static_cast<MInt32>(v[x] / M * 255.0f)) : 0;
    }
    return true;
}

}  // namespace lumelle::detect
