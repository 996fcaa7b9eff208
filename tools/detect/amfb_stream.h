// Writer of the feature detector's cascade stream (shape/amfb_haar.h) from a source Haar cascade.
#pragma once

#include "cascade_xml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumelle::tools {

// The first `stages` stages of `src` as a stream: leaf values in Q40, stage thresholds in Q40
// less 0.0002 (the detector's tie margin, see the writer), node
// thresholds in Q31, rectangle weights as whole numbers. False with a message when a value does
// not fit its field (a node threshold outside ±1, a rectangle or weight outside a byte, a weight
// after the first other than 2 or 3).
bool write_amfb_stream(const HaarCascade& src, int stages, std::vector<std::uint8_t>& out,
                       std::string& error);

// The source cut to its first `stages` stages (for comparing with the stream).
HaarCascade first_stages(const HaarCascade& src, int stages);

}  // namespace lumelle::tools
