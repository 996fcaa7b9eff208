// One reshaping pass: one mode at one intensity on one face of a packed YUYV image, in place.
// The reshaping engine is given the caller's image as both source and destination and keeps aside
// only the area the pass may write (no copy of the whole image per pass).
#pragma once

#include "engine/facade/engine_table.h"

// Result codes of a pass besides the engine's own.
inline constexpr MInt32 kReshapeOk = 0;
inline constexpr MInt32 kReshapeNoFace = 2;  // no face rectangle; no engine handle made

// A packed YUYV image for the reshaping engine (format 3).
IYG_OFFSCREEN YuyvImage(MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch);

class CIYonger {
public:
    explicit CIYonger(const EngineTable& engines = DefaultEngineTable()) : engines_(engines) {}

    // Runs `mode` at `intensity` on the face `rect` with its `points` (95 from the pipeline).
    // `image` is the caller's image (its pitch and pixels; its format code is not read). Returns
    // 0, kReshapeNoFace, or the code of IYG_Init, IYG_SetIntensity or IYG_Transform. Every
    // failure before the transform leaves the image as it was.
    MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                      MInt32 pointCount, MInt32* roll) const;

private:
    const EngineTable& engines_;
};

// The same pass without an object.
MInt32 DoIYounger(IYG_OFFSCREEN image, MHandle mem, MRECT* rect, MInt32 mode, MInt32 intensity, MPOINT* points,
                  MInt32 pointCount, MInt32* roll, const EngineTable& engines = DefaultEngineTable());
