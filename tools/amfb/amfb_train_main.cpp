// lumelle_amfb_train: trains the feature detector's nose and mouth cascades (18 × 13 windows,
// stumps over two- and three-rectangle features) on augmented check-set portraits.
//
//   lumelle_amfb_train [--faces DIR] [--negatives LIST --negatives-root DIR] [--augment N]
//                      [--features N] [--seed S] [--hold-out PHOTO]
//                      (--nose-out FILE.cpp --mouth-out FILE.cpp | --stream-dir DIR)
//
// Samples are cut where the detector searches: each augmented portrait (roll, scale, shift,
// light, blur, noise, JPEG, mirror) is cropped to the detector's gray patch around a face box made from
// its labels, the eye-centre locator places the eyes, and the nose and mouth regions built from
// them are resized to 36 and 54 pixels wide. The nose window spans from label point 67 to point
// 70 and is centred between them; the mouth window is centred on the lips and spans 1.1 times the
// mouth corners' distance. Negatives are other windows of the same regions and windows of the
// non-face photos. Feature values are the detector's own fixed-point ones. Boosting is the
// shared stump learner of tools/smile (one core). --hold-out leaves one photo out and writes the
// two streams to DIR/PHOTO.nose and DIR/PHOTO.mouth for the quality program.
#include "boost.h"
#include "amfb_stream.h"
#include "cli_util.h"
#include "gray_image.h"
#include "lut_model.h"
#include "sparse_train.h"

#include "platform/pool_ptr.h"
#include "shape/amfb_internal.h"
#include "support/points95.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

using namespace lumelle;

