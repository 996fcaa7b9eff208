// The reshaping benchmarks' photo, shared with the tests that pin its output: Grace Hopper's
// portrait scaled 8 times (3200 x 3752 YUYV, pitch 2 w), its labelled points scaled with it, the
// whole turned by `tilt` degrees about the centre.
#pragma once

#include "engine/convert.h"
#include "engine/photo_decoder.h"
#include "platform/mtypes.h"
#include "support/points95.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace reshape_test {

struct BigPortrait {
    MInt32 w = 0, h = 0;
    std::vector<MByte> yuyv;  // pitch 2 w
    std::array<MPOINT, 95> face{};
};

// Decodes the portrait from `dir` (tests/data/faces) and scales it 8 times (bilinear on ARGB, then
// YUYV).
inline BigPortrait loadBigPortrait(const std::string& dir, double tilt) {
    constexpr int kScale = 8;
    std::ifstream in(dir + "/grace_hopper.jpg", std::ios::binary);
    std::vector<MByte> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PhotoError err;
    DecodeOptions opt;
    opt.evenSize = false;
    auto dec = PhotoDecoder::Open(bytes, "grace_hopper.jpg", opt, err);
    if (!dec) throw std::runtime_error("cannot open the portrait: " + err.message);
    const MInt32 sw = dec->width(), sh = dec->height();
    std::vector<MByte> small(static_cast<std::size_t>(sw) * sh * 4);
    if (dec->Decode(small.data(), 4 * sw, nullptr, err) != PHOTO_OK) throw std::runtime_error("cannot decode");
    const auto label = lumelle::test::findFace(lumelle::test::readPoints95(dir + "/points95.txt"), "grace_hopper.jpg");
    if (!label) throw std::runtime_error("no labels for the portrait");

    BigPortrait p;
    p.w = sw * kScale;
    p.h = sh * kScale;
    const double a = tilt * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = p.w / 2.0, cy = p.h / 2.0;
    std::vector<MByte> big(static_cast<std::size_t>(p.w) * p.h * 4);
    for (MInt32 y = 0; y < p.h; ++y)
        for (MInt32 x = 0; x < p.w; ++x) {
            // Turned back about the centre, then into the small photo's pixels.
            const double ux = cx + c * (x - cx) + s * (y - cy), uy = cy - s * (x - cx) + c * (y - cy);
            const double fx = std::clamp((ux + 0.5) / kScale - 0.5, 0.0, sw - 1.001);
            const double fy = std::clamp((uy + 0.5) / kScale - 0.5, 0.0, sh - 1.001);
            const MInt32 x0 = static_cast<MInt32>(fx), y0 = static_cast<MInt32>(fy);
            const double wx = fx - x0, wy = fy - y0;
            for (int k = 0; k < 4; ++k) {
                auto at = [&](MInt32 xx, MInt32 yy) { return small[(static_cast<std::size_t>(yy) * sw + xx) * 4 + k]; };
                const double v = (at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
                                 (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy;
                big[(static_cast<std::size_t>(y) * p.w + x) * 4 + k] = static_cast<MByte>(v + 0.5);
            }
        }
    p.yuyv.resize(static_cast<std::size_t>(p.w) * 2 * p.h);
    ARGBToYUYV(big.data(), p.yuyv.data(), p.w, p.h, 4 * p.w);
    for (int i = 0; i < 95; ++i) {
        const double x = (label->points[i].x + 0.5) * kScale - 0.5, y = (label->points[i].y + 0.5) * kScale - 0.5;
        p.face[i] = {static_cast<MInt32>(std::lround(cx + c * (x - cx) - s * (y - cy))),
                     static_cast<MInt32>(std::lround(cy + s * (x - cx) + c * (y - cy)))};
    }
    return p;
}

}  // namespace reshape_test
