#include "gvs_train.h"

#include "gray_image.h"

#include "engine/image_data.h"
#include "shape/fixed_point.h"
#include "shape/gvs_internal.h"
#include "shape/gvs_searchers.h"
#include "shape/lut_classifier.h"
#include "shape/resample.h"
#include "shape/tables/gvs_tables.h"
#include "shape/shape_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

namespace gvs_train {

namespace {

constexpr int kBins = 32;
constexpr int kWeaks = 50;
constexpr int kZoom = gvs::kZoomWidth;

// A zoomed crop of one face (maybe mirrored) and its labels in the crop frame.
struct CropSample {
    PoolPtr<MByte> buffer;
    ImageChar* gray = nullptr;
    std::array<Point, 95> labels{};
};

// A model-frame patch of one fitted shape at one level, and where the searcher's points truly are.
struct Patch {
    PoolPtr<MByte> block;
    gvs::LevelImage level;
    std::vector<Point> truth;   // in the searcher's point order, model frame of the level
    std::vector<Point> fitted;  // the fitted shape there: where the searcher believes the points are
};

struct Window {
    const Patch* patch;
    MInt32 x, y;
    MInt32 norm;
    int label;  // +1 positive, -1 negative
};

// The searchers a trainer serves: which of the 95 points, which levels, window and offsets.
struct ListPlan {
    int level;
    int point;        // searcher index
    int window;       // side
    int offset;       // point = corner + offset for a lone window
    int radius;       // search reach of negatives
    int offsetY = -1; // vertical offset when it differs from `offset`
    int shiftX = 0;   // the window scored beside the chosen one (open mouth's left and right: ∓8)
};

bool loadCrops(const TrainingFace& face, std::vector<CropSample>* out, const std::array<int, 95>& partner) {
    ImageData data;
    PhotoError error;
    if (!data.loadImageURL(face.photo, nullptr, &error) || data.yuyvData() == nullptr) {
        std::cerr << "cannot read " << face.photo << ": " << error.message << "\n";
        return false;
    }
    GVS_IMAGE image{kGvsFormatYUYV, const_cast<MUInt8*>(data.yuyvData()), MInt32(data.width()), MInt32(data.height()),
                    2 * MInt32(data.width())};
    gvs::Crop crop;
    gvs::ZoomedCrop zoomed;
    MPOINT dummy[95];
    int keepAlive = 0;
    if (gvs::prepareSearch(nullptr, &keepAlive, &image, face.boxX, face.boxY, face.boxW, dummy, &crop, &zoomed) != 0) {
        std::cerr << "cannot crop " << face.photo << "\n";
        return false;
    }
    CropSample plain;
    plain.gray = zoomed.image;
    plain.buffer = std::move(zoomed.buffer);
    for (int k = 0; k < 95; ++k)
        plain.labels[k] = {(face.labels[k].x - crop.x0) * kZoom / float(crop.width),
                           (face.labels[k].y - crop.y0) * kZoom / float(crop.width)};
    // The mirror image: columns reversed, every point swapped with its partner.
    CropSample mirror;
    const std::size_t bytes = ImageCharBuffSize(kZoom, plain.gray->height);
    mirror.buffer = PoolPtr<MByte>(nullptr, bytes);
    mirror.gray = makeImageChar_buff(mirror.buffer.get(), kZoom, plain.gray->height);
    for (int r = 0; r < plain.gray->height; ++r)
        for (int c = 0; c < kZoom; ++c) mirror.gray->rows[r][c] = plain.gray->rows[r][kZoom - 1 - c];
    for (int k = 0; k < 95; ++k) mirror.labels[partner[k]] = {float(kZoom - 1) - plain.labels[k].x, plain.labels[k].y};
    out->push_back(std::move(plain));
    out->push_back(std::move(mirror));
    return true;
}

// Light, blur and noise on a fitted patch: a gain and offset, a 3×3 box blur on some patches,
// Gaussian grain on others, then on a share of them JPEG artefacts (the patch encoded and decoded
// at a random quality); the integral images are made again.
void photometric(const gvs::LevelImage& level, std::mt19937& rng, const TrainOptions& options) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float gain = 0.7f + 0.6f * unit(rng), offset = -30.0f + 60.0f * unit(rng);
    const bool blur = unit(rng) < 0.3f;
    const float grain = unit(rng) < 0.5f ? 2.0f + 6.0f * unit(rng) : 0.0f;
    std::normal_distribution<float> noise(0.0f, 1.0f);
    ImageChar* g = level.gray;
    std::vector<MUInt8> copy(std::size_t(g->width) * g->height);
    for (int r = 0; r < g->height; ++r) std::copy_n(g->rows[r], g->width, &copy[std::size_t(r) * g->width]);
    for (int r = 0; r < g->height; ++r)
        for (int c = 0; c < g->width; ++c) {
            float v = copy[std::size_t(r) * g->width + c];
            if (blur) {
                float sum = 0;
                int n = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr < 0 || cc < 0 || rr >= g->height || cc >= g->width) continue;
                        sum += copy[std::size_t(rr) * g->width + cc], ++n;
                    }
                v = sum / float(n);
            }
            v = v * gain + offset + (grain > 0 ? grain * noise(rng) : 0.0f);
            g->rows[r][c] = MUInt8(std::clamp(std::lround(v), 0L, 255L));
        }
    // Drawn only when asked for, so that training without it keeps its random sequence.
    if (options.jpegShare > 0.0f && unit(rng) < options.jpegShare) {
        const int quality = std::uniform_int_distribution<int>(options.jpegQualityMin, options.jpegQualityMax)(rng);
        for (int r = 0; r < g->height; ++r) std::copy_n(g->rows[r], g->width, &copy[std::size_t(r) * g->width]);
        if (lumelle::tools::jpeg_round_trip(copy.data(), g->width, g->height, g->width, quality))
            for (int r = 0; r < g->height; ++r) std::copy_n(&copy[std::size_t(r) * g->width], g->width, g->rows[r]);
    }
    IntegImage(g, level.sums, level.squares);
}

