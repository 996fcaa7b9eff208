// Lip tattoo: a colour picture with six lip anchors, bent onto the lips by a moving-least-squares
// deformation, faded to neutral grey outside the lip mask and mixed in by hard light whose
// strength follows each pixel's brightness.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Size of the built-in tattoo picture. Its pixel table is copied as 120 rows of 3 * 160 bytes of
// packed BGR.
constexpr MInt32 kStandTattooW = 160, kStandTattooH = 120;

// A point with double coordinates. It holds anchors, targets and the positions that mlsPoint
// returns.
struct Vec {
    double x = 0, y = 0;
};

// Moving-least-squares position of v for anchors a mapped to targets b (n of each).
Vec mlsPoint(const Vec* a, const Vec* b, double* w, MInt32 n, MInt32 vx, MInt32 vy, MInt32 mode) {
    // Each anchor gets weight 1/d², where d² is its squared distance to (vx, vy). Anchor
    // coordinates are truncated to integers first. An anchor at offset (3, 4) gets 1/25 = 0.04. An
    // anchor exactly on v gets 0 rather than an infinite weight.
    double sw = 0;
    for (MInt32 i = 0; i < n; ++i) {
        const MInt64 dx = static_cast<MInt64>(a[i].x) - vx, dy = static_cast<MInt64>(a[i].y) - vy;
        const MInt64 d2 = dx * dx + dy * dy;
        w[i] = d2 == 0 ? 0.0 : 1.0 / static_cast<double>(d2);
        sw += w[i];
    }
    Vec as, bs;
    // When the weights sum to under 1e-6, both weighted centroids stay at (0, 0).
    if (sw >= 1e-6) {
        for (MInt32 i = 0; i < n; ++i) as.x += w[i] * a[i].x, as.y += w[i] * a[i].y, bs.x += w[i] * b[i].x, bs.y += w[i] * b[i].y;
        as.x /= sw, as.y /= sw, bs.x /= sw, bs.y /= sw;
    }
    // The offset of v from the weighted anchor centroid. Every mode maps this offset.
    const double dx = vx - as.x, dy = vy - as.y;
    Vec S;
    // Mode 0 is the affine form. It builds the weighted 2×2 spread of the centred anchors and
    // inverts it. When the determinant is under 1e-6 in size, the entries are used as they stand.
    if (mode == 0) {
        double sxx = 0, sxy = 0, syy = 0;
        for (MInt32 i = 0; i < n; ++i) {
            const double ax = a[i].x - as.x, ay = a[i].y - as.y;
            sxx += w[i] * ax * ax, sxy += w[i] * ax * ay, syy += w[i] * ay * ay;
        }
        const double det = sxx * syy - sxy * sxy;
        double m00 = sxx, m01 = sxy, m10 = sxy, m11 = syy;
        if (std::fabs(det) >= 1e-6) m00 = syy / det, m01 = -sxy / det, m10 = -sxy / det, m11 = sxx / det;
        // u is the offset times the inverse spread. S is the sum over i of w_i·(u·â_i)·b̂_i, where
        // â and b̂ are the anchors and targets minus their centroids.
        const double ux = dx * m00 + dy * m10, uy = dx * m01 + dy * m11;
        for (MInt32 i = 0; i < n; ++i) {
            const double A = w[i] * (ux * (a[i].x - as.x) + uy * (a[i].y - as.y));
            S.x += A * (b[i].x - bs.x), S.y += A * (b[i].y - bs.y);
        }
    } else if (mode == 1 || mode == 2) {
        // Modes 1 and 2 pair each anchor with its target. They use the dot product (al) and the
        // perpendicular product (be) of the offset with the centred anchor. mu is the weighted
        // squared spread that mode 1 divides by.
        double mu = 0;
        for (MInt32 i = 0; i < n; ++i) {
            const double ax = a[i].x - as.x, ay = a[i].y - as.y, bx = b[i].x - bs.x, by = b[i].y - bs.y;
            const double al = dx * ax + dy * ay, be = dx * ay - dy * ax;
            S.x += w[i] * (al * bx + be * by), S.y += w[i] * (al * by - be * bx);
            mu += w[i] * (ax * ax + ay * ay);
        }
        if (mode == 1) {
            if (mu <= 1e-6) S = {};
            else S.x /= mu, S.y /= mu;
        }
    } else {
        // Any mode other than 0, 1 or 2 yields (0, 0).
        return {};
    }
    // A near-zero S returns the target centroid. This also keeps mode 2 from dividing by zero.
    if (std::fabs(S.x) < 1e-6 && std::fabs(S.y) < 1e-6) return bs;
    if (mode == 2) {
        // Mode 2 rescales S to the length of the offset (dx, dy), so only S's direction is taken.
        const double s = std::sqrt((dx * dx + dy * dy) / (S.x * S.x + S.y * S.y));
        return {S.x * s + bs.x, S.y * s + bs.y};
    }
    return {S.x + bs.x, S.y + bs.y};
}

