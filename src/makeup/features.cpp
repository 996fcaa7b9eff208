// Feature shapes from anchors: parabolic curves through three points, eye and lip outlines, the
// eye, lip and lip-line weight masks warped from the built-in templates, the cut of a mask by a
// line, multi-colour template mixing and the skin repair along the upper lid.
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Squares in 64 bits, so coordinate differences of any MInt32 values cannot overflow.
MInt64 sq(MInt64 v) { return v * v; }
MUInt32 dist(MPOINT a, MPOINT b) {
    // The squared distance is capped at 0xFFFFFFFF before afmLSQRT. Points farther apart than the
    // root of that cap all return the same length.
    const MInt64 d = sq(MInt64{a.x} - b.x) + sq(MInt64{a.y} - b.y);
    return afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(d, 0xFFFFFFFF)));
}

MRESULT allocPoints(MHandle mem, AFM_CURVE* curve, MInt32 n) {
    *curve = {};
    auto* p = static_cast<MPOINT*>(MMemAlloc(mem, static_cast<std::size_t>(n) * sizeof(MPOINT)));
    if (p == nullptr) return AFM_ERR_MEMORY;
    curve->pPoints = p;
    curve->lPtNum = n;
    return AFM_OK;
}

MRESULT threePoints(MHandle mem, const MPOINT* pts, AFM_CURVE* curve) {
    // Fallback curve made of the three given points alone, with its coefficients left at zero.
    const MRESULT rc = allocPoints(mem, curve, 3);
    if (rc != AFM_OK) return rc;
    for (int i = 0; i < 3; ++i) curve->pPoints[i] = pts[i];
    return AFM_OK;
}

// Half added in single precision, then truncated toward zero.
MInt32 truncRound(MFloat v) { return static_cast<MInt32>(std::clamp(std::trunc(v + 0.5f), -1e9f, 1e9f)); }

}  // namespace

MRESULT afmCreateCurveByPts(MHandle mem, const MPOINT* pts, AFM_CURVE* curve, MInt32 mode) {
    if (pts == nullptr || curve == nullptr) return AFM_ERR_ARGUMENT;
    const MInt64 x0 = pts[0].x, y0 = pts[0].y, x1 = pts[1].x, y1 = pts[1].y, x2 = pts[2].x, y2 = pts[2].y;
    // Twice the signed area of the triangle P0 P1 P2. Zero means collinear or repeated points,
    // where no parabola is fitted.
    if (x0 * (y1 - y2) - y0 * (x1 - x2) + x1 * y2 - x2 * y1 == 0) return threePoints(mem, pts, curve);
    // Axis of the parabola: parallel to the line from P1 to the middle of P0 and P2. A zero
    // denominator is a vertical run: the axis turns by 90 degrees.
    MFloat s = 0.0f, c = 1.0f;
    // With mode 48 the rotation stays the identity, so the parabola opens along the photo's y
    // axis. Every other mode turns the frame by the angle found from the points.
    if (mode != 48) {
        const MInt64 num = x0 + x2 - 2 * x1, den = y0 + y2 - 2 * y1;
        if (den == 0) {
            s = num > 0 ? 1.0f : -1.0f;
            c = 0.0f;
        } else {
            const MFloat r = static_cast<MFloat>(num) / static_cast<MFloat>(den);
            s = afmFSIN(afmFATAN(r));
            c = afmFSQRT(1.0f - s * s);
        }
    }
    // Rotated frame: u runs across the parabola's axis and v along it. The fit below is v = A u² +
    // B u + C.
    MFloat u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        const MFloat x = static_cast<MFloat>(pts[i].x), y = static_cast<MFloat>(pts[i].y);
        u[i] = x * c - y * s;
        v[i] = x * s + y * c;
    }
    const MFloat m[9] = {u[0] * u[0], u[0], 1.0f, u[1] * u[1], u[1], 1.0f, u[2] * u[2], u[2], 1.0f};
    MFloat inv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Inverse of the 3 by 3 matrix with rows (u², u, 1), one row per point. Its rows times v give
    // A, B and C.
    afmMatrixInverse(m, inv, 3);
    bool solved = false;
    // An inverse left all zero is taken as no solution. So are non-finite coefficients (two points
    // sharing one u), and both fall back to the three points.
    for (MFloat e : inv) solved = solved || e != 0.0f;
    const MFloat A = inv[0] * v[0] + inv[1] * v[1] + inv[2] * v[2];
    const MFloat B = inv[3] * v[0] + inv[4] * v[1] + inv[5] * v[2];
    const MFloat C = inv[6] * v[0] + inv[7] * v[1] + inv[8] * v[2];
    if (!solved || !std::isfinite(A) || !std::isfinite(B) || !std::isfinite(C)) return threePoints(mem, pts, curve);
    // Point count is the chord from P0 to P2 as afmLSQRT measures it, plus 2. A chord of 50 gives
    // 52 points.
    const MInt32 n = static_cast<MInt32>(afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(sq(x0 - x2) + sq(y0 - y2), 0xFFFFFFFF)))) + 2;
    const MRESULT rc = allocPoints(mem, curve, n);
    if (rc != AFM_OK) return rc;
    // The parabola rewritten in photo coordinates as coef0·x² + coef1·y² + coef2·x·y + coef3·x +
    // coef4·y + coef5 = 0. Substituting u = x·c − y·s and v = x·s + y·c gives these six terms.
    curve->coef[0] = A * c * c;
    curve->coef[1] = A * s * s;
    curve->coef[2] = -2.0f * A * c * s;
    curve->coef[3] = B * c - s;
    curve->coef[4] = -B * s - c;
    curve->coef[5] = C;
    // Each axis of the output is held within the points' bounding box, widened by an eighth of its
    // extent. With x running from 10 to 90, x stays within 0..100, so a steep fit cannot fling
    // points far off.
    const MInt64 minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
    const MInt64 minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
    const MInt64 ex = (maxX - minX) / 8, ey = (maxY - minY) / 8;
    MPOINT* out = curve->pPoints;
    // Both ends are the given corners exactly. Interior points sample u evenly from u0 to u2 and
    // turn back by the inverse rotation.
    out[0] = pts[0];
    out[n - 1] = pts[2];
    for (MInt32 k = 1; k <= n - 2; ++k) {
        const MFloat uk = u[0] + static_cast<MFloat>(k) * (u[2] - u[0]) / static_cast<MFloat>(n - 2);
        const MFloat vk = A * uk * uk + B * uk + C;
        out[k] = {truncRound(uk * c + vk * s), truncRound(-uk * s + vk * c)};
    }
    for (MInt32 k = 0; k < n; ++k) {
        out[k].x = static_cast<MInt32>(std::clamp<MInt64>(out[k].x, minX - ex, maxX + ex));
        out[k].y = static_cast<MInt32>(std::clamp<MInt64>(out[k].y, minY - ey, maxY + ey));
    }
    return AFM_OK;
}

