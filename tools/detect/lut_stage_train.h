// Extra final stages for a LUT-Haar cascade, boosted on its own hard negatives.
//
// A converted cascade keeps every mistake of its source. Here the windows it accepts are
// collected: on labelled faces (shifted, scaled, turned a little, mirrored, lit differently, plain
// and through the detector's enhancement) as positives, and on non-face photos (every quarter
// turn, mirrored, plain and enhanced, every scale) as negatives. A stage is then boosted over them
// (Real AdaBoost, one 48-bin look-up weak classifier per feature of kinds 0..4 spread over the
// samples' 1%..99% range, the least Z = Σ 2 √(W+ W−) of random candidates each round) and its
// threshold set just below the weakest positive kept (all of them by default), so the face windows
// the cascade accepts still pass.
#pragma once

#include "lut_model.h"
#include "sparse_train.h"

#include <cstdio>
#include <vector>

namespace lumelle::tools {

struct LutStageTrainOptions {
    int windowsPerFace = 4000;  // jittered windows tried per face; those the cascade accepts are kept
    int features = 12;          // weak classifiers of the stage
    int candidates = 3000;      // random features tried per round
    double recall = 1.0;          // share of the positives the stage keeps
    double positiveMargin = 0.0;  // threshold this share of the table range below that
    int smoothing = 0;  // passes of a [1 2 1] blur over each bin histogram (few faces: tables that generalise)
    // Bins spread over the samples' 1%..99% range. Off, the bin offset is the one the committed
    // frontal table was made with: every value below about minus the range's low end falls into
    // the first bin, so each table tells apart only the upper part of its range (that table's
    // figures were taken with it, and regenerated with spread bins it loses an unseen face).
    bool spreadBins = true;
    int maxSide = 640;  // non-face photos are scanned from this size down
    int scanStep = 2;   // pixels between scanned windows
    int threads = 2;
    unsigned seed = 1;
};

// 20 × 20 windows the cascade accepts around the labelled faces.
std::vector<GrayImage> mine_face_windows(const LutCascade& c, const std::vector<FaceSource>& faces,
                                         const LutStageTrainOptions& o);

// 20 × 20 windows the cascade accepts anywhere in the non-face photos.
std::vector<GrayImage> mine_negative_windows(const LutCascade& c, const std::vector<GrayImage>& photos,
                                             const LutStageTrainOptions& o);

// The detector's enhancement of a whole photo.
GrayImage enhance_photo(const GrayImage& g);

// One stage that passes the wanted share of the positives and rejects as many negatives as it can.
LutStage train_lut_stage(const LutCascade& c, const std::vector<GrayImage>& positives,
                         const std::vector<GrayImage>& negatives, const LutStageTrainOptions& o, std::FILE* log);

}  // namespace lumelle::tools
