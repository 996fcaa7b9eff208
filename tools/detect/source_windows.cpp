/*
 * Finds the windows a float source cascade accepts over a pyramid of a photo and measures how
 * converted sparse tables and their mirrors judge the same places. scan_pyramid builds the levels
 * and source_windows lists the accepted windows. The private agreements routine runs both on the
 * photo and on its mirror, builds the plain, mirrored and turned planes once, and judges every
 * window with every table. The list functions feed it each check-set photo in list order.
 * mine_source_depths first records the depth of every window and then keeps windows with a
 * per-depth chance, drawn from a hash of each window's place.
 */
#include "source_windows.h"

#include "float_cascade.h"
#include "parallel.h"
#include "photo_ops.h"
#include "sparse_train.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumelle::tools {

std::vector<GrayImage> scan_pyramid(const GrayImage& photo, const PyramidOptions& o) {
    std::vector<GrayImage> levels;
    // For example, a 640 × 480 photo with longest 320 starts at s = 0.5; a photo already within
    // 320 keeps s = 1.
    const double first = std::min(1.0, double(o.longest) / std::max(photo.width, photo.height));
    for (double s = first;; s /= o.factor) {
        const int w = int(std::lround(photo.width * s)), h = int(std::lround(photo.height * s));
        if (std::min(w, h) < o.shortest || std::min(w, h) < kWindow) break;
        // Only an unscaled first level can have s exactly 1, and that level is the photo itself.
        levels.push_back(s == 1.0 ? photo : resize(photo, w, h));
    }
    return levels;
}

std::vector<SourceWindow> source_windows(const HaarCascade& src, const std::vector<GrayImage>& levels, int photoWidth) {
    std::vector<SourceWindow> out;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const GrayImage& g = levels[l];
        const Integrals ii = make_integrals(g);
        // k turns level pixels into photo pixels through the width ratio; for example, a 640-wide
        // photo with a 320-wide level gives k = 2.
        const double k = double(photoWidth) / g.width;
        for (int y = 0; y + src.height <= g.height; ++y)
            for (int x = 0; x + src.width <= g.width; ++x)
                if (run_float_cascade(src, ii, x, y) == 1)
                    out.push_back({l, x, y, {(x + src.width / 2.0) * k, (y + src.height / 2.0) * k, src.width * k}});
    }
    return out;
}

std::vector<FaceLabel> group_windows(const std::vector<SourceWindow>& windows, int minWindows) {
    struct Group {
        double cx = 0, cy = 0, size = 0;
        int n = 0;
    };
    std::vector<Group> groups;
    for (const SourceWindow& w : windows) {
        Group* into = nullptr;
        for (Group& g : groups) {
            // Each window is compared with each group's current mean, and the first group that
            // matches takes it; the side test accepts a factor of under 1.5 either way around the
            // mean side.
            const double s = g.size / g.n;
            if (std::fabs(w.box.cx - g.cx / g.n) < 0.3 * s && std::fabs(w.box.cy - g.cy / g.n) < 0.3 * s &&
                w.box.size < 1.5 * s && w.box.size * 1.5 > s) {
                into = &g;
                break;
            }
        }
        // A window that fits no group starts a new one from zero sums; the pointer is used before
        // any further emplace_back.
        if (!into) into = &groups.emplace_back();
        into->cx += w.box.cx, into->cy += w.box.cy, into->size += w.box.size, ++into->n;
    }
    std::vector<FaceLabel> out;
    for (const Group& g : groups)
        if (g.n >= minWindows) out.push_back({g.cx / g.n, g.cy / g.n, g.size / g.n});
    return out;
}

