// Eyebrow: each brow is first lightened by pulling lighter skin in from farther off its centre
// line (more strongly outside the new brow shape than inside it), then the brow template, bent
// onto the brow, is laid over it in the brow colour. The right brow takes the mirrored template.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

const AFM_VERSION g_eyebrow_version = {1, 0, 0, 0, "Eyebrow - 1.0.0.0", "01/04/2011", ""};

namespace {

constexpr MInt32 kStandBrowW = 144, kStandBrowH = 88;
constexpr MInt32 kUnsmoothedSide = 200;  // matrices of regions this large are left unsmoothed

MInt32 sign(MInt32 v) { return (v > 0) - (v < 0); }

// Squared distance, saturated so wild points cannot overflow.
MInt32 dist2(MInt32 x, MInt32 y, MPOINT p) {
    const MInt64 dx = MInt64{x} - p.x, dy = MInt64{y} - p.y;
    return static_cast<MInt32>(std::min<MInt64>(dx * dx + dy * dy, std::numeric_limits<MInt32>::max()));
}

// Replaces the curve's points by a dense 8-connected list through them: each segment walked one
// pixel at a time along its longer axis.
MRESULT denseCurve(MHandle mem, AFM_CURVE* c) {
    if (c->lPtNum < 1 || c->pPoints == nullptr) return AFM_ERR_INTERNAL;
    const MPOINT* p = c->pPoints;
    MInt64 total = 0;
    for (MInt32 i = 1; i < c->lPtNum; ++i) total += std::max(std::abs(p[i].x - p[i - 1].x), std::abs(p[i].y - p[i - 1].y));
    if (total + 1 > (1 << 24)) return AFM_ERR_INTERNAL;
    auto* out = static_cast<MPOINT*>(MMemAlloc(mem, static_cast<std::size_t>(total + 1) * sizeof(MPOINT)));
    if (out == nullptr) return AFM_ERR_MEMORY;
    MInt32 n = 0;
    for (MInt32 i = 1; i < c->lPtNum; ++i) {
        const MPOINT a = p[i - 1], b = p[i];
        const MInt32 dx = b.x - a.x, dy = b.y - a.y;
        if (dx == 0 && dy == 0) continue;
        if (std::abs(dx) < std::abs(dy)) {
            for (MInt32 k = 0; k < std::abs(dy); ++k) out[n++] = {a.x + k * dx / std::abs(dy), a.y + k * sign(dy)};
        } else {
            for (MInt32 k = 0; k < std::abs(dx); ++k) out[n++] = {a.x + k * sign(dx), a.y + k * dy / std::abs(dx)};
        }
    }
    out[n++] = p[c->lPtNum - 1];
    MMemFree(mem, c->pPoints);
    c->pPoints = out;
    c->lPtNum = n;
    return AFM_OK;
}

MRESULT denseBrowCurve(MHandle mem, const MPOINT* pts, AFM_CURVE* c) {
    MRESULT rc = afmCreateEyebrowCurve(mem, pts, 3, c);
    if (rc == AFM_OK) rc = denseCurve(mem, c);
    return rc;
}

// The box around a brow's anchors, the reference point and its mirror through the middle anchor,
// grown by an eighth each way. Right and bottom inclusive.
MRECT browRegion(const MPOINT* a, MPOINT r) {
    const MPOINT m{2 * a[1].x - r.x, 2 * a[1].y - r.y};
    MRECT b{std::min(r.x, m.x), std::min(r.y, m.y), std::max(r.x, m.x), std::max(r.y, m.y)};
    for (int i = 0; i < 3; ++i) {
        if (a[i].x < b.left) b.left = a[i].x;
        else if (a[i].x > b.right) b.right = a[i].x;
        if (a[i].y < b.top) b.top = a[i].y;
        else if (a[i].y > b.bottom) b.bottom = a[i].y;
    }
    const MInt32 dy = (b.bottom - b.top) >> 3, dx = (b.right - b.left) >> 3;
    return {b.left - dx, b.top - dy, b.right + dx, b.bottom + dy};
}

// Squared distance and index of a chosen curve point for every pixel of the w x h block at
// (left, top). Each pixel searches five indices around its neighbours' choice, which the curve's
// 8-connectedness makes enough. T is the arithmetic's width: 32 bits when every coordinate lies
// within 2^14 of the block (no square can overflow), else 64 bits with saturated results. D may
// be null when only the indices are wanted. `Dist` gives a curve point's squared distance from a
// column of the current row (set by `row(y)`).
template <typename T, typename Dist>
MVoid distanceMatrixOf(Dist& dist, MInt32 n, MInt32 w, MInt32 h, MInt32* D, MInt32* I) {
    auto store = [](T v) { return static_cast<MInt32>(std::min<T>(v, std::numeric_limits<MInt32>::max())); };
    struct Found {
        T d;
        MInt32 k;
    };
    // From index k, whose distance `dk` is known, the nearest of k - 2 .. k + 2.
    auto search = [&](MInt32 x, MInt32 k, T dk) {
        Found f{dk, k};
        if constexpr (Dist::kPadded) {  // two far points past each end: no bounds to test
            if (const T v = dist(x, k - 1); v < f.d) f = {v, k - 1};
            if (const T v = dist(x, k - 2); v < f.d) f = {v, k - 2};
            if (const T v = dist(x, k + 1); v < f.d) f = {v, k + 1};
            if (const T v = dist(x, k + 2); v < f.d) f = {v, k + 2};
        } else {
            for (MInt32 s = k - 1; s >= 0 && s >= k - 2; --s)
                if (const T v = dist(x, s); v < f.d) f = {v, s};
            for (MInt32 s = k + 1; s < n && s <= k + 2; ++s)
                if (const T v = dist(x, s); v < f.d) f = {v, s};
        }
        return f;
    };
    // The rows; kD: distances kept too. Each pixel starts from its left or its upper neighbour's
    // choice, the nearer (the upper one on a tie); the left one's stays in hand.
    auto rows = [&]<bool kD>() {
        dist.row(0);
        Found f{dist(0, 0), 0};
        for (MInt32 s = 1; s < n; ++s)
            if (const T v = dist(0, s); v < f.d) f = {v, s};
        if constexpr (kD) D[0] = store(f.d);
        I[0] = f.k;
        for (MInt32 x = 1; x < w; ++x) {
            f = search(x, f.k, dist(x, f.k));
            if constexpr (kD) D[x] = store(f.d);
            I[x] = f.k;
        }
        for (MInt32 y = 1; y < h; ++y) {
            dist.row(y);
            MInt32* d = kD ? D + static_cast<std::ptrdiff_t>(y) * w : nullptr;
            MInt32* ix = I + static_cast<std::ptrdiff_t>(y) * w;
            const MInt32* up = ix - w;
            f = search(0, up[0], dist(0, up[0]));
            if constexpr (kD) d[0] = store(f.d);
            ix[0] = f.k;
            for (MInt32 x = 1; x < w; ++x) {
                const MInt32 kl = f.k, ku = up[x];
                const T dl = dist(x, kl), du = dist(x, ku);
                f = dl < du ? search(x, kl, dl) : search(x, ku, du);
                if constexpr (kD) d[x] = store(f.d);
                ix[x] = f.k;
            }
        }
    };
    if (D != nullptr) rows.template operator()<true>();
    else rows.template operator()<false>();
}

// Distances straight from the curve's points.
template <typename T>
struct PointDist {
    const MPOINT* c;
    MInt32 left, top, y = 0;
    static constexpr bool kPadded = false;
    MVoid row(MInt32 r) { y = top + r; }
    T operator()(MInt32 x, MInt32 i) const {
        const T dx = static_cast<T>(left + x) - c[i].x, dy = static_cast<T>(y) - c[i].y;
        return dx * dx + dy * dy;
    }
};

// The same distances from a table rebuilt for each row: every point's column relative to the
// block and its squared row distance, with two points past each end that are farther than any
// real one (every real distance is below 2^29 here, theirs at least 2^30).
struct RowTableDist {
    struct Entry {
        MInt32 x, yy;
    };
    static constexpr bool kPadded = true;
    static constexpr MInt32 kLimit = 1 << 13;  // coordinates relative to the block, and its sides
    const MPOINT* c;
    MInt32 n, left, top;
    Entry* t;  // n + 4 entries; point i at t[i + 2]
    MVoid row(MInt32 r) {
        for (MInt32 i = 0; i < n; ++i) {
            const MInt32 dy = top + r - c[i].y;
            t[i + 2] = {c[i].x - left, dy * dy};
        }
    }
    MInt32 operator()(MInt32 x, MInt32 i) const {
        const MInt32 dx = x - t[i + 2].x;
        return dx * dx + t[i + 2].yy;
    }
};

MVoid distanceMatrix(MHandle mem, const MPOINT* c, MInt32 n, MInt32 left, MInt32 top, MInt32 w, MInt32 h, MInt32* D, MInt32* I) {
    auto within = [&](MInt64 limit) {
        bool in = MInt64{w} < limit && MInt64{h} < limit;
        for (MInt32 i = 0; i < n && in; ++i) in = std::abs(MInt64{c[i].x} - left) < limit && std::abs(MInt64{c[i].y} - top) < limit;
        return in;
    };
    if (!within(1 << 14)) {
        PointDist<MInt64> dist{c, left, top};
        distanceMatrixOf<MInt64>(dist, n, w, h, D, I);
        return;
    }
    // The table pays for itself when the curve is not much longer than a row.
    if (MInt64{n} <= 2 * MInt64{w} + 64 && within(RowTableDist::kLimit)) {
        PoolPtr<RowTableDist::Entry> table(mem, static_cast<std::size_t>(n) + 4);
        if (table) {
            constexpr RowTableDist::Entry kFar{0, 1 << 30};
            std::fill_n(table.get(), 2, kFar);
            std::fill_n(table.get() + n + 2, 2, kFar);
            RowTableDist dist{c, n, left, top, table.get()};
            distanceMatrixOf<MInt32>(dist, n, w, h, D, I);
            return;
        }
    }
    PointDist<MInt32> dist{c, left, top};
    distanceMatrixOf<MInt32>(dist, n, w, h, D, I);
}

}  // namespace