MVoid afmReleaseCurve(MHandle mem, AFM_CURVE* curve) {
    // A null curve is ignored. The reset makes a second release a no-op.
    if (curve == nullptr) return;
    if (curve->pPoints != nullptr) MMemFree(mem, curve->pPoints);
    curve->pPoints = nullptr;
    curve->lPtNum = 0;
}

MRESULT afmCreateEyebrowCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve) {
    if (pts == nullptr || curve == nullptr) return AFM_ERR_ARGUMENT;
    if (count != 3) return AFM_ERR_POINT_COUNT;
    // Exactly three points are required. Mode 64 lets the axis follow the points.
    return afmCreateCurveByPts(mem, pts, curve, 64);
}

namespace {

// Closed outline of two branches: (E0, E1, E2) above and (E2, E3, E0) below, joined at the
// corners by the rounded mean of the two branch ends.
MRESULT composedOutline(MHandle mem, const MPOINT e[4], AFM_CURVE* curve, MInt32* upperLength) {
    // Both branches start empty, so the releases at the end are harmless on any failure path.
    AFM_CURVE U{}, W{};
    const MPOINT up[3] = {e[0], e[1], e[2]}, down[3] = {e[2], e[3], e[0]};
    MRESULT rc = afmCreateCurveByPts(mem, up, &U, 64);
    if (rc == AFM_OK) rc = afmCreateCurveByPts(mem, down, &W, 64);
    if (rc == AFM_OK) {
        // The outline has nU + nW − 1 points. U comes whole, then W's interior, then a closing
        // point equal to the first. With nU = nW = 52 that is 103 points: index 51 is the E2
        // corner and index 102 repeats index 0.
        const MInt32 nU = U.lPtNum, nW = W.lPtNum;
        // The caller learns where the upper branch ends: index nU − 1 is the E2 corner.
        if (upperLength != nullptr) *upperLength = nU;
        rc = allocPoints(mem, curve, nU + nW - 1);
        if (rc == AFM_OK) {
            MPOINT* o = curve->pPoints;
            for (MInt32 i = 0; i < nU; ++i) o[i] = U.pPoints[i];
            for (MInt32 i = 1; i <= nW - 2; ++i) o[nU - 1 + i] = W.pPoints[i];
            // The "+1 then >>1" rounds each mean half up.
            const MPOINT first{(U.pPoints[0].x + W.pPoints[nW - 1].x + 1) >> 1, (U.pPoints[0].y + W.pPoints[nW - 1].y + 1) >> 1};
            o[0] = first;
            o[nU + nW - 2] = first;
            o[nU - 1] = {(U.pPoints[nU - 1].x + W.pPoints[0].x + 1) >> 1, (U.pPoints[nU - 1].y + W.pPoints[0].y + 1) >> 1};
        }
    }
    afmReleaseCurve(mem, &U);
    afmReleaseCurve(mem, &W);
    return rc;
}

}  // namespace

MRESULT afmCreateEyeCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve, MInt32* upperLength) {
    if (pts == nullptr || curve == nullptr) return AFM_ERR_ARGUMENT;
    if (count != 4) return AFM_ERR_POINT_COUNT;
    return composedOutline(mem, pts, curve, upperLength);
}

MRESULT afmCreateOuterLipCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve) {
    if (pts == nullptr || curve == nullptr) return AFM_ERR_ARGUMENT;
    // Six points are accepted, but only the first four shape the outline.
    if (count != 4 && count != 6) return AFM_ERR_POINT_COUNT;
    return composedOutline(mem, pts, curve, nullptr);
}

