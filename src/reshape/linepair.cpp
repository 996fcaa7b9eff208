// Line-pair warps (mouth corners, narrower nose, lifted cheeks) and the nose highlight.
#include "reshape/engine.h"
#include "reshape/scan.h"

#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace lumelle::reshape {

namespace {

template <typename T>
T* allocNode(MHandle mem) {
    auto* p = static_cast<T*>(MMemAlloc(mem, sizeof(T)));
    if (p != nullptr) *p = T{};
    return p;
}

MInt32 addPointPair(MHandle mem, IygRegionBox* node, MPOINT from, MPOINT to) {
    auto* p = allocNode<IygPointPair>(mem);
    if (p == nullptr) return IYG_ERR_MEMORY;
    *p = {from.x, from.y, to.x, to.y, node->pointPairs};
    node->pointPairs = p;
    return IYG_OK;
}

MInt32 iygAddLinePair(MHandle mem, IygRegionBox* node, const MInt32 from[4], const MInt32 to[4]) {
    auto* p = allocNode<IygLinePair>(mem);
    if (p == nullptr) return IYG_ERR_MEMORY;
    std::copy_n(from, 4, p->from);
    std::copy_n(to, 4, p->to);
    p->next = node->linePairs;
    node->linePairs = p;
    return IYG_OK;
}

void freeNode(MHandle mem, IygRegionBox* n) {
    for (IygPointPair* p = n->pointPairs; p != nullptr;) {
        IygPointPair* next = p->next;
        MMemFree(mem, p);
        p = next;
    }
    for (IygLinePair* p = n->linePairs; p != nullptr;) {
        IygLinePair* next = p->next;
        MMemFree(mem, p);
        p = next;
    }
    MMemFree(mem, n);
}

// Makes a region node with the rectangle of `code` and appends it to the face's list.
IygRegionBox* newRegion(MHandle mem, IygFaceParams* fp, MInt32 code) {
    auto* n = allocNode<IygRegionBox>(mem);
    if (n == nullptr) return nullptr;
    iygCreateRegionBox(fp, code, &n->rect);
    IygRegionBox** tail = &fp->regions;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = n;
    return n;
}

// Edges that crossed become one pixel apart; then clipped to the box, left and top rounded up to
// even, right and bottom down.
MRECT finishRegion(MRECT r, const MRECT& box) {
    if (r.right < r.left) r.right = r.left + 1;
    if (r.bottom < r.top) r.bottom = r.top + 1;
    r.left = std::max(r.left, box.left);
    r.top = std::max(r.top, box.top);
    r.right = std::min(r.right, box.right);
    r.bottom = std::min(r.bottom, box.bottom);
    return {ceil_even(r.left), ceil_even(r.top), floor_even(r.right), floor_even(r.bottom)};
}

void widen(MRECT& box, const MRECT& r) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
}

// The nose highlight's region: around the nose wings and bridge, down at most to the point above
// the mouth centre.
MRECT noseRegion(const MPOINT* k, const MRECT& box) {
    const MInt32 wn = std::max(1, k[15].x - k[14].x) >> 1;
    MRECT r;
    r.left = std::min(k[14].x, k[6].x) - wn;
    r.right = std::max(k[15].x, k[7].x) + wn;
    r.top = std::min(k[20].y, k[23].y) - wn;
    r.bottom = std::min(std::max(k[14].y, k[15].y) + wn, k[10].y);
    return finishRegion(r, box);
}

MPOINT at(MInt32 x, MInt32 y) { return {x, y}; }

// Bounding box of a few points.
MRECT bbox(std::initializer_list<MPOINT> pts) {
    MRECT r;
    asfPolyBBox(pts.begin(), static_cast<MInt32>(pts.size()), &r);
    return r;
}

// Point indices of one cheek: its mouth corner, contour point, nose wing, bridge point and the two
// key points of its eye line.
struct CheekPoints {
    MInt32 mouth, contour, wing, bridge, eyeA, eyeB;
};

// A cheek's region before clipping: around the mouth corner, the contour point moved to the cheek
// line and the nose wing, widened by a quarter, from the eye line (or the cheek's height above the
// cheek line) down to the mouth corner; the edge toward the nose stops at the nose centre.
MRECT cheekCandidate(const MPOINT* k, CheekPoints i, bool left) {
    const MInt32 ym = (k[i.wing].y + k[i.bridge].y) / 2;
    const MRECT b = bbox({k[i.mouth], at(k[i.contour].x, ym), k[i.wing]});
    const MInt32 half = (b.right + 1 - b.left) / 4;
    const MInt32 noseCentre = (k[12].x + k[13].x + k[14].x + k[15].x + 2) / 4;
    const MInt32 drop = k[i.mouth].y - ym;
    MRECT c;
    c.left = left ? b.left - half : std::max(b.left - half, noseCentre);
    c.right = left ? std::min(b.right + half, noseCentre) : b.right + half;
    c.top = std::max((k[i.eyeA].y + k[i.eyeB].y) / 2, b.top - drop);
    c.bottom = std::min(b.bottom + drop / 3, k[i.mouth].y);
    return c;
}

}  // namespace

