/*
 * Clones a template image into a target with a Poisson blend, one 4-connected mask region at a
 * time. The handle keeps the descriptors of the template image and mask from ASMC_SetImgTemplate
 * and ASMC_SetMskTemplate, and ASMC_Clone refuses to run until both are set. For each region
 * ASMC_Clone builds a RegionSolver. Then, for each channel, it fills a block with the target
 * around the region and the template inside it, solves the block and stores the region's box back
 * into the result. ChannelMap, built by MapOf, tells CloneChannel where each channel's samples lie
 * in every handled layout, so the solver only ever sees single-channel byte blocks.
 */
#include "retouch/smart_clone.h"

#include "imagekit/image.h"
#include "imagekit/mask.h"
#include "imagekit/memory.h"
#include "platform/pool_ptr.h"
#include "retouch/poisson.h"
#include "retouch/scoped.h"

#include <algorithm>
#include <array>

namespace {

// image and mask are the descriptors passed to the setters; the two flags record that each setter
// ran.
struct CloneHandle {
    MHandle mem = nullptr;
    MInt32 mode = 0;
    InteriorImage image{};
    InteriorImage mask{};
    bool hasImage = false, hasMask = false;
};

// Where channel c of pixel (x, y) lies: in plane `plane`, row y / sy, group x / perGroup of
// `groupBytes` bytes, at byte offset[x % perGroup] of the group. Chroma shared by a pair has
// equal offsets (sx 2: written back from the pair's first pixel).
struct ChannelMap {
    bool known = false;
    int plane = 0;
    MInt32 perGroup = 1, groupBytes = 1;
    std::array<MInt32, 2> offset{0, 0};
    MInt32 sy = 1;
    // Gives 2 only when both pixels of a group share one offset, that is shared chroma. YUYV luma
    // has offsets 0 and 2, so it stays 1.
    MInt32 sx() const { return perGroup == 2 && offset[0] == offset[1] ? 2 : 1; }
    MUInt8* row(const InteriorImage& im, MInt32 y) const {
        // Plane 0 falls back to data when the layout has no separate plane pointer.
        MUInt8* base = plane == 0 && im.plane[0] == nullptr ? im.data : im.plane[plane];
        // With sy 2, rows 2k and 2k + 1 read the same chroma row k.
        return base + std::size_t(y / sy) * std::size_t(im.pitch[plane]);
    }
    MUInt8* at(MUInt8* r, MInt32 x) const {
        if (perGroup == 1) return r + std::size_t(x) * std::size_t(groupBytes) + std::size_t(offset[0]);
        // For two-pixel groups, YUYV luma of x 5 lies in group 2 at offset[1] = 2, which is byte
        // 10; its U is at offset 1, byte 9.
        return r + std::size_t(x >> 1) * std::size_t(groupBytes) + std::size_t(offset[std::size_t(x & 1)]);
    }
};

ChannelMap MapOf(MUInt32 format, MInt32 c) {
    // Channels outside 0..2 and unlisted formats give known false, which CloneChannel turns into
    // ASMC_ERR_FORMAT.
    if (c < 0 || c > 2) return {};
    switch (format) {
    // A one-plane layout knows only channel 0.
    case kFmtGray: return {c == 0, 0, 1, 1, {0, 0}, 1};
    case kFmtPacked3:
    case kFmtBGR888: return {true, 0, 1, 3, {c, c}, 1};
    case kFmtYUYV: return c == 0 ? ChannelMap{true, 0, 2, 4, {0, 2}, 1} : ChannelMap{true, 0, 2, 4, {c == 1 ? 1 : 3, c == 1 ? 1 : 3}, 1};
    case kFmtUYVY: return c == 0 ? ChannelMap{true, 0, 2, 4, {1, 3}, 1} : ChannelMap{true, 0, 2, 4, {c == 1 ? 0 : 2, c == 1 ? 0 : 2}, 1};
    case kFmtY1VY0U: return c == 0 ? ChannelMap{true, 0, 2, 4, {2, 0}, 1} : ChannelMap{true, 0, 2, 4, {c == 1 ? 3 : 1, c == 1 ? 3 : 1}, 1};
    case kFmtYUV444P: return {true, c, 1, 1, {0, 0}, 1};
    // Planar 4:2:2 chroma has one byte per pixel pair in plane c with both offsets 0, so sx is 2.
    case kFmtYUV422P: return c == 0 ? ChannelMap{true, 0, 1, 1, {0, 0}, 1} : ChannelMap{true, c, 2, 1, {0, 0}, 1};
    case kFmtI420: return c == 0 ? ChannelMap{true, 0, 1, 1, {0, 0}, 1} : ChannelMap{true, c, 2, 1, {0, 0}, 2};
    // Interleaved chroma lies in plane 1 as byte pairs, channel 1 at offset 0 and channel 2 at
    // offset 1; the NV12 case below also halves the rows.
    case kFmtYUV422SP: return c == 0 ? ChannelMap{true, 0, 1, 1, {0, 0}, 1} : ChannelMap{true, 1, 2, 2, {c - 1, c - 1}, 1};
    case kFmtNV12: return c == 0 ? ChannelMap{true, 0, 1, 1, {0, 0}, 1} : ChannelMap{true, 1, 2, 2, {c - 1, c - 1}, 2};
    default: return {};
    }
}

// The top three bits of a format code; ASMC_Clone picks its block margins and target alignment
// from them.
constexpr MUInt32 kFamily = 0xE0000000u;

}  // namespace

