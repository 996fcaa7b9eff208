// Draws the engine's eye, lip and lip-line masks and its eye, lip and brow curves over the
// synthetic face and every labelled portrait, upright, turned a quarter and turned 30 degrees
// with its points, and writes each as a PNG to look at (makeup_png/ in the build folder). The
// checks: every mask has weight, and its weighted centre lies inside its feature's points.
#include "makeup/afm_internal.h"
#include "makeup/synthetic_face.h"
#include "support/points95.h"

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

struct Face {
    std::string name;
    MInt32 width = 0, height = 0;
    std::vector<MByte> yuyv;
    std::array<MPOINT, 95> points{};
};

bool writePng(const fs::path& file, const std::vector<MByte>& rgb, MInt32 w, MInt32 h) {
    return lumelle::test::WriteRgbPng(file, rgb.data(), w, h);
}

// The portrait turned counter-clockwise by `degrees` (0, 90 or any angle), with its points.
Face turned(const RgbaImage& photo, const std::array<lumelle::test::LabelPoint, 95>& pts, const std::string& name, int degrees) {
    const RgbaImage img = ImageRotate(photo, degrees);
    Face f;
    f.name = name + "_" + std::to_string(degrees);
    f.width = img.width & ~1;
    f.height = img.height;
    RgbaImage even(f.width, f.height);
    for (MInt32 y = 0; y < f.height; ++y) std::memcpy(even.pixel(0, y), img.pixel(0, y), static_cast<std::size_t>(4 * f.width));
    std::vector<MByte> i420;
    ImageToYuyvData(even, f.yuyv, i420);
    const double a = degrees * 3.14159265358 / 180, c = std::cos(a), s = std::sin(a);
    const double cx = photo.width / 2.0, cy = photo.height / 2.0;
    for (int i = 0; i < 95; ++i) {
        const double x = pts[static_cast<std::size_t>(i)].x, y = pts[static_cast<std::size_t>(i)].y;
        double nx, ny;
        if (degrees == 90) {
            nx = y, ny = photo.width - 1 - x;
        } else {
            const double qx = x + 0.5 - cx, qy = y + 0.5 - cy;
            nx = c * qx + s * qy + cx - 0.5, ny = -s * qx + c * qy + cy - 0.5;
        }
        f.points[static_cast<std::size_t>(i)] = {static_cast<MInt32>(std::lround(nx)), static_cast<MInt32>(std::lround(ny))};
    }
    return f;
}

std::vector<Face> faces() {
    std::vector<Face> out;
    // The synthetic face as a photo with labels, so it turns like the portraits.
    const auto synth = lumelle::test::MakeSyntheticFace();
    RgbaImage drawn(synth.width, synth.height);
    std::vector<MByte> bgr(static_cast<std::size_t>(3 * synth.width * synth.height));
    YUYVIMG2BGR(synth.yuyv.data(), synth.pitch(), bgr.data(), 3 * synth.width, synth.width, synth.height);
    for (MInt32 y = 0; y < synth.height; ++y)
        for (MInt32 x = 0; x < synth.width; ++x) {
            const MByte* b = &bgr[static_cast<std::size_t>(3 * (y * synth.width + x))];
            MByte* p = drawn.pixel(x, y);
            p[0] = b[2], p[1] = b[1], p[2] = b[0], p[3] = 255;
        }
    std::array<lumelle::test::LabelPoint, 95> labels{};
    for (int i = 0; i < 95; ++i) labels[static_cast<std::size_t>(i)] = {double(synth.points[static_cast<std::size_t>(i)].x), double(synth.points[static_cast<std::size_t>(i)].y)};
    for (int deg : {0, 90, 30}) out.push_back(turned(drawn, labels, "synthetic", deg));
    std::string error;
    const auto labelled = lumelle::test::readPoints95(lumelle::test::facesDir() + "/points95.txt", &error);
    for (const auto& l : labelled) {
        // The check-set portraits; the unseen set's faces are 30 to 60 pixels wide, their eyes a
        // few pixels, too small to show a mask.
        if (l.file.rfind("unseen/", 0) == 0) continue;
        const RgbaImage photo = DecodeImageFile(lumelle::test::facesDir() + "/" + l.file);
        if (photo.empty()) continue;
        const std::string name = fs::path(l.file).stem().string() + "_" + std::to_string(l.face);
        for (int deg : {0, 90, 30}) out.push_back(turned(photo, l.points, name, deg));
    }
    return out;
}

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
