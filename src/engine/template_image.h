// Scrambled template images: the files beside a template's description that hold its masks or
// its colour picture.
//
// A stored file is the magic "Kor" followed by the scrambled body. The plain body is a PNG or JPEG
// file; scrambling swaps the two bytes of each of its first min(n / 2, 100) 16-bit words and then
// XORs every byte with kTemplateKey. Images are decoded in memory; nothing is written to disk.
#pragma once

#include "platform/mtypes.h"

#include <cstdint>
#include <span>
#include <vector>

inline constexpr MByte kTemplateKey = 0xA7;
inline constexpr char kTemplateMagic[3] = {'K', 'o', 'r'};
// Template images are small artwork; anything larger is refused before any allocation.
inline constexpr MInt32 kMaxTemplateSide = 4096;

// The stored form of a plain body: magic, then the scrambled bytes.
std::vector<std::uint8_t> ScrambleTemplate(std::span<const std::uint8_t> plain);
// The plain body of a stored file; false for a file without the magic.
bool UnscrambleTemplate(std::span<const std::uint8_t> stored, std::vector<std::uint8_t>& plain);

// A decoded template image: gray rows (bits 8) or B G R rows (bits 24), each row padded to a
// multiple of 4 bytes, in a buffer from MMemAlloc(mem, ...) that the caller frees with MMemFree.
struct DecodedTemplate {
    MByte* pixels = nullptr;
    MInt32 width = 0;
    MInt32 height = 0;
    MInt32 bits = 0;
};

// Decodes a PNG (gray of up to 8 bits, 8-bit RGB or RGBA, palette; alpha is dropped) or a JPEG (gray or
// colour). Gray files give 8 bits, colour files 24. Returns false with `out` zeroed for any other
// file, a side above kMaxTemplateSide, a corrupt stream or a failed allocation.
bool DecodeTemplateImage(MHandle mem, std::span<const std::uint8_t> file, DecodedTemplate& out);

// Encodes gray (bits 8) or B G R (bits 24) rows of `pitch` bytes as a PNG or as a JPEG of the
// given quality (1..100); empty on failure or a size outside 1..kMaxTemplateSide. The resource
// generator writes template images and thumbnails with these.
std::vector<std::uint8_t> EncodeTemplatePng(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch, MInt32 bits);
std::vector<std::uint8_t> EncodeTemplateJpeg(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch, MInt32 bits,
                                             int quality);

// Loads a scrambled template image file. Returns 0 with the pixels (from MMemAlloc(mem, ...)),
// size and depth; or -1, every output zeroed, when the file cannot be read, lacks the magic or
// does not decode. Null outputs are refused with -1.
MInt32 LoadBmp(MHandle mem, const char* path, MByte** buffer, MInt32* width, MInt32* height, MInt32* bits);

// Writes `height` rows (negative: rows upward from `pixels`) of `width` pixels of
// `bytesPerPixel` bytes (1, 2, 3 or 4) as a Windows BMP, bottom row first. Returns 0, 1001 when
// the file cannot be created or written, or 1002 for a bad argument.
MInt32 SaveBmp(const MByte* pixels, MInt32 rowStep, MInt32 width, MInt32 height, MInt32 bytesPerPixel,
               const char* path);
