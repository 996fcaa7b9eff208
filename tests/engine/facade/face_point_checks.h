// Checks of the points a load puts on faces, shared by the tests with stand-in searchers and
// those with the shipped shape model: points inside the photo and on the face, points carried
// back through a turn of the photo, and distances measured in inter-ocular distances.
#pragma once

#include "engine/facade/lumelle_lib.h"
#include "engine/convert.h"
#include "engine/geometry.h"
#include "engine/pe_matrix.h"
#include "engine/rgba_image.h"
#include "facade_fixtures.h"
#include "shape/face_frame.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace facade_test {

// Bounding box of a face's 95 points.
inline MRECT pointBox(const faceFeaturePoints& face) {
    MRECT box{};
    GetOutRectOfPoint(&box, face.allPoints().data(), 95);
    return box;
}

inline std::int64_t area(const MRECT& r) { return std::int64_t(r.right - r.left) * (r.bottom - r.top); }

// Every face has 95 points, all inside the photo.
inline void expectPointsInsideThePhoto(const LumelleLib& lib) {
    const auto w = MInt32(lib.imageData()->width()), h = MInt32(lib.imageData()->height());
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        SCOPED_TRACE("face " + std::to_string(i));
        const faceFeaturePoints& face = lib.faceOutline()[std::size_t(i)];
        ASSERT_NE(face.allPoints()[0].x, 0) << "no points";
        for (const MPOINT& p : face.allPoints()) {
            EXPECT_TRUE(p.x >= 1 && p.x <= w - 2 && p.y >= 1 && p.y <= h - 2) << p.x << "," << p.y;
        }
    }
}

// The share of `target` that `box` covers.
inline double coveredShare(const MRECT& box, const MRECT& target) {
    const MRECT both{std::max(box.left, target.left), std::max(box.top, target.top), std::min(box.right, target.right),
                     std::min(box.bottom, target.bottom)};
    const std::int64_t covered = both.right > both.left && both.bottom > both.top ? area(both) : 0;
    return area(target) > 0 ? double(covered) / double(area(target)) : 0;
}

// Every face has 95 points inside the photo, on the face: their box covers at least half the
// face's feature frame, the rectangle the searches get (points spread over it, as the stand-in
// searchers put them).
inline void expectPointsOnEveryFace(const LumelleLib& lib) {
    expectPointsInsideThePhoto(lib);
    const auto w = MInt32(lib.imageData()->width()), h = MInt32(lib.imageData()->height());
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        const MRECT frame = lumelle::amfb::feature_frame(*lib.faceEngine()->faceRect(i), w, h);
        EXPECT_GE(coveredShare(pointBox(lib.faceOutline()[std::size_t(i)]), frame), 0.5) << "face " << i;
    }
}

// The point of the upright photo (width x height) that pixel p of the photo turned by
// ImageRotateOnCanvas(photo, turn) shows.
inline tagDPOINT backThroughTurn(MPOINT p, MInt32 turn, MInt32 width, MInt32 height, MInt32 turnedW, MInt32 turnedH) {
    PEMatrix3 m;
    DoOffsetResizeRotateCropBack(POINT{width / 2, height / 2}, 1, 1, turn, RECT{0, 0, turnedW, turnedH}, m);
    tagDPOINT q{p.x + 0.5, p.y + 0.5};
    PEMatrix::CalcPoint(q, m);
    return {q.x - 0.5, q.y - 0.5};
}

// Distance between the eye centres of a labelled face (means of the two eyes' twelve points).
inline double labelledEyeDistance(const lumelle::test::LabelledFace& face) {
    double x[2] = {0, 0}, y[2] = {0, 0};
    for (int eye = 0; eye < 2; ++eye)
        for (int k = 39 + 12 * eye; k < 51 + 12 * eye; ++k) x[eye] += face.points[k].x / 12, y[eye] += face.points[k].y / 12;
    return std::hypot(x[1] - x[0], y[1] - y[0]);
}

// How far the points found on a turned photo, carried back through the turn, lie from the
// points found upright: mean distance over the 95 points and distance of the two clouds'
// centres, both as shares of `eyeDistance`.
struct TurnedPointShares {
    double mean = 0;
    double centre = 0;
};

inline TurnedPointShares turnedPointShares(const std::array<MPOINT, 95>& upright, const std::array<MPOINT, 95>& turned,
                                           MInt32 turn, MInt32 width, MInt32 height, MInt32 turnedW, MInt32 turnedH,
                                           double eyeDistance) {
    double sum = 0;
    tagDPOINT centre{}, uprightCentre{};
    for (std::size_t k = 0; k < 95; ++k) {
        const tagDPOINT q = backThroughTurn(turned[k], turn, width, height, turnedW, turnedH);
        sum += std::hypot(q.x - upright[k].x, q.y - upright[k].y);
        centre.x += q.x / 95, centre.y += q.y / 95;
        uprightCentre.x += upright[k].x / 95.0, uprightCentre.y += upright[k].y / 95.0;
    }
    return {sum / 95 / eyeDistance, std::hypot(centre.x - uprightCentre.x, centre.y - uprightCentre.y) / eyeDistance};
}

// The photo turned by `turn` onto a canvas that holds all of it, written as dir/turnedN.jpg and
// loaded by a new facade; the facade is null (and the test failed) unless it found one face.
struct TurnedLoad {
    std::unique_ptr<LumelleLib> lib;
    MInt32 width = 0, height = 0;  // of the turned photo
};

inline TurnedLoad loadTurned(const RgbaImage& photo, MInt32 turn, const std::filesystem::path& dir,
                             const FacadeWiring& wiring) {
    const RgbaImage turned = ImageRotateOnCanvas(photo, turn);
    const auto file = dir / ("turned" + std::to_string(turn) + ".jpg");
    writeJpeg(turned, file);
    TurnedLoad load{std::make_unique<LumelleLib>(wiring), turned.width, turned.height};
    const MInt32 result = load.lib->setImageWithURL(file.string(), false);
    if (result != 0 || load.lib->faceCount() != 1) {
        ADD_FAILURE() << "load " << result << ", " << load.lib->faceCount() << " faces";
        load.lib.reset();
    }
    return load;
}

}  // namespace facade_test
