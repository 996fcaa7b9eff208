/*
 * Scores each pixel of a luma plane as a possible mole centre by normalised cross-correlation with
 * a ring template. MoleTemplate builds the template, FastNCC correlates one horizontal strip, and
 * MoleMatch clears the candidate map, picks a strip count from a memory budget and runs FastNCC
 * strip by strip. FastNCC builds 16-bit sum and 32-bit squared-sum integral images of its strip,
 * then gets each window's sum, energy and correlation from box reads instead of per-pixel
 * products. The exclusion and candidate maps persist across calls: a centre scored at 128 or below
 * is marked in exclusion and skipped from then on, while candidates keeps the highest score seen.
 */
#include "retouch/mole_match.h"

#include "imagekit/integral.h"
#include "platform/pool_ptr.h"

#include <algorithm>

namespace retouch {
namespace {

// A 16-bit integral sum read back modulo 2^16 as a signed value: exact for window sums below
// 2^15 (an 11 x 11 window of 8-bit samples).
MInt32 Signed16(MUInt32 v) { return static_cast<MInt32>(static_cast<MInt16>(static_cast<MUInt16>(v & 0xFFFF))); }

// Number of significant bits of a positive v, e.g. 11 gives 4 because 11 >> 4 is 0.
MInt32 BitLength(MInt32 v) {
    MInt32 b = 0;
    while (v >> b) ++b;
    return b;
}

}  // namespace

// The profile arrays are zero past their listed values, so those rings get 0. For n = 7 (centre c
// = 3) rings 0 to 3 take 0, 45, 56 and 56, so the centre is the darkest sample.
std::array<MUInt8, kMaxMoleTemplate * kMaxMoleTemplate> MoleTemplate(MInt32 n) {
    static constexpr MUInt8 k7[11] = {0, 45, 56, 56};
    static constexpr MUInt8 k11[11] = {0, 11, 26, 30, 30, 30};
    static constexpr MUInt8 k15[11] = {0, 4, 13, 21, 24, 24, 24, 24};
    static constexpr MUInt8 k21[11] = {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43};
    const MUInt8* profile = n == 11 ? k11 : n == 15 ? k15 : n == 21 ? k21 : k7;
    std::array<MUInt8, kMaxMoleTemplate * kMaxMoleTemplate> t{};
    const MInt32 c = n / 2;
    for (MInt32 y = 0; y < n; ++y)
        for (MInt32 x = 0; x < n; ++x) {
            const MInt32 ring = std::max(std::abs(x - c), std::abs(y - c));
            t[std::size_t(y * n + x)] = ring < 11 ? profile[ring] : 0;
        }
    return t;
}

MRESULT FastNCC(MHandle mem, const MUInt8* luma, MInt32 lumaPitch, MInt32 w, MInt32 h, MInt32 n,
                std::span<const MUInt8> tpl, MUInt8* exclusion, MInt32 exclusionPitch, MUInt8* candidates,
                MInt32 candidatesPitch) {
    if (n < 1 || n > kMaxMoleTemplate || w <= n || h <= n) return kIkOk;
    // Integral rows hold w + 1 entries rounded up to a multiple of 4, e.g. w = 100 gives 104; h +
    // 1 rows are allocated.
    const MInt32 stride = (w + 4) & ~3;
    const std::size_t entries = std::size_t(stride) * std::size_t(h + 1);
    PoolPtr<MUInt16> sums(mem, entries);
    PoolPtr<MUInt32> squares(mem, entries);
    if (!sums || !squares) return kIkErrMemory;
    Integral(luma, lumaPitch, 0x10, sums.get(), squares.get(), stride, w, h);
    const auto box16 = [&](MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1) {
        const auto I = [&](MInt32 x, MInt32 y) { return MUInt32{sums[std::size_t(y) * std::size_t(stride) + std::size_t(x)]}; };
        return Signed16(I(x1, y1) - I(x0, y1) - I(x1, y0) + I(x0, y0));
    };
    const auto boxSq = [&](MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1) {
        const auto I = [&](MInt32 x, MInt32 y) { return squares[std::size_t(y) * std::size_t(stride) + std::size_t(x)]; };
        return MInt64{MUInt32(I(x1, y1) - I(x0, y1) - I(x1, y0) + I(x0, y0))};
    };

    // The template: mean in 1/256, squared deviations, and its nested squares from the middle row.
    MInt64 tsum = 0;
    for (MInt32 i = 0; i < n * n; ++i) tsum += tpl[std::size_t(i)];
    // m256 is the template mean times 256, truncated: for n = 7 the sum is 8·45 + 16·56 + 24·56 =
    // 2600, giving 2600·256 / 49 = 13583 (a mean of about 53.06).
    const MInt64 m256 = tsum * 256 / (MInt64{n} * n);
    MInt64 St = 0;
    for (MInt32 i = 0; i < n * n; ++i) {
        // d is the deviation in 1/16 of a level, so d² is in 1/256 and the shift below brings St
        // back to squared levels.
        const MInt64 d = 16 * MInt64{tpl[std::size_t(i)]} - m256 / 16;
        St += d * d;
    }
    St >>= 8;
    const MUInt8* mid = &tpl[std::size_t((n / 2) * n)];
    std::array<MInt64, kMaxMoleTemplate> e{};
    e[0] = mid[0];
    // The template is made of concentric rings, so it equals e[0] everywhere, plus e[k] over each
    // inner square starting k samples in. This lets the correlation come from n/2 + 1 box sums.
    for (MInt32 k = 1; k <= n / 2; ++k) e[std::size_t(k)] = MInt64{mid[k]} - mid[k - 1];
    const MInt32 b = BitLength(n);
    // R is 2^(b+16) / n rounded up, so (S R) >> (b + 16) divides by n. For n = 7, b = 3 and R =
    // 74899, and a window of 49 samples at 50 (S = 2450) gives 350.
    const MInt64 R = ((MInt64{1} << b) + (MInt64{1} << (b + 16)) - 1) / n;

    for (MInt32 y = 0; y < h - n; ++y)
        for (MInt32 x = 0; x < w - n; ++x) {
            const MInt32 cx = x + n / 2, cy = y + n / 2;
            MUInt8& ex = exclusion[std::size_t(cy) * std::size_t(exclusionPitch) + std::size_t(cx)];
            if (ex != 0) continue;
            const MInt64 S = box16(x, y, x + n, y + n);
            const MInt64 mean = (S * R) >> (b + 16);
            // mean is S / n rather than the window mean, so mean² = S² / n² and Sw is n² times the
            // window variance.
            const MInt64 Sw = boxSq(x, y, x + n, y + n) - mean * mean;
            // C = Σ (t − template mean)·luma. It is the flat part (e[0] − mean) times S, held in
            // 1/256 until the shift, plus each ring step times its inner box sum; steps of 0 are
            // skipped.
            MInt64 C = (S * (e[0] * 256 - m256)) >> 8;
            for (MInt32 k = 1; k <= n / 2; ++k)
                if (e[std::size_t(k)] != 0) C += e[std::size_t(k)] * box16(x + k, y + k, x + n - k, y + n - k);
            MUInt64 D;
            // D = Sw·St / 256, with the shift taken from whichever factor exceeds 65536 so the
            // 64-bit product keeps its range.
            if (Sw > 65536) D = MUInt64(Sw >> 8) * MUInt64(St);
            else if (St > 65536) D = MUInt64(Sw) * MUInt64(St >> 8);
            else if (Sw == 65536 || St == 65536) continue;
            else D = (MUInt64(Sw) * MUInt64(St)) >> 8;
            if (Sw <= 0 || D == 0) continue;
            // v = C² / D = 256 r², so half is 128 r², capped at 1000 before the clamp to 0..255.
            const MUInt64 v = MUInt64(C < 0 ? -C : C) * MUInt64(C < 0 ? -C : C) / D;
            const MInt64 half = MInt64(std::min<MUInt64>(v / 2, 1000));
            const MInt64 score = std::clamp<MInt64>(C >= 1 ? 128 + half : 128 - half, 0, 255);
            // Only a positive correlation can score above 128; every other scored centre is marked
            // excluded for later windows.
            if (score > 128) {
                MUInt8& c = candidates[std::size_t(cy) * std::size_t(candidatesPitch) + std::size_t(cx)];
                c = std::max(c, static_cast<MUInt8>(score));
            } else {
                ex = 255;
            }
        }
    return kIkOk;
}

MRESULT MoleMatch(MHandle mem, const MUInt8* luma, MInt32 lumaPitch, MInt32 w, MInt32 h, MUInt8* exclusion,
                  MInt32 exclusionPitch, MUInt8* candidates, MInt32 candidatesPitch, MInt64 bytesInUse) {
    // Only the first w bytes of each row are cleared; FastNCC only ever raises values afterwards.
    for (MInt32 y = 0; y < h; ++y) std::fill_n(candidates + std::size_t(y) * std::size_t(candidatesPitch), w, MUInt8{0});
    // Each integral entry costs 6 bytes (2 for the sum, 4 for the square), and the strip count
    // doubles until the estimate fits 2 MiB. With w = h = 200 and nothing in use, the estimate is
    // 102400 + 204·200·6 = 347200 bytes, so one strip is used.
    MInt32 strips = 1;
    while (strips < h && bytesInUse + 102400 + MInt64((w + 4) & ~3) / strips * h * 6 > 2097152) strips *= 2;
    for (MInt32 d = 18; d < 20; d += 8) {
        // d = 18 gives 3·18/10 = 5, so n = 11.
        const MInt32 n = (3 * d / 10) * 2 + 1;
        const auto tpl = MoleTemplate(n);
        const MInt32 rows = h / strips;
        for (MInt32 s = 0; s < strips; ++s) {
            const MInt32 y0 = s * rows;
            // Every strip but the last reads n extra rows so windows starting in its last rows
            // still fit. For h = 100, two strips and n = 11, the strips read rows 0..60, then
            // 50..99.
            const MInt32 count = s == strips - 1 ? h - y0 : std::min(rows + n, h - y0);
            if (MRESULT r = FastNCC(mem, luma + std::size_t(y0) * std::size_t(lumaPitch), lumaPitch, w, count, n,
                                    std::span<const MUInt8>(tpl.data(), std::size_t(n * n)),
                                    exclusion + std::size_t(y0) * std::size_t(exclusionPitch), exclusionPitch,
                                    candidates + std::size_t(y0) * std::size_t(candidatesPitch), candidatesPitch);
                r != kIkOk)
                return r;
        }
    }
    return kIkOk;
}

}  // namespace retouch
