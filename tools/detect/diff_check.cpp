/*
 * Compares a fixed-point LUT cascade with the float evaluation of its Haar source on one gray
 * photo and returns the counts in a DiffReport. diff_check builds the integral images once, or a
 * second set for the flipped photo, and draws window positions from a seeded generator, so a given
 * seed repeats the same windows. At each window it runs both cascades, and on the first
 * stumpWindows windows it also compares every stump's table entry with the scaled source leaf. A
 * final scan of every position counts how many source-accepted windows the LUT cascade also
 * accepts. diff_check_photo loads and grays a file first, and print_diff_report turns the counts
 * into percentages.
 */
#include "diff_check.h"

#include "float_cascade.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace lumelle::tools {
namespace {

// Copies the image first so the result has the same size, then fills each pixel from its mirror in
// the same row; with width 5, x = 0 takes x = 4.
GrayImage flip(const GrayImage& g) {
    GrayImage m = g;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) m.at(x, y) = g.at(g.width - 1 - x, y);
    return m;
}

}  // namespace

DiffReport diff_check(const HaarCascade& src, const LutCascade& ours, double leafScale, const GrayImage& gray,
                      long windows, unsigned seed, bool mirrored, long stumpWindows) {
    DiffReport r;
    // A photo smaller than the window returns an all-zero report, and the check keeps both
    // distributions' upper bounds at zero or above.
    if (gray.width < src.width || gray.height < src.height) return r;
    const Integrals ii = make_integrals(gray);
    const GrayImage other = mirrored ? flip(gray) : gray;
    const Integrals oi = mirrored ? make_integrals(other) : ii;
    const int W = src.width;
    // Maps a window to the flipped photo. Columns x..x+W−1 land on width−W−x onward; with width
    // 100, W 24 and x 10 that is 66.
    auto ourX = [&](int x) { return mirrored ? gray.width - W - x : x; };
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dx(0, gray.width - src.width), dy(0, gray.height - src.height);
    for (long i = 0; i < windows; ++i) {
        const int x = dx(rng), y = dy(rng);
        // Both results are 1 for a pass, 0 or −i for the stage that failed, so the equality below
        // also compares the exit stage.
        const int a = run_float_cascade(src, ii, x, y);
        const int b = run_lut_cascade(ours, oi, ourX(x), y);
        ++r.windows;
        r.agree += a == b;
        r.decisionAgree += (a == 1) == (b == 1);
        r.sourcePass += a == 1;
        r.ourPass += b == 1;
        if (i < stumpWindows) {
            // Every stump of the cascade on this window, reached or not.
            const double nf = haar_window_norm(src, ii, x, y);
            const std::int32_t inv = lut_window_inverse_deviation(ours, oi, ourX(x), y);
            // A window with no variance in either evaluation adds no stump counts, but its cascade
            // results above stay counted.
            if (nf == 0.0 || inv == 0) continue;
            for (std::size_t s = 0; s < src.stages.size(); ++s) {
                for (std::size_t j = 0; j < src.stages[s].stumps.size(); ++j) {
                    const HaarStump& st = src.stages[s].stumps[j];
                    const LutFeature& f = ours.stages[s].features[j];
                    const double v = haar_feature_value(src.features[std::size_t(st.feature)], ii, x, y, nf);
                    const double leaf = v < st.threshold ? st.left : st.right;
                    const int bin = lut_bin(std::int32_t(lut_feature_value(f, oi, ourX(x), y)), inv, f.x0, f.k);
                    ++r.stumpTotal;
                    // Compares the stored table value with the source leaf scaled by leafScale and
                    // rounded to the nearest integer.
                    r.stumpAgree += f.table[std::size_t(bin)] == std::lround(leaf * leafScale);
                }
            }
        }
    }
    // Full scan: windows the source accepts (faces, mostly) must be accepted by ours.
    for (int y = 0; y + src.height <= gray.height; ++y)
        for (int x = 0; x + W <= gray.width; ++x)
            if (run_float_cascade(src, ii, x, y) == 1) {
                ++r.faceWindows;
                r.faceAgree += run_lut_cascade(ours, oi, ourX(x), y) == 1;
            }
    return r;
}

bool diff_check_photo(const HaarCascade& src, const LutCascade& ours, double leafScale, const std::string& photo,
                      long windows, unsigned seed, DiffReport& out, std::string& error, bool mirrored) {
    RgbImage rgb;
    if (!read_rgb(photo, rgb, error)) return false;
    // stumpWindows keeps its default here.
    out = diff_check(src, ours, leafScale, to_gray(rgb), windows, seed, mirrored);
    return true;
}

void print_diff_report(const std::string& label, const DiffReport& r) {
    // Each ratio with a zero denominator prints as 0.
    std::printf("%s: %ld random windows, exit stage agrees on %.4f%%, decision on %.4f%% (source passes %ld, ours %ld); stumps %.4f%% of %ld; "
                "source-accepted windows %ld, ours accepts %.2f%%\n",
                label.c_str(), r.windows, r.windows ? 100.0 * double(r.agree) / double(r.windows) : 0.0,
                r.windows ? 100.0 * double(r.decisionAgree) / double(r.windows) : 0.0,
                r.sourcePass, r.ourPass, r.stumpTotal ? 100.0 * double(r.stumpAgree) / double(r.stumpTotal) : 0.0,
                r.stumpTotal, r.faceWindows, r.faceWindows ? 100.0 * double(r.faceAgree) / double(r.faceWindows) : 0.0);
}

}  // namespace lumelle::tools
