// Eye brightening: brightens the eyes of every face, in place.
// The handle, its setters, the orientation and eye rectangles are built (retouch/eye_brighten.h);
// the eye masks and the whole-engine call below are not yet, so the facade skips the engine until
// this header declares LUMELLE_HAVE_AEB.
#pragma once

#include "retouch/eye_brighten.h"

// Brightens the eyes of every face; `src` and `dst` must be one descriptor. Returns 0, -2, -3 (an
// eye centre outside its face), -201 or a toolkit code.
MRESULT AEB_Eye_Brightening(AEB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_ORIENT* faces,
                            AKFW_OFFSCREEN* dst);
