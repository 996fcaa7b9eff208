// Teeth whitening: whitens the teeth inside each face's mouth, in place (retouch/teeth.h holds
// the handle, its setters and the steps).
#pragma once

#include "retouch/teeth.h"

#define LUMELLE_HAVE_ATW 1

// Whitens the teeth of every face; `src` and `dst` must be one descriptor. Returns 0 (also for a
// level below 1 or a face without a mouth or skin colour, which are left alone), -2 (null
// arguments or two descriptors), -902 (an orientation code outside 1..12: the faces before it are
// whitened), -201 or a toolkit code.
MRESULT ATW_Teeth_Whitening(ATW_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO_TEETH* faces,
                            AKFW_OFFSCREEN* dst);
