// Test helper: small images made by the tests, with matrix views over them.
#pragma once

#include "detect/base/image.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

// An image of T with `channels` interleaved channels and a row pitch of `padding` extra
// elements, so that code which confuses width and pitch shows.
template <typename T>
struct TestImage {
    MInt32 width = 0, height = 0, channels = 1, stride = 0;  // stride in elements
    std::vector<T> px;

    TestImage() = default;
    TestImage(MInt32 w, MInt32 h, MInt32 cn = 1, MInt32 padding = 3)
        : width(w), height(h), channels(cn), stride(w * cn + padding),
          px(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h) + 1, T{}) {}

    T& at(MInt32 x, MInt32 y, MInt32 c = 0) {
        return px[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels + c];
    }
    T at(MInt32 x, MInt32 y, MInt32 c = 0) const {
        return px[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels + c];
    }
    // Replicated border: coordinates outside take the nearest edge pixel.
    T clamped(MInt32 x, MInt32 y, MInt32 c = 0) const {
        return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
    }
    MInt32 stepBytes() const { return stride * static_cast<MInt32>(sizeof(T)); }
    MUInt8* bytes() { return reinterpret_cast<MUInt8*>(px.data()); }

    AfMat view(MInt32 depthCode) {
        AfMat m;
        afInitMatHeader(&m, height, width, AF_MAKETYPE(depthCode, channels), px.data(), stepBytes());
        return m;
    }
    bool sameContent(const TestImage& o) const {
        for (MInt32 y = 0; y < height; ++y) {
            for (MInt32 x = 0; x < width * channels; ++x) {
                if (px[static_cast<std::size_t>(y) * stride + x] != o.px[static_cast<std::size_t>(y) * o.stride + x]) return false;
            }
        }
        return true;
    }
};

using Gray8 = TestImage<MUInt8>;

template <typename T>
void fillRandom(TestImage<T>& im, std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& v : im.px) v = static_cast<T>(d(rng));
}
