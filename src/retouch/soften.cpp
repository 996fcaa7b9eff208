// Skin softening (ASS_).
#include "retouch/ass.h"

#include "imagekit/face_mask.h"
#include "imagekit/image.h"
#include "imagekit/memory.h"
#include "imagekit/nl_filter.h"
#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"
#include "retouch/mask_strips.h"

#include <algorithm>
#include <bit>

namespace {

// State kept between calls on one softening handle: the settings, the points given by
// ASS_SetFeaturePts, and the reduced mask that autoDetectSkin builds and cleanByMask walks.
struct SoftenHandle {
    MHandle mem;
    // Read as bit fields. 0xF is the mode: 1 and 2 select the variants of DefaultCleanParams. 0xF0
    // picks the mask builder, 0xF00 turns chroma cleaning on, and 0xF000 passes the stored points
    // to the builder.
    MUInt32 model;
    MASK mask;  // the reduced mask of the last call
    // Image pixels per mask cell side, from SoftenReduction; 0 while no mask is held.
    MInt32 f;
    MInt32 width;
    MInt32 height;
    // Set to 1 by ASS_SkinSoften before cleaning. When nonzero and the mode is not 2, small
    // regions get fewer pyramid levels.
    MInt32 regionFlag;
    MInt32 level;
    MPOINT* points;  // 16 per face
    // Faces of points held; autoDetectSkin passes the points only when this is at least the call's
    // face count.
    MInt32 pointFaces;
};

// Cap on the mask's cell count (width times height) that SoftenReduction halves the image towards.
constexpr MInt32 kMaxMaskCells = 65536;
// Cap on the estimated work bytes of one strip, checked against fltMemBytes when strips are
// chosen.
constexpr MInt64 kStripBound = 0x160000;

}  // namespace

