/*
 * Draws on 8-bit maps. PerpendPoints finds two points straddling a segment's midpoint, and LineTo
 * writes a clipped segment. FillPolygon draws the closed outline with LineTo in the fill value. It
 * then fills each row between the first and last samples that already hold that value, so any such
 * sample inside the vertices' box, outline or not, widens that row's span.
 */
#include "retouch/polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace retouch {
namespace {

// For negative v the cast truncates toward zero, so -1.4 gives 0, not -1.
MInt32 Round(float v) { return static_cast<MInt32>(v + 0.5f); }

}  // namespace

std::pair<MPOINT, MPOINT> PerpendPoints(MPOINT a, MPOINT b, MInt32 d) {
    // The sums are 64-bit so large coordinates cannot overflow; halving truncates toward zero.
    const MPOINT m{static_cast<MInt32>((MInt64{a.x} + b.x) / 2), static_cast<MInt32>((MInt64{a.y} + b.y) / 2)};
    const MInt32 half = d / 2;
    if (a.x == b.x) return {{m.x - half, m.y}, {m.x + half, m.y}};
    if (a.y == b.y) return {{m.x, m.y - half}, {m.x, m.y + half}};
    const float s = float(a.y - b.y) / float(a.x - b.x);
    const float c = float(a.y) - s * float(a.x);
    // Moving AB's line by perpendicular distance half shifts its intercept by half * sqrt(s^2 +
    // 1).
    const float h = float(half) * std::sqrt(s * s + 1.0f);
    // The perpendicular through M: y = -x / s + (My + Mx / s).
    const float k = float(m.y) + float(m.x) / s;
    const auto meet = [&](float shift) {
        // This solves s x + c + shift = -x / s + k. Example: a (0,0), b (2,2), d 4 give m (1,1), s
        // 1, h about 2.83, k 2; meet(h) is (-0.41, 2.41), rounded to (0, 2).
        const float x = (k - c - shift) / (s + 1.0f / s);
        return MPOINT{Round(x), Round(s * x + c + shift)};
    };
    return {meet(h), meet(-h)};
}

MVoid LineTo(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h, MPOINT p, MPOINT q, MUInt8 value) {
    const auto plot = [&](MInt32 x, MInt32 y) {
        if (x >= 0 && y >= 0 && x < w && y < h) map[std::size_t(y) * std::size_t(pitch) + std::size_t(x)] = value;
    };
    if (p.x == q.x) {
        for (MInt32 y = std::max(std::min(p.y, q.y), 0); y <= std::min(std::max(p.y, q.y), h - 1); ++y) plot(p.x, y);
        return;
    }
    if (p.y == q.y) {
        for (MInt32 x = std::max(std::min(p.x, q.x), 0); x <= std::min(std::max(p.x, q.x), w - 1); ++x) plot(x, p.y);
        return;
    }
    const float s = float(q.y - p.y) / float(q.x - p.x);
    const float c = float(p.y) - s * float(p.x);
    // One sample per step of the longer axis moves the other coordinate by under one, so no row or
    // column is skipped.
    if (std::abs(s) < 1.0f) {
        for (MInt32 x = std::max(std::min(p.x, q.x), 0); x <= std::min(std::max(p.x, q.x), w - 1); ++x)
            plot(x, static_cast<MInt32>(s * float(x) + c));
    } else {
        for (MInt32 y = std::max(std::min(p.y, q.y), 0); y <= std::min(std::max(p.y, q.y), h - 1); ++y)
            plot(static_cast<MInt32>((float(y) - c) / s), y);
    }
}

MVoid FillPolygon(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h, std::span<const MPOINT> points, MUInt8 value) {
    if (points.empty() || w < 1 || h < 1) return;
    if (points.size() == 1) {
        LineTo(map, pitch, w, h, points[0], points[0], value);
        return;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        LineTo(map, pitch, w, h, points[i], points[(i + 1) % points.size()], value);
        // With two points the wrap-around would redraw the same segment.
        if (points.size() == 2) return;
    }
    MRECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const MPOINT& p : points)
        box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
    // The vertices' box cut to the map: vertices outside it fill only what lies inside.
    const MInt32 x0 = std::max(box.left, 0), x1 = std::min(box.right, w - 1);
    // The bottom bound is exclusive, so the bottom vertex row keeps only its outline.
    for (MInt32 y = std::max(box.top, 0); y < std::min(box.bottom, h); ++y) {
        MUInt8* row = map + std::size_t(y) * std::size_t(pitch);
        MInt32 first = -1, last = -1;
        for (MInt32 x = x0; x <= x1; ++x)
            if (row[x] == value) {
                first = x;
                break;
            }
        for (MInt32 x = x1; x >= x0; --x)
            if (row[x] == value) {
                last = x;
                break;
            }
        // Whenever first is found, last is found at or after it.
        if (first >= 0) std::fill(row + first, row + last + 1, value);
    }
}

}  // namespace retouch
