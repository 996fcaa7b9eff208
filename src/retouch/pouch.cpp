// Eye pouch removal (ADP_).
#include "retouch/adp.h"

#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/image.h"
#include "imagekit/integral.h"
#include "imagekit/mask.h"
#include "imagekit/memory.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"
#include "retouch/scoped.h"
#include "retouch/tables/pouch_template.h"

#include <algorithm>
#include <cmath>

namespace {

struct PouchHandle {
    MHandle mem;
    MPOINT* points;  // 4 per face: the corners of both eyes
    MInt32 faces;
};

// Brightening curves 255 (i / 255)^gamma: every entry at least i, 0 and 255 fixed. Made once,
// on first use (std::pow is no constant expression for every compiler).
std::array<MUInt8, 256> boostTable(double gamma) {
    std::array<MUInt8, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<MUInt8>(255.0 * std::pow(i / 255.0, gamma) + 0.5);
    return t;
}

struct BoostTables {
    std::array<MUInt8, 256> gamma92 = boostTable(0.92), gamma88 = boostTable(0.88), gamma80 = boostTable(0.80);
};

const BoostTables& boostTables() {
    static const BoostTables tables;
    return tables;
}

constexpr MInt32 kMargin = 16;

}  // namespace

namespace retouch {

std::array<MPOINT, 4> PouchQuad(MPOINT p0, MPOINT p1) {
    // 64-bit sums: corners anywhere in 32 bits cannot overflow.
    const MInt64 x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
    const MPOINT a{static_cast<MInt32>((100 * x0 - 20 * x1) / 80), static_cast<MInt32>((100 * y0 - 20 * y1) / 80)};
    const MPOINT b{static_cast<MInt32>((100 * x1 - 26 * x0) / 74), static_cast<MInt32>((100 * y1 - 26 * y0) / 74)};
    const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
    const double d = std::sqrt(dx * dx + dy * dy);
    const double mx = static_cast<double>((x0 + x1 + 1) / 2), my = static_cast<double>((y0 + y1 + 1) / 2);
    // Below the eye along the perpendicular of the corner line, whatever its direction (a
    // vertical eye line included: the face may be turned by a quarter).
    const double nx = d > 0 ? -dy / d : 0, ny = d > 0 ? dx / d : 0;
    const auto at = [&](double k) {
        return MPOINT{static_cast<MInt32>(mx + k * d * nx + 0.5), static_cast<MInt32>(my + k * d * ny + 0.5)};
    };
    return {a, at(0.3), b, at(0.9)};
}

PouchLevels PouchLevelsFor(MInt32 w, MInt32 h) {
    const MInt64 n = MInt64{(h + 4) >> 3} * ((w + 4) >> 3);
    if (n <= 575) return {3, 3};
    if (n < 2304) return {4, 3};
    return {5, 4};
}

const std::array<MUInt8, 256>& PouchBoostTable(MInt32 mean) {
    const BoostTables& t = boostTables();
    if (mean <= 105) return t.gamma92;
    if (mean <= 160) return t.gamma88;
    return t.gamma80;
}

namespace {

// x = a u + b v + c, y = d u + e v + f in 16.16, from coarse cell (u, v) to template pixel.
struct Affine {
    MInt64 a, b, c, d, e, f;
};

// The map taking the coarse points `to` back onto the template points `from`; false when the
// coarse triangle is degenerate.
bool inverseMap(const MPOINT from[3], const MPOINT to[3], Affine& m) {
    const double u0 = to[0].x, u1 = to[1].x, u2 = to[2].x, v0 = to[0].y, v1 = to[1].y, v2 = to[2].y;
    const double det = u0 * (v1 - v2) - u1 * (v0 - v2) + u2 * (v0 - v1);
    if (std::fabs(det) < 1e-9) return false;
    // Columns of the inverse of [[u0 u1 u2] [v0 v1 v2] [1 1 1]].
    const double i00 = (v1 - v2) / det, i01 = (u2 - u1) / det, i02 = (u1 * v2 - u2 * v1) / det;
    const double i10 = (v2 - v0) / det, i11 = (u0 - u2) / det, i12 = (u2 * v0 - u0 * v2) / det;
    const double i20 = (v0 - v1) / det, i21 = (u1 - u0) / det, i22 = (u0 * v1 - u1 * v0) / det;
    const auto row = [&](double p0, double p1, double p2, MInt64& ka, MInt64& kb, MInt64& kc) {
        ka = std::llround((p0 * i00 + p1 * i10 + p2 * i20) * 65536.0);
        kb = std::llround((p0 * i01 + p1 * i11 + p2 * i21) * 65536.0);
        kc = std::llround((p0 * i02 + p1 * i12 + p2 * i22) * 65536.0);
    };
    row(from[0].x, from[1].x, from[2].x, m.a, m.b, m.c);
    row(from[0].y, from[1].y, from[2].y, m.d, m.e, m.f);
    return true;
}

// Warps a template half into the mask, keeping the larger value in every cell.
void warpHalf(const MUInt8* tpl, const Affine& m, MASK& mask) {
    for (MInt32 v = 0; v < mask.height; ++v) {
        MUInt8* row = mask.data + static_cast<std::ptrdiff_t>(v) * mask.pitch;
        for (MInt32 u = 0; u < mask.width; ++u) {
            const MInt64 X = m.a * u + m.b * v + m.c, Y = m.d * u + m.e * v + m.f;
            const MInt64 ix = X >> 16, iy = Y >> 16;
            if (ix < 0 || iy < 0 || ix >= kPouchWidth - 1 || iy >= kPouchHeight - 1) continue;
            const MInt32 fx = static_cast<MInt32>((X >> 8) & 0xFF), fy = static_cast<MInt32>((Y >> 8) & 0xFF);
            const MUInt8* t = tpl + iy * kPouchWidth + ix;
            const MInt32 s = (t[0] * (256 - fx) * (256 - fy) + t[1] * fx * (256 - fy) + t[kPouchWidth] * (256 - fx) * fy +
                              t[kPouchWidth + 1] * fx * fy + 32768) >> 16;
            row[u] = static_cast<MUInt8>(std::max<MInt32>(row[u], s));
        }
    }
}

// Draws the eye's template onto the coarse quadrilateral: the outer half by the map of the outer
// end, upper and lower middle, the inner half by that of the upper middle, inner end and lower
// middle.
MRESULT warpTemplate(MHandle mem, const std::array<MPOINT, 4>& quad, bool leftEye, MASK& mask) {
    const MPOINT* anchors = leftEye ? kStandLeftPouchAnchors : kStandRightPouchAnchors;
    constexpr std::size_t n = std::size_t{kPouchWidth} * kPouchHeight;
    PoolPtr<MUInt8> halves(mem, 2 * n);
    if (!halves) return kIkErrMemory;
    MUInt8* outer = halves.get();
    MUInt8* inner = halves.get() + n;
    const MPOINT up = anchors[1], low = anchors[3];
    const auto side = [&](MInt32 x, MInt32 y) {
        return MInt64{low.x - up.x} * (y - up.y) - MInt64{low.y - up.y} * (x - up.x);
    };
    const bool outerPositive = side(anchors[0].x, anchors[0].y) > 0;
    for (MInt32 y = 0; y < kPouchHeight; ++y) {
        for (MInt32 x = 0; x < kPouchWidth; ++x) {
            const MUInt8 t = kStandLeftPouch[static_cast<std::size_t>(y * kPouchWidth + (leftEye ? x : kPouchWidth - 1 - x))];
            const MInt64 s = side(x, y);
            const bool onOuter = s == 0 || (s > 0) == outerPositive;
            outer[y * kPouchWidth + x] = onOuter ? t : 0;
            inner[y * kPouchWidth + x] = (s == 0 || !onOuter) ? t : 0;
        }
    }
    const MPOINT fromOuter[3] = {anchors[0], anchors[1], anchors[3]}, toOuter[3] = {quad[0], quad[1], quad[3]};
    const MPOINT fromInner[3] = {anchors[1], anchors[2], anchors[3]}, toInner[3] = {quad[1], quad[2], quad[3]};
    Affine m{};
    if (inverseMap(fromOuter, toOuter, m)) warpHalf(outer, m, mask);
    if (inverseMap(fromInner, toInner, m)) warpHalf(inner, m, mask);
    return 0;
}

// Bounding box of the non-zero cells (right, bottom exclusive); empty when none.
MRECT nonZeroBox(const MASK& m) {
    MRECT b{m.width, m.height, 0, 0};
    for (MInt32 y = 0; y < m.height; ++y) {
        const MUInt8* r = m.data + static_cast<std::ptrdiff_t>(y) * m.pitch;
        for (MInt32 x = 0; x < m.width; ++x) {
            if (r[x] == 0) continue;
            b.left = std::min(b.left, x), b.right = std::max(b.right, x + 1);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y + 1);
        }
    }
    if (b.right <= b.left) b = {};
    return b;
}

MInt32 boxMargin(const MASK& m, const MRECT& b) {
    if (b.right <= b.left) return 0;
    return std::min({b.left, b.top, m.width - b.right, m.height - b.bottom});
}

// Soft smoothing: the r x r box mean of the mask eroded by 4, over its box widened by r; cells
// whose eroded value is 251 or more become 210. `dst` is a mask of src's size.
MRESULT newSmoothMask(MHandle mem, const MASK& src, MASK& dst, MInt32 r) {
    if (MRESULT e = MaskCpy(&src, &dst); e != 0) return e;
    MRECT rc = nonZeroBox(src);
    rc = {rc.left - r, rc.top - r, rc.right + r, rc.bottom + r};
    RectTrim(&rc, 0, 0, src.width, src.height);
    dst.rect = rc;
    const MInt32 w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (r > w || r > h) return 0;
    ScopedMask eroded(mem);
    if (MRESULT e = eroded.create(w, h); e != 0) return e;
    JImgMemCpy(eroded.m.data, eroded.m.pitch, src.data + static_cast<std::ptrdiff_t>(rc.top) * src.pitch + rc.left,
               src.pitch, w, h);
    // The erosion keeps a soft mask inside the pouch; a pouch only a few cells thick (eyes under
    // about 60 pixels wide) would vanish under it, so it then goes unshrunk into the mean.
    MInt64 before = 0, after = 0;
    const auto total = [&](MInt64& sum) {
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) sum += eroded.m.data[static_cast<std::ptrdiff_t>(y) * eroded.m.pitch + x];
    };
    total(before);
    ScopedMask kept(mem);
    if (MRESULT e = kept.create(w, h); e != 0) return e;
    JImgMemCpy(kept.m.data, kept.m.pitch, eroded.m.data, eroded.m.pitch, w, h);
    if (MRESULT e = MaskErode(mem, &eroded.m, &eroded.m, 4); e != 0) return e;
    total(after);
    if (after * 4 < before) JImgMemCpy(eroded.m.data, eroded.m.pitch, kept.m.data, kept.m.pitch, w, h);
    const MInt32 pad = r / 2, pw = w + 2 * pad, ph = h + 2 * pad, ppitch = JMemLength(pw);
    PoolPtr<MUInt8> padded(mem, static_cast<std::size_t>(ppitch) * static_cast<std::size_t>(ph));
    PoolPtr<MUInt32> sums(mem, static_cast<std::size_t>(pw + 1) * static_cast<std::size_t>(ph + 1));
    if (!padded || !sums) return kIkErrMemory;
    JImgMemCpy(padded.get() + static_cast<std::ptrdiff_t>(pad) * ppitch + pad, ppitch, eroded.m.data, eroded.m.pitch, w, h);
    const MRECT valid{pad, pad, pad + w, pad + h};
    MirrorFill(padded.get(), pw, ph, ppitch, kKindU8, &valid);
    Integral_UINT32(padded.get(), ppitch, kKindU8, sums.get(), nullptr, pw + 1, pw, ph);
    const MInt32 area = r * r, stride = pw + 1;
    for (MInt32 y = 0; y < h; ++y) {
        MUInt8* out = dst.data + static_cast<std::ptrdiff_t>(rc.top + y) * dst.pitch + rc.left;
        const MUInt8* er = eroded.m.data + static_cast<std::ptrdiff_t>(y) * eroded.m.pitch;
        // The box of cell (x, y) covers padded columns x .. x + r - 1 (cells x - r/2 ..).
        const MUInt32* top = sums.get() + static_cast<std::ptrdiff_t>(y) * stride;
        const MUInt32* bottom = top + static_cast<std::ptrdiff_t>(std::min(r, ph - y)) * stride;
        for (MInt32 x = 0; x < w; ++x) {
            if (er[x] >= 251) {
                out[x] = 210;
                continue;
            }
            const MInt32 x1 = std::min(x + r, pw);
            const MUInt32 s = bottom[x1] - bottom[x] - top[x1] + top[x];
            out[x] = static_cast<MUInt8>((s + static_cast<MUInt32>(area / 2)) / static_cast<MUInt32>(area));
        }
    }
    return 0;
}

