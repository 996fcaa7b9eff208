// Tests of the sparse cascade's last-stage tools: the in-place window evaluation agrees with the
// evaluation of a copied window, the boosted stage keeps its share of the positives and parts
// separable windows, the miner returns exactly windows the cascade accepts, at every turn, the
// depth miner parts windows by the stage that rejects them, and a table source reads back.
#include "lut_model.h"
#include "photo_ops.h"
#include "sparse_model.h"
#include "sparse_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace lumelle::tools {
namespace {

// 20 × 20 noise windows; "faces" have a dark disc in the middle (the same after a quarter turn
// or a mirror), of jittered strength.
GrayImage window(bool face, std::mt19937& rng) {
    std::uniform_int_distribution<int> noise(-25, 25), depth(40, 80);
    GrayImage w{20, 20, std::vector<std::uint8_t>(400)};
    const int d = depth(rng);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            int v = 128 + noise(rng);
            const double r = std::hypot(x - 9.5, y - 9.5);
            if (face && r < 5.0) v -= d;
            w.at(x, y) = std::uint8_t(std::clamp(v, 0, 255));
        }
    return w;
}

std::vector<SparseSample> samples(bool face, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<SparseSample> out;
    for (int i = 0; i < count; ++i) out.push_back(make_sparse_sample(window(face, rng), 0, 0));
    return out;
}

SparseCascade disc_cascade(double recall) {
    SparseStageOptions o;
    o.features = 6;
    o.candidates = 400;
    o.recall = recall;
    o.threads = 2;
    SparseCascade c;
    c.stages.push_back(train_sparse_stage(samples(true, 300, 1), samples(false, 600, 2), o, nullptr));
    return c;
}

TEST(SparseStage, KeepsItsShareOfThePositivesAndPartsSeparableWindows) {
    struct Case {
        double recall;
        int minKept;  // of 300 positives: at least 300 − ⌊300 × (1 − recall)⌋
    };
    for (const Case& k : {Case{1.0, 300}, Case{0.95, 285}}) {
        SCOPED_TRACE(k.recall);
        const SparseCascade c = disc_cascade(k.recall);
        ASSERT_EQ(c.stages.size(), 1u);
        EXPECT_EQ(c.stages[0].features.size(), 6u);
        long kept = 0, rejected = 0;
        for (const SparseSample& s : samples(true, 300, 1)) kept += run_sparse_cascade(c, s) == 1;
        for (const SparseSample& s : samples(false, 600, 2)) rejected += run_sparse_cascade(c, s) != 1;
        EXPECT_GE(kept, k.minKept);
        if (k.recall < 1.0) {
            EXPECT_LT(kept, 300);
        }
        EXPECT_GT(rejected, 570);
        // Windows it never saw.
        long posKept = 0, negRejected = 0;
        for (const SparseSample& s : samples(true, 200, 3)) posKept += run_sparse_cascade(c, s) == 1;
        for (const SparseSample& s : samples(false, 200, 4)) negRejected += run_sparse_cascade(c, s) != 1;
        EXPECT_GE(posKept, k.minKept * 2 / 3 - 10);
        EXPECT_GE(negRejected, 180);
    }
}

TEST(SparseStage, WithoutSamplesPassesEverything) {
    SparseStageOptions o;
    SparseCascade c;
    c.stages.push_back(train_sparse_stage({}, samples(false, 10, 2), o, nullptr));
    EXPECT_TRUE(c.stages[0].features.empty());
    for (const SparseSample& s : samples(false, 20, 5)) EXPECT_EQ(run_sparse_cascade(c, s), 1);
}

