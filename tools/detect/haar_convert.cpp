#include "haar_convert.h"

#include "lut_stump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumelle::tools {
namespace {

// The detector's table square root (16 × sqrt(i) rounded down, over 8-bit indices) reads the
// deviation about 0.5% low on the variances of real windows (measured: 0.05% to 1.3%, mean 0.5%),
// so its inverse deviation reads as much high. Moving every edge by the mean keeps the fixed-point
// stumps on the source's side of the threshold for most windows near it.
constexpr double kInverseDeviationBias = 1.005;

// Source stage thresholds are sums of leaf values (the weakest training face), so a window whose
// leaves add up to the threshold exactly must pass; the stored decimals round that sum.
constexpr double kTieMargin = 1e-5;
constexpr std::size_t kEnumerableStumps = 16;

// Our stage passes when Σ q > threshold. Rounding each leaf to an integer moves a sum by up to
// half a unit per stump, which matters for the exact ties above. A stage of up to 16 stumps is
// settled exactly: over every combination of left and right leaves, the threshold is the one that
// keeps every combination the source passes and rejects as many as possible of those it fails.
// Larger stages take ceil(Q × (θ − margin)) − 1.
std::int32_t integer_stage_threshold(const HaarStage& s, double Q) {
    const double theta = s.threshold - kTieMargin;
    const std::size_t n = s.stumps.size();
    if (n > kEnumerableStumps) return std::int32_t(std::ceil(Q * theta)) - 1;
    std::int64_t minPass = INT64_MAX;
    std::vector<std::int64_t> fails;
    for (std::uint32_t m = 0; m < (1u << n); ++m) {
        double sum = 0;
        std::int64_t q = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool right = (m >> i) & 1;
            sum += right ? s.stumps[i].right : s.stumps[i].left;
            // Our table holds round(Q × leaf) on the leaf's side.
            q += std::lround((right ? s.stumps[i].right : s.stumps[i].left) * Q);
        }
        if (sum >= theta) minPass = std::min(minPass, q);
        else fails.push_back(q);
    }
    if (minPass == INT64_MAX) return std::int32_t(std::ceil(Q * theta)) - 1;
    // Largest threshold below every passing sum; failing sums at or below it are rejected.
    return std::int32_t(minPass - 1);
}

}  // namespace

bool map_haar_feature(const HaarFeature& f, LutFeature& out, int& sign) {
    const HaarRect& a = f.rects[0];
    if (a.weight != -1.0) return false;
    const LutRect whole{a.x, a.y, a.w, a.h};
    out.rects = {whole, {}, {}};
    if (f.rects.size() == 2) {
        const HaarRect& p = f.rects[1];
        const LutRect part{p.x, p.y, p.w, p.h};
        const bool row = p.y == a.y && p.h == a.h;  // split left to right
        const bool col = p.x == a.x && p.w == a.w;  // split top to bottom
        if (p.weight == 2.0) {
            if (row && 2 * p.w == a.w && (p.x == a.x || p.x == a.x + p.w)) {
                out.kind = 0;
                out.rects[1] = {a.x, a.y, p.w, a.h};
                sign = p.x == a.x ? 1 : -1;  // −whole + 2 × left = left − right
                return true;
            }
            if (col && 2 * p.h == a.h && (p.y == a.y || p.y == a.y + p.h)) {
                out.kind = 1;
                out.rects[1] = {a.x, a.y, a.w, p.h};
                sign = p.y == a.y ? 1 : -1;
                return true;
            }
            return false;
        }
        if (p.weight == 3.0) {
            sign = 1;  // −whole + 3 × part is our 3 × part − whole
            out.rects[1] = part;
            if (row && 3 * p.w == a.w) {
                if (p.x == a.x + p.w) out.kind = 2;
                else if (p.x == a.x || p.x == a.x + 2 * p.w) out.kind = 7;
                else return false;
                return true;
            }
            if (col && 3 * p.h == a.h) {
                if (p.y == a.y + p.h) out.kind = 3;
                else if (p.y == a.y || p.y == a.y + 2 * p.h) out.kind = 8;
                else return false;
                return true;
            }
            return false;
        }
        return false;
    }
    // Checkerboard: the whole and two diagonal quarters of weight 2.
    const HaarRect& p = f.rects[1];
    const HaarRect& q = f.rects[2];
    if (p.weight != 2.0 || q.weight != 2.0 || a.w % 2 || a.h % 2) return false;
    const int hw = a.w / 2, hh = a.h / 2;
    auto quadrant = [&](const HaarRect& r) {
        if (r.w != hw || r.h != hh) return -1;
        if ((r.x != a.x && r.x != a.x + hw) || (r.y != a.y && r.y != a.y + hh)) return -1;
        return (r.x == a.x ? 0 : 1) + (r.y == a.y ? 0 : 2);  // 0 TL, 1 TR, 2 BL, 3 BR
    };
    const int qp = quadrant(p), qq = quadrant(q);
    if (qp < 0 || qq < 0 || qp + qq != 3) return false;
    out.kind = 4;
    out.rects[1] = {a.x, a.y, hw, hh};
    out.rects[2] = {a.x + hw, a.y + hh, hw, hh};
    sign = (qp == 0 || qp == 3) ? 1 : -1;  // TL + BR is ours; TR + BL its negation
    return true;
}

bool convert_haar_cascade(const HaarCascade& src, HaarConversion& out, std::string& error) {
    HaarConversion conv;
    double maxLeaf = 0.0;
    for (const HaarStage& s : src.stages)
        for (const HaarStump& st : s.stumps) maxLeaf = std::max({maxLeaf, std::fabs(st.left), std::fabs(st.right)});
    if (maxLeaf <= 0.0) {
        error = "all leaf values are zero";
        return false;
    }
    conv.leafScale = std::floor(32767.0 / maxLeaf);
    const double Q = conv.leafScale;
    conv.cascade.width = src.width;
    conv.cascade.height = src.height;
    for (std::size_t si = 0; si < src.stages.size(); ++si) {
        const HaarStage& s = src.stages[si];
        LutStage stage;
        for (const HaarStump& st : s.stumps) {
            LutFeature f;
            int sign = 0;
            if (!map_haar_feature(src.features[std::size_t(st.feature)], f, sign)) {
                error = "stage " + std::to_string(si) + ": feature " + std::to_string(st.feature) +
                        " has no matching kind";
                return false;
            }
            const auto left = std::int16_t(std::lround(st.left * Q));
            const auto right = std::int16_t(std::lround(st.right * Q));
            const double t = std::ldexp(st.threshold, 28) * kInverseDeviationBias;
            // sign +1: left ⇔ u < 2^28 t ⇔ u < ceil(2^28 t).
            // sign −1: left ⇔ −u < 2^28 t ⇔ u ≥ floor(−2^28 t) + 1.
            const bool ok = sign > 0 ? set_stump_bins(f, std::int64_t(std::ceil(t)), left, right)
                                     : set_stump_bins(f, std::int64_t(std::floor(-t)) + 1, right, left);
            if (!ok) {
                error = "stage " + std::to_string(si) + ": stump threshold out of range";
                return false;
            }
            ++conv.kindCount[f.kind];
            conv.negated += sign < 0;
            stage.features.push_back(f);
        }
        stage.threshold = integer_stage_threshold(s, Q);
        conv.cascade.stages.push_back(std::move(stage));
    }
    const std::string e = validate_lut_cascade(conv.cascade);
    if (!e.empty()) {
        error = e;
        return false;
    }
    out = std::move(conv);
    return true;
}

}  // namespace lumelle::tools
