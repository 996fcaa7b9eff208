// The engine's image library: interior images in every YUV and RGB layout it knows, pixel access,
// resizing and drawing, and the rectangle and bounding-box helpers. Masks and area masks live in
// mask.cpp.
#include "makeup/afm_internal.h"

#include "imagekit/integral.h"
#include "imagekit/mask.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Plane geometry of an interior code: plane count, luma and chroma row bytes and rows.
struct Geometry {
    // Chroma planes share one size: wc, hc and pitchc describe every plane after plane 0.
    MInt32 planes = 0;
    MInt32 w0 = 0, h0 = 0;    // plane 0 row bytes and rows
    MInt32 wc = 0, hc = 0;    // other planes
    MInt32 pitch0 = 0, pitchc = 0;
    // afmImgCpyEx divides window coordinates by these ratios when it copies planes after the
    // first.
    MInt32 xRatio = 1, yRatio = 1;  // luma size over chroma size (planar)
    MInt32 pixelBytes = 1;    // bytes a pixel advances plane 0 (packed layouts)
};

// Returns false for a packed code whose variant has no known pixel size. Example: packed variant
// 0x00 with 3 channels of 1 byte and width 5 gives pixelBytes 3 and w0 15, and pitch0 is
// afmAlign4(15).
bool geometry(MUInt32 code, MInt32 width, MInt32 height, Geometry& g) {
    const MUInt32 v = afmFmtVariant(code);
    const MInt32 bytes = std::max(afmFmtBytes(code), 1);
    if (!afmFmtPlanar(code)) {
        g.planes = 1;
        g.h0 = height;
        if (v == 0x00) {
            g.pixelBytes = afmFmtChannels(code) * bytes;
        } else if (v == 0x01 || (v >= 0x21 && v <= 0x26)) {
            g.pixelBytes = 2 * bytes;
        } else {
            return false;
        }
        g.w0 = g.pixelBytes * width;
        g.pitch0 = afmAlign4(g.w0);
        return true;
    }
    // sub rounds the luma width up to even, and half also rounds the height. Example: variant 0x40
    // at 7x5 gives w0 8, h0 6, wc 4, hc 3.
    const bool sub = v == 0x20 || v == 0x26 || v == 0x40 || v == 0x41 || v == 0x42;
    const bool half = v == 0x40 || v == 0x41 || v == 0x42;
    g.w0 = sub ? (width + 1) & ~1 : width;
    g.h0 = half ? (height + 1) & ~1 : height;
    // Variants 0x26, 0x41 and 0x42 override this count with two planes whose chroma rows are as
    // wide as luma rows, so U and V share one plane.
    g.planes = afmFmtChannels(code);
    switch (v) {
        case 0x20: g.wc = g.w0 / 2, g.hc = g.h0, g.xRatio = 2; break;
        case 0x26: g.wc = g.w0, g.hc = g.h0, g.planes = 2; break;
        case 0x40: g.wc = g.w0 / 2, g.hc = g.h0 / 2, g.xRatio = 2, g.yRatio = 2; break;
        case 0x41:
        case 0x42: g.wc = g.w0, g.hc = g.h0 / 2, g.planes = 2, g.yRatio = 2; break;
        // Other planar variants keep chroma at the unrounded image size.
        default: g.wc = width, g.hc = height; break;
    }
    // Scaling by sample bytes comes after the halving, so the ratios above are in samples, not
    // bytes.
    g.w0 *= bytes, g.wc *= bytes;
    g.pitch0 = afmAlign4(g.w0);
    g.pitchc = afmAlign4(g.wc);
    // A planar code that reports zero channels is rejected here.
    return g.planes >= 1;
}

// The ptrdiff_t cast makes y * pitch pointer-sized before the multiply, so tall images do not
// overflow int.
MByte* rowOf(MByte* plane, MInt32 pitch, MInt32 y) { return plane + static_cast<std::ptrdiff_t>(y) * pitch; }

// Addresses of the Y (first), U (second) and V (third) bytes of pixel (x, y); null when the code
// has no pixel access or the pixel lies outside.
struct Places {
    MByte* c[3] = {nullptr, nullptr, nullptr};
    bool grey = false;
};

