// Feature detector: nose and mouth in regions placed from the eye centres, mouth corners on a
// dark-band map.
#include "shape/amfb_internal.h"

#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumelle::amfb {

namespace {

// Owns the call's memory manager and destroys it on every return, so each region, map and binary
// image taken from the arena lives until DetectEyeNoseMouth ends and none is released one by one.
struct ArenaGuard {
    AfMemManager* arena = nullptr;
    ~ArenaGuard() { afDestroyMemManager(&arena); }
};

// Each edge is clamped on its own; clamping keeps order, so an ordered rectangle stays ordered
// (one wholly outside collapses onto the border row or column) and a reversed one stays reversed.
MRECT clamp_rect(MRECT r, MInt32 w, MInt32 h) {
    r.left = std::clamp(r.left, 0, w - 1);
    r.right = std::clamp(r.right, 0, w - 1);
    r.top = std::clamp(r.top, 0, h - 1);
    r.bottom = std::clamp(r.bottom, 0, h - 1);
    return r;
}

// Reads one byte of a binary map; callers keep x and y inside it.
bool kept(const AfImage* b, MInt32 x, MInt32 y) {
    return b->data[static_cast<std::ptrdiff_t>(y) * b->pitch + x] != 0;
}

// Follows the kept band from (x, y) in direction `dir` and returns the corner (last column, the
// mean row of its run).
MPOINT follow_band(const AfImage* b, MInt32 x, MInt32 y, MInt32 dir) {
    // Grows the vertical run through (col, row) up and down over kept pixels, giving its inclusive
    // top and bottom; the start row itself is counted as kept.
    auto run = [b](MInt32 col, MInt32 row, MInt32& top, MInt32& bottom) {
        top = bottom = row;
        while (top > 0 && kept(b, col, top - 1)) --top;
        while (bottom + 1 < b->height && kept(b, col, bottom + 1)) ++bottom;
    };
    MInt32 top = 0, bottom = 0;
    run(x, y, top, bottom);
    // The band goes on into the next column when any pixel within the current run's rows is kept,
    // the topmost such pixel seeding the new run. Example: run rows 4..6 at column 10, column 11
    // keeps only row 6, so the run restarts at (11, 6) and may then reach below row 6.
    for (;;) {
        const MInt32 next = x + dir;
        if (next < 0 || next >= b->width) break;
        MInt32 found = -1;
        for (MInt32 r = top; r <= bottom && found < 0; ++r)
            if (kept(b, next, r)) found = r;
        if (found < 0) break;
        x = next;
        run(x, found, top, bottom);
    }
    // Integer mean of the last run: rows 4..7 give row 5.
    return {x, (top + bottom) / 2};
}

// Searches the first kept pixel near `seed`: columns from the seed alternately inward and
// outward, rows alternately below and above. Fills `corner` and returns true when found.
bool find_corner(const AfImage* b, MPOINT seed, MInt32 outward, MPOINT* corner) {
    // Columns are tried in the order seed, inward 1, outward 1, inward 2, outward 2 and so on, up
    // to wb/3 either way; with outward = +1 and seed x = 10 that is 10, 9, 11, 8, 12. Within each
    // column rows go seed, +1, −1, +2, −2, up to hb/2, and the whole column is tried before the
    // next. Positions off the map are skipped.
    const MInt32 wb = b->width, hb = b->height;
    for (MInt32 i = 0; i <= 2 * (wb / 3); ++i) {
        const MInt32 off = (i + 1) / 2;
        const MInt32 col = seed.x + (i == 0 ? 0 : (i % 2 == 1 ? -outward * off : outward * off));
        if (col < 0 || col >= wb) continue;
        for (MInt32 j = 0; j <= 2 * (hb / 2); ++j) {
            const MInt32 roff = (j + 1) / 2;
            const MInt32 row = seed.y + (j == 0 ? 0 : (j % 2 == 1 ? roff : -roff));
            if (row < 0 || row >= hb) continue;
            if (kept(b, col, row)) {
                *corner = follow_band(b, col, row, outward);
                return true;
            }
        }
    }
    // Nothing kept in the window: `corner` is left as the caller set it.
    return false;
}

void clamp_point(MPOINT& p, MInt32 w, MInt32 h) {
    p.x = std::clamp(p.x, 0, w - 1);
    p.y = std::clamp(p.y, 0, h - 1);
}

}  // namespace

