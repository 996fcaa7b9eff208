// Shine removal (AAS_).
#include "retouch/aas.h"

#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/face_mask.h"
#include "imagekit/image.h"
#include "imagekit/integral.h"
#include "imagekit/mask.h"
#include "imagekit/memory.h"
#include "imagekit/seeds.h"
#include "imagekit/skin_mask.h"
#include "platform/pool_ptr.h"
#include "retouch/scoped.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Per-handle state of the shine engine: the caller's pool, the strength handed to every corrected
// area, and the mouth points that AAS_SetFeaturePts copies in and AAS_Antishine reads four at a
// time per face.
struct ShineHandle {
    MHandle mem;
    // Starts at 50 from AAS_Init; faceDereflect passes it as the luma, texture and chroma
    // percentages a, b and c of correctArea.
    MInt32 level;
    MPOINT* points;  // 4 per face: the mouth corners, top and bottom
    // Capacity of points in faces; it only grows, so a later call with fewer faces leaves the
    // extra slots from the earlier call in place.
    MInt32 faces;    // faces the array holds
};

// Upper bound on the reduced mask's cell count (262144); faceDereflect keeps halving the image
// until the mask fits under it.
constexpr MInt32 kMaxMaskCells = 0x40000;

}  // namespace

namespace retouch {
namespace {

// The face window at mask scale with the smoothed luma of its cells.
struct Window {
    // Shares memory with the full shine mask, so marks written here land in the ScopedMask;
    // dereflectByMask resets rect before each fill because the fill narrows it.
    MASK mask;          // view of the shine mask from the window's corner
    const MUInt8* luma;  // one sample per cell, pitch = mask.width
    // Cell (x, y) of the mask covers pixels (x << q .. (x + 1) << q) in each direction of this
    // image.
    InteriorImage image;  // the image from the window's corner, (mask size) << q
    // Log2 of the cell size: faceDereflect keeps s == 1 << q.
    MInt32 q;
    MHandle mem;
    MInt32 level;
    MUInt8& cell(MInt32 x, MInt32 y) { return mask.data[static_cast<std::ptrdiff_t>(y) * mask.pitch + x]; }
    MInt32 lum(MInt32 x, MInt32 y) const { return luma[static_cast<std::ptrdiff_t>(y) * mask.width + x]; }
};

// Value function handed to MaskFillBySeed; dereflectByMask then treats the cells equal to v + 1 as
// the filled area.
MUInt32 plusOne(MUInt32 v) { return v + 1; }

// Skin around the area: accepted when the neighbours that are neither skin nor the area, with
// those lost at the window's border, number under a quarter of the skin neighbours.
bool enclosedBySkin(Window& w, const MRECT& box, MUInt8 area) {
    // A neighbour is counted once per area cell it touches, so a skin cell beside two area cells
    // adds 2 to skin.
    MInt64 skin = 0, other = 0;
    for (MInt32 y = box.top; y < box.bottom; ++y) {
        for (MInt32 x = box.left; x < box.right; ++x) {
            if (w.cell(x, y) != area) continue;
            static constexpr int kDx[4] = {-1, 1, 0, 0}, kDy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const MInt32 nx = x + kDx[k], ny = y + kDy[k];
                if (nx < 0 || ny < 0 || nx >= w.mask.width || ny >= w.mask.height) {
                    ++other;
                    continue;
                }
                const MUInt8 v = w.cell(nx, ny);
                if (v == kShineSkin) ++skin;
                else if (v != area) ++other;
            }
        }
    }
    // Example: skin 40 and other 9 gives 36 < 40, accepted; other 10 gives 40 < 40, refused.
    return other * 4 < skin;
}

// Brighter than its rim: the rim must not be an edge (mean |Laplacian| below 32) and the cells
// outside it must be darker than the area by more than 6.
bool brighterThanRim(Window& w, const MRECT& box, MUInt8 area) {
    // Boxes two cells thin or less have no interior to compare, so they pass.
    if (box.right - box.left <= 2 || box.bottom - box.top <= 2) return true;
    const auto in = [&](MInt32 x, MInt32 y) {
        return x >= 0 && y >= 0 && x < w.mask.width && y < w.mask.height && w.cell(x, y) == area;
    };
    MInt64 rim = 0, lap = 0, inner = 0, areaSum = 0, areaN = 0, outSum = 0, outN = 0;
    for (MInt32 y = box.top; y < box.bottom; ++y) {
        for (MInt32 x = box.left; x < box.right; ++x) {
            if (!in(x, y)) continue;
            areaSum += w.lum(x, y), ++areaN;
            // A rim cell has at least one 4-neighbour outside the area or outside the window.
            const bool edge = !in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1);
            if (!edge) {
                ++inner;
                continue;
            }
            ++rim;
            const auto l = [&](MInt32 xx, MInt32 yy) {
                return w.lum(std::clamp(xx, 0, w.mask.width - 1), std::clamp(yy, 0, w.mask.height - 1));
            };
            // Neighbours past the window edge are clamped to the nearest cell, so border rim cells
            // still get a full Laplacian.
            lap += std::abs(4 * w.lum(x, y) - l(x - 1, y) - l(x + 1, y) - l(x, y - 1) - l(x, y + 1));
            static constexpr int kDx[4] = {-1, 1, 0, 0}, kDy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const MInt32 nx = x + kDx[k], ny = y + kDy[k];
                // Outside samples are taken once per adjacent rim cell, so a cell between two rim
                // cells weighs twice in the outside mean.
                if (nx < 0 || ny < 0 || nx >= w.mask.width || ny >= w.mask.height || in(nx, ny)) continue;
                outSum += w.lum(nx, ny), ++outN;
            }
        }
    }
    // An area that is all rim has nothing to compare against its edge, so it passes.
    if (inner == 0) return true;
    // Mean |Laplacian| over rim cells at or above 32 marks the rim as an edge: 10 rim cells with
    // lap 320 fail, 319 passes.
    if (rim > 0 && lap >= 32 * rim) return false;
    if (outN == 0 || areaN == 0) return true;
    // Cross-multiplied form of outMean < areaMean - 6, with no division: area mean 150 accepts an
    // outside mean of 143 and refuses 144.
    return outSum * areaN < (areaSum - 6 * areaN) * outN;
}

