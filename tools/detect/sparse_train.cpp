#include "sparse_train.h"

#include "sparse_stage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

namespace lumelle::tools {
namespace {

constexpr double kTableScale = 4096.0;  // table value per unit of ½ ln(W+ / W−)
constexpr double kPi = 3.14159265358979323846;

double bilinear(const GrayImage& g, double x, double y) {
    x = std::clamp(x, 0.0, g.width - 1.0);
    y = std::clamp(y, 0.0, g.height - 1.0);
    const int x0 = std::min(int(x), g.width - 2 < 0 ? 0 : g.width - 2), y0 = std::min(int(y), g.height - 2 < 0 ? 0 : g.height - 2);
    const int x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
    const double fx = x - x0, fy = y - y0;
    return (g.at(x0, y0) * (1 - fx) + g.at(x1, y0) * fx) * (1 - fy) + (g.at(x0, y1) * (1 - fx) + g.at(x1, y1) * fx) * fy;
}

// Photometric changes of one window: contrast, brightness, gamma, optional blur and noise.
void jitter_light(GrayImage& w, std::mt19937& rng) {
    std::uniform_real_distribution<double> U(0, 1);
    const double contrast = 0.55 + 0.9 * U(rng), bright = -45 + 90 * U(rng), gamma = 0.7 + 0.8 * U(rng);
    const double noise = U(rng) < 0.5 ? 0.0 : 6.0 * U(rng);
    if (U(rng) < 0.3) {
        GrayImage b = w;
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x) {
                int acc = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, w.width - 1), yy = std::clamp(y + dy, 0, w.height - 1);
                        const int wt = (dx ? 1 : 2) * (dy ? 1 : 2);
                        acc += wt * w.at(xx, yy);
                        n += wt;
                    }
                b.at(x, y) = std::uint8_t((acc + n / 2) / n);
            }
        w = b;
    }
    std::normal_distribution<double> N(0, 1);
    for (auto& p : w.pixels) {
        double v = 255.0 * std::pow(p / 255.0, gamma);
        v = (v - 128) * contrast + 128 + bright + noise * N(rng);
        p = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
}

struct Pyramid {
    std::vector<GrayImage> levels;  // level i is 2^(−i/4) of the photo
    explicit Pyramid(const GrayImage& g) {
        levels.push_back(g);
        for (int i = 1;; ++i) {
            const double f = std::pow(2.0, -i / 4.0);
            const int w = int(g.width * f), h = int(g.height * f);
            if (w < 24 || h < 24) break;
            levels.push_back(resize(g, w, h));
        }
    }
};

struct Sample {
    SparseSample s;
    int label;  // +1 face, −1 not
    double weight = 0;
};

// Random point set of a candidate feature.
SparseFeature random_feature(std::mt19937& rng) {
    static const int kCounts[] = {2, 2, 2, 2, 4, 4, 4, 6, 6, 8};
    static const int kShifts[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
    SparseFeature f;
    const int n = kCounts[rng() % 10];
    for (int i = 0; i < n; ++i) {
        SparsePoint p;
        p.s = kShifts[rng() % 10];
        const int span = kWindow - (1 << p.s) + 1;
        p.y = int(rng() % unsigned(span));
        p.x = int(rng() % unsigned(span));
        f.points.push_back(p);
    }
    return f;
}

std::int32_t wrap(std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v))); }

