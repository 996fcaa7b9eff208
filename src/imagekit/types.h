// Records, format codes, sample kinds and result codes shared by every part of the image toolkit.
//
// The toolkit is the image library under the skin effects. It works on `InteriorImage` records
// (one pixel layout per format code), on blocks of samples with borders (`Block`, `ExtBlock`,
// `ChunkBlock`), on block pyramids (`PyramidBlock`, `ImagePyramidBlock`) and on 8-bit weight
// masks (`MASK`). Every record is plain data: the caller owns the record, and the pixels belong to
// whoever allocated them (see each operation).
#pragma once

#include "platform/mtypes.h"

#include <cstdint>

// ---- Result codes -----------------------------------------------------------------------------
inline constexpr MRESULT kIkOk = 0;
inline constexpr MRESULT kIkErrFormat = -101;      // format not supported, or formats differ
inline constexpr MRESULT kIkErrSize = -102;        // sizes differ
inline constexpr MRESULT kIkErrMemory = -201;      // the memory manager could not allocate
inline constexpr MRESULT kIkErrKind = -701;        // sample kinds do not fit the operation
inline constexpr MRESULT kIkErrFilter = -801;      // filter kind not supported
inline constexpr MRESULT kIkErrNoSeeds = -1001;    // no colour seeds found

// ---- Format codes -----------------------------------------------------------------------------
// Bits 0-3 channel count, 4-7 bytes per sample, 20-23 sample order, 24-27 sub-family, bit 28
// planar, bits 29-31 chroma class (0 full, 1 half width, 2 half width and height). The layout is
// decided by the family (code & 0xEF000000), the planar bit and the channel count.
inline constexpr MUInt32 kFmtGray = 0x10000011;        // one 8-bit plane (gray, mask, luma)
inline constexpr MUInt32 kFmtPacked3 = 0x00000013;     // three bytes a pixel (treated as RGB888)
inline constexpr MUInt32 kFmtPacked3b = 0x00200013;
inline constexpr MUInt32 kFmtPacked3c = 0x00600013;
inline constexpr MUInt32 kFmtRGB888 = 0x00400013;
inline constexpr MUInt32 kFmtBGR888 = 0x00500013;
inline constexpr MUInt32 kFmtRGB565 = 0x01400013;      // 16-bit word: R 11-15, G 5-10, B 0-4
inline constexpr MUInt32 kFmtYUYV = 0x20000013;        // Y0 U Y1 V
inline constexpr MUInt32 kFmtUYVY = 0x21000013;        // U Y0 V Y1
inline constexpr MUInt32 kFmtY8C44 = 0x22000013;       // 8 Y, 4 U, 4 V per group of 8 pixels;
                                                       // rows hold whole groups
inline constexpr MUInt32 kFmtY2C11 = 0x23000013;       // Y0 Y1 U V
inline constexpr MUInt32 kFmtY1VY0U = 0x24000013;      // Y1 V Y0 U
inline constexpr MUInt32 kFmtYUV444P = 0x10000013;     // planes Y, U, V at full size
inline constexpr MUInt32 kFmtYUV444Pb = 0x10200013;
inline constexpr MUInt32 kFmtYUV422P = 0x30000013;     // planes Y, U (w/2 x h), V (w/2 x h)
inline constexpr MUInt32 kFmtYUV422SP = 0x35000013;    // plane Y, plane of interleaved U V (w x h)
inline constexpr MUInt32 kFmtI420 = 0x50000013;        // planes Y, U (w/2 x h/2), V (w/2 x h/2)
inline constexpr MUInt32 kFmtNV12 = 0x51000013;        // plane Y, plane of U V pairs (w x h/2)
inline constexpr MUInt32 kFmtNV21 = 0x52800013;        // plane Y, plane of V U pairs (w x h/2)

inline constexpr MUInt32 kFmtPlanarBit = 0x10000000;

constexpr MUInt32 FmtFamily(MUInt32 f) { return f & 0xEF000000u; }
constexpr MUInt32 FmtChromaClass(MUInt32 f) { return f & 0xE0000000u; }
constexpr bool FmtPlanar(MUInt32 f) { return (f & kFmtPlanarBit) != 0; }
constexpr MInt32 FmtChannels(MUInt32 f) { return static_cast<MInt32>(f & 15u); }
constexpr MInt32 FmtBytes(MUInt32 f) { return static_cast<MInt32>((f >> 4) & 15u); }

