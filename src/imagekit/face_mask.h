// Face masks by region growing: skin-coloured seeds in each face rectangle grow regions of
// similar colour, each kept or undone by tests on its size, colour, brightness and position. The
// result is an 8-bit weight mask at the working image's (reduced) scale: near 255 where a pixel
// has its seed's colour, falling to 64 as the colour drifts, 0 elsewhere.
//
// Weight of a pixel p against a colour c: 255 - SeedDistance(p, c); skin for c when >= 64.
// During a region walk bit 0 of the walk mask marks visited pixels; ClearMaskFlag clears it.
#pragma once

#include "imagekit/flavour.h"
#include "imagekit/mask.h"
#include "imagekit/seeds.h"
#include "imagekit/types.h"

inline constexpr MInt32 kFaceMaskGrow = 1;   // region growing with acceptance tests
inline constexpr MInt32 kFaceMaskFlood = 0;  // plain flood from every seed (tooth areas)

// Builds the face mask of `count` face rectangles (full-image pixels) into `mask`, which the
// caller made at the image size divided by (fx, fy). The Skin flavour reduces the whole image
// once; Foundation and Shine reduce a window around each face and let the weights fall off
// beyond the circle through the rectangle's corners. `points` (Skin flavour, may be null) holds
// 16 feature points per face whose eyes, nose and mouth are held down to weight 64.
// Returns 0; kIkErrMemory; kIkErrNoSeeds when a face rectangle yields no seed (faces already done
// stay in the mask); an image-creation code.
MRESULT FaceMaskFromFaceRect(MHandle mem, const InteriorImage* img, const MRECT* rects, MInt32 count, MInt32 fx,
                             MInt32 fy, MASK* mask, MInt32 mode, const MPOINT* points = nullptr,
                             IkFlavour flavour = IkFlavour::Skin);

// Grows the sorted seeds of one face into `mask` over the three-byte working image. `centre`
// packs the face centre (x low 16 bits, y high 16 bits; may be null in flood mode), `area` is
// the face area and rx2, ry2 the squared radii of the fall-off ellipse. Every pixel of a region
// is reached however large the region is. Returns 0, kIkErrNoSeeds for an empty set,
// kIkErrMemory.
MRESULT _FaceMask(MHandle mem, const InteriorImage* work, MASK* mask, const SEEDSET* seeds, MInt32 area,
                  const MInt32* centre, MUInt32 mid, MInt32 rx2, MInt32 ry2, MInt32 mode,
                  IkFlavour flavour = IkFlavour::Skin);

// Clears bit 0 over the rect widened by 4 (cut to the mask); an empty rect changes nothing.
MVoid ClearMaskFlag(MASK* mask);

// Lowers to 64 every weight above 64 inside ellipses over the eyes, the nose and the mouth, from
// one face's 16 feature points in full-image pixels (factor f to mask scale).
MVoid _AdjMask_SaveEENM(MASK* mask, MInt32 f, const MPOINT* points);

// Face centre, area and squared half-diagonal of a rectangle at working scale.
struct FaceGeometry {
    MInt32 cx, cy, area, radius2;
    MInt32 packedCentre() const {
        return static_cast<MInt32>((static_cast<MUInt32>(cy) << 16) | (static_cast<MUInt32>(cx) & 0xFFFF));
    }
};
FaceGeometry FaceGeometryOf(const MRECT& r);
