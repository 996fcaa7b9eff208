// Feature detector: eye corners on contrast-stretched eye patches, eyebrow ends and lip centres.
#include "shape/amfb_internal.h"

#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>

namespace lumelle::amfb {

namespace {

// Limit, in radians, on how far the line through a found pair of eye corners may turn from the
// line through the matching fallback pair before Add8Point keeps the fallback.
constexpr double kMaxCornerTilt = 0.4363323129985824;  // 25 degrees

// Reads or writes one float pixel. Rows are pitch bytes apart, so the row offset is added to the
// byte pointer before the cast to float.
float& fat(const AfImage* img, MInt32 x, MInt32 y) {
    return reinterpret_cast<float*>(img->data + static_cast<std::ptrdiff_t>(y) * img->pitch)[x];
}
// Same row addressing for one-byte pixels, returned as a reference so callers can rewrite the
// pixel in place.
MUInt8& bat(const AfImage* img, MInt32 x, MInt32 y) {
    return img->data[static_cast<std::ptrdiff_t>(y) * img->pitch + x];
}

// floor(ln(i + 1) · 2^20).
struct LogTable {
    MInt32 v[256];
    LogTable() {
        // Entry 255 is about 5.8 million, so every entry and every difference between entries fits
        // an MInt32.
        for (int i = 0; i < 256; ++i) v[i] = static_cast<MInt32>(std::floor(std::log(i + 1.0) * 1048576.0));
    }
};
// The table is built on the first call and shared by every later call.
const LogTable& log_table() {
    static const LogTable table;
    return table;
}

// Log stretch then a 1 %-clipped contrast stretch of an 8-bit image, in place.
void stretch_eye(const AfImage* img) {
    const LogTable& lt = log_table();
    // The first pass finds the smallest and largest log values so the second pass can map them to
    // 0 and 255.
    MInt32 lo = INT32_MAX, hi = INT32_MIN;
    for (MInt32 y = 0; y < img->height; ++y)
        for (MInt32 x = 0; x < img->width; ++x) {
            const MInt32 v = lt.v[bat(img, x, y)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // A flat patch has hi == lo. Dividing by 1 then maps every pixel to 0.
    const MInt64 div = hi > lo ? hi - lo : 1;
    MInt32 hist[256] = {};
    for (MInt32 y = 0; y < img->height; ++y)
        for (MInt32 x = 0; x < img->width; ++x) {
            MUInt8& p = bat(img, x, y);
            // Each pixel is replaced by its log value rescaled to 0..255, with the product taken
            // in 64 bits. The histogram counts the new value.
            p = static_cast<MUInt8>(255LL * (lt.v[p] - lo) / div);
            ++hist[p];
        }
    // c is 1 % of the pixel count, truncated. A 32×10 patch gives c = 3, so clipping starts once
    // more than three pixels lie at one end.
    const MInt64 c = static_cast<MInt64>(0.01 * img->width * img->height);
    MInt32 low = 0, high = 255;
    // low ends at the first level whose running count from the dark end exceeds c, or at 255 if
    // none does. high mirrors this from the bright end and stops at 0.
    for (MInt64 n = 0; low < 255; ++low) {
        n += hist[low];
        if (n > c) break;
    }
    for (MInt64 n = 0; high > 0; --high) {
        n += hist[high];
        if (n > c) break;
    }
    for (MInt32 y = 0; y < img->height; ++y)
        for (MInt32 x = 0; x < img->width; ++x) {
            MUInt8& p = bat(img, x, y);
            // Pixels at or below low become 0 and those at or above high become 255. Between them
            // the map is linear: with low = 20, high = 220 and p = 120 it gives 255·100/200 = 127.
            if (p <= low) p = 0;
            else if (p >= high) p = 255;
            else p = static_cast<MUInt8>(std::clamp(255 * (p - low) / std::max(1, high - low), 0, 255));
        }
}

// First level whose cumulative count reaches `fraction` of the pixels.
MInt32 level_at(const MInt32 hist[256], MInt64 pixels, double fraction) {
    const MInt64 target = static_cast<MInt64>(fraction * static_cast<double>(pixels));
    MInt64 n = 0;
    for (MInt32 v = 0; v < 256; ++v) {
        n += hist[v];
        if (n >= target) return v;
    }
    return 255;
}

// Two corners in patch pixels. ok stays false when the box is empty or any allocation or image
// step fails, and the caller then keeps its fallback corners.
struct EyeResult {
    MPOINT left, right;
    bool ok = false;
};

// Corners of one eye whose box (patch pixels) is `box`; `leftEye` picks the windows.
EyeResult eye_corners(MHandle mem, AfMemManager* arena, const AfImage* patch, MRECT box, bool leftEye) {
    EyeResult res;
    box.right = std::min(box.right, patch->width - 1);
    box.bottom = std::min(box.bottom, patch->height - 1);
    if (box.right <= box.left || box.bottom <= box.top) return res;
    // f is box pixels per work column. A 64-pixel-wide box gives f = 2, and a 20-pixel-tall box
    // then gives h = 10 rows, keeping the aspect.
    const double f = (box.right - box.left + 1) / 32.0;
    const MInt32 h = std::max(1, static_cast<MInt32>((box.bottom - box.top + 1) / f));
    AfImage* roi = afGetImageROI(patch, box, arena);
    AfImage* eye = afCreateImage(32, h, AF_DEPTH_8U, 1, arena);
    AfImage* resp = afCreateImage(32, h, AF_DEPTH_32F, 1, arena);
    AfImage* smooth = afCreateImage(32, h, AF_DEPTH_32F, 1, arena);
    // All four images come from arena, which Add8Point rewinds after each eye, so none is released
    // here.
    if (roi == nullptr || eye == nullptr || resp == nullptr || smooth == nullptr) return res;
    // A nearest-neighbour resize squeezes or stretches the box into the fixed 32-column work
    // image.
    if (afResize(mem, roi, eye, AF_INTER_NN) != AF_OK) return res;
    stretch_eye(eye);
    if (afCornerMinEigenVal(mem, eye, resp, 3, 3) != AF_OK) return res;
    if (afSmooth(mem, resp, smooth, AF_GAUSSIAN, 3, 3) != AF_OK) return res;
    MFloat mn = 0, mx = 0;
    afLocMaxMin(smooth, nullptr, &mn, &mx, nullptr, nullptr);
    // A flat response sets range to 1 so the normalisation below does not divide by zero. Every
    // value then becomes 0.
    const float range = mx > mn ? mx - mn : 1.0f;
    MInt32 respHist[256] = {}, eyeHist[256] = {};
    const MInt64 pixels = 32LL * h;
    // marked holds one byte per work pixel and queue one index per pixel. That is enough for the
    // flood, since a pixel is queued only while its mark is 0 and is marked before queuing.
    PoolPtr<MUInt8> marked(mem, static_cast<std::size_t>(pixels));
    PoolPtr<MInt32> queue(mem, static_cast<std::size_t>(pixels));
    if (!marked || !queue) return res;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < 32; ++x) {
            float& v = fat(smooth, x, y);
            // The smoothed response is rescaled in place to 0..255 so it can be binned in a
            // 256-level histogram like the eye pixels. Only the maximum reaches 255.
            v = 255.0f * (v - mn) / range;
            ++respHist[static_cast<MInt32>(v)];
            ++eyeHist[bat(eye, x, y)];
        }
    // respMedian is the level at half the pixels of the response. eyeDark is the level bounding
    // the darkest 30 % of the stretched eye.
    const MInt32 respMedian = level_at(respHist, pixels, 0.5);
    const MInt32 eyeDark = level_at(eyeHist, pixels, 0.3);
    // A pixel is marked (1) when its response is above the median and its brightness is within the
    // darkest 30 %. Everything else stays 0 and can seed or join the region.
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < 32; ++x)
            marked[static_cast<std::size_t>(y) * 32 + x] =
                static_cast<MInt32>(fat(smooth, x, y)) > respMedian && bat(eye, x, y) <= eyeDark;

    // Seed: the unmarked pixel nearest the centre, in growing square rings.
    const MInt32 cx = 31 / 2, cy = (h - 1) / 2;
    // sx stays -1 only when every pixel is marked. The ring bound 32 + h reaches past every pixel
    // of the patch.
    MInt32 sx = -1, sy = -1;
    for (MInt32 ring = 0; ring < 32 + h && sx < 0; ++ring)
        for (MInt32 y = cy - ring; y <= cy + ring && sx < 0; ++y)
            for (MInt32 x = cx - ring; x <= cx + ring && sx < 0; ++x) {
                if (x < 0 || y < 0 || x >= 32 || y >= h) continue;
                // Only the outline of each square ring is tested, so ring 0 tests the centre alone
                // and ring 1 the eight pixels around it.
                if (std::max(std::abs(x - cx), std::abs(y - cy)) != ring) continue;
                if (!marked[static_cast<std::size_t>(y) * 32 + x]) sx = x, sy = y;
            }
    // Without a seed the extent collapses to the centre column, and both corner windows are
    // centred on x = 15.
    MInt32 xl = cx, xr = cx;
    if (sx >= 0) {
        // Flood the unmarked region; pixels on the patch edge join it but do not spread.
        constexpr MUInt8 kRegion = 2;
        // The flood is breadth-first: head reads and tail appends in queue, and it ends when head
        // catches up with tail.
        std::size_t head = 0, tail = 0;
        // The region is tagged 2, not 1, so region pixels stay distinct from marked ones in the
        // same buffer and are never queued twice.
        marked[static_cast<std::size_t>(sy) * 32 + sx] = kRegion;
        queue[tail++] = sy * 32 + sx;
        xl = xr = sx;
        while (head < tail) {
            const MInt32 p = queue[head++];
            const MInt32 x = p % 32, y = p / 32;
            xl = std::min(xl, x);
            xr = std::max(xr, x);
            // Edge pixels stop here, which also keeps the 3×3 neighbour reads inside the 32×h
            // buffer.
            if (x == 0 || y == 0 || x == 31 || y == h - 1) continue;
            for (MInt32 j = -1; j <= 1; ++j)
                for (MInt32 i = -1; i <= 1; ++i) {
                    // The pixel itself is already kRegion, so the 0 test skips it along with
                    // marked and region neighbours.
                    const std::size_t q = static_cast<std::size_t>(y + j) * 32 + x + i;
                    if (marked[q] == 0) {
                        marked[q] = kRegion;
                        queue[tail++] = static_cast<MInt32>(q);
                    }
                }
        }
    }
    // These are the half-widths of the window searched around each end, wider at each eye's outer
    // end. For the left eye the left end uses 5 and the right end 3; the right eye swaps them.
    constexpr MInt32 kOuter = 5, kInner = 3;  // trunc(0.2 · 26), trunc(0.15 · 26)
    // EstimateCorners returns a point relative to the full-height window [column − half, column +
    // half] clipped to 0..31. Adding win.left gives the work column, and scaling by f gives box
    // pixels. Example: box.left = 40, f = 2, window left 0 and p.x = 4 give x = 48.
    auto end_at = [&](MInt32 column, MInt32 half) {
        MRECT win{std::max(0, column - half), 0, std::min(31, column + half), h - 1};
        MPOINT p;
        EstimateCorners(smooth, win, &p);
        return MPOINT{box.left + static_cast<MInt32>(f * (win.left + p.x)),
                      box.top + static_cast<MInt32>(f * p.y)};
    };
    res.left = end_at(xl, leftEye ? kOuter : kInner);
    res.right = end_at(xr, leftEye ? kInner : kOuter);
    res.ok = true;
    return res;
}

}  // namespace

// The scan covers rect inclusive, or the whole image when rect is null, reading float pixels.
// Strict comparisons keep the first position in row order on ties, and null outputs are skipped.
void afLocMaxMin(const AfImage* image, const MRECT* rect, MFloat* minValue, MFloat* maxValue,
                 MPOINT* maxLoc, MPOINT* minLoc) {
    const MRECT r = rect != nullptr ? *rect : MRECT{0, 0, image->width - 1, image->height - 1};
    float mn = fat(image, r.left, r.top), mx = mn;
    MPOINT pmn{r.left, r.top}, pmx = pmn;
    for (MInt32 y = r.top; y <= r.bottom; ++y)
        for (MInt32 x = r.left; x <= r.right; ++x) {
            const float v = fat(image, x, y);
            if (v > mx) mx = v, pmx = {x, y};
            if (v < mn) mn = v, pmn = {x, y};
        }
    if (minValue != nullptr) *minValue = mn;
    if (maxValue != nullptr) *maxValue = mx;
    if (maxLoc != nullptr) *maxLoc = pmx;
    if (minLoc != nullptr) *minLoc = pmn;
}

// Each response gets a weight from its place between the window's min and max, 0..1. Weights at or
// below 0.2 are dropped, and the result is the weighted mean position relative to the window's
// top-left. Example: weight 1 at x 2 and 0.5 at x 6 give 5 / 1.5, truncated to 3.
void EstimateCorners(const AfImage* response, const MRECT& rect, MPOINT* out) {
    MFloat mn = 0, mx = 0;
    afLocMaxMin(response, &rect, &mn, &mx, nullptr, nullptr);
    if (!(mx > mn)) {  // no response differs: the window's centre
        *out = {(rect.right - rect.left) / 2, (rect.bottom - rect.top) / 2};
        return;
    }
    double sx = 0, sy = 0, sw = 0;
    for (MInt32 y = rect.top; y <= rect.bottom; ++y)
        for (MInt32 x = rect.left; x <= rect.right; ++x) {
            const double w = (fat(response, x, y) - mn) / static_cast<double>(mx - mn);
            if (w > 0.2) sx += w * (x - rect.left), sy += w * (y - rect.top), sw += w;
        }
    if (sw < 0.2) sw = 1.0;
    *out = {static_cast<MInt32>(sx / sw), static_cast<MInt32>(sy / sw)};
}

// Slots 0 and 7 come in as eye centres. They are replaced by four eye corners in slots 0, 3, 4 and
// 7, each eye's pair from eye_corners unless its tilt check fails. Eyebrow ends 1, 2, 5, 6 and lip
// points 9 and 11 are then derived from the corners and from slots 8 and 10, and slots 0–11 are
// clipped to the patch.
void Add8Point(MHandle mem, MPOINT* slots, const AfImage* patch) {
    const MInt32 Wg = patch->width, Hg = patch->height;
    const MPOINT L = slots[0], R = slots[7];
    const MInt32 dx = R.x - L.x, dy = R.y - L.y;
    // D is the eye-centre distance, truncated. Centres 40 apart give D = 40 and eye boxes of
    // 1.2·20 = 24 by 1.2·10 = 12 pixels.
    const MInt32 D = static_cast<MInt32>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    // k is 3/10 of the mean drop from the eye centres to slots 8 and 10. Eyes at y = 50 with slots
    // 8 and 10 at y = 100 give k = 3·100/20 = 15.
    const MInt32 k = 3 * (slots[8].y + slots[10].y - L.y - R.y) / 20;

    // Fallback corners from the eye line.
    const MPOINT A{L.x - (dx + 2) / 4, L.y - (dy + 2) / 4};
    // A and B push each eye centre outward by a quarter of the eye vector, rounded. L = (40, 50)
    // and R = (80, 50) give A = (30, 50) and B = (90, 50).
    const MPOINT B{R.x + (dx + 2) / 4, R.y + (dy + 2) / 4};
    const MInt32 ym = (A.y + B.y) / 2;
    // The four fallback corners split A–B at 30 % and 70 % on the mean height. With the example
    // above they are (30,50), (48,50), (72,50) and (90,50).
    const MPOINT fb[4] = {A, {A.x + 3 * (B.x - A.x) / 10, ym}, {A.x + 7 * (B.x - A.x) / 10, ym}, B};
    // Eyes too close for boxes, or no working memory: the fallback corners.
    slots[0] = fb[0], slots[3] = fb[1], slots[4] = fb[2], slots[7] = fb[3];

    // Both quotients are non-zero only for D ≥ 4. Closer eyes keep the fallback corners.
    if (D / 2 != 0 && D / 4 != 0) {
        AfMemManager* arena = afCreateMemManager(64 * 1024, mem);
        if (arena != nullptr) {
            const MInt32 bw = static_cast<MInt32>(1.2 * (D / 2)), bh = static_cast<MInt32>(1.2 * (D / 4));
            // Each box starts 5/9 of its width left of the left eye (4/9 for the right eye) and
            // 4/9 of its height above it. Only the near sides are clipped at 0 here; eye_corners
            // clips the far sides to the patch.
            const MPOINT origin[2] = {{std::max(0, L.x - 5 * bw / 9), std::max(0, L.y - 4 * bh / 9)},
                                      {std::max(0, R.x - 4 * bw / 9), std::max(0, R.y - 4 * bh / 9)}};
            for (int e = 0; e < 2; ++e) {
                const MRECT box{origin[e].x, origin[e].y, origin[e].x + bw - 1, origin[e].y + bh - 1};
                const EyeResult r = eye_corners(mem, arena, patch, box, e == 0);
                // The rewind lets the second eye reuse the same arena space. The result holds only
                // points, so it does not depend on the arena.
                afRewindMemManager(arena);
                if (!r.ok) continue;
                const MPOINT& fl = fb[2 * e];
                const MPOINT& fr = fb[2 * e + 1];
                // The direction of the found corner line is compared with that of the same eye's
                // fallback pair, both measured with atan2 in radians.
                const double found = std::atan2(r.right.y - r.left.y, r.right.x - r.left.x);
                const double expected = std::atan2(fr.y - fl.y, fr.x - fl.x);
                if (std::abs(found - expected) > kMaxCornerTilt) continue;  // keeps the fallback
                slots[e == 0 ? 0 : 4] = r.left;
                slots[e == 0 ? 3 : 7] = r.right;
            }
            afDestroyMemManager(&arena);
        }
    }

    // Eyebrow points lie above the inner corners' heights, by 10k/9 at the outer ends and 9k/10 at
    // the inner ones. The outer points move outward and the inner ones inward by a tenth of a
    // corner's y.
    slots[1] = {slots[0].x - slots[0].y / 10, slots[3].y - 10 * k / 9};
    slots[2] = {slots[3].x + slots[0].y / 10, slots[3].y - 9 * k / 10};
    slots[5] = {slots[4].x - slots[4].y / 10, slots[4].y - 9 * k / 10};
    slots[6] = {slots[7].x + slots[7].y / 10, slots[4].y - 10 * k / 9};
    // Lip points 9 and 11 sit on the midpoint of slots 8 and 10, k/3 above and 2·(k/3) below. With
    // k = 15 that is 5 above and 10 below.
    const MInt32 mx = (slots[8].x + slots[10].x) / 2, my = (slots[8].y + slots[10].y) / 2;
    slots[9] = {mx, my - k / 3};
    slots[11] = {mx, my + 2 * (k / 3)};
    // Only slots 0 to 11 are clipped into the patch; slots from 12 up are not touched here.
    for (MInt32 i = 0; i <= 11; ++i) {
        slots[i].x = std::clamp(slots[i].x, 0, Wg - 1);
        slots[i].y = std::clamp(slots[i].y, 0, Hg - 1);
    }
}

}  // namespace lumelle::amfb
