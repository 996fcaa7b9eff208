/*
 * Converts ARGB or RGBA photos to YUYV and I420, converts YUYV back to ARGB or RGBA, packs BGR,
 * sizes the buffers and builds the crop-back matrix. Each public conversion passes HaveAvx2() to a
 * template that walks the image two rows at a time. When that flag is set, AVX2 kernels take runs
 * of eight pixels and the scalar loops finish the remaining pairs from where the kernels stopped,
 * so both paths write identical bytes. The convert_portable copies always pass false. An odd last
 * column or row is never read or written.
 */
#include "engine/convert.h"

#include "engine/convert_avx2.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace lumelle_avx2;

// Used only on chroma; luma is cast directly because the luma weights sum to 16384 (or 1024 for
// I420), so white gives (255 x 16384 + 8192) >> 14 = 255.
inline MByte clamp255(MInt32 v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Channel offsets of a 4-byte source pixel.
struct Order4 {
    int r, g, b;
};
// Byte 0 (alpha) is never read.
constexpr Order4 kARGB{1, 2, 3};
constexpr Order4 kRGBA{0, 1, 2};

// Pairs [x, end) of one row, x and end even.
template <Order4 O>
void yuyvPairs(const MByte* s, MByte* d, MInt32 x, MInt32 end) {
    // A pair is 8 source bytes and 4 YUYV bytes, so the pointers start at 4x and 2x.
    for (s += 4 * x, d += 2 * x; x < end; x += 2, s += 8, d += 4) {
        const MInt32 r0 = s[O.r], g0 = s[O.g], b0 = s[O.b];
        const MInt32 r1 = s[4 + O.r], g1 = s[4 + O.g], b1 = s[4 + O.b];
        const MInt32 y0 = (4899 * r0 + 9617 * g0 + 1868 * b0 + 8192) >> 14;
        const MInt32 y1 = (4899 * r1 + 9617 * g1 + 1868 * b1 + 8192) >> 14;
        const MInt32 u0 = ((b0 - y0) * 9241 + 8192) >> 14, u1 = ((b1 - y1) * 9241 + 8192) >> 14;
        const MInt32 v0 = ((r0 - y0) * 11682 + 8192) >> 14, v1 = ((r1 - y1) * 11682 + 8192) >> 14;
        d[0] = static_cast<MByte>(y0);
        // The 256 restores the 128 offset of both u values: a grey pixel with R = G = B = 100
        // gives Y 100, u 0 and U = 256 >> 1 = 128.
        d[1] = clamp255((u0 + u1 + 256) >> 1);
        d[2] = static_cast<MByte>(y1);
        d[3] = clamp255((v0 + v1 + 256) >> 1);
    }
}

// Two rows side by side: two streams of reads keep the memory busier than one.
template <Order4 O>
__attribute__((target("avx2"))) void yuyvRowsAvx2(const MByte* s, std::ptrdiff_t srcPitch, MByte* d,
                                                  std::ptrdiff_t dstPitch, MInt32 w2) {
    MInt32 x = 0;
    // Runs of eight pixels keep x even; for w2 = 20 the kernels take x = 0 and 8, and the scalar
    // loop takes pairs 16 and 18.
    for (; x + 8 <= w2; x += 8) {
        StoreYuyv8(Convert8<O.r, O.g, O.b>(s + 4 * x), d + 2 * x);
        StoreYuyv8(Convert8<O.r, O.g, O.b>(s + srcPitch + 4 * x), d + dstPitch + 2 * x);
    }
    yuyvPairs<O>(s, d, x, w2);
    yuyvPairs<O>(s + srcPitch, d + dstPitch, x, w2);
}

template <Order4 O>
void toYuyv(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch, bool vector) {
    if (width < 2 || height < 2) return;
    const MInt32 w2 = width & ~1, h2 = height & ~1;
    // The YUYV pitch uses the full width: for width 5 each row is 10 bytes, and its last 2 bytes
    // stay unwritten.
    const std::ptrdiff_t dstPitch = std::ptrdiff_t(width) * 2;
    for (MInt32 y = 0; y < h2; y += 2) {
        const MByte* s = src + std::ptrdiff_t(y) * srcPitch;
        MByte* d = dst + y * dstPitch;
        if (vector) {
            yuyvRowsAvx2<O>(s, srcPitch, d, dstPitch, w2);
        } else {
            yuyvPairs<O>(s, d, 0, w2);
            yuyvPairs<O>(s + srcPitch, d + dstPitch, 0, w2);
        }
    }
}

// Where one row pair of the I420 output goes.
struct I420Rows {
    const MByte* s0;  // source rows y and y + 1
    const MByte* s1;
    MByte* y0;        // luma rows y and y + 1
    MByte* y1;
    MByte* u;         // chroma row y / 2
    MByte* v;
};

// Blocks [x, end) of a row pair, x and end even.
template <Order4 O>
void i420Blocks(const I420Rows& p, MInt32 x, MInt32 end) {
    for (; x < end; x += 2) {
        MInt32 su = 0, sv = 0;
        const MByte* px[4] = {p.s0 + 4 * x, p.s0 + 4 * x + 4, p.s1 + 4 * x, p.s1 + 4 * x + 4};
        MByte* py[4] = {p.y0 + x, p.y0 + x + 1, p.y1 + x, p.y1 + x + 1};
        for (int i = 0; i < 4; ++i) {
            const MInt32 r = px[i][O.r], g = px[i][O.g], b = px[i][O.b];
            const MInt32 lum = (306 * r + 601 * g + 117 * b) >> 10;
            *py[i] = static_cast<MByte>(lum);
            // 131072 is 128 x 1024, so each term carries the 128 offset; grey gives 128 per pixel,
            // su = 512, and su >> 2 = 128.
            su += ((b - lum) * 578 + 131072) >> 10;
            sv += ((r - lum) * 730 + 131072) >> 10;
        }
        p.u[x / 2] = clamp255(su >> 2);
        p.v[x / 2] = clamp255(sv >> 2);
    }
}

template <Order4 O>
__attribute__((target("avx2"))) void i420RowsAvx2(const I420Rows& p, MInt32 w2) {
    MInt32 x = 0;
    for (; x + 8 <= w2; x += 8) {
        // Each step converts eight pixels of both rows and writes eight luma bytes per row plus
        // four U and four V bytes.
        StoreI420Block(Convert8<O.r, O.g, O.b>(p.s0 + 4 * x), Convert8<O.r, O.g, O.b>(p.s1 + 4 * x), p.y0 + x,
                       p.y1 + x, p.u + x / 2, p.v + x / 2);
    }
    i420Blocks<O>(p, x, w2);
}

template <Order4 O>
void toI420(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 srcPitch, bool vector) {
    if (width < 2 || height < 2) return;
    const MInt32 w2 = width & ~1, h2 = height & ~1;
    MByte* yPlane = dst;
    // For a 6 x 4 image the Y plane takes 24 bytes, U starts at 24 with 3 x 2 bytes, and V starts
    // at 30, which totals I420Size(6, 4) = 36.
    MByte* uPlane = dst + std::ptrdiff_t(w2) * h2;
    MByte* vPlane = uPlane + std::ptrdiff_t(w2 / 2) * (h2 / 2);
    for (MInt32 y = 0; y < h2; y += 2) {
        I420Rows p;
        p.s0 = src + std::ptrdiff_t(y) * srcPitch;
        p.s1 = p.s0 + srcPitch;
        p.y0 = yPlane + std::ptrdiff_t(y) * w2;
        p.y1 = p.y0 + w2;
        p.u = uPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        p.v = vPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        if (vector) i420RowsAvx2<O>(p, w2);
        else i420Blocks<O>(p, 0, w2);
    }
}

// Destination byte offsets of A, R, G, B.
struct OrderOut {
    int a, r, g, b;
};
constexpr OrderOut kOutARGB{0, 1, 2, 3};
constexpr OrderOut kOutRGBA{3, 0, 1, 2};

template <OrderOut O>
inline void writePixel(MByte* d, MInt32 lum, MInt32 u, MInt32 v) {
    // The 8192 rounds the final >> 14; with lum 100 and u = v = 0, all three channels come out as
    // 100.
    const MInt32 base = lum * 16384 + 8192;
    const MInt32 r = (base + v * 22987) >> 14;
    const MInt32 g = (base - u * 5636 - v * 11698) >> 14;
    const MInt32 b = (base + u * 29049) >> 14;
    // Read everything before writing: in place, the pixel overlaps its own source pair.
    d[O.a] = 255;
    d[O.r] = clamp255(r);
    d[O.g] = clamp255(g);
    d[O.b] = clamp255(b);
}

// Pairs of [0, end) of one row, right to left.
template <OrderOut O>
void argbPairsBackward(const MByte* s, MByte* d, MInt32 end) {
    // end is even, so x steps through end - 2, end - 4, … down to 0; for end 0 the loop does not
    // run.
    for (MInt32 x = end - 2; x >= 0; x -= 2) {
        const MInt32 y0 = s[2 * x], u = s[2 * x + 1] - 128, y1 = s[2 * x + 2], v = s[2 * x + 3] - 128;
        // The right pixel is written first; all four source bytes are already in locals, so the
        // overwritten pair at 2x is no longer needed.
        writePixel<O>(d + 4 * x + 4, y1, u, v);
        writePixel<O>(d + 4 * x, y0, u, v);
    }
}

template <OrderOut O>
__attribute__((target("avx2"))) void argbRowAvx2(const MByte* s, MByte* d, MInt32 w2) {
    // Right to left in runs of eight pixels, then the pairs left over at the row's start: the
    // same order as the scalar walk, so in place stays safe.
    MInt32 x = w2 - 8;
    // On exit x + 8 is the number of pixels the kernels left at the row's start: for w2 = 20, x
    // runs 12 and 4, exits at -4, and pairs cover [0, 4).
    for (; x >= 0; x -= 8) FromYuyv8<O.a, O.r, O.g, O.b>(s + 2 * x, d + 4 * x);
    argbPairsBackward<O>(s, d, x + 8);
}

template <OrderOut O>
void fromYuyv(const MByte* src, MByte* dst, MInt32 width, MInt32 height, MInt32 dstPitch, bool vector) {
    if (width < 2 || height < 2) return;
    const MInt32 w2 = width & ~1, h2 = height & ~1;
    // The source is the YUYV layout, so its pitch is fixed at 2 x width.
    const std::ptrdiff_t srcPitch = std::ptrdiff_t(width) * 2;
    // Bottom-up and right to left: each destination pixel lies at or beyond the source bytes it
    // came from, so a conversion in place never overwrites a pair it has yet to read.
    for (MInt32 y = h2 - 1; y >= 0; --y) {
        const MByte* s = src + y * srcPitch;
        MByte* d = dst + std::ptrdiff_t(y) * dstPitch;
        if (vector) argbRowAvx2<O>(s, d, w2);
        else argbPairsBackward<O>(s, d, w2);
    }
}

}  // namespace

