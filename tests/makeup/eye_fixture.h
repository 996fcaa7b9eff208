// Shared set-up of the eye layers' tests: an engine on the stack, YUYV descriptors, the synthetic
// face and the labelled check-set portraits (upright, a quarter and 30 degrees turned, with their
// points), and before/after pictures.
#pragma once

#include "makeup/afm.h"
#include "makeup/afm_internal.h"
#include "makeup/synthetic_face.h"
#include "support/png_writer.h"
#include "support/points95.h"

#include "engine/image_file.h"
#include "engine/rgba_image.h"
#include "imagekit/yuv_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace lumelle::test {

struct EyeEngine {
    AFM_ENGINE e = nullptr;
    EyeEngine() { EXPECT_EQ(AFM_InitialEngine(nullptr, &e), AFM_OK); }
    ~EyeEngine() { AFM_UnInitialEngine(e); }
    EyeEngine(const EyeEngine&) = delete;
    EyeEngine& operator=(const EyeEngine&) = delete;
};

inline AFM_OFFSCREEN YuyvOf(std::vector<MByte>& px, MInt32 w, MInt32 h) {
    return AFM_OFFSCREEN{AFM_FMT_YUYV, w, h, {px.data()}, {2 * w}};
}

struct EyeFace {
    std::string name;
    MInt32 width = 0, height = 0;
    std::vector<MByte> yuyv;
    std::array<MPOINT, 95> points{};
};

// The photo turned counter-clockwise by `degrees` (0, 90 or any angle), with its points.
inline EyeFace TurnedFace(const RgbaImage& photo, const std::array<LabelPoint, 95>& pts, const std::string& name,
                          int degrees) {
    const RgbaImage img = ImageRotate(photo, degrees);
    EyeFace f;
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

// The synthetic face and the check-set portraits, each at every turn in `turns`.
inline std::vector<EyeFace> EyeFaces(const std::vector<int>& turns) {
    std::vector<EyeFace> out;
    const auto synth = MakeSyntheticFace();
    RgbaImage drawn(synth.width, synth.height);
    std::vector<MByte> bgr(static_cast<std::size_t>(3 * synth.width * synth.height));
    YUYVIMG2BGR(synth.yuyv.data(), synth.pitch(), bgr.data(), 3 * synth.width, synth.width, synth.height);
    for (MInt32 y = 0; y < synth.height; ++y)
        for (MInt32 x = 0; x < synth.width; ++x) {
            const MByte* b = &bgr[static_cast<std::size_t>(3 * (y * synth.width + x))];
            MByte* p = drawn.pixel(x, y);
            p[0] = b[2], p[1] = b[1], p[2] = b[0], p[3] = 255;
        }
    std::array<LabelPoint, 95> labels{};
    for (int i = 0; i < 95; ++i)
        labels[static_cast<std::size_t>(i)] = {double(synth.points[static_cast<std::size_t>(i)].x),
                                               double(synth.points[static_cast<std::size_t>(i)].y)};
    for (int deg : turns) out.push_back(TurnedFace(drawn, labels, "synthetic", deg));
    std::string error;
    for (const auto& l : readPoints95(facesDir() + "/points95.txt", &error)) {
        if (l.file.rfind("unseen/", 0) == 0) continue;  // faces of a few dozen pixels
        const RgbaImage photo = DecodeImageFile(facesDir() + "/" + l.file);
        if (photo.empty()) continue;
        const std::string name = std::filesystem::path(l.file).stem().string();
        for (int deg : turns) out.push_back(TurnedFace(photo, l.points, name, deg));
    }
    return out;
}

// RGB bytes of a YUYV picture.
inline std::vector<MByte> RgbOf(const std::vector<MByte>& yuyv, MInt32 w, MInt32 h) {
    std::vector<MByte> rgb(static_cast<std::size_t>(3 * w * h));
    YUYVIMG2BGR(yuyv.data(), 2 * w, rgb.data(), 3 * w, w, h);
    for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

// Before | after side by side, `zoom` times enlarged (nearest pixel), as a PNG.
inline bool WriteBeforeAfter(const std::filesystem::path& file, const std::vector<MByte>& beforeRgb,
                             const std::vector<MByte>& afterRgb, MInt32 w, MInt32 h, int zoom = 1) {
    const MInt32 W = 2 * w * zoom, H = h * zoom;
    std::vector<MByte> out(static_cast<std::size_t>(3 * W * H));
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const bool right = x >= w * zoom;
            const MInt32 sx = (right ? x - w * zoom : x) / zoom, sy = y / zoom;
            const MByte* s = &(right ? afterRgb : beforeRgb)[static_cast<std::size_t>(3 * (sy * w + sx))];
            std::memcpy(&out[static_cast<std::size_t>(3 * (y * W + x))], s, 3);
        }
    return WriteRgbPng(file, out.data(), W, H);
}

// Per-pixel largest change of luma or chroma between two YUYV pictures.
inline std::vector<int> ChangeOf(const std::vector<MByte>& before, const std::vector<MByte>& after) {
    std::vector<int> d(before.size() / 2);
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = std::max(std::abs(int(after[2 * i]) - int(before[2 * i])), std::abs(int(after[2 * i + 1]) - int(before[2 * i + 1])));
    return d;
}

}  // namespace lumelle::test