MRESULT afmCreateInnerLipCurve(MHandle mem, const MPOINT* pts, MInt32 count, AFM_CURVE* curve) {
    if (pts == nullptr || curve == nullptr) return AFM_ERR_ARGUMENT;
    if (count != 4) return AFM_ERR_POINT_COUNT;
    return composedOutline(mem, pts, curve, nullptr);
}

MInt32 afmIsSameFeaturePts(const MPOINT* a, const MPOINT* b, MInt32 count) {
    // Returns 1 when all `count` pairs match. A zero count also gives 1.
    for (MInt32 i = 0; i < count; ++i)
        if (!(a[i] == b[i])) return 0;
    return 1;
}

MVoid afmTrimMaskBy2Pt(AFM_AREAMASK* mask, MPOINT p, MPOINT q, const AFM_AREAMASK* restore, MInt32 restoreFlag) {
    // Mask rows and columns are photo coordinates offset by mask->rect. A null mask or empty data
    // changes nothing.
    if (mask == nullptr || mask->data == nullptr) return;
    const MRECT& r = mask->rect;
    auto clearRow = [&](MInt32 y, MInt32 from, MInt32 to) {
        from = std::max(from, r.left), to = std::min(to, r.right);
        if (to > from) MMemSet(mask->data + static_cast<std::ptrdiff_t>(y - r.top) * mask->pitch + (from - r.left), 0,
                               static_cast<std::size_t>(to - from));
    };
    // For each row, x is where the line p to q crosses it. If the line runs down from p to q,
    // pixels from x rightwards are cleared; otherwise pixels left of x are. This is the side on
    // the left of the direction p to q as drawn with y down.
    if (p.y != q.y) {
        for (MInt32 y = r.top; y < r.bottom; ++y) {
            const MInt64 xl = p.x + (MInt64{p.x - q.x} * (y - p.y)) / (p.y - q.y);
            // The crossing is clamped to half the MInt32 range so clearRow's comparisons stay in
            // range for nearly horizontal lines.
            const MInt32 x = static_cast<MInt32>(std::clamp<MInt64>(xl, INT32_MIN / 2, INT32_MAX / 2));
            if (p.y < q.y) clearRow(y, x, r.right);
            else clearRow(y, r.left, x);
        }
    } else if (p.x > q.x) {
        for (MInt32 y = std::max(r.top, p.y); y < r.bottom; ++y) clearRow(y, r.left, r.right);
    } else {
        for (MInt32 y = r.top; y < std::min(r.bottom, p.y); ++y) clearRow(y, r.left, r.right);
    }
    if (restoreFlag == 0 || restore == nullptr || restore->data == nullptr) return;
    // Restore: inside the box of half-side (|dx| + |dy|) / 2 around the midpoint m, pixels whose
    // squared distance from m is at most |pq| take restore's value at the same coordinates. When
    // |pq| is 16, that is a disc of radius 4.
    const MPOINT m{(p.x + q.x) / 2, (p.y + q.y) / 2};
    const MInt32 half = (std::abs(p.x - q.x) + std::abs(p.y - q.y)) / 2;
    const MInt64 limit = dist(p, q);
    for (MInt32 y = std::max({m.y - half, r.top, restore->rect.top}); y <= std::min({m.y + half, r.bottom - 1, restore->rect.bottom - 1}); ++y)
        for (MInt32 x = std::max({m.x - half, r.left, restore->rect.left}); x <= std::min({m.x + half, r.right - 1, restore->rect.right - 1}); ++x)
            if (sq(x - m.x) + sq(y - m.y) <= limit)
                mask->data[static_cast<std::ptrdiff_t>(y - r.top) * mask->pitch + (x - r.left)] =
                    restore->data[static_cast<std::ptrdiff_t>(y - restore->rect.top) * restore->pitch + (x - restore->rect.left)];
}

