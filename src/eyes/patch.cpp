/*
 * Cuts eye-search patches out of a photo in the formats the locator accepts. One road stretches an
 * axis-aligned window onto a destination image by 16.16 bilinear interpolation, turned by one of
 * four orientation codes and optionally mirrored, and makes each pixel gray. In it
 * ecl_afResizeColorTran checks the window and picks a pixel reader by format, while 32-bit BGRx
 * takes its own clamped path, also exported as eight fixed entry points. The other road,
 * ecl_RotatedFacePatch, samples a square patch along the top edge of a face box turned by any
 * angle in Q15, records the mapping in a RotatedMap and each row's usable span, and paints the
 * rest white.
 */
#include "eyes/patch.h"

#include "eyes/asfl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumelle::eyes {

// Formats whose plane 0 holds one gray or luma byte per pixel.
bool gray_plane_format(MUInt32 f) { return f == ASFL_FMT_I420 || f == ASFL_FMT_GRAY || f == ASFL_FMT_NV; }

// The formats ecl_afResizeColorTran has a reader for; any other format gets its return code 3.
bool stretch_format_known(MUInt32 f) {
    switch (f) {
    case ASFL_FMT_I420: case ASFL_FMT_GRAY: case ASFL_FMT_NV: case ASFL_FMT_YUYV: case ASFL_FMT_UYVY:
    case ASFL_FMT_VYUY: case ASFL_FMT_BGR24: case ASFL_FMT_RGB24: case ASFL_FMT_BGRX32: case ASFL_FMT_RGB565:
    case ASFL_FMT_BGR565:
        return true;
    default:
        return false;
    }
}

// Bytes one row of plane 0 takes, computed in 64 bits: RGB24 at width 100 is 300. An unknown
// format gives 0 for any width.
MInt64 stretch_row_bytes(MUInt32 f, MInt32 width) {
    MInt64 bytes = 0;
    switch (f) {
    case ASFL_FMT_I420: case ASFL_FMT_GRAY: case ASFL_FMT_NV: bytes = 1; break;
    case ASFL_FMT_YUYV: case ASFL_FMT_UYVY: case ASFL_FMT_VYUY: case ASFL_FMT_RGB565: case ASFL_FMT_BGR565: bytes = 2; break;
    case ASFL_FMT_BGR24: case ASFL_FMT_RGB24: bytes = 3; break;
    case ASFL_FMT_BGRX32: bytes = 4; break;
    default: break;
    }
    return bytes * width;
}

// The formats RotatedReader turns into gray; the rotated road returns 3 for others.
bool rotated_format_known(MUInt32 f) {
    return gray_plane_format(f) || f == ASFL_FMT_YUYV || f == ASFL_FMT_BGR24 || f == ASFL_FMT_RGB24;
}

