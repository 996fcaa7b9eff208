// Every format code of the toolkit and the buffer size of a freshly created image, taken from the
// layout table rather than from the code under test.
#pragma once

#include "imagekit/types.h"

#include <cstddef>

inline constexpr MUInt32 kAllFormats[] = {
    kFmtGray,   kFmtPacked3, kFmtPacked3b, kFmtPacked3c, kFmtRGB888,  kFmtBGR888,   kFmtRGB565,
    kFmtYUYV,   kFmtUYVY,    kFmtY8C44,    kFmtY2C11,    kFmtY1VY0U,  kFmtYUV444P,  kFmtYUV444Pb,
    kFmtYUV422P, kFmtYUV422SP, kFmtI420,   kFmtNV12,     kFmtNV21};

inline int Align4(int n) { return (n + 3) & ~3; }

inline std::size_t ExpectedBytes(MUInt32 f, int w, int h) {
    switch (f) {
    case kFmtGray: return Align4(w) * h;
    case kFmtPacked3: case kFmtPacked3b: case kFmtPacked3c: case kFmtRGB888: case kFmtBGR888:
        return Align4(3 * w) * h;
    case kFmtRGB565: case kFmtYUYV: case kFmtUYVY: case kFmtY2C11: case kFmtY1VY0U: return Align4(2 * w) * h;
    case kFmtY8C44: return Align4(16 * ((w + 7) / 8)) * h;
    case kFmtYUV444P: case kFmtYUV444Pb: return 3 * Align4(w) * h;
    case kFmtYUV422P: return Align4(w) * h + 2 * Align4(w / 2) * h;
    case kFmtYUV422SP: return 2 * Align4(w) * h;
    case kFmtI420: return Align4(w) * h + 2 * Align4(w / 2) * (h / 2);
    case kFmtNV12: case kFmtNV21: return Align4(w) * h + Align4(w) * (h / 2);
    default: return 0;
    }
}

inline bool SubsampledX(MUInt32 f) { return (f & 0xE0000000u) != 0; }
inline bool SubsampledY(MUInt32 f) { return (f & 0xE0000000u) == 0x40000000u; }