namespace retouch {

// Builds luma and chroma filter settings for L pyramid levels at strength s, which cleanByMask
// passes as 0 to 100. c picks the luma kinds for 3 and 4 levels on the first path, and m selects
// the second path. Strengths scale s to 256 (A) and 1024 (B): s = 30 gives A = 76 and B = 307.
// Gains of 256 leave a level unchanged.
CleanParams DefaultCleanParams(MInt32 L, MInt32 s, bool c, bool m) {
    const MInt32 A = s * 256 / 100, B = s * 1024 / 100;
    CleanParams p;
    p.luma.gain = {256, 256, 256, 256};
    p.chroma.gain = {256, 256, 256, 256};
    p.chroma.strength = {A, B, B, B};
    p.chroma.detailGain = {256, 256, 256};
    CleanSet& y = p.luma;
    if (!m) {
        y.strength = {A, B, B, B};
        switch (L) {
        case 2: y.kind = {0, 32, 0, 0}; break;
        case 3: y.kind = c ? std::array<MUInt8, 4>{0, 37, 32, 0} : std::array<MUInt8, 4>{0, 33, 32, 0}; break;
        case 4: y.kind = c ? std::array<MUInt8, 4>{0, 37, 33, 32} : std::array<MUInt8, 4>{0, 33, 33, 0}; break;
        default: y.kind = {32, 0, 0, 0}; break;
        }
        // Above 60, a pyramid of two or more levels also filters its finest level: kind[0] goes
        // from 0 to 37 for L of 2 to 4.
        if (s > 60 && L > 1) y.kind[0] |= 37;
        // Only three detail gains exist, one per level below the coarsest. Levels of kind 0 or 37,
        // or any level at s = 0, keep 256; the others get 320 (1.25).
        for (int l = 0; l < 3; ++l) y.detailGain[l] = (s == 0 || y.kind[l] == 0 || y.kind[l] == 37) ? 256 : 320;
        return p;  // chroma kinds stay cleared
    }
    // On the second path, half is twice A and C is about 1.5 A: s = 30 gives half = 153 and C =
    // 115.
    const MInt32 half = s * 512 / 100, C = ((3 * s / 2) * 256) / 100;
    if (L > 3) y.strength = {A, A, half, half};
    else if (L == 3) y.strength = {A, C, C, B};
    else y.strength = {A, A, B, B};
    // Detail gains above unity grow with s: s = 30 gives g1 = 263 for the finest detail and g2 =
    // 294 for the coarser ones.
    const MInt32 g1 = (s / 10 + 100) * 256 / 100, g2 = (s / 2 + 100) * 256 / 100;
    y.detailGain = {g1, g2, g2};
    y.kind = L == 4 ? std::array<MUInt8, 4>{0, 32, 32, 32} : std::array<MUInt8, 4>{32, 32, 32, 32};
    // Above 50, a four-level pyramid also filters its finest luma level.
    if (s > 50 && L > 3) y.kind[0] |= 32;
    // These chroma kinds are cleared again by cleanByMask when chroma cleaning is off.
    p.chroma.kind = L == 4 ? std::array<MUInt8, 4>{0, 37, 32, 32}
                  : (L == 2 || L == 3) ? std::array<MUInt8, 4>{0, 32, 32, 32}
                                       : std::array<MUInt8, 4>{32, 32, 32, 32};
    return p;
}

// Picks a power of two f that divides both sides for the mask. For 4000 x 3000 the cell count
// first fits at f = 16 (250 x 187 = 46750 cells). The tiling check then holds, since 4000 % 250 =
// 0 and 3000 % 187 = 8 are both below 16, so f stays 16.
MInt32 SoftenReduction(MInt32 w, MInt32 h) {
    MInt32 f = 1;
    while (MInt64{w / f} * (h / f) > kMaxMaskCells) f *= 2;
    // Whole mask cells must tile the image closely: the leftover of each side stays below a cell.
    for (;;) {
        const MInt32 mw = w / f, mh = h / f;
        // A side that reaches zero cells ends the loop, so a tiny image still returns, possibly
        // with f larger than that side.
        if (mw <= 0 || mh <= 0) break;
        if (w % mw < w / mw && h % mh < w / mw) break;
        f *= 2;
    }
    return f;
}

// Tells whether a full face point set keeps the order that the reduction to skin points relies on.
// Both eye groups must be well formed, with the first left of the second, and points 67 and 70
// must be in order. Every eye point must lie above 67 and 70, which in turn lie above 75, 78 and
// 81. Point 75 must lie left of 78 to 93. Any failed check returns false.
bool FaceInOrder(const MPOINT* p) {
    const auto x = [p](int i) { return p[i].x; };
    const auto y = [p](int i) { return p[i].y; };
    // An eye group holds when outer lies left of inner, top and bottom lie between them
    // horizontally, and top is no lower than the other three.
    const auto eye = [&](int outer, int inner, int top, int bottom) {
        return x(outer) < x(inner) && x(outer) <= x(top) && x(outer) <= x(bottom) && x(top) <= x(inner) &&
               x(bottom) <= x(inner) && y(top) <= y(outer) && y(top) <= y(bottom) && y(top) <= y(inner);
    };
    if (!eye(39, 45, 42, 48) || !eye(51, 57, 54, 60)) return false;
    if (!(x(67) < x(70))) return false;
    for (int i : {78, 81, 84, 89, 93}) {
        if (!(x(75) < x(i))) return false;
    }
    // Going through 78, 89, 93 and 84 in that order, y must never decrease.
    if (!(y(78) <= y(89) && y(89) <= y(93) && y(93) <= y(84) && y(78) <= y(93) && y(78) <= y(84) && y(89) <= y(84)))
        return false;
    if (!(x(45) < x(51))) return false;
    for (int e : {39, 45, 48, 51, 57, 60}) {
        if (!(y(e) < y(67) && y(e) < y(70))) return false;
    }
    for (int m : {75, 78, 81}) {
        if (!(y(67) < y(m) && y(70) < y(m))) return false;
    }
    return true;
}

namespace {

// The filter's weight factor by level count, mode word and level.
MInt32 weightFactor(MInt32 levels, MInt32 mode, MInt32 level) {
    // cleanPlane multiplies a level's gain by this factor and divides by 256. In mode 0 the finer
    // levels get the larger factors, so a gain of 256 at level 1 of four levels yields 12.
    if (mode == 0) {
        switch (levels) {
        case 4: return level == 1 ? 12 : level == 2 ? 8 : 4;
        case 3: return level == 1 ? 8 : 4;
        case 2: return 4;
        default: return 2;
        }
    }
    // In other modes, three levels favour level 1 and two levels favour the coarser one.
    switch (levels) {
    case 4: return level <= 1 ? 6 : level == 2 ? 8 : 4;
    case 3: return level == 0 ? 6 : level == 1 ? 10 : 4;
    case 2: return level == 0 ? 4 : 10;
    default: return 2;
    }
}

// Estimated work bytes of one strip of w x h full-resolution pixels.
MInt64 fltMemBytes(MInt64 w, MInt64 h, MInt32 lumaLevels, MInt32 chromaLevels, MInt32 f, const CleanParams& p,
                   MUInt32 format) {
    // A fixed 16384 bytes, plus each pyramid level at (w + 128) x (h + 128) with both sides halved
    // per level. Two luma levels of a 512 x 512 strip add 640 x 640 + 320 x 320 = 512000.
    MInt64 bytes = 16384;
    // Chroma levels count half when the format's top three bits equal 2.
    const bool quarter = (format >> 29) == 2;
    for (MInt32 k = 0; k < lumaLevels; ++k) bytes += ((w + 128) >> k) * ((h + 128) >> k);
    for (MInt32 k = 0; k < chromaLevels; ++k) {
        const MInt64 level = ((w + 128) >> k) * ((h + 128) >> k);
        bytes += quarter ? level / 2 : level;
    }
    // One weight buffer is counted per filtered level, sized from the strip's cells plus 8 each
    // way, with the width rounded up to 4. A 512 x 512 strip at f = 8 needs 72 x 72 = 5184 bytes
    // per luma level and half that per chroma level.
    const MInt64 weights = CeilTo(static_cast<MInt32>(w / f + 8), 4) * (h / f + 8);
    for (MInt32 k = 0; k < lumaLevels; ++k) bytes += p.luma.kind[static_cast<std::size_t>(k)] ? weights : 0;
    for (MInt32 k = 0; k < chromaLevels; ++k) bytes += p.chroma.kind[static_cast<std::size_t>(k)] ? weights / 2 : 0;
    return bytes;
}

// Settings of one connected mask region: the level counts of the luma and chroma pyramids and
// their filter parameters.
struct Region {
    MInt32 lumaLevels;
    MInt32 chromaLevels;
    CleanParams params;
};

// Cleans one plane's pyramid, coarsest level first. `weights` is the strip's part of the mask
// (one cell per f x f pixels), `work` a buffer of its size for the tuned weights.
MRESULT cleanPlane(MHandle mem, PyramidBlock& pyr, const CleanSet& set, MInt32 mode, bool chroma, MInt32 levels,
                   const MASK& weights, MUInt8* work, MInt32 f, MInt32 planeDiv) {
    // Coarsest level first, since each finer Gaussian level is rebuilt by CB_Synthesis from its
    // detail and the already processed level above it.
    for (MInt32 l = levels - 1; l >= 0; --l) {
        const auto li = static_cast<std::size_t>(l);
        const MInt32 strength = set.strength[li];
        // Strengths of 256 or more give filter level 0, and lower ones give the remainder: 76
        // gives 180.
        const MInt32 filterLevel = strength < 256 ? 256 - strength : 0;
        const MUInt32 kind = set.kind[li];
        // A level of kind 0 or strength 0 is not filtered, but its detail gain and synthesis still
        // apply.
        const bool filter = kind != 0 && strength != 0;
        FltWeightMask wm;
        if (kind != 0) {
            // Weights are tuned by the level's gain into `work`, which every level and plane
            // overwrites.
            const MInt32 gain = set.gain[li] * weightFactor(levels, mode, l) / 256;
            ImgTune(weights.data, weights.pitch, kKindU8, work, weights.pitch, kKindU8, weights.width, weights.height, 0,
                    gain);
            wm.data = work;
            wm.kind = 0;  // shift 0: the weights themselves set the strength
            wm.width = weights.width;
            wm.height = weights.height;
            wm.pitch = weights.pitch;
            // A weight cell spans f >> l pixels at level l, and horizontally f / planeDiv >> l,
            // never below 1. For f = 16 and l = 2 that is 4 rows and, with planeDiv 2, 2 columns.
            wm.scaleX = std::max(1, (f / planeDiv) >> l);
            wm.scaleY = std::max(1, f >> l);
        }
        const bool coarsest = l == levels - 1;
        FltParam fp;
        fp.level = filterLevel;
        fp.weak = chroma ? 1 : 0;
        fp.mode = l;
        fp.reserved = 0;
        fp.kind = kind;
        // Finer levels are filtered with the next coarser Gaussian level as guide.
        fp.guide = coarsest ? nullptr : &pyr.gauss[l + 1];
        fp.refine = 0;
        if (!coarsest) {
            ChunkBlock& d = pyr.detail[l];
            const MInt32 g = set.detailGain[li];
            // A gain of 256 is unity, so the multiply is skipped.
            if (g != 256) {
                if (MRESULT r = ImgMulti(d.data, d.pitch, d.kind, d.data, d.pitch, d.kind, d.width, d.height, g); r != 0)
                    return r;
            }
            // Chroma filters the detail band at finer levels and its Gaussian only at the
            // coarsest. Luma filters the rebuilt Gaussian at every level, below.
            if (chroma && filter) {
                if (MRESULT r = Flt_Block(mem, &d, &wm, &fp, &d); r != 0) return r;
            }
            if (MRESULT r = CB_Synthesis(mem, &pyr.gauss[l], &pyr.detail[l], &pyr.gauss[l + 1]); r != 0) return r;
        }
        if (filter && (!chroma || coarsest)) {
            if (MRESULT r = Flt_Block(mem, &pyr.gauss[l], &wm, &fp, &pyr.gauss[l]); r != 0) return r;
        }
    }
    return 0;
}

// A view of the w x h window of `img` at (x, y), sharing its memory.
InteriorImage Window(const InteriorImage& img, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    // ImgOffset moves the plane pointers and the size is then narrowed, so the window has to lie
    // inside img.
    InteriorImage view = img;
    ImgOffset(&view, x, y);
    view.width = w;
    view.height = h;
    return view;
}

// Puts back the pixels of the strip `px` that lie under mask cells of 0, from `kept` (the strip
// as it was). Runs of such cells are narrowed to the format's pixel grouping.
MRESULT restoreUnmasked(const InteriorImage& kept, InteriorImage& dst, const MASK& part, MInt32 mx, MInt32 my,
                        const MRECT& px, MInt32 f) {
    // Pixel columns are handled in whole groups of this size. Run edges round inward to it, so a
    // group only partly under zero cells stays softened.
    const MInt32 group = ImgAlign(dst.format, 1);
    for (MInt32 cy = 0; cy < part.height; ++cy) {
        const MUInt8* row = part.data + static_cast<std::ptrdiff_t>(cy) * part.pitch;
        // Pixel rows of this cell row, clipped to the strip.
        const MInt32 y0 = std::max((my + cy) * f, px.top), y1 = std::min((my + cy + 1) * f, px.bottom);
        for (MInt32 c0 = 0; c0 < part.width;) {
            if (row[c0] != 0) {
                ++c0;
                continue;
            }
            MInt32 c1 = c0;
            while (c1 < part.width && row[c1] == 0) ++c1;
            // With f = 8, group 2, mx = 0 and zero cells 3 to 5, the pixels restored are 24 up to
            // 40.
            const MInt32 x0 = CeilTo(std::max((mx + c0) * f, px.left), group);
            const MInt32 x1 = FloorTo(std::min((mx + c1) * f, px.right), group);
            c0 = c1;
            if (x1 <= x0 || y1 <= y0) continue;
            // `kept` holds only the strip, so its window is strip-relative, while `dst` is
            // addressed in image pixels.
            const InteriorImage from = Window(kept, x0 - px.left, y0 - px.top, x1 - x0, y1 - y0);
            InteriorImage to = Window(dst, x0, y0, x1 - x0, y1 - y0);
            if (MRESULT r = ImgCpy(&from, &to); r != 0) return r;
        }
    }
    return 0;
}

MRESULT cleanStrip(MHandle mem, const InteriorImage& src, InteriorImage& dst, const MASK& region, const MRECT& px,
                   MInt32 f, const Region& rg) {
    const MInt32 w = px.right - px.left, h = px.bottom - px.top;
    // An empty strip, which group rounding can produce, is skipped with success.
    if (w <= 0 || h <= 0) return 0;
    ScopedPyramid pyr(mem);
    const MInt32 chunk[2] = {w, h};
    // The border is 8 pixels at one level and doubles per extra level: 4 levels give 64.
    const ExtRect border = SetRectExt(8 << (std::max(rg.lumaLevels, rg.chromaLevels) - 1));
    const ExtRect second = SetRectExt(8);
    MRESULT r = IPB_Create(mem, &pyr.ipb, src.format, src.width, src.height, chunk, &border, &second, rg.lumaLevels,
                           rg.chromaLevels, 1);
    if (r != 0) return r;
    // These steps position the block on the strip, load it from src and build the pyramids, and
    // cleaning needs all three in this order.
    IPB_SetPosEx(&pyr.ipb, px.left, px.top, w, h, src.width, src.height);
    if ((r = IPB_UpdateBlock(&pyr.ipb, &src, 1)) != 0) return r;
    if ((r = IPB_Analysis(mem, &pyr.ipb)) != 0) return r;

    // The strip's part of the region mask: cells from (left / f, top / f).
    MASK part = region;
    const MInt32 mx = px.left / f, my = px.top / f;
    part.data = region.data + static_cast<std::ptrdiff_t>(my) * region.pitch + mx;
    // The cells covering the strip, ceil(w / f) wide, cut at the mask's edge.
    part.width = std::min((w + f - 1) / f, region.width - mx);
    part.height = std::min((h + f - 1) / f, region.height - my);

    // The strip is the rectangle around the region's cells, and the detail gains change every
    // pixel of it whatever the weights: pixels under cells outside the region (mask 0) are kept
    // as they were and put back after the strip is stored, so that softening one face never
    // reaches a neighbour's skin through the rectangle.
    bool outside = false;
    for (MInt32 cy = 0; cy < part.height && !outside; ++cy) {
        const MUInt8* row = part.data + static_cast<std::ptrdiff_t>(cy) * part.pitch;
        // Any zero cell in the strip's part requires the restore pass.
        outside = std::find(row, row + part.width, MUInt8{0}) != row + part.width;
    }
    ScopedImage kept(mem);
    if (outside) {
        if ((r = ImgCreate(mem, &kept.img, src.format, w, h)) != 0) return r;
        if ((r = ImgChunky2Plannar(&kept.img)) != 0) return r;
        const InteriorImage strip = Window(src, px.left, px.top, w, h);
        if ((r = ImgCpy(&strip, &kept.img)) != 0) return r;
    }
    // One tuned-weight buffer laid out like `part`, shared by every level and plane.
    PoolPtr<MUInt8> work(mem, static_cast<std::size_t>(part.pitch) * static_cast<std::size_t>(part.height));
    if (!work) return kIkErrMemory;
    if ((r = cleanPlane(mem, pyr.ipb.pyramids[0], rg.params.luma, rg.params.mode, false, rg.lumaLevels, part,
                        work.get(), f, 1)) != 0)
        return r;
    if (rg.chromaLevels > 0) {
        // For formats whose top three bits are nonzero, a weight cell spans half as many chroma
        // columns.
        const MInt32 div = (src.format >> 29) == 0 ? 1 : 2;
        for (MInt32 plane = 1; plane < pyr.ipb.planes; ++plane) {
            if ((r = cleanPlane(mem, pyr.ipb.pyramids[plane], rg.params.chroma, rg.params.mode, true, rg.chromaLevels,
                                part, work.get(), f, div)) != 0)
                return r;
        }
    }
    // Writes the cleaned strip into dst. Restoring must come after this, or the write would cover
    // the restored pixels.
    if ((r = IPB_UpdateBlock(&pyr.ipb, &dst, 0)) != 0) return r;
    return outside ? restoreUnmasked(kept.img, dst, part, mx, my, px, f) : 0;
}

// Cleans one region strip by strip.
MRESULT skinCleanLineByLine(MHandle mem, const InteriorImage& src, InteriorImage& dst, const MASK& region, MInt32 f,
                            const Region& rg) {
    // Strip columns align to 8 pixels for kFmtY8C44, and for multi-channel formats with nonzero
    // top bits whose chroma is cleaned; otherwise to 4.
    const MInt32 group = (src.format == kFmtY8C44 || (rg.chromaLevels > 0 && FmtChannels(src.format) > 1 &&
                                                      (src.format >> 29) != 0))
                             ? 8
                             : 4;
    // Strips come in mask cells, so the size is scaled by f to pixels before estimating.
    const auto fits = [&](MInt32 cols, MInt32 rows) {
        return fltMemBytes(MInt64{cols} * f, MInt64{rows} * f, rg.lumaLevels, rg.chromaLevels, f, rg.params,
                           src.format) <= kStripBound;
    };
    return WalkMaskStrips(region, 64, fits, [&](const MaskStrip& s) {
        MRECT px;
        // With f = 16 and group 8, cells 3 to 10 give pixels 48 to 160. The left edge rounds up
        // and the right edge down, so an aligned strip never leaves its cells or the image.
        px.left = CeilTo(s.left * f, group);
        px.right = std::min(FloorTo(s.right * f, group), FloorTo(src.width, group));
        px.top = s.top * f;
        px.bottom = std::min(s.bottom * f, src.height);
        return cleanStrip(mem, src, dst, region, px, f, rg);
    });
}

MRESULT cleanByMask(SoftenHandle& h, const InteriorImage& src, InteriorImage& dst) {
    // Source and destination must match in size and format.
    if (src.width != dst.width || src.height != dst.height) return kIkErrSize;
    if (src.format != dst.format) return kIkErrFormat;
    // comp receives one connected region at a time and starts cleared.
    ScopedMask comp(h.mem);
    if (MRESULT r = comp.create(h.mask.width, h.mask.height); r != 0) return r;
    MaskSet(&comp.m, 0);
    ClearMaskFlag(&h.mask);
    const MInt32 mode = static_cast<MInt32>(h.model & 0xF);
    const bool yuv = src.format >= 0x20000000u;
    MInt32 start = 0;
    for (;;) {
        MInt32 sum = 0;
        // Each call copies the next region of h.mask into comp and advances start. A negative
        // result is an error, and 0 ends the walk with success.
        const MInt32 n = CatchEachConnectedMask(h.mem, &h.mask, &comp.m, &start, &sum);
        if (n < 0) return n;
        if (n == 0) return 0;
        if (MRESULT r = SmoothMask(h.mem, &comp.m, &comp.m, 4, IkFlavour::Skin); r != 0) return r;
        const MRECT& rc = comp.m.rect;
        // A level of 0 or less, or an empty region, cleans nothing, but the walk goes on.
        if (h.level <= 0 || rc.right <= rc.left || rc.bottom <= rc.top) continue;
        // L is the bit length of f capped at 4: f = 1 gives 1, f = 2 gives 2, f = 4 gives 3, and f
        // = 8 or more gives 4.
        MInt32 L = std::min(4, static_cast<MInt32>(std::bit_width(static_cast<MUInt32>(h.f))));
        const bool mode1 = mode == 1, mode2 = mode == 2;
        const bool cap = !mode2 && h.regionFlag != 0;
        if (cap) {
            // Region area in image pixels: f = 8 with a 10 x 10 cell rectangle gives 6400, which
            // caps L at 1.
            const MInt64 area = MInt64{h.f} * h.f * (rc.right - rc.left) * (rc.bottom - rc.top);
            if (area <= 8192) L = std::min(L, 1);
            else if (area <= 32768) L = std::min(L, 2);
            else if (area <= 131072) L = std::min(L, 3);
        }
        Region rg;
        // Levels mean 0 to 100; the setter stores any value, and beyond that range the
        // strengths would leave the filter's range (or 32 bits).
        rg.params = DefaultCleanParams(L, std::clamp(h.level, 0, 100), mode1, mode2);
        // Mode 2 also sets the filter mode word to 1.
        rg.params.mode = mode2 ? 1 : 0;
        rg.lumaLevels = L;
        // Chroma uses the luma level count when bits 0xF00 are set; otherwise its kinds are
        // cleared.
        rg.chromaLevels = (h.model & 0xF00) ? L : 0;
        if (rg.chromaLevels == 0) rg.params.chroma.kind = {0, 0, 0, 0};
        // Formats at 0x20000000 and above clean chroma with one level fewer than luma.
        if (yuv) rg.chromaLevels -= 1;
        if (MRESULT r = skinCleanLineByLine(h.mem, src, dst, comp.m, h.f, rg); r != 0) return r;
    }
}

// Builds the handle's reduced mask for the faces. Returns 0 with no mask on a small image.
MRESULT autoDetectSkin(SoftenHandle& h, const InteriorImage& src, std::span<const MRECT> faces) {
    const MInt32 w = src.width, hgt = src.height;
    const MInt32 f = SoftenReduction(w, hgt);
    const MInt32 mw = w / f, mh = hgt / f;
    // The previous mask goes first and f is zeroed, so a failure leaves the handle with no mask.
    MaskRelease(h.mem, &h.mask);
    h.f = 0;
    // At 2048 cells or fewer, an unreduced image returns 0 without a mask and a reduced one
    // returns AKFW_ERR_SMALL_MASK.
    if (MInt64{mw} * mh <= 2048) return f < 2 ? 0 : AKFW_ERR_SMALL_MASK;
    if (MRESULT r = MaskCreate(h.mem, &h.mask, mw, mh); r != 0) return r;
    h.f = f;
    h.width = w;
    h.height = hgt;
    const auto count = static_cast<MInt32>(faces.size());
    // Stored points are passed only when bits 0xF000 are set and enough faces are stored.
    const MPOINT* pts = ((h.model & 0xF000) && h.pointFaces >= count) ? h.points : nullptr;
    switch (h.model & 0xF0) {
    // The cell size passed is w / mw by hgt / mh, never below f: 4000 / 250 = 16.
    case 0x00: return FaceMaskFromFaceRect(h.mem, &src, faces.data(), count, w / mw, hgt / mh, &h.mask, 1, pts);
    case 0x10: return SkinMaskFromFaceRect(h.mem, &src, faces.data(), count, w / mw, hgt / mh, &h.mask, pts);
    // Other builder bits leave an all-zero mask with an empty rectangle.
    default:
        MaskSet(&h.mask, 0);
        h.mask.rect = {};
        return 0;
    }
}

}  // namespace
}  // namespace retouch

