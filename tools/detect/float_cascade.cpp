#include "float_cascade.h"

#include <cmath>

namespace lumelle::tools {
namespace {

// The source stage thresholds were set to sums of leaf values, so a window whose leaves add up to
// the threshold is meant to pass; the stored decimals round that sum, hence a small margin.
constexpr double kStageTieMargin = 1e-5;

}  // namespace

double haar_feature_value(const HaarFeature& f, const Integrals& ii, int x, int y, double nf) {
    double v = 0.0;
    for (const HaarRect& r : f.rects) v += r.weight * double(ii.rect(ii.sum, x + r.x, y + r.y, r.w, r.h));
    return v / nf;
}

double haar_window_norm(const HaarCascade& c, const Integrals& ii, int x, int y) {
    const int w = c.width - 2, h = c.height - 2;
    const double area = double(w) * h;
    const double s = double(ii.rect(ii.sum, x + 1, y + 1, w, h));
    const double sq = double(ii.rect(ii.sq, x + 1, y + 1, w, h));
    const double var = area * sq - s * s;
    return var > 0 ? std::sqrt(var) : 0.0;
}

int run_float_cascade(const HaarCascade& c, const Integrals& ii, int x, int y) {
    const double nf = haar_window_norm(c, ii, x, y);
    if (nf == 0.0) return 0;
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
        double sum = 0.0;
        for (const HaarStump& s : c.stages[i].stumps) {
            const double v = haar_feature_value(c.features[std::size_t(s.feature)], ii, x, y, nf);
            sum += v < s.threshold ? s.left : s.right;
        }
        if (sum < c.stages[i].threshold - kStageTieMargin) return -int(i);
    }
    return 1;
}

}  // namespace lumelle::tools
