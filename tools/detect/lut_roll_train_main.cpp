// lumelle_lut_roll_train: boosts the look-up-table cascade of a turned view (faces turned in the
// image plane by --roll degrees counter-clockwise) with an upright source cascade as the teacher
// (lut_roll_train.h), and writes it with its left-right mirror (the view turned the other way).
//
//   lumelle_lut_roll_train --source CASCADE.xml[.gz] --faces CHECKSET.txt --negatives LIST.txt [--negatives LIST.txt ...]
//       [--negatives-root DIR] [--hold-out N] [--check CHECKSET.txt ...] [--check-empty CHECKSET.txt ...]
//       [--roll DEG] [--stages N,N,...] [--other-from N] [--smoothing N] [--margin M] [--blend SHARE]
//       [--candidate-table SPARSE_TABLE.cpp [--candidate-depth N]]
//       [--recall R] [--negatives-per-stage N] [--windows-per-face N] [--candidates N] [--seed S] [--threads N]
//       [--name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp] [--description TEXT]]
//
// --hold-out N leaves the last N faces of --faces out of the training. Held-out figures: windows
// of the faces left out and of every face of the --check lists (cut and judged by the teacher as
// the training windows are): how many the teacher accepts that the cascade keeps, and how many of
// other turns it passes; and the share of random windows of the --check-empty lists' photos
// without faces that it passes where the teacher, turned back, does not. --candidate-table names
// the view's candidate (sparse) table as our tools write it: the windows it passes (its first
// --candidate-depth stages, all by default) in the non-face photos join every stage's negatives.
// --threads changes no result.
#include "cli_util.h"
#include "lut_roll_train.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_lut_roll_train --source CASCADE.xml[.gz] --faces CHECKSET.txt --negatives LIST.txt [--negatives LIST.txt ...]\n"
                 "         [--negatives-root DIR] [--hold-out N] [--check CHECKSET.txt ...] [--check-empty CHECKSET.txt ...]\n"
                 "         [--roll DEG] [--stages N,N,...] [--other-from N] [--smoothing N] [--margin M] [--blend SHARE]\n"
                 "         [--candidate-table SPARSE_TABLE.cpp [--candidate-depth N]]\n"
                 "         [--recall R] [--negatives-per-stage N] [--windows-per-face N] [--candidates N] [--seed S] [--threads N]\n"
                 "         [--name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp] [--description TEXT]]\n");
    return 2;
}

// The photos of a check-set list that hold no face, at most 640 pixels on their longer side.
bool load_empty_photos(const std::string& checkset, std::vector<GrayImage>& out) {
    std::vector<CheckEntry> list;
    if (!read_checkset(checkset, list)) return false;
    const std::string dir = checkset.substr(0, checkset.find_last_of('/') + 1);
    for (const CheckEntry& e : list) {
        if (!e.faces.empty()) continue;
        RgbImage rgb;
        std::string error;
        if (!read_rgb(dir + e.file, rgb, error)) {
            std::fprintf(stderr, "%s: %s\n", e.file.c_str(), error.c_str());
            return false;
        }
        out.push_back(to_gray(rgb));
    }
    return true;
}

