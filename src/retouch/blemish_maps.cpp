/*
 * Finds and filters connected blobs in 8-bit working maps, all accessed through MapView.
 * ExtractBlob4 is the shared breadth-first walk. StructureFilter and CandidateFilter run it from
 * every matching pixel in raster order. Each uses a queue from BlobQueue, judges the blob by its
 * size and box, then sets its label with RelabelBox. SoftThreshold instead gathers local maxima
 * first and grows regions from them depth-first, using a stack of the same capacity. Every pass
 * rewrites labels in place. StructureFilter expects a map of 2 and 255, and CandidateFilter
 * expects the 0s left by SoftThreshold.
 */
#include "retouch/blemish_maps.h"

#include "platform/pool_ptr.h"

#include <algorithm>

namespace retouch {
namespace {

bool StrictlyInside(const MRECT& r, MInt32 x, MInt32 y) { return x > r.left && x < r.right && y > r.top && y < r.bottom; }

// r = min(20 short / long, 20) of a box.
MInt32 Roundness(MInt32 bw, MInt32 bh) {
    // Takes min and max so the ratio stays within 0..20 and can index kBlobAtan. For a 4 x 10 box,
    // r = 20 * 4 / 10 = 8. A non-positive long side gives 0.
    const MInt32 lo = std::min(bw, bh), hi = std::max(bw, bh);
    return hi <= 0 ? 0 : std::min(20 * lo / hi, 20);
}

// Whether a `value` pixel inside `box` (inclusive) has a 4-neighbour holding `other`.
bool TouchesValue(const MapView& m, const MRECT& box, MUInt8 value, MUInt8 other) {
    // The scan covers only the box. The neighbours tested may lie outside it but always within the
    // map's bounds.
    for (MInt32 y = box.top; y <= box.bottom; ++y)
        for (MInt32 x = box.left; x <= box.right; ++x) {
            if (m.at(x, y) != value) continue;
            if ((x > 0 && m.at(x - 1, y) == other) || (x + 1 < m.width && m.at(x + 1, y) == other) ||
                (y > 0 && m.at(x, y - 1) == other) || (y + 1 < m.height && m.at(x, y + 1) == other))
                return true;
        }
    return false;
}

PoolPtr<MUInt32> BlobQueue(MHandle mem, const MapView& m) {
    // Capacity is a sixty-fourth of the map, with a floor of 8. A 300 x 400 map gets 1875 entries.
    // A null PoolPtr, when the pool is exhausted, is checked by every caller.
    return PoolPtr<MUInt32>(mem, std::max<std::size_t>(std::size_t(m.width) * std::size_t(m.height) / 64, 8));
}

}  // namespace

// Only pixels equal to `from` change. Callers therefore give the blob just walked a label of its
// own, so that other blobs sharing its box keep their labels.
void RelabelBox(const MapView& m, const MRECT& box, MUInt8 from, MUInt8 to) {
    for (MInt32 y = box.top; y <= box.bottom; ++y)
        for (MInt32 x = box.left; x <= box.right; ++x)
            if (m.at(x, y) == from) m.at(x, y) = to;
}

MRECT InnerRegion(MInt32 w, MInt32 h, MInt32 orient) {
    switch (orient) {
    // For a 300 x 400 map, the default case gives {75, 200, 225, 300} and case 2 gives {150, 100,
    // 225, 300}.
    case 2: return {w / 2, h / 4, 3 * w / 4, 3 * h / 4};
    case 3: return {w / 4, h / 4, w / 2, 3 * h / 4};
    case 4: return {w / 4, h / 4, 3 * w / 4, h / 2};
    default: return {w / 4, h / 2, 3 * w / 4, 3 * h / 4};
    }
}

// Coordinates are packed as x | y << 16, so both must stay below 65536. The queue is linear and
// never wraps.
MInt32 ExtractBlob4(const MapView& map, MInt32 x, MInt32 y, MUInt8 from, MUInt8 to, std::span<MUInt32> queue, MRECT* box) {
    std::size_t read = 0, write = 0;
    MInt32 count = 0;
    MRECT b{x, y, x, y};
    // Marking on enqueue stops a pixel from being queued twice. The walk therefore relies on
    // neither `from` nor `to` being 254.
    map.at(x, y) = 254;
    queue[write++] = MUInt32(x) | (MUInt32(y) << 16);
    while (read < write) {
        const MUInt32 p = queue[read++];
        const MInt32 px = MInt32(p & 0xFFFF), py = MInt32(p >> 16);
        map.at(px, py) = to;
        ++count;
        b = {std::min(b.left, px), std::min(b.top, py), std::max(b.right, px), std::max(b.bottom, py)};
        const auto take = [&](MInt32 qx, MInt32 qy) {
            if (qx < 0 || qy < 0 || qx >= map.width || qy >= map.height || map.at(qx, qy) != from) return;
            // At this point count equals read, so the test is write + 4 >= size: the write index
            // never passes size - 4. Refused neighbours keep `from`, and a caller's raster scan
            // later starts them as a new blob.
            if ((write - read) + std::size_t(count) + 4 >= queue.size()) return;
            map.at(qx, qy) = 254;
            queue[write++] = MUInt32(qx) | (MUInt32(qy) << 16);
        };
        take(px, py - 1), take(px - 1, py), take(px + 1, py), take(px, py + 1);
    }
    if (box) *box = b;
    return count;
}

MRESULT StructureFilter(MHandle mem, const MapView& edges, MInt32 orient) {
    PoolPtr<MUInt32> queue = BlobQueue(mem, edges);
    if (!queue) return kIkErrMemory;
    const MRECT inner = InnerRegion(edges.width, edges.height, orient);
    constexpr MUInt8 kWalked = 3;  // the blob being judged, until it is kept (1) or erased
    for (MInt32 y = 0; y < edges.height; ++y)
        for (MInt32 x = 0; x < edges.width; ++x) {
            // Kept blobs become 1 and erased ones 255, so each blob is judged exactly once.
            if (edges.at(x, y) != 2) continue;
            MRECT box{};
            const MInt32 size = ExtractBlob4(edges, x, y, 2, kWalked, queue.span(), &box);
            // Only the blob's starting pixel, its topmost-leftmost one, decides whether the blob
            // counts as inner.
            const bool in = StrictlyInside(inner, x, y);
            const MInt32 limit = in ? 15 : 30;
            const MInt64 threshold = MInt64{in ? 55 : 50} * 65536;
            const MInt32 bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
            bool keep;
            // A walk stops at the queue's capacity, so an edge network larger than that is met
            // in pieces. The piece that filled the queue is larger than any blob the box rule
            // could erase (the queue of a face map holds well over 14 x 14 entries), and a piece
            // touching a kept structure is the rest of that structure, not a spot of its own.
            if (std::size_t(size) + 4 >= queue.size() || TouchesValue(edges, box, kWalked, 1)) keep = true;
            else if (size < limit) keep = false;
            else if (bw > 14 || bh > 14) keep = true;
            else keep = threshold >= MInt64{size} * 60 * 65536 / (MInt64{bw} * bh) + 40 * MInt64{kBlobAtan[std::size_t(Roundness(bw, bh))]};
            RelabelBox(edges, box, kWalked, keep ? 1 : 255);
        }
    return kIkOk;
}

// Collects at most 1024 peaks. A peak is a strictly interior sample above 148 that is at least as
// large as its four neighbours, so every pixel of a plateau qualifies. Peaks are gathered before
// the border reset below can change any sample.
MRESULT SoftThreshold(MHandle mem, const MapView& c) {
    const MInt32 w = c.width, h = c.height;
    std::array<MUInt32, 1024> peaks{};
    std::array<MUInt8, 1024> values{};
    std::size_t n = 0;
    for (MInt32 y = 1; y + 1 < h; ++y)
        for (MInt32 x = 1; x + 1 < w; ++x) {
            const MUInt8 v = c.at(x, y);
            if (v > 148 && n < peaks.size() && v >= c.at(x - 1, y) && v >= c.at(x + 1, y) && v >= c.at(x, y - 1) &&
                v >= c.at(x, y + 1)) {
                peaks[n] = MUInt32(x) | (MUInt32(y) << 16), values[n] = v, ++n;
            }
        }
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            MUInt8& v = c.at(x, y);
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || v < 133) v = 128;
        }
    // Ascending by value, the earlier of equal values first.
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t best = i;
        for (std::size_t j = i + 1; j < n; ++j)
            if (values[j] < values[best]) best = j;
        std::swap(values[i], values[best]);
        std::swap(peaks[i], peaks[best]);
    }
    PoolPtr<MUInt32> stack = BlobQueue(mem, c);
    if (!stack) return kIkErrMemory;
    const std::size_t cap = stack.size();
    // Runs from the highest peak down. A later peak inside an earlier region already reads 0,
    // which is below t, so it is skipped.
    for (std::size_t i = n; i-- > 0;) {
        const MInt32 v = values[i];
        // The region's level is p percent of the peak, floored at 133. For v = 149: p = 80, the
        // factor is 205, and (205 * 149 + 128) >> 8 = 119, so t = 133. For v = 255: p = 71, the
        // factor is 182, so t = 181.
        const MInt32 p = 80 - (v - 148) * 10 / 108;
        const MInt32 t = std::max((((p * 256 + 50) / 100) * v + 128) >> 8, 133);
        const MInt32 px = MInt32(peaks[i] & 0xFFFF), py = MInt32(peaks[i] >> 16);
        if (t <= 128 || c.at(px, py) < t) continue;
        std::size_t depth = 0;
        stack[depth++] = peaks[i];
        c.at(px, py) = 0;
        while (depth > 0) {
            // Near capacity a popped entry stays 0 but is not expanded, so the region is clipped
            // rather than the stack overrun.
            const bool expand = depth < cap - 4;
            const MUInt32 q = stack[--depth];
            if (!expand) continue;
            const MInt32 qx = MInt32(q & 0xFFFF), qy = MInt32(q >> 16);
            const auto take = [&](MInt32 ax, MInt32 ay) {
                if (ax < 0 || ay < 0 || ax >= w || ay >= h || c.at(ax, ay) < t || depth >= cap) return;
                c.at(ax, ay) = 0;
                stack[depth++] = MUInt32(ax) | (MUInt32(ay) << 16);
            };
            take(qx, qy + 1), take(qx - 1, qy), take(qx + 1, qy), take(qx, qy - 1);
        }
    }
    return kIkOk;
}

