// The three-point affine warp: the map that sends a template's three anchors to the face's three
// points, applied to rectangles, masks and images. Sampling works backwards from each destination
// pixel in 16.16 fixed point with bilinear weights; strong reductions reduce or splat first so
// thin template strokes survive.
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// 16.16 form of an inverse map. The steps (per column and per row) are truncated to 32 bits as
// the kernel adds them; each row's starting position is taken from the map itself in 64 bits, so
// neither the truncated steps nor a constant past 2^31 (a template far from the photo's origin)
// shift it.
struct FixedMap {
    // a and d are the 16.16 per-column steps of the source x and y (m[0] and m[3]), saturated to
    // 32 bits by toFixed32; b and e hold m[1] and m[4].
    MInt32 a, b, d, e;
    // Points at the caller's float map, so a FixedMap must not outlive that array.
    const MFloat* m;
    MInt64 startX(MInt32 x, MInt32 y) const { return at(m[0], m[1], m[2], x, y); }
    MInt64 startY(MInt32 x, MInt32 y) const { return at(m[3], m[4], m[5], x, y); }
    // Evaluates p*x + q*y + r in double and scales to 16.16, clamped to about +-9e18 so the
    // conversion to MInt64 stays in range; e.g. p = 0.5, q = 0, r = 3 at x = 4 gives 5 * 65536 =
    // 327680.
    static MInt64 at(MFloat p, MFloat q, MFloat r, MInt32 x, MInt32 y) {
        const double v = (static_cast<double>(p) * x + static_cast<double>(q) * y + static_cast<double>(r)) * 65536.0;
        return static_cast<MInt64>(std::clamp(v, -9.0e18, 9.0e18));
    }
};

// Float to 16.16, truncated toward zero and saturated to the MInt32 range.
MInt32 toFixed32(MFloat v) {
    const double s = static_cast<double>(v) * 65536.0;
    return static_cast<MInt32>(std::clamp(s, -2147483648.0, 2147483647.0));
}

// Takes the four linear terms; the constants m[2] and m[5] are reached only through startX and
// startY in 64 bits.
FixedMap fixedOf(const MFloat m[6]) { return {toFixed32(m[0]), toFixed32(m[1]), toFixed32(m[3]), toFixed32(m[4]), m}; }

bool emptyRect(const MRECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Address of absolute pixel (x, y) in a mask whose first byte is its rect's top-left corner; the
// caller keeps (x, y) inside the rect.
MByte* at(const AFM_AREAMASK* m, MInt32 x, MInt32 y) {
    return m->data + static_cast<std::ptrdiff_t>(y - m->rect.top) * m->pitch + (x - m->rect.left);
}

// Moves from a toward b by f/65536; the shift floors, so a = 200, b = 100, f = 1 gives 200 + (-100
// >> 16) = 199, while f = 32768 gives 150.
MInt32 lerp16(MInt32 a, MInt32 b, MInt32 f) { return a + static_cast<MInt32>((static_cast<MInt64>(b - a) * f) >> 16); }

}  // namespace

namespace {

// Both triples must span a plane: a map from or onto a line has no inverse to sample with.
bool bothWays(const MPOINT* src, const MPOINT* dst) {
    // The map itself is discarded; only whether both directions can be built matters.
    MFloat m[6];
    return afmThreePointMap(src, dst, m) && afmThreePointMap(dst, src, m);
}

}  // namespace

