// Photo files made by the tests themselves: encoders over libjpeg, libpng and libtiff that
// write into memory, and small images with known pixels.
#pragma once

#include "platform/mtypes.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace fixtures {

using Bytes = std::vector<MByte>;

// Straight (not premultiplied) 8-bit pixels, `channels` bytes each, rows packed.
struct Pixels {
    MInt32 width = 0, height = 0, channels = 3;
    std::vector<MByte> data;
    Pixels() = default;
    Pixels(MInt32 w, MInt32 h, MInt32 c) : width(w), height(h), channels(c), data(std::size_t(w) * h * c) {}
    MByte* at(MInt32 x, MInt32 y) { return data.data() + (std::size_t(y) * width + x) * channels; }
    const MByte* at(MInt32 x, MInt32 y) const { return data.data() + (std::size_t(y) * width + x) * channels; }
};

// Random pixels from a fixed seed.
Pixels RandomPixels(MInt32 w, MInt32 h, MInt32 channels, std::uint32_t seed);
// Pixels constant over each 8 x 8 block (random block colours): JPEG at quality 100 without
// subsampling reproduces each block the same way wherever it sits.
Pixels BlockPixels(MInt32 w, MInt32 h, std::uint32_t seed);
// A smooth, detailed RGB picture (gradients and texture), like a photo to a JPEG encoder.
Pixels PhotoLikePixels(MInt32 w, MInt32 h);

// The stored image that orientation `o` turns into `upright` (the inverse of the EXIF mapping).
Pixels StoredForOrientation(const Pixels& upright, int o);

// An EXIF block (the APP1 payload, starting "Exif\0\0") whose first directory holds only the
// orientation tag with `value` (SHORT). The TIFF structure alone (no "Exif\0\0") when `bare`.
Bytes ExifWithOrientation(int value, bool bigEndian = false, bool bare = false);

struct JpegOptions {
    int quality = 90;
    bool subsample = true;     // 4:2:0, else 4:4:4
    bool progressive = false;
    bool cmyk = false;         // pixels are C M Y K as stored (Adobe: inverted inks)
    Bytes exif{};              // written as an APP1 segment when not empty
    Bytes icc{};               // an ICC profile, in APP2 segments, when not empty
};
// Gray pixels (1 channel) give a gray JPEG; 3 channels RGB; 4 channels with `cmyk` CMYK.
Bytes EncodeJpeg(const Pixels& p, const JpegOptions& options = {});

struct PngOptions {
    int bitDepth = 8;          // 16: each 8-bit sample v is written as v * 257
    bool interlace = false;
    bool palette = false;      // 3-channel pixels written through a palette
    Bytes exif{};              // eXIf chunk (bare TIFF structure) when not empty
    Bytes icc{};               // iCCP chunk when not empty
};
// 1 channel gray, 2 gray + alpha, 3 RGB, 4 RGBA.
Bytes EncodePng(const Pixels& p, const PngOptions& options = {});

struct TiffOptions {
    int bitsPerSample = 8;     // 16: each sample v written as v * 257
    int orientation = 0;       // 0: no tag
    int compression = 1;       // COMPRESSION_NONE
    bool unassociatedAlpha = true;  // for 4-channel pixels
    bool tiled = false;
};
// 1 channel gray, 3 RGB, 4 RGBA.
Bytes EncodeTiff(const Pixels& p, const TiffOptions& options = {});

// Overwrites the value of the orientation tag in the first directory of a little-endian TIFF.
void PatchTiffOrientation(Bytes& tiff, int value);

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace fixtures
