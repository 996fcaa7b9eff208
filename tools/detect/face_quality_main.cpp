// lumelle_face_quality: runs the face detector with its compiled-in tables over the check set
// (tests/data/faces/checkset.txt, or DIR/checkset.txt) and prints recall, orientation hits, false
// positives per photo and time per photo. Every photo is searched upright and turned
// counter-clockwise by 90, 180 and 270 degrees and by +30 and -30 degrees, as the facade calls the
// detector: a 25 MB pool, orientation mode 2, scale 32, at most 100 faces, enhancement on.
//
//   lumelle_face_quality [--data DIR] [--mode M] [--enhance 0|1] [--min-face PIXELS] [--verbose]
//
// --min-face drops reported faces narrower or shorter than PIXELS first, as the facade does with 30.
// Detections are matched to the labelled faces by match_detections (photo_ops.h); those on faces
// the list marks ignored count neither as found nor as false positives. A tilted face's code is
// right when it lies less than 30 degrees from the face's turn (tilt plus the photo's turn).
// It prints the detector's table list first (which views are generated and which off), and after
// the figures per turn the faces found and false positives per orientation code and per view of
// the search (-1: a group holding an upright frontal hit; 11..15 and 21..25 the big-face views;
// 16..25 the enhanced image's). Times are the processor time of the detection call on its one
// thread.
#include "detect_run.h"
#include "gray_image.h"
#include "photo_ops.h"
#include "reference_detect.h"

#include "detect/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

// Turns of the photo counter-clockwise, in degrees; an upright face turned so is reported with
// code 1, 2, 4, 3, 5 and 12 (code_fits_turn).
const double kTurns[] = {0, 90, 180, 270, 30, -30};

struct Tally {
    int photos = 0, faces = 0, found = 0, rightCode = 0, falsePositives = 0;
    double ms = 0, maxMs = 0;
};

void print_tally(const char* label, const Tally& t) {
    std::printf("%-14s photos %3d  faces %3d  found %3d (%.1f%%)  right code %3d  false positives %3d (%.3f per photo)  "
                "time %.1f ms per photo (max %.1f)\n",
                label, t.photos, t.faces, t.found, t.faces ? 100.0 * t.found / t.faces : 0.0, t.rightCode,
                t.falsePositives, t.photos ? double(t.falsePositives) / t.photos : 0.0, t.photos ? t.ms / t.photos : 0.0,
                t.maxMs);
}

// Faces found (matched to a label) and false positives reported with one orientation code.
struct CodeTally {
    int found = 0, rightTurn = 0, falsePositives = 0;
};