namespace {

// A scratch area mask over (0, 0, w, h) holding a copy of a template plane.
MRESULT scratchFrom(MHandle mem, AFM_AREAMASK* s, const MByte* plane, MInt32 pitch, MInt32 w, MInt32 h) {
    // The scratch mask sits at the origin, so template coordinates index it directly. The caller
    // releases it.
    const MRECT r{0, 0, w, h};
    const MRESULT rc = afmAreaMaskCreate(mem, s, &r);
    if (rc != AFM_OK) return rc;
    afmJImgMemCpy(s->data, s->pitch, plane, pitch, w, h);
    return AFM_OK;
}

// How far past the photo's right and bottom edges a feature mask is kept: the reach of its
// smoothing window (at most 16) and of the gloss's (2), so that every weight inside the photo
// comes out as it would over the whole footprint. Left and top stop at 0.
constexpr MInt32 kPastPhoto = 16;

// Union of the template rectangle mapped by two triples of (template, face) points, left and top
// raised to 0, right and bottom cut kPastPhoto past the photo when one is given: work and memory
// follow the photo's size, however far a point lies outside it. A triple whose face points lie
// on one line covers no area and adds nothing (a closed eye or mouth); when both do, the
// rectangle is empty.
MVoid mappedUnion(MRECT* out, const MRECT& rect, const MPOINT* t, const MPOINT* e, const int a[3], const int b[3],
                  const MRECT* photo) {
    // Triples are index lists into both t and e. A triple whose rectangle deformation fails is
    // skipped.
    const int* triples[2] = {a, b};
    bool any = false;
    for (const int* k : triples) {
        const MPOINT ts[3] = {t[k[0]], t[k[1]], t[k[2]]}, es[3] = {e[k[0]], e[k[1]], e[k[2]]};
        MRECT r;
        if (afmDeformRectByThreePts(&r, &rect, ts, es) != AFM_OK) continue;
        if (any) afmRectUnion(out, out, &r);
        else *out = r;
        any = true;
    }
    if (!any) *out = {0, 0, 0, 0};
    // With a 640 by 480 photo, right stays at most 656 and bottom at most 496.
    out->left = std::max(out->left, 0), out->top = std::max(out->top, 0);
    if (photo != nullptr) {
        out->right = std::min(out->right, photo->right + kPastPhoto);
        out->bottom = std::min(out->bottom, photo->bottom + kPastPhoto);
    }
}

// Warps the part of `s` above zero with the triple (i, j, k) of template and face points.
MRESULT warpPart(MHandle mem, const AFM_AREAMASK& s, const MPOINT* t, const MPOINT* e, int i, int j, int k,
                 AFM_AREAMASK* out, AfmCombine combine, bool validOnly) {
    // With validOnly the source is first cut to the rectangle of pixels above zero. An all-zero
    // part returns AFM_OK without drawing.
    AFM_AREAMASK src = s;
    if (validOnly) {
        MRECT v;
        afmAreaMaskValid(&v, &s, afmfunIsMore, 0);
        if (v.right <= v.left || v.bottom <= v.top) return AFM_OK;
        afmAreaMaskTrim(&src, &s, &v);
    }
    const MPOINT ts[3] = {t[i], t[j], t[k]}, es[3] = {e[i], e[j], e[k]};
    // The warped part is combined into `out` with the given function: max to add parts, subtract
    // to cut the mouth opening.
    const MRESULT rc = afmDeformMaskByThreePts(mem, &src, ts, es, out, combine, 0);
    return rc == AFM_ERR_INTERNAL ? AFM_OK : rc;  // a triple on one line maps onto no area: nothing to draw
}

// The window is 4 below a width of 160, 16 above 543, and width / 32 between. A width of 320 gives
// 10.
MInt32 smoothWindow(MUInt32 width) { return width < 160 ? 4 : width > 543 ? 16 : static_cast<MInt32>(width / 32); }

}  // namespace

MRESULT afmCreateLeftEyeMask(MHandle mem, const MPOINT* eye, AFM_AREAMASK* out, const MRECT* photo) {
    if (eye == nullptr || out == nullptr) return AFM_ERR_ARGUMENT;
    *out = {};
    constexpr MInt32 W = 200, H = 86;
    const MPOINT* t = g_p4Pt_StandLeftEye;
    const MRECT trect{0, 0, W, H};
    static constexpr int a[3] = {0, 1, 3}, b[3] = {1, 2, 3};
    MRECT orect;
    // The output covers both triangles, (0, 1, 3) and (1, 2, 3), of the 200 by 86 template mapped
    // onto the eye.
    mappedUnion(&orect, trect, t, eye, a, b, photo);
    AFM_AREAMASK s{};
    MRESULT rc = scratchFrom(mem, &s, g_pStandLeftEye, W, W, H);
    if (rc == AFM_OK) rc = afmAreaMaskCreate(mem, out, &orect);
    if (rc == AFM_OK) {
        afmAreaMaskSet(out, 0);
        // The template is split along the line from anchor 1 to anchor 3. Each half is warped by
        // its own triangle and merged by maximum into the zeroed output.
        afmTrimMaskBy2Pt(&s, t[1], t[3], nullptr, 0);
        rc = warpPart(mem, s, t, eye, 0, 1, 3, out, afmfunMax, false);
    }
    if (rc == AFM_OK) {
        // The scratch is refilled from the template because the first trim cleared the half needed
        // now.
        afmJImgMemCpy(s.data, s.pitch, g_pStandLeftEye, W, W, H);
        afmTrimMaskBy2Pt(&s, t[3], t[1], nullptr, 0);
        rc = warpPart(mem, s, t, eye, 1, 2, 3, out, afmfunMax, false);
    }
    if (rc == AFM_OK && out->data != nullptr) {
        // The smoothing size is the eye width from corner 0 to corner 2 divided by 16, at most 16.
        // An eye 96 wide gives 6.
        const MInt32 n = std::min<MInt32>(static_cast<MInt32>(dist(eye[0], eye[2]) / 16), 16);
        rc = afmSmoothBlock(mem, out->data, out->pitch, 0x10, out->data, out->pitch, 0x10, out->rect.right - out->rect.left,
                            out->rect.bottom - out->rect.top, n);
    }
    afmAreaMaskRelease(mem, &s);
    // Any failure also frees the partly built output.
    if (rc != AFM_OK) afmAreaMaskRelease(mem, out);
    return rc;
}