MInt32 toInt(double v) {
    // Truncates toward zero and clamps to half the MInt32 range. The callers' ±1 frame padding and
    // coordinate subtractions therefore stay within range.
    return static_cast<MInt32>(std::clamp(v, double(std::numeric_limits<MInt32>::min() / 2), double(std::numeric_limits<MInt32>::max() / 2)));
}

// True when the points all lie on one line (or coincide).
bool collinear(const MPOINT* p, MInt32 n) {
    // Checks the cross product of every pair (p[i], p[j]) about p[0]. Fewer than three points
    // count as collinear. For example, (0,0), (1,1), (2,2) all give a cross of 0.
    for (MInt32 i = 1; i < n; ++i)
        for (MInt32 j = i + 1; j < n; ++j) {
            const MInt64 cross = MInt64{p[i].x - p[0].x} * (p[j].y - p[0].y) - MInt64{p[i].y - p[0].y} * (p[j].x - p[0].x);
            if (cross != 0) return false;
        }
    return true;
}

}  // namespace

// Only the source border is mapped forward, to size the output frame. Each output pixel is then
// mapped backwards by swapping P and Q, and sampled bilinearly. Pixels with no sample keep `fill`.
// *origin receives the frame's top-left in target coordinates.
MRESULT afmDeformation(MHandle mem, const AFM_OFFSCREEN* src, AFM_OFFSCREEN* out, MPOINT* origin, const MPOINT* p,
                       const MPOINT* q, MInt32 n, MByte fill, MInt32 mode, const MRECT* clip, const AFM_AREAMASK* need) {
    if (src == nullptr || out == nullptr || origin == nullptr || p == nullptr || q == nullptr || n < 1) return AFM_ERR_ARGUMENT;
    *out = {};
    const MUInt32 code = src->u32PixelArrayFormat;
    MInt32 bpp = 0;
    // Only packed BGR or RGB (3 bytes) and grey (1 byte) are accepted.
    if (code == kAfmBGR || code == kAfmRGB) bpp = 3;
    else if (code == kAfmGray) bpp = 1;
    else return AFM_ERR_FORMAT;
    PoolPtr<Vec> P(mem, static_cast<std::size_t>(n)), Q(mem, static_cast<std::size_t>(n));
    PoolPtr<double> w(mem, static_cast<std::size_t>(n));
    if (!P || !Q || !w) return AFM_ERR_MEMORY;
    for (MInt32 i = 0; i < n; ++i) P.get()[i] = {double(p[i].x), double(p[i].y)}, Q.get()[i] = {double(q[i].x), double(q[i].y)};

    // The frame: the source's border mapped forward.
    const MInt32 sw = src->i32Width, sh = src->i32Height;
    // The extremes start reversed, so the first mapped point sets all four bounds.
    MInt32 minx = std::numeric_limits<MInt32>::max(), miny = minx, maxx = std::numeric_limits<MInt32>::min(), maxy = maxx;
    auto take = [&](MInt32 x, MInt32 y) {
        const Vec v = mlsPoint(P.get(), Q.get(), w.get(), n, x, y, mode);
        const MInt32 ix = toInt(v.x), iy = toInt(v.y);
        minx = std::min(minx, ix), maxx = std::max(maxx, ix), miny = std::min(miny, iy), maxy = std::max(maxy, iy);
    };
    // The loops make 2·(sw + sh) forward mappings. The bounds are padded by one pixel. A border
    // that maps to x 10..50 gives frame.left 9 and frame.right 51.
    for (MInt32 x = 0; x < sw; ++x) take(x, 0), take(x, sh - 1);
    for (MInt32 y = 0; y < sh; ++y) take(0, y), take(sw - 1, y);
    MRECT frame{minx - 1, miny - 1, maxx + 1, maxy + 1};
    if (clip != nullptr) afmRectIntersect(&frame, &frame, clip);
    *origin = {frame.left, frame.top};
    // *origin has already been set, and out stays zeroed.
    if (frame.right <= frame.left || frame.bottom <= frame.top) return AFM_OK;  // nothing of it in the clip
    const MInt32 ow = frame.right - frame.left, oh = frame.bottom - frame.top;
    MRESULT rc = afmImgCreate(mem, out, code, ow, oh);
    if (rc != AFM_OK) return rc;
    afmImgSet(out, fill);
    // Marks output pixels written exactly by an anchor, so the backward pass does not overwrite
    // them.
    PoolPtr<MByte> marked(mem, static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh));
    if (!marked) {
        afmImgRelease(mem, out);
        return AFM_ERR_MEMORY;
    }
    std::memset(marked.get(), 0, static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh));
    const MByte* s0 = src->ppu8Plane[0];
    const MInt32 sp = src->pi32Pitch[0], op = out->pi32Pitch[0];
    auto srcPx = [&](MInt32 x, MInt32 y) { return s0 + static_cast<std::ptrdiff_t>(y) * sp + static_cast<std::ptrdiff_t>(x) * bpp; };
    auto outPx = [&](MInt32 c, MInt32 r) {
        return out->ppu8Plane[0] + static_cast<std::ptrdiff_t>(r) * op + static_cast<std::ptrdiff_t>(c) * bpp;
    };
    // Anchor pixels land exactly; anchors off either image are left out.
    for (MInt32 i = 0; i < n; ++i) {
        const MInt32 c = q[i].x - origin->x, r = q[i].y - origin->y;
        if (c < 0 || r < 0 || c >= ow || r >= oh || p[i].x < 0 || p[i].y < 0 || p[i].x >= sw || p[i].y >= sh) continue;
        std::memcpy(outPx(c, r), srcPx(p[i].x, p[i].y), static_cast<std::size_t>(bpp));
        marked.get()[static_cast<std::ptrdiff_t>(r) * ow + c] = 1;
    }
    // Every other pixel sampled backwards; source column and row 0 are never read.
    for (MInt32 r = 0; r < oh; ++r)
        for (MInt32 c = 0; c < ow; ++c) {
            if (marked.get()[static_cast<std::ptrdiff_t>(r) * ow + c]) continue;
            // The `need` mask is read in target coordinates, offset by its rect and pitch. A pixel
            // is skipped when the mask has no data, the pixel is outside the rect, or the mask
            // byte is 0.
            if (need != nullptr) {
                const MInt32 X = origin->x + c, Y = origin->y + r;
                const MRECT& nr = need->rect;
                if (need->data == nullptr || X < nr.left || X >= nr.right || Y < nr.top || Y >= nr.bottom ||
                    need->data[static_cast<std::ptrdiff_t>(Y - nr.top) * need->pitch + (X - nr.left)] == 0)
                    continue;
            }
            // Q and P are swapped here, so an output position maps back to a source position.
            const Vec s = mlsPoint(Q.get(), P.get(), w.get(), n, origin->x + c, origin->y + r, mode);
            if (!(s.x > -1.0 && s.y > -1.0 && s.x < sw && s.y < sh)) continue;
            const MInt32 x0 = static_cast<MInt32>(s.x), y0 = static_cast<MInt32>(s.y);
            // All four neighbours must lie inside the source. With sw = 160, s.x = 158.7 gives x0
            // = 158 and is sampled. s.x = 159.2 gives x0 = 159 and is skipped, leaving `fill`.
            if (!(x0 > 0 && x0 + 1 < sw && y0 > 0 && y0 + 1 < sh)) continue;
            const double fx = s.x - x0, fy = s.y - y0;
            const MByte* a = srcPx(x0, y0);
            const MByte* b = srcPx(x0 + 1, y0);
            const MByte* cc = srcPx(x0, y0 + 1);
            const MByte* d = srcPx(x0 + 1, y0 + 1);
            MByte* o = outPx(c, r);
            // The bilinear mix as two steps of lerps, so equal samples give exactly their value
            // (grey 128 stays 128, and leaves the photo alone).
            for (MInt32 ch = 0; ch < bpp; ++ch) {
                const double top = a[ch] + fx * (b[ch] - a[ch]), bottom = cc[ch] + fx * (d[ch] - cc[ch]);
                // The cast truncates rather than rounds.
                o[ch] = static_cast<MByte>(top + fy * (bottom - top));
            }
        }
    return AFM_OK;
}

