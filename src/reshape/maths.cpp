/*
 * Provides fixed-point arithmetic, rotation of face coordinates between a frame and an image,
 * polygon mask filling, a brightness/contrast table, and running-sum box blurs that
 * adlGaussianBlurA stacks three times. IygRotationF precomputes cosine, sine and a centring offset
 * so that Into and Back undo each other up to float rounding. iygRotateFaceFeatures instead
 * re-bases turned points and rects on the rotated image's bounding box. adlBoxBlurA keeps column
 * sums for the current vertical window, then calls prefixSums and processRow for each output row
 * in that order, dividing by multiplying with 2^23-scaled reciprocals.
 */
#include "reshape/maths.h"

#include "detect/base/isqrt.h"
#include "engine/geometry.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace lumelle::reshape {

namespace {
constexpr float kDegToRad = 0.017453292f;
}

// Works on the magnitude and applies the sign at the end; zero saturates to INT32_MAX.
MInt32 IYG_Inverse(MInt32 x) {
    if (x == 0) return INT32_MAX;
    const MUInt32 a = x < 0 ? 0u - static_cast<MUInt32>(x) : static_cast<MUInt32>(x);
    // The three bits just below the leading one pick the seed: for a = 12 (z = 28), sh = 0 and idx
    // = 12 & 7 = 4.
    const int z = std::countl_zero(a);
    const int sh = 28 - z;
    const MUInt32 idx = (sh >= 0 ? (a >> sh) : (a << -sh)) & 7u;
    MInt64 y = 2 * static_cast<MInt64>(kRcpSeeds[idx]);
    y = z >= 16 ? (y << (z - 16)) : (y >> (16 - z));
    // Two Newton steps y·(2 − a·y) refine the seed, with 65536 standing for 2 in Q15.
    for (int step = 0; step < 2; ++step) {
        const MInt64 t = 65536 - static_cast<MInt64>(mul_shift(a, y, 15));
        y = mul_shift(y, t, 15);
    }
    return x < 0 ? wrap32(-y) : wrap32(y);
}

// Returns a/b in Q15 by multiplying a with the reciprocal of b, e.g. a = 3, b = 2 gives about
// 49152 (1.5 × 32768).
MInt32 IYG_Divide(MInt32 a, MInt32 b) {
    // If b needs more than 24 significant bits, both operands drop 8 bits so the quotient keeps
    // its value while b's reciprocal keeps precision.
    const MInt32 top = b >> 24;
    if (top != 0 && top != -1) {
        a >>= 8;
        b >>= 8;
    }
    return mul_shift(a, IYG_Inverse(b), 15);
}

// Returns half the square root of the 64-bit value hi:lo. Saturating at hi ≥ 2^30 keeps the
// quartered value below 2^60 and the result below 2^30.
MInt32 IYG_SQRT(MUInt32 hi, MUInt32 lo) {
    if (hi >= (1u << 30)) return INT32_MAX;
    const MUInt64 n = ((static_cast<MUInt64>(hi) << 32) | lo) >> 2;
    return static_cast<MInt32>(afSqrt64(n));
}

// The result is always even, since a halved root is doubled: x = 300, y = 400 gives n = 250000,
// root 250 of 62500, then 500.
MInt32 IYG_LENTH(MInt32 x, MInt32 y) {
    const MUInt64 ax = static_cast<MUInt64>(std::abs(static_cast<MInt64>(x)));
    const MUInt64 ay = static_cast<MUInt64>(std::abs(static_cast<MInt64>(y)));
    const MUInt64 n = ax * ax + ay * ay;  // at most 2^63
    return wrap32(2 * static_cast<MInt64>(IYG_SQRT(static_cast<MUInt32>(n >> 32), static_cast<MUInt32>(n))));
}

