/*
 * Trains one Real AdaBoost stage of a look-up-table cascade and mines the windows it learns from.
 * The two mining functions split their work into four jobs per face or photo (mirrored or not,
 * plain or enhanced). Each job keeps only the windows that the cascade built so far accepts. The
 * jobs' lists are joined in job order. train_lut_stage then boosts `o.features` features, each the
 * best by Z of `o.candidates` random ones. It scales all their bin tables to 16-bit integers with
 * one factor, and sets the threshold from the integer sums so that about `o.recall` of the
 * positives pass.
 */
#include "lut_stage_train.h"

#include "parallel.h"
#include "photo_ops.h"

#include "detect/enhance.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace lumelle::tools {
namespace {

// Side of the square training window; features are placed and mined windows are cropped at this
// size.
constexpr int kWin = 20;

// Keeps the low 32 bits and reads them as signed: 2^32 + 5 gives 5, 2^31 gives −2^31. Every
// feature value passes through it before binning, both in training and in the threshold sums.
std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Width and height swap, and pixel (x, y) goes to (y, W − 1 − x). In a 3 × 2 image the top-right
// pixel (2, 0) lands at the top-left (0, 0).
GrayImage turn_quarter(const GrayImage& g) {  // 90 degrees counter-clockwise
    GrayImage t{g.height, g.width, std::vector<std::uint8_t>(g.pixels.size())};
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) t.at(y, g.width - 1 - x) = g.at(x, y);
    return t;
}

// One feature of kind 0..4 at a random place of the window.
LutFeature random_feature(std::mt19937& rng) {
    std::uniform_int_distribution<int> kindOf(0, 4);
    LutFeature f;
    f.kind = kindOf(rng);
    // Kinds 0 and 4 take an even width and kind 2 a multiple of three; kinds 1 and 4 take an even
    // height and kind 3 a multiple of three. This way the w / 2, w / 3, h / 2 and h / 3
    // sub-rectangles below divide exactly. For kind 2, w = 3 × (1..6), so at most 18.
    const int dw = f.kind == 0 || f.kind == 4 ? 2 : f.kind == 2 ? 3 : 1;
    const int dh = f.kind == 1 || f.kind == 4 ? 2 : f.kind == 3 ? 3 : 1;
    const int w = dw * std::uniform_int_distribution<int>(1, kWin / dw)(rng);
    const int h = dh * std::uniform_int_distribution<int>(1, kWin / dh)(rng);
    // Drawing the corner from 0..kWin − size keeps the whole rectangle inside the 20 × 20 window.
    const int x = std::uniform_int_distribution<int>(0, kWin - w)(rng);
    const int y = std::uniform_int_distribution<int>(0, kWin - h)(rng);
    f.rects[0] = {x, y, w, h};
    switch (f.kind) {
        case 0: f.rects[1] = {x, y, w / 2, h}; break;
        case 1: f.rects[1] = {x, y, w, h / 2}; break;
        case 2: f.rects[1] = {x + w / 3, y, w / 3, h}; break;
        case 3: f.rects[1] = {x, y + h / 3, w, h / 3}; break;
        default:
            // Kind 4 adds the top-left and bottom-right quarters as two sub-rectangles.
            f.rects[1] = {x, y, w / 2, h / 2};
            f.rects[2] = {x + w / 2, y + h / 2, w / 2, h / 2};
    }
    return f;
}

// One training window: its integral images, the cascade's inverse deviation of the window and its
// label. All three are computed once and reused by every round.
struct Sample {
    Integrals ii;
    std::int32_t inv = 0;
    int label = 0;  // +1 face, −1 not
};

// Bin words spreading u = V × inv from `lo` to `hi` over the 48 bins: the bin is read from
// u + (8192 − x0), so x0 = 8192 + lo puts `lo` at bin 0; k stays below 2^13 so that no
// (u − lo) >> 14 times k wraps. Without `spread`, x0 = −lo as the committed frontal table was
// made: values below about −lo then share the first bin (see LutStageTrainOptions::spreadBins).
void set_bin_words(LutFeature& f, std::int64_t lo, std::int64_t hi, bool spread) {
    // The floor of 1 keeps the division defined when the two percentiles lie within 2^14 of each
    // other; k then hits its 8191 cap. Example: hi − lo = 2^30 gives span 65536 and k = 48 × 2^21
    // / 65536 = 1536.
    const std::int64_t span = std::max<std::int64_t>((hi - lo) >> 14, 1);
    f.k = std::int32_t(std::clamp<std::int64_t>((std::int64_t(kLutBins) << 21) / span, 1, 8191));
    f.x0 = std::int32_t(std::clamp<std::int64_t>(spread ? 8192 + lo : -lo, INT32_MIN / 2, INT32_MAX / 2));
}

