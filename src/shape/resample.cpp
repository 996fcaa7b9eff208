#include "shape/resample.h"

#include "platform/pool_ptr.h"
#include "shape/fixed_point.h"

#include <algorithm>
#include <cstring>

// ---- Similarity warp --------------------------------------------------------------------------

namespace {

bool insideInterpolation(const ImageChar* src, MInt64 x, MInt64 y) {
    return x >= 0 && y >= 0 && x < (static_cast<MInt64>(src->width) - 1) * 65536 &&
           y < (static_cast<MInt64>(src->height) - 1) * 65536;
}

MUInt8 clampByte(MInt64 v) { return static_cast<MUInt8>(std::clamp<MInt64>(v, 0, 255)); }

// The masked form: 13-bit weights, each row's product shifted by 26.
MUInt8 interMasked(const ImageChar* src, MInt64 x, MInt64 y, MInt32 fx, MInt32 fy) {
    if (!insideInterpolation(src, x, y)) return 0;
    const auto i = static_cast<MInt32>(x >> 16), j = static_cast<MInt32>(y >> 16);
    const MInt64 wx = fx >> 3, wy = fy >> 3;
    const MUInt8* r0 = src->rows[j];
    const MUInt8* r1 = src->rows[j + 1];
    const MInt64 upper = r0[i] * (8192 - wx) + r0[i + 1] * wx;
    const MInt64 lower = r1[i] * (8192 - wx) + r1[i + 1] * wx;
    return clampByte(((lower * (8192 - wy)) >> 26) + ((upper * wy) >> 26));
}

// The full-precision form. Internal so that ImageAffine's loop inlines it (exported functions of
// this position-independent library are not inlined into each other).
inline MUInt8 interFull(const ImageChar* source, MInt64 x, MInt64 y, MInt32 fx, MInt32 fy) {
    if (!insideInterpolation(source, x, y)) return 0;
    const auto i = static_cast<MInt32>(x >> 16), j = static_cast<MInt32>(y >> 16);
    const MUInt8* r0 = source->rows[j];
    const MUInt8* r1 = source->rows[j + 1];
    const MInt64 wx = fx, wy = fy;
    const MInt64 upper = r0[i] * (65536 - wx) + r0[i + 1] * wx;
    const MInt64 lower = r1[i] * (65536 - wx) + r1[i + 1] * wx;
    return clampByte(((lower * (65536 - wy)) >> 32) + ((upper * wy) >> 32));
}

}  // namespace

MUInt8 Inter(const ImageChar* source, MInt64 x, MInt64 y, MInt32 fx, MInt32 fy) { return interFull(source, x, y, fx, fy); }

namespace {

// Visits every destination pixel with its 16.16 source position. Positions advance incrementally:
// (a, b) along a row, (−b, a) from row to row; exact in 64 bits, so the same as evaluating
// tx + c·a − r·b per pixel.
// The steps wrap modulo 2^64 instead of overflowing: parameters from a fit that blew up give
// meaningless positions (bounds-checked like any other), never undefined arithmetic.
template <typename Pixel>
void warpPositions(ImageChar* destination, const MInt64 params[4], Pixel pixel) {
    const auto step = [](MInt64 p, MInt64 d) { return static_cast<MInt64>(static_cast<MUInt64>(p) + static_cast<MUInt64>(d)); };
    const MInt64 a = params[0], b = params[1];
    MInt64 rowX = params[2], rowY = params[3];
    for (MInt32 r = 0; r < destination->height; ++r) {
        MUInt8* out = destination->rows[r];
        MInt64 x = rowX, y = rowY;
        for (MInt32 c = 0; c < destination->width; ++c) {
            pixel(out[c], r, c, x, y);
            x = step(x, a);
            y = step(y, b);
        }
        rowX = step(rowX, static_cast<MInt64>(0 - static_cast<MUInt64>(b)));
        rowY = step(rowY, a);
    }
}

}  // namespace

