// A synthetic frontal face for the makeup engine's tests and benchmarks: a skin-coloured packed
// YUYV image with brows, eyes (white, iris, dark lids) and open red lips, drawn mirror-symmetric
// about the image's vertical middle, and its 95 feature points (contour 0-18, brows 19-28 and
// 29-38, eyes 39-50 and 51-62, nose 63-74, outer lip 75-86, inner lip 87-94).
//
// The face is laid out in units of `scale` (1.0 gives a face about 200 pixels wide): eye corners
// 39 and 45 at x = cx -/+ ..., the mouth corners 75 and 81, and so on. Left and right are the
// image's: the left eye (39-50) lies left of the middle. Every right-side point is the mirror
// x -> width - 1 - x of its left partner.
#pragma once

#include "imagekit/yuv_convert.h"
#include "platform/mtypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumelle::test {

struct SyntheticFace {
    MInt32 width = 0;
    MInt32 height = 0;
    std::vector<MByte> yuyv;          // pitch 2 * width
    std::array<MPOINT, 95> points{};  // the face's feature points
    MInt32 pitch() const { return 2 * width; }
};

namespace synthetic_detail {

struct P {
    double x, y;
};

// Points of a closed outline of 12 around an ellipse-like eye or lip: index 0 at the first
// corner, 3 at the top, 6 at the second corner, 9 at the bottom, going first corner -> top.
inline void ring(std::array<MPOINT, 95>& pts, int first, int count, P c, double rx, double top, double bottom,
                 bool clockwiseFromLeft) {
    for (int j = 0; j < count; ++j) {
        const double a = 3.14159265358979 * 2.0 * j / count;  // 0 at the first corner
        const double dx = -std::cos(a) * rx * (clockwiseFromLeft ? 1 : -1);
        const double dy = (a < 3.14159265358979 ? -top : bottom) * std::fabs(std::sin(a));
        pts[static_cast<std::size_t>(first + j)] = {static_cast<MInt32>(std::lround(c.x + dx)),
                                                    static_cast<MInt32>(std::lround(c.y + dy))};
    }
}

}  // namespace synthetic_detail

