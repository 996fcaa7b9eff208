#include "sparse_stage.h"

#include "lut_stage_train.h"
#include "parallel.h"
#include "photo_ops.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace lumelle::tools {
namespace {

std::vector<SparseSample> join(std::vector<std::vector<SparseSample>>& parts) {
    std::vector<SparseSample> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

std::vector<SparseSample> mine_sparse_face_windows(const SparseCascade& c, const std::vector<FaceSource>& faces,
                                                   double roll, const SparseStageOptions& o, std::size_t depth) {
    // Jobs: face × turn about the roll × enhanced × mirrored × pyramid phase.
    static const double kTurns[] = {-6, -3, 0, 3, 6};
    static const double kPhases[] = {1.0, 0.93};
    const int perFace = 5 * 2 * 2 * 2;
    const int jobs = int(faces.size()) * perFace;
    std::vector<std::vector<SparseSample>> found(static_cast<std::size_t>(jobs));
    parallel_for(jobs, o.threads, [&](int job) {
        const FaceSource& fs = faces[std::size_t(job / perFace)];
        const int j = job % perFace;
        const double deg = roll + kTurns[j / 8], phase = kPhases[j % 2];
        const bool enhanced = (j / 2) % 2, flip = (j / 4) % 2;
        GrayImage g = flip ? mirror(fs.gray) : fs.gray;
        FaceLabel f = fs.face;
        if (flip) f.cx = g.width - f.cx;
        const double a = deg * std::numbers::pi / 180.0;
        const int W = int(std::ceil(std::fabs(g.width * std::cos(a)) + std::fabs(g.height * std::sin(a))));
        const int H = int(std::ceil(std::fabs(g.width * std::sin(a)) + std::fabs(g.height * std::cos(a))));
        const FaceLabel t = turn_label(f, g.width, g.height, deg, W, H);
        g = turn_degrees(g, deg, W, H);
        if (enhanced) g = enhance_photo(g);
        // From the level on which the face is about 1.5 windows wide down to where it is 0.7.
        std::vector<SparseSample>& mine = found[std::size_t(job)];
        const double face = t.size / o.frame;  // the window that frames it
        for (double k = std::min(1.0, 30.0 / face) * phase;; k *= o.levelFactor) {
            const int w = int(g.width * k), h = int(g.height * k);
            if (w < kWindow || h < kWindow || face * k < 0.7 * kWindow) break;
            const double kx = double(w) / g.width, ky = double(h) / g.height;
            const SparsePlanes p = make_sparse_planes(resize(g, w, h));
            for (int y = 0; y + kWindow <= h; ++y)
                for (int x = 0; x + kWindow <= w; ++x) {
                    // Windows on the face: centre within a quarter of its side, side 0.7 to 1.4 of it.
                    const double side = kWindow / kx;
                    if (side < 0.7 * face || side > 1.4 * face ||
                        std::hypot((x + kWindow / 2.0) / kx - t.cx, (y + kWindow / 2.0) / ky - t.cy) > 0.25 * face)
                        continue;
                    if (reaches(run_sparse_cascade_at(c, p, x, y), depth)) mine.push_back(sample_from_planes(p, x, y));
                }
        }
    });
    return join(found);
}

namespace {

// Scans every window of the photos as a search would meet them (each at most o.maxSide on its
// longer side, plain and enhanced, mirrored, at all four quarter turns, every level of the
// pyramid, every o.scanStep-th position): visit(job, planes, x, y), one job per photo × enhanced ×
// mirrored, jobs spread over o.threads.
template <typename Visit>
void scan_photos(const std::vector<GrayImage>& photos, const SparseStageOptions& o, Visit visit) {
    const int jobs = int(photos.size()) * 4;
    parallel_for(jobs, o.threads, [&](int job) {
        GrayImage g = photos[std::size_t(job / 4)];
        const double f0 = std::min(1.0, double(o.maxSide) / std::max(g.width, g.height));
        if (f0 < 1.0) g = resize(g, std::max(int(g.width * f0), kWindow), std::max(int(g.height * f0), kWindow));
        if (job % 2) g = enhance_photo(g);
        if ((job / 2) % 2) g = mirror(g);
        for (int q = 0; q < 4; ++q, g = turn_quarters(g, 1))
            for (double f = 1.0;; f *= o.levelFactor) {
                const int w = int(g.width * f), h = int(g.height * f);
                if (w < kWindow || h < kWindow) break;
                const SparsePlanes p = make_sparse_planes(f == 1.0 ? g : resize(g, w, h));
                for (int y = 0; y + kWindow <= h; y += o.scanStep)
                    for (int x = 0; x + kWindow <= w; x += o.scanStep) visit(job, p, x, y);
            }
    });
}

}  // namespace

std::vector<SparseSample> mine_sparse_windows(const SparseCascade& c, const std::vector<GrayImage>& photos,
                                              const SparseStageOptions& o) {
    // One list per job, joined in job order, so the result does not depend on the threads.
    std::vector<std::vector<SparseSample>> found(photos.size() * 4);
    scan_photos(photos, o, [&](int job, const SparsePlanes& p, int x, int y) {
        if (run_sparse_cascade_at(c, p, x, y) == 1) found[std::size_t(job)].push_back(sample_from_planes(p, x, y));
    });
    return join(found);
}

DepthSplit mine_sparse_depths(const SparseCascade& c, const std::vector<GrayImage>& photos, std::size_t from,
                              std::size_t depth, double deepShare, double shallowShare, const SparseStageOptions& o) {
    const std::size_t jobs = photos.size() * 4;
    std::vector<std::vector<SparseSample>> deep(jobs), shallow(jobs);
    std::vector<std::mt19937> rngs;
    for (std::size_t j = 0; j < jobs; ++j) rngs.emplace_back(o.seed * 7919u + unsigned(j));
    scan_photos(photos, o, [&](int job, const SparsePlanes& p, int x, int y) {
        const int verdict = run_sparse_cascade_at(c, p, x, y);
        if (!reaches(verdict, from)) return;
        const bool isDeep = reaches(verdict, depth);
        std::mt19937& rng = rngs[std::size_t(job)];
        if (std::uniform_real_distribution<double>(0, 1)(rng) >= (isDeep ? deepShare : shallowShare)) return;
        (isDeep ? deep : shallow)[std::size_t(job)].push_back(sample_from_planes(p, x, y));
    });
    return {join(deep), join(shallow)};
}

}  // namespace lumelle::tools