// In-place 3 x 3 mean of a w x h matrix over rows and columns 2 .. h-2 and 2 .. w-2, from the
// matrix as it was; the other elements keep their values. 0 or -201.
MRESULT AverFilter32(MHandle mem, MInt32* m, MInt32 w, MInt32 h) {
    if (h < 4 || w < 4) return AFM_OK;
    const MInt32 W = w + 1;
    PoolPtr<MInt64> sum(mem, static_cast<std::size_t>(W) * static_cast<std::size_t>(h + 1));
    if (!sum) return AFM_ERR_MEMORY;
    MInt64* s = sum.get();
    std::fill(s, s + W, 0);
    for (MInt32 y = 0; y < h; ++y) {
        MInt64 row = 0;
        s[static_cast<std::ptrdiff_t>(y + 1) * W] = 0;
        for (MInt32 x = 0; x < w; ++x) {
            row += m[static_cast<std::ptrdiff_t>(y) * w + x];
            s[static_cast<std::ptrdiff_t>(y + 1) * W + x + 1] = s[static_cast<std::ptrdiff_t>(y) * W + x + 1] + row;
        }
    }
    for (MInt32 y = 2; y <= h - 2; ++y)
        for (MInt32 x = 2; x <= w - 2; ++x) {
            const MInt64 block = s[static_cast<std::ptrdiff_t>(y + 2) * W + x + 2] - s[static_cast<std::ptrdiff_t>(y - 1) * W + x + 2] -
                                 s[static_cast<std::ptrdiff_t>(y + 2) * W + x - 1] + s[static_cast<std::ptrdiff_t>(y - 1) * W + x - 1];
            m[static_cast<std::ptrdiff_t>(y) * w + x] = static_cast<MInt32>(block / 9);
        }
    return AFM_OK;
}

