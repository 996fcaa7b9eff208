// Foundation: pulls the skin's luma and chroma toward the YUV value of a foundation colour, more
// where the mask is stronger and where the pixel is already near the colour. Its AFD_ names sit
// beside the face detector's (detect/afd.h) in one program: none of them is shared.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#define LUMELLE_HAVE_AFD_FOUNDATION 1

using AFD_FOUNDATION_HANDLE = MHandle;

inline constexpr MUInt32 AFD_DEFAULT_FOUNDATION_COLOR = 0xABD7EF;  // 0x00BBGGRR: R 239, G 215, B 171

// Allocates the handle from `mem` (defaults: level 0, the colour above, face mask). Returns 0, or
// -201 with *handle null; -2 for a null out-parameter.
MRESULT AFD_Init(MHandle mem, AFD_FOUNDATION_HANDLE* handle);
// Stores the level (0..100) and returns the previous one; -1 for a null handle.
MInt32 AFD_SetFoundationLevel(AFD_FOUNDATION_HANDLE handle, MInt32 level);
// Model 16 or more uses the skin-colour mask, less the face mask; stores the colour (0x00BBGGRR).
// Returns 0, or -1 for a null handle.
MInt32 AFD_SetFoundationModel(AFD_FOUNDATION_HANDLE handle, MInt32 model, MUInt32 color);
// Reads `src` and writes the result into `dst` (the same image in the facade's use). Returns 0
// (also when no face region is found, and for a level of 0 or below: nothing changes), -2 (null
// handle, image or face record), -101 (format), -201 (memory).
MRESULT AFD_Foundation(AFD_FOUNDATION_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces,
                       AKFW_OFFSCREEN* dst);
// Frees the handle; null is ignored.
MVoid AFD_UnInit(AFD_FOUNDATION_HANDLE handle);

namespace retouch {
// The pull of one sample v toward the target t with strength k: the factor 120 - |v - t| is held
// at 0, so a sample far from the colour stays where it is rather than being pushed away.
constexpr MInt32 FoundationPull(MInt32 v, MInt32 t, MInt32 k) {
    const MInt32 d = v > t ? v - t : t - v;
    const MInt32 near = d < 120 ? 120 - d : 0;
    const MInt64 moved = v + MInt64{t - v} * k * near / 32768;
    return moved < 0 ? 0 : moved > 255 ? 255 : static_cast<MInt32>(moved);
}
// The mapped level of a user level: level² / 250 + 20 (0 -> 20, 30 -> 23, 50 -> 30, 100 -> 60),
// held at 32767 so that no level the setter stored can overflow the pull's arithmetic.
constexpr MInt32 FoundationLevel(MInt32 level) {
    const MInt64 mapped = MInt64{level} * level / 250 + 20;
    return static_cast<MInt32>(mapped < 32767 ? mapped : 32767);
}
}  // namespace retouch