void print_table_list() {
    using namespace lumelle::detect;
    TableStates on{};
    std::string error;
    if (!read_table_list(compiled_tables().list, on, &error)) {
        std::printf("table list: %s\n", error.c_str());
        return;
    }
    std::printf("tables generated:");
    for (MInt32 i = 0; i < kSparseCount; ++i)
        if (on.sparse[i]) std::printf(" %s", std::string(tables::kSparseNames[i]).c_str());
    for (MInt32 i = 0; i < kLutCount; ++i)
        if (on.lut[i]) std::printf(" %s", std::string(tables::kLutNames[i]).c_str());
    std::printf("\ntables off:");
    for (MInt32 i = 0; i < kSparseCount; ++i)
        if (!on.sparse[i]) std::printf(" %s", std::string(tables::kSparseNames[i]).c_str());
    for (MInt32 i = 0; i < kLutCount; ++i)
        if (!on.lut[i]) std::printf(" %s", std::string(tables::kLutNames[i]).c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "tests/data/faces";
    int mode = 2, enhance = 1;
    bool verbose = false;
    int minFace = 0;  // the facade drops faces narrower or shorter than 30 pixels
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc) dir = argv[++i];
        else if (a == "--mode" && i + 1 < argc) mode = std::atoi(argv[++i]);
        else if (a == "--enhance" && i + 1 < argc) enhance = std::atoi(argv[++i]);
        else if (a == "--verbose") verbose = true;
        else if (a == "--min-face" && i + 1 < argc) minFace = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: lumelle_face_quality [--data DIR] [--mode M] [--enhance 0|1] [--min-face PIXELS] [--verbose]\n");
            return 2;
        }
    }
    std::vector<CheckEntry> list;
    if (!read_checkset(dir + "/checkset.txt", list)) {
        std::fprintf(stderr, "cannot read %s/checkset.txt\n", dir.c_str());
        return 1;
    }
    print_table_list();
    Tally all, perTurn[std::size(kTurns)];
    std::map<MInt32, CodeTally> perCode, perView;
    for (const CheckEntry& e : list) {
        RgbImage photo;
        std::string error;
        if (!read_rgb(dir + "/" + e.file, photo, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (std::size_t t = 0; t < std::size(kTurns); ++t) {
            const double degrees = kTurns[t];
            const double q = degrees / 90.0;
            const bool quarter = std::fabs(q - std::round(q)) < 1e-9;
            const RgbImage img = quarter ? turn_quarters(photo, int(std::lround(q))) : turn_degrees(photo, degrees);
            DetectRun run;
            if (!detect_faces(img, mode, enhance, minFace, run, error)) {
                std::fprintf(stderr, "%s: %s\n", e.file.c_str(), error.c_str());
                return 1;
            }
            const double ms = run.ms;
            std::vector<FaceLabel> kept;
            for (const DetectedFace& d : run.faces) kept.push_back(d.box);
            std::vector<CheckFace> faces = e.faces;
            for (CheckFace& f : faces) f.box = turn_label(f.box, photo.width, photo.height, degrees, img.width, img.height);
            const std::vector<int> match = match_detections(kept, faces);
            const int toFind = e.faces_to_find();
            int found = 0, rightCode = 0, fp = 0, onIgnored = 0;
            std::vector<char> faceFound(faces.size(), 0), faceRightCode(faces.size(), 0);
            for (std::size_t k = 0; k < kept.size(); ++k) {
                CodeTally& byCode = perCode[run.faces[k].code];
                CodeTally& byView = perView[run.faces[k].view];
                if (match[k] == kMatchFalsePositive) {
                    ++fp;
                    ++byCode.falsePositives;
                    ++byView.falsePositives;
                } else if (match[k] == kMatchIgnored) {
                    ++onIgnored;
                } else {
                    const std::size_t f = std::size_t(match[k]);
                    faceFound[f] = 1;
                    faceRightCode[f] = code_fits_turn(run.faces[k].code, degrees + faces[f].tilt);
                    ++found;
                    rightCode += faceRightCode[f];
                    ++byCode.found;
                    byCode.rightTurn += faceRightCode[f];
                    ++byView.found;
                    byView.rightTurn += faceRightCode[f];
                }
            }
            for (Tally* tally : {&all, &perTurn[t]}) {
                ++tally->photos;
                tally->faces += toFind;
                tally->found += found;
                tally->rightCode += rightCode;
                tally->falsePositives += fp;
                tally->ms += ms;
                tally->maxMs = std::max(tally->maxMs, ms);
            }
            if (verbose || found < toFind || fp) {
                // A photo with one face and nothing ignored reads as the list's first format did.
                const bool plain = toFind <= 1 && faces.size() == std::size_t(toFind);
                std::string outcome;
                if (plain) {
                    outcome = toFind ? (found ? "found" : "MISSED") : "no face";
                    if (found && !rightCode) outcome += " (wrong code)";
                } else if (toFind == 0) {
                    outcome = "no face to find, " + std::to_string(onIgnored) + " on ignored faces";
                } else {
                    outcome = "found " + std::to_string(found) + " of " + std::to_string(toFind) + " (";
                    for (std::size_t f = 0, n = 0; f < faces.size(); ++f) {
                        if (faces[f].ignore) continue;
                        if (n++) outcome += ", ";
                        outcome += std::to_string(f + 1);
                        outcome += !faceFound[f] ? " MISSED" : faceRightCode[f] ? " found" : " found wrong code";
                    }
                    outcome += "), " + std::to_string(onIgnored) + " on ignored faces";
                }
                std::printf("%-28s %+4.0f deg: %s, %d false positive(s), %.1f ms;", e.file.c_str(), degrees,
                            outcome.c_str(), fp, ms);
                for (const DetectedFace& d : run.all)
                    std::printf(" [%d %d %d %d code %d view %d]", d.rect.left, d.rect.top, d.rect.right, d.rect.bottom,
                                d.code, d.view);
                std::printf("\n");
            }
        }
    }
    for (std::size_t t = 0; t < std::size(kTurns); ++t) {
        char label[32];
        std::snprintf(label, sizeof label, "turn %+.0f", kTurns[t]);
        print_tally(label, perTurn[t]);
    }
    print_tally("all", all);
    for (const auto& [code, t] : perCode) {
        std::printf("code %3d  faces found %3d (at a turn the code fits: %3d)  false positives %3d\n", code, t.found,
                    t.rightTurn, t.falsePositives);
    }
    for (const auto& [view, t] : perView) {
        std::printf("view %3d  faces found %3d (at a turn the code fits: %3d)  false positives %3d\n", view, t.found,
                    t.rightTurn, t.falsePositives);
    }
    return 0;
}
