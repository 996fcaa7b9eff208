// Skin-tone brightening: lifts the luma of the skin in place, mid tones most, black and white
// fixed, chroma untouched. How much a face can take is estimated from its brightest skin.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#define LUMELLE_HAVE_ASTB 1

using ASTB_HANDLE = MHandle;

// Allocates the handle from `mem` (defaults: level 30, face mask). Returns 0, or -201 with
// *handle null; -2 for a null out-parameter.
MRESULT ASTB_Init(MHandle mem, ASTB_HANDLE* handle);
// Store the level / pick the mask: model 16 or more uses the skin-colour mask, less the face mask.
// Return the previous level / 16 or 0 for the previous mask; -1 for a null handle.
MInt32 ASTB_SetToneBrightLevel(ASTB_HANDLE handle, MInt32 level);
MInt32 ASTB_SetToneBrightModel(ASTB_HANDLE handle, MInt32 model);
// Brightens the faces of `src`, which must be the same descriptor as `dst`. Returns 0 (also when
// no face region is found, and for level 0: image unchanged), -2 (null image or face record),
// -200 (null handle), -102 (src and dst differ), -101 (format), -201 (memory).
MRESULT ASTB_SkinWhite(ASTB_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst);
// Frees the handle; null is ignored.
MVoid ASTB_UnInit(ASTB_HANDLE handle);

namespace retouch {
// The lift factor of a face from the luma of its mask cells above 200: 16 (bright skin, little
// room) to 128. Exposed for tests. Returns kIkErrMemory when the pool has no room for the
// histogram: the call then fails rather than lifting by a guess.
MInt32 AutoWhiteLevel(MHandle mem, const MUInt8* luma, MInt32 step, MInt32 pitch, const MUInt8* mask,
                      MInt32 maskPitch, MInt32 width, MInt32 height);
// The luma lift of one sample with weight w (0..256).
constexpr MInt32 LiftLuma(MInt32 y, MInt32 w) {
    const MInt32 t = (w * y) >> 8;
    return ((256 - t) * y + (t << 8)) >> 8;
}
}  // namespace retouch
