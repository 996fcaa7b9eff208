// Dynamic-range enhancement: a second gray image in which dark and flat regions are lifted by a
// local tone curve, searched beside the plain one.
#pragma once

#include "detect/fixed.h"

#include <array>

namespace lumelle::detect {

// Q11 kernels of the local mean (27 taps) and of the detail smoothing (21 taps).
extern const MInt32 afGaussian[27];
extern const MInt32 afGaussian2[21];

// Tone table: entry [m × 256 + v] maps pixel value v in a neighbourhood of mean m.
extern const std::array<MUInt8, 65536> afSigmoid;

// Separable filter of `src` into `dst` (same width and height, each at its own pitch) with a Q11
// kernel of `taps` weights; borders repeat the first and last column or row. Returns false when
// the scratch row buffer cannot be had (dst untouched).
bool GaussFilter1(const Plane8& src, const Plane8& dst, MInt32 taps, const MInt32* kernel);

// The enhancement of `src` into `dst` (same size) through `table`. `scratch` holds two planes of
// src's size (local mean and tone-mapped image, at src's pitch). An all-black result stays black.
// Returns false when memory for the filters runs out (dst untouched).
bool DynamicRC(const Plane8& src, MUInt8* scratch, const Plane8& dst, const MUInt8* table);

}  // namespace lumelle::detect
