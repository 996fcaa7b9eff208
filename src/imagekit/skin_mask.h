// The skin mask of a photo and the mask finishing operations.
//
// SkinMaskFromFaceRect grows the face regions, then adds image-wide every pixel whose colour is
// close to one of a few representative face colours (keeping or undoing each colour's
// contribution by its size and strength), and drops parts too small, too sparse, too elongated or
// too ragged to be skin.
#pragma once

#include "imagekit/flavour.h"
#include "imagekit/mask.h"
#include "imagekit/types.h"

// Builds the skin mask of the faces `rects` (full-image pixels) into `mask`, made by the caller at
// the image size divided by (fx, fy). The Foundation and Shine flavours let the face regions fall
// off beyond the face's circle; Skin does not and takes the optional 16 feature points per face.
// Component sizes are counted in 32 bits, so a large skin region is never erased or split, and a
// dropped region leaves zeros behind. Returns 0, kIkErrMemory, kIkErrNoSeeds (a face rectangle
// without seeds), or an image code.
MRESULT SkinMaskFromFaceRect(MHandle mem, const InteriorImage* img, const MRECT* rects, MInt32 count, MInt32 fx,
                             MInt32 fy, MASK* mask, const MPOINT* points = nullptr,
                             IkFlavour flavour = IkFlavour::Skin);

// Finds the next 4-connected region of non-zero pixels not yet visited (bit 0 clear), searching
// rows from *start within the mask's rect; copies it into `region` (same size; rect = its
// bounds), marks its pixels visited in `mask`, sets *start to the region's first row and *sum to
// its weight sum. Returns its pixel count, 0 when no region is left, kIkErrMemory (negative)
// when the walk's memory cannot be had (nothing visited).
MInt32 CatchEachConnectedMask(MHandle mem, MASK* mask, MASK* region, MInt32* start, MInt32* sum);

// Fills holes: per face (one pass each), zero pixels with non-zero pixels on more than three of
// their four sides (left, right, above, below, anywhere along the line) become 200.
// Returns 0 or kIkErrMemory.
MRESULT RazeSkinMask(MHandle mem, MASK* mask, MInt32 f, const MRECT* rects, MInt32 count);

// Copies src to dst (when different) and softens dst inside its rect widened by n with the n x n
// box mean of the flavour. Returns SmoothBlock's result.
MRESULT SmoothMask(MHandle mem, const MASK* src, MASK* dst, MInt32 n, IkFlavour flavour = IkFlavour::Skin);