void iygInitFaceParams(IygFaceParams* fp, MInt32 n, MPOINT* points, MInt32 intensity, const MRECT& box) {
    const MPOINT* k = points;
    fp->points = points;
    fp->nPoints = n;
    fp->eyeMouthHeight = ((k[2].y + k[3].y + 1) >> 1) - ((k[0].y + k[1].y + 1) >> 1);
    fp->gapA = fp->gapB = static_cast<MInt32>((static_cast<MInt64>(fp->eyeMouthHeight) * 9830 + 16384) >> 15);
    fp->mouthWidth = k[3].x - k[2].x;
    fp->leftEyeSpan = k[6].x - k[0].x;
    fp->rightEyeSpan = k[1].x - k[7].x;
    fp->leftUpperSpan = k[5].x - k[4].x;
    fp->rightUpperSpan = k[8].x - k[9].x;
    fp->box = box;
    fp->regions = nullptr;
    fp->strength = IYG_Divide((2 * intensity) << 15, 3276800);
}

void iygCreateRegionBox(IygFaceParams* fp, MInt32 code, MRECT* rect) {
    const MPOINT* k = fp->points;
    MRECT c;
    switch (code) {
        case 3: {  // mouth
            const MInt32 pad = fp->gapA;
            const MRECT b = bbox({k[2], k[3], k[10], k[11]});
            const MInt32 half = (b.right + 1 - b.left) >> 1;
            c = {b.left - half, b.top - pad, b.right + half, b.bottom + pad};
            break;
        }
        case 5: {  // nose
            const MRECT b = bbox({k[12], k[13], k[14], k[15]});
            const MInt32 hh = (k[14].y + k[15].y - k[13].y - k[12].y) / 2;
            const MInt32 half = (b.right + 1 - b.left) / 2;
            c = {b.left - half, b.top - hh, b.right + half, std::min(b.bottom + hh, (k[2].y + k[3].y + 1) / 2)};
            break;
        }
        case 6:  // left cheek
            c = cheekCandidate(k, {2, 16, 14, 12, 0, 6}, true);
            widen(fp->box, c);
            break;
        case 7:  // right cheek
            c = cheekCandidate(k, {3, 17, 15, 13, 1, 7}, false);
            widen(fp->box, c);
            break;
        default:
            c = fp->box;
            break;
    }
    *rect = finishRegion(c, fp->box);
}

MInt32 iygGetExpression(MHandle hMem, IygFaceParams* fp, MInt32 mode, const bool collapsed[3]) {
    const MPOINT* k = fp->points;
    const MInt64 S = fp->strength;
    MInt32 code = IYG_OK;
    auto pair = [&](IygRegionBox* n, MPOINT from, MPOINT to) {
        if (code == IYG_OK) code = addPointPair(hMem, n, from, to);
    };
    auto line = [&](IygRegionBox* n, std::initializer_list<MInt32> from, std::initializer_list<MInt32> to) {
        if (code == IYG_OK) code = iygAddLinePair(hMem, n, from.begin(), to.begin());
    };
    switch (mode) {
        case IYG_MODE_MOUTH_CORNERS: {
            if (collapsed[2]) return IYG_OK;
            IygRegionBox* n = newRegion(hMem, fp, 3);
            if (n == nullptr) return IYG_ERR_MEMORY;
            // A twentieth of the eye-to-mouth height at strength 1.
            const MInt32 t = static_cast<MInt32>((((static_cast<MInt64>(fp->gapB) * 10922 * S >> 15) + 16384) >> 15) >> 1);
            pair(n, k[2], at(k[2].x - t, k[2].y - t));
            pair(n, k[3], at(k[3].x + t, k[3].y - t));
            pair(n, k[10], k[10]);
            pair(n, k[11], k[11]);
            break;
        }
        case IYG_MODE_NARROWER_NOSE: {
            IygRegionBox* n = newRegion(hMem, fp, 5);
            if (n == nullptr) return IYG_ERR_MEMORY;
            const MInt64 w = std::max(1, k[15].x - k[14].x);
            const MInt32 hh = std::max(1, k[14].y + k[15].y - k[12].y - k[13].y);
            const MInt32 t = static_cast<MInt32>((((w * S + 8) >> 4) + 16384) >> 15);
            pair(n, at(k[12].x - 3 * t / 2, k[12].y), at(k[12].x - t, k[12].y));
            pair(n, at(k[14].x - 2 * t, k[14].y - hh / 6), at(k[14].x - t, k[14].y - hh / 6));
            pair(n, at(k[13].x + 3 * t / 2, k[13].y), at(k[13].x + t, k[13].y));
            pair(n, at(k[15].x + 2 * t, k[15].y - hh / 6), at(k[15].x + t, k[15].y - hh / 6));
            break;
        }
        case IYG_MODE_LIFT_CHEEKS: {
            const MInt32 t = std::max<MInt32>(1, static_cast<MInt32>(S * fp->eyeMouthHeight / 655360));
            // Three lines under each cheekbone raised by t, anchored at both ends. The end inset e
            // is the left cheek's on both sides.
            const MInt32 e = (k[14].x - k[16].x) / 8;
            for (const bool left : {true, false}) {
                IygRegionBox* n = newRegion(hMem, fp, left ? 6 : 7);
                if (n == nullptr) return IYG_ERR_MEMORY;
                const MPOINT contour = k[left ? 16 : 17], wing = k[left ? 14 : 15];
                const MInt32 ym = (wing.y + k[left ? 12 : 13].y) / 2;
                const MInt32 yb = ym + (k[left ? 2 : 3].y - ym) / 3;
                const MInt32 dx = left ? wing.x - contour.x : contour.x - wing.x;
                const MInt32 dir = left ? 1 : -1;  // from the contour toward the nose
                const MInt32 x1 = contour.x + dir * e, x2 = contour.x + dir * (dx / 4),
                             x3 = contour.x + dir * (3 * dx / 4), x4 = wing.x - dir * e;
                line(n, {x1, ym, x2, yb}, {x1, ym, x2, yb - t});
                line(n, {x2, yb, x3, yb}, {x2, yb - t, x3, yb - t});
                line(n, {x3, yb, x4, ym}, {x3, yb - t, x4, ym});
                pair(n, at(x1, ym), at(x1, ym));
                pair(n, at(x4, ym), at(x4, ym));
                if (code != IYG_OK) return code;
            }
            break;
        }
        case IYG_MODE_NOSE_HIGHLIGHT: {
            auto* n = allocNode<IygRegionBox>(hMem);
            if (n == nullptr) return IYG_ERR_MEMORY;
            n->rect = noseRegion(k, fp->box);
            IygRegionBox** tail = &fp->regions;
            while (*tail != nullptr) tail = &(*tail)->next;
            *tail = n;
            break;
        }
        default:
            return IYG_ERR_MODE;
    }
    return code;
}