// Pulls the area's luma toward mid at the coarsest level, bridges its chroma, limits the luma
// texture of the areas corrected before, and writes the box back.
MRESULT correctArea(Window& w, const MRECT& boxIn, MUInt8 area, MInt32 mid, MInt32 a, MInt32 b, MInt32 c) {
    MRECT box = boxIn;
    // Rounding left and top down to even keeps the view's image origin (box << q) on a multiple of
    // 2 << q.
    box.left &= ~1;
    box.top &= ~1;
    const MInt32 q = w.q, cells = 1 << q;
    InteriorImage view = w.image;
    const MInt32 vx = box.left << q, vy = box.top << q;
    if (vx >= w.image.width || vy >= w.image.height) return 0;
    ImgOffset(&view, vx, vy);
    // The view is clipped to the window image and its width is forced even.
    view.width = std::min((box.right - box.left) << q, w.image.width - vx) & ~1;
    view.height = std::min((box.bottom - box.top) << q, w.image.height - vy);
    if (view.width < 2 || view.height < 2) return 0;
    // Coarsest level is at most 3 halvings down, and no deeper than the cell size allows: q = 2
    // gives 3 levels.
    const MInt32 levels = std::min(q + 1, 4);
    ScopedPyramid pyr(w.mem);
    const ExtRect border = SetRectExt(8);
    // One luma plane pyramid plus chroma planes with an 8-sample border; the block is placed over
    // the whole view and filled from it before analysis.
    MRESULT r = IPB_Create(w.mem, &pyr.ipb, view.format, view.width, view.height, nullptr, &border, &border, levels, 1, 1);
    if (r != 0) return r;
    IPB_SetPosEx(&pyr.ipb, 0, 0, view.width, view.height, view.width, view.height);
    if ((r = IPB_UpdateBlock(&pyr.ipb, &view, 1)) != 0) return r;
    PyramidBlock& yp = pyr.ipb.pyramids[0];
    if ((r = PB_Analysis(w.mem, &yp, nullptr)) != 0) return r;

    // Luma at the coarsest level: brighter samples move further toward mid.
    ChunkBlock& coarse = yp.gauss[levels - 1];
    // Coarse samples per cell side: q = 2, 3 levels gives 4 >> 2 = 1, one sample per cell.
    const MInt32 g = std::max(1, cells >> (levels - 1));
    const MInt32 A = a * 256 / 100;
    // Cells on the box's outer ring are left alone; only interior area cells move.
    for (MInt32 y = box.top + 1; y < box.bottom - 1; ++y) {
        for (MInt32 x = box.left + 1; x < box.right - 1; ++x) {
            if (w.cell(x, y) != area) continue;
            // Each cell's g x g patch is centred on the cell's scaled corner, shifted back by g /
            // 2 and clipped to the valid area.
            const MInt32 bx0 = (x - box.left) * g - g / 2, by0 = (y - box.top) * g - g / 2;
            for (MInt32 j = std::max(0, by0); j < std::min(by0 + g, ValidHeight(coarse)); ++j) {
                MUInt8* row = ValidData(coarse) + static_cast<std::ptrdiff_t>(j) * coarse.pitch;
                for (MInt32 i = std::max(0, bx0); i < std::min(bx0 + g, ValidWidth(coarse)); ++i) {
                    // t grows with Y, so the pull toward mid is stronger for brighter samples.
                    // With A = 128 (a = 50) and mid = 150, Y = 200 gives t = 100 and (156 * 200 +
                    // 100 * 150) / 256 = 180; Y = 100 gives t = 50 and 109.
                    const MInt32 Y = row[i], t = A * Y / 256;
                    row[i] = static_cast<MUInt8>(((256 - t) * Y + t * mid) / 256);
                }
            }
        }
    }
    // Chroma: every run of area cells along a row is bridged between the samples beside it.
    const MInt32 C = c * 256 / 100;
    for (MInt32 p = 1; p < pyr.ipb.planes; ++p) {
        ChunkBlock& cb = pyr.ipb.pyramids[p].gauss[0];
        const MInt32 bw = ValidWidth(cb), bh = ValidHeight(cb);
        // Chroma samples per cell along x and y, at least 1, from the plane's valid size over the
        // box size.
        const MInt32 fx = std::max(1, bw * 1 / std::max(1, box.right - box.left));
        const MInt32 fy = std::max(1, bh / std::max(1, box.bottom - box.top));
        MUInt8* data = ValidData(cb);
        // Row 0 and the last three box rows are skipped.
        for (MInt32 y = std::max(box.top, 1); y < box.bottom - 3; ++y) {
            for (MInt32 x = box.left; x < box.right;) {
                if (w.cell(x, y) != area) {
                    ++x;
                    continue;
                }
                const MInt32 start = x - box.left;
                while (x < box.right && w.cell(x, y) == area) ++x;
                const MInt32 end = x - box.left;
                // The run's sample span, shifted by fx / 2 and kept one sample inside the plane so
                // both anchors x0 - 1 and x1 + 1 exist; empty spans are skipped.
                const MInt32 x0 = std::max(1, start * fx - fx / 2), x1 = std::min(end * fx - fx / 2, bw - 2);
                if (x1 < x0) continue;
                // n - 1 samples x0..x1 are replaced by linear steps between the anchors. Example:
                // L = -10, R = 20, x0 = 5, x1 = 7 gives n = 4 and 126, 133, 141 before the blend
                // with C.
                const MInt32 n = x1 - x0 + 2;
                for (MInt32 j = std::max(0, (y - box.top) * fy - fy / 2); j < std::min((y - box.top) * fy - fy / 2 + fy, bh); ++j) {
                    MUInt8* row = data + static_cast<std::ptrdiff_t>(j) * cb.pitch;
                    const MInt32 L = row[x0 - 1] - 128, R = row[x1 + 1] - 128;
                    for (MInt32 i = 1; i <= n - 1; ++i) {
                        const MInt32 bridged = (R * i + L * (n - i) + n / 2) / n + 128;
                        MUInt8& s = row[x0 + i - 1];
                        s = static_cast<MUInt8>(std::clamp((bridged * C + s * (256 - C)) / 256, 0, 255));
                    }
                }
            }
        }
    }
    // Texture of the areas corrected earlier in the scan: clamp each detail level's samples.
    if (b != 0) {
        // The coarsest level has no detail band, so only the levels - 1 finer ones are limited.
        for (MInt32 l = 0; l < levels - 1; ++l) {
            ChunkBlock& d = yp.detail[l];
            // Cell side in samples at detail level l: cells >> l, at least 1.
            const MInt32 gl = std::max(1, cells >> l), dw = ValidWidth(d), dh = ValidHeight(d);
            auto* data = reinterpret_cast<MInt8*>(ValidData(d));
            MInt64 sum = 0, n = 0;
            MInt32 X = 0;
            // Samples i of a row lie in cell box.left + i / gl: walked a cell's run at a time.
            const auto each = [&](auto fn) {
                for (MInt32 j = 0; j < dh; ++j) {
                    const MInt32 cy = box.top + j / gl;
                    if (cy >= w.mask.height) break;
                    MInt8* row = data + static_cast<std::ptrdiff_t>(j) * d.pitch;
                    for (MInt32 i = 0, cx = box.left; i < dw && cx < w.mask.width; ++cx) {
                        const MInt32 end = std::min(i + gl, dw);
                        // Only cells already marked kShineDone by an earlier correction in the
                        // scan take part; the current area is not yet marked.
                        if (w.cell(cx, cy) != kShineDone) {
                            i = end;
                            continue;
                        }
                        for (; i < end; ++i) fn(row[i]);
                    }
                }
            };
            // First pass: mean |v| and peak |v| over the done cells' samples.
            each([&](MInt8& v) { sum += std::abs(v), ++n, X = std::max<MInt32>(X, std::abs(v)); });
            if (n == 0) continue;
            const MInt32 M = static_cast<MInt32>(sum / n), h = X / 2;
            // The limit runs from half the peak (b = 0) down to twice the mean (b = 100) when that
            // is smaller; else the mean. Example: M = 4, X = 20, h = 10, b = 50 gives (1000 - 100)
            // / 100 = 9.
            const MInt32 limit = 2 * M < h ? (100 * h - (h - 2 * M) * b) / 100 : M;
            each([&](MInt8& v) { v = static_cast<MInt8>(std::clamp<MInt32>(v, -limit, limit)); });
        }
    }
    // The pyramid is rebuilt from the edited bands and written back over the view, so the box's
    // pixels in the image change only here.
    if ((r = PB_Synthesis(w.mem, &yp)) != 0) return r;
    return IPB_UpdateBlock(&pyr.ipb, &view, 0);
}

