/*
 * Builds a per-pixel weight mask from face rectangles. For each face it takes seeds from a packed
 * three-sample working image at reduced scale, then either grows regions seed by seed with
 * acceptance tests or floods plainly from every seed. Each writes weights of 255 minus the colour
 * distance to the seed into the mask and widens the mask's bounding rect. Skin reduces the whole
 * image once and can then lower weights inside ellipses built from 16 landmark points per face.
 * Other flavours reduce a window around each face and grow into a matching sub-view of the mask.
 * One SeedArrays buffer is reused for every face.
 */
#include "imagekit/face_mask.h"

#include "imagekit/image.h"
#include "imagekit/mask_walk.h"
#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstring>

namespace {

using imagekit_detail::MaskAt;
using imagekit_detail::ScopedMask;
using imagekit_detail::WalkPoint;
using imagekit_detail::WorkPixel;

// An exact colour match gives 255. Any distance above 191 gives a weight under 64, which both
// walks reject.
MInt32 weightOf(MUInt32 pixel, MUInt32 ref) { return 255 - SeedDistance(pixel, ref); }

bool rectEmpty(const MRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Copies weights inside r, with right and bottom exclusive, at the same coordinates in both masks.
// Nothing is copied for an empty rect.
void copyRect(const MASK* src, MASK* dst, const MRECT& r) {
    if (rectEmpty(r)) return;
    JImgMemCpy(MaskAt(dst, r.left, r.top), dst->pitch, MaskAt(src, r.left, r.top), src->pitch, r.right - r.left,
               r.bottom - r.top);
}

// The packed centre holds x in the low 16 bits and y in the high 16, each sign-extended.
// 0x00500020 gives x = 32 and y = 80.
MInt32 gcdCentreX(const MInt32* centre) { return static_cast<MInt16>(*centre & 0xFFFF); }
MInt32 gcdCentreY(const MInt32* centre) { return static_cast<MInt16>((*centre >> 16) & 0xFFFF); }

// Region growing with acceptance tests.
MRESULT grow(MHandle mem, const InteriorImage* work, MASK* M, const SEEDSET* seeds, MInt32 A, const MInt32* centre,
             MUInt32 mid, MInt64 Rr, bool falloff) {
    // V holds the accepted weights, plus the current seed's walk with bit 0 as the visited flag. R
    // keeps, for each pixel, the highest weight reached by any seed's region, accepted or not.
    const MInt32 W = M->width, H = M->height;
    ScopedMask V(mem, W, H, true), R(mem, W, H, true);
    PoolPtr<WalkPoint> stack(mem, static_cast<std::size_t>(W) * static_cast<std::size_t>(H) + 1);
    if (!V.ok || !R.ok || !stack) return kIkErrMemory;
    const MInt32 cx = centre ? gcdCentreX(centre) : 0, cy = centre ? gcdCentreY(centre) : 0;
    // The acceptance thresholds are fractions of the face area A.
    const MInt64 half = A / 2, quarter = A / 4, sixteenth = A / 16;
    // Takes the same byte of the mid colour as the sumL byte of each pixel, so midY and mY compare
    // like with like.
    const MInt32 midY = static_cast<MInt32>((mid >> 16) & 255);
    R.m.rect = {seeds->points[0].x, seeds->points[0].y, seeds->points[0].x, seeds->points[0].y};
    MInt64 total = 0;
    for (MInt32 i = 0; i < seeds->count; ++i) {
        const MInt32 sx = seeds->points[i].x, sy = seeds->points[i].y;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        // A seed whose pixel already reached a weight above 239 in an earlier region adds nothing
        // and is skipped.
        if (*MaskAt(&R.m, sx, sy) > 239) continue;
        V.m.rect = {sx, sy, sx, sy};
        const MUInt32 c = seeds->colors[i];
        MInt64 n = 0, overlap = 0, outside = 0, deficit = 0, sumX = 0, sumY = 0, sumL = 0, sumU = 0, sumV = 0;
        std::size_t top = 0;
        // Visited is marked when a pixel is queued, so each pixel is queued once and the stack
        // (one entry per pixel) never runs out: a large region is never cut short.
        auto push = [&](MInt32 x, MInt32 y) {
            MUInt8* p = MaskAt(&V.m, x, y);
            if (*p & 1) return;
            *p |= 1;
            stack[top++] = {x, y};
        };
        push(sx, sy);
        while (top > 0) {
            const WalkPoint p = stack[--top];
            MUInt8* v = MaskAt(&V.m, p.x, p.y);
            // m is the weight left at this pixel by regions accepted earlier, with the visited
            // flag removed.
            const MInt32 m = *v & ~1;
            const MUInt32 pixel = WorkPixel(work, p.x, p.y);
            MInt64 w = weightOf(pixel, c);
            if (falloff) {
                const MInt64 dx = p.x - cx, dy = p.y - cy, d = dx * dx + dy * dy;
                // Beyond squared radius Rr, the weight is scaled by (Rr / 4) / (d - 3Rr / 4),
                // which is 1 at d = Rr. With Rr = 400, w = 200 and d = 800, this gives 20000 / 500
                // = 40, which is rejected.
                if (d > Rr) w = ((Rr * w) / 4) / (d - (3 * Rr) / 4);
            }
            // A pixel joins only if its weight is at least 64 and beats the earlier weight. Only
            // joined pixels push neighbours, so the region stays connected to the seed.
            if (w >= 64 && w > m) {
                *v = static_cast<MUInt8>(w | 1);
                ++n;
                sumX += p.x, sumY += p.y;
                sumL += (pixel >> 16) & 255, sumU += (pixel >> 8) & 255, sumV += pixel & 255;
                MRECT& vr = V.m.rect;
                vr.left = std::min(vr.left, p.x), vr.top = std::min(vr.top, p.y);
                vr.right = std::max(vr.right, p.x), vr.bottom = std::max(vr.bottom, p.y);
                MUInt8* r = MaskAt(&R.m, p.x, p.y);
                *r = std::max<MUInt8>(*r, static_cast<MUInt8>(w));
                if (p.y + 1 < H) push(p.x, p.y + 1);
                if (p.x > 0) push(p.x - 1, p.y);
                if (p.x + 1 < W) push(p.x + 1, p.y);
                if (p.y > 0) push(p.x, p.y - 1);
            } else if (m > 63) {
                ++overlap;
                deficit += 255 - w;
            } else {
                ++outside;
            }
        }
        // Bounds are inclusive during the walk. They are made exclusive for copyRect, RectUnion
        // and ClearMaskFlag.
        V.m.rect.right += 1;
        V.m.rect.bottom += 1;
        // Clears visited bits so the next seed's walk can queue these pixels again.
        ClearMaskFlag(&V.m);
        if (n == 0) continue;
        const MInt64 mx = sumX / n, my = sumY / n;
        const MUInt32 meanColour = static_cast<MUInt32>((sumL / n) << 16 | (sumU / n) << 8 | (sumV / n));
        const MInt64 mY = sumL / n;
        const MInt64 avgDef = overlap > 0 ? deficit / overlap : 0;
        RectUnion(&R.m.rect, &R.m.rect, &V.m.rect);
        const MInt64 dc = SeedDistance(mid, meanColour);
        const MInt64 dd = (mx - cx) * (mx - cx) + (my - cy) * (my - cy);
        bool accept;
        // Once accepted regions cover half the area, a region of at least a quarter of the area is
        // refused if it matches the earlier regions poorly or is darker than two thirds of the mid
        // luma.
        if (total >= half && n >= quarter && (avgDef > 220 || 3 * mY <= 2 * midY)) {
            accept = false;
        } else {
            // Accepts when any test passes: colour close to the mid colour, heavy overlap with
            // accepted regions, a large region whose mean lies near the face centre, or a region
            // brighter than the mid colour.
            accept = dc < 176 || (avgDef < 250 && 2 * overlap > outside) || (avgDef < 220 && 3 * overlap > outside) ||
                     (n > sixteenth && A > 8 * dd && midY < 2 * mY) || (n > sixteenth && A > 4 * dd && outside < overlap) ||
                     (midY < mY && (outside < overlap || (outside < 3 * overlap && avgDef < 420))) ||
                     (mY > 220 && ((quarter > dd && A <= 64 * n) || outside < 5 * overlap));
        }
        if (accept) {
            // The first seed's weights overwrite M inside its rect. Later seeds are merged into M
            // through MaskUnion.
            if (i == 0) {
                copyRect(&V.m, M, V.m.rect);
                RectUnion(&M->rect, &M->rect, &V.m.rect);
            } else {
                MaskUnion(&V.m, M, M);
            }
            total += n;
        } else {
            // Rejection restores V from M over the rect, undoing this seed's weights before the
            // next seed.
            copyRect(M, &V.m, V.m.rect);
        }
    }
    // When accepted regions cover less than half the area, the mask falls back to R, the best
    // weight from every grown region.
    if (total < half) {
        copyRect(&R.m, M, R.m.rect);
        RectUnion(&M->rect, &M->rect, &R.m.rect);
    }
    return kIkOk;
}

// Plain flood from every seed.
MRESULT flood(MHandle mem, const InteriorImage* work, MASK* M, const SEEDSET* seeds, const MInt32* centre, MInt64 Rr,
              IkFlavour flavour) {
    const MInt32 W = M->width, H = M->height;
    // T marks queued pixels with 255 and is separate from the weights in M.
    ScopedMask T(mem, W, H, true);
    PoolPtr<WalkPoint> stack(mem, static_cast<std::size_t>(W) * static_cast<std::size_t>(H) + 1);
    if (!T.ok || !stack) return kIkErrMemory;
    // The radius cut applies only to non-Skin flavours and only when a centre is given.
    const bool cut = flavour != IkFlavour::Skin && centre != nullptr;
    const MInt32 cx = centre ? gcdCentreX(centre) : 0, cy = centre ? gcdCentreY(centre) : 0;
    MInt64 visitedBefore = 2;  // forces the clear before the first seed
    for (MInt32 i = 0; i < seeds->count; ++i) {
        // Skin keeps T between seeds when the previous seed was skipped or visited just its own
        // pixel. Every other case starts from a cleared T.
        if (flavour != IkFlavour::Skin || visitedBefore > 1) MaskSet(&T.m, 0);
        visitedBefore = 0;
        const MInt32 sx = seeds->points[i].x, sy = seeds->points[i].y;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        const MUInt32 c = seeds->colors[i];
        std::size_t top = 0;
        auto push = [&](MInt32 x, MInt32 y) {
            MUInt8* t = MaskAt(&T.m, x, y);
            if (*t != 0) return;
            *t = 255;
            stack[top++] = {x, y};
        };
        push(sx, sy);
        while (top > 0) {
            const WalkPoint p = stack[--top];
            ++visitedBefore;
            MUInt8* mp = MaskAt(M, p.x, p.y);
            // Pixels already at 220 or above are neither changed nor expanded from.
            if (*mp >= 220) continue;
            if (cut) {
                const MInt64 dx = p.x - cx, dy = p.y - cy;
                if (dx * dx + dy * dy >= Rr) continue;
            }
            const MInt32 w = weightOf(WorkPixel(work, p.x, p.y), c);
            // Rejects weights under 64 or below the current value in M.
            if (w < 64 || w < *mp) continue;
            *mp = static_cast<MUInt8>(w);
            MRECT& r = M->rect;
            r.left = std::min(r.left, p.x), r.top = std::min(r.top, p.y);
            r.right = std::max(r.right, p.x), r.bottom = std::max(r.bottom, p.y);
            if (p.y + 1 < H) push(p.x, p.y + 1);
            if (p.x > 0) push(p.x - 1, p.y);
            if (p.x + 1 < W) push(p.x + 1, p.y);
            if (p.y > 0) push(p.x, p.y - 1);
        }
    }
    return kIkOk;
}

// The face rectangle at working scale, kept inside the working image.
MRECT workRect(const MRECT& r, MInt32 fx, MInt32 fy, MInt32 W, MInt32 H) {
    // Only right and bottom are clamped. With r = {40, 20, 200, 180}, fx = fy = 2 and W = H = 90,
    // the result is {20, 10, 90, 90}.
    return {r.left / fx, r.top / fy, std::min(r.right / fx, W), std::min(r.bottom / fy, H)};
}

// Both arrays hold kMaxSeeds entries owned by the PoolPtrs. set only points into them, so a
// SeedArrays must outlive every use of set.
struct SeedArrays {
    PoolPtr<SeedPoint> points;
    PoolPtr<MUInt32> colors;
    SEEDSET set;
    SeedArrays(MHandle mem) : points(mem, kMaxSeeds), colors(mem, kMaxSeeds) {
        set.points = points.get();
        set.colors = colors.get();
        set.count = 0;
    }
    bool ok() const { return points && colors; }
};

// Seeds of one face, sorted for the chosen mode. Returns the first failing code, with an empty
// set when the rectangle has no grid.
MRESULT faceSeeds(MHandle mem, const InteriorImage* work, const MRECT& rect, MInt32 mode, SEEDSET* seeds,
                  MUInt32& mid, IkFlavour flavour) {
    // The first call, with argument 2, only supplies the colours for mid. Grow mode then
    // regenerates with argument 0 and sorts around mid and the face centre. Other modes filter the
    // first set instead.
    MRESULT res = _GenerateSeeds(work, &rect, seeds, 2, flavour);
    if (res != kIkOk || seeds->count == 0) return res;
    mid = _MidColor(seeds->colors, seeds->count);
    const FaceGeometry g = FaceGeometryOf(rect);
    if (mode == kFaceMaskGrow) {
        res = _GenerateSeeds(work, &rect, seeds, 0, flavour);
        if (res == kIkOk) res = _SortSeeds(mem, seeds, mid, g.packedCentre());
    } else {
        res = FilterSeeds(mem, mid, seeds, 0);
    }
    return res;
}

}  // namespace

// Centre is the rect midpoint. radius2 is the squared distance from it to the right-bottom corner.
// {0, 0, 100, 60} gives centre (50, 30), area 6000 and radius2 2500 + 900 = 3400.
FaceGeometry FaceGeometryOf(const MRECT& r) {
    FaceGeometry g;
    g.cx = static_cast<MInt16>((r.left + r.right) / 2);
    g.cy = static_cast<MInt16>((r.top + r.bottom) / 2);
    g.area = (r.bottom - r.top) * (r.right - r.left);
    g.radius2 = (r.right - g.cx) * (r.right - g.cx) + (r.bottom - g.cy) * (r.bottom - g.cy);
    return g;
}

MRESULT _FaceMask(MHandle mem, const InteriorImage* work, MASK* mask, const SEEDSET* seeds, MInt32 area,
                  const MInt32* centre, MUInt32 mid, MInt32 rx2, MInt32 ry2, MInt32 mode, IkFlavour flavour) {
    // Returns kIkErrNoSeeds when seeds is null or empty. The distance falloff is used only in grow
    // mode for non-Skin flavours.
    if (seeds == nullptr || seeds->count <= 0) return kIkErrNoSeeds;
    // With rx2 == ry2 the ellipse distance is the squared distance to the centre and Rr is rx2;
    // every caller passes the same radius twice.
    const MInt64 Rr = std::max(rx2, ry2);
    if (mode == kFaceMaskGrow) return grow(mem, work, mask, seeds, area, centre, mid, Rr, flavour != IkFlavour::Skin);
    return flood(mem, work, mask, seeds, centre, Rr, flavour);
}

MVoid ClearMaskFlag(MASK* mask) {
    const MRECT& r = mask->rect;
    // An empty rect has nothing flagged.
    if (r.left >= r.right || r.top >= r.bottom) return;
    // Widening by 4 pixels, clipped to the mask, covers pixels that were queued but rejected,
    // which lie one step beyond the accepted bounds.
    const MInt32 x0 = std::max(r.left - 4, 0), x1 = std::min(r.right + 4, mask->width);
    const MInt32 y0 = std::max(r.top - 4, 0), y1 = std::min(r.bottom + 4, mask->height);
    for (MInt32 y = y0; y < y1; ++y) {
        MUInt8* p = MaskAt(mask, 0, y);
        for (MInt32 x = x0; x < x1; ++x) p[x] &= 0xFE;
    }
}

// Divides the points by f with rounding and clamps them into the mask rect. Inside three kinds of
// ellipse, it lowers every weight above 64 to 64. Does nothing for a null mask or points, or when
// f is zero or less.
MVoid _AdjMask_SaveEENM(MASK* mask, MInt32 f, const MPOINT* p) {
    if (mask == nullptr || p == nullptr || f <= 0) return;
    const MRECT box = mask->rect;
    auto scaled = [&](const MPOINT& q) {
        MPOINT s{(q.x + f / 2) / f, (q.y + f / 2) / f};
        s.x = std::clamp(s.x, box.left, std::max(box.left, box.right));
        s.y = std::clamp(s.y, box.top, std::max(box.top, box.bottom));
        return s;
    };
    // Points are taken within 2^20 of the origin, far beyond any photo, so that the axis stays
    // small; the ellipse tests below multiply three squares and run in 128 bits.
    auto coord = [](MInt32 v) { return std::clamp<MInt64>(v, -(MInt64{1} << 20), MInt64{1} << 20); };
    // The axis (ax, ay) runs from the midpoint of points 0 and 3 to the midpoint of points 4 and
    // 7, divided by f. K is its squared length.
    const MInt64 ax = ((coord(p[7].x) + coord(p[4].x) + 1) / 2 - (coord(p[3].x) + coord(p[0].x) + 1) / 2) / f;
    const MInt64 ay = ((coord(p[7].y) + coord(p[4].y) + 1) / 2 - (coord(p[3].y) + coord(p[0].y) + 1) / 2) / f;
    using Wide = __int128;
    const Wide K = Wide{ax} * ax + Wide{ay} * ay;
    // Lowers weights above 64 to 64 over [x0, x1) x [y0, y1) where inside(u, v) holds.
    auto lower = [&](MPOINT c, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, auto inside) {
        x0 = std::max(x0, box.left), y0 = std::max(y0, box.top);
        x1 = std::min(x1, box.right), y1 = std::min(y1, box.bottom);
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, mask->width), y1 = std::min(y1, mask->height);
        for (MInt32 y = y0; y < y1; ++y)
            for (MInt32 x = x0; x < x1; ++x) {
                // u and v are the offset from c projected on the axis and on its normal, each
                // multiplied by the axis length. The ellipse tests therefore hold K as a common
                // factor.
                const Wide u = Wide{ax} * (x - c.x) + Wide{ay} * (y - c.y), v = Wide{ay} * (x - c.x) - Wide{ax} * (y - c.y);
                MUInt8* px = MaskAt(mask, x, y);
                if (*px > 64 && inside(u, v)) *px = 64;
            }
    };
    // For each point pair, the ellipse is centred at the pair's midpoint. Its half-length is
    // sqrt(L) along the axis and sqrt(L / 6) across it, since the test reduces to along^2 / L +
    // across^2 / S <= 1.
    for (auto [ia, ib] : {std::pair{0, 3}, std::pair{4, 7}}) {
        const MPOINT a = scaled(p[ia]), b = scaled(p[ib]);
        const MPOINT c{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const Wide L = Wide{b.x - c.x} * (b.x - c.x) + Wide{b.y - c.y} * (b.y - c.y), S = L / 6;
        lower(c, std::min(a.x, b.x) - 2, std::max(a.x, b.x) + 2, std::min(a.y, b.y) - 2, std::max(a.y, b.y) + 2,
              [&](Wide u, Wide v) { return L * K * S >= u * u * S + v * v * L; });
    }
    {
        const MPOINT n = scaled(p[15]), m8 = scaled(p[8]), m9 = scaled(p[9]), m10 = scaled(p[10]);
        // The centre lies 30% of the way from point 15 toward point 9. The ellipse is sqrt(8Q)
        // along the axis and sqrt(Q) across, clipped to a box whose width is set by points 8 and
        // 10.
        const MPOINT c{(7 * n.x + 3 * m9.x + 5) / 10, (7 * n.y + 3 * m9.y + 5) / 10};
        const Wide Q = Wide{n.x - c.x} * (n.x - c.x) + Wide{n.y - c.y} * (n.y - c.y), P = 8 * Q;
        const MInt32 down = std::max(std::abs(m9.y - n.y), std::abs(m9.x - n.x));
        const MInt32 leftW = std::max(std::abs(m9.y - m8.y), std::abs(m9.x - m8.x));
        const MInt32 rightW = std::max(std::abs(m10.y - m9.y), std::abs(m10.x - m9.x));
        lower(c, n.x - leftW, n.x + rightW, n.y - 8, n.y + down,
              [&](Wide u, Wide v) { return Q * K * P >= u * u * Q + v * v * P; });
    }
    {
        MPOINT q[4];
        MInt32 sx = 0, sy = 0, xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
        for (int i = 0; i < 4; ++i) {
            q[i] = scaled(p[8 + i]);
            sx += q[i].x, sy += q[i].y;
            xmin = std::min(xmin, q[i].x), xmax = std::max(xmax, q[i].x);
            ymin = std::min(ymin, q[i].y), ymax = std::max(ymax, q[i].y);
        }
        // The centre is the rounded mean of points 8-11. The half-axes are sqrt(Q) along and
        // sqrt(Q / 8) across, with Q taken from point 10. The box excludes the largest row and
        // column.
        const MPOINT c{(sx + 2) / 4, (sy + 2) / 4};
        const Wide Q = Wide{q[2].x - c.x} * (q[2].x - c.x) + Wide{q[2].y - c.y} * (q[2].y - c.y), S = Q / 8;
        lower(c, xmin, xmax, ymin, ymax, [&](Wide u, Wide v) { return Q * K * S >= u * u * S + v * v * Q; });
    }
}

MRESULT FaceMaskFromFaceRect(MHandle mem, const InteriorImage* img, const MRECT* rects, MInt32 count, MInt32 fx,
                             MInt32 fy, MASK* mask, MInt32 mode, const MPOINT* points, IkFlavour flavour) {
    // Invalid arguments return kIkErrFormat before the mask is touched.
    if (img == nullptr || mask == nullptr || mask->data == nullptr || fx <= 0 || fy <= 0) return kIkErrFormat;
    if (count > 0 && rects == nullptr) return kIkErrFormat;
    SeedArrays seeds(mem);
    if (!seeds.ok()) return kIkErrMemory;
    // The mask starts all zero, with an inclusive rect covering the whole mask.
    MaskSet(mask, 0);
    mask->rect = {0, 0, mask->width - 1, mask->height - 1};
    MRESULT res = kIkOk;

    if (flavour == IkFlavour::Skin) {
        InteriorImage work{};
        const bool own = !(fx == 1 && fy == 1 && img->format == kFmtPacked3);
        if (own) {
            res = ImgCreate(mem, &work, kFmtPacked3, mask->width, mask->height);
            if (res != kIkOk) return res;
            ReduceImage(img, &work, fx, fy, flavour);
        } else {
            work = *img;
        }
        for (MInt32 i = 0; i < count && res == kIkOk; ++i) {
            const MRECT rect = workRect(SaneFaceRect(rects[i], img->width, img->height), fx, fy, work.width, work.height);
            MUInt32 mid = 0;
            res = faceSeeds(mem, &work, rect, mode, &seeds.set, mid, flavour);
            if (res != kIkOk || seeds.set.count == 0) continue;
            // The copy shares the mask's data, so weights land in mask. Rect changes stay in copy.
            // Only the first face starts its rect from its first seed.
            MASK copy = *mask;
            if (i == 0) copy.rect = {seeds.set.points[0].x, seeds.set.points[0].y, seeds.set.points[0].x, seeds.set.points[0].y};
            const FaceGeometry g = FaceGeometryOf(rect);
            const MInt32 centre = g.packedCentre();
            res = _FaceMask(mem, &work, &copy, &seeds.set, g.area, &centre, mid, g.radius2, g.radius2, mode, flavour);
            // Each face has 16 points, scaled down by fy only.
            if (res == kIkOk && points != nullptr) _AdjMask_SaveEENM(mask, fy, points + 16 * i);
        }
        if (own) ImgRelease(mem, &work);
        return res;
    }

    // Foundation and Shine: each face is reduced and grown in a window of its own.
    InteriorImage work{};
    bool own = false;
    for (MInt32 i = 0; i < count && res == kIkOk; ++i) {
        const MRECT f = SaneFaceRect(rects[i], img->width, img->height);
        // The window starts a quarter of the face size above and left of the face, is aligned down
        // to the scale, then made even. With left = 100, width 80 and fx = 2, ox is 80.
        const MInt32 qx = (f.right - f.left) / 4, qy = (f.bottom - f.top) / 4;
        MInt32 ox = f.left - qx >= 0 ? ((f.left - qx) / fx) * fx : 0;
        MInt32 oy = f.top - qy >= 0 ? ((f.top - qy) / fy) * fy : 0;
        ox &= ~1;
        oy &= ~1;
        // 1.5 times the side, rounded up to a multiple of unit, then capped at the room rounded
        // down. With side 80 and unit 8, the span is 120, or 96 when room is 100.
        auto span = [](MInt32 side, MInt32 room, MInt32 unit) {
            MInt32 s = side + side / 2;
            s = (s + unit - 1) / unit * unit;
            if (s > room) s = (room / unit) * unit;
            return s;
        };
        const MInt32 Wn = span(f.right - f.left, img->width - ox, 4 * fx);
        const MInt32 Hn = span(f.bottom - f.top, img->height - oy, 4 * fy);
        // A window with nothing in it (a face at the very edge) has nothing to grow.
        if (Wn / fx <= 0 || Hn / fy <= 0 || ox / fx >= mask->width || oy / fy >= mask->height) continue;
        InteriorImage window = *img;
        ImgOffset(&window, ox, oy);
        window.width = Wn;
        window.height = Hn;
        MASK view = *mask;
        // The view's rows keep the mask's pitch and start at the window origin, clipped to the
        // mask's extent.
        view.data = MaskAt(mask, ox / fx, oy / fy);
        view.width = std::min(Wn / fx, mask->width - ox / fx);
        view.height = std::min(Hn / fy, mask->height - oy / fy);
        if (fx == 1 && fy == 1 && img->format == kFmtPacked3) {
            work = window;
        } else {
            // Frees the previous face's buffer before allocating, so at most one working buffer
            // exists at a time.
            if (own) ImgRelease(mem, &work);
            work = InteriorImage{};
            res = ImgCreate(mem, &work, kFmtPacked3, view.width, view.height);
            own = res == kIkOk;
            if (!own) break;
            ReduceImage(&window, &work, fx, fy, flavour);
        }
        // Moves the face rect into window coordinates before scaling.
        const MRECT shifted{f.left - ox, f.top - oy, f.right - ox, f.bottom - oy};
        const MRECT rect = workRect(shifted, fx, fy, work.width, work.height);
        MUInt32 mid = 0;
        res = faceSeeds(mem, &work, rect, mode, &seeds.set, mid, flavour);
        if (res != kIkOk || seeds.set.count == 0) continue;
        if (i == 0) view.rect = {seeds.set.points[0].x, seeds.set.points[0].y, seeds.set.points[0].x, seeds.set.points[0].y};
        const FaceGeometry g = FaceGeometryOf(rect);
        const MInt32 centre = g.packedCentre();
        res = _FaceMask(mem, &work, &view, &seeds.set, g.area, &centre, mid, g.radius2, g.radius2, mode, flavour);
    }
    if (own) ImgRelease(mem, &work);
    return res;
}
