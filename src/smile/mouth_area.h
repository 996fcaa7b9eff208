// Mouth area of a face and its conversion into the 48 x 38 gray mouth patch.
//
// Upright and quarter-turned faces (orientation codes 1..4) are cut out axis-aligned and turned
// or flipped while they are resampled (afCvtSizeColor over the Foc_* samplers); faces turned by
// 30-degree steps (codes 5..12) are resampled along the turned axes
// (ASSBD_CvtClr_rotate_resize_crop). Zoom_bilinear reduces a patch between scales.
#pragma once

#include "smile/assd.h"
#include "smile/fixed.h"

namespace lumelle::smile {

// An area of the image in pixels.
struct MouthArea {
    MInt32 x = 0;
    MInt32 y = 0;
    MInt32 width = 0;
    MInt32 height = 0;
    friend bool operator==(const MouthArea&, const MouthArea&) = default;
};

// Q15 coefficients of a turned patch: patch pixel (i, j) is sampled at image position
// x = x0 + i*a + j*b, y = y0 - i*b + j*a.
struct RotationCoeffs {
    MInt64 a = 0;
    MInt64 b = 0;
    MInt64 x0 = 0;
    MInt64 y0 = 0;
};

// True for the 16 pixel format codes the detector accepts. assd_format_row_bytes gives the bytes
// that `width` pixels take in a row of plane 0 (what pitch 0 must at least hold).
bool assd_format_known(MUInt32 format);
MInt32 assd_format_row_bytes(MUInt32 format, MInt32 width);

// Area modes: 0 for the smile-state pass, 1 for the first yaw pass, 2 for the mirrored one.
// Orientation outside 1..4 or mode outside 0..2 leave `out` untouched.
void ASSD_GetCandidateSmileArea(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MouthArea* out,
                                MInt32 orient, MInt32 mode, MInt32 imageWidth, MInt32 imageHeight);

// The area of a turned face (codes 5..12), laid out as for an upright face around the face's
// centre, which goes to `centre`. A mode outside 0..2 leaves the outputs untouched.
void ASSD_GetCandidateSmileArea_Rotation(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MPOINT* centre,
                                         MouthArea* out, MInt32 orient, MInt32 mode, MInt32 imageWidth,
                                         MInt32 imageHeight);

// Resamples `area` of the image into `patch` (48 x 38), turned by the orientation (1..4) and
// mirrored left to right when `mirror` is 1. A format or orientation outside its set writes
// nothing. Every read is kept inside the image. Returns 0.
MInt32 afCvtSizeColor(const GrayView& patch, const MouthArea& area, const AFD_OFFSCREEN* image, MInt32 mirror,
                      MInt32 orient);

// Resamples the area turned about (cx, cy) by the orientation's angle (codes 5..12) into `patch`;
// samples whose neighbourhood leaves the image stay white. Returns 0; 2 for an orientation
// outside 5..12 (nothing written); 3 for a format outside the turned path's set (the patch is
// left white, coefficients written); 4 when `mem` has no room for the row runs.
MInt32 ASSBD_CvtClr_rotate_resize_crop(MHandle mem, const GrayView& patch, const MouthArea& area,
                                       const AFD_OFFSCREEN* image, MInt32 mirror, MInt32 orient, MInt32 cx,
                                       MInt32 cy, RotationCoeffs* coeffs);

// Bilinear reduction by `scale` (Q10, at least 1024) of a srcWidth x srcHeight image into
// dstWidth x dstHeight; neighbours beyond the source's last column or row read that column or row.
void Zoom_bilinear(MUInt8* dst, MInt32 srcPitch, MInt32 scale, MInt32 dstPitch, const MUInt8* src, MInt32 dstWidth,
                   MInt32 dstHeight, MInt32 srcWidth, MInt32 srcHeight);

}  // namespace lumelle::smile
