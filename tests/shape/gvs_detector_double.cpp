// A feature detector for the searchers' tests while the detector is not part of the library: it
// checks its arguments as the detector does (box inside the image, at least 20 pixels, mode 1..8)
// and answers with points placed on the face template of the box.
#include "shape/gvs.h"
#include "shape/gvs_detector.h"

#include <algorithm>

MInt32 AMFB_FeatureDetect(MHandle, const AMFB_IMAGE* image, AMFB_FACEINFO* face, AMFB_FNPROGRESS, MVoid*) {
    if (image == nullptr || face == nullptr || image->data == nullptr) return 2;
    if (face->left < 0 || face->left >= image->width || face->right < 0 || face->right >= image->width ||
        face->top < 0 || face->top >= image->height || face->bottom < 0 || face->bottom >= image->height ||
        face->right - face->left < 20 || face->bottom - face->top < 20 || face->mode < 1 || face->mode > 8)
        return 2;
    const MInt32 rect[4] = {face->left, face->top, face->right - face->left, face->bottom - face->top};
    MPOINT t[kGvsGlobalPoints];
    Rect2Guess(rect, t, map_x, map_y);
    const MPOINT nose{(t[68].x + t[69].x) / 2, (t[68].y + t[69].y) / 2};
    const MPOINT p[16] = {t[39], t[19], t[24], t[45], t[51], t[29], t[34], t[57],
                          t[75], t[78], t[81], t[84], t[4],  t[14], t[9],  nose};
    // Like the detector, every point inside the image.
    for (int i = 0; i < 16; ++i)
        face->points[i] = {std::clamp(p[i].x, 0, image->width - 1), std::clamp(p[i].y, 0, image->height - 1)};
    return 0;
}