// Nearest-neighbour column (row) of a mask of n cells for block sample i of m samples, 16.16.
inline MInt32 nearest(MInt32 i, MInt32 n, MInt32 m) {
    return static_cast<MInt32>((MInt64{i} * ((MInt64{n} << 16) / m)) >> 16);
}

// Fills the coarse block toward its 12 x 12 smoothed self under the mask; luma is brightened by
// the curve chosen from the pouch's mean and never darkened.
MRESULT regionFill(MHandle mem, ChunkBlock& blk, const MASK& mask, bool luma) {
    const MInt32 w = ValidWidth(blk), h = ValidHeight(blk);
    if (w <= 0 || h <= 0) return 0;
    MUInt8* data = ValidData(blk);
    const MInt32 pitch = JMemLength(w);
    PoolPtr<MUInt8> smooth(mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    if (!smooth) return kIkErrMemory;
    JImgMemCpy(smooth.get(), pitch, data, blk.pitch, w, h);
    if (MRESULT r = SmoothBlock(mem, smooth.get(), pitch, kKindU8, smooth.get(), pitch, kKindU8, w, h, 12); r != 0)
        return r;
    const auto weight = [&](MInt32 x, MInt32 y) {
        return MInt32{mask.data[static_cast<std::ptrdiff_t>(nearest(y, mask.height, h)) * mask.pitch +
                                nearest(x, mask.width, w)]};
    };
    MInt64 sum = 0, count = 0;
    for (MInt32 y = 0; y < h; ++y) {
        for (MInt32 x = 0; x < w; ++x) {
            if (weight(x, y) != 0) sum += data[static_cast<std::ptrdiff_t>(y) * blk.pitch + x], ++count;
        }
    }
    if (count == 0) return 0;
    const auto& table = PouchBoostTable(static_cast<MInt32>((sum + count / 2) / count));
    for (MInt32 y = 0; y < h; ++y) {
        MUInt8* row = data + static_cast<std::ptrdiff_t>(y) * blk.pitch;
        const MUInt8* s = smooth.get() + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 x = 0; x < w; ++x) {
            const MInt32 m = weight(x, y);
            if (m == 0) continue;
            const MInt32 v = row[x];
            const MInt32 t = luma ? table[s[x]] : s[x];
            if (luma && v > t) continue;  // never darker
            row[x] = static_cast<MUInt8>((256 * v + (t - v) * m + 128) >> 8);
        }
    }
    return 0;
}