// Chooses bin words spreading the samples' 1%..99% range of u = V × inv over bins 1..46.
bool fit_bins(SparseFeature& f, std::vector<std::int32_t>& u) {
    if (u.size() < 10) return false;
    const std::size_t lo = u.size() / 100, hi = u.size() - 1 - u.size() / 100;
    std::nth_element(u.begin(), u.begin() + std::ptrdiff_t(lo), u.end());
    const std::int64_t L = u[lo];
    std::nth_element(u.begin(), u.begin() + std::ptrdiff_t(hi), u.end());
    const std::int64_t H = u[hi];
    if (H <= L) return false;
    // Bin width in units of u >> 14; the bin is about ((u + w0) >> 14) / Wt + ½.
    const std::int64_t Wt = std::max<std::int64_t>(1, (H - L) / (46 * 16384));
    const std::int64_t w0 = Wt * 8192 - L;
    if (w0 < INT32_MIN / 2 || w0 > INT32_MAX / 2) return false;
    f.w0 = std::int32_t(w0);
    f.k = std::int32_t(std::lround(2097152.0 / double(Wt)));
    return true;
}

struct Fit {
    double z = 1e300;
    SparseFeature f;
};

// Fits one candidate: its bins, histograms and table; returns its loss Z.
double fit_candidate(SparseFeature& f, const std::vector<Sample>& data, std::vector<int>& bins,
                     std::vector<std::int32_t>& scratch) {
    scratch.clear();
    for (std::size_t i = 0; i < data.size(); i += 3) scratch.push_back(wrap(std::int64_t(sparse_value(f, data[i].s)) * data[i].s.inv));
    if (!fit_bins(f, scratch)) return 1e300;
    double wp[48] = {}, wn[48] = {};
    bins.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int b = sparse_bin(sparse_value(f, data[i].s), data[i].s.inv, f.w0, f.k);
        bins[i] = b;
        (data[i].label > 0 ? wp : wn)[b] += data[i].weight;
    }
    const double eps = 1.0 / (2.0 * double(data.size()));
    double z = 0;
    for (int b = 0; b < 48; ++b) {
        z += 2 * std::sqrt(wp[b] * wn[b]);
        const double h = std::clamp(0.5 * std::log((wp[b] + eps) / (wn[b] + eps)), -7.5, 7.5);
        f.table[std::size_t(b)] = std::int16_t(std::lround(h * kTableScale));
    }
    return z;
}

// Fits every candidate on `threads` threads and returns the index of the one with the least
// loss Z, and that loss (1e300 when none could be fitted).
std::pair<std::size_t, double> best_candidate(std::vector<SparseFeature>& cand, const std::vector<Sample>& data,
                                              int threads) {
    std::vector<double> z(cand.size(), 1e300);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<int> bins;
        std::vector<std::int32_t> scratch;
        for (std::size_t j; (j = next++) < cand.size();) z[j] = fit_candidate(cand[j], data, bins, scratch);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(threads, 1); ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    const std::size_t best = std::size_t(std::min_element(z.begin(), z.end()) - z.begin());
    return {best, z[best]};
}

// Boosting's reweighting with the chosen feature's table as stored, normalised to sum 1.
void reweight(const SparseFeature& f, std::vector<Sample>& data) {
    double total = 0;
    for (Sample& d : data) {
        const int b = sparse_bin(sparse_value(f, d.s), d.s.inv, f.w0, f.k);
        d.weight *= std::exp(-d.label * f.table[std::size_t(b)] / kTableScale);
        total += d.weight;
    }
    for (Sample& d : data) d.weight /= total;
}

class NegativeMiner {
public:
    NegativeMiner(const std::vector<GrayImage>& images, unsigned seed) : images_(images), rng_(seed) {}

