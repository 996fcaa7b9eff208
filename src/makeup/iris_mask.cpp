// Iris masks: each pixel of the iris circle's square measured for darkness and for colour, the
// measure that better fills the circle's lower part kept; the circle fitted to the mask; the
// mask faded under the lids and shaped into a filled, smoothed disc segment.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A view over a mask buffer that does not own it. at() does no bounds checking, so callers keep x
// in 0..w-1 and y in 0..h-1.
struct Plane {
    MByte* data;
    MInt32 w, h, pitch;
    MByte& at(MInt32 x, MInt32 y) const { return data[static_cast<std::ptrdiff_t>(y) * pitch + x]; }
};

Plane planeOf(const AFM_IRISMASK& m) {
    const MInt32 w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top;
    // Rows are padded to a multiple of 4 bytes, the same layout maskAt reads.
    return {m.data, w, h, (w + 3) & ~3};
}

MInt32 isqrt64(MInt64 v) {
    // Non-positive input gives 0, and larger values are clamped to 32 bits before afmLSQRT.
    return v <= 0 ? 0 : static_cast<MInt32>(afmLSQRT(static_cast<MUInt32>(std::min<MInt64>(v, 0xFFFFFFFFll))));
}

// px is unpacked as R<<16 | G<<8 | B. A grey pixel (delta 0), or one whose hue lies outside [51,
// 195), keeps dark = Y and colour = 0.
MVoid _GetIrisMaskVal(MUInt32 px, MInt32 Y, MInt32 S, MInt32* dark, MInt32* colour) {
    const MInt32 R = (px >> 16) & 255, G = (px >> 8) & 255, B = px & 255;
    const MInt32 mx = std::max({R, G, B}), mn = std::min({R, G, B}), delta = mx - mn;
    *colour = 0, *dark = Y;
    if (delta == 0) return;
    // Lightness sum, mirrored above 254 in the manner of HSL, so saturation stays comparable for
    // light pixels.
    const MInt32 L = mx + mn < 254 ? mx + mn : 510 - (mx + mn);
    const MInt32 sat = L > 0 ? (255 * delta + L / 2) / L : 255;
    MInt32 h;
    // Hue on a scale of about 0..255, with 42 steps per sextant. For example, R 100, G 150, B 200
    // gives B as the maximum and h = -2100/100 + 170 = 149.
    if (R == mx) h = (G - B) * 42 / delta;
    else if (G == mx) h = (B - R) * 42 / delta + 85;
    else h = (R - G) * 42 / delta + 170;
    if (h >= 256) h -= 255;
    if (h < 51 || h >= 195) return;
    // Near the ends of the hue range w ramps from 1 to 4; in the example above w = min(4, 99, 46)
    // = 4.
    const MInt32 w = std::min({4, h - 50, 195 - h});
    MInt32 m = mx;
    if (mx < 160) m = (mx + 160) >> 1;
    // Continuing the example: mx 200 leaves m at 200, which is at least 192, so b =
    // ((64-8)*200)>>6 = 175. Saturation is (25500+105)/210 = 121, so colour = (175*121)>>8 = 82.
    const MInt32 b = m >= 192 ? ((64 - (m & 63)) * mx) >> 6 : mx + S;
    *colour = std::clamp(((b * w) / 4 * sat) >> 8, 0, 255);
    *dark = std::clamp((w * S) / 4 + Y, 0, 255);
}

