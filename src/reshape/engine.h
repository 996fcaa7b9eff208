// The reshaping engine's records and the steps between the interface and the warps: face set-up
// (twelve key points in a roll-normalised frame, regions), radial warps and line-pair warps.
//
// Key points, in stored order (frame pixels): 0 left eye outer corner, 1 right eye outer corner,
// 2 and 3 the mouth corners, 4 and 5 above the left eye (outside and inside), 6 and 7 the eye
// line's three-tenths points, 8 and 9 above the right eye (outside and inside), 10 and 11 above
// and below the mouth centre. Points 12 to 23 of the same array are nose and cheek points.
#pragma once

#include "reshape/iyg.h"
#include "reshape/maths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumelle::reshape {

inline constexpr MInt32 kKeyPoints = 12;
inline constexpr MInt32 kWorkPoints = 24;
inline constexpr MInt32 kMaxRegions = 3;

// What a warp reads. Either the source image itself, or, when a pass works in place (source and
// destination the same image), a private copy of the area the pass may write, taken before it
// writes anything, with the image itself everywhere else: the pass never writes there, so both
// hold the pixels as they were. Kept areas of 4:2:2 images start and end on even columns, so a
// pixel pair never straddles the two.
struct IygSource {
    MByte* copy = nullptr;  // pixel (kept.left, kept.top)
    MInt32 copyPitch = 0;
    MRECT kept{};
    const MByte* image = nullptr;  // pixel (0, 0)
    MInt32 imagePitch = 0;
    MInt32 bpp = 2;
    // Derived: the offset of pixel (kept.left, kept.top) from a (0, 0) at the copy's pitch, and
    // the kept area's width and height less one, for the 2 x 2 test with unsigned compares.
    std::ptrdiff_t origin = 0;
    MUInt32 spanX = 0, spanY = 0;

    static IygSource Over(MByte* copy, MInt32 copyPitch, const MRECT& kept, const MByte* image, MInt32 imagePitch,
                          MInt32 bpp) {
        IygSource s{copy, copyPitch, kept, image, imagePitch, bpp};
        s.origin = static_cast<std::ptrdiff_t>(kept.top) * copyPitch + static_cast<std::ptrdiff_t>(kept.left) * bpp;
        s.spanX = kept.right > kept.left ? static_cast<MUInt32>(kept.right - kept.left - 1) : 0;
        s.spanY = kept.bottom > kept.top ? static_cast<MUInt32>(kept.bottom - kept.top - 1) : 0;
        return s;
    }
    // The whole source image as what is read.
    static IygSource Whole(const IYG_OFFSCREEN* src) {
        const MInt32 bpp = (src->format == 1 || src->format == 2) ? 3 : 2;
        return Over(src->pixels, src->pitch, {0, 0, src->width, src->height}, src->pixels, src->pitch, bpp);
    }
    bool keeps(MInt32 x, MInt32 y) const { return x >= kept.left && x < kept.right && y >= kept.top && y < kept.bottom; }
    // Whether pixels x, x + 1 of rows y, y + 1 are all kept.
    bool keeps2x2(MInt32 x, MInt32 y) const {
        return static_cast<MUInt32>(x - kept.left) < spanX && static_cast<MUInt32>(y - kept.top) < spanY;
    }
    template <MInt32 Bpp>
    MByte* keptAt(MInt32 x, MInt32 y) const {
        return copy + (static_cast<std::ptrdiff_t>(y) * copyPitch + static_cast<std::ptrdiff_t>(x) * Bpp - origin);
    }
    MByte* keptAt(MInt32 x, MInt32 y) const { return bpp == 3 ? keptAt<3>(x, y) : keptAt<2>(x, y); }
    const MByte* at(MInt32 x, MInt32 y) const {
        if (keeps(x, y)) return keptAt(x, y);
        return image + static_cast<std::ptrdiff_t>(y) * imagePitch + static_cast<std::ptrdiff_t>(x) * bpp;
    }
    // Rows y and y + 1 from pixel x on (Bpp the bytes per pixel): r0 and r1 point at pixel x (4:2:2:
    // its luma; its pair starts 2 (x & 1) bytes before), with pixel x + 1 (and its pair) behind it.
    // Straight into the copy when it holds all four pixels, else gathered into `scratch`.
    template <MInt32 Bpp>
    [[gnu::always_inline]] void block(MInt32 x, MInt32 y, MByte scratch[2][8], const MByte** r0,
                                      const MByte** r1) const {
        if (keeps2x2(x, y)) {
            *r0 = keptAt<Bpp>(x, y);
            *r1 = *r0 + copyPitch;
            return;
        }
        gather(x, y, scratch, r0, r1);
    }
    [[gnu::noinline]] void gather(MInt32 x, MInt32 y, MByte scratch[2][8], const MByte** r0, const MByte** r1) const {
        for (MInt32 k = 0; k < 2; ++k) {
            if (bpp == 3) {
                std::copy_n(at(x, y + k), 3, scratch[k]);
                std::copy_n(at(x + 1, y + k), 3, scratch[k] + 3);
                continue;
            }
            const MInt32 pair = x & ~1;
            std::copy_n(at(pair, y + k), 4, scratch[k]);
            if (x & 1) std::copy_n(at(pair + 2, y + k), 4, scratch[k] + 4);
        }
        *r0 = scratch[0] + (bpp == 3 ? 0 : 2 * (x & 1));
        *r1 = scratch[1] + (bpp == 3 ? 0 : 2 * (x & 1));
    }
};

