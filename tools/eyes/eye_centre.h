// A "centredness" stage for the open-eye cascade, and the locator's accuracy on marked faces.
//
// The converted cascade accepts windows all over an eye and, on some faces, a second cluster
// beside it (toward the nose, in the brow's shadow), which pulls the grouped box off the pupil.
// The stage trained here is appended after the converted stages: its positives are windows of the
// locator's own patches at its own scale levels whose centre lies within a small radius of the
// marked eye the search is after; its negatives are the windows the converted stages accept
// farther than a margin from that eye (and not centred on the other one), on the same patches,
// plus windows they accept on photos without faces. The locator uses the stage to refine its
// search's box (eyes/engine_internal.h).
// The patches are made as the locator makes them (the upright road's window stretch, the rotated
// road's face patch) from augmented copies of the marked photos (box moved and resized, photo
// scaled, turned a little or by ±30 degrees, mirrored, relit, noise), and the windows are tested
// with the locator's own binding and window evaluator. Each window is then resampled to 20 × 20
// for the boosting of lut_stage_train.h.
#pragma once

#include "gray_image.h"
#include "lut_model.h"
#include "lut_stage_train.h"
#include "photo_ops.h"

#include "eyes/asfl.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumelle::tools {

// A check-set face with its two marked eye centres (the first on the photo's left).
struct MarkedFace {
    std::string file;  // as listed
    RgbImage photo;
    FaceLabel box;
    FaceLabel eyes[2];  // centres only
};

// Faces of the check-set list whose file also has a line in the marks list (both lists as in
// tests/data/faces). Returns false with a message on stderr when a file cannot be read.
bool load_marked_faces(const std::string& checkset, const std::string& marks, std::vector<MarkedFace>& out);

// One patch as the locator cuts it, with both marked eyes' places in its pixel grid (in the
// mirrored patch as it is stored) and which of them the search is after (the eye on the patch's
// left side of the face: the photo's left one for the plain search, the other for the mirrored).
struct EyePatch {
    GrayImage gray;
    double eye[2][2] = {};  // [eye][x, y]
    int target = 0;
};

// The locator's two search patches of a face box of gray photo `g`: the upright road's (code 1)
// or the rotated road's (codes 5..12); none for another code or a box outside the photo.
std::vector<EyePatch> locator_patches(const GrayImage& g, const FaceLabel& box, const FaceLabel eyes[2], int code);

struct CentreStageOptions {
    int variants = 60;           // augmented copies of each face
    double positiveRadius = 0.05;  // window centre within this share of the window side: positive
    double negativeMargin = 0.15;  // beyond this share from the target eye: negative
    int depth = 0;               // stages the mined windows must pass (0: all)
    std::size_t maxNegatives = 60000;
    // Also the older locator's 68 × 68 patches of each upright copy, cut as the feature detector
    // cuts them: from the box the shape template is laid out for, placed by the marked eyes, grown
    // by up to `olderGrowth` (a face detector frames faces larger) and moved up by up to
    // `olderRise` of its side.
    bool olderPatches = false;
    double olderGrowth = 1.4;
    double olderRise = 0.08;
    // Windows centred on the eye the search is not after are negatives too.
    bool otherEyeNegatives = false;
    LutStageTrainOptions train;  // features, candidates, recall, threads, seed
};

struct CentreSamples {
    std::vector<GrayImage> positives, negatives;
};

// An 8-bit gray image (format 0x701) over `pixels`, every plane and pitch set alike.
AFD_OFFSCREEN gray_descriptor(const MUInt8* pixels, int width, int height, int pitch);
AFD_OFFSCREEN gray_descriptor(const GrayImage& g);

// The rectangle the shape template is laid out for, placed by two eye centres alone (its
// eye-outline centres on them; square, as it comes out on the labelled portraits).
MRECT template_box_from_eyes(const double left[2], const double right[2]);

// Windows of the locator's patches of augmented copies of `faces`, and of the photos without faces
// (`empty`, cut into patches at a few scales), labelled by their centre's place against the marks.
CentreSamples mine_centre_samples(const LutCascade& c, const std::vector<MarkedFace>& faces,
                                  const std::vector<GrayImage>& empty, const CentreStageOptions& o, std::FILE* log);

// The eye centres (box centres) the locator reports for one face of gray photo `g`, with the face
// box `box` and orientation code `code`; `both` is false when it does not find both eyes.
struct LocatedEyes {
    bool both = false;
    double x[2] = {}, y[2] = {};
};
LocatedEyes locate_eyes(ASFL_ENGINE engine, const GrayImage& g, const FaceLabel& box, MInt32 code);

// The locator's accuracy with the stored cascade `words`, measured as eyes_quality_test measures
// it: each face turned by the four quarter turns (both centres within 10% of the inter-ocular
// distance) and tilted by ±30 degrees (roll within 5 degrees).
struct LocatorFigures {
    int faces = 0, found = 0, within = 0;  // quarter turns
    double worst = 0;                      // of the found ones, in inter-ocular distances
    int tilted = 0, rollWithin = 0, tiltedFound = 0;
    double worstRoll = 0;  // degrees
    void add(const LocatorFigures& o);
};
LocatorFigures measure_locator(const std::vector<std::uint32_t>& words, const MarkedFace& face, bool print);

}  // namespace lumelle::tools
