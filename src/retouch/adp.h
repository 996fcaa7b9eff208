// Eye pouch removal: lightens and flattens the pouch under each eye. From the two corners of an
// eye it builds a quadrilateral below the eye, warps the standard pouch mask onto it, and on a
// block pyramid of the pouch area fills the coarse level toward a brightened smooth version of
// itself (never darker) and damps the dark and bright texture blobs of the finer luma levels.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#include <array>

#define LUMELLE_HAVE_ADP 1

using ADP_HANDLE = MHandle;

// Allocates the handle from `mem`. Returns 0, or -201 with *handle null; -2 for a null
// out-parameter.
MRESULT ADP_Init(MHandle mem, ADP_HANDLE* handle);
// Keeps the four eye corners of each face: points 39, 45, 51, 57 of 95-point sets, slots 0, 6,
// 12, 18 of 24-point sets, slots 0, 3, 4, 7 of 16-point sets. Returns 0 (also for null points),
// -2 (null handle, another count), -201 (memory).
MRESULT ADP_SetFeaturePts(ADP_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Removes the pouches of every face whose four corners lie inside its rectangle (other faces are
// skipped); when src and dst are different descriptors the source is copied into dst first. The
// two integers are not used. Returns 0, -2 (null handle or image, no points), -101, -201; a
// failing face ends the call, faces before it stay done.
MRESULT ADP_DePouch(ADP_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst,
                    MInt32 reserved1, MInt32 reserved2);
// Frees the points and the handle; null is ignored.
MVoid ADP_UnInit(ADP_HANDLE handle);

namespace retouch {

// The quadrilateral under one eye from its corners P0, P1: the outer end A, the upper middle C1,
// the inner end B and the lower middle C2 (in the order the template's anchors are matched).
std::array<MPOINT, 4> PouchQuad(MPOINT p0, MPOINT p1);
// Luma and chroma pyramid levels for a pouch rectangle of w x h pixels.
struct PouchLevels {
    MInt32 luma, chroma;
};
PouchLevels PouchLevelsFor(MInt32 w, MInt32 h);
// The brightening table for a mean pouch luma: gamma 0.92 up to 105, 0.88 up to 160, else 0.80.
const std::array<MUInt8, 256>& PouchBoostTable(MInt32 mean);

}  // namespace retouch
