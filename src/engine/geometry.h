// Conversions between the engines' integer rectangles and points (y down, origin at the top left
// of the photo) and the interface's floating-point ones (y up, origin at the photo's bottom left),
// and small rectangle helpers. H is always the photo's height; trunc is towards zero.
#pragma once

#include "platform/mtypes.h"

// The interface's rectangle and point: single precision, y up.
struct FRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const FRect&, const FRect&) = default;
};

struct FPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const FPoint&, const FPoint&) = default;
};

// left = trunc(x); right = trunc(left + w); bottom = trunc(H - y); top = trunc(bottom - h).
MRECT MRECTFromFRect(const FRect& rect, MInt32 imageHeight);
// x = left; y = H - bottom; w = right - left; h = bottom - top.
FRect FRectFromMRECT(const MRECT& rect, MInt32 imageHeight);
// x = trunc(x); y = trunc(H - y).
MPOINT MPOINTFromFPoint(const FPoint& point, MInt32 imageHeight);
// x = x; y = H - y.
FPoint FPointFromMPOINT(const MPOINT& point, MInt32 imageHeight);

// The names the facade and the interface use: the interface's rectangle and point types share
// one layout, and so do the engines' two, so each row of names is one conversion.
inline MRECT MRECTFromNSRect(const FRect& r, MInt32 h) { return MRECTFromFRect(r, h); }
inline MRECT MRECTFromCGRect(const FRect& r, MInt32 h) { return MRECTFromFRect(r, h); }
inline RECT RECTFromNSRect(const FRect& r, MInt32 h) { return MRECTFromFRect(r, h); }
inline RECT RECTFromCGRect(const FRect& r, MInt32 h) { return MRECTFromFRect(r, h); }
inline FRect NSRectFromMRECT(const MRECT& r, MInt32 h) { return FRectFromMRECT(r, h); }
inline FRect CGRectFromMRECT(const MRECT& r, MInt32 h) { return FRectFromMRECT(r, h); }
inline FRect NSRectFromRECT(const RECT& r, MInt32 h) { return FRectFromMRECT(r, h); }
inline FRect CGRectFromRECT(const RECT& r, MInt32 h) { return FRectFromMRECT(r, h); }
inline MPOINT MPOINTFromNSPoint(const FPoint& p, MInt32 h) { return MPOINTFromFPoint(p, h); }
inline MPOINT MPOINTFromCGPoint(const FPoint& p, MInt32 h) { return MPOINTFromFPoint(p, h); }
inline POINT POINTFromNSPoint(const FPoint& p, MInt32 h) { return MPOINTFromFPoint(p, h); }
inline POINT POINTFromCGPoint(const FPoint& p, MInt32 h) { return MPOINTFromFPoint(p, h); }
inline FPoint NSPointFromMPOINT(const MPOINT& p, MInt32 h) { return FPointFromMPOINT(p, h); }
inline FPoint CGPointFromMPOINT(const MPOINT& p, MInt32 h) { return FPointFromMPOINT(p, h); }
inline FPoint NSPointFromPOINT(const POINT& p, MInt32 h) { return FPointFromMPOINT(p, h); }
inline FPoint CGPointFromPOINT(const POINT& p, MInt32 h) { return FPointFromMPOINT(p, h); }

// The inclusive bounding rectangle of `count` points; an empty rectangle for no points.
void GetOutRectOfPoint(MRECT* out, const MPOINT* points, MInt32 count);

// 1 when the intersection covers at least 0.7 of each rectangle's area.
MInt32 IsAlmostSameRect(MRECT a, MRECT b);

// 1 when every side differs by at most 1.
MInt32 SameRect(const MRECT& a, const MRECT& b);

// x = trunc((w - 1) x 0.5) + x + 1, y likewise.
FPoint GetCenterPointFromFRect(const FRect& rect);

// Fits width x height into maxWidth x maxHeight keeping the aspect; returns the scale.
float FitInRect(MInt32& width, MInt32& height, MInt32 maxWidth, MInt32 maxHeight);
