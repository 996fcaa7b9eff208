#include "sparse_convert.h"

#include "float_cascade.h"
#include "haar_convert.h"
#include "lut_stump.h"
#include "sparse_stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>

namespace lumelle::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Part {
    LutRect r;
    int copies;  // how often its points count (2 for a middle third)
};

// A rectangle of the source window in our window's pixels: the source window is `frame` of ours,
// centred (whole pixels stay whole at frame 1).
struct FrameRect {
    double x, y, w, h;
};

FrameRect in_frame(const LutRect& r, double frame) {
    const double c = kWindow / 2.0;
    return {c + frame * (r.x - c), c + frame * (r.y - c), frame * r.w, frame * r.h};
}

// Up to `budget` blocks of one size spread evenly over the rectangle, turned about the window's
// centre. `b` is the block side, shared by all parts of a feature.
void sample_rect(const FrameRect& r, int b, int gx, int gy, double roll, int copies, std::vector<SparsePoint>& out) {
    const double a = roll * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    const int s = b == 8 ? 3 : b == 4 ? 2 : b == 2 ? 1 : 0;
    for (int j = 0; j < gy; ++j)
        for (int i = 0; i < gx; ++i) {
            const double x = r.x + (gx > 1 ? double(i) * (r.w - b) / (gx - 1) : (r.w - b) / 2.0);
            const double y = r.y + (gy > 1 ? double(j) * (r.h - b) / (gy - 1) : (r.h - b) / 2.0);
            // Centre of the block, turned counter-clockwise on screen (y down) about (10, 10).
            const double dx = x + b / 2.0 - kWindow / 2.0, dy = y + b / 2.0 - kWindow / 2.0;
            const double tx = kWindow / 2.0 + ca * dx + sa * dy - b / 2.0, ty = kWindow / 2.0 - sa * dx + ca * dy - b / 2.0;
            SparsePoint p;
            p.s = s;
            p.x = std::clamp(int(std::lround(tx)), 0, kWindow - b);
            p.y = std::clamp(int(std::lround(ty)), 0, kWindow - b);
            for (int c = 0; c < copies; ++c) out.push_back(p);
        }
}

// Grid of blocks for a part of w × h: the largest block that fits, and as many blocks along each
// side as the budget allows (at most enough to cover it).
void choose_grid(double w, double h, int budget, int& b, int& gx, int& gy) {
    b = 1;
    while (b * 2 <= std::min({w, h, 8.0})) b *= 2;
    const int nx = int(std::ceil(w / b)), ny = int(std::ceil(h / b));
    gx = nx, gy = ny;
    while (gx * gy > budget) {
        // Drop a column or a row from the side with more blocks per unit of its length.
        if (double(gx) / w >= double(gy) / h && gx > 1) --gx;
        else if (gy > 1) --gy;
        else --gx;
    }
}

// u = V × inv of a feature on a sample, as the detector forms it.
std::int32_t feature_u(const SparseFeature& f, const SparseSample& s) {
    return std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(sparse_value(f, s)) * s.inv)));
}