// Solves the 2x3 map with dst = map * (x, y, 1): the source points form the columns of a 3x3
// matrix (x row, y row, ones row), and each destination coordinate row times its inverse gives one
// map row. E.g. (0,0), (1,0), (0,1) onto (10,20), (12,20), (10,23) gives 2, 0, 10 / 0, 3, 20.
bool afmThreePointMap(const MPOINT* src, const MPOINT* dst, MFloat map[6]) {
    if (src == nullptr || dst == nullptr || map == nullptr) return false;
    const MFloat s[9] = {static_cast<MFloat>(src[0].x), static_cast<MFloat>(src[1].x), static_cast<MFloat>(src[2].x),
                         static_cast<MFloat>(src[0].y), static_cast<MFloat>(src[1].y), static_cast<MFloat>(src[2].y),
                         1.0f, 1.0f, 1.0f};
    // A singular triple would leave the matrix as it is; start from a marker to see that.
    MFloat inv[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    afmMatrixInverse(s, inv, 3);
    // afmMatrixInverse writes nothing on failure and a real inverse is never all zeros, so an
    // unchanged zero matrix means the triple is singular.
    bool changed = false;
    for (MFloat v : inv) changed = changed || v != 0.0f;
    if (!changed) return false;
    for (int r = 0; r < 2; ++r) {
        const MFloat d0 = static_cast<MFloat>(r == 0 ? dst[0].x : dst[0].y);
        const MFloat d1 = static_cast<MFloat>(r == 0 ? dst[1].x : dst[1].y);
        const MFloat d2 = static_cast<MFloat>(r == 0 ? dst[2].x : dst[2].y);
        for (int c = 0; c < 3; ++c) map[3 * r + c] = d0 * inv[c] + d1 * inv[3 + c] + d2 * inv[6 + c];
    }
    // Near-singular triples can pass the inverse yet overflow here; non-finite entries are
    // rejected so no caller samples with them.
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(map[i])) return false;
    return true;
}

// Bounding box of the rect's four corners under the forward map, each coordinate rounded by adding
// 0.5 and truncating toward zero; with map 2, 0, 10 / 0, 3, 20 the rect (0, 0, 5, 4) gives (10,
// 20, 20, 32). On failure out is zeroed; results are clamped to +-1e9.
MRESULT afmDeformRectByThreePts(MRECT* out, const MRECT* rect, const MPOINT* src, const MPOINT* dst) {
    if (out == nullptr || rect == nullptr) return AFM_ERR_ARGUMENT;
    MFloat m[6];
    if (!bothWays(src, dst) || !afmThreePointMap(src, dst, m)) {
        *out = {0, 0, 0, 0};
        return AFM_ERR_INTERNAL;
    }
    const MInt32 xs[2] = {rect->left, rect->right}, ys[2] = {rect->top, rect->bottom};
    double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
    for (MInt32 y : ys)
        for (MInt32 x : xs) {
            const MFloat fx = m[0] * static_cast<MFloat>(x) + m[1] * static_cast<MFloat>(y) + m[2];
            const MFloat fy = m[3] * static_cast<MFloat>(x) + m[4] * static_cast<MFloat>(y) + m[5];
            const double rx = std::trunc(static_cast<double>(fx) + 0.5), ry = std::trunc(static_cast<double>(fy) + 0.5);
            l = std::min(l, rx), r = std::max(r, rx), t = std::min(t, ry), b = std::max(b, ry);
        }
    auto clampInt = [](double v) { return static_cast<MInt32>(std::clamp(v, -1.0e9, 1.0e9)); };
    *out = {clampInt(l), clampInt(t), clampInt(r), clampInt(b)};
    return AFM_OK;
}

MVoid afmDeformByThreePts_Arm(const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                              AFM_AREAMASK* dst, AfmCombine combine) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return;
    MFloat m[6];
    if (!afmThreePointMap(dstPts, srcPts, m)) return;
    const FixedMap fm = fixedOf(m);
    const MRECT& sr = src->rect;
    const MRECT& dr = dst->rect;
    // Limits are right - 1 and bottom - 1 because the sample reads xi + 1 and yi + 1; 64 bits keep
    // the subtraction from wrapping.
    const MInt64 xLimit = MInt64{sr.right} - 1, yLimit = MInt64{sr.bottom} - 1;
    for (MInt32 y = dr.top; y < dr.bottom; ++y) {
        MByte* out = dst->data + static_cast<std::ptrdiff_t>(y - dr.top) * dst->pitch;
        // Each row restarts from the exact 64-bit position so the 32-bit steps' truncation does
        // not build up from row to row.
        MInt64 X = fm.startX(dr.left, y), Y = fm.startY(dr.left, y);
        for (MInt32 x = 0; x < dr.right - dr.left; ++x, X += fm.a, Y += fm.d) {
            // The arithmetic shift floors, so a position of -0.5 gives xi = -1 and is rejected
            // rather than rounded into column 0.
            const MInt64 xi = X >> 16, yi = Y >> 16;
            if (xi < sr.left || xi >= xLimit || yi < sr.top || yi >= yLimit) continue;
            const MInt32 fx = static_cast<MInt32>(X & 0xFFFF), fy = static_cast<MInt32>(Y & 0xFFFF);
            const MByte* p = at(src, static_cast<MInt32>(xi), static_cast<MInt32>(yi));
            const MByte* q = p + src->pitch;
            // Templates are mostly background: four zero samples give zero.
            MInt32 v = 0;
            // The inner lerps blend across x in each of the two rows, the outer one across y.
            if ((p[0] | p[1] | q[0] | q[1]) != 0) v = lerp16(lerp16(p[0], p[1], fx), lerp16(q[0], q[1], fx), fy);
            out[x] = static_cast<MByte>(combine != nullptr ? combine(out[x], v) : v);
        }
    }
}

