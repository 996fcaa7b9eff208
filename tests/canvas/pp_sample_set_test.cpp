#include "canvas/pp_sample_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace {

TEST(PPSampleSet, CacheGivesOneObjectPerKey) {
    const PPSampleSet* a = PPSampleSet::sampleSetWithCount(32, "bestCandidate", "box");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(PPSampleSet::sampleSetWithCount(32, "bestCandidate", "box"), a);
    const PPSampleSet* b = PPSampleSet::sampleSetWithCount(16, "bestCandidate", "box");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->count(), 16);
    EXPECT_NE(PPSampleSet::sampleSetWithCount(32, "bestCandidate", "sinc"), a);
    EXPECT_EQ(PPSampleSet::sampleSetWithCount(32, "jitter", "box"), nullptr);
    EXPECT_EQ(PPSampleSet::sampleSetWithCount(32, "nRooks", "gauss"), nullptr);
    EXPECT_EQ(PPSampleSet::sampleSetWithCount(0, "nRooks", "box"), nullptr);
}

TEST(PPSampleSet, OffsetsLieInThePixel) {
    for (const char* distribution : {"bestCandidate", "nRooks"})
        for (MInt32 count : {1, 7, 32, 100}) {
            const PPSampleSet* set = PPSampleSet::sampleSetWithCount(count, distribution, "box");
            ASSERT_NE(set, nullptr);
            ASSERT_EQ(set->count(), count);
            for (const PP_SamplePoint& s : set->samples()) {
                EXPECT_GE(s.x, -0.5f) << distribution << " " << count;
                EXPECT_LT(s.x, 0.5f) << distribution << " " << count;
                EXPECT_GE(s.y, -0.5f) << distribution << " " << count;
                EXPECT_LT(s.y, 0.5f) << distribution << " " << count;
                EXPECT_EQ(s.weight, 1.0f);  // the box weighs every offset inside the pixel 1
            }
        }
}

TEST(PPSampleSet, NRooksHoldsOneSamplePerRowAndColumn) {
    const PPSampleSet* set = PPSampleSet::sampleSetWithCount(32, "nRooks", "box");
    ASSERT_NE(set, nullptr);
    std::set<int> columns, rows;
    for (const PP_SamplePoint& s : set->samples()) {
        columns.insert(int(std::floor((s.x + 0.5f) * 32)));
        rows.insert(int(std::floor((s.y + 0.5f) * 32)));
    }
    EXPECT_EQ(columns.size(), 32u);
    EXPECT_EQ(rows.size(), 32u);
    // The columns were shuffled: the samples do not all lie on the diagonal.
    int onDiagonal = 0;
    for (const PP_SamplePoint& s : set->samples())
        onDiagonal += int(std::floor((s.x + 0.5f) * 32)) == int(std::floor((s.y + 0.5f) * 32));
    EXPECT_LT(onDiagonal, 32);
}

TEST(PPSampleSet, BestCandidateSpreadsTheSamples) {
    // 32 random points in a unit square come within 0.02 of each other almost always; the best
    // of 100 candidates keeps every pair well apart.
    const PPSampleSet* set = PPSampleSet::sampleSetWithCount(32, "bestCandidate", "box");
    ASSERT_NE(set, nullptr);
    const auto s = set->samples();
    float nearest = 1;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t j = i + 1; j < s.size(); ++j)
            nearest = std::min(nearest, std::hypot(s[i].x - s[j].x, s[i].y - s[j].y));
    EXPECT_GT(nearest, 0.08f);
}