// q is the start of the 4-byte group that holds the pair containing x. Example: YUYV with x=5
// gives q=8, so Y is at byte 10, U at 9 and V at 11.
Places places(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y, bool reading) {
    Places p;
    if (img == nullptr || x < 0 || y < 0 || x >= img->i32Width || y >= img->i32Height) return p;
    MByte* const* pl = img->ppu8Plane;
    const MInt32* pt = img->pi32Pitch;
    if (pl[0] == nullptr) return p;
    MByte* r0 = rowOf(pl[0], pt[0], y);
    const MInt32 q = 4 * (x / 2);
    switch (img->u32PixelArrayFormat) {
        case kAfmYUYV: p.c[0] = r0 + 2 * x, p.c[1] = r0 + q + 1, p.c[2] = r0 + q + 3; return p;
        case kAfmUYVY: p.c[0] = r0 + 2 * x + 1, p.c[1] = r0 + q, p.c[2] = r0 + q + 2; return p;
        case kAfmY8U4V4: {
            // Each 16-byte group holds 8 pixels: 8 Y bytes, then 4 U and 4 V, each chroma byte
            // shared by two pixels. Example: x=10 uses the group at 16, with Y at 18, U at 25 and
            // V at 29.
            MByte* g = r0 + 16 * (x / 8);
            p.c[0] = g + x % 8, p.c[1] = g + 8 + (x % 8) / 2, p.c[2] = g + 12 + (x % 8) / 2;
            return p;
        }
        case kAfmYYUV: p.c[0] = r0 + q + x % 2, p.c[1] = r0 + q + 2, p.c[2] = r0 + q + 3; return p;
        // The odd pixel's Y comes first in the group (q) and the even pixel's at q+2, with U at
        // q+1 and V at q+3.
        case kAfmY1VY0U: p.c[0] = r0 + q + 2 - 2 * (x % 2), p.c[1] = r0 + q + 3, p.c[2] = r0 + q + 1; return p;
        case kAfmYUV:
        case kAfmBGR:
        case kAfmRGB:
        case 0x00400013:
        // The three bytes are returned in memory order, so for kAfmBGR the first stored byte
        // becomes the top byte of afmImgGetPixel's packed value.
        case 0x00800013: p.c[0] = r0 + 3 * x, p.c[1] = r0 + 3 * x + 1, p.c[2] = r0 + 3 * x + 2; return p;
        case kAfmGray: p.c[0] = r0 + x, p.grey = true; return p;
        default: break;
    }
    // A planar code lacking its second plane returns no address even though r0 is valid, so
    // callers treat the pixel as absent.
    if (pl[1] == nullptr) return p;
    MByte* c1;
    switch (img->u32PixelArrayFormat) {
        // This code is addressable only when reading; writes get an empty Places, and
        // afmImgSetPixel also refuses it before calling here.
        case 0x10400013:
            if (!reading) return p;
            [[fallthrough]];
        case kAfmYUV444P:
            if (pl[2] == nullptr) return p;
            p.c[0] = r0 + x, p.c[1] = rowOf(pl[1], pt[1], y) + x, p.c[2] = rowOf(pl[2], pt[2], y) + x;
            return p;
        case kAfmYUV422P:
            if (pl[2] == nullptr) return p;
            p.c[0] = r0 + x, p.c[1] = rowOf(pl[1], pt[1], y) + x / 2, p.c[2] = rowOf(pl[2], pt[2], y) + x / 2;
            return p;
        // Semi-planar 4:2:2 keeps one chroma row per luma row with interleaved pairs, so 2*(x/2)
        // is the pair start.
        case kAfmYUV422SP:
            c1 = rowOf(pl[1], pt[1], y) + 2 * (x / 2);
            p.c[0] = r0 + x, p.c[1] = c1, p.c[2] = c1 + 1;
            return p;
        case kAfmI420:
            if (pl[2] == nullptr) return p;
            // Chroma is halved both ways: pixel (5,3) reads chroma row 1, column 2.
            p.c[0] = r0 + x, p.c[1] = rowOf(pl[1], pt[1], y / 2) + x / 2, p.c[2] = rowOf(pl[2], pt[2], y / 2) + x / 2;
            return p;
        case kAfmNV12:
            c1 = rowOf(pl[1], pt[1], y / 2) + 2 * (x / 2);
            p.c[0] = r0 + x, p.c[1] = c1, p.c[2] = c1 + 1;
            return p;
        case kAfmNV21:
            c1 = rowOf(pl[1], pt[1], y / 2) + 2 * (x / 2);
            // Same layout as NV12 with the order swapped: V is the first byte of each pair.
            p.c[0] = r0 + x, p.c[1] = c1 + 1, p.c[2] = c1;
            return p;
        default: return p;
    }
}

}  // namespace

// One buffer holds plane 0 followed by every chroma plane back to back, each with pitchc and hc
// rows. Example: variant 0x40 with 3 channels at 7x5 needs pitch0*6 + 2*pitchc*3 bytes. On failure
// *img is left untouched.
MRESULT afmImgCreate(MHandle mem, AFM_OFFSCREEN* img, MUInt32 code, MInt32 width, MInt32 height) {
    if (img == nullptr || width <= 0 || height <= 0) return AFM_ERR_ARGUMENT;
    Geometry g;
    if (!geometry(code, width, height, g)) return AFM_ERR_FORMAT;
    const std::size_t bytes0 = static_cast<std::size_t>(g.pitch0) * static_cast<std::size_t>(g.h0);
    const std::size_t bytesC = static_cast<std::size_t>(g.pitchc) * static_cast<std::size_t>(g.hc);
    const std::size_t total = bytes0 + (g.planes < 2 ? 0 : bytesC * static_cast<std::size_t>(g.planes - 1));
    auto* buffer = static_cast<MByte*>(MMemAlloc(mem, total));
    if (buffer == nullptr) return AFM_ERR_MEMORY;
    *img = AFM_OFFSCREEN{};
    img->u32PixelArrayFormat = code;
    img->i32Width = width;
    img->i32Height = height;
    img->ppu8Plane[0] = buffer;
    img->pi32Pitch[0] = g.pitch0;
    for (MInt32 i = 1; i < std::min(g.planes, 4); ++i) {
        img->ppu8Plane[i] = buffer + bytes0 + bytesC * static_cast<std::size_t>(i - 1);
        img->pi32Pitch[i] = g.pitchc;
    }
    return AFM_OK;
}