AfImage* region_resized(MHandle mem, AfMemManager* arena, const AfImage* patch, const MRECT& r,
                        MInt32 width, MInt32 rows, double* k) {
    const MInt32 rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
    // The order tests come first, so a reversed rectangle is refused before its size is used.
    if (r.right < r.left || r.bottom < r.top || rw < 1 || rh < 1) return nullptr;
    // k is the source pixels per output pixel along the fixed side, and the other side keeps the
    // aspect. Example: a 90 × 60 region at width 36 gives k = 2.5 and 24 rows; a 45 × 30 region at
    // 20 rows gives k = 1.5 and 30 columns. Output point (x, y) maps back to (r.left + k·x, r.top
    // + k·y).
    MInt32 ow = width, oh = rows;
    if (width > 0) {
        *k = rw / static_cast<double>(width);
        oh = static_cast<MInt32>(std::lround(rh / *k));
    } else {
        *k = rh / static_cast<double>(rows);
        ow = static_cast<MInt32>(std::lround(rw / *k));
    }
    // Width and rows both 0 give an infinite k and a zero size, refused here along with sizes over
    // 4096.
    if (ow < 1 || oh < 1 || ow > 4096 || oh > 4096) return nullptr;
    AfImage* roi = afGetImageROI(patch, r, arena);
    AfImage* out = afCreateImage(ow, oh, AF_DEPTH_8U, 1, arena);
    if (roi == nullptr || out == nullptr) return nullptr;
    if (afResize(mem, roi, out, AF_INTER_NN) != AF_OK) return nullptr;
    return out;
}

void GetHaarEdgeMap(MHandle mem, const AfImage* gray, AfImage* map, MInt32 w, MInt32 h) {
    const MInt32 W = gray->width, H = gray->height;
    // Cleared first, so every early return leaves an all-zero map; the map must be at least the
    // gray image's size.
    for (MInt32 y = 0; y < H; ++y) std::fill_n(map->data + static_cast<std::ptrdiff_t>(y) * map->pitch, W, 0);
    // The integral needs no zeroing; the response must be zeroed because only positive values are
    // written into it.
    PoolPtr<MInt32> sum(mem, static_cast<std::size_t>(W + 1) * (H + 1));
    PoolPtr<MInt32> resp = PoolPtr<MInt32>::zeroed(mem, static_cast<std::size_t>(W) * H);
    if (!sum || !resp) return;
    AfMat src, sm;
    afInitMatHeader(&src, H, W, AF_8UC1, gray->data, gray->pitch);
    afInitMatHeader(&sm, H + 1, W + 1, AF_32SC1, sum.get(), (W + 1) * 4);
    if (afIntegral(&src, &sm, nullptr) != AF_OK) return;
    // Inclusive rows and columns, hence the +1 on the far corner of the integral.
    auto S = [&](MInt32 r0, MInt32 r1, MInt32 c0, MInt32 c1) {  // rows r0..r1, cols c0..c1 inclusive
        const MInt32* s = sum.get();
        const MInt32 st = W + 1;
        return s[(r1 + 1) * st + c1 + 1] - s[r0 * st + c1 + 1] - s[(r1 + 1) * st + c0] + s[r0 * st + c0];
    };
    MInt32 largest = 0;
    // The window is 2h rows by 2w columns; its centre band is 2·(h/3) rows, weighted 3. For h = 3
    // or 6 the weights cancel on a uniform window (6 rows against 3 × 2, 12 against 3 × 4), so the
    // response is positive only when the centre band is darker than the window's mean.
    const MInt32 h3 = h / 3;
    // Only pixels whose whole window fits get a response; a border h rows and w columns wide stays
    // zero.
    for (MInt32 y = h; y < H - h; ++y) {
        for (MInt32 x = w; x < W - w; ++x) {
            MInt32 r = S(y - h, y + h - 1, x - w, x + w - 1);
            if (h3 > 0) r -= 3 * S(y - h3, y + h3 - 1, x - w, x + w - 1);
            // Clipped to 65535; negative responses (a bright centre) are dropped.
            r = std::min(r, 65535);
            if (r > 0) {
                resp[static_cast<std::size_t>(y) * W + x] = r;
                largest = std::max(largest, r);
            }
        }
    }
    if (largest == 0) return;
    // Scaled so the largest response is 255.
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x)
            map->data[static_cast<std::ptrdiff_t>(y) * map->pitch + x] = static_cast<MUInt8>(
                std::min<MInt64>(255, 255LL * resp[static_cast<std::size_t>(y) * W + x] / largest));
}