namespace {

// Whether a mask warp from sw x sh onto dw x dh samples each output pixel on its own (the splat
// and the reduction serve strong reductions only).
bool pixelByPixel(MInt32 method, MInt32 sw, MInt32 sh, MInt32 dw, MInt32 dh) {
    // Method 5 splats whenever the output is smaller in both dimensions, method 4 reduces when the
    // source is at least twice the output in both; 100x80 onto 40x30 takes either strong path,
    // while onto 60x50 method 4 stays per-pixel (100 < 120).
    if (method == 5) return !(dw < sw && dh < sh);
    if (method == 4) return !(sw >= 2 * dw && sh >= 2 * dh);
    return true;
}

// Forward splat: every source pixel is mapped into the destination and its value spread over the
// four nearest pixels with bilinear weights summing to 65536; each destination pixel then takes
// the weighted mean of what landed on it, so all source pixels feeding one output count.
MRESULT splat(MHandle mem, const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts, AFM_AREAMASK* dst) {
    MFloat m[6];
    if (!afmThreePointMap(srcPts, dstPts, m)) return AFM_ERR_INTERNAL;
    const MRECT& sr = src->rect;
    const MRECT& dr = dst->rect;
    const MInt32 dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const std::size_t n = static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh);
    auto weight = PoolPtr<MUInt64>::zeroed(mem, n);
    auto value = PoolPtr<MUInt64>::zeroed(mem, n);
    if (!weight || !value) return AFM_ERR_MEMORY;
    for (MInt32 y = sr.top; y < sr.bottom; ++y)
        for (MInt32 x = sr.left; x < sr.right; ++x) {
            const MFloat fx = m[0] * static_cast<MFloat>(x) + m[1] * static_cast<MFloat>(y) + m[2];
            const MFloat fy = m[3] * static_cast<MFloat>(x) + m[4] * static_cast<MFloat>(y) + m[5];
            // Position relative to the destination rect in 24.8 fixed point; magnitudes beyond 1e9
            // and NaN are dropped before the cast.
            const MFloat gx = (fx - static_cast<MFloat>(dr.left)) * 256.0f, gy = (fy - static_cast<MFloat>(dr.top)) * 256.0f;
            if (!(std::fabs(gx) < 1e9f && std::fabs(gy) < 1e9f)) continue;
            const MInt32 Xd = static_cast<MInt32>(gx), Yd = static_cast<MInt32>(gy);
            // Shift and mask split the value into cell and fraction with floor semantics, so -100
            // (about -0.39) becomes col -1, wx 156; row or col -1 is kept because its second tap
            // lands in row or column 0.
            const MInt32 row = Yd >> 8, col = Xd >> 8, wy = Yd & 255, wx = Xd & 255;
            if (row < -1 || col < -1 || row >= dh || col >= dw) continue;
            const MUInt64 s = *at(src, x, y);
            // Each of the four taps that lies in the destination takes its share: a source pixel
            // landing in the destination's last row or column (the far side of the footprint,
            // right or down however the template is turned) is kept like any other.
            const MUInt64 wxs[2] = {MUInt64(256 - wx), MUInt64(wx)}, wys[2] = {MUInt64(256 - wy), MUInt64(wy)};
            for (MInt32 j = 0; j < 2; ++j) {
                if (row + j < 0 || row + j >= dh) continue;
                for (MInt32 i = 0; i < 2; ++i) {
                    if (col + i < 0 || col + i >= dw) continue;
                    const std::size_t k = static_cast<std::size_t>(row + j) * dw + (col + i);
                    const MUInt64 w = wxs[i] * wys[j];
                    weight[k] += w, value[k] += w * s;
                }
            }
        }
    for (MInt32 y = 0; y < dh; ++y)
        for (MInt32 x = 0; x < dw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * dw + x;
            // Pixels that nothing landed on keep the fill already in dst, as do those whose total
            // weight exceeds 0xFFFFFE; the mean rounds down by integer division.
            if (weight[i] > 0 && weight[i] <= 0xFFFFFE)
                dst->data[static_cast<std::ptrdiff_t>(y) * dst->pitch + x] = static_cast<MByte>(value[i] / weight[i]);
        }
    return AFM_OK;
}

}  // namespace

