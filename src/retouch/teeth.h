// Teeth whitening: brightens and de-yellows the teeth of each face in place. The handle keeps the
// whitening level and, per face, the four outer lip points that bound the mouth search. A tooth
// mask is built on a reduced copy of each face (teeth_mask.cpp); the whitening runs at full
// resolution under it.
// The frame (descriptor, face record, format codes) is retouch/skin_frame.h.
#pragma once

#include "imagekit/types.h"
#include "retouch/skin_frame.h"

#include <span>

using ATW_HANDLE = MHandle;

// Allocates the handle from `mem` (level 50, no points). Returns 0; -2 for a null out-parameter;
// -201 with *handle null when the pool is out of room.
MRESULT ATW_Init(MHandle mem, ATW_HANDLE* handle);
// Stores the level unchecked. Returns 0, or -2 for a null handle.
MRESULT ATW_SetTeethWhiteningLevel(ATW_HANDLE handle, MInt32 level);
// Keeps the outer lip points of each face: from 95-point faces points 75, 78, 81, 84; from
// 16-point faces points 8..11; from 4-point faces points 2 and 3. Returns 0; -2 for a null handle
// or point array, a face count below 1 or another points-per-face value (the points kept before
// stay); -201 when the point array cannot be allocated (the points kept before stay). The array
// grows when a later call brings more faces.
MRESULT ATW_SetFeaturePts(ATW_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount);
// Frees the points and the handle; null is ignored.
MVoid ATW_UnInit(ATW_HANDLE handle);

namespace retouch {

// The points a handle keeps for face `face` (empty when none were stored or the face has none).
std::span<const MPOINT> TeethPoints(ATW_HANDLE handle, MInt32 face);
// The handle's level and memory manager.
MInt32 TeethLevel(ATW_HANDLE handle);
MHandle TeethMemory(ATW_HANDLE handle);

// Builds the tooth mask of one face of `src` (a toolkit record of the caller's image) into `out`:
// the face reduced to at most 32768 pixels, the mouth found as the gap the skin grown from the
// face's lower border encloses (the half by orientation code 1..12), its bright high-pass
// clusters kept by size, edge contrast, the lip polygon (when 4 points are given, in image
// pixels) and luma, then dilated and smoothed. `out` is made at the reduced size when it has no
// data. No mouth leaves `out` all zero with an empty rect. Returns 0, -201, kIkErrNoSeeds (no
// skin colour in the face) or a toolkit code.
// With ToothEdge::Dilated the teeth are grown by one sample, without the smoothing that
// whitening blends its edge with.
enum class ToothEdge { Soft, Dilated };
MRESULT ToothMask(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, std::span<const MPOINT> points,
                  MASK* out, ToothEdge edge = ToothEdge::Soft);
// The tooth mask of one face grown by a sample (ToothEdge::Dilated) read at every pixel of `area` (image
// pixels) the way whitening reads it, into `out` (rows of `outPitch` bytes, the area's size):
// 1..255 on teeth, 0 elsewhere, outside the face and where no mouth or no teeth were found.
// Returns 0, -201, kIkErrNoSeeds (no skin colour in the face), kIkErrFormat for a layout
// whitening does not take, or a toolkit code; `out` is all zero unless the result is 0.
MRESULT ToothWeights(MHandle mem, const InteriorImage& src, MRECT face, MInt32 orient, std::span<const MPOINT> points,
                     MRECT area, MUInt8* out, MInt32 outPitch);
// The mouth of a reduced face: `ratio` the colour-ratio plane, `skin` its skin mask (its rect
// bounds the search), points at the reduced scale (may be empty). Writes 255 over the winning
// gap into `out` (same size) and its range. Returns 0 or -201.
MRESULT MouthMask(MHandle mem, const MASK& ratio, const MASK& skin, MInt32 orient, std::span<const MPOINT> points,
                  MASK* out);

// The strength factor of a whitening level: level * 23040 / 6400 (180 at 50, 360 at 100).
constexpr MInt64 TeethStrength(MInt32 level) { return MInt64{level} * 23040 / 6400; }

// One pixel's whitening with strength L and mask value m (1..255). Pixels with U of 131 or more
// are left alone. Returns the luma step and writes the new U and V; `y` is the luma the
// red-excess test reads.
struct TeethShift {
    MInt32 dY = 0;
    MInt32 e = 0;  // U rises by e, V falls by e / 2 (toward zero: e >> 1)
};
constexpr TeethShift TeethWhitenShift(MInt64 L, MInt32 m, MInt32 y, MInt32 u, MInt32 v) {
    if (u >= 131) return {};
    const MInt32 gap = 130 - u;
    const MInt64 g = gap < 31 ? 2 * gap : 60;
    const MInt64 dY = (L * m * g) >> 16;
    MInt64 e = (MInt64{128 - u} * L * m) >> (v < 171 ? 15 : 17);
    if (v - y >= 48) e >>= 2;
    if (e > 40) e = 40 + ((e - 40) >> 4);
    // Held to the byte range: no level the setter stores can carry a sample further than that.
    const auto hold = [](MInt64 x) { return static_cast<MInt32>(x < -255 ? -255 : x > 255 ? 255 : x); };
    return {hold(dY), hold(e)};
}

// The layouts whitening takes: YUYV, Y1VY0U, planar 4:4:4 and 4:2:2, 4:2:2 with interleaved
// chroma, I420, NV12, NV21, three bytes a pixel (Y U V).
bool TeethLayout(MUInt32 format);

// The face rectangle on the image's pixel grouping (left aligned, the other sides even), held
// inside the image, in `aligned`; `roi` the image's plane view offset to it with its size (0 x 0
// when less than 2 x 2 remains). Returns 0 or a toolkit code.
MRESULT FaceRoi(const InteriorImage& img, MRECT face, InteriorImage& roi, MRECT& aligned);

// Whitens the pixels of `dst` inside `face` under the tooth mask (its size is the face's reduced
// size; its rect bounds the set samples). Every mask sample stands for a block of the face; each
// pixel reads the mask by 16.16 bilinear sampling and is left alone when the nearest upper-left
// sample is 0. Layouts: YUYV, Y1VY0U, planar 4:4:4 and 4:2:2, 4:2:2 with interleaved chroma,
// I420, NV12, NV21, three bytes a pixel (Y U V). Returns 0; kIkErrFormat for another layout.
MRESULT TeethWhite(InteriorImage* dst, MRECT face, const MASK& mask, MInt32 level);

// Integer k-means over n samples of three components (x, y, value), k clusters (k = min(k, n);
// nothing happens for n or k below 2), with a repeatable pseudo-random start. Stops after
// `maxIter` rounds, when fewer than 1 % of the samples change cluster, or when no centre moves by
// `eps` (squared) or more. Writes one label per sample and each cluster's member count (of the
// final labels). Returns 0, or -201 when the work arrays cannot be allocated.
MRESULT KMeans3(MHandle mem, std::span<const MInt32> samples, MInt32 k, std::span<MUInt8> labels, MInt32 maxIter,
                MInt64 eps, std::span<MInt32> sizes);

}  // namespace retouch