// Patches of every crop under `perturbations` random similarity fits of the searcher's points.
std::vector<std::unique_ptr<Patch>> makePatches(const std::vector<CropSample>& crops, const std::vector<int>& points,
                                                const Shape2D* reference, int side, int perturbations,
                                                std::mt19937& rng, const TrainOptions& options) {
    std::vector<std::unique_ptr<Patch>> patches;
    const int n = int(points.size());
    Shape2D* current = makeShape2D(nullptr, n);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const CropSample& crop : crops) {
        for (int p = 0; p < perturbations; ++p) {
            float cx = 0, cy = 0, minX = 1e9f, maxX = -1e9f;
            for (int i = 0; i < n; ++i) {
                const Point q = crop.labels[points[i]];
                cx += q.x / n, cy += q.y / n, minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
            }
            // The first fit is the labels' own; the others roll, scale and shift them a little, as
            // an initial shape from the detector would sit.
            const float angle = p == 0 ? 0.0f : unit(rng) * 0.10f;
            const float scale = p == 0 ? 1.0f : 1.0f + unit(rng) * 0.06f;
            const float span = maxX - minX;
            const float dx = p == 0 ? 0.0f : unit(rng) * 0.04f * span, dy = p == 0 ? 0.0f : unit(rng) * 0.04f * span;
            const float c = scale * std::cos(angle), s = scale * std::sin(angle);
            for (int i = 0; i < n; ++i) {
                const Point q = crop.labels[points[i]];
                const float u = q.x - cx, v = q.y - cy;
                current->points[i] = {cx + c * u - s * v + dx, cy + s * u + c * v + dy};
            }
            MFloat params[4];
            ShapeAffine(current, reference, nullptr, nullptr, nullptr, params);
            auto patch = std::make_unique<Patch>();
            if (!gvs::makeLevels(nullptr, side, 1, &patch->block, &patch->level)) continue;
            gvs::warpIntoLevel(crop.gray, params, patch->level);
            if (p > 0 && options.photometric) photometric(patch->level, rng, options);
            const double a = params[0], b = params[1], norm2 = a * a + b * b;
            for (int i = 0; i < n; ++i) {
                const Point q = crop.labels[points[i]];
                const double u = (q.x - params[2]) / norm2, v = (q.y - params[3]) / norm2;
                patch->truth.push_back({float(u * a + v * b), float(v * a - u * b)});
                const double fu = (current->points[i].x - params[2]) / norm2, fv = (current->points[i].y - params[3]) / norm2;
                patch->fitted.push_back({float(fu * a + fv * b), float(fv * a - fu * b)});
            }
            patches.push_back(std::move(patch));
        }
    }
    freeShape2D(nullptr, &current);
    return patches;
}