// Examines every area of value v in the rectangle: splits large ones by brightness, corrects the
// accepted ones (then 244) and clears the others.
MRESULT dereflectByMask(Window& w, const MRECT scan, MUInt8 v, MInt32 mid, MInt32 level) {
    // Areas above 1/32 of the window's cells count as large: a 200 x 160 window gives 1000.
    const MInt32 big = w.mask.width * w.mask.height / 32;
    for (MInt32 y = scan.top; y < scan.bottom; ++y) {
        for (MInt32 x = scan.left; x < scan.right; ++x) {
            if (w.cell(x, y) != v) continue;
            // The fill's rect is reset each time so the bounding box it leaves covers only this
            // area.
            w.mask.rect = {0, 0, w.mask.width, w.mask.height};
            const MInt32 n = MaskFillBySeed(w.mem, &w.mask, x, y, nullptr, v, plusOne, 0);
            const MRECT box{w.mask.rect.left, w.mask.rect.top, w.mask.rect.right, w.mask.rect.bottom};
            const MUInt8 area = static_cast<MUInt8>(v + 1);
            // A zero size from the fill is taken as a pool failure.
            if (n == 0) return kIkErrMemory;
            const auto setArea = [&](auto fn) {
                for (MInt32 j = box.top; j < box.bottom; ++j)
                    for (MInt32 i = box.left; i < box.right; ++i)
                        if (w.cell(i, j) == area) w.cell(i, j) = fn(i, j);
            };
            // The v <= 253 guard keeps v + 2 inside a byte.
            if (v <= 253 && n > big) {
                MInt64 sum = 0, cnt = 0;
                for (MInt32 j = box.top; j < box.bottom; ++j)
                    for (MInt32 i = box.left; i < box.right; ++i)
                        if (w.cell(i, j) == area && w.lum(i, j) > 100) sum += w.lum(i, j), ++cnt;
                // Mean of the area's samples above 100, used both as the split threshold and as
                // the sub-areas' mid.
                const MInt32 m = cnt ? static_cast<MInt32>(sum / cnt) : 0;
                const MUInt8 brighter = static_cast<MUInt8>(v + 2);
                // Brighter cells get v + 2 and are scanned again within the box against mean m;
                // the rest return to skin and are not looked at again.
                setArea([&](MInt32 i, MInt32 j) { return w.lum(i, j) > m ? brighter : kShineSkin; });
                if (MRESULT r = dereflectByMask(w, box, brighter, m, level); r != 0) return r;
                // The split leaves no v + 1 cell behind, so the scan goes on past this area.
                continue;
            }
            // Both tests must pass: the skin test runs first and the rim test only when it
            // succeeds.
            if (enclosedBySkin(w, box, area) && brighterThanRim(w, box, area)) {
                if (MRESULT r = correctArea(w, box, area, mid, level, level, level); r != 0) return r;
                setArea([](MInt32, MInt32) { return kShineDone; });
            } else {
                // Refused areas become 0 so neither this scan nor a later one picks them up again.
                setArea([](MInt32, MInt32) { return MUInt8{0}; });
            }
        }
    }
    return 0;
}

