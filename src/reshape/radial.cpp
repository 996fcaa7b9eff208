// Radial warps: slimmer face (sharp chin) and bigger eyes (bubble), by inverse mapping inside the
// ellipse inscribed in a box.
#include "reshape/engine.h"
#include "reshape/scan.h"

#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>

namespace lumelle::reshape {

void iygGetDistortRegion(MInt32 frameWidth, MInt32 frameHeight, MInt32 mode, MInt32 intensity, IygDistortParams* d) {
    d->symmetry = 1;
    const float f = static_cast<float>(intensity) / 50.0f;
    MRECT& b = d->box;
    MInt32 w = b.right - b.left, h = b.bottom - b.top;
    const MInt32 grow = static_cast<MInt32>(static_cast<float>(w) * f * 0.125f);
    b.left -= grow;
    b.right += grow;
    b.top -= static_cast<MInt32>(static_cast<float>(h) * f * 0.125f);
    b.bottom += static_cast<MInt32>(static_cast<float>(h) * f / 6.0f);
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, frameWidth);
    b.bottom = std::min(b.bottom, frameHeight);
    h = b.bottom - b.top;
    if (mode == IYG_MODE_SLIMMER_FACE) {  // a tenth of the height lower
        const MInt32 shift = (std::max(h, 0) * 6554 + 32768) >> 16;
        b.top += shift;
        b.bottom += shift;
    }
    if (b.bottom > frameHeight) b.bottom = frameHeight;
    w = std::max(0, b.right - b.left);
    h = std::max(0, b.bottom - b.top);
    b.left = floor_even(b.left);
    b.top = floor_even(b.top);
    b.right = b.left + (w & ~3);
    b.bottom = b.top + (h & ~3);
}

void iygInitBubble(MInt32 intensity, IygDistortParams* d) {
    d->strength0 = d->strength1 = intensity * 32768 / 200;
}

namespace {

// The models' updates, inlined into the loops.
[[gnu::always_inline]] inline void bubble(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d) {
    const MInt32 k = d->strength0;
    const MInt32 s = q15_mul(r2, k) - k + 32768;
    *u = q15_mul(*u, s);
    *v = q15_mul(*v, s);
}

[[gnu::always_inline]] inline void sharpChin(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d) {
    const MInt32 a = *u, b = *v;
    const MInt32 s1 = d->strength1;
    *v = q15_mul(((s1 - q15_mul(r2, s1)) >> 3) + 32768, b);
    const MInt32 t = q15_mul(32768 - r2, (b >> 1) + 19661);
    *u = a + q15_mul(q15_mul(static_cast<MInt64>(t) + 32768, a) - a, d->strength0);
}

}  // namespace

void iygUpdateValueBubble(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d) { bubble(r2, u, v, d); }

void iygInitSharpChin(MInt32 intensity, IygDistortParams* d) {
    d->strength1 = intensity * 32768 / 125;
    d->strength0 = d->strength1 >> 1;
}

void iygUpdateValueSharpChin(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams* d) { sharpChin(r2, u, v, d); }

MInt32 iygDistancePointLine(MPOINT p, MPOINT a, MPOINT b, MInt32* d) {
    const IygSegmentDistance seg(a, b);
    return seg.at(p.x, p.y, seg.rowTerm(p.y), d);
}

