// Training windows for the smile cascades, cut the way the detector cuts them: an augmented face
// shot goes through the detector's own mouth area and patch conversion and scale reduction, and
// every 20 x 14 window the passes would test is labelled by where it lies against the marked
// mouth.
#pragma once

#include "photo_io.h"
#include "portraits.h"

#include "platform/mtypes.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace smiletools {

struct Rng {
    std::mt19937_64 engine;
    explicit Rng(std::uint64_t seed) : engine(seed) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(engine); }
    double normal(double sigma) { return std::normal_distribution<double>(0.0, sigma)(engine); }
    int below(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(engine)); }
    bool chance(double p) { return uniform(0, 1) < p; }
};

// How far an augmented shot strays from the photo.
struct AugmentParams {
    double minFace = 60, maxFace = 170;  // face side in the shot, pixels
    double maxRoll = 8;                  // degrees
    double shift = 0.06;                 // face box offset, fraction of its side
    double sizeJitter = 0.10;            // face box size change, fraction
    double mirror = 0.5;                 // probability of a mirrored shot
    bool light = true;                   // gamma, contrast, brightness, gradient and noise
    double cornerLift = 0;               // probability of a warp that raises the mouth corners
};

// One augmented face: a gray image with the face box a detector would report and the mouth.
struct Shot {
    Raster gray;
    MRECT face{};
    Point2 mouth;       // centre between the lips
    double mouthWidth = 0;
    bool smile = false;
    int portrait = 0;
};

Shot make_shot(const Raster& photo, const Portrait& p, int portraitIndex, Rng& rng, const AugmentParams& a);

// A 20 x 14 window of a (reduced) mouth patch.
struct Window {
    std::array<std::uint8_t, 20 * 14> px{};
    bool smile = false;   // of the shot's mouth (meaningful for positives)
    int portrait = 0;
};

struct WindowParams {
    int areaMode = 0;        // 0 state pass, 1 yaw pass, 2 mirrored yaw pass
    double negativeKeep = 0.05;  // fraction of the negative windows kept
    bool decoy = true;       // also cut a patch from a box off the face (background, hair, collar)
};

// Positives frame the mouth; negatives lie well away from it. Windows in between (partly on the
// mouth) go to `near` when it is given: the smile-state cascade sees such windows at run time.
void collect_windows(const Shot& s, const WindowParams& wp, Rng& rng, std::vector<Window>& positives,
                     std::vector<Window>& negatives, std::vector<Window>* near = nullptr);

// The 48 x 38 patch of a shot and the marked mouth in patch pixels (for inspection).
std::vector<std::uint8_t> shot_patch(const Shot& s, int areaMode, Point2& mouth, double& mouthWidth);

}  // namespace smiletools