// Zero cells of enclosed holes (4-connected regions not touching the window's border) brighter
// than mid become skin.
MRESULT fillBrightHoles(Window& w, MInt32 mid) {
    const MInt32 W = w.mask.width, H = w.mask.height;
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // Each cell enters the queue at most once, so a queue of W x H entries cannot overflow.
    PoolPtr<MInt32> queue(w.mem, cells);
    PoolPtr<MUInt8> seen = PoolPtr<MUInt8>::zeroed(w.mem, cells);
    if (!queue || !seen) return kIkErrMemory;
    for (MInt32 start = 0; start < static_cast<MInt32>(cells); ++start) {
        if (seen[static_cast<std::size_t>(start)] || w.cell(start % W, start / W) != 0) continue;
        std::size_t head = 0, tail = 0;
        bool border = false;
        queue[tail++] = start;
        seen[static_cast<std::size_t>(start)] = 1;
        while (head < tail) {
            const MInt32 i = queue[head++], x = i % W, y = i / W;
            // A region is a hole only if none of its cells lies on the window's outer ring.
            border = border || x == 0 || y == 0 || x == W - 1 || y == H - 1;
            static constexpr int kDx[4] = {-1, 1, 0, 0}, kDy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const MInt32 nx = x + kDx[k], ny = y + kDy[k];
                if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                const MInt32 j = ny * W + nx;
                if (seen[static_cast<std::size_t>(j)] || w.cell(nx, ny) != 0) continue;
                seen[static_cast<std::size_t>(j)] = 1;
                queue[tail++] = j;
            }
        }
        // Regions reaching the border stay 0; only the queued cells of an enclosed region are
        // examined below.
        if (border) continue;
        for (std::size_t k = 0; k < tail; ++k) {
            const MInt32 i = queue[k];
            // Only the hole's cells brighter than mid turn to skin; darker ones stay 0.
            if (w.lum(i % W, i / W) > mid) w.cell(i % W, i / W) = kShineSkin;
        }
    }
    return 0;
}

