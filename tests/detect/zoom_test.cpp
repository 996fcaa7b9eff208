/*
 * Checks the chroma rule that keeps skin-toned or neutral pixels, its use through colour_mask over
 * uniform chroma planes, and the bilinear gray zoom. The zoom must copy exactly at a unit step,
 * read no bytes past the width, and turn a constant source of any size into constant output.
 */
#include "detect/zoom.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumelle::detect {
namespace {

TEST(ColourMask, ChromaRule) {
    struct Case {
        int a, b;
        bool keep;
    };
    const Case cases[] = {{110, 150, true}, {160, 110, false}, {90, 90, false}, {128, 128, true}};
    for (const auto& c : cases) EXPECT_EQ(skin_or_neutral(c.a, c.b), c.keep) << c.a << "," << c.b;
    // Through the sampler: a uniform chroma plane keeps or clears every mask pixel.
    for (const auto& c : cases) {
        std::vector<MUInt8> a(8 * 6, static_cast<MUInt8>(c.a)), b(8 * 6, static_cast<MUInt8>(c.b));
        std::vector<MUInt8> mask(4 * 3, 1);
        // A step of 2 × 65536 samples the 8 × 6 chroma planes every two pixels into a 4 × 3 mask,
        // since 4 × 2 = 8 and 3 × 2 = 6; the mask starts all ones.
        colour_mask(a.data(), 8, b.data(), 8, 8, 6, 1, {mask.data(), 4, 3, 4}, 2 * 65536);
        for (MUInt8 m : mask) EXPECT_EQ(m, c.keep ? 1 : 0);
    }
}

TEST(GrayZoom, UnitStepCopiesAndReadsTheLastColumnFully) {
    const int w = 13, h = 7, pitch = 16;
    std::vector<MUInt8> src(pitch * h, 0xCC);  // bytes past the width must never be read
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) src[y * pitch + x] = static_cast<MUInt8>(x * 17 + y * 5);
    }
    std::vector<MUInt8> dst(w * h);
    // 65536 is the unit step, so each output pixel must equal its source pixel, and the 0xCC
    // padding past column 12 must never appear.
    zoom_bilinear(src.data(), w, h, pitch, 1, {dst.data(), w, h, w}, 65536);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(dst[y * w + x], src[y * pitch + x]) << x << "," << y;
    }
}

TEST(GrayZoom, ConstantPlanesAndTinySources) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {31, 17}}) {
        std::vector<MUInt8> src(w * h, 93);
        std::vector<MUInt8> dst(10 * 10, 0);
        // A step of 47000, under 65536, enlarges even a 1 × 1 source to 10 × 10, and every output
        // must stay 93.
        zoom_bilinear(src.data(), w, h, w, 1, {dst.data(), 10, 10, 10}, 47000);
        for (MUInt8 v : dst) EXPECT_EQ(v, 93) << w << "x" << h;
    }
}

}  // namespace
}  // namespace lumelle::detect
