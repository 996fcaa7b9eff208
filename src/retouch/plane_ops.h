// Plane operations of the deblemish engine: nearest-neighbour resampling of 8-bit planes, Sobel
// gradients, an adaptive edge threshold from the gradient histogram, Canny edges with a
// per-region threshold and a strength map, and dilation of the pixels of one value.
//
// Planes are caller-owned: 8-bit planes with a pitch in bytes, gradient planes of signed 16-bit
// values with a pitch in elements. Scratch memory comes from the caller's pool.
#pragma once

#include "imagekit/types.h"

namespace retouch {

// Edge map values of SobelCanny.
inline constexpr MUInt8 kEdgeCandidate = 0;  // above the low threshold, not (yet) joined to an edge
inline constexpr MUInt8 kEdgeNone = 1;
inline constexpr MUInt8 kEdge = 2;

// Mode 0 resamples src into dst by nearest neighbour with 16.16 steps ((size << 16) + 32768) /
// new size; equal sizes copy; any other mode leaves dst alone. Source positions past the plane's
// last row or column (large enlargements) read the last one.
MVoid Resize(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst, MInt32 dstPitch,
             MInt32 dstWidth, MInt32 dstHeight, MInt32 mode);

// Sobel gradients of an 8-bit plane: gx, gy (and |gx| + |gy| into `magnitude` when given), zero on
// the one-pixel border. Sum and largest magnitude go to *sum and *maximum when given.
MVoid Gradient(const MUInt8* src, MInt32 srcPitch, MInt16* gx, MInt16* gy, MInt32 gradPitch, MUInt16* magnitude,
               MInt32 magPitch, MInt32 width, MInt32 height, MInt64* sum, MInt32* maximum);

// The edge threshold: the magnitude above which `percent` % of the sampled pixels (every second
// row and column, where the mask is 255 when a mask is given) lie, the top 1 % passed over, read
// from a 257-bin histogram scaled to `maximum`. A flat plane (maximum 0) gives 0; a percent never
// reached gives the threshold of bin 0. Returns 0 or -201.
MRESULT HistoAnalysis(MHandle mem, const MInt16* gx, const MInt16* gy, MInt32 gradPitch, const MUInt8* mask,
                      MInt32 maskPitch, MInt32 width, MInt32 height, MInt32 maximum, MInt32 percent, MInt32* threshold);

// Canny edges into `edges` (kEdgeNone, kEdgeCandidate, kEdge) with thresholds lowered to 3/4
// inside `rect` (left, top, right, bottom, exclusive on every side), and the strength map: 255
// where the magnitude is at most the mean magnitude (from `sum`; meanFlag selects the divisor),
// or the mask is not 255, or in the first and last two rows; 0 elsewhere. Returns 0 or -201.
MRESULT SobelCanny(MHandle mem, const MInt16* gx, const MInt16* gy, MInt32 gradPitch, MUInt8* edges, MInt32 edgePitch,
                   MUInt8* strength, MInt32 strengthPitch, const MUInt8* mask, MInt32 maskPitch, MInt32 width,
                   MInt32 height, const MInt32 rect[4], MInt64 sum, MInt32 meanFlag, MInt32 low, MInt32 high);

// Grows the pixels equal to `value` by a 3 x 3 or 5 x 5 window; every other pixel becomes 255
// (any other kernel turns the whole plane 255). Only pixels at least half a kernel inside the
// plane spread. Returns 0 or -201 (the plane unchanged).
MRESULT Dilate(MHandle mem, MUInt8* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 kernelWidth,
               MInt32 kernelHeight, MUInt8 value);
// The same, painting only background (255) and `value` pixels, keeping other values below 255
// inside the visited band. Returns 0 or -201 (the plane unchanged).
MRESULT DilateKeepOthers(MHandle mem, MUInt8* plane, MInt32 pitch, MInt32 width, MInt32 height, MInt32 kernelWidth,
                         MInt32 kernelHeight, MUInt8 value);

}  // namespace retouch
