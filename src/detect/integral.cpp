#include "detect/integral.h"

#include "detect/base/image.h"
#include "detect/base/integral.h"
#include "detect/base/isqrt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumelle::detect {

void integral32(const Plane8& src, MInt32* sum, MInt32 sumPitch, MUInt32* sq, MInt32 sqPitch) {
    AfMat s, d, q;
    if (afInitMatHeader(&s, src.height, src.width, AF_8UC1, src.data, src.pitch) == nullptr) return;
    afInitMatHeader(&d, src.height + 1, src.width + 1, AF_32SC1, sum, sumPitch * 4);
    if (sq != nullptr) afInitMatHeader(&q, src.height + 1, src.width + 1, AF_32SC1, sq, sqPitch * 4);
    afIntegral(&s, &d, sq != nullptr ? &q : nullptr);
}

void integral16(const MUInt8* src, MInt32 srcStep, MUInt16* sum16, MInt32 sumPitch, MUInt32* sq, MInt32 sqPitch,
                MInt32 width, MInt32 height) {
    IntegralImage_8u16u_32s_C1R(src, srcStep, sum16, sumPitch * 2, sq, sqPitch * 4, width, height);
}

void box_means(const Plane8& dst, const MUInt16* sum16, MInt32 sumPitch, MInt32 shift) {
    const MInt32 b = 1 << shift;
    const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(b) * sumPitch;
    for (MInt32 r = 0; r < dst.height; ++r) {
        const MUInt16* s = sum16 + static_cast<std::ptrdiff_t>(r) * sumPitch;
        MUInt8* d = dst.row(r);
        for (MInt32 c = 0; c < dst.width; ++c) {
            // The 16-bit wrap of each entry is a multiple of 65536, which the shift of at most 8
            // bits leaves a multiple of 256: the low 8 bits of the mean stay exact.
            const MInt32 v = static_cast<MInt32>(s[c]) - s[c + b] - s[c + down] + s[c + down + b];
            d[c] = static_cast<MUInt8>(static_cast<MUInt32>(v) >> (2 * shift));
        }
    }
}

namespace {

// Boundary k of an area resize: integer source position and 7-bit fraction of k × scale.
void fill_boundaries(MUInt32* pos, MUInt32* frac, MInt32 n, float scale) {
    pos[0] = 0;
    frac[0] = 0;
    for (MInt32 k = 1; k <= n; ++k) {
        const float at = static_cast<float>(k) * scale;
        const MInt32 p = static_cast<MInt32>(at);
        pos[k] = static_cast<MUInt32>(p);
        frac[k] = static_cast<MUInt32>(static_cast<MInt32>((at - static_cast<float>(p)) * 128.0f));
    }
}

// 128 × the integral along row `r` between the fractional columns x0 + fx0/128 and x1 + fx1/128.
// A zero fraction reads nothing past its column, so a boundary on the last column stays inside.
inline MInt32 row_term(const MInt32* row, MInt32 x0, MInt32 fx0, MInt32 x1, MInt32 fx1) {
    MInt32 t = wrap32(static_cast<MInt64>(row[x1] - row[x0]) << 7);
    if (fx1 != 0) t = add32(t, mul32(row[x1 + 1] - row[x1], fx1));
    if (fx0 != 0) t = add32(t, mul32(row[x0] - row[x0 + 1], fx0));
    return t;
}

// One output pixel of an area resize: the source cell [x0 + fx0, x1 + fx1) × [y0 + fy0, y1 + fy1)
// read from the integral, normalised by `norm` (65536 / cell area) and clamped to 8 bits. The
// products wrap at 32 bits; their difference is the exact cell sum times 2048.
inline MUInt8 area_pixel(const MInt32* sum, MInt32 pitch, MInt32 x0, MInt32 fx0, MInt32 x1, MInt32 fx1,
                         MInt32 y0, MInt32 fy0, MInt32 y1, MInt32 fy1, MInt32 norm) {
    auto rowAt = [&](MInt32 r) { return sum + static_cast<std::ptrdiff_t>(r) * pitch; };
    const MInt32 top0 = row_term(rowAt(y0), x0, fx0, x1, fx1) >> 3;
    const MInt32 top1 = fy0 != 0 ? row_term(rowAt(y0 + 1), x0, fx0, x1, fx1) >> 3 : 0;
    const MInt32 bot0 = row_term(rowAt(y1), x0, fx0, x1, fx1) >> 3;
    const MInt32 bot1 = fy1 != 0 ? row_term(rowAt(y1 + 1), x0, fx0, x1, fx1) >> 3 : 0;
    const MInt32 bottom = add32(mul32(bot0, 128 - fy1), mul32(bot1, fy1));
    const MInt32 top = add32(mul32(top0, 128 - fy0), mul32(top1, fy0));
    const MInt32 cell = static_cast<MInt32>(static_cast<MUInt32>(bottom) - static_cast<MUInt32>(top)) >> 11;
    const MInt32 v = mul32(norm, cell) >> 16;
    return static_cast<MUInt8>(std::clamp(v, 0, 255));
}

// Keeps a boundary inside the integral: a position at or past the last column carries no
// fraction (float rounding can put k × scale a hair past the source edge).
inline void clamp_boundary(MUInt32& pos, MUInt32& frac, MInt32 limit) {
    if (static_cast<MInt32>(pos) >= limit) {
        pos = static_cast<MUInt32>(limit);
        frac = 0;
    }
}

}  // namespace