namespace {

// Pixel readers of the window stretch. Each reads the channels of one pixel into `v` and turns
// interpolated channels into gray.
struct ByteReader {  // one byte per pixel at stride × x + offset
    // YUYV reads its luma with stride 2 and offset 0, UYVY and VYUY with stride 2 and offset 1.
    MInt32 stride, offset;
    static constexpr int kChannels = 1;
    void read(const MUInt8* row, MInt32 x, MInt32* v) const { v[0] = row[stride * x + offset]; }
    static MInt32 gray(const MInt32* v) { return v[0]; }
};

struct Rgb24Reader {  // three bytes per pixel, blue first (0x201) or red first (0x204)
    bool blueFirst;
    static constexpr int kChannels = 3;
    void read(const MUInt8* row, MInt32 x, MInt32* v) const {
        const MUInt8* p = row + 3 * x;
        v[0] = p[0];
        v[1] = p[1];
        v[2] = p[2];
    }
    // v holds the bytes in memory order; the weights sum to 65537 (luma in 16.16).
    MInt32 gray(const MInt32* v) const {
        const MInt32 b = blueFirst ? v[0] : v[2], r = blueFirst ? v[2] : v[0];
        return (4730 * b + 46869 * v[1] + 13938 * r) >> 16;
    }
};

struct Rgb565Reader {  // one 16-bit word per pixel; `redLow`: the low five bits are red (0x101)
    bool redLow;
    static constexpr int kChannels = 3;
    void read(const MUInt8* row, MInt32 x, MInt32* v) const {
        MUInt16 p;
        std::memcpy(&p, row + 2 * x, 2);
        // Each field is widened to the 0..255 scale, the five-bit fields by 8 and the six-bit
        // green by 4, so full green reads 252.
        v[0] = (p & 31) * 8;
        v[1] = ((p >> 5) & 63) * 4;
        v[2] = (p >> 11) * 8;
    }
    MInt32 gray(const MInt32* v) const {
        // The weights sum to 1024 (luma in 10-bit fixed point); redLow decides whether red sits in
        // v[0] or v[2].
        return redLow ? (306 * v[0] + 601 * v[1] + 117 * v[2]) >> 10 : (117 * v[0] + 601 * v[1] + 306 * v[2]) >> 10;
    }
};

// A gray sum outside 0..255 is clamped rather than wrapped.
MUInt8 to_byte(MInt32 v) { return static_cast<MUInt8>(std::clamp(v, 0, 255)); }

// Horizontal then vertical 16.16 interpolation without a rounding term, as the trained patches
// were made.
inline MInt32 lerp16(MInt32 a, MInt32 b, MInt32 f) { return ((b - a) * f + a * 65536) >> 16; }

// Source position of destination pixel (c, r) relative to the window origin, in 16.16:
// X = ax + c·cX + r·rX, Y = ay + c·cY + r·rY. Orientation by orientation:
//   1: (c·sx, r·sy)   2: (r·sy, h − c·sx)   3: (w − r·sy, c·sx)   4: (w − c·sx, h − r·sy)
struct Walk {
    // Offsets, and per-column and per-row increments, in 16.16 source pixels relative to the
    // window; the caller adds the window origin.
    MInt64 ax = 0, cX = 0, rX = 0, ay = 0, cY = 0, rY = 0;
};

// Orientation 4 is also taken for any code other than 1..3. A turned start such as h << 16 begins
// at the window's far edge: orientation 2 starts column 0 at Y = h.
Walk make_walk(MInt32 orientation, MInt64 w, MInt64 h, MInt64 sx, MInt64 sy) {
    Walk k;
    switch (orientation) {
    case 1: k.cX = sx; k.rY = sy; break;
    case 2: k.rX = sy; k.ay = h << 16; k.cY = -sx; break;
    case 3: k.ax = w << 16; k.rX = -sy; k.cY = sx; break;
    default: k.ax = w << 16; k.cX = -sx; k.ay = h << 16; k.rY = -sy; break;
    }
    return k;
}

// Steps of the stretch: orientations 2 and 3 run the window's height along the patch's rows.
void steps(MInt32 orientation, MInt64 w, MInt64 h, MInt32 Dw, MInt32 Dh, MInt64& sx, MInt64& sy) {
    const bool turned = orientation == 2 || orientation == 3;
    // Step in 16.16 source pixels per patch pixel: orientation 1 with w = 60 and Dw = 80 gives sx
    // = 49152 (0.75). A zero destination side yields step 1 instead of a division by zero.
    sx = Dw > 0 ? ((turned ? h : w) * 65536) / Dw : 1;
    sy = Dh > 0 ? ((turned ? w : h) * 65536) / Dh : 1;
}

template <class Reader>
void stretch(const Reader& rd, const MUInt8* plane, MInt32 pitch, AfImage* dst, MInt32 x, MInt32 y, MInt32 w,
             MInt32 h, bool mirror, MInt32 orientation) {
    const MInt32 Dw = dst->width, Dh = dst->height;
    MInt64 sx, sy;
    steps(orientation, w, h, Dw, Dh, sx, sy);
    const Walk k = make_walk(orientation, w, h, sx, sy);
    constexpr int N = Reader::kChannels;
    for (MInt32 r = 0; r < Dh; ++r) {
        MUInt8* out = dst->data + static_cast<std::ptrdiff_t>(r) * dst->pitch;
        // Each row restarts from the walk's origin plus r row steps, and each column then adds the
        // column step, so there is no multiplication per pixel.
        MInt64 X = k.ax + r * k.rX, Y = k.ay + r * k.rY;
        for (MInt32 c = 0; c < Dw; ++c, X += k.cX, Y += k.cY) {
            // The integer part picks the top-left neighbour and the low 16 bits give the weight of
            // the next one.
            MInt32 x0 = x + static_cast<MInt32>(X >> 16), y0 = y + static_cast<MInt32>(Y >> 16);
            const MInt32 fx = static_cast<MInt32>(X & 0xFFFF), fy = static_cast<MInt32>(Y & 0xFFFF);
            MInt32 x1 = x0 + 1, y1 = y0 + 1;
            // When either the right or the lower neighbour would leave the window, all four reads
            // fall on (x0, y0) and the pixel takes that value unblended. For orientation 4 the
            // first column has x0 = x + w, one past the window, which is why the caller requires
            // that column to exist.
            if (y1 > y + h - 1 || x1 > x + w - 1) {
                x1 = x0;
                y1 = y0;
            }
            const MUInt8* row0 = plane + static_cast<std::ptrdiff_t>(y0) * pitch;
            const MUInt8* row1 = plane + static_cast<std::ptrdiff_t>(y1) * pitch;
            MInt32 p00[N], p10[N], p01[N], p11[N], v[N];
            rd.read(row0, x0, p00);
            rd.read(row0, x1, p10);
            rd.read(row1, x0, p01);
            rd.read(row1, x1, p11);
            for (int i = 0; i < N; ++i) {
                // The horizontal blends are masked to a byte before the vertical blend, as the
                // trained patches were made.
                const MInt32 top = lerp16(p00[i], p10[i], fx) & 0xFF;
                const MInt32 bottom = lerp16(p01[i], p11[i], fx) & 0xFF;
                v[i] = lerp16(top, bottom, fy);
            }
            // Mirroring only reverses where a row's pixels land; the sampling positions stay the
            // same.
            out[mirror ? Dw - 1 - c : c] = to_byte(rd.gray(v));
        }
    }
}

// The 32-bit BGRx stretch: positions relative to the window, the last column and row read with
// a full fraction from the pair before them, so nothing outside the window is touched.
void bgr32_stretch(MUInt8* dst, MInt32 dstPitch, MInt32 Dw, MInt32 Dh, const MUInt8* src, MInt32 srcPitch,
                   MInt32 winW, MInt32 winH, const MPOINT* origin, MInt32 orientation, bool mirror) {
    // Nothing is written for a null buffer or an empty destination or window.
    if (dst == nullptr || src == nullptr || Dw < 1 || Dh < 1 || winW < 1 || winH < 1) return;
    // A null origin puts the window at the source's top-left corner.
    const MInt32 ox = origin != nullptr ? origin->x : 0, oy = origin != nullptr ? origin->y : 0;
    MInt64 sx, sy;
    steps(orientation, winW, winH, Dw, Dh, sx, sy);
    const Walk k = make_walk(orientation, winW, winH, sx, sy);
    // Splits a 16.16 position into two neighbours and the weight of the second. Past size − 2 it
    // pins to the last pair with full weight on the last pixel: winW 60 and P = 60 << 16 give p0
    // 58, p1 59, f 65536, so the result is pixel 59 exactly. A size of 1 gives p0 = p1 = 0.
    auto pair = [](MInt64 P, MInt32 size, MInt32& p0, MInt32& p1, MInt32& f) {
        p0 = static_cast<MInt32>(P >> 16);
        f = static_cast<MInt32>(P & 0xFFFF);
        if (p0 > size - 2) {
            p0 = std::max(size - 2, 0);
            f = 65536;
        }
        p1 = std::min(p0 + 1, size - 1);
    };
    for (MInt32 r = 0; r < Dh; ++r) {
        MUInt8* out = dst + static_cast<std::ptrdiff_t>(r) * dstPitch;
        MInt64 X = k.ax + r * k.rX, Y = k.ay + r * k.rY;
        for (MInt32 c = 0; c < Dw; ++c, X += k.cX, Y += k.cY) {
            MInt32 x0, x1, fx, y0, y1, fy;
            pair(X, winW, x0, x1, fx);
            pair(Y, winH, y0, y1, fy);
            // The origin is added here, at four bytes per pixel, so x0 and y0 stay relative to the
            // window.
            const MUInt8* r0 = src + static_cast<std::ptrdiff_t>(oy + y0) * srcPitch + 4 * static_cast<std::ptrdiff_t>(ox);
            const MUInt8* r1 = src + static_cast<std::ptrdiff_t>(oy + y1) * srcPitch + 4 * static_cast<std::ptrdiff_t>(ox);
            MInt32 ch[3];
            for (int i = 0; i < 3; ++i) {
                const MInt32 top = lerp16(r0[4 * x0 + i], r0[4 * x1 + i], fx) & 0xFF;
                const MInt32 bottom = lerp16(r1[4 * x0 + i], r1[4 * x1 + i], fx) & 0xFF;
                ch[i] = lerp16(top, bottom, fy);
            }
            // Channels 0..2 are taken as blue, green and red and weighted as in the blue-first
            // 24-bit reader; the fourth byte is never read.
            out[mirror ? Dw - 1 - c : c] = to_byte((4730 * ch[0] + 46869 * ch[1] + 13938 * ch[2]) >> 16);
        }
    }
}

}  // namespace

