// lumelle_eye_seed_quality: how often the feature detector's two eye centres (the older eye
// locator's boxes on its gray patch) land on the right eyes.
//
//   lumelle_eye_seed_quality [--faces DIR] [--boxes detector|template] [--jitter PIXELS]
//       [--table WORDS] [--held-out-dir DIR] [--png-dir DIR] [--print 1]
//
// Runs the labelled faces of DIR/points95.txt (portraits upright and rolled by ±10 degrees, the
// unseen faces upright) on the face detector's boxes or on the rectangles the shape template is
// laid out for (fitted to the labels), each also moved by ±PIXELS along each axis with --jitter
// (nine runs). The cascade is the shipped table, or the stored words of file WORDS
// (lumelle_eye_table --words-out); with --held-out-dir each portrait runs with DIR/PHOTO.words
// when present, a table trained without that photo. A centre is on its eye when it lies within
// 0.25 of the eye distance of the labels' eye-outline centre. --png-dir writes each face's two
// search patches with what the cascade accepts on them.
#include "cli_util.h"
#include "eye_seed.h"
#include "photo_frames.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

using namespace lumelle::tools;

namespace {

std::vector<std::uint32_t> read_words(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) words[i] |= std::uint32_t(std::uint8_t(bytes[4 * i + b])) << (8 * b);
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    std::string faces = "tests/data/faces", table, heldOutDir, command;
    SeedOptions o;
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--faces") faces = v;
        else if (a == "--boxes" && (v == "detector" || v == "template")) o.templateBoxes = v == "template";
        else if (a == "--jitter") o.jitter = std::atoi(v.c_str());
        else if (a == "--table") table = v;
        else if (a == "--held-out-dir") heldOutDir = v;
        else if (a == "--png-dir") o.pngDir = v;
        else if (a == "--print") o.print = v != "0";
        else return false;
        return true;
    });
    if (!ok || o.jitter < 0) {
        std::fprintf(stderr, "usage: lumelle_eye_seed_quality [--faces DIR] [--boxes detector|template] [--jitter PIXELS]\n"
                             "         [--table WORDS] [--held-out-dir DIR] [--png-dir DIR] [--print 1]\n");
        return 2;
    }
    const auto labels = lumelle::amfbtools::read_labels(faces);
    if (labels.empty()) return 1;
    std::vector<std::uint32_t> words;
    if (!table.empty() && (words = read_words(table)).empty()) {
        std::fprintf(stderr, "cannot read %s\n", table.c_str());
        return 1;
    }
    std::set<std::string> files;
    for (const auto& f : labels) files.insert(f.file);
    SeedFigures portraits, unseen;
    for (const std::string& file : files) {
        const bool isUnseen = file.rfind("unseen/", 0) == 0;
        std::vector<std::uint32_t> held = words;
        if (!isUnseen && !heldOutDir.empty()) {
            held = read_words(heldOutDir + "/" + file + ".words");
            if (held.empty()) std::fprintf(stderr, "%s: no held-out table, the one given is used\n", file.c_str()), held = words;
        }
        SeedFigures f;
        if (!measure_seed_eyes(held, faces, labels, file, o, f)) return 1;
        if (o.print) f.print(stdout, file.c_str());
        (isUnseen ? unseen : portraits).add(f);
    }
    portraits.print(stdout, "portraits");
    unseen.print(stdout, "unseen");
    return 0;
}
