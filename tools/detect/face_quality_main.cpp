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
#include "gray_image.h"
#include "photo_ops.h"
#include "reference_detect.h"

#include "detect/afd.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumelle::tools;

namespace {

// BT.601 studio-range I420 with even width and height (the detector's input).
std::vector<MUInt8> to_i420(const RgbImage& rgb, int& w, int& h) {
    w = rgb.width & ~1;
    h = rgb.height & ~1;
    std::vector<MUInt8> buf(std::size_t(w) * std::size_t(h) * 3 / 2);
    MUInt8* Y = buf.data();
    MUInt8* U = Y + std::size_t(w) * std::size_t(h);
    MUInt8* V = U + std::size_t(w / 2) * std::size_t(h / 2);
    auto px = [&](int x, int y, int c) { return int(rgb.pixels[(std::size_t(y) * std::size_t(rgb.width) + std::size_t(x)) * 3 + std::size_t(c)]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Y[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                MUInt8((66 * px(x, y, 0) + 129 * px(x, y, 1) + 25 * px(x, y, 2) + 128 + 4096) >> 8);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                r += px(2 * x + (k & 1), 2 * y + (k >> 1), 0);
                g += px(2 * x + (k & 1), 2 * y + (k >> 1), 1);
                b += px(2 * x + (k & 1), 2 * y + (k >> 1), 2);
            }
            r = (r + 2) / 4, g = (g + 2) / 4, b = (b + 2) / 4;
            U[std::size_t(y) * std::size_t(w / 2) + std::size_t(x)] = MUInt8((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
            V[std::size_t(y) * std::size_t(w / 2) + std::size_t(x)] = MUInt8((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
        }
    return buf;
}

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
    Tally all, perTurn[std::size(kTurns)];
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
            int w = 0, h = 0;
            std::vector<MUInt8> i420 = to_i420(img, w, h);

            MemPool pool(25u << 20);
            AFD_ENGINE engine = nullptr;
            if (!pool || AFD_InitialFaceEngine(pool.handle(), &engine, mode, 32, 100) != AFD_OK) {
                std::fprintf(stderr, "engine init failed\n");
                return 1;
            }
            AFD_OFFSCREEN off;
            off.u32PixelArrayFormat = AFD_FMT_I420;
            off.i32Width = w;
            off.i32Height = h;
            off.ppu8Plane[0] = i420.data();
            off.ppu8Plane[1] = i420.data() + std::size_t(w) * std::size_t(h);
            off.ppu8Plane[2] = off.ppu8Plane[1] + std::size_t(w / 2) * std::size_t(h / 2);
            off.pi32Pitch[0] = w;
            off.pi32Pitch[1] = off.pi32Pitch[2] = w / 2;
            std::vector<MRECT> rects(100);
            std::vector<MInt32> codes(100);
            AFD_FACERES res{rects.data(), 0, codes.data()};
            const auto t0 = std::chrono::steady_clock::now();
            const MRESULT r = AFD_StillImageFaceDetection(pool.handle(), engine, &off, enhance, &res, nullptr, nullptr, 0, 0);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            AFD_UninitialFaceEngine(pool.handle(), engine);
            if (r != AFD_OK) {
                std::fprintf(stderr, "%s: detection failed with %d\n", e.file.c_str(), int(r));
                return 1;
            }
            // Detections under the size floor are dropped before matching, as the facade drops them.
            std::vector<FaceLabel> kept;
            std::vector<int> keptIndex;
            for (int i = 0; i < res.nFace; ++i) {
                const MRECT& rc = rects[std::size_t(i)];
                if (rc.right - rc.left < minFace || rc.bottom - rc.top < minFace) continue;
                kept.push_back({(rc.left + rc.right) / 2.0, (rc.top + rc.bottom) / 2.0,
                                double(std::max(rc.right - rc.left, rc.bottom - rc.top) + 1)});
                keptIndex.push_back(i);
            }
            std::vector<CheckFace> faces = e.faces;
            for (CheckFace& f : faces) f.box = turn_label(f.box, photo.width, photo.height, degrees, img.width, img.height);
            const std::vector<int> match = match_detections(kept, faces);
            const int toFind = e.faces_to_find();
            int found = 0, rightCode = 0, fp = 0, onIgnored = 0;
            std::vector<char> faceFound(faces.size(), 0), faceRightCode(faces.size(), 0);
            for (std::size_t k = 0; k < kept.size(); ++k) {
                if (match[k] == kMatchFalsePositive) {
                    ++fp;
                } else if (match[k] == kMatchIgnored) {
                    ++onIgnored;
                } else {
                    const std::size_t f = std::size_t(match[k]);
                    faceFound[f] = 1;
                    faceRightCode[f] = code_fits_turn(codes[std::size_t(keptIndex[k])], degrees + faces[f].tilt);
                    ++found;
                    rightCode += faceRightCode[f];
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
                for (int i = 0; i < res.nFace; ++i)
                    std::printf(" [%d %d %d %d code %d]", rects[std::size_t(i)].left, rects[std::size_t(i)].top,
                                rects[std::size_t(i)].right, rects[std::size_t(i)].bottom, codes[std::size_t(i)]);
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
    return 0;
}