void iygReleaseExpRegion(MHandle hMem, IygFaceParams* fp) {
    if (fp == nullptr) return;
    for (IygRegionBox* n = fp->regions; n != nullptr;) {
        IygRegionBox* next = n->next;
        freeNode(hMem, n);
        n = next;
    }
    fp->regions = nullptr;
}

void iygInitTransform(IygTransformParams* t, const IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, const IygRegionBox* node) {
    t->rect = node->rect;
    auto q15 = [](MInt32 v) { return wrap32(static_cast<MInt64>(v) * 32768); };
    t->rectQ15 = {q15(node->rect.left), q15(node->rect.top), q15(node->rect.right), q15(node->rect.bottom)};
    t->srcWidthQ15 = src->width * 32768;
    t->srcHeightQ15 = src->height * 32768;
    t->format = src->format;
    t->width = dst->width;
    t->height = dst->height;
    t->source = IygSource::Whole(src);
    t->dst = dst->pixels;
    t->dstPitch = dst->pitch;
}

namespace {

// (e >> 5)^2 >> 15: one axis's part of the distance term below.
inline MInt64 axisTerm(MInt64 e) {
    const MInt64 x = e >> 5;
    return (x * x) >> 15;
}

// 32 (distance^2 + 4) for an offset in Q15 pixels, from its two axis terms.
inline MInt64 distanceTerm(MInt64 xTerm, MInt64 yTerm) { return xTerm + yTerm + 128; }

// About 2^30 / d2: from the table in the common range, else by the reciprocal.
inline MInt64 weightOf(MInt64 d2) {
    if (d2 >= 32768 && d2 < 4194304) return kInverseTable[static_cast<std::size_t>(d2 >> 12)];
    return IYG_Inverse(static_cast<MInt32>(std::min<MInt64>(d2, INT32_MAX)));
}

// a * 2^15 / b for a sum that may pass 32 bits: both halve until it fits.
inline MInt32 divideSum(MInt64 a, MInt64 b) {
    while (a > INT32_MAX || a < INT32_MIN || b > INT32_MAX) {
        a >>= 1;
        b >>= 1;
    }
    return IYG_Divide(static_cast<MInt32>(a), static_cast<MInt32>(std::max<MInt64>(b, 1)));
}

// Weighted displacement sums of one destination position.
struct Sums {
    MInt64 x = 0, y = 0, w = 0;
};

inline void addPoint(const PreparedPoint& p, MInt64 xTerm, MInt64 yTerm, Sums& s) {
    const MInt64 w = weightOf(distanceTerm(xTerm, yTerm));
    s.x += p.dx * w;
    s.y += p.dy * w;
    s.w += w;
}

// The parts of a line pair's pull that depend on the row alone.
struct LineRow {
    MInt64 y;
    MInt64 uY, vY;       // ey dirY, ey nY
    MInt64 nearY, farY;  // axis terms of the row's offsets from P' and Q'
};

inline LineRow lineRow(const PreparedLine& l, MInt32 y) {
    const MInt64 ey = static_cast<MInt64>(y) - l.py;
    return {y, ey * l.dirY, ey * l.nY, axisTerm(ey), axisTerm(static_cast<MInt64>(y) - l.qy)};
}

// Adds a line pair's pull at (x, row) to `s`.
inline void addLine(const PreparedLine& l, const LineRow& row, MInt32 x, Sums& s) {
    const MInt64 ex = static_cast<MInt64>(x) - l.px;
    // u: Q15 along P'Q'; v: Q15 pixels across. Taken from the Q15 offset itself: the same as
    // from its whole pixels on the upright grid, and no pixel of error for a turned face's
    // positions, which fall between pixels.
    const MInt64 u = (row.uY + ex * l.dirX) >> 19;
    const MInt64 v = (row.vY + ex * l.nX) >> 15;
    MInt64 d2;
    if (u < 0) d2 = distanceTerm(axisTerm(ex), row.nearY);
    else if (u > 32768) d2 = distanceTerm(axisTerm(static_cast<MInt64>(x) - l.qx), row.farY);
    else d2 = distanceTerm(axisTerm(std::abs(v)), 0);
    const MInt64 w = weightOf(d2);
    const MInt64 srcX = static_cast<MInt64>(l.fpx) * 32768 + u * l.fdx + ((v * l.fnX) >> 15);
    const MInt64 srcY = static_cast<MInt64>(l.fpy) * 32768 + u * l.fdy + ((v * l.fnY) >> 15);
    s.x += ((srcX - x) >> 15) * w;
    s.y += ((srcY - row.y) >> 15) * w;
    s.w += w;
}

// The border anchor's weight from one edge distance (whole pixels).
inline MInt64 borderWeight(MInt32 d) { return d >= 0 && d < 256 ? kWeightTable[static_cast<std::size_t>(d)] : 0; }

// Source position = (x, y) + the weighted displacement over both sums' one denominator, as
// IYG_Divide would take each (the top-byte shift included), with one reciprocal; sums past 32
// bits are first halved together.
inline void finish(const Sums& s, MInt64 border, MInt32 x, MInt32 y, MInt32* sx, MInt32* sy) {
    MInt64 ax = s.x, ay = s.y, den = border + s.w;
    while (ax != static_cast<MInt32>(ax) || ay != static_cast<MInt32>(ay) || den > INT32_MAX) {
        ax >>= 1;
        ay >>= 1;
        den >>= 1;
    }
    if ((den >> 24) != 0) {
        ax >>= 8;
        ay >>= 8;
        den >>= 8;
    }
    const MInt32 inv = IYG_Inverse(static_cast<MInt32>(std::max<MInt64>(den, 1)));
    const MInt32 ox = mul_shift(ax, inv, 15), oy = mul_shift(ay, inv, 15);
    *sx = wrap32(static_cast<MInt64>(x) + ox);
    *sy = wrap32(static_cast<MInt64>(y) + oy);
}

}  // namespace

