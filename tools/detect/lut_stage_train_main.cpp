// lumelle_lut_stage_train: converts a source Haar cascade into our LUT-Haar form, as
// lumelle_haar_convert does, and appends one boosted stage that rejects windows the cascade
// accepts on non-face photos while keeping every face window it accepts (lut_stage_train.h).
//
//   lumelle_lut_stage_train --source CASCADE.xml[.gz] --faces CHECKSET.txt --negatives LIST.txt [--negatives LIST.txt ...]
//       [--negatives-root DIR] --name TABLE --out TABLE.cpp [--description TEXT] [--hold-out N]
//       [--features N] [--candidates N] [--windows-per-face N] [--margin M] [--recall R] [--smoothing N] [--seed S]
//       [--spread-bins 0|1] [--threads N]
//
// Each --negatives list adds its photos (paths relative to --negatives-root). --hold-out N leaves
// the last N faces of the check set out (to check the stage on faces it never saw). The source's
// stages come out exactly as lumelle_haar_convert writes them. --threads changes no result.
#include "cascade_xml.h"
#include "cli_util.h"
#include "haar_convert.h"
#include "lut_stage_train.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_lut_stage_train --source CASCADE.xml[.gz] --faces CHECKSET.txt --negatives LIST.txt [--negatives LIST.txt ...]\n"
                 "         [--negatives-root DIR] --name TABLE --out TABLE.cpp [--description TEXT] [--hold-out N]\n"
                 "         [--features N] [--candidates N] [--windows-per-face N] [--margin M] [--recall R] [--smoothing N] [--seed S]\n"
                 "         [--spread-bins 0|1] [--threads N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, faces, negativesRoot, name, out, description = "LUT-Haar face cascade.";
    std::vector<std::string> negatives;
    int holdOut = 0;
    LutStageTrainOptions o;
    std::string command = "build/tools/detect/lumelle_lut_stage_train";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--source") source = v;
        else if (a == "--faces") faces = v;
        else if (a == "--negatives") negatives.push_back(v);
        else if (a == "--negatives-root") negativesRoot = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--description") description = v;
        else if (a == "--hold-out") holdOut = std::atoi(v.c_str());
        else if (a == "--features") o.features = std::atoi(v.c_str());
        else if (a == "--candidates") o.candidates = std::atoi(v.c_str());
        else if (a == "--windows-per-face") o.windowsPerFace = std::atoi(v.c_str());
        else if (a == "--margin") o.positiveMargin = std::atof(v.c_str());
        else if (a == "--recall") o.recall = std::atof(v.c_str());
        else if (a == "--smoothing") o.smoothing = std::atoi(v.c_str());
        else if (a == "--spread-bins") o.spreadBins = std::atoi(v.c_str()) != 0;
        else if (a == "--seed") o.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--threads") o.threads = std::atoi(v.c_str());
        else return false;
        return true;
    });
    if (!ok) return usage();
    if (source.empty() || faces.empty() || negatives.empty() || name.empty() || out.empty() || o.features < 1 ||
        o.candidates < 1 || o.windowsPerFace < 4 || !(o.recall > 0.0 && o.recall <= 1.0))
        return usage();

    HaarCascade src;
    std::string error;
    HaarConversion conv;
    if (!read_haar_cascade(source, src, error) || !convert_haar_cascade(src, conv, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    std::vector<FaceSource> faceSources;
    std::vector<GrayImage> photos;
    if (!load_faces(faces, faceSources)) return 1;
    for (const std::string& list : negatives)
        if (!load_negatives(list, photos, negativesRoot)) return 1;
    while (holdOut-- > 0 && faceSources.size() > 1) faceSources.pop_back();

    const std::vector<GrayImage> pos = mine_face_windows(conv.cascade, faceSources, o);
    const std::vector<GrayImage> neg = mine_negative_windows(conv.cascade, photos, o);
    std::printf("%zu faces: %zu accepted face windows; %zu photos: %zu accepted non-face windows\n",
                faceSources.size(), pos.size(), photos.size(), neg.size());
    if (pos.empty() || neg.empty()) {
        std::fprintf(stderr, "nothing to train on\n");
        return 1;
    }
    conv.cascade.stages.push_back(train_lut_stage(conv.cascade, pos, neg, o, stdout));
    const std::string e = validate_lut_cascade(conv.cascade);
    if (!e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> plain = write_lut_blob(conv.cascade, false, 0);
    const auto blob = write_lut_blob(conv.cascade, false, std::uint32_t(plain.size()));
    if (!write_file(out, emit_blob_source(blob, name, description, "lumelle_lut_stage_train", command))) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu stages, %zu bytes -> %s\n", name.c_str(), conv.cascade.stages.size(), blob.size(), out.c_str());
    return 0;
}