MUInt32 ASMC_InteriorFormat(MUInt32 code) {
    switch (code) {
    case 1: return kFmtGray;
    // Two interface codes share one layout.
    case 2: case 4: return kFmtBGR888;
    case 6: return kFmtYUYV;
    case 7: return kFmtUYVY;
    case 8: return kFmtPacked3;
    case 9: return kFmtYUV422P;
    case 10: return kFmtI420;
    case 11: return kFmtYUV422SP;
    case 12: return kFmtNV12;
    case 13: return kFmtY1VY0U;
    case 14: return kFmtYUV444P;
    default: return code;
    }
}

MRESULT ASMC_Create(MHandle mem, MInt32 mode, ASMC_HANDLE* handle) {
    // A null out-pointer fails before anything is allocated.
    if (handle == nullptr) return ASMC_ERR_NULL;
    CloneHandle defaults;
    defaults.mode = mode;
    return retouch::InitHandle(mem, handle, defaults);
}

namespace {

MRESULT SetTemplate(ASMC_HANDLE handle, const AKFW_OFFSCREEN* d, bool image) {
    auto* h = static_cast<CloneHandle*>(handle);
    if (h == nullptr || d == nullptr) return ASMC_ERR_NULL;
    InteriorImage img = retouch::DescriptorAs(*d, ASMC_InteriorFormat(d->u32PixelArrayFormat));
    // The conversion works on this local copy, which is what gets stored. A later call replaces
    // the earlier descriptor.
    ImgChunky2Plannar(&img);
    (image ? h->image : h->mask) = img;
    (image ? h->hasImage : h->hasMask) = true;
    return 0;
}

}  // namespace

MRESULT ASMC_SetImgTemplate(ASMC_HANDLE handle, const AKFW_OFFSCREEN* image) { return SetTemplate(handle, image, true); }
MRESULT ASMC_SetMskTemplate(ASMC_HANDLE handle, const AKFW_OFFSCREEN* mask) { return SetTemplate(handle, mask, false); }

MVoid ASMC_Release(ASMC_HANDLE handle) {
    auto* h = static_cast<CloneHandle*>(handle);
    if (h != nullptr) JMemFree(h->mem, h);
}

