// Faces for the makeup engine's tests: the synthetic face and the labelled check-set portraits as
// packed YUYV with their 95 points, upright or turned with their points; an engine handle that
// frees itself; before/after pictures.
#pragma once

#include "makeup/afm.h"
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
#include <utility>
#include <vector>

namespace lumelle::test {

// A photo for the tests as packed YUYV, two bytes per pixel with each pair of pixels sharing its
// chroma, together with its 95 face points in the same pixel coordinates.
struct Face {
    std::string name;
    MInt32 width = 0, height = 0;
    std::vector<MByte> yuyv;  // pitch 2 * width
    std::array<MPOINT, 95> points{};
};

// Owns one engine handle: the constructor creates it and the destructor releases it. Copying is
// deleted so that no two objects release the same handle.
struct MakeupEngine {
    AFM_ENGINE e = nullptr;
    MakeupEngine() { EXPECT_EQ(AFM_InitialEngine(nullptr, &e), AFM_OK); }
    ~MakeupEngine() { AFM_UnInitialEngine(e); }
    MakeupEngine(const MakeupEngine&) = delete;
    MakeupEngine& operator=(const MakeupEngine&) = delete;
};

// Wraps the vector's own buffer rather than a copy, so whatever the engine draws lands in `px`.
// The vector must outlive the image and must not be resized while the image is in use. The pitch
// is two bytes per pixel.
inline AFM_OFFSCREEN YuyvOf(std::vector<MByte>& px, MInt32 w, MInt32 h) {
    return AFM_OFFSCREEN{AFM_FMT_YUYV, w, h, {px.data()}, {2 * w}};
}

// The photo and a face's outline given to the engine.
inline void LoadFace(MakeupEngine& en, AFM_OFFSCREEN& img, const MPOINT* pts, MInt32 count = 95) {
    // A failed ASSERT here returns only from this helper, so callers should wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, pts, count), AFM_OK);
}

// The portrait turned counter-clockwise by `degrees` (0, 90 or any angle), with its points.
inline Face TurnedFace(const RgbaImage& photo, const std::array<LabelPoint, 95>& pts, const std::string& name, int degrees) {
    const RgbaImage img = ImageRotate(photo, degrees);
    Face f;
    f.name = name + "_" + std::to_string(degrees);
    // YUYV stores pixels in pairs, so the width is rounded down to even: a 301-pixel-wide turn
    // becomes 300, and the row copy below drops the last column.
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
        // A quarter turn is mapped exactly, with no trigonometry. (x, y) goes to (y, width - 1 -
        // x); for a photo 400 wide, the point (10, 20) goes to (20, 389).
        if (degrees == 90) {
            nx = y, ny = photo.width - 1 - x;
        } else {
            // Other angles rotate about the photo's centre, working on pixel centres (hence the
            // half-pixel shifts) before rounding to the nearest pixel.
            const double qx = x + 0.5 - cx, qy = y + 0.5 - cy;
            nx = c * qx + s * qy + cx - 0.5, ny = -s * qx + c * qy + cy - 0.5;
        }
        f.points[static_cast<std::size_t>(i)] = {static_cast<MInt32>(std::lround(nx)), static_cast<MInt32>(std::lround(ny))};
    }
    return f;
}

// The synthetic face and the check-set portraits (the unseen set's faces are too small for the
// makeup layers), each at every angle of `degrees`; at most `maxPortraits` portraits.
inline std::vector<Face> FixtureFaces(const std::vector<int>& degrees, std::size_t maxPortraits = 100) {
    std::vector<Face> out;
    // The synthetic face is turned from YUYV into RGBA, swapping BGR to RGB, so that it goes
    // through the same rotation and conversion path as the portraits.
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
        labels[static_cast<std::size_t>(i)] = {double(synth.points[static_cast<std::size_t>(i)].x), double(synth.points[static_cast<std::size_t>(i)].y)};
    for (int deg : degrees) out.push_back(TurnedFace(drawn, labels, "synthetic", deg));
    std::string error;
    std::size_t portraits = 0;
    for (const auto& l : readPoints95(facesDir() + "/points95.txt", &error)) {
        // `rfind(..., 0) == 0` tests for the "unseen/" prefix. Once `maxPortraits` portraits are
        // taken, every later entry is skipped as well.
        if (l.file.rfind("unseen/", 0) == 0 || portraits >= maxPortraits) continue;
        const RgbaImage photo = DecodeImageFile(facesDir() + "/" + l.file);
        // Files that fail to decode are skipped and are not counted against `maxPortraits`.
        if (photo.empty()) continue;
        ++portraits;
        // The face index tells apart several labelled faces in one file.
        const std::string name = std::filesystem::path(l.file).stem().string() + "_" + std::to_string(l.face);
        for (int deg : degrees) out.push_back(TurnedFace(photo, l.points, name, deg));
    }
    return out;
}

// Writes before | after side by side as a PNG.
inline bool WriteBeforeAfterPng(const std::filesystem::path& file, const std::vector<MByte>& before, const std::vector<MByte>& after,
                                MInt32 w, MInt32 h) {
    // Each output row is the before row (2 * w bytes) followed by the after row, so the joined
    // image is a YUYV picture 2 * w pixels wide with a pitch of 4 * w.
    std::vector<MByte> both(static_cast<std::size_t>(4 * w * h));
    for (MInt32 y = 0; y < h; ++y) {
        std::memcpy(&both[static_cast<std::size_t>(y) * 4 * w], &before[static_cast<std::size_t>(y) * 2 * w], static_cast<std::size_t>(2 * w));
        std::memcpy(&both[static_cast<std::size_t>(y) * 4 * w + 2 * w], &after[static_cast<std::size_t>(y) * 2 * w], static_cast<std::size_t>(2 * w));
    }
    std::vector<MByte> rgb(static_cast<std::size_t>(6 * w * h));
    YUYVIMG2BGR(both.data(), 4 * w, rgb.data(), 6 * w, 2 * w, h);
    // The converter writes BGR, so bytes 0 and 2 of every pixel are swapped to give RGB for the
    // PNG writer.
    for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return WriteRgbPng(file, rgb.data(), 2 * w, h);
}

// Creates the makeup_png folder under the working directory if needed and returns its path.
inline std::filesystem::path PictureDir() {
    const std::filesystem::path dir = std::filesystem::current_path() / "makeup_png";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace lumelle::test
