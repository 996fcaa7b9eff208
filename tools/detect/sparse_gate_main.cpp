// lumelle_sparse_gate: puts a boosted gate stage into a sparse cascade of ours, early, so that the
// windows its next stages would reject anyway stop there. The cascade itself is the teacher: over
// the photos (non-face photos and the labelled faces' photos, scanned as a search meets them) the
// windows that pass its stages up to --depth are the ones to keep, those that fail one of the
// stages from --at to --depth the ones to drop; the windows it takes that deep around the labelled
// faces are kept as well, and the gate's threshold keeps --recall of all of them and --face-recall
// of the face windows.
//
//   lumelle_sparse_gate --in TABLE.cpp --name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp]
//       --faces CHECKSET.txt --photos LIST.txt [--photos LIST.txt ...] [--negatives-root DIR]
//       [--roll DEGREES] [--frame F] [--at N] [--depth N] [--features N] [--recall R] [--face-recall R]
//       [--deep-share P] [--shallow-share P] [--seed S] [--threads N] [--description TEXT]
//       [--check LIST.txt] [--min-block S] [--cache FILE]
//
// TABLE.cpp is a table source as our tools write them (the cascade to put the gate into); the gate
// goes in before its stage --at (default 2). --roll is the roll of the table's faces (as
// lumelle_sparse_convert was given it), --frame its framing of the faces (likewise). --check names photos no table was made from: the tool says
// how many of the windows the cascade accepts there the gate keeps. --min-block S draws point sets
// of blocks of 2^S pixels or more. The tool reports the gate of the first k features for each k.
// --cache FILE keeps the mined windows in FILE and reads them from there when it exists (for runs
// with other gate options on the same cascade and photos). --threads changes no result.
#include "cli_util.h"
#include "lut_model.h"
#include "sparse_stage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_sparse_gate --in TABLE.cpp --name TABLE --out TABLE.cpp [--mirror-name TABLE --mirror-out TABLE.cpp]\n"
                 "         --faces CHECKSET.txt --photos LIST.txt [--photos LIST.txt ...] [--negatives-root DIR] [--roll DEGREES] [--frame F]\n"
                 "         [--at N] [--depth N] [--features N] [--recall R] [--face-recall R] [--deep-share P] [--shallow-share P]\n"
                 "         [--seed S] [--threads N] [--description TEXT] [--check LIST.txt] [--min-block S] [--cache FILE]\n");
    return 2;
}

// The mined windows of a run, kept between runs with the same cascade, photos and mining options
// (--cache): a count word, then the samples, per list.
bool write_samples(const std::string& path, std::initializer_list<const std::vector<SparseSample>*> lists) {
    std::ofstream f(path, std::ios::binary);
    for (const auto* list : lists) {
        const std::uint64_t n = list->size();
        f.write(reinterpret_cast<const char*>(&n), sizeof n);
        f.write(reinterpret_cast<const char*>(list->data()), std::streamsize(n * sizeof(SparseSample)));
    }
    return bool(f);
}