namespace {

constexpr int kWinW = 18, kWinH = 13;
constexpr int kNoseStages[] = {7, 10, 16, 22, 28, 38, 54, 74};
constexpr int kMouthStages[] = {6, 15, 32, 51, 68, 54, 78};

using Window = std::array<std::uint8_t, kWinW * kWinH>;

struct Samples {
    std::vector<Window> pos, neg;
};

// Bilinear sample of a gray image (clamped).
double sample(const tools::GrayImage& g, double x, double y) {
    // Clamping first keeps every coordinate inside the image, so int() truncation below acts as
    // floor. On the last column or row, x1/y1 fall back to x0/y0, where the weight fx or fy is
    // zero anyway.
    x = std::clamp(x, 0.0, g.width - 1.0);
    y = std::clamp(y, 0.0, g.height - 1.0);
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
    const double fx = x - x0, fy = y - y0;
    return (g.at(x0, y0) * (1 - fx) + g.at(x1, y0) * fx) * (1 - fy) + (g.at(x0, y1) * (1 - fx) + g.at(x1, y1) * fx) * fy;
}

// An 18 × 13 window of `g` centred at (cx, cy), `w` pixels wide.
Window cut(const tools::GrayImage& g, double cx, double cy, double w) {
    Window out{};
    // One step per window column, and the same step is used down the rows, so the window covers w
    // by w·13/18 pixels; for example w = 36 gives a step of 2 and a 36 × 26 area.
    const double step = w / kWinW;
    for (int y = 0; y < kWinH; ++y)
        for (int x = 0; x < kWinW; ++x)
            out[std::size_t(y) * kWinW + x] =
                std::uint8_t(std::lround(sample(g, cx + (x + 0.5 - kWinW / 2.0) * step, cy + (y + 0.5 - kWinH / 2.0) * step)));
    return out;
}

// Copies row by row through the pitch, taking only `width` bytes of each row, so any padding at
// the end of AfImage rows is dropped.
tools::GrayImage from_af(const AfImage* img) {
    tools::GrayImage g;
    g.width = img->width;
    g.height = img->height;
    g.pixels.resize(std::size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        std::copy_n(img->data + std::ptrdiff_t(y) * img->pitch, g.width, &g.pixels[std::size_t(y) * g.width]);
    return g;
}

struct Pt {
    double x = 0, y = 0;
};

// One augmented portrait's samples for both cascades.
void add_samples(const tools::GrayImage& photo, const test::LabelledFace& face, smiletools::Rng& rng, Samples& nose,
                 Samples& mouth) {
    // Augmentation: mirror, roll, scale, shift about the eye midpoint; light, blur, noise.
    auto mean = [&](int a, int b) {
        // Averages label points a..b inclusive, so mean(39, 50) averages 12 points.
        Pt m;
        for (int i = a; i <= b; ++i) m.x += face.points[std::size_t(i)].x / (b - a + 1), m.y += face.points[std::size_t(i)].y / (b - a + 1);
        return m;
    };
    const Pt eL = mean(39, 50), eR = mean(51, 62);
    // The unaugmented distance between the two point groups; it only scales the shift jitter
    // (standard deviation 4 % of it).
    const double D0 = std::hypot(eR.x - eL.x, eR.y - eL.y);
    const Pt c{(eL.x + eR.x) / 2, (eL.y + eR.y) / 2};
    // Every augmentation parameter is drawn once per call, so the whole augmented portrait and all
    // labels mapped through `forward` share one transform.
    const bool mirror = rng.chance(0.5);
    const double roll = rng.uniform(-12, 12) * std::numbers::pi / 180, scale = rng.uniform(0.8, 1.25);
    const double sx = rng.normal(0.04 * D0), sy = rng.normal(0.04 * D0);
    const double gain = rng.uniform(0.7, 1.3), offset = rng.uniform(-25, 25), noise = rng.uniform(0, 5);
    const bool blur = rng.chance(0.3);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // Maps a photo coordinate into the augmented image. It mirrors, rotates by `roll` and scales
    // about the (mirrored) eye midpoint, then adds the shift. The pixel loop below must stay its
    // exact inverse, or the labels drift off the features.
    auto forward = [&](Pt p) {
        if (mirror) p.x = photo.width - 1 - p.x;
        const double cx = mirror ? photo.width - 1 - c.x : c.x;
        const double dx = p.x - cx, dy = p.y - c.y;
        return Pt{cx + scale * (cr * dx - sr * dy) + sx, c.y + scale * (sr * dx + cr * dy) + sy};
    };
    tools::GrayImage img;
    img.width = photo.width;
    img.height = photo.height;
    img.pixels.resize(photo.pixels.size());
    // The mirrored rotation centre, matching `cx` inside `forward`.
    const double cxm = mirror ? photo.width - 1 - c.x : c.x;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // The inverse of `forward` for each output pixel: remove the shift, divide by scale,
            // rotate by −roll, then mirror back. It is sampled bilinearly from the photo.
            const double dx = (x - sx - cxm) / scale, dy = (y - sy - c.y) / scale;
            double px = cxm + cr * dx + sr * dy, py = c.y - sr * dx + cr * dy;
            if (mirror) px = photo.width - 1 - px;
            // Gain and offset apply to the whole image, while noise is drawn anew for each pixel.
            // The sum is rounded and clamped to 0..255.
            const double v = gain * sample(photo, px, py) + offset + rng.normal(noise);
            img.at(x, y) = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    // A 3 × 3 box mean computed from the unblurred pixels. Border rows and columns keep their
    // values, because `b` starts as a copy; integer division truncates.
    if (blur) {
        tools::GrayImage b = img;
        for (int y = 1; y < img.height - 1; ++y)
            for (int x = 1; x < img.width - 1; ++x) {
                int s = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) s += img.at(x + i, y + j);
                b.at(x, y) = std::uint8_t(s / 9);
            }
        img = std::move(b);
    }
    // JPEG quality is drawn from 35..90 only when the 30 % chance fires.
    if (rng.chance(0.3)) tools::jpeg_round_trip(img, int(rng.uniform(35, 90)));
    auto label = [&](int i) { return forward({face.points[std::size_t(i)].x, face.points[std::size_t(i)].y}); };
    // A face box like the face detector's: 2.6 eye distances, a quarter below the eyes.
    const Pt a = forward(eL), b = forward(eR);
    // D is the eye distance after augmentation, jittered by ±8 %. The box is 2.6·D square and
    // centred 0.25·D below the eye midpoint: with D = 100, the eyes sit 105 px below the top edge
    // and 155 px above the bottom.
    const double D = std::hypot(b.x - a.x, b.y - a.y) * rng.uniform(0.92, 1.08);
    const double bx = (a.x + b.x) / 2 + rng.normal(0.05 * D), by = (a.y + b.y) / 2 + 0.25 * D + rng.normal(0.05 * D);
    MRECT box{int(bx - 1.3 * D), int(by - 1.3 * D), int(bx + 1.3 * D), int(by + 1.3 * D)};
    // The box is clipped to the image. Portraits whose clipped box is under 40 pixels wide or high
    // yield no samples.
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, img.width - 1);
    box.bottom = std::min(box.bottom, img.height - 1);
    if (box.right - box.left < 40 || box.bottom - box.top < 40) return;