// Only plane 0 is freed, because afmImgCreate placed all planes inside that one allocation; other
// plane pointers are left as they were.
MVoid afmImgRelease(MHandle mem, AFM_OFFSCREEN* img) {
    if (img == nullptr || img->ppu8Plane[0] == nullptr) return;
    MMemFree(mem, img->ppu8Plane[0]);
    img->ppu8Plane[0] = nullptr;
}

// Both images must share a format; the window is in pixels of plane 0. Passing the same object for
// source and destination returns AFM_OK without copying.
MRESULT afmImgCpyEx(const AFM_OFFSCREEN* src, MInt32 sx, MInt32 sy, AFM_OFFSCREEN* dst, MInt32 dx, MInt32 dy,
                    MInt32 width, MInt32 height) {
    if (src == nullptr || dst == nullptr) return AFM_ERR_ARGUMENT;
    if (src == dst) return AFM_OK;
    if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
    Geometry g;
    // The clamped size only serves to get ratios and pixel bytes; copy extents come from each
    // image's own size and pitches.
    if (!geometry(src->u32PixelArrayFormat, std::max(src->i32Width, 1), std::max(src->i32Height, 1), g))
        return AFM_ERR_FORMAT;
    // Clip the window to both images, so nothing is read or written outside them.
    const MInt32 cl = std::max({0, -sx, -dx}), ct = std::max({0, -sy, -dy});
    const MInt32 cr = std::min({width, src->i32Width - sx, dst->i32Width - dx});
    const MInt32 cb = std::min({height, src->i32Height - sy, dst->i32Height - dy});
    // Example: sx=-3, dx=2, width 10, source width 8, destination width 9 gives cl=3 and
    // cr=min(10, 11, 7)=7, so 4 columns are copied from sx=0 to dx=5.
    if (cr <= cl || cb <= ct) return AFM_OK;
    sx += cl, dx += cl, sy += ct, dy += ct;
    width = cr - cl, height = cb - ct;
    // Packed layouts with two samples per pixel share chroma across a pixel pair, so their copies
    // are widened to whole pairs below.
    const bool pairs = g.pixelBytes == 2 * std::max(afmFmtBytes(src->u32PixelArrayFormat), 1) &&
                       !afmFmtPlanar(src->u32PixelArrayFormat);
    for (MInt32 i = 0; i < std::min(g.planes, 4); ++i) {
        if (src->ppu8Plane[i] == nullptr || dst->ppu8Plane[i] == nullptr) return AFM_ERR_INTERNAL;
        MInt32 bx = 1, by = 1, px = g.pixelBytes;
        if (afmFmtPlanar(src->u32PixelArrayFormat)) {
            px = std::max(afmFmtBytes(src->u32PixelArrayFormat), 1);
            if (i > 0) {
                bx = g.xRatio, by = g.yRatio;
                // When chroma rows are as wide as luma rows and the low nibble of the variant is
                // nonzero, columns are not divided.
                if (g.wc == g.w0 && (afmFmtVariant(src->u32PixelArrayFormat) & 0x0F) != 0) bx = 1;
            }
        }
        // Example: for variant 0x40 chroma, a window at (5,3) of size 6x4 maps to plane position
        // (2,1) and size 3x2.
        MInt32 x0 = sx / bx, y0 = sy / by, x1 = dx / bx, y1 = dy / by, w = width / bx, h = height / by;
        if (pairs) x0 &= ~1, x1 &= ~1, w = (w + 1) & ~1;  // packed 4:2:2: whole pairs
        // w becomes a byte count, limited to the row bytes left in each plane's pitch after the
        // start column.
        w = std::min(w * px, std::min(src->pi32Pitch[i] - x0 * px, dst->pi32Pitch[i] - x1 * px));
        // Chroma rows are rounded up: an image 5 rows high with by=2 has 3 chroma rows.
        const MInt32 planeRows = i == 0 ? src->i32Height : (src->i32Height + by - 1) / by;
        h = std::min(h, std::min(planeRows - y0, (i == 0 ? dst->i32Height : (dst->i32Height + by - 1) / by) - y1));
        if (w <= 0 || h <= 0) continue;
        // Copies h rows of w bytes, each advancing by its own image's pitch.
        afmJImgMemCpy(rowOf(dst->ppu8Plane[i], dst->pi32Pitch[i], y1) + x1 * px, dst->pi32Pitch[i],
                      rowOf(src->ppu8Plane[i], src->pi32Pitch[i], y0) + x0 * px, src->pi32Pitch[i], w, h);
    }
    return AFM_OK;
}