// Warps a mask onto dst's rect by inverse sampling or, for the strong reductions method picks, by
// splat (5) or by first shrinking the source by integer factors (4). Empty rects or null planes
// return AFM_OK with nothing written; degenerate point triples fail before any write.
MRESULT afmDeformMaskByThreePts(MHandle mem, const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                                AFM_AREAMASK* dst, AfmCombine combine, MInt32 method) {
    if (src == nullptr || dst == nullptr || srcPts == nullptr || dstPts == nullptr) return AFM_ERR_ARGUMENT;
    if (emptyRect(src->rect) || emptyRect(dst->rect) || src->data == nullptr || dst->data == nullptr) return AFM_OK;
    if (!bothWays(srcPts, dstPts)) return AFM_ERR_INTERNAL;
    const MInt32 sw = src->rect.right - src->rect.left, sh = src->rect.bottom - src->rect.top;
    const MInt32 dw = dst->rect.right - dst->rect.left, dh = dst->rect.bottom - dst->rect.top;
    if (!pixelByPixel(method, sw, sh, dw, dh)) {
        if (method == 5) return splat(mem, src, srcPts, dstPts, dst);
        // Integer reduction factors, at least 2 here; e.g. 400x300 onto 100x100 gives fx = 4, fy =
        // 3 and a 100x100 reduced mask whose rect is the source rect divided by those factors.
        const MInt32 fx = sw / dw, fy = sh / dh;
        const MRECT rr{src->rect.left / fx, src->rect.top / fy, src->rect.left / fx + sw / fx,
                       src->rect.top / fy + sh / fy};
        AFM_AREAMASK reduced;
        const MRESULT rc = afmAreaMaskCreate(mem, &reduced, &rr);
        if (rc != AFM_OK) return rc;
        // The reduced mask starts at 255 before afmGrayResize fills it.
        afmAreaMaskSet(&reduced, 255);
        afmGrayResize(src->data, src->pitch, sw, sh, reduced.data, reduced.pitch, sw / fx, sh / fy, 3);
        // Dividing the anchors by the same factors keeps the map consistent with the reduced
        // rect's coordinates.
        const MPOINT pts[3] = {{srcPts[0].x / fx, srcPts[0].y / fy},
                               {srcPts[1].x / fx, srcPts[1].y / fy},
                               {srcPts[2].x / fx, srcPts[2].y / fy}};
        afmDeformByThreePts_Arm(&reduced, pts, dstPts, dst, combine);
        afmAreaMaskRelease(mem, &reduced);
        return AFM_OK;
    }
    afmDeformByThreePts_Arm(src, srcPts, dstPts, dst, combine);
    return AFM_OK;
}

