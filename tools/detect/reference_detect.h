// Multi-scale sliding-window detection with the float reference of a source cascade: proposes
// face boxes for labelling the check set (every proposal is then checked by eye) and serves as
// the baseline of the quality program.
#pragma once

#include "cascade_xml.h"
#include "photo_ops.h"

#include <vector>

namespace lumelle::tools {

struct Detection {
    FaceLabel box;
    int neighbours = 0;
};

// Scans `gray` at scales 1.1 apart (window side from the cascade's up to the image's), groups
// overlapping hits and keeps groups of at least `minNeighbours` hits.
std::vector<Detection> reference_detect(const HaarCascade& c, const GrayImage& gray, int minNeighbours = 3);

// Same face: centres closer than 30% of the larger side and sides within a factor of 1.5.
bool same_face(const FaceLabel& a, const FaceLabel& b);

}  // namespace lumelle::tools
