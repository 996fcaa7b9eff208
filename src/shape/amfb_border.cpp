// Feature detector: chin and face sides from gradients pointing towards the face centre.
#include "shape/amfb_internal.h"

#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>

namespace lumelle::amfb {

namespace {

constexpr MInt64 kRadialCos = 955;  // cos² of about 15 degrees in units of 1/1024

// Clamps to the byte range, so a value of −3 becomes 0 and 300 becomes 255.
MUInt8 sat(MInt32 v) { return static_cast<MUInt8>(std::clamp(v, 0, 255)); }

// A plane of 16-bit values (row-major, `w` per row).
struct Plane16 {
    // Zero-filled when allocated, so cells that a later step never writes stay 0. gradient_map
    // relies on this to leave a zero border.
    PoolPtr<MInt16> v;
    MInt32 w = 0, h = 0;
    Plane16(MHandle mem, MInt32 width, MInt32 height)
        : v(PoolPtr<MInt16>::zeroed(mem, static_cast<std::size_t>(width) * height)), w(width), h(height) {}
    // Row-major with no bounds check. Callers keep x in 0..w − 1 and y in 0..h − 1.
    MInt16& at(MInt32 x, MInt32 y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

// Central differences with step t, zero outside t..size − t − 1.
void gradient_map(const Plane16& in, Plane16& gx, Plane16& gy, MInt32 t) {
    // Rows and columns within t of an edge are never written and keep their zero. The halved
    // difference truncates toward zero: 100 at x + t and 41 at x − t give 29.
    for (MInt32 y = t; y < in.h - t; ++y)
        for (MInt32 x = t; x < in.w - t; ++x) {
            gx.at(x, y) = static_cast<MInt16>((in.at(x + t, y) - in.at(x - t, y)) / 2);
            gy.at(x, y) = static_cast<MInt16>((in.at(x, y + t) - in.at(x, y - t)) / 2);
        }
}

// Chroma spread (largest − smallest Cr − Cb) at or below which a region counts as colourless.
constexpr MInt32 kColourlessRange = 4;

// Looks at every cell, so a single outlier makes the plane count as coloured. A chroma plane
// spanning 120..124 has a spread of 4 and counts as flat.
bool flat_plane(const Plane16& p, MInt32 range) {
    const auto [lo, hi] = std::minmax_element(p.v.get(), p.v.get() + static_cast<std::size_t>(p.w) * p.h);
    return *hi - *lo <= range;
}

// Luma and chroma (Cr − Cb) planes of a YCbCr copy.
void ycc_planes(const AfImage* ycc, Plane16& luma, Plane16& chroma) {
    // The copy's bytes are Y, Cr, Cb (the layout to_ycbcr writes). The planes must be at least the
    // copy's size. The chroma difference lies in −255..255, which fits in 16 bits.
    for (MInt32 y = 0; y < ycc->height; ++y) {
        const MUInt8* p = ycc->data + static_cast<std::ptrdiff_t>(y) * ycc->pitch;
        for (MInt32 x = 0; x < ycc->width; ++x) {
            luma.at(x, y) = p[3 * x];
            chroma.at(x, y) = static_cast<MInt16>(p[3 * x + 1] - p[3 * x + 2]);
        }
    }
}

// Radial map of one gradient pair towards (cx, cy); returns its maximum.
MInt32 radial_map(const Plane16& gx, const Plane16& gy, MInt32 cx, MInt32 cy, bool directed,
                  PoolPtr<MInt32>& out) {
    // radial_value never returns a negative value, so the maximum starting at 0 is also the floor.
    // The vector passed runs from the pixel toward the centre. `out` must hold gx.w·gx.h values.
    MInt32 best = 0;
    for (MInt32 y = 0; y < gx.h; ++y)
        for (MInt32 x = 0; x < gx.w; ++x) {
            const MInt32 v = radial_value(gx.at(x, y), gy.at(x, y), cx - x, cy - y, directed);
            out[static_cast<std::size_t>(y) * gx.w + x] = v;
            best = std::max(best, v);
        }
    return best;
}

struct ArenaGuard {
    AfMemManager* arena = nullptr;
    ~ArenaGuard() { afDestroyMemManager(&arena); }
};

// Midpoint rounded up: (3, 6) gives 5 and (4, 6) gives 5.
MInt32 half_up(MInt32 a, MInt32 b) { return (a + b + 1) >> 1; }

// Reports only when a callback is set. A non-zero answer means the caller must stop.
bool poll(const Progress& p, MInt32 value) {
    return p.callback != nullptr && p.callback(value, 0, p.param) != 0;
}

// Score of the curves from a side peak (px, ys) down to the chin (cx, cy) on the smoothed YCbCr
// copy `img` of the whole patch: y rises as a·|x − cx|^p, p = 2 and 3, one sample per row.
double curve_score(const AfImage* img, MInt32 px, MInt32 ys, MInt32 cx, MInt32 cy) {
    // The curve's rise in rows from the side row to the chin. With fewer than 4 rows, or a peak in
    // the chin's own column, there is no curve to score.
    const MInt32 rows = cy - ys;
    const double du = std::abs(px - cx);
    if (rows < 4 || du < 1) return 0.0;
    const double side = px < cx ? -1.0 : 1.0;
    double best = 0.0;
    for (int p = 2; p <= 3; ++p) {
        // Chosen so the curve passes through the peak: at v = rows, u = (rows / a)^(1/p) = du. For
        // rows 16, du 4 and p 2, a is 1, and v = 9 gives u = 3.
        const double a = rows / std::pow(du, p);
        double sum = 0.0;
        MInt32 samples = 0;
        // One sample per row strictly between the chin and the side row. Samples falling within
        // one pixel of the copy's edge are skipped and not counted.
        for (MInt32 v = 1; v < rows; ++v) {
            const double u = std::pow(v / a, 1.0 / p);
            const MInt32 x = static_cast<MInt32>(cx + side * u + 0.5), y = cy - v;
            if (x < 1 || y < 1 || x >= img->width - 1 || y >= img->height - 1) continue;
            ++samples;
            // Strongest channel gradient.
            MInt32 gx = 0, gy = 0, gg = -1;
            // Takes the channel (Y, Cr or Cb) with the largest squared central difference. Its
            // components are what get compared with the curve.
            for (int ch = 0; ch < 3; ++ch) {
                auto at = [&](MInt32 xx, MInt32 yy) {
                    return static_cast<MInt32>(img->data[static_cast<std::ptrdiff_t>(yy) * img->pitch + 3 * xx + ch]);
                };
                const MInt32 a1 = at(x + 1, y) - at(x - 1, y), b1 = at(x, y + 1) - at(x, y - 1);
                if (a1 * a1 + b1 * b1 > gg) gx = a1, gy = b1, gg = a1 * a1 + b1 * b1;
            }
            // Curve normal: tangent (side, −dv/du) turned a quarter.
            const double slope = a * p * std::pow(u, p - 1);
            // (slope, side) is perpendicular to the tangent (side, −slope), because the image row
            // falls as v rises.
            const double nx = slope, ny = side;
            const double nn = std::sqrt(nx * nx + ny * ny), g = std::sqrt(static_cast<double>(gg));
            // A flat pixel counts as a sample but adds nothing, so it lowers the average.
            if (g <= 0) continue;
            const double dot = std::abs(nx * gx + ny * gy);
            // Only gradients within about 18° of the normal add anything, since arccos 0.95 is
            // about 18°. Either polarity is accepted. The amount added is the gradient's length
            // along the normal.
            if (dot / (nn * g) > 0.95) sum += dot / nn;
        }
        // Averaged over samples − 2. The better of the square and cube curves is kept, and a curve
        // with at most 2 samples scores 0.
        if (samples > 2) best = std::max(best, sum / (samples - 2));
    }
    return best;
}

}  // namespace

// Measures how strongly the gradient (gx, gy) points along the radius (rx, ry). The result is the
// gradient's component along that line, or 0.
MInt32 radial_value(MInt32 gx, MInt32 gy, MInt32 rx, MInt32 ry, bool directed) {
    const MInt64 rr = static_cast<MInt64>(rx) * rx + static_cast<MInt64>(ry) * ry;
    // A pixel at the centre has no direction and scores 0.
    if (rr == 0) return 0;
    const MInt64 gg = static_cast<MInt64>(gx) * gx + static_cast<MInt64>(gy) * gy;
    const MInt64 gr = static_cast<MInt64>(gx) * rx + static_cast<MInt64>(gy) * ry;
    // When directed, a gradient pointing away from the centre is dropped, so only values rising
    // toward the centre count.
    if (directed && gr < 0) return 0;
    // Drops gradients more than about 15° off the radial line: cos²θ = gr² / (gg·rr) must exceed
    // 955/1024. For (0, 10) against (0, 5), 2500 > 2331 passes. For (10, 0) against (3, 4), 900 <
    // 2331 gives 0.
    if (((gg * kRadialCos * rr) >> 10) >= gr * gr) return 0;
    // The floor of 1 keeps the divisor non-zero. In the passing case above, root 5 turns gr 50
    // into 10.
    const MInt64 root = std::max<MInt64>(1, afSqrt64(static_cast<MUInt64>(rr)));
    return static_cast<MInt32>((gr < 0 ? -gr : gr) / root);
}

// Copies rectangle r of the colour patch into a new 3-channel image of bytes Y, Cr, Cb. It returns
// null for an empty rectangle or a failed allocation, and the caller releases the result.
AfImage* to_ycbcr(MHandle mem, const AfImage* colour, MInt32 bits, MUInt32 format, const MRECT& r) {
    const MInt32 w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (w < 1 || h < 1) return nullptr;
    AfImage* out = afCreateImage(w, h, AF_DEPTH_8U, 3, mem);
    if (out == nullptr) return nullptr;
    const bool packed422 = format == 0x501 || format == 0x502;
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* row = colour->data + static_cast<std::ptrdiff_t>(r.top + y) * colour->pitch;
        MUInt8* o = out->data + static_cast<std::ptrdiff_t>(y) * out->pitch;
        for (MInt32 i = 0; i < w; ++i) {
            const MInt32 x = r.left + i;
            MInt32 Y = 0, Cr = 0, Cb = 0;
            if (packed422) {
                // Luma is one byte per pixel at 2x. The two chroma bytes belong to the pair, so
                // pixels 2k and 2k + 1 share them.
                Y = row[2 * x];
                // Y0 U Y1 V: the pair's byte 1 is Cb (U) and byte 3 is Cr (V). Reading them the
                // other way round turns the chroma plane (Cr − Cb) upside down for packed photos
                // only, and the chin search would follow the opposite edge from the one it takes
                // on an RGB photo.
                Cb = row[4 * (x >> 1) + 1];
                Cr = row[4 * (x >> 1) + 3];
            } else {
                MInt32 b = 0, g = 0, rr = 0;
                if (bits == 24) {
                    b = row[3 * x], g = row[3 * x + 1], rr = row[3 * x + 2];
                } else {
                    // Little-endian 16-bit pixel. The low five bits become b, bits 5..10 become g
                    // and the high five bits become rr, each scaled to 8 bits by its place.
                    const MUInt32 p = static_cast<MUInt32>(row[2 * x] | row[2 * x + 1] << 8);
                    b = (p << 3) & 0xF8, g = (p >> 3) & 0xFC, rr = (p >> 8) & 0xF8;
                }
                // The weights add to 1024 (0.114, 0.587, 0.299) and +512 rounds. A grey 100, 100,
                // 100 gives Y 100.
                Y = sat((117 * b + 601 * g + 306 * rr + 512) >> 10);
                // 131584 is 128·1024 + 512: an offset of 128 plus rounding. Grey gives Cr = Cb =
                // 128, which makes the chroma plane flat for colourless input.
                Cr = sat(((rr - Y) * 730 + 131584) >> 10);
                Cb = sat(((b - Y) * 578 + 131584) >> 10);
            }
            o[3 * i] = static_cast<MUInt8>(Y);
            o[3 * i + 1] = static_cast<MUInt8>(Cr);
            o[3 * i + 2] = static_cast<MUInt8>(Cb);
        }
    }
    return out;
}

AfImage* curve_copy(MHandle mem, const AfImage* colour, MInt32 bits, MUInt32 format, const MRECT& r, double& scale) {
    // Limits the copy to 50 rows. A 200-row area gives a scale of 0.25, while 50 rows or fewer
    // leave the copy unscaled. `scale` is set even when the copy fails.
    scale = std::min(1.0, 50.0 / (r.bottom - r.top + 1));
    AfImage* copy = to_ycbcr(mem, colour, bits, format, r);
    if (copy == nullptr || scale >= 1.0) return copy;
    const MInt32 w = std::max(1, static_cast<MInt32>(copy->width * scale));
    // Width truncates and height rounds, and both are at least 1.
    const MInt32 h = std::max(1, static_cast<MInt32>(copy->height * scale + 0.5));
    AfImage* scaled = afCreateImage(w, h, AF_DEPTH_8U, 3, mem);
    // A failed resize releases the target, so the call returns null. The unscaled copy is always
    // released once resizing was tried.
    if (scaled != nullptr && afResize(mem, copy, scaled, AF_INTER_LINEAR) != AF_OK) afReleaseImage(&scaled, mem);
    afReleaseImage(&copy, mem);
    return scaled;
}

MRESULT afLocateFaceBorderGradientFast(MHandle mem, const AfImage* colour, MInt32 bits,
                                       MUInt32 format, MPOINT* slots, const Progress& progress) {
    const MInt32 Wb = colour->width, Hb = colour->height;
    const MInt32 T = progress.total;
    // Each eye's position is the midpoint of its outer and inner corner slots.
    const MPOINT eL{half_up(slots[0].x, slots[3].x), half_up(slots[0].y, slots[3].y)};
    const MPOINT eR{half_up(slots[4].x, slots[7].x), half_up(slots[4].y, slots[7].y)};
    // Twice the mean eye row. The weights below are written against it.
    const MInt32 Ey = eL.y + eR.y;
    const MPOINT m{half_up(slots[8].x, slots[10].x), half_up(slots[8].y, slots[10].y)};
    const double bx = (half_up(slots[4].x, slots[6].x) - half_up(slots[2].x, slots[3].x));
    const double by = (half_up(slots[4].y, slots[6].y) - half_up(slots[2].y, slots[3].y));
    // The distance between the midpoint of slots 2, 3 and that of slots 4, 6. It is the size unit
    // for the chin band and the side regions.
    const MInt32 s = static_cast<MInt32>(std::sqrt(bx * bx + by * by));
    const MInt32 c = half_up(m.x, half_up(eL.x, eR.x));
    // About 0.4 of the mean eye row plus 0.6 of the mouth row. Eyes on row 100 and mouth on row
    // 200 give 160.
    const MInt32 yr = (2 * Ey + 6 * m.y + 5) / 10;
    // The row shared by both side points, about 0.9 of the mouth row plus 0.1 of the eye row. The
    // same example gives 190.
    const MInt32 ys = std::clamp((9 * m.y + Ey / 2 + 5) / 10, 0, Hb - 1);

    // Chin.
    MRECT chin{std::min(slots[8].x, slots[10].x), static_cast<MInt32>(m.y + 0.45 * s + 0.5),
               std::max(slots[8].x, slots[10].x),
               std::min(Hb - 1, static_cast<MInt32>(m.y + 0.85 * s + 0.5))};
    // The chin band spans 0.45 s to 0.85 s below the mouth mid, between the mouth corners: s 100
    // and mouth row 200 give rows 245..285. A top outside the image falls back to the mouth row.
    if (chin.top < 0 || chin.top >= Hb) chin.top = m.y;
    chin.left = std::clamp(chin.left, 0, Wb - 1);
    chin.right = std::clamp(chin.right, 0, Wb - 1);
    chin.top = std::clamp(chin.top, 0, Hb - 1);
    // The bottom may not sit above the top, so the band has at least one row.
    chin.bottom = std::clamp(chin.bottom, chin.top, Hb - 1);
    slots[14].x = std::clamp(m.x, 0, Wb - 1);
    const MInt32 chinRows = chin.bottom - chin.top + 1, chinCols = chin.right - chin.left + 1;
    // Too small to build a gradient map, so the chin goes to the band's middle row.
    if (chinRows < 3 || chinCols <= 2) {
        slots[14].y = (chin.top + chin.bottom) / 2;
    } else {
        AfImage* ycc = to_ycbcr(mem, colour, bits, format, chin);
        if (ycc == nullptr) return AMFB_ERR_MEMORY;
        Plane16 luma(mem, chinCols, chinRows), chroma(mem, chinCols, chinRows);
        Plane16 cgx(mem, chinCols, chinRows), cgy(mem, chinCols, chinRows);
        PoolPtr<MInt32> filtered(mem, static_cast<std::size_t>(chinCols) * chinRows);
        if (!luma.v || !chroma.v || !cgx.v || !cgy.v || !filtered) {
            afReleaseImage(&ycc, mem);
            return AMFB_ERR_MEMORY;
        }
        ycc_planes(ycc, luma, chroma);
        afReleaseImage(&ycc, mem);
        // A photo without colour (black and white, sepia) has a flat chroma plane: its gradients
        // are rounding noise and its profile is constant, which would put the chin on the
        // region's first row. Such a region is searched on the luma edges alone.
        const bool colourless = flat_plane(chroma, kColourlessRange);
        gradient_map(colourless ? luma : chroma, cgx, cgy, 1);
        // The gradient map of step 1 holds the region's inner pixels only: its (x, y) is the
        // region's (x + 1, y + 1), so the mouth mid m lies at (m.x − 1 − left, m.y − top − 1)
        // in it and a row found in it lies one row lower in the region. Our planes keep the
        // region's size (with a zero border), so map coordinates are read one pixel in.
        const MInt32 mapCols = chinCols - 2, mapRows = chinRows - 2;
        // The centre is the mouth mid, converted to plane coordinates. Being directed, only values
        // rising toward the mouth count.
        radial_map(cgx, cgy, std::max(0, m.x - 1 - chin.left) + 1, std::max(0, m.y - chin.top - 1) + 1, true,
                   filtered);
        // This row is kept when the map has 7 rows or fewer.
        MInt32 chinRow = mapRows / 2;
        if (mapRows > 6) {
            const MInt32 mid = mapCols / 2;
            const MInt32 c0 = std::max(0, mid - 6), c1 = std::min(mapCols - 1, mid + 6);
            const MInt32 n = mapRows - 6;
            // One window for each run of 7 map rows, over up to 13 columns around the middle. A
            // holds the radial sum and Bp the chroma sum.
            PoolPtr<MInt64> A(mem, static_cast<std::size_t>(n)), Bp(mem, static_cast<std::size_t>(n));
            if (!A || !Bp) return AMFB_ERR_MEMORY;
            for (MInt32 i = 0; i < n; ++i) {
                MInt64 a = 0, b = 0;
                for (MInt32 y = i + 1; y <= i + 7; ++y)  // map rows i .. i + 6
                    for (MInt32 x = c0 + 1; x <= c1 + 1; ++x) {
                        a += filtered[static_cast<std::size_t>(y) * chinCols + x];
                        b += chroma.at(x, y);
                    }
                A[i] = a, Bp[i] = b;
            }
            auto normalise = [n](PoolPtr<MInt64>& v) {
                const MInt64 lo = *std::min_element(v.get(), v.get() + n);
                const MInt64 hi = *std::max_element(v.get(), v.get() + n);
                // Rescales to 0..999; the +1 keeps the divisor non-zero. For lo 200 and hi 1200,
                // 700 becomes 499. Equal values all become 0.
                for (MInt32 i = 0; i < n; ++i) v[i] = (v[i] - lo) * 1000 / (hi - lo + 1);
            };
            normalise(A);
            normalise(Bp);
            double best = -1e300;
            for (MInt32 i = 0; i < n; ++i) {
                // A colourless band uses the edge strength alone. Otherwise strong radial edges
                // with low chroma win. Strict > keeps the upper window on ties, and i + 3 is the
                // window's centre row.
                const double score = colourless ? static_cast<double>(A[i]) : 0.3 * A[i] - 0.7 * Bp[i];
                if (score > best) best = score, chinRow = i + 3;
            }
        }
        // Adds 1 to go from the map to the band and chin.top to reach the image row, capped at the
        // last row.
        slots[14].y = std::min(Hb - 1, chinRow + chin.top + 1);
    }
    // Reports 40% of the way from T to 100, so T 85 gives 91.
    if (poll(progress, T + 4 * (100 - T) / 10)) return AMFB_ERR_STOPPED;

    // Sides.
    const MInt32 q = 17 * s / 20, q3 = q / 3;
    MRECT side[2];
    side[0] = {std::max(slots[8].x - q - 6, 0), 0, slots[8].x + 6 - q3, 0};
    // The region ended left of the image, so its right edge falls back to the nearer of the eye
    // mid and the mouth corner.
    if (side[0].right < 0) side[0].right = std::min(eL.x, slots[8].x);
    side[1] = {slots[10].x + q3 - 6, 0, std::min(slots[10].x + q + 6, Wb - 1), 0};
    if (side[1].left > Wb - 1) side[1].left = std::max(eR.x, slots[10].x);
    for (MRECT& r : side) {
        // Both regions are 25 rows centred on the side row, clipped to the image.
        r.top = std::max(0, ys - 12);
        r.bottom = std::min(Hb - 1, ys + 12);
        r.left = std::clamp(r.left, 0, Wb - 1);
        r.right = std::clamp(r.right, 0, Wb - 1);
    }
    // Returns without the remaining progress reports. The side points still lie on row ys.
    if (side[0].right - side[0].left + 1 < 5 || side[1].right - side[1].left + 1 < 5) {
        // Too narrow to search: the middle of each region on the side row.
        slots[12] = {(side[0].left + side[0].right) / 2, ys};
        slots[13] = {(side[1].left + side[1].right) / 2, ys};
        return AMFB_OK;
    }
    // Image columns of the peaks found for each side, up to 10.
    MInt32 peaks[2][10];
    MInt32 peakCount[2] = {0, 0};
    for (int e = 0; e < 2; ++e) {
        const MRECT& r = side[e];
        AfImage* ycc = to_ycbcr(mem, colour, bits, format, r);
        if (ycc == nullptr) return AMFB_ERR_MEMORY;
        AfImage* blurred = afCreateImage(ycc->width, ycc->height, AF_DEPTH_8U, 3, mem);
        // A smoothing failure is reported as a memory error, the same as a failed allocation.
        if (blurred == nullptr || afSmooth(mem, ycc, blurred, AF_BLUR, 5, 5) != AF_OK) {
            afReleaseImage(&blurred, mem);
            afReleaseImage(&ycc, mem);
            return AMFB_ERR_MEMORY;
        }
        const MInt32 rw = ycc->width, rh = ycc->height;
        Plane16 luma(mem, rw, rh), chroma(mem, rw, rh);
        Plane16 lgx(mem, rw, rh), lgy(mem, rw, rh), cgx(mem, rw, rh), cgy(mem, rw, rh);
        PoolPtr<MInt32> lmap(mem, static_cast<std::size_t>(rw) * rh), cmap(mem, static_cast<std::size_t>(rw) * rh);
        const bool ok = luma.v && chroma.v && lgx.v && lgy.v && cgx.v && cgy.v && lmap && cmap;
        if (ok) ycc_planes(blurred, luma, chroma);
        afReleaseImage(&blurred, mem);
        afReleaseImage(&ycc, mem);
        if (!ok) return AMFB_ERR_MEMORY;
        gradient_map(luma, lgx, lgy, 2);
        gradient_map(chroma, cgx, cgy, 2);
        // The filtered map starts 2 pixels into the region (the gradient step).
        const MInt32 W = rw - 4, H = rh - 4;
        // The radial centre is column c, 10 rows below yr, in region coordinates (the planes match
        // the region).
        const MInt32 cx = c - r.left, cy = yr + 10 - r.top;
        // Undirected, so edges of either polarity count.
        const MInt32 lmax = radial_map(lgx, lgy, cx, cy, false, lmap);
        const MInt32 cmax = radial_map(cgx, cgy, cx, cy, false, cmap);
        auto filt = [&](MInt32 x, MInt32 y) {  // map coordinates
            const std::size_t i = static_cast<std::size_t>(y + 2) * rw + x + 2;
            // Brings the chroma map up to the luma map's scale, then keeps the larger value. With
            // lmax 200 and cmax 50, a chroma 30 counts as 120.
            const MInt64 scaled = static_cast<MInt64>(cmap[i]) * lmax / std::max(1, cmax);
            return std::max<MInt64>(lmap[i], scaled);
        };
        MInt32 sideX = 0;
        // With under 13 map columns no profile fits, so the side goes a third (left) or two thirds
        // (right) across the map.
        if (W < 13 || H < 1) {
            sideX = (e == 0 ? W / 3 : 2 * W / 3) + r.left + 2;
        } else {
            PoolPtr<MInt64> profile = PoolPtr<MInt64>::zeroed(mem, static_cast<std::size_t>(W));
            if (!profile) return AMFB_ERR_MEMORY;
            MInt64 P = 0;
            // Each column scores a slanted band 13 columns wide and 5 rows thick. On the left it
            // runs from the top row down to the bottom row going right, and the right side mirrors
            // it. For H 21, i 6 gives row 10.
            for (MInt32 col = 6; col <= W - 7; ++col) {
                MInt64 sum = 0;
                for (MInt32 i = 0; i <= 12; ++i) {
                    const MInt32 ri = (e == 0 ? i : 12 - i) * (H - 1) / 12;
                    for (MInt32 y = std::max(0, ri - 2); y <= std::min(H - 1, ri + 2); ++y) sum += filt(col - 6 + i, y);
                }
                profile[col] = sum;
                P = std::max(P, sum);
            }
            const MInt32 len = W - 12;
            if (P > 1) {
                const MInt32 dir = e == 0 ? -1 : 1;
                // The scan starts at the end nearest the face centre and moves outward, so the
                // first peak is the innermost one.
                MInt32 col = e == 0 ? W - 7 : 6;
                auto inside = [&](MInt32 x) { return x >= 6 && x <= W - 7; };
                while (inside(col) && peakCount[e] < 10) {
                    // Both thresholds are 60% of the profile's maximum; the right side rounds it
                    // down.
                    const bool starts = e == 0 ? profile[col] > 0.6 * P : profile[col] > 3 * P / 5;
                    if (!starts) {
                        col += dir;
                        continue;
                    }
                    while (inside(col + dir) && profile[col + dir] > profile[col]) col += dir;
                    const MInt32 peak = col;
                    peaks[e][peakCount[e]++] = peak + r.left + 2;
                    // Skips past the rest of this hump: columns above half the maximum, or within
                    // a fifth of the scored width. This keeps the next peak a separate hump.
                    const MInt32 reach = e == 0 ? static_cast<MInt32>(0.2 * len) : len / 5;
                    col += dir;
                    while (inside(col) && (profile[col] > P / 2 || std::abs(col - peak) <= reach)) col += dir;
                }
            }
            // With no peak the side falls to the third split; otherwise the innermost peak is the
            // default.
            if (peakCount[e] == 0) sideX = (e == 0 ? W / 3 : 2 * W / 3) + r.left + 2;
            else sideX = peaks[e][0];
        }
        if (peakCount[e] > 1) {
            // Several peaks: the one whose curve to the chin follows the strongest edge.
            MRECT area{std::max(0, std::min(peaks[e][0], slots[14].x) - 9), std::max(0, ys - 9),
                       std::min(Wb - 1, std::max(peaks[e][0], slots[14].x) + 9),
                       std::min(Hb - 1, slots[14].y + 9)};
            for (MInt32 i = 0; i < peakCount[e]; ++i) {
                area.left = std::max(0, std::min(area.left, peaks[e][i] - 9));
                area.right = std::min(Wb - 1, std::max(area.right, peaks[e][i] + 9));
            }
            double f = 1.0;  // the copy's scale: it is searched at most 50 rows tall
            AfImage* copy = curve_copy(mem, colour, bits, format, area, f);
            AfImage* smooth = copy != nullptr ? afCreateImage(copy->width, copy->height, AF_DEPTH_8U, 3, mem) : nullptr;
            if (smooth != nullptr && afSmooth(mem, copy, smooth, AF_BLUR, 9, 9) == AF_OK) {
                // Converts image coordinates to the scaled copy's: subtract the area's origin,
                // scale, then truncate.
                auto at = [f](MInt32 v, MInt32 origin) { return static_cast<MInt32>((v - origin) * f); };
                double best = -1.0;
                for (MInt32 i = 0; i < peakCount[e]; ++i) {
                    // Inner peaks get a small head start of 6, 4 and 2%. Scores are never
                    // negative, so the first peak always sets sideX. If smoothing fails, the
                    // innermost peak stands.
                    const double weight = i == 0 ? 1.06 : i == 1 ? 1.04 : i == 2 ? 1.02 : 1.0;
                    const double score = weight * curve_score(smooth, at(peaks[e][i], area.left), at(ys, area.top),
                                                              at(slots[14].x, area.left), at(slots[14].y, area.top));
                    if (score > best) best = score, sideX = peaks[e][i];
                }
            }
            afReleaseImage(&smooth, mem);
            afReleaseImage(&copy, mem);
        }
        slots[12 + e] = {std::clamp(sideX, 0, Wb - 1), ys};
        // After the left side the report is 70% of the way from T to 100; after the right it is
        // 100.
        if (poll(progress, e == 0 ? T + 7 * (100 - T) / 10 : 100)) return AMFB_ERR_STOPPED;
    }
    return AMFB_OK;
}

}  // namespace lumelle::amfb
