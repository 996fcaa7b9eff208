// The reshaping engine's own fixed-point maths and small image library.
//
// Conventions: Q15 (1.0 = 32768) for normalised coordinates, weights and strengths; Q30
// reciprocals (2^30 / x); positions in Q15 pixels. Products are taken in 64 bits, shifted
// arithmetically and truncated to 32 bits with wrap32 (two's complement, never undefined).
#pragma once

#include "detect/fixed.h"
#include "platform/mtypes.h"

#include <array>
#include <cstddef>

namespace lumelle::reshape {

using lumelle::detect::wrap32;

// (a * b) >> shift with a 64-bit product, truncated to 32 bits.
inline MInt32 mul_shift(MInt64 a, MInt64 b, int shift) { return wrap32((a * b) >> shift); }
inline MInt32 q15_mul(MInt64 a, MInt64 b) { return mul_shift(a, b, 15); }
// a * m / d with the product in 64 bits and the division truncating toward zero.
inline MInt32 mul_div(MInt64 a, MInt64 m, MInt64 d) { return wrap32(a * m / d); }
inline MInt32 floor_even(MInt32 v) { return static_cast<MInt32>(static_cast<MUInt32>(v) & ~1u); }
inline MInt32 ceil_even(MInt32 v) { return floor_even(wrap32(static_cast<MInt64>(v) + 1)); }

// Seeds of the reciprocal: floor(2^17 / (8 + i)).
inline constexpr std::array<MUInt32, 8> kRcpSeeds = [] {
    std::array<MUInt32, 8> t{};
    for (MUInt32 i = 0; i < 8; ++i) t[i] = (1u << 17) / (8 + i);
    return t;
}();

// round(2^18 / i) for i = 1..1023, entry 0 = 0: about 2^30 / (i * 4096).
inline constexpr std::array<MUInt32, 1024> kInverseTable = [] {
    std::array<MUInt32, 1024> t{};
    for (MUInt32 i = 1; i < 1024; ++i) t[i] = ((1u << 19) / i + 1) / 2;
    return t;
}();

// Border weights by distance d in whole pixels from a region edge:
// floor(2^24 / (d (d + 1) / 2 + 2.125)) - 513, computed exactly as floor(2^27 / (4 d (d + 1) + 17)).
inline constexpr std::array<MUInt32, 256> kWeightTable = [] {
    std::array<MUInt32, 256> t{};
    for (MUInt64 d = 0; d < 256; ++d) t[d] = static_cast<MUInt32>((1ull << 27) / (4 * d * (d + 1) + 17) - 513);
    return t;
}();

// About 2^30 / x with the sign of x: a seed from the three bits after the leading one, then two
// Newton steps without division. 0 gives 2147483647.
MInt32 IYG_Inverse(MInt32 x);
// About a * 2^15 / b. When b's top byte is neither all zeros nor all ones, both are first shifted
// right by 8 so that the product stays in range.
MInt32 IYG_Divide(MInt32 a, MInt32 b);
// floor(sqrt(N / 4)) for N = hi * 2^32 + lo (the lowest two bits of N take no part); 2147483647
// when hi is 2^30 or more.
MInt32 IYG_SQRT(MUInt32 hi, MUInt32 lo);
// Length of (x, y) rounded down to an even number: 2 * IYG_SQRT(x^2 + y^2).
MInt32 IYG_LENTH(MInt32 x, MInt32 y);

// Rotation by `angle` degrees about the origin in single precision: x' = floor(c x - s y),
// y' = floor(s x + c y). The image corners are rotated too: their minimum becomes the new origin
// (every point and rectangle is shifted by it, in Q15 when `q15` is set) and their extent the new
// size (written when the pointers are not null). A rectangle becomes the bounding box of its four
// rotated corners.
void iygRotateFaceFeatures(MInt32 width, MInt32 height, MRECT* rects, MInt32 nRects, MInt32 angle, MPOINT* points,
                           MInt32 nPoints, bool q15, MInt32* outWidth, MInt32* outHeight);

// Single-precision mapping between the image and the roll-normalised frame of a face turned by
// `angle` degrees (the frame is the image turned by -angle). Back() turns frame positions into
// the image, with the turned frame centred on the image, and sets negative results to 0; Into()
// is its inverse.
struct IygRotationF {
    float c = 1, s = 0;    // cos and sin of +angle
    float ox = 0, oy = 0;  // image = R(+angle) * frame - (ox, oy)
    IygRotationF() = default;
    IygRotationF(MInt32 angle, MInt32 frameWidth, MInt32 frameHeight, MInt32 imageWidth, MInt32 imageHeight);
    void Into(float x, float y, float& fx, float& fy) const;
    void Back(float fx, float fy, float& x, float& y) const;
    void BackUnclamped(float fx, float fy, float& x, float& y) const;
};
void iygRotateFaceFeaturesF(const IygRotationF& rot, const float* xy, MInt32 n, float* out);
void iygRotatePointsBackF(const IygRotationF& rot, const float* xy, MInt32 n, float* out);

// Corners of the frame rectangle (left, top, right, bottom) turned back into the image: (L, T),
// (R, T), (R, B), (L, B) rotated by +angle and shifted so that the turned frame is centred on the
// image, rounded to whole pixels.
void iygRotateRectToImage(const MRECT& r, MInt32 angle, MInt32 frameWidth, MInt32 frameHeight, MInt32 imageWidth,
                          MInt32 imageHeight, MPOINT corners[4]);
// The same for single points.
void iygRotatePointsToImage(MPOINT* points, MInt32 n, MInt32 angle, MInt32 frameWidth, MInt32 frameHeight,
                            MInt32 imageWidth, MInt32 imageHeight);

// Minimum and maximum x and y of n points, as (left, top, right, bottom).
void asfPolyBBox(const MPOINT* points, MInt32 n, MRECT* box);
// Fills the polygon into an 8-bit mask: on each row of `box` from its top while below its bottom,
// the crossings of the edges that straddle the row (one end above, the other not) are sorted and
// taken in pairs; mask bytes from a pair's left end up to one before its right end, clipped to
// the box, that are below `limit` become `value`. `work` holds n words. Returns 0.
MInt32 asfPolyFill(MByte* mask, MInt32 pitch, const MRECT& box, const MPOINT* points, MInt32 n, MInt32* work,
                   MInt32 value, MInt32 limit);

// table[i + 128] = clamp((int)(i (gain + 100) / 100 + offset + 128 + 0.5)) for i = -128..127.
void CalcLightTable(MInt32 offset, MInt32 gain, MByte table[256]);

// Box blur with the given reach on each side; border pixels are divided by the number of pixels
// the window actually covers. Format 1: three bytes per pixel; 3 and 4: 4:2:2 pairs (the chroma
// window is half as wide, in pairs); anything else: one byte per pixel. `src` may be `dst`.
// Returns 1, or 0 for null images, sizes below 1, negative reaches, a zero horizontal or vertical
// reach sum, or no memory (the destination is then unchanged).
MInt32 adlBoxBlurA(MHandle hMem, const MByte* src, MInt32 width, MInt32 height, MInt32 pitch, MInt32 format, MByte* dst,
                   MInt32 left, MInt32 top, MInt32 right, MInt32 bottom);
// Three box passes of radius r, r = (size + 1) >> 1 for even size and size >> 1 for odd size.
// Returns 1; 0 for null images, a kernel 2 r + 1 wider than the image, or no memory. Size 0 or 1
// copies pitch * height bytes (unless src is dst) and returns 1.
MInt32 adlGaussianBlurA(MHandle hMem, const MByte* src, MInt32 width, MInt32 height, MInt32 pitch, MInt32 format,
                        MByte* dst, MInt32 size);
// The radius adlGaussianBlurA uses for `size` (0 for sizes 0 and 1).
MInt32 GaussianRadius(MInt32 size);

}  // namespace lumelle::reshape