namespace {

// Distance and index matrices of a dense curve over a block, smoothed when the block is small.
struct Matrices {
    PoolPtr<MInt32> D, I;
    MInt32 left = 0, top = 0, w = 0, h = 0;
    MInt32 at(const PoolPtr<MInt32>& m, MInt32 x, MInt32 y) const {
        return m.get()[static_cast<std::ptrdiff_t>(y - top) * w + (x - left)];
    }
};

// Without `distances` only the index matrix is built.
MRESULT buildMatrices(MHandle mem, const AFM_CURVE& c, MInt32 left, MInt32 top, MInt32 w, MInt32 h, bool smooth,
                      bool distances, Matrices& m) {
    m.left = left, m.top = top, m.w = w, m.h = h;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (distances) {
        m.D = PoolPtr<MInt32>(mem, n);
        if (!m.D) return AFM_ERR_MEMORY;
    }
    m.I = PoolPtr<MInt32>(mem, n);
    if (!m.I) return AFM_ERR_MEMORY;
    distanceMatrix(mem, c.pPoints, c.lPtNum, left, top, w, h, m.D.get(), m.I.get());
    if (!smooth) return AFM_OK;
    MRESULT rc = AverFilter32(mem, m.I.get(), w, h);
    if (rc == AFM_OK && distances) rc = AverFilter32(mem, m.D.get(), w, h);
    return rc;
}

// Everything one brow needs, built before any brow is drawn.
struct Brow {
    const MPOINT* anchors = nullptr;
    AFM_CURVE curve{};
    MRECT region{};  // inclusive
    Matrices mat;
    MInt32 refDist = 0;
    MRESULT rc = AFM_OK;  // non-zero: the brow cannot be drawn
};

MRESULT prepareBrow(MHandle mem, const MPOINT* anchors, MPOINT eye1, MInt32 W, MInt32 H, Brow& b) {
    b.anchors = anchors;
    MRESULT rc = denseBrowCurve(mem, anchors, &b.curve);
    if (rc != AFM_OK) return rc;
    if (b.curve.lPtNum < 2) return AFM_ERR_INTERNAL;  // the anchors coincide: no brow to draw
    const MPOINT ref{(96 * anchors[1].x + 160 * eye1.x) >> 8, (96 * anchors[1].y + 160 * eye1.y) >> 8};
    MRECT r = browRegion(anchors, ref);
    r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, W - 1), std::min(r.bottom, H - 1)};
    if (r.right <= r.left || r.bottom <= r.top) return AFM_ERR_INTERNAL;  // off the photo
    b.region = r;
    const MInt32 w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    rc = buildMatrices(mem, b.curve, r.left, r.top, w, h, r.bottom - r.top < kUnsmoothedSide && r.right - r.left < kUnsmoothedSide,
                       true, b.mat);
    if (rc != AFM_OK) return rc;
    if (ref.x >= r.left && ref.x <= r.right && ref.y >= r.top && ref.y <= r.bottom) {
        b.refDist = b.mat.at(b.mat.D, ref.x, ref.y);
    } else {  // the photo's edge cut the reference point off: its own distance to the curve
        MInt32 best = std::numeric_limits<MInt32>::max();
        for (MInt32 i = 0; i < b.curve.lPtNum; ++i) best = std::min(best, dist2(ref.x, ref.y, b.curve.pPoints[i]));
        b.refDist = best;
    }
    return AFM_OK;
}