    // Collects up to `want` windows the cascade accepts, visiting images in random turns, mirrors
    // and scales; `budget` bounds the windows tried. Flat windows are added too.
    std::vector<SparseSample> mine(const SparseCascade& c, std::size_t want, long budget) {
        std::vector<SparseSample> out;
        long tried = 0;
        std::uniform_real_distribution<double> U(0, 1);
        while (out.size() < want && tried < budget && !images_.empty()) {
            GrayImage g = images_[rng_() % images_.size()];
            g = turn_quarters(g, int(rng_() % 4));
            if (rng_() % 2) g = mirror(g);
            if (U(rng_) < 0.3) g = turn_degrees(g, -45 + 90 * U(rng_), g.width, g.height);
            // Window side from 20 px to the image's shorter side, log-uniform.
            const double side = 20.0 * std::exp(U(rng_) * std::log(std::max(1.0, std::min(g.width, g.height) / 20.0)));
            const int w = std::max(20, int(g.width * 20.0 / side)), h = std::max(20, int(g.height * 20.0 / side));
            const GrayImage lv = (w == g.width && h == g.height) ? g : resize(g, w, h);
            const SparsePlanes p = make_sparse_planes(lv);
            // Start at a random offset so the same positions are not revisited every time.
            const int step = 1 + int(rng_() % 2);
            for (int y = int(rng_() % unsigned(step)); y + kWindow <= h && out.size() < want; y += step)
                for (int x = int(rng_() % unsigned(step)); x + kWindow <= w && out.size() < want; x += step) {
                    ++tried;
                    SparseSample s = sample_from_planes(p, x, y);
                    if (run_sparse_cascade(c, s) == 1) out.push_back(s);
                }
        }
        // Flat and nearly flat windows: the detector sees them in skies and walls.
        for (int v = 0; v < 256 && out.size() < want + 64; v += 4) {
            GrayImage flat{kWindow, kWindow, std::vector<std::uint8_t>(kWindow * kWindow, std::uint8_t(v))};
            if (v % 8 == 4) flat.pixels[rng_() % flat.pixels.size()] ^= 1;
            SparseSample s = make_sparse_sample(flat, 0, 0);
            if (run_sparse_cascade(c, s) == 1) out.push_back(s);
        }
        tried_ += tried;
        return out;
    }
    long tried() const { return tried_; }

private:
    const std::vector<GrayImage>& images_;
    std::mt19937 rng_;
    long tried_ = 0;
};

}  // namespace

