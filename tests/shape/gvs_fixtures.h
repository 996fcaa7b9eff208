// Fixtures of the searchers' tests and benchmarks: textured YUYV photos, model files with chosen
// bins, pools and the four-searcher chain as the facade runs it.
#pragma once

#include "platform/pool_ptr.h"
#include "shape/gvs.h"

#include <array>
#include <cstring>
#include <vector>

namespace gvs_test {

// A packed YUYV photo whose luma is a smooth pattern with a fixed pseudo-random grain.
struct YuyvPhoto {
    MInt32 width, height;
    std::vector<MUInt8> bytes;
    YuyvPhoto(MInt32 w, MInt32 h, unsigned seed = 7) : width(w), height(h), bytes(2 * std::size_t(w) * h) {
        unsigned state = seed;
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) {
                state = state * 1664525u + 1013904223u;
                const int v = 128 + int(60 * ((x / 7 + y / 5) % 3 - 1)) + int(state >> 28) - 8;
                bytes[2 * (std::size_t(y) * w + x)] = MUInt8(v);
                bytes[2 * (std::size_t(y) * w + x) + 1] = 128;
            }
    }
    GVS_IMAGE image() { return {0x501, bytes.data(), width, height, 2 * width}; }
};

// A model file of the minimum length, every byte zero.
inline std::vector<MUInt8> emptyModelFile() { return std::vector<MUInt8>(kGvsModelFileMinBytes, 0); }

// Sets every bin of a section to `value`.
inline void fillBins(std::vector<MUInt8>& blob, const GvsModelSection& section, MInt16 value) {
    for (std::size_t at = section.offset; at + 1 < section.offset + section.bytes; at += 2) {
        blob[at] = MUInt8(MUInt16(value) & 0xFF);
        blob[at + 1] = MUInt8(MUInt16(value) >> 8);
    }
}

struct Face {
    MInt32 x, y, w, h;
};

struct ChainResult {
    MInt32 code = 0;
    int failedAt = -1;  // searcher that returned non-zero: 0 global, 1 left, 2 right, 3 mouth
    std::array<MPOINT, kGvsGlobalPoints> points{};
};

// Global, left eye, right eye, mouth, each created, used once and released, as the facade does.
// `cloud` (95 points, copied) may be null.
inline ChainResult runChain(MHandle mem, const MUInt8* blob, GVS_IMAGE image, Face f, MInt32 cloudFlag,
                            const MPOINT* cloud = nullptr, const GVS_SEARCHPARAM* settings = nullptr) {
    ChainResult r;
    std::array<MPOINT, kGvsGlobalPoints> cloudCopy{};
    if (cloud != nullptr) std::memcpy(cloudCopy.data(), cloud, sizeof(cloudCopy));
    using Create = GVS_HANDLE (*)(MHandle, const MUInt8*);
    using Release = MVoid (*)(GVS_HANDLE*, MHandle);
    {
        GVS_HANDLE h = gvs_create_global(mem, blob);
        if (h == nullptr) return r.code = -1, r.failedAt = 0, r;
        r.code = gvs_search_global(h, mem, &image, f.x, f.y, f.w, f.h, r.points.data(), settings, 0, cloudCopy.data(),
                                   cloudFlag);
        gvs_release_global(&h, mem);
        if (r.code != 0) return r.failedAt = 0, r;
    }
    using Search = MInt32 (*)(GVS_HANDLE, MHandle, const GVS_IMAGE*, MInt32, MInt32, MInt32, MInt32, MPOINT*,
                              const GVS_SEARCHPARAM*, MInt32, MInt32);
    const struct {
        Create create;
        Search search;
        Release release;
    } rest[] = {{gvs_create_lefteye, gvs_search_lefteye, gvs_release_lefteye},
                {gvs_create_righteye, gvs_search_righteye, gvs_release_righteye},
                {gvs_create_mouth, gvs_search_mouth, gvs_release_mouth}};
    for (int i = 0; i < 3; ++i) {
        GVS_HANDLE h = rest[i].create(mem, blob);
        if (h == nullptr) return r.code = -1, r.failedAt = i + 1, r;
        r.code = rest[i].search(h, mem, &image, f.x, f.y, f.w, f.h, r.points.data(), settings, 0, cloudFlag);
        rest[i].release(&h, mem);
        if (r.code != 0) return r.failedAt = i + 1, r;
    }
    return r;
}

}  // namespace gvs_test
