// One reshaping pass: one mode at one intensity on one face of a packed YUYV image, in place.
// The reshaping engine reads a source and writes a separate destination, so a pass copies the
// caller's image into a work image (packed at 2 x width) and lets the engine write the result
// back into the caller's image at the caller's pitch.
#pragma once

#include "engine/facade/engine_table.h"

// Result codes of a pass besides the engine's own.
inline constexpr MInt32 kReshapeOk = 0;
inline constexpr MInt32 kReshapeNoFace = 2;       // no face rectangle; no engine handle made
inline constexpr MInt32 kReshapeNoWorkImage = 4;  // no work image

// A packed YUYV image for the reshaping engine (format 3).
IYG_OFFSCREEN YuyvImage(MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch);

class CIYonger {
public:
    // `workImage` holds at least 2 x width x height bytes; the caller owns it.
    explicit CIYonger(MByte* workImage, const EngineTable& engines = DefaultEngineTable())
        : workImage_(workImage), engines_(engines) {}

    // Runs `mode` at `intensity` on the face `rect` with its `points` (95 from the pipeline).
    // `image` is the caller's image (its pitch and pixels; its format code is not read). Returns
    // 0, kReshapeNoFace, kReshapeNoWorkImage, or the code of IYG_Init, IYG_SetIntensity or
    // IYG_Transform. Every failure before the transform leaves the image as it was.
    MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                      MInt32 pointCount, MInt32* roll) const;

private:
    MByte* workImage_;
    const EngineTable& engines_;
};

// The same pass with a work image of its own from the C heap (kReshapeNoWorkImage when it cannot
// be had), freed before the engine handle ends.
MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                  MInt32 pointCount, MInt32* roll, const EngineTable& engines = DefaultEngineTable());