void BinarizationHist(const AfImage* map, AfImage* binary, double fraction) {
    MInt32 hist[256] = {};
    for (MInt32 y = 0; y < map->height; ++y)
        for (MInt32 x = 0; x < map->width; ++x) ++hist[map->data[static_cast<std::ptrdiff_t>(y) * map->pitch + x]];
    // Target count, truncated: 100 pixels at 0.9 give 90.
    const MInt64 target = static_cast<MInt64>(fraction * map->width * map->height);
    // Example: 85 pixels at level 0 and 10 at level 10 with target 90: the count stays 85 through
    // level 9, and adding level 10 reaches 95, so t = 10. An all-zero map gives t = 0.
    MInt64 below = 0;
    MInt32 t = 0;
    while (t < 255 && below + hist[t] < target) below += hist[t++];
    // The first level t at which the count below it reaches the target: keep levels above t.
    afThreshold(map, binary, t, 255);
}

MRECT nose_region(MPOINT L, MPOINT R, MInt32 Wg, MInt32 Hg) {
    // d is the eye distance, truncated.
    const MInt32 dx = R.x - L.x, dy = R.y - L.y;
    const MInt32 d = static_cast<MInt32>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    const MPOINT M{(L.x + R.x) / 2, (L.y + R.y) / 2};
    // theta is the eye line's angle from vertical, taken as a right angle for level eyes. pa and
    // pb lie on the line through the eye midpoint perpendicular to the eyes, 0.2·d and 1.1·d from
    // it; sgn chooses the side.
    const double theta = dy != 0 ? std::atan2(std::abs(dx), std::abs(dy)) : std::numbers::pi / 2;
    const double st = std::sin(theta), ct = std::cos(theta);
    const double sgn = dy >= 0 ? -1.0 : 1.0;
    const MInt32 pay = static_cast<MInt32>(M.y + 0.2 * d * st + 0.5);
    const MInt32 pby = static_cast<MInt32>(M.y + 1.1 * d * st + 0.5);
    const MInt32 pax = static_cast<MInt32>(M.x + sgn * 0.2 * d * ct + 0.5);
    const MInt32 pbx = static_cast<MInt32>(M.x + sgn * 1.1 * d * ct + 0.5);
    // Example: level eyes at (40, 50) and (80, 50): d = 40, st = 1, ct = 0, pa = (60, 58), pb =
    // (60, 94), giving the region 40..80 by 58..94.
    MRECT noseRegion{static_cast<MInt32>(std::min(pax, pbx) - 0.5 * d * st),
                     static_cast<MInt32>(pay - 0.5 * d * ct),
                     static_cast<MInt32>(std::max(pax, pbx) + 0.5 * d * st),
                     static_cast<MInt32>(pby + 0.5 * d * ct)};
    return clamp_rect(noseRegion, Wg, Hg);
}

