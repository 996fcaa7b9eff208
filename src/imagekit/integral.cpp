/*
 * Builds summed-area tables of 8-bit planes and uses them for an n x n box mean. Both integral
 * entry points share one template that differs only in the width of the table entries. SmoothBlock
 * copies the block into a work area padded by n, fills that padding with zeros or mirrored
 * samples, integrates the whole area, and then takes each output box as a four-term difference of
 * the table.
 */
#include "imagekit/integral.h"

#include "imagekit/block.h"
#include "imagekit/memory.h"
#include "platform/pool_ptr.h"

#include <bit>
#include <cstring>

namespace {

template <typename Sum>
void integrate(const MUInt8* samples, MInt32 pitch, MUInt32 kind, Sum* sums, MUInt32* squares, MInt32 stride,
               MInt32 width, MInt32 height) {
    // Only the two 8-bit kinds are integrated; any other kind, or an empty size, leaves the tables
    // untouched.
    if ((kind != kKindU8 && kind != kKindS8) || width <= 0 || height <= 0) return;
    const bool isSigned = kind == kKindS8;
    // Clears row 0 and the first entry of row 1; each later row sets its own column 0.
    std::memset(sums, 0, (static_cast<std::size_t>(stride) + 1) * sizeof(Sum));
    if (squares != nullptr) std::memset(squares, 0, (static_cast<std::size_t>(stride) + 1) * sizeof(MUInt32));
    for (MInt32 y = 0; y < height; ++y) {
        const MUInt8* row = samples + static_cast<std::ptrdiff_t>(y) * pitch;
        Sum* above = sums + static_cast<std::ptrdiff_t>(y) * stride;
        Sum* out = above + stride;
        MUInt32* sqAbove = squares != nullptr ? squares + static_cast<std::ptrdiff_t>(y) * stride : nullptr;
        out[0] = 0;
        if (sqAbove != nullptr) sqAbove[stride] = 0;
        // Unsigned arithmetic: the sums wrap by design (16-bit table) or two's complement (32-bit).
        MUInt32 run = 0, runSq = 0;
        for (MInt32 x = 0; x < width; ++x) {
            // Signed samples are sign-extended before summing, so their sums are two's complement
            // in the unsigned accumulators.
            const MInt32 v = isSigned ? static_cast<MInt8>(row[x]) : row[x];
            run += static_cast<MUInt32>(v);
            // Each entry is this row's running sum up to x plus the entry above. Example: samples
            // 1, 2, 3 under a zero row give 0, 1, 3, 6.
            out[x + 1] = static_cast<Sum>(run + above[x + 1]);
            if (sqAbove != nullptr) {
                runSq += static_cast<MUInt32>(v * v);
                sqAbove[stride + x + 1] = runSq + sqAbove[x + 1];
            }
        }
    }
}

// Significant bits of a kind: 8 times its byte size, less the count held in bits 12 to 15.
// Example: a 2-byte kind with 4 in those bits gives 12.
MInt32 bitsUsed(MUInt32 kind) { return 8 * KindBytes(kind) - static_cast<MInt32>((kind >> 12) & 15u); }

template <typename Sum>
void boxMean(const Sum* table, MInt32 stride, MUInt8* dst, MInt32 dstPitch, MInt32 width, MInt32 height, MInt32 n,
             MInt32 s) {
    // Powers of two divide by a truncating shift, and other sizes divide by n * n << s with
    // rounding. Example: n 4, s 0 shifts by 4, so a sum of 250 gives 15; n 3 gives d 9, so 250
    // gives (250 + 4) / 9 = 28.
    const bool pow2 = std::has_single_bit(static_cast<MUInt32>(n));
    const MInt32 shift = 2 * std::countr_zero(static_cast<MUInt32>(n)) + s;
    const MUInt32 d = static_cast<MUInt32>(n) * static_cast<MUInt32>(n) << s;
    for (MInt32 y = 0; y < height; ++y) {
        const Sum* top = table + static_cast<std::ptrdiff_t>(y) * stride;
        const Sum* bot = top + static_cast<std::ptrdiff_t>(n) * stride;
        MUInt8* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        for (MInt32 x = 0; x < width; ++x) {
            // The difference is cast back to Sum, so a 16-bit table that wrapped still gives the
            // exact box sum while that sum stays below 65536.
            const Sum S = static_cast<Sum>(bot[x + n] - bot[x] - top[x + n] + top[x]);
            const MUInt32 v = pow2 ? (MUInt32{S} >> shift) : (MUInt32{S} + d / 2) / d;
            out[x] = static_cast<MUInt8>(v);
        }
    }
}

}  // namespace