// Bends the template (one plane, pitch = width, anchors A) onto the brow anchors B inside the
// brow's region, into `out` (image coordinates, clipped to the W x H photo).
MRESULT bendTemplate(MHandle mem, const MByte* plane, MInt32 tw, MInt32 th, const MPOINT* A, const MPOINT* B,
                     const MRECT& region, MInt32 W, MInt32 H, AFM_AREAMASK* out) {
    *out = {};
    const MPOINT T3{(A[0].x + A[2].x) / 2 + (A[2].y - A[0].y) / 2, (A[0].y + A[2].y) / 2 + (A[0].x - A[2].x) / 2};
    const MPOINT B3{(B[0].x + B[2].x) / 2 + (B[2].y - B[0].y) / 2, (B[0].y + B[2].y) / 2 + (B[0].x - B[2].x) / 2};
    const MPOINT src[3] = {A[0], A[2], T3}, dst[3] = {B[0], B[2], B3};
    const AFM_AREAMASK tmpl{const_cast<MByte*>(plane), tw, {0, 0, tw, th}};
    // The warped template's frame, and the part of it inside the region.
    MRECT frame;
    MRESULT rc = afmDeformRectByThreePts(&frame, &tmpl.rect, src, dst);
    if (rc != AFM_OK) return rc;
    frame.left = std::max(frame.left, 0), frame.top = std::max(frame.top, 0);
    MRECT crop{std::max(frame.left, region.left), std::max(frame.top, region.top), std::min(frame.right, region.right),
               std::min(frame.bottom, region.bottom)};
    if (crop.top >= crop.bottom || crop.left >= crop.right) crop = {crop.left, crop.top, crop.left, crop.top};
    // Only the crop's rows are warped: every row is sampled from the map on its own, so they come
    // out as they would in the whole frame. A frame that the warp would reduce the template for
    // is warped whole, as the reduction depends on its size (so is one too large to hold).
    const MInt64 fw = MInt64{frame.right} - frame.left, fh = MInt64{frame.bottom} - frame.top;
    const bool whole = fw <= 0 || fh <= 0 || fw > (1 << 28) || fh > (1 << 28) || (tw >= 2 * fw && th >= 2 * fh);
    AFM_AREAMASK warped{};
    if (whole) {
        rc = afmCreateMaskByThreePts(mem, &tmpl, src, dst, &warped, 4, 0);
    } else if (crop.bottom > crop.top) {
        const MRECT rows{frame.left, crop.top, frame.right, crop.bottom};
        rc = afmAreaMaskCreate(mem, &warped, &rows);
        if (rc == AFM_OK) {
            afmAreaMaskSet(&warped, 0);
            afmDeformByThreePts_Arm(&tmpl, src, dst, &warped, nullptr);
        }
    }
    if (rc != AFM_OK) {
        afmAreaMaskRelease(mem, &warped);
        return rc;
    }
    // The crop's first pixel in the warped buffer.
    const MByte* cropped = crop.bottom > crop.top ? warped.data + static_cast<std::ptrdiff_t>(crop.top - warped.rect.top) * warped.pitch +
                                                        (crop.left - warped.rect.left)
                                                  : nullptr;
    const MInt32 cropPitch = warped.pitch;

    // Q16 affine map of the template triple, for the middle anchor.
    const MFloat m[9] = {MFloat(A[0].x), MFloat(A[2].x), MFloat(T3.x), MFloat(A[0].y), MFloat(A[2].y), MFloat(T3.y), 1, 1, 1};
    MFloat inv[9] = {};
    afmMatrixInverse(m, inv, 3);
    auto coef = [&](MInt32 v0, MInt32 v1, MInt32 v2, int col) {
        const MFloat v = MFloat(v0) * inv[col] + MFloat(v1) * inv[3 + col] + MFloat(v2) * inv[6 + col];
        return static_cast<MInt64>(static_cast<double>(v) * 65536.0);
    };
    const MInt64 a = coef(B[0].x, B[2].x, B3.x, 0), b = coef(B[0].x, B[2].x, B3.x, 1), t = coef(B[0].x, B[2].x, B3.x, 2);
    const MInt64 c = coef(B[0].y, B[2].y, B3.y, 0), d = coef(B[0].y, B[2].y, B3.y, 1), u = coef(B[0].y, B[2].y, B3.y, 2);
    const MPOINT M{static_cast<MInt32>((a * A[1].x + b * A[1].y + t) >> 16), static_cast<MInt32>((c * A[1].x + d * A[1].y + u) >> 16)};

    AFM_CURVE tc{}, bc{};
    const MPOINT tpts[3] = {B[0], M, B[2]};
    rc = denseBrowCurve(mem, tpts, &tc);
    if (rc == AFM_OK) rc = denseBrowCurve(mem, B, &bc);
    Matrices mat;
    if (rc == AFM_OK && (tc.lPtNum < 2 || bc.lPtNum < 2)) rc = AFM_ERR_INTERNAL;
    if (rc == AFM_OK) {
        const MInt32 nT = tc.lPtNum, nB = bc.lPtNum;
        MInt32 maxDx = 0, maxDy = 0;
        for (MInt32 i = 0; i < nB; ++i) {
            const MInt32 j = static_cast<MInt32>(MInt64{i} * (nT - 1) / (nB - 1));
            maxDx = std::max(maxDx, std::abs(bc.pPoints[i].x - tc.pPoints[j].x));
            maxDy = std::max(maxDy, std::abs(bc.pPoints[i].y - tc.pPoints[j].y));
        }
        const MRECT o{std::max(crop.left - maxDx, 0), std::max(crop.top - maxDy, 0), std::min(crop.right + maxDx, W),
                      std::min(crop.bottom + maxDy, H)};
        if (o.right > o.left && o.bottom > o.top) {
            rc = afmAreaMaskCreate(mem, out, &o);
            if (rc == AFM_OK) {
                afmAreaMaskSet(out, 0);
                const MInt32 w = o.right - o.left, h = o.bottom - o.top;
                rc = buildMatrices(mem, tc, o.left, o.top, w, h, out->pitch < kUnsmoothedSide && h < kUnsmoothedSide, false, mat);
                // Each template index's offset from the brow curve's matching point.
                PoolPtr<MPOINT> shift(mem, static_cast<std::size_t>(nT));
                if (rc == AFM_OK && !shift) rc = AFM_ERR_MEMORY;
                if (rc == AFM_OK) {
                    for (MInt32 k = 0; k < nT; ++k) {
                        const MInt32 j = static_cast<MInt32>(MInt64{nB - 1} * k / (nT - 1));
                        shift.get()[k] = {tc.pPoints[k].x - bc.pPoints[j].x, tc.pPoints[k].y - bc.pPoints[j].y};
                    }
                    const MPOINT* sh = shift.get();
                    const MUInt64 cw = static_cast<MUInt64>(crop.right - crop.left), ch = static_cast<MUInt64>(crop.bottom - crop.top);
                    for (MInt32 y = o.top; y < o.bottom; ++y) {
                        MByte* row = out->data + static_cast<std::ptrdiff_t>(y - o.top) * out->pitch;
                        const MInt32* ix = mat.I.get() + static_cast<std::ptrdiff_t>(y - o.top) * w;
                        for (MInt32 x = 0; x < w; ++x) {
                            const MPOINT s = sh[std::clamp(ix[x], 0, nT - 1)];
                            // The source's place in the crop; outside it wraps to a large unsigned value.
                            const MInt64 u = MInt64{o.left} + x + s.x - crop.left, v = MInt64{y} + s.y - crop.top;
                            if (static_cast<MUInt64>(u) < cw && static_cast<MUInt64>(v) < ch)
                                row[x] = cropped[v * cropPitch + u];
                        }
                    }
                    rc = afmSmoothBlock(mem, out->data, out->pitch, 0x10, out->data, out->pitch, 0x10, w, h, 5);  // one 8-bit plane
                }
            }
        }
    }
    afmAreaMaskRelease(mem, &warped);
    afmReleaseCurve(mem, &tc);
    afmReleaseCurve(mem, &bc);
    return rc;
}

