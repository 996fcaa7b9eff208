// Eye-centre locator: finds the two eyes of each face that the face detector reported, as two
// boxes in photo pixels.
//
// For each eye the locator cuts the corner of the face box that holds it out of the photo, turns
// it upright by the face's orientation code, shrinks it to a small gray patch (the second eye's
// patch mirrored left to right, so one open-eye cascade serves both eyes) and keeps the largest
// detection. The cascade runs with all its stages, and once more with its first 16 on a patch
// where that found nothing (eyes/engine_internal.h says why). Faces turned by 30, 60, 120, ... degrees are first resampled into an upright patch.
//
// Use: ASFL_InitialEngine once, any number of ASFL_EyeCenterLocation calls, ASFL_UnInitialEngine,
// all with the same memory-manager handle (platform/ammem.h; null means the C heap). Every byte
// comes from that handle. An engine serves one call at a time; no locks, no static state.
//
// The AS_DUDIVERIZ_ calls are the feature detector's variant of the same engine: a smaller patch,
// three scale levels, and a fallback that estimates a missed eye from the dark bars of the face's
// eye band, so that both boxes of an upright face are always filled.
#pragma once

#include "detect/afd.h"
#include "platform/mtypes.h"

// Result codes (both engines).
inline constexpr MRESULT ASFL_OK = 0;
inline constexpr MRESULT ASFL_ERR_ARGUMENT = 2;  // null or malformed argument, face outside the image
inline constexpr MRESULT ASFL_ERR_FORMAT = 3;    // a turned face (codes 5..12) on a format the
                                                 // rotated patch cannot read
inline constexpr MRESULT ASFL_ERR_MEMORY = 4;    // the memory manager ran out

inline constexpr MInt32 ASFL_MAX_FACES = 15;     // faces per location call
inline constexpr MInt32 ASFL_RECORD_INTS = 9;    // integers per face record

// Pixel formats read from plane 0 (pitch 0): 8-bit gray planes (I420's luma and plain gray),
// packed 4:2:2 with luma first (0x501) or second (0x503, 0x504), 24-bit BGR (0x201) and RGB
// (0x204), 32-bit BGRx (0x302), 16-bit 5-6-5 with red in the low (0x101) or high (0x105) bits.
inline constexpr MUInt32 ASFL_FMT_RGB565 = 0x101;
inline constexpr MUInt32 ASFL_FMT_BGR565 = 0x105;
inline constexpr MUInt32 ASFL_FMT_BGR24 = 0x201;
inline constexpr MUInt32 ASFL_FMT_RGB24 = 0x204;
inline constexpr MUInt32 ASFL_FMT_BGRX32 = 0x302;
inline constexpr MUInt32 ASFL_FMT_YUYV = 0x501;
inline constexpr MUInt32 ASFL_FMT_UYVY = 0x503;
inline constexpr MUInt32 ASFL_FMT_VYUY = 0x504;
inline constexpr MUInt32 ASFL_FMT_I420 = 0x601;
inline constexpr MUInt32 ASFL_FMT_GRAY = 0x701;
inline constexpr MUInt32 ASFL_FMT_NV = 0x801;

using ASFL_ENGINE = MHandle;

// The faces to work on. `orientations` holds one face orientation code per face: 1 = 0°, 2 = 90°,
// 3 = 270°, 4 = 180°, 5..12 = 30°, 60°, 120°, 150°, 210°, 240°, 300°, 330°.
struct ASFL_FACEINPUT {
    MRECT* rects = nullptr;          // left, top, right, bottom in photo pixels (inclusive)
    MInt32* orientations = nullptr;
    MInt32 count = 0;                // 1..ASFL_MAX_FACES
};

// The result. `eyeData` holds ASFL_RECORD_INTS integers per face, in face order: first box x, y,
// width, height; second box x, y, width, height; number of eyes found. Boxes are top-left corner
// and size in photo pixels, filled in the order found (when only the second search finds an eye
// its box is the first box); unfilled boxes are zero. `flags` holds 1 per face with both eyes.
// Both pointers point into the engine and stay valid until its next call or its release.
struct ASFL_EYERES {
    MInt32* eyeData = nullptr;
    MInt32* flags = nullptr;
    MInt32 count = 0;  // faces in the call
    MInt32 both = 0;   // faces with both eyes found
};

// Makes an engine with the open-eye cascade at five scale levels. Sets *phEngine to null first.
// Returns ASFL_OK; ASFL_ERR_ARGUMENT for a null phEngine or a cascade that does not load (its
// block of about 290 KB fits in the room the probe found, so in practice only a malformed table);
// ASFL_ERR_MEMORY when `hMem` cannot supply the 306176-byte probe or the result buffers. On
// failure nothing stays allocated.
MRESULT ASFL_InitialEngine(MHandle hMem, ASFL_ENGINE* phEngine);

// Locates the eyes of every face. Validates everything first (ASFL_ERR_ARGUMENT, nothing written):
// non-null arguments; image width, height and plane 0 present, a format listed above and a pitch 0
// that holds a whole row of it; a count of 1..15; every orientation code 1..12; every rectangle
// inside the image with left < right and top < bottom. Then it zeroes the engine's buffers, points `result` at them
// and runs the faces in order. A face with codes 5..12 on a 16-bit, 32-bit or luma-second format
// ends the call with ASFL_ERR_FORMAT; a memory failure with ASFL_ERR_MEMORY; earlier faces keep
// their records in both cases. No eye found is no failure.
MRESULT ASFL_EyeCenterLocation(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                               ASFL_EYERES* result);

// Frees the engine. ASFL_ERR_ARGUMENT for a null handle, else ASFL_OK.
MRESULT ASFL_UnInitialEngine(ASFL_ENGINE hEngine);

// The road of one upright face (codes 1..4) into one 9-integer record `eyeRecord`. Returns
// ASFL_OK after both searches (found or not); ASFL_ERR_ARGUMENT for a null engine, image or
// record, an image the location call would refuse, a rectangle outside the image or empty, or a
// code outside 1..4;
// ASFL_ERR_MEMORY when a work image or storage cannot be made.
MRESULT ASFL_EyeDetect0(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, MInt32 left, MInt32 top, MInt32 right,
                        MInt32 bottom, MInt32 orientation, MInt32* eyeRecord);

// The feature detector's variant. Init and release as above (three scale levels). The location
// call validates like ASFL_EyeCenterLocation and also refuses, with ASFL_ERR_ARGUMENT, every
// format other than the 8-bit gray planes (0x601, 0x701, 0x801), which are all its patch reader
// takes. An upright face (codes 1..4) always ends with two boxes: a missed eye is estimated from
// the dark bars of the face's eye band (its box's x, y are then the estimated centre and its side
// an eighth of the face width). A face with codes 5..12 has no search window and gets no boxes
// (count 0). Returns ASFL_OK, ASFL_ERR_ARGUMENT or ASFL_ERR_MEMORY (earlier faces kept); never
// ASFL_ERR_FORMAT.
MRESULT AS_DUDIVERIZ_InitialEngine(MHandle hMem, ASFL_ENGINE* phEngine);
MRESULT AS_DUDIVERIZ_EyeCenterLocation(ASFL_ENGINE hEngine, const AFD_OFFSCREEN* image, const ASFL_FACEINPUT* faces,
                                       ASFL_EYERES* result);
MRESULT AS_DUDIVERIZ_UnInitialEngine(ASFL_ENGINE hEngine);