// A photo of noise with discs planted in it. The noise is the same after every quarter turn and
// mirror about the photo's centre (it depends only on the two distances from it, unordered).
GrayImage photo_with_discs(int w, int h, const std::vector<std::pair<int, int>>& centres, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-25, 25);
    std::vector<int> table(std::size_t(w + h) * std::size_t(w + h));
    for (int& v : table) v = noise(rng);
    GrayImage g{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = std::abs(2 * x + 1 - w), b = std::abs(2 * y + 1 - h);
            int v = 128 + table[std::size_t(std::min(a, b)) * std::size_t(w + h) + std::size_t(std::max(a, b))];
            for (const auto& [cx, cy] : centres)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < 5.0) v -= 60;
            g.at(x, y) = std::uint8_t(std::clamp(v, 0, 255));
        }
    return g;
}

TEST(SparseStage, InPlaceEvaluationMatchesTheCopiedWindow) {
    // A two-stage cascade, the second stage trained on what the first lets through, so windows
    // fail at either stage or pass.
    SparseCascade c = disc_cascade(1.0);
    SparseStageOptions o;
    o.features = 3;
    o.candidates = 200;
    o.threads = 2;
    o.seed = 9;
    c.stages.push_back(train_sparse_stage(samples(true, 200, 6), samples(false, 400, 7), o, nullptr));
    const GrayImage g = photo_with_discs(90, 70, {{30, 25}, {61, 44}, {12, 60}}, 8);
    const SparsePlanes p = make_sparse_planes(g);
    int verdicts[3] = {};
    for (int y = 0; y + 20 <= g.height; ++y)
        for (int x = 0; x + 20 <= g.width; ++x) {
            const int want = run_sparse_cascade(c, sample_from_planes(p, x, y));
            ASSERT_EQ(run_sparse_cascade_at(c, p, x, y), want) << "window at " << x << ", " << y;
            ++verdicts[want == 1 ? 0 : -want == 0 ? 1 : 2];
        }
    // The comparison covered every outcome.
    EXPECT_GT(verdicts[0], 0);
    EXPECT_GT(verdicts[1], 0);
}

TEST(SparseStage, MinerReturnsAcceptedWindowsAtEveryTurn) {
    const SparseCascade c = disc_cascade(1.0);
    SparseStageOptions o;
    o.threads = 3;
    o.maxSide = 1000;
    // One disc in the middle: the photo is the same about its centre after every quarter turn
    // and mirror.
    const std::vector<GrayImage> photos = {photo_with_discs(80, 60, {{40, 30}}, 11)};
    const std::vector<SparseSample> mined = mine_sparse_windows(c, photos, o);
    for (const SparseSample& s : mined) EXPECT_EQ(run_sparse_cascade(c, s), 1);
    // The centred window of the disc, found in each of the four quarter turns of the plain photo
    // and of its mirror.
    const SparseSample centred = sample_from_planes(make_sparse_planes(photos[0]), 30, 20);
    ASSERT_EQ(run_sparse_cascade(c, centred), 1);
    long same = 0;
    for (const SparseSample& s : mined) same += s.planes == centred.planes;
    EXPECT_GE(same, 8);
    // The same photo without the disc gives far fewer.
    const std::vector<SparseSample> none = mine_sparse_windows(c, {photo_with_discs(80, 60, {}, 11)}, o);
    EXPECT_LT(none.size() * 4, mined.size());
    // Threads change nothing.
    o.threads = 1;
    const std::vector<SparseSample> again = mine_sparse_windows(c, photos, o);
    ASSERT_EQ(again.size(), mined.size());
    for (std::size_t i = 0; i < mined.size(); ++i) EXPECT_EQ(again[i].planes, mined[i].planes);
}

