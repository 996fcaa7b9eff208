// Plane geometry of the planar layouts, shared by the image operations and the image pyramid.
// Internal to the toolkit.
#pragma once

#include "imagekit/types.h"

namespace imagekit_detail {

// How a planar layout splits into planes: chroma planes are `chromaW` x `chromaH` samples with
// pixel offsets divided by `divX`, `divY`; two-plane layouts interleave U and V in plane 1, which
// then has plane 0's pitch.
struct PlanarShape {
    MInt32 planes = 0;
    MInt32 chromaW = 0;
    MInt32 chromaH = 0;
    MInt32 divX = 1;
    MInt32 divY = 1;
    bool interleaved = false;
};

// False for a planar format whose layout the toolkit does not know.
inline bool PlanarShapeOf(MUInt32 format, MInt32 w, MInt32 h, PlanarShape& s) {
    if (FmtChannels(format) == 1) {
        s = {1, 0, 0, 1, 1, false};
        return true;
    }
    if (FmtChannels(format) != 3) return false;
    switch (FmtFamily(format)) {
    case 0x00000000u: s = {3, w, h, 1, 1, false}; return true;
    case 0x20000000u: s = {3, w / 2, h, 2, 1, false}; return true;
    case 0x25000000u: s = {2, w, h, 1, 1, true}; return true;
    case 0x40000000u: s = {3, w / 2, h / 2, 2, 2, false}; return true;
    case 0x41000000u:
    case 0x42000000u: s = {2, w, h / 2, 1, 2, true}; return true;
    default: return false;
    }
}

struct PlaneDesc {
    MUInt8* ptr = nullptr;
    MInt32 pitch = 0;   // samples
    MInt32 width = 0;   // samples
    MInt32 height = 0;
};

struct PlaneList {
    MInt32 count = 0;
    PlaneDesc p[3];
};

}  // namespace imagekit_detail
