// The key points of one face carried inside a JPEG file: an application-14 segment (FF EE)
// holding the seven characters "VAZOZIV" and a 412-byte record, placed right after the start of
// image, or right after an APP0 segment that follows it. The sample photos carry one; the
// key-point command writes one into a copy of the current photo.
//
// Segment: FF EE, big-endian length 421 (record + magic + the length field), "VAZOZIV" (no
// terminating zero), the record. Record, integers little-endian: size (412), the face rectangle
// (left, top, right, bottom), the 24 shown points (x, y each), 200 reserved zero bytes.
//
// Reader and writer work on the file's bytes and never decode the image.
#pragma once

#include "platform/mtypes.h"

#include <cstdint>
#include <cstdio>

inline constexpr char SEC_HEADER[] = "VAZOZIV";
inline constexpr std::size_t SEC_HEADER_STR_LEN = sizeof SEC_HEADER - 1;
inline constexpr std::size_t BUF_SIZE = 65533 - SEC_HEADER_STR_LEN;
inline constexpr MByte SOI[2] = {0xFF, 0xD8};
inline constexpr MByte APP0_Maker[2] = {0xFF, 0xE0};
inline constexpr MByte APP14_Maker[2] = {0xFF, 0xEE};
inline constexpr MUInt32 kInsertHeaderSize = 412;

struct _tagMyInsertHeader {
    MUInt32 size = kInsertHeaderSize;
    RECT face;
    POINT show[24];
    MByte reserved[200] = {};
};
static_assert(sizeof(_tagMyInsertHeader) == kInsertHeaderSize, "the record is stored byte for byte");

// Result codes of InsertFileOnJpg.
enum KeyPointResult : MInt32 {
    KPR_OK = 0,
    KPR_ERR_ARGUMENT = 1,  // a null path or record, or a record size other than 412
    KPR_ERR_READ = 2,      // the source cannot be read or is empty
    KPR_ERR_FORMAT = 3,    // the source is not a JPEG, or a segment before the image data is cut short
    KPR_ERR_WRITE = 4,     // the destination cannot be written; it is left as it was
};

// Writes a copy of the JPEG `srcPath` to `dstPath` (which may be the same file) with `record`
// in its own segment after SOI/APP0. Every earlier record segment (an FF EE segment starting
// with the magic, before the image data) is removed at its real place and length; no other byte
// changes. The copy is written to a temporary file beside the destination and renamed over it,
// so a failure leaves the destination untouched. Returns a KeyPointResult code.
MInt32 InsertFileOnJpg(const char* srcPath, const char* dstPath, const _tagMyInsertHeader* record);

// True when the JPEG `path` carries a record in its first FF EE segment: the record is then
// copied into `*record`. The caller sets record->size to 412 before the call; the stored size
// must be 412 as well. False (record untouched) for a null argument, another size, a missing or
// unreadable file, a file too short to hold a record, a non-JPEG, a file whose first FF EE
// segment is missing, carries another magic, is too short or runs past the end of the file.
bool GetInsertHead(const char* path, _tagMyInsertHeader* record);

// The segment walk of GetInsertHead on a file positioned right after SOI. On failure the file
// position is back where the walk began.
bool SkipInsertHead(std::FILE* file, _tagMyInsertHeader* record);

// True when the two 2-byte markers are equal.
bool IsEqualMaker(const MByte* a, const MByte* b);

// The file's size in bytes; 0 when its attributes cannot be read.
std::uint64_t GetFileSize(const char* path);
