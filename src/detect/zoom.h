// Gray zoom and colour mask: the face search's 8-bit working image and the half-size mask of
// the places where a face centre may lie, built from the photo's planes.
#pragma once

#include "detect/fixed.h"

namespace lumelle::detect {

// Bilinear zoom of an 8-bit plane (srcW × srcH at srcPitch, rows `rowStride` pitches apart) into
// `dst` with the 16.16 source step `step`. Positions start half a step in; samples past the
// last row or column repeat it, nothing outside the plane is read.
void zoom_bilinear(const MUInt8* src, MInt32 srcW, MInt32 srcH, MInt32 srcPitch, MInt32 rowStride, const Plane8& dst,
                   MUInt32 step);

// Colour mask of `mask` size from the two chroma planes a (Cb) and b (Cr), sampled bilinearly
// on the mask's grid with `step`: 1 where a face centre may lie (skin-like or neutral colour),
// 0 elsewhere. The chroma planes are cw × ch at their pitches, rows `rowStride` pitches apart.
void colour_mask(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch, MInt32 cw, MInt32 ch,
                 MInt32 rowStride, const Plane8& mask, MUInt32 step);

// The mask rule for one chroma pair: true keeps the place.
inline bool skin_or_neutral(MInt32 a, MInt32 b) {
    return !(1816 * a - 1437 * b > 48512 || 1437 * b + 587 * a < 254847);
}

}  // namespace lumelle::detect
