// Catch light: a small white reflection of one shape put into both irises at matching places,
// after small reflections the photo already has there are painted out.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Adds a catch light to both irises of a photo. CatchLight sizes a square light from the shape's
// bounding box and the iris widths. It takes the two positions from the caller, or from
// CatchLightPos, which finds the brightest spot per iris and pairs them in _UpdataFlashPos. It
// then slides windows over filled copies of the iris masks to keep the light on the iris, paints
// out small existing highlights under it, and blends the scaled shape in white. Positions live in
// mask coordinates and reach the photo through Pos_Mask2Img and Pos_Img2Mask.
const AFM_VERSION g_catchlight_version = {0, 2, 0, 3, "Catch Light - 0.2.0.3", "12/21/2010", ""};

namespace {

// A view over an iris mask: rect places it among mask coordinates, and at() reads a local column
// and row through the row pitch.
struct Grid {
    MByte* data;
    MRECT rect;  // patch frame
    MInt32 w, h, pitch;
    MByte at(MInt32 x, MInt32 y) const { return data[static_cast<std::ptrdiff_t>(y) * pitch + x]; }
};

Grid gridOf(const AFM_IRISMASK& m) {
    const MInt32 w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top;
    // Rows are taken as padded to a multiple of four bytes: width 37 gives pitch 40.
    return {m.data, m.rect, w, h, (w + 3) & ~3};
}

bool insidePhoto(const AFM_OFFSCREEN* img, MPOINT p) {
    return p.x >= 0 && p.y >= 0 && p.x < img->i32Width && p.y < img->i32Height;
}

// The luma is the part above bit 16 of the packed value afmYuvNear returns for the pixel.
MInt32 lumaAt(const AFM_OFFSCREEN* img, MPOINT p) { return static_cast<MInt32>(afmYuvNear(img, p.x, p.y) >> 16); }

// The brightest point of the iris above 120, searched in growing squares from the mask centre
// (not far below it); (0, 0) when none.
MPOINT _GetFlashPos(const AFM_OFFSCREEN* img, const Grid& m, const AfmEyeFrame& f) {
    const MInt32 hw = m.w / 2, hh = m.h / 2, r = std::min(hw, hh);
    if (r < 1) return {0, 0};
    const MInt32 cx = m.rect.left + hw, cy = m.rect.top + hh;
    MInt32 best = 120;
    MPOINT at{0, 0};
    // Ring k is the square border at distance k from the centre. Rows below cy + 2r/8 are cut, so
    // with r = 16 nothing more than 4 rows under the centre is searched.
    for (MInt32 k = 0; k < r; ++k)
        for (MInt32 y = cy - k; y <= std::min(cy + k, cy + 2 * r / 8); ++y)
            for (MInt32 x = cx - k; x <= cx + k; ++x) {
                if (std::abs(x - cx) != k && std::abs(y - cy) != k) continue;
                const MInt32 i = x - m.rect.left, j = y - m.rect.top;
                // Only mask pixels of at least 80 count, and their photo position must lie inside
                // the photo.
                if (i < 0 || j < 0 || i >= m.w || j >= m.h || m.at(i, j) < 80) continue;
                const MPOINT p = Pos_Mask2Img(x, y, f);
                if (!insidePhoto(img, p)) continue;
                const MInt32 Y = lumaAt(img, p);
                // Only a strictly brighter pixel replaces the best, so nearer rings win ties; the
                // result stays in mask coordinates.
                if (Y > best) best = Y, at = {x, y};
            }
    return at;
}

// Brings the two lights to matching places in their irises.
MVoid _UpdataFlashPos(const Grid* m, MPOINT* p) {
    // c holds each mask rectangle's centre and o each light's offset from it; n is the light
    // nearer its centre and f the farther one.
    const MPOINT c[2] = {{(m[0].rect.left + m[0].rect.right) / 2, (m[0].rect.top + m[0].rect.bottom) / 2},
                         {(m[1].rect.left + m[1].rect.right) / 2, (m[1].rect.top + m[1].rect.bottom) / 2}};
    const MPOINT o[2] = {{p[0].x - c[0].x, p[0].y - c[0].y}, {p[1].x - c[1].x, p[1].y - c[1].y}};
    const auto sq = [](MPOINT v) { return MInt64{v.x} * v.x + MInt64{v.y} * v.y; };
    const MInt64 W = std::max(m[0].w, m[1].w);
    const int n = sq(o[1]) < sq(o[0]) ? 1 : 0, f = 1 - n;
    // Compared in squares to stay in integers: the nearer offset must be at most W/√8 long, about
    // 11.3 for W = 32. Otherwise both lights fall back to 6/16 of the width and half the height of
    // their masks.
    if (64 * sq(o[n]) <= 8 * W * W) {
        // A farther offset within W/√2 is corrected only on axes that differ much: y when rows
        // differ by more than W/16, x when columns differ by more than W/2. A longer one takes the
        // nearer offset whole.
        if (2 * sq(o[f]) <= W * W) {
            if (128 * MInt64{std::abs(o[0].y - o[1].y)} > 8 * W) p[f].y = c[f].y + o[n].y;
            if (16 * MInt64{std::abs(o[0].x - o[1].x)} > 8 * W) p[f].x = c[f].x + o[n].x;
        } else {
            p[f] = {c[f].x + o[n].x, c[f].y + o[n].y};
        }
        return;
    }
    for (int i = 0; i < 2; ++i) p[i] = {m[i].rect.left + 6 * m[i].w / 16, m[i].rect.top + m[i].h / 2};
}

// Counts pixels above 80 in an s by s window centred on pos, clipped to the grid: s = 5 covers pos
// - 2 to pos + 2, and s = 4 covers pos - 2 to pos + 1.
MInt64 _GetSizeInMask(const Grid& m, MPOINT pos, MInt32 s) {
    const MInt32 x0 = std::max(pos.x - s / 2 - m.rect.left, 0), x1 = std::min(pos.x + (s + 1) / 2 - m.rect.left, m.w);
    const MInt32 y0 = std::max(pos.y - s / 2 - m.rect.top, 0), y1 = std::min(pos.y + (s + 1) / 2 - m.rect.top, m.h);
    MInt64 n = 0;
    for (MInt32 y = y0; y < y1; ++y)
        for (MInt32 x = x0; x < x1; ++x) n += m.at(x, y) > 80;
    return n;
}

// Along the row from the start, right then left, the window with the most iris in it.
MPOINT fitRow(const Grid& m, MPOINT start, MInt32 s, MInt64* count) {
    MPOINT best = start;
    MInt64 bestC = _GetSizeInMask(m, start, s);
    const MInt64 full = MInt64{s} * s;
    for (int dir : {1, -1}) {
        if (bestC >= full) break;
        // The right pass starts at the start column itself and the left pass one column to its
        // left. Each stops at the grid edge, an empty window or a full one, and a full start skips
        // both.
        for (MInt32 x = start.x + (dir > 0 ? 0 : -1); x >= m.rect.left && x < m.rect.right; x += dir) {
            const MInt64 c = _GetSizeInMask(m, {x, start.y}, s);
            if (c == 0) break;
            if (c > bestC) bestC = c, best = {x, start.y};
            if (c >= full) break;
        }
    }
    *count = bestC;
    return best;
}

// Replaces pixels a..b of one row or column by a straight blend between the pixels just outside
// them, clamped to the image edge, for each of the three low bytes. In a column the blend is
// averaged with the pixel's present value. With ends 40 and 200 and n = 4, the inner values are
// 80, 120 and 160.
MVoid fillOne(AFM_OFFSCREEN* img, bool row, MInt32 line, MInt32 a, MInt32 b) {
    const MInt32 last = (row ? img->i32Width : img->i32Height) - 1;
    const MInt32 pi = std::max(a - 1, 0), qi = std::min(b + 1, last), n = qi - pi;
    if (n < 2) return;
    const auto get = [&](MInt32 i) { return row ? afmImgGetPixel(img, i, line) : afmImgGetPixel(img, line, i); };
    const MUInt32 P = get(pi), Q = get(qi);
    for (MInt32 i = 1; i < n; ++i) {
        MUInt32 v = 0;
        const MUInt32 cur = get(pi + i);
        for (int sh = 0; sh <= 16; sh += 8) {
            MInt32 c = static_cast<MInt32>(((n - i) * ((P >> sh) & 255) + i * ((Q >> sh) & 255)) / n);
            if (!row) c = (static_cast<MInt32>((cur >> sh) & 255) + c + 1) >> 1;
            v |= static_cast<MUInt32>(c) << sh;
        }
        if (row) afmImgSetPixel(img, pi + i, line, v);
        else afmImgSetPixel(img, line, pi + i, v);
    }
}

MVoid _FillOneRow(AFM_OFFSCREEN* img, MInt32 y, MInt32 a, MInt32 b) { fillOne(img, true, y, a, b); }
MVoid _FillOneCol(AFM_OFFSCREEN* img, MInt32 x, MInt32 a, MInt32 b) { fillOne(img, false, x, a, b); }

// Grows the existing highlights of the iris under the light and paints the small ones out.
MRESULT paintOutHighlights(MHandle mem, AFM_OFFSCREEN* img, const Grid& m, const AfmEyeFrame& f, const MRECT& light) {
    // visited marks each mask pixel the fill reaches, and later serves as the mask that is
    // dilated.
    std::vector<MByte> visited(static_cast<std::size_t>(m.pitch) * m.h, 0);
    std::vector<MPOINT> stack;
    MInt64 count = 0;
    // Seeds are photo pixels of the light's square that map onto the iris, are not yet visited and
    // have luma above 120.
    for (MInt32 y = std::max(light.top, 0); y < std::min(light.bottom, img->i32Height); ++y)
        for (MInt32 x = std::max(light.left, 0); x < std::min(light.right, img->i32Width); ++x) {
            const MPOINT q = Pos_Img2Mask(x, y, f);
            const MInt32 i = q.x - m.rect.left, j = q.y - m.rect.top;
            if (i < 0 || j < 0 || i >= m.w || j >= m.h || m.at(i, j) == 0) continue;
            if (visited[static_cast<std::size_t>(j * m.pitch + i)] != 0 || lumaAt(img, {x, y}) <= 120) continue;
            visited[static_cast<std::size_t>(j * m.pitch + i)] = 255;
            stack.assign(1, {i, j});
            // Depth-first fill over four neighbours in mask space: a neighbour joins while its
            // luma stays above 120 and less than 10 below the pixel it is reached from.
            while (!stack.empty()) {
                const MPOINT p = stack.back();
                stack.pop_back();
                ++count;
                const MPOINT ip = Pos_Mask2Img(p.x + m.rect.left, p.y + m.rect.top, f);
                const MInt32 Y = insidePhoto(img, ip) ? lumaAt(img, ip) : 0;
                const MPOINT next[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
                for (const MPOINT& nb : next) {
                    if (nb.x < 0 || nb.y < 0 || nb.x >= m.w || nb.y >= m.h || m.at(nb.x, nb.y) == 0) continue;
                    MByte& v = visited[static_cast<std::size_t>(nb.y * m.pitch + nb.x)];
                    if (v != 0) continue;
                    const MPOINT np = Pos_Mask2Img(nb.x + m.rect.left, nb.y + m.rect.top, f);
                    if (!insidePhoto(img, np)) continue;
                    const MInt32 nY = lumaAt(img, np);
                    if (nY <= 120 || nY <= Y - 10) continue;
                    v = 255;
                    stack.push_back(nb);
                }
            }
        }
    // With a 32 by 32 mask, more than 32 highlight pixels leave the photo as it is.
    if (count == 0 || 32 * count > MInt64{m.w} * m.h) return AFM_OK;  // large highlights stay
    AFM_MASK plane{visited.data(), m.pitch, m.w, m.h}, grown;
    MRESULT rc = afmMaskCreate(mem, &grown, m.w, m.h);
    if (rc != AFM_OK) return rc;
    // Grown by a sixteenth of the longer mask side, which is 2 for a 32-pixel side.
    rc = afmMaskDilate(mem, &plane, &grown, std::max(m.w, m.h) / 16);
    if (rc == AFM_OK) {
        // The grown highlights in the photo: covered where the turned position falls on them.
        const MRECT r = Rect_Mask2Img(m.rect, f);
        const auto covered = [&](MInt32 x, MInt32 y) {
            const MPOINT q = Pos_Img2Mask(x, y, f);
            const MInt32 i = q.x - m.rect.left, j = q.y - m.rect.top;
            return i >= 0 && j >= 0 && i < m.w && j < m.h && grown.data[static_cast<std::ptrdiff_t>(j) * grown.pitch + i] != 0;
        };
        const MInt32 l = std::max(r.left, 0), t = std::max(r.top, 0), rr = std::min(r.right, img->i32Width),
                     b = std::min(r.bottom, img->i32Height);
        for (MInt32 y = t; y < b; ++y)
            for (MInt32 x = l; x < rr; ++x) {
                if (!covered(x, y)) continue;
                // Each run of covered pixels in a row is filled in one call and then skipped; the
                // column pass afterwards works on the row pass's result.
                MInt32 e = x;
                while (e < rr && covered(e, y)) ++e;
                _FillOneRow(img, y, x, std::min(e, rr - 1));
                x = e;
            }
        for (MInt32 x = l; x < rr; ++x)
            for (MInt32 y = t; y < b; ++y) {
                if (!covered(x, y)) continue;
                MInt32 e = y;
                while (e < b && covered(x, e)) ++e;
                _FillOneCol(img, x, y, std::min(e, b - 1));
                y = e;
            }
    }
    afmMaskRelease(mem, &grown);
    return rc;
}

MRESULT CatchLightPos(const AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f, MPOINT* pos) {
    const Grid m[2] = {gridOf(masks[0]), gridOf(masks[1])};
    pos[0] = _GetFlashPos(img, m[0], f);
    pos[1] = _GetFlashPos(img, m[1], f);
    _UpdataFlashPos(m, pos);
    return AFM_OK;
}

MRESULT CatchLight(MHandle mem, AFM_OFFSCREEN* img, const AFM_IRISMASK* masks, const AfmEyeFrame& f,
                   const MPOINT* given, const AFM_MODEL* model, MInt32 k) {
    if (k == 0) return AFM_OK;
    const MInt32 L = ComputeLumWhiteBoth(img, masks, f);
    const MByte* shape = g_pStandLight;
    MInt32 w = 40, h = 58, pitch = 40;
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        if (model->image.u32PixelArrayFormat != kAfmGray || model->image.ppu8Plane[0] == nullptr) return AFM_ERR_MODEL_FORMAT;
        shape = model->image.ppu8Plane[0], w = model->image.i32Width, h = model->image.i32Height;
        pitch = model->image.pi32Pitch[0];
    }
    if (w < 1 || h < 1) return AFM_ERR_CATCH_LIGHT;
    // Finds the bounding box of the shape's non-zero pixels; an all-zero shape is an error.
    MInt32 minX = w, maxX = -1, minY = h, maxY = -1;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x)
            if (shape[static_cast<std::ptrdiff_t>(y) * pitch + x] != 0)
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    if (maxX < 0) return AFM_ERR_CATCH_LIGHT;
    const MInt32 sw = maxX + 1 - minX, shH = maxY + 1 - minY;
    const Grid m[2] = {gridOf(masks[0]), gridOf(masks[1])};
    // D is the larger iris width scaled by f.inverse, a 16.16 factor, rounded to nearest.
    const MInt64 D = std::max((MInt64{m[0].w} * f.inverse + 32768) >> 16, (MInt64{m[1].w} * f.inverse + 32768) >> 16);
    MInt32 S = sw;
    while (S > 0 && 7 * D < 32 * MInt64{S}) --S;
    if (S < 1) return AFM_OK;  // irises too small for a light
    // s is S scaled by f.zoom and rounded; it is the window side used on the mask grids.
    const MInt32 s = static_cast<MInt32>((MInt64{f.zoom} * S + 32768) >> 16);
    MPOINT pos[2];
    if (given != nullptr) {
        for (int i = 0; i < 2; ++i)
            if (!insidePhoto(img, given[i])) return AFM_ERR_INTERNAL;
        pos[0] = given[0], pos[1] = given[1];
    } else {
        CatchLightPos(img, masks, f, pos);
    }
    // Each iris's mask closed and filled along its rows, then the best window on each.
    std::vector<MByte> filled[2];
    Grid g[2];
    MInt64 c[2];
    MPOINT best[2];
    for (int i = 0; i < 2; ++i) {
        filled[i].assign(static_cast<std::size_t>(m[i].pitch) * m[i].h, 0);
        if (m[i].h > 0) std::memcpy(filled[i].data(), m[i].data, filled[i].size());
        AFM_MASK mk{filled[i].data(), m[i].pitch, m[i].w, m[i].h};
        afmMaskConvex(&mk, afmfunIsMore, 80, nullptr, 255);
        for (MInt32 y = 0; y < m[i].h; ++y) {
            MByte* row = filled[i].data() + static_cast<std::ptrdiff_t>(y) * m[i].pitch;
            MInt32 a = -1, b = -1;
            for (MInt32 x = 0; x < m[i].w; ++x)
                if (row[x] > 80) b = x, a = a < 0 ? x : a;
            for (MInt32 x = std::max(a, 0); x <= b; ++x) row[x] = 255;
        }
        g[i] = {filled[i].data(), m[i].rect, m[i].w, m[i].h, m[i].pitch};
        // Each light first slides along its own row to the window with the most iris.
        best[i] = fitRow(g[i], pos[i], s, &c[i]);
    }
    // Both lights move down, then up, together while the left one stays on its iris.
    MInt64 total = c[0] + c[1];
    const MPOINT from[2] = {best[0], best[1]};
    bool done = false;
    // The pair moves down together, keeping the best summed count. It stops when a window leaves
    // its grid, the left window is empty, or the sum reaches 2 * s * s (both windows full). Only
    // that last case skips the upward pass.
    for (MInt32 d = 1; !done; ++d) {
        const MPOINT q[2] = {{from[0].x, from[0].y + d}, {from[1].x, from[1].y + d}};
        if (q[0].y >= g[0].rect.bottom || q[1].y >= g[1].rect.bottom) break;
        const MInt64 a = _GetSizeInMask(g[0], q[0], s);
        if (a == 0) break;
        const MInt64 t = a + _GetSizeInMask(g[1], q[1], s);
        if (t > total) total = t, best[0] = q[0], best[1] = q[1];
        if (4 * total >= 8 * MInt64{s} * s) done = true;
    }
    // Going up, the pass stops at the top, at an empty left window, or once the sum reaches s * s.
    for (MInt32 d = 1; !done; ++d) {
        const MPOINT q[2] = {{from[0].x, from[0].y - d}, {from[1].x, from[1].y - d}};
        if (q[0].y < g[0].rect.top || q[1].y < g[1].rect.top) break;
        const MInt64 a = _GetSizeInMask(g[0], q[0], s);
        if (a == 0) break;
        const MInt64 t = a + _GetSizeInMask(g[1], q[1], s);
        if (t > total) total = t, best[0] = q[0], best[1] = q[1];
        if (total >= MInt64{s} * s) break;
    }
    // The light: the shape's box scaled to S x S (up as well as down).
    std::vector<MByte> light(static_cast<std::size_t>(S) * S, 0);
    // The last argument is 1 only when the shape's box is at least S on both sides.
    afmGrayResize(shape + static_cast<std::ptrdiff_t>(minY) * pitch + minX, pitch, sw, shH, light.data(), S, S, S,
                  sw >= S && shH >= S ? 1 : 0);
    // With L = 60 and k = 40 the strength is 50 * 256 / 100 = 128.
    const MInt32 strength = (L + k) / 2 * 256 / 100;
    for (int i = 0; i < 2; ++i) {
        // Upright, centred where the turned position falls in the photo, cut to the photo.
        const MPOINT at = Pos_Mask2Img(best[i].x, best[i].y, f);
        // S = 5 places the square from at - 2 to at + 2; the parts outside the photo are cut off
        // into r.
        const MRECT full{at.x - S / 2, at.y - S / 2, at.x - S / 2 + S, at.y - S / 2 + S};
        const MRECT photo{0, 0, img->i32Width, img->i32Height};
        MRECT r;
        afmRectIntersect(&r, &full, &photo);
        if (r.right <= r.left || r.bottom <= r.top) continue;
        // Existing highlights are painted out over the uncut square first, so the light is blended
        // over the filled pixels.
        const MRESULT rc = paintOutHighlights(mem, img, m[i], f, full);
        if (rc != AFM_OK) return rc;
        AFM_AREAMASK area;
        const MRESULT made = afmAreaMaskCreate(mem, &area, &r);
        if (made != AFM_OK) return made;
        for (MInt32 y = r.top; y < r.bottom; ++y)
            std::memcpy(area.data + static_cast<std::ptrdiff_t>(y - r.top) * area.pitch,
                        light.data() + static_cast<std::ptrdiff_t>(y - full.top) * S + (r.left - full.left),
                        static_cast<std::size_t>(r.right - r.left));
        afmImgColorByMask(img, &area, 0xFFFFFF, strength, 0);
        afmAreaMaskRelease(mem, &area);
    }
    return AFM_OK;
}