MVoid Integral_UINT32(const MUInt8* samples, MInt32 pitch, MUInt32 kind, MUInt32* sums, MUInt32* squares,
                      MInt32 stride, MInt32 width, MInt32 height) {
    integrate(samples, pitch, kind, sums, squares, stride, width, height);
}

MVoid Integral(const MUInt8* samples, MInt32 pitch, MUInt32 kind, MUInt16* sums, MUInt32* squares, MInt32 stride,
               MInt32 width, MInt32 height) {
    integrate(samples, pitch, kind, sums, squares, stride, width, height);
}

MRESULT SmoothBlock(MHandle mem, const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                    MUInt32 dstKind, MInt32 width, MInt32 height, MInt32 n, IkFlavour flavour) {
    // Nothing is written when n is not positive or the box does not fit in the block.
    if (n <= 0 || n > width || n > height) return kIkOk;
    const MInt32 half = n / 2;
    // Half the padding goes before the source, so the box of output (x, y) starts half samples
    // before source sample (x, y) in each direction.
    const MInt32 ww = width + n, wh = height + n;
    const MInt32 workPitch = JMemLength(ww);
    const std::size_t workBytes = static_cast<std::size_t>(workPitch) * static_cast<std::size_t>(wh);
    PoolPtr<MUInt8> work(mem, workBytes);
    if (!work) return kIkErrMemory;
    // Foundation zeroes the whole work area so that its padding reads as zero; the other flavours
    // mirror-fill the padding instead.
    if (flavour == IkFlavour::Foundation) std::memset(work.get(), 0, workBytes);
    JImgMemCpy(work.get() + static_cast<std::ptrdiff_t>(half) * workPitch + half, workPitch, src, srcPitch, width,
               height);
    if (flavour != IkFlavour::Foundation) {
        const MRECT valid{half, half, half + width, half + height};
        MirrorFill(work.get(), ww, wh, workPitch, kKindU8, &valid);
    }
    // The table needs one more column and row than the work area: boxMean reads rows up to height
    // + n = wh and columns up to width - 1 + n.
    const MInt32 stride = JMemLength(ww + 1);
    const std::size_t entries = static_cast<std::size_t>(stride) * static_cast<std::size_t>(wh + 1);
    // Skin shifts from the source's significant bits down to the destination's; the other flavours
    // shift down to 8 bits.
    const MInt32 s = flavour == IkFlavour::Skin ? bitsUsed(srcKind) - bitsUsed(dstKind) : bitsUsed(srcKind) - 8;
    if (flavour == IkFlavour::Skin) {
        PoolPtr<MUInt32> table(mem, entries);
        if (!table) return kIkErrMemory;
        Integral_UINT32(work.get(), workPitch, kKindU8, table.get(), nullptr, stride, ww, wh);
        // Only a U8 destination is written; any other kind returns success and leaves dst
        // untouched.
        if (dstKind == kKindU8) boxMean(table.get(), stride, dst, dstPitch, width, height, n, s);
    } else {
        PoolPtr<MUInt16> table(mem, entries);
        if (!table) return kIkErrMemory;
        Integral(work.get(), workPitch, kKindU8, table.get(), nullptr, stride, ww, wh);
        if (dstKind == kKindU8) boxMean(table.get(), stride, dst, dstPitch, width, height, n, s);
    }
    return kIkOk;
}
