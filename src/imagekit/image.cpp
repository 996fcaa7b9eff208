/*
 * Allocates, views, copies, fills and reads InteriorImage records, and does the 8-bit plane
 * arithmetic. The format queries (FmtPlanar, FmtFamily, FmtChannels, FmtBytes) and PlanarShapeOf
 * decide each layout's pitches and plane sizes. ImgCreate lays every plane out in one buffer, and
 * ImgChunky2Plannar derives the plane pointers from that buffer. ImgCpy, ImgSet and the pixel
 * accessors reach the planes through PlaneForm copies, so they leave the caller's record in its
 * own form; ImgOffset writes its moved pointers back. Sites maps one pixel to its sample addresses
 * for both ImgGetPixel and ImgSetPixel. The plane operations walk rows by byte pitch and clamp or
 * saturate each result.
 */
#include "imagekit/image.h"

#include "imagekit/memory.h"
#include "imagekit/plane_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using imagekit_detail::PlanarShape;
using imagekit_detail::PlanarShapeOf;

namespace {

// Clamps to the unsigned 8-bit range: -5 gives 0, 300 gives 255.
inline MUInt8 ClampU8(MInt64 v) { return static_cast<MUInt8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Saturates to -128..127 and returns the two's-complement byte: 200 gives 127 (0x7F), -200 gives
// -128 (0x80).
inline MUInt8 SatS8(MInt64 v) {
    return static_cast<MUInt8>(static_cast<MInt8>(v < -128 ? -128 : (v > 127 ? 127 : v)));
}

// Pitch in samples of a packed layout's rows, 0 for a layout the toolkit does not know.
// Y8C44 stores whole groups of 8 pixels, so its rows cover every group a pixel touches.
MInt64 PackedRowSamples(MUInt32 format, MInt32 w) {
    // Families 0x01000000 and the others from 0x20000000 to 0x24000000 take two samples a pixel;
    // family 0 takes one sample per channel.
    const MUInt32 fam = FmtFamily(format);
    if (fam == 0x01000000u) return 2 * static_cast<MInt64>(w);
    // Rounds the width up to whole groups of 8 at 16 samples each, so w = 9 gives 2 groups and 32
    // samples. This is checked before the range below, which also contains this family.
    if (fam == 0x22000000u) return 16 * ((static_cast<MInt64>(w) + 7) / 8);
    if (fam >= 0x20000000u && fam <= 0x24000000u) return 2 * static_cast<MInt64>(w);
    if (fam == 0u && FmtChannels(format) >= 1) return FmtChannels(format) * static_cast<MInt64>(w);
    return 0;
}

// Rounds up to a multiple of 4 by adding 3 and clearing the low two bits: 5 gives 8, and 8 stays
// 8.
MInt64 Align4(MInt64 n) { return (n + 3) & ~MInt64{3}; }

// Plane form of a copy of `img` (the caller's record stays as it is).
bool PlaneForm(const InteriorImage& img, InteriorImage& out) {
    // The copy takes the plane pointers, so the caller's record keeps its single-buffer form.
    // False means the planar layout is not known.
    out = img;
    return ImgChunky2Plannar(&out) == kIkOk;
}

inline MUInt8* RowPtr(MUInt8* base, MInt32 pitch, MInt32 row) {
    return base + static_cast<std::ptrdiff_t>(row) * pitch;
}

}  // namespace

MRESULT ImgCreate(MHandle mem, InteriorImage* img, MUInt32 format, MInt32 w, MInt32 h) {
    img->width = w;
    img->height = h;
    img->format = format;
    // Data is nulled before any check, so every early return leaves the record without a buffer.
    img->data = nullptr;
    MInt64 bytes = 0;
    if (FmtPlanar(format)) {
        PlanarShape s;
        // The format is checked before the size, so an unknown layout reports kIkErrFormat even at
        // size zero.
        if (!PlanarShapeOf(format, w, h, s)) return kIkErrFormat;
        if (w <= 0 || h <= 0) return kIkErrMemory;
        const MInt64 pitch0 = Align4(w);
        bytes = pitch0 * h;
        // For example, a 10x6 image with three planes and 5x3 chroma takes 12*6 + 2*8*3 = 120
        // bytes.
        if (s.interleaved) bytes += pitch0 * s.chromaH;  // plane 1 has plane 0's pitch
        else bytes += (s.planes - 1) * Align4(s.chromaW) * s.chromaH;
        img->pitch[0] = static_cast<MInt32>(pitch0);
    } else {
        // Width 1 only probes whether the packed layout is known.
        if (PackedRowSamples(format, 1) == 0) return kIkErrFormat;
        if (w <= 0 || h <= 0) return kIkErrMemory;
        const MInt64 row = PackedRowSamples(format, w);
        const MInt64 pitch = Align4(row);
        // An FmtBytes below 1 counts as one byte a sample.
        bytes = (FmtBytes(format) > 0 ? FmtBytes(format) : 1) * pitch * h;
        img->pitch[0] = static_cast<MInt32>(pitch);
    }
    // The 64-bit total is bounded before the allocation; a non-positive or larger size fails with
    // data still null.
    if (bytes <= 0 || bytes > INT32_MAX) return kIkErrMemory;
    img->data = static_cast<MUInt8*>(JMemAlloc(mem, static_cast<std::size_t>(bytes)));
    return img->data != nullptr ? kIkOk : kIkErrMemory;
}

MVoid ImgRelease(MHandle mem, InteriorImage* img) {
    // Nulling data afterwards makes a second call free nothing.
    if (img == nullptr) return;
    if (img->data != nullptr) JMemFree(mem, img->data);
    img->data = nullptr;
}

MRESULT ImgChunky2Plannar(InteriorImage* img) {
    // A set plane[0] is taken as plane form already, so a second call changes nothing.
    if (!FmtPlanar(img->format) || img->plane[0] != nullptr) return kIkOk;
    PlanarShape s;
    if (!PlanarShapeOf(img->format, img->width, img->height, s)) return kIkErrFormat;
    const MInt32 bytes = FmtBytes(img->format);
    img->plane[0] = img->data;
    if (s.planes == 1) return kIkOk;
    if (s.interleaved) {
        // Interleaved chroma starts right after plane 0's rows and uses plane 0's pitch.
        img->pitch[1] = img->pitch[0];
        img->plane[1] = img->data + static_cast<std::ptrdiff_t>(img->pitch[0]) * img->height * bytes;
        return kIkOk;
    }
    // Separate planes replace the stored pitch[0] with JMemLength of the width. Full-width chroma
    // reuses that pitch.
    const MInt32 p0 = JMemLength(img->width);
    const MInt32 pc = s.chromaW == img->width ? p0 : JMemLength(s.chromaW);
    img->pitch[0] = p0;
    img->pitch[1] = img->pitch[2] = pc;
    // Plane 1 starts after height rows of plane 0, and plane 2 after chromaH rows of plane 1, both
    // scaled by FmtBytes.
    img->plane[1] = img->plane[0] + static_cast<std::ptrdiff_t>(bytes) * img->height * p0;
    img->plane[2] = img->plane[1] + static_cast<std::ptrdiff_t>(bytes) * s.chromaH * pc;
    return kIkOk;
}

MRESULT ImgOffset(InteriorImage* img, MInt32 x, MInt32 y) {
    const MUInt32 f = img->format;
    const MInt32 bytes = FmtBytes(f);
    // Gray moves whichever pointer is in use, one byte a pixel, and keeps the record's form.
    if (f == kFmtGray) {
        const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(y) * img->pitch[0] + x;
        if (img->plane[0] != nullptr) img->plane[0] += d;
        else img->data += d;
        return kIkOk;
    }
    InteriorImage c = *img;
    if (FmtPlanar(f)) {
        PlanarShape s;
        // The copy is dropped here, so the record stays as it was.
        if (ImgChunky2Plannar(&c) != kIkOk || !PlanarShapeOf(f, c.width, c.height, s)) {
            return kIkOk;  // a layout without planes has nothing to move
        }
        for (MInt32 i = 0; i < s.planes; ++i) {
            // Chroma moves by the subsampled offset: with divX 2, x = 7 moves the chroma planes by
            // 3 samples.
            const MInt32 xi = i == 0 ? x : x / s.divX;
            const MInt32 yi = i == 0 ? y : y / s.divY;
            c.plane[i] += (static_cast<std::ptrdiff_t>(yi) * c.pitch[i] + xi) * bytes;
        }
    } else {
        const MUInt32 fam = FmtFamily(f);
        std::ptrdiff_t sx = x;
        // Family 0 with three channels moves 3 bytes a pixel, the pair layouts move 2, and the
        // rest move 1.
        if (fam == 0u && FmtChannels(f) == 3) sx = 3 * static_cast<std::ptrdiff_t>(x);
        else if (fam == 0x01000000u || FmtChromaClass(f) == 0x20000000u) sx = 2 * static_cast<std::ptrdiff_t>(x);
        c.data += (sx + static_cast<std::ptrdiff_t>(y) * c.pitch[0]) * bytes;
    }
    *img = c;
    return kIkOk;
}

MRESULT ImgCpy(const InteriorImage* src, InteriorImage* dst) {
    if (src == dst) return kIkOk;
    if (src->format != dst->format) return kIkErrFormat;
    const MUInt32 f = src->format;
    const MInt32 bytes = std::max(FmtBytes(f), 1);
    const MInt32 w = std::min(src->width, dst->width);
    const MInt32 h = std::min(src->height, dst->height);
    InteriorImage s, d;
    // Both sides are read through plane-form copies, so neither record's form changes.
    if (!PlaneForm(*src, s) || !PlaneForm(*dst, d)) return kIkErrFormat;
    if (FmtPlanar(f)) {
        PlanarShape sh;
        // The shape is taken for the overlap size, not for either image's size.
        PlanarShapeOf(f, w, h, sh);
        for (MInt32 i = 0; i < sh.planes; ++i) {
            // Interleaved chroma of an odd width keeps the last pixel's pair in the padding.
            const MInt32 pw = i == 0 ? w : (sh.interleaved ? 2 * ((w + 1) / 2) : sh.chromaW);
            const MInt32 ph = i == 0 ? h : sh.chromaH;
            JImgMemCpy(d.plane[i], d.pitch[i] * bytes, s.plane[i], s.pitch[i] * bytes, pw * bytes, ph);
        }
        return kIkOk;
    }
    MInt64 row = 0;
    if (FmtChannels(f) == 1) row = w;
    else row = PackedRowSamples(f, w);
    if (row == 0 && w > 0) return kIkErrFormat;
    const MUInt32 fam = FmtFamily(f);
    // Pair families copy 4 bytes for each pair: w = 5 gives 12 bytes, so the odd pixel's chroma
    // comes along.
    if (fam >= 0x20000000u && fam <= 0x24000000u && fam != 0x22000000u) {
        // An odd last pixel keeps its chroma in the row's padding: copy whole pairs.
        row = 4 * ((static_cast<MInt64>(w) + 1) / 2);
    }
    if (fam == 0x22000000u) {  // a partial last group: copy what both rows hold
        // The length is first cut to the smaller pitch, then raised to at least two bytes a pixel.
        row = std::min<MInt64>(row, std::min(s.pitch[0], d.pitch[0]));
        row = std::max<MInt64>(row, 2 * static_cast<MInt64>(w));
    }
    JImgMemCpy(d.data, d.pitch[0] * bytes, s.data, s.pitch[0] * bytes, static_cast<MInt32>(row) * bytes, h);
    return kIkOk;
}

MRESULT ImgSet(InteriorImage* img, MUInt8 value) {
    const MUInt32 f = img->format;
    const MInt32 bytes = std::max(FmtBytes(f), 1);
    if (FmtPlanar(f)) {
        InteriorImage c;
        PlanarShape s;
        // A planar layout that cannot be formed is left unfilled, and kIkOk is still returned.
        if (!PlaneForm(*img, c) || !PlanarShapeOf(f, c.width, c.height, s)) return kIkOk;
        for (MInt32 i = 0; i < s.planes; ++i) {
            const MInt32 rows = i == 0 ? c.height : s.chromaH;
            // Each plane is filled for rows times pitch, so the padding at the end of every row is
            // written too.
            if (rows > 0) JMemSet(c.plane[i], value, static_cast<std::size_t>(rows) * c.pitch[i] * bytes);
        }
        return kIkOk;
    }
    MInt64 rows = img->height;
    // Family 0x40000000 with three channels fills half as many rows again: height 10 fills 15 rows
    // of pitch[0].
    if (FmtChannels(f) == 3 && FmtFamily(f) == 0x40000000u) rows = rows * 3 / 2;
    if (rows > 0) JMemSet(img->data, value, static_cast<std::size_t>(rows * img->pitch[0] * bytes));
    return kIkOk;
}

namespace {

// Byte addresses of the A, B and C samples of pixel (x, y); null where a layout has none.
struct PixelSites {
    MUInt8* a = nullptr;
    MUInt8* b = nullptr;
    MUInt8* c = nullptr;
    bool rgb565 = false;
};

// False for a position outside the image or a layout it cannot address; ps then stays empty.
bool Sites(const InteriorImage& img, MInt32 x, MInt32 y, PixelSites& ps) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return false;
    const MUInt32 f = img.format;
    // k is the index of the pixel pair that x shares with its neighbour.
    const MInt32 k = x / 2;
    if (f == kFmtGray) {
        MUInt8* base = img.plane[0] != nullptr ? img.plane[0] : img.data;
        ps.a = RowPtr(base, img.pitch[0], y) + x;
        return true;
    }
    if (FmtPlanar(f)) {
        InteriorImage c;
        PlanarShape s;
        // Only these planar layouts are addressed; any other planar format reads as unknown.
        if (f != kFmtYUV444P && f != kFmtYUV444Pb && f != kFmtYUV422P && f != kFmtYUV422SP && f != kFmtI420 &&
            f != kFmtNV12 && f != kFmtNV21)
            return false;
        if (!PlaneForm(img, c) || !PlanarShapeOf(f, c.width, c.height, s)) return false;
        ps.a = RowPtr(c.plane[0], c.pitch[0], y) + x;
        // The last row (column) of an odd-sized subsampled image has no chroma row (column) of its
        // own: it shares the last one, so that no access leaves the planes.
        if (s.chromaH <= 0 || (!s.interleaved && s.chromaW <= 0)) return true;
        // For example, with divY 2 and chromaH 3, y = 5 clamps from row 2 to row 2, and y = 6
        // would clamp from 3 to 2.
        const MInt32 cy = std::min(y / s.divY, s.chromaH - 1);
        if (s.interleaved) {
            MUInt8* r1 = RowPtr(c.plane[1], c.pitch[1], cy);
            // NV21 stores V before U, so B and C swap within the pair. Pixels 2k and 2k+1 share
            // the same two bytes.
            const bool vFirst = f == kFmtNV21;
            ps.b = r1 + 2 * k + (vFirst ? 1 : 0);
            ps.c = r1 + 2 * k + (vFirst ? 0 : 1);
        } else {
            // Halved chroma uses the pair index, and full-width chroma uses the pixel column.
            const MInt32 cx = std::min(s.divX == 2 ? k : x, s.chromaW - 1);
            ps.b = RowPtr(c.plane[1], c.pitch[1], cy) + cx;
            ps.c = RowPtr(c.plane[2], c.pitch[2], cy) + cx;
        }
        return true;
    }
    MUInt8* row = RowPtr(img.data, img.pitch[0], y);
    switch (f) {
    case kFmtPacked3:
    case kFmtPacked3b:
    case kFmtRGB888:
    case kFmtBGR888:
    // Three-byte layouts give A, B and C in memory order.
    case kFmtPacked3c: ps = {row + 3 * x, row + 3 * x + 1, row + 3 * x + 2}; return true;
    // RGB565 is a single 16-bit word at a; b and c stay null.
    case kFmtRGB565: ps.a = row + 2 * x; ps.rgb565 = true; return true;
    // YUYV: A at byte 2x, and the pair's B and C at bytes 1 and 3 of its 4-byte group.
    case kFmtYUYV: ps = {row + 2 * x, row + 4 * k + 1, row + 4 * k + 3}; return true;
    case kFmtUYVY: ps = {row + 2 * x + 1, row + 4 * k, row + 4 * k + 2}; return true;
    case kFmtY8C44: {
        // A group of 8 pixels takes 16 bytes: 8 A bytes, then 4 B and 4 C bytes, one for each
        // pair. For x = 11: g = 1 and j = 1, so A is at byte 19, B at 25 and C at 29.
        const MInt32 g = x / 8, j = (x - 8 * g) / 2;
        ps = {row + 8 * g + x, row + 16 * g + 8 + j, row + 16 * g + 12 + j};
        return true;
    }
    // Two A bytes, then B and C for the pair; x & 1 picks the pixel's A.
    case kFmtY2C11: ps = {row + 4 * k + (x & 1), row + 4 * k + 2, row + 4 * k + 3}; return true;
    // Pixel 0's A is at byte 2 of the group and pixel 1's at byte 0; C is at byte 1 and B at byte
    // 3.
    case kFmtY1VY0U: ps = {row + 4 * k + 2 - 2 * (x & 1), row + 4 * k + 3, row + 4 * k + 1}; return true;
    default: return false;
    }
}

}  // namespace

