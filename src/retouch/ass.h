// Skin softening: smooths the skin of every face in place. A reduced face or skin mask is split
// into connected regions; each region is cleaned strip by strip on a block pyramid of the image
// with an edge-preserving block filter, with per-level settings derived from the level.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#include <array>

#define LUMELLE_HAVE_ASS 1

using ASS_HANDLE = MHandle;

// Model bits: 0-3 the clean mode (1 or 2), 4-7 the mask kind (0 face mask, 16 skin mask), 8-11
// non-zero: clean chroma with as many levels as luma, 12-15 non-zero: the feature points shape
// the mask. The facade uses 2 (several faces) and 0x12 (one face).
inline constexpr MUInt32 ASS_MODEL_FACE = 0x02;
inline constexpr MUInt32 ASS_MODEL_SKIN = 0x12;

// Allocates the handle from `mem` (defaults: model 2, level 30). Returns 0, or -201 with *handle
// null; -2 for a null out-parameter.
MRESULT ASS_Init(MHandle mem, ASS_HANDLE* handle);
// Store the level (0..100) / the model; return the previous value, or -2 for a null handle.
MInt32 ASS_SetSoftenLevel(ASS_HANDLE handle, MInt32 level);
MInt32 ASS_SetSoftenModel(ASS_HANDLE handle, MInt32 model);
// Keeps 16 skin points per face: 16-point sets are copied, 95-point sets are checked (eyes,
// nose sides and mouth in their places) and reduced. Returns 0 (also for null points and for
// another count, which keeps nothing), -2 (null handle; the first 95-point face out of order,
// faces before it kept), -201 (memory).
MRESULT ASS_SetFeaturePts(ASS_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Softens the faces of `src`, which must be the same descriptor as `dst`. Returns 0 (also when no
// face region is found), -2 (null handle, image or face record; src and dst differ; no faces),
// -102 (sizes), -101 (format), -201 (memory), -1000 (the reduced mask would hold at most 2048
// cells on an image large enough to be reduced).
MRESULT ASS_SkinSoften(ASS_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst);
// Frees the points, the mask of the last call and the handle; null is ignored.
MVoid ASS_UnInit(ASS_HANDLE handle);

namespace retouch {

// The per-level settings of one region: a mode word, then for luma and for chroma four level
// gains, four strengths, three detail gains (Q8) and four filter kinds (index = pyramid level,
// 0 the finest).
struct CleanSet {
    std::array<MInt32, 4> gain{};
    std::array<MInt32, 4> strength{};
    std::array<MInt32, 3> detailGain{};
    std::array<MUInt8, 4> kind{};
};
struct CleanParams {
    MInt32 mode = 0;
    CleanSet luma;
    CleanSet chroma;
};
// The defaults for L levels, level s, the mode-1 flag c and the mode-2 flag m.
CleanParams DefaultCleanParams(MInt32 L, MInt32 s, bool c, bool m);

// The reduction factor of the softening mask for a w x h image (powers of two) and whether the
// order checks pass for a 95-point face. Exposed for tests.
MInt32 SoftenReduction(MInt32 w, MInt32 h);
bool FaceInOrder(const MPOINT* face95);

}  // namespace retouch