// Feather of one direction as a Q8 opacity: min((m * 256 / f)^2 / 256, 256), a zero feather
// leaving only the edge itself.
MInt32 featherAlpha(MInt32 m, MInt32 f) {
    if (f <= 0) return m > 0 ? 256 : 0;
    const MInt64 q = MInt64{m} * 256 / f;
    return static_cast<MInt32>(std::min<MInt64>((q * q) >> 8, 256));
}

// The shape step's pull towards the curve for a squared distance d <= Dref, as the Q8 fraction
// (s * s) >> 8 with s = 256 g / (g + 200 d / e + 1), g = Dref - d, and e the intensity inside
// the new brow shape, Q outside it. s stays below 256, so the fraction fits a byte.
class Pull {
public:
    Pull(MHandle mem, MInt32 dRef, MInt64 eIn, MInt64 eOut, MInt64 regionPixels) : dRef_(dRef), e_{eOut, eIn} {
        // Pixels share few distinct distances, so each fraction is worked out on first use. The
        // table is no larger than the region's own matrices.
        if (MInt64{dRef} + 1 <= 2 * regionPixels) {
            table_ = PoolPtr<MByte>(mem, 2 * (static_cast<std::size_t>(dRef) + 1));
            if (table_) std::memset(table_.get(), kUnset, 2 * (static_cast<std::size_t>(dRef) + 1));
        }
    }
    MInt32 operator()(MInt32 d, bool in) {
        if (!table_) return exact(d, in);
        MByte& t = table_.get()[2 * static_cast<std::size_t>(d) + in];
        if (t == kUnset) t = static_cast<MByte>(exact(d, in));
        return t;
    }

private:
    static constexpr MByte kUnset = 255;  // no fraction reaches 255
    MInt32 exact(MInt32 d, bool in) const {
        const MInt64 g = MInt64{dRef_} - d;
        const MInt64 s = (g << 8) / (g + 200 * MInt64{d} / e_[in] + 1);
        return static_cast<MInt32>((s * s) >> 8);
    }
    MInt32 dRef_;
    MInt64 e_[2];
    PoolPtr<MByte> table_;
};