// A whole-image copy; afmImgCpyEx clips it to the destination's size.
MRESULT afmImgCpy(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr) return AFM_ERR_ARGUMENT;
    if (src == dst) return AFM_OK;
    if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
    return afmImgCpyEx(src, 0, 0, dst, 0, 0, src->i32Width, src->i32Height);
}

// Moves each plane pointer so that pixel (x,y) becomes the new origin; width, height and pitches
// are not changed.
MVoid afmImgOffset(AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    if (img == nullptr) return;
    const MUInt32 code = img->u32PixelArrayFormat;
    const MInt32 bytes = std::max(afmFmtBytes(code), 1);
    const MUInt32 v = afmFmtVariant(code);
    MInt32 px = 1;
    // Packed variant 0x00 advances 3 samples per pixel and every other packed variant 2.
    if (!afmFmtPlanar(code)) px = v == 0x00 ? 3 : 2;
    img->ppu8Plane[0] += (static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + x * px) * bytes;
    if (!afmFmtPlanar(code)) return;
    const bool halfRows = v == 0x40 || v == 0x41 || v == 0x42;
    const bool interleaved = v == 0x26 || v == 0x41 || v == 0x42;
    // Interleaved chroma planes hold a U,V pair per two luma columns, so the byte offset stays x;
    // variants 0x20 and 0x40 halve it.
    const MInt32 cx = interleaved ? x : ((v == 0x20 || v == 0x40) ? x / 2 : x);
    const MInt32 cy = halfRows ? y / 2 : y;
    for (int i = 1; i < 4; ++i)
        if (img->ppu8Plane[i] != nullptr)
            img->ppu8Plane[i] += (static_cast<std::ptrdiff_t>(cy) * img->pi32Pitch[i] + cx) * bytes;
}

// YUYV-only form of the offset: two bytes per pixel. Any other code is left untouched.
MVoid afmImgOffset_YUYV(AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    if (img == nullptr || img->u32PixelArrayFormat != kAfmYUYV) return;
    img->ppu8Plane[0] += static_cast<std::ptrdiff_t>(y) * img->pi32Pitch[0] + 2 * x;
}

// Fills every byte of each plane, row padding included. Packed images fill height*pitch0 bytes of
// plane 0.
MVoid afmImgSet(AFM_OFFSCREEN* img, MByte value) {
    if (img == nullptr) return;
    const MUInt32 v = afmFmtVariant(img->u32PixelArrayFormat);
    if (!afmFmtPlanar(img->u32PixelArrayFormat)) {
        if (img->ppu8Plane[0] != nullptr)
            MMemSet(img->ppu8Plane[0], value, static_cast<std::size_t>(img->i32Height) * img->pi32Pitch[0]);
        return;
    }
    const bool halfRows = v == 0x40 || v == 0x41 || v == 0x42;
    for (int i = 0; i < 4; ++i) {
        if (img->ppu8Plane[i] == nullptr) continue;
        // Variants whose chroma is halved vertically fill height/2 rows of each chroma plane.
        const MInt32 rows = (i > 0 && halfRows) ? img->i32Height / 2 : img->i32Height;
        MMemSet(img->ppu8Plane[i], value, static_cast<std::size_t>(rows) * img->pi32Pitch[i]);
    }
}

// Packs the three components as c0<<16 | c1<<8 | c2, and grey pixels get 0x80 in both lower bytes.
// Outside or unsupported pixels return 0, which a real pixel with all components zero also yields.
MUInt32 afmImgGetPixel(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    const Places p = places(img, x, y, true);
    if (p.c[0] == nullptr) return 0;
    if (p.grey) return (MUInt32{*p.c[0]} << 16) | 0x8080u;
    return (MUInt32{*p.c[0]} << 16) | (MUInt32{*p.c[1]} << 8) | *p.c[2];
}

// Writes the top, middle and low byte of value to the three components; grey images take only the
// top byte. In layouts where chroma is shared, writing one pixel also changes the chroma its
// neighbours read.
MVoid afmImgSetPixel(AFM_OFFSCREEN* img, MInt32 x, MInt32 y, MUInt32 value) {
    if (img == nullptr || img->u32PixelArrayFormat == 0x10400013) return;
    const Places p = places(img, x, y, false);
    if (p.c[0] == nullptr) return;
    *p.c[0] = static_cast<MByte>(value >> 16);
    if (p.grey) return;
    *p.c[1] = static_cast<MByte>(value >> 8);
    *p.c[2] = static_cast<MByte>(value);
}

