// Face detector rectangles in the feature detector's and the shape template's framing.
#include "shape/face_frame.h"

#include <algorithm>
#include <cmath>

namespace lumelle::amfb {

MRECT feature_frame(const MRECT& face, MInt32 width, MInt32 height, const FaceFraming& framing) {
    if (face.right < face.left || face.bottom < face.top || width < 1 || height < 1) return face;
    // In double: a hostile rectangle of the full 32-bit range neither overflows nor wraps.
    const double w = static_cast<double>(face.right) - face.left, h = static_cast<double>(face.bottom) - face.top;
    const double cx = (static_cast<double>(face.left) + face.right) / 2 + framing.right * w;
    const double cy = (static_cast<double>(face.top) + face.bottom) / 2 + framing.down * h;
    const double hw = framing.width * w / 2, hh = framing.height * h / 2;
    const auto clip = [](double v, MInt32 last) {
        return static_cast<MInt32>(std::lround(std::clamp(v, 0.0, static_cast<double>(last))));
    };
    return {clip(cx - hw, width - 1), clip(cy - hh, height - 1), clip(cx + hw, width - 1), clip(cy + hh, height - 1)};
}

}  // namespace lumelle::amfb
