// lumelle_eye_table: converts a source Haar eye cascade (stumps over two- and three-rectangle
// features) into the eye locators' stored cascade, as a C++ source; optionally appends a trained
// centredness stage (eye_centre.h) and measures the locator with the result.
//
//   lumelle_eye_table --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp [--description TEXT]
//       [--faces CHECKSET.txt --marks EYE_MARKS.txt [--hold-out FILE] [--features N] [--candidates N]
//        [--variants N] [--recall R] [--margin M] [--positive-radius R] [--negative-margin M]
//        [--depth N] [--seed S] [--threads N] [--older-patches 1] [--other-eye 1]] [--words-out FILE]
//
// With --faces and --marks a centredness stage of --features weak classifiers (0: none, only the
// measurement) is trained on the marked faces and appended, and the locator is measured on every
// marked face (as eyes_quality_test does). --hold-out FILE leaves that photo out of the training,
// and --out may then be left out (nothing written). --older-patches also trains on the older
// locator's patches in the feature detector's framings, --other-eye takes windows centred on the
// eye a search is not after as negatives, and --words-out writes the stored words as they are
// (for lumelle_eye_seed_quality).
#include "cascade_xml.h"
#include "cli_util.h"
#include "eye_centre.h"
#include "eye_table.h"
#include "haar_convert.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumelle::tools;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_eye_table --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp [--description TEXT]\n"
                 "         [--faces CHECKSET.txt --marks EYE_MARKS.txt [--hold-out FILE] [--features N]\n"
                 "          [--candidates N] [--variants N] [--recall R] [--margin M] [--positive-radius R]\n"
                 "          [--negative-margin M] [--depth N] [--seed S] [--threads N] [--older-patches 1]\n"
                 "          [--other-eye 1]] [--words-out FILE]\n");
    return 2;
}

void print_figures(const char* what, const LocatorFigures& f) {
    std::printf("%s: both eyes on %d of %d, both centres within 10%% IOD on %d (worst %.3f); tilted: both eyes on %d of "
                "%d, roll within 5 degrees on %d (worst %.1f)\n",
                what, f.found, f.faces, f.within, f.worst, f.tiltedFound, f.tilted, f.rollWithin, f.worstRoll);
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, name, out, description = "Open-eye cascade.", faces, marks, holdOut, wordsOut;
    CentreStageOptions o;
    o.train.features = 0;
    o.train.threads = 4;
    std::string command = "build/tools/eyes/lumelle_eye_table";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--source") source = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--description") description = v;
        else if (a == "--faces") faces = v;
        else if (a == "--marks") marks = v;
        else if (a == "--hold-out") holdOut = v;
        else if (a == "--features") o.train.features = std::atoi(v.c_str());
        else if (a == "--candidates") o.train.candidates = std::atoi(v.c_str());
        else if (a == "--variants") o.variants = std::atoi(v.c_str());
        else if (a == "--recall") o.train.recall = std::atof(v.c_str());
        else if (a == "--margin") o.train.positiveMargin = std::atof(v.c_str());
        else if (a == "--positive-radius") o.positiveRadius = std::atof(v.c_str());
        else if (a == "--negative-margin") o.negativeMargin = std::atof(v.c_str());
        else if (a == "--depth") o.depth = std::atoi(v.c_str());
        else if (a == "--seed") o.train.seed = unsigned(std::atol(v.c_str()));
        else if (a == "--threads") o.train.threads = std::atoi(v.c_str());
        else if (a == "--older-patches") o.olderPatches = v != "0";
        else if (a == "--other-eye") o.otherEyeNegatives = v != "0";
        else if (a == "--words-out") wordsOut = v;
        else return false;
        return true;
    });
    if (!ok) return usage();
    const bool centre = !faces.empty() || !marks.empty();
    if (source.empty() || (out.empty() && holdOut.empty() && wordsOut.empty()) || (!out.empty() && name.empty()) ||
        (centre && (faces.empty() || marks.empty())) || o.train.features < 0 || o.train.candidates < 1 ||
        o.variants < 5 || !(o.train.recall > 0.0 && o.train.recall <= 1.0))
        return usage();
    HaarCascade src;
    HaarConversion conv;
    std::string error;
    if (!read_haar_cascade(source, src, error) || !convert_haar_cascade(src, conv, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    std::vector<MarkedFace> marked;
    if (centre) {
        std::vector<MarkedFace> all;
        if (!load_marked_faces(faces, marks, all)) return 1;
        std::vector<MarkedFace> train;
        for (const MarkedFace& f : all)
            if (f.file != holdOut) train.push_back(f);
        if (!holdOut.empty() && train.size() == all.size()) {
            std::fprintf(stderr, "%s is not a marked face of %s\n", holdOut.c_str(), faces.c_str());
            return 1;
        }
        if (o.train.features > 0) {
            // Photos of the check set without faces give the non-eye windows.
            std::vector<CheckEntry> entries;
            std::vector<GrayImage> empty;
            read_checkset(faces, entries);
            const std::string folder = faces.substr(0, faces.find_last_of('/') + 1);
            for (const CheckEntry& e : entries) {
                RgbImage rgb;
                if (e.faces.empty() && read_rgb(folder + e.file, rgb, error)) empty.push_back(to_gray(rgb));
            }
            const CentreSamples s = mine_centre_samples(conv.cascade, train, empty, o, stdout);
            if (s.positives.empty() || s.negatives.empty()) {
                std::fprintf(stderr, "nothing to train on\n");
                return 1;
            }
            conv.cascade.stages.push_back(train_lut_stage(conv.cascade, s.positives, s.negatives, o.train, stdout));
        }
        marked = std::move(all);
    }
    const auto words = write_eye_cascade(conv.cascade);
    if (centre) {
        LocatorFigures held, trained;
        for (const MarkedFace& f : marked) (f.file == holdOut ? held : trained).add(measure_locator(words, f, true));
        print_figures(holdOut.empty() ? "all faces" : "trained faces", trained);
        if (!holdOut.empty()) print_figures(("held out " + holdOut).c_str(), held);
    }
    if (!wordsOut.empty()) {
        std::string bytes(4 * words.size(), '\0');
        for (std::size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 4; ++b) bytes[4 * i + b] = char(words[i] >> (8 * b));
        if (!write_file(wordsOut, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", wordsOut.c_str());
            return 1;
        }
    }
    if (out.empty()) return 0;
    if (!write_file(out, emit_eye_table_source(words, name, description, command))) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu stages, leaf scale %.0f, kinds", name.c_str(), conv.cascade.stages.size(), conv.leafScale);
    for (int k : conv.kindCount) std::printf(" %d", k);
    std::printf(", %zu bytes -> %s\n", 4 * words.size(), out.c_str());
    return 0;
}
