// The face rectangle the feature detector and the shape searches work in, made from a face
// detector's rectangle.
//
// Our face detectors frame a face about a third larger than the rectangle the shape template
// (map_x, map_y) is laid out for, and the feature detector's eye search expects the template's
// framing: in a larger box both eyes lie in both of its search corners, and the two eye centres
// can land on one eye. Every face detector rectangle that is handed to the feature detector or
// the shape searches passes through feature_frame first; the rectangles a face detector reports
// to its own callers (the window's face strip, the face list) stay as found.
#pragma once

#include "platform/mtypes.h"

namespace lumelle::amfb {

// How a face detector's rectangle maps onto the template's: width and height as shares of the
// detector's, and the centre's move as shares of the detector's width and height (right and down
// positive).
struct FaceFraming {
    double width;
    double height;
    double right;
    double down;
};

// Fitted to the 95-point labels of the check-set portraits (upright and rolled by ±10°): for each
// face the template rectangle that fits its labels best, against the detector's rectangle for
// it; each share is the median over the faces, rounded to 0.01. Command:
// `lumelle_amfb_quality --fit-frame` (tools/amfb), which also gives each portrait's misses when it
// is left out of the fit.
// The face detector of the load road (detect/afd.h), 20 faces: the fit {0.75, 0.73, 0.00, 0.07},
// drawn in to 0.88 of its size with its centre 0.02 of its height higher, where the feature
// detector's points and the searches' guess from them are better on faces left out of the
// choice (tools/amfb/frame_fit.h); rounded to 0.005.
inline constexpr FaceFraming kFaceDetectorFraming{0.66, 0.64, 0.00, 0.055};
// The face search of AMFB_FaceFeatureDetect and DetectFaceAndFeature (the feature detector's own
// face model on a copy at most 160 pixels on its longer side), 19 faces.
inline constexpr FaceFraming kFaceFirstFraming{0.88, 0.86, -0.01, 0.07};

// The feature frame of `face` (left, top, right, bottom in pixels of a width × height image):
// scaled about its centre and moved as `framing` says, rounded to whole pixels and clipped to
// the image (0 ≤ left ≤ right ≤ width − 1, the same for rows). A rectangle with right < left or
// bottom < top, or an image without pixels, is returned unchanged (the callers refuse it).
MRECT feature_frame(const MRECT& face, MInt32 width, MInt32 height,
                    const FaceFraming& framing = kFaceDetectorFraming);

}  // namespace lumelle::amfb