bool read_samples(const std::string& path, std::initializer_list<std::vector<SparseSample>*> lists) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    for (auto* list : lists) {
        std::uint64_t n = 0;
        if (!f.read(reinterpret_cast<char*>(&n), sizeof n) || n > (std::uint64_t(1) << 24)) return false;
        list->resize(std::size_t(n));
        if (!f.read(reinterpret_cast<char*>(list->data()), std::streamsize(n * sizeof(SparseSample)))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, name, out, mirrorName, mirrorOut, faces, root, description, cache;
    std::vector<std::string> photoLists, checkLists;
    SparseStageOptions o;
    o.features = 12;
    o.recall = 0.995;
    double roll = 0.0, faceRecall = 0.999, deepShare = 0.002, shallowShare = 0.0005;
    std::size_t at = 2, depth = 9;
    std::string command = "build/tools/detect/lumelle_sparse_gate";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--in") in = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--mirror-name") mirrorName = v;
        else if (a == "--mirror-out") mirrorOut = v;
        else if (a == "--faces") faces = v;
        else if (a == "--photos") photoLists.push_back(v);
        else if (a == "--check") checkLists.push_back(v);
        else if (a == "--negatives-root") root = v;
        else if (a == "--description") description = v;
        else if (a == "--roll") roll = std::atof(v.c_str());
        else if (a == "--frame") o.frame = std::atof(v.c_str());
        else if (a == "--at") at = std::size_t(std::atol(v.c_str()));
        else if (a == "--depth") depth = std::size_t(std::atol(v.c_str()));
        else if (a == "--features") o.features = std::atoi(v.c_str());
        else if (a == "--recall") o.recall = std::atof(v.c_str());
        else if (a == "--face-recall") faceRecall = std::atof(v.c_str());
        else if (a == "--deep-share") deepShare = std::atof(v.c_str());
        else if (a == "--shallow-share") shallowShare = std::atof(v.c_str());
        else if (a == "--seed") o.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--threads") o.threads = std::atoi(v.c_str());
        else if (a == "--min-block") o.minShift = std::atoi(v.c_str());
        else if (a == "--cache") cache = v;
        else return false;
        return true;
    });
    if (!ok || in.empty() || name.empty() || out.empty() || faces.empty() || photoLists.empty() ||
        mirrorName.empty() != mirrorOut.empty() || o.features < 1 || !(o.recall > 0 && o.recall <= 1) ||
        !(faceRecall > 0 && faceRecall <= 1) || at < 1 || depth <= at || o.minShift < 0 || o.minShift > 3 ||
        !(o.frame >= 0.5 && o.frame <= 1.0))
        return usage();
    std::ifstream src(in, std::ios::binary);
    std::stringstream text;
    text << src.rdbuf();
    std::vector<std::uint8_t> blob;
    SparseCascade c;
    if (!src || !read_blob_source(text.str(), blob) || !read_sparse_blob(blob.data(), blob.size(), nullptr, c)) {
        std::fprintf(stderr, "%s: not a sparse table source\n", in.c_str());
        return 1;
    }
    if (depth > c.stages.size()) {
        std::fprintf(stderr, "%s has %zu stages: --depth must not exceed that\n", in.c_str(), c.stages.size());
        return 1;
    }
    std::vector<FaceSource> sources;
    std::vector<GrayImage> photos;
    if (!load_faces(faces, sources)) return 1;
    for (const std::string& list : photoLists)
        if (!load_negatives(list, photos, root)) return 1;
    // The labelled faces' photos are scanned whole as well (one copy of each).
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (i == 0 || sources[i].gray.pixels != sources[i - 1].gray.pixels) photos.push_back(sources[i].gray);
    DepthSplit split;
    std::vector<SparseSample> faceWindows, checkWindows;
    if (!cache.empty() && read_samples(cache, {&split.deep, &split.shallow, &faceWindows, &checkWindows})) {
        std::printf("windows read from %s\n", cache.c_str());
    } else {
        split = mine_sparse_depths(c, photos, at, depth, deepShare, shallowShare, o);
        faceWindows = mine_sparse_face_windows(c, sources, roll, o, depth);
        if (!checkLists.empty()) {
            std::vector<GrayImage> check;
            for (const std::string& list : checkLists)
                if (!load_negatives(list, check, root)) return 1;
            checkWindows = mine_sparse_depths(c, check, at, c.stages.size(), 1.0, 0.0, o).deep;
        }
        if (!cache.empty() && !write_samples(cache, {&split.deep, &split.shallow, &faceWindows, &checkWindows}))
            std::fprintf(stderr, "cannot write %s\n", cache.c_str());
    }
    std::printf("%zu photos: %zu windows kept to stage %zu, %zu dropped in stages %zu..%zu; %zu face windows\n",
                photos.size(), split.deep.size(), depth, split.shallow.size(), at, depth - 1, faceWindows.size());
    std::vector<SparseSample> positives = split.deep;
    positives.insert(positives.end(), faceWindows.begin(), faceWindows.end());
    const SparseStage trained = train_sparse_stage(positives, split.shallow, o, nullptr);
    // The gate of the first k features for every k, each with its own threshold.
    SparseStage gate;
    auto kept = [&gate](const std::vector<SparseSample>& samples) {
        std::size_t n = 0;
        for (const SparseSample& s : samples) n += sparse_stage_sum(gate, s) > gate.threshold;
        return n;
    };
    for (const SparseFeature& f : trained.features) {
        gate.features.push_back(f);
        std::vector<std::int64_t> sums, faceSums;
        for (const SparseSample& s : positives) sums.push_back(sparse_stage_sum(gate, s));
        for (const SparseSample& s : faceWindows) faceSums.push_back(sparse_stage_sum(gate, s));
        std::int64_t t = threshold_keeping(sums, o.recall);
        if (!faceSums.empty()) t = std::min(t, threshold_keeping(faceSums, faceRecall));
        gate.threshold = std::int32_t(t);
        std::printf("%zu features, threshold %d: keeps %zu of %zu deep windows, %zu of %zu face windows, %zu of %zu "
                    "shallow windows",
                    gate.features.size(), gate.threshold, kept(split.deep), split.deep.size(), kept(faceWindows),
                    faceWindows.size(), kept(split.shallow), split.shallow.size());
        if (!checkLists.empty()) std::printf("; check photos: %zu of %zu accepted windows", kept(checkWindows), checkWindows.size());
        std::printf("\n");
        std::fflush(stdout);
    }
    c.stages.insert(c.stages.begin() + std::ptrdiff_t(at), gate);
    if (description.empty()) description = "Sparse face cascade with a gate stage.";
    // The header names both commands: the one that made the cascade and this one (less the cache,
    // which changes nothing).
    if (!cache.empty()) {
        const std::string option = recorded_option("--cache", cache);
        command.erase(command.find(option), option.size());
    }
    const std::string made = text.str();
    const std::size_t from = made.find("Made with:\n//   ");
    if (from != std::string::npos) {
        const std::size_t start = from + 16;
        command = made.substr(start, made.find('\n', start) - start) + "\n//   then " + command;
    }
    const auto sizeWord = std::uint32_t(write_sparse_blob(c, false, 0).size());
    if (!write_file(out, emit_blob_source(write_sparse_blob(c, false, sizeWord), name, description,
                                          "lumelle_sparse_gate", command)))
        return 1;
    std::printf("%s: %zu stages, %u bytes -> %s\n", name.c_str(), c.stages.size(), sizeWord, out.c_str());
    if (!mirrorName.empty()) {
        const auto m = write_sparse_blob(mirror_sparse_cascade(c), true, sizeWord);
        if (!write_file(mirrorOut, emit_blob_source(m, mirrorName, "Left-right mirror of " + name + ".",
                                                    "lumelle_sparse_gate", command)))
            return 1;
        std::printf("%s: %zu bytes -> %s\n", mirrorName.c_str(), m.size(), mirrorOut.c_str());
    }
    return 0;
}
