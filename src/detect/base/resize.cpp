/*
 * Resamples 8-bit image data by nearest neighbour or bilinear interpolation through per-column
 * lookup tables. afResize reads both arrays' headers and copies rows when the sizes match.
 * Otherwise it sends the data to the nearest-neighbour kernel, which takes any element size, or to
 * the bilinear kernel built for 1 to 4 channels. Each kernel fills its table of source byte
 * offsets, plus 8-bit weights for bilinear, once per call. It then walks the destination rows,
 * choosing a source row for each.
 */
#include "detect/base/resize.h"

#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool validSizes(const void* src, MInt32 srcW, MInt32 srcH, const void* dst, MInt32 dstW, MInt32 dstH) {
    return src != nullptr && dst != nullptr && srcW >= 1 && srcH >= 1 && dstW >= 1 && dstH >= 1;
}

// Nearest source index of destination index i (of n) over a source of m: i m / n rounded to
// nearest with halves down, never past the last source index.
MInt32 nearest(MInt32 i, MInt32 m, MInt32 n) {
    // With source 3 and destination 2, i = 1 gives (6 + 1) / 4 = 1, the exact 1.5 rounded down.
    // With source 4 and destination 3, i = 2 gives (16 + 2) / 6 = 3 for 8/3. The 64-bit product
    // keeps 2 m i from wrapping.
    const std::int64_t s = (2 * std::int64_t{m} * i + n - 1) / (2 * std::int64_t{n});
    return static_cast<MInt32>(std::min<std::int64_t>(s, m - 1));
}

template <std::size_t E>
void copyRowNN(const MUInt8* srow, MUInt8* drow, const MInt32* table, MInt32 width, std::size_t elemSize) {
    for (MInt32 x = 0; x < width; ++x) {
        // For E 1 to 4 the copy length is fixed by the template argument; E 0 uses elemSize at run
        // time. table holds byte offsets already scaled by elemSize.
        std::memcpy(drow + static_cast<std::size_t>(x) * (E != 0 ? E : elemSize), srow + table[x], E != 0 ? E : elemSize);
    }
}

// 8-bit weight of the fraction of v: (v - trunc(v)) x 256 + 0.5, truncated (0..256).
MInt32 weight256(float v, MInt32 whole) { return static_cast<MInt32>((v - static_cast<float>(whole)) * 256.0f + 0.5f); }

template <int C>
MInt32 resizeBilinear(const MUInt8* src, MInt32 srcStep, MInt32 W, MInt32 H, MUInt8* dst, MInt32 dstStep, MInt32 w,
                      MInt32 h, MHandle mem) {
    if (!validSizes(src, W, H, dst, w, h)) return AF_ERR_ARGUMENT;
    // If either table cannot be allocated, the function returns AF_ERR_MEMORY before dst is
    // written.
    PoolPtr<MInt32> offsets(mem, static_cast<std::size_t>(w));
    PoolPtr<MInt32> weights(mem, static_cast<std::size_t>(w));
    if (!offsets || !weights) return AF_ERR_MEMORY;

    // Columns: source column and weight; the border starts at the first column that samples the
    // last source column, which is then interpolated vertically only.
    MInt32 borderStart = w;
    // fx grows with x, so ix never decreases, and every column from borderStart on has ix = W - 1
    // and the same offset. Stopping the two-tap loop there keeps o + C from reading past the last
    // source pixel of a row.
    for (MInt32 x = 0; x < w; ++x) {
        const float fx = static_cast<float>(x) * static_cast<float>(W) / static_cast<float>(w);
        const MInt32 ix = std::min(static_cast<MInt32>(fx), W - 1);
        offsets[x] = ix * C;
        weights[x] = weight256(fx, ix);
        if (ix >= W - 1 && borderStart == w) borderStart = x;
    }
    for (MInt32 y = 0; y < h; ++y) {
        const float fy = static_cast<float>(y) * static_cast<float>(H) / static_cast<float>(h);
        const MInt32 iy = std::min(static_cast<MInt32>(fy), H - 1);
        const MInt32 ay = weight256(fy, iy);
        const MUInt8* row0 = src + static_cast<std::ptrdiff_t>(iy) * srcStep;
        // On the last source row, row1 repeats row0, so the vertical weight has no effect.
        const MUInt8* row1 = iy + 1 < H ? row0 + srcStep : row0;
        MUInt8* out = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (MInt32 x = 0; x < borderStart; ++x) {
            const MInt32 o = offsets[x], ax = weights[x];
            for (int c = 0; c < C; ++c) {
                const MInt32 a = row0[o + c], b = row0[o + C + c];
                const MInt32 p = row1[o + c], q = row1[o + C + c];
                // top and bottom are the horizontal blends scaled by 256. The final blend scales
                // by another 256 and adds half of 65536 before the shift, which rounds the result.
                // For a 10, b 20 and ax 128, top = 3840 = 15 x 256. All sums stay below 2^24, well
                // inside 32 bits.
                const MInt32 top = a * 256 + (b - a) * ax;
                const MInt32 bottom = p * 256 + (q - p) * ax;
                out[x * C + c] = static_cast<MUInt8>((top * 256 + (bottom - top) * ay + 32768) >> 16);
            }
        }
        for (MInt32 x = borderStart; x < w; ++x) {
            const MInt32 o = offsets[borderStart];
            for (int c = 0; c < C; ++c) {
                const MInt32 a = row0[o + c], p = row1[o + c];
                // Vertical blend only, rounded by adding 128 before the 8-bit shift.
                out[x * C + c] = static_cast<MUInt8>((a * 256 + (p - a) * ay + 128) >> 8);
            }
        }
    }
    return AF_OK;
}

}  // namespace

