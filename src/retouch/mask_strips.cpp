#include "retouch/mask_strips.h"

#include <algorithm>

namespace retouch {
namespace {

// First and last column of the row above the threshold inside [left, right); false when none.
bool rowSpan(const MASK& m, MInt32 y, MInt32 left, MInt32 right, MInt32 threshold, MInt32& first, MInt32& last) {
    const MUInt8* row = m.data + static_cast<std::ptrdiff_t>(y) * m.pitch;
    first = left;
    while (first < right && row[first] <= threshold) ++first;
    if (first == right) return false;
    last = right - 1;
    while (row[last] <= threshold) --last;
    return true;
}

// One row too wide for the bound, cut into the widest pieces that fit.
MRESULT rowPieces(MInt32 y, MInt32 first, MInt32 last, const StripFits& fits, const StripWork& work) {
    MInt32 width = last - first + 1;
    while (width > 1 && !fits(width, 1)) width = (width + 1) / 2;
    if (!fits(width, 1)) return 0;
    for (MInt32 x = first; x <= last; x += width) {
        const MRESULT r = work({x, y, std::min(x + width, last + 1), y + 1});
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

MRESULT WalkMaskStrips(const MASK& mask, MInt32 threshold, const StripFits& fits, const StripWork& work) {
    const MInt32 left = std::max(0, mask.rect.left), right = std::min(mask.width, mask.rect.right + 1);
    const MInt32 top = std::max(0, mask.rect.top), bottom = std::min(mask.height, mask.rect.bottom + 1);
    bool open = false;
    MaskStrip s;
    MInt32 lastRow = 0;  // last row of the open strip that has a column
    const auto close = [&]() -> MRESULT {
        open = false;
        s.bottom = lastRow + 1;
        return work(s);
    };
    for (MInt32 y = top; y < bottom; ++y) {
        MInt32 first = 0, last = 0;
        if (!rowSpan(mask, y, left, right, threshold, first, last)) continue;
        if (open) {
            const MInt32 l = std::min(s.left, first), r = std::max(s.right, last + 1);
            if (fits(r - l, y - s.top + 1)) {
                s.left = l;
                s.right = r;
                lastRow = y;
                continue;
            }
            if (const MRESULT res = close(); res != 0) return res;
        }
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
    const MInt32 f = f_, ff = f * f;
    const MInt32 cy = std::min(y / f, mask_.height - 1);
    const MInt32 i = std::min(y - cy * f, f - 1);
    const bool lastRow = cy + 1 >= mask_.height;
    const MUInt8* r0 = mask_.data + static_cast<std::ptrdiff_t>(cy) * mask_.pitch;
    const MUInt8* r1 = lastRow ? r0 : r0 + mask_.pitch;
    // Cell by cell: within a cell the weight grows by a constant step per column.
    for (MInt32 x = x0; x < x1;) {
        const MInt32 cx = std::min(x / f, mask_.width - 1);
        const bool lastCol = cx + 1 >= mask_.width;
        const MInt32 end = lastCol ? x1 : std::min(x1, (cx + 1) * f);
        const MInt32 m00 = r0[cx];
        const MInt32 m10 = lastCol ? m00 : r0[cx + 1];
        const MInt32 m01 = lastRow ? m00 : r1[cx];
        const MInt32 m11 = (lastRow || lastCol) ? (lastRow ? m10 : m01) : r1[cx + 1];
        // With the neighbours folded onto the cell, the missing term drops out of the sum.
        const MInt32 base = ff * m00 + i * f * (m01 - m00);
        const MInt32 step = f * (m10 - m00) + i * (m11 + m00 - m10 - m01);
        // num = base + min(j, f - 1) step, stepped column by column; columns past the cell (in
        // the last one only) keep its last weight.
        const MInt32 j0 = x - cx * f;
        const MInt32 inCell = std::min(end, x + std::max(0, f - j0));
        MInt32 num = base + std::min(j0, f - 1) * step;
        MUInt8* o = out + (x - x0);
        if (shift_ >= 0) {
            for (; x < inCell; ++x, num += step) *o++ = static_cast<MUInt8>(num >> shift_);
        } else {
            for (; x < inCell; ++x, num += step) *o++ = static_cast<MUInt8>(num / ff);
        }
        if (x < end) {
            const MInt32 lastNum = base + (f - 1) * step;
            const MUInt8 v = static_cast<MUInt8>(shift_ >= 0 ? lastNum >> shift_ : lastNum / ff);
            std::fill(o, o + (end - x), v);
            x = end;
        }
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
    if (const MRESULT raze = RazeSkinMask(mem, &mask.m, s, faces.data(), count); raze != 0) return raze;
    return r;
}

MRECT StripPixels(const MaskStrip& s, MInt32 f, MUInt32 format, MInt32 width, MInt32 height, MInt32 maskHeight,
                  bool alignTop, bool toImageBottom) {
    const MInt32 group = format == kFmtY8C44 ? 8 : 4;
    MRECT r;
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
    IPB_SetPosEx(&pyr.ipb, strip.left, strip.top, w, h, src.width, src.height);
    if ((r = IPB_UpdateBlock(&pyr.ipb, &src, 1)) != 0) return r;
    if ((r = work(pyr)) != 0) return r;
    return IPB_UpdateBlock(&pyr.ipb, &dst, 0);
}

}  // namespace retouch