MUInt32 ImgGetPixel(const InteriorImage* img, MInt32 x, MInt32 y) {
    PixelSites ps;
    if (!Sites(*img, x, y, ps)) return 0;
    if (ps.rgb565) {
        MUInt16 w;
        std::memcpy(&w, ps.a, 2);
        // Fields are widened by shifting with the low bits zero: red 31 reads 248, green 63 reads
        // 252.
        return (static_cast<MUInt32>(w >> 11) << 3 << 16) | (static_cast<MUInt32>((w >> 5) & 63) << 2 << 8) |
               (static_cast<MUInt32>(w & 31) << 3);
    }
    // A goes to bits 16..23. A layout with only A, such as gray, reads B and C as 0.
    MUInt32 v = static_cast<MUInt32>(*ps.a) << 16;
    if (ps.b != nullptr) v |= static_cast<MUInt32>(*ps.b) << 8;
    if (ps.c != nullptr) v |= *ps.c;
    return v;
}

MVoid ImgSetPixel(InteriorImage* img, MInt32 x, MInt32 y, MUInt32 pixel) {
    PixelSites ps;
    if (!Sites(*img, x, y, ps)) return;
    const MUInt32 a = (pixel >> 16) & 255, b = (pixel >> 8) & 255, c = pixel & 255;
    if (ps.rgb565) {
        // Packing drops the low bits: A 255 stores 31, which reads back as 248.
        const MUInt16 w = static_cast<MUInt16>(((a >> 3) << 11) | ((b >> 2) << 5) | (c >> 3));
        std::memcpy(ps.a, &w, 2);
        return;
    }
    *ps.a = static_cast<MUInt8>(a);
    if (ps.b != nullptr) *ps.b = static_cast<MUInt8>(b);
    if (ps.c != nullptr) *ps.c = static_cast<MUInt8>(c);
}

