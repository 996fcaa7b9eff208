// Feature detector, inside: the steps of one detection (exposed for tests).
#pragma once

#include "detect/base/afbase.h"
#include "shape/amfb.h"
#include "shape/amfb_haar.h"

namespace lumelle::amfb {

// Bits per pixel of the first plane of an accepted format; 0 for any other code.
MInt32 format_bits(MUInt32 format);

// The gray value of image pixel (x, y) by the format's rule (luma byte for packed 4:2:2; the
// weighted sum of 1024 for RGB and 5-6-5; the first plane's byte for planar and gray).
MInt32 gray_at(const AfImage* image, MUInt32 format, MInt32 x, MInt32 y);

// Crops the face box to an upright 8-bit patch (orientation 2: the 90-degree crop, 3: the
// 270-degree crop, else upright), at most about 400 pixels on its longer side. The patch comes
// from `arena`; `sizeValue` gets patch height − patch width and `scale` the factor s. Null when
// the patch cannot be had.
AfImage* CropToGray(AfMemManager* arena, const AfImage* image, const MRECT& rect,
                    MInt32 orientation, MUInt32 format, MInt32* sizeValue, MFloat* scale);

// Image position of patch point (c, r) of an unscaled crop, and its inverse.
MPOINT crop_to_image(const MRECT& rect, MInt32 orientation, MPOINT patch);
MPOINT image_to_crop(const MRECT& rect, MInt32 orientation, MPOINT image);

// Patch point back to the image: the crop's rotation undone (orientation 3 exactly inverts the
// 270-degree crop's sampling), scaled by trunc(1024·s) and clamped to the image.
MPOINT patch_to_image(MPOINT p, const MRECT& rect, MInt32 orientation, float scale, MInt32 patchWidth,
                      MInt32 width, MInt32 height);

// The loaded nose and mouth cascades of one call (either may be null: search skipped).
struct NoseMouthModels {
    HaarCascade* nose = nullptr;
    HaarCascade* mouth = nullptr;
};

// What the cascades found in one detection (for the quality program).
struct DetectTrace {
    bool noseFound = false;
    bool mouthFound = false;
    bool mouthKept = false;  // the mouth box found agreed with the nose (else the box below the nose)
    MPOINT eyes[2] = {};  // the locator's eye centres (slots 0 and 7), in image pixels
};

// Nose (slots 15..17), mouth centre (18) and corners (8, 10) from the eye centres in slots 0 and
// 7. Returns AMFB_OK or AMFB_ERR_STOPPED (first poll); every slot is written in both cases but
// the stop.
MRESULT DetectEyeNoseMouth(MHandle mem, const NoseMouthModels& models, const AfImage* patch,
                           MPOINT* slots, MInt32 sizeValue, const Progress& progress,
                           DetectTrace* trace = nullptr);

// The regions the nose and mouth cascades search, from the eye centres (patch Wg × Hg, crop size
// value = patch height − patch width), clamped to the patch.
MRECT nose_region(MPOINT L, MPOINT R, MInt32 Wg, MInt32 Hg);
MRECT mouth_region(MPOINT L, MPOINT R, MInt32 Wg, MInt32 Hg, MInt32 sizeValue);
// Region `r` (inclusive) of the patch resized by nearest neighbour to `width` columns (or to
// `rows` rows when width is 0); `k` gets region size / resized size. Null for an empty region,
// a degenerate size or no memory.
AfImage* region_resized(MHandle mem, AfMemManager* arena, const AfImage* patch, const MRECT& r,
                        MInt32 width, MInt32 rows, double* k);
// Eye centres of the patch from the eye-centre locator into slots 0 (image-left) and 7; the
// locator's code on failure.
MRESULT eye_centres(MHandle mem, const AfImage* patch, MPOINT* slots);

// Non-zero when the mouth box agrees with the nose (always when no nose box was found).
MInt32 isValidMouth(const MRECT& box, MInt32 noseCount, const MPOINT* slots, const AfImage* patch);

// Dark horizontal band response (half width w, half height h) scaled to 0..255 into `map`
// (8-bit, the gray image's size); all zero when nothing responds.
void GetHaarEdgeMap(MHandle mem, const AfImage* gray, AfImage* map, MInt32 w, MInt32 h);
// Marks the pixels at or above the level below which `fraction` of the map lies.
void BinarizationHist(const AfImage* map, AfImage* binary, double fraction);

// Eye corners (0, 3, 4, 7), eyebrow ends (1, 2, 5, 6) and lip centres (9, 11), clamped to the
// patch.
void Add8Point(MHandle mem, MPOINT* slots, const AfImage* patch);

// Weighted centre of the responses above 0.2 of the range in `rect` (inclusive), relative to its
// origin.
void EstimateCorners(const AfImage* response, const MRECT& rect, MPOINT* out);
void afLocMaxMin(const AfImage* image, const MRECT* rect, MFloat* minValue, MFloat* maxValue,
                 MPOINT* maxLoc, MPOINT* minLoc);

// Face border (slots 12, 13, 14) on a colour patch in the detector's layout for `format`.
MRESULT afLocateFaceBorderGradientFast(MHandle mem, const AfImage* colour, MInt32 bits,
                                       MUInt32 format, MPOINT* slots, const Progress& progress);

// YCbCr copy (Y, Cr, Cb bytes) of `rect` (inclusive) of a 24-bit, 16-bit or packed 4:2:2 patch.
AfImage* to_ycbcr(MHandle mem, const AfImage* colour, MInt32 bits, MUInt32 format, const MRECT& rect);
// The same copy for the side search's curve test, which looks at most 50 rows: scaled (bilinear)
// by `scale` = min(1, 50 / rows), which it returns; null without memory.
AfImage* curve_copy(MHandle mem, const AfImage* colour, MInt32 bits, MUInt32 format, const MRECT& rect,
                    double& scale);

// Radial gradient value of gradient g at offset r towards the centre: |g·r| / |r| when g lies
// within about 15 degrees of r (k = 955), else 0. The test is done in 64 bits.
MInt32 radial_value(MInt32 gx, MInt32 gy, MInt32 rx, MInt32 ry, bool directed);

// The whole detection with explicit models (the entry points pass the shipped ones).
MRESULT feature_detect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                       AMFB_FNPROGRESS callback, MVoid* param, const AMFB_MODELS& models,
                       DetectTrace* trace = nullptr);
MRESULT face_feature_detect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face,
                            AMFB_FNPROGRESS callback, MVoid* param, const AMFB_MODELS& models);

}  // namespace lumelle::amfb