struct IygDistortParams;
using IygUpdateFn = void (*)(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* record);

// The radial warp of one box (slimmer face, bigger eyes).
struct IygDistortParams {
    MInt32 strength0 = 0, strength1 = 0;  // Q15
    MInt32 stepX = 0, stepY = 0;          // change of the normalised coordinate per pixel
    MInt32 invStepX = 0, invStepY = 0;    // IYG_Inverse of the steps
    MInt32 symmetry = 0;                  // 1: mirror about the box's vertical axis
    MRECT box;                            // frame pixels
    MPOINT keys[kKeyPoints];
    IygUpdateFn update = nullptr;
    MInt32 angle = 0, rotWidth = 0, rotHeight = 0;
};

struct IygPointPair {
    MInt32 fromX, fromY, toX, toY;  // from: where the feature is in the source; to: in the result
    IygPointPair* next;
};

struct IygLinePair {
    MInt32 from[4];  // x0, y0, x1, y1
    MInt32 to[4];
    IygLinePair* next;
};

struct IygRegionBox {
    MRECT rect;
    IygPointPair* pointPairs;
    IygLinePair* linePairs;
    IygRegionBox* next;
};

struct IygFaceParams {
    MPOINT* points = nullptr;  // the 24 work points
    MInt32 nPoints = 0;
    MInt32 eyeMouthHeight = 0;
    MInt32 gapA = 0, gapB = 0;
    MInt32 mouthWidth = 0, leftEyeSpan = 0, rightEyeSpan = 0, leftUpperSpan = 0, rightUpperSpan = 0;
    MRECT box;  // the face box clipped to the frame; cheek regions may widen it
    IygRegionBox* regions = nullptr;
    MInt32 strength = 0;  // Q15 intensity / 50
};

struct IygTransformParams {
    MRECT rect;
    MRECT rectQ15;
    MInt32 srcWidthQ15 = 0, srcHeightQ15 = 0;
    MInt32 intensity = 0;  // raw 0..100, nose highlight only
    MInt32 noseWidth = 0;  // nose highlight only
    MInt32 angle = 0, rotWidth = 0, rotHeight = 0;
    MUInt32 format = 0;
    MInt32 width = 0, height = 0;  // destination
    IygSource source;  // what the warp reads
    MByte* dst = nullptr;
    MInt32 dstPitch = 0;
};