MRESULT faceDereflect(MHandle mem, const InteriorImage& img, const MRECT& face, MInt32 level, const MPOINT* mouth) {
    const MInt32 W = img.width, H = img.height;
    // Example: a 1920 x 1080 image gives s = 2 (518400 cells, too many), then s = 4, q = 2 (129600
    // cells).
    MInt32 s = 2, q = 1;
    while (MInt64{W / s} * (H / s) > kMaxMaskCells) s *= 2, ++q;
    if (W / s < 2 || H / s < 2) return 0;
    ScopedMask mask(mem);
    if (MRESULT r = mask.create(W / s, H / s); r != 0) return r;
    MRESULT r = FaceMaskFromFaceRect(mem, &img, &face, 1, s, s, &mask.m, 1, nullptr, IkFlavour::Shine);
    // No seed means no skin on this face, which counts as nothing to do.
    if (r == kIkErrNoSeeds) return 0;
    if (r != 0) return r;
    MaskRange(&mask.m);
    if ((r = SmoothMask(mem, &mask.m, &mask.m, 4, IkFlavour::Shine)) != 0) return r;
    for (MInt32 y = 0; y < mask.m.height; ++y) {
        MUInt8* row = mask.m.data + static_cast<std::ptrdiff_t>(y) * mask.m.pitch;
        // The smoothed mask is cut at 128 into skin and 0.
        for (MInt32 x = 0; x < mask.m.width; ++x) row[x] = row[x] >= 128 ? kShineSkin : 0;
    }
    MRECT rc = mask.m.rect;
    RectTrim(&rc, 0, 0, mask.m.width, mask.m.height);
    if (img.format == kFmtY8C44) {
        while (rc.left > 0 && (rc.left * s) % 8 != 0) --rc.left;
    }
    // A window under 3 cells in either direction is left untouched.
    if (rc.right - rc.left < 3 || rc.bottom - rc.top < 3) return 0;

    Window w;
    w.mem = mem;
    w.q = q;
    w.level = level;
    w.mask = mask.m;
    // The window shares the full mask's memory from rc's corner, with the full pitch kept.
    w.mask.data = mask.m.data + static_cast<std::ptrdiff_t>(rc.top) * mask.m.pitch + rc.left;
    w.mask.width = rc.right - rc.left;
    w.mask.height = rc.bottom - rc.top;
    w.mask.rect = {0, 0, w.mask.width, w.mask.height};
    w.image = img;
    ImgOffset(&w.image, rc.left * s, rc.top * s);
    // The window image is clipped to the picture, so its last cells may cover fewer pixels than s.
    w.image.width = std::min(w.mask.width * s, W - rc.left * s);
    w.image.height = std::min(w.mask.height * s, H - rc.top * s);

    // Smoothed luma of the window's cells.
    ScopedImage small(mem);
    if ((r = ImgCreate(mem, &small.img, kFmtPacked3, w.mask.width, w.mask.height)) != 0) return r;
    ReduceImage(&w.image, &small.img, s, s, IkFlavour::Shine);
    const std::size_t ncell = static_cast<std::size_t>(w.mask.width) * static_cast<std::size_t>(w.mask.height);
    PoolPtr<MUInt8> luma(mem, ncell);
    if (!luma) return kIkErrMemory;
    for (MInt32 y = 0; y < w.mask.height; ++y)
        for (MInt32 x = 0; x < w.mask.width; ++x)
            luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(w.mask.width) + static_cast<std::size_t>(x)] =
                small.img.data[static_cast<std::ptrdiff_t>(y) * small.img.pitch[0] + 3 * x];
    // Smoothed in place, with pitch equal to the window width as Window::lum expects.
    if ((r = SmoothBlock(mem, luma.get(), w.mask.width, kKindU8, luma.get(), w.mask.width, kKindU8, w.mask.width,
                         w.mask.height, 2, IkFlavour::Shine)) != 0)
        return r;
    w.luma = luma.get();

    MInt64 sum = 0, cnt = 0;
    for (MInt32 y = 0; y < w.mask.height; ++y)
        for (MInt32 x = 0; x < w.mask.width; ++x)
            if (w.cell(x, y) == kShineSkin && w.lum(x, y) > 100) sum += w.lum(x, y), ++cnt;
    // Skin without any luma above 100 has no shine to take off (every cell would be a candidate).
    if (cnt == 0) return 0;
    // mid is the mean of the skin cells brighter than 100; only skin above it becomes a candidate.
    const MInt32 mid = static_cast<MInt32>(sum / cnt);

    // Skin runs through MaskConvex before the hole fill, so the hole fill and candidate marking
    // see the filled shape.
    MaskConvex(&w.mask, nullptr, kShineSkin, nullptr, kShineSkin);
    if ((r = fillBrightHoles(w, mid)) != 0) return r;
    MPOINT p[4];
    // The mouth points move into window cell coordinates: offset by the window's pixel origin,
    // then shifted by q.
    for (int k = 0; k < 4; ++k) p[k] = {(mouth[k].x - rc.left * s) >> q, (mouth[k].y - rc.top * s) >> q};
    for (MInt32 y = 0; y < w.mask.height; ++y) {
        for (MInt32 x = 0; x < w.mask.width; ++x) {
            MUInt8& v = w.cell(x, y);
            // Candidate marking comes before the mouth test, so a bright cell inside the mouth
            // ends up 0.
            if (v == kShineSkin && w.lum(x, y) > mid) v = kShineCandidate;
            bool inMouth = true;
            for (int e = 0; e < 4 && inMouth; ++e) {
                const MPOINT A = p[(e + 3) % 4], B = p[e];
                // Cross product of edge p[e-1] to p[e] with the cell; the cell is cleared only
                // when all four are at least 20, i.e. on the same side of every edge by a margin.
                const MInt64 prod = MInt64{y - A.y} * (B.x - A.x) - MInt64{x - A.x} * (B.y - A.y);
                inMouth = prod >= 20;
            }
            if (inMouth) v = 0;
        }
    }
    // Every candidate area in the whole window is examined with the skin-wide mid.
    return dereflectByMask(w, w.mask.rect, kShineCandidate, mid, level);
}

}  // namespace
}  // namespace retouch