MInt32 ImgAlign(MUInt32 format, MInt32 v) {
    if (v < 0) return 0;
    MInt32 s = 1;
    // s is the log2 of the grouping: kFmtPacked3 and planar formats round to 4, Y8C44 to 8, and
    // others to 2.
    if (format == kFmtPacked3 || FmtPlanar(format)) s = 2;
    else if (format == kFmtY8C44) s = 3;
    // The rounding is done in 64 bits: v = 5 with s = 2 gives 8.
    const MInt64 r = ((static_cast<MInt64>(v) + (MInt64{1} << s) - 1) >> s) << s;
    // The cap is the largest multiple of the grouping within INT32_MAX, so a value near the limit
    // does not wrap.
    return static_cast<MInt32>(std::min<MInt64>(r, INT32_MAX & ~((MInt64{1} << s) - 1)));
}

MVoid ImgZoom(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
              MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight) {
    if (dstWidth <= 0 || dstHeight <= 0) return;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        JImgMemCpy(dst, dstPitch, src, srcPitch, dstWidth, dstHeight);
        return;
    }
    // The step is source pixels per destination pixel in 16.16. From 10 to 4 it is 2.5 (163840),
    // which picks columns 0, 2, 5 and 7.
    const MInt64 stepX = (static_cast<MInt64>(srcWidth) << 16) / dstWidth;
    const MInt64 stepY = (static_cast<MInt64>(srcHeight) << 16) / dstHeight;
    MInt64 accY = 0;
    for (MInt32 j = 0; j < dstHeight; ++j, accY += stepY) {
        // The row is the accumulator's integer part. The floored step keeps the last picked row
        // below srcHeight.
        const MUInt8* s = src + static_cast<std::ptrdiff_t>(accY >> 16) * srcPitch;
        MUInt8* d = dst + static_cast<std::ptrdiff_t>(j) * dstPitch;
        MInt64 accX = 0;
        for (MInt32 i = 0; i < dstWidth; ++i, accX += stepX) d[i] = s[accX >> 16];
    }
}