namespace {

// Three-byte-per-pixel form of the 16.16 inverse warp: (sx, sy) and (dx, dy) are the absolute
// positions of the images' top-left pixels, so sx and sy are subtracted in 16.16 before sampling.
// Each channel is interpolated on its own; unsampled pixels keep their value.
MVoid bgrBilinear(const AFM_OFFSCREEN* src, MInt32 sx, MInt32 sy, const MPOINT* srcPts, const MPOINT* dstPts,
                  AFM_OFFSCREEN* dst, MInt32 dx, MInt32 dy) {
    MFloat m[6];
    if (!afmThreePointMap(dstPts, srcPts, m)) return;
    const FixedMap fm = fixedOf(m);
    const MInt32 sw = src->i32Width, sh = src->i32Height;
    for (MInt32 j = 0; j < dst->i32Height; ++j) {
        MByte* out = dst->ppu8Plane[0] + static_cast<std::ptrdiff_t>(j) * dst->pi32Pitch[0];
        MInt64 X = fm.startX(dx, dy + j) - (MInt64{sx} << 16), Y = fm.startY(dx, dy + j) - (MInt64{sy} << 16);
        for (MInt32 i = 0; i < dst->i32Width; ++i, X += fm.a, Y += fm.d) {
            const MInt64 xi = X >> 16, yi = Y >> 16;
            // Both xi + 1 and yi + 1 must lie inside the image for the 2x2 neighbourhood.
            if (xi < 0 || xi + 1 >= sw || yi < 0 || yi + 1 >= sh) continue;
            const MInt32 fx = static_cast<MInt32>(X & 0xFFFF), fy = static_cast<MInt32>(Y & 0xFFFF);
            const MByte* p = src->ppu8Plane[0] + static_cast<std::ptrdiff_t>(yi) * src->pi32Pitch[0] + 3 * xi;
            const MByte* q = p + src->pi32Pitch[0];
            for (int c = 0; c < 3; ++c) {
                const MInt32 top = lerp16(p[c], p[3 + c], fx), bottom = lerp16(q[c], q[3 + c], fx);
                out[3 * i + c] = static_cast<MByte>(lerp16(top, bottom, fy));
            }
        }
    }
}

}  // namespace