namespace {

bool read_gray(const std::string& path, GrayImage& g) {
    RgbImage rgb;
    std::string error;
    if (!read_rgb(path, rgb, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    g = to_gray(rgb);
    return true;
}

}  // namespace

bool load_faces(const std::string& checkset, std::vector<FaceSource>& out) {
    std::vector<CheckEntry> list;
    if (!read_checkset(checkset, list)) {
        std::fprintf(stderr, "cannot read %s\n", checkset.c_str());
        return false;
    }
    const std::string dir = checkset.substr(0, checkset.find_last_of('/') + 1);
    for (const CheckEntry& e : list) {
        if (e.faces_to_find() == 0) continue;
        GrayImage gray;
        if (!read_gray(dir + e.file, gray)) return false;
        for (const CheckFace& c : e.faces)
            if (!c.ignore) out.push_back({gray, c.box});
    }
    return true;
}

bool load_negatives(const std::string& list, std::vector<GrayImage>& out, const std::string& root) {
    std::ifstream in(list);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", list.c_str());
        return false;
    }
    std::string path;
    while (std::getline(in, path)) {
        if (path.empty()) continue;
        GrayImage g;
        if (!read_gray(root.empty() || path[0] == '/' ? path : root + "/" + path, g)) return false;
        if (g.width >= kWindow && g.height >= kWindow) out.push_back(std::move(g));
    }
    return true;
}

GrayImage cut_window(const GrayImage& src, double cx, double cy, double side, double degrees) {
    GrayImage w{kWindow, kWindow, std::vector<std::uint8_t>(kWindow * kWindow)};
    const double step = side / kWindow, a = degrees * kPi / 180.0, ca = std::cos(a), sa = std::sin(a);
    for (int y = 0; y < kWindow; ++y)
        for (int x = 0; x < kWindow; ++x) {
            // Window coordinates relative to its centre, turned with the face (counter-clockwise
            // on screen, y down).
            const double dx = (x + 0.5 - kWindow / 2.0) * step, dy = (y + 0.5 - kWindow / 2.0) * step;
            const double sx = cx + ca * dx + sa * dy - 0.5, sy = cy - sa * dx + ca * dy - 0.5;
            w.at(x, y) = std::uint8_t(std::lround(bilinear(src, sx, sy)));
        }
    return w;
}

namespace {

// One face of the training set, upright and mirrored, with pyramids for cutting its windows.
struct FaceImages {
    Pyramid plain, mirrored;
    FaceLabel face, mirroredFace;
    int width;
    FaceImages(const FaceSource& f)
        : plain(f.gray), mirrored(mirror(f.gray)), face(f.face),
          mirroredFace{f.gray.width - f.face.cx, f.face.cy, f.face.size}, width(f.gray.width) {}
};

// The window of one face at a relative shift, scale and turn, cut from the pyramid level on which
// it is 20..24 pixels wide (so it is area-averaged already).
GrayImage cut_face(const FaceImages& fi, bool flip, double dx, double dy, double scale, double deg) {
    const Pyramid& pyr = flip ? fi.mirrored : fi.plain;
    const FaceLabel& f = flip ? fi.mirroredFace : fi.face;
    const double side = f.size * scale;
    std::size_t lv = 0;
    while (lv + 1 < pyr.levels.size() && side * std::pow(2.0, -double(lv + 1) / 4.0) >= kWindow) ++lv;
    const double k = double(pyr.levels[lv].width) / fi.width;
    return cut_window(pyr.levels[lv], (f.cx + dx * f.size) * k, (f.cy + dy * f.size) * k, side * k, deg);
}

}  // namespace

std::vector<SparseSample> make_positive_samples(const std::vector<FaceSource>& faces, const SparseTrainOptions& o,
                                                unsigned seed, std::vector<GrayImage>* upright) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(0, 1);
    std::normal_distribution<double> N(0, 1);
    std::vector<FaceImages> fis;
    for (const FaceSource& f : faces) fis.emplace_back(f);
    std::vector<SparseSample> out;
    const std::size_t total = std::size_t(o.positivesPerFace) * faces.size();
    long tries = 0;
    while (out.size() < total && tries++ < long(total) * 50) {
        // New faces out of few: two aligned faces (or one) blended with a random weight, and at
        // times the upper part of one over the lower part of the other.
        const std::size_t a = rng() % fis.size(), b = rng() % fis.size();
        const bool fa = rng() % 2 && o.mirrorFaces, fb = rng() % 2 && o.mirrorFaces;
        const double dx = 0.05 * N(rng), dy = 0.05 * N(rng), sc = std::exp(0.07 * N(rng));
        const double jit = o.rollJitter * (2 * U(rng) - 1);
        const double alpha = U(rng);
        const bool split = U(rng) < 0.3;
        // The window as the cascade sees it (the face turned counter-clockwise by the roll: the
        // window frame turned the other way) and as an upright detector sees the same face, both
        // cut afresh from the source photos.
        auto make = [&](double deg, double scale) {
            GrayImage w = cut_face(fis[a], fa, dx, dy, scale, deg);
            if (o.blend && b != a) {
                const GrayImage wb = cut_face(fis[b], fb, dx, dy, scale, deg);
                for (int y = 0; y < kWindow; ++y)
                    for (int x = 0; x < kWindow; ++x) {
                        const double t = split ? std::clamp((y - 9.5) / 3.0 + 0.5, 0.0, 1.0) : alpha;
                        w.at(x, y) = std::uint8_t(std::lround((1 - t) * w.at(x, y) + t * wb.at(x, y)));
                    }
            }
            return w;
        };
        const bool framed = o.roll != 0.0 || o.frame != 1.0;
        GrayImage w = make(-(o.roll + jit), sc / o.frame);
        GrayImage up = framed ? make(-jit, sc) : w;
        const std::mt19937 lightState = rng;
        jitter_light(w, rng);
        if (framed) {
            std::mt19937 same = lightState;
            jitter_light(up, same);
        } else {
            up = w;
        }
        if (o.teacher && !o.teacher(up)) continue;
        out.push_back(make_sparse_sample(w, 0, 0));
        if (upright) upright->push_back(std::move(up));
    }
    return out;
}