// Shape step of one brow on a packed YUYV photo (kYuyv) or through pixel access: every pixel of
// the region within the reference distance takes the bilinear sample of `copy` (the photo's
// window at (left0, top0), right0 x bottom0 its far corner) from farther off the curve, if that
// is not darker, faded by the region's feather. A sample clamped onto the window's edge keeps its
// fraction within one pixel. P is the width of the sample arithmetic: 32 bits when every
// coordinate lies within 2^20 (no Q8 position can overflow), else 64. `inside` holds a row.
template <bool kYuyv, typename P>
MVoid shapeStep(AFM_OFFSCREEN* img, const AFM_OFFSCREEN& copy, MInt32 left0, MInt32 top0, MInt32 right0, MInt32 bottom0,
                const Brow& b, const AFM_AREAMASK* shape, const MInt32* colA, MInt32 fy, Pull& pull, MByte* inside) {
    const MInt32 L = b.region.left, T = b.region.top, R = b.region.right, B = b.region.bottom;
    const MInt32 Dref = b.refDist, nC = b.curve.lPtNum, mw = b.mat.w;
    const MPOINT* C = b.curve.pPoints;
    const MRECT sr = shape->rect;
    const MByte* copyBase = copy.ppu8Plane[0];
    const std::ptrdiff_t copyPitch = copy.pi32Pitch[0];
    MByte* imgBase = img->ppu8Plane[0];
    const std::ptrdiff_t imgPitch = img->pi32Pitch[0];
    // Q8 sample positions inside these bounds need no clamping.
    const P minY8 = 256 * P{top0}, endY8 = 256 * (P{bottom0} - 1);
    const P minX8 = 256 * P{left0}, endX8 = 256 * (P{right0} - 1);
    for (MInt32 y = T; y < B; ++y) {
        const MInt32* dRow = b.mat.D.get() + static_cast<std::ptrdiff_t>(y - T) * mw;
        const MInt32* iRow = b.mat.I.get() + static_cast<std::ptrdiff_t>(y - T) * mw;
        // Which columns lie in the new brow shape: only those strictly inside its rectangle can.
        std::memset(inside, 0, static_cast<std::size_t>(R - L));
        if (shape->data != nullptr && y > sr.top && y < sr.bottom) {
            const MByte* sRow = shape->data + static_cast<std::ptrdiff_t>(y - sr.top) * shape->pitch;
            for (MInt32 x = std::max(L, sr.left + 1); x < std::min(R, sr.right); ++x) inside[x - L] = sRow[x - sr.left] >= 201;
        }
        const MInt32 rowA = featherAlpha(std::min(y - T, B - y), fy);
        MByte* out = imgBase + static_cast<std::ptrdiff_t>(y) * imgPitch;
        const MByte* orig = copyBase + static_cast<std::ptrdiff_t>(y - top0) * copyPitch;
        // One pixel; kPairStart: x starts a YUYV pair, whose chroma it then writes.
        auto pixel = [&]<bool kPairStart>(MInt32 x) __attribute__((always_inline)) {
            const MInt32 d = dRow[x - L];
            if (d > Dref) return;
            const P s2 = static_cast<P>(pull(d, inside[x - L] != 0));
            const MPOINT cp = C[std::clamp(iRow[x - L], 0, nC - 1)];
            const P Y8 = 256 * P{y} + s2 * (P{y} - cp.y), X8 = 256 * P{x} + s2 * (P{x} - cp.x);
            MInt32 sy = static_cast<MInt32>(Y8 >> 8), sx = static_cast<MInt32>(X8 >> 8);
            MInt32 fry = static_cast<MInt32>(Y8 & 255), frx = static_cast<MInt32>(X8 & 255);
            if (Y8 < minY8 || Y8 >= endY8) {
                sy = static_cast<MInt32>(std::clamp<P>(Y8 >> 8, top0, bottom0 - 2));
                fry = static_cast<MInt32>(std::clamp<P>(Y8 - 256 * P{sy}, 0, 256));
            }
            if (X8 < minX8 || X8 >= endX8) {
                sx = static_cast<MInt32>(std::clamp<P>(X8 >> 8, left0, right0 - 2));
                frx = static_cast<MInt32>(std::clamp<P>(X8 - 256 * P{sx}, 0, 256));
            }
            const MInt32 cx = sx - left0, cy = sy - top0;
            // Bilinear at the sample position: the two samples of a row by the horizontal fraction,
            // the two rows by the vertical one (the other way round the skin pulled in would come
            // from the transposed position, and the brows would not mirror). Every product stays
            // below 2^24.
            auto mix = [frx, fry](MInt32 v00, MInt32 v10, MInt32 v01, MInt32 v11) {
                return ((v00 * (256 - frx) + v10 * frx) * (256 - fry) + (v01 * (256 - frx) + v11 * frx) * fry) >> 16;
            };
            const MInt32 a = std::min(rowA, colA[x - L]);
            auto fade = [a](MInt32 written, MInt32 original) { return static_cast<MByte>((written * a + original * (256 - a)) >> 8); };
            if constexpr (kYuyv) {
                const MByte* s0 = copyBase + cy * copyPitch + 4 * (cx >> 1);  // the pair holding column cx
                const MByte* s1 = s0 + copyPitch;
                // Luma of columns cx and cx + 1, and the chroma of the pairs holding them.
                const MInt32 l0 = (cx & 1) * 2, l1 = l0 + 2;
                const MInt32 nY = mix(s0[l0], s0[l1], s1[l0], s1[l1]);
                MByte& outY = out[2 * x];
                if (outY > nY) return;
                outY = fade(nY, orig[2 * (x - left0)]);
                if constexpr (kPairStart) {
                    const MInt32 c1 = (cx & 1) * 4;  // cx + 1 starts the next pair
                    for (int v = 0; v < 2; ++v) {
                        const MInt32 k0 = 1 + 2 * v, k1 = c1 + 1 + 2 * v;
                        out[2 * x + 1 + 2 * v] = fade(mix(s0[k0], s0[k1], s1[k0], s1[k1]), orig[4 * ((x - left0) >> 1) + 1 + 2 * v]);
                    }
                }
            } else {
                const MUInt32 p00 = afmImgGetPixel(&copy, cx, cy), p10 = afmImgGetPixel(&copy, cx + 1, cy);
                const MUInt32 p01 = afmImgGetPixel(&copy, cx, cy + 1), p11 = afmImgGetPixel(&copy, cx + 1, cy + 1);
                const MUInt32 old = afmImgGetPixel(&copy, x - left0, y - top0);
                auto channel = [&](int sh) {
                    return mix((p00 >> sh) & 0xFF, (p10 >> sh) & 0xFF, (p01 >> sh) & 0xFF, (p11 >> sh) & 0xFF);
                };
                if (static_cast<MInt32>((afmImgGetPixel(img, x, y) >> 16) & 0xFF) > channel(16)) return;
                MUInt32 px = 0;
                for (int sh = 16; sh >= 0; sh -= 8)
                    px |= static_cast<MUInt32>(fade(channel(sh), static_cast<MInt32>((old >> sh) & 0xFF))) << sh;
                afmImgSetPixel(img, x, y, px);
            }
        };
        MInt32 x = L;
        if (x & 1) pixel.template operator()<false>(x++);
        for (; x + 1 < R; x += 2) {
            pixel.template operator()<true>(x);
            pixel.template operator()<false>(x + 1);
        }
        if (x < R) pixel.template operator()<true>(x);
    }
}

