// Conversion of a source Haar cascade (stumps over two- and three-rectangle features) into our
// LUT-Haar cascade.
//
// Both normalise a window the same way: the source compares Σ weight × rectangle sum / nf with the
// stump threshold t, where nf = sqrt(A × Σp² − (Σp)²) over the inner window; our detector forms
// u = V × 2^28 / sd with the same sd = nf (integer), V the feature value of its kind. A source
// feature is V or −V of one of our kinds (halves, middle or end thirds, checkerboard), so each
// stump becomes the bin edge T = 2^28 × t (rounded to the integer side that keeps "below t" on the
// left), with its two leaf values on the two sides of the edge (lut_stump.h). Leaf values are
// scaled by one factor per cascade into signed 16 bits; stage thresholds by the same factor.
#pragma once

#include "cascade_xml.h"
#include "lut_model.h"

namespace lumelle::tools {

struct HaarConversion {
    LutCascade cascade;
    double leafScale = 0.0;  // table value = round(leaf × leafScale)
    int kindCount[11] = {};
    int negated = 0;  // features whose value is −V of their kind
};

// Maps one source feature onto a kind. Returns false when no kind matches; `sign` is +1 when the
// source value is V of the kind, −1 when it is −V.
bool map_haar_feature(const HaarFeature& f, LutFeature& out, int& sign);

// Converts a whole cascade. Returns false with a message when a feature has no matching kind or a
// threshold does not fit the bin words.
bool convert_haar_cascade(const HaarCascade& src, HaarConversion& out, std::string& error);

}  // namespace lumelle::tools