using namespace retouch;

// Level starts at 50 with no point array; AAS_Antishine refuses to run until AAS_SetFeaturePts has
// supplied points.
MRESULT AAS_Init(MHandle mem, AAS_HANDLE* handle) { return InitHandle(mem, handle, ShineHandle{nullptr, 50, nullptr, 0}); }

MRESULT AAS_SetFeaturePts(AAS_HANDLE handle, const MPOINT* points, MInt32 pointsPerFace, MInt32 faceCount) {
    auto* h = static_cast<ShineHandle*>(handle);
    if (h == nullptr || points == nullptr) return AKFW_ERR_ARGUMENT;
    static constexpr int k95[4] = {75, 78, 81, 84}, k16[4] = {8, 9, 10, 11};
    // Only 95-, 16- and 4-point layouts are accepted; for 95 and 16 the mouth points sit at fixed
    // slots (k95, k16).
    if (pointsPerFace != 95 && pointsPerFace != 16 && pointsPerFace != 4) return AKFW_ERR_ARGUMENT;
    // A zero or negative count succeeds and leaves the stored points as they are.
    if (faceCount < 1) return AKFW_OK;
    if (faceCount > h->faces) {
        // A later call with more faces than the first gets a larger array.
        PoolPtr<MPOINT> grown = PoolPtr<MPOINT>::zeroed(h->mem, static_cast<std::size_t>(faceCount) * 4);
        if (!grown) return AKFW_ERR_MEMORY;
        JMemFree(h->mem, h->points);
        h->points = grown.release();
        h->faces = faceCount;
    }
    for (MInt32 f = 0; f < faceCount; ++f) {
        const MPOINT* in = points + static_cast<std::ptrdiff_t>(f) * pointsPerFace;
        MPOINT* out = h->points + static_cast<std::ptrdiff_t>(f) * 4;
        if (pointsPerFace == 4) {
            out[0] = in[2];
            out[1] = in[3];
            continue;
        }
        const int* slots = pointsPerFace == 95 ? k95 : k16;
        for (int k = 0; k < 4; ++k) out[k] = in[slots[k]];
    }
    return AKFW_OK;
}