MRESULT _CreateSingleIrisMask(MHandle mem, const AFM_OFFSCREEN* img, const AfmEyePatch& patch, const AFM_CIRCLE& c,
                              AFM_IRISMASK* out, const AfmEyeFrame& f) {
    if (afmFmtFamily(img->u32PixelArrayFormat) != 2) return AFM_ERR_FORMAT;
    // A circle given from outside may be anything: a negative radius, or one whose square would
    // dwarf the eye patch, is refused rather than allocated.
    const MInt32 patchSide = std::max(patch.rect.right - patch.rect.left, patch.rect.bottom - patch.rect.top);
    // Fails before anything is allocated, so out->data keeps whatever it held.
    if (c.r < 0 || c.r > 2 * patchSide + 8) return AFM_ERR_ARGUMENT;
    // The square of side 2r+1 centred on the circle, in the eye frame's mask coordinates.
    out->rect = {c.x - c.r, c.y - c.r, c.x + c.r + 1, c.y + c.r + 1};
    MRECT work;
    // Only the part of the square that overlaps the eye patch is measured.
    afmRectIntersect(&work, &out->rect, &patch.rect);
    const MInt32 mw = 2 * c.r + 1, pitch = (mw + 3) & ~3;
    const std::size_t bytes = static_cast<std::size_t>(pitch) * mw;
    out->data = static_cast<MByte*>(MMemAlloc(mem, bytes));
    if (out->data == nullptr) return AFM_ERR_MEMORY;
    PoolPtr<MByte> colourPlane(mem, bytes);
    if (colourPlane.get() == nullptr) return AFM_ERR_MEMORY;
    // Zeroed so that pixels outside the patch, or under a lid, stay empty.
    std::memset(out->data, 0, bytes);
    std::memset(colourPlane.get(), 0, bytes);
    const Plane dark{out->data, mw, mw, pitch}, colour{colourPlane.get(), mw, mw, pitch};
    std::array<MInt64, 256> hd{}, hc{};
    MInt64 n = 0;
    const MInt32 pw = patch.rect.right - patch.rect.left, pp = (pw + 3) & ~3;
    for (MInt32 y = work.top; y < work.bottom; ++y)
        for (MInt32 x = work.left; x < work.right; ++x) {
            const MInt32 i = x - patch.rect.left, j = y - patch.rect.top;
            // Pixels whose eye-open weight is below 21 are skipped and keep 0.
            if (patch.eyeMask != nullptr && patch.eyeMask[static_cast<std::ptrdiff_t>(j) * pp + i] < 21) continue;
            const MPOINT q = Pos_Mask2Img(x, y, f);
            const MUInt32 yuv = afmYuvNear(img, q.x, q.y);
            const MInt32 Y = (yuv >> 16) & 255;
            // S is the chroma's distance from neutral: the larger of |U-128| and |V-128|.
            const MInt32 S = std::max(std::abs(static_cast<MInt32>((yuv >> 8) & 255) - 128), std::abs(static_cast<MInt32>(yuv & 255) - 128));
            MInt32 dv, cv;
            // patch.pixels rows are pw wide, while the eyeMask rows above use the padded pitch pp.
            _GetIrisMaskVal(patch.pixels[static_cast<std::ptrdiff_t>(j) * pw + i], Y, S, &dv, &cv);
            dark.at(x - out->rect.left, y - out->rect.top) = static_cast<MByte>(dv);
            colour.at(x - out->rect.left, y - out->rect.top) = static_cast<MByte>(cv);
            ++hd[static_cast<std::size_t>(dv)], ++hc[static_cast<std::size_t>(cv)];
            ++n;
        }
    MInt32 dlo, dhi, clo, chi;
    // Low and high levels of each histogram over the n measured pixels; they set the stretch
    // below.
    afmPercentiles(hd.data(), n, 1, 10, 9, 10, &dlo, &dhi);
    afmPercentiles(hc.data(), n, 1, 10, 9, 10, &clo, &chi);
    // Limits that come out too low are pulled halfway toward 80 (colour) or 60 (dark), which keeps
    // weak measures from being stretched too far.
    if (chi < 80) chi = (chi + 80) >> 1;
    if (dlo < 60) dlo = (dlo + 60) >> 1;
    if (dhi <= dlo) dhi = (dhi + 60) >> 1;
    if (clo < chi && dlo < dhi) {
        // Stretches colour so that clo maps to 0 and chi to 320, and dark so that dlo maps to 704;
        // both are clamped to 255. For example, chi-clo 64 gives cg 5120, and a value clo+32 then
        // becomes 160.
        const MInt32 cg = 327680 / (chi - clo), dg = 720896 / (dhi - dlo);
        for (MInt32 y = 0; y < mw; ++y)
            for (MInt32 x = 0; x < mw; ++x) {
                MByte& cvv = colour.at(x, y);
                if (cvv != 0) cvv = static_cast<MByte>(std::clamp(((cvv - clo) * cg) >> 10, 0, 255));
                MByte& dvv = dark.at(x, y);
                // Dark is inverted, so darker pixels get more weight. Zero entries are skipped and
                // stay 0.
                if (dvv != 0) dvv = static_cast<MByte>(255 - std::clamp(((dvv - dlo) * dg) >> 10, 0, 255));
            }
    }
    // The measure that fills the lower part of the circle better.
    const MInt32 W = work.right - work.left, H = work.bottom - work.top;
    MInt64 ds = 0, cs = 0;
    // Compares the two measures only on rows from 7H/32 down, inside the disc of radius W/2 around
    // the work area's centre.
    for (MInt32 y = 7 * H / 32; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const MInt64 dx = x - W / 2, dy = y - H / 2;
            if (dx * dx + dy * dy >= MInt64{W / 2} * (W / 2)) continue;
            const MInt32 mx = x + work.left - out->rect.left, my = y + work.top - out->rect.top;
            ds += dark.at(mx, my), cs += colour.at(mx, my);
        }
    // flag 1 means the colour measure won and is copied into the mask; on a tie the dark measure
    // is kept.
    out->flag = cs > ds ? 1 : 0;
    if (out->flag) std::memcpy(out->data, colourPlane.get(), bytes);
    return AFM_OK;
}

