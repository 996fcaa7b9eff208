// Writing a finished photo to the user's disk: JPEG (quality 92 by default) or TIFF (8-bit RGB,
// LZW). The file is written through a temporary file in the same folder and renamed over the
// target, so a failed write leaves whatever was there untouched; a replaced file keeps its mode.
#pragma once

#include "engine/photo_decoder.h"
#include "engine/rgba_image.h"

#include <cstdint>
#include <filesystem>
#include <vector>

enum class PhotoFileFormat { Jpeg = 0, Tiff = 1 };

inline constexpr int kPhotoJpegQuality = 92;

// The pixel layouts the JPEG writer takes: gray bytes, B G R triples, R G B x quads (x ignored).
enum class JpegRows { Gray, Bgr, Rgbx };

// The one JPEG writer: `height` rows of `width` pixels, `pitch` bytes apart, at `quality`
// (clamped to 1..100). With `metadata`, its EXIF block (written as it stands) and ICC profile go
// into the file; a profile larger than a JPEG holds (16,707,345 bytes) is left out, with a line in
// the log. Empty on failure. Callers check sizes first.
std::vector<std::uint8_t> EncodeJpegRows(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch, JpegRows layout,
                                         int quality, const PhotoMetadata* metadata = nullptr);

// The encoded file of an opaque RGBA image (alpha ignored); empty for an empty image or when the
// encoder fails. With `source`, the metadata of the photo the image was made from goes along,
// its EXIF made right for the image (ExifForSavedPhoto).
std::vector<std::uint8_t> EncodePhotoJpeg(const RgbaImage& image, int quality = kPhotoJpegQuality,
                                          const PhotoMetadata* source = nullptr);
std::vector<std::uint8_t> EncodePhotoTiff(const RgbaImage& image, const PhotoMetadata* source = nullptr);

// Encodes and writes `image` to `path`, with the source photo's metadata when given. False, with
// the old file untouched, on any failure.
bool WritePhotoFile(const RgbaImage& image, const std::filesystem::path& path, PhotoFileFormat format,
                    const PhotoMetadata* source = nullptr);
