// The face rectangle that the shape searches' template is laid out for, fitted to labelled
// points: the rectangle (x, y, width, height) whose template points (x + width·map_x[k],
// y + height·map_y[k]) lie nearest the 95 labels, by least squares on each axis. The quality
// programs and the photo tests use it as the face box of a face detector that frames faces as
// the template expects.
#pragma once

#include "shape/gvs.h"

#include <cmath>

namespace lumelle::amfbtools {

struct TemplateRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// `at(k)` gives label point k as anything with members x and y.
template <typename PointAt>
TemplateRect template_rect(PointAt at) {
    const auto fit = [&](const MFloat* m, bool vertical, double* origin, double* size) {
        double sa = 0, sb = 0, saa = 0, sab = 0;
        for (int k = 0; k < kGvsGlobalPoints; ++k) {
            const auto p = at(k);
            const double a = m[k], b = vertical ? p.y : p.x;
            sa += a, sb += b, saa += a * a, sab += a * b;
        }
        const double n = kGvsGlobalPoints;
        *size = (n * sab - sa * sb) / (n * saa - sa * sa);
        *origin = (sb - *size * sa) / n;
    };
    TemplateRect r;
    fit(map_x, false, &r.x, &r.width);
    fit(map_y, true, &r.y, &r.height);
    return r;
}

// The same as left, top, right, bottom in whole pixels.
template <typename PointAt>
MRECT template_box(PointAt at) {
    const TemplateRect r = template_rect(at);
    return {static_cast<MInt32>(std::lround(r.x)), static_cast<MInt32>(std::lround(r.y)),
            static_cast<MInt32>(std::lround(r.x + r.width)), static_cast<MInt32>(std::lround(r.y + r.height))};
}

}  // namespace lumelle::amfbtools
