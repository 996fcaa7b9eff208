// Scoped toolkit records for the engines: an image pyramid block, a mask and an image that give
// their memory back to the caller's pool when they leave scope.
#pragma once

#include "imagekit/image.h"
#include "imagekit/image_pyramid.h"
#include "imagekit/mask.h"

namespace retouch {

struct ScopedPyramid {
    MHandle mem;
    ImagePyramidBlock ipb{};
    explicit ScopedPyramid(MHandle m) : mem(m) {}
    ScopedPyramid(const ScopedPyramid&) = delete;
    ScopedPyramid& operator=(const ScopedPyramid&) = delete;
    ~ScopedPyramid() { IPB_Release(mem, &ipb); }
    ChunkBlock& gauss(MInt32 plane, MInt32 level) { return ipb.pyramids[plane].gauss[level]; }
    ChunkBlock& detail(MInt32 plane, MInt32 level) { return ipb.pyramids[plane].detail[level]; }
};

struct ScopedMask {
    MHandle mem;
    MASK m{};
    explicit ScopedMask(MHandle h) : mem(h) {}
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;
    ~ScopedMask() { MaskRelease(mem, &m); }
    MRESULT create(MInt32 w, MInt32 h) { return MaskCreate(mem, &m, w, h); }
};

struct ScopedImage {
    MHandle mem;
    InteriorImage img{};
    explicit ScopedImage(MHandle h) : mem(h) {}
    ScopedImage(const ScopedImage&) = delete;
    ScopedImage& operator=(const ScopedImage&) = delete;
    ~ScopedImage() { ImgRelease(mem, &img); }
};

// The first sample of a bordered block's valid area.
inline MUInt8* ValidData(const ExtBlock& b) {
    return b.data + (static_cast<std::ptrdiff_t>(b.border.top) * b.pitch + b.border.left) * KindBytes(b.kind);
}
inline MInt32 ValidWidth(const ExtBlock& b) { return b.width - b.border.left - b.border.right; }
inline MInt32 ValidHeight(const ExtBlock& b) { return b.height - b.border.top - b.border.bottom; }

}  // namespace retouch