// Rotates by angle degrees about the origin, flooring, then shifts so the turned image's bounding
// box starts at (0, 0); its size is written only through non-null outputs.
void iygRotateFaceFeatures(MInt32 width, MInt32 height, MRECT* rects, MInt32 nRects, MInt32 angle, MPOINT* points,
                           MInt32 nPoints, bool q15, MInt32* outWidth, MInt32* outHeight) {
    const float c = std::cos(static_cast<float>(angle) * kDegToRad);
    const float s = std::sin(static_cast<float>(angle) * kDegToRad);
    auto turn = [&](MInt32 x, MInt32 y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        return MPOINT{static_cast<MInt32>(std::floor(c * fx - s * fy)), static_cast<MInt32>(std::floor(s * fx + c * fy))};
    };
    const MPOINT corners[4] = {turn(0, 0), turn(width, 0), turn(0, height), turn(width, height)};
    MInt32 mx = corners[0].x, my = corners[0].y, Mx = mx, My = my;
    for (const MPOINT& p : corners) {
        mx = std::min(mx, p.x);
        my = std::min(my, p.y);
        Mx = std::max(Mx, p.x);
        My = std::max(My, p.y);
    }
    if (outWidth) *outWidth = Mx - mx;
    if (outHeight) *outHeight = My - my;
    // With q15 the points carry 15 fractional bits, so the offset is scaled by 32768; rects are
    // always whole pixels.
    const MInt64 sx = q15 ? static_cast<MInt64>(mx) * 32768 : mx;
    const MInt64 sy = q15 ? static_cast<MInt64>(my) * 32768 : my;
    for (MInt32 i = 0; i < nPoints; ++i) {
        const MPOINT p = turn(points[i].x, points[i].y);
        points[i] = {wrap32(p.x - sx), wrap32(p.y - sy)};
    }
    for (MInt32 i = 0; i < nRects; ++i) {
        MRECT& r = rects[i];
        // Each rect becomes the axis-aligned box of its four turned corners.
        MPOINT q[4] = {turn(r.left, r.top), turn(r.right, r.top), turn(r.left, r.bottom), turn(r.right, r.bottom)};
        MRECT b{q[0].x, q[0].y, q[0].x, q[0].y};
        for (const MPOINT& p : q) {
            b.left = std::min(b.left, p.x);
            b.top = std::min(b.top, p.y);
            b.right = std::max(b.right, p.x);
            b.bottom = std::max(b.bottom, p.y);
        }
        r = {b.left - mx, b.top - my, b.right - mx, b.bottom - my};
    }
}

// Stores the image's top-left corner inside the box of the frame turned by +angle, centring the
// image in that box.
IygRotationF::IygRotationF(MInt32 angle, MInt32 frameWidth, MInt32 frameHeight, MInt32 imageWidth,
                           MInt32 imageHeight) {
    c = std::cos(static_cast<float>(angle) * kDegToRad);
    s = std::sin(static_cast<float>(angle) * kDegToRad);
    // The frame's corners turned by +angle; their box is centred on the image.
    const float fw = static_cast<float>(frameWidth), fh = static_cast<float>(frameHeight);
    const float xs[4] = {0, c * fw, -s * fh, c * fw - s * fh};
    const float ys[4] = {0, s * fw, c * fh, s * fw + c * fh};
    const float minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
    const float minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
    // E.g. angle 0, frame 100 wide, image 80 wide: ox = 0 + (100 − 0 − 80)/2 = 10.
    ox = minX + (maxX - minX - static_cast<float>(imageWidth)) / 2;
    oy = minY + (maxY - minY - static_cast<float>(imageHeight)) / 2;
}

// Maps an image point to the frame: shift into the turned box, then rotate by −angle.
void IygRotationF::Into(float x, float y, float& fx, float& fy) const {
    const float X = x + ox, Y = y + oy;
    fx = c * X + s * Y;
    fy = c * Y - s * X;
}

// Rotates by +angle and removes the offset; results may be negative or beyond the image.
void IygRotationF::BackUnclamped(float fx, float fy, float& x, float& y) const {
    x = c * fx - s * fy - ox;
    y = s * fx + c * fy - oy;
}

// Negative results are raised to 0; there is no upper clamp.
void IygRotationF::Back(float fx, float fy, float& x, float& y) const {
    BackUnclamped(fx, fy, x, y);
    x = std::max(0.0f, x);
    y = std::max(0.0f, y);
}

void iygRotateFaceFeaturesF(const IygRotationF& rot, const float* xy, MInt32 n, float* out) {
    for (MInt32 i = 0; i < n; ++i) rot.Into(xy[2 * i], xy[2 * i + 1], out[2 * i], out[2 * i + 1]);
}

void iygRotatePointsBackF(const IygRotationF& rot, const float* xy, MInt32 n, float* out) {
    for (MInt32 i = 0; i < n; ++i) rot.Back(xy[2 * i], xy[2 * i + 1], out[2 * i], out[2 * i + 1]);
}