MRESULT ImgZoom(const InteriorImage* src, InteriorImage* dst) {
    if (src->width == dst->width && src->height == dst->height) return ImgCpy(src, dst);
    if (dst->width <= 0 || dst->height <= 0) return kIkOk;
    // FmtChannels bytes are copied for each pixel, using data and pitch[0] only.
    const MInt32 px = FmtChannels(src->format);
    const MInt64 stepX = (static_cast<MInt64>(src->width) << 16) / dst->width;
    const MInt64 stepY = (static_cast<MInt64>(src->height) << 16) / dst->height;
    MInt64 accY = 0;
    for (MInt32 j = 0; j < dst->height; ++j, accY += stepY) {
        const MUInt8* s = src->data + static_cast<std::ptrdiff_t>(accY >> 16) * src->pitch[0];
        MUInt8* d = RowPtr(dst->data, dst->pitch[0], j);
        MInt64 accX = 0;
        for (MInt32 i = 0; i < dst->width; ++i, accX += stepX) {
            std::memcpy(d + static_cast<std::ptrdiff_t>(i) * px, s + (accX >> 16) * px, static_cast<std::size_t>(px));
        }
    }
    return kIkOk;
}

MRESULT ImgThresh(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 w,
                  MInt32 h, MInt32 t, MInt32 mode) {
    for (MInt32 r = 0; r < h; ++r) {
        const MUInt8* s = src + static_cast<std::ptrdiff_t>(r) * srcPitch;
        MUInt8* d = dst + static_cast<std::ptrdiff_t>(r) * dstPitch;
        for (MInt32 i = 0; i < w; ++i) {
            const MInt32 v = s[i];
            // The comparison is strict: v equal to t counts as not above.
            const bool above = v > t;
            MInt32 o;
            switch (mode) {
            case 1: o = above ? 0 : 255; break;
            case 2: o = above ? v : 0; break;
            case 3: o = above ? 0 : v; break;
            case 4: o = above ? 255 : v; break;
            case 5: o = above ? v : 255; break;
            default: o = above ? 255 : 0; break;
            }
            d[i] = static_cast<MUInt8>(o);
        }
    }
    return kIkOk;
}

