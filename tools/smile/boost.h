// Real AdaBoost over binned features: each weak classifier is one feature with a 48-entry table
// of half log-odds, chosen by the smallest Z = sum over bins of sqrt(W+ x W-). With stumps the
// table holds two values only, one for the bins up to a split and one above it, the split and
// feature chosen by the smallest Z of the two sides.
#pragma once

#include "feature_pool.h"

#include <array>
#include <cstdint>
#include <vector>

namespace smiletools {

struct TrainedWeak {
    int feature = 0;
    int split = -1;                        // stumps: bins 0..split read h[0], the rest h[47]
    std::array<std::int32_t, 48> table{};  // quantised
    std::array<double, 48> h{};            // before quantisation
};

struct TrainedStage {
    std::vector<TrainedWeak> weak;
    std::int32_t threshold = 0;  // the stage passes when its sum is above
};

struct StagePlan {
    int rounds = 10;
    std::vector<int> groupSchedule;  // when given: the feature group each round must draw from
};

struct CascadePlan {
    std::vector<StagePlan> stages;
    double minHitRate = 0.995;  // positives (still in the cascade) each stage lets through
    int maxNegatives = 12000;   // negatives per stage, drawn from those the stages before passed
    double quantum = 4096;      // table value of a half log-odds of 1
    bool stumps = false;        // two-valued tables (see TrainedWeak::split)
};

// Trains a cascade on windows `pos` (label +1) and `neg` (label -1), indices into `bins`.
// `groups` gives each feature's group (for schedules). Prints progress to stderr.
std::vector<TrainedStage> train_cascade(const BinMatrix& bins, const std::vector<int>& pos, const std::vector<int>& neg,
                                        const std::vector<int>& groups, const CascadePlan& plan, Rng& rng, int threads,
                                        const char* name);

// Sum of a stage's quantised tables on window i.
std::int64_t stage_sum(const BinMatrix& bins, const TrainedStage& s, int i);

// Stage weak counts that add up to `total` over `stages`, growing with the stage number.
std::vector<int> weak_schedule(int stages, int total);

}  // namespace smiletools
