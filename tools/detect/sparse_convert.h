// Conversion of a source Haar cascade into a sparse pixel-comparison cascade (the detector's
// candidate search), optionally for faces turned in the image plane.
//
// Each rectangle of a source feature is sampled by up to four (halves) or two (thirds, quarters)
// box means of one block size, spread evenly over it; the points are turned with the roll about
// the window's centre. Σ box means is then nearly proportional to the source's weighted sum, but
// not exactly, so every stump is refitted: its bin edge is the threshold on u = V × inv that best
// reproduces the source stump's decisions (the source evaluated on the window turned back
// upright) over face and non-face windows. Leaves keep their values; each stage threshold is
// recalibrated so the stage keeps its share of the faces the source stage keeps (and of the mined
// windows the whole source accepts, when windows mined from photos are given), yet the cascade
// so far keeps at most twice the non-face windows the source keeps; where the faces at hand are
// not of the cascade's kind (a profile cascade), so that it keeps as many non-face windows as the
// source does. Optionally a few boosted stages (sparse_train.h; positives: the faces the source
// accepts upright) go in front to reject most windows early.
#pragma once

#include "cascade_xml.h"
#include "sparse_model.h"
#include "sparse_train.h"

namespace lumelle::tools {

struct SparseConvertOptions {
    double roll = 0.0;          // degrees counter-clockwise of the faces the cascade finds
    // Side of the source's window as a share of ours, both centred: below 1 the table's window
    // holds the face the source frames with a margin around it (the big-face views).
    double frame = 1.0;
    double rollJitter = 5.0;
    int positivesPerFace = 400;
    int negativeWindows = 50000;
    double stageRecall = 0.995;  // of the faces that reach a stage and that the source stage passes
    int stages = 0;              // 0: all of the source's
    unsigned seed = 1;
    double falseRatio = 2.0;     // non-face windows kept, at most this many times the source's
    // Never let the non-face bound raise a stage threshold above the source's own. Late stages keep
    // one or two of the non-face windows, too few for the bound to mean anything, and there it
    // cut a third of the face windows in one stage (source stage 18 of the frontal cascade).
    bool capAtSource = false;
    // Boosted stages put in front of the converted ones (0: none). The source's first stages pass
    // half the windows or more, too many for a search that visits every position; these reject
    // most windows with a few point comparisons while keeping the faces the source accepts.
    int prefilterStages = 0;
    // Faces used mirrored as well (see SparseTrainOptions::mirrorFaces).
    bool mirrorFaces = true;
    // Set each stage's threshold on the face windows the whole source cascade accepts (and that
    // reach the stage in ours), rather than on those its own stage passes: the windows the
    // converted table must keep are the source's detections, most of them barely through some
    // stage, which a stage-by-stage share loses bit by bit.
    bool calibrateOnAccepted = false;
    // Fit each stage's 48-bin tables to the source's stage sums instead of copying each stump's two
    // leaves onto one refitted edge: a stump's bins span the values of u where the box means leave
    // the source's decision in doubt, each bin first holds the mean source leaf of the windows that
    // fall in it, and `fitRounds` rounds of backfitting then fit the stage's tables together to the
    // source's stage sum (windows still alive in the source or in ours).
    bool fitTables = false;
    int fitRounds = 2;
    // With mined windows: every stage threshold also keeps this share of the mined windows the whole
    // source accepts that reach it in ours, whatever the non-face bound says (0: no such floor).
    // Those windows are what the table must keep on real photos: marginal ones more often than the
    // jittered faces are.
    double minedRecall = 0;
};

struct SparseConvertReport {
    double stumpAgreement = 0;  // mean share of windows on which a refitted stump decides as its source
    double positivePass = 0;    // face windows that pass the whole cascade
    double sourcePositivePass = 0;
    double negativePass = 0;    // random non-face windows that pass
    double sourceNegativePass = 0;
};

// The sample points of one source feature (halves, thirds or checkerboard), turned by `roll`,
// with the source's window shrunk to `frame` of ours about the centre. Returns false for a feature
// of another form.
bool sparse_points_of(const HaarFeature& f, double roll, SparseFeature& out, double frame = 1.0);

// `mined`: upright 20 x 20 windows of photos (mine_source_depths) that teach the tables and the
// thresholds the source's decisions; for an unframed conversion (frame 1). `minedSeen`: the same
// places as the table sees them (mined_windows_turned) for a turned conversion; empty for an
// upright one, where the table samples the very window the source judges.
SparseCascade convert_haar_to_sparse(const HaarCascade& src, const std::vector<FaceSource>& faces,
                                     const std::vector<GrayImage>& negatives, const SparseConvertOptions& o,
                                     SparseConvertReport& report, std::FILE* log,
                                     const std::vector<GrayImage>& mined = {},
                                     const std::vector<GrayImage>& minedSeen = {});

}  // namespace lumelle::tools