void iygPrepareLine(const IygLinePair& l, PreparedLine* out) {
    const MInt32 dx = l.to[2] - l.to[0], dy = l.to[3] - l.to[1];
    const MInt64 len2 = static_cast<MInt64>(dx) * dx + static_cast<MInt64>(dy) * dy;
    const MInt32 len8 = IYG_LENTH(dx * 256, dy * 256);  // Q8 pixels
    out->px = wrap32(static_cast<MInt64>(l.to[0]) * 32768);
    out->py = wrap32(static_cast<MInt64>(l.to[1]) * 32768);
    out->qx = wrap32(static_cast<MInt64>(l.to[2]) * 32768);
    out->qy = wrap32(static_cast<MInt64>(l.to[3]) * 32768);
    // u = ((e . dir) >> 4) runs from 0 at P' to 32768 at Q' for e in whole pixels: dir is
    // (Q' - P') / |Q' - P'|^2 in units of 2^-19.
    out->dirX = len2 > 0 ? divideSum(static_cast<MInt64>(dx) * 16, len2) : 0;
    out->dirY = len2 > 0 ? divideSum(static_cast<MInt64>(dy) * 16, len2) : 0;
    out->nX = len8 > 0 ? IYG_Divide(-dy * 256, len8) : 0;
    out->nY = len8 > 0 ? IYG_Divide(dx * 256, len8) : 0;
    const MInt32 fdx = l.from[2] - l.from[0], fdy = l.from[3] - l.from[1];
    const MInt32 flen8 = IYG_LENTH(fdx * 256, fdy * 256);
    out->fpx = l.from[0];
    out->fpy = l.from[1];
    out->fdx = fdx;
    out->fdy = fdy;
    out->fnX = flen8 > 0 ? IYG_Divide(-fdy * 256, flen8) : 0;
    out->fnY = flen8 > 0 ? IYG_Divide(fdx * 256, flen8) : 0;
}

void iygTransformAPoint(const PreparedRegion& r, MInt32 x, MInt32 y, MInt32* sx, MInt32* sy) {
    Sums s;
    for (MInt32 i = 0; i < r.nPoints; ++i) {
        const PreparedPoint& p = r.points[i];
        addPoint(p, axisTerm(static_cast<MInt64>(x) - p.toX), axisTerm(static_cast<MInt64>(y) - p.toY), s);
    }
    for (MInt32 i = 0; i < r.nLines; ++i) addLine(r.lines[i], lineRow(r.lines[i], y), x, s);
    // The region's border holds still: the nearer an edge, the heavier its pull to no change.
    const MInt32 px = x >> 15, py = y >> 15;
    const MInt64 B = 2052 + borderWeight(px - r.rect.left) + borderWeight(r.rect.right - px) +
                     borderWeight(py - r.rect.top) + borderWeight(r.rect.bottom - py);
    finish(s, B, x, y, sx, sy);
}

