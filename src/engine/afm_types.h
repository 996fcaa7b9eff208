// The makeup engine's records that the template reader fills and the facade hands to it.
#pragma once

#include "platform/mtypes.h"

// Format codes of template images.
inline constexpr MUInt32 AFM_FMT_GRAY1 = 0x11;  // 0x11..0x14: one to four 8-bit gray planes of one
inline constexpr MUInt32 AFM_FMT_GRAY4 = 0x14;  // size, one after the other in a single block
inline constexpr MUInt32 AFM_FMT_BGR24 = 0x33;  // one image of B G R bytes
inline constexpr MUInt32 AFM_FMT_YUYV = 0x23;   // the facade's packed YUYV working image

// An image: format code, size, up to four planes and their row pitches in bytes.
struct AFM_OFFSCREEN {
    MUInt32 u32PixelArrayFormat = 0;
    MInt32 i32Width = 0;
    MInt32 i32Height = 0;
    MByte* ppu8Plane[4] = {};
    MInt32 pi32Pitch[4] = {};
};

// A list of points in the template's pixels.
struct AFM_POINTS {
    MPOINT* pPoints = nullptr;
    MInt32 lPtNum = 0;
};

// A template: its image and the key points that anchor it to the face.
struct AFM_MODEL {
    AFM_OFFSCREEN image;
    AFM_POINTS keyPoints;
};

// Up to four colour values 0x00BBGGRR and their count.
struct COLOR_ARRAY {
    MUInt32 pcrBGRs[4];
    MInt32 lNum;
};
static_assert(sizeof(COLOR_ARRAY) == 20);

inline constexpr MInt32 kMaxColorCount = 4;  // the slots of a COLOR_ARRAY, and of the engine
inline constexpr MInt32 kMaxTemplatePlanes = 4;

// Row pitch of an 8-bit template plane: rows padded to whole 32-bit words (BGRPitch of
// engine/convert.h gives the 24-bit one).
constexpr MInt32 GrayPitch(MInt32 width) { return ((width * 8 + 31) >> 5) * 4; }

// One iris circle as iris detection finds it: centre and radius in photo pixels.
struct AFM_CIRCLE {
    MInt32 x = 0;
    MInt32 y = 0;
    MInt32 r = 0;
};