namespace {

void add(SourceAgreement& to, const SourceAgreement& a) {
    to.windows += a.windows, to.tableAccepts += a.tableAccepts, to.mirrorAccepts += a.mirrorAccepts;
    // The summed list grows to the longer of the two, so stage counts of different lengths add up.
    to.rejectedAt.resize(std::max(to.rejectedAt.size(), a.rejectedAt.size()));
    for (std::size_t s = 0; s < a.rejectedAt.size(); ++s) to.rejectedAt[s] += a.rejectedAt[s];
}

// Every table's agreement on the source's windows of one photo and its mirror.
std::vector<SourceAgreement> agreements(const HaarCascade& src, const std::vector<JudgedTable>& tables,
                                        const GrayImage& photo, const PyramidOptions& o) {
    std::vector<SourceAgreement> out(tables.size());
    // The photo and its mirror each go through the whole pipeline, so every count covers both.
    for (const GrayImage& p : {photo, mirror(photo)}) {
        const std::vector<GrayImage> levels = scan_pyramid(p, o);
        std::vector<GrayImage> flipped;
        std::vector<SparsePlanes> planes, mirrored;
        for (const GrayImage& g : levels) {
            // The mirrored levels and both kinds of planes are built once per photo and shared by
            // every table.
            flipped.push_back(mirror(g));
            planes.push_back(make_sparse_planes(g));
            mirrored.push_back(make_sparse_planes(flipped.back()));
        }
        const std::vector<SourceWindow> windows = source_windows(src, levels, p.width);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const JudgedTable& jt = tables[t];
            // A plain table is judged directly at the source's place on the prepared planes, with
            // no cut and no turn.
            const bool plain = jt.framing.roll == 0.0 && jt.framing.frame == 1.0;
            // With a turned photo: each level (and each mirrored level) turned, as planes.
            std::vector<SparsePlanes> turned[2];
            // Turned levels are made only for tables that judge on the turned level; index 1 holds
            // the mirrored levels turned the other way.
            if (!plain && jt.framing.turnedPhoto)
                for (std::size_t l = 0; l < levels.size(); ++l)
                    for (const bool flip : {false, true}) {
                        const GrayImage& g = (flip ? flipped : levels)[l];
                        const double deg = flip ? -jt.framing.roll : jt.framing.roll;
                        int w = 0, h = 0;
                        turned_size(g.width, g.height, deg, w, h);
                        turned[flip].push_back(make_sparse_planes(turn_degrees(g, deg, w, h)));
                    }
            // The verdict on the window around the source's (level, x, y): the table's on the
            // level, its mirror's on the mirrored level.
            auto judge = [&](const SparseCascade& c, bool flip, const SourceWindow& w) {
                // The mirrored x mirrors the window across the level; for example, width 100,
                // window 20 and x = 10 give 70.
                const int x = flip ? levels[w.level].width - kWindow - w.x : w.x;
                if (plain) return run_sparse_cascade_at(c, (flip ? mirrored : planes)[w.level], x, w.y);
                const GrayImage& g = (flip ? flipped : levels)[w.level];
                const double cx = x + src.width / 2.0, cy = w.y + src.height / 2.0;
                if (jt.framing.turnedPhoto) {
                    const SparsePlanes& tp = turned[flip][w.level];
                    // Pixel-index coordinates: the window's centre lies half a pixel before cx, cy.
                    const FaceLabel at = turn_label({cx - 0.5, cy - 0.5, double(kWindow)}, g.width, g.height,
                                                    flip ? -jt.framing.roll : jt.framing.roll, tp.width, tp.height);
                    // This rounds the turned centre back to the top-left of a whole-pixel window
                    // on the turned canvas.
                    const int tx = int(std::lround(at.cx + 0.5 - kWindow / 2.0)), ty = int(std::lround(at.cy + 0.5 - kWindow / 2.0));
                    // A window that lands partly off the turned canvas returns 0, so it counts as
                    // rejected at stage 0.
                    if (tx < 0 || ty < 0 || tx + kWindow > tp.width || ty + kWindow > tp.height) return 0;
                    return run_sparse_cascade_at(c, tp, tx, ty);
                }
                // The cut side is the source's side divided by frame; for example, frame 0.8 on a
                // 20-pixel window cuts 25 pixels. The table turns by -roll, its mirror by +roll.
                const GrayImage cut = cut_window(g, cx, cy, src.width / jt.framing.frame, flip ? jt.framing.roll : -jt.framing.roll);
                return run_sparse_cascade(c, make_sparse_sample(cut, 0, 0));
            };
            SourceAgreement& r = out[t];
            for (const SourceWindow& w : windows) {
                ++r.windows;
                const int verdict = judge(*jt.table, false, w);
                r.tableAccepts += verdict == 1;
                if (verdict != 1) {
                    // Verdict 1 means accepted; any other verdict v is stored at index -v, so 0
                    // goes to slot 0 and -3 to slot 3, and the list grows as needed.
                    r.rejectedAt.resize(std::max(r.rejectedAt.size(), std::size_t(-verdict) + 1));
                    ++r.rejectedAt[std::size_t(-verdict)];
                }
                r.mirrorAccepts += judge(*jt.mirror, true, w) == 1;
            }
        }
    }
    return out;
}

}  // namespace