// Returns 0 for any image that is not kAfmYUYV.
MUInt32 afmImgGetPixel_YUYV(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    return img != nullptr && img->u32PixelArrayFormat == kAfmYUYV ? afmImgGetPixel(img, x, y) : 0;
}

MVoid afmImgSetPixel_YUYV(AFM_OFFSCREEN* img, MInt32 x, MInt32 y, MUInt32 value) {
    if (img != nullptr && img->u32PixelArrayFormat == kAfmYUYV) afmImgSetPixel(img, x, y, value);
}

// Only planar codes, kAfmYUV and packed codes of family 2 yield the first component; every other
// code returns 0.
MInt32 afmImgGetY(const AFM_OFFSCREEN* img, MInt32 x, MInt32 y) {
    if (img == nullptr) return 0;
    const MUInt32 code = img->u32PixelArrayFormat;
    const bool luma = afmFmtPlanar(code) || code == kAfmYUV || (!afmFmtPlanar(code) && afmFmtFamily(code) == 2);
    if (!luma) return 0;
    const Places p = places(img, x, y, true);
    return p.c[0] != nullptr ? *p.c[0] : 0;
}

MVoid afmImgRect(MRECT* out, MInt32 width, MInt32 height) {
    if (out != nullptr) *out = {0, 0, width, height};
}

