// Tests of the extra-stage trainer: a boosted stage keeps every positive and rejects separable
// negatives, and the detector evaluates the trained stage (its bin words spread over the data,
// not at a stump edge) exactly as the trainer's fixed-point model does.
#include "lut_model.h"
#include "lut_stage_train.h"

#include "detect/integral.h"
#include "detect/lut_haar.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumelle::tools {
namespace {

// 20 × 20 noise windows; "faces" have a darker band across their upper half (the eyes) and a
// lighter one below it, at a jittered height and strength.
std::vector<GrayImage> windows(bool face, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-30, 30), shift(-1, 1), depth(25, 60);
    std::vector<GrayImage> out;
    for (int i = 0; i < count; ++i) {
        GrayImage w{20, 20, std::vector<std::uint8_t>(400)};
        const int band = 6 + shift(rng), d = depth(rng);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                int v = 128 + noise(rng);
                if (face && y >= band && y < band + 3) v -= d;
                if (face && y >= band + 3 && y < band + 6) v += d / 2;
                w.at(x, y) = std::uint8_t(std::clamp(v, 0, 255));
            }
        out.push_back(std::move(w));
    }
    return out;
}

TEST(LutStageTrain, KeepsEveryPositiveAndRejectsSeparableNegatives) {
    LutCascade c;
    const auto pos = windows(true, 300, 1), neg = windows(false, 600, 2);
    LutStageTrainOptions o;
    o.features = 4;
    o.candidates = 400;
    c.stages.push_back(train_lut_stage(c, pos, neg, o, nullptr));
    ASSERT_EQ(validate_lut_cascade(c), "");
    ASSERT_EQ(c.stages[0].features.size(), 4u);
    for (const GrayImage& w : pos) EXPECT_EQ(run_lut_cascade(c, make_integrals(w), 0, 0), 1);
    long rejected = 0;
    for (const GrayImage& w : neg) rejected += run_lut_cascade(c, make_integrals(w), 0, 0) != 1;
    EXPECT_GT(rejected, 570);
    // Held-out windows of both kinds: the stage generalises, not just remembers.
    long posKept = 0, negRejected = 0;
    for (const GrayImage& w : windows(true, 200, 3)) posKept += run_lut_cascade(c, make_integrals(w), 0, 0) == 1;
    for (const GrayImage& w : windows(false, 200, 4)) negRejected += run_lut_cascade(c, make_integrals(w), 0, 0) != 1;
    EXPECT_GE(posKept, 190);
    EXPECT_GE(negRejected, 180);
}

// Each trained table spreads the samples' values over its 48 bins (1% .. 99% of them from the
// first bin to the last), rather than piling them into one end bin.
TEST(LutStageTrain, BinWordsSpreadTheSamplesOverTheBins) {
    LutCascade c;
    const auto pos = windows(true, 300, 7), neg = windows(false, 600, 8);
    LutStageTrainOptions o;
    o.features = 5;
    o.candidates = 200;
    c.stages.push_back(train_lut_stage(c, pos, neg, o, nullptr));
    for (const LutFeature& f : c.stages[0].features) {
        int count[kLutBins] = {};
        for (const auto* set : {&pos, &neg})
            for (const GrayImage& w : *set) {
                const Integrals ii = make_integrals(w);
                const std::int64_t v = lut_feature_value(f, ii, 0, 0);
                ++count[lut_bin(std::int32_t(v), lut_window_inverse_deviation(c, ii, 0, 0), f.x0, f.k)];
            }
        int used = 0;
        for (int n : count) used += n > 0;
        EXPECT_LE(count[0], 27) << "kind " << f.kind;  // 900 samples: about 1% below the range, a few more
        EXPECT_LE(count[kLutBins - 1], 27) << "kind " << f.kind;
        EXPECT_GE(used, 24) << "kind " << f.kind;
    }
}

TEST(LutStageTrain, DetectorEvaluatesTheTrainedStageAsModelled) {
    LutCascade c;
    const auto pos = windows(true, 200, 5), neg = windows(false, 400, 6);
    LutStageTrainOptions o;
    o.features = 6;
    o.candidates = 300;
    c.stages.push_back(train_lut_stage(c, pos, neg, o, nullptr));
    const auto plain = write_lut_blob(c, false, 0);
    const auto blob = write_lut_blob(c, false, std::uint32_t(plain.size()));
    detect::LutCascade* table = detect::fpaf_LoadLUTHidCascade(nullptr, nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(table, nullptr);
    // A strip of windows side by side, scanned at every offset, so windows straddle two samples.
    std::vector<GrayImage> all(pos.begin(), pos.begin() + 60);
    all.insert(all.end(), neg.begin(), neg.begin() + 60);
    GrayImage strip{20 * int(all.size()), 20, std::vector<std::uint8_t>(all.size() * 400)};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) strip.at(int(i) * 20 + x, y) = all[i].at(x, y);
    const int pitch = strip.width + 1;
    std::vector<MInt32> sum(std::size_t(pitch) * 21);
    std::vector<MUInt32> sq(sum.size());
    detect::integral32({strip.pixels.data(), strip.width, strip.height, strip.width}, sum.data(), pitch, sq.data(), pitch);
    detect::fpaf_afInitialCascade(table, sum.data(), pitch, sq.data(), pitch);
    detect::afSetImagesForHaarClassifierCascade(table, 1.0);
    const Integrals ii = make_integrals(strip);
    long same = 0, accepted = 0;
    for (int x = 0; x + 20 <= strip.width; ++x) {
        MInt32 score = 0;
        const MInt32 got = detect::afRunLUTHaarClassifierCascade(table, x, 0, 1, 4, &score);
        const int want = run_lut_cascade(c, ii, x, 0);
        same += (got == 1) == (want == 1);
        accepted += got == 1;
    }
    EXPECT_EQ(same, strip.width - 19);
    EXPECT_GE(accepted, 60);  // the face windows at their own offsets at least
    detect::fpaf_ReleaseLUTHidCascade(nullptr, &table);
}

}  // namespace
}  // namespace lumelle::tools