std::vector<GrayImage> random_negative_windows(const std::vector<GrayImage>& images, std::size_t count, unsigned seed,
                                              double roll, std::vector<GrayImage>* upright, double frame) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(0, 1);
    std::vector<GrayImage> out;
    std::vector<Pyramid> pyramids;
    for (const GrayImage& g : images) pyramids.emplace_back(g);
    while (out.size() < count && !images.empty()) {
        const std::size_t i = rng() % images.size();
        const GrayImage& g = images[i];
        const double side = 20.0 * std::exp(U(rng) * std::log(std::max(1.0, std::min(g.width, g.height) / 20.0)));
        const double cx = side / 2 + U(rng) * (g.width - side), cy = side / 2 + U(rng) * (g.height - side);
        // Cut from the pyramid level where the window is 20..24 pixels, as the detector's levels are.
        const Pyramid& pyr = pyramids[i];
        std::size_t lv = 0;
        while (lv + 1 < pyr.levels.size() && side * std::pow(2.0, -double(lv + 1) / 4.0) >= kWindow) ++lv;
        const double k = double(pyr.levels[lv].width) / g.width;
        const double deg = 90.0 * double(rng() % 4) + (U(rng) < 0.3 ? 60 * U(rng) - 30 : 0.0);
        const bool flip = rng() % 2;
        GrayImage w = cut_window(pyr.levels[lv], cx * k, cy * k, side * k, deg);
        if (flip) w = mirror(w);
        if (upright) {
            // The frame in which a face turned counter-clockwise by `roll` in this window stands
            // upright: turned by the roll the same way (the other way before the mirror).
            const bool framed = roll != 0.0 || frame != 1.0;
            GrayImage up = framed ? cut_window(pyr.levels[lv], cx * k, cy * k, side * k * frame, deg + (flip ? -roll : roll)) : w;
            if (flip && framed) up = mirror(up);
            upright->push_back(std::move(up));
        }
        out.push_back(std::move(w));
    }
    return out;
}

SparseCascade train_sparse_cascade(const std::vector<FaceSource>& faces, const std::vector<GrayImage>& negatives,
                                   const SparseTrainOptions& o, std::FILE* log) {
    std::mt19937 rng(o.seed);
    SparseCascade cascade;
    std::vector<Sample> pos;
    for (SparseSample& s : make_positive_samples(faces, o, o.seed * 7919u + 1)) pos.push_back({s, 1});
    NegativeMiner miner(negatives, o.seed * 104729u + 3);
    static const int kMaxFeatures[] = {3, 8, 14, 20, 28, 36, 44, 52, 60, 70, 80, 90, 100, 110, 120, 130};
    for (int si = 0; si < o.stages; ++si) {
        std::vector<SparseSample> negs = miner.mine(cascade, std::size_t(o.negatives), 40'000'000L);
        if (negs.size() < 100) {
            std::fprintf(log, "stage %d: only %zu negatives left after %ld windows; stopping\n", si, negs.size(), miner.tried());
            break;
        }
        std::vector<Sample> data = pos;
        for (SparseSample& s : negs) data.push_back({s, -1});
        const double np = double(pos.size()), nn = double(negs.size());
        for (Sample& d : data) d.weight = d.label > 0 ? 0.5 / np : 0.5 / nn;
        SparseStage stage;
        double falseRate = 1.0;
        const int maxFeatures = kMaxFeatures[std::min(si, 15)];
        while (int(stage.features.size()) < maxFeatures && falseRate > o.stageFalseRate) {
            std::vector<SparseFeature> cand(std::size_t(o.candidates));
            for (auto& c : cand) c = random_feature(rng);
            const SparseFeature& f = cand[best_candidate(cand, data, o.threads).first];
            reweight(f, data);
            stage.features.push_back(f);
            // Threshold keeping the stage's share of positives, then its false rate.
            std::vector<std::int64_t> ps;
            for (const Sample& d : pos) ps.push_back(sparse_stage_sum(stage, d.s));
            std::sort(ps.begin(), ps.end());
            stage.threshold = std::int32_t(ps[std::size_t(double(ps.size()) * (1.0 - o.stageRecall))] - 1);
            long fp = 0;
            for (const SparseSample& s : negs) fp += sparse_stage_sum(stage, s) > stage.threshold;
            falseRate = double(fp) / nn;
        }
        cascade.stages.push_back(stage);
        // Positives the stage drops leave the training set, as they leave the detector.
        std::vector<Sample> kept;
        for (const Sample& d : pos)
            if (sparse_stage_sum(stage, d.s) > stage.threshold) kept.push_back(d);
        pos.swap(kept);
        std::fprintf(log, "stage %d: %zu features, threshold %d, false rate %.3f, %zu positives, %zu negatives (%ld windows tried)\n",
                     si, stage.features.size(), stage.threshold, falseRate, pos.size(), negs.size(), miner.tried());
        std::fflush(log);
    }
    return cascade;
}