// Works on one byte per pixel. Equal sizes are a plain copy, and method 0 is nearest-neighbour at
// any scale. Methods 1 and 3 run only when both axes shrink; any other case leaves dst unwritten.
MVoid afmGrayResize(const MByte* src, MInt32 srcPitch, MInt32 sw, MInt32 sh, MByte* dst, MInt32 dstPitch, MInt32 dw,
                    MInt32 dh, MInt32 method) {
    if (src == nullptr || dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    auto s = [&](MInt32 x, MInt32 y) { return src[static_cast<std::ptrdiff_t>(y) * srcPitch + x]; };
    auto d = [&](MInt32 x, MInt32 y) -> MByte& { return dst[static_cast<std::ptrdiff_t>(y) * dstPitch + x]; };
    if (sw == dw && sh == dh) {
        afmJImgMemCpy(dst, dstPitch, src, srcPitch, sw, sh);
        return;
    }
    const bool reduce = sw >= dw && sh >= dh;
    if (method == 0) {
        for (MInt32 y = 0; y < dh; ++y)
            for (MInt32 x = 0; x < dw; ++x)
                d(x, y) = s(static_cast<MInt32>(MInt64{x} * sw / dw), static_cast<MInt32>(MInt64{y} * sh / dh));
        return;
    }
    if (!reduce) return;
    if (method == 3) {
        // Box average over integer fx-by-fy blocks. Source columns and rows past dw*fx and dh*fy
        // are not read.
        const MInt32 fx = sw / dw, fy = sh / dh, n = fx * fy;
        if (n == 0) return;
        // r is 2^23/n rounded, so the multiply and shift divide by n. Example: n=4 gives r=2^21,
        // and a sum of 400 maps to 100.
        const MUInt32 r = static_cast<MUInt32>((n / 2 + (1 << 23)) / n);
        for (MInt32 y = 0; y < dh; ++y)
            for (MInt32 x = 0; x < dw; ++x) {
                MUInt32 sum = 0;
                for (MInt32 j = 0; j < fy; ++j)
                    for (MInt32 i = 0; i < fx; ++i) sum += s(x * fx + i, y * fy + j);
                d(x, y) = static_cast<MByte>((MUInt64{sum} * r) >> 23);
            }
    } else if (method == 1) {
        for (MInt32 y = 0; y < dh; ++y) {
            const MInt32 ys = static_cast<MInt32>(MInt64{y} * sh / dh);
            const MInt32 ye = std::min(static_cast<MInt32>(MInt64{y + 1} * sh / dh), sh);
            for (MInt32 x = 0; x < dw; ++x) {
                const MInt32 xs = static_cast<MInt32>(MInt64{x} * sw / dw);
                const MInt32 xe = std::min(static_cast<MInt32>(MInt64{x + 1} * sw / dw), sw);
                MInt32 m = 0;
                for (MInt32 j = ys; j < ye; ++j)
                    for (MInt32 i = xs; i < xe; ++i) m = std::max<MInt32>(m, s(i, j));
                const MInt32 c = s(std::min((xs + xe) / 2, sw - 1), std::min((ys + ye) / 2, sh - 1));
                d(x, y) = static_cast<MByte>((c + m) >> 1);
            }
        }
    }
}

// Gray to gray goes to afmGrayResize. Otherwise a shrink on both axes uses the YUYV fast path or
// nearest-neighbour; growth on either axis uses bilinear blocks.
MVoid afmImgResize(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst, MInt32 method) {
    if (src == nullptr || dst == nullptr) return;
    const MInt32 sw = src->i32Width, sh = src->i32Height, dw = dst->i32Width, dh = dst->i32Height;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    if (src->u32PixelArrayFormat == kAfmGray && dst->u32PixelArrayFormat == kAfmGray) {
        afmGrayResize(src->ppu8Plane[0], src->pi32Pitch[0], sw, sh, dst->ppu8Plane[0], dst->pi32Pitch[0], dw, dh, method);
        return;
    }
    if (dw <= sw && dh <= sh) {
        if (dst->u32PixelArrayFormat == kAfmBGR && src->u32PixelArrayFormat == kAfmBGR && method == 3) return;
        if (dst->u32PixelArrayFormat == kAfmYUYV && src->u32PixelArrayFormat == kAfmYUYV && method == 0) {
            // 16.16 steps; each output pair takes Y0 from position a and Y1, U, V from a + step.
            const MInt32 ystep = static_cast<MInt32>((MInt64{sh} << 16) / dh);
            // Example: sw 640, dw 320 gives xstep 2<<16; for k=1, pa=4 and pb=6, so Y0 comes from
            // pixel 4 and Y1, U and V from pixel 6's group at bytes 12 to 15.
            const MInt32 xstep = static_cast<MInt32>((MInt64{sw} << 16) / dw);
            MInt64 yacc = 0;
            for (MInt32 r = 0; r < dh; ++r, yacc += ystep) {
                const MByte* srow = rowOf(src->ppu8Plane[0], src->pi32Pitch[0], static_cast<MInt32>(yacc >> 16));
                MByte* drow = rowOf(dst->ppu8Plane[0], dst->pi32Pitch[0], r);
                // Only whole output pairs are written, so with an odd dw the last column is left
                // as it was.
                for (MInt32 k = 0; k < dw / 2; ++k) {
                    const MInt64 a = MInt64{2 * k} * xstep, b = a + xstep;
                    const MInt32 pa = static_cast<MInt32>(a >> 16), pb = static_cast<MInt32>(b >> 16);
                    drow[4 * k] = srow[2 * pa];
                    drow[4 * k + 2] = srow[2 * pb];
                    drow[4 * k + 1] = srow[4 * (pb / 2) + 1];
                    drow[4 * k + 3] = srow[4 * (pb / 2) + 3];
                }
            }
            return;
        }
        // Nearest-neighbour through the packed pixel value, so the source and destination formats
        // may differ as long as both have pixel access.
        for (MInt32 y = 0; y < dh; ++y)
            for (MInt32 x = 0; x < dw; ++x)
                afmImgSetPixel(dst, x, y,
                               afmImgGetPixel(src, static_cast<MInt32>(MInt64{x} * sw / dw),
                                              static_cast<MInt32>(MInt64{y} * sh / dh)));
        return;
    }
    // Enlargement: bilinear fill of each source cell's block of destination pixels.
    for (MInt32 y = 0; y < sh; ++y) {
        const MInt32 y1 = std::min(y + 1, sh - 1);
        // Source row y fills destination rows [by0,by1). Example: sh 2, dh 5 gives rows 0 to 1 for
        // y=0 and rows 2 to 4 for y=1.
        const MInt32 by0 = static_cast<MInt32>(MInt64{y} * dh / sh), by1 = static_cast<MInt32>(MInt64{y + 1} * dh / sh);
        const MInt32 bh = by1 - by0;
        for (MInt32 x = 0; x < sw; ++x) {
            // The last column and row clamp to themselves, so the far edge blends with its own
            // value.
            const MInt32 x1 = std::min(x + 1, sw - 1);
            const MInt32 bx0 = static_cast<MInt32>(MInt64{x} * dw / sw), bx1 = static_cast<MInt32>(MInt64{x + 1} * dw / sw);
            const MInt32 bw = bx1 - bx0;
            // When the destination is smaller on this axis, some source cells map to empty blocks
            // and are skipped.
            if (bw <= 0 || bh <= 0) continue;
            const MUInt32 q00 = afmImgGetPixel(src, x, y), q10 = afmImgGetPixel(src, x1, y);
            const MUInt32 q01 = afmImgGetPixel(src, x, y1), q11 = afmImgGetPixel(src, x1, y1);
            for (MInt32 j = 0; j < bh; ++j)
                for (MInt32 i = 0; i < bw; ++i) {
                    MUInt32 out = 0;
                    // Interpolates the three packed bytes separately, at shifts 16, 8 and 0.
                    for (int sh8 = 16; sh8 >= 0; sh8 -= 8) {
                        const MInt64 p00 = (q00 >> sh8) & 255, p10 = (q10 >> sh8) & 255;
                        const MInt64 p01 = (q01 >> sh8) & 255, p11 = (q11 >> sh8) & 255;
                        // This is p00 + (i/bw)(p10-p00) + (j/bh)(p01-p00) +
                        // (ij/(bw*bh))(p11+p00-p10-p01), kept over the common denominator bw*bh so
                        // there is one division, truncating toward zero.
                        const MInt64 v = (MInt64{bw} * bh * p00 + MInt64{i} * bh * (p10 - p00) + MInt64{j} * bw * (p01 - p00) +
                                          MInt64{i} * j * (p11 + p00 - p10 - p01)) /
                                         (MInt64{bw} * bh);
                        out |= static_cast<MUInt32>(v & 255) << sh8;
                    }
                    afmImgSetPixel(dst, bx0 + i, by0 + j, out);
                }
        }
    }
}

// Bands are 2t+1 thick, centred on top and left and on bottom-1 and right-1, so the right and
// bottom edges are exclusive. Example: t=1 and top=10 paint rows 9 to 11. Pixels outside the image
// are skipped.
MVoid afmDrawRectInImage(AFM_OFFSCREEN* img, const MRECT* rect, MUInt32 color, MInt32 t) {
    if (img == nullptr || rect == nullptr) return;
    const MInt32 W = img->i32Width, H = img->i32Height;
    const MRECT& r = *rect;
    auto fill = [&](MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1) {
        for (MInt32 y = std::max(y0, 0); y < std::min(y1, H); ++y)
            for (MInt32 x = std::max(x0, 0); x < std::min(x1, W); ++x) afmImgSetPixel(img, x, y, color);
    };
    const MInt32 cl = std::max(r.left, 0), cr = std::min(r.right, W);
    fill(cl, cr, r.top - t, r.top + t + 1);
    fill(cl, cr, r.bottom - t - 1, r.bottom + t);
    const MInt32 rt = std::max(r.top, 0), rb = std::min(r.bottom, H);
    fill(r.left - t, r.left + t + 1, rt, rb);
    fill(r.right - t - 1, r.right + t, rt, rb);
}

// The strict test against r*r means r=1 paints only the centre pixel.
MVoid afmDrawPointInImage(AFM_OFFSCREEN* img, MPOINT c, MUInt32 color, MInt32 r) {
    if (img == nullptr || r <= 0) return;
    for (MInt32 y = std::max(c.y - r, 0); y <= std::min(c.y + r, img->i32Height - 1); ++y)
        for (MInt32 x = std::max(c.x - r, 0); x <= std::min(c.x + r, img->i32Width - 1); ++x)
            if (MInt64{x - c.x} * (x - c.x) + MInt64{y - c.y} * (y - c.y) < MInt64{r} * r) afmImgSetPixel(img, x, y, color);
}

// Paints an outline: each offset is rotated by degrees, and pixels whose normalised radius q lies
// in [0.9,1.1] are set. a is the half-axis along v and b along u, and the scan box has half-size
// max(a,b).
MVoid afmDrawEllipseInImage(AFM_OFFSCREEN* img, const AfmEllipse* e, MUInt32 color) {
    if (img == nullptr || e == nullptr || e->a == 0 || e->b == 0) return;
    const MInt32 h = std::max(e->a, e->b);
    const MFloat rad = static_cast<MFloat>(e->degrees) * 3.1415927f / 180.0f;
    const MFloat cs = afmFCOS(rad), sn = afmFSIN(rad);
    const MFloat a2 = static_cast<MFloat>(e->a) * e->a, b2 = static_cast<MFloat>(e->b) * e->b;
    for (MInt32 y = std::max(e->cy - h, 0); y <= std::min(e->cy + h, img->i32Height - 1); ++y)
        for (MInt32 x = std::max(e->cx - h, 0); x <= std::min(e->cx + h, img->i32Width - 1); ++x) {
            const MFloat dx = static_cast<MFloat>(x - e->cx), dy = static_cast<MFloat>(y - e->cy);
            const MFloat u = dx * sn - dy * cs, v = dx * cs + dy * sn;
            const MFloat q = (v * v * b2 + u * u * a2) / (a2 * b2);
            if (q >= 0.9f && q <= 1.1f) afmImgSetPixel(img, x, y, color);
        }
}

// Both endpoints must lie inside the image, or AFM_ERR_POINT_COUNT is returned. Steep lines step
// per row, widened by t columns on each side, and other lines step per column. Example: (0,0) to
// (3,10) is steep, and row 5 is at column 3*5/10=1.
MRESULT afmDrawLineInImage(AFM_OFFSCREEN* img, MPOINT p0, MPOINT p1, MUInt32 color, MInt32 t) {
    if (img == nullptr) return AFM_ERR_ARGUMENT;
    const MInt32 W = img->i32Width, H = img->i32Height;
    auto inside = [&](MPOINT p) { return p.x >= 0 && p.x < W && p.y >= 0 && p.y < H; };
    if (!inside(p0) || !inside(p1)) return AFM_ERR_POINT_COUNT;
    // Equal endpoints paint nothing, which also keeps the divisions below from dividing by zero.
    if (p0 == p1) return AFM_OK;
    const MInt32 dx = p1.x - p0.x, dy = p1.y - p0.y;
    if (std::abs(dx) < std::abs(dy)) {
        const MPOINT a = dy > 0 ? p0 : p1, b = dy > 0 ? p1 : p0;
        for (MInt32 y = a.y; y <= b.y; ++y) {
            const MInt32 x = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
            for (MInt32 i = std::max(x - t, 0); i < std::min(x + t + 1, W); ++i) afmImgSetPixel(img, i, y, color);
        }
    } else {
        const MPOINT a = dx > 0 ? p0 : p1, b = dx > 0 ? p1 : p0;
        for (MInt32 x = a.x; x <= b.x; ++x) {
            const MInt32 y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
            for (MInt32 j = std::max(y - t, 0); j < std::min(y + t + 1, H); ++j) afmImgSetPixel(img, x, j, color);
        }
    }
    return AFM_OK;
}

namespace {

// Bounding box of the pixels for which `differs(x, y)` holds: rows from the top to the first hit,
// from the bottom to the last, then the columns over the rows between.
template <typename Differs>
MRECT validRect(MInt32 width, MInt32 height, Differs differs) {
    // Whole-row scans find the top and bottom hit rows first, so the per-pixel column search
    // covers only the rows between them.
    MInt32 top = 0;
    auto rowHits = [&](MInt32 y) {
        for (MInt32 x = 0; x < width; ++x)
            if (differs(x, y)) return true;
        return false;
    };
    while (top < height && !rowHits(top)) ++top;
    if (top == height) return {width, height, 1, height};
    MInt32 bottom = height - 1;
    while (bottom > top && !rowHits(bottom)) --bottom;
    MInt32 left = width, right = -1;
    for (MInt32 y = top; y <= bottom; ++y)
        for (MInt32 x = 0; x < width; ++x)
            if (differs(x, y)) left = std::min(left, x), right = std::max(right, x);
    return {left, top, right + 1, bottom + 1};
}

}  // namespace

// Accepts only kAfmBGR images; for any other image, or with no plane 0, *out stays all zero. Each
// pixel's bytes are packed in memory order, as afmImgGetPixel packs them, before comparing with
// color.
MVoid afmImgGetValidRect(MRECT* out, const AFM_OFFSCREEN* img, MUInt32 color) {
    if (out == nullptr) return;
    *out = {0, 0, 0, 0};
    if (img == nullptr || img->u32PixelArrayFormat != kAfmBGR || img->ppu8Plane[0] == nullptr) return;
    *out = validRect(img->i32Width, img->i32Height, [&](MInt32 x, MInt32 y) {
        const MByte* p = rowOf(img->ppu8Plane[0], img->pi32Pitch[0], y) + 3 * x;
        return ((MUInt32{p[0]} << 16) | (MUInt32{p[1]} << 8) | p[2]) != color;
    });
}

// Compares each mask byte with background. *out is left unchanged when the mask or its data is
// null.
MVoid afmMaskValid(MRECT* out, const AFM_MASK* mask, MInt32 background) {
    if (out == nullptr || mask == nullptr || mask->data == nullptr) return;
    *out = validRect(mask->width, mask->height, [&](MInt32 x, MInt32 y) {
        return mask->data[static_cast<std::ptrdiff_t>(y) * mask->pitch + x] != background;
    });
}

MVoid afmIntegral(const MByte* src, MInt32 srcPitch, MUInt32 code, MUInt16* sums, MUInt32* squares, MInt32 stride,
                  MInt32 width, MInt32 height) {
    Integral(src, srcPitch, code, sums, squares, stride, width, height);
}

MRESULT afmSmoothBlock(MHandle mem, const MByte* src, MInt32 srcPitch, MUInt32 srcCode, MByte* dst, MInt32 dstPitch,
                       MUInt32 dstCode, MInt32 width, MInt32 height, MInt32 n) {
    // Forwards everything to SmoothBlock, fixing the flavour to IkFlavour::Foundation.
    return SmoothBlock(mem, src, srcPitch, srcCode, dst, dstPitch, dstCode, width, height, n, IkFlavour::Foundation);
}

MVoid afmRectSet(MRECT* out, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
    if (out != nullptr) *out = {l, t, r, b};
}

// RectTrim works on a copy in *out, so *rect itself is not modified unless out points to it.
MVoid afmRectTrim(MRECT* out, const MRECT* rect, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
    if (out == nullptr || rect == nullptr) return;
    *out = *rect;
    RectTrim(out, l, t, r, b);
}

// *out is left unchanged when any pointer is null; afmRectIntersect below works the same way.
MVoid afmRectUnion(MRECT* out, const MRECT* a, const MRECT* b) {
    if (out != nullptr && a != nullptr && b != nullptr) RectUnion(out, a, b);
}

MVoid afmRectIntersect(MRECT* out, const MRECT* a, const MRECT* b) {
    if (out != nullptr && a != nullptr && b != nullptr) RectIntersect(out, a, b);
}
