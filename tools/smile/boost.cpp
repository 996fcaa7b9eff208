/*
 * Trains a boosted cascade over a precomputed bin matrix. train_cascade runs the stages in order.
 * Each stage samples the negatives that the earlier stages still pass, calls boost_stage to pick
 * its weak classifiers round by round, and then sets its threshold from the sorted sums of the
 * surviving positives. boost_stage reweights its sample after every round, so each round depends
 * on the rounds before it. stage_sum is the one scorer used both to set thresholds and to filter
 * windows, and weak_schedule splits a weak-classifier budget across stages.
 */
#include "boost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace smiletools {

// Adds, for each weak classifier, the table entry at the window's bin for its feature. The 64-bit
// total leaves room for many entries of up to four times the quantum each.
std::int64_t stage_sum(const BinMatrix& bins, const TrainedStage& s, int i) {
    std::int64_t sum = 0;
    for (const TrainedWeak& w : s.weak) sum += w.table[bins.at(w.feature, i)];
    return sum;
}

std::vector<int> weak_schedule(int stages, int total) {
    std::vector<double> share(stages);
    double all = 0;
    // Each stage's share is its index plus 3, so later stages get more. Example: 3 stages and a
    // total of 20 give shares 3, 4 and 5 out of 12.
    for (int s = 0; s < stages; ++s) all += share[s] = s + 3;
    std::vector<int> n(stages);
    int used = 0;
    // Every stage gets at least one. Truncation keeps used at or below total unless that minimum
    // pushes it above. In the example the counts are 5, 6 and 8, so used is 19.
    for (int s = 0; s < stages; ++s) used += n[s] = std::max(1, static_cast<int>(total * share[s] / all));
    // Hands out the shortfall one at a time, starting from the last stage and wrapping backwards.
    // In the example n[2] becomes 9, giving 5, 6 and 9.
    for (int s = stages - 1; used < total; s = (s + stages - 1) % stages, ++used) ++n[s];
    // When the minimum of one per stage pushed used above total, takes one back from each stage
    // that still has more than one, again from the last stage backwards.
    for (int s = stages - 1; used > total; s = (s + stages - 1) % stages)
        if (n[s] > 1) {
            --n[s];
            --used;
        }
    return n;
}

