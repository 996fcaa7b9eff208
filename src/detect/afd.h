// Face detector: finds every face of one photo and reports, per face, a rectangle in photo
// pixels and an orientation code.
//
// Use: AFD_InitialFaceEngine once, any number of AFD_StillImageFaceDetection calls, then
// AFD_UninitialFaceEngine, all with the same memory-manager handle (platform/ammem.h; a null
// handle means the C heap). Every byte the engine uses comes from that handle, except two
// short-lived filter buffers of the enhancement, which come from the C heap and are returned
// before the call ends. An engine serves one caller at a time; it has no locks and no static
// state besides its constant tables.
//
// Views searched: those whose tables detect/tables/tables.list calls generated, today the upright
// frontal face and the frontal face turned ±30 degrees, in each of the upright and two quarter-turn
// passes. The profile, yaw ±60, yaw-with-roll and big-face views are off: no face is reported
// with their codes, and they cost no time. No pass searches a face upside down.
#pragma once

#include "platform/mtypes.h"

// Result codes.
inline constexpr MRESULT AFD_OK = 0;
inline constexpr MRESULT AFD_ERR_TABLE = 1;     // a cascade table failed to load
inline constexpr MRESULT AFD_ERR_ARGUMENT = 2;  // bad argument
inline constexpr MRESULT AFD_ERR_MEMORY = 4;    // the pool ran out (also: null engine at detection)

// Pixel formats of AFD_OFFSCREEN. The detector reads I420 (planar 4:2:0, luma then the two
// quarter-size chroma planes U and V), its full-height-chroma variant, and luma alone.
inline constexpr MUInt32 AFD_FMT_I420 = 0x601;
inline constexpr MUInt32 AFD_FMT_YUV_FULLCHROMA = 0x603;  // chroma planes of full height
inline constexpr MUInt32 AFD_FMT_GRAY = 0x701;

// Face orientation codes: the turn of the face in the photo.
inline constexpr MInt32 AFD_OC_0 = 1;
inline constexpr MInt32 AFD_OC_90 = 2;
inline constexpr MInt32 AFD_OC_270 = 3;
inline constexpr MInt32 AFD_OC_180 = 4;
inline constexpr MInt32 AFD_OC_30 = 5;
inline constexpr MInt32 AFD_OC_60 = 6;
inline constexpr MInt32 AFD_OC_120 = 7;
inline constexpr MInt32 AFD_OC_240 = 10;
inline constexpr MInt32 AFD_OC_300 = 11;
inline constexpr MInt32 AFD_OC_330 = 12;

// Detector input image (the caller's pixels; a packed format uses plane 0 only).
struct AFD_OFFSCREEN {
    MUInt32 u32PixelArrayFormat = 0;
    MInt32 i32Width = 0;
    MInt32 i32Height = 0;
    MUInt8* ppu8Plane[4] = {};
    MInt32 pi32Pitch[4] = {};  // bytes per row of each plane
};

// Detection result. The caller owns both arrays and sizes each for the engine's maximum face
// count; the engine writes nFace entries. Rectangles are inclusive (right and bottom are the
// last pixel), in photo pixels.
struct AFD_FACERES {
    MRECT* rcFace = nullptr;
    MInt32 nFace = 0;
    MInt32* lfaceOrient = nullptr;
};

struct AFD_VERSION {
    MInt32 lCodebase;
    MInt32 lMajor;
    MInt32 lMinor;
    MInt32 lBuild;
    const char* Version;
    const char* BuildDate;
    const char* CopyRight;
};

using AFD_ENGINE = MHandle;

// Optional progress callback: receives the faces found so far (photo pixels) when a search pass
// adds candidates, and is polled with a null record during verification; a non-zero answer to a
// poll stops the verification of the current candidates (the search goes on).
using AFD_FNPROGRESS = MRESULT (*)(AFD_FACERES* faces, MVoid* param);

// Creates an engine for photos searched at most 20 × scale pixels on their longer side (scale
// 32 for photos, 1..51), in orientation mode orientMode (1: all passes until a face is found,
// 2: likewise, then the pass that found it; 3, 4, 5: upright, quarter turn, other quarter turn
// only; 6: upright; other values: 1), reporting at most maxFaces faces. Loads and binds the
// compiled-in cascade tables. On success stores the engine in *phEngine.
// Returns AFD_OK, AFD_ERR_ARGUMENT (null phEngine, maxFaces < 1, scale out of range),
// AFD_ERR_MEMORY (the pool ran out before the tables; nothing is kept), AFD_ERR_TABLE (a table
// is malformed, or the pool ran out while loading the tables; nothing is kept).
MRESULT AFD_InitialFaceEngine(MHandle hMemMgr, AFD_ENGINE* phEngine, MInt32 orientMode, MInt32 scale,
                              MInt32 maxFaces);

// Finds the faces of one image. The width and height are first rounded down to even and written
// back into *pOffscreen. A photo more than 7 times longer than wide (or the reverse) is not
// searched: AFD_OK with *pFaceRes untouched; a photo of one row or column gives AFD_OK and no
// face. bEnhance 1 also searches an enhanced copy of the photo (I420 only). The reserved words
// are not used.
// Returns AFD_OK; AFD_ERR_ARGUMENT (null image or result, null result arrays, a format the
// detector does not read, null planes, negative sizes, pitches below the row width: *pFaceRes
// untouched); AFD_ERR_MEMORY (null engine, or the pool ran out: nFace is then 0).
MRESULT AFD_StillImageFaceDetection(MHandle hMemMgr, AFD_ENGINE hEngine, AFD_OFFSCREEN* pOffscreen,
                                    MInt32 bEnhance, AFD_FACERES* pFaceRes, AFD_FNPROGRESS fnCallback,
                                    MVoid* pCallbackParam, MInt32 reserved1, MInt32 reserved2);

// Releases the engine and everything it holds. A null engine is accepted. Returns AFD_OK.
MRESULT AFD_UninitialFaceEngine(MHandle hMemMgr, AFD_ENGINE hEngine);

// The engine's version record.
AFD_VERSION AFD_GetVersion();

// Order of the reported faces when more are found than reported: 0 by score, 1 by nearness to
// the photo's centre, 2 by size (other values: 0). AFD_ERR_ARGUMENT for a null engine.
MRESULT AFD_SetFaceOutPriority(AFD_ENGINE hEngine, MInt32 priority);

// Orientation mode 2..5 (other values: 3), used from the next detection on. AFD_ERR_ARGUMENT for
// a null engine.
MRESULT AFD_SetFaceDetectionOrientaion(AFD_ENGINE hEngine, MInt32 mode);
