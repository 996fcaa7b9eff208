/*
 * Builds an 8-bit skin weight mask on a work image at the mask's size, and supplies the region
 * walk, hole filling and smoothing used to finish such masks. SkinMaskFromFaceRect runs in a fixed
 * order. It first grows face regions from seeds on each face's grid. It then spreads seed colours
 * over every skin-coloured cell, with a snapshot in a scratch mask so that a colour's contribution
 * can be undone. Next it removes components below a size threshold, which grows as larger faces
 * are seen. Last it tests the shape of each remaining region, one at a time, through
 * CatchEachConnectedMask, which treats bit 0 of a mask byte as its visited flag.
 */
#include "imagekit/skin_mask.h"

#include "imagekit/face_mask.h"
#include "imagekit/image.h"
#include "imagekit/integral.h"
#include "imagekit/mask_walk.h"
#include "imagekit/memory.h"
#include "imagekit/seeds.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using imagekit_detail::MaskAt;
using imagekit_detail::ScopedMask;
using imagekit_detail::WalkPoint;
using imagekit_detail::WorkPixel;

// A skin-coloured cell of the work image: its offset in the mask and its colour.
struct SkinCell {
    // Byte offset from mask->data, so pitch times height has to fit in 32 bits; that is checked
    // before the list is built.
    MUInt32 offset;
    MUInt32 pixel;
};

// Zeroes every component (4-connected, pixels above 63) smaller than thr. Labels and counts are
// 32-bit: a face-sized region of more than 65535 pixels keeps its true size.
MRESULT dropSmallComponents(MHandle mem, MASK* mask, MInt64 thr) {
    const MInt32 W = mask->width, H = mask->height;
    const std::size_t area = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    // labels holds a table index plus 1, so 0 marks a pixel of 63 or less. A root entry has a
    // non-negative label and counts its pixels; an entry merged away holds ~root (negative) in its
    // label.
    auto labels = PoolPtr<MInt32>::zeroed(mem, area);
    // At most every other pixel starts a component.
    PoolPtr<LabelEntry> table(mem, area / 2 + 2);
    if (!labels || !table) return kIkErrMemory;
    MInt32 used = 0;
    // Follows ~label links until it reaches an entry with a non-negative label, the current root;
    // paths are not shortened.
    auto root = [&](MInt32 i) {
        while (table[static_cast<std::size_t>(i)].label < 0) i = ~table[static_cast<std::size_t>(i)].label;
        return i;
    };
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            if (*MaskAt(mask, x, y) <= 63) continue;
            MInt32* here = labels.get() + static_cast<std::ptrdiff_t>(y) * W + x;
            const MInt32 left = x > 0 ? here[-1] : 0, up = y > 0 ? here[-W] : 0;
            // No labelled neighbour on the left or above, so the pixel opens a new entry with
            // count 1.
            if (left == 0 && up == 0) {
                table[static_cast<std::size_t>(used)] = {1, used};
                *here = ++used;
                continue;
            }
            // When both neighbours are labelled under different roots, the larger root index is
            // folded into the smaller one: its count is added and its label becomes a link.
            // Example: left root 5 and up root 2 keep 2, and entry 5 then holds ~2.
            const MInt32 ra = left ? root(left - 1) : -1, rb = up ? root(up - 1) : -1;
            const MInt32 keep = ra < 0 ? rb : (rb < 0 ? ra : std::min(ra, rb));
            if (ra >= 0 && rb >= 0 && ra != rb) {
                const MInt32 gone = std::max(ra, rb);
                table[static_cast<std::size_t>(keep)].count += table[static_cast<std::size_t>(gone)].count;
                table[static_cast<std::size_t>(gone)].label = ~keep;
            }
            table[static_cast<std::size_t>(keep)].count += 1;
            *here = keep + 1;
        }
    // A pixel keeps the root it had when it was labelled, and a later merge may have linked that
    // root away. Copying each root's count into every entry lets the last pass read a component's
    // size from any of its entries.
    for (MInt32 i = 0; i < used; ++i) {
        const MInt32 r = root(i);
        table[static_cast<std::size_t>(i)].count = table[static_cast<std::size_t>(r)].count;
    }
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const MInt32 l = labels[static_cast<std::size_t>(y) * W + x];
            // A component of exactly thr pixels stays; only smaller ones are zeroed.
            if (l > 0 && table[static_cast<std::size_t>(l - 1)].count < thr) *MaskAt(mask, x, y) = 0;
        }
    return kIkOk;
}

