// Shine removal: finds the face's skin at a reduced scale, marks skin brighter than the skin's
// mean as shine candidates, splits large candidate areas by brightness, keeps the areas enclosed
// by skin and brighter than their rim, and in each pulls the luma toward the skin's mean, bridges
// the chroma across it and limits the luma texture. The mouth is left alone.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#define LUMELLE_HAVE_AAS 1

using AAS_HANDLE = MHandle;

// Allocates the handle from `mem` (level 50). Returns 0, or -201 with *handle null; -2 for a null
// out-parameter.
MRESULT AAS_Init(MHandle mem, AAS_HANDLE* handle);
// Keeps the four mouth points of each face (points 75, 78, 81, 84 of 95-point sets, slots 8-11
// of 16-point sets; of 4-point sets the face's points 2 and 3 become its first two). The array
// grows when a later call brings more faces. Returns 0, -2 (null handle or points, another
// count), -201 (memory; the points kept before stay).
MRESULT AAS_SetFeaturePts(AAS_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Copies `src` into `dst`, then removes the shine of every face of the record that has points.
// Returns 0, -2 (null handle, image or face record, no points), -101, -201; a failing face ends
// the call, faces before it stay done.
MRESULT AAS_Antishine(AAS_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst);
// Frees the points and the handle; null is ignored.
MVoid AAS_UnInit(AAS_HANDLE handle);

namespace retouch {
// Mask values of the shine search.
inline constexpr MUInt8 kShineSkin = 128;
inline constexpr MUInt8 kShineCandidate = 246;
inline constexpr MUInt8 kShineDone = 244;
}  // namespace retouch