// Sum of the weights strictly inside radius r around (cx, cy), clipped to the plane.
MInt64 _IrisSizeInMask(const Plane& m, MInt32 cx, MInt32 cy, MInt32 r) {
    if (m.h < 1) return 0;
    MInt64 s = 0;
    const MInt64 r2 = MInt64{r} * r;
    for (MInt32 y = std::max(0, cy - r); y < std::min(m.h, cy + r + 1); ++y)
        for (MInt32 x = std::max(0, cx - r); x < std::min(m.w, cx + r + 1); ++x) {
            const MInt64 dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < r2) s += m.at(x, y);
        }
    return s;
}

MVoid rowSums(const Plane& m, MInt64* sums) {
    for (MInt32 y = 0; y < m.h; ++y) {
        MInt64 s = 0;
        for (MInt32 x = 0; x < m.w; ++x) s += m.at(x, y);
        sums[y] = s;
    }
}

// Fades the top of the mask. k is the first row where the running sum reaches 1/88 of the total.
// Rows above k are cleared, and the next n rows ramp up until 1/11 is reached.
MVoid topFade(const Plane& m) {
    if (m.h < 1) return;
    std::vector<MInt64> rows(static_cast<std::size_t>(m.h));
    rowSums(m, rows.data());
    MInt64 S = 0;
    for (MInt64 v : rows) S += v;
    if (S == 0) return;
    MInt64 run = 0;
    MInt32 k = 0;
    for (; k < m.h; ++k) {
        run += rows[static_cast<std::size_t>(k)];
        // An empty mask (S 0) returned above; when the threshold is never reached, the mask is
        // left as it is.
        if (run * 88 >= S) break;
    }
    if (k >= m.h) return;
    MInt32 n = m.h - k;
    for (MInt32 y = k; y < m.h; ++y) {
        // The running sum counts row k a second time here.
        run += rows[static_cast<std::size_t>(y)];
        if (run * 11 >= S) {
            n = y - k;
            break;
        }
    }
    if (n <= 0) return;
    for (MInt32 y = 0; y < std::min(k + n, m.h); ++y) {
        // For example, n 4 caps rows k..k+3 at 0, 63, 127 and 191, and rows above k at 0. Rows
        // from k+n down are untouched.
        const MInt32 cap = std::max(0, 255 * (y - k) / n);
        for (MInt32 x = 0; x < m.w; ++x) m.at(x, y) = static_cast<MByte>(std::min<MInt32>(m.at(x, y), cap));
    }
}