struct IygRegionList {
    MRECT* rects = nullptr;
    MInt32 count = 0;
};

}  // namespace lumelle::reshape

struct IygEngine {
    MHandle hMem = nullptr;
    MInt32 width = 0, height = 0;
    MUInt32 format = 0;
    MInt32 mode = 0;
    MInt32 intensity = 0;
    lumelle::reshape::IygRegionList* regions = nullptr;
    MInt32 angle = 0;
    MInt32 rotWidth = 0, rotHeight = 0;
    lumelle::reshape::IygDistortParams* distort = nullptr;
    lumelle::reshape::IygFaceParams* faceParams = nullptr;
    lumelle::reshape::IygTransformParams* transform = nullptr;
    // The face's 24 work points, kept for the region warps' dispatch.
    MPOINT* points = nullptr;
    // What the current face's warps read when the call works in place (null: the source image).
    lumelle::reshape::IygSource* source = nullptr;
};

namespace lumelle::reshape {

// Face set-up: the regions of one face (see iyg.h for the codes).
MInt32 IYG_GetTransformRegion(IygEngine* h, const IYG_OFFSCREEN* src, const MRECT* faceRect, const MPOINT* points,
                              MInt32 nPoints, MInt32 mode, MInt32 intensity, IygRegionList** regions);
// The boxes the current face's pass warps, in image pixels: its regions (the eye boxes for bigger
// eyes), for a turned face each turned into the image and taken as its bounding box. Returns how
// many.
MInt32 iygImageBoxes(const IygEngine* h, const IygRegionList* regions, MInt32 imageWidth, MInt32 imageHeight,
                     MRECT boxes[kMaxRegions]);
// Processes one region of the current face.
MInt32 IYG_DoTransform(IygEngine* h, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, const MRECT* region);

// Roll of the eye line from point 39 to point 57, whole degrees in 0..359.
MInt32 iygRollAngle(MPOINT leftEyeOuter, MPOINT rightEyeOuter);

// Radial warps.
void iygGetDistortRegion(MInt32 frameWidth, MInt32 frameHeight, MInt32 mode, MInt32 intensity, IygDistortParams* d);
void iygInitBubble(MInt32 intensity, IygDistortParams* d);
void iygUpdateValueBubble(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d);
void iygInitSharpChin(MInt32 intensity, IygDistortParams* d);
void iygUpdateValueSharpChin(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d);
// Steps and their inverses from the record's box, then the loop for the format and roll. The
// intensity is the stored one (0..60).
// `source` is what the loop reads (null: `src` itself).
MInt32 iygCallForModel(MHandle hMem, IygDistortParams* d, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, MInt32 model,
                       MInt32 intensity, const IygSource* source = nullptr);
// Mode 1 (the face box) or mode 2 (both eyes, then sharpening).
// The eye boxes' results go into what the warps read (`source`, null: `src`), so that the second eye
// reads the first eye's result.
MInt32 iygRadialWarp(MHandle hMem, IygDistortParams* d, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, MInt32 mode,
                     MInt32 intensity, IygSource* source = nullptr);
// Eye boxes relative to the face box; a left box reaching into the right one is cut at the floor
// average of the two edges.
void iygCalcBubbleRects(const IygDistortParams* d, MRECT* leftEye, MRECT* rightEye);
// The boxes the bigger-eyes pass warps, right eye first, in the frame: the eye boxes placed on the
// face box, cut at the frame's edge and rounded to multiples of 4. Returns how many are left.
MInt32 iygEyeWarpBoxes(const IygDistortParams* d, MRECT boxes[2]);
MInt32 iygDistancePointLine(MPOINT p, MPOINT a, MPOINT b, MInt32* d);
// iygDistancePointLine for many pixels of one segment, with what depends on the row alone taken
// once per row (the same single-precision operations in the same order).
struct IygSegmentDistance {
    MPOINT a;
    float bx, by, len2;
    IygSegmentDistance(MPOINT from, MPOINT to)
        : a(from), bx(static_cast<float>(to.x - from.x)), by(static_cast<float>(to.y - from.y)), len2(bx * bx + by * by) {}
    float rowTerm(MInt32 y) const { return static_cast<float>(y - a.y) * by; }
    // Whole-pixel distance of (x, y) to the segment in *d, 1; 0 (and *d = 0) when the foot of
    // the perpendicular falls outside it.
    MInt32 at(MInt32 x, MInt32 y, float rowTerm, MInt32* d) const {
        const float t = len2 > 0 ? (static_cast<float>(x - a.x) * bx + rowTerm) / len2 : -1.0f;
        if (t < 0.0f || t > 1.0f) {
            *d = 0;
            return 0;
        }
        const float fx = static_cast<float>(a.x) + t * bx, fy = static_cast<float>(a.y) + t * by;
        const MInt32 dx = static_cast<MInt32>(fx - static_cast<float>(x) + 0.5f);
        const MInt32 dy = static_cast<MInt32>(fy - static_cast<float>(y) + 0.5f);
        *d = static_cast<MInt32>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) + 0.5f);
        return 1;
    }
};
void iygSharpenEdge_YUYV(const MByte* in, MInt32 w, MInt32 h, MInt32 inPitch, MByte* out, MInt32 outPitch, float amount);

