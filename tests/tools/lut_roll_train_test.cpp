// Tests of the turned view's look-up-table trainer: the mirror of boosted tables (the view turned
// the other way), and the teacher's windows cut in the turn the detector's ±30 degree views use.
#include "lut_model.h"
#include "lut_roll_train.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace lumelle::tools {
namespace {

// Noise with a dark blob left of centre and a light one at the lower right, so that left-right
// features see something the mirror turns round.
GrayImage lopsided_window(std::mt19937& rng) {
    std::uniform_int_distribution<int> noise(-40, 40), at(3, 7);
    GrayImage w{20, 20, std::vector<std::uint8_t>(400)};
    const int bx = at(rng), by = at(rng);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            int v = 128 + noise(rng);
            if (std::abs(x - bx) < 3 && std::abs(y - by) < 3) v -= 60;
            if (x > 12 && y > 12) v += 40;
            w.at(x, y) = std::uint8_t(std::clamp(v, 0, 255));
        }
    return w;
}

// A boosted feature's bin words (k below the stump's 8192) spread over the values `ws` give it,
// with a table that differs from bin to bin.
LutFeature boosted(int kind, const std::array<LutRect, 3>& rects, const std::vector<GrayImage>& ws, std::mt19937& rng) {
    LutFeature f;
    f.kind = kind;
    f.rects = rects;
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    const LutCascade shape;
    for (const GrayImage& w : ws) {
        const Integrals ii = make_integrals(w);
        const std::int64_t u = lut_feature_value(f, ii, 0, 0) * lut_window_inverse_deviation(shape, ii, 0, 0);
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    f.k = std::int32_t(std::clamp<std::int64_t>((std::int64_t(kLutBins) << 21) / std::max<std::int64_t>((hi - lo) >> 14, 1), 1, 8191));
    f.x0 = std::int32_t(8192 + lo);
    std::uniform_int_distribution<int> value(-3000, 3000);
    for (auto& t : f.table) t = std::int16_t(value(rng));
    return f;
}

TEST(LutRollTrain, MirrorReadsBoostedTablesOnTheMirroredWindowAlike) {
    std::mt19937 rng(21);
    std::vector<GrayImage> ws;
    for (int i = 0; i < 400; ++i) ws.push_back(lopsided_window(rng));
    LutCascade c;
    c.stages.resize(1);
    auto& fs = c.stages[0].features;
    fs.push_back(boosted(0, {{{2, 3, 12, 9}, {2, 3, 6, 9}, {}}}, ws, rng));
    fs.push_back(boosted(4, {{{1, 2, 14, 12}, {1, 2, 7, 6}, {8, 8, 7, 6}}}, ws, rng));
    fs.push_back(boosted(1, {{{3, 1, 11, 14}, {3, 1, 11, 7}, {}}}, ws, rng));
    fs.push_back(boosted(2, {{{0, 4, 18, 6}, {6, 4, 6, 6}, {}}}, ws, rng));
    c.stages[0].threshold = 0;
    ASSERT_EQ(validate_lut_cascade(c), "");
    const LutCascade m = mirror_lut_cascade(c);
    ASSERT_EQ(validate_lut_cascade(m), "");
    long same = 0, pairs = 0, sameDecision = 0;
    for (const GrayImage& w : ws) {
        const Integrals ii = make_integrals(w), mi = make_integrals(mirror(w));
        const std::int32_t inv = lut_window_inverse_deviation(c, ii, 0, 0), minv = lut_window_inverse_deviation(c, mi, 0, 0);
        ASSERT_EQ(inv, minv);
        for (std::size_t j = 0; j < fs.size(); ++j) {
            const LutFeature& f = fs[j];
            const LutFeature& g = m.stages[0].features[j];
            const int b = lut_bin(std::int32_t(lut_feature_value(f, ii, 0, 0)), inv, f.x0, f.k);
            const int mb = lut_bin(std::int32_t(lut_feature_value(g, mi, 0, 0)), minv, g.x0, g.k);
            same += f.table[std::size_t(b)] == g.table[std::size_t(mb)];
            ++pairs;
        }
        sameDecision += run_lut_cascade(c, ii, 0, 0) == run_lut_cascade(m, mi, 0, 0);
    }
    // Only a value within one step of a bin's edge may read the neighbouring bin.
    EXPECT_GE(same, pairs * 99 / 100);
    EXPECT_GE(sameDecision, 396);
    // The kinds the mirror leaves alone keep their bin words; 0 and 4 move theirs.
    EXPECT_EQ(m.stages[0].features[2].x0, fs[2].x0);
    EXPECT_NE(m.stages[0].features[0].x0, fs[0].x0);
}

// The windows the trainer calls the view's faces show them turned as the detector's +30 degree
// candidate table expects (counter-clockwise on screen), and the teacher judges them turned back.
TEST(LutRollTrain, FaceWindowsTurnAsTheCandidateTableOfTheView) {
    HaarCascade teacher;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", teacher, error))
        << error;
    std::vector<FaceSource> faces;
    ASSERT_TRUE(load_faces(test::testDataDir() + "/faces/checkset.txt", faces));
    faces.resize(3);
    SparseCascade roll30;
    const auto& blob = detect::tables::afSmallFaceSparseModelTableRoll30;
    ASSERT_TRUE(read_sparse_blob(blob.data, blob.size, nullptr, roll30));
    RollTrainOptions o;
    o.windowsPerFace = 800;
    o.rollJitter = 5;
    o.otherShare = 0;
    o.threads = 2;
    auto accepted = [&](const std::vector<GrayImage>& ws) {
        long n = 0;
        for (const GrayImage& w : ws) n += run_sparse_cascade(roll30, make_sparse_sample(w, 0, 0)) == 1;
        return n;
    };
    auto teacherAccepts = [&](const std::vector<GrayImage>& ws) {
        long n = 0;
        for (const GrayImage& w : ws) n += run_float_cascade(teacher, make_integrals(w), 0, 0) == 1;
        return n;
    };
    const RollWindows plus = roll_face_windows(teacher, faces, o, 1);
    o.roll = -30;
    const RollWindows minus = roll_face_windows(teacher, faces, o, 1);
    o.roll = 0;
    const RollWindows upright = roll_face_windows(teacher, faces, o, 1);
    ASSERT_GE(plus.positives.size(), 100u);
    ASSERT_GE(minus.positives.size(), 100u);
    ASSERT_GE(upright.positives.size(), 100u);
    EXPECT_EQ(plus.tried, 3 * 800);
    // As they stand, the upright faces are the teacher's own; the turned ones mostly not.
    EXPECT_EQ(teacherAccepts(upright.positives), long(upright.positives.size()));
    EXPECT_LT(teacherAccepts(plus.positives) * 5, long(plus.positives.size()));
    // The +30 candidate table takes the +30 windows far more often than the −30 ones.
    const double p = double(accepted(plus.positives)) / double(plus.positives.size());
    const double m = double(accepted(minus.positives)) / double(minus.positives.size());
    EXPECT_GT(p, 0.2);
    EXPECT_GT(p, 3 * m);
}

}  // namespace
}  // namespace lumelle::tools
