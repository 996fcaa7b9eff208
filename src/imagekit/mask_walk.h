// Internal helpers shared by the mask operations: pixel access, the three-byte working image's
// pixels as packed colours, a stack entry of the region walks, and a mask that frees itself.
#pragma once

#include "imagekit/mask.h"
#include "imagekit/types.h"

namespace imagekit_detail {

struct WalkPoint {
    MInt32 x, y;
};

inline MUInt8* MaskAt(const MASK* m, MInt32 x, MInt32 y) {
    return m->data + static_cast<std::ptrdiff_t>(y) * m->pitch + x;
}

// A pixel of a three-byte Y U V working image as 0x00YYUUVV.
inline MUInt32 WorkPixel(const InteriorImage* w, MInt32 x, MInt32 y) {
    const MUInt8* p = w->data + static_cast<std::ptrdiff_t>(y) * w->pitch[0] + 3 * x;
    return MUInt32{p[0]} << 16 | MUInt32{p[1]} << 8 | p[2];
}

// A mask of the given size from the memory manager, released with the scope; `ok` is false when
// it could not be made.
struct ScopedMask {
    MHandle mem;
    MASK m{};
    bool ok;
    ScopedMask(MHandle h, MInt32 w, MInt32 hgt, bool clear) : mem(h), ok(MaskCreate(h, &m, w, hgt) == kIkOk) {
        if (ok && clear) MaskSet(&m, 0);
    }
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;
    ~ScopedMask() { MaskRelease(mem, &m); }
};

}  // namespace imagekit_detail