MInt32 windowNorm(const gvs::LevelImage& level, MInt32 x, MInt32 y, MInt32 width, MInt32 height) {
    return shape_fx::truncToI32(InvDev_II_II2(level.sums, level.squares, x, y, width, height) * 65536.0f);
}

std::vector<Window> sampleWindows(const std::vector<std::unique_ptr<Patch>>& patches, const ListPlan& plan,
                                  int negatives, std::mt19937& rng) {
    std::vector<Window> windows;
    std::uniform_int_distribution<int> reach(-plan.radius, plan.radius);
    for (const auto& patch : patches) {
        const int last = patch->level.sums->width - 1 - plan.window;
        const Point t = patch->truth[plan.point];
        const MInt32 px = shape_fx::truncToI32(t.x + 0.5f) - plan.offset + plan.shiftX;
        const MInt32 py = shape_fx::truncToI32(t.y + 0.5f) - (plan.offsetY >= 0 ? plan.offsetY : plan.offset);
        const auto add = [&](MInt32 x, MInt32 y, int label) {
            if (x < 0 || y < 0 || x > last || y > last) return;
            windows.push_back({patch.get(), x, y, windowNorm(patch->level, x, y, plan.window, plan.window), label});
        };
        add(px, py, +1);
        for (int i = 0; i < negatives; ++i) {
            int dx = 0, dy = 0;
            while (std::max(std::abs(dx), std::abs(dy)) < 2) dx = reach(rng), dy = reach(rng);
            add(px + dx, py + dy, -1);
        }
    }
    return windows;
}

struct Candidate {
    unsigned char desc[5];
    float min, max;
    std::vector<unsigned char> bins;  // per window
};

// Random features inside the window, types 1..4, with ranges from the windows' values and every
// window's bin as the searchers compute it (the weak classifier with bins 0..31 returns its bin).
std::vector<Candidate> makeCandidates(const std::vector<Window>& windows, int width, int height, int count,
                                      std::mt19937& rng) {
    std::vector<Candidate> out;
    MUInt8 identity[2 * kBins];
    for (int b = 0; b < kBins; ++b) identity[2 * b] = MUInt8(b), identity[2 * b + 1] = 0;
    alignas(8) MByte weakBuffer[512];
    LutListRT* list = makeLutListRT_buff(weakBuffer, 1, kBins, width, height);
    std::vector<float> values(windows.size());
    for (int c = 0; c < count; ++c) {
        Candidate cand;
        const int type = 1 + c % 4;
        const int stepX = type == 3 ? 3 : (type == 2 ? 1 : 2), stepY = (type == 2 || type == 4) ? 2 : 1;
        const int w = stepX * (1 + int(rng() % (width / stepX))), h = stepY * (1 + int(rng() % (height / stepY)));
        const int x = int(rng() % (width - w + 1)), y = int(rng() % (height - h + 1));
        cand.desc[0] = MUInt8(type), cand.desc[1] = MUInt8(x), cand.desc[2] = MUInt8(y), cand.desc[3] = MUInt8(w),
        cand.desc[4] = MUInt8(h);
        HaarFeature f{};
        configHaarFeatureBlocks(&f, type);
        f.x = x, f.y = y, f.width = w, f.height = h;
        for (std::size_t i = 0; i < windows.size(); ++i)
            values[i] = float(double(HaarFeatureExtractor(windows[i].patch->level.sums, &f, windows[i].x, windows[i].y)) *
                              windows[i].norm / 65536.0);
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        cand.min = sorted[sorted.size() * 2 / 100];
        cand.max = sorted[sorted.size() * 98 / 100];
        if (!(cand.max - cand.min > 1e-3f)) continue;
        fillWeakLUT(list->weaks[0], cand.desc, cand.min, cand.max, identity, kBins);
        cand.bins.resize(windows.size());
        for (std::size_t i = 0; i < windows.size(); ++i)
            cand.bins[i] = MUInt8(weakLUTRT(list->weaks[0], kBins, windows[i].patch->level.sums, windows[i].norm,
                                           windows[i].x, windows[i].y, 0.0f));
        out.push_back(std::move(cand));
    }
    return out;
}