// Fits the circle (mask-local) to the mask: moves left, right, up, down and a larger radius while
// each raises the share of weight per r^2.
MVoid fitCircle(const Plane& m, MInt32* cx, MInt32* cy, MInt32* r) {
    if (*r < 1) return;
    // The score is integer weight per r², so a larger circle wins only when it adds weight at
    // least in proportion to its area.
    const auto score = [&](MInt32 x, MInt32 y, MInt32 rr) { return _IrisSizeInMask(m, x, y, rr) / (MInt64{rr} * rr); };
    MInt64 best = score(*cx, *cy, *r);
    // Each pass repeats every move while it strictly improves the score, up to w+h times. Passes
    // stop when nothing gains, and the radius only ever grows.
    for (int pass = 0; pass < 4 * (m.w + m.h) + 8; ++pass) {
        bool gained = false;
        const MInt32 moves[5][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const auto& mv : moves)
            for (int step = 0; step < m.w + m.h; ++step) {
                const MInt64 s = score(*cx + mv[0], *cy + mv[1], *r + mv[2]);
                if (s <= best) break;
                best = s, *cx += mv[0], *cy += mv[1], *r += mv[2], gained = true;
            }
        if (!gained) break;
    }
}

MRESULT UpdateBothIrisAndMask(MHandle mem, AFM_IRISMASK* masks, AFM_CIRCLE* circles) {
    // The margin comes from the two radii: (r0+r1)/32+1, capped at 8. For example, radii 20 and 20
    // give 2.
    const MInt32 margin = std::min((circles[0].r + circles[1].r) / 32 + 1, 8);
    for (int i = 0; i < 2; ++i) {
        AFM_IRISMASK& mk = masks[i];
        const Plane m = planeOf(mk);
        topFade(m);
        // The search starts from the mask centre with the given radius, in mask-local coordinates.
        MInt32 cx = m.w / 2, cy = m.h / 2, r = circles[i].r;
        fitCircle(m, &cx, &cy, &r);
        // A new square around the fitted circle, widened by the margin; it may extend beyond the
        // old plane.
        const MRECT nr{cx - margin - r, cy - margin - r, cx + margin + 1 + r, cy + margin + 1 + r};
        const MInt32 nw = nr.right - nr.left, np = (nw + 3) & ~3;
        MByte* data = static_cast<MByte*>(MMemAlloc(mem, static_cast<std::size_t>(np) * nw));
        if (data == nullptr) return AFM_ERR_MEMORY;
        std::memset(data, 0, static_cast<std::size_t>(np) * nw);
        // Only the overlap with the old plane is copied; the rest stays zero.
        for (MInt32 y = std::max(nr.top, 0); y < std::min(nr.bottom, m.h); ++y)
            for (MInt32 x = std::max(nr.left, 0); x < std::min(nr.right, m.w); ++x)
                data[static_cast<std::ptrdiff_t>(y - nr.top) * np + (x - nr.left)] = m.at(x, y);
        // On an allocation failure above, the first eye may already be replaced while this one
        // stays as it was.
        MMemFree(mem, mk.data);
        mk.data = data;
        const MInt32 ox = mk.rect.left, oy = mk.rect.top;
        // The rect and circle go back to frame coordinates by adding the old rect's corner.
        mk.rect = {nr.left + ox, nr.top + oy, nr.right + ox, nr.bottom + oy};
        circles[i] = {cx + ox, cy + oy, r};
    }
    return AFM_OK;
}

struct EdgeInfo {
    // top and bottom are rows where the weight from each end first exceeds a share of the total.
    // upper and lower are the weights outside the inscribed circle in a band of half rows next to
    // each.
    MInt64 top = 0, upper = 0, lower = 0, bottom = 0, total = 0, half = 0;
};

bool outside(const Plane& m, MInt32 x, MInt32 y) {
    // Tests against the circle inscribed in the plane: radius w/2 around (w/2, h/2).
    const MInt64 dx = x - m.w / 2, dy = y - m.h / 2, r = m.w / 2;
    return dx * dx + dy * dy > r * r;
}

MInt64 outsideRow(const Plane& m, MInt32 y) {
    MInt64 s = 0;
    for (MInt32 x = 0; x < m.w; ++x)
        if (outside(m, x, y)) s += m.at(x, y);
    return s;
}