namespace {

// The row between the lips in each template column: the middle of the first gap (< 65) that
// follows a lip run (>= 65) and is closed by lip again; columns outside the valued range run
// linearly to the corner anchors. False when no column shows a gap.
bool midLipLine(const AFM_AREAMASK& f, const MPOINT* t, const PoolPtr<MInt32>& mid) {
    // The template mask starts at the origin, so rect.right and rect.bottom are its width and
    // height.
    const MInt32 W = f.rect.right, H = f.rect.bottom;
    for (MInt32 x = 0; x < W; ++x) mid[static_cast<std::size_t>(x)] = -1;
    MInt32 first = -1, last = -1;
    for (MInt32 x = 0; x < W; ++x) {
        MInt32 y = 0;
        auto px = [&](MInt32 yy) { return f.data[static_cast<std::ptrdiff_t>(yy) * f.pitch + x]; };
        while (y < H && px(y) < 65) ++y;
        while (y < H && px(y) >= 65) ++y;
        const MInt32 gap = y;
        while (y < H && px(y) < 65) ++y;
        // A gap running to the bottom edge, or an empty one, does not count. The column keeps −1.
        if (y < H && y > gap) {
            mid[static_cast<std::size_t>(x)] = gap + (y - gap) / 2;
            if (first < 0) first = x;
            last = x;
        }
    }
    if (first < 0) return false;
    // Columns outside the first..last range get a straight line from the edge column's row towards
    // the anchor, clamped to the template's rows. An anchor in the edge column itself gives a flat
    // row.
    auto fillTo = [&](MInt32 from, MInt32 step, MPOINT anchor) {
        const MInt32 v0 = mid[static_cast<std::size_t>(from)];
        for (MInt32 x = from + step; x >= 0 && x < W; x += step) {
            if (mid[static_cast<std::size_t>(x)] >= 0 && step > 0 && x <= last) continue;
            if (anchor.x == from) {
                mid[static_cast<std::size_t>(x)] = v0;
                continue;
            }
            const MInt64 v = v0 + MInt64{anchor.y - v0} * (x - from) / (anchor.x - from);
            mid[static_cast<std::size_t>(x)] = static_cast<MInt32>(std::clamp<MInt64>(v, 0, H - 1));
        }
    };
    fillTo(first, -1, t[0]);
    fillTo(last, 1, t[2]);
    // Column `first` always holds a row, so copying from x − 1 never reads −1 at the start.
    for (MInt32 x = first; x <= last; ++x)  // columns inside the range without a gap keep their neighbour's row
        if (mid[static_cast<std::size_t>(x)] < 0) mid[static_cast<std::size_t>(x)] = mid[static_cast<std::size_t>(x - 1)];
    return true;
}

MVoid keepSide(AFM_AREAMASK& s, const PoolPtr<MInt32>& mid, bool upper) {
    const MInt32 W = s.rect.right, H = s.rect.bottom;
    for (MInt32 x = 0; x < W; ++x)
        for (MInt32 y = 0; y < H; ++y) {
            // The upper lip keeps rows up to the middle row and the lower lip keeps rows from it.
            // The middle row itself stays in both.
            const bool clear = upper ? y > mid[static_cast<std::size_t>(x)] : y < mid[static_cast<std::size_t>(x)];
            if (clear) s.data[static_cast<std::ptrdiff_t>(y) * s.pitch + x] = 0;
        }
}

// First zero pixel on squares of growing side around the template centre, row by row.
bool innerLipSeed(const AFM_AREAMASK& f, MPOINT& seed) {
    const MInt32 W = f.rect.right, H = f.rect.bottom, cx = W / 2, cy = H / 2;
    // Squares of side 2k − 1 grow around the centre; for the 120 by 100 template that is (60, 50),
    // with k up to 50. The first zero pixel found is taken as inside the mouth opening.
    for (MInt32 k = 1; k <= std::min(W, H) / 2; ++k)
        for (MInt32 y = cy - k + 1; y <= cy + k - 1; ++y)
            for (MInt32 x = cx - k + 1; x <= cx + k - 1; ++x)
                if (x >= 0 && y >= 0 && x < W && y < H && f.data[static_cast<std::ptrdiff_t>(y) * f.pitch + x] == 0) {
                    seed = {x, y};
                    return true;
                }
    return false;
}

MRESULT lipMask(MHandle mem, const MPOINT* lip, AFM_AREAMASK* out, const AFM_MODEL* model, const MRECT* photo, bool line) {
    if (lip == nullptr || out == nullptr) return AFM_ERR_ARGUMENT;
    *out = {};
    const MByte* plane = line ? g_pStandLipLine : g_pStandLip;
    MInt32 W = 120, H = 100, pitch = 120;
    const MPOINT* t = g_pStandLipPts;
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        // A model with an image replaces the built-in 120 by 100 plane and its anchors. It needs
        // exactly six anchors and one grey plane at least as wide as its pitch demands.
        if (model->keyPoints.lPtNum != 6 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        if (model->image.u32PixelArrayFormat != kAfmGray || model->image.ppu8Plane[0] == nullptr) return AFM_ERR_MODEL_FORMAT;
        plane = model->image.ppu8Plane[0];
        W = model->image.i32Width, H = model->image.i32Height, pitch = model->image.pi32Pitch[0];
        t = model->keyPoints.pPoints;
        if (W <= 0 || H <= 0 || pitch < W) return AFM_ERR_MODEL_FORMAT;
    }
    AFM_AREAMASK S{}, F{};
    // F is the working template. The opening is filled into it, and it is later reduced to the
    // opening alone. S is reset from F before each part is cut out.
    MRESULT rc = scratchFrom(mem, &F, plane, pitch, W, H);
    if (rc == AFM_OK) rc = scratchFrom(mem, &S, plane, pitch, W, H);
    PoolPtr<MInt32> mid(mem, static_cast<std::size_t>(W));
    if (!mid) rc = AFM_ERR_MEMORY;
    bool hasMid = false;
    if (rc == AFM_OK) {
        // k is the cross product of (lip1 − lip2) and (lip0 − lip2): the corner line's length
        // times lip1's signed distance from it.
        const MInt64 k = MInt64{lip[1].x - lip[2].x} * (lip[0].y - lip[2].y) - MInt64{lip[1].y - lip[2].y} * (lip[0].x - lip[2].x);
        // The row between the lips is searched only when lip1 lies on one side of the corner line,
        // or at most a sixteenth of the corner distance past it on the other side. With corners
        // 160 apart, that margin is 10 pixels.
        if (16 * k >= -(sq(lip[0].x - lip[2].x) + sq(lip[0].y - lip[2].y))) hasMid = midLipLine(F, t, mid);
        MPOINT seed;
        if (innerLipSeed(F, seed)) {
            AFM_MASK fm;
            afmAreaMask2Mask(&fm, &F);
            // Flood fill from the seed sets the opening to 255, with a threshold of 128 for the
            // fill mask and 0 for the line mask. A negative return is treated as a memory failure.
            if (afmMaskFillBySeed(mem, &fm, &fm, nullptr, seed.x, seed.y, afmfunIsLess, line ? 0 : 128, nullptr, 255) < 0)
                rc = AFM_ERR_MEMORY;
        }
        MRECT orect;
        static constexpr int a[3] = {0, 1, 2}, b[3] = {0, 3, 2};
        mappedUnion(&orect, F.rect, t, lip, a, b, photo);
        if (rc == AFM_OK) rc = afmAreaMaskCreate(mem, out, &orect);
    }
    auto reset = [&] { afmJImgMemCpy(S.data, S.pitch, F.data, F.pitch, W, H); };
    if (rc == AFM_OK) {
        afmAreaMaskSet(out, 0);
        reset();  // lower lip
        // Lower lip: the part below the middle row, or without that row the part on one side of
        // the corner line. It is warped by triangle (0, 3, 2).
        if (hasMid) keepSide(S, mid, false);
        else afmTrimMaskBy2Pt(&S, t[0], t[2], nullptr, 0);
        rc = warpPart(mem, S, t, lip, 0, 3, 2, out, afmfunMax, true);
    }
    if (rc == AFM_OK) {
        reset();  // upper lip
        // Upper lip split at the line from anchor 1 to anchor 4, each half warped by its own
        // triangle. Without a middle row, one triangle (0, 1, 2) covers it.
        if (hasMid) {
            keepSide(S, mid, true);
            afmTrimMaskBy2Pt(&S, t[1], t[4], nullptr, 0);
            rc = warpPart(mem, S, t, lip, 0, 1, 4, out, afmfunMax, true);
            if (rc == AFM_OK) {
                reset();
                keepSide(S, mid, true);
                afmTrimMaskBy2Pt(&S, t[4], t[1], nullptr, 0);
                rc = warpPart(mem, S, t, lip, 2, 1, 4, out, afmfunMax, true);
            }
        } else {
            afmTrimMaskBy2Pt(&S, t[2], t[0], nullptr, 0);
            rc = warpPart(mem, S, t, lip, 0, 1, 2, out, afmfunMax, true);
        }
    }
    if (rc == AFM_OK) {
        // Mouth opening: the filled hole alone (the template taken away, wrapping at 8 bits).
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                MByte& v = F.data[static_cast<std::ptrdiff_t>(y) * F.pitch + x];
                // F now minus the original plane leaves only what the fill added.
                v = static_cast<MByte>(v - plane[static_cast<std::ptrdiff_t>(y) * pitch + x]);
            }
        reset();
        // For the fill mask, pixels near the middle of the cut line come back from F, which is
        // also S's source, so the opening is not split there.
        afmTrimMaskBy2Pt(&S, t[4], t[5], &F, line ? 0 : 1);
        // Both halves of the opening are subtracted from the lips already drawn.
        rc = warpPart(mem, S, t, lip, 0, 4, 5, out, afmfunSub, true);
        if (rc == AFM_OK) {
            reset();
            afmTrimMaskBy2Pt(&S, t[5], t[4], &F, line ? 0 : 1);
            rc = warpPart(mem, S, t, lip, 2, 4, 5, out, afmfunSub, true);
        }
    }
    // Only the fill mask is smoothed, with a window scaled by the corner-to-corner width.
    if (rc == AFM_OK && !line && out->data != nullptr)
        rc = afmSmoothBlock(mem, out->data, out->pitch, 0x10, out->data, out->pitch, 0x10, out->rect.right - out->rect.left,
                            out->rect.bottom - out->rect.top, smoothWindow(dist(lip[0], lip[2])));
    afmAreaMaskRelease(mem, &S);
    afmAreaMaskRelease(mem, &F);
    if (rc != AFM_OK) afmAreaMaskRelease(mem, out);
    return rc;
}

}  // namespace

