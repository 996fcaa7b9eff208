/*
 * Both zooms walk an output grid with one shared 16.16 step, turning each output row and column
 * into a clamped source tap and blending the two rows and two columns around it. zoom_bilinear
 * writes each blend to the gray plane. colour_mask blends both chroma planes at the same taps and
 * clears only the mask entries whose pair fails skin_or_neutral, leaving the others as they were.
 */
#include "detect/zoom.h"

namespace lumelle::detect {

namespace {

// Source index and 16-bit fraction of a 16.16 position: before the start reads the first sample,
// past size - 2 reads the last one fully.
struct Tap {
    MInt32 index;
    MInt32 frac;
};
// With fewer than two samples every tap is index 0, and past the end the fraction 65536 turns the
// last pair's blend into exactly the last sample.
inline Tap tap(MInt64 pos, MInt32 size) {
    if (size < 2) return {0, 0};
    const MInt64 p = pos >> 16;
    if (p < 0) return {0, 0};
    if (p > size - 2) return {size - 2, 65536};
    return {static_cast<MInt32>(p), static_cast<MInt32>(pos & 0xFFFF)};
}

// Bilinear sample of a plane at precomputed taps.
inline MInt32 sample(const MUInt8* r0, const MUInt8* r1, Tap x, MInt32 fy, bool wide) {
    // A one-column plane blends a sample with itself, so index + 1 is never read.
    const MInt32 x1 = wide ? x.index + 1 : x.index;
    const MInt64 top = (static_cast<MInt64>(r0[x.index]) * 65536 + static_cast<MInt64>(r0[x1] - r0[x.index]) * x.frac) >> 16;
    const MInt64 bottom = (static_cast<MInt64>(r1[x.index]) * 65536 + static_cast<MInt64>(r1[x1] - r1[x.index]) * x.frac) >> 16;
    return static_cast<MInt32>((top * 65536 + (bottom - top) * fy) >> 16);
}

template <typename Emit>
void sweep(MInt32 srcW, MInt32 srcH, MInt32 outW, MInt32 outH, MUInt32 step, Emit emit) {
    // Pixel centres line up: with step 131072 (a 2× reduction) start is 32768, so the first output
    // blends source samples 0 and 1 equally.
    const MInt64 start = static_cast<MInt64>(step >> 1) - 32768;
    MInt64 py = start;
    for (MInt32 r = 0; r < outH; ++r, py += step) {
        const Tap ty = tap(py, srcH);
        MInt64 px = start;
        for (MInt32 c = 0; c < outW; ++c, px += step) emit(r, c, tap(px, srcW), ty);
    }
}

}  // namespace

void zoom_bilinear(const MUInt8* src, MInt32 srcW, MInt32 srcH, MInt32 srcPitch, MInt32 rowStride, const Plane8& dst,
                   MUInt32 step) {
    const bool wide = srcW >= 2, tall = srcH >= 2;
    sweep(srcW, srcH, dst.width, dst.height, step, [&](MInt32 r, MInt32 c, Tap tx, Tap ty) {
        // A row index counts rowStride pitches, so only every rowStride-th stored row is sampled.
        const MUInt8* r0 = src + static_cast<std::ptrdiff_t>(ty.index) * rowStride * srcPitch;
        const MUInt8* r1 = tall ? r0 + static_cast<std::ptrdiff_t>(rowStride) * srcPitch : r0;
        dst.row(r)[c] = static_cast<MUInt8>(sample(r0, r1, tx, ty.frac, wide));
    });
}

void colour_mask(const MUInt8* a, MInt32 aPitch, const MUInt8* b, MInt32 bPitch, MInt32 cw, MInt32 ch, MInt32 rowStride,
                 const Plane8& mask, MUInt32 step) {
    if (cw < 1 || ch < 1) return;
    const bool wide = cw >= 2, tall = ch >= 2;
    sweep(cw, ch, mask.width, mask.height, step, [&](MInt32 r, MInt32 c, Tap tx, Tap ty) {
        const std::ptrdiff_t ra = static_cast<std::ptrdiff_t>(ty.index) * rowStride * aPitch;
        const std::ptrdiff_t rb = static_cast<std::ptrdiff_t>(ty.index) * rowStride * bPitch;
        const MInt32 va = sample(a + ra, tall ? a + ra + static_cast<std::ptrdiff_t>(rowStride) * aPitch : a + ra, tx,
                                 ty.frac, wide);
        const MInt32 vb = sample(b + rb, tall ? b + rb + static_cast<std::ptrdiff_t>(rowStride) * bPitch : b + rb, tx,
                                 ty.frac, wide);
        if (!skin_or_neutral(va, vb)) mask.row(r)[c] = 0;
    });
}

}  // namespace lumelle::detect