namespace {

// Hard light of tattoo channel t over image channel c.
inline MInt32 hardLight(MInt32 t, MInt32 c) { return t <= 128 ? (t * c) >> 7 : 255 - (((255 - c) * (255 - t)) >> 7); }

}  // namespace

// The picture's lower-to-upper lip thickness made the face's: T3 moved towards T5, or T1 towards
// T4. A picture lip of no thickness on the divisor's side is left as it is.
MVoid afmMatchLipThickness(MPOINT* T, const MPOINT* A) {
    // Integer length of a segment. The squared length is capped at 0xFFFFFFFF before afmLSQRT.
    auto len = [](MPOINT a, MPOINT b) {
        const MInt64 dx = a.x - b.x, dy = a.y - b.y;
        return static_cast<MInt64>(afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(dx * dx + dy * dy, 0xFFFFFFFFll))));
    };
    // tU is the picture's T1–T4 span and tL its T3–T5 span; fU and fL are the same spans on the
    // face A. The test compares fL/fU with tL/tU by cross-multiplying.
    const MInt64 tU = len(T[1], T[4]), tL = len(T[3], T[5]), fU = len(A[1], A[4]), fL = len(A[3], A[5]);
    if (fL * tU <= fU * tL) {
        if (fU != 0 && tL != 0) {
            // T3 slides along T5→T3 until the lower span is about tU·fL/fU, with truncating
            // division. With tU = 10, tL = 20 and fU = fL = 10, T3 moves halfway towards T5. The
            // picture's spans then become 10:10, like the face's.
            T[3].x = static_cast<MInt32>(T[5].x + ((T[3].x - T[5].x) * (fL * tU) / fU) / tL);
            T[3].y = static_cast<MInt32>(T[5].y + ((T[3].y - T[5].y) * (fL * tU) / fU) / tL);
        }
    } else if (fL != 0 && tU != 0) {
        // Otherwise T1 slides along T4→T1 until the upper span is about tL·fU/fL.
        T[1].x = static_cast<MInt32>(T[4].x - ((T[4].x - T[1].x) * (fU * tL) / fL) / tU);
        T[1].y = static_cast<MInt32>(T[4].y - ((T[4].y - T[1].y) * (fU * tL) / fL) / tU);
    }
}

