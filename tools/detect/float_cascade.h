// Float reference evaluation of a source Haar cascade at its own window size (scale 1.0).
//
// A window is normalised by the deviation of its inner area, one pixel in from each side:
// with A that area's pixel count, nf = sqrt(A × Σp² − (Σp)²), and a feature's normalised value
// is Σ weight × rectangle sum / nf. A stump takes its left value below its threshold, else its
// right value; a stage passes when its summed values reach the stage threshold (ties pass). A window without
// variance is rejected, as the fixed-point detector does.
#pragma once

#include "cascade_xml.h"
#include "gray_image.h"

namespace lumelle::tools {

// Normalised value of feature `f` at window (x, y); `nf` as above (not 0).
double haar_feature_value(const HaarFeature& f, const Integrals& ii, int x, int y, double nf);

// The window's normaliser nf, or 0 when its inner area has no variance.
double haar_window_norm(const HaarCascade& c, const Integrals& ii, int x, int y);

// Evaluates the window with top-left (x, y): 1 when every stage passes, 0 when it has no
// variance or fails stage 0, −i when it fails stage i ≥ 1.
int run_float_cascade(const HaarCascade& c, const Integrals& ii, int x, int y);

}  // namespace lumelle::tools