namespace {

struct Pos {
    MInt32 x, y;
};
inline Pos avg(Pos a, Pos b) { return {wrap32((static_cast<MInt64>(a.x) + b.x) >> 1), wrap32((static_cast<MInt64>(a.y) + b.y) >> 1)}; }
inline Pos avg4(Pos a, Pos b, Pos c, Pos d) {
    return {wrap32((static_cast<MInt64>(a.x) + b.x + c.x + d.x) >> 2),
            wrap32((static_cast<MInt64>(a.y) + b.y + c.y + d.y) >> 2)};
}

// iygTransformAPoint for the n positions (x0 + 65536 j, y) of one grid row (Q15), the pairs in the
// outer loop so that what depends on the row alone is taken once. `sums` holds n entries.
void transformRow(const PreparedRegion& r, MInt32 x0, MInt32 n, MInt32 y, Sums* sums, Pos* out) {
    std::fill_n(sums, n, Sums{});
    for (MInt32 i = 0; i < r.nPoints; ++i) {
        const PreparedPoint& p = r.points[i];
        const MInt64 yTerm = axisTerm(static_cast<MInt64>(y) - p.toY);
        MInt64 ex = static_cast<MInt64>(x0) - p.toX;
        for (MInt32 j = 0; j < n; ++j, ex += 65536) addPoint(p, axisTerm(ex), yTerm, sums[j]);
    }
    for (MInt32 i = 0; i < r.nLines; ++i) {
        const LineRow row = lineRow(r.lines[i], y);
        for (MInt32 j = 0; j < n; ++j) addLine(r.lines[i], row, x0 + 65536 * j, sums[j]);
    }
    const MInt32 py = y >> 15;
    const MInt64 rowBorder = 2052 + borderWeight(py - r.rect.top) + borderWeight(r.rect.bottom - py);
    for (MInt32 j = 0; j < n; ++j) {
        const MInt32 x = x0 + 65536 * j, px = x >> 15;
        const MInt64 B = rowBorder + borderWeight(px - r.rect.left) + borderWeight(r.rect.right - px);
        finish(sums[j], B, x, y, &out[j].x, &out[j].y);
    }
}

// Destination pixel `out` (column x) from rows r0, r1 at source column X: bilinear luma and, at
// odd columns, the chroma of the pair holding X interpolated between the rows.
[[gnu::always_inline]] inline void bilinearYuyv(const MByte* r0, const MByte* r1, MByte* out, MInt32 x, MInt32 X,
                                                MInt32 fx, MInt32 fy) {
    const MInt64 top = static_cast<MInt64>(r0[2] - r0[0]) * fx + r0[0] * 32768;
    const MInt64 bottom = static_cast<MInt64>(r1[2] - r1[0]) * fx + r1[0] * 32768;
    out[0] = static_cast<MByte>((top + (((bottom - top) * fy) >> 15)) >> 15);
    if (x & 1) {
        const MByte* p0 = r0 - 2 * (X & 1);
        const MByte* p1 = r1 - 2 * (X & 1);
        out[-1] = static_cast<MByte>((p0[1] * (32768 - fy) + p1[1] * fy) >> 15);
        out[1] = static_cast<MByte>((p0[3] * (32768 - fy) + p1[3] * fy) >> 15);
    }
}

// Whether every position between those of `a` (and `b`, when given) lies at least one pixel
// inside the source with its four pixels kept, so that iygValueSetAA_YUV422 takes its bilinear
// road straight from the kept copy for each.
bool allInside(const IygTransformParams& t, const Pos* a, const Pos* b, MInt32 n) {
    MInt32 minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const Pos* p : {a, b}) {
        if (p == nullptr) continue;
        for (MInt32 j = 0; j < n; ++j) {
            minX = std::min(minX, p[j].x);
            maxX = std::max(maxX, p[j].x);
            minY = std::min(minY, p[j].y);
            maxY = std::max(maxY, p[j].y);
        }
    }
    const MInt64 W = static_cast<MInt64>(t.width) * 32768, H = static_cast<MInt64>(t.height) * 32768;
    const MRECT& k = t.source.kept;
    return minX >= 32768 && maxX < W - 32768 && minY >= 32768 && maxY < H - 32768 && (minX >> 15) >= k.left &&
           (maxX >> 15) + 1 < k.right && (minY >> 15) >= k.top && (maxY >> 15) + 1 < k.bottom;
}

