// Whole-image operations on InteriorImage records: create, release, plane view, offset, copy,
// fill, pixel access, alignment, resize, and the plane arithmetic the pyramids and effects use.
//
// Plane operations (ImgZoom plane form, ImgThresh, ImgTune, ImgMulti, ImgAdd, ImgSubtract) take a
// pointer to the first sample and a byte pitch per plane; width and height count samples; source
// and destination may be the same plane. Sample kinds are those of imagekit/types.h. No operation
// checks coordinates against the image: callers keep positions and sizes inside it.
#pragma once

#include "imagekit/types.h"

// Fills width, height and format and allocates one buffer that holds every plane (single-buffer
// form, pitch[0] = JMemLength of the first plane's row). The caller owns the buffer and frees it
// with ImgRelease on the same handle. Returns kIkOk; kIkErrFormat for a layout the toolkit does
// not know (nothing allocated); kIkErrMemory when the allocation fails or the size is negative,
// zero or beyond what can be addressed (`data` is then null).
MRESULT ImgCreate(MHandle mem, InteriorImage* img, MUInt32 format, MInt32 width, MInt32 height);

// Frees `data` (when set) through `mem` and nulls it. Records made by ImgOffset or copied from
// another record own nothing and must not be released.
MVoid ImgRelease(MHandle mem, InteriorImage* img);

// Brings a planar single-buffer record into plane form (plane pointers and pitches derived from
// `data` and pitch[0]). Does nothing for packed formats or records already in plane form.
// Returns kIkOk, or kIkErrFormat for a planar layout it does not know.
MRESULT ImgChunky2Plannar(InteriorImage* img);

// Moves the record's pointers so that pixel (x, y) becomes its first pixel; chroma planes move by
// their subsampled offsets. A planar record comes back in plane form. Returns kIkOk.
MRESULT ImgOffset(InteriorImage* img, MInt32 x, MInt32 y);

// Copies every plane of `src` into `dst`, over the smaller of the two sizes. Returns kIkOk (also
// when both are the same record) or kIkErrFormat when the formats differ or are not known.
MRESULT ImgCpy(const InteriorImage* src, InteriorImage* dst);

// Fills every plane with `value`, whole pitches included. Returns kIkOk.
MRESULT ImgSet(InteriorImage* img, MUInt8 value);

// One pixel as 0x00AABBCC: YUV layouts give Y, U, V; three-byte packed layouts their bytes in
// memory order; RGB565 red, green, blue scaled to 8 bits. 0 for a format it does not know and for
// a pixel outside the image (ImgSetPixel then writes nothing).
// In planar subsampled layouts the last row (column) of an odd-sized image shares the last chroma
// row (column); an odd last pixel of a packed pair layout keeps its chroma in the row padding.
MUInt32 ImgGetPixel(const InteriorImage* img, MInt32 x, MInt32 y);
// Writes A, B and C where ImgGetPixel reads them (gray: A only). Unknown formats: nothing.
MVoid ImgSetPixel(InteriorImage* img, MInt32 x, MInt32 y, MUInt32 pixel);

// `value` rounded up to the format's horizontal pixel grouping (4 for 0x00000013 and planar
// formats, 8 for Y8C44, 2 otherwise); 0 for a negative value.
MInt32 ImgAlign(MUInt32 format, MInt32 value);

// Nearest-neighbour resize with 16.16 steps; equal sizes copy. Plane form: 8-bit samples. Record
// form: the single-buffer view of both records, (format & 15) bytes a pixel; returns kIkOk.
MVoid ImgZoom(const MUInt8* src, MInt32 srcPitch, MInt32 srcWidth, MInt32 srcHeight, MUInt8* dst,
              MInt32 dstPitch, MInt32 dstWidth, MInt32 dstHeight);
MRESULT ImgZoom(const InteriorImage* src, InteriorImage* dst);

// Thresholds 8-bit samples v against t. Mode 1: v > t ? 0 : 255; 2: v > t ? v : 0; 3: v > t ? 0 : v;
// 4: v > t ? 255 : v; 5: v > t ? v : 255; any other: v > t ? 255 : 0. Returns kIkOk.
MRESULT ImgThresh(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 width,
                  MInt32 height, MInt32 t, MInt32 mode);

// out = ((v + offset) * gain) >> 8, clamped to 0..255 (kinds 0x10, 0x10) or saturated to
// -128..127 (kinds 0x110, 0x110); equal kinds with offset 0 and gain 256 copy; other kind pairs
// write nothing. No rounding term. Returns kIkOk.
MRESULT ImgTune(const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                MUInt32 dstKind, MInt32 width, MInt32 height, MInt32 offset, MInt32 gain);

// out = (v * gain + 128) >> 8 on unsigned (0x10, clamped) or signed (0x110, saturated) samples;
// gain 256 writes nothing. Returns kIkOk, or kIkErrKind when the kinds differ or are other kinds.
MRESULT ImgMulti(const MUInt8* src, MInt32 srcPitch, MUInt32 srcKind, MUInt8* dst, MInt32 dstPitch,
                 MUInt32 dstKind, MInt32 width, MInt32 height, MInt32 gain);

// dst = a + b, a unsigned 8-bit, b signed 8-bit, clamped to 0..255. Needs aKind == dstKind,
// aKind & 0xFF0 == 0x10 and bKind & 0xFF0 == 0x110, else kIkErrKind (nothing written).
MRESULT ImgAdd(const MUInt8* a, MInt32 aPitch, MUInt32 aKind, const MUInt8* b, MInt32 bPitch,
               MUInt32 bKind, MUInt8* dst, MInt32 dstPitch, MUInt32 dstKind, MInt32 width,
               MInt32 height);

// dst = a - b (both unsigned 8-bit) saturated to -128..127 and stored as signed 8-bit. Needs
// aKind == bKind, aKind & 0xFF0 == 0x10 and dstKind & 0xFF0 == 0x110, else kIkErrKind.
MRESULT ImgSubtract(const MUInt8* a, MInt32 aPitch, MUInt32 aKind, const MUInt8* b, MInt32 bPitch,
                    MUInt32 bKind, MUInt8* dst, MInt32 dstPitch, MUInt32 dstKind, MInt32 width,
                    MInt32 height);