namespace {

// One boosting stage on the given windows with their labels and weights. The bins of the stage's
// windows are first gathered feature by feature into one compact block, so that the rounds read
// memory in order.
std::vector<TrainedWeak> boost_stage(const BinMatrix& bins, const std::vector<int>& idx, const std::vector<int>& label,
                                     std::vector<double>& weight, const StagePlan& plan, const std::vector<int>& groups,
                                     double quantum, bool stumps, int threads) {
    std::vector<TrainedWeak> out;
    const int nf = bins.features;
    const std::size_t n = idx.size();
    // Holds the stage's bins as local[f * n + j], where j is the position in idx, so label[j] and
    // weight[j] line up with column j.
    std::vector<std::uint8_t> local(static_cast<std::size_t>(nf) * n);
    {
        std::vector<std::thread> pool;
        // Thread t copies the features f with f mod threads equal to t, so no two threads write
        // the same row.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int f = t; f < nf; f += threads) {
                    const std::uint8_t* row = &bins.bins[static_cast<std::size_t>(f) * bins.windows];
                    std::uint8_t* dst = &local[static_cast<std::size_t>(f) * n];
                    for (std::size_t j = 0; j < n; ++j) dst[j] = row[idx[j]];
                }
            });
        for (auto& th : pool) th.join();
    }
    std::vector<double> signedWeight(n);
    // A non-empty groupSchedule must hold at least plan.rounds entries. Rounds end early when no
    // feature qualifies (the break below), so out can hold fewer than plan.rounds weak
    // classifiers.
    for (int round = 0; round < plan.rounds; ++round) {
        const int group = plan.groupSchedule.empty() ? -1 : plan.groupSchedule[round];
        // Signing the current weights by label lets a single pass fill both the positive and the
        // negative histograms.
        for (std::size_t j = 0; j < n; ++j) signedWeight[j] = label[j] > 0 ? weight[j] : -weight[j];
        // Keeps one best Z, feature and split per thread. Threads only read shared data and write
        // their own slot.
        std::vector<double> bestZ(threads, std::numeric_limits<double>::max());
        std::vector<int> bestF(threads, -1), bestSplit(threads, -1);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                double wp[48], wn[48];
                for (int f = t; f < nf; f += threads) {
                    if (group >= 0 && groups[f] != group) continue;
                    std::fill(wp, wp + 48, 0.0);
                    std::fill(wn, wn + 48, 0.0);
                    const std::uint8_t* row = &local[static_cast<std::size_t>(f) * n];
                    for (std::size_t j = 0; j < n; ++j) {
                        const double w = signedWeight[j];
                        if (w > 0) wp[row[j]] += w;
                        else wn[row[j]] -= w;
                    }
                    if (stumps) {
                        double tp = 0, tn = 0;
                        for (int b = 0; b < 48; ++b) tp += wp[b], tn += wn[b];
                        double lp = 0, ln = 0;
                        // Split b puts bins 0..b on the left. Stopping at 46 keeps at least one
                        // bin on the right.
                        for (int b = 0; b < 47; ++b) {
                            lp += wp[b], ln += wn[b];
                            const double z = std::sqrt(lp * ln) + std::sqrt((tp - lp) * (tn - ln));
                            if (z < bestZ[t]) {
                                bestZ[t] = z;
                                bestF[t] = f;
                                bestSplit[t] = b;
                            }
                        }
                        continue;
                    }
                    double z = 0;
                    // The sum is smallest when each bin holds mostly one class. Bins holding (0.3,
                    // 0) and (0, 0.2) give Z = 0.
                    for (int b = 0; b < 48; ++b) z += std::sqrt(wp[b] * wn[b]);
                    if (z < bestZ[t]) {
                        bestZ[t] = z;
                        bestF[t] = f;
                    }
                }
            });
        for (auto& th : pool) th.join();
        int f = -1, split = -1;
        double z = std::numeric_limits<double>::max();
        // Picks the smallest Z, with ties going to the lower feature index. Within a thread the
        // strict < already keeps the first feature and split, so the choice does not depend on the
        // thread count.
        for (int t = 0; t < threads; ++t)
            if (bestF[t] >= 0 && (bestZ[t] < z || (bestZ[t] == z && bestF[t] < f))) {
                z = bestZ[t];
                f = bestF[t];
                split = bestSplit[t];
            }
        if (f < 0) break;
        double wp[48] = {}, wn[48] = {};
        const std::uint8_t* row = &local[static_cast<std::size_t>(f) * n];
        // Recomputes unsigned per-class bin weights, this time for the chosen feature only.
        for (std::size_t j = 0; j < n; ++j) (label[j] > 0 ? wp : wn)[row[j]] += weight[j];
        if (stumps) {  // pool each side of the split
            double sides[2][2] = {};
            // sides[0] sums bins 0..split and sides[1] sums the rest. Writing those totals back
            // into every bin makes the table two-valued.
            for (int b = 0; b < 48; ++b) sides[b > split][0] += wp[b], sides[b > split][1] += wn[b];
            for (int b = 0; b < 48; ++b) wp[b] = sides[b > split][0], wn[b] = sides[b > split][1];
        }
        TrainedWeak w;
        w.feature = f;
        w.split = split;
        // eps keeps the log finite: a bin with no weight from either class gets h = 0. With n =
        // 1000, eps is 0.00025.
        const double eps = 1.0 / (4.0 * static_cast<double>(n));
        for (int b = 0; b < 48; ++b) {
            // The clamp bounds table entries at 4 × quantum, which is 16384 with the default
            // quantum of 4096.
            w.h[b] = std::clamp(0.5 * std::log((wp[b] + eps) / (wn[b] + eps)), -4.0, 4.0);
            w.table[b] = static_cast<std::int32_t>(std::lround(w.h[b] * quantum));
        }
        double total = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Weights of windows whose bin value disagrees with their label grow. Normalising to a
            // sum of 1 keeps the next round's Z values on the same scale.
            weight[j] *= std::exp(-label[j] * w.h[row[j]]);
            total += weight[j];
        }
        for (double& x : weight) x /= total;
        out.push_back(w);
    }
    return out;
}

}  // namespace