// Real AdaBoost: each round the candidate with the least Z = Σ √(W+·W−) over its bins, bin scores
// ½·ln(W+ / W−) in units of 8192. With stages, after each stage's last round the stage threshold
// is set (or kept, by shifting the stage's bins) to pass all but 1 % of the positives, those kept
// `keptSlack` above it, and the windows it rejects leave the training. GVS_TRAIN_DEBUG in the
// environment prints each stage's scores.
TrainedList boost(const std::vector<Window>& windows, const std::vector<Candidate>& cands,
                  const std::vector<int>& stages = {kWeaks}, const float* fixedThresholds = nullptr,
                  std::vector<float>* thresholds = nullptr, float keptSlack = 0.0f) {
    TrainedList list;
    std::vector<MInt64> sums(windows.size(), 0);
    std::vector<char> alive(windows.size(), 1);
    int stage = 0, stageEnd = stages[0], stageStart = 0;
    std::vector<double> weight(windows.size());
    const double pos = double(std::count_if(windows.begin(), windows.end(), [](const Window& w) { return w.label > 0; }));
    const double neg = double(windows.size()) - pos;
    for (std::size_t i = 0; i < windows.size(); ++i) weight[i] = windows[i].label > 0 ? 0.5 / pos : 0.5 / neg;
    const double eps = 1.0 / (4.0 * double(windows.size()));
    const int rounds = std::accumulate(stages.begin(), stages.end(), 0);
    for (int round = 0; round < rounds; ++round) {
        double bestZ = 1e300;
        int best = -1;
        std::array<double, kBins> bestPlus{}, bestMinus{};
        for (std::size_t c = 0; c < cands.size(); ++c) {
            std::array<double, kBins> plus{}, minus{};
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (alive[i]) (windows[i].label > 0 ? plus : minus)[cands[c].bins[i]] += weight[i];
            double z = 0;
            for (int b = 0; b < kBins; ++b) z += std::sqrt(plus[b] * minus[b]);
            if (z < bestZ) bestZ = z, best = int(c), bestPlus = plus, bestMinus = minus;
        }
        // A cascade's later stages may have rejected every negative: with nothing left to tell
        // apart, the round's weak classifier stays at zero rather than rewarding whatever the
        // trained positives happen to look like.
        const bool informed = std::accumulate(bestPlus.begin(), bestPlus.end(), 0.0) > 0 &&
                              std::accumulate(bestMinus.begin(), bestMinus.end(), 0.0) > 0;
        std::array<MInt16, kBins> q{};
        for (int b = 0; b < kBins && informed; ++b) {
            const double h = 0.5 * std::log((bestPlus[b] + eps) / (bestMinus[b] + eps));
            q[b] = MInt16(std::clamp(std::lround(h * 8192.0), -32767L, 32767L));
        }
        const Candidate& cand = cands[best];
        list.descriptors.insert(list.descriptors.end(), cand.desc, cand.desc + 5);
        list.ranges.push_back(cand.min);
        list.ranges.push_back(cand.max);
        list.bins.insert(list.bins.end(), q.begin(), q.end());
        double total = 0;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            sums[i] += q[cand.bins[i]];
            if (!alive[i]) continue;
            weight[i] *= std::exp(-windows[i].label * q[cand.bins[i]] / 8192.0);
            total += weight[i];
        }
        for (std::size_t i = 0; i < windows.size(); ++i) weight[i] = alive[i] ? weight[i] / total : 0.0;
        if (round + 1 == stageEnd && thresholds != nullptr) {
            std::vector<MInt64> positive;
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (alive[i] && windows[i].label > 0) positive.push_back(sums[i]);
            std::sort(positive.begin(), positive.end());
            const MInt64 low = positive.empty() ? 0 : positive[positive.size() / 100];
            // A quarter of slack below the weakest trained positives, for faces the stage never saw.
            float threshold = float(double(low) / 8192.0 - 0.25 * std::fabs(double(low) / 8192.0));
            if (fixedThresholds != nullptr) {
                // Keep the given threshold: shift the stage's bins so that the same share passes.
                threshold = fixedThresholds[stage];
                const MInt64 delta = MInt64(std::floor(8192.0 * (threshold + keptSlack))) - low;
                const int count = stageEnd - stageStart;
                for (int j = stageStart; j < stageEnd; ++j) {
                    const MInt64 share = delta / count + (j == stageStart ? delta % count : 0);
                    for (int b = 0; b < kBins; ++b) {
                        MInt16& bin = list.bins[std::size_t(j) * kBins + b];
                        bin = MInt16(std::clamp<MInt64>(bin + share, -32767, 32767));
                    }
                }
                for (std::size_t i = 0; i < windows.size(); ++i) sums[i] += delta;
            }
            thresholds->push_back(threshold);
            if (std::getenv("GVS_TRAIN_DEBUG") != nullptr) {
                std::vector<MInt64> negative;
                for (std::size_t i = 0; i < windows.size(); ++i)
                    if (alive[i] && windows[i].label < 0) negative.push_back(sums[i]);
                std::sort(negative.begin(), negative.end());
                std::cerr << "  stage " << stage << ": positives " << positive.size() << " from "
                          << (positive.empty() ? 0.0 : double(positive[0]) / 8192) << ", 1 % "
                          << double(low) / 8192 << ", median "
                          << (positive.empty() ? 0.0 : double(positive[positive.size() / 2]) / 8192) << "; negatives "
                          << negative.size() << ", median "
                          << (negative.empty() ? 0.0 : double(negative[negative.size() / 2]) / 8192) << " (before the shift)\n";
            }
            double left = 0;
            for (std::size_t i = 0; i < windows.size(); ++i) {
                if (alive[i] && double(sums[i]) < 8192.0 * threshold) alive[i] = 0;
                left += alive[i] ? weight[i] : 0.0;
            }
            for (std::size_t i = 0; i < windows.size(); ++i) weight[i] = alive[i] && left > 0 ? weight[i] / left : 0.0;
            stageStart = stageEnd;
            if (++stage < int(stages.size())) stageEnd += stages[stage];
        }
    }
    return list;
}

