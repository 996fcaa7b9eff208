// Teeth whitening: whitens the teeth inside each face's mouth, in place.
// The handle, its setters and the whitening steps are built (retouch/teeth.h); the mouth-mask
// stage and the whole-engine call below are not yet, so the facade skips the engine until this
// header declares LUMELLE_HAVE_ATW.
#pragma once

#include "retouch/teeth.h"

// Whitens the teeth of every face; `src` and `dst` must be one descriptor. Returns 0, -2, -902 (an
// orientation code outside 1..12), -201 or a toolkit code.
MRESULT ATW_Teeth_Whitening(ATW_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_TEETH* faces,
                            AKFW_OFFSCREEN* dst);