namespace {

struct Image {
    MByte* px;
    MInt32 w, h, pitch;
    MByte* row(MInt32 y) const { return px + static_cast<std::ptrdiff_t>(y) * pitch; }
};

// Bilinear value of the byte at r0 (row y) and its neighbours `step` bytes to the right and one
// row down (r1), at Q15 fractions fx, fy.
[[gnu::always_inline]] inline MByte bilinear(const MByte* r0, const MByte* r1, MInt32 step, MInt32 fx, MInt32 fy) {
    const MInt64 top = static_cast<MInt64>(r0[step] - r0[0]) * fx + r0[0] * 32768;
    const MInt64 bottom = static_cast<MInt64>(r1[step] - r1[0]) * fx + r1[0] * 32768;
    return static_cast<MByte>((top + (((bottom - top) * fy) >> 15)) >> 15);
}

// Writes destination pixel `out` (column dx) from source column x + fx, row y + fy, the four
// pixels from x, y on all kept: YUYV the bilinear luma and, at odd destination columns, the
// chroma of the source pair holding column x; three bytes each bilinear.
template <bool Yuyv>
[[gnu::always_inline]] inline void put(const IygSource& s, MByte* out, MInt32 dx, MInt32 x, MInt32 fx, MInt32 y, MInt32 fy) {
    const MByte* r0 = s.keptAt<Yuyv ? 2 : 3>(x, y);
    const MByte* r1 = r0 + s.copyPitch;
    if constexpr (Yuyv) {
        out[0] = bilinear(r0, r1, 2, fx, fy);
        if (dx & 1) {
            const MByte* pair = r0 - 2 * (x & 1);
            out[-1] = pair[1];
            out[1] = pair[3];
        }
    } else {
        for (int k = 0; k < 3; ++k) out[k] = bilinear(r0 + k, r1 + k, 3, fx, fy);
    }
}

// Where the radial loops may read: samples are pulled to the kept area as they were pulled to
// the image's edge. The models move samples only within the unit disc, so every sample of a box
// lies within a pixel or two of it and the kept area (the box with a margin, or the whole image)
// holds it: the pull then changes nothing but where the image's edge cuts the box.
struct ReadLimits {
    MInt32 xLo, xHi, yLo, yHi;  // the pixel x, y of a 2 x 2 read
    explicit ReadLimits(const IygSource& s)
        : xLo(s.kept.left), xHi(s.kept.right - 2), yLo(s.kept.top), yHi(s.kept.bottom - 2) {}
    bool empty() const { return xHi < xLo || yHi < yLo; }
};

// The model's update: the one named at compile time (inlined), or the record's.
template <IygUpdateFn Update>
[[gnu::always_inline]] inline void update(MInt32 r2, MInt32* u, MInt32* v, const IygDistortParams& d) {
    if constexpr (Update != nullptr) Update(r2, u, v, &d);
    else d.update(r2, u, v, &d);
}

// Upright loop over the box, mirrored about its vertical axis when `symmetry` is 1. A sample
// that would need a pixel beyond the image is pulled to its edge. A row whose v alone puts it
// outside the ellipse is skipped; with the mirror, u grows from the axis, so a row ends at its
// first pixel outside.
template <bool Yuyv, IygUpdateFn Update>
void distortUpright(const IygDistortParams& record, const IygSource& source, const Image& dst) {
    // Local copies: the pixel stores could otherwise alias them, and every field would be read
    // again after each one.
    const IygDistortParams d = record;
    const IygSource s = source;
    constexpr MInt32 bpp = Yuyv ? 2 : 3;
    const MInt32 L = d.box.left, T = d.box.top;
    const MInt32 bw = d.box.right - L, bh = d.box.bottom - T;
    const bool mirror = d.symmetry == 1;
    const MInt32 c0 = mirror ? bw >> 1 : 0;
    const MInt32 uStart = mirror ? (Yuyv ? d.stepX / 2 : d.stepX) : -32768;
    const MInt32 vStart = -32768;
    const ReadLimits lim(s);
    if (lim.empty()) return;
    for (MInt32 r = 0; r < bh - 1; ++r) {
        const MInt32 v = wrap32(vStart + static_cast<MInt64>(r) * d.stepY);
        const MInt32 vv2 = q15_mul(v, v);
        if (vv2 >= 32768) continue;
        MByte* row = dst.row(T + r);
        MInt32 u = uStart;
        for (MInt32 c = c0; c < bw - 1; ++c, u += d.stepX) {
            const MInt32 r2 = q15_mul(u, u) + vv2;
            if (r2 >= 32768) {
                if (mirror) break;
                continue;
            }
            MInt32 u2 = u, v2 = v;
            update<Update>(r2, &u2, &v2, d);
            const MInt32 qx = mul_shift(static_cast<MInt64>(u2) - uStart, d.invStepX, 15);
            const MInt32 qy = mul_shift(static_cast<MInt64>(v2) - vStart, d.invStepY, 15);
            const MInt32 X = c0 + (qx >> 15), fx = qx & 32767;
            const MInt32 ay = std::clamp(T + (qy >> 15), lim.yLo, lim.yHi), fy = qy & 32767;
            const MInt32 dx = L + c;
            put<Yuyv>(s, row + bpp * dx, dx, std::clamp(L + X, lim.xLo, lim.xHi), fx, ay, fy);
            if (mirror) {
                const MInt32 mx = L + bw - c;
                put<Yuyv>(s, row + bpp * mx, mx, std::clamp(L + bw - 1 - X, lim.xLo, lim.xHi), 32768 - fx, ay, fy);
            }
        }
    }
}

// Rolled loop: the box turned into the image, every pixel inside it mapped through the model in
// the face's own axes and its displacement turned back into the image's axes.
template <IygUpdateFn Update>
MInt32 distortRolled(MHandle hMem, const IygDistortParams& record, const IygSource& source, const Image& dst) {
    const IygDistortParams d = record;  // local copies, as in the upright loop
    const IygSource s = source;
    MPOINT q[4];
    iygRotateRectToImage(d.box, d.angle, d.rotWidth, d.rotHeight, dst.w, dst.h, q);
    QuadScan scan(hMem, q, dst.w, dst.h);
    if (!scan) return IYG_ERR_MEMORY;
    const float rad = static_cast<float>(d.angle) * 0.017453292f;
    const MInt32 cq = static_cast<MInt32>(std::lround(std::cos(rad) * 32768.0f));
    const MInt32 sq = static_cast<MInt32>(std::lround(std::sin(rad) * 32768.0f));
    const ReadLimits lim(s);
    if (lim.empty()) return IYG_OK;
    const MInt64 minX = static_cast<MInt64>(lim.xLo) * 32768, maxX = static_cast<MInt64>(lim.xHi + 1) * 32768 - 1;
    const MInt64 minY = static_cast<MInt64>(lim.yLo) * 32768, maxY = static_cast<MInt64>(lim.yHi + 1) * 32768 - 1;
    const IygSegmentDistance left(q[0], q[3]), top(q[0], q[1]);
    MInt32 rowY = INT32_MIN;
    float leftRow = 0, topRow = 0;
    MByte* row = nullptr;
    scan.forEach([&](MInt32 x, MInt32 y) {
        if (y != rowY) {
            rowY = y;
            leftRow = left.rowTerm(y);
            topRow = top.rowTerm(y);
            row = dst.row(y);
        }
        MInt32 a = 0, b = 0;
        left.at(x, y, leftRow, &a);
        top.at(x, y, topRow, &b);
        const MInt32 u = wrap32(static_cast<MInt64>(d.stepX) * a - 32768);
        const MInt32 v = wrap32(static_cast<MInt64>(d.stepY) * b - 32768);
        const MInt32 r2 = q15_mul(u, u) + q15_mul(v, v);
        if (r2 >= 32768) return;
        MInt32 u2 = u, v2 = v;
        update<Update>(r2, &u2, &v2, d);
        const MInt64 du = mul_shift(static_cast<MInt64>(u2) - u, d.invStepX, 15);  // Q15 pixels along the face
        const MInt64 dv = mul_shift(static_cast<MInt64>(v2) - v, d.invStepY, 15);
        const MInt64 px = std::clamp(static_cast<MInt64>(x) * 32768 + ((cq * du - sq * dv) >> 15), minX, maxX);
        const MInt64 py = std::clamp(static_cast<MInt64>(y) * 32768 + ((sq * du + cq * dv) >> 15), minY, maxY);
        put<true>(s, row + 2 * x, x, static_cast<MInt32>(px >> 15), static_cast<MInt32>(px & 32767),
                  static_cast<MInt32>(py >> 15), static_cast<MInt32>(py & 32767));
    });
    return IYG_OK;
}

Image view(IYG_OFFSCREEN* im) { return {im->pixels, im->width, im->height, im->pitch}; }

void copyRows(MByte* to, MInt32 toPitch, const MByte* from, MInt32 fromPitch, MInt32 rows, std::size_t bytes) {
    for (MInt32 y = 0; y < rows; ++y)
        MMemCpy(to + static_cast<std::ptrdiff_t>(y) * toPitch, from + static_cast<std::ptrdiff_t>(y) * fromPitch, bytes);
}

// The box (inside the image) between the destination and what the warps read.
void keepBox(IygSource& s, const Image& from, const MRECT& r) {
    copyRows(s.keptAt(r.left, r.top), s.copyPitch, from.row(r.top) + s.bpp * r.left, from.pitch, r.bottom - r.top,
             static_cast<std::size_t>(r.right - r.left) * s.bpp);
}
void giveBox(const IygSource& s, const Image& to, const MRECT& r) {
    copyRows(to.row(r.top) + s.bpp * r.left, to.pitch, s.keptAt(r.left, r.top), s.copyPitch, r.bottom - r.top,
             static_cast<std::size_t>(r.right - r.left) * s.bpp);
}

template <IygUpdateFn Update>
MInt32 runLoop(MHandle hMem, const IygDistortParams& d, const IygSource& s, IYG_OFFSCREEN* src, const Image& o) {
    if (src->format != IYG_FMT_YUYV) {
        distortUpright<false, Update>(d, s, o);
        return IYG_OK;
    }
    if (d.angle == 0) {
        distortUpright<true, Update>(d, s, o);
        return IYG_OK;
    }
    return distortRolled<Update>(hMem, d, s, o);
}

}  // namespace

