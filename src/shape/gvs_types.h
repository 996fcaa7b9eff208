// Records shared by the shape searchers and their caller: the search image, the searcher handle,
// the search settings, the result codes, and the layout of the shape-model file "config.dat".
#pragma once

#include "platform/mtypes.h"

#include <cstddef>
#include <iterator>

// Search image, passed by pointer and only read. The facade passes packed YUYV (format 0x501,
// pitch twice the width); inside the library 0x701 is 8-bit gray and 0x201 is B, G, R bytes
// (see shape/gray_image.h for the codes).
struct GVS_IMAGE {
    MUInt32 format;
    MUInt8* data;   // first pixel row
    MInt32 width;   // pixels
    MInt32 height;  // pixels
    MInt32 pitch;   // bytes from one row to the next
};

// Opaque searcher, made by a create call and passed to the matching search and release calls.
using GVS_HANDLE = MVoid*;

// Points per searcher and pick-table levels.
inline constexpr MInt32 kGvsGlobalPoints = 95;
inline constexpr MInt32 kGvsEyePairPoints = 24;
inline constexpr MInt32 kGvsEyePoints = 12;
inline constexpr MInt32 kGvsMouthPoints = 20;
inline constexpr MInt32 kGvsLevels = 3;

// Search settings each searcher owns and a caller may override. Pick flags are level-major
// (level L, point k at L·points + k); a zero flag leaves the point out of the classifier search.
// Every create call zero-fills the whole record and sets only its own fields.
struct GVS_SEARCHPARAM {
    MInt32 runShapeModel;  // non-zero: constrain with the shape model after the classifier search
    MInt32 firstLevel;     // levels run from firstLevel down to lastLevel
    MInt32 lastLevel;
    MUInt8 searchRadius;   // base search radius, model-frame pixels
    MUInt8 modeCount;      // shape modes the constraint uses
    MUInt8 picks[kGvsLevels * kGvsGlobalPoints];
    MUInt8 eyePairPicks[kGvsLevels * kGvsEyePairPoints];
    MUInt8 leftEyePicks[kGvsLevels * kGvsEyePoints];
    MUInt8 rightEyePicks[kGvsLevels * kGvsEyePoints];
    MUInt8 mouthPicks[kGvsLevels * kGvsMouthPoints];
};

// Result codes of the search calls.
inline constexpr MInt32 GVS_OK = 0;
inline constexpr MInt32 GVS_ERR_MEMORY = 2;    // a working image or buffer cannot be allocated
inline constexpr MInt32 GVS_ERR_ARGUMENT = 3;  // null handle or null points array
inline constexpr MInt32 GVS_ERR_IMAGE = 4;     // the zoomed crop cannot be converted to gray

// "config.dat": look-up-table bins of the searchers' weak classifiers. A block of 3200 bytes
// holds the 50 weak classifiers of one point, 64 bytes each (32 signed 16-bit little-endian
// bins). Byte offsets of the sections and their sizes as read:
struct GvsModelSection {
    std::size_t offset;
    std::size_t bytes;
};
inline constexpr std::size_t kGvsWeakBinBytes = 64;
inline constexpr std::size_t kGvsPointBlockBytes = 3200;
inline constexpr GvsModelSection kGvsSectionGlobal{0, 95 * 3200};
inline constexpr GvsModelSection kGvsSectionClosedMouth{628480, 20 * 3200};
inline constexpr GvsModelSection kGvsSectionLeftEye{473600, 22 * 3200};
inline constexpr GvsModelSection kGvsSectionRightEye{544000, 22 * 3200};
inline constexpr GvsModelSection kGvsSectionMouthState{614400, 220 * 64};
inline constexpr GvsModelSection kGvsSectionOpenMouth{692480, 60 * 3200};
inline constexpr GvsModelSection kGvsSectionOpenMouthLeft{884480, 60 * 3200};
inline constexpr GvsModelSection kGvsSectionOpenMouthRight{1076480, 60 * 3200};
// Smallest valid file: the end of the last section. Bytes 304000..458879 and 458880..473599
// belong to no searcher; the closed mouth fills the 64000 bytes between the mouth state and the
// open mouth exactly.
inline constexpr std::size_t kGvsModelFileMinBytes = 1268480;

// Sections in file order, for the layout checks below and for the tool that writes the file.
inline constexpr GvsModelSection kGvsSectionsInFileOrder[] = {
    kGvsSectionGlobal,     kGvsSectionLeftEye,      kGvsSectionRightEye,      kGvsSectionMouthState,
    kGvsSectionClosedMouth, kGvsSectionOpenMouth, kGvsSectionOpenMouthLeft, kGvsSectionOpenMouthRight};

constexpr bool gvsSectionsDisjoint() {
    for (std::size_t i = 1; i < std::size(kGvsSectionsInFileOrder); ++i) {
        const GvsModelSection& before = kGvsSectionsInFileOrder[i - 1];
        if (before.offset + before.bytes > kGvsSectionsInFileOrder[i].offset) return false;
    }
    return true;
}
static_assert(gvsSectionsDisjoint(), "two searchers would read the same bytes of the model file");
static_assert(kGvsSectionOpenMouthRight.offset + kGvsSectionOpenMouthRight.bytes == kGvsModelFileMinBytes);
