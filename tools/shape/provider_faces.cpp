/*
 * Relabels training faces with the points of a face-mesh provider. Each photo is read, converted
 * to RGBA and passed to the provider, seeded with the face box and the hand labels' eye centres; a
 * face the provider finds is kept with the provider's points. For each requested eye distance
 * below the face's own, a shrunk copy is written as a JPEG and read back, and the provider is run
 * again on that copy. One random generator and one copy counter run across all faces, so the JPEG
 * qualities and file names depend on the seed and the order of the faces.
 */
#include "provider_faces.h"

#include "gray_image.h"
#include "photo_ops.h"

#include "landmarks/point_provider.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <random>

namespace gvs_provider {

namespace {

using gvs_train::Point;
using gvs_train::TrainingFace;

std::array<Point, 2> eyeCentres(const std::array<Point, 95>& labels) {
    std::array<Point, 2> eyes{};
    for (int e = 0; e < 2; ++e)
        for (int k = 39 + 12 * e; k < 51 + 12 * e; ++k) eyes[e].x += labels[k].x / 12, eyes[e].y += labels[k].y / 12;
    return eyes;
}

// The provider's points for the face of `face` on `photo`, seeded by the labels' eye centres.
bool locate(landmarks::PointProvider& provider, const lumelle::tools::RgbImage& photo, const TrainingFace& face,
            std::array<Point, 95>* points) {
    // Alpha is filled with 255; the image is passed with a row stride of 4·width.
    std::vector<std::uint8_t> rgba(std::size_t(photo.width) * photo.height * 4, 255);
    for (std::size_t i = 0; i < std::size_t(photo.width) * photo.height; ++i)
        for (int c = 0; c < 3; ++c) rgba[4 * i + c] = photo.pixels[3 * i + c];
    const auto eyes = eyeCentres(face.labels);
    landmarks::FaceHint hint;
    hint.cx = float(face.boxX) + 0.5f * float(face.boxW);
    hint.cy = float(face.boxY) + 0.5f * float(face.boxH);
    hint.side = float(face.boxW);
    // Roll is the angle of the line from the first eye centre to the second, in radians.
    hint.roll = std::atan2(eyes[1].y - eyes[0].y, eyes[1].x - eyes[0].x);
    hint.eyes = std::array<landmarks::PointF, 2>{landmarks::PointF{eyes[0].x, eyes[0].y},
                                                 landmarks::PointF{eyes[1].x, eyes[1].y}};
    const auto answer = provider.locate({rgba.data(), photo.width, photo.height, 4 * photo.width, 4}, hint);
    // On failure `points` is left unchanged.
    if (!answer) return false;
    for (int k = 0; k < 95; ++k) (*points)[k] = {answer->points[k].x, answer->points[k].y};
    return true;
}

}  // namespace

bool providerFaces(const std::vector<TrainingFace>& labelled, const Options& options, std::vector<TrainingFace>* out,
                   std::string* error) {
    landmarks::PointProvider provider(options.model);
    if (!provider.ready()) {
        *error = "no face-mesh model: " + provider.failure();
        return false;
    }
    std::mt19937 rng(options.seed);
    std::uniform_int_distribution<int> quality(60, 90);
    int copy = 0;
    for (const TrainingFace& face : labelled) {
        lumelle::tools::RgbImage photo;
        if (!lumelle::tools::read_rgb(face.photo, photo, *error)) return false;
        // The provider's points go into a copy, so the hand labels still seed the shrunk copies
        // below.
        TrainingFace own = face;
        if (locate(provider, photo, face, &own.labels))
            out->push_back(own);
        else
            std::cerr << "the provider finds no face in " << face.photo << "\n";
        const auto eyes = eyeCentres(face.labels);
        const double distance = std::hypot(eyes[1].x - eyes[0].x, eyes[1].y - eyes[0].y);
        for (const double target : options.eyeDistances) {
            const double f = target / distance;
            // Skips scale factors of 1 or more. The negated test also skips NaN, which a zero eye
            // distance gives for a zero target.
            if (!(f < 1.0)) continue;
            // Example: eyes 120 apart with target 30 give f 0.25, so 1600×1200 becomes 400×300.
            const int w = std::max(1, int(std::lround(photo.width * f))), h = std::max(1, int(std::lround(photo.height * f)));
            const double sx = double(w) / photo.width, sy = double(h) / photo.height;
            TrainingFace small = face;
            small.photo = (std::filesystem::path(options.scratch) / ("copy" + std::to_string(copy++) + ".jpg")).string();
            if (!lumelle::tools::write_jpeg(small.photo, lumelle::tools::resize(photo, w, h), quality(rng))) {
                *error = "cannot write " + small.photo;
                return false;
            }
            lumelle::tools::RgbImage written;
            // The JPEG is read back so the provider sees the compressed pixels, not the resized
            // image.
            if (!lumelle::tools::read_rgb(small.photo, written, *error)) return false;
            // Pixel centres at whole numbers: a point p of the photo lies at (p + 0.5)·s − 0.5.
            for (auto& p : small.labels) p = {float((p.x + 0.5) * sx - 0.5), float((p.y + 0.5) * sy - 0.5)};
            small.boxX = int(std::lround(face.boxX * sx)), small.boxY = int(std::lround(face.boxY * sy));
            // The box is kept square, sized from the width scale.
            small.boxW = small.boxH = std::max(1, int(std::lround(face.boxW * sx)));
            if (locate(provider, written, small, &small.labels))
                out->push_back(small);
            else
                std::cerr << "the provider finds no face in " << face.photo << " shrunk to eyes " << target
                          << " pixels apart\n";
        }
    }
    return true;
}

}  // namespace gvs_provider
