// lumelle_window_trace: follows every window around one labelled face through the compiled-in
// upright sparse table and through the float source cascade, and tells which part of the sparse
// table rejects the windows the source accepts: its boosted front stages, its refitted stumps
// (the stage sum stays at or below the source's own threshold), or its recalibrated stage
// threshold (the sum clears the source's threshold but not ours).
//
//   lumelle_window_trace --source CASCADE.xml.gz --photo FILE --face CX CY SIZE
//       [--shrink F] [--enhance 0|1] [--min-side R] [--max-side R] [--reach R]
//
// The photo is shrunk by F first (as the search does to 640 pixels), and enhanced as the detector
// enhances it when asked. Window sides run from --min-side to --max-side times the label's side
// (default 0.7 to 1.45, 6% apart), each on its own level image (area-averaged), at every whole
// position whose centre lies within --reach times the label's side of the label's centre (default
// 0.25). The detector's search visits a subset of these positions (a grid 1 or 1.5 pixels apart).
#include "cascade_xml.h"
#include "float_cascade.h"
#include "lut_stage_train.h"
#include "photo_ops.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace lumelle::tools;
namespace dt = lumelle::detect::tables;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_window_trace --source CASCADE.xml.gz --photo FILE --face CX CY SIZE\n"
                 "         [--shrink F] [--enhance 0|1] [--min-side R] [--max-side R] [--reach R]\n");
    return 2;
}

constexpr double kTieMargin = 1e-5;

// Where the sparse table rejects a window (or "accepted"), and why.
enum Verdict { kAccepted, kFront, kStumps, kThreshold, kVerdicts };
const char* const kVerdictNames[] = {"accepted", "front stages", "refitted stumps", "recalibrated threshold"};

}  // namespace

