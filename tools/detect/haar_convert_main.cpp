// lumelle_haar_convert: turns a source Haar cascade into our LUT-Haar blob(s) as C++ sources,
// and checks the result against a float evaluation of the source on windows of real photos.
//
//   lumelle_haar_convert --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp
//                        [--mirror-name TABLE --mirror-out TABLE.cpp]
//                        [--description TEXT] [--check PHOTO]... [--windows N] [--seed S]
//
// The mirror blob is the left-right mirror that the detector loads with the first as its twin.
//
//   lumelle_haar_convert --source CASCADE.xml[.gz] --amfb-stages N --amfb-name TABLE --amfb-out TABLE.cpp
//
// writes the feature detector's cascade stream of the source's first N stages instead.
#include "amfb_stream.h"
#include "cascade_xml.h"
#include "cli_util.h"
#include "diff_check.h"
#include "haar_convert.h"
#include "lut_model.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

// Prints the two accepted command forms and returns 2, which keeps argument errors apart from the
// exit code 1 used below for read, conversion and write failures.
int usage() {
    std::fprintf(stderr,
                 "usage: lumelle_haar_convert --source CASCADE.xml[.gz] --name TABLE --out TABLE.cpp\n"
                 "         [--mirror-name TABLE --mirror-out TABLE.cpp] [--description TEXT]\n"
                 "         [--check PHOTO]... [--windows N] [--seed S]\n"
                 "   or: lumelle_haar_convert --source CASCADE.xml[.gz] --amfb-stages N --amfb-name TABLE\n"
                 "         --amfb-out TABLE.cpp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, name, out, mirrorName, mirrorOut, description = "LUT-Haar face cascade.";
    std::string amfbName, amfbOut;
    int amfbStages = -1;
    std::vector<std::string> photos;
    long windows = 200000;
    unsigned seed = 7;
    // The command line is rebuilt here with each value shell-quoted, so that the generated
    // source's header comment records how to regenerate it.
    std::string command = "build/tools/detect/lumelle_haar_convert";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes exactly one value, so an option with nothing after it is a usage
        // error; the check comes before `++i` so argv is never read past its end.
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        command += " " + a + " " + shell_quote(v);
        if (a == "--source") source = v;
        else if (a == "--name") name = v;
        else if (a == "--out") out = v;
        else if (a == "--mirror-name") mirrorName = v;
        else if (a == "--mirror-out") mirrorOut = v;
        else if (a == "--description") description = v;
        else if (a == "--check") photos.push_back(v);
        else if (a == "--amfb-name") amfbName = v;
        else if (a == "--amfb-out") amfbOut = v;
        else if (a == "--amfb-stages") amfbStages = std::atoi(v.c_str());
        else if (a == "--windows") windows = std::atol(v.c_str());
        else if (a == "--seed") seed = unsigned(std::atol(v.c_str()));
        else return usage();
    }
    // Giving --amfb-out selects the stream mode, which needs a source, a table name and at least
    // one stage. The LUT mode needs source, name and out, and --mirror-name and --mirror-out must
    // be given together or not at all: the `!=` on the two empty() results rejects either one
    // alone.
    const bool amfb = !amfbOut.empty();
    if (amfb && (source.empty() || amfbName.empty() || amfbStages < 1)) return usage();
    if (!amfb && (source.empty() || name.empty() || out.empty() || mirrorName.empty() != mirrorOut.empty())) return usage();

    HaarCascade src;
    std::string error;
    if (!read_haar_cascade(source, src, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    if (amfb) {
        std::vector<std::uint8_t> stream;
        if (!write_amfb_stream(src, amfbStages, stream, error)) {
            std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
            return 1;
        }
        // Overrides the default BlobHome, so the stream is declared in the feature detector's
        // header and namespace rather than the face tables'.
        const BlobHome home{"shape/tables/amfb_models.h", "lumelle::amfb::tables", "AMFB_MODEL"};
        const std::string text = emit_blob_source(stream, amfbName, "Feature detector cascade: the first " +
                                                  std::to_string(amfbStages) + " stages of " + source + ".",
                                                  "lumelle_haar_convert", command, home);
        if (!write_file(amfbOut, text)) {
            std::fprintf(stderr, "cannot write %s\n", amfbOut.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes -> %s\n", amfbName.c_str(), stream.size(), amfbOut.c_str());
        return 0;
    }
    HaarConversion conv;
    if (!convert_haar_cascade(src, conv, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    // Counts the stumps over all stages for the report; the cascade itself is already converted at
    // this point.
    std::size_t weak = 0;
    for (const auto& s : src.stages) weak += s.stumps.size();
    std::printf("%s: %zu stages, %zu stumps, leaf scale %.0f, %d negated features\n", source.c_str(),
                src.stages.size(), weak, conv.leafScale, conv.negated);
    std::printf("kind counts:");
    // Prints the eleven per-kind feature counts in kind order 0..10.
    for (int k : conv.kindCount) std::printf(" %d", k);
    std::printf("\n");

    // This first blob, written with size word 0, is used only for its byte count. That count does
    // not depend on the size word, since it is always written as four bytes. The blob is then
    // written again with its own length as the first word, and the mirror blob below carries that
    // same word.
    const std::vector<std::uint8_t> blob = write_lut_blob(conv.cascade, false, 0);
    const std::uint32_t sizeWord = std::uint32_t(blob.size());
    if (!write_file(out, emit_blob_source(write_lut_blob(conv.cascade, false, sizeWord), name, description, "lumelle_haar_convert", command))) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes -> %s\n", name.c_str(), blob.size(), out.c_str());
    // Declared outside the branch so the photo checks further down can reuse the mirrored cascade.
    LutCascade mirror;
    if (!mirrorName.empty()) {
        // Kinds 0 and 4 get rewritten bin words and tables. The mirror blob stores only those
        // tables and takes the others from its twin.
        mirror = mirror_lut_cascade(conv.cascade);
        const auto mblob = write_lut_blob(mirror, true, sizeWord);
        if (!write_file(mirrorOut, emit_blob_source(mblob, mirrorName, "Left-right mirror of " + name + ".", "lumelle_haar_convert", command))) {
            std::fprintf(stderr, "cannot write %s\n", mirrorOut.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes -> %s\n", mirrorName.c_str(), mblob.size(), mirrorOut.c_str());
    }

    // Every photo is sampled with the same window count and seed, so runs are repeatable. The
    // report `r` is filled afresh by each call.
    for (const std::string& p : photos) {
        DiffReport r;
        if (!diff_check_photo(src, conv.cascade, conv.leafScale, p, windows, seed, r, error)) {
            std::fprintf(stderr, "%s: %s\n", p.c_str(), error.c_str());
            return 1;
        }
        print_diff_report(p, r);
        if (!mirrorName.empty()) {
            // Checks the mirror blob against the source on the mirrored photo, with the same
            // windows and seed as the upright check.
            if (!diff_check_photo(src, mirror, conv.leafScale, p, windows, seed, r, error, /*mirrored=*/true)) return 1;
            print_diff_report(p + " (mirror blob on the mirrored photo)", r);
        }
    }
    return 0;
}