// Rounds half up via floor(v + 0.5) without clamping, so points may land outside the image.
void iygRotatePointsToImage(MPOINT* points, MInt32 n, MInt32 angle, MInt32 frameWidth, MInt32 frameHeight,
                            MInt32 imageWidth, MInt32 imageHeight) {
    const IygRotationF rot(angle, frameWidth, frameHeight, imageWidth, imageHeight);
    for (MInt32 i = 0; i < n; ++i) {
        float x, y;
        rot.BackUnclamped(static_cast<float>(points[i].x), static_cast<float>(points[i].y), x, y);
        points[i] = {static_cast<MInt32>(std::floor(x + 0.5f)), static_cast<MInt32>(std::floor(y + 0.5f))};
    }
}

void iygRotateRectToImage(const MRECT& r, MInt32 angle, MInt32 frameWidth, MInt32 frameHeight, MInt32 imageWidth,
                          MInt32 imageHeight, MPOINT corners[4]) {
    // Corners go in perimeter order, unlike the zigzag order in iygRotateFaceFeatures, so the
    // result works as a polygon for asfPolyFill.
    corners[0] = {r.left, r.top};
    corners[1] = {r.right, r.top};
    corners[2] = {r.right, r.bottom};
    corners[3] = {r.left, r.bottom};
    iygRotatePointsToImage(corners, 4, angle, frameWidth, frameHeight, imageWidth, imageHeight);
}

void asfPolyBBox(const MPOINT* points, MInt32 n, MRECT* box) { GetOutRectOfPoint(box, points, n); }

// Even-odd scanline fill clipped to box, setting only bytes below limit; work needs room for up to
// n crossings. Always returns 0.
MInt32 asfPolyFill(MByte* mask, MInt32 pitch, const MRECT& box, const MPOINT* points, MInt32 n, MInt32* work,
                   MInt32 value, MInt32 limit) {
    for (MInt32 y = box.top; y < box.bottom; ++y) {
        MInt32 k = 0;
        for (MInt32 i = 0; i < n; ++i) {
            const MPOINT& a = points[i];
            const MPOINT& b = points[(i + n - 1) % n];
            // An edge counts when exactly one end has y below the row, so a shared vertex counts
            // once and horizontal edges never do. For the square (0,0),(10,0),(10,10),(0,10) at y
            // = 5 the crossings are 0 and 10, filling columns 0 to 9.
            if ((a.y < y && b.y >= y) || (b.y < y && a.y >= y))
                work[k++] = mul_div(static_cast<MInt64>(y) - a.y, static_cast<MInt64>(b.x) - a.x,
                                    static_cast<MInt64>(b.y) - a.y) + a.x;
        }
        for (MInt32 i = 0; i + 1 < k; ++i)  // exchange sort: a handful of crossings per row
            for (MInt32 j = i + 1; j < k; ++j)
                if (work[j] < work[i]) std::swap(work[i], work[j]);
        MByte* row = mask + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 i = 0; i + 1 < k; i += 2) {
            MInt32 l = work[i], r = work[i + 1];
            if (l >= box.right || r <= box.left) continue;
            l = std::max(l, box.left);
            r = std::min(r, box.right);
            for (MInt32 x = l; x < r; ++x)
                if (row[x] < limit) row[x] = static_cast<MByte>(value);
        }
    }
    return 0;
}

// Maps input v to (v − 128)·(gain + 100)/100 + 128 + offset, rounded and clamped; gain 100, offset
// 0 sends 160 to 192 and 192 to 255.
void CalcLightTable(MInt32 offset, MInt32 gain, MByte table[256]) {
    for (MInt32 i = -128; i < 128; ++i) {
        const float v = static_cast<float>(i) * static_cast<float>(gain + 100) / 100.0f +
                        static_cast<float>(offset + 128) + 0.5f;
        const MInt32 r = v <= 0.0f ? 0 : v > 255.0f ? 255 : static_cast<MInt32>(v);
        table[i + 128] = static_cast<MByte>(std::clamp(r, 0, 255));
    }
}

