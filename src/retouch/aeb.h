// Eye brightening: brightens the eyes of every face, in place.
// Declarations only: the engine is not built yet; the facade skips it until this header
// declares LUMELLE_HAVE_AEB.
#pragma once

#include "retouch/skin_frame.h"

using AEB_HANDLE = MHandle;

// Returns 0 or -201 (handle not set). Level 50.
MRESULT AEB_Init(MHandle mem, AEB_HANDLE* handle);
// Stores the level unchecked. Returns 0, -2 for a null handle.
MRESULT AEB_SetEyeBrightLevel(AEB_HANDLE handle, MInt32 level);
// Keeps two eye centres per face from 95 or 16 points a face. Returns 0, -2, -201.
MRESULT AEB_SetFeaturePts(AEB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Brightens the eyes of every face; `src` and `dst` must be one descriptor. Returns 0, -2, -3 (an
// eye centre outside its face), -201 or a toolkit code.
MRESULT AEB_Eye_Brightening(AEB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                            AKFW_OFFSCREEN* dst);
// Frees the eye centres, cached masks and the handle; null is ignored.
MVoid AEB_UnInit(AEB_HANDLE handle);