void resize_area(MUInt32* table, const Plane8& copy, MInt32 srcW, MInt32 srcH, const Plane8& dst,
                 const MInt32* sum32, MInt32 sumPitch) {
    if (dst.width < 1 || dst.height < 1) return;
    const float scale = static_cast<float>(srcW) / static_cast<float>(dst.width);
    if (scale - 1.0f < 0.00001f) {
        const MInt32 rows = std::min(copy.height, dst.height);
        const MInt32 cols = std::min(copy.width, dst.width);
        for (MInt32 y = 0; y < rows; ++y) std::memcpy(dst.row(y), copy.row(y), static_cast<std::size_t>(cols));
        return;
    }
    const MInt32 norm = static_cast<MInt32>(static_cast<double>(65536.0f / (scale * scale)) + 0.5);
    const MInt32 n = std::max(dst.width, dst.height);
    MUInt32* pos = table;
    MUInt32* frac = table + n + 1;
    fill_boundaries(pos, frac, n, scale);
    // Column boundaries, kept inside the integral.
    auto* xpos = reinterpret_cast<MInt32*>(table + 2 * (n + 1));
    auto* xfrac = xpos + dst.width + 1;
    for (MInt32 x = 0; x <= dst.width; ++x) {
        MUInt32 p = pos[x], f = frac[x];
        clamp_boundary(p, f, srcW);
        xpos[x] = static_cast<MInt32>(p);
        xfrac[x] = static_cast<MInt32>(f);
    }
    // Each row boundary's weighted row terms serve the output rows above and below it. Along a
    // row, 128 × the integral up to each fractional column boundary is taken once; a row term is
    // the difference of two of them (exact through the 32-bit wrap, as the term itself fits).
    MInt32* prev = xfrac + dst.width + 1;
    MInt32* next = prev + dst.width;
    MInt32* cols0 = next + dst.width;
    MInt32* cols1 = cols0 + dst.width + 1;
    auto column_integrals = [&](const MInt32* row, MInt32* out) {
        for (MInt32 j = 0; j <= dst.width; ++j) {
            const MInt32 p = xpos[j], f = xfrac[j];
            MInt32 v = wrap32(static_cast<MInt64>(row[p]) << 7);
            if (f != 0) v = add32(v, mul32(row[p + 1] - row[p], f));
            out[j] = v;
        }
    };
    auto boundary = [&](MInt32 k, MInt32* out) {
        MUInt32 p = pos[k], f = frac[k];
        clamp_boundary(p, f, srcH);
        const MInt32 fy = static_cast<MInt32>(f);
        const MInt32* r0 = sum32 + static_cast<std::ptrdiff_t>(p) * sumPitch;
        column_integrals(r0, cols0);
        if (fy != 0) column_integrals(r0 + sumPitch, cols1);
        for (MInt32 x = 0; x < dst.width; ++x) {
            const MInt32 t0 = static_cast<MInt32>(static_cast<MUInt32>(cols0[x + 1]) - static_cast<MUInt32>(cols0[x])) >> 3;
            const MInt32 t1 =
                fy != 0 ? static_cast<MInt32>(static_cast<MUInt32>(cols1[x + 1]) - static_cast<MUInt32>(cols1[x])) >> 3 : 0;
            out[x] = add32(mul32(t0, 128 - fy), mul32(t1, fy));
        }
    };
    boundary(0, prev);
    for (MInt32 y = 0; y < dst.height; ++y) {
        boundary(y + 1, next);
        MUInt8* d = dst.row(y);
        for (MInt32 x = 0; x < dst.width; ++x) {
            const MInt32 cell = static_cast<MInt32>(static_cast<MUInt32>(next[x]) - static_cast<MUInt32>(prev[x])) >> 11;
            d[x] = static_cast<MUInt8>(std::clamp(mul32(norm, cell) >> 16, 0, 255));
        }
        std::swap(prev, next);
    }
}