SourceAgreement source_agreement(const HaarCascade& src, const SparseCascade& table, const SparseCascade& mirrorTable,
                                 const GrayImage& photo, const PyramidOptions& o, const SourceFraming& framing) {
    return agreements(src, {{&table, &mirrorTable, framing}}, photo, o).front();
}

namespace {

// Calls take(file, gray) for every photo of a check-set list, in its order (labels unread).
template <typename Take>
bool each_checkset_photo(const std::string& checkset, std::string& error, Take take) {
    std::vector<CheckEntry> entries;
    if (!read_checkset(checkset, entries)) {
        error = "cannot read " + checkset;
        return false;
    }
    // The folder keeps its trailing '/'; a path with no '/' gives an empty prefix, since npos + 1
    // wraps to 0.
    const std::string dir = checkset.substr(0, checkset.find_last_of('/') + 1);
    for (const CheckEntry& e : entries) {
        RgbImage rgb;
        // The first unreadable photo stops the walk with the error from read_rgb; photos before it
        // have already been passed to take.
        if (!read_rgb(dir + e.file, rgb, error)) return false;
        take(e.file, to_gray(rgb));
    }
    return true;
}

}  // namespace

bool source_agreements_of_list(const HaarCascade& src, const std::vector<JudgedTable>& tables, const std::string& checkset,
                               std::vector<SourceAgreement>& out, std::string& error, std::FILE* log) {
    std::vector<SourceAgreement> all(tables.size());
    const bool ok = each_checkset_photo(checkset, error, [&](const std::string& file, const GrayImage& gray) {
        // Each photo uses the default pyramid.
        const std::vector<SourceAgreement> a = agreements(src, tables, gray, {});
        for (std::size_t t = 0; t < tables.size(); ++t) add(all[t], a[t]);
        // The per-photo line is written only for a single table.
        if (log && tables.size() == 1)
            std::fprintf(log, "%s: source accepts %ld windows, table %ld, mirror %ld\n", file.c_str(), a[0].windows,
                         a[0].tableAccepts, a[0].mirrorAccepts);
    });
    // On failure `out` is left as it was.
    if (!ok) return false;
    out = std::move(all);
    return true;
}

bool load_checkset_photos(const std::string& checkset, std::vector<GrayImage>& out, std::string& error) {
    // Photos are appended to `out`; it is not cleared first.
    return each_checkset_photo(checkset, error, [&](const std::string&, GrayImage gray) { out.push_back(std::move(gray)); });
}

namespace {

// Scrambles the bits so that neighbouring inputs give unrelated outputs.
std::uint64_t mix64(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A uniform draw in [0, 1) fixed by the window's place.
double place_draw(unsigned seed, int job, std::size_t level, int x, int y) {
    // The seed is hashed first, then job, level, x and y are chained in, so each place has its own
    // draw.
    std::uint64_t h = mix64(seed);
    for (const std::uint64_t v : {std::uint64_t(job), std::uint64_t(level), std::uint64_t(x), std::uint64_t(y)})
        h = mix64(h ^ v);
    // The top 53 bits times 2^-53 give a double in [0, 1).
    return double(h >> 11) * 0x1.0p-53;
}

// The `side` square at (x, y) of `g`, edge pixels repeated past its border.
GrayImage crop_clamped(const GrayImage& g, int x, int y, int side) {
    // A window fully inside the image is a plain crop; only windows crossing the border are built
    // pixel by pixel with clamped reads.
    if (x >= 0 && y >= 0 && x + side <= g.width && y + side <= g.height) return crop(g, x, y, side, side);
    GrayImage w{side, side, std::vector<std::uint8_t>(std::size_t(side) * std::size_t(side))};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) w.at(c, r) = g.at(std::clamp(x + c, 0, g.width - 1), std::clamp(y + r, 0, g.height - 1));
    return w;
}

}  // namespace