MInt32 iafResize_NN_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
                           MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight, MInt32 elemSize, MHandle mem) {
    if (!validSizes(src, srcWidth, srcHeight, dst, dstWidth, dstHeight) || elemSize < 1) return AF_ERR_ARGUMENT;
    PoolPtr<MInt32> table(mem, static_cast<std::size_t>(dstWidth));
    if (!table) return AF_ERR_MEMORY;
    // Byte offset of each destination column's source pixel, using the same rounding as the rows
    // below.
    for (MInt32 x = 0; x < dstWidth; ++x) table[x] = nearest(x, srcWidth, dstWidth) * elemSize;
    const auto e = static_cast<std::size_t>(elemSize);
    for (MInt32 y = 0; y < dstHeight; ++y) {
        const MUInt8* srow = src + static_cast<std::ptrdiff_t>(nearest(y, srcHeight, dstHeight)) * srcStep;
        MUInt8* drow = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        // Element sizes 1 to 4 take a fixed-length copy; any other size uses the run-time length.
        switch (elemSize) {
            case 1: copyRowNN<1>(srow, drow, table.get(), dstWidth, e); break;
            case 2: copyRowNN<2>(srow, drow, table.get(), dstWidth, e); break;
            case 3: copyRowNN<3>(srow, drow, table.get(), dstWidth, e); break;
            case 4: copyRowNN<4>(srow, drow, table.get(), dstWidth, e); break;
            default: copyRowNN<0>(srow, drow, table.get(), dstWidth, e); break;
        }
    }
    return AF_OK;
}

MInt32 iafResize_Bilinear_8u_C1R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
                                 MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight, MHandle mem) {
    return resizeBilinear<1>(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, mem);
}
MInt32 iafResize_Bilinear_8u_C2R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
                                 MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight, MHandle mem) {
    return resizeBilinear<2>(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, mem);
}
MInt32 iafResize_Bilinear_8u_C3R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
                                 MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight, MHandle mem) {
    return resizeBilinear<3>(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, mem);
}
MInt32 iafResize_Bilinear_8u_C4R(const MUInt8* src, MInt32 srcStep, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
                                 MInt32 dstStep, MInt32 dstWidth, MInt32 dstHeight, MHandle mem) {
    return resizeBilinear<4>(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight, mem);
}

MInt32 afResize(MHandle mem, const MVoid* src, MVoid* dst, MInt32 interpolation) {
    AfMat srcHeader, dstHeader;
    const AfMat* s = afGetMat(src, &srcHeader);
    const AfMat* d = afGetMat(dst, &dstHeader);
    if (s == nullptr || d == nullptr) return AF_ERR_ARGUMENT;
    const MInt32 type = s->type & AF_MAT_TYPE_MASK;
    if (type != (d->type & AF_MAT_TYPE_MASK)) return AF_ERR_ARGUMENT;
    const MInt32 elemSize = afElemSize(type);
    // Equal sizes are copied whatever the interpolation; memmove also allows the two arrays to
    // share memory.
    if (s->rows == d->rows && s->cols == d->cols) {
        // Row by row: the two arrays may have different pitches (a one-row view has step 0).
        const std::size_t rowBytes = static_cast<std::size_t>(s->cols) * static_cast<std::size_t>(elemSize);
        for (MInt32 y = 0; y < s->rows; ++y) {
            std::memmove(d->data + static_cast<std::ptrdiff_t>(y) * d->step,
                         s->data + static_cast<std::ptrdiff_t>(y) * s->step, rowBytes);
        }
        return AF_OK;
    }
    // Nearest neighbour moves raw bytes, so it takes any element type; bilinear exists only for
    // 8-bit unsigned data of 1 to 4 channels.
    if (interpolation == AF_INTER_NN) {
        return iafResize_NN_8u_C1R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, elemSize, mem);
    }
    switch (type) {
        case AF_MAKETYPE(AF_8U, 1):
            return iafResize_Bilinear_8u_C1R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, mem);
        case AF_MAKETYPE(AF_8U, 2):
            return iafResize_Bilinear_8u_C2R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, mem);
        case AF_MAKETYPE(AF_8U, 3):
            return iafResize_Bilinear_8u_C3R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, mem);
        case AF_MAKETYPE(AF_8U, 4):
            return iafResize_Bilinear_8u_C4R(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, mem);
        default:
            return AF_ERR_UNSUPPORTED;
    }
}