std::vector<TrainedStage> train_cascade(const BinMatrix& bins, const std::vector<int>& pos, const std::vector<int>& neg,
                                        const std::vector<int>& groups, const CascadePlan& plan, Rng& rng, int threads,
                                        const char* name) {
    std::vector<TrainedStage> stages;
    // The windows that every stage so far has passed. Each stage's filtering below shrinks them.
    std::vector<int> alivePos = pos, aliveNeg = neg;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        std::vector<int> negUse = aliveNeg;
        // Shuffling with rng and then truncating gives a random sample of at most maxNegatives.
        std::shuffle(negUse.begin(), negUse.end(), rng.engine);
        if (static_cast<int>(negUse.size()) > plan.maxNegatives) negUse.resize(plan.maxNegatives);
        // Once the earlier stages reject every negative, a stage has nothing left to learn from:
        // it is trained on fresh negatives and lets almost every positive through.
        const bool exhausted = negUse.size() < 50;
        if (exhausted) {
            // Refills from all negatives, including those earlier stages rejected. The filtering
            // below still runs only over aliveNeg.
            negUse = neg;
            std::shuffle(negUse.begin(), negUse.end(), rng.engine);
            negUse.resize(std::min<std::size_t>(negUse.size(), plan.maxNegatives));
        }
        // Positives come first and then negatives, so labels can be set by position.
        std::vector<int> idx = alivePos;
        idx.insert(idx.end(), negUse.begin(), negUse.end());
        std::vector<int> label(idx.size(), -1);
        std::fill(label.begin(), label.begin() + alivePos.size(), 1);
        std::vector<double> weight(idx.size());
        // Each class carries half the total weight. For example, 2000 positives and 12000
        // negatives get 0.00025 and about 0.0000417 each.
        for (std::size_t j = 0; j < idx.size(); ++j)
            weight[j] = label[j] > 0 ? 0.5 / alivePos.size() : 0.5 / negUse.size();
        TrainedStage st;
        st.weak = boost_stage(bins, idx, label, weight, plan.stages[s], groups, plan.quantum, plan.stumps, threads);

        std::vector<std::int64_t> ps;
        for (int i : alivePos) ps.push_back(stage_sum(bins, st, i));
        std::sort(ps.begin(), ps.end());
        const double minHit = exhausted ? std::max(plan.minHitRate, 0.9995) : plan.minHitRate;
        // Example: with 1000 positives and minHitRate 0.995, cut is 5 and the threshold is ps[5] -
        // 1. Passing needs a sum strictly above it, so at least 995 positives pass. In an
        // exhausted stage, 0.9995 gives cut 0, and every positive passes.
        const std::size_t cut = static_cast<std::size_t>((1.0 - minHit) * ps.size());
        // With no positives the threshold is 0. The min keeps the index in range when minHit is 0.
        st.threshold = static_cast<std::int32_t>(ps.empty() ? 0 : ps[std::min(cut, ps.size() - 1)] - 1);

        std::vector<int> np, nn;
        for (int i : alivePos)
            if (stage_sum(bins, st, i) > st.threshold) np.push_back(i);
        // Filters all of aliveNeg, not just the sample, so the next stage samples from every
        // surviving negative.
        for (int i : aliveNeg)
            if (stage_sum(bins, st, i) > st.threshold) nn.push_back(i);
        std::fprintf(stderr, "%s stage %zu: %zu weak, positives %zu -> %zu, negatives %zu -> %zu\n", name, s,
                     st.weak.size(), alivePos.size(), np.size(), aliveNeg.size(), nn.size());
        alivePos = std::move(np);
        aliveNeg = std::move(nn);
        stages.push_back(std::move(st));
    }
    return stages;
}

}  // namespace smiletools
