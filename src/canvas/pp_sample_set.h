// Supersampling patterns for drawing a photo below 1:1: a set of sub-pixel offsets (in output
// pixels, each coordinate in [-0.5, 0.5)) with a filter weight each. The canvas view draws the
// image once per offset and averages the passes; this file only makes and caches the sets and
// works out the blend factors of the passes, so it needs no OpenGL.
#pragma once

#include "platform/mtypes.h"

#include <random>
#include <span>
#include <string_view>
#include <vector>

struct PP_SamplePoint {
    float x = 0, y = 0;
    float weight = 0;
};

// Filters giving a sample's weight from its offset.
using PPSampleFilter = float (*)(float x, float y);
// sin(2 pi x) sin(2 pi y) / (4 x y); on either axis at 0 its factor takes its limit, pi.
float PP_SincFilter(float x, float y);
// 1 inside the pixel (|x| and |y| at most 0.5), else 0.
float PP_BoxFilter(float x, float y);

class PPSampleSet {
public:
    // The process-wide set for (count, distribution, filter), made at the first request and
    // kept for the life of the process, so the same key always gives the same object.
    // Distributions "bestCandidate" and "nRooks", filters "sinc" and "box"; any other name, or a
    // count below 1, gives null. Safe to call from any thread.
    static const PPSampleSet* sampleSetWithCount(MInt32 count, std::string_view distribution, std::string_view filter);

    virtual ~PPSampleSet() = default;
    MInt32 count() const { return MInt32(samples_.size()); }
    std::span<const PP_SamplePoint> samples() const { return samples_; }

    // Every sample's weight becomes the filter of its offset.
    void filterWithFunction(PPSampleFilter filter);
    // Ascending weight; equal weights keep their order.
    void sortByWeight();

protected:
    // The generator every distribution draws from: a fixed seed, so a set is the same in every
    // run of the program.
    using Generator = std::mt19937;
    explicit PPSampleSet(MInt32 count) : samples_(std::size_t(count)) {}
    // Uniform in [0, 1) with 31 random bits.
    static float uniform(Generator& gen) { return float(gen() >> 1) * 0x1p-31f; }

    std::vector<PP_SamplePoint> samples_;
};

// Each sample the best of 100 random candidates: the one farthest (on the unit torus) from the
// samples placed before it.
class PP_BestCandidateSamples : public PPSampleSet {
public:
    explicit PP_BestCandidateSamples(MInt32 count);
};

// One sample in each row and each column of an n x n grid over the pixel.
class PP_NRooksSamples : public PPSampleSet {
public:
    explicit PP_NRooksSamples(MInt32 count);
};

// Blend factors for drawing `samples` `units` at a time (the texture units of one pass). Pass k
// is blended over the frame buffer with alpha = (weights of pass k) / (weights of passes 0..k),
// so the frame buffer holds the weighted mean of the passes so far. Inside a pass, unit i mixes
// its texel over units 0..i-1 with `unitAlphas` = w_i / (w_0 + .. + w_i). A zero running total
// gives alpha 0 (the pass adds nothing). `units` below 1 counts as 1.
struct PPSamplePass {
    MInt32 first = 0, count = 0;  // samples first .. first + count - 1
    float alpha = 0;
    std::vector<float> unitAlphas;
};
std::vector<PPSamplePass> PP_SamplePasses(std::span<const PP_SamplePoint> samples, MInt32 units);