void resize_area_rect(MUInt32* table, const Plane8& src, const MInt32* sum32, MInt32 sumPitch,
                      const Plane8& dst, float scale, MInt32 cx, MInt32 cy) {
    const MInt32 step = static_cast<MInt32>(scale * 65536.0f + 0.5f);
    const MInt32 x0 = cx - (((dst.width >> 1) * step + 32768) >> 16);
    const MInt32 y0 = cy - (((dst.height >> 1) * step + 32768) >> 16);
    if (cx - ((step * dst.width + 32768) >> 17) < 0) {
        for (MInt32 y = 0; y < dst.height; ++y) std::memset(dst.row(y), 0, 2);
    }
    if (cy - ((step * dst.height + 32768) >> 17) < 0) {
        std::memset(dst.row(0), 0, static_cast<std::size_t>(dst.width));
        std::memset(dst.row(1), 0, static_cast<std::size_t>(dst.width));
    }
    // Only pixels whose whole source cell lies inside the source are written; the others keep
    // the caller's cleared value, however far the window reaches past the border.
    if (std::fabs(scale - 1.0f) < 0.00001f) {
        for (MInt32 y = 0; y < dst.height; ++y) {
            const MInt32 sy = y0 + y;
            if (sy < 0 || sy >= src.height) continue;
            for (MInt32 x = 0; x < dst.width; ++x) {
                const MInt32 sx = x0 + x;
                if (sx >= 0 && sx < src.width) dst.row(y)[x] = src.row(sy)[sx];
            }
        }
        return;
    }
    const MInt32 norm = static_cast<MInt32>(65536.0f / (scale * scale) + 0.5f);
    const MInt32 n = std::max(dst.width, dst.height);
    MUInt32* pos = table;
    MUInt32* frac = table + n + 1;
    fill_boundaries(pos, frac, n, scale);
    auto inside = [](MInt32 origin, MUInt32 p0, MUInt32 p1, MUInt32 f1, MInt32 limit) {
        const MInt32 a = origin + static_cast<MInt32>(p0);
        const MInt32 b = origin + static_cast<MInt32>(p1) + (f1 != 0 ? 1 : 0);
        return a >= 0 && b <= limit;
    };
    for (MInt32 y = 0; y < dst.height; ++y) {
        if (!inside(y0, pos[y], pos[y + 1], frac[y + 1], src.height)) continue;
        MUInt8* d = dst.row(y);
        for (MInt32 x = 0; x < dst.width; ++x) {
            if (!inside(x0, pos[x], pos[x + 1], frac[x + 1], src.width)) continue;
            d[x] = area_pixel(sum32, sumPitch, x0 + static_cast<MInt32>(pos[x]), static_cast<MInt32>(frac[x]),
                              x0 + static_cast<MInt32>(pos[x + 1]), static_cast<MInt32>(frac[x + 1]),
                              y0 + static_cast<MInt32>(pos[y]), static_cast<MInt32>(frac[y]),
                              y0 + static_cast<MInt32>(pos[y + 1]), static_cast<MInt32>(frac[y + 1]), norm);
        }
    }
}

namespace {
// floor(16 × sqrt(i)) for i = 0..255.
constexpr auto kSquareRootTable = [] {
    std::array<MUInt8, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        while ((r + 1) * (r + 1) <= 256 * i) ++r;
        t[static_cast<std::size_t>(i)] = static_cast<MUInt8>(r);
    }
    return t;
}();
}  // namespace

MInt32 fast_sqrt(MInt32 x) {
    const auto& T = kSquareRootTable;
    if (x < 0) return -1;
    if (x < 256) return T[x] >> 4;
    if (x < 1024) return T[x >> 2] >> 3;
    if (x < 4096) return T[x >> 4] >> 2;
    if (x < 16384) return T[x >> 6] >> 1;
    if (x < 0x10000) return T[x >> 8];
    if (x < 0x40000) return T[x >> 10] * 2;
    if (x < 0x100000) return T[x >> 12] * 4;
    if (x < 0x400000) return T[x >> 14] * 8;
    if (x < 0x1000000) return T[x >> 16] * 16;
    if (x < 0x4000000) return T[x >> 18] * 32;
    if (x <= 0xFFFFFFF) return T[x >> 20] * 64;
    if (x < 0x40000000) return T[x >> 22] * 128;
    return T[x >> 24] * 256;
}

MInt32 inverse_deviation(MInt64 var) {
    if (var <= 0) return 0;
    const MInt64 sd = var > 0x7FFFFFFF ? static_cast<MInt64>(afSqrt64(static_cast<MUInt64>(var)))
                                       : fast_sqrt(static_cast<MInt32>(var));
    if (sd <= 0) return 0;
    return static_cast<MInt32>(0x10000000 / sd);
}

}  // namespace lumelle::detect