    // The arena is carved from this pool and destroyed on both exits below. The early return above
    // happens before either exists.
    MemPool pool(16 << 20, true);
    AfMemManager* arena = afCreateMemManager(1 << 20, pool.handle());
    AfImage header;
    header.width = img.width, header.height = img.height, header.depth = AF_DEPTH_8U, header.channels = 1;
    header.pitch = img.width, header.data = img.pixels.data();
    MInt32 sizeValue = 0;
    MFloat s = 1;
    // `s` and `sizeValue` are written by the crop. `s` converts image coordinates to patch
    // coordinates in `toPatch`, and `sizeValue` feeds `mouth_region`.
    AfImage* patch = amfb::CropToGray(arena, &header, box, 1, 0x701, &sizeValue, &s);
    MPOINT slots[AMFB_SLOTS] = {};
    // A failed crop or eye search drops this augmented portrait rather than training on a guessed
    // position.
    if (patch == nullptr || amfb::eye_centres(pool.handle(), patch, slots) != 0) {
        afDestroyMemManager(&arena);
        return;
    }
    auto toPatch = [&](Pt p) { return Pt{(p.x - box.left) / s, (p.y - box.top) / s}; };
    // One cascade's job: the detector's search region, the width it is resized to, where the
    // feature lies, how wide its window is, and which sample set receives the windows.
    struct Target {
        MRECT region;
        MInt32 width;
        Pt centre;
        double span;
        Samples* out;
    };
    const Pt n67 = toPatch(label(67)), n70 = toPatch(label(70));
    Pt lips;
    // The lip centre is the plain mean of label points 75..94, which is 20 points, hence the
    // division by 20.
    for (int i = 75; i <= 94; ++i) {
        const Pt p = toPatch(label(i));
        lips.x += p.x / 20, lips.y += p.y / 20;
    }
    const Pt m75 = toPatch(label(75)), m81 = toPatch(label(81));
    const Target targets[2] = {
        {amfb::nose_region(slots[0], slots[7], patch->width, patch->height), 36, {(n67.x + n70.x) / 2, (n67.y + n70.y) / 2},
         std::hypot(n70.x - n67.x, n70.y - n67.y), &nose},
        {amfb::mouth_region(slots[0], slots[7], patch->width, patch->height, sizeValue), 54, lips,
         1.1 * std::hypot(m81.x - m75.x, m81.y - m75.y), &mouth},
    };
    for (const Target& t : targets) {
        double k = 1;
        // `k` is patch pixels per resized pixel, so patch coordinates are divided by k below. A
        // null region skips only this target.
        AfImage* region = amfb::region_resized(pool.handle(), arena, patch, t.region, t.width, 0, &k);
        if (region == nullptr) continue;
        const tools::GrayImage g = from_af(region);
        const Pt pc{(t.centre.x - t.region.left) / k, (t.centre.y - t.region.top) / k};
        const double pw = t.span / k;
        // Drops targets whose window would be under 8 resized pixels wide, or whose centre falls
        // outside the resized region.
        if (pw < 8 || pc.x < 0 || pc.y < 0 || pc.x >= g.width || pc.y >= g.height) continue;
        // The search meets the feature between its grid steps (2 pixels, scale steps of 1.3): the
        // positives are jittered by as much.
        for (int i = 0; i < 3; ++i) {
            // The first positive is exact. The other two vary width by 0.87..1.15 and move the
            // centre by up to 10 % of the width, or of the height vertically.
            const double w = pw * (i == 0 ? 1.0 : rng.uniform(0.87, 1.15));
            t.out->pos.push_back(cut(g, pc.x + (i == 0 ? 0 : rng.uniform(-0.1, 0.1) * w),
                                     pc.y + (i == 0 ? 0 : rng.uniform(-0.1, 0.1) * w * kWinH / kWinW), w));
        }
        // Near misses teach the cascade where the feature is: the window shifted by half its
        // width or height, or a third too large or too small.
        for (int i = 0; i < 4; ++i) {
            // The centre is moved onto an ellipse of half the window width and half its height
            // (0.5·pw·13/18) in a random direction.
            const double a = rng.uniform(0, 2 * std::numbers::pi);
            t.out->neg.push_back(cut(g, pc.x + 0.5 * pw * std::cos(a), pc.y + 0.5 * pw * kWinH / kWinW * std::sin(a), pw));
        }
        // One enlarged and one shrunk window on the true centre, each by a factor between 1.45 and
        // 1.8.
        t.out->neg.push_back(cut(g, pc.x, pc.y, pw * rng.uniform(1.45, 1.8)));
        t.out->neg.push_back(cut(g, pc.x, pc.y, pw / rng.uniform(1.45, 1.8)));
        // Up to 14 random windows per target within 60 tries. A window counts as near, and is
        // skipped, when its centre is within 0.35·pw and its width is within a factor 1.5; for pw
        // = 20 that is within 7 px and between 13.3 and 30 wide.
        for (int tries = 0, made = 0; tries < 60 && made < 14; ++tries) {
            // The max() guards keep each range non-empty when the region is narrower or shorter
            // than a window. Windows may then reach past the edges, which `sample` clamps.
            const double w = rng.uniform(kWinW, std::max<double>(kWinW + 1, g.width));
            const double x = rng.uniform(w / 2, std::max(w / 2 + 1, g.width - w / 2));
            const double y = rng.uniform(w * kWinH / kWinW / 2, std::max(w * kWinH / kWinW / 2 + 1, g.height - w * kWinH / kWinW / 2));
            const bool near = std::hypot(x - pc.x, y - pc.y) < 0.35 * pw && w < 1.5 * pw && w > pw / 1.5;
            if (near) continue;
            t.out->neg.push_back(cut(g, x, y, w));
            ++made;
        }
    }
    afDestroyMemManager(&arena);
}

