// Offline training of the shape searchers' point classifiers (Real AdaBoost over 32-bin look-up
// tables), on samples cut by the searchers' own road: YUYV crop and zoom, the similarity fit of a
// (perturbed) labelled shape to the level's reference, the resampling into the model frame and the
// integral images.
#pragma once

#include "platform/mtypes.h"

#include <array>
#include <string>
#include <vector>

namespace gvs_train {

struct Point {
    float x, y;
};

// One labelled face of a photo, with the face box the searchers are given.
struct TrainingFace {
    std::string photo;  // path of the photo file
    int boxX, boxY, boxW, boxH;
    std::array<Point, 95> labels;
};

// A trained list: descriptors (5 bytes a weak), ranges (min, max a weak) and bins (32 a weak,
// 8192 = 1.0).
struct TrainedList {
    std::vector<unsigned char> descriptors;
    std::vector<float> ranges;
    std::vector<MInt16> bins;
};

// A trained cascade: its lists' weak classifiers one after another and one threshold a stage.
struct TrainedCascade {
    TrainedList weaks;
    std::vector<float> thresholds;
};

struct TrainedSearchers {
    std::vector<TrainedCascade> openMouth[3];  // centre, left, right: 60 (level, point) pairs each
    std::vector<TrainedList> global;      // 95 points
    std::vector<TrainedList> leftEye;     // 22 pairs, level-major
    std::vector<TrainedList> rightEye;    // 22 pairs
    std::vector<TrainedList> closedMouth; // 20 points
    std::vector<TrainedList> twoEyes;     // 44 pairs of the two-eye searcher, level-major
    TrainedCascade mouthState;            // 220 weak in six stages; empty when not trained
};

// The mouth-state cascade's stage thresholds, in units of 1.0 = 8192 of a stage's running sum; its
// training keeps them and shifts the stages' bins instead.
inline constexpr float kMouthStateThresholds[6] = {-2.518971f, -1.650681f, -1.041647f, -0.667828f, 0.365592f, 0.993978f};

struct TrainOptions {
    int perturbations = 12;   // fitted shapes per face and mirror
    int negativesPerPositive = 6;
    int candidates = 300;     // random features tried per boosting round
    int threads = 4;
    unsigned seed = 20261212;
    bool photometric = true;  // light, blur and noise on the perturbed patches
    float jpegShare = 0.0f;   // the share of those patches then JPEG re-encoded, at a quality drawn
    int jpegQualityMin = 35, jpegQualityMax = 90;  // from this range
    bool openMouth = false;  // also the open-mouth cascades (measured worse on held-out faces)
    bool mouthState = false; // also the mouth-state cascade (closed mouths pass), on a stream of its own
};

// The model-frame mean shapes the searchers fit to (level 0), in each searcher's point order.
struct SearcherMeans {
    std::vector<Point> global;       // 95
    std::vector<Point> leftEye;      // 12
    std::vector<Point> rightEye;     // 12
    std::vector<Point> closedMouth;  // 20, points 75..94
    std::vector<Point> openMouth;    // 20, open order
    std::vector<Point> twoEyes;      // 24, points 39..62 (the two-eye model's first mean); none: no lists
};

// Left ↔ right partner of each of the 95 points.
std::array<int, 95> mirrorPartners();

// Trains every list of the searchers that read "config.dat" blocks of 50 weak classifiers: global,
// both eyes, closed mouth, and the three open-mouth cascade families; the mouth-state cascade; and
// the two-eye searcher's compiled-in lists. Returns false (with a message on stderr) when a photo
// cannot be read.
bool trainSearchers(const std::vector<TrainingFace>& faces, const SearcherMeans& means, const TrainOptions& options,
                    TrainedSearchers* out);

// Trains the mouth-state cascade alone (trainSearchers does with options.mouthState), from the
// faces and their mirror images fitted to `openMean`, the open-mouth model's mean in open order.
bool trainMouthState(const std::vector<TrainingFace>& faces, const std::vector<Point>& openMean,
                     const TrainOptions& options, TrainedCascade* out);

}  // namespace gvs_train