MRECT mouth_region(MPOINT L, MPOINT R, MInt32 Wg, MInt32 Hg, MInt32 sizeValue) {
    const MInt32 dx = R.x - L.x, dy = R.y - L.y;
    const MInt32 d = static_cast<MInt32>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    const MPOINT M{(L.x + R.x) / 2, (L.y + R.y) / 2};
    // Columns 3/20 to 17/20 of the patch; the top is half an eye distance below the eye midpoint,
    // moved to mid-height when at or below three quarters of it.
    MRECT mouthRegion{3 * Wg / 20, M.y + d / 2, 17 * Wg / 20, 0};
    if (mouthRegion.top >= 0.75 * Hg) mouthRegion.top = Hg / 2;
    {
        // wp is the patch width when sizeValue is height − width, as the declaration documents.
        // Example: a 200 × 200 patch gives a = 26, b = 20 and 161 + 26 + 20 = 207, so the bottom
        // becomes the last row, 199.
        const MInt32 wp = Hg - sizeValue;
        const MInt32 a = static_cast<MInt32>(static_cast<MInt32>(0.3 * Wg + 0.5) / 2 * 0.875 + 0.5);
        const MInt32 b = static_cast<MInt32>(0.1 * wp + 0.5);
        mouthRegion.bottom = std::max(M.y + 18 * d / 10, static_cast<MInt32>(0.806 * wp + 0.5) + a + b);
        mouthRegion.bottom = std::min(mouthRegion.bottom, Hg - 1);
    }
    return clamp_rect(mouthRegion, Wg, Hg);
}

MInt32 isValidMouth(const MRECT& box, MInt32 noseCount, const MPOINT* slots, const AfImage* patch) {
    if (noseCount <= 0) return 1;
    // n is the nose width (inclusive) and s = 1.7·n; the expected mouth box spans 0.4·s either
    // side of the nose centre, from 0.3·n below the nose, s/2 deep. That is the same box
    // DetectEyeNoseMouth falls back to.
    const MInt32 n = slots[17].x + 1 - slots[16].x;
    const MInt32 s = 17 * n / 10;
    MRECT e{slots[15].x - 4 * s / 10, slots[15].y + 3 * n / 10, slots[15].x + 4 * s / 10, 0};
    e.bottom = e.top + s / 2;
    e = clamp_rect(e, patch->width, patch->height);
    const MInt64 ow = std::min(box.right, e.right) - std::max(box.left, e.left) + 1;
    const MInt64 oh = std::min(box.bottom, e.bottom) - std::max(box.top, e.top) + 1;
    const MInt64 expected = static_cast<MInt64>(e.right - e.left + 1) * (e.bottom - e.top + 1);
    if (ow <= 0 || oh <= 0) return 0;
    // Agreement needs the overlap to cover 40% of the expected box. Example: n = 20 gives s = 34
    // and a 27 × 18 box of 486 pixels, so at least 194.4 overlapping pixels are needed.
    return static_cast<double>(ow * oh) >= 0.4 * static_cast<double>(expected) ? 1 : 0;
}