// Visits the 8-connected blobs of 255-cells (they become 128) and clears those of at most
// `size` cells.
MRESULT fltBlob(MHandle mem, MASK& mark, MInt32 size) {
    const std::size_t cells = static_cast<std::size_t>(mark.width) * static_cast<std::size_t>(mark.height);
    PoolPtr<MInt32> queue(mem, std::max<std::size_t>(cells, 1));
    if (!queue) return kIkErrMemory;
    const auto at = [&](MInt32 i) -> MUInt8& { return mark.data[static_cast<std::ptrdiff_t>(i / mark.width) * mark.pitch + i % mark.width]; };
    for (MInt32 start = 0; start < static_cast<MInt32>(cells); ++start) {
        if (at(start) != 255) continue;
        std::size_t head = 0, tail = 0;
        queue[tail++] = start;
        at(start) = 128;
        while (head < tail) {
            const MInt32 i = queue[head++], x = i % mark.width, y = i / mark.width;
            for (MInt32 dy = -1; dy <= 1; ++dy) {
                for (MInt32 dx = -1; dx <= 1; ++dx) {
                    const MInt32 nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= mark.width || ny >= mark.height) continue;
                    const MInt32 j = ny * mark.width + nx;
                    if (at(j) != 255) continue;
                    at(j) = 128;
                    queue[tail++] = j;
                }
            }
        }
        if (tail <= static_cast<std::size_t>(size)) {
            for (std::size_t k = 0; k < tail; ++k) at(queue[k]) = 0;
        }
    }
    return 0;
}