// HaveAvx2 caches the processor check in a static, so each call costs only a flag read.
void ARGBToYUYV(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toYuyv<kARGB>(src, dst, w, h, p, HaveAvx2()); }
void RGBAToYUYV(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toYuyv<kRGBA>(src, dst, w, h, p, HaveAvx2()); }
void ARGBToYUV420(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toI420<kARGB>(src, dst, w, h, p, HaveAvx2()); }
void RGBAToYUV420(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toI420<kRGBA>(src, dst, w, h, p, HaveAvx2()); }
void YUYVToARGB(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { fromYuyv<kOutARGB>(src, dst, w, h, p, HaveAvx2()); }
void YUYVToRGBA(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { fromYuyv<kOutRGBA>(src, dst, w, h, p, HaveAvx2()); }

namespace convert_portable {

void ARGBToYUYV(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toYuyv<kARGB>(src, dst, w, h, p, false); }
void RGBAToYUYV(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toYuyv<kRGBA>(src, dst, w, h, p, false); }
void ARGBToYUV420(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toI420<kARGB>(src, dst, w, h, p, false); }
void RGBAToYUV420(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { toI420<kRGBA>(src, dst, w, h, p, false); }
void YUYVToARGB(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { fromYuyv<kOutARGB>(src, dst, w, h, p, false); }
void YUYVToRGBA(const MByte* src, MByte* dst, MInt32 w, MInt32 h, MInt32 p) { fromYuyv<kOutRGBA>(src, dst, w, h, p, false); }

}  // namespace convert_portable

// dstWidth and dstHeight are not read; a height of 0 or below copies nothing.
void MemCopyYuyv(const MByte* src, MInt32 width, MInt32 height, MInt32 srcPitch, MByte* dst, MInt32, MInt32,
                 MInt32 dstPitch) {
    if (src == nullptr || dst == nullptr || width <= 0) return;
    for (MInt32 y = 0; y < height; ++y) {
        std::memcpy(dst + std::ptrdiff_t(y) * dstPitch, src + std::ptrdiff_t(y) * srcPitch, std::size_t(width) * 2);
    }
}

void RGBToBGR(MByte* buffer, MInt32 width, MInt32 height, MInt32 pitch) {
    for (MInt32 y = 0; y < height; ++y) {
        MByte* row = buffer + std::ptrdiff_t(y) * pitch;
        // The first and third bytes of every 3-byte pixel are swapped, and any row padding past 3
        // x width is left alone.
        for (MInt32 x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
}

void RGBAToBGR(MByte* buffer, MInt32 width, MInt32 height, MInt32 srcPitch) {
    // Output pixels and rows are never longer than their sources, so packing forward is safe.
    const MInt32 dstPitch = BGRPitch(width);
    for (MInt32 y = 0; y < height; ++y) {
        const MByte* s = buffer + std::ptrdiff_t(y) * srcPitch;
        MByte* d = buffer + std::ptrdiff_t(y) * dstPitch;
        for (MInt32 x = 0; x < width; ++x) {
            // Byte 3 of each source pixel is dropped; output bytes 3x..3x+2 lie before source byte
            // 4x, so no pixel still to be read is overwritten.
            const MByte r = s[4 * x], g = s[4 * x + 1], b = s[4 * x + 2];
            d[3 * x] = b;
            d[3 * x + 1] = g;
            d[3 * x + 2] = r;
        }
    }
}

std::size_t YuyvSize(MInt32 width, MInt32 height) {
    // Unlike I420Size, the odd width and height are kept: 5 x 3 gives 30 bytes.
    return width <= 0 || height <= 0 ? 0 : std::size_t(width) * 2 * std::size_t(height);
}

std::size_t I420Size(MInt32 width, MInt32 height) {
    if (width < 2 || height < 2) return 0;
    const std::size_t w2 = std::size_t(width & ~1), h2 = std::size_t(height & ~1);
    // The chroma planes each take a quarter of the even-rounded area: 7 x 5 gives 6 x 4 + 2 x 3 x
    // 2 = 36.
    return w2 * h2 + 2 * (w2 / 2) * (h2 / 2);
}

// Rounds 3 x width bytes up to a multiple of 4: width 5 gives 15 bytes, padded to 16; width 4
// gives exactly 12.
MInt32 BGRPitch(MInt32 width) { return ((width * 24 + 31) >> 5) * 4; }

void DoOffsetResizeRotateCropBack(POINT centre, double scaleX, double scaleY, MInt32 angle, RECT crop,
                                  PEMatrix3& out) {
    // Only crop.right and crop.bottom are read, as the crop's width and height.
    const MInt32 w = crop.right, h = crop.bottom;
    PEMatrix3 a, b, c;
    // The halves are integer divisions: a crop 101 wide shifts by -50.
    PEMatrix::CalcATransform(a, 1, 1, 0, -(w / 2), -(h / 2));
    // Inverse scale and negated angle undo the crop's own scaling and rotation.
    PEMatrix::CalcATransform(b, 1 / scaleX, 1 / scaleY, -angle, 0, 0);
    PEMatrix::CalcATransform(c, 1, 1, 0, centre.x, centre.y);
    // The three transforms are combined in the order a, b, c, with out serving as both operand and
    // result in the second multiplication.
    PEMatrix::MultMatrix(out, a, b);
    PEMatrix::MultMatrix(out, out, c);
}
