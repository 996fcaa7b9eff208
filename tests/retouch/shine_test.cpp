// Shine removal: points, a shine spot on a synthetic face, the mouth left alone, bad input.
#include "retouch/aas.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace retouch;
using namespace retouch_test;

namespace {

// A soft +60 spot on the forehead and, when asked, one in the middle of a skin-coloured mouth:
// shine the engine would take off anywhere else.
SynthFace shinyFace(bool mouthSpot) {
    SynthFace f = synthFace(320, 320);
    const SynthFace plain = synthFace(320, 320, 11);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x) {
            const double dx = (x - 160) / 20.0, dy = (y - 90) / 10.0;
            double lift = 60 * std::exp(-(dx * dx + dy * dy));
            if (mouthSpot && std::abs(y - 224) <= 12 && std::abs(x - 160) <= 32) {
                const std::size_t i = std::size_t(y) * 640 + std::size_t(2 * x);
                f.img.px[i] = MUInt8(150 + (plain.img.px[i] % 5));
                f.img.px[i + 1] = x % 2 == 0 ? 110 : 155;  // U beside even columns, V beside odd ones
                const double mx = (x - 160) / 12.0, my = (y - 224) / 5.0;
                lift = 60 * std::exp(-(mx * mx + my * my));
            }
            f.img.y(x, y) = MUInt8(std::min(255, int(f.img.y(x, y) + lift)));
        }
    return f;
}

TEST(ShineEngine, ASpotComesOutDarkerAtItsPeakTheRestStays) {
    const SynthFace f = shinyFace(true);
    Yuyv img = f.img;
    ASSERT_EQ(runShine(img, f.rect, f.pts.data(), 0, nullptr), 0);
    EXPECT_LT(img.y(160, 90), f.img.y(160, 90) - 10);
    // Inside the mouth quadrilateral (well inside its edges) nothing changes.
    for (int y = 221; y <= 227; ++y)
        for (int x = 148; x <= 172; ++x) ASSERT_EQ(img.y(x, y), f.img.y(x, y)) << x << "," << y;
    // Outside the face window (the face's extent, whole cells) nothing changes.
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x) {
            if (x >= 56 && x < 264 && y >= 24 && y < 296) continue;
            const std::size_t i = std::size_t(y) * 640 + std::size_t(2 * x);
            ASSERT_EQ(img.px[i], f.img.px[i]) << x << "," << y;
            ASSERT_EQ(img.px[i + 1], f.img.px[i + 1]) << x << "," << y;
        }
}

TEST(ShineEngine, PointsGrowWithTheFaceCount) {
    SynthFace f = shinyFace(false);
    AAS_HANDLE h = nullptr;
    ASSERT_EQ(AAS_Init(nullptr, &h), 0);
    EXPECT_EQ(AAS_SetFeaturePts(nullptr, f.pts.data(), 95, 1), -2);
    EXPECT_EQ(AAS_SetFeaturePts(h, nullptr, 95, 1), -2);
    EXPECT_EQ(AAS_SetFeaturePts(h, f.pts.data(), 12, 1), -2);
    AKFW_OFFSCREEN d = f.img.desc();
    AKFW_FACEINFO one{&f.rect, 1};
    EXPECT_EQ(AAS_Antishine(h, &d, &one, &d), -2);  // no points: the mouth is unknown
    ASSERT_EQ(AAS_SetFeaturePts(h, f.pts.data(), 95, 1), 0);
    // A later call with two faces (the second a copy of the first) gets room for both.
    std::vector<MPOINT> two = f.pts;
    two.insert(two.end(), f.pts.begin(), f.pts.end());
    ASSERT_EQ(AAS_SetFeaturePts(h, two.data(), 95, 2), 0);
    MRECT rects[2] = {f.rect, f.rect};
    AKFW_FACEINFO both{rects, 2};
    EXPECT_EQ(AAS_Antishine(h, &d, &both, &d), 0);
    EXPECT_LT(f.img.y(160, 90), shinyFace(false).img.y(160, 90));
    AKFW_FACEINFO none{rects, 0};
    EXPECT_EQ(AAS_Antishine(h, &d, &none, &d), 0);
    EXPECT_EQ(AAS_Antishine(nullptr, &d, &one, &d), -2);
    EXPECT_EQ(AAS_Antishine(h, nullptr, &one, &d), -2);
    AAS_UnInit(h);
    AAS_UnInit(nullptr);
}

TEST(ShineEngine, SourceIsCopiedIntoTheDestinationFirst) {
    SynthFace f = shinyFace(false);
    Yuyv expect = f.img;
    ASSERT_EQ(runShine(expect, f.rect, f.pts.data(), 0, nullptr), 0);
    AAS_HANDLE h = nullptr;
    ASSERT_EQ(AAS_Init(nullptr, &h), 0);
    ASSERT_EQ(AAS_SetFeaturePts(h, f.pts.data(), 95, 1), 0);
    Yuyv dst{320, 320, std::vector<MUInt8>(f.img.px.size(), 0)};
    AKFW_OFFSCREEN s = f.img.desc(), d = dst.desc();
    AKFW_FACEINFO one{&f.rect, 1};
    EXPECT_EQ(AAS_Antishine(h, &s, &one, &d), 0);
    EXPECT_EQ(dst.px, expect.px);
    AAS_UnInit(h);
}

TEST(ShinePortraits, MouthUntouched) {
    bool any = false;
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        const auto pts = facePoints(file);
        ASSERT_TRUE(photo && box) << file;
        if (!pts) continue;
        any = true;
        Yuyv img = *photo;
        ASSERT_EQ(runShine(img, *box, pts->data(), 0, nullptr), 0) << file;
        // The middle of the mouth: between the corners, between the lips' outer top and bottom.
        const MPOINT l = (*pts)[75], r = (*pts)[81], t = (*pts)[78], b = (*pts)[84];
        const int cx = (l.x + r.x) / 2, cy = (t.y + b.y) / 2;
        const int hx = (r.x - l.x) / 5, hy = (b.y - t.y) / 5;
        for (int y = cy - hy; y <= cy + hy; ++y)
            for (int x = cx - hx; x <= cx + hx; ++x) ASSERT_EQ(img.y(x, y), photo->y(x, y)) << file << " " << x << "," << y;
    }
    if (!any) GTEST_SKIP() << "no labelled points for the portraits";
}

}  // namespace