MInt32 CandidateFilter(MHandle mem, const MapView& c, bool withPoints, MInt32 orient, std::span<MPOINT> seeds) {
    PoolPtr<MUInt32> queue = BlobQueue(mem, c);
    if (!queue) return kIkErrMemory;
    const MRECT inner = InnerRegion(c.width, c.height, orient);
    // For a 300 x 400 map the limit is 117. In the inner region it is 58 with points and 29
    // without.
    const MInt32 limit = c.width * c.height / 1024;
    std::size_t recorded = 0;
    for (MInt32 y = 0; y < c.height; ++y)
        for (MInt32 x = 0; x < c.width; ++x) {
            if (c.at(x, y) != 0) continue;
            if (recorded == seeds.size()) continue;  // the list is full: the blob stays as it is
            seeds[recorded++] = {x, y};
            MRECT box{};
            // The first walk turns the blob from 0 to 90. A rejected blob is walked again from the
            // same seed and set to 255.
            const MInt32 size = ExtractBlob4(c, x, y, 0, 90, queue.span(), &box);
            const MInt32 cap = StrictlyInside(inner, x, y) ? (withPoints ? limit / 2 : limit / 4) : limit;
            const MInt32 bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
            // Keeps a blob when its fill ratio plus its roundness term reaches 1. A 3 x 3 box of 5
            // pixels gives 1820444 + 3275150, which is at least 3276800, so it is kept. A 3 x 9
            // box of 5 pixels gives 606814 + 1216600, which falls short, so it is erased.
            const bool keep = size >= 3 && size <= cap && bw <= 9 && bh <= 9 &&
                              MInt64{50} * 65536 <= 50 * MInt64{kBlobAtan[std::size_t(Roundness(bw, bh))]} +
                                                        MInt64{50} * 65536 * size / (MInt64{bw} * bh);
            if (!keep) ExtractBlob4(c, x, y, 90, 255, queue.span(), nullptr);
        }
    // The count includes the seeds of rejected blobs. Their pixels are 255, which later passes
    // skip.
    return static_cast<MInt32>(recorded);
}

}  // namespace retouch