// ---- Sample kinds -----------------------------------------------------------------------------
// Bits 4-7 bytes per sample, bit 8 signed, bits 12-15 high bits the values leave clear.
inline constexpr MUInt32 kKindU8 = 0x10;
inline constexpr MUInt32 kKindS8 = 0x110;     // signed 8-bit: pyramid detail
inline constexpr MUInt32 kKindU16 = 0x20;
inline constexpr MUInt32 kKindU16x14 = 0x2020;  // 16-bit samples holding 14-bit values

constexpr MInt32 KindBytes(MUInt32 kind) { return static_cast<MInt32>((kind >> 4) & 15u); }

// ---- Interior image ---------------------------------------------------------------------------
// Two forms. Single-buffer form: plane[0] is null, `data` points at one buffer that holds every
// plane one after the other, pitch[0] is the pitch of the first plane. Plane form: plane[0] is
// non-null and every plane has its own pointer and pitch. Packed layouts always use the
// single-buffer form. Pitches count samples (bytes, for every format in use).
//
// On this 64-bit build the pointer and the second pitch no longer share a word: turning a record
// into plane form leaves `data` as it was, so a record made by ImgCreate can still be released
// after ImgChunky2Plannar.
struct InteriorImage {
    MInt32 width = 0;
    MInt32 height = 0;
    MUInt32 format = 0;
    MInt32 pitch[4] = {0, 0, 0, 0};
    MUInt8* data = nullptr;
    MUInt8* plane[4] = {nullptr, nullptr, nullptr, nullptr};
};

// ---- Blocks -----------------------------------------------------------------------------------
// Border widths of a block: left, top, right, bottom.
struct ExtRect {
    MInt32 left = 0;
    MInt32 top = 0;
    MInt32 right = 0;
    MInt32 bottom = 0;
    friend bool operator==(const ExtRect&, const ExtRect&) = default;
};

// A rectangle of samples. `pitch` counts samples of `kind`.
struct Block {
    MUInt8* data = nullptr;
    MUInt32 kind = 0;
    MInt32 width = 0;
    MInt32 height = 0;
    MInt32 pitch = 0;
};

// A block with borders; width and height include them. The valid area is
// [left, width - right) x [top, height - bottom).
struct ExtBlock : Block {
    ExtRect border;
};

// A bordered block that knows where its valid area lies in an image (at the block's scale).
// Block column c lies over image column posX - border.left + c (the footprint origin plus c).
struct ChunkBlock : ExtBlock {
    MInt32 posX = 0;
    MInt32 posY = 0;
    MInt32 imageWidth = 0;
    MInt32 imageHeight = 0;
};

// ---- Pyramids ---------------------------------------------------------------------------------
// One plane's pyramid: `levels` Gaussian blocks (level 0 finest) and levels - 1 detail blocks, in
// one allocation (`detail` points into it right behind the Gaussian records).
// PB_Create records the level-0 chunk size, the largest window the blocks can hold.
struct PyramidBlock {
    MInt32 levels = 0;
    ChunkBlock* gauss = nullptr;
    ChunkBlock* detail = nullptr;
    MInt32 chunkWidth = 0;
    MInt32 chunkHeight = 0;
};

// One pyramid per plane of an image, plane 0 (luma) first.
// IPB_Create records the image's format and size, so that a transfer from or to another image is
// refused rather than run over the wrong buffer.
struct ImagePyramidBlock {
    MInt32 planes = 0;
    PyramidBlock* pyramids = nullptr;
    MUInt32 format = 0;
    MInt32 imageWidth = 0;
    MInt32 imageHeight = 0;
};

// ---- Masks ------------------------------------------------------------------------------------
// An 8-bit weight mask. `rect` bounds the pixels that matter; right and bottom are exclusive.
struct MASK {
    MUInt8* data = nullptr;
    MInt32 pitch = 0;
    MInt32 width = 0;
    MInt32 height = 0;
    MRECT rect;
};