// Random windows of the non-face photos.
void add_background(const std::vector<tools::GrayImage>& photos, std::size_t count, smiletools::Rng& rng, Samples& s) {
    // An empty photo list adds nothing. Otherwise exactly `count` windows are drawn, each photo
    // chosen uniformly.
    for (std::size_t i = 0; i < count && !photos.empty(); ++i) {
        const tools::GrayImage& g = photos[std::size_t(rng.below(int(photos.size())))];
        // Widths run from 18 up to a third of the photo's shorter side. The centre range uses w/2
        // in both axes, which also bounds the shorter window height.
        const double w = rng.uniform(kWinW, std::max<double>(kWinW + 1, std::min(g.width, g.height) / 3.0));
        s.neg.push_back(cut(g, rng.uniform(w / 2, g.width - w / 2), rng.uniform(w / 2, g.height - w / 2), w));
    }
}

// Random upright features: edges and lines in both directions, checkerboards; the first rectangle
// is the whole with weight −1.
std::vector<tools::HaarFeature> feature_pool(int count, smiletools::Rng& rng) {
    std::vector<tools::HaarFeature> out;
    while (int(out.size()) < count) {
        // Types: 0 and 2 split the area into 2 or 3 columns, 1 and 3 into 2 or 3 rows, and 4 into
        // 2 × 2 cells.
        const int type = rng.below(5);
        const int nx = type == 0 || type == 4 ? 2 : type == 2 ? 3 : 1;
        const int ny = type == 1 || type == 4 ? 2 : type == 3 ? 3 : 1;
        const int w = 1 + rng.below(kWinW / nx), h = 1 + rng.below(kWinH / ny);
        const int W = w * nx, H = h * ny;
        // Rejects features smaller than 4 pixels. Duplicate features are not filtered.
        if (W > kWinW || H > kWinH || W * H < 4) continue;
        const int x = rng.below(kWinW - W + 1), y = rng.below(kWinH - H + 1);
        tools::HaarFeature f;
        // With the whole area at −1, a weight-2 cell gives B − A for two cells. A weight-3 middle
        // cell gives 2B − A − C, and the two diagonal cells of type 4 give A + D − B − C.
        f.rects.push_back({x, y, W, H, -1.0});
        if (type == 0) f.rects.push_back({x + w, y, w, h, 2.0});
        if (type == 1) f.rects.push_back({x, y + h, w, h, 2.0});
        if (type == 2) f.rects.push_back({x + w, y, w, h, 3.0});
        if (type == 3) f.rects.push_back({x, y + h, w, h, 3.0});
        if (type == 4) f.rects.push_back({x, y, w, h, 2.0}), f.rects.push_back({x + w, y + h, w, h, 2.0});
        out.push_back(f);
    }
    return out;
}

