// Gray and integral images of the shape searchers, laid out in caller buffers, the conversion of
// a caller's pixels to gray and the integral images that the window classifiers read.
//
// An image record is a header {width, height, rows} followed in the same buffer by `height` row
// pointers and then the pixels, rows one after another without padding. The make operations only
// lay the record out (they neither allocate nor clear pixels) and return the buffer as the record.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

struct ImageChar {
    MInt32 width;
    MInt32 height;
    MUInt8** rows;  // `height` pointers into the same buffer
};

// Integral images keep 32-bit sums; sums of squares may wrap past 2^31 on large patches, and
// every window difference is taken modulo 2^32, which gives the exact value for every window.
struct ImageInt {
    MInt32 width;
    MInt32 height;
    MInt32** rows;
};

// Pixel-format codes understood by Buff2Img.
inline constexpr MUInt32 kGvsFormatYUYV = 0x501;   // packed Y0 U Y1 V
inline constexpr MUInt32 kGvsFormatGray = 0x701;   // one byte a pixel
inline constexpr MUInt32 kGvsFormatBGR24 = 0x201;  // B, G, R bytes

// Bytes a buffer needs for a width x height record (0 for negative sizes or more
// than 2^30 pixels).
std::size_t ImageCharBuffSize(MInt32 width, MInt32 height);
std::size_t ImageIntBuffSize(MInt32 width, MInt32 height);
// Lay a record out over `buffer` (8-byte aligned, at least the size above) and return it; null
// for a null buffer or sizes that the size functions refuse.
ImageChar* makeImageChar_buff(MVoid* buffer, MInt32 width, MInt32 height);
ImageInt* makeImageInt_buff(MVoid* buffer, MInt32 width, MInt32 height);

// Fills `image` (same width and height) with gray from the caller's pixels. Returns 0, or 1 for
// a format other than the three codes above (the image is then unchanged).
//   YUYV: the Y bytes; rows are (2·width + 3) rounded down to a multiple of 4 bytes apart (not
//         `pitch`); an odd width writes exactly `width` pixels;
//   gray: `width` bytes a row, rows `pitch` bytes apart;
//   BGR24: (117·B + 601·G + 306·R) >> 10, rows `pitch` bytes apart.
MInt32 Buff2Img(const MUInt8* data, MUInt32 format, MInt32 width, MInt32 height, MInt32 pitch, ImageChar* image);

// Copy the gray rows out, one byte (Img2Buff) or three equal bytes B = G = R (Img2BGR24Buff) a
// pixel, rows `pitch` bytes apart. Return the number of rows written.
MInt32 Img2Buff(const ImageChar* image, MUInt8* buffer, MInt32 pitch);
MInt32 Img2BGR24Buff(const ImageChar* image, MUInt8* buffer, MInt32 pitch);

// Integral images of `image`: `sums` (and `squares`, optional) are one larger in both directions;
// cell (r + 1, c + 1) holds the sum (of squares) of the pixels with row <= r and column <= c, and
// row 0 and column 0 are zero. Both outputs are written whole, so their buffers may hold
// anything beforehand.
MVoid IntegImage(const ImageChar* image, ImageInt* sums, ImageInt* squares);

// The window's sum over an integral image: columns [x, x + w), rows [y, y + h), modulo 2^32.
inline MUInt32 IntegralWindow(const ImageInt* ii, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    const MInt32* top = ii->rows[y];
    const MInt32* bottom = ii->rows[y + h];
    return static_cast<MUInt32>(bottom[x + w]) - static_cast<MUInt32>(top[x + w]) -
           static_cast<MUInt32>(bottom[x]) + static_cast<MUInt32>(top[x]);
}