MVoid ImageAffine(const ImageChar* source, ImageChar* destination, const MInt64 params[4], const MInt32 fractions[4],
                  const ImageChar* mask) {
    const MInt32 fx = fractions[2], fy = fractions[3];
    if (mask == nullptr) {
        warpPositions(destination, params,
                      [&](MUInt8& out, MInt32, MInt32, MInt64 x, MInt64 y) { out = interFull(source, x, y, fx, fy); });
        return;
    }
    warpPositions(destination, params, [&](MUInt8& out, MInt32 r, MInt32 c, MInt64 x, MInt64 y) {
        if (mask->rows[r][c] != 0) out = interMasked(source, x, y, fx, fy);
    });
}

// ---- Luma zoom --------------------------------------------------------------------------------

MVoid ZoomYUV422_gvs(MUInt8* destination, MInt32, MInt32, MInt32 sourcePitch, MInt32 step, MInt32,
                     const MUInt8* source, MInt32 destinationWidth, MInt32 destinationHeight) {
    for (MInt32 r = 0; r < destinationHeight; ++r) {
        const MUInt8* row = source + ((512 + static_cast<MInt64>(r) * step) >> 10) * sourcePitch;
        MUInt8* out = destination + static_cast<std::ptrdiff_t>(r) * destinationWidth;
        MInt64 pos = 512;  // 1/1024 pixel, at the centre of the first sample
        MInt32 c = 0;
        for (; c < destinationWidth - 3; c += 4) {
            out[c] = row[2 * (pos >> 10)];
            out[c + 1] = row[2 * ((pos + step) >> 10)];
            out[c + 2] = row[2 * ((pos + 2 * static_cast<MInt64>(step)) >> 10)];
            out[c + 3] = row[2 * ((pos + 3 * static_cast<MInt64>(step)) >> 10)];
            pos += 4 * static_cast<MInt64>(step);
        }
        // A width that is not a multiple of four still gets its last columns.
        for (; c < destinationWidth; ++c, pos += step) out[c] = row[2 * (pos >> 10)];
    }
}

// ---- General resampler ------------------------------------------------------------------------

namespace {

struct Geometry {
    MInt32 sw, sh, sp, dw, dh, dp, ch;
};

void storeSample(MUInt8& d, MInt64 v) { d = clampByte(v); }
void storeSample(MInt32& d, MInt64 v) { d = shape_fx::wrap32(v); }

template <typename T>
void copySame(const Geometry& g, const T* src, T* dst) {
    for (MInt32 r = 0; r < g.dh; ++r)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * g.dp, src + static_cast<std::ptrdiff_t>(r) * g.sp,
                    sizeof(T) * static_cast<std::size_t>(g.dw) * g.ch);
}

template <typename T>
void reduceByBlocks(const Geometry& g, const T* src, T* dst) {
    const MInt32 fx = g.sw / g.dw, fy = g.sh / g.dh;
    const MInt64 area = static_cast<MInt64>(fx) * fy;
    for (MInt32 r = 0; r < g.dh; ++r)
        for (MInt32 c = 0; c < g.dw; ++c)
            for (MInt32 k = 0; k < g.ch; ++k) {
                MInt64 sum = 0;
                for (MInt32 y = 0; y < fy; ++y) {
                    const T* row = src + static_cast<std::ptrdiff_t>(r * fy + y) * g.sp;
                    for (MInt32 x = 0; x < fx; ++x) sum += row[(c * fx + x) * g.ch + k];
                }
                storeSample(dst[static_cast<std::ptrdiff_t>(r) * g.dp + c * g.ch + k], sum / area);
            }
}

// Destination cell of a source sample on one axis, and the part f (1/1024) of the sample that
// lies past the cell's far boundary (0 when the sample lies wholly inside).
struct Cell {
    MInt32 index;
    MInt32 past;
};

Cell cellOf(MInt64 i, MInt64 step) {
    const MInt64 index = (i * 1024) / step;
    const MInt64 boundary = (index + 1) * step;
    const MInt64 end = (i + 1) * 1024;
    return Cell{static_cast<MInt32>(index), static_cast<MInt32>(end > boundary ? end - boundary : 0)};
}

