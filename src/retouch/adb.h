// Deblemish: removes spots and small blemishes from the skin of every face, in place.
// The handle and its point sets are built (deblemish.cpp); the detection and fill pipeline and
// ADB_Deblemish are not yet, so the facade skips the engine until this header declares
// LUMELLE_HAVE_ADB. Its plane operations (retouch/plane_ops.h), the smart clone
// (retouch/smart_clone.h) and the Poisson solver (retouch/poisson.h) are built.
#pragma once

#include "retouch/skin_frame.h"

#include <span>

using ADB_HANDLE = MHandle;

// Allocates and zeroes the handle from `mem`. `flags & 15` == 2 selects the face-rectangle mode
// (the facade passes 0x21, which does not). Returns 0 or -201.
MRESULT ADB_Init(MHandle mem, MInt32 flags, ADB_HANDLE* handle);
// Keeps 16 skin points per face (95-point sets are reduced, 16-point sets copied). Returns 0
// (also for null points, which keeps nothing), -700 (null handle), -701 (another points-per-face
// value or a face count below 1: nothing allocated, the sets kept before stay), -201 (the sets
// kept before stay).
MRESULT ADB_SetFeaturePts(ADB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Removes spots on every face of `src` into `dst` (the facade passes one image as both). The
// two trailing words are handed through and not used (the facade passes 0).
MRESULT ADB_Deblemish(ADB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                      AKFW_OFFSCREEN* dst, MInt32 reserved1, MInt32 reserved2);
// Frees the points and the handle; null is ignored.
MVoid ADB_UnInit(ADB_HANDLE handle);

namespace retouch {

// The 16 skin points a handle keeps for face `face` (empty when none).
std::span<const MPOINT> DeblemishPoints(ADB_HANDLE handle, MInt32 face);
// Whether the init flags asked for widened face rectangles (low nibble 2).
bool DeblemishEnlargesFaces(ADB_HANDLE handle);

}  // namespace retouch