// Writes YUYV destination pixel x of `row` from the Q15 source position: bilinear luma (and at
// odd columns the pair's chroma, interpolated between rows) when the position lies at least one
// pixel inside the source, else the nearest pixel with the position clamped into the source.
[[gnu::always_inline]] inline void iygValueSetAA_YUV422(const IygTransformParams& t, MByte* row, MInt32 x, MInt32 sx, MInt32 sy) {
    const MInt64 W = static_cast<MInt64>(t.width) * 32768, H = static_cast<MInt64>(t.height) * 32768;
    MByte* out = row + 2 * x;
    if (sx >= 32768 && sx < W - 32768 && sy >= 32768 && sy < H - 32768) {
        const MInt32 X = sx >> 15, Y = sy >> 15;
        MByte scratch[2][8];
        const MByte *r0, *r1;
        t.source.block<2>(X, Y, scratch, &r0, &r1);
        bilinearYuyv(r0, r1, out, x, X, sx & 32767, sy & 32767);
        return;
    }
    const MInt32 X = static_cast<MInt32>(std::clamp<MInt64>(sx, 0, W - 1) >> 15);
    const MInt32 Y = static_cast<MInt32>(std::clamp<MInt64>(sy, 0, H - 1) >> 15);
    out[0] = t.source.at(X, Y)[0];
    if (x & 1) {
        const MByte* pair = t.source.at(X & ~1, Y);
        out[-1] = pair[1];
        out[1] = pair[3];
    }
}

// Three-byte sampling with the pixel-centre convention. Positions less than a pixel from the
// border copy the pixel holding them; positions outside the source change nothing.
[[gnu::always_inline]] inline void iygValueSetAA_BGR(const IygTransformParams& t, MInt32 x, MInt32 y, MInt32 sx, MInt32 sy) {
    const MInt64 W = static_cast<MInt64>(t.width) * 32768, H = static_cast<MInt64>(t.height) * 32768;
    if (sx < 0 || sy < 0 || sx >= W || sy >= H) return;
    MByte* out = t.dst + static_cast<std::ptrdiff_t>(y) * t.dstPitch + 3 * x;
    if (sx < 32768 || sy < 32768 || sx >= W - 32768 || sy >= H - 32768) {
        const MByte* p = t.source.at(sx >> 15, sy >> 15);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        return;
    }
    const MInt32 px = sx - 16384, py = sy - 16384;
    const MInt32 x0 = px >> 15, y0 = py >> 15, fx = px & 32767, fy = py & 32767;
    const MInt32 w11 = (fx * fy) >> 15, w10 = fx - w11, w01 = fy - w11, w00 = 32768 - fy - w10;
    MByte scratch[2][8];
    const MByte *r0, *r1;
    t.source.block<3>(x0, y0, scratch, &r0, &r1);
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<MByte>((r0[k] * w00 + r0[k + 3] * w10 + r1[k] * w01 + r1[k + 3] * w11) >> 15);
}

void warpYuyvUpright(const PreparedRegion& reg, const IygTransformParams& record, Pos* prev, Pos* cur, Sums* sums,
                     MInt32 xs, MInt32 xe) {
    const IygTransformParams t = record;  // a local copy: the pixel stores could otherwise alias it
    const MInt32 n = (xe - xs) / 2 + 1;
    auto rowOf = [&](MInt32 y) { return t.dst + static_cast<std::ptrdiff_t>(y) * t.dstPitch; };
    bool first = true;
    for (MInt32 y = t.rect.top + 3; y <= t.rect.bottom - 3; y += 2) {
        transformRow(reg, xs * 32768, n, y * 32768, sums, cur);
        MByte* row = rowOf(y);
        MByte* above = first ? nullptr : rowOf(y - 1);
        auto each = [&](auto put) {
            for (MInt32 x = xs; x < xe; ++x) {
                const MInt32 j = (x - xs) >> 1;
                const bool odd = (x - xs) & 1;
                const Pos here = odd ? avg(cur[j], cur[j + 1]) : cur[j];
                put(row, x, here);
                if (above != nullptr) put(above, x, odd ? avg4(prev[j], prev[j + 1], cur[j], cur[j + 1]) : avg(prev[j], cur[j]));
            }
        };
        if (allInside(t, cur, above != nullptr ? prev : nullptr, n)) {
            each([&](MByte* r, MInt32 x, Pos p) {
                const MInt32 X = p.x >> 15;
                const MByte* r0 = t.source.keptAt<2>(X, p.y >> 15);
                bilinearYuyv(r0, r0 + t.source.copyPitch, r + 2 * x, x, X, p.x & 32767, p.y & 32767);
            });
        } else {
            each([&](MByte* r, MInt32 x, Pos p) { iygValueSetAA_YUV422(t, r, x, p.x, p.y); });
        }
        std::swap(prev, cur);
        first = false;
    }
}

void warpBgr(const PreparedRegion& reg, const IygTransformParams& record, Pos* prev, Pos* cur, Sums* sums) {
    const IygTransformParams t = record;  // a local copy: the pixel stores could otherwise alias it
    const MRECT& r = t.rect;
    const MInt32 n = (r.right - 1 - (r.left + 1)) / 2 + 1;
    auto gx = [&](MInt32 j) { return r.left + 1 + 2 * j; };
    bool first = true;
    for (MInt32 y = r.top + 1; y <= r.bottom - 1; y += 2) {
        const bool last = y + 2 > r.bottom - 1;
        transformRow(reg, gx(0) * 32768 + 16384, n, y * 32768 + 16384, sums, cur);
        for (MInt32 j = 0; j < n; ++j) iygValueSetAA_BGR(t, gx(j), y, cur[j].x, cur[j].y);
        if (!first) {
            for (MInt32 j = 1; j < n; ++j) {
                Pos p = avg(prev[j - 1], prev[j]);
                iygValueSetAA_BGR(t, gx(j - 1) + 1, y - 2, p.x, p.y);
                p = avg(prev[j - 1], cur[j - 1]);
                iygValueSetAA_BGR(t, gx(j - 1), y - 1, p.x, p.y);
                p = avg4(prev[j - 1], prev[j], cur[j - 1], cur[j]);
                iygValueSetAA_BGR(t, gx(j - 1) + 1, y - 1, p.x, p.y);
                if (last) {
                    p = avg(cur[j - 1], cur[j]);
                    iygValueSetAA_BGR(t, gx(j - 1) + 1, y, p.x, p.y);
                }
            }
            const Pos p = avg(prev[n - 1], cur[n - 1]);
            iygValueSetAA_BGR(t, gx(n - 1), y - 1, p.x, p.y);
        }
        std::swap(prev, cur);
        first = false;
    }
}