DepthWindows mine_source_depths(const HaarCascade& src, const std::vector<GrayImage>& photos, const PyramidOptions& o,
                                long perDepth, unsigned seed, int threads, int margin) {
    DepthWindows out;
    out.margin = std::max(margin, 0);
    if (src.width != kWindow || src.height != kWindow) return out;  // windows are kept at our size
    // There are stage count + 1 depths: 0 up to stages − 1 for a window rejected at that stage,
    // and the stage count for an accepted one.
    const std::size_t depths = src.stages.size() + 1;
    // An even job is the photo as it stands, the odd job after it its mirror.
    const int jobs = int(photos.size()) * 2;  // each photo as it stands and mirrored
    // The levels are rebuilt in each pass rather than kept; both passes must produce the same
    // levels in the same order.
    auto levels_of = [&](int job) {
        const GrayImage& photo = photos[std::size_t(job / 2)];
        return scan_pyramid(job % 2 ? mirror(photo) : photo, o);
    };
    // First the depth of every window (one byte each), then the draw per depth.
    std::vector<std::vector<std::uint8_t>> depthOf(static_cast<std::size_t>(jobs));
    parallel_for(jobs, threads, [&](int job) {
        for (const GrayImage& g : levels_of(job)) {
            const Integrals ii = make_integrals(g);
            for (int y = 0; y + src.height <= g.height; ++y)
                for (int x = 0; x + src.width <= g.width; ++x) {
                    const int v = run_float_cascade(src, ii, x, y);
                    // Windows are stored in scan order, level by level and row by row, which the
                    // second pass replays.
                    depthOf[std::size_t(job)].push_back(std::uint8_t(v == 1 ? int(src.stages.size()) : -v));
                }
        }
    });
    out.scanned.assign(depths, 0);
    for (const auto& d : depthOf)
        for (const std::uint8_t v : d) ++out.scanned[v];
    std::vector<double> chance(depths);
    // For example, perDepth 1000 with 50000 windows at depth 0 gives a chance of 0.02, while a
    // depth with 300 windows gets 1 and keeps all of them; an empty depth gets 0.
    for (std::size_t d = 0; d < depths; ++d)
        chance[d] = out.scanned[d] ? std::min(1.0, double(perDepth) / double(out.scanned[d])) : 0.0;
    std::vector<DepthWindows> part(static_cast<std::size_t>(jobs));
    parallel_for(jobs, threads, [&](int job) {
        // `at` walks this job's depths in the same scan order as the first pass.
        std::size_t at = 0;
        const std::vector<GrayImage> levels = levels_of(job);
        for (std::size_t l = 0; l < levels.size(); ++l) {
            const GrayImage& g = levels[l];
            for (int y = 0; y + src.height <= g.height; ++y)
                for (int x = 0; x + src.width <= g.width; ++x) {
                    const int d = depthOf[std::size_t(job)][at++];
                    // The draw depends only on the seed and the place, so the chosen windows are
                    // the same for any thread count.
                    if (place_draw(seed, job, l, x, y) >= chance[std::size_t(d)]) continue;
                    part[std::size_t(job)].windows.push_back(
                        crop_clamped(g, x - out.margin, y - out.margin, kWindow + 2 * out.margin));
                    part[std::size_t(job)].depth.push_back(d);
                }
        }
    });
    // Parts are joined in job order, so windows and depths stay aligned and the output order is
    // fixed.
    for (DepthWindows& p : part) {
        for (GrayImage& w : p.windows) out.windows.push_back(std::move(w));
        out.depth.insert(out.depth.end(), p.depth.begin(), p.depth.end());
    }
    return out;
}

bool mined_windows_turned(const DepthWindows& d, double roll, std::vector<GrayImage>& upright, std::vector<GrayImage>& seen) {
    const int m = d.margin;
    if (roll != 0.0 && m < 5) return false;  // the corners of a window turned by up to 45 degrees
    upright.clear();
    seen.clear();
    for (const GrayImage& w : d.windows) {
        // The upright view is the middle 20 × 20 square, or the stored window itself without a
        // margin.
        upright.push_back(m == 0 ? w : crop(w, m, m, kWindow, kWindow));
        // This is the window's centre in the margined image; for example, margin 5 gives 15.
        const double c = m + kWindow / 2.0;
        if (roll != 0.0) seen.push_back(cut_window(w, c, c, kWindow, -roll));
    }
    return true;
}

bool source_agreement_of_list(const HaarCascade& src, const SparseCascade& table, const SparseCascade& mirrorTable,
                              const std::string& checkset, SourceAgreement& out, std::string& error, std::FILE* log,
                              const SourceFraming& framing) {
    std::vector<SourceAgreement> all;
    // Only one table is judged, so the result is the first and only entry.
    if (!source_agreements_of_list(src, {{&table, &mirrorTable, framing}}, checkset, all, error, log)) return false;
    out = std::move(all.front());
    return true;
}

}  // namespace lumelle::tools