// Bins for a stump's soft table: bin 24 starts at the refitted edge T, and the 48 bins span the
// values of u on either side of it where the windows fitted on still disagree with the edge (95% of
// them), at least 1/64 deviation per bin (k at most 8192, so no product wraps for |u| < 2^31). Each
// bin holds the mean source leaf of its windows, drawn towards the stump's own leaf on its side
// where a bin holds few. Returns the bins of the fitted windows; `f` keeps its stump when the bin
// words would not fit.
std::vector<std::uint8_t> fit_soft_bins(SparseFeature& f, std::int64_t T, bool leftBelow, const HaarStump& st,
                                        const std::vector<SparseSample>& samples, const std::vector<std::size_t>& fit,
                                        const std::vector<double>& leaves, double Q) {
    const double leftLeaf = st.left, rightLeaf = st.right;
    std::vector<double> doubt;
    for (std::size_t j = 0; j < fit.size(); ++j) {
        const double u = double(feature_u(f, samples[fit[j]]));
        const bool isLeft = leaves[j] == leftLeaf;
        if (isLeft != (leftBelow == (u < double(T)))) doubt.push_back(std::fabs(u - double(T)));
    }
    double h = 24.0 * 0x1.0p22;
    if (!doubt.empty()) {
        std::nth_element(doubt.begin(), doubt.begin() + std::ptrdiff_t(double(doubt.size() - 1) * 0.95), doubt.end());
        h = std::max(h, 1.25 * doubt[std::size_t(double(doubt.size() - 1) * 0.95)]);
    }
    const std::int64_t k = std::clamp<std::int64_t>(std::llround(24.0 * 0x1.0p35 / h), 1, 8192);
    const std::int64_t w0 = std::llround(23.5 * 0x1.0p35 / double(k)) - T;
    std::vector<std::uint8_t> bins(fit.size());
    if (w0 < -(std::int64_t(1) << 30) || w0 > (std::int64_t(1) << 30)) {
        for (std::size_t j = 0; j < fit.size(); ++j)
            bins[j] = std::uint8_t(sparse_bin(sparse_value(f, samples[fit[j]]), samples[fit[j]].inv, f.w0, f.k));
        return bins;
    }
    f.w0 = std::int32_t(w0);
    f.k = std::int32_t(k);
    std::array<double, 48> sum{}, n{};
    for (std::size_t j = 0; j < fit.size(); ++j) {
        bins[j] = std::uint8_t(sparse_bin(sparse_value(f, samples[fit[j]]), samples[fit[j]].inv, f.w0, f.k));
        sum[bins[j]] += leaves[j];
        n[bins[j]] += 1;
    }
    constexpr double kPrior = 4;  // windows' worth of the stump's own leaf in every bin
    for (int b = 0; b < 48; ++b) {
        const double stump = (b < 24) == leftBelow ? leftLeaf : rightLeaf;
        const double v = (sum[std::size_t(b)] + kPrior * stump) / (n[std::size_t(b)] + kPrior);
        f.table[std::size_t(b)] = std::int16_t(std::clamp<long>(std::lround(v * Q), -32767, 32767));
    }
    return bins;
}

// Backfitting: each feature's table in turn becomes the mean, per bin, of the source's stage sum
// less what the stage's other tables give, over the fitted windows (drawn towards its table so
// far where a bin holds few).
void backfit_stage(SparseStage& stage, const std::vector<std::vector<std::uint8_t>>& bins,
                   const std::vector<double>& target, int rounds, double Q) {
    if (bins.empty() || rounds <= 0) return;
    const std::size_t n = bins[0].size(), nf = stage.features.size();
    std::vector<std::array<double, 48>> tab(nf);
    std::vector<double> pred(n, 0.0);
    for (std::size_t f = 0; f < nf; ++f)
        for (int b = 0; b < 48; ++b) tab[f][std::size_t(b)] = double(stage.features[f].table[std::size_t(b)]) / Q;
    for (std::size_t f = 0; f < nf; ++f)
        for (std::size_t j = 0; j < n; ++j) pred[j] += tab[f][bins[f][j]];
    constexpr double kPrior = 4;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t f = 0; f < nf; ++f) {
            std::array<double, 48> sum{}, cnt{};
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint8_t b = bins[f][j];
                sum[b] += target[j] - pred[j] + tab[f][b];
                cnt[b] += 1;
            }
            std::array<double, 48> next{};
            for (std::size_t b = 0; b < 48; ++b) next[b] = (sum[b] + kPrior * tab[f][b]) / (cnt[b] + kPrior);
            for (std::size_t j = 0; j < n; ++j) pred[j] += next[bins[f][j]] - tab[f][bins[f][j]];
            tab[f] = next;
        }
    for (std::size_t f = 0; f < nf; ++f)
        for (std::size_t b = 0; b < 48; ++b)
            stage.features[f].table[b] = std::int16_t(std::clamp<long>(std::lround(tab[f][b] * Q), -32767, 32767));
}

}  // namespace