MInt32 warpYuyvRolled(MHandle hMem, const PreparedRegion& reg, const IygTransformParams& record, MInt32 xs, MInt32 xe) {
    const IygTransformParams t = record;  // a local copy: the pixel stores could otherwise alias it
    MPOINT q[4];
    iygRotateRectToImage({xs, t.rect.top + 3, xe, t.rect.bottom - 3}, t.angle, t.rotWidth, t.rotHeight, t.width,
                         t.height, q);
    QuadScan scan(hMem, q, t.width, t.height);
    if (!scan) return IYG_ERR_MEMORY;
    const IygRotationF rot(t.angle, t.rotWidth, t.rotHeight, t.width, t.height);
    constexpr float kQ15 = 32768.0f;
    scan.forEach([&](MInt32 x, MInt32 y) {
        float fx, fy;
        rot.Into(static_cast<float>(x), static_cast<float>(y), fx, fy);
        MInt32 sx, sy;
        iygTransformAPoint(reg, static_cast<MInt32>(fx * kQ15), static_cast<MInt32>(fy * kQ15), &sx, &sy);
        float ix, iy;
        rot.Back(static_cast<float>(sx) / kQ15, static_cast<float>(sy) / kQ15, ix, iy);
        iygValueSetAA_YUV422(t, t.dst + static_cast<std::ptrdiff_t>(y) * t.dstPitch, x,
                             static_cast<MInt32>(std::min(ix * kQ15, 2.0e9f)),
                             static_cast<MInt32>(std::min(iy * kQ15, 2.0e9f)));
    });
    return IYG_OK;
}

}  // namespace

MInt32 iygDoTransform(MHandle hMem, IygTransformParams* t, const IygRegionBox* node) {
    MInt32 nP = 0, nL = 0;
    for (const IygPointPair* p = node->pointPairs; p != nullptr; p = p->next) ++nP;
    for (const IygLinePair* l = node->linePairs; l != nullptr; l = l->next) ++nL;
    const MRECT& r = t->rect;
    const bool yuyv = t->format == IYG_FMT_YUYV;
    const MInt32 xs = floor_even(r.left + 3), xe = floor_even(r.right - 3);
    if (yuyv ? (xe <= xs || r.bottom - 3 < r.top + 3) : (r.right - 1 <= r.left + 1 || r.bottom - 1 <= r.top + 1))
        return IYG_OK;  // nothing inside the border
    PoolPtr<PreparedPoint> points(hMem, static_cast<std::size_t>(std::max(nP, 1)));
    PoolPtr<PreparedLine> lines(hMem, static_cast<std::size_t>(std::max(nL, 1)));
    const std::size_t gridColumns = static_cast<std::size_t>(r.right - r.left) / 2 + 2;
    PoolPtr<Pos> rows(hMem, 2 * gridColumns);
    if (!points || !lines || !rows) return IYG_ERR_MEMORY;
    MInt32 i = 0;
    for (const IygPointPair* p = node->pointPairs; p != nullptr; p = p->next, ++i)
        points[i] = {wrap32(static_cast<MInt64>(p->toX) * 32768), wrap32(static_cast<MInt64>(p->toY) * 32768),
                     p->fromX - p->toX, p->fromY - p->toY};
    i = 0;
    for (const IygLinePair* l = node->linePairs; l != nullptr; l = l->next, ++i) iygPrepareLine(*l, &lines[i]);
    const PreparedRegion reg{r, points.get(), nP, lines.get(), nL};
    if (yuyv && t->angle != 0) return warpYuyvRolled(hMem, reg, *t, xs, xe);
    PoolPtr<Sums> sums(hMem, gridColumns);
    if (!sums) return IYG_ERR_MEMORY;
    if (!yuyv) {
        warpBgr(reg, *t, rows.get(), rows.get() + gridColumns, sums.get());
        return IYG_OK;
    }
    warpYuyvUpright(reg, *t, rows.get(), rows.get() + gridColumns, sums.get(), xs, xe);
    return IYG_OK;
}

void iygApplyLight(MByte* yuyv, MInt32 pitch, const MByte* mask, MInt32 maskPitch, MInt32 w, MInt32 h,
                   const MByte table[256]) {
    for (MInt32 y = 0; y < h; ++y) {
        const MByte* m = mask + static_cast<std::ptrdiff_t>(y) * maskPitch;
        MByte* out = yuyv + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 x = 0; x < w; ++x) {
            const MInt32 a = m[x];
            if (a == 0) continue;
            const MInt32 v = out[2 * x];
            out[2 * x] = static_cast<MByte>((table[v] * a + (255 - a) * v) >> 8);
        }
    }
}

