#include "gvs_detector_double.h"

#include "shape/gvs.h"
#include "shape/gvs_detector.h"

namespace gvs_test {

DetectorDouble& detectorDouble() {
    static DetectorDouble d;
    return d;
}

std::array<MPOINT, 16> pointsFor(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom) {
    const MInt32 rect[4] = {left, top, right - left, bottom - top};
    MPOINT t[kGvsGlobalPoints];
    Rect2Guess(rect, t, map_x, map_y);
    const MPOINT nose{(t[68].x + t[69].x) / 2, (t[68].y + t[69].y) / 2};
    return {t[39], t[19], t[24], t[45], t[51], t[29], t[34], t[57],
            t[75], t[78], t[81], t[84], t[4],  t[14], t[9],  nose};
}

}  // namespace gvs_test

MInt32 AMFB_FeatureDetect(MHandle, const AMFB_IMAGE* image, AMFB_FACEINFO* face, AMFB_FNPROGRESS, MVoid*) {
    auto& d = gvs_test::detectorDouble();
    ++d.calls;
    if (image == nullptr || face == nullptr) return 2;
    d.lastLeft = face->left, d.lastTop = face->top, d.lastRight = face->right, d.lastBottom = face->bottom;
    if (face->left < 0 || face->left >= image->width || face->right < 0 || face->right >= image->width ||
        face->top < 0 || face->top >= image->height || face->bottom < 0 || face->bottom >= image->height ||
        face->right - face->left < 20 || face->bottom - face->top < 20 || face->mode < 1 || face->mode > 8 ||
        image->data == nullptr)
        return 2;
    if (d.failWith != 0) return d.failWith;
    const auto p = gvs_test::pointsFor(face->left, face->top, face->right, face->bottom);
    for (int i = 0; i < 16; ++i) face->points[i] = p[i];
    return 0;
}