// Draws the face centred in a width x height image, with the face `scale` times 200 pixels wide.
inline SyntheticFace MakeSyntheticFace(MInt32 width = 400, MInt32 height = 400, double scale = 1.0) {
    using namespace synthetic_detail;
    SyntheticFace f;
    f.width = width;
    f.height = height;
    const double cx = (width - 1) / 2.0, cy = height / 2.0, s = scale;
    auto& pts = f.points;
    auto put = [&](int i, double x, double y) {
        pts[static_cast<std::size_t>(i)] = {static_cast<MInt32>(std::lround(x)), static_cast<MInt32>(std::lround(y))};
    };
    auto mirror = [&](int from, int to) {
        const MPOINT p = pts[static_cast<std::size_t>(from)];
        pts[static_cast<std::size_t>(to)] = {width - 1 - p.x, p.y};
    };
    // Contour: 19 points down the left side, under the chin and up the right (9 is the chin).
    for (int i = 0; i <= 9; ++i) {
        const double a = 3.14159265358979 * (0.5 + 0.5 * i / 9.0);  // from the left temple to the chin
        put(i, cx + std::cos(a) * 100 * s - (i == 9 ? 0 : 0), cy - 10 * s + std::sin(a) * 120 * s);
    }
    pts[9].x = static_cast<MInt32>(std::lround(cx));
    for (int i = 10; i <= 18; ++i) mirror(18 - i, i);
    // Brows: 19 outer end, 24 inner end, 20-23 along the top, 25-28 along the bottom.
    const P browC{cx - 45 * s, cy - 65 * s};
    for (int j = 0; j <= 5; ++j) {
        const double t = j / 5.0;
        put(19 + j, browC.x - 30 * s + 60 * s * t, browC.y - 8 * s * std::sin(3.14159265 * t) - 3 * s);
    }
    for (int j = 1; j <= 4; ++j) {
        const double t = 1 - j / 5.0;
        put(24 + j, browC.x - 30 * s + 60 * s * t, browC.y - 6 * s * std::sin(3.14159265 * t) + 3 * s);
    }
    // The right brow runs the other way: 29 its inner end, 30-33 along the top outwards, 34 the
    // outer end, 35-38 along the bottom inwards.
    for (int j = 0; j <= 5; ++j) mirror(24 - j, 29 + j);
    for (int j = 1; j <= 4; ++j) mirror(29 - j, 34 + j);
    // Eyes: 39 outer corner, 42 top, 45 inner corner, 48 bottom.
    const P eyeC{cx - 45 * s, cy - 35 * s};
    ring(pts, 39, 12, eyeC, 25 * s, 12 * s, 10 * s, true);
    for (int j = 0; j < 12; ++j) mirror(39 + j, 51 + (6 - j + 12) % 12);
    // Nose: a vertical line 63-68 and the wings 69-74.
    for (int j = 0; j < 6; ++j) put(63 + j, cx, cy - 30 * s + j * 10 * s);
    for (int j = 0; j < 3; ++j) put(69 + j, cx - (18 - 6 * j) * s, cy + 25 * s + j * 2 * s);
    for (int j = 0; j < 3; ++j) mirror(69 + j, 74 - j);
    // Lips: outer 75 left corner, 78 top, 81 right corner, 84 bottom; inner 87 left corner,
    // 89 upper middle, 91 right corner, 93 lower middle.
    const P mouthC{cx, cy + 55 * s};
    ring(pts, 75, 12, mouthC, 40 * s, 16 * s, 18 * s, true);
    for (int j = 0; j < 8; ++j) {
        const double a = 3.14159265358979 * 2.0 * j / 8;
        const double dx = -std::cos(a) * 34 * s;
        const double dy = (a < 3.14159265358979 ? -2 * s : 6 * s) * std::fabs(std::sin(a));
        put(87 + j, mouthC.x + dx, mouthC.y + 2 * s + dy);
    }
    // Paint: RGB per pixel from the mirror-symmetric distance to the features.
    std::vector<MByte> bgr(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    auto inEllipse = [](double x, double y, P c, double rx, double ry) {
        const double u = (x - c.x) / rx, v = (y - c.y) / ry;
        return u * u + v * v;
    };
    for (MInt32 y = 0; y < height; ++y)
        for (MInt32 x = 0; x < width; ++x) {
            const double mx = x <= cx ? x : width - 1 - x;  // fold onto the left half
            double r = 70, g = 60, b = 55;                   // dark background
            if (inEllipse(mx, y, {cx, cy}, 105 * s, 135 * s) <= 1) r = 225, g = 180, b = 155;  // skin
            if (std::fabs(mx - browC.x) < 30 * s && std::fabs(y - (browC.y - 4 * s * std::sin(3.14159265 * (mx - browC.x + 30 * s) / (60 * s)))) < 4 * s)
                r = 80, g = 55, b = 40;  // brow
            const double e = inEllipse(mx, y, eyeC, 25 * s, (y < eyeC.y ? 12 : 10) * s);
            if (e <= 1) {
                r = 240, g = 238, b = 235;  // white of the eye
                if (inEllipse(mx, y, eyeC, 8 * s, 8 * s) <= 1) r = 90, g = 60, b = 40;  // iris
                if (inEllipse(mx, y, eyeC, 3.5 * s, 3.5 * s) <= 1) r = g = b = 15;       // pupil
            } else if (e <= 1.25 && y < eyeC.y) {
                r = 60, g = 40, b = 35;  // upper lid line
            }
            const double l = inEllipse(mx, y, mouthC, 40 * s, (y < mouthC.y ? 16 : 18) * s);
            const double gap = inEllipse(mx, y, {mouthC.x, mouthC.y + 2 * s}, 34 * s, (y < mouthC.y + 2 * s ? 2 : 6) * s);
            if (l <= 1) r = 190, g = 70, b = 80;                        // lips
            if (gap <= 1) r = 60, g = 20, b = 25;                       // mouth opening
            MByte* o = &bgr[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
            o[0] = static_cast<MByte>(b), o[1] = static_cast<MByte>(g), o[2] = static_cast<MByte>(r);
        }
    f.yuyv.assign(static_cast<std::size_t>(f.pitch()) * static_cast<std::size_t>(height), 0);
    BGRIMG2YUYV(bgr.data(), width * 3, f.yuyv.data(), f.pitch(), width, height);
    return f;
}

// The face's points with the cheek contour points 3 and 15 moved out to where a real cheek's edge
// lies (the synthetic contour hugs the jaw and would fold a cheek template into a streak); `scale`
// as the face was drawn with.
inline std::array<MPOINT, 95> PointsWithRealCheeks(const SyntheticFace& f, double scale) {
    auto pts = f.points;
    pts[3] = {pts[39].x - static_cast<MInt32>(std::lround(14 * scale)), pts[39].y + static_cast<MInt32>(std::lround(45 * scale))};
    pts[15] = {f.width - 1 - pts[3].x, pts[3].y};
    return pts;
}

// A wide smile on the synthetic face: the mouth corners raised, the opening a crescent showing
// the upper teeth (separated by darker lines) above a strip of dark mouth and the lower teeth's
// edges. `teeth` marks the teeth's pixels. The inner lip points follow the opening, except that
// the upper ones (88, 89, 90) are lowered by `lowInner` of the opening's height, as a point search
// puts them on a wide smile: 0 keeps them on the upper lip's edge.
struct SyntheticSmile {
    SyntheticFace face;
    std::vector<MByte> teeth;  // one byte a pixel, 1 on a tooth
    std::vector<MByte> lips;   // one byte a pixel, 1 on the lips
};

inline SyntheticSmile MakeSyntheticSmile(MInt32 width = 400, MInt32 height = 400, double scale = 1.0, double lowInner = 0.4) {
    SyntheticSmile out;
    out.face = MakeSyntheticFace(width, height, scale);
    SyntheticFace& f = out.face;
    const double cx = (width - 1) / 2.0, s = scale;
    const double my = height / 2.0 + 55 * s;  // the mouth's middle row
    const double half = 44 * s, innerHalf = 39 * s;
    // Edges at u = (x - cx) / half (outer) or / innerHalf (inner), both in -1..1.
    const auto upperOuter = [&](double u) { return my - 5 * s - 7 * s * std::pow(1 - u * u, 0.6) - 1 * s; };
    const auto upperInner = [&](double u) { return my - 5 * s + 2 * s * (1 - u * u); };
    const auto lowerInner = [&](double u) { return my - 5 * s + 22 * s * (1 - u * u); };
    const auto lowerOuter = [&](double u) { return my - 5 * s + 22 * s * (1 - u * u) + 9 * s * std::pow(1 - u * u, 0.6) + 1 * s; };
    const auto upperTeethEnd = [&](double u) { return upperInner(u) + 11 * s * std::sqrt(std::max(0.0, 1 - u * u)); };
    const auto lowerTeethTop = [&](double u) { return lowerInner(u) - 4 * s * std::sqrt(std::max(0.0, 1 - u * u)); };

    std::vector<MByte> bgr(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    YUYVIMG2BGR(f.yuyv.data(), f.pitch(), bgr.data(), 3 * width, width, height);
    out.teeth.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    out.lips = out.teeth;
    for (MInt32 y = 0; y < height; ++y)
        for (MInt32 x = 0; x < width; ++x) {
            const double uo = (x - cx) / half, ui = (x - cx) / innerHalf;
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            MByte* o = &bgr[3 * i];
            const double fy = y + 0.5;
            if (std::fabs(uo) < 1 && fy >= upperOuter(uo) && fy < lowerOuter(uo)) {
                double r = 185, g = 72, b = 82;  // lips
                out.lips[i] = 1;
                if (std::fabs(ui) < 1 && fy >= upperInner(ui) && fy < lowerInner(ui)) {
                    out.lips[i] = 0;
                    r = 55, g = 18, b = 24;  // inside of the mouth
                    const bool upper = fy < upperTeethEnd(ui), lower = fy >= lowerTeethTop(ui);
                    if (upper || lower) {
                        // Teeth a little yellow, darker towards the corners, parted every 7 units.
                        const double shade = 1 - 0.35 * ui * ui;
                        const double phase = std::fmod(std::fabs(x - cx) / (7 * s), 1.0);
                        const double parting = phase < 0.1 ? 0.78 : 1.0;
                        r = 238 * shade * parting, g = 228 * shade * parting, b = 205 * shade * parting;
                        out.teeth[i] = 1;
                    }
                }
                o[0] = static_cast<MByte>(b), o[1] = static_cast<MByte>(g), o[2] = static_cast<MByte>(r);
            }
        }
    BGRIMG2YUYV(bgr.data(), 3 * width, f.yuyv.data(), f.pitch(), width, height);

    auto& pts = f.points;
    const auto put = [&](int i, double x, double y) {
        pts[static_cast<std::size_t>(i)] = {static_cast<MInt32>(std::lround(x)), static_cast<MInt32>(std::lround(y))};
    };
    // Outer line: 75 the left corner, 76-80 along the upper edge, 81 the right corner, 82-86 back
    // along the lower edge.
    for (int j = 0; j < 12; ++j) {
        const double u = -std::cos(3.14159265358979 * 2.0 * j / 12);
        const double x = cx + u * half;
        put(75 + j, x, j == 0 || j == 6 ? upperInner(1) : j < 6 ? upperOuter(u) : lowerOuter(u));
    }
    // Inner line: 87 left corner, 88-90 upper, 91 right corner, 92-94 lower.
    for (int j = 0; j < 8; ++j) {
        const double u = -std::cos(3.14159265358979 * 2.0 * j / 8);
        const double x = cx + u * innerHalf;
        double y = upperInner(1);
        if (j > 0 && j < 4) y = upperInner(u) + lowInner * (lowerInner(u) - upperInner(u));
        if (j > 4) y = lowerInner(u);
        put(87 + j, x, y);
    }
    return out;
}

}  // namespace lumelle::test
