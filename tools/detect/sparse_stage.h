// A last stage for a sparse cascade, boosted on the windows it still accepts in non-face photos.
//
// The converted stages keep the source's own mistakes, and their sums of faces and of such
// windows overlap too much for a higher threshold to part them. Here the windows the whole
// cascade accepts are collected from non-face photos (plain and through the detector's
// enhancement, mirrored, at every quarter turn, every scale), and so are the windows it accepts
// on the labelled faces, and one more stage of fresh random point sets is boosted over both
// (Real AdaBoost, 48-bin look-up weak classifiers, as sparse_train.h). Its threshold keeps the
// wanted share of the face windows.
#pragma once

#include "sparse_model.h"
#include "sparse_train.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace lumelle::tools {

struct SparseStageOptions {
    int features = 12;      // weak classifiers of the stage
    int candidates = 2000;  // random point sets tried per round
    double recall = 0.99;   // share of the face windows the stage keeps
    int minShift = 0;       // smallest block of the point sets: 2^minShift pixels
    int maxSide = 640;      // non-face photos are scanned from this size down
    int scanStep = 1;       // pixels between scanned windows
    double levelFactor = 0.8;
    double frame = 1.0;     // the face's side as a share of the window's (SparseTrainOptions::frame)
    int threads = 2;
    unsigned seed = 1;
};

// The windows the cascade accepts on the labelled faces as a search sees them: each photo turned
// by the roll and up to 6 degrees either way, plain and enhanced, mirrored, every level on which
// the face is 0.7 to 1.5 windows wide, every position; kept when the window's centre lies within a
// quarter of the face's side from the label's and its side is 0.7 to 1.4 times the label's (the
// label's side over `o.frame` for a table that frames faces with a margin). With
// `depth`, windows that pass the stages before it are kept too.
std::vector<SparseSample> mine_sparse_face_windows(const SparseCascade& c, const std::vector<FaceSource>& faces,
                                                   double roll, const SparseStageOptions& o,
                                                   std::size_t depth = SIZE_MAX);

// Every window the cascade accepts in the photos.
std::vector<SparseSample> mine_sparse_windows(const SparseCascade& c, const std::vector<GrayImage>& photos,
                                              const SparseStageOptions& o);

// Windows of the photos (scanned as mine_sparse_windows does) parted by how far the cascade takes
// them: `deep` holds a random share of those that pass every stage before `depth`, `shallow` a
// random share of those that pass the stages before `from` and fail one of from .. depth-1. The
// shares are drawn per photo job from `o.seed`, so the result does not depend on the threads.
struct DepthSplit {
    std::vector<SparseSample> deep, shallow;
};
DepthSplit mine_sparse_depths(const SparseCascade& c, const std::vector<GrayImage>& photos, std::size_t from,
                              std::size_t depth, double deepShare, double shallowShare, const SparseStageOptions& o);

// Whether a cascade's verdict (run_sparse_cascade) means the window passed every stage before
// `depth`.
inline bool reaches(int verdict, std::size_t depth) {
    return verdict == 1 || (verdict <= 0 && std::size_t(-verdict) >= depth);
}

// The stage threshold that passes the share `keep` of the sums (a stage passes sums above its
// threshold); `sums` must not be empty.
std::int64_t threshold_keeping(std::vector<std::int64_t> sums, double keep);

// One stage that passes the wanted share of the positives and rejects as many negatives as it can.
SparseStage train_sparse_stage(const std::vector<SparseSample>& positives, const std::vector<SparseSample>& negatives,
                               const SparseStageOptions& o, std::FILE* log);

}  // namespace lumelle::tools