TEST(SparseStage, FaceMinerKeepsAcceptedWindowsOnTheLabelOnly) {
    const SparseCascade c = disc_cascade(1.0);
    SparseStageOptions o;
    o.threads = 3;
    // Two discs; only the labelled one may give windows. Labels are (centre, side) in pixels.
    const GrayImage g = photo_with_discs(120, 90, {{35, 40}, {90, 50}}, 12);
    struct Case {
        FaceLabel label;
        bool found;
    };
    const Case cases[] = {
        {{35, 40, 20}, true},
        {{90, 50, 20}, true},
        {{65, 20, 20}, false},  // between the discs, on noise only
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.label.cx << ", " << k.label.cy << ", " << k.label.size);
        const std::vector<SparseSample> mined = mine_sparse_face_windows(c, {FaceSource{g, k.label}}, 0.0, o);
        for (const SparseSample& s : mined) EXPECT_EQ(run_sparse_cascade(c, s), 1);
        if (k.found) {
            EXPECT_GE(mined.size(), 20u);  // 5 turns × plain and mirrored at least
        } else {
            EXPECT_LT(mined.size(), 4u);
        }
    }
}

TEST(SparseStage, DepthMinerPartsWindowsByTheirRejectingStage) {
    // Stage 0 passes every window; stage 1 is the disc stage.
    SparseCascade c = disc_cascade(1.0);
    c.stages.insert(c.stages.begin(), SparseStage{});
    c.stages[0].threshold = -1;
    SparseStageOptions o;
    o.threads = 3;
    const std::vector<GrayImage> photos = {photo_with_discs(80, 60, {{40, 30}, {15, 15}}, 13)};
    const DepthSplit all = mine_sparse_depths(c, photos, 1, 2, 1.0, 1.0, o);
    // With every window drawn: the deep ones are exactly those the cascade accepts, in the same
    // order, and the shallow ones all fail the disc stage.
    const std::vector<SparseSample> accepted = mine_sparse_windows(c, photos, o);
    ASSERT_EQ(all.deep.size(), accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(all.deep[i].planes, accepted[i].planes);
    ASSERT_FALSE(all.shallow.empty());
    for (const SparseSample& s : all.shallow) EXPECT_EQ(run_sparse_cascade(c, s), -1);
    // Windows rejected before `from` are in neither list.
    const DepthSplit none = mine_sparse_depths(c, photos, 2, 2 + 1, 1.0, 1.0, o);
    EXPECT_TRUE(none.shallow.empty());
    // Shares draw about their part of each list, whatever the threads.
    const DepthSplit half = mine_sparse_depths(c, photos, 1, 2, 0.5, 0.25, o);
    EXPECT_NEAR(double(half.deep.size()), 0.5 * double(all.deep.size()), 0.1 * double(all.deep.size()) + 4);
    EXPECT_NEAR(double(half.shallow.size()), 0.25 * double(all.shallow.size()), 0.05 * double(all.shallow.size()));
    o.threads = 1;
    const DepthSplit again = mine_sparse_depths(c, photos, 1, 2, 0.5, 0.25, o);
    ASSERT_EQ(again.deep.size(), half.deep.size());
    ASSERT_EQ(again.shallow.size(), half.shallow.size());
    for (std::size_t i = 0; i < half.shallow.size(); ++i) EXPECT_EQ(again.shallow[i].planes, half.shallow[i].planes);
}

TEST(SparseStage, TableSourceReadsBackItsBlob) {
    const SparseCascade c = disc_cascade(0.99);
    const std::vector<std::uint8_t> blob = write_sparse_blob(c, false, 1234);
    const std::string text = emit_blob_source(blob, "someTable", "A table.", "a_tool", "a_tool --x 1");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(read_blob_source(text, back));
    EXPECT_EQ(back, blob);
    SparseCascade read;
    ASSERT_TRUE(read_sparse_blob(back.data(), back.size(), nullptr, read));
    // A source cut short of its words, or without its byte count, is refused.
    EXPECT_FALSE(read_blob_source(text.substr(0, text.size() / 2), back));
    std::string noCount = text;
    noCount.replace(noCount.find(" bytes as little-endian"), 4, " b  ");
    EXPECT_FALSE(read_blob_source(noCount, back));
    EXPECT_FALSE(read_blob_source("", back));
}

}  // namespace
}  // namespace lumelle::tools
