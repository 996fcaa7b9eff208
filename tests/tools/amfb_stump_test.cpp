// The shared boosting's stump mode, as the feature detector's trainer uses it: one split per weak
// classifier, two table values, the split where the classes part.
#include "boost.h"

#include <gtest/gtest.h>

#include <set>

namespace smiletools {
namespace {

TEST(StumpBoosting, PicksTheSeparatingFeatureAndSplit) {
    Rng rng(21);
    BinMatrix bins;
    bins.features = 3;
    bins.windows = 400;
    bins.bins.resize(std::size_t(bins.features) * bins.windows);
    std::vector<int> pos, neg;
    for (int i = 0; i < bins.windows; ++i) {
        const bool positive = i % 2 == 0;
        (positive ? pos : neg).push_back(i);
        bins.bins[std::size_t(0) * bins.windows + i] = std::uint8_t(rng.below(48));             // noise
        bins.bins[std::size_t(1) * bins.windows + i] = std::uint8_t(positive ? 30 + rng.below(18) : rng.below(21));
        bins.bins[std::size_t(2) * bins.windows + i] = std::uint8_t(positive ? rng.below(40) : 8 + rng.below(40));
    }
    CascadePlan plan;
    plan.stages = {{3, {}}};
    plan.stumps = true;
    const auto stages = train_cascade(bins, pos, neg, std::vector<int>(3, 0), plan, rng, 1, "stump test");
    ASSERT_EQ(stages.size(), 1u);
    ASSERT_EQ(stages[0].weak.size(), 3u);
    const TrainedWeak& first = stages[0].weak[0];
    EXPECT_EQ(first.feature, 1);
    EXPECT_GE(first.split, 20);
    EXPECT_LE(first.split, 29);
    for (const TrainedWeak& w : stages[0].weak) {
        ASSERT_GE(w.split, 0);
        ASSERT_LT(w.split, 47);
        const std::set<std::int32_t> values(w.table.begin(), w.table.end());
        EXPECT_EQ(values.size(), 2u) << "feature " << w.feature;
        for (int b = 0; b < 48; ++b) EXPECT_EQ(w.table[std::size_t(b)], w.table[b <= w.split ? 0 : 47]);
    }
    EXPECT_LT(first.table[0], 0);   // below the split: negatives
    EXPECT_GT(first.table[47], 0);  // above: positives
    // Every positive passes the stage; the separating stump keeps the negatives out.
    int negPass = 0;
    for (int i : pos) EXPECT_GT(stage_sum(bins, stages[0], i), stages[0].threshold);
    for (int i : neg) negPass += stage_sum(bins, stages[0], i) > stages[0].threshold;
    EXPECT_EQ(negPass, 0);
}

}  // namespace
}  // namespace smiletools
