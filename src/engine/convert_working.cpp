// ARGB to both working forms (YUYV and I420) in one pass: the load's conversion, run band by
// band while the photo is decoded. The results equal ARGBToYUYV and ARGBToYUV420 to the bit; the
// AVX2 path computes the same integer formulas eight pixels at a time.
#include "engine/convert.h"

#include "engine/convert_avx2.h"

#include <algorithm>
#include <cstdint>

namespace {

using namespace lumelle_avx2;

inline MByte clamp255(MInt32 v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Where one row pair of the outputs goes.
struct RowPair {
    const MByte* s0;  // ARGB rows y and y + 1
    const MByte* s1;
    MByte* yuyv0;     // YUYV rows y and y + 1
    MByte* yuyv1;
    MByte* y0;        // I420 luma rows y and y + 1
    MByte* y1;
    MByte* u;         // I420 chroma row y / 2
    MByte* v;
};

// Pixels [x, end) of a row pair, x and end even.
void pairScalar(const RowPair& p, MInt32 x, MInt32 end) {
    for (; x < end; x += 2) {
        MInt32 su = 0, sv = 0;
        for (int row = 0; row < 2; ++row) {
            const MByte* s = (row == 0 ? p.s0 : p.s1) + 4 * x;
            MInt32 yq[2], uq[2], vq[2];
            for (int i = 0; i < 2; ++i) {
                const MInt32 R = s[4 * i + 1], G = s[4 * i + 2], B = s[4 * i + 3];
                yq[i] = (4899 * R + 9617 * G + 1868 * B + 8192) >> 14;
                uq[i] = ((B - yq[i]) * 9241 + 8192) >> 14;
                vq[i] = ((R - yq[i]) * 11682 + 8192) >> 14;
                const MInt32 L = (306 * R + 601 * G + 117 * B) >> 10;
                (row == 0 ? p.y0 : p.y1)[x + i] = static_cast<MByte>(L);
                su += ((B - L) * 578 + 131072) >> 10;
                sv += ((R - L) * 730 + 131072) >> 10;
            }
            MByte* d = (row == 0 ? p.yuyv0 : p.yuyv1) + 2 * x;
            d[0] = static_cast<MByte>(yq[0]);
            d[1] = clamp255((uq[0] + uq[1] + 256) >> 1);
            d[2] = static_cast<MByte>(yq[1]);
            d[3] = clamp255((vq[0] + vq[1] + 256) >> 1);
        }
        p.u[x / 2] = clamp255(su >> 2);
        p.v[x / 2] = clamp255(sv >> 2);
    }
}

__attribute__((target("avx2"))) void pairAvx2(const RowPair& p, MInt32 end) {
    MInt32 x = 0;
    for (; x + 8 <= end; x += 8) {
        const Row8 a = Convert8<1, 2, 3>(p.s0 + 4 * x);
        const Row8 b = Convert8<1, 2, 3>(p.s1 + 4 * x);
        StoreYuyv8(a, p.yuyv0 + 2 * x);
        StoreYuyv8(b, p.yuyv1 + 2 * x);
        StoreI420Block(a, b, p.y0 + x, p.y1 + x, p.u + x / 2, p.v + x / 2);
    }
    pairScalar(p, x, end);
}

void convertRows(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv, MByte* i420,
                 MInt32 firstRow, MInt32 rowCount, bool vector) {
    if (width < 2 || height < 2 || firstRow < 0 || rowCount <= 0 || (firstRow & 1) != 0) return;
    const MInt32 w2 = width & ~1, h2 = height & ~1;
    const MInt32 end = std::min<std::int64_t>(std::int64_t(firstRow) + rowCount, h2);
    MByte* uPlane = i420 + std::ptrdiff_t(w2) * h2;
    MByte* vPlane = uPlane + std::ptrdiff_t(w2 / 2) * (h2 / 2);
    const std::ptrdiff_t yuyvPitch = std::ptrdiff_t(width) * 2;
    for (MInt32 y = firstRow; y < end; y += 2) {
        RowPair p;
        p.s0 = src + std::ptrdiff_t(y) * srcPitch;
        p.s1 = p.s0 + srcPitch;
        p.yuyv0 = yuyv + y * yuyvPitch;
        p.yuyv1 = p.yuyv0 + yuyvPitch;
        p.y0 = i420 + std::ptrdiff_t(y) * w2;
        p.y1 = p.y0 + w2;
        p.u = uPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        p.v = vPlane + std::ptrdiff_t(y / 2) * (w2 / 2);
        if (vector) pairAvx2(p, w2);
        else pairScalar(p, 0, w2);
    }
}

}  // namespace

void ARGBToYUYVAndYUV420Rows(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv, MByte* i420,
                             MInt32 firstRow, MInt32 rowCount) {
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, HaveAvx2());
}

void ARGBToYUYVAndYUV420RowsPortable(const MByte* src, MInt32 srcPitch, MInt32 width, MInt32 height, MByte* yuyv,
                                     MByte* i420, MInt32 firstRow, MInt32 rowCount) {
    convertRows(src, srcPitch, width, height, yuyv, i420, firstRow, rowCount, false);
}
