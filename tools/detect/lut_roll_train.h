// A look-up-table cascade for faces turned in the image plane, taught by an upright float cascade.
//
// Rectangles cannot turn, so the confirmation cascade of a turned view cannot be converted from a
// source cascade; it is boosted instead, with the source as the teacher. A window is cut as the
// detector sees it (axis-aligned in a photo turned by the view's roll plus a jitter), and the same
// window turned back by the roll is what the teacher judges: the windows it accepts are the
// positives, and windows of faces turned well away from the roll (upright faces among them) that it
// rejects are negatives, so the cascade learns to accept what the teacher accepts once the roll is
// undone. Windows of non-face photos that the cascade so far accepts, and the teacher rejects,
// are the other negatives, mined afresh for every stage. Each stage is one Real AdaBoost stage of
// train_lut_stage (lut_stage_train.h). Windows that the view's candidate table passes on non-face
// photos, when given, join the negatives of every stage (those the cascade so far accepts).
#pragma once

#include "float_cascade.h"
#include "lut_stage_train.h"
#include "sparse_model.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace lumelle::tools {

struct RollTrainOptions {
    double roll = 30.0;          // degrees counter-clockwise of the view's faces
    double rollJitter = 15.0;    // ± around the roll for the windows of the view
    double otherRollGap = 20.0;  // faces turned at least this far from the roll give negatives
    double otherShare = 0.35;    // share of the face windows cut at any other turn
    int otherFrom = 2;           // the first stage whose negatives include the faces of other turns
    int windowsPerFace = 6000;   // face windows tried per labelled face
    double blendShare = 0.0;     // share of the face windows blended with the same window of another face
    int negatives = 12000;       // non-face windows per stage
    long negativeTries = 40'000'000;  // random non-face windows tried per stage at most
    std::vector<int> stageFeatures = {4, 8, 12, 16, 20, 24, 30, 36, 42, 50};
    double stageRecall = 0.995;  // share of the positives left that each stage keeps
    int candidates = 2000;
    int smoothing = 0;  // LutStageTrainOptions::smoothing
    double margin = 0.0;  // LutStageTrainOptions::positiveMargin
    int threads = 3;
    unsigned seed = 1;
};

// Teacher-labelled windows around labelled faces.
struct RollWindows {
    std::vector<GrayImage> positives;  // windows as the detector sees them; the teacher accepts them turned back
    std::vector<GrayImage> otherRoll;  // faces turned far from the roll; the teacher rejects them turned back
    long tried = 0;
};

// Cuts `o.windowsPerFace` windows around each face (shifted by up to 15% of its side, 0.78 to 1.28
// times its side, mirrored or not, plain or through the detector's enhancement, gain and offset of
// the light), turned by the roll ± the jitter or, for `o.otherShare` of them, by any angle, and
// sorts them by the teacher's verdict on the same window turned back by the roll. For
// `o.blendShare` of them the window is a weighted mean with the same window of another face, or
// one's upper part over the other's lower part (a new face out of two), judged the same way.
RollWindows roll_face_windows(const HaarCascade& teacher, const std::vector<FaceSource>& faces,
                              const RollTrainOptions& o, unsigned seed);

// Random windows of the photos (any scale, quarter turn, ±30 degrees more at times, mirror) that
// `c` accepts and the teacher rejects turned back by the roll; stops after `count` or `maxTries`.
// `tried` receives the windows drawn.
std::vector<GrayImage> mine_roll_negatives(const LutCascade& c, const HaarCascade& teacher,
                                           const std::vector<GrayImage>& photos, double roll, std::size_t count,
                                           long maxTries, unsigned seed, int threads, long& tried);

// How many of `windows` the cascade accepts.
std::size_t count_accepted(const LutCascade& c, const std::vector<GrayImage>& windows);

// Windows of non-face photos that a candidate table of the view passes up to `depth` stages (every
// stage by default), as 20 × 20 images: what the confirmation meets when the view proposes a
// non-face. Scanned as mine_sparse_windows does (quarter turns, mirrored, plain and enhanced).
std::vector<GrayImage> candidate_windows(const SparseCascade& table, const std::vector<GrayImage>& photos,
                                         std::size_t depth, int threads);

// The cascade, stage after stage, on the windows of the faces and the photos; per stage it logs the
// positives kept, the negatives rejected and, when `check` holds windows of other faces, how many
// of those the cascade so far keeps and passes. `stageDone`, when given, sees the cascade after
// each stage.
LutCascade train_roll_cascade(const HaarCascade& teacher, const RollWindows& train, const std::vector<GrayImage>& photos,
                              const std::vector<GrayImage>& candidates, const RollWindows* check,
                              const RollTrainOptions& o, std::FILE* log,
                              const std::function<void(const LutCascade&)>& stageDone = {});

}  // namespace lumelle::tools