// Allocates the stored pair once, starting at (0, 0); later calls keep whatever positions it
// holds.
MRESULT ensurePositions(AFM_EngineState* e) {
    if (e->lightPositions) return AFM_OK;
    e->lightPositions = PoolPtr<MPOINT>(e->mem, 2);
    if (!e->lightPositions) return AFM_ERR_MEMORY;
    e->lightPositions[0] = {0, 0}, e->lightPositions[1] = {0, 0};
    return AFM_OK;
}

}  // namespace

MRESULT AFM_SetLightIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::lightIntensity, intensity); }

MRESULT AFM_CatchLight(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lightIntensity < 1) return AFM_OK;
    AFM_IRISMASK masks[2];
    AFM_OFFSCREEN img;
    const AFM_MODEL* model;
    // afmIrisLayerInput supplies both iris masks, the photo in the engine's own format and the
    // light model to use.
    const MRESULT rc = afmIrisLayerInput(e, image, e->lightModel, masks, &img, &model);
    if (rc != AFM_OK) return rc;
    // k is twice the stored intensity; the stored positions, when present, replace the search.
    return CatchLight(e->mem, &img, masks, afmEyeFrameOf(e), e->lightPositions.get(), model, 2 * e->lightIntensity);
}

MRESULT AFM_GetCatchLightPos(AFM_ENGINE e, MPOINT* first, MPOINT* second) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    AFM_IRISMASK masks[2];
    // Positions are found on the engine's input image and stored, so a later AFM_CatchLight uses
    // them; both outputs are optional.
    MRESULT rc = AFM_IrisMaskDetect(e, &masks[0], &masks[1]);
    if (rc == AFM_OK) rc = ensurePositions(e);
    if (rc != AFM_OK) return rc;
    AFM_OFFSCREEN img = *e->input;
    CatchLightPos(&img, masks, afmEyeFrameOf(e), e->lightPositions.get());
    if (first != nullptr) *first = e->lightPositions[0];
    if (second != nullptr) *second = e->lightPositions[1];
    return AFM_OK;
}

MRESULT AFM_SetCatchLightPos(AFM_ENGINE e, const MPOINT* first, const MPOINT* second) {
    // Both points are required and stored as given; they are checked for lying inside the photo
    // only when the light is painted.
    if (e == nullptr || first == nullptr || second == nullptr) return AFM_ERR_ARGUMENT;
    const MRESULT rc = ensurePositions(e);
    if (rc != AFM_OK) return rc;
    e->lightPositions[0] = *first, e->lightPositions[1] = *second;
    return AFM_OK;
}

const AFM_VERSION* AFM_GetCatchLightVersion() { return &g_catchlight_version; }
