// Eye brightening: raises the local detail of the luma inside each eye. The handle keeps the level
// and, per face, the two eye centres; the orientation is read from them, a rectangle is cut
// around each eye, and the eye masks and the tuning (eye_tuning.cpp) work inside those.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "retouch/skin_frame.h"

#include <array>
#include <span>

using AEB_HANDLE = MHandle;

inline constexpr MRESULT AEB_ERR_EYE_OUTSIDE = -3;  // an eye centre outside its face rectangle
inline constexpr MRESULT AEB_ERR_NO_EYES = -903;    // no eye centres for a face

// Allocates the handle from `mem` (level 50, no centres). Returns 0; -2 for a null out-parameter;
// -201 with *handle null when the pool is out of room.
MRESULT AEB_Init(MHandle mem, AEB_HANDLE* handle);
// Stores the level unchecked. Returns 0, or -2 for a null handle.
MRESULT AEB_SetEyeBrightLevel(AEB_HANDLE handle, MInt32 level);
// Computes the two eye centres of each face (95-point faces: the means of points 39, 42, 45, 48
// and of 51, 54, 57, 60; 16-point faces: the midpoints of 0 and 3 and of 4 and 7) and enables
// every face. A null point array changes nothing and returns 0. Returns -2 for a null handle,
// a face count below 1 or another points-per-face value, -201 when the arrays cannot be
// allocated; either way the centres kept before stay.
MRESULT AEB_SetFeaturePts(AEB_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Frees the centres and the handle; null is ignored.
MVoid AEB_UnInit(AEB_HANDLE handle);

namespace retouch {

// The two eye centres a handle keeps for face `face` (empty when none or the face is disabled).
std::span<const MPOINT> EyeCentres(AEB_HANDLE handle, MInt32 face);

// The handle's level and memory manager, and whether it holds eye centres at all.
MInt32 EyeLevel(AEB_HANDLE handle);
MHandle EyeMemory(AEB_HANDLE handle);
bool EyeHasCentres(AEB_HANDLE handle);

// The orientation code of a face from its eye centres: 1 upright, 4 upside down, 3 and 2 the
// quarter turns (second eye below or above the first).
constexpr MInt32 EyeOrientation(MPOINT first, MPOINT second) {
    const MInt64 dx = MInt64{second.x} - first.x, dy = MInt64{second.y} - first.y;
    const MInt64 ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    if (dx > 0 && ay <= ax) return 1;
    if (dy == 0 || ay <= ax) return 4;
    return dy > 0 ? 3 : 2;
}

// Edge-stopping weights of the recursive filter, indexed by an absolute sample difference:
// round(255 (1 - x/255)^p), computed exactly as (255 - x)^p / 255^(p-1) rounded half up.
template <int P>
constexpr std::array<MUInt8, 256> LambdaTable() {
    std::array<MUInt8, 256> t{};
    MInt64 den = 1;
    for (int i = 1; i < P; ++i) den *= 255;
    for (int x = 0; x < 256; ++x) {
        MInt64 num = 1;
        for (int i = 0; i < P; ++i) num *= 255 - x;
        t[std::size_t(x)] = static_cast<MUInt8>((2 * num + den) / (2 * den));
    }
    return t;
}
inline constexpr std::array<MUInt8, 256> kLambdaAlpha2 = LambdaTable<2>();
inline constexpr std::array<MUInt8, 256> kLambdaAlpha6 = LambdaTable<6>();

// The smallest power of two f with (width / f) * (height / f) at most `budget`.
MInt32 EyeReduceRatio(const MRECT& rect, MInt64 budget);

// `v` rounded down to a multiple of 4 (toward minus infinity).
constexpr MInt32 Down4(MInt32 v) { return v >= 0 ? v / 4 * 4 : -((-(MInt64{v}) + 3) / 4 * 4); }

// The face rectangle shrunk to multiples of 4 (left and top up, right and bottom down).
constexpr MRECT SnapInward(const MRECT& r) {
    return {Down4(r.left + 3), Down4(r.top + 3), Down4(r.right), Down4(r.bottom)};
}

// The rectangles around the two eyes of a face (left, top and sizes multiples of 4, inside the
// face). Returns 0; -903 without centres; -3 when a centre lies outside the face (edges count as
// inside; the first rectangle may already be written).
MRESULT EyeRects(const MRECT& face, MInt32 orient, const MPOINT* centres, MRECT& first, MRECT& second);

// The soft masks of both eyes of a face (its rectangle `face` on a grid of 4 inside `src`, eye
// rectangles inside it, reduction f): the skin grown from colour seeds over the reduced face,
// the holes it encloses from three sides or more, then per eye the hole's dark, bluish-neutral
// middle. Masks are made at eye size / f (an eye box of no sample gets none); the caller
// releases them. Returns 0, kIkErrNoSeeds, -201 or a toolkit code.
MRESULT DoubleEyeMask(MHandle mem, const InteriorImage& src, MRECT face, MInt32 f, const MRECT eyes[2], MASK masks[2]);
// Raises the luma detail of `eye` (the image restricted to an eye rectangle) under its mask in a
// three-level pyramid: a two-pass recursive edge-stopping filter per row finds the local mean,
// samples above it are pushed further by gains from the level; the low-pass levels are then
// smoothed under the mask by the block filter. Returns 0, -201 or a toolkit code.
MRESULT EyeTuningByMask(MHandle mem, const InteriorImage& eye, MInt32 level, const MASK& mask, MInt32 f);
// One face: eye rectangles, masks and tuning of both eyes. Faces of 9999 pixels or fewer (on the
// grid of 4, inside the image) are left alone. Returns 0, -3, -903, kIkErrNoSeeds, -201 or a
// toolkit code.
MRESULT EyeShining(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, const MPOINT* centres,
                   MInt32 level, const InteriorImage& dst);

}  // namespace retouch