// Shape step and colour step of one brow.
MRESULT browOne(MHandle mem, AFM_OFFSCREEN* img, const Brow& b, const AFM_AREAMASK* shape, MInt32 intensity,
                MInt32 thickness, MUInt32 color) {
    auto colourStep = [&] {
        if (thickness != 0 && shape->data != nullptr)
            afmImgColorByMask(img, shape, color, afmBrowStrength(thickness), kBlendGrey);
    };
    if (intensity <= 0) {
        colourStep();
        return AFM_OK;
    }
    const MInt32 W = img->i32Width, H = img->i32Height;
    const MInt32 L = b.region.left, T = b.region.top, R = b.region.right, B = b.region.bottom;
    const MInt32 hh = B - T, ww = R - L;
    const MInt32 top0 = std::min(std::max((T + 1 - hh / 2) & ~1, 0), T);
    const MInt32 bottom0 = std::min((B + hh / 2 + 1) & ~1, H - 1);
    const MInt32 left0 = std::min(std::max((L + 1 - ww / 2) & ~1, 0), L);
    const MInt32 right0 = std::min((R + ww / 2 + 1) & ~1, W - 1);
    if (right0 - left0 < 2 || bottom0 - top0 < 2) {
        colourStep();
        return AFM_OK;
    }
    AFM_OFFSCREEN copy;
    MRESULT rc = afmImgCreate(mem, &copy, img->u32PixelArrayFormat, right0 - left0, bottom0 - top0);
    if (rc != AFM_OK) return rc;
    afmImgCpyEx(img, left0, top0, &copy, 0, 0, right0 - left0, bottom0 - top0);

    // Each column's feather opacity; a row's is worked out with the row.
    PoolPtr<MInt32> colA(mem, static_cast<std::size_t>(ww));
    PoolPtr<MByte> inside(mem, static_cast<std::size_t>(ww));
    if (!colA || !inside) {
        afmImgRelease(mem, &copy);
        return AFM_ERR_MEMORY;
    }
    for (MInt32 x = L; x < R; ++x) colA.get()[x - L] = featherAlpha(std::min(x - L, R - x), ww >> 3);
    const MInt64 Q = MInt64{(intensity >> 2) + 1} * ((intensity >> 2) + 1);
    Pull pull(mem, b.refDist, intensity, Q, MInt64{ww} * hh);
    // Sample positions fit 32 bits when every coordinate lies within 2^20.
    constexpr MInt32 kNarrow = 1 << 20;
    bool narrow = W < kNarrow && H < kNarrow;
    for (MInt32 i = 0; i < b.curve.lPtNum && narrow; ++i)
        narrow = std::abs(MInt64{b.curve.pPoints[i].x}) < kNarrow && std::abs(MInt64{b.curve.pPoints[i].y}) < kNarrow;
    MByte* in = inside.get();
    const MInt32 fy = hh >> 3;
    if (img->u32PixelArrayFormat == kAfmYUYV) {
        if (narrow) shapeStep<true, MInt32>(img, copy, left0, top0, right0, bottom0, b, shape, colA.get(), fy, pull, in);
        else shapeStep<true, MInt64>(img, copy, left0, top0, right0, bottom0, b, shape, colA.get(), fy, pull, in);
    } else {
        shapeStep<false, MInt64>(img, copy, left0, top0, right0, bottom0, b, shape, colA.get(), fy, pull, in);
    }
    afmImgRelease(mem, &copy);
    colourStep();
    return AFM_OK;
}