// `passes` of a [1 2 1] / 4 blur over a bin histogram (edges repeated).
void smooth_bins(double (&h)[kLutBins], int passes) {
    // Zero passes leaves the histogram as it is. One pass spreads a unit spike in an inner bin to
    // 0.25, 0.5, 0.25, and a spike in bin 0 to 0.75, 0.25, so the total weight is kept.
    for (int p = 0; p < passes; ++p) {
        double t[kLutBins];
        for (int b = 0; b < kLutBins; ++b)
            t[b] = 0.25 * h[std::max(b - 1, 0)] + 0.5 * h[b] + 0.25 * h[std::min(b + 1, kLutBins - 1)];
        std::copy(t, t + kLutBins, h);
    }
}

}  // namespace

GrayImage enhance_photo(const GrayImage& g) {
    GrayImage src = g, out{g.width, g.height, std::vector<std::uint8_t>(g.pixels.size())};
    std::vector<std::uint8_t> scratch(2 * g.pixels.size());
    const detect::Plane8 s{src.pixels.data(), g.width, g.height, g.width};
    const detect::Plane8 d{out.pixels.data(), g.width, g.height, g.width};
    // When DynamicRC reports failure, the photo is returned unenhanced.
    if (!detect::DynamicRC(s, scratch.data(), d, detect::afSigmoid.data())) return g;
    return out;
}

std::vector<GrayImage> mine_face_windows(const LutCascade& c, const std::vector<FaceSource>& faces,
                                         const LutStageTrainOptions& o) {
    // One list per job, joined in job order, so the result does not depend on the threads.
    std::vector<std::vector<GrayImage>> found(faces.size() * 4);
    parallel_for(int(faces.size()) * 4, o.threads, [&](int job) {
        const FaceSource& fs = faces[std::size_t(job / 4)];
        // Job j uses face j / 4; bit 0 mirrors it (the centre becomes width − cx) and bit 1
        // enhances it.
        const bool flip = job % 2, enhanced = (job / 2) % 2;
        GrayImage g = enhanced ? enhance_photo(fs.gray) : fs.gray;
        FaceLabel f = fs.face;
        if (flip) {
            g = mirror(g);
            f.cx = g.width - f.cx;
        }
        // The seed depends only on the job, so each variant draws the same windows whatever the
        // thread count.
        std::mt19937 rng(o.seed * 7919u + unsigned(job));
        std::uniform_real_distribution<double> U(-1, 1);
        std::vector<GrayImage> mine;
        // A few photo scales around one face per window, then windows cut with jitter.
        for (int i = 0; i < o.windowsPerFace / 4; ++i) {
            // The scale lies between e^−0.2 and e^0.2, about 0.82 to 1.22.
            const double scale = std::exp(0.2 * U(rng));  // window side over the labelled side
            const double side = f.size * scale;
            const double k = 24.0 / side;  // the level on which the window is about 24 pixels
            const GrayImage lv = resize(g, std::max(int(g.width * k), kWin), std::max(int(g.height * k), kWin));
            const double kx = double(lv.width) / g.width, ky = double(lv.height) / g.height;
            // The centre moves by up to 12% of the face side in each direction.
            GrayImage w = cut_window(lv, (f.cx + 0.12 * U(rng) * f.size) * kx, (f.cy + 0.12 * U(rng) * f.size) * ky,
                                     side * kx, 10.0 * U(rng));
            // Light: gain and offset.
            const double gain = std::exp(0.25 * U(rng)), off = 20.0 * U(rng);
            // Gain is between about 0.78 and 1.28 and offset between −20 and +20; results are
            // clamped to 0..255.
            for (auto& p : w.pixels) p = std::uint8_t(std::clamp(std::lround(p * gain + off), 0L, 255L));
            // Only windows that the cascade so far accepts are kept, i.e. positives still alive
            // for the next stage.
            if (run_lut_cascade(c, make_integrals(w), 0, 0) == 1) mine.push_back(std::move(w));
        }
        found[std::size_t(job)] = std::move(mine);
    });
    return join_in_order(found);
}