// Dispatches on the shared pixel format: grey planes become area masks at their absolute origins
// and go through afmDeformMaskByThreePts, BGR uses the fixed-point kernel after an optional box
// reduction, and any other format is sampled through afmImgGetPixel with float positions.
MRESULT afmDeformImgByThreePts(MHandle mem, const AFM_OFFSCREEN* src, MInt32 sx, MInt32 sy, const MPOINT* srcPts,
                               const MPOINT* dstPts, AFM_OFFSCREEN* dst, MInt32 dx, MInt32 dy, AfmCombine combine,
                               MInt32 method) {
    if (src == nullptr || dst == nullptr || srcPts == nullptr || dstPts == nullptr) return AFM_ERR_ARGUMENT;
    if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
    if (src->ppu8Plane[0] == nullptr || dst->ppu8Plane[0] == nullptr) return AFM_ERR_ARGUMENT;
    if (!bothWays(srcPts, dstPts)) return AFM_ERR_INTERNAL;
    if (src->u32PixelArrayFormat == kAfmGray) {
        const AFM_AREAMASK s{src->ppu8Plane[0], src->pi32Pitch[0], {sx, sy, sx + src->i32Width, sy + src->i32Height}};
        AFM_AREAMASK d{dst->ppu8Plane[0], dst->pi32Pitch[0], {dx, dy, dx + dst->i32Width, dy + dst->i32Height}};
        return afmDeformMaskByThreePts(mem, &s, srcPts, dstPts, &d, combine, method);
    }
    if (src->u32PixelArrayFormat == kAfmBGR) {
        // Integer factors with the destination size floored at 1; e.g. 300x200 onto 100x100 gives
        // fx = 3, fy = 2, so with a non-zero method the source is box-averaged into 100x100, each
        // pixel the mean of a 3x2 block.
        const MInt32 fx = src->i32Width / std::max(dst->i32Width, 1), fy = src->i32Height / std::max(dst->i32Height, 1);
        if (method != 0 && (fx >= 2 || fy >= 2)) {
            // Reduce by box means first so thin strokes survive, then warp the reduced template.
            const MInt32 kx = std::max(fx, 1), ky = std::max(fy, 1);
            AFM_OFFSCREEN small;
            const MRESULT rc = afmImgCreate(mem, &small, kAfmBGR, src->i32Width / kx, src->i32Height / ky);
            if (rc != AFM_OK) return rc;
            afmImgSet(&small, 255);
            for (MInt32 y = 0; y < small.i32Height; ++y)
                for (MInt32 x = 0; x < small.i32Width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        MUInt32 sum = 0;
                        for (MInt32 j = 0; j < ky; ++j)
                            for (MInt32 i = 0; i < kx; ++i)
                                sum += src->ppu8Plane[0][static_cast<std::ptrdiff_t>(y * ky + j) * src->pi32Pitch[0] +
                                                         3 * (x * kx + i) + c];
                        small.ppu8Plane[0][static_cast<std::ptrdiff_t>(y) * small.pi32Pitch[0] + 3 * x + c] =
                            static_cast<MByte>(sum / static_cast<MUInt32>(kx * ky));
                    }
            const MPOINT pts[3] = {{srcPts[0].x / kx, srcPts[0].y / ky},
                                   {srcPts[1].x / kx, srcPts[1].y / ky},
                                   {srcPts[2].x / kx, srcPts[2].y / ky}};
            // The origin is divided with the anchors so positions in the reduced image agree with
            // the map.
            bgrBilinear(&small, sx / kx, sy / ky, pts, dstPts, dst, dx, dy);
            afmImgRelease(mem, &small);
            return AFM_OK;
        }
        bgrBilinear(src, sx, sy, srcPts, dstPts, dst, dx, dy);
        return AFM_OK;
    }
    // Other layouts: float positions, bilinear by pixel access.
    MFloat m[6];
    // bothWays has already accepted these points, so this map can be built and its result is not
    // rechecked.
    afmThreePointMap(dstPts, srcPts, m);
    for (MInt32 j = 0; j < dst->i32Height; ++j)
        for (MInt32 i = 0; i < dst->i32Width; ++i) {
            const MFloat px = static_cast<MFloat>(dx + i), py = static_cast<MFloat>(dy + j);
            const MFloat X = m[0] * px + m[1] * py + m[2], Y = m[3] * px + m[4] * py + m[5];
            // Positions left of or above the source origin, NaN and values beyond 1e9 are skipped
            // before the integer cast; the next check also requires the right and lower
            // neighbours.
            if (!(X >= static_cast<MFloat>(sx) && Y >= static_cast<MFloat>(sy)) || X > 1e9f || Y > 1e9f) continue;
            const MInt32 xi = static_cast<MInt32>(X), yi = static_cast<MInt32>(Y);
            if (xi + 1 >= sx + src->i32Width || yi + 1 >= sy + src->i32Height) continue;
            const MUInt32 q[4] = {afmImgGetPixel(src, xi - sx, yi - sy), afmImgGetPixel(src, xi - sx + 1, yi - sy),
                                  afmImgGetPixel(src, xi - sx, yi - sy + 1), afmImgGetPixel(src, xi - sx + 1, yi - sy + 1)};
            const MFloat ax = X - static_cast<MFloat>(xi), ay = Y - static_cast<MFloat>(yi);
            MUInt32 out = 0;
            // Interpolates the bytes at bits 16, 8 and 0 separately, rounding by + 0.5; bits
            // 24..31 of the result stay 0.
            for (int s = 16; s >= 0; s -= 8) {
                const MFloat v = static_cast<MFloat>((q[0] >> s) & 255) * (1 - ax) * (1 - ay) +
                                 static_cast<MFloat>((q[1] >> s) & 255) * ax * (1 - ay) +
                                 static_cast<MFloat>((q[2] >> s) & 255) * (1 - ax) * ay +
                                 static_cast<MFloat>((q[3] >> s) & 255) * ax * ay + 0.5f;
                out |= (static_cast<MUInt32>(v) & 255) << s;
            }
            // The pixel accessors take coordinates relative to the destination image, i and j,
            // while the map used the absolute dx + i, dy + j.
            if (combine != nullptr) out = static_cast<MUInt32>(combine(static_cast<MInt32>(afmImgGetPixel(dst, i, j)), static_cast<MInt32>(out)));
            afmImgSetPixel(dst, i, j, out);
        }
    return AFM_OK;
}