using namespace retouch;

MRESULT ASS_Init(MHandle mem, ASS_HANDLE* handle) {
    // Every other field starts zeroed: no mask, no points and regionFlag 0.
    SoftenHandle defaults{};
    defaults.model = ASS_MODEL_FACE;
    defaults.level = 30;
    return InitHandle(mem, handle, defaults);
}

MInt32 ASS_SetSoftenLevel(ASS_HANDLE handle, MInt32 level) {
    return SetField(handle, &SoftenHandle::level, level, AKFW_ERR_ARGUMENT);
}

MInt32 ASS_SetSoftenModel(ASS_HANDLE handle, MInt32 model) {
    // Stored whole; autoDetectSkin and cleanByMask read its bit fields.
    return SetField(handle, &SoftenHandle::model, static_cast<MUInt32>(model), AKFW_ERR_ARGUMENT);
}

MRESULT ASS_SetFeaturePts(ASS_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<SoftenHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    // A null point array keeps the stored points.
    if (points == nullptr) return AKFW_OK;
    // Old points are dropped first, so a faceCount below 1 leaves none.
    JMemFree(h->mem, h->points);
    h->points = nullptr;
    h->pointFaces = 0;
    if (faceCount < 1) return AKFW_OK;
    const std::size_t n = static_cast<std::size_t>(faceCount) * kSkinPoints;
    // Zeroed, so that a point count the engine does not read leaves no stray values behind.
    PoolPtr<MPOINT> kept = PoolPtr<MPOINT>::zeroed(h->mem, n);
    if (!kept) return AKFW_ERR_MEMORY;
    MRESULT r = AKFW_OK;
    MInt32 done = 0;
    // Points already in the skin layout are copied as they are.
    if (pointsPerFace == kSkinPoints) {
        JMemCpy(kept.get(), points, n * sizeof(MPOINT));
        done = faceCount;
    } else if (pointsPerFace == kFacePoints) {
        // Full face layouts are checked and reduced face by face. The first face out of order
        // stops the loop with AKFW_ERR_ARGUMENT, but the faces before it stay stored.
        for (; done < faceCount; ++done) {
            const MPOINT* face = points + static_cast<std::ptrdiff_t>(done) * kFacePoints;
            if (!FaceInOrder(face)) {
                r = AKFW_ERR_ARGUMENT;
                break;
            }
            ReduceTo16(std::span<const MPOINT, kFacePoints>(face, kFacePoints),
                       std::span<MPOINT, kSkinPoints>(kept.get() + static_cast<std::ptrdiff_t>(done) * kSkinPoints,
                                                      kSkinPoints));
        }
    }
    // A layout of any other size stores zeroed points with pointFaces 0, which autoDetectSkin then
    // ignores.
    h->pointFaces = done;
    h->points = kept.release();
    return r;
}