// Damps the dark (detail below -1) and then the bright (3 or more) texture blobs of one detail
// level under the mask resampled to the level.
MRESULT dampTexture(MHandle mem, ChunkBlock& det, const MASK& coarse) {
    const MInt32 w = ValidWidth(det), h = ValidHeight(det);
    if (w <= 0 || h <= 0) return 0;
    ScopedMask lm(mem), mark(mem);
    if (MRESULT r = lm.create(w, h); r != 0) return r;
    if (MRESULT r = mark.create(w, h); r != 0) return r;
    ImgZoom(coarse.data, coarse.pitch, coarse.width, coarse.height, lm.m.data, lm.m.pitch, w, h);
    auto* d = reinterpret_cast<MInt8*>(ValidData(det));
    for (const bool dark : {true, false}) {
        for (MInt32 y = 0; y < h; ++y) {
            const MInt8* dr = d + static_cast<std::ptrdiff_t>(y) * det.pitch;
            const MUInt8* mr = lm.m.data + static_cast<std::ptrdiff_t>(y) * lm.m.pitch;
            MUInt8* k = mark.m.data + static_cast<std::ptrdiff_t>(y) * mark.m.pitch;
            for (MInt32 x = 0; x < w; ++x) k[x] = (mr[x] != 0 && (dark ? dr[x] < -1 : dr[x] >= 3)) ? 255 : 0;
        }
        if (MRESULT r = fltBlob(mem, mark.m, 4); r != 0) return r;
        for (MInt32 y = 0; y < h; ++y) {
            MInt8* dr = d + static_cast<std::ptrdiff_t>(y) * det.pitch;
            const MUInt8* mr = lm.m.data + static_cast<std::ptrdiff_t>(y) * lm.m.pitch;
            const MUInt8* k = mark.m.data + static_cast<std::ptrdiff_t>(y) * mark.m.pitch;
            for (MInt32 x = 0; x < w; ++x) {
                if (k[x] == 128) dr[x] = static_cast<MInt8>((dr[x] * 256 + 128 - mr[x] * dr[x]) >> 8);
            }
        }
    }
    return 0;
}

