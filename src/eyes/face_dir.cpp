/*
 * Turns the detector's orientation codes into roll angles and, where the eye-centre locator finds
 * both eyes of a face, replaces that roll with the angle of the line between the two eye-box
 * centres. GetFaceDir copies boxes and codes, builds an I420 view of the caller's buffer and makes
 * one locator engine. It feeds the engine the faces in batches of ASFL_MAX_FACES and releases it
 * after the last batch or the first memory failure.
 */
#include "eyes/face_dir.h"

#include "eyes/asfl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

MInt32 OrientationRoll(MInt32 code) {
    // Indexed by the code itself, so entry 0 only pads the table.
    static constexpr MInt32 kDegrees[13] = {0, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
    const MInt32 degrees = code >= 1 && code <= 12 ? kDegrees[code] : 0;
    return (360 - degrees) % 360;
}

MInt32 EyeLineRoll(MPOINT first, MPOINT second) {
    // The differences are taken in 64 bits so that coordinates near the MInt32 limits cannot
    // overflow when subtracted.
    const MInt64 dx = static_cast<MInt64>(second.x) - first.x, dy = static_cast<MInt64>(second.y) - first.y;
    MInt32 r;
    // The axis cases are settled exactly, without atan2 and its rounding.
    if (dx == 0) {
        r = dy > 0 ? 90 : 270;
    } else if (dy == 0) {
        r = dx > 0 ? 0 : 180;
    } else {
        // a is the acute angle of the line to the x axis; the signs of dx and dy then place it in
        // its quadrant of 0..360.
        const double a = std::atan2(static_cast<double>(std::llabs(dy)), static_cast<double>(std::llabs(dx))) * 180.0 /
                         3.14159265358;
        double d;
        if (dx > 0 && dy > 0) d = a;
        else if (dx < 0 && dy > 0) d = 180 - a;
        else if (dx < 0) d = 180 + a;
        else d = 360 - a;
        r = static_cast<MInt32>(d + 0.5);
    }
    // Rounding can reach 360: dx = 1000, dy = −5 gives a ≈ 0.29 and d ≈ 359.71, so r = 360, which
    // this folds to 0.
    return (r + 360) % 360;
}

MInt32 GetFaceDir(MHandle mem, const MUInt8* yuv, MInt32 width, MInt32 height, const AFD_FACERES* faceRes,
                  MRECT* outRects, MInt32* outCodes, MInt32* outRolls, MPOINT* outEyes, MInt32* outFlags) {
    // Nothing is written for a null result, a negative count, or a nonzero count without box or
    // code arrays.
    if (faceRes == nullptr || faceRes->nFace < 0) return 0;
    const MInt32 n = faceRes->nFace;
    if (n > 0 && (faceRes->rcFace == nullptr || faceRes->lfaceOrient == nullptr)) return 0;
    for (MInt32 i = 0; i < n; ++i) {
        if (outRects != nullptr) outRects[i] = faceRes->rcFace[i];
        if (outCodes != nullptr) outCodes[i] = faceRes->lfaceOrient[i];
        if (outRolls != nullptr) outRolls[i] = OrientationRoll(faceRes->lfaceOrient[i]);
    }
    // Without rolls the locator has nothing to refine, so no engine is made.
    if (outRolls == nullptr || n == 0) return 1;
    ASFL_ENGINE engine = nullptr;
    if (ASFL_InitialEngine(mem, &engine) != ASFL_OK) return 0;
    // I420 needs even sizes, and the planes below are laid out from the rounded ones: U after w ×
    // h luma bytes, V after a further w × h / 4.
    const MInt32 w = width & ~1, h = height & ~1;
    AFD_OFFSCREEN image{};
    image.u32PixelArrayFormat = ASFL_FMT_I420;
    image.i32Width = w;
    image.i32Height = h;
    image.ppu8Plane[0] = const_cast<MUInt8*>(yuv);
    image.ppu8Plane[1] = yuv != nullptr ? const_cast<MUInt8*>(yuv) + static_cast<std::ptrdiff_t>(w) * h : nullptr;
    image.ppu8Plane[2] = yuv != nullptr ? const_cast<MUInt8*>(yuv) + static_cast<std::ptrdiff_t>(5) * w * h / 4 : nullptr;
    image.pi32Pitch[0] = w;
    image.pi32Pitch[1] = image.pi32Pitch[2] = w / 2;
    MInt32 status = 1;
    // The locator serves at most 15 faces per call; larger sets go through in batches so that
    // every face gets its eye-based roll.
    for (MInt32 start = 0; start < n; start += ASFL_MAX_FACES) {
        const MInt32 count = std::min(ASFL_MAX_FACES, n - start);
        ASFL_FACEINPUT faces{faceRes->rcFace + start, faceRes->lfaceOrient + start, count};
        ASFL_EYERES res{};
        const MRESULT rc = ASFL_EyeCenterLocation(engine, &image, &faces, &res);
        // A memory failure still lets this batch's filled records through before the loop stops;
        // other return codes do not stop the batches.
        if (rc == ASFL_ERR_MEMORY) status = 0;
        // Records filled before a failure are whole; later ones are zero.
        if (res.eyeData == nullptr || res.flags == nullptr) continue;
        for (MInt32 k = 0; k < res.count; ++k) {
            if (res.flags[k] == 0) continue;
            // Each record holds two boxes as x, y, width, height; a first box (100, 200, 40, 30)
            // gives the centre (120, 215).
            const MInt32* r = res.eyeData + ASFL_RECORD_INTS * k;
            // The roll comes from the boxes' centres: the two boxes need not have the same size,
            // and the line between their corners would tilt with the difference.
            const MPOINT first{r[0] + r[2] / 2, r[1] + r[3] / 2};
            const MPOINT second{r[4] + r[6] / 2, r[5] + r[7] / 2};
            const MInt32 i = start + k;
            if (outEyes != nullptr) {
                // outFlags is only written together with outEyes, so a caller that wants flags
                // must pass both.
                if (outFlags != nullptr) outFlags[i] = 1;
                outEyes[2 * i] = first;
                outEyes[2 * i + 1] = second;
            }
            outRolls[i] = EyeLineRoll(first, second);
        }
        if (status == 0) break;
    }
    ASFL_UnInitialEngine(engine);
    return status;
}
