// Teeth whitening: whitens the teeth inside each face's mouth, in place.
// Declarations only: the engine is not built yet; the facade skips it until this header
// declares LUMELLE_HAVE_ATW.
#pragma once

#include "retouch/skin_frame.h"

using ATW_HANDLE = MHandle;

// Returns 0; -2 for a null out-parameter; -201 (handle null) when memory runs out. Level 50.
MRESULT ATW_Init(MHandle mem, ATW_HANDLE* handle);
// Stores the level unchecked. Returns 0, -2 for a null handle.
MRESULT ATW_SetTeethWhiteningLevel(ATW_HANDLE handle, MInt32 level);
// Keeps four mouth points per face from 95, 16 or 4 points a face. Returns 0, -2 for another count.
MRESULT ATW_SetFeaturePts(ATW_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Whitens the teeth of every face; `src` and `dst` must be one descriptor. Returns 0, -2, -902 (an
// orientation code outside 1..12), -201 or a toolkit code.
MRESULT ATW_Teeth_Whitening(ATW_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_TEETH* faces,
                            AKFW_OFFSCREEN* dst);
// Frees the cached masks, the points and the handle; null is ignored.
MVoid ATW_UnInit(ATW_HANDLE handle);