namespace {

// Cuts an output rectangle to the clip, when one is given.
MVoid cutTo(MRECT& r, const MRECT* clip) {
    // Intersects r with clip; a rect wholly outside the clip ends with right <= left or bottom <=
    // top.
    if (clip == nullptr) return;
    r.right = std::min(r.right, clip->right), r.bottom = std::min(r.bottom, clip->bottom);
    r.left = std::max(r.left, clip->left), r.top = std::max(r.top, clip->top);
}

}  // namespace

// Creates out as the warped bounding box of src->rect with left and top raised to 0, fills it with
// fill and warps src into it without combining; out is value-initialised first, so an early
// failure leaves it empty.
MRESULT afmCreateMaskByThreePts(MHandle mem, const AFM_AREAMASK* src, const MPOINT* srcPts, const MPOINT* dstPts,
                                AFM_AREAMASK* out, MInt32 method, MInt32 fill, const MRECT* clip) {
    if (src == nullptr || out == nullptr) return AFM_ERR_ARGUMENT;
    *out = {};
    MRECT r;
    const MRESULT mapped = afmDeformRectByThreePts(&r, &src->rect, srcPts, dstPts);
    if (mapped != AFM_OK) return mapped;
    r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
    // A strong reduction lands within the source's size and is left whole; a warp pixel by pixel
    // gives every pixel inside the clip as it would over the whole rectangle.
    const MInt64 dw = MInt64{r.right} - r.left, dh = MInt64{r.bottom} - r.top;
    // Sizes past INT32_MAX cannot go to pixelByPixel and are always cut; method becomes 0 because
    // the cut size could change which path afmDeformMaskByThreePts would pick.
    if (clip != nullptr && (dw > INT32_MAX || dh > INT32_MAX ||
                            pixelByPixel(method, src->rect.right - src->rect.left, src->rect.bottom - src->rect.top,
                                         static_cast<MInt32>(dw), static_cast<MInt32>(dh)))) {
        cutTo(r, clip);
        method = 0;
    }
    const MRESULT rc = afmAreaMaskCreate(mem, out, &r);
    if (rc != AFM_OK) return rc;
    afmAreaMaskSet(out, static_cast<MByte>(fill));
    return afmDeformMaskByThreePts(mem, src, srcPts, dstPts, out, nullptr, method);
}

// Image form of afmCreateMaskByThreePts: outRect always receives the output rect, including the
// zeroed rect of a failed map, and an empty rect returns AFM_OK with out left cleared. srcRect's
// top-left is passed on as the source image's absolute origin.
MRESULT afmCreateImgByThreePts(MHandle mem, const AFM_OFFSCREEN* src, const MRECT* srcRect, const MPOINT* srcPts,
                               const MPOINT* dstPts, AFM_OFFSCREEN* out, MRECT* outRect, MInt32 fill, MInt32 method,
                               const MRECT* clip) {
    if (src == nullptr || srcRect == nullptr || out == nullptr || outRect == nullptr) return AFM_ERR_ARGUMENT;
    *out = {};
    MRECT r;
    const MRESULT mapped = afmDeformRectByThreePts(&r, srcRect, srcPts, dstPts);
    if (mapped != AFM_OK) {
        *outRect = r;
        return mapped;
    }
    r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
    if (method == 0) cutTo(r, clip);  // the other methods choose their way by the output's size
    *outRect = r;
    if (r.right <= r.left || r.bottom <= r.top) return AFM_OK;
    const MRESULT rc = afmImgCreate(mem, out, src->u32PixelArrayFormat, r.right - r.left, r.bottom - r.top);
    if (rc != AFM_OK) return rc;
    afmImgSet(out, static_cast<MByte>(fill));
    // No combine, so sampled pixels overwrite the fill and unsampled ones keep it.
    return afmDeformImgByThreePts(mem, src, srcRect->left, srcRect->top, srcPts, dstPts, out, r.left, r.top, nullptr,
                                  method);
}