EdgeInfo _GetEdgeInfo(const Plane& m) {
    EdgeInfo e;
    if (m.h < 1) return e;
    std::vector<MInt64> rows(static_cast<std::size_t>(m.h));
    rowSums(m, rows.data());
    for (MInt64 v : rows) e.total += v;
    // An empty mask returns all zeros, so callers see a zero band.
    if (e.total == 0) return {};
    // The running sum starts at m.h rather than 0, so top is reached slightly earlier. The top
    // threshold is 1/28 of the total; the bottom threshold is 1/112.
    MInt64 run = m.h;
    for (MInt32 y = 0; y < m.h; ++y) {
        run += rows[static_cast<std::size_t>(y)];
        if (run * 28 > e.total) {
            e.top = y;
            break;
        }
    }
    run = 0;
    for (MInt32 y = m.h - 1; y >= 0; --y) {
        run += rows[static_cast<std::size_t>(y)];
        if (run * 112 > e.total) {
            e.bottom = y;
            break;
        }
    }
    if (e.bottom >= e.top) {
        e.half = (e.bottom - e.top) / 2;
        for (MInt64 y = e.top; y < std::min<MInt64>(e.top + e.half, m.h); ++y) e.upper += outsideRow(m, static_cast<MInt32>(y));
        for (MInt64 y = std::max<MInt64>(e.bottom - e.half, 0); y < e.bottom; ++y) e.lower += outsideRow(m, static_cast<MInt32>(y));
    }
    return e;
}

// Caps every pixel whose distance from (w/2, 0), or from (w/2, h) when fromBelow, exceeds
// threshold. The callers pass lim - threshold = span, so the cap is 255 at threshold and falls to
// 0 at lim.
MVoid capAll(const Plane& m, bool fromBelow, MInt64 threshold, MInt64 lim, MInt64 span) {
    if (span <= 0) return;
    for (MInt32 y = 0; y < m.h; ++y)
        for (MInt32 x = 0; x < m.w; ++x) {
            const MInt64 dy = fromBelow ? m.h - y : y, dx = x - m.w / 2;
            const MInt64 D = isqrt64(dy * dy + dx * dx);
            if (D <= threshold) continue;
            const MInt64 cap = std::max<MInt64>(0, (lim - D) * 255 / span);
            m.at(x, y) = static_cast<MByte>(std::min<MInt64>(m.at(x, y), cap));
        }
}

// L is the row where the upper-lid fade begins. With W > 0 it scans up from top+band-1, adding
// outside weight, until 32*run exceeds W. With W 0 the band alone sets L = top+band.
MVoid _SmoothEdgeTop(const Plane& m, MInt64 top, MInt64 W, MInt64 band) {
    MInt64 L = top + band;
    if (W > 0) {
        MInt64 run = L;
        bool found = false;
        for (MInt64 y = std::min<MInt64>(top + band, m.h) - 1; y >= top && y >= 0; --y) {
            run += outsideRow(m, static_cast<MInt32>(y));
            if (32 * run > W) {
                L = y + band;
                found = true;
                break;
            }
        }
        if (!found) L = run + band;
    }
    if (L <= top) return;
    // Arcs centred below the mask fade the upper lid.
    capAll(m, true, m.h - L, m.h - top, L - top);
}

// Mirror of the top case. It scans down from B-band, sets L to the first row where 32*run reaches
// W, then moves L up by band and fades from L down to B with arcs centred on the top edge.
MVoid _SmoothEdgeBottom(const Plane& m, MInt64 W, MInt64 B, MInt64 band) {
    MInt64 L = B - band;
    if (W >= 1) {
        MInt64 run = L;
        bool found = false;
        for (MInt64 y = std::max<MInt64>(B - band, 0); y < B && y < m.h; ++y) {
            run += outsideRow(m, static_cast<MInt32>(y));
            if (32 * run >= W) {
                L = y;
                found = true;
                break;
            }
        }
        if (!found) L = run;
    }
    L -= band;
    if (L >= B) return;
    capAll(m, false, L, B, B - L);
}