// Filled lip weights, smoothed, with the mouth opening taken out.
MRESULT afmCreateLipMask(MHandle mem, const MPOINT* lip, AFM_AREAMASK* out, const AFM_MODEL* model, const MRECT* photo) {
    return lipMask(mem, lip, out, model, photo, false);
}

MRESULT afmCreateLipLineMask(MHandle mem, const MPOINT* lip, AFM_AREAMASK* out, const AFM_MODEL* model,
                             const MRECT* photo) {
    // The lip line variant: threshold 0 for the fill, no restore along the opening's cut, no
    // smoothing.
    return lipMask(mem, lip, out, model, photo, true);
}

MRESULT afmMixBGRbyMultiMask(const AFM_OFFSCREEN* masks, const MUInt32* colors, AFM_OFFSCREEN* out) {
    if (masks == nullptr || colors == nullptr || out == nullptr || out->ppu8Plane[0] == nullptr) return AFM_ERR_ARGUMENT;
    const MUInt32 code = masks->u32PixelArrayFormat;
    const MInt32 n = afmFmtChannels(code);
    // The masks must be planar and in the 0x100000 format group, one plane per colour. The output
    // must be packed BGR, 3 bytes a pixel.
    if ((code & 0xF00000) != 0x100000 || !afmFmtPlanar(code) || n < 1) return AFM_ERR_FORMAT;
    if (out->u32PixelArrayFormat != kAfmBGR) return AFM_ERR_FORMAT;
    for (MInt32 i = 0; i < n; ++i)
        if (masks->ppu8Plane[i] == nullptr) return AFM_ERR_ARGUMENT;
    // After the n factors are multiplied, the product is scaled back down by 256^(n−1): shifts of
    // 0, 8, 16 and 24 for one to four masks, with half added for rounding.
    const MInt32 s = n == 1 ? 0 : n == 2 ? 8 : 8 * (n - 1);
    const MUInt64 half = s == 0 ? 0 : MUInt64{1} << (s - 1);
    // Only the overlap of the mask and output sizes is written. Pixels outside it are left
    // unchanged.
    const MInt32 W = std::min(masks->i32Width, out->i32Width), H = std::min(masks->i32Height, out->i32Height);
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            MByte* o = out->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * out->pi32Pitch[0] + 3 * x;
            for (int ch = 0; ch < 3; ++ch) {  // blue, green, red
                const MInt32 shift = 16 - 8 * ch;
                MUInt64 product = 1;  // up to four factors of 255: 64 bits
                for (MInt32 i = 0; i < n; ++i) {
                    const MUInt64 m = masks->ppu8Plane[i][static_cast<std::ptrdiff_t>(y) * masks->pi32Pitch[i] + x];
                    // Colours hold blue in bits 16–23, green in 8–15 and red in 0–7.
                    const MUInt64 kc = (colors[i] >> shift) & 255;
                    // Each mask blends its colour with white by m/256. For m = 255 and a component
                    // of 0 the factor is 1; for m = 0 it is 255; for m = 128 and a component of
                    // 100 it is 178.
                    product *= (m * kc + (256 - m) * 255 + 128) >> 8;
                }
                // Adding n − 1 offsets the low bias of dividing by 256 rather than 255. With
                // factors 255 and 178 the result is 177 + 1 = 178.
                o[ch] = static_cast<MByte>(std::min<MUInt64>(255, ((product + half) >> s) + static_cast<MUInt64>(n - 1)));
            }
        }
    return AFM_OK;
}

