// Small helpers of the smile detector's modules: the 8-bit image view and the explicit 32-bit
// wrap of the fixed-point steps are the face detector's (the detectors compute alike).
#pragma once

#include "detect/fixed.h"
#include "platform/mtypes.h"

namespace lumelle::smile {

using GrayView = lumelle::detect::Plane8;  // pixel pointer, width, height, row pitch in bytes
using lumelle::detect::add32;
using lumelle::detect::mul32;
using lumelle::detect::wrap32;

// Size of the mouth patch that every cascade scans.
inline constexpr MInt32 kPatchWidth = 48;
inline constexpr MInt32 kPatchHeight = 38;

}  // namespace lumelle::smile