MRESULT DetectEyeNoseMouth(MHandle mem, const NoseMouthModels& models, const AfImage* patch,
                           MPOINT* slots, MInt32 sizeValue, const Progress& progress,
                           DetectTrace* trace) {
    // Polled once, at three quarters of the total; a stop returns before any slot is written.
    if (progress.callback != nullptr &&
        progress.callback(3 * progress.total / 4, 0, progress.param) != 0) {
        return AMFB_ERR_STOPPED;
    }
    const MInt32 Wg = patch->width, Hg = patch->height;
    const MPOINT L = slots[0], R = slots[7];
    const MInt32 dx = R.x - L.x, dy = R.y - L.y;
    const MInt32 d = static_cast<MInt32>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    const MPOINT M{(L.x + R.x) / 2, (L.y + R.y) / 2};
    // When the arena cannot be made, the cascades and refinements are skipped and the geometric
    // estimates below are returned with AMFB_OK.
    ArenaGuard guard{afCreateMemManager(512 * 1024, mem)};
    AfMemManager* arena = guard.arena;

    const MRECT noseRegion = nose_region(L, R, Wg, Hg);
    MInt32 noseCount = 0;
    if (models.nose != nullptr && arena != nullptr) {
        double k = 1.0;
        // The nose region is resized to 36 columns; the first box is mapped back by k from the
        // region's origin, its centre taken at the pixel middle (+0.5). Slots 16 and 17 are the
        // box's left and right at the centre row.
        if (AfImage* region = region_resized(mem, arena, patch, noseRegion, 36, 0, &k)) {
            MRECT boxes[2];
            noseCount = DetectObject(mem, region, nullptr, models.nose, boxes, 2, nullptr, Progress{});
            if (noseCount != 0) {
                const MRECT& b = boxes[0];
                const double cx = (b.left + b.right) / 2.0 + 0.5, cy = (b.top + b.bottom) / 2.0 + 0.5;
                slots[15] = {static_cast<MInt32>(noseRegion.left + k * cx),
                             static_cast<MInt32>(noseRegion.top + k * cy)};
                slots[16] = {static_cast<MInt32>(noseRegion.left + k * b.left), slots[15].y};
                slots[17] = {static_cast<MInt32>(noseRegion.left + k * b.right), slots[15].y};
            }
        }
    }
    if (noseCount == 0) {
        // Fallback nose: 0.8·dx below the eye midpoint, dx/10 either side.
        slots[15] = {M.x, M.y + (8 * dx) / 10};
        slots[16] = {slots[15].x - dx / 10, slots[15].y};
        slots[17] = {slots[15].x + dx / 10, slots[15].y};
    }
    for (MInt32 i = 15; i <= 17; ++i) clamp_point(slots[i], Wg, Hg);

    const MRECT mouthRegion = mouth_region(L, R, Wg, Hg, sizeValue);
    MInt32 mouthCount = 0;
    MRECT mouthBox{};
    if (models.mouth != nullptr && arena != nullptr) {
        double k = 1.0;
        // The mouth region is resized to 54 columns; only the first box found is used.
        if (AfImage* region = region_resized(mem, arena, patch, mouthRegion, 54, 0, &k)) {
            MRECT boxes[2];
            mouthCount = DetectObject(mem, region, nullptr, models.mouth, boxes, 3, nullptr, Progress{});
            if (mouthCount > 0) {
                const MRECT& b = boxes[0];
                slots[18] = {static_cast<MInt32>(mouthRegion.left + k * ((b.left + b.right) / 2.0 + 0.5)),
                             static_cast<MInt32>(mouthRegion.top + k * ((b.top + b.bottom) / 2.0 + 0.5))};
                mouthBox = {static_cast<MInt32>(mouthRegion.left + k * b.left),
                            static_cast<MInt32>(mouthRegion.top + k * b.top),
                            static_cast<MInt32>(mouthRegion.left + k * b.right),
                            static_cast<MInt32>(mouthRegion.top + k * b.bottom)};
            }
        }
    }

    if (trace != nullptr) {
        trace->noseFound = noseCount != 0;
        trace->mouthFound = mouthCount > 0;
    }

    // Mouth width estimate.
    MInt32 wm = 9 * d / 10;
    if (noseCount != 0) {
        const double dl = std::hypot(slots[15].x - L.x, slots[15].y - L.y);
        const double dr = std::hypot(slots[15].x - R.x, slots[15].y - R.y);
        wm = static_cast<MInt32>(1.2 * (dl + dr) / 2.0);
    }

    // The box to refine: the detected one when it agrees with the nose, else one below the nose.
    MRECT box{};
    const bool boxAgrees = mouthCount > 0 && isValidMouth(mouthBox, noseCount, slots, patch) != 0;
    if (trace != nullptr) trace->mouthKept = boxAgrees;
    if (boxAgrees) {
        const MInt32 bw = mouthBox.right - mouthBox.left, bh = mouthBox.bottom - mouthBox.top;
        // Widened by a quarter of its width on each side, 3/20 of its height above and a quarter
        // below; a top reaching the nose row is moved a fifth of the nose width below it.
        box = {mouthBox.left - bw / 4, mouthBox.top - 3 * bh / 20, mouthBox.right + bw / 4,
               mouthBox.bottom + bh / 4};
        if (noseCount != 0 && box.top <= slots[15].y) {
            box.top = slots[15].y + (slots[17].x - slots[16].x) / 5;
        }
    } else {
        const MInt32 n = slots[17].x + 1 - slots[16].x;
        const MInt32 s = 17 * n / 10;
        box.top = slots[15].y + 3 * n / 10;
        box.bottom = box.top + s / 2;
        // A box starting on or below the last row is made to end there, starting at the nose row,
        // or 0.3·n above the last row.
        if (box.top >= Hg - 1) {
            box.bottom = Hg - 1;
            if (slots[15].y < Hg - 1) box.top = slots[15].y;
            else box.top = 3 * n / 10 < Hg - 1 ? Hg - 1 - 3 * n / 10 : Hg - 1;
        }
        box.left = slots[15].x - 4 * s / 10;
        box.right = slots[15].x + 4 * s / 10;
    }
    box = clamp_rect(box, Wg, Hg);
    // Keeps top ≤ bottom for the resizes that follow.
    if (box.bottom < box.top) std::swap(box.bottom, box.top);

    // Start the corners from the fallback geometry so they are written whatever happens below.
    MPOINT centre{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    // Slot 18 keeps the cascade's centre when a mouth was found. Every slot is written here,
    // before any step that can fail, so each later early return still leaves them set.
    if (mouthCount <= 0) slots[18] = centre;
    slots[8] = {centre.x - wm / 2, centre.y};
    slots[10] = {centre.x + wm / 2, centre.y};
    clamp_point(slots[8], Wg, Hg);
    clamp_point(slots[10], Wg, Hg);
    clamp_point(slots[18], Wg, Hg);
    if (arena == nullptr) return AMFB_OK;

    // Mouth centre: centroid of the darkest band of the box.
    {
        double k = 1.0;
        // The box is resized to 20 rows and its dark band kept at the 0.9 level; the kept pixels'
        // mean column and row (integer) are mapped back by k.
        AfImage* img = region_resized(mem, arena, patch, box, 0, 20, &k);
        AfImage* map = img != nullptr ? afCreateImage(img->width, img->height, AF_DEPTH_8U, 1, arena) : nullptr;
        AfImage* bin = img != nullptr ? afCreateImage(img->width, img->height, AF_DEPTH_8U, 1, arena) : nullptr;
        if (map != nullptr && bin != nullptr) {
            GetHaarEdgeMap(mem, img, map, 2, 3);
            BinarizationHist(map, bin, 0.9);
            MInt64 sx = 0, sy = 0, n = 0;
            for (MInt32 y = 0; y < bin->height; ++y)
                for (MInt32 x = 0; x < bin->width; ++x)
                    if (kept(bin, x, y)) sx += x, sy += y, ++n;
            if (n > 0) {
                slots[18] = {static_cast<MInt32>(box.left + k * static_cast<double>(sx / n)),
                             static_cast<MInt32>(box.top + k * static_cast<double>(sy / n))};
            } else {
                slots[18] = centre;  // nothing dark: the box centre
            }
            clamp_point(slots[18], Wg, Hg);
            // The corner region is placed about this refined centre only when both images could be
            // made.
            centre = slots[18];
        }
    }

    // Corners: the dark band of the corner region followed outward from seeds below the eyes.
    MRECT cr{centre.x - 6 * wm / 10, centre.y - 3 * wm / 10, centre.x + 6 * wm / 10, centre.y + 4 * wm / 10};
    cr = clamp_rect(cr, Wg, Hg);
    double k = 1.0;
    AfImage* img = region_resized(mem, arena, patch, cr, 0, 20, &k);
    if (img == nullptr) return AMFB_OK;
    AfImage* eroded = afCreateImage(img->width, img->height, AF_DEPTH_8U, 1, arena);
    AfImage* map = afCreateImage(img->width, img->height, AF_DEPTH_8U, 1, arena);
    AfImage* B = afCreateImage(img->width, img->height, AF_DEPTH_8U, 1, arena);
    AfStructuringElement* element = afCreateStructuringElementEx(mem, 1, 3, 0, 1, AF_SHAPE_RECT, nullptr);
    // On any allocation or erosion failure the fallback corners stand; the element is released on
    // both paths.
    if (eroded == nullptr || map == nullptr || B == nullptr || element == nullptr ||
        afErode(mem, img, eroded, element, 1) != AF_OK) {
        afReleaseStructuringElement(&element, mem);
        return AMFB_OK;
    }
    afReleaseStructuringElement(&element, mem);
    // A taller band (12 rows) than the centre's, on the eroded 20-row image.
    GetHaarEdgeMap(mem, eroded, map, 2, 6);
    BinarizationHist(map, B, 0.9);
    const MInt32 Wb = B->width, Hb = B->height;
    MInt64 rowSum = 0, rowCount = 0;
    for (MInt32 y = 0; y < Hb; ++y)
        for (MInt32 x = 0; x < Wb; ++x)
            if (kept(B, x, y)) rowSum += y, ++rowCount;
    // ybar is the mean row of all kept pixels, or the middle row when none is kept.
    const MInt32 ybar = rowCount > 0 ? static_cast<MInt32>(rowSum / rowCount) : Hb / 2;

    // Turns a patch point into the resized corner region: subtract the origin, divide by k, clamp
    // the column to [lo, max(lo, hi)] and reset a row outside 1..Hb − 1 to the middle.
    auto seed = [&](double ix, double iy, MInt32 lo, MInt32 hi) {
        MPOINT p{static_cast<MInt32>((static_cast<MInt32>(ix) - cr.left) / k),
                 static_cast<MInt32>((static_cast<MInt32>(iy) - cr.top) / k)};
        p.x = std::clamp(p.x, lo, std::max(lo, hi));
        if (p.y < 1 || p.y > Hb - 1) p.y = Hb / 2;
        p.y = std::min(p.y, Hb - 1);
        return p;
    };
    // The left seed is held to the first third of the columns, the right one to the last third.
    const MPOINT ls = seed(L.x + 0.15 * dx - dy + 1, L.y + 1.1 * dx + 0.5, 0, Wb / 3);
    const MPOINT rs = seed(R.x - 0.15 * dx - dy + 1, R.y + 1.1 * dx + 0.5, 2 * Wb / 3, Wb - 1);
    MPOINT lc = ls, rc = rs;
    find_corner(B, ls, -1, &lc);
    find_corner(B, rs, 1, &rc);
    const MInt64 ddx = rc.x - lc.x, ddy = rc.y - lc.y;
    const MInt64 len = static_cast<MInt64>(std::sqrt(static_cast<double>(ddx * ddx + ddy * ddy)));
    const MInt64 denom = len * d;
    // The corners count as parallel to the eyes when the cosine of the angle between the two lines
    // exceeds 0.99 (about 8 degrees). A zero length or eye distance counts as not parallel.
    const bool parallel = denom != 0 &&
        std::abs(static_cast<double>(dx * ddx + dy * ddy)) / static_cast<double>(denom) > 0.99;
    if (!parallel) {
        // Otherwise the corner whose row lies further from ybar is replaced by its seed column on
        // row ybar.
        if (std::abs(lc.y - ybar) >= std::abs(rc.y - ybar)) lc = {ls.x, ybar};
        else rc = {rs.x, ybar};
    }
    // Back to patch pixels through k and the corner region's origin.
    slots[8] = {static_cast<MInt32>(cr.left + k * lc.x), static_cast<MInt32>(cr.top + k * lc.y)};
    slots[10] = {static_cast<MInt32>(cr.left + k * rc.x), static_cast<MInt32>(cr.top + k * rc.y)};
    clamp_point(slots[8], Wg, Hg);
    clamp_point(slots[10], Wg, Hg);
    return AMFB_OK;
}

}  // namespace lumelle::amfb
