/*
 * Scans a gray photo with the float cascade at scales growing by 1.1 until the cascade's window no
 * longer fits, and records each accepted window as a box in the photo's pixels. The hits are then
 * grouped greedily against each group's running mean, and only groups with at least
 * `minNeighbours` hits are kept, most-supported first; same_face is the matching test of that
 * grouping.
 */
#include "reference_detect.h"

#include "float_cascade.h"

#include <algorithm>
#include <cmath>

namespace lumelle::tools {

bool same_face(const FaceLabel& a, const FaceLabel& b) {
    // The test is symmetric in a and b; for example, sides 20 and 29 give big 29 < 1.5 × 20 = 30,
    // so they count as the same face.
    const double big = std::max(a.size, b.size), small = std::min(a.size, b.size);
    return std::fabs(a.cx - b.cx) < 0.3 * big && std::fabs(a.cy - b.cy) < 0.3 * big && big < 1.5 * small;
}

std::vector<Detection> reference_detect(const HaarCascade& c, const GrayImage& gray, int minNeighbours) {
    std::vector<FaceLabel> hits;
    for (double s = 1.0;; s *= 1.1) {
        const int w = int(gray.width / s), h = int(gray.height / s);
        if (w < c.width || h < c.height) break;
        const GrayImage g = s == 1.0 ? gray : resize(gray, w, h);
        const Integrals ii = make_integrals(g);
        // Up to scale 2 only every other position is tried; beyond it, every position.
        const int step = s > 2 ? 1 : 2;
        for (int y = 0; y + c.height <= h; y += step)
            for (int x = 0; x + c.width <= w; x += step)
                if (run_float_cascade(c, ii, x, y) == 1)
                    hits.push_back({(x + c.width / 2.0) * s, (y + c.height / 2.0) * s, c.width * s});
    }
    // Greedy grouping: each hit joins the first group whose mean it matches.
    std::vector<Detection> groups;
    std::vector<FaceLabel> sums;
    for (const FaceLabel& h : hits) {
        bool joined = false;
        for (std::size_t g = 0; g < groups.size() && !joined; ++g) {
            if (!same_face(groups[g].box, h)) continue;
            // The sums keep the exact totals, so the group box is the mean of its members; later
            // hits are tested against that moving mean, so the order of hits matters.
            sums[g].cx += h.cx, sums[g].cy += h.cy, sums[g].size += h.size;
            const int n = ++groups[g].neighbours;
            groups[g].box = {sums[g].cx / n, sums[g].cy / n, sums[g].size / n};
            joined = true;
        }
        if (!joined) {
            groups.push_back({h, 1});
            sums.push_back(h);
        }
    }
    std::vector<Detection> out;
    for (const Detection& d : groups)
        if (d.neighbours >= minNeighbours) out.push_back(d);
    // std::sort is not stable, so groups with equal counts may come out in any order.
    std::sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) { return a.neighbours > b.neighbours; });
    return out;
}

}  // namespace lumelle::tools