MRESULT shape(MHandle mem, const Plane& m, MInt32 r) {
    // mu is the mean of the non-zero weights. An empty mask returns success unchanged.
    MInt64 sum = 0, count = 0;
    for (MInt32 y = 0; y < m.h; ++y)
        for (MInt32 x = 0; x < m.w; ++x)
            if (m.at(x, y) != 0) sum += m.at(x, y), ++count;
    if (count == 0) return AFM_OK;
    const MInt32 mu = static_cast<MInt32>(sum / count);
    std::vector<MInt64> rows(static_cast<std::size_t>(m.h));
    rowSums(m, rows.data());
    MInt32 T = 0, B = m.h - 1;
    MInt64 run = 0;
    // T and B are the rows where 1/28 of the weight has built up from the top and from the bottom.
    for (MInt32 y = 0; y < m.h; ++y) {
        run += rows[static_cast<std::size_t>(y)];
        if (run * 28 >= sum) {
            T = y;
            break;
        }
    }
    run = 0;
    for (MInt32 y = m.h - 1; y >= 0; --y) {
        run += rows[static_cast<std::size_t>(y)];
        if (run * 28 >= sum) {
            B = y;
            break;
        }
    }
    // Pixels count as iris only from t = min(mu, 64) upward.
    const MInt32 t = std::min(mu, 64);
    AFM_MASK whole{m.data, m.pitch, m.w, m.h};
    afmMaskConvex(&whole, afmfunIsMore, t, nullptr, mu);
    const MInt64 r2 = MInt64{r} * r, wide = 10 * r2 / 16;
    const MInt32 cx = m.w / 2, cy = m.h / 2;
    const auto d2 = [&](MInt32 x, MInt32 y) { return MInt64{x - cx} * (x - cx) + MInt64{y - cy} * (y - cy); };
    MInt32 ul = 0, ll = 0, ur = 0, lr = 0;
    MInt64 bul = 0, bll = 0, bur = 0, blr = 0;
    for (MInt32 y = 0; y < m.h; ++y)
        for (MInt32 x = 0; x < m.w; ++x) {
            const MInt64 d = d2(x, y);
            // Everything beyond radius r from the plane centre is cleared.
            if (d > r2) {
                m.at(x, y) = 0;
                continue;
            }
            if (m.at(x, y) < t || y < T || y > B) continue;
            MInt32& up = x < cx ? ul : ur;
            MInt32& low = x < cx ? ll : lr;
            MInt64& bu = x < cx ? bul : bur;
            MInt64& bl = x < cx ? bll : blr;
            // For each half (left or right of cx), up keeps the row of the farthest strong pixel;
            // a new pixel must be at least 8/7 farther to replace it. low is updated on every
            // pixel at least as far, or beyond wide (10/16 r²).
            if (7 * d / 8 > bu) up = y, bu = d;
            if (d >= bl || d > wide) low = y, bl = d;
        }
    // When either extent on a side does not reach beyond wide, both extents take the row of the
    // farther one.
    if (!(bur > wide && blr > wide)) (blr > bur ? ur : lr) = blr > bur ? lr : ur;
    if (!(bul > wide && bll > wide)) (bll > bul ? ul : ll) = bll > bul ? ll : ul;
    // Boundary columns of the circle on each row.
    const auto leftEdge = [&](MInt32 y) {
        for (MInt32 x = 0; x < m.w; ++x)
            if (d2(x, y) <= r2) return x;
        return -1;
    };
    const auto rightEdge = [&](MInt32 y) {
        for (MInt32 x = m.w - 2; x >= 0; --x)
            if (d2(x, y) <= r2 && d2(x + 1, y) > r2) return x;
        return d2(m.w - 1, y) <= r2 ? m.w - 1 : -1;
    };
    MPOINT ext[4] = {{0, ul}, {0, ll}, {0, ur}, {0, lr}};
    for (int side = 0; side < 2; ++side) {
        const MInt32 from = side == 0 ? ul : ur, to = side == 0 ? ll : lr;
        // Between the up and low rows, each side's circle edge is set to mu. In the upper half the
        // row is filled toward cx, in the lower half outward, until the pixel above is already at
        // least mu.
        for (MInt32 y = from; y <= to && y < m.h; ++y) {
            const MInt32 bx = side == 0 ? leftEdge(y) : rightEdge(y);
            if (bx < 0) continue;
            if (y == from) ext[side == 0 ? 0 : 2].x = bx;
            if (y == to) ext[side == 0 ? 1 : 3].x = bx;
            m.at(bx, y) = static_cast<MByte>(mu);
            if (y == from || y == 0) continue;
            // Toward the centre in the upper half, outward in the lower half, until the row
            // above is reached.
            const bool inward = y <= m.h / 2;
            const MInt32 step = (side == 0) == inward ? 1 : -1;
            for (MInt32 x = bx + step; x >= 0 && x < m.w; x += step) {
                if (inward && (side == 0 ? x > cx : x < cx)) break;
                if (m.at(x, y - 1) >= mu) break;
                m.at(x, y) = static_cast<MByte>(mu);
            }
        }
    }
    // Lines from the four extents to the top row T and the bottom row B close the outline, so the
    // fill below has a closed shape.
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, ext[0], {cx, T}, mu, 0);
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, ext[2], {cx, T}, mu, 0);
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, ext[1], {cx, B}, mu, 0);
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, ext[3], {cx, B}, mu, 0);
    // Pixels inside the outline below mu are raised to mu; this function returns the fill's
    // result.
    return afmFillHollowInGray(mem, m.data, m.pitch, m.w, m.h, afmfunIsLess, mu, mu);
}