MInt32 iygDoNoseHighlight(MHandle hMem, IygTransformParams* t, const IygRegionBox* node, const MPOINT* k) {
    if (t->format != IYG_FMT_YUYV) return IYG_OK;
    const MPOINT p12 = k[12], p13 = k[13], p14 = k[14], p15 = k[15], p20 = k[20], p23 = k[23];
    const MInt32 kk = p13.x - p12.x;
    const MInt32 h = std::max(1, p14.y - p12.y);
    const MInt32 midX = (p20.x + p23.x) / 2;
    // Bright polygon down the bridge, then the left and right shadows beside it.
    MPOINT pts[18] = {
        {midX + 1, p23.y},
        {p13.x - 7 * kk / 16, p13.y},
        {p13.x - 7 * kk / 16, p15.y - h / 10},
        {p12.x + 7 * kk / 16, p14.y - h / 10},
        {p12.x + 7 * kk / 16, p12.y},
        {midX - 1, p20.y},
        {(p12.x + p20.x) / 2 + kk / 8, (p12.y + p20.y) / 2},
        {p12.x + kk / 8, p12.y},
        {p12.x, ((p14.y + p12.y) / 2 + p12.y) / 2},
        {(p14.x + p12.x) / 2, (p14.y + p12.y) / 2},
        {((p12.x + p20.x) / 2 + p12.x) / 2, ((p12.y + p20.y) / 2 + p12.y) / 2},
        {p20.x + (p23.x - p20.x) / 8, p20.y},
        {((p13.x + p23.x) / 2 + p13.x) / 2, ((p13.y + p23.y) / 2 + p13.y) / 2},
        {(p15.x + p13.x) / 2, (p15.y + p13.y) / 2},
        {p13.x, ((p15.y + p13.y) / 2 + p13.y) / 2},
        {p13.x - kk / 8, p13.y},
        {(p23.x + p13.x) / 2 - kk / 8, (p13.y + p23.y) / 2},
        {p23.x - (p23.x - p20.x) / 8, p23.y},
    };
    MRECT reg = node->rect;
    if (t->angle != 0) {
        MPOINT q[4];
        iygRotateRectToImage(reg, t->angle, t->rotWidth, t->rotHeight, t->width, t->height, q);
        asfPolyBBox(q, 4, &reg);
        reg = {std::max(reg.left, 0), std::max(reg.top, 0), std::min(reg.right, t->width), std::min(reg.bottom, t->height)};
        iygRotatePointsToImage(pts, 18, t->angle, t->rotWidth, t->rotHeight, t->width, t->height);
    }
    const MInt32 rw = reg.right - reg.left, rh = reg.bottom - reg.top;
    if (rw <= 0 || rh <= 0) return IYG_OK;
    for (MPOINT& p : pts) p = {p.x - reg.left, p.y - reg.top};
    const MInt32 pitch = (rw + 3) & ~3;
    const std::size_t maskBytes = static_cast<std::size_t>(pitch) * rh;
    auto bright = PoolPtr<MByte>::zeroed(hMem, maskBytes);
    auto shadow = PoolPtr<MByte>::zeroed(hMem, maskBytes);
    PoolPtr<MInt32> work(hMem, 6);
    if (!bright || !shadow || !work) return IYG_ERR_MEMORY;
    const MRECT whole{0, 0, rw, rh};
    auto fill = [&](MByte* mask, const MPOINT* poly) {
        MRECT b;
        asfPolyBBox(poly, 6, &b);
        b = {std::max(b.left, 0), std::max(b.top, 0), std::min(b.right, whole.right), std::min(b.bottom, whole.bottom)};
        asfPolyFill(mask, pitch, b, poly, 6, work.get(), 255, 255);
    };
    fill(bright.get(), pts);
    fill(shadow.get(), pts + 6);
    fill(shadow.get(), pts + 12);
    const MInt32 size = std::max(3, t->noseWidth / 3);
    if (2 * GaussianRadius(size) + 1 <= rw) {  // a wider kernel leaves the masks sharp
        if (!adlGaussianBlurA(hMem, bright.get(), rw, rh, pitch, 0, bright.get(), size) ||
            !adlGaussianBlurA(hMem, shadow.get(), rw, rh, pitch, 0, shadow.get(), size))
            return IYG_ERR_MEMORY;
    }
    MByte lift[256], shade[256];
    CalcLightTable(t->intensity * 40 / 50, 0, lift);
    CalcLightTable(-(t->intensity * 30 / 50), 0, shade);
    MByte* origin = t->dst + static_cast<std::ptrdiff_t>(reg.top) * t->dstPitch + 2 * reg.left;
    iygApplyLight(origin, t->dstPitch, bright.get(), pitch, rw, rh, lift);
    iygApplyLight(origin, t->dstPitch, shadow.get(), pitch, rw, rh, shade);
    return IYG_OK;
}

}  // namespace lumelle::reshape
