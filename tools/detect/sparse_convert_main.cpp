// lumelle_sparse_convert: turns a source Haar cascade into a sparse pixel-comparison cascade of
// the detector (refitting each stump and recalibrating each stage on face and non-face windows),
// for upright faces or faces turned by --roll degrees, and writes it as C++ sources.
//
//   lumelle_sparse_convert --source CASCADE.xml.gz --faces CHECKSET.txt --negatives LIST.txt [--negatives-root DIR]
//       --name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp]
//       [--roll DEGREES] [--frame F] [--stages N] [--positives-per-face N] [--negative-windows N] [--seed S]
//       [--description TEXT] [--hold-out N] [--stage-recall R] [--false-ratio F] [--prefilter N]
//       [--cap-at-source 0|1] [--mirrored-faces LIST.txt] [--mirror-faces 0|1] [--calibrate-on-accepted 0|1] [--check-windows CHECKSET.txt]
//       [--mine LIST.txt ...] [--mine-checkset CHECKSET.txt ...] [--mine-per-depth N] [--mine-longest N] [--fit-tables 0|1] [--fit-rounds N] [--mine-cache FILE] [--mined-recall R]
//       [--last-stage N --last-negatives LIST.txt [--last-negatives LIST.txt ...] [--last-recall R]
//        [--last-blends N] [--last-min-block S] [--threads N]]
//
// CHECKSET.txt lists labelled photos (FILE CX CY SIZE; FILE none is skipped) relative to its own
// folder; LIST.txt lists non-face photos, one path a line (relative ones under DIR). --frame F
// (0.5 to 1, default 1) makes a table whose window frames the source's window at F of its side,
// centred: the face with a margin around it, as the big-face views see it. --hold-out N
// leaves the last N faces out and reports how their windows fare (no table is written then).
// --last-stage N appends a stage of N boosted point sets trained on the windows the converted
// cascade accepts in the photos of the --last-negatives lists and on the labelled faces
// (sparse_stage.h), keeping the share --last-recall of the face windows; --last-blends N adds N
// blended face windows per face to those (as the conversion makes them), --last-min-block S draws
// point sets of blocks of 2^S pixels or more; --threads changes no result. The detector leaves the
// last stage of the upright small-face table (--name afSmallFaceSparseModelTable) unrun, so that
// table ends in a stage that passes every window after all the stages made.
// --mirrored-faces adds the faces of a list whose boxes lie in its photos mirrored left to right
// (lumelle_source_windows writes such lists); --mirror-faces 0 keeps the faces from being used
// mirrored (a view that looks one way). --calibrate-on-accepted 1 sets each stage threshold on the
// face windows the whole source accepts (sparse_convert.h). --check-windows reports how the table and its mirror fare
// on the windows the source accepts over a pyramid of the list's photos and their mirrors.
// --mine (non-face photo lists, relative paths under DIR) and --mine-checkset (every photo of a
// check-set list) scan a pyramid (longer side --mine-longest, default 320) of each photo and its
// mirror with the float source and keep about --mine-per-depth windows (default 8000) of each
// depth (source_windows.h): the windows the whole source accepts among them are kept by the stage
// thresholds like faces, and with --fit-tables 1 every stage's tables are fitted to the source's
// stage sums on them (sparse_convert.h; --fit-rounds backfitting rounds, default 2). Only with --frame 1;
// with a --roll the table learns each mined place as it sees it, turned, from the source's verdict
// on the upright window.
// --mine-cache FILE keeps the mined windows in FILE and reads them from there when it exists.
// --mined-recall R: every stage keeps at least the share R of the mined windows the source accepts.
#include "cli_util.h"
#include "lut_model.h"
#include "sparse_convert.h"
#include "sparse_stage.h"
#include "source_windows.h"

#include "detect/tables/face_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_sparse_convert --source CASCADE.xml.gz --faces CHECKSET.txt --negatives LIST.txt [--negatives-root DIR]\n"
                 "         --name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp] [--roll DEGREES] [--frame F]\n"
                 "         [--stages N] [--positives-per-face N] [--negative-windows N] [--seed S] [--description TEXT]\n"
                 "         [--hold-out N] [--stage-recall R] [--false-ratio F] [--prefilter N] [--cap-at-source 0|1]\n"
                 "         [--mirrored-faces LIST.txt] [--mirror-faces 0|1] [--calibrate-on-accepted 0|1] [--check-windows CHECKSET.txt]\n"
                 "         [--mine LIST.txt ...] [--mine-checkset CHECKSET.txt ...] [--mine-per-depth N] [--mine-longest N] [--fit-tables 0|1] [--fit-rounds N] [--mine-cache FILE] [--mined-recall R]\n"
                 "         [--last-stage N --last-negatives LIST.txt [--last-negatives LIST.txt ...] [--last-recall R] [--last-blends N] [--last-min-block S] [--threads N]]\n");
    return 2;
}

