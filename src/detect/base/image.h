// Detection base: image and matrix headers.
//
// An AfImage is an interleaved image (pixel pointer, width, height, depth, channels, row pitch);
// an AfMat is a matrix view (type word, step, data, rows, columns). Operations that take "an
// array" accept either and tell them apart by the first word: sizeTag == kAfImageTag for an
// image, 0x4242 in the high 16 bits for a matrix.
//
// Images come from one of two allocators, chosen by the last argument of afCreateImage and
// afCreateImageHeader: a memory-manager handle (header and pixels one afAlloc block; the eye
// centre locators and the smile detector), or an arena (header and pixels one arena piece; the
// face and feature detectors). afReleaseImage frees the first kind and leaves the second with
// its arena; both kinds may be passed to it.
#pragma once

#include "detect/base/alloc.h"
#include "detect/base/arena.h"
#include "detect/base/types.h"

#include <cstddef>

struct AfImage {
    MInt32 sizeTag = 0;    // kAfImageTag; how an array argument is recognised as an image
    MInt32 width = 0;      // pixels per row
    MInt32 height = 0;     // rows
    MUInt32 depth = 0;     // AF_DEPTH_*: bits per channel, top bit for signed types
    MInt32 channels = 0;   // interleaved channels per pixel
    MInt32 pitch = 0;      // bytes from one row to the next
    MUInt8* data = nullptr;  // first byte of row 0
};
inline constexpr MInt32 kAfImageTag = static_cast<MInt32>(sizeof(AfImage));

inline constexpr MInt32 AF_MAT_MAGIC = 0x42420000;
inline constexpr MInt32 AF_MAT_MAGIC_MASK = static_cast<MInt32>(0xFFFF0000u);
inline constexpr MInt32 AF_MAT_CONT_FLAG = 0x200;  // rows follow each other without gaps
inline constexpr MInt32 AF_MAT_TYPE_MASK = 31;
inline constexpr MInt32 AF_AUTOSTEP = 0x7FFFFFFF;  // afInitMatHeader: compute the step

struct AfMat {
    MInt32 type = 0;            // AF_MAT_MAGIC | continuous flag | 5-bit element type
    MInt32 step = 0;            // bytes per row; 0 for a one-row matrix
    MInt32* refcount = nullptr; // always null in the base
    MUInt8* data = nullptr;
    MInt32 rows = 0;
    MInt32 cols = 0;
};

// Row pitch of an image: the row's bits rounded up to whole 32-bit words, in bytes. -1 when
// width, channels or depth are negative/zero-bit or the pitch does not fit 31 bits.
MInt32 afImagePitch(MInt32 width, MUInt32 depth, MInt32 channels);

// A header followed by height x pitch bytes of pixels, in one block; pixels not cleared. Null
// when width or height is negative, channels below 1, the depth has no bits, the size overflows
// or exceeds kAfAllocLimit, or no memory is left. The C-heap form takes a null MHandle (or
// nullptr); the arena form takes the arena (a null arena means the C heap as well).
AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, MHandle mem);
AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                       AfMemManager* arena);
AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                       std::nullptr_t);

// A header over caller-owned pixels (the caller keeps them and may set another pitch), with
// the pitch computed as for afCreateImage. Null on the same bad arguments or no memory.
AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, MHandle mem);
AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, AfMemManager* arena);
AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, std::nullptr_t);

// Frees an image of afCreateImage (header and pixels) through afFree and sets *image to null;
// an arena image is left with its arena. A null address or pointer does nothing.
MVoid afReleaseImage(AfImage** image, MHandle mem);
// Frees a header of afCreateImageHeader; the caller's pixels are untouched. As afReleaseImage.
MVoid afReleaseImageHeader(AfImage** image, MHandle mem);

// Fills `mat` (rows x cols of `type` over `data`). `step` 0 or AF_AUTOSTEP means the minimum
// step (element size x cols); a one-row matrix always stores step 0 and is continuous; a given
// step is continuous when it equals the minimum. Returns mat, or null for a null mat, depth code
// 7, rows or cols below 1, or a given step below the minimum.
AfMat* afInitMatHeader(AfMat* mat, MInt32 rows, MInt32 cols, MInt32 type, MVoid* data,
                       MInt32 step);

// A new header (afAlloc on `mem`, free with afFree) without data; step is the minimum step
// rounded up to 4 (0 for one row); continuous when no rounding took place. Null for rows or
// cols below 1, an invalid type, an overflowing step, or no memory.
AfMat* afCreateMatHeader(MInt32 rows, MInt32 cols, MInt32 type, MHandle mem);

// Matrix view of an array. A matrix with data is returned itself; an image with pixels fills
// `header` (rows = height, cols = width, step = pitch) and returns it. Null for a null array or
// header, a matrix without data, an image without pixels, with a depth that has no matrix view
// (16-bit unsigned), channels outside 1..4, or an invalid size or pitch; anything else. When
// `coi` is given, 0 is stored there in every case.
AfMat* afGetMat(const MVoid* arr, AfMat* header, MInt32* coi = nullptr);

// (cols, rows) of a matrix, (width, height) of an image, (0, 0) for anything else.
AfSize afGetSize(const MVoid* arr);