namespace {

// One channel of a row: `count` samples `stride` bytes apart from byte `offset`, with its own
// horizontal reach.
struct BlurChannel {
    MInt32 offset, stride, count, left, right;
    std::size_t acc;    // first entry of its prefix-sum accumulator (count + 1 words)
    std::size_t recip;  // first entry of its reciprocals (window widths 1..maxWidth)
    MInt32 maxWidth;
};

// Adds (sign +1) or removes (-1) one row to every channel's column sums. Sums wrap at 32 bits;
// the differences taken later are exact.
void sumLine(const MByte* row, const BlurChannel* ch, MInt32 nch, MUInt32* cols, int sign) {
    for (MInt32 k = 0; k < nch; ++k) {
        const BlurChannel& c = ch[k];
        MUInt32* a = cols + c.acc;
        const MByte* p = row + c.offset;
        if (c.stride == 1) {
            if (sign > 0) {
                for (MInt32 i = 0; i < c.count; ++i) a[i] += p[i];
            } else {
                for (MInt32 i = 0; i < c.count; ++i) a[i] -= p[i];
            }
        } else if (sign > 0) {
            for (MInt32 i = 0; i < c.count; ++i, p += c.stride) a[i] += *p;
        } else {
            for (MInt32 i = 0; i < c.count; ++i, p += c.stride) a[i] -= *p;
        }
    }
}

// The running sums across the row of the column sums: acc[i] = cols[0] + ... + cols[i - 1], the
// sum of the window's rows' prefix sums.
void prefixSums(const BlurChannel* ch, MInt32 nch, const MUInt32* cols, MUInt32* acc) {
    for (MInt32 k = 0; k < nch; ++k) {
        const BlurChannel& c = ch[k];
        const MUInt32* a = cols + c.acc;
        MUInt32* out = acc + c.acc;
        MUInt32 run = 0;
        out[0] = 0;
        for (MInt32 i = 0; i < c.count; ++i) out[i + 1] = (run += a[i]);
    }
}

// Each sample is its window sum times the reciprocal for the window's width, shifted right by 23:
// width 2, one row, reciprocal 2^22, samples 100 and 50 give 75.
void processRow(MByte* out, const BlurChannel* ch, MInt32 nch, const MUInt32* acc, const MUInt32* recip) {
    for (MInt32 k = 0; k < nch; ++k) {
        const BlurChannel& c = ch[k];
        const MUInt32* a = acc + c.acc;
        const MUInt32* rc = recip + c.recip;
        MByte* p = out + c.offset;
        // At the row ends the window is cut and averages only the samples it covers; left = right
        // = 2 at i = 0 averages samples 0 to 2.
        auto border = [&](MInt32 i) {
            const MInt32 lo = std::max(0, i - c.left);
            const MInt32 hi = std::min(c.count - 1, i + c.right);
            p[static_cast<std::ptrdiff_t>(i) * c.stride] =
                static_cast<MByte>((static_cast<MUInt64>(a[hi + 1] - a[lo]) * rc[hi - lo + 1]) >> 23);
        };
        // Windows that lie wholly inside the row share one width and reciprocal.
        const MInt32 first = std::min(c.left, c.count), last = std::max(first, c.count - c.right);
        for (MInt32 i = 0; i < first; ++i) border(i);
        // Interior windows all have width left + right + 1, which equals maxWidth whenever an
        // interior exists.
        const MUInt64 r = rc[c.maxWidth];
        for (MInt32 i = first; i < last; ++i)
            p[static_cast<std::ptrdiff_t>(i) * c.stride] =
                static_cast<MByte>((static_cast<MUInt64>(a[i + c.right + 1] - a[i - c.left]) * r) >> 23);
        for (MInt32 i = last; i < c.count; ++i) border(i);
    }
}

}  // namespace