// intensity × 2.048, truncated: 50 gives 102 and 100 gives 204.
MInt32 afmTattooStrength(MInt32 intensity) { return static_cast<MInt32>(MInt64{intensity} * 20480 / 10000); }

namespace {

MRESULT lipTattoos(MHandle mem, AFM_OFFSCREEN* img, const MPOINT* A, const AFM_MODEL* model, const AFM_AREAMASK* lip,
                   MInt32 intensity) {
    // Any intensity of 1 or more passes. 0 or below leaves the image untouched.
    if (MInt64{intensity} * 20480 < 10000) return AFM_OK;
    const MInt64 k = afmTattooStrength(intensity);
    MPOINT T[6];
    AFM_OFFSCREEN work;
    if (model != nullptr) {
        // The model must carry exactly 6 anchors. Its image and points are copied, so the
        // thickness matching and deformation never change the model itself.
        if (model->keyPoints.lPtNum != 6 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        const AFM_OFFSCREEN& m = model->image;
        if (m.u32PixelArrayFormat != kAfmBGR && m.u32PixelArrayFormat != kAfmRGB && m.u32PixelArrayFormat != kAfmGray)
            return AFM_ERR_FORMAT;
        MRESULT rc = afmImgCreate(mem, &work, m.u32PixelArrayFormat, m.i32Width, m.i32Height);
        if (rc != AFM_OK) return rc;
        afmImgCpy(&m, &work);
        std::copy_n(model->keyPoints.pPoints, 6, T);
    } else {
        MRESULT rc = afmImgCreate(mem, &work, kAfmBGR, kStandTattooW, kStandTattooH);
        if (rc != AFM_OK) return rc;
        afmJImgMemCpy(work.ppu8Plane[0], work.pi32Pitch[0], g_pStandLipTattoos, 3 * kStandTattooW, 3 * kStandTattooW, kStandTattooH);
        std::copy_n(g_ptStandLeftLipTattoos6Pts, 6, T);
    }
    // A collinear anchor set leaves nothing to map between. The working copy is released before
    // the error is returned.
    if (collinear(A, 6) || collinear(T, 6)) {  // no area to map between
        afmImgRelease(mem, &work);
        return AFM_ERR_INTERNAL;
    }
    afmMatchLipThickness(T, A);
    // The bent picture is only ever used over the lip mask inside the photo.
    MRECT photo, clip;
    // The clip is the lip-mask rect limited to the photo. The deformation is further limited to
    // nonzero lip-mask pixels by passing `lip` as `need`.
    afmRectSet(&photo, 0, 0, img->i32Width, img->i32Height);
    afmRectIntersect(&clip, &lip->rect, &photo);
    AFM_OFFSCREEN bent;
    MPOINT o;
    // The picture's anchors T map onto the face points A, using the affine mode 0.
    MRESULT rc = afmDeformation(mem, &work, &bent, &o, T, A, 6, 128, 0, &clip, lip);  // the fade greys the rest
    afmImgRelease(mem, &work);
    // A null plane with AFM_OK means the clip left no frame, so nothing is drawn.
    if (rc != AFM_OK || bent.ppu8Plane[0] == nullptr) return rc;
    const MInt32 bpp = bent.u32PixelArrayFormat == kAfmGray ? 1 : 3;

    // Fade to grey 128 away from the lips.
    const MInt32 bw = bent.i32Width, bh = bent.i32Height;
    for (MInt32 r = 0; r < bh; ++r) {
        MByte* row = bent.ppu8Plane[0] + static_cast<std::ptrdiff_t>(r) * bent.pi32Pitch[0];
        for (MInt32 c = 0; c < bw; ++c) {
            const MInt32 X = o.x + c, Y = o.y + r;
            MByte* t = row + static_cast<std::ptrdiff_t>(c) * bpp;
            if (X >= clip.left && X < clip.right && Y >= clip.top && Y < clip.bottom && lip->data != nullptr) {
                // The mask value is tripled and capped at 255, then used to blend the pixel
                // towards 128. Mask 40 gives m = 120, and a channel of 200 becomes (24000 +
                // 135·128)/255 = 161. A mask of 85 or more keeps the tattoo as it is.
                const MInt32 m = std::min(255, 3 * lip->data[static_cast<std::ptrdiff_t>(Y - lip->rect.top) * lip->pitch + (X - lip->rect.left)]);
                for (MInt32 ch = 0; ch < bpp; ++ch) t[ch] = static_cast<MByte>((t[ch] * m + (255 - m) * 128) / 255);
            } else {
                std::memset(t, 128, static_cast<std::size_t>(bpp));
            }
        }
    }
    // Hard light into YUV images.
    if (afmFmtFamily(img->u32PixelArrayFormat) == 2) {
        // The x and y ranges start on an even value (rounded up) and end on an even value (rounded
        // down), so pixels go in horizontal pairs. With o.x = 5 and bw = 20 on a wide photo, the
        // pairs run from (6,7) to (22,23).
        const MInt32 xs = o.x < 0 ? 0 : (o.x + 1) & ~1, xe = std::min(o.x + bw, img->i32Width) & ~1;
        const MInt32 ys = o.y < 0 ? 0 : (o.y + 1) & ~1, ye = std::min(o.y + bh, img->i32Height) & ~1;
        auto tattooAt = [&](MInt32 x, MInt32 y, MInt32 out[3]) {  // R, G, B
            const MByte* t = bent.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y - o.y) * bent.pi32Pitch[0] +
                             static_cast<std::ptrdiff_t>(x - o.x) * bpp;
            // The bent pixel is given in R, G, B order: grey is repeated, RGB is taken as is and
            // BGR is reversed.
            if (bpp == 1) out[0] = out[1] = out[2] = t[0];
            else if (bent.u32PixelArrayFormat == kAfmRGB) out[0] = t[0], out[1] = t[1], out[2] = t[2];
            else out[0] = t[2], out[1] = t[1], out[2] = t[0];
        };
        auto mixChannel = [&](MInt32 c, MInt32 t, MInt64 a, bool rounded) {
            // This mixes a/256 of the hard light into the channel. hardLight gives c·t/128 for t ≤
            // 128, or 255 − (255−c)(255−t)/128 above, so t = 128 returns c. For c = 100, t = 200
            // and a = 128: the hard light is 189 and v = 36992, which gives 144, or 145 when
            // rounded.
            MInt64 v = MInt64{c} * (256 - a) + MInt64{hardLight(t, c)} * a;
            if (rounded) v = v >= 0 ? v + 128 : v - 129;
            return static_cast<MUInt32>(std::clamp<MInt64>(v / 256, 0, 255));
        };
        const bool yuyv = img->u32PixelArrayFormat == kAfmYUYV;
        for (MInt32 y = ys; y < ye; ++y) {
            for (MInt32 x = xs; x < xe; x += 2) {
                MInt32 t0[3], t1[3];
                tattooAt(x, y, t0);
                tattooAt(x + 1, y, t1);
                // Grey 128 leaves each channel unchanged through hardLight. Skipping such pairs
                // avoids a YUV-RGB round trip.
                if (t0[0] == 128 && t0[1] == 128 && t0[2] == 128 && t1[0] == 128 && t1[1] == 128 && t1[2] == 128)
                    continue;  // neutral grey: the pair stays as it is
                if (yuyv) {
                    // In YUYV a pair spans 4 bytes: Y0 at px[0], Y1 at px[2], and the shared
                    // chroma at px[1] and px[3].
                    MByte* px = img->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + 2 * x;
                    MUInt32 yuv[2];
                    for (int i = 0; i < 2; ++i) {
                        const MInt32 Y = px[2 * i];
                        const MUInt32 rgb = afmYUV2RGB((static_cast<MUInt32>(Y) << 16) | (MUInt32{px[1]} << 8) | px[3]);
                        const MInt32* t = i == 0 ? t0 : t1;
                        // Blend weight grows with the pixel's luma: a = Y·k/128. For k = 102 and Y
                        // = 128, a = 102, so about 40% of the hard light is mixed in.
                        const MInt64 a = (MInt64{Y} * k) >> 7;
                        const MUInt32 R = mixChannel((rgb >> 16) & 255, t[0], a, false);
                        const MUInt32 G = mixChannel((rgb >> 8) & 255, t[1], a, false);
                        const MUInt32 B = mixChannel(rgb & 255, t[2], a, false);
                        yuv[i] = afmRGB2YUV((R << 16) | (G << 8) | B);
                    }
                    px[0] = static_cast<MByte>(yuv[0] >> 16), px[2] = static_cast<MByte>(yuv[1] >> 16);
                    // Each pixel keeps its own new luma. The two new chroma values are averaged
                    // into the shared bytes.
                    px[1] = static_cast<MByte>((((yuv[0] >> 8) & 255) + ((yuv[1] >> 8) & 255)) >> 1);
                    px[3] = static_cast<MByte>(((yuv[0] & 255) + (yuv[1] & 255)) >> 1);
                } else {
                    for (int i = 0; i < 2; ++i) {
                        const MUInt32 yuv = afmImgGetPixel(img, x + i, y);
                        const MInt32 Y = static_cast<MInt32>((yuv >> 16) & 255);
                        const MUInt32 rgb = afmYUV2RGB(yuv);
                        const MInt32* t = i == 0 ? t0 : t1;
                        const MInt64 a = (MInt64{Y} * k) >> 7;
                        const MUInt32 R = mixChannel((rgb >> 16) & 255, t[0], a, true);
                        const MUInt32 G = mixChannel((rgb >> 8) & 255, t[1], a, true);
                        const MUInt32 B = mixChannel(rgb & 255, t[2], a, true);
                        // Other YUV layouts go pixel by pixel through afmImgGetPixel and
                        // afmImgSetPixel, with rounded mixing. The result is packed as B<<16 |
                        // G<<8 | R for afmBGR2YUV.
                        afmImgSetPixel(img, x + i, y, afmBGR2YUV((B << 16) | (G << 8) | R));
                    }
                }
            }
        }
    }
    afmImgRelease(mem, &bent);
    return AFM_OK;
}

}  // namespace

MRESULT AFM_SetLipTattoosIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::tattooIntensity, intensity); }

MRESULT AFM_LipTattoos(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    // Lip points must have been set (lipFlag). An intensity below 1 returns AFM_OK without
    // touching the image.
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lipFlag == 0) return AFM_ERR_NO_POINTS;
    if (e->tattooIntensity < 1) return AFM_OK;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    MRESULT rc = afmEnsureLipMask(e, &img);
    if (rc != AFM_OK) return rc;
    // A model whose image format is 0 counts as absent, and the built-in picture is used instead.
    const AFM_MODEL* model = e->tattooModel.model.image.u32PixelArrayFormat != 0 ? &e->tattooModel.model : nullptr;
    AFM_AREAMASK offTeeth{};
    const AFM_AREAMASK* lip = nullptr;
    // The tattoo is drawn only over the lip mask with the teeth taken out. offTeeth is released
    // whether or not drawing succeeds.
    rc = afmLipMaskOffTeeth(e, &img, &offTeeth, &lip);
    if (rc == AFM_OK) rc = lipTattoos(e->mem, &img, e->lip, model, lip, e->tattooIntensity);
    afmAreaMaskRelease(e->mem, &offTeeth);
    return rc;
}