std::vector<GrayImage> mine_negative_windows(const LutCascade& c, const std::vector<GrayImage>& photos,
                                             const LutStageTrainOptions& o) {
    std::vector<std::vector<GrayImage>> found(photos.size() * 4);
    parallel_for(int(photos.size()) * 4, o.threads, [&](int job) {
        // Job j scans photo j / 4; bit 0 enhances it and bit 1 mirrors it.
        GrayImage g = photos[std::size_t(job / 4)];
        // Large photos are taken at most o.maxSide wide or high: their finest levels add little
        // but time.
        const double f0 = std::min(1.0, double(o.maxSide) / std::max(g.width, g.height));
        if (f0 < 1.0) g = resize(g, std::max(int(g.width * f0), kWin), std::max(int(g.height * f0), kWin));
        if (job % 2) g = enhance_photo(g);
        if ((job / 2) % 2) g = mirror(g);
        std::vector<GrayImage> mine;
        // Each variant is scanned in all four quarter turns; g is turned after each pass.
        for (int q = 0; q < 4; ++q, g = turn_quarter(g)) {
            // The levels shrink by 0.8 until a side falls below 20. For a 640 × 480 photo this
            // gives 15 levels, since 0.8^14 × 480 ≈ 21.
            for (double f = 1.0;; f *= 0.8) {
                const int w = int(g.width * f), h = int(g.height * f);
                if (w < kWin || h < kWin) break;
                const GrayImage lv = f == 1.0 ? g : resize(g, w, h);
                const Integrals ii = make_integrals(lv);
                for (int y = 0; y + kWin <= h; y += o.scanStep)
                    for (int x = 0; x + kWin <= w; x += o.scanStep)
                        if (run_lut_cascade(c, ii, x, y) == 1) mine.push_back(crop(lv, x, y, kWin, kWin));
            }
        }
        found[std::size_t(job)] = std::move(mine);
    });
    return join_in_order(found);
}