// Line-pair warps and nose highlight.
void iygInitFaceParams(IygFaceParams* fp, MInt32 n, MPOINT* points, MInt32 intensity, const MRECT& box);
MInt32 iygGetExpression(MHandle hMem, IygFaceParams* fp, MInt32 mode, const bool collapsed[3]);
void iygCreateRegionBox(IygFaceParams* fp, MInt32 code, MRECT* rect);
void iygReleaseExpRegion(MHandle hMem, IygFaceParams* fp);
void iygInitTransform(IygTransformParams* t, const IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, const IygRegionBox* node);
MInt32 iygDoTransform(MHandle hMem, IygTransformParams* t, const IygRegionBox* node);
// Blends the light table into the luma of a YUYV area by the mask: Y = (T[Y] m + (255 - m) Y) >> 8
// where m > 0; chroma is not touched.
void iygApplyLight(MByte* yuyv, MInt32 pitch, const MByte* mask, MInt32 maskPitch, MInt32 w, MInt32 h,
                   const MByte table[256]);
MInt32 iygDoNoseHighlight(MHandle hMem, IygTransformParams* t, const IygRegionBox* node, const MPOINT* points);

// Prepared pairs of one region: what iygTransformAPoint sums over.
struct PreparedPoint {
    MInt32 toX, toY;  // Q15
    MInt32 dx, dy;    // from - to, whole pixels
};
struct PreparedLine {
    MInt32 px, py;          // to line start P', Q15
    MInt32 qx, qy;          // to line end Q', Q15
    MInt32 dirX, dirY;      // (Q' - P') / |Q' - P'|^2, scaled so that u is Q15
    MInt32 nX, nY;          // unit normal of the to line, Q15
    MInt32 fpx, fpy;        // from line start P, whole pixels
    MInt32 fdx, fdy;        // Q - P, whole pixels
    MInt32 fnX, fnY;        // unit normal of the from line, Q15
};
struct PreparedRegion {
    MRECT rect;
    const PreparedPoint* points;
    MInt32 nPoints;
    const PreparedLine* lines;
    MInt32 nLines;
};
// Maps a destination position (Q15) to its source position (Q15).
void iygTransformAPoint(const PreparedRegion& r, MInt32 x, MInt32 y, MInt32* sx, MInt32* sy);
void iygPrepareLine(const IygLinePair& l, PreparedLine* out);

}  // namespace lumelle::reshape