TEST(PPSampleSet, SincIsFiniteOnTheAxesAndSortedAscending) {
    constexpr float pi = std::numbers::pi_v<float>;
    const struct {
        float x, y, want;
    } cases[] = {
        {0, 0, pi * pi},
        {0, 0.25f, pi * 2},  // sin(pi / 2) / 0.5 = 2
        {0.25f, 0, 2 * pi},
        {0.25f, 0.25f, 4},
        {-0.25f, 0.25f, 4},  // the filter is even on each axis
        {0.5f, 0.1f, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(PP_SincFilter(c.x, c.y), c.want, 1e-4) << c.x << " " << c.y;

    const PPSampleSet* set = PPSampleSet::sampleSetWithCount(32, "nRooks", "sinc");
    ASSERT_NE(set, nullptr);
    const auto s = set->samples();
    for (std::size_t i = 0; i < s.size(); ++i) {
        ASSERT_TRUE(std::isfinite(s[i].weight));
        if (i > 0) {
            EXPECT_LE(s[i - 1].weight, s[i].weight) << i;
        }
    }
}

// A set with chosen samples, to sort.
struct ChosenSamples : PPSampleSet {
    explicit ChosenSamples(std::vector<PP_SamplePoint> points) : PPSampleSet(MInt32(points.size())) { samples_ = std::move(points); }
};

TEST(PPSampleSet, SortIsAscendingAndKeepsEqualWeightsInOrder) {
    // Many equal weights: a comparison that never reports equality is not a strict weak order,
    // which std::sort may punish by reading past the array.
    std::vector<PP_SamplePoint> points;
    for (int i = 0; i < 200; ++i) points.push_back({float(i) / 1000, 0, float(i % 3)});
    ChosenSamples set(points);
    set.sortByWeight();
    const auto sorted = set.samples();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1].weight, sorted[i].weight) << i;
        if (sorted[i - 1].weight == sorted[i].weight) {
            EXPECT_LT(sorted[i - 1].x, sorted[i].x) << i;  // the order they came in
        }
    }
}

TEST(PPSampleSet, PassAlphasAverageThePasses) {
    const std::vector<PP_SamplePoint> four(4, PP_SamplePoint{0, 0, 1});
    const auto single = PP_SamplePasses(four, 1);
    ASSERT_EQ(single.size(), 4u);
    const float want[] = {1, 1.0f / 2, 1.0f / 3, 1.0f / 4};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(single[i].alpha, want[i]) << i;

    // 32 samples over 8 units: 4 passes, each unit mixed in by 1 / (its place in the pass).
    const PPSampleSet* set = PPSampleSet::sampleSetWithCount(32, "bestCandidate", "box");
    const auto grouped = PP_SamplePasses(set->samples(), 8);
    ASSERT_EQ(grouped.size(), 4u);
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(grouped[p].first, MInt32(p * 8));
        EXPECT_EQ(grouped[p].count, 8);
        EXPECT_FLOAT_EQ(grouped[p].alpha, want[p]);
        for (std::size_t u = 0; u < 8; ++u) EXPECT_FLOAT_EQ(grouped[p].unitAlphas[u], 1.0f / float(u + 1));
    }
    // Unequal weights: the blended result is the weighted mean. Two passes of (1, 3) and (2),
    // blended with alpha 2/6 over the first pass, weigh the samples 1:3:2.
    const std::vector<PP_SamplePoint> uneven{{0, 0, 1}, {0, 0, 3}, {0, 0, 2}};
    const auto passes = PP_SamplePasses(uneven, 2);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[1].count, 1);
    const float v[3] = {10, 20, 40};
    const float pass0 = v[0] * (1 - passes[0].unitAlphas[1]) + v[1] * passes[0].unitAlphas[1];
    const float blended = pass0 * (1 - passes[1].alpha) + v[2] * passes[1].alpha;
    EXPECT_FLOAT_EQ(blended, (1 * 10 + 3 * 20 + 2 * 40) / 6.0f);
    // Zero weights add nothing rather than dividing by zero.
    const std::vector<PP_SamplePoint> zero(3, PP_SamplePoint{0, 0, 0});
    for (const PPSamplePass& p : PP_SamplePasses(zero, 2)) EXPECT_EQ(p.alpha, 0.0f);
}

}  // namespace
