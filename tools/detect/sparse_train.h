// Boosting of sparse pixel-comparison cascades (the detector's candidate search).
//
// Positives are face windows cut from labelled photos with augmentation (mirror, in-plane turn
// about the cascade's roll, scale, shift, contrast, brightness, gamma, blur, noise); negatives are
// windows of non-face photos (all four quarter turns, mirrored, at every scale), mined after each
// stage among the windows the cascade so far accepts, plus flat windows. Each round draws random
// point sets (2, 4, 6 or 8 points on the four box-mean planes), bins each one's normalised value
// over 48 bins spanning the samples' 1%..99% range, and keeps the one of least Real AdaBoost
// loss Z = Σ_bins 2 √(W+ W−); its table holds ½ ln(W+ / W−) per bin. A stage ends when its
// threshold, set to keep the stage's share of positives, lets through few enough negatives.
#pragma once

#include "photo_ops.h"
#include "sparse_model.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lumelle::tools {

struct FaceSource {
    GrayImage gray;
    FaceLabel face;
};

struct SparseTrainOptions {
    double roll = 0.0;        // degrees counter-clockwise of the positives' faces
    double rollJitter = 6.0;  // ± uniform around `roll`
    // The face's side as a share of the window's (1: the label's box is the window; below 1 the
    // window holds the face with a margin, as the big-face views frame it). The upright window a
    // teacher judges stays the face's box.
    double frame = 1.0;
    int positivesPerFace = 300;
    int negatives = 5000;
    int stages = 14;
    double stageRecall = 0.997;  // share of the stage's positives each stage keeps
    double stageFalseRate = 0.4;
    int candidates = 800;  // random features tried per round
    int threads = 3;
    unsigned seed = 1;
    // Blend pairs of faces into new ones (weighted mean, or one's upper part over the other's
    // lower part): with a handful of faces this is what keeps the cascade from learning them one
    // by one.
    bool blend = true;
    // Use each face mirrored as well as it stands (half the windows). Off for a view that looks one
    // way (a profile), whose mirror is another table's.
    bool mirrorFaces = true;
    // Optional judge of an upright 20 × 20 window: blends it rejects are not used as faces.
    std::function<bool(const GrayImage&)> teacher;
};

// Trains a cascade; progress goes to `log`. Stops early when the negatives run out.
SparseCascade train_sparse_cascade(const std::vector<FaceSource>& faces, const std::vector<GrayImage>& negatives,
                                   const SparseTrainOptions& options, std::FILE* log);

// The positive windows of the options; `upright`, when given, receives each window turned back by
// the roll (what an upright detector sees of it).
std::vector<SparseSample> make_positive_samples(const std::vector<FaceSource>& faces, const SparseTrainOptions& o,
                                                unsigned seed, std::vector<GrayImage>* upright = nullptr);

// Random windows of non-face photos at random scales, turns and mirrors, as 20 × 20 images;
// `upright`, when given, receives each window's content turned back by `roll`, cut afresh, and
// shrunk about its centre to `frame` of the window (what a detector framing faces tighter sees).
std::vector<GrayImage> random_negative_windows(const std::vector<GrayImage>& images, std::size_t count, unsigned seed,
                                              double roll = 0.0, std::vector<GrayImage>* upright = nullptr,
                                              double frame = 1.0);

// The labelled faces of a check-set list (photos without a face are skipped) and the non-face
// photos of a list of paths (one a line; photos smaller than a window are skipped). Both print
// what they cannot read to stderr and return false then.
bool load_faces(const std::string& checkset, std::vector<FaceSource>& out);
// Relative paths of the list are taken under `root` when it is not empty.
bool load_negatives(const std::string& list, std::vector<GrayImage>& out, const std::string& root = "");

// Window of side `side` centred on (cx, cy) whose frame is turned counter-clockwise by `degrees`
// on screen (so what it shows appears turned clockwise by as much), resampled bilinearly to
// 20 × 20; cut from an area-averaged pyramid level where the window is larger.
GrayImage cut_window(const GrayImage& src, double cx, double cy, double side, double degrees);

}  // namespace lumelle::tools