MInt32 iygCallForModel(MHandle hMem, IygDistortParams* d, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, MInt32 model,
                       MInt32 intensity, const IygSource* source) {
    if (dst == nullptr) return IYG_ERR_ARGUMENT;
    const MInt32 bw = d->box.right - d->box.left, bh = d->box.bottom - d->box.top;
    if (bw < 4 || bh < 4) return IYG_OK;
    if (model == IYG_MODE_BIGGER_EYES) {
        iygInitBubble(intensity, d);
        d->update = iygUpdateValueBubble;
    } else {
        iygInitSharpChin(intensity, d);
        d->update = iygUpdateValueSharpChin;
    }
    d->stepX = 65536 / bw + 1;
    d->stepY = 65536 / bh + 1;
    d->invStepX = IYG_Inverse(d->stepX);
    d->invStepY = IYG_Inverse(d->stepY);
    const IygSource s = source != nullptr ? *source : IygSource::Whole(src);
    const Image o = view(dst);
    if (d->update == iygUpdateValueBubble) return runLoop<bubble>(hMem, *d, s, src, o);
    if (d->update == iygUpdateValueSharpChin) return runLoop<sharpChin>(hMem, *d, s, src, o);
    return runLoop<nullptr>(hMem, *d, s, src, o);
}

void iygCalcBubbleRects(const IygDistortParams* d, MRECT* leftEye, MRECT* rightEye) {
    auto rect = [&](MPOINT a, MPOINT b) {
        a = {a.x - d->box.left, a.y - d->box.top};
        b = {b.x - d->box.left, b.y - d->box.top};
        const double dx = b.x - a.x, dy = b.y - a.y;
        const MInt64 len = std::llround(std::sqrt(dx * dx + dy * dy) * 1024.0);  // Q10
        const MInt32 wx = static_cast<MInt32>((len * 1229) >> 20);                  // 1.2 x length
        const MInt32 wy = static_cast<MInt32>((len * 819) >> 20);                   // 0.8 x length
        MRECT r;
        r.left = (a.x + b.x + 1 - wx) >> 1;
        r.top = (a.y + b.y + 1 - wy) >> 1;
        r.right = r.left + wx;
        r.bottom = r.top + wy;
        return r;
    };
    *leftEye = rect(d->keys[0], d->keys[6]);
    *rightEye = rect(d->keys[7], d->keys[1]);
    if (leftEye->right > rightEye->left) leftEye->right = rightEye->left = (leftEye->right + rightEye->left) >> 1;
}

