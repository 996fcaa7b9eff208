// The older eye locator as the feature detector runs it: the face box cropped to the detector's
// gray patch, the locator run on the whole patch (orientation 1), the two box centres sorted by x
// and mapped back into the photo. Used to measure a stored open-eye cascade on the labelled faces
// with the boxes the feature detector gets, one photo left out of the training at a time.
#pragma once

#include "gray_image.h"

#include "platform/mtypes.h"
#include "support/points95.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumelle::tools {

// A photo as the application hands it to the feature detector: packed YUYV (format 0x501).
struct YuyvPhoto {
    int width = 0, height = 0;  // even
    std::vector<std::uint8_t> bytes;  // 2 × width per row
};

// The two eye centres the feature detector takes from the older locator for face box `box` of
// photo `g` (photo pixels; the first the one with the smaller x), with the stored cascade
// `words` (empty: the shipped table). With `patchPng`, the locator's two search patches are
// written there, enlarged, with every window the search stages accept (blue), those the centring
// stage accepts too (green) and the box kept (red). False when the patch or the engine cannot be
// made.
bool seed_eye_centres(const std::vector<std::uint32_t>& words, const YuyvPhoto& g, const MRECT& box, double out[2][2],
                      const std::string& patchPng = {});

// Both-eyes-right rates of the feature detector's eye centres against the labels' eye-outline
// centres (points 39-50 and 51-62), in eye distances.
struct SeedFigures {
    int runs = 0;
    int bothRight = 0;  // both centres within 0.25 of their own eye
    int oneEye = 0;     // both centres within 0.25 of the same eye
    double sumError = 0;  // mean of the two centres' errors, summed over runs
    int sumErrorRuns = 0;
    double offset[2][2] = {};  // each centre's signed offset (x, y) from its eye, summed over runs
    void add(const SeedFigures& o);
    void print(std::FILE* f, const char* what) const;
};

struct SeedOptions {
    bool templateBoxes = false;  // else the face detector's boxes
    int jitter = 0;              // also the box moved by ±jitter pixels along each axis (nine runs)
    std::vector<double> rolls{0, 10, -10};  // portraits; the unseen faces run upright only
    std::string pngDir;          // the unmoved run's search patches, per face and roll
    bool print = false;          // one line per run
};

// Runs every labelled face of file `file` (as named in points95.txt) with the cascade `words`.
// Returns false with a message when the photo cannot be read.
bool measure_seed_eyes(const std::vector<std::uint32_t>& words, const std::string& facesDir,
                       const std::vector<lumelle::test::LabelledFace>& labels, const std::string& file,
                       const SeedOptions& o, SeedFigures& figures);

}  // namespace lumelle::tools
