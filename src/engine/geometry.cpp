#include "engine/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Float to int towards zero, saturated instead of undefined outside the int range.
MInt32 trunc32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<MInt32>(v);
}

// Widths and heights in 64 bits and areas in double, so that no rectangle overflows them, even
// one read from a damaged file with corners at the ends of the 32-bit range. Areas of real
// rectangles are exact in double and round to float as the integer would.
double area(const MRECT& r) { return double(std::int64_t(r.right) - r.left) * double(std::int64_t(r.bottom) - r.top); }

// The similarity factor each rectangle's area is held to.
constexpr float g_fSimilar1 = 0.7f;
constexpr float g_fSimilar2 = 0.7f;

}  // namespace

MRECT MRECTFromFRect(const FRect& rect, MInt32 h) {
    MRECT r;
    r.left = trunc32(rect.x);
    r.right = trunc32(float(r.left) + rect.width);
    r.bottom = trunc32(float(h) - rect.y);
    r.top = trunc32(float(r.bottom) - rect.height);
    return r;
}

FRect FRectFromMRECT(const MRECT& r, MInt32 h) {
    return {float(r.left), float(std::int64_t(h) - r.bottom), float(std::int64_t(r.right) - r.left),
            float(std::int64_t(r.bottom) - r.top)};
}

MPOINT MPOINTFromFPoint(const FPoint& p, MInt32 h) { return {trunc32(p.x), trunc32(float(h) - p.y)}; }

FPoint FPointFromMPOINT(const MPOINT& p, MInt32 h) { return {float(p.x), float(std::int64_t(h) - p.y)}; }

void GetOutRectOfPoint(MRECT* out, const MPOINT* points, MInt32 count) {
    if (out == nullptr) return;
    if (points == nullptr || count < 1) {
        *out = {};
        return;
    }
    MRECT r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (MInt32 i = 1; i < count; ++i) {
        r.left = std::min(r.left, points[i].x);
        r.top = std::min(r.top, points[i].y);
        r.right = std::max(r.right, points[i].x);
        r.bottom = std::max(r.bottom, points[i].y);
    }
    *out = r;
}

MInt32 IsAlmostSameRect(MRECT a, MRECT b) {
    const MRECT in{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
    if (in.left > in.right || in.top > in.bottom) return 0;
    const float overlap = float(area(in));
    return overlap >= float(area(b)) * g_fSimilar2 && overlap >= float(area(a)) * g_fSimilar1 ? 1 : 0;
}

MInt32 SameRect(const MRECT& a, const MRECT& b) {
    auto close = [](MInt32 x, MInt32 y) { return std::llabs(std::int64_t(x) - y) <= 1; };
    return close(a.left, b.left) && close(a.right, b.right) && close(a.top, b.top) && close(a.bottom, b.bottom);
}

FPoint GetCenterPointFromFRect(const FRect& r) {
    return {float(trunc32((r.width - 1) * 0.5f)) + r.x + 1.0f, float(trunc32((r.height - 1) * 0.5f)) + r.y + 1.0f};
}

float FitInRect(MInt32& width, MInt32& height, MInt32 maxWidth, MInt32 maxHeight) {
    if (width <= 0 || height <= 0) return 0;
    const MInt32 oldW = width, oldH = height;
    if (std::int64_t(height) * maxWidth <= std::int64_t(width) * maxHeight) {
        height = static_cast<MInt32>(std::int64_t(height) * maxWidth / width);
        width = maxWidth;
        return float(maxWidth) / float(oldW);
    }
    width = static_cast<MInt32>(std::int64_t(width) * maxHeight / height);
    height = maxHeight;
    return float(maxHeight) / float(oldH);
}
