/*
 * Builds sets of sample points in the square from -0.5 to 0.5 and weights each by a filter. Each
 * set is sorted by ascending weight. Sets are made once per distribution, filter and count and
 * then kept in a static cache for the life of the program. A fixed seed makes every set the same
 * on each run. PP_SamplePasses splits a set into passes of as many samples as there are units and
 * gives the blend factors for each pass.
 */
#include "canvas/pp_sample_set.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

namespace {

constexpr std::uint32_t kSeed = 0x5EED5;
constexpr float kPi = std::numbers::pi_v<float>;

// sin(2 pi v) / (2 v), which tends to pi at 0.
float sincFactor(float v) { return v == 0 ? kPi : std::sin(2 * kPi * v) / (2 * v); }

}  // namespace

// A separable product of the same factor on each axis.
float PP_SincFilter(float x, float y) { return sincFactor(x) * sincFactor(y); }

// Edges count as inside, so a point exactly at 0.5 still has weight 1.
float PP_BoxFilter(float x, float y) { return std::fabs(x) <= 0.5f && std::fabs(y) <= 0.5f ? 1.0f : 0.0f; }

const PPSampleSet* PPSampleSet::sampleSetWithCount(MInt32 count, std::string_view distribution,
                                                   std::string_view filter) {
    // Lookup and insertion both happen under this lock, so concurrent callers share one set for
    // each key.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<PPSampleSet>, std::less<>> cache;
    if (count < 1) return nullptr;
    std::string key;
    key.append(distribution).append("-").append(filter).append("-").append(std::to_string(count));
    std::lock_guard guard(lock);
    if (const auto found = cache.find(key); found != cache.end()) return found->second.get();

    PPSampleFilter function = nullptr;
    if (filter == "sinc") function = PP_SincFilter;
    else if (filter == "box") function = PP_BoxFilter;
    std::unique_ptr<PPSampleSet> set;
    if (distribution == "bestCandidate") set = std::make_unique<PP_BestCandidateSamples>(count);
    else if (distribution == "nRooks") set = std::make_unique<PP_NRooksSamples>(count);
    // An unknown name returns null and caches nothing.
    if (!set || !function) return nullptr;
    set->filterWithFunction(function);
    // A stable sort keeps generation order among equal weights.
    set->sortByWeight();
    return cache.emplace(std::move(key), std::move(set)).first->second.get();
}

void PPSampleSet::filterWithFunction(PPSampleFilter filter) {
    for (PP_SamplePoint& s : samples_) s.weight = filter(s.x, s.y);
}

void PPSampleSet::sortByWeight() {
    std::stable_sort(samples_.begin(), samples_.end(),
                     [](const PP_SamplePoint& a, const PP_SamplePoint& b) { return a.weight < b.weight; });
}

PP_BestCandidateSamples::PP_BestCandidateSamples(MInt32 count) : PPSampleSet(count) {
    Generator gen(kSeed);
    if (samples_.empty()) return;
    samples_[0].x = uniform(gen) - 0.5f;
    samples_[0].y = uniform(gen) - 0.5f;
    // Best-candidate sampling: each new point is the one of 100 random candidates whose nearest
    // existing point is farthest away.
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        float best = 0;
        PP_SamplePoint kept;
        for (int candidate = 0; candidate < 100; ++candidate) {
            const float cx = uniform(gen) - 0.5f, cy = uniform(gen) - 0.5f;
            // No squared distance on the torus exceeds 0.25 + 0.25, so 1 is above every real
            // value.
            float nearest = 1.0f;  // smallest squared distance on the unit torus
            for (std::size_t j = 0; j < i; ++j) {
                const float dx = cx - samples_[j].x, dy = cy - samples_[j].y;
                // Comparing against copies shifted by -1, 0 and 1 on each axis makes points near
                // opposite edges count as close.
                for (int k = -1; k <= 1; ++k)
                    for (int m = -1; m <= 1; ++m) {
                        const float ex = dx + float(k), ey = dy + float(m);
                        nearest = std::min(nearest, ex * ex + ey * ey);
                    }
            }
            if (nearest > best) {
                best = nearest;
                kept = {cx, cy, 0};
            }
        }
        samples_[i] = kept;
    }
}

PP_NRooksSamples::PP_NRooksSamples(MInt32 count) : PPSampleSet(count) {
    Generator gen(kSeed);
    const float n = float(count);
    for (MInt32 i = 0; i < count; ++i) {
        // Cell i of the diagonal; clamped below 0.5 where float rounding of the top cell would
        // reach it.
        const float top = std::nextafter(0.5f, 0.0f);
        // Example with count 4: i = 2 gives 0.5 + u/4 - 0.5, which lies in [0, 0.25), the third of
        // four cells along the diagonal.
        samples_[std::size_t(i)].x = std::min(top, float(i) / n + uniform(gen) / n - 0.5f);
        samples_[std::size_t(i)].y = std::min(top, float(i) / n + uniform(gen) / n - 0.5f);
    }
    // Shuffles only x, so each row and column cell still holds one point but x and y no longer
    // pair up along the diagonal.
    for (MInt32 k = count - 1; k >= 1; --k) {
        const MInt32 j = MInt32(gen() % std::uint32_t(k + 1));
        if (j != k) std::swap(samples_[std::size_t(k)].x, samples_[std::size_t(j)].x);
    }
}

// Each pass's unitAlphas are running-average factors within the pass, and alpha blends the pass
// into what earlier passes built. Weights 1, 1, 2 with 2 units give unitAlphas 1, 0.5 and alpha
// 2/2 = 1, then unitAlphas 1 and alpha 2/4 = 0.5.
std::vector<PPSamplePass> PP_SamplePasses(std::span<const PP_SamplePoint> samples, MInt32 units) {
    units = std::max<MInt32>(units, 1);
    std::vector<PPSamplePass> passes;
    float total = 0;
    for (std::size_t first = 0; first < samples.size(); first += std::size_t(units)) {
        PPSamplePass pass;
        pass.first = MInt32(first);
        pass.count = MInt32(std::min(samples.size() - first, std::size_t(units)));
        float group = 0;
        for (MInt32 i = 0; i < pass.count; ++i) {
            group += samples[first + std::size_t(i)].weight;
            // Weight over the sum so far; 0 while that sum is 0.
            pass.unitAlphas.push_back(group != 0 ? samples[first + std::size_t(i)].weight / group : 0.0f);
        }
        total += group;
        // The total already includes this group, so the first pass with any weight gets alpha 1.
        pass.alpha = total != 0 ? group / total : 0.0f;
        passes.push_back(std::move(pass));
    }
    return passes;
}