std::int64_t threshold_keeping(std::vector<std::int64_t> sums, double keep) {
    std::sort(sums.begin(), sums.end());
    const std::size_t drop = std::min(sums.size() - 1, std::size_t(double(sums.size()) * (1.0 - keep)));
    return sums[drop] - 1;
}

SparseStage train_sparse_stage(const std::vector<SparseSample>& positives, const std::vector<SparseSample>& negatives,
                               const SparseStageOptions& o, std::FILE* log) {
    SparseStage stage;
    stage.threshold = -1;  // passes every window while it has no feature
    if (positives.empty() || negatives.empty()) return stage;
    std::vector<Sample> data;
    for (const SparseSample& s : positives) data.push_back({s, 1});
    for (const SparseSample& s : negatives) data.push_back({s, -1});
    const double np = double(positives.size()), nn = double(negatives.size());
    for (Sample& d : data) d.weight = d.label > 0 ? 0.5 / np : 0.5 / nn;
    std::mt19937 rng(o.seed);
    std::vector<std::int64_t> ps(positives.size());
    for (int round = 0; round < o.features; ++round) {
        std::vector<SparseFeature> cand(std::size_t(o.candidates));
        for (auto& c : cand) {
            c = random_feature(rng);
            // Blocks of at least 2^minShift pixels: coarser comparisons, less of one face's detail.
            for (SparsePoint& p : c.points)
                if (p.s < o.minShift) {
                    p.s = o.minShift;
                    p.x = std::min(p.x, kWindow - (1 << p.s));
                    p.y = std::min(p.y, kWindow - (1 << p.s));
                }
        }
        const auto [best, z] = best_candidate(cand, data, o.threads);
        if (z >= 1e300) break;
        const SparseFeature& f = cand[best];
        reweight(f, data);
        stage.features.push_back(f);
        // Threshold keeping the wanted share of the positives, with the sums the detector forms.
        for (std::size_t i = 0; i < positives.size(); ++i) ps[i] = sparse_stage_sum(stage, positives[i]);
        stage.threshold = std::int32_t(threshold_keeping(ps, o.recall));
        if (log) {
            long rejected = 0;
            for (const SparseSample& s : negatives) rejected += sparse_stage_sum(stage, s) <= stage.threshold;
            std::fprintf(log, "round %d: %zu points, Z %.4f; threshold %d rejects %ld of %zu negatives\n", round,
                         f.points.size(), z, stage.threshold, rejected, negatives.size());
            std::fflush(log);
        }
    }
    return stage;
}

}  // namespace lumelle::tools