MRESULT PostProcessMask(MHandle mem, const AFM_CIRCLE* circles, AFM_IRISMASK* masks) {
    const Plane m[2] = {planeOf(masks[0]), planeOf(masks[1])};
    const EdgeInfo e[2] = {_GetEdgeInfo(m[0]), _GetEdgeInfo(m[1])};
    // The choices below use the sums over both eyes, so both masks are treated the same way.
    const MInt64 S = e[0].total + e[1].total, U = e[0].upper + e[1].upper, Lw = e[0].lower + e[1].lower;
    for (int i = 0; i < 2; ++i) {
        // A lot of weight outside the circle above: fade using the measured weight. A little, with
        // tops far enough down: fade over the band. Otherwise: start h/16 higher with a quarter
        // band.
        if (128 * U > S) _SmoothEdgeTop(m[i], e[i].top, e[i].upper, e[i].half);
        else if (1024 * U > S && 8 * (e[0].top + e[1].top) >= 5 * (e[0].half + e[1].half))
            _SmoothEdgeTop(m[i], e[i].top, 0, e[i].half);
        else _SmoothEdgeTop(m[i], std::max<MInt64>(e[i].top - m[i].h / 16, 0), 0, e[i].half / 4);
    }
    for (int i = 0; i < 2; ++i) {
        // Little weight outside below (at most S/24): fade from h/16 past bottom over a quarter
        // band. Otherwise use the measured lower weight.
        if (24 * Lw <= S) _SmoothEdgeBottom(m[i], 0, std::min<MInt64>(m[i].h / 16 + e[i].bottom, m[i].h), e[i].half / 4);
        else _SmoothEdgeBottom(m[i], e[i].lower, e[i].bottom, e[i].half);
    }
    for (int i = 0; i < 2; ++i) {
        const MRESULT rc = shape(mem, m[i], circles[i].r);
        if (rc != AFM_OK) return rc;
    }
    // The smoothing size follows the radii: 2*((r0+r1)/32+1), capped at 16. For example, radii 20
    // and 20 give 4.
    const MInt32 n = std::min(2 * ((circles[0].r + circles[1].r) / 32 + 1), 16);
    for (int i = 0; i < 2; ++i) {
        const MRESULT rc = afmSmoothBlock(mem, m[i].data, m[i].pitch, 0x10, m[i].data, m[i].pitch, 0x10, m[i].w, m[i].h, n);
        if (rc != AFM_OK) return rc;
    }
    return AFM_OK;
}