MRESULT afmFixEyeLineSkin(MHandle mem, AFM_OFFSCREEN* img, const MPOINT* pts, MInt32 n) {
    if (img == nullptr || pts == nullptr || n < 2) return AFM_ERR_ARGUMENT;
    const MUInt32 code = img->u32PixelArrayFormat;
    // Other pixel formats return AFM_OK unchanged.
    if (code != kAfmYUYV && code != kAfmY1VY0U && code != kAfmYUV422P && code != kAfmYUV422SP && code != kAfmI420 &&
        code != kAfmNV12)
        return AFM_OK;
    // Lines shorter than 32 between the first and last points are left alone. The offset o is the
    // length / 32, at most 8; a length of 100 gives 3.
    const MUInt32 d = dist(pts[0], pts[n - 1]);
    if (d < 32) return AFM_OK;
    const MInt32 o = std::min<MInt32>(static_cast<MInt32>(d / 32), 8);
    // Mostly vertical lines are offset sideways, others up and down. The band lies between the
    // copies shifted by +o and −o.
    const bool vertical = std::abs(pts[n - 1].x - pts[0].x) < std::abs(pts[n - 1].y - pts[0].y);
    const MInt32 ox = vertical ? o : 0, oy = vertical ? 0 : o;
    MInt32 l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (MInt32 i = 0; i < n; ++i) {
        l = std::min(l, pts[i].x - ox), r = std::max(r, pts[i].x + ox);
        t = std::min(t, pts[i].y - oy), b = std::max(b, pts[i].y + oy);
    }
    // The bounding box is padded by o, then clipped to the image. The +1 makes right and bottom
    // exclusive.
    l = std::max(l - o, 0), t = std::max(t - o, 0);
    r = std::min(r + o + 1, img->i32Width), b = std::min(b + o + 1, img->i32Height);
    if (r <= l || b <= t) return AFM_OK;
    const MInt32 W = r - l, H = b - t;
    AFM_MASK band;
    MRESULT rc = afmMaskCreate(mem, &band, W, H);
    if (rc != AFM_OK) return rc;
    afmMaskSet(&band, 0);
    // Both shifted copies as polylines and their end joins, in band coordinates.
    auto shifted = [&](MInt32 i, MInt32 sign) { return MPOINT{pts[i].x + sign * ox - l, pts[i].y + sign * oy - t}; };
    auto inside = [&](MPOINT p) { return p.x >= 0 && p.y >= 0 && p.x < W && p.y < H; };
    auto line = [&](MPOINT a, MPOINT c) {
        // Segments with an end outside the band's box are skipped.
        if (inside(a) && inside(c)) afmDrawLineInGray(band.data, band.pitch, W, H, a, c, 255, 0);
    };
    for (MInt32 i = 0; i + 1 < n; ++i) line(shifted(i, 1), shifted(i + 1, 1)), line(shifted(i, -1), shifted(i + 1, -1));
    line(shifted(0, 1), shifted(0, -1));
    line(shifted(n - 1, 1), shifted(n - 1, -1));
    // Everything reachable from the border without crossing a line is outside the band.
    bool filled = true;
    auto outside = [&](MInt32 x, MInt32 y) {
        if (filled && band.data[static_cast<std::ptrdiff_t>(y) * band.pitch + x] == 0)
            filled = afmMaskFillBySeed(mem, &band, &band, nullptr, x, y, nullptr, 0, nullptr, 254) >= 0;
    };
    // Seeding from every border pixel still at zero marks all outside pixels 254. The lines and
    // the enclosed band keep 0 or 255.
    for (MInt32 x = 0; x < W; ++x) outside(x, 0), outside(x, H - 1);
    for (MInt32 y = 0; y < H; ++y) outside(0, y), outside(W - 1, y);
    if (!filled) {  // an unknown band would darken the wrong skin: change nothing
        afmMaskRelease(mem, &band);
        return AFM_ERR_MEMORY;
    }
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            MByte& v = band.data[static_cast<std::ptrdiff_t>(y) * band.pitch + x];
            // Inside, including the lines, becomes weight 255 and outside becomes 0. Smoothing by
            // 2·o then softens the edge.
            v = v == 254 ? 0 : 255;
        }
    rc = afmSmoothBlock(mem, band.data, band.pitch, 0x10, band.data, band.pitch, 0x10, W, H, 2 * o);
    if (rc == AFM_OK) {
        // H: row minimum of the luma over weighted pixels; V: column minimum of the non-zero H.
        auto hmin = PoolPtr<MByte>(mem, static_cast<std::size_t>(W) * H);
        if (!hmin) {
            rc = AFM_ERR_MEMORY;
        } else {
            auto m = [&](MInt32 x, MInt32 y) { return band.data[static_cast<std::ptrdiff_t>(y) * band.pitch + x]; };
            for (MInt32 y = 0; y < H; ++y)
                for (MInt32 x = 0; x < W; ++x) {
                    MInt32 v = 255;
                    if (m(x, y) > 0)
                        for (MInt32 i = std::max(x - o, 0); i <= std::min(x + o, W - 1); ++i)
                            if (m(i, y) > 0) v = std::min(v, afmImgGetY(img, l + i, t + y));
                    hmin[static_cast<std::size_t>(y) * W + x] = static_cast<MByte>(v);
                }
            for (MInt32 y = 0; y < H; ++y)
                for (MInt32 x = 0; x < W; ++x) {
                    const MInt32 w = m(x, y);
                    if (w == 0) continue;
                    MInt32 v = 255;
                    for (MInt32 j = std::max(y - o, 0); j <= std::min(y + o, H - 1); ++j) {
                        const MInt32 h = hmin[static_cast<std::size_t>(j) * W + x];
                        // Zero minima are skipped in the column pass. A result still at 255 leaves
                        // the pixel alone.
                        if (h != 0) v = std::min(v, h);
                    }
                    if (v >= 255) continue;
                    const MUInt32 pix = afmImgGetPixel(img, l + x, t + y);
                    const MInt32 Y = static_cast<MInt32>((pix >> 16) & 255);
                    // The luma is pulled towards the local minimum by weight w/256. The low 16
                    // bits of the packed pixel are kept as they were.
                    const MInt32 ny = (v * w + Y * (256 - w)) / 256;
                    if (ny != 0) afmImgSetPixel(img, l + x, t + y, (static_cast<MUInt32>(ny) << 16) | (pix & 0xFFFF));
                }
        }
    }
    afmMaskRelease(mem, &band);
    return rc;
}