bool sparse_points_of(const HaarFeature& hf, double roll, SparseFeature& out, double frame) {
    LutFeature lf;
    int sign = 0;
    if (!map_haar_feature(hf, lf, sign)) return false;
    const LutRect& a = lf.rects[0];
    std::vector<Part> plus, minus;
    int budget = 2;
    switch (lf.kind) {
        case 0: plus = {{{a.x, a.y, a.w / 2, a.h}, 1}}; minus = {{{a.x + a.w / 2, a.y, a.w / 2, a.h}, 1}}; budget = 4; break;
        case 1: plus = {{{a.x, a.y, a.w, a.h / 2}, 1}}; minus = {{{a.x, a.y + a.h / 2, a.w, a.h / 2}, 1}}; budget = 4; break;
        case 2: plus = {{{a.x + a.w / 3, a.y, a.w / 3, a.h}, 2}};
                minus = {{{a.x, a.y, a.w / 3, a.h}, 1}, {{a.x + 2 * a.w / 3, a.y, a.w / 3, a.h}, 1}}; break;
        case 3: plus = {{{a.x, a.y + a.h / 3, a.w, a.h / 3}, 2}};
                minus = {{{a.x, a.y, a.w, a.h / 3}, 1}, {{a.x, a.y + 2 * a.h / 3, a.w, a.h / 3}, 1}}; break;
        case 4: {
            const int hw = a.w / 2, hh = a.h / 2;
            plus = {{{a.x, a.y, hw, hh}, 1}, {{a.x + hw, a.y + hh, hw, hh}, 1}};
            minus = {{{a.x + hw, a.y, hw, hh}, 1}, {{a.x, a.y + hh, hw, hh}, 1}};
            break;
        }
        default: return false;  // end thirds: not in the source cascades
    }
    if (sign < 0) std::swap(plus, minus);
    // Each part has the same shape; a middle third counted twice spends two points per block.
    const FrameRect shape = in_frame(plus[0].r, frame);
    int b = 1, gx = 1, gy = 1;
    choose_grid(shape.w, shape.h, budget, b, gx, gy);
    out = SparseFeature{};
    for (const Part& p : plus) sample_rect(in_frame(p.r, frame), b, gx, gy, roll, p.copies, out.points);
    for (const Part& p : minus) sample_rect(in_frame(p.r, frame), b, gx, gy, roll, p.copies, out.points);
    return out.points.size() <= 8 && out.points.size() % 2 == 0 && !out.points.empty();
}

