// The feature detector's interface as the shape searchers call it: one face of an image in, up to
// sixteen landmark points out (mode 8: eye corners, eyebrow ends, mouth corners and lip centres,
// three face-border points and the nose; see GetFacialFeatures in shape/gvs.h for the roles).
#pragma once

#include "platform/mtypes.h"

// Input image, read in place.
struct AMFB_IMAGE {
    MInt32 width;
    MInt32 height;
    MUInt32 format;  // 0x501 packed YUYV on the searchers' road
    MInt32 pitch;    // bytes a row of the first plane
    MUInt8* data;
};

// The face box (right and bottom inside the image), orientation 1 upright, the caller's output
// array and the mode (8: sixteen points).
struct AMFB_FACEINFO {
    MInt32 left;
    MInt32 top;
    MInt32 right;
    MInt32 bottom;
    MInt32 orientation;
    MPOINT* points;
    MInt32 mode;
};

// Progress callback: (progress, 0, parameter); a non-zero return stops the detector.
using AMFB_FNPROGRESS = MInt32 (*)(MInt32 progress, MInt32 reserved, MVoid* parameter);

// 0 success, 2 bad argument (box under 20 pixels, right or bottom outside the image, ...), 4 out
// of memory, 6 stopped by the callback, or a code of the eye-centre locator.
MInt32 AMFB_FeatureDetect(MHandle mem, const AMFB_IMAGE* image, AMFB_FACEINFO* face, AMFB_FNPROGRESS callback,
                          MVoid* parameter);
