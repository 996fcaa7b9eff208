// Detection base: binary threshold and region copy of 8-bit images.
#pragma once

#include "detect/base/image.h"

// dst = maxValue (its low 8 bits) where src > threshold, else 0, over the source's width and
// height (each image's own pitch). Callers pass their threshold minus one to get "at or above".
// Returns AF_OK, or AF_ERR_ARGUMENT when an image is missing, not 8-bit single-channel, or the
// destination is smaller than the source.
MInt32 afThreshold(const AfImage* src, AfImage* dst, MInt32 threshold, MInt32 maxValue);

// A new image (afCreateImage on `arena`) holding a copy of `rect` (left, top, right, bottom, all
// inclusive) of `src`, with the source's depth and channels. The rectangle is first cut to the
// image; null when nothing of it lies inside, the source is missing, or no memory is left.
AfImage* afGetImageROI(const AfImage* src, MRECT rect, AfMemManager* arena);