// Trains the lists of one searcher at one level, several in parallel.
void trainLevel(const std::vector<std::unique_ptr<Patch>>& patches, const std::vector<ListPlan>& plans,
                const TrainOptions& options, std::vector<TrainedList*>& outputs) {
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    const auto work = [&] {
        for (std::size_t i = next++; i < plans.size(); i = next++) {
            std::mt19937 rng(options.seed + unsigned(plans[i].level * 1000 + plans[i].point));
            const auto windows = sampleWindows(patches, plans[i], options.negativesPerPositive, rng);
            const auto cands = makeCandidates(windows, plans[i].window, plans[i].window, options.candidates, rng);
            *outputs[i] = boost(windows, cands);
            std::lock_guard<std::mutex> lock(printing);
            std::cerr << "  level " << plans[i].level << " point " << plans[i].point << ": " << windows.size()
                      << " windows\n";
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < options.threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
}

Shape2D* scaledShape(const std::vector<Point>& mean, float factor);

// The open mouth: per level and point three cascades of 5, 15 and 30 weak classifiers over 16×16
// windows: centre (the chosen window: point at corner + (8, 8), point 13 at + (8, 4)), left and
// right (the windows 8 pixels beside it, which points 12, 13, 14, 16, 17 and 18 must also pass).
void trainOpenMouth(const std::vector<CropSample>& crops, const std::vector<Point>& mean, const TrainOptions& options,
                    TrainedSearchers* out, std::mt19937& rng) {
    static constexpr float kFirstCentre[3] = {-3.410039f, -2.358032f, -2.147717f};
    const std::vector<int> points(std::begin(gvs::kOpenOrder), std::end(gvs::kOpenOrder));
    for (auto& family : out->openMouth) family.assign(60, {});
    for (int L = 0; L < 3; ++L) {
        std::cerr << "open mouth, level " << L << "\n";
        Shape2D* ref = scaledShape(mean, 1.0f / float(1 << L));
        const auto patches = makePatches(crops, points, ref, 200 >> L, options.perturbations, rng, options);
        freeShape2D(nullptr, &ref);
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int job = next++; job < 60; job = next++) {
                const int k = job / 3, family = job % 3;
                const ListPlan plan{L, k, 16, 8, 12 >> (L > 0 ? 1 : 0), k == 13 ? 4 : 8,
                                    family == 1 ? -8 : family == 2 ? 8 : 0};
                std::mt19937 local(options.seed + unsigned(10000 + L * 100 + job));
                const auto windows = sampleWindows(patches, plan, options.negativesPerPositive, local);
                const auto cands = makeCandidates(windows, 16, 16, options.candidates, local);
                TrainedCascade& c = out->openMouth[family][L * 20 + k];
                const bool fixed = family == 0 && L == 0 && k == 0;
                c.weaks = boost(windows, cands, {5, 15, 30}, fixed ? kFirstCentre : nullptr, &c.thresholds);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < options.threads; ++t) pool.emplace_back(work);
        for (auto& t : pool) t.join();
    }
}

// The mouth-state cascade: six stages of 5, 15, 30, 40, 60 and 70 weak over 24×16 windows of the
// open level-0 patch shrunk to 40×40, as the state test sees it, the stages' thresholds kept by
// shifting their bins. Positives: closed mouths (inner lips apart by under 6 % of the mouth's
// width) at the window the test centres on the fitted shape; negatives: every window the test
// scans on open mouths, and windows of every face beyond the scan's reach. Its own random stream
// and four times the fits (a portrait gives one mouth, the lists' samples a point each).
void trainMouthStateOn(const std::vector<CropSample>& crops, const std::vector<Point>& mean, const TrainOptions& options,
                     TrainedCascade* out) {
    constexpr int kSide = 40, kWidth = 24, kHeight = 16, kReach = 4;
    constexpr float kShrink = 200.0f / float(kSide);
    constexpr float kClosedGap = 0.06f;
    // Each stage's weakest trained positives (1 %) sit this far above its threshold (1.0 = 8192),
    // room for mouths the cascade never saw.
    constexpr float kStateSlack = 1.0f;
    std::cerr << "mouth state\n";
    std::mt19937 rng(options.seed + 4242);
    Shape2D* ref = scaledShape(mean, 1.0f);
    const auto patches = makePatches(crops, std::vector<int>(std::begin(gvs::kOpenOrder), std::end(gvs::kOpenOrder)), ref, 200, 4 * options.perturbations,
                                     rng, options);
    freeShape2D(nullptr, &ref);
    // The state test's window corner for a shape in the 200×200 frame (open order).
    const auto corner = [&](const std::vector<Point>& a) {
        return Point{(a[0].x + a[6].x) * 0.5f / kShrink - kWidth / 2, (a[3].y + a[17].y) * 0.5f / kShrink - kHeight / 2};
    };
    std::vector<std::unique_ptr<Patch>> shrunk;
    std::vector<Window> windows;
    std::uniform_int_distribution<int> anyX(0, kSide - kWidth), anyY(0, kSide - kHeight);
    int closed = 0, open = 0;
    for (const auto& patch : patches) {
        auto small = std::make_unique<Patch>();
        if (!gvs::makeLevels(nullptr, kSide, 1, &small->block, &small->level)) continue;
        if (ResampleImage(nullptr, 200, 200, 200, kSide, kSide, kSide, patch->level.gray->rows[0],
                          small->level.gray->rows[0], 1, 1) != 0)
            continue;
        IntegImage(small->level.gray, small->level.sums, small->level.squares);
        const auto& t = patch->truth;
        const float gap = std::hypot(t[9].x - t[13].x, t[9].y - t[13].y) / std::hypot(t[6].x - t[0].x, t[6].y - t[0].y);
        const bool isClosed = gap < kClosedGap;
        const auto add = [&](MInt32 x, MInt32 y, int label) {
            if (x < 0 || y < 0 || x + kWidth > kSide || y + kHeight > kSide) return;
            windows.push_back({small.get(), x, y, windowNorm(small->level, x, y, kWidth, kHeight), label});
        };
        const Point fit = corner(patch->fitted), truth = corner(t);
        if (isClosed) {
            ++closed;
            add(shape_fx::truncToI32(fit.x + 0.5f), shape_fx::truncToI32(fit.y + 0.5f), +1);
        } else {
            ++open;
            for (MInt32 ty = shape_fx::truncToI32(fit.y - kReach); ty <= shape_fx::truncToI32(fit.y + kReach); ++ty)
                for (MInt32 tx = shape_fx::truncToI32(fit.x - kReach); tx <= shape_fx::truncToI32(fit.x + kReach); ++tx)
                    add(tx, ty, -1);
        }
        for (int i = 0; i < options.negativesPerPositive;) {
            const int x = anyX(rng), y = anyY(rng);
            if (std::max(std::fabs(float(x) - truth.x), std::fabs(float(y) - truth.y)) <= kReach + 1) continue;
            add(x, y, -1), ++i;
        }
        shrunk.push_back(std::move(small));
    }
    std::cerr << "  " << closed << " closed and " << open << " open fits, " << windows.size() << " windows\n";
    const auto cands = makeCandidates(windows, kWidth, kHeight, options.candidates, rng);
    const std::vector<int> stages(gvs_cascade_num_Mouth_State, gvs_cascade_num_Mouth_State + 6);
    out->weaks = boost(windows, cands, stages, kMouthStateThresholds, &out->thresholds, kStateSlack);
}

Shape2D* scaledShape(const std::vector<Point>& mean, float factor) {
    Shape2D* s = makeShape2D(nullptr, int(mean.size()));
    for (std::size_t i = 0; i < mean.size(); ++i) s->points[i] = {mean[i].x * factor, mean[i].y * factor};
    return s;
}

// The lists of an eye searcher over `points` (indices of the 95 in the searcher's order): three
// levels of 10×10 windows, the patches fitted to the mean scaled by 1, 1/2 and 1/4, one list per
// picked (level, point) pair in the searcher's level-major order; negatives within the reach of
// its search radius of 10 (±5 windows).
void trainEyeLists(const std::vector<CropSample>& crops, const std::vector<int>& points, const std::vector<Point>& mean,
                   int offset, std::mt19937& rng, const TrainOptions& options, std::vector<TrainedList>* lists) {
    const int n = int(points.size());
    const auto picks = gvs::eyePicks(n);
    lists->assign(std::size_t(std::count(picks.begin(), picks.end(), MUInt8{1})), {});
    std::size_t next = 0;
    for (int L = 0; L < 3; ++L) {
        std::cerr << "eye lists over " << n << " points, level " << L << "\n";
        Shape2D* ref = scaledShape(mean, 1.0f / float(1 << L));
        const auto patches = makePatches(crops, points, ref, 200 >> L, options.perturbations, rng, options);
        freeShape2D(nullptr, &ref);
        std::vector<ListPlan> plans;
        std::vector<TrainedList*> outputs;
        for (int k = 0; k < n; ++k)
            if (picks[std::size_t(L * n + k)]) {
                plans.push_back({L, k, 10, offset, 5});
                outputs.push_back(&(*lists)[next++]);
            }
        trainLevel(patches, plans, options, outputs);
    }
}

}  // namespace