MRESULT ImgTune(const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                MUInt32 dstKind, MInt32 w, MInt32 h, MInt32 offset, MInt32 gain) {
    // Identity settings copy KindBytes per sample, or do nothing when working in place.
    if (srcKind == dstKind && offset == 0 && gain == 256) {
        const MInt32 b = KindBytes(srcKind);
        if (src != dst) JImgMemCpy(dst, dstPitch * b, src, srcPitch * b, w * b, h);
        return kIkOk;
    }
    const bool u8 = srcKind == kKindU8 && dstKind == kKindU8;
    const bool s8 = srcKind == kKindS8 && dstKind == kKindS8;
    // Mixed or other kinds return kIkOk with nothing written.
    if (!u8 && !s8) return kIkOk;
    for (MInt32 r = 0; r < h; ++r) {
        const MUInt8* s = src + static_cast<std::ptrdiff_t>(r) * srcPitch;
        MUInt8* d = dst + static_cast<std::ptrdiff_t>(r) * dstPitch;
        for (MInt32 i = 0; i < w; ++i) {
            const MInt64 v = u8 ? MInt64{s[i]} : MInt64{static_cast<MInt8>(s[i])};
            // The shift floors: v 100, offset 10 and gain 300 give 110*300 = 33000, and >> 8 gives
            // 128.
            const MInt64 o = ((v + offset) * gain) >> 8;
            d[i] = u8 ? ClampU8(o) : SatS8(o);
        }
    }
    return kIkOk;
}