// Perimeter-based raggedness of a region held in S over its bounding box.
bool raggedOrDim(const MASK& S, MInt64 n, MInt64 sum) {
    const MRECT b = S.rect;
    const MInt32 bw = b.right - b.left, bh = b.bottom - b.top;
    MInt64 P = 0;
    MInt32 prevFirst = 0, prevEnd = 0;
    for (MInt32 k = 0; k < bh; ++k) {
        // For each row of the bounding box, MaskLineRange with threshold 64 gives a first column
        // (low 16 bits) and an end column (high 16 bits).
        const MInt32 r = MaskLineRange(MaskAt(&S, b.left, b.top + k), bw, 64);
        const MInt32 first = r & 0xFFFF, end = static_cast<MInt32>(static_cast<MUInt32>(r) >> 16);
        // P approximates the perimeter: the top row's span, then 2 plus how far each end moves for
        // every further row, then 2 plus the bottom row's span. A filled s x s square gives s +
        // 2(s - 1) + 2 + s = 4s.
        if (k == 0) P += end - first;
        else P += 2 + std::abs(first - prevFirst) + std::abs(end - prevEnd);
        if (k == bh - 1) P += 2 + (end - first);
        prevFirst = first;
        prevEnd = end;
    }
    if (sum <= 0 || n <= 0) return true;
    // For a filled s x s square at weight 255, c = 256 * 16s² / (255s²), about 16. Thin or jagged
    // outlines raise P against the weight and so raise c.
    const MInt64 c = (256 * P * P) / sum;
    const MInt64 mean = sum / n;
    // The region is dropped when its mean weight is under 155, c is over 170, or 2 * mean - c is
    // under 155. The square at mean 200 gives 400 - 16 = 384 and is kept.
    return mean < 155 || c > 170 || 2 * mean - c < 155;
}

}  // namespace