// Edge pixels average only what lies inside the image, and dst may equal src. Returns 0 on bad
// arguments, a zero reach on either axis, or failed allocation.
MInt32 adlBoxBlurA(MHandle hMem, const MByte* src, MInt32 width, MInt32 height, MInt32 pitch, MInt32 format, MByte* dst,
                   MInt32 left, MInt32 top, MInt32 right, MInt32 bottom) {
    if (src == nullptr || dst == nullptr || width < 1 || height < 1) return 0;
    if (left < 0 || top < 0 || right < 0 || bottom < 0 || left + right == 0 || top + bottom == 0) return 0;
    BlurChannel ch[3];
    MInt32 nch = 0, bpp = 1;
    // Formats 3 and 4 add two half-width channels at bytes 1 and 3 of every four, with reach
    // halved rounding up (left 3 → 2).
    if (format == 1) {
        bpp = 3;
        for (MInt32 k = 0; k < 3; ++k) ch[nch++] = {k, 3, width, left, right, 0, 0, 0};
    } else if (format == 3 || format == 4) {
        bpp = 2;
        const MInt32 cl = (left + 1) >> 1, cr = (right + 1) >> 1;
        ch[nch++] = {0, 2, width, left, right, 0, 0, 0};
        if (width >= 2) {
            ch[nch++] = {1, 4, width / 2, cl, cr, 0, 0, 0};
            ch[nch++] = {3, 4, width / 2, cl, cr, 0, 0, 0};
        }
    } else {
        ch[nch++] = {0, 1, width, left, right, 0, 0, 0};
    }
    std::size_t accLen = 0, recipLen = 0;
    // Each channel gets count + 1 sum words for the prefix sums' leading zero, and reciprocals
    // indexed 1..maxWidth.
    for (MInt32 k = 0; k < nch; ++k) {
        ch[k].acc = accLen;
        accLen += static_cast<std::size_t>(ch[k].count) + 1;
        ch[k].maxWidth = static_cast<MInt32>(std::min<MInt64>(ch[k].count, static_cast<MInt64>(ch[k].left) + ch[k].right + 1));
        ch[k].recip = recipLen;
        recipLen += static_cast<std::size_t>(ch[k].maxWidth) + 1;
    }
    const bool inPlace = src == dst;
    // In place, rows are overwritten before leaving the window, so a ring keeps the last top + 1
    // originals. The leaving row y − top − 1 shares slot y % (top + 1) with row y, so it is
    // subtracted before that slot is refilled and before processRow writes row y.
    const MInt32 ringRows = inPlace ? std::min(top + 1, height) : 0;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
    auto cols = PoolPtr<MUInt32>::zeroed(hMem, accLen);
    PoolPtr<MUInt32> acc(hMem, accLen);
    PoolPtr<MUInt32> recip(hMem, recipLen);
    PoolPtr<MByte> ring;
    if (inPlace) ring = PoolPtr<MByte>(hMem, rowBytes * ringRows);
    if (!cols || !acc || !recip || (inPlace && !ring)) return 0;

    auto srcRow = [&](MInt32 y) { return src + static_cast<std::ptrdiff_t>(y) * pitch; };
    // A row about to leave the window: from the ring when the blur runs in place, since it has
    // been overwritten by then.
    auto leavingRow = [&](MInt32 y) { return inPlace ? ring.get() + rowBytes * (y % ringRows) : srcRow(y); };

    for (MInt32 y = 0; y <= std::min(height - 1, bottom); ++y) sumLine(srcRow(y), ch, nch, cols.get(), +1);
    MInt32 lastRows = -1;
    for (MInt32 y = 0; y < height; ++y) {
        if (y > 0) {
            if (y + bottom <= height - 1) sumLine(srcRow(y + bottom), ch, nch, cols.get(), +1);
            if (y - top - 1 >= 0) sumLine(leavingRow(y - top - 1), ch, nch, cols.get(), -1);
        }
        prefixSums(ch, nch, cols.get(), acc.get());
        if (inPlace) MMemCpy(ring.get() + rowBytes * (y % ringRows), srcRow(y), rowBytes);
        // With height 100 and top = bottom = 2 this runs 3, 4, then 5 until y = 97, then 4, 3, so
        // the table is rebuilt only near the edges.
        const MInt32 rows = std::min(height - 1, y + bottom) - std::max(0, y - top) + 1;
        if (rows != lastRows) {  // reciprocals of every window area met on this row
            for (MInt32 k = 0; k < nch; ++k)
                for (MInt32 w = 1; w <= ch[k].maxWidth; ++w)
                    recip[ch[k].recip + w] = static_cast<MUInt32>((1u << 23) / (static_cast<MUInt64>(w) * rows));
            lastRows = rows;
        }
        processRow(dst + static_cast<std::ptrdiff_t>(y) * pitch, ch, nch, acc.get(), recip.get());
    }
    return 1;
}

// Gives 0 for size ≤ 1, otherwise size/2: 4 → 2, 5 → 2, 6 → 3.
MInt32 GaussianRadius(MInt32 size) {
    if (size <= 1) return 0;
    return (size % 2 == 0) ? (size + 1) >> 1 : size >> 1;
}

// The last two passes run in place on dst.
MInt32 adlGaussianBlurA(MHandle hMem, const MByte* src, MInt32 width, MInt32 height, MInt32 pitch, MInt32 format,
                        MByte* dst, MInt32 size) {
    if (src == nullptr || dst == nullptr) return 0;
    if (size <= 1) {
        if (src != dst) MMemCpy(dst, src, static_cast<std::size_t>(pitch) * height);
        return 1;
    }
    const MInt32 r = GaussianRadius(size);
    // Images narrower than one window 2r + 1 are rejected.
    if (2 * static_cast<MInt64>(r) + 1 > width) return 0;
    if (!adlBoxBlurA(hMem, src, width, height, pitch, format, dst, r, r, r, r)) return 0;
    if (!adlBoxBlurA(hMem, dst, width, height, pitch, format, dst, r, r, r, r)) return 0;
    return adlBoxBlurA(hMem, dst, width, height, pitch, format, dst, r, r, r, r);
}

}  // namespace lumelle::reshape
