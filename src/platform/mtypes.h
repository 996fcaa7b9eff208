// Basic types shared by every engine library and the facade.
//
// The engines keep the fixed-width integer names of their interfaces; on this 64-bit build
// handles and stored addresses are pointer-sized, everything else keeps its stated width.
#pragma once

#include <cstddef>
#include <cstdint>

using MInt8 = std::int8_t;
using MUInt8 = std::uint8_t;
using MInt16 = std::int16_t;
using MUInt16 = std::uint16_t;
using MInt32 = std::int32_t;
using MUInt32 = std::uint32_t;
using MInt64 = std::int64_t;
using MUInt64 = std::uint64_t;

using MByte = std::uint8_t;
using MWord = std::uint16_t;
using MDWord = std::uint32_t;
using MLong = std::int32_t;
using MBool = std::int32_t;
using MFloat = float;
using MDouble = double;
using MVoid = void;
using MPVoid = void*;
using MHandle = void*;  // opaque; a memory pool is the address of its first block header
using MRESULT = std::int32_t;

constexpr MBool MTrue = 1;
constexpr MBool MFalse = 0;

// The engines' rectangle: pixels of the photo, y growing downwards.
struct MRECT {
    MInt32 left = 0;
    MInt32 top = 0;
    MInt32 right = 0;
    MInt32 bottom = 0;
    friend bool operator==(const MRECT&, const MRECT&) = default;
};

// The engines' point: pixels of the photo, y growing downwards.
struct MPOINT {
    MInt32 x = 0;
    MInt32 y = 0;
    friend bool operator==(const MPOINT&, const MPOINT&) = default;
};

// The facade's and user interface's names for the same records.
using RECT = MRECT;
using POINT = MPOINT;
using SRect32 = MRECT;