// Removes the pouch of one eye inside `rect` of the image.
MRESULT singleWiper(MHandle mem, const InteriorImage& img, const MRECT& rect, const std::array<MPOINT, 4>& quad,
                    bool leftEye) {
    const MInt32 w = rect.right - rect.left, h = rect.bottom - rect.top;
    const PouchLevels lv = PouchLevelsFor(w, h);
    const MInt32 L = lv.luma, sh = L - 1, g = 1 << sh;
    std::array<MPOINT, 4> cq;
    for (std::size_t i = 0; i < 4; ++i) {
        cq[i] = {(quad[i].x - rect.left + g / 2) >> sh, (quad[i].y - rect.top + g / 2) >> sh};
    }
    ScopedMask pouch(mem);
    if (MRESULT r = pouch.create(std::max(1, (w + g / 2) >> sh), std::max(1, (h + g / 2) >> sh)); r != 0) return r;
    MaskSet(&pouch.m, 0);
    if (MRESULT r = warpTemplate(mem, cq, leftEye, pouch.m); r != 0) return r;

    InteriorImage view = img;
    ImgOffset(&view, rect.left, rect.top);
    view.width = w;
    view.height = h;
    ScopedPyramid pyr(mem);
    const ExtRect border = SetRectExt(L < 4 ? 8 : g);
    const ExtRect none = SetRectExt(0);
    MRESULT r = IPB_Create(mem, &pyr.ipb, view.format, w, h, nullptr, &border, &none, L, lv.chroma, 1);
    if (r != 0) return r;
    IPB_SetPosEx(&pyr.ipb, 0, 0, w, h, w, h);
    if ((r = IPB_UpdateBlock(&pyr.ipb, &view, 1)) != 0) return r;
    // The luma as loaded: the pouch ends no darker anywhere than it was, whatever the texture
    // damping took off a bright speck.
    ChunkBlock& y0 = pyr.gauss(0, 0);
    const MInt32 yw = ValidWidth(y0), yh = ValidHeight(y0);
    PoolPtr<MUInt8> original(mem, static_cast<std::size_t>(std::max(1, yw)) * static_cast<std::size_t>(std::max(1, yh)));
    if (!original) return kIkErrMemory;
    JImgMemCpy(original.get(), yw, ValidData(y0), y0.pitch, yw, yh);
    if ((r = IPB_Analysis(mem, &pyr.ipb)) != 0) return r;

    ScopedMask work(mem), soft(mem);
    if ((r = work.create(pouch.m.width, pouch.m.height)) != 0) return r;
    if ((r = soft.create(pouch.m.width, pouch.m.height)) != 0) return r;
    for (MInt32 p = 0; p < pyr.ipb.planes; ++p) {
        PyramidBlock& pb = pyr.ipb.pyramids[p];
        const MInt32 levels = pb.levels;
        if ((r = MaskCpy(&pouch.m, &work.m)) != 0) return r;
        // Coarsest level: smooth the mask by its room to the border, then fill.
        const MInt32 margin = boxMargin(pouch.m, nonZeroBox(pouch.m));
        const MInt32 rad = std::clamp(2 * (margin & ~1), 2, 12);
        if ((r = newSmoothMask(mem, work.m, soft.m, rad)) != 0) return r;
        if (boxMargin(soft.m, nonZeroBox(soft.m)) > 0) {
            if ((r = newSmoothMask(mem, pouch.m, work.m, rad + 2)) != 0) return r;
        } else if ((r = MaskCpy(&soft.m, &work.m)) != 0) {
            return r;
        }
        if ((r = regionFill(mem, pb.gauss[levels - 1], work.m, p == 0)) != 0) return r;
        if (levels > 3) {
            work.m.rect = {0, 0, work.m.width, work.m.height};
            if ((r = SmoothMask(mem, &work.m, &work.m, 4)) != 0) return r;
        }
        if (p == 0) {
            for (MInt32 l = 1; l <= levels - 2; ++l) {
                if ((r = dampTexture(mem, pb.detail[l], work.m)) != 0) return r;
            }
        }
        if ((r = PB_Synthesis(mem, &pb)) != 0) return r;
    }
    for (MInt32 y = 0; y < yh; ++y) {
        MUInt8* row = ValidData(y0) + static_cast<std::ptrdiff_t>(y) * y0.pitch;
        const MUInt8* was = original.get() + static_cast<std::ptrdiff_t>(y) * yw;
        for (MInt32 x = 0; x < yw; ++x) row[x] = std::max(row[x], was[x]);
    }
    return IPB_UpdateBlock(&pyr.ipb, &view, 0);
}