LutStage train_lut_stage(const LutCascade& c, const std::vector<GrayImage>& positives,
                         const std::vector<GrayImage>& negatives, const LutStageTrainOptions& o, std::FILE* log) {
    std::vector<Sample> s;
    for (const auto* set : {&positives, &negatives})
        for (const GrayImage& w : *set) {
            Sample x;
            x.ii = make_integrals(w);
            x.inv = lut_window_inverse_deviation(c, x.ii, 0, 0);
            x.label = set == &positives ? 1 : -1;
            s.push_back(std::move(x));
        }
    const std::size_t n = s.size();
    std::vector<double> weight(n), score(n, 0.0);
    double wp = 0, wn = 0;
    for (const Sample& x : s) (x.label > 0 ? wp : wn) += 1;
    // Each class starts with a total weight of 0.5. With 1000 positives and 3000 negatives, the
    // weights are 0.0005 and about 0.000167.
    for (std::size_t i = 0; i < n; ++i) weight[i] = 0.5 / (s[i].label > 0 ? wp : wn);
    std::mt19937 rng(o.seed);
    LutStage stage;
    std::vector<std::vector<double>> tables;
    constexpr double kEps = 1e-4;
    for (int round = 0; round < o.features; ++round) {
        std::vector<LutFeature> cand(std::size_t(o.candidates));
        for (auto& f : cand) f = random_feature(rng);
        std::vector<double> z(cand.size(), 1e300);
        parallel_for(int(cand.size()), o.threads, [&](int ci) {
            LutFeature& f = cand[std::size_t(ci)];
            std::vector<std::int64_t> u(n);
            // u is the value normalised by the window's inverse deviation. Its 1st and 99th
            // percentiles set the bin range, so a few outliers do not stretch the bins.
            for (std::size_t i = 0; i < n; ++i) u[i] = std::int64_t(wrap32(lut_feature_value(f, s[i].ii, 0, 0))) * s[i].inv;
            std::vector<std::int64_t> sorted(u);
            std::sort(sorted.begin(), sorted.end());
            set_bin_words(f, sorted[n / 100], sorted[n - 1 - n / 100], o.spreadBins);
            double hp[kLutBins] = {}, hn[kLutBins] = {};
            for (std::size_t i = 0; i < n; ++i) {
                const int b = lut_bin(wrap32(lut_feature_value(f, s[i].ii, 0, 0)), s[i].inv, f.x0, f.k);
                (s[i].label > 0 ? hp : hn)[b] += weight[i];
            }
            smooth_bins(hp, o.smoothing);
            smooth_bins(hn, o.smoothing);
            double zz = 0;
            // Z is the sum of 2√(W+ W−) over the bins: lower means the bins separate the weighted
            // classes better. Each candidate writes only its own z slot.
            for (int b = 0; b < kLutBins; ++b) zz += 2 * std::sqrt(hp[b] * hn[b]);
            z[std::size_t(ci)] = zz;
        });
        // min_element returns the first candidate among ties.
        const std::size_t best = std::size_t(std::min_element(z.begin(), z.end()) - z.begin());
        LutFeature f = cand[best];
        double hp[kLutBins] = {}, hn[kLutBins] = {};
        std::vector<int> bins(n);
        for (std::size_t i = 0; i < n; ++i) {
            bins[i] = lut_bin(wrap32(lut_feature_value(f, s[i].ii, 0, 0)), s[i].inv, f.x0, f.k);
            (s[i].label > 0 ? hp : hn)[bins[i]] += weight[i];
        }
        smooth_bins(hp, o.smoothing);
        smooth_bins(hn, o.smoothing);
        std::vector<double> h(kLutBins);
        // Example: W+ = 0.1 and W− = 0.01 give 0.5 ln(0.1001 / 0.0101) ≈ 1.147. kEps keeps empty
        // bins finite.
        for (int b = 0; b < kLutBins; ++b) h[std::size_t(b)] = 0.5 * std::log((hp[b] + kEps) / (hn[b] + kEps));
        double total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            score[i] += h[std::size_t(bins[i])];
            // Misjudged windows, where label and h differ in sign, gain weight. The weights are
            // renormalised to sum 1 for the next round.
            weight[i] *= std::exp(-s[i].label * h[std::size_t(bins[i])]);
            total += weight[i];
        }
        for (double& w : weight) w /= total;
        stage.features.push_back(f);
        tables.push_back(h);
        if (log) {
            double minPos = 1e300;
            for (std::size_t i = 0; i < n; ++i)
                if (s[i].label > 0) minPos = std::min(minPos, score[i]);
            long rejected = 0;
            for (std::size_t i = 0; i < n; ++i) rejected += s[i].label < 0 && score[i] < minPos;
            std::fprintf(log, "round %d: kind %d, Z %.4f; negatives below the weakest positive %ld of %zu\n", round,
                         f.kind, z[best], rejected, negatives.size());
        }
    }
    // Integer tables: one scale for the stage, so the sum of all features fits 16-bit entries.
    double maxAbs = 0;
    for (const auto& h : tables)
        for (double v : h) maxAbs = std::max(maxAbs, std::fabs(v));
    // One factor for every table, so the largest entry of the stage is ±32767. For example, maxAbs
    // 2.5 gives Q = 13106.
    const double Q = std::floor(32767.0 / std::max(maxAbs, 1e-9));
    for (std::size_t j = 0; j < tables.size(); ++j)
        for (int b = 0; b < kLutBins; ++b)
            stage.features[j].table[std::size_t(b)] = std::int16_t(std::lround(tables[j][std::size_t(b)] * Q));
    // Threshold below the weakest positive, with the integer sums the detector forms.
    std::vector<std::int64_t> posSum, negSum;
    // Sums are redone with the rounded integer tables, so the threshold fits the values the
    // integer path produces.
    for (const Sample& x : s) {
        std::int64_t sum = 0;
        for (const LutFeature& f : stage.features)
            sum += f.table[std::size_t(lut_bin(wrap32(lut_feature_value(f, x.ii, 0, 0)), x.inv, f.x0, f.k))];
        (x.label > 0 ? posSum : negSum).push_back(sum);
    }
    std::sort(posSum.begin(), posSum.end());
    // Example: 2000 positives at recall 0.995 give drop = 10. Every positive whose sum is at least
    // posSum[10] lies above the threshold, so at least 1990 pass.
    const std::size_t drop = std::min(posSum.size() - 1, std::size_t(double(posSum.size()) * (1.0 - o.recall)));
    // The margin counts in full-scale entries (32767) per feature of the stage.
    const std::int64_t margin = std::int64_t(o.positiveMargin * 32767.0 * double(stage.features.size()));
    stage.threshold = std::int32_t(posSum[drop] - 1 - margin);
    if (log) {
        long rejected = 0;
        // Negatives at or below the threshold count as rejected; positives strictly above it count
        // as kept.
        for (std::int64_t v : negSum) rejected += v <= stage.threshold;
        long kept = 0;
        for (std::int64_t v : posSum) kept += v > stage.threshold;
        std::fprintf(log, "stage: %zu features, threshold %d; rejects %ld of %zu negatives, keeps %ld of %zu positives\n",
                     stage.features.size(), stage.threshold, rejected, negSum.size(), kept, posSum.size());
    }
    return stage;
}

}  // namespace lumelle::tools