namespace retouch {

CloneSampling CloneSamplingFor(MInt32 mode, MInt32 w, MInt32 h) {
    // Mode 0 solves at full resolution. Modes other than 0 and 1 give factors of -1, which
    // ASMC_Clone reports as ASMC_ERR_FORMAT.
    if (mode == 0) return {1, 1, w + h};
    if (mode != 1) return {-1, -1, -1};
    MInt32 fx = 1, fy = 1;
    while (w / fx > 50) ++fx;
    while (h / fy > 50) ++fy;
    // For example, 120 x 40 makes fx grow to 3 (120 / 3 = 40) while fy stays 1, and the iteration
    // count is (40 + 40) / 2 = 40.
    return {fx, fy, (h / fy + w / fx) / 2};
}

MRESULT CloneChannel(const InteriorImage& img, MInt32 c, MInt32 x, MInt32 y, MUInt8* block, MInt32 pitch, MInt32 w,
                     MInt32 h, bool load) {
    const ChannelMap map = MapOf(img.format, c);
    if (!map.known) return ASMC_ERR_FORMAT;
    // The bounds are checked in 64 bits so that x + w cannot overflow.
    if (x < 0 || y < 0 || w < 0 || h < 0 || MInt64{x} + w > img.width || MInt64{y} + h > img.height) return ASMC_ERR_SIZE;
    const MInt32 sx = map.sx();
    for (MInt32 j = 0; j < h; ++j) {
        MUInt8* row = block + std::size_t(j) * std::size_t(pitch);
        MUInt8* src = map.row(img, y + j);
        if (load) {
            // Loading reads each pixel's own sample, so shared chroma appears twice in the block.
            for (MInt32 i = 0; i < w; ++i) row[i] = *map.at(src, x + i);
        } else if ((y + j) % map.sy == 0) {
            // Storing writes only rows that own their chroma row and, for paired samples, only
            // pixels that start a pair: x 3 with sx 2 starts at i 1 (pixel 4) and steps by 2.
            for (MInt32 i = (x % sx == 0) ? 0 : 1; i < w; i += sx) *map.at(src, x + i) = row[i];
        }
    }
    return 0;
}

namespace {

// The solver levels of one region: level A on the (coarse) mask, and with sampling factors above
// 1 level B on the full-resolution band with the map of cells fully inside.
struct RegionSolver {
    MHandle mem;
    CloneSampling s{};
    PoissonSetup levelA, levelB;
    ScopedMask coarse, band, cells;
    explicit RegionSolver(MHandle m) : mem(m), coarse(m), band(m), cells(m) {}

    // When both factors are below 2, a single full-resolution setup is enough.
    MRESULT build(const MASK& region) {
        if (s.fx < 2 && s.fy < 2) return CreatePoissonSetup(mem, region, levelA);
        const MInt32 cw = region.width / s.fx, ch = region.height / s.fy;
        if (cw < 1 || ch < 1) return kPoissonNoSection;
        if (coarse.create(cw, ch) != kIkOk || band.create(region.width, region.height) != kIkOk ||
            cells.create(cw, ch) != kIkOk)
            return kIkErrMemory;
        const auto at = [](const MASK& m, MInt32 x, MInt32 y) -> MUInt8& {
            return m.data[std::size_t(y) * std::size_t(m.pitch) + std::size_t(x)];
        };
        for (MInt32 y = 0; y < ch; ++y)
            for (MInt32 x = 0; x < cw; ++x) at(coarse.m, x, y) = at(region, x * s.fx, y * s.fy);
        // coarse now holds the region sampled every fx columns and every fy rows, and its rect
        // spans the whole grid.
        coarse.m.rect = {0, 0, cw, ch};
        for (MInt32 y = 0; y < region.height; ++y)
            std::copy_n(&at(region, 0, y), region.width, &at(band.m, 0, y));
        band.m.rect = {0, 0, region.width, region.height};
        MaskSet(&cells.m, 0);
        // A cell whose samples and right and lower neighbour lines are all inside is solved on
        // the coarse grid; the band keeps the rest.
        for (MInt32 cy = 0; cy + 1 < ch; ++cy)
            for (MInt32 cx = 0; cx + 1 < cw; ++cx) {
                bool inside = true;
                // A cell checks its (fx + 1) x (fy + 1) samples, corners included, so its four
                // grid corners and all its edges are inside. The last row and column of cells are
                // never tested.
                for (MInt32 y = cy * s.fy; inside && y <= (cy + 1) * s.fy; ++y)
                    for (MInt32 x = cx * s.fx; inside && x <= (cx + 1) * s.fx; ++x) inside = PoissonInside(at(region, x, y));
                if (!inside) continue;
                // Marked cells leave the band: their fx x fy samples are cleared, so the band
                // keeps the border strips and the unmarked cells.
                at(cells.m, cx, cy) = 128;
                for (MInt32 y = cy * s.fy; y < (cy + 1) * s.fy; ++y)
                    for (MInt32 x = cx * s.fx; x < (cx + 1) * s.fx; ++x) at(band.m, x, y) = 0;
            }
        // An empty band gives kPoissonNoSection, which is accepted here.
        if (MRESULT r = CreatePoissonSetup(mem, band.m, levelB); r != kIkOk && r != kPoissonNoSection) return r;
        return CreatePoissonSetup(mem, coarse.m, levelA);
    }