MRESULT AAS_Antishine(AAS_HANDLE handle, const AKFW_OFFSCREEN* src, const AKFW_FACEINFO* faces, AKFW_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr || faces == nullptr) return AKFW_ERR_ARGUMENT;
    auto* h = static_cast<ShineHandle*>(handle);
    if (h == nullptr) return AKFW_ERR_ARGUMENT;
    InteriorImage in, out;
    if (MRESULT r = PrepareImages(SkinEngine::Shine, *src, *dst, in, out); r != 0) return r;
    if (in.width != out.width || in.height != out.height) return kIkErrSize;
    // The output starts as a copy of the input, so faces are corrected in place on out and a call
    // with no faces still fills dst.
    if (MRESULT r = ImgCpy(&in, &out); r != 0) return r;
    const auto rects = FacesOf(faces);
    if (rects.empty()) return AKFW_OK;
    if (h->points == nullptr) return AKFW_ERR_ARGUMENT;
    // Faces beyond the stored point count are not processed.
    const std::size_t n = std::min(rects.size(), static_cast<std::size_t>(h->faces));
    for (std::size_t f = 0; f < n; ++f) {
        // Each face rectangle is clamped to the image before use; the first failing face stops the
        // call, leaving earlier faces corrected.
        const MRECT face = SaneFaceRect(rects[f], out.width, out.height);
        if (MRESULT r = faceDereflect(h->mem, out, face, h->level, h->points + 4 * f); r != 0) return r;
    }
    return AKFW_OK;
}

MVoid AAS_UnInit(AAS_HANDLE handle) { retouch::ReleaseHandleWithPoints<ShineHandle>(handle); }
