// The centring stage's samples: the eye places the trainer computes in the locator's patches must
// be where the eyes appear in them, for the upright road and the rotated road, plain and mirrored.
#include "eye_centre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lumelle::tools {
namespace {

// A flat photo with two dark discs (radius 4) as eyes.
GrayImage photo_with_eyes(const FaceLabel eyes[2]) {
    GrayImage g{320, 320, std::vector<std::uint8_t>(320 * 320, 170)};
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            for (int e = 0; e < 2; ++e)
                if (std::hypot(x - eyes[e].cx, y - eyes[e].cy) <= 4.0) g.at(x, y) = 20;
    return g;
}

TEST(EyeCentre, MarkedEyesLieWhereThePatchesShowThem) {
    struct Case {
        int code;
        double degrees;  // the face's turn for the rotated road's codes (counter-clockwise on screen)
    };
    for (const Case k : {Case{1, 0}, Case{5, 30}, Case{12, -30}}) {
        // Eyes 30 pixels either side of the box centre's vertical and 22 above it, in the face's frame.
        const double a = k.degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
        const FaceLabel box{160, 160, 130};
        FaceLabel eyes[2];
        for (int e = 0; e < 2; ++e) {
            const double fx = e == 0 ? -30.0 : 30.0, fy = -22.0;
            eyes[e] = {box.cx + c * fx + s * fy, box.cy - s * fx + c * fy, 0};
        }
        const GrayImage g = photo_with_eyes(eyes);
        const std::vector<EyePatch> patches = locator_patches(g, box, eyes, k.code);
        ASSERT_EQ(patches.size(), 2u) << k.code;
        for (std::size_t i = 0; i < 2; ++i) {
            const EyePatch& p = patches[i];
            EXPECT_EQ(p.target, int(i)) << k.code;  // the plain search is after the photo's left eye
            // The dark pixels' centroid lies at the computed place (measured within 0.06 pixel; a
            // mirror off by one pixel is 1 away).
            const double ex = p.eye[p.target][0], ey = p.eye[p.target][1];
            double sx = 0, sy = 0, n = 0;
            for (int y = 0; y < p.gray.height; ++y)
                for (int x = 0; x < p.gray.width; ++x) {
                    const double w = std::max(0, 120 - int(p.gray.at(x, y)));
                    if (std::hypot(x - ex, y - ey) > 10.0) continue;
                    sx += w * x;
                    sy += w * y;
                    n += w;
                }
            ASSERT_GT(n, 0.0) << k.code << " patch " << i;
            EXPECT_NEAR(sx / n, ex, 0.25) << k.code << " patch " << i;
            EXPECT_NEAR(sy / n, ey, 0.25) << k.code << " patch " << i;
        }
    }
}

}  // namespace
}  // namespace lumelle::tools