SparseCascade convert_haar_to_sparse(const HaarCascade& src, const std::vector<FaceSource>& faces,
                                     const std::vector<GrayImage>& negatives, const SparseConvertOptions& o,
                                     SparseConvertReport& report, std::FILE* log,
                                     const std::vector<GrayImage>& mined, const std::vector<GrayImage>& minedSeen) {
    // Windows: faces (blends of the given ones, jittered) and non-faces, each with its upright
    // form on which the source is judged.
    SparseTrainOptions po;
    po.roll = o.roll;
    po.rollJitter = o.rollJitter;
    po.positivesPerFace = o.positivesPerFace;
    po.mirrorFaces = o.mirrorFaces;
    po.frame = o.frame;
    std::vector<GrayImage> upright;
    std::vector<SparseSample> samples = make_positive_samples(faces, po, o.seed, &upright);
    const std::size_t nPos = samples.size();
    for (GrayImage& w : random_negative_windows(negatives, std::size_t(o.negativeWindows), o.seed + 1, o.roll, &upright, o.frame))
        samples.push_back(make_sparse_sample(w, 0, 0));
    // Samples: faces [0, nPos), random non-face windows [nPos, nRand), mined windows [nRand, end).
    const std::size_t nRand = samples.size();
    for (std::size_t i = 0; i < mined.size(); ++i) {
        samples.push_back(make_sparse_sample(minedSeen.empty() ? mined[i] : minedSeen[i], 0, 0));
        upright.push_back(mined[i]);
    }
    std::vector<Integrals> ups;
    std::vector<double> norms;
    for (const GrayImage& w : upright) {
        ups.push_back(make_integrals(w));
        norms.push_back(haar_window_norm(src, ups.back(), 0, 0));
    }
    double leafMax = 0;
    for (const HaarStage& s : src.stages)
        for (const HaarStump& st : s.stumps) leafMax = std::max({leafMax, std::fabs(st.left), std::fabs(st.right)});
    const double Q = std::floor(32767.0 / leafMax);

    // Mined windows the whole source accepts count as faces to keep, whatever the calibration.
    std::vector<char> srcAccepts(samples.size(), 0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if ((i < nPos && o.calibrateOnAccepted) || i >= nRand) srcAccepts[i] = run_float_cascade(src, ups[i], 0, 0) == 1;
    SparseCascade c;
    std::vector<char> srcAlive(samples.size(), 1), ourAlive(samples.size(), 1);
    if (o.prefilterStages > 0) {
        SparseTrainOptions t;
        t.roll = o.roll;
        t.rollJitter = o.rollJitter;
        t.stages = o.prefilterStages;
        t.stageRecall = 0.999;
        t.stageFalseRate = 0.4;
        t.positivesPerFace = o.positivesPerFace;
        t.mirrorFaces = o.mirrorFaces;
        t.frame = o.frame;
        t.seed = o.seed + 17;
        t.teacher = [&src](const GrayImage& w) { return run_float_cascade(src, make_integrals(w), 0, 0) == 1; };
        if (log) std::fprintf(log, "prefilter:\n");
        c = train_sparse_cascade(faces, negatives, t, log ? log : stderr);
        for (std::size_t i = 0; i < samples.size(); ++i) ourAlive[i] = run_sparse_cascade(c, samples[i]) == 1;
    }
    const std::size_t stages = o.stages > 0 ? std::min<std::size_t>(std::size_t(o.stages), src.stages.size()) : src.stages.size();
    // srcAlive and ourAlive: windows still alive in the source cascade and in ours, for the
    // stage recalibration.
    double agreeSum = 0;
    long stumps = 0;
    for (std::size_t si = 0; si < stages; ++si) {
        const HaarStage& hs = src.stages[si];
        SparseStage stage;
        std::vector<double> srcSum(samples.size(), 0.0);
        std::vector<std::int64_t> ourSum(samples.size(), 0);
        // With fitted tables: the windows fitted on, each feature's bins on them and the source's stage sum.
        std::vector<std::size_t> fit;
        if (o.fitTables)
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (norms[i] != 0.0 && samples[i].inv != 0 && (srcAlive[i] || ourAlive[i])) fit.push_back(i);
        std::vector<std::vector<std::uint8_t>> fitBins;  // per feature of the stage
        std::vector<double> fitTarget(fit.size(), 0.0);   // the source's stage sum
        for (const HaarStump& st : hs.stumps) {
            SparseFeature f;
            if (!sparse_points_of(src.features[std::size_t(st.feature)], o.roll, f, o.frame)) continue;
            // Source decisions (left?) and our u on every window with variance (with fitted tables:
            // on the windows fitted on).
            std::vector<std::pair<std::int32_t, char>> ud;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (norms[i] == 0.0 || samples[i].inv == 0) continue;
                if (o.fitTables && !srcAlive[i] && !ourAlive[i]) continue;
                const bool left = haar_feature_value(src.features[std::size_t(st.feature)], ups[i], 0, 0, norms[i]) < st.threshold;
                ud.push_back({feature_u(f, samples[i]), char(left)});
            }
            std::sort(ud.begin(), ud.end());
            // Edge T: "left" below T (or above, whichever agrees better); sweep all cut points.
            const long n = long(ud.size());
            long leftTotal = 0;
            for (const auto& p : ud) leftTotal += p.second;
            long leftBelow = 0, bestAgree = -1;
            std::int64_t bestT = 0;
            bool bestLeftBelow = true;
            for (long k = 0; k <= n; ++k) {
                // Cut before element k: below = [0, k).
                if (k == 0 || k == n || ud[std::size_t(k)].first != ud[std::size_t(k - 1)].first) {
                    const long agreeLB = leftBelow + ((n - k) - (leftTotal - leftBelow));  // left below, right above
                    const long agreeLA = (k - leftBelow) + (leftTotal - leftBelow);        // right below, left above
                    const std::int64_t T = k < n ? std::int64_t(ud[std::size_t(k)].first) : std::int64_t(ud.back().first) + 1;
                    if (agreeLB > bestAgree) bestAgree = agreeLB, bestT = T, bestLeftBelow = true;
                    if (agreeLA > bestAgree) bestAgree = agreeLA, bestT = T, bestLeftBelow = false;
                }
                if (k < n) leftBelow += ud[std::size_t(k)].second;
            }
            agreeSum += n ? double(bestAgree) / double(n) : 1.0;
            ++stumps;
            const auto left = std::int16_t(std::lround(st.left * Q)), right = std::int16_t(std::lround(st.right * Q));
            LutFeature edge;
            if (!set_stump_bins(edge, bestT, bestLeftBelow ? left : right, bestLeftBelow ? right : left)) continue;
            // The sparse format adds w0 as stored: our stump bias 8192 − x0.
            f.w0 = 8192 - edge.x0;
            f.k = edge.k;
            f.table = edge.table;
            if (o.fitTables) {
                std::vector<double> leaves;
                for (std::size_t j = 0; j < fit.size(); ++j) {
                    leaves.push_back(haar_feature_value(src.features[std::size_t(st.feature)], ups[fit[j]], 0, 0, norms[fit[j]]) <
                                             st.threshold ? st.left : st.right);
                    fitTarget[j] += leaves.back();
                }
                fitBins.push_back(fit_soft_bins(f, bestT, bestLeftBelow, st, samples, fit, leaves, Q));
            }
            stage.features.push_back(f);
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (norms[i] != 0.0)
                    srcSum[i] += haar_feature_value(src.features[std::size_t(st.feature)], ups[i], 0, 0, norms[i]) < st.threshold
                                     ? st.left : st.right;
        }
        if (o.fitTables) backfit_stage(stage, fitBins, fitTarget, o.fitRounds, Q);
        for (const SparseFeature& f : stage.features)
            for (std::size_t i = 0; i < samples.size(); ++i)
                ourSum[i] += f.table[std::size_t(sparse_bin(sparse_value(f, samples[i]), samples[i].inv, f.w0, f.k))];
        // Threshold: the source's, lowered until the stage keeps the wanted share of the face
        // windows that reach it in our cascade and that the source's stage passes.
        const std::int64_t sourceThr = std::int64_t(std::ceil(Q * (hs.threshold - 1e-5))) - 1;
        std::int64_t thr = sourceThr;
        std::vector<std::int64_t> kept;
        for (std::size_t i = 0; i < nPos; ++i)
            if (ourAlive[i] && (o.calibrateOnAccepted ? srcAccepts[i] != 0 : srcAlive[i] && srcSum[i] >= hs.threshold - 1e-5))
                kept.push_back(ourSum[i]);
        for (std::size_t i = nRand; i < samples.size(); ++i)
            if (ourAlive[i] && srcAccepts[i]) kept.push_back(ourSum[i]);
        // Non-face windows: how many the source cascade keeps after this stage, and our sums on
        // those still alive in ours, highest first.
        std::vector<std::int64_t> negSums;
        long srcKeeps = 0;
        for (std::size_t i = nPos; i < nRand; ++i) {
            if (ourAlive[i] && samples[i].inv != 0) negSums.push_back(ourSum[i]);
            srcKeeps += srcAlive[i] && norms[i] != 0.0 && srcSum[i] >= hs.threshold - 1e-5;
        }
        std::sort(negSums.begin(), negSums.end(), std::greater<>());
        // The threshold at which our cascade keeps at most `n` of the non-face windows.
        auto keeping = [&](long n) { return n < long(negSums.size()) ? negSums[std::size_t(n)] : INT64_MIN / 2; };
        if (kept.size() >= 50) {
            std::sort(kept.begin(), kept.end());
            thr = std::min(thr, kept[std::size_t(double(kept.size()) * (1.0 - o.stageRecall))] - 1);
            // ... but never keeping more than `falseRatio` times the non-faces the source keeps so far, so the
            // false positives do not pile up from stage to stage.
            thr = std::max(thr, keeping(std::max(long(o.falseRatio * double(srcKeeps)), 2L)));
            if (o.capAtSource) thr = std::min(thr, sourceThr);
            if (o.minedRecall > 0) {
                std::vector<std::int64_t> minedKept;
                for (std::size_t i = nRand; i < samples.size(); ++i)
                    if (ourAlive[i] && srcAccepts[i]) minedKept.push_back(ourSum[i]);
                if (!minedKept.empty()) thr = std::min(thr, threshold_keeping(std::move(minedKept), o.minedRecall));
            }
        } else if (srcKeeps > 0) {
            // Too few faces of this kind to judge (a profile cascade on frontal photos): keep as
            // many non-face windows as the source does.
            thr = std::min(thr, keeping(srcKeeps - 1) - 1);
        }
        stage.threshold = std::int32_t(thr);
        c.stages.push_back(stage);
        long posAlive = 0, negAlive = 0, srcPos = 0, srcNeg = 0, minedAlive = 0, minedSrc = 0, agree = 0, minedAccepted = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const bool ourPass = ourSum[i] > thr && samples[i].inv != 0;
            const bool srcPass = norms[i] != 0.0 && srcSum[i] >= hs.threshold - 1e-5;
            if (i >= nRand && srcAlive[i] && ourAlive[i]) agree += ourPass == srcPass;
            ourAlive[i] = ourAlive[i] && ourPass;
            srcAlive[i] = srcAlive[i] && srcPass;
            if (i < nRand) {
                (i < nPos ? posAlive : negAlive) += ourAlive[i];
                (i < nPos ? srcPos : srcNeg) += srcAlive[i];
            } else {
                minedAlive += ourAlive[i], minedSrc += srcAlive[i];
                minedAccepted += ourAlive[i] && srcAccepts[i];
            }
        }
        if (log)
            std::fprintf(log, "stage %zu: %zu features, threshold %d; faces kept %ld (source %ld) of %zu, non-faces %ld (source %ld) of %zu\n",
                         si, stage.features.size(), stage.threshold, posAlive, srcPos, nPos, negAlive, srcNeg,
                         nRand - nPos);
        if (log && nRand < samples.size())
            std::fprintf(log, "  mined: %ld alive (source %ld), %ld of those the source accepts; stage decisions agree on %ld\n",
                         minedAlive, minedSrc, minedAccepted, agree);
        report.positivePass = double(posAlive) / double(nPos);
        report.sourcePositivePass = double(srcPos) / double(nPos);
        report.negativePass = double(negAlive) / double(nRand - nPos);
        report.sourceNegativePass = double(srcNeg) / double(nRand - nPos);
    }
    report.stumpAgreement = stumps ? agreeSum / double(stumps) : 0;
    return c;
}

}  // namespace lumelle::tools