int main(int argc, char** argv) {
    std::string source, photo;
    FaceLabel face;
    double shrink = 1.0, minSide = 0.7, maxSide = 1.45, reach = 0.25;
    bool enhanced = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--face") {
            if (i + 3 >= argc) return usage();
            face = {std::atof(argv[i + 1]), std::atof(argv[i + 2]), std::atof(argv[i + 3])};
            i += 3;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--source") source = v;
        else if (a == "--photo") photo = v;
        else if (a == "--shrink") shrink = std::atof(v.c_str());
        else if (a == "--enhance") enhanced = v == "1";
        else if (a == "--min-side") minSide = std::atof(v.c_str());
        else if (a == "--max-side") maxSide = std::atof(v.c_str());
        else if (a == "--reach") reach = std::atof(v.c_str());
        else return usage();
    }
    if (source.empty() || photo.empty() || face.size <= 0 || shrink <= 0 || shrink > 1) return usage();
    HaarCascade src;
    std::string error;
    if (!read_haar_cascade(source, src, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    RgbImage rgb;
    if (!read_rgb(photo, rgb, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    GrayImage gray = to_gray(rgb);
    if (shrink < 1) {
        gray = resize(gray, int(std::lround(gray.width * shrink)), int(std::lround(gray.height * shrink)));
        face = {face.cx * shrink, face.cy * shrink, face.size * shrink};
    }
    if (enhanced) gray = enhance_photo(gray);

    SparseCascade table;
    const dt::Blob& blob = dt::afSmallFaceSparseModelTable;
    const bool read = read_sparse_blob(blob.data, blob.size, nullptr, table);
    table = as_searched(std::move(table), dt::kSparseNames[0]);
    if (!read || table.stages.size() < src.stages.size()) {
        std::fprintf(stderr, "the compiled-in upright sparse table does not fit the source cascade\n");
        return 1;
    }
    const std::size_t front = table.stages.size() - src.stages.size();
    double leafMax = 0;
    for (const HaarStage& s : src.stages)
        for (const HaarStump& st : s.stumps) leafMax = std::max({leafMax, std::fabs(st.left), std::fabs(st.right)});
    const double Q = std::floor(32767.0 / leafMax);

    std::printf("stage thresholds, ours and the source's in our units:");
    for (std::size_t k = front; k < table.stages.size(); ++k)
        std::printf(" %zu: %d/%lld", k, table.stages[k].threshold,
                    (long long)(std::ceil(Q * (src.stages[k - front].threshold - kTieMargin)) - 1));
    std::printf("\n");
    // Counts by (source exit stage or 22 for accepted) × verdict, and the stages that reject the
    // windows the source accepts.
    std::map<int, std::array<long, kVerdicts>> bySourceExit;
    std::map<std::size_t, std::array<long, kVerdicts>> rejectStage;
    long windows = 0, srcAccepts = 0, ourAccepts = 0, ourNoFront = 0, ourSourceThresholds = 0, ourBoth = 0;
    for (double r = minSide; r <= maxSide + 1e-9; r *= 1.06) {
        const double side = face.size * r, f = kWindow / side;
        const int w = int(gray.width * f), h = int(gray.height * f);
        if (w < kWindow || h < kWindow) continue;
        const GrayImage level = resize(gray, w, h);
        const Integrals ii = make_integrals(level);
        const SparsePlanes planes = make_sparse_planes(level);
        const double cx = face.cx * f, cy = face.cy * f, d = reach * face.size * f;
        long levelSrc = 0, levelOurs = 0, levelWindows = 0;
        for (int y = int(std::ceil(cy - d - 10)); y <= int(std::floor(cy + d - 10)); ++y)
            for (int x = int(std::ceil(cx - d - 10)); x <= int(std::floor(cx + d - 10)); ++x) {
                if (x < 0 || y < 0 || x + kWindow > w || y + kWindow > h) continue;
                ++windows, ++levelWindows;
                const int srcExit = run_float_cascade(src, ii, x, y);
                const int srcKey = srcExit == 1 ? int(src.stages.size()) : -srcExit;
                srcAccepts += srcExit == 1;
                levelSrc += srcExit == 1;
                const SparseSample s = sample_from_planes(planes, x, y);
                // Our cascade as stored, and three counterfactuals: without the front stages, with
                // each converted stage at the source's own threshold, and both.
                bool alive = s.inv != 0, aliveNoFront = alive, aliveSrcThr = alive, aliveBoth = alive;
                Verdict v = kAccepted;
                std::size_t at = 0;
                for (std::size_t k = 0; k < table.stages.size(); ++k) {
                    const std::int64_t sum = sparse_stage_sum(table.stages[k], s);
                    const bool pass = sum > table.stages[k].threshold;
                    if (k < front) {
                        if (!pass && alive) v = kFront, at = k;
                        alive = alive && pass;
                        aliveSrcThr = aliveSrcThr && pass;
                        continue;
                    }
                    const HaarStage& hs = src.stages[k - front];
                    const std::int64_t t0 = std::int64_t(std::ceil(Q * (hs.threshold - kTieMargin))) - 1;
                    const bool passSrcThr = sum > t0;
                    if (!pass && alive) v = passSrcThr ? kThreshold : kStumps, at = k;
                    alive = alive && pass;
                    aliveNoFront = aliveNoFront && pass;
                    aliveSrcThr = aliveSrcThr && passSrcThr;
                    aliveBoth = aliveBoth && passSrcThr;
                }
                ourAccepts += alive;
                levelOurs += alive;
                ourNoFront += aliveNoFront;
                ourSourceThresholds += aliveSrcThr;
                ourBoth += aliveBoth;
                bySourceExit[srcKey][std::size_t(v)]++;
                if (srcExit == 1) rejectStage[v == kAccepted ? table.stages.size() : at][std::size_t(v)]++;
            }
        std::printf("side %5.1f px (%.2f of the label): %4ld windows, source accepts %3ld, sparse %3ld\n", side, r,
                    levelWindows, levelSrc, levelOurs);
    }
    std::printf("\n%ld windows; accepted by the source %ld, by the sparse table %ld; the sparse table without its "
                "front stages %ld, with the source's stage thresholds %ld, both %ld\n",
                windows, srcAccepts, ourAccepts, ourNoFront, ourSourceThresholds, ourBoth);
    std::printf("\nwindows by the source's exit stage (%zu: accepted) and the sparse table's verdict:\n", src.stages.size());
    std::printf("%-12s", "source exit");
    for (const char* n : kVerdictNames) std::printf(" %24s", n);
    std::printf("\n");
    for (const auto& [k, c] : bySourceExit) {
        std::printf("%-12d", k);
        for (long n : c) std::printf(" %24ld", n);
        std::printf("\n");
    }
    std::printf("\nwindows the source accepts, by the sparse stage that rejects them (%zu front stages; %zu: accepted):\n",
                front, table.stages.size());
    for (const auto& [k, c] : rejectStage) {
        std::printf("stage %2zu:", k);
        for (std::size_t i = 0; i < kVerdicts; ++i)
            if (c[i]) std::printf(" %s %ld", kVerdictNames[i], c[i]);
        std::printf("\n");
    }
    return 0;
}