// Mean photo luma around the iris. The rows run between the 1/28 points, the columns extend w/2
// past each side, and each pixel is weighted by 64 minus its mask value, so only pixels with
// weights of 63 or less count.
MInt32 lumWhite(const AFM_OFFSCREEN* img, const AFM_IRISMASK& mk, const AfmEyeFrame& f) {
    const Plane m = planeOf(mk);
    if (m.data == nullptr || m.h < 1) return 100;
    std::vector<MInt64> rows(static_cast<std::size_t>(m.h));
    rowSums(m, rows.data());
    MInt64 S = 0;
    for (MInt64 v : rows) S += v;
    MInt32 top = -1, bottom = -1;
    MInt64 run = 0;
    for (MInt32 y = 0; y < m.h && top < 0; ++y)
        if ((run += rows[static_cast<std::size_t>(y)]) * 28 >= S) top = y;
    run = 0;
    for (MInt32 y = m.h - 1; y >= 0 && bottom < 0; --y)
        if ((run += rows[static_cast<std::size_t>(y)]) * 28 >= S) bottom = y;
    // A missing mask, or a band of fewer than three rows, gives 100.
    if (top < 0 || bottom < 0 || top + 2 > bottom) return 100;
    MInt64 sum = 0, weight = 0;
    for (MInt32 y = top; y <= bottom; ++y)
        for (MInt32 x = -m.w / 2; x < m.w + m.w / 2; ++x) {
            // Columns outside the plane count with weight 0, that is, with the full weight of 64.
            const MInt32 v = x >= 0 && x < m.w ? m.at(x, y) : 0;
            if (v > 63) continue;
            const MPOINT p = Pos_Mask2Img(mk.rect.left + x, mk.rect.top + y, f);
            if (p.x < 0 || p.y < 0 || p.x >= img->i32Width || p.y >= img->i32Height) continue;
            sum += MInt64{static_cast<MInt32>(afmYuvNear(img, p.x, p.y) >> 16)} * (64 - v);
            weight += 64 - v;
        }
    return weight == 0 ? 100 : static_cast<MInt32>(sum / weight);
}

}  // namespace

MInt32 ComputeLumWhiteBoth(const AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f) {
    // A null image, or one outside format family 2, gives 200. Otherwise the result is the mean of
    // both eyes, each 100 when unusable.
    if (img == nullptr || afmFmtFamily(img->u32PixelArrayFormat) != 2) return 200;
    return (lumWhite(img, masks[0], f) + lumWhite(img, masks[1], f)) / 2;
}

// Caps each iris mask by the eye-open mask, so the iris never extends past the lids. Pixels
// outside the eye patch become 0.
MVoid afmCapIrisMasksToEyes(AFM_EngineState* e) {
    if (!e->irisMasks || !e->eyeData) return;
    for (int i = 0; i < 2; ++i) {
        const AfmEyePatch& patch = e->eyeData[i];
        const AFM_IRISMASK& mk = e->irisMasks[i];
        if (patch.eyeMask == nullptr || mk.data == nullptr) continue;
        const Plane m = planeOf(mk);
        const MInt32 pw = patch.rect.right - patch.rect.left, pp = (pw + 3) & ~3;
        for (MInt32 y = 0; y < m.h; ++y)
            for (MInt32 x = 0; x < m.w; ++x) {
                const MInt32 px = mk.rect.left + x, py = mk.rect.top + y;
                const bool inPatch = px >= patch.rect.left && px < patch.rect.right && py >= patch.rect.top && py < patch.rect.bottom;
                const MByte open = inPatch ? patch.eyeMask[static_cast<std::ptrdiff_t>(py - patch.rect.top) * pp + (px - patch.rect.left)] : 0;
                m.at(x, y) = std::min(m.at(x, y), open);
            }
    }
}

MRESULT afmBuildIrisMasks(AFM_EngineState* e, AFM_CIRCLE* circles, bool refine) {
    // Both masks start empty so that afmReleaseBothIrisMask can run after a failure partway
    // through.
    e->irisMasks = PoolPtr<AFM_IRISMASK>(e->mem, 2);
    if (!e->irisMasks) return AFM_ERR_MEMORY;
    e->irisMasks[0] = {}, e->irisMasks[1] = {};
    const AFM_OFFSCREEN img = *e->input;
    const AfmEyeFrame f = afmEyeFrameOf(e);
    MRESULT rc = AFM_OK;
    // Stops at the first eye that fails; refinement runs only when both masks were built.
    for (int i = 0; i < 2 && rc == AFM_OK; ++i)
        rc = _CreateSingleIrisMask(e->mem, &img, e->eyeData[i], circles[i], &e->irisMasks[i], f);
    if (rc == AFM_OK && refine) rc = UpdateBothIrisAndMask(e->mem, e->irisMasks.get(), circles);
    if (rc != AFM_OK) {
        afmReleaseBothIrisMask(e);
        return rc;
    }
    return PostProcessMask(e->mem, circles, e->irisMasks.get());
}