MRESULT ASS_SkinSoften(ASS_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst) {
    auto* h = static_cast<SoftenHandle*>(handle);
    if (h == nullptr || src == nullptr || dst == nullptr || faces == nullptr) return AKFW_ERR_ARGUMENT;
    // Softening works in place: dst must be the same structure as src.
    if (src != dst) return AKFW_ERR_ARGUMENT;
    InteriorImage in, out;
    if (MRESULT r = PrepareImages(SkinEngine::Soften, *src, *dst, in, out); r != 0) return r;
    const auto rects = FacesOf(faces);
    // At least one face is required; a zero-size image then succeeds unchanged.
    if (rects.empty()) return AKFW_ERR_ARGUMENT;
    if (in.width < 1 || in.height < 1) return AKFW_OK;
    MRESULT r = autoDetectSkin(*h, in, rects);
    // A missing-seeds result does not stop the call here.
    if (r != 0 && r != kIkErrNoSeeds) return r;
    // Without a mask, whether from a small image or a failure, nothing is cleaned.
    if (h->mask.data == nullptr || h->f == 0) return NoSeedsIsOk(r);
    // Turns on the area cap on levels in cleanByMask.
    h->regionFlag = 1;
    const MRESULT clean = cleanByMask(*h, in, out);
    // A nonzero detection result takes precedence over the cleaning result.
    return NoSeedsIsOk(r != 0 ? r : clean);
}

MVoid ASS_UnInit(ASS_HANDLE handle) {
    auto* h = static_cast<SoftenHandle*>(handle);
    if (h == nullptr) return;
    // The points and mask are freed through the handle's pool before the handle itself.
    JMemFree(h->mem, h->points);
    MaskRelease(h->mem, &h->mask);
    JMemFree(h->mem, h);
}