    // Solves the inner block (one sample around the region).
    MRESULT solve(Block& inner) {
        if (s.fx < 2 && s.fy < 2) return PoissonSolve(mem, inner, levelA, s.iterations);
        const MInt32 cw = coarse.m.width, ch = coarse.m.height;
        // W x H is the region inside the one-sample border of inner.
        const MInt32 W = inner.width - 2, H = inner.height - 2;
        PoolPtr<MUInt8> cb(mem, std::size_t(cw + 2) * std::size_t(ch + 2));
        if (!cb) return kIkErrMemory;
        const auto I = [&](MInt32 x, MInt32 y) -> MUInt8& {
            return inner.data[std::size_t(y) * std::size_t(inner.pitch) + std::size_t(x)];
        };
        // Coarse block: the samples at the grid's corners, its border from the block's border.
        const auto srcX = [&](MInt32 i) { return i == 0 ? 0 : i == cw + 1 ? W + 1 : 1 + (i - 1) * s.fx; };
        // Grid index i maps to inner column 1 + (i - 1) fx, with 0 and cw + 1 on inner's border
        // columns: fx 3 puts i 1, 2 and 3 at columns 1, 4 and 7.
        const auto srcY = [&](MInt32 j) { return j == 0 ? 0 : j == ch + 1 ? H + 1 : 1 + (j - 1) * s.fy; };
        for (MInt32 j = 0; j < ch + 2; ++j)
            for (MInt32 i = 0; i < cw + 2; ++i) cb[std::size_t(j) * std::size_t(cw + 2) + std::size_t(i)] = I(srcX(i), srcY(j));
        Block coarseBlock{cb.get(), kKindU8, cw + 2, ch + 2, cw + 2};
        // Level A runs on the coarse copy, so afterwards cb holds the solved values at the grid's
        // samples.
        if (MRESULT r = PoissonSolve(mem, coarseBlock, levelA, s.iterations); r != kIkOk) return r;
        // The coarse correction, interpolated bilinearly over every cell solved on the grid
        // (weights in 2^-20 of the cell's area).
        const MInt64 area = MInt64{s.fx} * s.fy;
        // inv is 2^20 / area, rounded. For example, fx 3 and fy 2 give (1048576 + 3) / 6 = 174763,
        // so the full weight of 6 times inv comes to about 2^20.
        const MInt64 inv = ((MInt64{1} << 20) + area / 2) / area;
        for (MInt32 cy = 0; cy + 1 < ch; ++cy)
            for (MInt32 cx = 0; cx + 1 < cw; ++cx) {
                // Only the cells marked in build are corrected; the rest are left to level B.
                if (cells.m.data[std::size_t(cy) * std::size_t(cells.m.pitch) + std::size_t(cx)] != 128) continue;
                const auto corr = [&](MInt32 i, MInt32 j) {
                    // The correction at a grid corner is the solved coarse value minus the
                    // full-resolution sample it was taken from.
                    return MInt64{cb[std::size_t(j + 1) * std::size_t(cw + 2) + std::size_t(i + 1)]} - I(1 + i * s.fx, 1 + j * s.fy);
                };
                const MInt64 c00 = corr(cx, cy), c10 = corr(cx + 1, cy), c01 = corr(cx, cy + 1), c11 = corr(cx + 1, cy + 1);
                for (MInt32 dy = 0; dy < s.fy; ++dy) {
                    // Along the row: left and right ends interpolated down the cell's sides.
                    const MInt64 left = c00 * (s.fy - dy) + c01 * dy, right = c10 * (s.fy - dy) + c11 * dy;
                    MUInt8* row = &I(1 + cx * s.fx, 1 + cy * s.fy + dy);
                    for (MInt32 dx = 0; dx < s.fx; ++dx) {
                        const MInt64 v = left * (s.fx - dx) + right * dx;
                        // At dx 0 and dy 0, v is fy x fx x c00, which scales back to c00. The sum
                        // is rounded by adding 2^19 and clamped to a byte.
                        row[dx] = static_cast<MUInt8>(std::clamp<MInt64>(row[dx] + ((v * inv + (1 << 19)) >> 20), 0, 255));
                    }
                }
            }
        // Level B runs last, on the same block with the cells already corrected, and only when its
        // setup has rows.
        if (levelB.rowCount < 1) return kIkOk;
        return PoissonSolve(mem, inner, levelB, s.fx + s.fy);
    }
};

}  // namespace
}  // namespace retouch