MRESULT SkinMaskFromFaceRect(MHandle mem, const InteriorImage* img, const MRECT* rects, MInt32 count, MInt32 fx,
                             MInt32 fy, MASK* mask, const MPOINT* points, IkFlavour flavour) {
    // All checks come before any allocation; with count <= 0 the mask is cleared and stays zero.
    if (img == nullptr || mask == nullptr || mask->data == nullptr || fx <= 0 || fy <= 0) return kIkErrFormat;
    if (count > 0 && rects == nullptr) return kIkErrFormat;
    // Conversion acts on a copy of the record, so the caller's record keeps its form.
    InteriorImage source = *img;
    MRESULT res = ImgChunky2Plannar(&source);
    if (res != kIkOk) return res;
    InteriorImage work{};
    // The source is used as the work image only when no reduction is asked and it is already
    // three-byte; otherwise ReduceImage fills a new image at the mask's size.
    const bool own = !(fx == 1 && fy == 1 && source.format == kFmtPacked3);
    if (own) {
        res = ImgCreate(mem, &work, kFmtPacked3, mask->width, mask->height);
        if (res != kIkOk) return res;
        ReduceImage(&source, &work, fx, fy, flavour);
    } else {
        work = source;
    }
    // Releases the work image on every return below, and only when it was created here.
    struct Cleanup {
        MHandle mem;
        InteriorImage* work;
        bool own;
        ~Cleanup() {
            if (own) ImgRelease(mem, work);
        }
    } cleanup{mem, &work, own};

    PoolPtr<SeedPoint> seedPoints(mem, kMaxSeeds);
    PoolPtr<MUInt32> seedColors(mem, kMaxSeeds);
    PoolPtr<MInt32> dist(mem, kMaxSeeds);
    if (!seedPoints || !seedColors || !dist) return kIkErrMemory;
    SEEDSET seeds{seedPoints.get(), seedColors.get(), 0};
    MaskSet(mask, 0);
    const MInt32 W = mask->width, H = mask->height;
    // Maps a face from full-image pixels to work cells, clipping right and bottom. Example: fx =
    // fy = 4 and face (100, 80, 300, 320) give (25, 20, 75, 80).
    auto rectOf = [&](const MRECT& face) {
        const MRECT r = SaneFaceRect(face, img->width, img->height);
        return MRECT{r.left / fx, r.top / fy, std::min(r.right / fx, work.width), std::min(r.bottom / fy, work.height)};
    };

    // Face regions.
    for (MInt32 i = 0; i < count; ++i) {
        const MRECT rect = rectOf(rects[i]);
        // Seeds inset by 2 steps give the face's reference colour. Any error, including a face
        // whose grid has no skin-coloured point, ends the whole call.
        res = _GenerateSeeds(&work, &rect, &seeds, 2, flavour);
        if (res != kIkOk) return res;
        if (seeds.count == 0) continue;
        const MUInt32 mid = _MidColor(seeds.colors, seeds.count);
        const FaceGeometry g = FaceGeometryOf(rect);
        const MInt32 centre = g.packedCentre();
        // The full grid (inset 0) is ordered by colour closeness to mid plus distance to the face
        // centre, then grown into the mask by _FaceMask.
        res = _GenerateSeeds(&work, &rect, &seeds, 0, flavour);
        if (res == kIkOk) res = _SortSeeds(mem, &seeds, mid, centre);
        if (res == kIkOk) res = _FaceMask(mem, &work, mask, &seeds, g.area, &centre, mid, g.radius2, g.radius2, 1, flavour);
        if (res != kIkOk) return res;
    }

    ScopedMask S(mem, W, H, false);
    if (!S.ok) return kIkErrMemory;
    // The minimum component size starts at 1/512 of the mask (320 x 240 gives 150) and is later
    // raised to a sixteenth of the largest face area.
    MInt64 thr = (MInt64{W} * H) / 512;
    mask->rect = {0, 0, W, H};

    // Skin colour, image-wide. The work image does not change here: its skin-coloured cells are
    // listed once (mask offset and colour, in row order) and every seed walks only those. The
    // list is smaller than the region walk's stack below, so a pool that cannot hold it would
    // fail there anyway.
    if (MInt64{mask->pitch} * H > MInt64{UINT32_MAX}) return kIkErrMemory;
    // Sized for the case where every cell is skin-coloured.
    PoolPtr<SkinCell> skinCells(mem, static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
    if (!skinCells) return kIkErrMemory;
    std::size_t skinCount = 0;
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const MUInt32 pixel = WorkPixel(&work, x, y);
            if (IsSkinColor(pixel)) skinCells[skinCount++] = {static_cast<MUInt32>(MaskAt(mask, x, y) - mask->data), pixel};
        }
    for (MInt32 i = 0; i < count; ++i) {
        const MRECT rect = rectOf(rects[i]);
        // The seeds are regenerated because the first loop left the set holding the full grid.
        res = _GenerateSeeds(&work, &rect, &seeds, 2, flavour);
        if (res != kIkOk) return res;
        const FaceGeometry g = FaceGeometryOf(rect);
        const MInt64 A = g.area;
        // thr is raised before the empty-set test, so a face without seeds still counts.
        thr = std::max(thr, A / 16);
        if (seeds.count == 0) continue;
        const MUInt32 mid = _MidColor(seeds.colors, seeds.count);
        for (MInt32 k = 0; k < seeds.count; ++k) dist[static_cast<std::size_t>(k)] = SeedDistance(seeds.colors[k], mid);
        _SortSeedsByDist(&seeds, dist.get());
        MInt32 kept = 0;
        // Distances are now ascending, so the loop stops at the first one over 512. A seed is kept
        // only when its distance is at least 32 times the number already kept and its pixel is
        // above 63. Example: distances 0, 10, 40, 50 keep 0 and 40. Writes go to index kept <= k,
        // so no unread entry is overwritten.
        for (MInt32 k = 0; k < seeds.count && dist[static_cast<std::size_t>(k)] <= 512; ++k) {
            const SeedPoint p = seeds.points[k];
            if (dist[static_cast<std::size_t>(k)] >= 32 * kept && *MaskAt(mask, p.x, p.y) > 63) {
                seeds.points[kept] = p;
                seeds.colors[kept] = seeds.colors[k];
                dist[static_cast<std::size_t>(kept)] = dist[static_cast<std::size_t>(k)];
                ++kept;
            }
        }
        seeds.count = kept;
        bool snapshot = false;
        for (MInt32 k = 0; k < seeds.count; ++k) {
            const MUInt32 c = seeds.colors[k];
            // Raises the mask towards the seed's colour on every skin-coloured cell it holds below 220.
            MInt64 cnt = 0, sum = 0;
            for (std::size_t n = 0; n < skinCount; ++n) {
                MUInt8* m = mask->data + skinCells[n].offset;
                if (*m >= 220) continue;
                // A cell 255 or more away from the seed gets w <= 0 and fails the next test. Only
                // cells this seed raises are counted, so cnt and sum measure this colour alone.
                const MInt32 w = 255 - SeedDistance(skinCells[n].pixel, c);
                if (w <= *m || w <= 63) continue;
                *m = static_cast<MUInt8>(w);
                ++cnt;
                sum += w;
            }
            // A contribution of at most thr cells stays in the mask unchecked, and the snapshot is
            // not refreshed.
            if (cnt <= thr) continue;
            // The first larger contribution of this face is kept unchecked and copied into S as
            // the state to return to.
            if (!snapshot) {
                MaskCpy(mask, &S.m);
                snapshot = true;
                continue;
            }
            const MInt64 mean = sum / cnt;
            // A later large contribution is undone from S when it is weak or too large against the
            // face area A. Example: A = 1000, cnt = 900 and mean 170 is undone, since 900 > 750
            // and 170 < 175. A kept contribution becomes the new snapshot.
            const bool undo = mean < 150 || (cnt > (3 * A) / 4 && mean < 175) || (cnt > 2 * A && mean < 200) || cnt > 3 * A;
            if (undo) MaskCpy(&S.m, mask);
            else MaskCpy(mask, &S.m);
        }
    }

    // The list is freed before the component passes, which allocate their own label, table and
    // stack buffers.
    skinCells.reset();

    res = dropSmallComponents(mem, mask, thr);
    if (res != kIkOk) return res;
    ClearMaskFlag(mask);

    // Region checks.
    MInt32 start = 0, sum = 0;
    for (;;) {
        // Each call copies the next unvisited region into S.m and marks it in mask; start carries
        // the search row forward.
        const MInt32 n = CatchEachConnectedMask(mem, mask, &S.m, &start, &sum);
        if (n < 0) return n;
        if (n == 0) break;
        const MRECT b = S.m.rect;
        const MInt64 bw = b.right - b.left, bh = b.bottom - b.top;
        // The tests use integer division. A box with 8 or more cells per region pixel is dropped,
        // and so is one whose side is at least 8 times the other; an 80 x 10 box gives 8 and is
        // dropped.
        bool drop = bw <= 0 || bh <= 0 || (bw * bh) / n > 7 || std::max(bw / bh, bh / bw) > 7;
        if (!drop) {
            bool holdsFace = false;
            for (MInt32 i = 0; i < count && !holdsFace; ++i) {
                const MRECT f = SaneFaceRect(rects[i], img->width, img->height);
                // Face centres are taken in work cells. A region whose box holds any face centre
                // skips the raggedness test.
                const MInt32 x = (f.left + f.right) / (2 * fx), y = (f.top + f.bottom) / (2 * fy);
                holdsFace = b.left <= x && x < b.right && b.top <= y && y < b.bottom;
            }
            if (!holdsFace) drop = raggedOrDim(S.m, n, sum);
        }
        if (drop) {
            // A dropped region is cleared to zero, visited flag included: no residue is left.
            for (MInt32 y = b.top; y < b.bottom; ++y)
                for (MInt32 x = b.left; x < b.right; ++x)
                    if (*MaskAt(&S.m, x, y) != 0) *MaskAt(mask, x, y) = 0;
        }
    }

    // Only the Skin flavour with points adjusts the mask, reading 16 points per face.
    if (flavour == IkFlavour::Skin && points != nullptr)
        for (MInt32 i = 0; i < count; ++i) _AdjMask_SaveEENM(mask, fy, points + 16 * i);
    return kIkOk;
}

