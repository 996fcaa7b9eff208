// Face reshaping engine: warps one face per pass in a packed image from its 95 feature points.
//
// A caller creates a handle for one mode, sets an intensity, runs IYG_Transform once per image and
// destroys the handle. The engine reads `src` and writes `dst` (two images of the same size); it
// first copies `src` into `dst`, then warps each face. It also writes into `src`: after each face
// that another face follows, and around the eyes in the bigger-eyes mode, so that later steps see
// the result so far. Every block the engine takes comes from the memory manager given at
// IYG_Init and is given back by the call that took it, or by IYG_UnInit for the handle's records.
//
// `src` and `dst` may be the same image (same pixels and pitch): the call then works in place. It
// copies nothing whole; for each face it keeps aside only the area that face's pass may write,
// which its warps read as the source (from the memory manager, else, for a face too large for
// the pool, from the C heap). The result is the same as with a separate copy of the image as
// source.
//
// Modes: 1 slimmer face (sharp chin), 2 bigger eyes, 3 raised mouth corners, 4 narrower nose,
// 5 lifted cheeks, 6 nose highlight (brightens the nose bridge, darkens its sides; moves nothing).
//
// Formats: 1 and 2 three bytes per pixel (B, G, R); 3 packed 4:2:2 (Y0 U Y1 V per pixel pair, even
// width). Mode 6 works on format 3 only and leaves the others unchanged. A face whose eye line is
// tilted by more than 15 degrees ("rolled") is reshaped in format 3 only; the three-byte formats
// refuse it with IYG_ERR_ARGUMENT and leave `dst` the copy of `src`.
//
// Result codes: IYG_OK, IYG_ERR_ARGUMENT (null pointer, size, format or mode out of range, a face
// without exactly 95 points, all key points of a face collapsed), IYG_ERR_MODE (no regions for
// the mode), IYG_ERR_MEMORY (the memory manager ran out). On failure `dst` holds the copy of `src`
// plus every face finished before the failure.
#pragma once

#include "platform/mtypes.h"

#define LUMELLE_HAVE_IYG 1

enum : MInt32 {
    IYG_OK = 0,
    IYG_ERR_ARGUMENT = 2,
    IYG_ERR_MODE = 3,
    IYG_ERR_MEMORY = 4,
};

enum : MInt32 {
    IYG_MODE_SLIMMER_FACE = 1,
    IYG_MODE_BIGGER_EYES = 2,
    IYG_MODE_MOUTH_CORNERS = 3,
    IYG_MODE_NARROWER_NOSE = 4,
    IYG_MODE_LIFT_CHEEKS = 5,
    IYG_MODE_NOSE_HIGHLIGHT = 6,
};

enum : MUInt32 {
    IYG_FMT_BGR24 = 1,
    IYG_FMT_BGR24_ALT = 2,
    IYG_FMT_YUYV = 3,
};

inline constexpr MInt32 kIygFacePoints = 95;

// One packed image. Only the first plane is read; the remaining words are zero.
struct _tag_IYG_OFFSCREEN {
    MInt32 width = 0;
    MInt32 height = 0;
    MUInt32 format = 0;
    MInt32 pitch = 0;  // bytes from one row to the next
    MByte* pixels = nullptr;
    MInt32 reservedPitch[3] = {};
    MByte* reservedPlane[3] = {};
};
using IYG_OFFSCREEN = _tag_IYG_OFFSCREEN;

// The faces of one call. `points` holds nPoints / nFaces consecutive points per face in the
// 95-point layout, photo pixels with y down. The orientation codes are carried, never read.
struct IygFaceInfo {
    MRECT* rects = nullptr;
    MInt32* orients = nullptr;
    MInt32 nFaces = 0;
    MPOINT* points = nullptr;
    MInt32 nPoints = 0;
};

struct IygEngine;
using IYG_HANDLE = IygEngine*;

// Makes a handle for `mode` (1..6) with intensity 50. IYG_ERR_ARGUMENT for a mode out of range or
// a null `handle`, IYG_ERR_MEMORY when the records cannot be allocated (nothing is kept).
MInt32 IYG_Init(MHandle hMem, MInt32 mode, IYG_HANDLE* handle);

// Allocates and zeroes a handle and its records; the mode is left 0. Used by IYG_Init.
MInt32 IYG_InitTransform(MHandle hMem, IYG_HANDLE* handle);

// Clamps `value` to 0..100 and stores it: as is for the nose highlight, times 6/10 (truncated) for
// the warps, which therefore see 0..60. IYG_ERR_ARGUMENT for a null handle.
MInt32 IYG_SetIntensity(IYG_HANDLE handle, MInt32 value);

// Copies `src` into `dst` row by row, then (when the stored intensity is at least 1) reshapes each
// face of `faces` in order. `src` and `dst` must have the same size and format.
// The same image for both works in place (see above); the same pixels at another pitch is
// IYG_ERR_ARGUMENT.
MInt32 IYG_Transform(IYG_HANDLE handle, IYG_OFFSCREEN* src, const IygFaceInfo* faces, IYG_OFFSCREEN* dst);

// Frees the handle and everything it holds and clears `*handle`. IYG_ERR_ARGUMENT for null.
MInt32 IYG_UnInit(IYG_HANDLE* handle);
