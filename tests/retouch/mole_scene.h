// Portraits with pasted moles for the deblemish tests and benchmark.
#pragma once

#include "retouch_fixtures.h"

#include <cmath>
#include <utility>
#include <vector>

namespace retouch_test {

struct Mole {
    double x, y, radius;
};

// A soft dark mole: luma lowered by `depth` at the centre, falling off as a raised cosine.
inline void pasteMole(Yuyv& img, const Mole& m, double depth) {
    const int r = int(std::ceil(m.radius));
    for (int y = int(m.y) - r; y <= int(m.y) + r; ++y) {
        for (int x = int(m.x) - r; x <= int(m.x) + r; ++x) {
            if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            const double d = std::hypot(x - m.x, y - m.y) / m.radius;
            if (d >= 1) continue;
            const double v = img.y(x, y) - depth * 0.5 * (1 + std::cos(d * M_PI));
            img.y(x, y) = MUInt8(std::lround(std::max(v, 0.0)));
        }
    }
}

// Moles 3 % of the face across (fading out towards the edge) on the cheeks, below the outer eye
// corners, and on the forehead, of a face with 95 points and its box: three, or ten spread over
// the same areas.
inline std::vector<Mole> molesOn(const std::vector<MPOINT>& p, const MRECT& box, bool ten = false) {
    const double faceW = box.right - box.left, r = 0.015 * faceW;
    const auto mid = [&](int a, int b, double t) {
        return std::pair{p[std::size_t(a)].x + t * (p[std::size_t(b)].x - p[std::size_t(a)].x),
                         p[std::size_t(a)].y + t * (p[std::size_t(b)].y - p[std::size_t(a)].y)};
    };
    std::vector<Mole> out;
    // Cheeks: below the outer eye corners, halfway down to the mouth corners' height.
    const std::vector<double> down = ten ? std::vector{0.4, 0.55, 0.7} : std::vector{0.5};
    for (const auto& [eye, mouth] : {std::pair{39, 75}, std::pair{57, 81}}) {
        for (const double t : down) {
            const auto [x, y] = mid(eye, mouth, t);
            const double outward = (p[std::size_t(eye)].x - p[std::size_t(mouth)].x) * (0.2 + 0.2 * t);
            out.push_back({x + outward, y, r});
        }
    }
    // Forehead: above the middle of the brows (and above each brow's inner half).
    const std::vector<double> across = ten ? std::vector{0.0, 0.25, 0.5, 0.75} : std::vector{0.5};
    for (const double t : across) {
        const auto [bx, by] = mid(24, 29, t);
        out.push_back({bx, by - 0.1 * faceW, r});
    }
    return out;
}

}  // namespace retouch_test
