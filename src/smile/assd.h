// Smile detector: tells for each face of a still image whether its mouth smiles.
//
// For every face the detector cuts the mouth area out of the image into a 48 x 38 upright gray
// patch, scans it with boosted cascades (a smile-state pass, then up to two yaw passes when that
// finds no mouth), groups the hits into one mouth and rates it: ASSD_SMILE, ASSD_NO_SMILE, or
// ASSD_NO_MOUTH when no pass found a mouth.
//
// Everything the engine allocates comes from the memory handle given to ASSD_InitSmileEngine;
// the engine keeps no global state and starts no threads. One engine serves one caller at a
// time; separate engines share only the constant cascade tables.
#pragma once

#include "detect/afd.h"  // AFD_OFFSCREEN: the image descriptor every detector takes
#include "platform/mtypes.h"

// Result codes of the ASSD_* calls.
inline constexpr MRESULT ASSD_OK = 0;
inline constexpr MRESULT ASSD_ERR_ARGUMENT = 2;
inline constexpr MRESULT ASSD_ERR_MEMORY = 4;        // the pool ran out, or a cascade did not load
inline constexpr MRESULT ASSD_STOPPED = 6;           // the progress callback asked to stop
inline constexpr MRESULT ASSD_ERR_RECORD_SIZE = 0x8000;
inline constexpr MRESULT ASSD_ERR_HANDLE_IN_USE = 0x9000;

// Per-face verdicts written into ASSD_SMILERES::plResult.
inline constexpr MInt32 ASSD_SMILE = 80;
inline constexpr MInt32 ASSD_NO_SMILE = 30;
inline constexpr MInt32 ASSD_NO_MOUTH = 0;

// Pixel formats the detector reads (plane 0 and pitch 0 only).
inline constexpr MUInt32 ASSD_FMT_BGR24 = 0x201;      // B, G, R bytes
inline constexpr MUInt32 ASSD_FMT_BGRX32 = 0x302;     // B, G, R and a byte not read
inline constexpr MUInt32 ASSD_FMT_RGB565_RLOW = 0x101;  // bits 11-15 B, 5-10 G, 0-4 R
inline constexpr MUInt32 ASSD_FMT_RGB565_BLOW = 0x105;  // bits 11-15 R, 5-10 G, 0-4 B
inline constexpr MUInt32 ASSD_FMT_YUYV = 0x501;       // packed 4:2:2, luma in the even bytes
inline constexpr MUInt32 ASSD_FMT_YVYU = 0x502;       // packed 4:2:2, luma in the even bytes
inline constexpr MUInt32 ASSD_FMT_UYVY = 0x503;       // packed 4:2:2, luma in the odd bytes
inline constexpr MUInt32 ASSD_FMT_VYUY = 0x504;       // packed 4:2:2, luma in the odd bytes
inline constexpr MUInt32 ASSD_FMT_I420 = 0x601;       // planar; plane 0 is luma

// Parameter record of ASSD_InitSmileEngine.
struct ASSD_ENGINEPARAM {
    MInt32 lSize = 12;     // must be 12
    MInt32 lLevel = 1;     // 0..4: which smile cascade and how strict the grouping is
    MInt32 lKidFlag = 0;   // 1 also scans with the kid-smile cascade (ignored at level 4)
};

// The faces to rate: rectangles (inclusive pixel coordinates) and orientation codes (1 = 0
// degrees, 2 = 90, 3 = 270, 4 = 180, 5..12 = 30, 60, 120, 150, 210, 240, 300, 330), one each
// per face, 1..50 faces.
struct ASSD_FACEINPUT {
    MRECT* prtFace = nullptr;
    MInt32* plOrient = nullptr;
    MInt32 lFaceNum = 0;
};

// Per-face results. Both arrays belong to the engine: a detection call points them at the
// engine's buffers, which stay valid until the next call or ASSD_UninitSmileEngine.
struct ASSD_SMILERES {
    MRECT* prtMouth = nullptr;   // one mouth rectangle per face (cleared when no mouth)
    MInt32* plResult = nullptr;  // ASSD_SMILE, ASSD_NO_SMILE or ASSD_NO_MOUTH per face
    MInt32 lFaceNum = 0;         // the input's face count
    MInt32 lMouthNum = 0;        // faces for which a mouth was found
};

struct ASSD_EngineRecord;
using ASSD_ENGINE = ASSD_EngineRecord*;

// Progress callback, polled with 0 and the caller's parameter; returning 1 stops the call.
using ASSD_FNPROGRESS = MInt32 (*)(MInt32 progress, MVoid* param);

// Makes an engine in `*engine`, which must be null. Everything comes from `mem` (null: the C
// heap); what was allocated before a failure stays with `mem`, whose owner discards it.
// Returns ASSD_OK; ASSD_ERR_ARGUMENT (null address or record, level above 4, kid flag above 1);
// ASSD_ERR_HANDLE_IN_USE (`*engine` not null, checked before the record);
// ASSD_ERR_RECORD_SIZE (lSize not 12); ASSD_ERR_MEMORY (too small a pool or a cascade failed).
MRESULT ASSD_InitSmileEngine(MHandle mem, ASSD_ENGINE* engine, const ASSD_ENGINEPARAM* param);

// Rates every face of `faces` in `image`. `result` is filled as described at ASSD_SMILERES.
// The callback (may be null) is polled after each face's patch is made, after each scale of a
// pass, after each face's passes and after the last face.
// Returns ASSD_OK; ASSD_ERR_ARGUMENT (null pointers, empty image, unknown format, a pitch too
// small for the width, face count outside 1..50, an orientation outside 1..12 or a rectangle
// that is empty or leaves the image; `result` is then untouched); ASSD_STOPPED (the callback
// asked to stop; results written so far stay).
MRESULT ASSD_SmileDetect_STATICIMG(ASSD_ENGINE engine, const AFD_OFFSCREEN* image, const ASSD_FACEINPUT* faces,
                                   ASSD_SMILERES* result, ASSD_FNPROGRESS callback, MVoid* callbackParam);

// Frees everything the engine allocated, through the handle given at init.
// Returns ASSD_OK, or ASSD_ERR_ARGUMENT for a null engine.
MRESULT ASSD_UninitSmileEngine(ASSD_ENGINE engine);
