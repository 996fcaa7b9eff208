// The standard under-eye pouch mask: 120 x 95 one-byte weights (row-major, pitch 120) of the
// pouch under a left eye, drawn by tools/resgen (lumelle_resgen --pouch-table). A right eye uses
// it mirrored left to right (column x becomes 119 - x).
#pragma once

#include "platform/mtypes.h"

#include <array>

namespace retouch {

inline constexpr int kPouchWidth = 120;
inline constexpr int kPouchHeight = 95;

extern const std::array<MUInt8, kPouchWidth * kPouchHeight> kStandLeftPouch;

// Anchors of the left-eye template, in order: outer end, upper middle, inner end, lower middle.
inline constexpr MPOINT kStandLeftPouchAnchors[4] = {{0, 5}, {60, 29}, {119, 11}, {59, 80}};
// The same anchors of the mirrored (right-eye) template.
inline constexpr MPOINT kStandRightPouchAnchors[4] = {{0, 11}, {59, 29}, {119, 5}, {60, 80}};

}  // namespace retouch