MInt32 CatchEachConnectedMask(MHandle mem, MASK* mask, MASK* region, MInt32* start, MInt32* sum) {
    if (mask == nullptr || region == nullptr || mask->data == nullptr || region->data == nullptr) return 0;
    const MInt32 W = mask->width, H = mask->height;
    if (region->width != W || region->height != H) return 0;
    // The walk stays on the plane whatever rectangle the caller left in the mask.
    MRECT r = mask->rect;
    RectTrim(&r, 0, 0, W, H);
    // Each pixel is queued at most once, so at most W * H entries are ever used.
    PoolPtr<WalkPoint> stack(mem, static_cast<std::size_t>(H + 8) * static_cast<std::size_t>(W + 8));
    if (!stack) return kIkErrMemory;
    MInt32 fx = -1, fy = -1;
    // The scan starts at the later of *start and the rect's top. The inner break only leaves the
    // row; the fx test then ends the outer loop.
    for (MInt32 y = std::max(start ? *start : 0, r.top); y < r.bottom && fx < 0; ++y)
        for (MInt32 x = r.left; x < r.right; ++x) {
            const MUInt8 v = *MaskAt(mask, x, y);
            if (v != 0 && (v & 1) == 0) {
                fx = x;
                fy = y;
                break;
            }
        }
    if (fx < 0) return 0;
    MaskSet(region, 0);
    region->rect = {fx, fy, fx, fy};
    // The walk may run up to 4 pixels past the rect, within the plane, so a region that crosses
    // the rect's edge is followed and marked there too. Its bounds are clipped back to the rect
    // afterwards.
    const MInt32 x0 = std::max(r.left - 4, 0), y0 = std::max(r.top - 4, 0);
    const MInt32 x1 = std::min(r.right + 4, W), y1 = std::min(r.bottom + 4, H);
    MInt64 total = 0;
    MInt32 n = 0;
    std::size_t top = 0;
    // A pixel is taken (value copied, visited flag set) when it is queued, so each one is queued
    // once and the stack cannot run out.
    auto take = [&](MInt32 x, MInt32 y) {
        MUInt8* v = MaskAt(mask, x, y);
        if (*v == 0 || (*v & 1) != 0) return;
        *MaskAt(region, x, y) = *v;
        total += *v;
        ++n;
        *v |= 1;
        MRECT& rr = region->rect;
        // Bounds grow inclusively here; right and bottom become exclusive after the walk.
        rr.left = std::min(rr.left, x), rr.top = std::min(rr.top, y);
        rr.right = std::max(rr.right, x), rr.bottom = std::max(rr.bottom, y);
        stack[top++] = {x, y};
    };
    take(fx, fy);
    while (top > 0) {
        // Depth-first: the last queued pixel comes out first, and its neighbours are taken below,
        // left, right, then above.
        const WalkPoint p = stack[--top];
        if (p.y + 1 < y1) take(p.x, p.y + 1);
        if (p.x - 1 >= x0) take(p.x - 1, p.y);
        if (p.x + 1 < x1) take(p.x + 1, p.y);
        if (p.y - 1 >= y0) take(p.x, p.y - 1);
    }
    MRECT& rr = region->rect;
    // Example: columns 10 to 14 give right 14, then 15, capped at r.right.
    rr.right = std::min(rr.right + 1, r.right);
    rr.bottom = std::min(rr.bottom + 1, r.bottom);
    rr.top = std::max(rr.top, r.top);
    rr.left = std::max(rr.left, r.left);
    if (start) *start = fy;
    // The sum is clamped to INT32_MAX rather than wrapping.
    if (sum) *sum = static_cast<MInt32>(std::min<MInt64>(total, INT32_MAX));
    return n;
}