MRESULT ASMC_Clone(ASMC_HANDLE handle, const AKFW_OFFSCREEN* target, MInt32 x, MInt32 y, AKFW_OFFSCREEN* result,
                   MInt32 a, MInt32 b) {
    (void)a, (void)b;
    auto* h = static_cast<CloneHandle*>(handle);
    if (h == nullptr || target == nullptr || result == nullptr) return ASMC_ERR_NULL;
    // Both templates must have been set.
    if (!h->hasImage || !h->hasMask) return ASMC_ERR_NULL;
    InteriorImage tgt = retouch::DescriptorAs(*target, ASMC_InteriorFormat(target->u32PixelArrayFormat));
    InteriorImage out = retouch::DescriptorAs(*result, ASMC_InteriorFormat(result->u32PixelArrayFormat));
    if (out.width != tgt.width || out.height != tgt.height) return ASMC_ERR_SIZE;
    // The template image must share the target's layout. The mask template may differ and needs
    // only a known channel 0.
    if (out.format != tgt.format || h->image.format != tgt.format) return ASMC_ERR_FORMAT;
    // The low four bits of the format are read as its channel count, and at most 3 channels are
    // cloned.
    const MInt32 channels = std::min<MInt32>(MInt32(tgt.format & 15), 3);
    for (MInt32 c = 0; c < channels; ++c)
        if (!MapOf(tgt.format, c).known) return ASMC_ERR_FORMAT;
    if (!MapOf(h->mask.format, 0).known) return ASMC_ERR_FORMAT;
    if (ImgChunky2Plannar(&tgt) != kIkOk || ImgChunky2Plannar(&out) != kIkOk) return ASMC_ERR_FORMAT;
    // The result starts as a copy of the target unless both descriptors name one buffer, so a mask
    // with no region returns that copy.
    if (tgt.data != out.data && ImgCpy(&tgt, &out) != kIkOk) return ASMC_ERR_FORMAT;
    const MHandle mem = h->mem;

    // The working mask: the mask template's first channel.
    const MInt32 mw = h->mask.width, mh = h->mask.height;
    // An empty mask template leaves the result as the copied target.
    if (mw < 1 || mh < 1) return 0;
    retouch::ScopedMask work(mem), region(mem);
    if (work.create(mw, mh) != kIkOk || region.create(mw, mh) != kIkOk) return kIkErrMemory;
    // work holds the samples still unclaimed, and region collects those of the region being
    // cloned.
    retouch::CloneChannel(h->mask, 0, 0, 0, work.m.data, work.m.pitch, mw, mh, true);
    MaskSet(&region.m, 0);
    // There is one stack entry per mask sample, each packing x in the low 16 bits and y in the
    // high 16.
    PoolPtr<MUInt32> stack(mem, std::size_t(mw) * std::size_t(mh));
    if (!stack) return kIkErrMemory;
    const auto W = [&](MInt32 px, MInt32 py) -> MUInt8& { return work.m.data[std::size_t(py) * std::size_t(work.m.pitch) + std::size_t(px)]; };
    const auto R = [&](MInt32 px, MInt32 py) -> MUInt8& { return region.m.data[std::size_t(py) * std::size_t(region.m.pitch) + std::size_t(px)]; };

    const MUInt32 family = tgt.format & kFamily;
    // Family 0 gets a one-sample horizontal margin and the other families two; only family
    // 0x40000000 gets two rows.
    const MInt32 marginX = family == 0 ? 1 : 2, marginY = family == 0x40000000u ? 2 : 1;
    MInt32 scanRow = 0;
    for (;;) {
        // The next region: the first set sample from the row where the last one started.
        MInt32 sx = -1, sy = -1;
        for (MInt32 py = scanRow; py < mh && sy < 0; ++py)
            for (MInt32 px = 0; px < mw; ++px)
                if (W(px, py) != 0) {
                    sx = px, sy = py;
                    break;
                }
        if (sy < 0) return 0;
        // Earlier regions are already cleared from work, so the next search can resume at this
        // row.
        scanRow = sy;
        // room stops the fill from pushing neighbours once the stack nears its capacity; the min
        // keeps it from wrapping on masks of fewer than four samples.
        const std::size_t room = std::size_t(mw) * std::size_t(mh) - std::min<std::size_t>(4, std::size_t(mw) * std::size_t(mh));
        std::size_t depth = 0;
        MRECT box{sx, sy, sx, sy};
        stack[depth++] = MUInt32(sx) | (MUInt32(sy) << 16);
        R(sx, sy) = W(sx, sy);
        // A sample moves from work to region as it is pushed, so each one is pushed at most once.
        W(sx, sy) = 0;
        while (depth > 0) {
            const MUInt32 p = stack[--depth];
            const MInt32 px = MInt32(p & 0xFFFF), py = MInt32(p >> 16);
            box = {std::min(box.left, px), std::min(box.top, py), std::max(box.right, px), std::max(box.bottom, py)};
            // Past room, a sample still widens the box but adds no neighbours.
            if (depth >= room) continue;
            const auto take = [&](MInt32 qx, MInt32 qy) {
                if (qx < 0 || qy < 0 || qx >= mw || qy >= mh || W(qx, qy) == 0 || depth >= std::size_t(mw) * std::size_t(mh)) return;
                R(qx, qy) = W(qx, qy);
                W(qx, qy) = 0;
                stack[depth++] = MUInt32(qx) | (MUInt32(qy) << 16);
            };
            take(px, py + 1), take(px - 1, py), take(px + 1, py), take(px, py - 1);
        }
        // The inclusive box becomes exclusive and is clamped to the mask; left and top then round
        // down to a multiple of 4, e.g. 6 to 4.
        box.right = std::min(box.right + 1, mw);
        box.bottom = std::min(box.bottom + 1, mh);
        box.left &= ~3;
        box.top &= ~3;
        const MInt32 bw = box.right - box.left, bh = box.bottom - box.top;
        // view is the region mask under the box. Only the current region is non-zero in it, since
        // each region is cleared at the end of its pass.
        MASK view{region.m.data + std::size_t(box.top) * std::size_t(region.m.pitch) + std::size_t(box.left), region.m.pitch,
                  bw, bh, MRECT{0, 0, bw, bh}};

        retouch::RegionSolver solver(mem);
        solver.s = retouch::CloneSamplingFor(h->mode, bw, bh);
        // An unknown mode gives factors of -1.
        if (solver.s.fx < 1) return ASMC_ERR_FORMAT;
        MRESULT res = solver.build(view);
        // Where the region lands in the target, on the layout's pixel grouping.
        MInt32 X = x + box.left, Y = y + box.top;
        // For families other than 0 the target column rounds up to even, and for family 0x40000000
        // the row does too, e.g. 7 becomes 8.
        if (family != 0) X += X & 1;
        if (family == 0x40000000u) Y += Y & 1;
        const MInt32 BW = bw + 2 * marginX, BH = bh + 2 * marginY;
        PoolPtr<MUInt8> block(mem, std::size_t(BW) * std::size_t(BH));
        PoolPtr<MUInt8> tpl(mem, std::size_t(bw) * std::size_t(bh));
        // A failed build or a failed allocation skips every channel.
        if (res == kIkOk && (!block || !tpl)) res = kIkErrMemory;
        for (MInt32 c = 0; res == kIkOk && c < channels; ++c) {
            // The target around the region (edge samples repeated past the image), the template
            // inside it.
            const MInt32 wx0 = std::max(X - marginX, 0), wy0 = std::max(Y - marginY, 0);
            // The window is the block's area clipped to the target; ox and oy count the columns
            // and rows cut off at the left and top.
            const MInt32 wx1 = std::min(X - marginX + BW, tgt.width), wy1 = std::min(Y - marginY + BH, tgt.height);
            if (wx1 <= wx0 || wy1 <= wy0) {
                res = ASMC_ERR_SIZE;
                break;
            }
            const MInt32 ox = wx0 - (X - marginX), oy = wy0 - (Y - marginY);
            const auto Bk = [&](MInt32 i, MInt32 j) -> MUInt8& { return block[std::size_t(j) * std::size_t(BW) + std::size_t(i)]; };
            retouch::CloneChannel(out, c, wx0, wy0, &Bk(ox, oy), BW, wx1 - wx0, wy1 - wy0, true);
            const MInt32 ex = ox + (wx1 - wx0), ey = oy + (wy1 - wy0);
            // Clipped columns repeat the nearest loaded column, then clipped rows copy the nearest
            // full row: a window starting at column -2 fills columns 0 and 1 with column 2.
            for (MInt32 j = oy; j < ey; ++j) {
                std::fill_n(&Bk(0, j), ox, Bk(ox, j));
                std::fill_n(&Bk(ex, j), BW - ex, Bk(ex - 1, j));
            }
            for (MInt32 j = 0; j < oy; ++j) std::copy_n(&Bk(0, oy), BW, &Bk(0, j));
            for (MInt32 j = ey; j < BH; ++j) std::copy_n(&Bk(0, ey - 1), BW, &Bk(0, j));
            // The template is read at the box's position, cut to the template's size. Its samples
            // overwrite the target only where the mask is above 64.
            const MInt32 tw = std::min(bw, h->image.width - box.left), th = std::min(bh, h->image.height - box.top);
            if (tw > 0 && th > 0) {
                retouch::CloneChannel(h->image, c, box.left, box.top, tpl.get(), bw, tw, th, true);
                for (MInt32 j = 0; j < th; ++j)
                    for (MInt32 i = 0; i < tw; ++i)
                        if (view.data[std::size_t(j) * std::size_t(view.pitch) + std::size_t(i)] > 64)
                            block[std::size_t(j + marginY) * std::size_t(BW) + std::size_t(i + marginX)] = tpl[std::size_t(j) * std::size_t(bw) + std::size_t(i)];
            }
            // inner starts one sample before the region, so its border rows and columns come from
            // the target; with margin 2 it begins at block column 1.
            Block inner{block.get() + std::size_t(marginY - 1) * std::size_t(BW) + std::size_t(marginX - 1), kKindU8, bw + 2,
                        bh + 2, BW};
            res = solver.solve(inner);
            if (res != kIkOk) break;
            // Back into the result: the region's box, where it lies inside the image.
            const MInt32 x0 = std::max(X, 0), y0 = std::max(Y, 0);
            const MInt32 x1 = std::min(X + bw, out.width), y1 = std::min(Y + bh, out.height);
            // Only the part of the box inside the image is stored, in store mode, so shared chroma
            // is written once per pair.
            if (x1 > x0 && y1 > y0)
                res = retouch::CloneChannel(out, c, x0, y0,
                                            block.get() + std::size_t(y0 - Y + marginY) * std::size_t(BW) + std::size_t(x0 - X + marginX),
                                            BW, x1 - x0, y1 - y0, false);
        }
        // Clearing the region mask under the box keeps later views free of this region, and this
        // runs even after a failure.
        for (MInt32 j = 0; j < bh; ++j) std::fill_n(view.data + std::size_t(j) * std::size_t(view.pitch), bw, MUInt8{0});
        // Regions already stored stay in the result when a later one fails.
        if (res != kIkOk) return res;
    }
}
