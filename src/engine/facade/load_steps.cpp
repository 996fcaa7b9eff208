/*
 * Geometry steps for a tilted face: widen its rectangle and cut that area out of the photo, then
 * map points found in the rotated crop back to photo coordinates and keep them inside the photo.
 * Rectangles move between MRECT and FRect through the convert helpers, which take the image
 * height.
 */
#include "engine/facade/load_steps.h"

#include "engine/convert.h"
#include "engine/pe_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

FRect WidenFaceRect(const MRECT& face, MInt32 width, MInt32 height) {
    const MInt32 w = face.right - face.left, h = face.bottom - face.top;
    const MInt32 l = face.left - w / 4, t = face.top - h / 4;
    // For a face spanning x 100 to 200, w is 100, l is 75 and r is 75+150=225.
    const MInt32 r = l + (3 * w) / 2, b = t + (3 * h) / 2;  // a quarter beyond the far sides too
    // Negative edges become 0; the far edges stop at the last pixel, and every edge is rounded
    // down to an even value.
    const MRECT widened{l <= 0 ? 0 : l & ~1, t <= 0 ? 0 : t & ~1, std::min(r, width - 1) & ~1,
                        std::min(b, height - 1) & ~1};
    return NSRectFromMRECT(widened, height);
}

RgbaImage CutFaceCrop(const RgbaImage& source, const FRect& rect) {
    const MRECT r = MRECTFromNSRect(rect, source.height);
    // Clamping right to at least left, and bottom to at least top, means a rectangle outside the
    // photo gives an empty crop rather than a negative size.
    const MInt32 left = std::clamp(r.left, 0, source.width), right = std::clamp(r.right, left, source.width);
    const MInt32 top = std::clamp(r.top, 0, source.height), bottom = std::clamp(r.bottom, top, source.height);
    auto crop = RgbaImage::Uninitialised(right - left, bottom - top);
    for (MInt32 y = 0; y < crop.height; ++y)
        std::memcpy(crop.pixel(0, y), source.pixel(left, top + y), std::size_t(crop.width) * 4);
    return crop;
}

void ClampPoints(std::span<MPOINT> points, MInt32 width, MInt32 height) {
    for (MPOINT& p : points) {
        // Points stay one pixel inside the border; for an image 2 wide the upper bound is
        // max(1,0)=1, so the range stays valid.
        p.x = std::clamp(p.x, 1, std::max(1, width - 2));
        p.y = std::clamp(p.y, 1, std::max(1, height - 2));
    }
}

void MapTiltedPointsBack(std::span<MPOINT> points, const MRECT& widened, MInt32 roll, MInt32 rotatedWidth,
                         MInt32 rotatedHeight, MInt32 width, MInt32 height) {
    std::vector<tagDPOINT> pairs(points.size());
    // Through pixel centres, as ImageRotateOnCanvas turned the crop.
    for (std::size_t i = 0; i < points.size(); ++i) pairs[i] = {points[i].x + 0.5, points[i].y + 0.5};
    const POINT centre{(widened.left + widened.right) / 2, (widened.top + widened.bottom) / 2};
    // The canvas keeps the crop's scale: the map back needs no scale, also where the widened
    // rectangle was clamped at the photo's edge.
    PEMatrix3 back;
    DoOffsetResizeRotateCropBack(centre, 1, 1, roll, RECT{0, 0, rotatedWidth, rotatedHeight}, back);
    PEMatrix::CalcPoints(pairs.data(), static_cast<unsigned>(pairs.size()), back);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {static_cast<MInt32>(std::floor(std::clamp(pairs[i].x, -1e9, 1e9))),
                     static_cast<MInt32>(std::floor(std::clamp(pairs[i].y, -1e9, 1e9)))};
    ClampPoints(points, width, height);
}
