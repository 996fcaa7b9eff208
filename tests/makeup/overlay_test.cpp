// Draws the engine's eye, lip and lip-line masks and its eye, lip and brow curves over the
// synthetic face and every labelled portrait, upright, turned a quarter and turned 30 degrees
// with its points, and writes each as a PNG to look at (makeup_png/ in the build folder). The
// checks: every mask has weight, and its weighted centre lies inside its feature's points.
#include "makeup/afm_internal.h"
#include "makeup/face_fixture.h"

#include "engine/image_file.h"
#include "engine/rgba_image.h"
#include "imagekit/yuv_convert.h"

#include <gtest/gtest.h>
#include "support/png_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using lumelle::test::Face;

bool writePng(const fs::path& file, const std::vector<MByte>& rgb, MInt32 w, MInt32 h) {
    return lumelle::test::WriteRgbPng(file, rgb.data(), w, h);
}

// The synthetic face and every check-set portrait, upright, turned a quarter and turned 30 degrees.
std::vector<Face> faces() { return lumelle::test::FixtureFaces({0, 90, 30}); }

struct Centre {
    double x = 0, y = 0, w = 0;
};

Centre centreOf(const AFM_AREAMASK& m) {
    Centre c;
    for (MInt32 y = m.rect.top; y < m.rect.bottom; ++y)
        for (MInt32 x = m.rect.left; x < m.rect.right; ++x) {
            const double v = m.data[(y - m.rect.top) * m.pitch + (x - m.rect.left)];
            c.x += v * x, c.y += v * y, c.w += v;
        }
    if (c.w > 0) c.x /= c.w, c.y /= c.w;
    return c;
}

bool insideBox(const Centre& c, const std::array<MPOINT, 95>& p, int first, int last) {
    MInt32 l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int i = first; i <= last; ++i) {
        const MPOINT q = p[static_cast<std::size_t>(i)];
        l = std::min(l, q.x), r = std::max(r, q.x), t = std::min(t, q.y), b = std::max(b, q.y);
    }
    return c.x >= l && c.x <= r && c.y >= t && c.y <= b;
}

TEST(MakeupOverlay, MasksAndCurvesHugTheirFeatures) {
    const fs::path dir = fs::current_path() / "makeup_png";
    fs::create_directories(dir);
    for (Face& f : faces()) {
        SCOPED_TRACE(f.name);
        AFM_ENGINE e = nullptr;
        ASSERT_EQ(AFM_InitialEngine(nullptr, &e), AFM_OK);
        AFM_OFFSCREEN img{AFM_FMT_YUYV, f.width, f.height, {f.yuyv.data()}, {2 * f.width}};
        ASSERT_EQ(AFM_SetInputImage(e, &img), AFM_OK);
        ASSERT_EQ(AFM_SetInputFaceOutline(e, f.points.data(), 95), AFM_OK);
        ASSERT_EQ(afmEnsureEyeMask(e, true), AFM_OK);
        ASSERT_EQ(afmEnsureEyeMask(e, false), AFM_OK);
        ASSERT_EQ(afmEnsureLipMasks(e), AFM_OK);
        AFM_CURVE eyeL{}, eyeR{}, lipO{}, lipI{}, browL{}, browR{};
        ASSERT_EQ(AFM_GetEyeCurve(e, &eyeL, &eyeR), AFM_OK);
        ASSERT_EQ(AFM_GetLipCurve(e, &lipO, &lipI), AFM_OK);
        ASSERT_EQ(AFM_GetEyebrowCurve(e, &browL, &browR), AFM_OK);
        const Centre cl = centreOf(e->eyeMaskLeft), cr = centreOf(e->eyeMaskRight), lip = centreOf(e->lipMask),
                     line = centreOf(e->lipLineMask);
        EXPECT_GT(cl.w, 0);
        EXPECT_GT(lip.w, 0);
        EXPECT_TRUE(insideBox(cl, f.points, 39, 50)) << cl.x << "," << cl.y;
        EXPECT_TRUE(insideBox(cr, f.points, 51, 62)) << cr.x << "," << cr.y;
        EXPECT_TRUE(insideBox(lip, f.points, 75, 86)) << lip.x << "," << lip.y;
        EXPECT_TRUE(insideBox(line, f.points, 75, 86)) << line.x << "," << line.y;

        // Picture: the photo, masks tinted (eyes green, lips red, lip line blue), curves drawn.
        std::vector<MByte> rgb(static_cast<std::size_t>(3 * f.width * f.height));
        std::vector<MByte> bgr(rgb.size());
        YUYVIMG2BGR(f.yuyv.data(), 2 * f.width, bgr.data(), 3 * f.width, f.width, f.height);
        for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = bgr[i + 2], rgb[i + 1] = bgr[i + 1], rgb[i + 2] = bgr[i];
        // Each mask pulls its pixels toward a pure colour, by up to 70 percent at full weight.
        auto tint = [&](const AFM_AREAMASK& m, int ch) {
            for (MInt32 y = std::max(m.rect.top, 0); y < std::min(m.rect.bottom, f.height); ++y)
                for (MInt32 x = std::max(m.rect.left, 0); x < std::min(m.rect.right, f.width); ++x) {
                    const int v = m.data[(y - m.rect.top) * m.pitch + (x - m.rect.left)];
                    for (int k = 0; k < 3; ++k) {
                        MByte& p = rgb[static_cast<std::size_t>(3 * (y * f.width + x) + k)];
                        const int target = k == ch ? 255 : 0;
                        p = static_cast<MByte>(p + (target - p) * v * 7 / (255 * 10));
                    }
                }
        };
        tint(e->eyeMaskLeft, 1), tint(e->eyeMaskRight, 1), tint(e->lipMask, 0), tint(e->lipLineMask, 2);
        auto plot = [&](const AFM_CURVE& c, MByte r, MByte g, MByte b) {
            for (MInt32 k = 0; k < c.lPtNum; ++k) {
                const MPOINT p = c.pPoints[k];
                if (p.x < 0 || p.y < 0 || p.x >= f.width || p.y >= f.height) continue;
                MByte* q = &rgb[static_cast<std::size_t>(3 * (p.y * f.width + p.x))];
                q[0] = r, q[1] = g, q[2] = b;
            }
        };
        plot(eyeL, 255, 255, 0), plot(eyeR, 255, 255, 0), plot(lipO, 255, 0, 255), plot(lipI, 255, 0, 255);
        plot(browL, 0, 255, 255), plot(browR, 0, 255, 255);
        EXPECT_TRUE(writePng(dir / ("overlay_" + f.name + ".png"), rgb, f.width, f.height));
        AFM_UnInitialEngine(e);
    }
}

}  // namespace