// The table and its mirror on the windows the source accepts in the photos of a check-set list;
// a turned table both on windows cut turned around the source's and on the levels turned.
bool report_source_agreement(const HaarCascade& src, const SparseCascade& c, const std::string& list,
                             const SourceFraming& framing) {
    const SparseCascade m = mirror_sparse_cascade(c);
    std::vector<JudgedTable> judged = {{&c, &m, framing}};
    if (framing.roll != 0.0) {
        judged.push_back(judged.front());
        judged.back().framing.turnedPhoto = true;
    }
    std::vector<SourceAgreement> all;
    std::string error;
    if (!source_agreements_of_list(src, judged, list, all, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (std::size_t j = 0; j < all.size(); ++j) {
        const SourceAgreement& a = all[j];
        std::printf("%s: rejected at stage:", judged[j].framing.turnedPhoto ? "photos turned" : "windows cut");
        for (std::size_t s = 0; s < a.rejectedAt.size(); ++s)
            if (a.rejectedAt[s]) std::printf(" %zu: %ld", s, a.rejectedAt[s]);
        std::printf("\n");
        std::printf("source windows: %ld; table accepts %ld (%.1f%%), mirror %ld (%.1f%%)\n", a.windows, a.tableAccepts,
                    a.windows ? 100.0 * double(a.tableAccepts) / double(a.windows) : 0.0, a.mirrorAccepts,
                    a.windows ? 100.0 * double(a.mirrorAccepts) / double(a.windows) : 0.0);
    }
    return true;
}

// The mined windows kept between runs with the same source, photos and mining options
// (--mine-cache): a tag, the counts and the margin, then the scanned counts per depth, the depths
// and the windows.
constexpr std::uint64_t kMineCacheTag = 0x4c4d494e45443032ull;  // "LMINED02"

bool write_depth_windows(const std::string& path, const DepthWindows& d) {
    std::ofstream f(path, std::ios::binary);
    const std::uint64_t n[4] = {kMineCacheTag, d.scanned.size(), d.windows.size(), std::uint64_t(d.margin)};
    f.write(reinterpret_cast<const char*>(n), sizeof n);
    f.write(reinterpret_cast<const char*>(d.scanned.data()), std::streamsize(n[1] * sizeof(long)));
    f.write(reinterpret_cast<const char*>(d.depth.data()), std::streamsize(n[2] * sizeof(int)));
    for (const GrayImage& w : d.windows) f.write(reinterpret_cast<const char*>(w.pixels.data()), std::streamsize(w.pixels.size()));
    return bool(f);
}

bool read_depth_windows(const std::string& path, DepthWindows& d) {
    std::ifstream f(path, std::ios::binary);
    std::uint64_t n[4] = {};
    if (!f || !f.read(reinterpret_cast<char*>(n), sizeof n) || n[0] != kMineCacheTag || n[1] > 1000 ||
        n[2] > (std::uint64_t(1) << 24) || n[3] > 16)
        return false;
    const int side = kWindow + 2 * int(n[3]);
    d.margin = int(n[3]);
    d.scanned.resize(std::size_t(n[1]));
    d.depth.resize(std::size_t(n[2]));
    d.windows.assign(std::size_t(n[2]), GrayImage{side, side, std::vector<std::uint8_t>(std::size_t(side * side))});
    f.read(reinterpret_cast<char*>(d.scanned.data()), std::streamsize(n[1] * sizeof(long)));
    f.read(reinterpret_cast<char*>(d.depth.data()), std::streamsize(n[2] * sizeof(int)));
    for (GrayImage& w : d.windows) f.read(reinterpret_cast<char*>(w.pixels.data()), side * side);
    return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string negativesRoot;
    std::string mirroredFaces, checkWindows;
    std::string source, faces, negatives, name, out, mirrorName, mirrorOut, description = "Sparse face cascade.";
    SparseConvertOptions o;
    SparseStageOptions last;
    last.features = 0;  // no last stage unless asked for
    std::vector<std::string> lastNegatives;
    int lastBlends = 0;
    int holdOut = 0;
    std::vector<std::string> mineLists, mineCheckSets;
    long minePerDepth = 8000;
    std::string mineCache;
    PyramidOptions mineLevels;
    std::string command = "build/tools/detect/lumelle_sparse_convert";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--source") source = v;
        else if (a == "--faces") faces = v;
        else if (a == "--negatives") negatives = v;
        else if (a == "--negatives-root") negativesRoot = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--mirror-name") mirrorName = v;
        else if (a == "--mirror-out") mirrorOut = v;
        else if (a == "--description") description = v;
        else if (a == "--roll") o.roll = std::atof(v.c_str());
        else if (a == "--frame") o.frame = std::atof(v.c_str());
        else if (a == "--stages") o.stages = std::atoi(v.c_str());
        else if (a == "--positives-per-face") o.positivesPerFace = std::atoi(v.c_str());
        else if (a == "--negative-windows") o.negativeWindows = std::atoi(v.c_str());
        else if (a == "--seed") o.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--hold-out") holdOut = std::atoi(v.c_str());
        else if (a == "--stage-recall") o.stageRecall = std::atof(v.c_str());
        else if (a == "--false-ratio") o.falseRatio = std::atof(v.c_str());
        else if (a == "--prefilter") o.prefilterStages = std::atoi(v.c_str());
        else if (a == "--last-stage") last.features = std::atoi(v.c_str());
        else if (a == "--last-negatives") lastNegatives.push_back(v);
        else if (a == "--last-recall") last.recall = std::atof(v.c_str());
        else if (a == "--last-blends") lastBlends = std::atoi(v.c_str());
        else if (a == "--last-min-block") last.minShift = std::atoi(v.c_str());
        else if (a == "--threads") last.threads = std::atoi(v.c_str());
        else if (a == "--cap-at-source") o.capAtSource = v == "1";
        else if (a == "--mirrored-faces") mirroredFaces = v;
        else if (a == "--mirror-faces") o.mirrorFaces = v == "1";
        else if (a == "--check-windows") checkWindows = v;
        else if (a == "--calibrate-on-accepted") o.calibrateOnAccepted = v == "1";
        else if (a == "--mine") mineLists.push_back(v);
        else if (a == "--mine-checkset") mineCheckSets.push_back(v);
        else if (a == "--mine-per-depth") minePerDepth = std::atol(v.c_str());
        else if (a == "--mine-longest") mineLevels.longest = std::atoi(v.c_str());
        else if (a == "--fit-tables") o.fitTables = v == "1";
        else if (a == "--fit-rounds") o.fitRounds = std::atoi(v.c_str());
        else if (a == "--mine-cache") mineCache = v;
        else if (a == "--mined-recall") o.minedRecall = std::atof(v.c_str());
        else return false;
        return true;
    });
    if (!ok) return usage();
    const bool wantLast = last.features > 0;
    if (source.empty() || faces.empty() || negatives.empty() || name.empty() || out.empty() ||
        mirrorName.empty() != mirrorOut.empty() || lastNegatives.empty() != !wantLast ||
        !(last.recall > 0.0 && last.recall <= 1.0) || last.minShift < 0 || last.minShift > 3 ||
        !(o.frame >= 0.5 && o.frame <= 1.0) ||
        ((!mineLists.empty() || !mineCheckSets.empty()) &&
         (o.frame != 1.0 || minePerDepth < 1 || mineLevels.longest < kWindow)))
        return usage();
    last.frame = o.frame;
    HaarCascade src;
    std::string error;
    if (!read_haar_cascade(source, src, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    std::vector<FaceSource> sources;
    std::vector<GrayImage> negs;
    if (!load_faces(faces, sources) || !load_negatives(negatives, negs, negativesRoot)) return 1;
    if (!mirroredFaces.empty()) {
        std::vector<FaceSource> m;
        if (!load_faces(mirroredFaces, m)) return 1;
        for (FaceSource& f : m) sources.push_back({mirror(f.gray), f.face});
    }
    std::vector<FaceSource> held;
    while (holdOut-- > 0 && sources.size() > 1) {
        held.insert(held.begin(), std::move(sources.back()));
        sources.pop_back();
    }
    if (sources.empty() || negs.empty()) return usage();
    std::printf("%zu faces (%zu held out), %zu negative photos, roll %.1f, frame %.4f\n", sources.size(), held.size(),
                negs.size(), o.roll, o.frame);
    DepthWindows mined;
    if (!mineLists.empty() || !mineCheckSets.empty()) {
        std::vector<GrayImage> photos;
        for (const std::string& list : mineLists)
            if (!load_negatives(list, photos, negativesRoot)) return 1;
        for (const std::string& list : mineCheckSets)
            if (!load_checkset_photos(list, photos, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        // A turned table sees each mined place turned: keep the room for the turn around each
        // window (then one cache serves every roll).
        const int margin = o.roll != 0.0 ? 5 : 0;
        if (mineCache.empty() || !read_depth_windows(mineCache, mined) || mined.margin < margin) {
            mined = mine_source_depths(src, photos, mineLevels, minePerDepth, o.seed + 71, last.threads, margin);
            if (!mineCache.empty() && !write_depth_windows(mineCache, mined))
                std::fprintf(stderr, "cannot write %s\n", mineCache.c_str());
        }
        std::printf("mined %zu windows of %zu photos and their mirrors; scanned per depth:", mined.windows.size(), photos.size());
        for (const long n : mined.scanned) std::printf(" %ld", n);
        std::printf("\n");
    }
    SparseConvertReport report;
    std::vector<GrayImage> minedUpright, minedSeen;
    if (!mined_windows_turned(mined, o.roll, minedUpright, minedSeen)) return usage();
    SparseCascade c = convert_haar_to_sparse(src, sources, negs, o, report, stdout, minedUpright, minedSeen);
    std::printf("stumps agree with their sources on %.2f%% of windows; faces pass %.1f%% (source %.1f%%), "
                "non-faces %.4f%% (source %.4f%%)\n",
                100 * report.stumpAgreement, 100 * report.positivePass, 100 * report.sourcePositivePass,
                100 * report.negativePass, 100 * report.sourceNegativePass);
    if (wantLast) {
        std::vector<GrayImage> photos;
        for (const std::string& list : lastNegatives)
            if (!load_negatives(list, photos, negativesRoot)) return 1;
        std::vector<SparseSample> pos = mine_sparse_face_windows(c, sources, o.roll, last);
        if (lastBlends > 0) {
            // Blends of the faces as the conversion makes them (another seed), those the cascade
            // accepts: faces that are none of the few at hand.
            SparseTrainOptions po;
            po.roll = o.roll;
            po.rollJitter = o.rollJitter;
            po.frame = o.frame;
            po.positivesPerFace = lastBlends;
            for (SparseSample& s : make_positive_samples(sources, po, o.seed + 31))
                if (run_sparse_cascade(c, s) == 1) pos.push_back(std::move(s));
        }
        const std::vector<SparseSample> neg = mine_sparse_windows(c, photos, last);
        std::printf("last stage: %zu face windows accepted; %zu photos: %zu non-face windows accepted\n", pos.size(),
                    photos.size(), neg.size());
        last.seed = o.seed + 57;
        c.stages.push_back(train_sparse_stage(pos, neg, last, stdout));
    }
    if (!held.empty()) {
        SparseTrainOptions po;
        po.roll = o.roll;
        po.rollJitter = o.rollJitter;
        po.frame = o.frame;
        po.positivesPerFace = 300;
        po.blend = false;
        const auto samples = make_positive_samples(held, po, o.seed + 99);
        std::size_t pass = 0;
        std::size_t prefilterPass = 0;
        SparseCascade front;
        front.stages.assign(c.stages.begin(), c.stages.begin() + std::min<std::ptrdiff_t>(o.prefilterStages, std::ptrdiff_t(c.stages.size())));
        for (const auto& s : samples) {
            pass += run_sparse_cascade(c, s) == 1;
            prefilterPass += run_sparse_cascade(front, s) == 1;
        }
        if (o.prefilterStages > 0)
            std::printf("held-out faces through the prefilter alone: %zu of %zu\n", prefilterPass, samples.size());
        std::printf("held-out faces: %zu of %zu windows pass (%.1f%%)\n", pass, samples.size(),
                    100.0 * double(pass) / double(samples.size()));
        return 0;
    }
    if (!checkWindows.empty() && !report_source_agreement(src, c, checkWindows, {o.roll, o.frame})) return 1;
    // The detector's search leaves the last stage of some tables unrun: end those in stages that
    // pass every window, so every stage made above runs.
    for (int i = 0; i < lumelle::detect::tables::unrun_sparse_stages(name); ++i) c.stages.push_back(pass_every_window_stage());
    std::size_t weak = 0;
    for (const auto& s : c.stages) weak += s.features.size();
    if (!mineCache.empty()) {  // the cache changes nothing: the header's command leaves it out
        const std::string option = recorded_option("--mine-cache", mineCache);
        command.erase(command.find(option), option.size());
    }
    const auto sizeWord = std::uint32_t(write_sparse_blob(c, false, 0).size());
    if (!write_file(out, emit_blob_source(write_sparse_blob(c, false, sizeWord), name, description,
                                          "lumelle_sparse_convert", command)))
        return 1;
    std::printf("%s: %zu stages, %zu features, %u bytes -> %s\n", name.c_str(), c.stages.size(), weak, sizeWord, out.c_str());
    if (!mirrorName.empty()) {
        const auto m = write_sparse_blob(mirror_sparse_cascade(c), true, sizeWord);
        if (!write_file(mirrorOut, emit_blob_source(m, mirrorName, "Left-right mirror of " + name + ".",
                                                    "lumelle_sparse_convert", command)))
            return 1;
        std::printf("%s: %zu bytes -> %s\n", mirrorName.c_str(), m.size(), mirrorOut.c_str());
    }
    return 0;
}