// Eight entry points with one signature: the angle in each name maps to orientation 1, 2, 3 or 4
// (0, 90, 270, 180), and the MX ones mirror.
#define LUMELLE_BGR32_STRETCH(name, orientation, mirror)                                                       \
    void name(MUInt8* dst, MInt32 dstPitch, MInt32 dstW, MInt32 dstH, const MUInt8* src, MInt32 srcPitch,      \
              MInt32 winW, MInt32 winH, const MPOINT* origin) {                                                 \
        bgr32_stretch(dst, dstPitch, dstW, dstH, src, srcPitch, winW, winH, origin, orientation, mirror);      \
    }
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_0, 1, false)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_90, 2, false)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_270, 3, false)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_180, 4, false)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_MX_0, 1, true)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_MX_90, 2, true)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_MX_270, 3, true)
LUMELLE_BGR32_STRETCH(EMGLBGR32BiStretch_Gray_MX_180, 4, true)
#undef LUMELLE_BGR32_STRETCH

MInt32 ecl_afResizeColorTran(const AFD_OFFSCREEN* src, AfImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                             MInt32 mirror, MInt32 orientation) {
    // Returns 2 for a missing or empty buffer or a window that is negative or leaves the photo, 3
    // for a format without a reader, and 0 otherwise.
    if (src == nullptr || dst == nullptr) return 2;
    const MUInt32 format = src->u32PixelArrayFormat;
    if (!stretch_format_known(format)) return 3;
    if (orientation < 1 || orientation > 4) return 0;
    const MUInt8* plane = src->ppu8Plane[0];
    const MInt32 pitch = src->pi32Pitch[0];
    if (plane == nullptr || dst->data == nullptr || dst->width < 1 || dst->height < 1 || w < 1 || h < 1 || x < 0 ||
        y < 0)
        return 2;
    // The window, and the row below or column right of it that the turned codes reach.
    const MInt64 lastCol = static_cast<MInt64>(x) + w - 1 + (orientation == 3 || orientation == 4 ? 1 : 0);
    const MInt64 lastRow = static_cast<MInt64>(y) + h - 1 + (orientation == 2 || orientation == 4 ? 1 : 0);
    // With orientation 4, x = 10 and w = 60, the last column read is 70, so the photo must be at
    // least 71 wide. Only the far edges need this test, since x and y were already required
    // non-negative.
    if (lastCol >= src->i32Width || lastRow >= src->i32Height) return 2;
    const bool mx = mirror != 0;
    switch (format) {
    case ASFL_FMT_I420:
    case ASFL_FMT_GRAY:
    case ASFL_FMT_NV:
        stretch(ByteReader{1, 0}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_YUYV:
        stretch(ByteReader{2, 0}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_UYVY:
    case ASFL_FMT_VYUY:
        stretch(ByteReader{2, 1}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_BGR24:
        stretch(Rgb24Reader{true}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_RGB24:
        stretch(Rgb24Reader{false}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_RGB565:
        stretch(Rgb565Reader{true}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    case ASFL_FMT_BGR565:
        stretch(Rgb565Reader{false}, plane, pitch, dst, x, y, w, h, mx, orientation);
        break;
    // After stretch_format_known, BGRx32 is the only format that can reach here.
    default: {  // ASFL_FMT_BGRX32
        const MPOINT origin{x, y};
        bgr32_stretch(dst->data, dst->pitch, dst->width, dst->height, plane, pitch, w, h, &origin, orientation, mx);
        break;
    }
    }
    return 0;
}

namespace {

// A Q15 point is usable when its integer pixel and the pixels right of and below it lie inside the
// image, that is, when both integer parts are in 0..size − 2. The arithmetic shift keeps negative
// positions negative.
bool valid_q15(MInt64 fx, MInt64 fy, MInt32 width, MInt32 height) {
    const MInt64 xi = fx >> 15, yi = fy >> 15;
    return xi >= 0 && xi <= width - 2 && yi >= 0 && yi <= height - 2;
}

// Gray value of one source pixel for the rotated patch, taken before interpolation.
struct RotatedReader {
    MUInt32 format;
    const MUInt8* plane;
    MInt32 pitch;
    // y is 64-bit, so the row offset is computed without 32-bit overflow.
    MInt32 operator()(MInt64 x, MInt64 y) const {
        const MUInt8* row = plane + y * pitch;
        switch (format) {
        case ASFL_FMT_YUYV: return row[2 * x];
        // The RGB weights sum to 32768, giving luma in Q15. YUYV reads each pixel's Y byte, and
        // the gray formats read the byte itself.
        case ASFL_FMT_BGR24: return (2365 * row[3 * x] + 23434 * row[3 * x + 1] + 6969 * row[3 * x + 2]) >> 15;
        case ASFL_FMT_RGB24: return (2365 * row[3 * x + 2] + 23434 * row[3 * x + 1] + 6969 * row[3 * x]) >> 15;
        default: return row[x];
        }
    }
};

}  // namespace

// Steps from (x, y) by (+dx, −dy) in Q15 and returns the first step count, 1..n, that lands on a
// usable point, or n + 1 when none does.
MInt32 ecl_FindStartX(MInt64 x, MInt64 y, MInt32 dx, MInt32 dy, MInt32 n, MInt32 width, MInt32 height) {
    for (MInt32 i = 1; i <= n; ++i) {
        x += dx;
        y -= dy;
        if (valid_q15(x, y, width, height)) return i;
    }
    return n + 1;
}

MInt32 ecl_FindEndX(MInt64 x, MInt64 y, MInt32 dx, MInt32 dy, MInt32 start, MInt32 patchWidth, MInt32 width,
                    MInt32 height) {
    // Steps back by (−dx, +dy) while i counts down from patchWidth − 2 and returns the first i
    // whose point is usable, or start − 1 when none is found down to start.
    for (MInt32 i = patchWidth - 2; i >= start; --i) {
        x -= dx;
        y += dy;
        if (valid_q15(x, y, width, height)) return i;
    }
    return start - 1;
}

MInt32 ecl_RotatedFacePatch(const AFD_OFFSCREEN* src, const MRECT& face, float theta, AfImage* dst,
                            MInt32* spanStart, MInt32* spanEnd, RotatedMap* map) {
    // The destination must hold at least N × N, and only its top-left N × N is written.
    constexpr MInt32 N = kRotatedSide;
    if (src == nullptr || dst == nullptr || spanStart == nullptr || spanEnd == nullptr || map == nullptr) return 2;
    if (dst->data == nullptr || dst->width < N || dst->height < N) return 2;
    if (!rotated_format_known(src->u32PixelArrayFormat)) return 3;
    const MInt32 Wp = src->i32Width, Hp = src->i32Height;
    if (src->ppu8Plane[0] == nullptr || Wp < 2 || Hp < 2) return 2;

    // Top corners of the face box turned by θ about its centre.
    const MInt32 cx = (face.left + face.right) / 2, cy = (face.top + face.bottom) / 2;
    const double W = face.right - face.left, H = face.bottom - face.top;
    const double c = std::cos(static_cast<double>(theta)), s = std::sin(static_cast<double>(theta));
    auto clampx = [Wp](double v) { const MInt64 t = static_cast<MInt64>(v); return t < 0 ? 0 : std::min<MInt64>(t, Wp - 1); };
    auto clampy = [Hp](double v) { const MInt64 t = static_cast<MInt64>(v); return t < 0 ? 0 : std::min<MInt64>(t, Hp - 1); };
    // In image coordinates with y down, (x0, y0) is the box's top-left corner turned by θ and (x1,
    // y1) its top-right corner, each clamped into the photo. At θ = 0 they are (cx − W/2, cy −
    // H/2) and (cx + W/2, cy − H/2).
    const MInt64 x0 = clampx(cx - W / 2 * c - H / 2 * s + 0.5);
    const MInt64 y0 = clampy(cy + W / 2 * s - H / 2 * c + 0.5);
    const MInt64 x1 = clampx(cx + W / 2 * c - H / 2 * s + 0.5);
    const MInt64 y1 = clampy(cy - W / 2 * s - H / 2 * c + 0.5);

    const float cf = std::cos(theta), sf = std::sin(theta);
    // cos and sin in Q15, rounded to the nearest step.
    const MInt32 C = static_cast<MInt32>(32768.0f * cf + 0.5f);
    const MInt32 S = static_cast<MInt32>(32768.0f * sf + 0.5f);
    // Projects the top edge (x1 − x0, y0 − y1) onto the turned x axis and divides by N, giving
    // source pixels per patch pixel. At θ = 0 this is (x1 − x0) / N.
    const float scale = static_cast<float>((static_cast<double>(x1 - x0) * C + static_cast<double>(y0 - y1) * S) /
                                           (static_cast<double>(N) * 32768.0));
    map->scale = scale;
    // dx and dy are cos·scale and sin·scale in Q15; map keeps them with the Q15 origin used below.
    map->dx = static_cast<MInt32>(32768.0f * (cf * scale));
    map->dy = static_cast<MInt32>(32768.0f * (sf * scale));
    map->x0 = x0 << 15;
    map->y0 = y0 << 15;
    const MInt64 dx = map->dx, dy = map->dy;

    // One patch column moves (cos, −sin)·scale in the photo and one patch row moves (sin,
    // cos)·scale, so row 0 runs along the turned top edge from (x0, y0).
    auto fxAt = [&](MInt64 u, MInt64 v) { return map->x0 + u * dx + v * dy; };
    auto fyAt = [&](MInt64 u, MInt64 v) { return map->y0 - u * dy + v * dx; };
    auto valid = [&](MInt64 u, MInt64 v) { return valid_q15(fxAt(u, v), fyAt(u, v), Wp, Hp); };

    // Each row's valid pixels form one span (the valid area is convex); find it once per row so
    // that the sampling loop needs no bounds test.
    const bool leftValid = valid(0, 0) && valid(0, N - 1);
    const bool rightValid = valid(N - 1, 0) && valid(N - 1, N - 1);
    for (MInt32 v = 0; v < N; ++v) {
        MInt32 start = 0, end = N - 1;
        if (!leftValid) {
            start = N;
            for (MInt32 u = 0; u < N; ++u) {
                if (valid(u, v)) {
                    start = u;
                    break;
                }
            }
        }
        if (!rightValid) {
            // A row with no usable point ends up with start = N and end = N − 1, so the sampling
            // loop skips it.
            end = start - 1;
            for (MInt32 u = N - 1; u >= start; --u) {
                if (valid(u, v)) {
                    end = u;
                    break;
                }
            }
        }
        spanStart[v] = start;
        spanEnd[v] = end;
    }

    const RotatedReader g{src->u32PixelArrayFormat, src->ppu8Plane[0], src->pi32Pitch[0]};
    for (MInt32 v = 0; v < N; ++v) {
        MUInt8* out = dst->data + static_cast<std::ptrdiff_t>(v) * dst->pitch;
        // Pixels outside the row's span stay white.
        std::memset(out, 255, static_cast<std::size_t>(N));
        for (MInt32 u = spanStart[v]; u <= spanEnd[v]; ++u) {
            const MInt64 fx = fxAt(u, v), fy = fyAt(u, v);
            const MInt64 xi = fx >> 15, yi = fy >> 15;
            // The weights are the point's Q15 fractions. Their products are shifted back to Q15,
            // and the sum is rounded by adding half before the final shift, so a point exactly on
            // a pixel gives that pixel's value alone.
            const MInt64 wx1 = fx - xi * 32768, wx0 = 32768 - wx1;
            const MInt64 wy1 = fy - yi * 32768, wy0 = 32768 - wy1;
            const MInt64 sum = g(xi, yi) * ((wx0 * wy0) >> 15) + g(xi + 1, yi) * ((wx1 * wy0) >> 15) +
                               g(xi, yi + 1) * ((wx0 * wy1) >> 15) + g(xi + 1, yi + 1) * ((wx1 * wy1) >> 15);
            out[u] = to_byte(static_cast<MInt32>((sum + 16384) >> 15));
        }
    }
    return 0;
}

}  // namespace lumelle::eyes