template <typename T>
MInt32 reduceByArea(MHandle mem, const Geometry& g, const T* src, T* dst) {
    const MInt64 sx = (static_cast<MInt64>(g.sw) << 10) / g.dw;
    const MInt64 sy = (static_cast<MInt64>(g.sh) << 10) / g.dh;
    const MInt64 divisor = (sx * sy) >> 10;
    const std::size_t rowCells = static_cast<std::size_t>(g.dw) * g.ch;
    // The current and the next destination row, plus the column cells of every source column.
    PoolPtr<MInt64> acc = PoolPtr<MInt64>::zeroed(mem, 2 * rowCells);
    PoolPtr<Cell> cols(mem, static_cast<std::size_t>(g.sw));
    if (!acc || !cols) return -1;
    for (MInt32 i = 0; i < g.sw; ++i) cols[i] = cellOf(i, sx);
    MInt64* current = acc.get();
    MInt64* next = acc.get() + rowCells;

    MInt32 row = 0;
    const auto flush = [&] {
        T* out = dst + static_cast<std::ptrdiff_t>(row) * g.dp;
        for (std::size_t k = 0; k < rowCells; ++k) storeSample(out[k], current[k] / divisor);
        std::swap(current, next);
        std::fill_n(next, rowCells, 0);
        ++row;
    };
    for (MInt32 j = 0; j < g.sh; ++j) {
        const Cell rc = cellOf(j, sy);
        if (rc.index >= g.dh) break;  // rows past the last whole cell are dropped
        while (row < rc.index) flush();
        const MInt64 wy0 = 1024 - rc.past, wy1 = rc.past;
        const bool hasNextRow = rc.index + 1 < g.dh;
        const T* in = src + static_cast<std::ptrdiff_t>(j) * g.sp;
        for (MInt32 i = 0; i < g.sw; ++i) {
            const Cell cc = cols[i];
            if (cc.index >= g.dw) break;
            const MInt64 wx0 = 1024 - cc.past, wx1 = cc.past;
            const bool hasNextCol = cc.index + 1 < g.dw;
            for (MInt32 k = 0; k < g.ch; ++k) {
                const MInt64 p = in[i * g.ch + k];
                const std::size_t at = static_cast<std::size_t>(cc.index) * g.ch + k;
                // p·wy·wx >> 10: exactly p·1024 for a sample inside one cell, p·(1024 − f) and
                // p·f for one that straddles a single boundary.
                current[at] += (p * wy0 * wx0) >> 10;
                if (wx1 != 0 && hasNextCol) current[at + g.ch] += (p * wy0 * wx1) >> 10;
                if (wy1 != 0 && hasNextRow) {
                    next[at] += (p * wy1 * wx0) >> 10;
                    if (wx1 != 0 && hasNextCol) next[at + g.ch] += (p * wy1 * wx1) >> 10;
                }
            }
        }
    }
    while (row < g.dh) flush();
    return 0;
}

// Source index and weight (1/1024) of each destination position on one axis.
struct Tap {
    MInt32 index;
    MInt32 weight;
};

void bilinearTaps(MInt32 sourceSize, MInt32 destSize, Tap* taps) {
    const MInt64 step = (static_cast<MInt64>(sourceSize) << 10) / destSize;
    bool pastEnd = false;
    for (MInt32 d = 0; d < destSize; ++d) {
        const MInt64 pos = step / 2 - 512 + d * step;
        Tap t{0, 0};
        if (pos >= 0) t = Tap{static_cast<MInt32>(pos >> 10), static_cast<MInt32>(pos & 1023)};
        if (pastEnd || t.index >= sourceSize - 1) {
            pastEnd = true;
            t = Tap{sourceSize - 1, 0};
        }
        taps[d] = t;
    }
}