void iygSharpenEdge_YUYV(const MByte* in, MInt32 w, MInt32 h, MInt32 inPitch, MByte* out, MInt32 outPitch,
                         float amount) {
    const MInt32 k = static_cast<MInt32>(amount * 4096.0f / 14.0f + 0.5f);
    auto Y = [&](MInt32 x, MInt32 y) -> MInt32 { return in[static_cast<std::ptrdiff_t>(y) * inPitch + 2 * x]; };
    for (MInt32 y = 0; y < h; ++y) {
        MByte* o = out + static_cast<std::ptrdiff_t>(y) * outPitch;
        for (MInt32 x = 0; x < w; ++x) {
            const MInt32 c = Y(x, y);
            if (y < 4 || y >= h - 4 || x < 4 || x >= w - 4) {
                o[2 * x] = static_cast<MByte>(c);
                continue;
            }
            const MInt32 gx = std::abs(Y(x - 1, y) - Y(x + 1, y)), gy = std::abs(Y(x, y - 1) - Y(x, y + 1));
            if ((gx | gy) < 6) {
                o[2 * x] = static_cast<MByte>(c);
                continue;
            }
            const MInt32 lap = 14 * c - 2 * (Y(x - 1, y) + Y(x + 1, y) + Y(x, y - 1) + Y(x, y + 1)) -
                               (Y(x, y - 2) + Y(x, y + 2)) - (Y(x - 2, y) + Y(x + 2, y) + Y(x - 3, y) + Y(x + 3, y));
            o[2 * x] = static_cast<MByte>(std::clamp(c + ((lap * k) >> 12), 0, 255));
        }
    }
}