MRECT pouchRect(const std::array<MPOINT, 4>& q, MInt32 width, MInt32 height) {
    MInt32 x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const MPOINT& p : q) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const auto floor16 = [](MInt32 v) { return v >= 0 ? v / 16 * 16 : -((-v + 15) / 16 * 16); };
    return {std::max(0, floor16(x0 - kMargin)), std::max(0, floor16(y0 - kMargin)),
            std::min(width, floor16(x1 + kMargin + 15)), std::min(height, floor16(y1 + kMargin + 15))};
}

MRESULT pouchWiper(MHandle mem, const InteriorImage& img, const MPOINT* corners) {
    for (const bool left : {true, false}) {
        const MPOINT p0 = corners[left ? 0 : 2], p1 = corners[left ? 1 : 3];
        if (p0 == p1) continue;
        const auto quad = PouchQuad(p0, p1);
        const MRECT rect = pouchRect(quad, img.width, img.height);
        // A pyramid needs a few coarse cells: smaller areas (eyes at the photo's edge) are left.
        if (rect.right - rect.left < 16 || rect.bottom - rect.top < 16) continue;
        if (MRESULT r = singleWiper(mem, img, rect, quad, left); r != 0) return r;
    }
    return 0;
}

bool inside(const MPOINT& p, const MRECT& r) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

}  // namespace
}  // namespace retouch