MRESULT RazeSkinMask(MHandle mem, MASK* mask, MInt32 f, const MRECT* rects, MInt32 count) {
    const MInt32 W = mask->width, H = mask->height;
    if (W <= 0 || H <= 0 || count <= 0) return kIkOk;
    // A zero pixel with non-zero pixels somewhere to its left, right, above and below lies strictly
    // inside its row's and its column's first and last non-zero pixels.
    PoolPtr<MInt32> ends(mem, 2 * static_cast<std::size_t>(W) + 2 * static_cast<std::size_t>(H));
    if (!ends) return kIkErrMemory;
    for (MInt32 pass = 0; pass < count; ++pass) {
        MInt32* rowFirst = ends.get();
        MInt32* rowLast = rowFirst + H;
        MInt32* colFirst = rowLast + H;
        MInt32* colLast = colFirst + W;
        // An empty row gets first W and last -1, so its fill loop never runs; an empty column
        // fails colFirst < y < colLast in the same way.
        std::fill(rowFirst, rowFirst + H, W);
        std::fill(rowLast, rowLast + H, -1);
        std::fill(colFirst, colFirst + W, H);
        std::fill(colLast, colLast + W, -1);
        for (MInt32 y = 0; y < H; ++y) {
            const MUInt8* row = MaskAt(mask, 0, y);
            for (MInt32 x = 0; x < W; ++x) {
                if (row[x] == 0) continue;
                rowFirst[y] = std::min(rowFirst[y], x);
                rowLast[y] = x;
                colFirst[x] = std::min(colFirst[x], y);
                colLast[x] = y;
            }
        }
        for (MInt32 y = 0; y < H; ++y) {
            MUInt8* row = MaskAt(mask, 0, y);
            // Example: row 0 3 0 0 5 has first 1 and last 4, so columns 2 and 3 are candidates.
            // Each is filled only if its column has non-zero pixels above and below it.
            for (MInt32 x = rowFirst[y] + 1; x < rowLast[y]; ++x)
                if (row[x] == 0 && colFirst[x] < y && y < colLast[x]) row[x] = 200;
        }
    }
    return kIkOk;
}

MRESULT SmoothMask(MHandle mem, const MASK* src, MASK* dst, MInt32 n, IkFlavour flavour) {
    if (src != dst) MaskCpy(src, dst, flavour);
    // Example: rect (10, 10, 20, 20) with n = 3 becomes (7, 7, 23, 23) before trimming, so windows
    // at the edge reach pixels just outside the rect.
    MRECT r{dst->rect.left - n, dst->rect.top - n, dst->rect.right + n, dst->rect.bottom + n};
    RectTrim(&r, 0, 0, dst->width, dst->height);
    if (r.left >= r.right || r.top >= r.bottom) return kIkOk;
    MUInt8* p = MaskAt(dst, r.left, r.top);
    // The same pointer and pitch are passed as source and destination.
    return SmoothBlock(mem, p, dst->pitch, kKindU8, p, dst->pitch, kKindU8, r.right - r.left, r.bottom - r.top, n,
                       flavour);
}