void shrink_to(std::vector<GrayImage>& photos, int maxSide) {
    for (GrayImage& g : photos) {
        const double f = std::min(1.0, double(maxSide) / std::max(g.width, g.height));
        if (f < 1.0) g = resize(g, std::max(int(g.width * f), 20), std::max(int(g.height * f), 20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, faces, negativesRoot, name, out, mirrorName, mirrorOut, candidateTable,
        description = "Frontal faces turned in the image plane: LUT-Haar cascade taught by an upright cascade.";
    std::vector<std::string> negatives, checks, checkEmpty;
    int holdOut = 0, candidateDepth = 0;
    RollTrainOptions o;
    std::string command = "build/tools/detect/lumelle_lut_roll_train";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--source") source = v;
        else if (a == "--faces") faces = v;
        else if (a == "--negatives") negatives.push_back(v);
        else if (a == "--negatives-root") negativesRoot = v;
        else if (a == "--hold-out") holdOut = std::atoi(v.c_str());
        else if (a == "--check") checks.push_back(v);
        else if (a == "--check-empty") checkEmpty.push_back(v);
        else if (a == "--roll") o.roll = std::atof(v.c_str());
        else if (a == "--stages") {
            o.stageFeatures.clear();
            std::istringstream in(v);
            for (std::string n; std::getline(in, n, ',');) o.stageFeatures.push_back(std::atoi(n.c_str()));
        } else if (a == "--recall") o.stageRecall = std::atof(v.c_str());
        else if (a == "--negatives-per-stage") o.negatives = std::atoi(v.c_str());
        else if (a == "--windows-per-face") o.windowsPerFace = std::atoi(v.c_str());
        else if (a == "--other-from") o.otherFrom = std::atoi(v.c_str());
        else if (a == "--smoothing") o.smoothing = std::atoi(v.c_str());
        else if (a == "--blend") o.blendShare = std::atof(v.c_str());
        else if (a == "--candidate-table") candidateTable = v;
        else if (a == "--candidate-depth") candidateDepth = std::atoi(v.c_str());
        else if (a == "--margin") o.margin = std::atof(v.c_str());
        else if (a == "--candidates") o.candidates = std::atoi(v.c_str());
        else if (a == "--seed") o.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--threads") o.threads = std::atoi(v.c_str());
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--mirror-name") mirrorName = v;
        else if (a == "--mirror-out") mirrorOut = v;
        else if (a == "--description") description = v;
        else return false;
        return true;
    });
    bool stagesOk = !o.stageFeatures.empty();
    for (int n : o.stageFeatures) stagesOk = stagesOk && n >= 1;
    if (!ok || source.empty() || faces.empty() || negatives.empty() || !stagesOk || o.candidates < 1 ||
        o.windowsPerFace < 4 || o.negatives < 1 || !(o.stageRecall > 0.0 && o.stageRecall <= 1.0) ||
        name.empty() != out.empty() || mirrorName.empty() != mirrorOut.empty() || (!mirrorOut.empty() && out.empty()))
        return usage();

    HaarCascade teacher;
    std::string error;
    if (!read_haar_cascade(source, teacher, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    std::vector<FaceSource> trainFaces, checkFaces;
    std::vector<GrayImage> photos, emptyPhotos;
    if (!load_faces(faces, trainFaces)) return 1;
    for (const std::string& list : negatives)
        if (!load_negatives(list, photos, negativesRoot)) return 1;
    shrink_to(photos, 640);
    for (; holdOut > 0 && trainFaces.size() > 1; --holdOut) {
        checkFaces.push_back(trainFaces.back());
        trainFaces.pop_back();
    }
    for (const std::string& list : checks)
        if (!load_faces(list, checkFaces)) return 1;
    for (const std::string& list : checkEmpty)
        if (!load_empty_photos(list, emptyPhotos)) return 1;
    if (trainFaces.empty() || photos.empty()) {
        std::fprintf(stderr, "nothing to train on\n");
        return 1;
    }

    std::vector<GrayImage> candidates;
    if (!candidateTable.empty()) {
        std::vector<std::uint8_t> blob;
        SparseCascade table;
        std::ifstream in(candidateTable, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!read_blob_source(text, blob) || !read_sparse_blob(blob.data(), blob.size(), nullptr, table)) {
            std::fprintf(stderr, "%s: not a sparse table source\n", candidateTable.c_str());
            return 1;
        }
        const std::size_t depth = candidateDepth > 0 ? std::size_t(candidateDepth) : table.stages.size();
        candidates = candidate_windows(table, photos, depth, o.threads);
        std::printf("%zu windows of the non-face photos pass %zu stages of %s\n", candidates.size(), depth,
                    candidateTable.c_str());
    }
    const RollWindows train = roll_face_windows(teacher, trainFaces, o, o.seed);
    std::printf("%zu faces: %ld windows cut, %zu accepted by the teacher turned back, %zu of other turns rejected\n",
                trainFaces.size(), train.tried, train.positives.size(), train.otherRoll.size());
    RollWindows check;
    if (!checkFaces.empty()) {
        check = roll_face_windows(teacher, checkFaces, o, o.seed + 1000);
        std::printf("held out, %zu faces: %ld windows cut, %zu accepted by the teacher, %zu of other turns\n",
                    checkFaces.size(), check.tried, check.positives.size(), check.otherRoll.size());
    }
    std::fflush(stdout);
    // The table (and mirror) as it stands after each stage, so a run cut short leaves its last one.
    auto write_tables = [&](const LutCascade& c) {
        if (out.empty()) return true;
        const std::string e = validate_lut_cascade(c);
        if (!e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return false;
        }
        const std::uint32_t sizeWord = std::uint32_t(write_lut_blob(c, false, 0).size());
        const auto blob = write_lut_blob(c, false, sizeWord);
        if (!write_file(out, emit_blob_source(blob, name, description, "lumelle_lut_roll_train", command))) {
            std::fprintf(stderr, "cannot write %s\n", out.c_str());
            return false;
        }
        std::printf("%s: %zu stages, %zu bytes -> %s\n", name.c_str(), c.stages.size(), blob.size(), out.c_str());
        if (mirrorOut.empty()) return true;
        const auto mblob = write_lut_blob(mirror_lut_cascade(c), true, sizeWord);
        if (!write_file(mirrorOut, emit_blob_source(mblob, mirrorName, "Left-right mirror of " + name + ".",
                                                    "lumelle_lut_roll_train", command))) {
            std::fprintf(stderr, "cannot write %s\n", mirrorOut.c_str());
            return false;
        }
        std::printf("%s: %zu bytes -> %s\n", mirrorName.c_str(), mblob.size(), mirrorOut.c_str());
        std::fflush(stdout);
        return true;
    };
    bool written = true;
    const LutCascade c = train_roll_cascade(teacher, train, photos, candidates, checkFaces.empty() ? nullptr : &check, o, stdout,
                                            [&](const LutCascade& sofar) { written = written && write_tables(sofar); });
    if (c.stages.empty() || !written) {
        std::fprintf(stderr, c.stages.empty() ? "no stage trained\n" : "tables not written\n");
        return 1;
    }
    std::size_t weak = 0;
    for (const LutStage& s : c.stages) weak += s.features.size();
    std::printf("cascade: %zu stages, %zu features\n", c.stages.size(), weak);
    if (!emptyPhotos.empty()) {
        long tried = 0;
        const std::size_t passed =
            mine_roll_negatives(c, teacher, emptyPhotos, o.roll, 1'000'000, 6'000'000, o.seed + 7, o.threads, tried).size();
        std::printf("held out, %zu photos without faces: %zu of %ld random windows pass (%.3g)\n", emptyPhotos.size(),
                    passed, tried, double(passed) / double(tried));
    }
    return 0;
}
