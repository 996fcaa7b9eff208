// Detection base: the small shared vocabulary of every detector library (sizes, pixel depths,
// matrix type codes and the result codes of the image operations).
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

// Result codes of the base's image operations (resize, smoothing, corners, morphology,
// threshold, integral images). A call that fails leaves its destination untouched.
inline constexpr MInt32 AF_OK = 0;
inline constexpr MInt32 AF_ERR_ARGUMENT = 1;     // null array, sizes or types that do not match
inline constexpr MInt32 AF_ERR_MEMORY = 2;       // a work buffer or filter state could not be had
inline constexpr MInt32 AF_ERR_UNSUPPORTED = 3;  // a depth/type combination the base does not filter

// Width then height, in pixels (or columns then rows).
struct AfSize {
    MInt32 width = 0;
    MInt32 height = 0;
    friend bool operator==(const AfSize&, const AfSize&) = default;
};

// Image depths: bits per channel in the low bits, the top bit marks a signed type.
inline constexpr MUInt32 AF_DEPTH_SIGN = 0x80000000u;
inline constexpr MUInt32 AF_DEPTH_8U = 8;
inline constexpr MUInt32 AF_DEPTH_8S = AF_DEPTH_SIGN | 8;
inline constexpr MUInt32 AF_DEPTH_16U = 16;  // understood by images, has no matrix view
inline constexpr MUInt32 AF_DEPTH_16S = AF_DEPTH_SIGN | 16;
inline constexpr MUInt32 AF_DEPTH_32S = AF_DEPTH_SIGN | 32;
inline constexpr MUInt32 AF_DEPTH_32F = 32;
inline constexpr MUInt32 AF_DEPTH_64F = 64;

// Matrix element types: depth code in bits 0-2, channels - 1 in bits 3-4.
inline constexpr MInt32 AF_8U = 0;
inline constexpr MInt32 AF_8S = 1;
inline constexpr MInt32 AF_16S = 2;
inline constexpr MInt32 AF_32S = 3;
inline constexpr MInt32 AF_32F = 4;
inline constexpr MInt32 AF_64F = 5;
inline constexpr MInt32 AF_8BYTE = 6;       // an opaque 8-byte element
inline constexpr MInt32 AF_DEPTH_NONE = 7;  // invalid
constexpr MInt32 AF_MAKETYPE(MInt32 depthCode, MInt32 channels) { return (depthCode & 7) + ((channels - 1) << 3); }
constexpr MInt32 AF_MAT_DEPTH(MInt32 type) { return type & 7; }
constexpr MInt32 AF_MAT_CN(MInt32 type) { return ((type >> 3) & 3) + 1; }
inline constexpr MInt32 AF_8UC1 = AF_MAKETYPE(AF_8U, 1);
inline constexpr MInt32 AF_8UC3 = AF_MAKETYPE(AF_8U, 3);
inline constexpr MInt32 AF_16SC1 = AF_MAKETYPE(AF_16S, 1);
inline constexpr MInt32 AF_32SC1 = AF_MAKETYPE(AF_32S, 1);
inline constexpr MInt32 AF_32FC1 = AF_MAKETYPE(AF_32F, 1);
inline constexpr MInt32 AF_64FC1 = AF_MAKETYPE(AF_64F, 1);

// Bytes of one element of a 5-bit type code (channel size x channels; 0 for depth code 7).
MInt32 afElemSize(MInt32 type);
// Depth code of an image depth (8 -> AF_8U, 0x80000010 -> AF_16S, 32 -> AF_32F, ...), or -1 when
// the depth has no matrix view (16-bit unsigned, anything unknown).
MInt32 afDepthToType(MUInt32 depth);