using namespace retouch;

MRESULT ADP_Init(MHandle mem, ADP_HANDLE* handle) { return InitHandle(mem, handle, PouchHandle{nullptr, nullptr, 0}); }

MRESULT ADP_SetFeaturePts(ADP_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<PouchHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    if (points == nullptr) return AKFW_OK;
    static constexpr int k95[4] = {39, 45, 51, 57}, k24[4] = {0, 6, 12, 18}, k16[4] = {0, 3, 4, 7};
    const int* slots = pointsPerFace == 95 ? k95 : pointsPerFace == 24 ? k24 : pointsPerFace == 16 ? k16 : nullptr;
    if (slots == nullptr) return AKFW_ERR_ARGUMENT;
    JMemFree(h->mem, h->points);
    h->points = nullptr;
    h->faces = 0;
    if (faceCount < 1) return AKFW_OK;
    PoolPtr<MPOINT> kept(h->mem, static_cast<std::size_t>(faceCount) * 4);
    if (!kept) return AKFW_ERR_MEMORY;
    for (MInt32 f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 4; ++k) kept[static_cast<std::size_t>(f) * 4 + k] = points[static_cast<std::ptrdiff_t>(f) * pointsPerFace + slots[k]];
    }
    h->faces = faceCount;
    h->points = kept.release();
    return AKFW_OK;
}

MRESULT ADP_DePouch(ADP_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst,
                    MInt32, MInt32) {
    auto* h = static_cast<PouchHandle*>(handle);
    if (h == nullptr || src == nullptr || dst == nullptr || faces == nullptr || h->points == nullptr)
        return AKFW_ERR_ARGUMENT;
    InteriorImage in, out;
    if (MRESULT r = PrepareImages(SkinEngine::Pouch, *src, *dst, in, out); r != 0) return r;
    if (src != dst) {
        if (MRESULT r = ImgCpy(&in, &out); r != 0) return r;
    }
    const auto rects = FacesOf(faces);
    const std::size_t n = std::min(rects.size(), static_cast<std::size_t>(h->faces));
    for (std::size_t f = 0; f < n; ++f) {
        const MPOINT* corners = h->points + 4 * f;
        if (!std::all_of(corners, corners + 4, [&](const MPOINT& p) { return inside(p, rects[f]); })) continue;
        if (MRESULT r = pouchWiper(h->mem, out, corners); r != 0) return r;
    }
    return AKFW_OK;
}

MVoid ADP_UnInit(ADP_HANDLE handle) { retouch::ReleaseHandleWithPoints<PouchHandle>(handle); }
