/*
 * Turns a reduced skin mask into strip-by-strip work on a full-resolution image.
 * BuildWholeImageMask picks a power-of-two reduction and fills the mask. WalkMaskStrips groups
 * mask rows into strips that the caller's fits bound accepts and hands each closed strip to a work
 * callback. StripPixels maps a strip to an aligned pixel rectangle, and RunOnStripBlock loads that
 * window into a pyramid, runs the work on it and stores the result. MaskExpander supplies
 * per-pixel bilinear weights for any full-resolution row.
 */
#include "retouch/mask_strips.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace retouch {
namespace {

// First and last column of the row above the threshold inside [left, right); false when none.
bool rowSpan(const MASK& m, MInt32 y, MInt32 left, MInt32 right, MInt32 threshold, MInt32& first, MInt32& last) {
    const MUInt8* row = m.data + static_cast<std::ptrdiff_t>(y) * m.pitch;
    first = left;
    while (first < right && row[first] <= threshold) ++first;
    if (first == right) return false;
    // The backward scan needs no bound: it stops at `first` at the latest, since that column is
    // known to exceed the threshold.
    last = right - 1;
    while (row[last] <= threshold) --last;
    return true;
}

// One row too wide for the bound, cut into the widest pieces that fit.
MRESULT rowPieces(MInt32 y, MInt32 first, MInt32 last, const StripFits& fits, const StripWork& work) {
    // The width is halved, rounding up, until one row of it fits; for example 10 becomes 5, then
    // 3, 2 and 1.
    MInt32 width = last - first + 1;
    while (width > 1 && !fits(width, 1)) width = (width + 1) / 2;
    // If even a single column does not fit, the row is passed over and 0 is returned.
    if (!fits(width, 1)) return 0;
    // With first 0, last 9 and width 3, the pieces are [0,3), [3,6), [6,9) and [9,10); the last
    // piece is cut at last + 1.
    for (MInt32 x = first; x <= last; x += width) {
        const MRESULT r = work({x, y, std::min(x + width, last + 1), y + 1});
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

MRESULT WalkMaskStrips(const MASK& mask, MInt32 threshold, const StripFits& fits, const StripWork& work) {
    // The rect's right and bottom are inclusive, hence the + 1 before clipping to the mask.
    const MInt32 left = std::max(0, mask.rect.left), right = std::min(mask.width, mask.rect.right + 1);
    const MInt32 top = std::max(0, mask.rect.top), bottom = std::min(mask.height, mask.rect.bottom + 1);
    bool open = false;
    MaskStrip s;
    MInt32 lastRow = 0;  // last row of the open strip that has a column
    const auto close = [&]() -> MRESULT {
        open = false;
        // The bottom comes from lastRow, so rows without a column after the strip's last real row
        // are left out.
        s.bottom = lastRow + 1;
        return work(s);
    };
    for (MInt32 y = top; y < bottom; ++y) {
        MInt32 first = 0, last = 0;
        if (!rowSpan(mask, y, left, right, threshold, first, last)) continue;
        if (open) {
            const MInt32 l = std::min(s.left, first), r = std::max(s.right, last + 1);
            // The row count runs from s.top to y, so rows skipped inside the strip still count
            // against the bound.
            if (fits(r - l, y - s.top + 1)) {
                s.left = l;
                s.right = r;
                lastRow = y;
                continue;
            }
            if (const MRESULT res = close(); res != 0) return res;
        }
        // A lone row that is too wide is cut into pieces and opens no strip; the next row starts
        // afresh.
        if (!fits(last - first + 1, 1)) {
            if (const MRESULT res = rowPieces(y, first, last, fits, work); res != 0) return res;
            continue;
        }
        open = true;
        s = {first, y, last + 1, y + 1};
        lastRow = y;
    }
    return open ? close() : 0;
}

MaskExpander::MaskExpander(const MASK& mask, MInt32 f) : mask_(mask), f_(std::max(1, f)), shift_(-1) {
    if ((f_ & (f_ - 1)) == 0) {
        shift_ = 0;
        while ((1 << shift_) < f_ * f_) ++shift_;
    }
}

void MaskExpander::row(MInt32 y, MInt32 x0, MInt32 x1, MUInt8* out) const {
    const MInt32 f = f_, ff = f * f, W = mask_.width;
    const MInt32 cy = std::min(y / f, mask_.height - 1);
    // For rows past the mask, cy is held at the last row and i is clamped to f - 1; r1 equals r0
    // there, so i has no effect.
    const MInt32 i = std::min(y - cy * f, f - 1);
    const bool lastRow = cy + 1 >= mask_.height;
    const MUInt8* r0 = mask_.data + static_cast<std::ptrdiff_t>(cy) * mask_.pitch;
    const MUInt8* r1 = lastRow ? r0 : r0 + mask_.pitch;
    // The vertical blend of column cx at this row, in f-ths: a(cx) = f m00 + i (m01 - m00). Across
    // a cell the weight f a(cx) + j (a(cx + 1) - a(cx)), over f², is the formula above; in the last
    // column a(cx + 1) is a(cx) (no horizontal term), and columns past it keep its weight.
    const auto a = [&](MInt32 cx) { return f * r0[cx] + i * (r1[cx] - r0[cx]); };
    const auto weight = [&](MInt32 num) { return static_cast<MUInt8>(shift_ >= 0 ? num >> shift_ : num / ff); };
    MUInt8* o = out;
    MInt32 x = x0;
    MInt32 cx = std::min(x / f, W - 1);
    MInt32 a0 = a(cx);
    while (x < x1) {
        if (cx >= W - 1) {
            // Past the last column only the vertical blend counts: weight(f * a0) equals a0 / f
            // for the rest of the row.
            std::fill(o, out + (x1 - x0), weight(f * a0));
            return;
        }
        const MInt32 a1 = a(cx + 1), step = a1 - a0;
        const MInt32 j0 = x - cx * f, end = std::min(x1, (cx + 1) * f);
        // j0 is non-zero only when x0 falls inside a cell. For example, with f 4, i 0 and values
        // 100 and 200, a0 is 400 and step is 400, giving weights 1600 >> 4 = 100, then 125.
        MInt32 num = f * a0 + j0 * step;
#ifdef __SSE2__
        // A whole cell of a width a multiple of 4 with a power-of-two area: four weights a step.
        if (j0 == 0 && end - x == f && (f & 3) == 0 && shift_ >= 0) {
            const __m128i four = _mm_set1_epi32(4 * step);
            const __m128i count = _mm_cvtsi32_si128(shift_);
            // The four lanes hold the numerators of columns j, j+1, j+2 and j+3, and each pass
            // adds 4 * step.
            __m128i n = _mm_set_epi32(num + 3 * step, num + 2 * step, num + step, num);
            for (MInt32 k = 0; k < f; k += 4, o += 4) {
                // Weights lie in 0..255: both packs keep them as they are.
                const __m128i v = _mm_sra_epi32(n, count);
                const __m128i words = _mm_packs_epi32(v, v);
                const MInt32 packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
                std::memcpy(o, &packed, 4);
                n = _mm_add_epi32(n, four);
            }
            x = end;
            ++cx;
            a0 = a1;
            continue;
        }
#endif
        for (; x < end; ++x, num += step) *o++ = weight(num);
        ++cx;
        a0 = a1;
    }
}

}  // namespace retouch

#include "imagekit/face_mask.h"
#include "imagekit/skin_mask.h"

namespace retouch {

MInt32 WholeImageReduction(MInt32 width, MInt32 height, MInt32 maxCells) {
    MInt32 s = 2;
    while (MInt64{width / s} * (height / s) > maxCells) s *= 2;
    return s;
}

MRESULT BuildWholeImageMask(MHandle mem, const InteriorImage& src, std::span<const MRECT> faces, MInt32 maxCells,
                            bool skin, IkFlavour flavour, ScopedMask& mask, MInt32& s) {
    const MInt32 W = src.width, H = src.height;
    s = WholeImageReduction(W, H, maxCells);
    if (W / s < 1 || H / s < 1) return kIkErrNoSeeds;  // too small to hold a face
    if (const MRESULT r = mask.create(W / s, H / s); r != 0) return r;
    const auto count = static_cast<MInt32>(faces.size());
    MRESULT r = skin ? SkinMaskFromFaceRect(mem, &src, faces.data(), count, s, s, &mask.m, nullptr, flavour)
                     : FaceMaskFromFaceRect(mem, &src, faces.data(), count, s, s, &mask.m, 1, nullptr, flavour);
    if (r != 0 && r != kIkErrNoSeeds) return r;
    // Holes are filled even after kIkErrNoSeeds, and a failure at this step takes the place of
    // that result.
    if (const MRESULT raze = RazeSkinMask(mem, &mask.m, s, faces.data(), count); raze != 0) return raze;
    return r;
}

MRECT StripPixels(const MaskStrip& s, MInt32 f, MUInt32 format, MInt32 width, MInt32 height, MInt32 maskHeight,
                  bool alignTop, bool toImageBottom) {
    const MInt32 group = format == kFmtY8C44 ? 8 : 4;
    MRECT r;
    // Columns are aligned outwards. For example, with f 4, cells [3, 5) become pixels [12, 20),
    // already multiples of 4.
    r.left = FloorTo(s.left * f, group);
    r.right = std::min(CeilTo(s.right * f, group), width);
    r.top = alignTop ? FloorTo(s.top * f, 4) : s.top * f;
    r.bottom = (toImageBottom && s.bottom >= maskHeight) ? height : std::min(s.bottom * f, height);
    return r;
}

MRESULT RunOnStripBlock(MHandle mem, const InteriorImage& src, InteriorImage& dst, const MRECT& strip,
                        MInt32 chromaLevels, const std::function<MRESULT(ScopedPyramid&)>& work) {
    const MInt32 w = strip.right - strip.left, h = strip.bottom - strip.top;
    if (w <= 0 || h <= 0) return 0;
    ScopedPyramid pyr(mem);
    const MInt32 chunk[2] = {w, h};
    MRESULT r = IPB_Create(mem, &pyr.ipb, src.format, src.width, src.height, chunk, nullptr, nullptr, 1,
                           chromaLevels, 1);
    if (r != 0) return r;
    // The window must be placed before loading. If the work fails, nothing is stored into dst.
    IPB_SetPosEx(&pyr.ipb, strip.left, strip.top, w, h, src.width, src.height);
    if ((r = IPB_UpdateBlock(&pyr.ipb, &src, 1)) != 0) return r;
    if ((r = work(pyr)) != 0) return r;
    return IPB_UpdateBlock(&pyr.ipb, &dst, 0);
}

}  // namespace retouch
