#include "lut_roll_train.h"

#include "parallel.h"
#include "photo_ops.h"
#include "sparse_stage.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace lumelle::tools {
namespace {

constexpr double kFaceSide = 28.0;  // face side on the crops windows are cut from

// The part of `g` around a face, 3.2 times its side, shrunk (area-averaged) so the face is about
// kFaceSide pixels wide; `f` is moved into it.
GrayImage face_crop(const GrayImage& g, FaceLabel& f) {
    const int half = int(std::ceil(1.6 * f.size));
    const int x0 = std::max(0, int(f.cx) - half), y0 = std::max(0, int(f.cy) - half);
    GrayImage c = crop(g, x0, y0, int(f.cx) + half - x0, int(f.cy) + half - y0);
    f.cx -= x0;
    f.cy -= y0;
    const double k = std::min(1.0, kFaceSide / f.size);
    if (k < 1.0) {
        c = resize(c, std::max(1, int(std::lround(c.width * k))), std::max(1, int(std::lround(c.height * k))));
        f = {f.cx * k, f.cy * k, f.size * k};
    }
    return c;
}

bool teacher_accepts(const HaarCascade& teacher, const GrayImage& w) {
    return run_float_cascade(teacher, make_integrals(w), 0, 0) == 1;
}

// Degrees from a to b, in −180..180.
double turn_between(double a, double b) { return std::remainder(b - a, 360.0); }


// One face prepared for cutting: its crop, mirrored or not, plain or enhanced.
struct FaceCrop {
    GrayImage img;
    FaceLabel f;
};

FaceCrop prepare(const FaceSource& fs, bool flip, bool enhanced) {
    FaceCrop c{{}, fs.face};
    c.img = face_crop(fs.gray, c.f);
    if (flip) {
        c.img = mirror(c.img);
        c.f.cx = c.img.width - c.f.cx;
    }
    if (enhanced) c.img = enhance_photo(c.img);
    return c;
}

// The window of a face at a relative shift and scale, its frame turned by `frame` degrees.
GrayImage cut_face(const FaceCrop& c, double dx, double dy, double scale, double frame) {
    return cut_window(c.img, c.f.cx + dx * c.f.size, c.f.cy + dy * c.f.size, c.f.size * scale, frame);
}

}  // namespace

RollWindows roll_face_windows(const HaarCascade& teacher, const std::vector<FaceSource>& faces,
                              const RollTrainOptions& o, unsigned seed) {
    // One job per face, mirror and enhancement; lists joined in job order (threads change nothing).
    const int jobs = int(faces.size()) * 4;
    std::vector<FaceCrop> crops;
    for (int job = 0; job < jobs; ++job) crops.push_back(prepare(faces[std::size_t(job / 4)], job % 2, (job / 2) % 2));
    std::vector<std::vector<GrayImage>> pos(static_cast<std::size_t>(jobs)), others(static_cast<std::size_t>(jobs));
    std::vector<long> tried(std::size_t(jobs), 0);
    parallel_for(jobs, o.threads, [&](int job) {
        const FaceCrop& c = crops[std::size_t(job)];
        std::mt19937 rng(seed * 7919u + unsigned(job));
        std::uniform_real_distribution<double> U(-1, 1);
        for (int i = 0; i < o.windowsPerFace / 4; ++i) {
            const bool otherTurn = (U(rng) + 1) / 2 < o.otherShare;
            double turn = o.roll + o.rollJitter * U(rng);
            if (otherTurn)
                do turn = 180.0 * U(rng);
                while (std::fabs(turn_between(turn, o.roll)) < o.otherRollGap);
            const double dx = 0.15 * U(rng), dy = 0.15 * U(rng), scale = std::exp(0.25 * U(rng));
            const double gain = std::exp(0.25 * U(rng)), offset = 20.0 * U(rng);
            // A second face of the same mirror and light, blended in with a weight or below a line.
            const int nFaces = jobs / 4;
            const bool blend = nFaces > 1 && (U(rng) + 1) / 2 < o.blendShare;
            const int other = blend ? (job / 4 + 1 + int(rng() % unsigned(nFaces - 1))) % nFaces : job / 4;
            const FaceCrop& partner = crops[std::size_t(4 * other + job % 4)];
            const double weight = (U(rng) + 1) / 2;
            const bool split = U(rng) > 0.4;
            // As the detector sees it (the face turned counter-clockwise by `turn`: the frame
            // turned the other way), and turned back by the roll for the teacher.
            auto make = [&](double frame) {
                GrayImage w = cut_face(c, dx, dy, scale, frame);
                if (blend) {
                    const GrayImage b = cut_face(partner, dx, dy, scale, frame);
                    const double a = frame * std::numbers::pi / 180.0;
                    for (int y = 0; y < w.height; ++y)
                        for (int x = 0; x < w.width; ++x) {
                            // The line lies across the upright face (as the crops hold it), so it
                            // turns with the window's frame: both windows blend the same faces alike.
                            const double row = -std::sin(a) * (x - 9.5) + std::cos(a) * (y - 9.5);
                            const double t = split ? std::clamp(row / 3.0 + 0.5, 0.0, 1.0) : weight;
                            w.at(x, y) = std::uint8_t(std::lround((1 - t) * w.at(x, y) + t * b.at(x, y)));
                        }
                }
                for (auto& p : w.pixels) p = std::uint8_t(std::clamp(std::lround(p * gain + offset), 0L, 255L));
                return w;
            };
            GrayImage w = make(-turn);
            ++tried[std::size_t(job)];
            if (teacher_accepts(teacher, make(-(turn - o.roll)))) pos[std::size_t(job)].push_back(std::move(w));
            else if (otherTurn) others[std::size_t(job)].push_back(std::move(w));
        }
    });
    RollWindows out;
    out.positives = join_in_order(pos);
    out.otherRoll = join_in_order(others);
    for (long t : tried) out.tried += t;
    return out;
}