namespace {

// One row of ImgMulti for a gain of at most 2^23 either way: a sample times the gain then stays
// within 32 bits, the same as the 64-bit product. Built twice, the AVX2 build taken where the
// processor has it: its 32-bit multiply vectorises the row.
__attribute__((target_clones("avx2", "default"))) void gainRow32(const MUInt8* s, MUInt8* d, MInt32 w, MInt32 gain,
                                                                  bool u8) {
    if (u8) {
        for (MInt32 i = 0; i < w; ++i) {
            // The +128 rounds to nearest: sample 100 with gain 300 gives 30128, and >> 8 gives
            // 117.
            const MInt32 v = (MInt32{s[i]} * gain + 128) >> 8;
            d[i] = static_cast<MUInt8>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    } else {
        for (MInt32 i = 0; i < w; ++i) {
            const MInt32 v = (MInt32{static_cast<MInt8>(s[i])} * gain + 128) >> 8;
            d[i] = static_cast<MUInt8>(static_cast<MInt8>(v < -128 ? -128 : (v > 127 ? 127 : v)));
        }
    }
}

}  // namespace

MRESULT ImgMulti(const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                 MUInt32 dstKind, MInt32 w, MInt32 h, MInt32 gain) {
    if (srcKind != dstKind) return kIkErrKind;
    if (srcKind != kKindU8 && srcKind != kKindS8) return kIkErrKind;
    if (gain == 256) return kIkOk;
    const bool u8 = srcKind == kKindU8;
    // Within ±2^23, 255 * gain + 128 fits in 32 bits, so the row goes to gainRow32. Larger gains
    // use 64-bit products.
    const bool narrow = gain >= -(1 << 23) && gain <= (1 << 23);
    for (MInt32 r = 0; r < h; ++r) {
        const MUInt8* s = src + static_cast<std::ptrdiff_t>(r) * srcPitch;
        MUInt8* d = dst + static_cast<std::ptrdiff_t>(r) * dstPitch;
        if (narrow) {
            gainRow32(s, d, w, gain, u8);
        } else if (u8) {
            for (MInt32 i = 0; i < w; ++i) d[i] = ClampU8((MInt64{s[i]} * gain + 128) >> 8);
        } else {
            for (MInt32 i = 0; i < w; ++i) d[i] = SatS8((MInt64{static_cast<MInt8>(s[i])} * gain + 128) >> 8);
        }
    }
    return kIkOk;
}

namespace {

// dst[i] = op(a[i], b[i]) over w x h samples, rows advancing by each plane's byte pitch.
template <typename Op>
void Combine(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch, MUInt8* dst, MInt32 dstPitch, MInt32 w,
             MInt32 h, Op op) {
    // Source and destination may be the same plane, because each sample is read before its own
    // write.
    for (MInt32 r = 0; r < h; ++r) {
        const MUInt8* pa = a + static_cast<std::ptrdiff_t>(r) * aPitch;
        const MUInt8* pb = b + static_cast<std::ptrdiff_t>(r) * bPitch;
        MUInt8* d = dst + static_cast<std::ptrdiff_t>(r) * dstPitch;
        for (MInt32 i = 0; i < w; ++i) d[i] = op(pa[i], pb[i]);
    }
}

}  // namespace

MRESULT ImgAdd(const MUInt8* a, MInt32 aPitch, MUInt32 aKind, const MUInt8* b, MInt32 bPitch,
               MUInt32 bKind, MUInt8* dst, MInt32 dstPitch, MUInt32 dstKind, MInt32 w, MInt32 h) {
    // Only bits 4..11 of a and b are tested, while aKind must equal dstKind exactly.
    if (aKind != dstKind || (bKind & 0xFF0) != 0x110 || (aKind & 0xFF0) != 0x10) return kIkErrKind;
    Combine(a, aPitch, b, bPitch, dst, dstPitch, w, h, [](MUInt8 x, MUInt8 y) {
        // b is read as signed: a 250 plus b 0x0A clamps to 255, and a 5 plus b 0xF6 (-10) clamps
        // to 0.
        const int v = x + static_cast<MInt8>(y);
        return static_cast<MUInt8>(v < 0 ? 0 : (v > 255 ? 255 : v));
    });
    return kIkOk;
}

MRESULT ImgSubtract(const MUInt8* a, MInt32 aPitch, MUInt32 aKind, const MUInt8* b, MInt32 bPitch,
                    MUInt32 bKind, MUInt8* dst, MInt32 dstPitch, MUInt32 dstKind, MInt32 w, MInt32 h) {
    if (aKind != bKind || (dstKind & 0xFF0) != 0x110 || (aKind & 0xFF0) != 0x10) return kIkErrKind;
    Combine(a, aPitch, b, bPitch, dst, dstPitch, w, h, [](MUInt8 x, MUInt8 y) {
        // a 10 minus b 200 is -190, which saturates to -128 and is stored as 0x80.
        const int v = x - y;
        return static_cast<MUInt8>(static_cast<MInt8>(v < -128 ? -128 : (v > 127 ? 127 : v)));
    });
    return kIkOk;
}
