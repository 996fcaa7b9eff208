// Fitting a face detector's framing to the template's (shape/face_frame.h): for each labelled
// face, the detector's rectangle and the template rectangle that fits the labels best
// (template_box.h); the framing is each share's median over the faces, optionally without the
// faces of one photo (leave-one-out).
#pragma once

#include "shape/face_frame.h"
#include "template_box.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace lumelle::amfbtools {

struct FrameSample {
    std::string photo;  // the faces of one photo are left out together
    MRECT box;          // the face detector's rectangle
    TemplateRect fit;   // the template rectangle of the labels
};

// The framing of one sample: the shares that map its box exactly onto its template rectangle.
inline amfb::FaceFraming framing_of(const FrameSample& s) {
    const double w = s.box.right - s.box.left, h = s.box.bottom - s.box.top;
    return {s.fit.width / w, s.fit.height / h,
            (s.fit.x + s.fit.width / 2 - (s.box.left + s.box.right) / 2.0) / w,
            (s.fit.y + s.fit.height / 2 - (s.box.top + s.box.bottom) / 2.0) / h};
}

// The framing over the samples not of `holdOut` (all when empty): each share's median, so that
// a detector's stray box (a face found twice as large) does not pull the fit; with no sample
// left, the identity.
inline amfb::FaceFraming fit_framing(const std::vector<FrameSample>& samples, const std::string& holdOut = {}) {
    std::vector<double> shares[4];
    for (const FrameSample& s : samples) {
        if (!holdOut.empty() && s.photo == holdOut) continue;
        const amfb::FaceFraming f = framing_of(s);
        shares[0].push_back(f.width), shares[1].push_back(f.height), shares[2].push_back(f.right);
        shares[3].push_back(f.down);
    }
    if (shares[0].empty()) return {1, 1, 0, 0};
    double median[4];
    for (int i = 0; i < 4; ++i) {
        std::vector<double>& v = shares[i];
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        median[i] = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    return {median[0], median[1], median[2], median[3]};
}

// The face detector's framing in use is that fit drawn in: scaled about its centre and its centre
// raised by a share of its height. The template rectangle of the labels suits the shape models,
// but the feature detector's eye search and its corner, mouth and chin rules, and with them the
// guess of the searches without a cloud answer, do better in a somewhat smaller, higher box.
// Chosen from `lumelle_amfb_quality --boxes detector --jitter 2 --frame-hold-out --box-scale S
// --box-down -U` over S 0.72..1.04 and U -0.02..0.06, together with the shape searches' guess
// (`lumelle_gvs_quality --boxes detector --amfb-models DIR --jitter 2`, built with each framing):
// for each portrait the cell that does best on the other six (eye and mouth corners, nose, chin,
// both eye centres, and the guess's shown points within 0.18), with S kept to 0.88 or more so
// that the searches' crop stays near the template's. Every portrait chose {0.88, 0.02}.
struct Tightening {
    double scale;  // of the width and the height
    double up;     // the centre's rise, as a share of the fitted height
};
inline constexpr Tightening kDetectorTightening{0.88, 0.02};

inline amfb::FaceFraming tightened(const amfb::FaceFraming& f, const Tightening& t = kDetectorTightening) {
    return {f.width * t.scale, f.height * t.scale, f.right, f.down - t.up * f.height};
}

// How far a framed rectangle lies from the template rectangle: centre distance and the larger
// size difference, both as shares of the template's width.
struct FrameMiss {
    double centre;
    double size;
};
inline FrameMiss frame_miss(const MRECT& framed, const TemplateRect& fit) {
    const double cx = (framed.left + framed.right) / 2.0 - (fit.x + fit.width / 2);
    const double cy = (framed.top + framed.bottom) / 2.0 - (fit.y + fit.height / 2);
    const double dw = std::fabs((framed.right - framed.left) - fit.width);
    const double dh = std::fabs((framed.bottom - framed.top) - fit.height);
    return {std::hypot(cx, cy) / fit.width, std::max(dw, dh) / fit.width};
}

}  // namespace lumelle::amfbtools
