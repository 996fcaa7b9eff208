// Lip colour on an open smile stays off the teeth, also where the points put the inner line on
// the upper teeth (as the point search does on a wide smile): lipstick and lip tattoo, at the
// synthetic smile's own size and smaller, in colour and grey.
#include "makeup/afm.h"
#include "makeup/face_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lumelle::test::LoadFace;
using lumelle::test::MakeSyntheticSmile;
using lumelle::test::MakeupEngine;
using lumelle::test::SyntheticSmile;
using lumelle::test::YuyvOf;

enum class LipLayer { Lipstick, Tattoo };

// The smile after one lip layer at strength 80.
std::vector<MByte> Drawn(const SyntheticSmile& smile, LipLayer layer) {
    std::vector<MByte> px = smile.face.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(px, smile.face.width, smile.face.height);
    LoadFace(en, img, smile.face.points.data());
    if (layer == LipLayer::Lipstick) {
        EXPECT_EQ(AFM_SetLipStickColor(en.e, 0x3020C0), AFM_OK);  // a deep red
        EXPECT_EQ(AFM_SetLipStickIntensity(en.e, 80), AFM_OK);
        EXPECT_EQ(AFM_SetLipGlossIntensity(en.e, 50), AFM_OK);
        EXPECT_EQ(AFM_SetLipSmoothIntensity(en.e, 50), AFM_OK);
        EXPECT_EQ(AFM_LipStick(en.e, &img), AFM_OK);
    } else {
        EXPECT_EQ(AFM_SetLipTattoosIntensity(en.e, 80), AFM_OK);  // the built-in picture
        EXPECT_EQ(AFM_LipTattoos(en.e, &img), AFM_OK);
    }
    return px;
}

struct Shares {
    double total = 0, onTeeth = 0;
    double lipsCovered = 0;  // share of the lip pixels changed by a fifth of the strong change (3 at least)
};

// The change (summed |dY| + |dU| + |dV| of each pixel pair's samples, per pixel) and its share
// on the teeth.
Shares Change(const SyntheticSmile& smile, const std::vector<MByte>& after) {
    Shares s;
    std::vector<double> onLips;
    const MInt32 w = smile.face.width;
    for (MInt32 y = 0; y < smile.face.height; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(2 * w) + static_cast<std::size_t>(2 * x);
            const std::size_t chroma = at - static_cast<std::size_t>(2 * (x & 1));  // the pair's first sample
            const double d = std::abs(after[at] - smile.face.yuyv[at]) +
                             (std::abs(after[chroma + 1] - smile.face.yuyv[chroma + 1]) +
                              std::abs(after[chroma + 3] - smile.face.yuyv[chroma + 3]));
            s.total += d;
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            if (smile.teeth[i]) s.onTeeth += d;
            if (smile.lips[i]) onLips.push_back(d);
        }
    // The strong change: the 90th percentile over the lips.
    std::vector<double> sorted = onLips;
    const auto p90 = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 9 / 10);
    std::nth_element(sorted.begin(), p90, sorted.end());
    const double threshold = std::max(3.0, 0.2 * *p90);
    s.lipsCovered = static_cast<double>(std::count_if(onLips.begin(), onLips.end(), [&](double d) { return d >= threshold; })) /
                    static_cast<double>(onLips.size());
    return s;
}

TEST(LipLayersOnASmile, KeepTheirColourOffTheTeeth) {
    // Without colour (U and V 128) the whitening engine finds no skin and so no teeth: the
    // opening's own teeth are followed by their luma.
    const struct {
        double scale, lowInner;
        bool grey;
    } kSmiles[] = {{1.0, 0.0, false}, {1.0, 0.4, false}, {0.6, 0.4, false}, {1.0, 0.4, true}};
    for (const auto& c : kSmiles) {
        SyntheticSmile smile = MakeSyntheticSmile(static_cast<MInt32>(400 * c.scale) & ~1, static_cast<MInt32>(400 * c.scale) & ~1,
                                                  c.scale, c.lowInner);
        if (c.grey)
            for (std::size_t i = 1; i < smile.face.yuyv.size(); i += 2) smile.face.yuyv[i] = 128;
        for (const LipLayer layer : {LipLayer::Lipstick, LipLayer::Tattoo}) {
            const std::string name = std::string(layer == LipLayer::Lipstick ? "lipstick" : "tattoo") + "_" +
                                     std::to_string(static_cast<int>(c.scale * 10)) + "_" +
                                     std::to_string(static_cast<int>(c.lowInner * 10)) + (c.grey ? "_grey" : "");
            SCOPED_TRACE(name);
            const std::vector<MByte> after = Drawn(smile, layer);
            const Shares s = Change(smile, after);
            EXPECT_GT(s.total, 0) << "the lips are drawn";
            std::printf("%s: %.4f of the change on the teeth, lips covered %.3f\n", name.c_str(), s.onTeeth / s.total, s.lipsCovered);
            // In grey the teeth's shaded ends are as dark as a light lip and keep a little colour.
            EXPECT_LE(s.onTeeth, (c.grey ? 0.03 : 0.01) * s.total) << s.onTeeth / s.total;
            if (layer == LipLayer::Lipstick) {
                EXPECT_GE(s.lipsCovered, 0.85) << "the lips keep their colour";
            }
            lumelle::test::WriteBeforeAfterPng(lumelle::test::PictureDir() / ("smile_" + name + ".png"), smile.face.yuyv, after,
                                               smile.face.width, smile.face.height);
        }
    }
}

}  // namespace