std::array<int, 95> mirrorPartners() {
    std::array<int, 95> m{};
    std::iota(m.begin(), m.end(), 0);
    const auto pair = [&](int a, int b) { m[a] = b, m[b] = a; };
    for (int k = 0; k < 9; ++k) pair(k, 18 - k);
    const int browL[] = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    const int browR[] = {34, 33, 32, 31, 30, 29, 38, 37, 36, 35};
    for (int i = 0; i < 10; ++i) pair(browL[i], browR[i]);
    const int eyeL[] = {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    const int eyeR[] = {57, 56, 55, 54, 53, 52, 51, 62, 61, 60, 59, 58};
    for (int i = 0; i < 12; ++i) pair(eyeL[i], eyeR[i]);
    pair(63, 74), pair(64, 73), pair(65, 72), pair(66, 71), pair(67, 70), pair(68, 69);
    pair(75, 81), pair(76, 80), pair(77, 79), pair(82, 86), pair(83, 85), pair(87, 91), pair(88, 90), pair(92, 94);
    return m;
}

bool trainSearchers(const std::vector<TrainingFace>& faces, const SearcherMeans& means, const TrainOptions& options,
                    TrainedSearchers* out) {
    const auto partner = mirrorPartners();
    std::vector<CropSample> crops;
    for (const TrainingFace& f : faces)
        if (!loadCrops(f, &crops, partner)) return false;
    std::mt19937 rng(options.seed);
    const auto range = [](int first, int count) {
        std::vector<int> v(count);
        std::iota(v.begin(), v.end(), first);
        return v;
    };

    {  // global: one level, 8×8 windows, the point at the window's corner + 4
        std::cerr << "global\n";
        Shape2D* ref = scaledShape(means.global, 1.0f);
        const auto patches = makePatches(crops, range(0, 95), ref, 200, options.perturbations, rng, options);
        freeShape2D(nullptr, &ref);
        std::vector<ListPlan> plans;
        out->global.assign(95, {});
        std::vector<TrainedList*> outputs;
        for (int i = 0; i < 95; ++i) {
            const int r = i <= 18 ? 6 : i <= 38 ? 4 : i <= 74 ? 6 : 8;
            plans.push_back({0, i, 8, 4, r});
            outputs.push_back(&out->global[i]);
        }
        trainLevel(patches, plans, options, outputs);
    }
    // Eyes: a lone window puts the point at its corner + 6.
    trainEyeLists(crops, range(39, 12), means.leftEye, 6, rng, options, &out->leftEye);
    trainEyeLists(crops, range(51, 12), means.rightEye, 6, rng, options, &out->rightEye);
    {  // closed mouth: one level, 12×12 windows, corner + 6
        std::cerr << "closed mouth\n";
        Shape2D* ref = scaledShape(means.closedMouth, 1.0f);
        const auto patches = makePatches(crops, range(75, 20), ref, 200, options.perturbations, rng, options);
        freeShape2D(nullptr, &ref);
        std::vector<ListPlan> plans;
        std::vector<TrainedList*> outputs;
        out->closedMouth.assign(20, {});
        for (int k = 0; k < 20; ++k) {
            plans.push_back({0, k, 12, 6, 9});
            outputs.push_back(&out->closedMouth[k]);
        }
        trainLevel(patches, plans, options, outputs);
    }
    if (options.openMouth) trainOpenMouth(crops, means.openMouth, options, out, rng);
    if (options.mouthState) trainMouthStateOn(crops, means.openMouth, options, &out->mouthState);
    if (!means.twoEyes.empty()) {
        // Both eyes at once, the best window's corner + 5, on a random stream of their own so that
        // the lists above come out the same with or without them. The searcher moves each point to
        // its single best window of up to 121, without the eyes' clustering: twice the fits and
        // nearly every window of the reach as a negative (held out, from moved labels 0.034 → 0.028
        // of the eye distance, from a shifted eye region 0.043 → 0.039).
        TrainOptions pair = options;
        pair.seed = options.seed + 2424;
        pair.perturbations = 2 * options.perturbations;
        pair.negativesPerPositive = 100;
        std::mt19937 pairRng(pair.seed);
        trainEyeLists(crops, range(39, 24), means.twoEyes, gvs::kPairWindowToPoint, pairRng, pair, &out->twoEyes);
    }
    return true;
}

bool trainMouthState(const std::vector<TrainingFace>& faces, const std::vector<Point>& openMean,
                     const TrainOptions& options, TrainedCascade* out) {
    const auto partner = mirrorPartners();
    std::vector<CropSample> crops;
    for (const TrainingFace& f : faces)
        if (!loadCrops(f, &crops, partner)) return false;
    trainMouthStateOn(crops, openMean, options, out);
    return true;
}

}  // namespace gvs_train
