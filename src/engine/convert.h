// Pixel-format conversions between the facade's three forms of a photo.
//
// Layouts (bytes in memory):
//   ARGB  A R G B per pixel, pitch given by the caller.
//   RGBA  R G B A per pixel, pitch given by the caller.
//   YUYV  Y0 U Y1 V per horizontal pair, pitch exactly 2 x width (the width, not rounded).
//   I420  Y plane W' x H', then U and V planes (W'/2) x (H'/2), with W' and H' the width and
//         height rounded down to even.
//   BGR   B G R per pixel, pitch ((width x 24 + 31) >> 5) x 4.
// The conversions never read or write an odd last column or row; a width or height below 2
// converts nothing. Every coefficient, shift and clamp is part of the contract: the facade, the
// engines and the interface rely on these exact results.
#pragma once

#include "engine/pe_matrix.h"
#include "platform/mtypes.h"

#include <cstddef>

// ARGB or RGBA to YUYV: Y = (4899 R + 9617 G + 1868 B + 8192) >> 14 per pixel; chroma from the
// pair, U = clamp((u0 + u1 + 256) >> 1) with u = ((B - Y) 9241 + 8192) >> 14, V likewise with
// (R - Y) 11682. Alpha is ignored.
void ARGBToYUYV(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void RGBAToYUYV(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);

// ARGB or RGBA to I420 over 2x2 blocks: Y = (306 R + 601 G + 117 B) >> 10 truncated; U and V the
// clamped mean of ((B - Y) 578 + 131072) >> 10 and ((R - Y) 730 + 131072) >> 10 over the block.
void ARGBToYUV420(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void RGBAToYUV420(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
// ARGBToYUYV and ARGBToYUV420 in one pass over rows [firstRow, firstRow + rowCount) (firstRow
// even; the count is cut at the even height), with the same results to the bit. `src`, `yuyv`
// and `i420` are the whole image's, so a photo can be converted band by band while it is
// decoded, each band read once while still in cache.
void ARGBToYUYVAndYUV420Rows(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv, MByte* i420,
                             MInt32 firstRow, MInt32 rowCount);
// The same without the vector path the call above takes on processors that have it (for tests).
void ARGBToYUYVAndYUV420RowsPortable(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv,
                                     MByte* i420, MInt32 firstRow, MInt32 rowCount);

// YUYV to ARGB or RGBA with alpha 255, rows 0..H'-1. Rows run bottom-up and pairs right to left,
// so converting in place (destination at the source's address, pitch >= 4 x width) is safe.
void YUYVToARGB(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 dstPitch);
void YUYVToRGBA(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 dstPitch);

// The six conversions above without the vector path they take on processors that have one, with
// the same results to the bit (for tests).
namespace convert_portable {
void ARGBToYUYV(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void RGBAToYUYV(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void ARGBToYUV420(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void RGBAToYUV420(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch);
void YUYVToARGB(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 dstPitch);
void YUYVToRGBA(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 dstPitch);
}  // namespace convert_portable

// Copies `height` rows of 2 x width bytes, each side stepping by its own pitch.
void MemCopyYuyv(const MByte* src, MInt32 width, MInt32 height, MInt32 srcPitch, MByte* dst,
                 MInt32 dstWidth, MInt32 dstHeight, MInt32 dstPitch);

// Swaps the first and third byte of every 3-byte pixel in place.
void RGBToBGR(MByte* buffer, MInt32 width, MInt32 height, MInt32 pitch);
// Packs 4-byte R G B X pixels into 3-byte B G R pixels in place, output rows at the BGR pitch.
void RGBAToBGR(MByte* buffer, MInt32 width, MInt32 height, MInt32 srcPitch);

// Buffer sizes of the layouts above.
std::size_t YuyvSize(MInt32 width, MInt32 height);
std::size_t I420Size(MInt32 width, MInt32 height);
MInt32 BGRPitch(MInt32 width);

// The matrix that maps a point of a crop of size crop.right x crop.bottom, rotated by `angle`
// degrees and scaled, back into the photo around `centre`: centre the crop, unscale and rotate
// back, then move to the centre.
void DoOffsetResizeRotateCropBack(POINT centre, double scaleX, double scaleY, MInt32 angle, RECT crop,
                                  PEMatrix3& out);
