/*
 * Halves and doubles the luma of packed 4:2:2 images, and sends whole-image requests either to
 * these kernels or to the planar ones. ReduceYBlock and ExpandYBlock turn a ChunkBlock's position
 * and borders into a clipped region. They then build an origin pointer so that half-plane
 * coordinates index the block directly, and dispatch on format. ReduceLuma stores one tile of
 * vertical [1 2 1] column sums and then filters them horizontally. ExpandLuma walks 2 x 2 pixel
 * groups and blends each group toward block samples by one mask weight. Chroma bytes are never
 * written.
 */
#include "imagekit/luma_kernels.h"

#include "imagekit/block.h"
#include "imagekit/image.h"
#include "imagekit/pyramid_kernels.h"

#include <algorithm>
#include <cstddef>

namespace {

using u8 = MUInt8;
using u16 = MUInt16;

// Bounds the column-sum buffer of ReduceLuma: a tile of 512 block samples needs at most 2 * 512 +
// 1 = 1025 image columns of vertical sums.
constexpr MInt32 kTile = 512;  // block samples per tile

// The row offset is formed in ptrdiff_t so that row * pitch cannot overflow 32 bits on tall
// images.
inline const u8* Row(const u8* p, MInt32 pitch, MInt32 r) { return p + static_cast<std::ptrdiff_t>(r) * pitch; }
inline u8* Row(u8* p, MInt32 pitch, MInt32 r) { return p + static_cast<std::ptrdiff_t>(r) * pitch; }

// Byte of L(x) in a row: YUYV 2x; Y1VY0U 2x + 2 for even x, 2x - 2 for odd x.
template <bool Y1VY0U>
inline MInt32 LumaByte(MInt32 x) {
    // x & 1 picks the swap: x = 0 gives byte 2, x = 1 gives byte 0, x = 2 gives byte 6 and x = 3
    // gives byte 4.
    if constexpr (Y1VY0U) return 2 * x + 2 - 4 * (x & 1);
    else return 2 * x;
}

// Works in two passes per output row and tile. v holds the vertical [1 2 1] sums of image rows 2y
// - 1, 2y and 2y + 1 for every column the tile touches. Each output sample then takes the
// horizontal [1 2 1] of v around column 2x. The total weight is 16, so + 8 >> 4 rounds half up,
// and the largest sum, 4080, still gives 255.
template <bool Y1VY0U>
void ReduceLuma(const u8* img, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, u8* dst, MInt32 dp) {
    u16 v[2 * kTile + 1];
    for (MInt32 y = y0; y < y1; ++y) {
        const u8* ra = Row(img, pitch, y == 0 ? 0 : 2 * y - 1);
        const u8* rb = Row(img, pitch, 2 * y);
        const u8* rc = Row(img, pitch, 2 * y + 1);
        u8* out = Row(dst, dp, y);
        for (MInt32 ta = x0; ta < x1; ta += kTile) {
            const MInt32 tb = std::min(x1, ta + kTile);
            // lo is the first column needed: 2 ta - 1, or 0 for the first tile, whose missing
            // column -1 is handled below. Example: ta = 0, tb = 2 puts columns 0..3 in v[0..3]; ta
            // = 512, tb = 600 puts columns 1023..1199 in v[0..176].
            const MInt32 lo = ta == 0 ? 0 : 2 * ta - 1;
            const MInt32 hi = 2 * tb - 1;  // inclusive
            for (MInt32 c = lo; c <= hi; ++c) {
                const MInt32 b = LumaByte<Y1VY0U>(c);
                // Each vertical sum is at most 4 * 255 = 1020, which fits u16.
                v[c - lo] = static_cast<u16>(ra[b] + 2 * rb[b] + rc[b]);
            }
            MInt32 x = ta;
            if (x == 0) {  // column -1 is column 0
                out[0] = static_cast<u8>((3 * v[0] + v[1] + 8) >> 4);
                ++x;
            }
            for (; x < tb; ++x) {
                // k indexes column 2x in v, so v[k - 1] and v[k + 1] are its neighbours 2x - 1 and
                // 2x + 1.
                const MInt32 k = 2 * x - lo;
                out[x] = static_cast<u8>((v[k - 1] + 2 * v[k] + v[k + 1] + 8) >> 4);
            }
        }
    }
}

// Equals (E * m + L * (256 - m) + 128) >> 8, so the sum is never negative. m = 0 keeps L; m = 128
// with L = 100 and E = 200 gives (25600 + 12800 + 128) >> 8 = 150.
inline u8 Blend(int L, int E, int m) { return static_cast<u8>((E * 256 + (L - E) * (256 - m) + 128) >> 8); }

template <bool Y1VY0U>
void ExpandLuma(u8* img, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, const u8* src, MInt32 sp,
                const u8* mask, MInt32 mp, MInt32 cw, MInt32 ch, bool fastInterior) {
    if (cw <= 0 || ch <= 0 || x0 >= x1 || y0 >= y1) return;
    // Interior aligned to whole mask cells, as the fast path cuts it.
    const auto cellStart = [](MInt32 v0, MInt32 c) {
        // Rounds v0 up to a multiple of c, then steps back half a cell; a negative result becomes
        // c / 2. With c = 8, v0 = 0 gives 4 and v0 = 10 gives 12.
        const MInt32 a = ((v0 + c - 1) / c) * c - c / 2;
        return a < 0 ? c / 2 : a;
    };
    // The end rounds down the same way: x1 = 100 with cw = 8 gives 92.
    const MInt32 ax = cellStart(x0, cw), bx = (x1 / cw) * cw - cw / 2;
    const MInt32 ay = cellStart(y0, ch), by = (y1 / ch) * ch - ch / 2;
    // The cell-aligned rounding applies only when the caller asks for it and both cell sizes are
    // at least 8.
    const bool fast = fastInterior && cw >= 8 && ch >= 8;
    // Rounds the region out to even bounds, so x0 = 3, x1 = 8 covers the pixel pairs starting at
    // 2, 4 and 6.
    const MInt32 gx0 = x0 & ~1, gx1 = (x1 + 1) & ~1, gy0 = y0 & ~1, gy1 = (y1 + 1) & ~1;
    for (MInt32 y = gy0; y < gy1; y += 2) {
        // Adding half a cell before dividing picks the cell whose centre band holds y: with ch =
        // 8, rows 0..3 use mask row 0 and rows 4..11 use mask row 1.
        const u8* mrow = Row(mask, mp, (y + ch / 2) / ch);
        const u8* ba = Row(src, sp, y / 2);
        const u8* bc = Row(src, sp, y / 2 + 1);
        u8* r0 = Row(img, pitch, y);
        u8* r1 = Row(img, pitch, y + 1);
        const bool rowInterior = fast && y >= ay && y < by;
        for (MInt32 x = gx0; x < gx1; x += 2) {
            const int m = mrow[(x + cw / 2) / cw];
            // Weights 0 and 1 leave all four pixels of the group untouched.
            if (m <= 1) continue;
            const MInt32 i = x / 2;
            const int a = ba[i], b = ba[i + 1], c = bc[i], d = bc[i + 1];
            const int e01 = (a + b + 1) >> 1, e10 = (a + c + 1) >> 1;
            // The two targets can differ by one through rounding: a = 0, b = 1, c = d = 0 gives 1
            // by pairwise averages and 0 by the four-sample mean.
            const int e11 = (rowInterior && x >= ax && x < bx) ? (((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1
                                                               : (a + b + c + d + 2) >> 2;
            const MInt32 p0 = LumaByte<Y1VY0U>(x), p1 = LumaByte<Y1VY0U>(x + 1);
            r0[p0] = Blend(r0[p0], a, m);
            r0[p1] = Blend(r0[p1], e01, m);
            r1[p0] = Blend(r1[p0], e10, m);
            r1[p1] = Blend(r1[p1], e11, m);
        }
    }
}

}  // namespace

// The two image-size arguments are unnamed and unread. The caller clips x1 and y1 so that row 2 y1
// - 1 and column 2 x1 - 1 exist.
MInt32 ReduceYBlock_YUYV(const MUInt8* image, MInt32 pitch, MInt32, MInt32, MInt32 x0, MInt32 x1, MInt32 y0,
                         MInt32 y1, MUInt8* dst, MInt32 dstPitch) {
    ReduceLuma<false>(image, pitch, x0, x1, y0, y1, dst, dstPitch);
    return 0;
}

MInt32 ReduceYBlock_Y1VY0U(const MUInt8* image, MInt32 pitch, MInt32, MInt32, MInt32 x0, MInt32 x1, MInt32 y0,
                           MInt32 y1, MUInt8* dst, MInt32 dstPitch) {
    ReduceLuma<true>(image, pitch, x0, x1, y0, y1, dst, dstPitch);
    return 0;
}

MInt32 ExpandYBlock_YUYV(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1, const MUInt8* src,
                         MInt32 srcPitch, MInt32, MInt32, const MUInt8* mask, MInt32 maskPitch, MInt32 cw, MInt32 ch) {
    ExpandLuma<false>(image, pitch, x0, x1, y0, y1, src, srcPitch, mask, maskPitch, cw, ch, true);
    return 0;
}

MInt32 ExpandYBlock_Y1VY0U(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* src, MInt32 srcPitch, MInt32, MInt32, const MUInt8* mask, MInt32 maskPitch,
                           MInt32 cw, MInt32 ch) {
    ExpandLuma<true>(image, pitch, x0, x1, y0, y1, src, srcPitch, mask, maskPitch, cw, ch, true);
    return 0;
}

MInt32 ExpandYBlock_YUYV_C(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                           const MUInt8* src, MInt32 srcPitch, MInt32, MInt32, const MUInt8* mask, MInt32 maskPitch,
                           MInt32 cw, MInt32 ch) {
    ExpandLuma<false>(image, pitch, x0, x1, y0, y1, src, srcPitch, mask, maskPitch, cw, ch, false);
    return 0;
}

MInt32 ExpandYBlock_Y1VY0U_C(MUInt8* image, MInt32 pitch, MInt32 x0, MInt32 x1, MInt32 y0, MInt32 y1,
                             const MUInt8* src, MInt32 srcPitch, MInt32, MInt32, const MUInt8* mask,
                             MInt32 maskPitch, MInt32 cw, MInt32 ch) {
    ExpandLuma<true>(image, pitch, x0, x1, y0, y1, src, srcPitch, mask, maskPitch, cw, ch, false);
    return 0;
}

namespace {

// The luma the wrappers work on: plane 0 of a planar image (brought into plane form in `pf`) or a
// YUYV / Y1VY0U buffer. False for any other layout.
bool LumaSource(const InteriorImage& img, InteriorImage& pf) {
    // pf starts as a copy of img; only the planar path converts it, and only that path reads it
    // later.
    pf = img;
    // A failed conversion reports the image as unusable, so the wrappers return kIkErrFormat.
    if (FmtPlanar(img.format)) return ImgChunky2Plannar(&pf) == kIkOk;
    return img.format == kFmtYUYV || img.format == kFmtY1VY0U;
}

}  // namespace

MRESULT ReduceYBlock(MHandle mem, ChunkBlock* cb, const InteriorImage* img) {
    InteriorImage pf;
    if (!LumaSource(*img, pf)) return kIkErrFormat;
    const bool planar = FmtPlanar(img->format);
    const MInt32 bytes = KindBytes(cb->kind);
    // The block's top-left border sample lies at this point of the half-size plane.
    const MInt32 X0 = cb->posX - cb->border.left, Y0 = cb->posY - cb->border.top;
    const MInt32 x0 = std::max(0, X0), y0 = std::max(0, Y0);
    MInt32 x1 = std::min(X0 + cb->width, cb->imageWidth), y1 = std::min(Y0 + cb->height, cb->imageHeight);
    if (!planar) {  // the packed kernels read columns 2x + 1 and rows 2y + 1 unconditionally
        // Example: a 101-pixel-wide image allows x1 <= 50, so the highest column read is 2 * 50 -
        // 1 = 99.
        x1 = std::min(x1, img->width / 2);
        y1 = std::min(y1, img->height / 2);
    }
    MInt32 result = 0;
    if (x1 > x0 && y1 > y0) {
        // Block sample of half-size point (0, 0); only [x0, x1) x [y0, y1) is written through it.
        MUInt8* origin = cb->data + (-static_cast<std::ptrdiff_t>(X0) - static_cast<std::ptrdiff_t>(Y0) * cb->pitch) * bytes;
        if (planar) {
            result = ReduceBlock(mem, pf.plane[0], pf.pitch[0] * FmtBytes(img->format), img->width, img->height, x0, x1,
                                 y0, y1, origin, cb->pitch * bytes, cb->kind & 0xFF0);
        } else if (img->format == kFmtYUYV) {
            result = ReduceYBlock_YUYV(img->data, img->pitch[0], img->width, img->height, x0, x1, y0, y1, origin,
                                       cb->pitch);
        } else {
            result = ReduceYBlock_Y1VY0U(img->data, img->pitch[0], img->width, img->height, x0, x1, y0, y1, origin,
                                         cb->pitch);
        }
        if (result != 0) return result;
    }
    // The valid area in block coordinates. MirrorFill is reached even when nothing was reduced.
    const MRECT r{x0 - X0, y0 - Y0, x1 - X0, y1 - Y0};
    MirrorFill(cb->data, cb->width, cb->height, cb->pitch * bytes, cb->kind & 0xFF0, &r);
    return result;
}

MRESULT ExpandYBlock(InteriorImage* img, const ChunkBlock* cb, MInt32 cw, MInt32 ch, const MASK* mask) {
    InteriorImage pf;
    if (!LumaSource(*img, pf)) return kIkErrFormat;
    const bool planar = FmtPlanar(img->format);
    const MInt32 bytes = KindBytes(cb->kind);
    const MInt32 X0 = cb->posX - cb->border.left, Y0 = cb->posY - cb->border.top;
    const MInt32 vw = cb->width - cb->border.left - cb->border.right;
    const MInt32 vh = cb->height - cb->border.top - cb->border.bottom;
    // Each block sample covers two image pixels, so the valid area starts at twice the block
    // position.
    const MInt32 x0 = 2 * cb->posX, y0 = 2 * cb->posY;
    // Packed groups are written as whole pixel pairs and row pairs: stay on pairs inside the image.
    const MInt32 wMax = planar ? img->width : img->width & ~1, hMax = planar ? img->height : img->height & ~1;
    // Example: width 101 gives wMax = 100, so a packed run never writes the odd last column.
    const MInt32 x1 = std::min(2 * (cb->posX + vw), wMax), y1 = std::min(2 * (cb->posY + vh), hMax);
    // The region is empty after clipping, so nothing is written and 0 is returned.
    if (x1 <= x0 || y1 <= y0) return 0;
    const MUInt8* origin =
        cb->data + (-static_cast<std::ptrdiff_t>(X0) - static_cast<std::ptrdiff_t>(Y0) * cb->pitch) * bytes;
    // The right and bottom edges of the whole block, borders included, in half-plane coordinates;
    // the packed kernels ignore them.
    const MInt32 srcRight = cb->posX + cb->width - cb->border.left, srcBottom = cb->posY + cb->height - cb->border.top;
    if (planar) {
        return ExpandBlockByMask(pf.plane[0], pf.pitch[0] * FmtBytes(img->format), x0, x1, y0, y1, origin,
                                 cb->pitch * bytes, srcRight, srcBottom, mask->data, mask->pitch, cw, ch);
    }
    if (img->format == kFmtYUYV) {
        return ExpandYBlock_YUYV(img->data, img->pitch[0], x0, x1, y0, y1, origin, cb->pitch, srcRight, srcBottom,
                                 mask->data, mask->pitch, cw, ch);
    }
    return ExpandYBlock_Y1VY0U(img->data, img->pitch[0], x0, x1, y0, y1, origin, cb->pitch, srcRight, srcBottom,
                               mask->data, mask->pitch, cw, ch);
}
