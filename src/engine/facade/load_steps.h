// The geometric steps of the load road: widened face rectangles, face crops, and carrying the
// points found in a turned crop back into the photo.
#pragma once

#include "engine/geometry.h"
#include "engine/rgba_image.h"
#include "platform/mtypes.h"

#include <span>

// Rolls from kTiltedRollFirst to kTiltedRollLast degrees take the tilted road.
inline constexpr MInt32 kTiltedRollFirst = 16;
inline constexpr MInt32 kTiltedRollLast = 344;
inline bool IsTiltedRoll(MInt32 roll) { return roll >= kTiltedRollFirst && roll <= kTiltedRollLast; }

// The detector's rectangle grown by a quarter of its width and height on every side, corners on
// even pixels, clamped to the photo (width x height), as an interface rectangle (y up).
FRect WidenFaceRect(const MRECT& face, MInt32 width, MInt32 height);

// The part of `source` under the interface rectangle `rect` (y up in a photo of the source's
// height), clipped to the source.
RgbaImage CutFaceCrop(const RgbaImage& source, const FRect& rect);

// Clamps every point into [1, width - 2] x [1, height - 2].
void ClampPoints(std::span<MPOINT> points, MInt32 width, MInt32 height);

// Points found in the crop under `widened` (photo pixels) after ImageRotateOnCanvas by `roll`
// degrees (a canvas of rotatedWidth x rotatedHeight) carried back into the photo: turned back
// about the canvas centre onto the centre of the widened rectangle (pixel centres onto pixel
// centres, as the canvas was turned), and clamped into the photo of width x height.
void MapTiltedPointsBack(std::span<MPOINT> points, const MRECT& widened, MInt32 roll, MInt32 rotatedWidth,
                         MInt32 rotatedHeight, MInt32 width, MInt32 height);