struct Trained {
    std::vector<std::uint8_t> stream;
    bool ok = false;
};

// Trains one cascade with the stage weak counts `counts`.
Trained train(const char* name, const Samples& s, const std::vector<int>& counts, int featureCount, smiletools::Rng& rng) {
    Trained result;
    const std::vector<tools::HaarFeature> pool = feature_pool(featureCount, rng);
    // The features as the detector prepares them, on one window's integral image (19 × 14).
    std::vector<amfb::HaarWeak> weak(pool.size());
    for (std::size_t f = 0; f < pool.size(); ++f) {
        // Copies each feature into the detector's own layout. Weights −1, 2 and 3 are exact as
        // int.
        weak[f].rectCount = int(pool[f].rects.size());
        for (int k = 0; k < weak[f].rectCount; ++k) {
            const auto& r = pool[f].rects[std::size_t(k)];
            weak[f].rect[k] = {r.x, r.y, r.w, r.h, int(r.weight)};
        }
    }
    // One stage holds the whole pool, so the detector's preparation routine binds every feature to
    // `sum` and `sq`. Each `afIntegral` into those buffers then changes what `amfb_feature_sum`
    // reads.
    amfb::HaarStage stage{0, int(weak.size()), 0, weak.data()};
    amfb::HaarCascade cascade;
    cascade.stageCount = 1;
    cascade.width = kWinW;
    cascade.height = kWinH;
    cascade.stages = &stage;
    constexpr int kStep = kWinW + 1;
    std::vector<MInt32> sum(std::size_t(kStep) * (kWinH + 1));
    std::vector<MUInt32> sq(sum.size());
    amfb::afSetImagesForHaarClassifierCascade(&cascade, sum.data(), sq.data(), kStep, 1.0);

    // Feature sums and deviations of every usable window.
    std::vector<const Window*> windows;
    std::vector<int> labels;
    for (const Window& w : s.pos) windows.push_back(&w), labels.push_back(1);
    for (const Window& w : s.neg) windows.push_back(&w), labels.push_back(-1);
    std::vector<MInt64> sd;
    std::vector<MInt64> F;  // F[f * n + i]
    std::vector<int> keep;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        Window w = *windows[i];
        AfMat src, sm, sqm;
        afInitMatHeader(&src, kWinH, kWinW, AF_8UC1, w.data(), kWinW);
        // Integral images are 19 × 14 with 32-bit cells, so a row is kStep·4 bytes.
        afInitMatHeader(&sm, kWinH + 1, kStep, AF_32SC1, sum.data(), kStep * 4);
        afInitMatHeader(&sqm, kWinH + 1, kStep, AF_32SC1, sq.data(), kStep * 4);
        afIntegral(&src, &sm, &sqm);
        // Windows with zero deviation are dropped, since feature values are divided by `sd` when
        // binned. `keep` maps the remaining row index back to `windows` and `labels`.
        const MInt64 d = amfb::amfb_window_sd16(&cascade, 0, 0);
        if (d == 0) continue;
        keep.push_back(int(i));
        sd.push_back(d);
        for (const amfb::HaarWeak& f : weak) F.push_back(amfb::amfb_feature_sum(f, sum.data()));
    }
    const std::size_t n = keep.size(), nf = weak.size();
    // F was filled window-major; bins are feature-major. Bin edges: 47 quantiles of F·2^23 / sd.
    smiletools::BinMatrix bins;
    bins.features = int(nf);
    bins.windows = int(n);
    bins.bins.resize(nf * n);
    // 47 edges give 48 bins, numbered 0..47.
    std::vector<std::array<MInt32, 47>> edges(nf);
    std::vector<double> u(n);
    for (std::size_t f = 0; f < nf; ++f) {
        // Each kept window's feature value is normalised by its deviation, so the quantiles are
        // taken on the scale the detector compares.
        for (std::size_t i = 0; i < n; ++i) u[i] = double(F[i * nf + f]) * 8388608.0 / double(sd[i]);
        std::vector<double> sorted = u;
        std::sort(sorted.begin(), sorted.end());
        for (int b = 0; b < 47; ++b) {
            // Edge b is the sample at rank (b+1)·n/48 after sorting. With n = 4800, edge 0 is
            // sorted[100] and edge 46 is sorted[4700].
            const double q = sorted[std::min(n - 1, std::size_t((b + 1) * double(n) / 48))];
            edges[f][std::size_t(b)] = MInt32(std::clamp(std::ceil(q), -2147483647.0, 2147483647.0));
        }
        for (std::size_t i = 0; i < n; ++i) {
            int bin = 0;
            while (bin < 47 && !amfb::amfb_node_left(F[i * nf + f], edges[f][std::size_t(bin)], sd[i])) ++bin;
            bins.bins[f * n + i] = std::uint8_t(bin);
        }
    }
    std::vector<int> pos, neg;
    // Indices here refer to kept windows, the rows of `bins`.
    for (std::size_t i = 0; i < n; ++i) (labels[std::size_t(keep[i])] > 0 ? pos : neg).push_back(int(i));
    std::fprintf(stderr, "%s: %zu positives, %zu negatives, %zu features\n", name, pos.size(), neg.size(), nf);
    smiletools::CascadePlan plan;
    for (int c : counts) plan.stages.push_back({c, {}});
    plan.minHitRate = 0.997;
    plan.maxNegatives = 20000;
    plan.stumps = true;
    const std::vector<int> groups(nf, 0);
    // All features share group 0. The same `rng` continues, so the result depends on the seed and
    // on training the nose before the mouth.
    const auto stages = smiletools::train_cascade(bins, pos, neg, groups, plan, rng, 1, name);

    // Into the stream: one stump per weak classifier, thresholds at the split's edge.
    tools::HaarCascade out;
    out.width = kWinW;
    out.height = kWinH;
    for (const auto& st : stages) {
        tools::HaarStage hs;
        // The integer stage threshold rejects sums ≤ threshold (see the check below). Adding half
        // a step before scaling puts the float boundary between the two sides.
        hs.threshold = (st.threshold + 0.5) / plan.quantum;  // passes when the sum is above the table threshold
        for (const auto& w : st.weak) {
            tools::HaarStump stump;
            stump.feature = int(out.features.size());
            // The stump threshold is its split edge, scaled down by 2^31.
            stump.threshold = edges[std::size_t(w.feature)][std::size_t(w.split)] / 2147483648.0;
            // With stumps, table entries 0 and 47 give the two leaf values.
            stump.left = w.table[0] / plan.quantum;
            stump.right = w.table[47] / plan.quantum;
            out.features.push_back(pool[std::size_t(w.feature)]);
            hs.stumps.push_back(stump);
        }
        // Each stage must hold exactly the weak count asked for in `counts`; otherwise no stream
        // is produced (ok stays false).
        if (int(hs.stumps.size()) != counts[out.stages.size()]) {
            std::fprintf(stderr, "%s: stage %zu has %zu weak classifiers\n", name, out.stages.size(), hs.stumps.size());
            return result;
        }
        out.stages.push_back(hs);
    }
    std::string error;
    if (!tools::write_amfb_stream(out, int(out.stages.size()), result.stream, error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return result;
    }
    // The stream as the detector loads it must decide every training window as the trainer did.
    MemPool check(8 << 20);
    amfb::HaarCascade* loaded = amfb::amfb_LoadHidCascade(check.handle(), result.stream);
    if (loaded == nullptr) {
        std::fprintf(stderr, "%s: the written stream does not load\n", name);
        return result;
    }
    amfb::afSetImagesForHaarClassifierCascade(loaded, sum.data(), sq.data(), kStep, 1.0);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Window w = *windows[std::size_t(keep[i])];
        AfMat src, sm, sqm;
        afInitMatHeader(&src, kWinH, kWinW, AF_8UC1, w.data(), kWinW);
        afInitMatHeader(&sm, kWinH + 1, kStep, AF_32SC1, sum.data(), kStep * 4);
        afInitMatHeader(&sqm, kWinH + 1, kStep, AF_32SC1, sq.data(), kStep * 4);
        afIntegral(&src, &sm, &sqm);
        int expected = 1;
        for (std::size_t st = 0; st < stages.size(); ++st)
            if (smiletools::stage_sum(bins, stages[st], int(i)) <= stages[st].threshold) {
                expected = -int(st);
                break;
            }
        differ += amfb::afRunHaarClassifierCascadeSimple(loaded, 0, 0, 0, -1) != expected;
    }
    amfb::amfb_afReleaseHidHaarClassifierCascade(&loaded, check.handle());
    // Any disagreement fails this cascade. The caller then writes nothing and exits with 1.
    if (differ != 0) {
        std::fprintf(stderr, "%s: the detector decides %zu of %zu training windows otherwise\n", name, differ, n);
        return result;
    }
    result.ok = true;
    return result;
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A stream that failed to open or write reports false here.
    return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string faces = "tests/data/faces", negList = "tools/detect/negatives.txt", negRoot = "/", holdOut, streamDir,
                noseOut, mouthOut;
    int augment = 60, features = 2500;
    unsigned seed = 16;
    std::string command = "build/tools/amfb/lumelle_amfb_train";
    const bool optionsOk = tools::read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--faces") faces = v;
        else if (a == "--negatives") negList = v;
        else if (a == "--negatives-root") negRoot = v;
        else if (a == "--augment") augment = std::atoi(v.c_str());
        else if (a == "--features") features = std::atoi(v.c_str());
        else if (a == "--seed") seed = unsigned(std::atol(v.c_str()));
        else if (a == "--hold-out") holdOut = v;
        else if (a == "--stream-dir") streamDir = v;
        else if (a == "--nose-out") noseOut = v;
        else if (a == "--mouth-out") mouthOut = v;
        else return false;
        return true;
    });
    // Either --stream-dir or both --nose-out and --mouth-out must be given, and --hold-out needs
    // --stream-dir. Bad usage exits with 2, other failures with 1.
    if (!optionsOk || (streamDir.empty() && (noseOut.empty() || mouthOut.empty())) || (!holdOut.empty() && streamDir.empty())) {
        std::fprintf(stderr, "usage: lumelle_amfb_train [--faces DIR] [--hold-out PHOTO] (--nose-out F --mouth-out F | --stream-dir DIR)\n");
        return 2;
    }
    std::string error;
    const auto labels = test::readPoints95(faces + "/points95.txt", &error);
    if (labels.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    smiletools::Rng rng(seed);
    Samples nose, mouth;
    for (const auto& face : labels) {
        // Photos under "unseen/" and the held-out photo never reach training.
        if (face.file.rfind("unseen/", 0) == 0 || face.file == holdOut) continue;  // unseen faces measure, never train
        tools::RgbImage rgb;
        // A single unreadable photo stops the whole run.
        if (!tools::read_rgb(faces + "/" + face.file, rgb, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const tools::GrayImage g = tools::to_gray(rgb);
        // Each pass re-augments the same face. A pass can add nothing when the box is too small or
        // the eye search fails.
        for (int a = 0; a < augment; ++a) add_samples(g, face, rng, nose, mouth);
    }
    std::vector<tools::GrayImage> background;
    // Missing non-face photos only warn; the background passes then add nothing.
    if (!tools::load_negatives(negList, background, negRoot)) std::fprintf(stderr, "no non-face photos from %s\n", negList.c_str());
    // Background windows match each cascade's face-region negatives in number, so each count
    // doubles.
    add_background(background, nose.neg.size(), rng, nose);
    add_background(background, mouth.neg.size(), rng, mouth);

    const Trained n = train("nose", nose, {std::begin(kNoseStages), std::end(kNoseStages)}, features, rng);
    const Trained m = train("mouth", mouth, {std::begin(kMouthStages), std::end(kMouthStages)}, features, rng);
    if (!n.ok || !m.ok) return 1;
    if (!streamDir.empty()) {
        // The stem is the held-out name after its last '/'. With no '/', rfind gives npos and npos
        // + 1 wraps to 0, keeping the whole name; "a/b.jpg" gives "b.jpg".
        const std::string stem = holdOut.empty() ? "all" : holdOut.substr(holdOut.rfind('/') + 1);
        if (!write_bytes(streamDir + "/" + stem + ".nose", n.stream) || !write_bytes(streamDir + "/" + stem + ".mouth", m.stream)) return 1;
        std::printf("%s: nose %zu bytes, mouth %zu bytes\n", stem.c_str(), n.stream.size(), m.stream.size());
        return 0;
    }
    // Both model sources share one header, namespace and macro prefix. Only the blob name and
    // description differ between the two files.
    const tools::BlobHome home{"shape/tables/amfb_models.h", "lumelle::amfb::tables", "AMFB_MODEL", "tools/amfb"};
    if (!tools::write_file(noseOut, tools::emit_blob_source(n.stream, "kAmfbNoseModel", "Feature detector nose cascade (18 × 13).",
                                                            "lumelle_amfb_train", command, home)) ||
        !tools::write_file(mouthOut, tools::emit_blob_source(m.stream, "kAmfbMouthModel", "Feature detector mouth cascade (18 × 13).",
                                                             "lumelle_amfb_train", command, home))) {
        return 1;
    }
    std::printf("nose %zu bytes, mouth %zu bytes\n", n.stream.size(), m.stream.size());
    return 0;
}