MInt32 iygEyeWarpBoxes(const IygDistortParams* d, MRECT boxes[2]) {
    MRECT leftEye, rightEye;
    iygCalcBubbleRects(d, &leftEye, &rightEye);
    MInt32 n = 0;
    for (const MRECT& eye : {rightEye, leftEye}) {
        const MInt32 x = std::max(0, eye.left + d->box.left), y = std::max(0, eye.top + d->box.top);
        MInt32 w = eye.right - eye.left, h = eye.bottom - eye.top;
        if (x + w > d->rotWidth) w = d->rotWidth - x - 1;
        if (y + h > d->rotHeight) h = d->rotHeight - y - 1;
        if (w < 4 || h < 4) continue;
        w &= ~3;
        h &= ~3;
        boxes[n++] = {floor_even(x), floor_even(y), floor_even(x) + w, floor_even(y) + h};
    }
    return n;
}

MInt32 iygRadialWarp(MHandle hMem, IygDistortParams* d, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, MInt32 mode,
                     MInt32 intensity, IygSource* source) {
    IygSource whole = IygSource::Whole(src);
    IygSource& s = source != nullptr ? *source : whole;
    if (mode == IYG_MODE_SLIMMER_FACE) return iygCallForModel(hMem, d, src, dst, mode, intensity, &s);

    MRECT boxes[2];
    const MInt32 n = iygEyeWarpBoxes(d, boxes);
    const MRECT face = d->box;
    const Image o = view(dst);
    for (MInt32 i = 0; i < n; ++i) {
        const MRECT& box = boxes[i];
        const MInt32 w = box.right - box.left, h = box.bottom - box.top;
        d->box = box;
        const MInt32 code = iygCallForModel(hMem, d, src, dst, mode, intensity, &s);
        d->box = face;
        if (code != IYG_OK) return code;
        if (d->angle != 0) continue;  // a turned eye is not sharpened
        const MRECT c{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, o.w), std::min(box.bottom, o.h)};
        if (c.right <= c.left || c.bottom <= c.top) continue;
        // What the next eye reads takes this eye's result. The sharpening writes luma only: the
        // read side first takes the warped chroma, so that the copy back keeps it.
        keepBox(s, o, c);
        if (w >= 9 && h >= 9 && src->format == IYG_FMT_YUYV) {
            iygSharpenEdge_YUYV(o.row(box.top) + 2 * box.left, w, h, o.pitch, s.keptAt(box.left, box.top), s.copyPitch,
                                0.5f);
            giveBox(s, o, c);
        }
    }
    return IYG_OK;
}

}  // namespace lumelle::reshape