MRESULT afmEyebrow(MHandle mem, AFM_OFFSCREEN* img, const MPOINT* browL, const MPOINT* browR, const MPOINT* eyeL,
                   const MPOINT* eyeR, const AFM_MODEL* model, MUInt32 color, MInt32 intensity, MInt32 thickness) {
    // 1. The template, inverted so the brow shape is 255.
    MInt32 tw = kStandBrowW, th = kStandBrowH;
    const MByte* src = g_pStandEyebrowModel;
    MPOINT A[3] = {g_pStandEyebrowPts[0], g_pStandEyebrowPts[1], g_pStandEyebrowPts[2]};
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        if (model->keyPoints.lPtNum != 3 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        if (model->image.u32PixelArrayFormat != kAfmGray || model->image.pi32Pitch[0] != model->image.i32Width)
            return AFM_ERR_MODEL_FORMAT;
        tw = model->image.i32Width, th = model->image.i32Height;
        src = model->image.ppu8Plane[0];
        std::copy_n(model->keyPoints.pPoints, 3, A);
    }
    const std::size_t bytes = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
    PoolPtr<MByte> tmpl(mem, bytes);
    if (!tmpl) return AFM_ERR_MEMORY;
    for (std::size_t i = 0; i < bytes; ++i) tmpl.get()[i] = static_cast<MByte>(255 - src[i]);

    // 2-7. Curves, regions and matrices of both brows before anything is drawn.
    const MInt32 W = img->i32Width, H = img->i32Height;
    Brow left, right;
    left.rc = prepareBrow(mem, browL, eyeL[1], W, H, left);
    if (left.rc == AFM_ERR_MEMORY) {
        afmReleaseCurve(mem, &left.curve);
        return AFM_ERR_MEMORY;
    }
    // The right brow is walked from its outer end, as the left one is: the curves, their index
    // scaling and the bend then mirror the left brow's rounding instead of running against it.
    const MPOINT rightOuterFirst[3] = {browR[2], browR[1], browR[0]};
    right.rc = prepareBrow(mem, rightOuterFirst, eyeR[1], W, H, right);
    MRESULT first = left.rc != AFM_OK ? left.rc : right.rc;
    if (right.rc == AFM_ERR_MEMORY) first = AFM_ERR_MEMORY;
    if (first != AFM_ERR_MEMORY) {
        // 8-10. Each brow bent and drawn; a brow that cannot be drawn is skipped.
        for (int side = 0; side < 2; ++side) {
            Brow& b = side == 0 ? left : right;
            if (side == 1) {
                for (MInt32 y = 0; y < th; ++y) std::reverse(tmpl.get() + static_cast<std::ptrdiff_t>(y) * tw, tmpl.get() + static_cast<std::ptrdiff_t>(y + 1) * tw);
                const MPOINT m[3] = {{tw - 1 - A[0].x, A[0].y}, {tw - 1 - A[1].x, A[1].y}, {tw - 1 - A[2].x, A[2].y}};
                std::copy_n(m, 3, A);
            }
            if (b.rc != AFM_OK) continue;
            AFM_AREAMASK shape;
            MRESULT rc = bendTemplate(mem, tmpl.get(), tw, th, A, b.anchors, b.region, W, H, &shape);
            if (rc == AFM_OK) rc = browOne(mem, img, b, &shape, intensity, thickness, color);
            afmAreaMaskRelease(mem, &shape);
            if (rc != AFM_OK && first == AFM_OK) first = rc;
            if (rc == AFM_ERR_MEMORY) break;
        }
    }
    afmReleaseCurve(mem, &left.curve);
    afmReleaseCurve(mem, &right.curve);
    return first;
}

}  // namespace

MRESULT AFM_SetEyebrowIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::browIntensity, intensity); }

MRESULT AFM_SetEyebrowThickness(AFM_ENGINE e, MInt32 thickness) { return afmSetField(e, &AFM_EngineState::browThickness, thickness); }

MRESULT AFM_SetEyeBrowColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::browColor, color); }

MRESULT AFM_GetInputEyebrowPts(AFM_ENGINE e, AFM_POINTS* left, AFM_POINTS* right) {
    if (e == nullptr || left == nullptr || right == nullptr || left->pPoints == nullptr || right->pPoints == nullptr)
        return AFM_ERR_ARGUMENT;
    if (e->browFlag == 0) return AFM_ERR_NO_POINTS;
    std::copy_n(e->browLeft, 3, left->pPoints);
    std::copy_n(e->browRight, 3, right->pPoints);
    left->lPtNum = right->lPtNum = 3;
    return AFM_OK;
}

MInt32 afmBrowStrength(MInt32 thickness) { return static_cast<MInt32>(MInt64{thickness} * 15360 / 10000); }

const AFM_VERSION* AFM_GetEyebrowVersion() { return &g_eyebrow_version; }

MRESULT AFM_Eyebrow(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->browIntensity < 1 && e->browThickness < 1) return AFM_OK;
    if (e->browFlag == 0 || e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    if (img.i32Width <= 0 || img.i32Height <= 0 || img.ppu8Plane[0] == nullptr) return AFM_ERR_ARGUMENT;
    const AFM_MODEL* model = e->browModel.model.image.u32PixelArrayFormat != 0 ? &e->browModel.model : nullptr;
    return afmEyebrow(e->mem, &img, e->browLeft, e->browRight, e->eyeLeft, e->eyeRight, model, e->browColor, e->browIntensity,
                      e->browThickness);
}