template <typename T>
MInt32 interpolateBilinear(MHandle mem, const Geometry& g, const T* src, T* dst) {
    const std::size_t rowCells = static_cast<std::size_t>(g.dw) * g.ch;
    PoolPtr<Tap> colTaps(mem, static_cast<std::size_t>(g.dw));
    PoolPtr<Tap> rowTaps(mem, static_cast<std::size_t>(g.dh));
    PoolPtr<MInt64> rows(mem, 2 * rowCells);  // two horizontally interpolated source rows (Q10)
    if (!colTaps || !rowTaps || !rows) return -1;
    bilinearTaps(g.sw, g.dw, colTaps.get());
    bilinearTaps(g.sh, g.dh, rowTaps.get());

    MInt32 cached[2] = {-1, -1};
    const auto interpolated = [&](MInt32 sourceRow) -> const MInt64* {
        for (int s = 0; s < 2; ++s)
            if (cached[s] == sourceRow) return rows.get() + s * rowCells;
        // Keep the slot holding the row above: it is the upper row of the pair being built.
        const int s = cached[0] == sourceRow - 1 ? 1 : 0;
        MInt64* out = rows.get() + s * rowCells;
        const T* in = src + static_cast<std::ptrdiff_t>(sourceRow) * g.sp;
        for (MInt32 c = 0; c < g.dw; ++c) {
            const Tap t = colTaps[c];
            for (MInt32 k = 0; k < g.ch; ++k) {
                const MInt64 p0 = in[t.index * g.ch + k];
                const MInt64 p1 = t.weight != 0 ? in[(t.index + 1) * g.ch + k] : p0;
                out[static_cast<std::size_t>(c) * g.ch + k] = p0 * 1024 + (p1 - p0) * t.weight;
            }
        }
        cached[s] = sourceRow;
        return out;
    };

    for (MInt32 r = 0; r < g.dh; ++r) {
        const Tap t = rowTaps[r];
        const MInt64* r0 = interpolated(t.index);
        const MInt64* r1 = (t.weight != 0 && t.index + 1 < g.sh) ? interpolated(t.index + 1) : r0;
        T* out = dst + static_cast<std::ptrdiff_t>(r) * g.dp;
        for (std::size_t k = 0; k < rowCells; ++k)
            out[k] = static_cast<T>(std::clamp<MInt64>((r0[k] * 1024 + (r1[k] - r0[k]) * t.weight + (1 << 19)) >> 20, 0, 255));
    }
    return 0;
}

template <typename T>
MInt32 resample(MHandle mem, const Geometry& g, const T* src, T* dst) {
    if (g.sw == g.dw && g.sh == g.dh) {
        copySame(g, src, dst);
        return 0;
    }
    if (g.dw < g.sw && g.dh < g.sh) {
        if (g.sw % g.dw == 0 && g.sh % g.dh == 0) {
            reduceByBlocks(g, src, dst);
            return 0;
        }
        return reduceByArea(mem, g, src, dst);
    }
    return interpolateBilinear(mem, g, src, dst);
}

}  // namespace

MInt32 ResampleImage(MHandle mem, MInt32 sourceWidth, MInt32 sourceHeight, MInt32 sourcePitch, MInt32 destinationWidth,
                     MInt32 destinationHeight, MInt32 destinationPitch, const MVoid* source, MVoid* destination,
                     MInt32 channels, MInt32 mode) {
    if (mode != 1 && mode != 4) return 0;
    if (source == nullptr || destination == nullptr || sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 ||
        destinationHeight < 1 || channels < 1)
        return -1;
    const Geometry g{sourceWidth, sourceHeight, sourcePitch, destinationWidth, destinationHeight, destinationPitch, channels};
    // Pitches shorter than a row would make rows overlap the next one's samples.
    if (static_cast<MInt64>(sourcePitch) < static_cast<MInt64>(sourceWidth) * channels ||
        static_cast<MInt64>(destinationPitch) < static_cast<MInt64>(destinationWidth) * channels)
        return -1;
    if (mode == 1) return resample(mem, g, static_cast<const MUInt8*>(source), static_cast<MUInt8*>(destination));
    return resample(mem, g, static_cast<const MInt32*>(source), static_cast<MInt32*>(destination));
}