std::vector<GrayImage> mine_roll_negatives(const LutCascade& c, const HaarCascade& teacher,
                                           const std::vector<GrayImage>& photos, double roll, std::size_t count,
                                           long maxTries, unsigned seed, int threads, long& tried) {
    const RandomWindows source(photos);
    // Rounds of one batch per thread; each batch has its own seed, and batches are joined in
    // order, so the result does not depend on the threads.
    constexpr int kBatches = 12;
    constexpr long kBatch = 50'000;
    std::vector<GrayImage> out;
    tried = 0;
    for (unsigned round = 0; out.size() < count && tried < maxTries; ++round) {
        std::vector<std::vector<GrayImage>> found(kBatches);
        parallel_for(kBatches, threads, [&](int b) {
            std::mt19937 rng(seed * 104729u + round * kBatches + unsigned(b));
            for (long i = 0; i < kBatch; ++i) {
                const WindowDraw d = source.draw(rng);
                GrayImage w = source.cut(d);
                if (run_lut_cascade(c, make_integrals(w), 0, 0) != 1) continue;
                if (!teacher_accepts(teacher, source.cut(d, roll))) found[std::size_t(b)].push_back(std::move(w));
            }
        });
        tried += kBatches * kBatch;
        for (auto& f : found)
            for (auto& w : f)
                if (out.size() < count) out.push_back(std::move(w));
    }
    return out;
}

std::vector<GrayImage> candidate_windows(const SparseCascade& table, const std::vector<GrayImage>& photos,
                                         std::size_t depth, int threads) {
    SparseStageOptions so;
    so.threads = threads;
    std::vector<GrayImage> out;
    for (const SparseSample& s : mine_sparse_depths(table, photos, 0, depth, 1.0, 0.0, so).deep) {
        // The first plane holds the window's own pixels.
        GrayImage w{kWindow, kWindow, std::vector<std::uint8_t>(s.planes.begin(), s.planes.begin() + kWindow * kWindow)};
        out.push_back(std::move(w));
    }
    return out;
}

std::size_t count_accepted(const LutCascade& c, const std::vector<GrayImage>& windows) {
    std::size_t n = 0;
    for (const GrayImage& w : windows) n += run_lut_cascade(c, make_integrals(w), 0, 0) == 1;
    return n;
}

LutCascade train_roll_cascade(const HaarCascade& teacher, const RollWindows& train, const std::vector<GrayImage>& photos,
                              const std::vector<GrayImage>& candidates, const RollWindows* check,
                              const RollTrainOptions& o, std::FILE* log,
                              const std::function<void(const LutCascade&)>& stageDone) {
    LutCascade c;
    for (std::size_t si = 0; si < o.stageFeatures.size(); ++si) {
        std::vector<GrayImage> pos, neg;
        for (const GrayImage& w : train.positives)
            if (run_lut_cascade(c, make_integrals(w), 0, 0) == 1) pos.push_back(w);
        if (int(si) >= o.otherFrom)
            for (const GrayImage& w : train.otherRoll)
                if (run_lut_cascade(c, make_integrals(w), 0, 0) == 1) neg.push_back(w);
        const std::size_t faceNegatives = neg.size();
        for (const GrayImage& w : candidates)
            if (run_lut_cascade(c, make_integrals(w), 0, 0) == 1) neg.push_back(w);
        const std::size_t candidateNegatives = neg.size() - faceNegatives;
        long tried = 0;
        for (GrayImage& w : mine_roll_negatives(c, teacher, photos, o.roll, std::size_t(o.negatives), o.negativeTries,
                                                o.seed + unsigned(si), o.threads, tried))
            neg.push_back(std::move(w));
        const std::size_t mined = neg.size() - faceNegatives - candidateNegatives;
        std::fprintf(log,
                     "stage %zu: %zu positives left; negatives: %zu of other turns, %zu of %zu candidate windows, %zu mined "
                     "of %ld windows (%.3g)\n",
                     si, pos.size(), faceNegatives, candidateNegatives, candidates.size(), mined, tried,
                     tried ? double(mined) / double(tried) : 0.0);
        if (mined < 200) {
            std::fprintf(log, "too few mined negatives: stopping\n");
            break;
        }
        LutStageTrainOptions so;
        so.features = o.stageFeatures[si];
        so.candidates = o.candidates;
        so.smoothing = o.smoothing;
        so.positiveMargin = o.margin;
        so.recall = o.stageRecall;
        so.threads = o.threads;
        so.seed = o.seed * 31u + unsigned(si);
        c.stages.push_back(train_lut_stage(c, pos, neg, so, log));
        std::fprintf(log, "  training: positives kept %zu of %zu\n", count_accepted(c, train.positives),
                     train.positives.size());
        if (check)
            std::fprintf(log, "  held out: positives kept %zu of %zu, other turns passed %zu of %zu\n",
                         count_accepted(c, check->positives), check->positives.size(),
                         count_accepted(c, check->otherRoll), check->otherRoll.size());
        std::fflush(log);
        if (stageDone) stageDone(c);
    }
    return c;
}

}  // namespace lumelle::tools
