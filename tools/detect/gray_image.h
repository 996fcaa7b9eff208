// Plain 8-bit images for the offline tools, and the photo readers they use (JPEG and PNG through
// libjpeg and libpng).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumelle::tools {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows of `width` bytes
    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    std::uint8_t& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows of 3 × `width` bytes, R G B
};

// Reads a JPEG or PNG file (chosen by its first bytes) into RGB. Gray and palette files are
// expanded, alpha is dropped. Returns false with a message for unreadable or corrupt files and
// for images above 64 megapixels.
bool read_rgb(const std::string& path, RgbImage& out, std::string& error);

// Writes a baseline JPEG of quality 1..100. Returns false when the file cannot be written.
bool write_jpeg(const std::string& path, const RgbImage& image, int quality);

// Writes an 8-bit RGB PNG. Returns false when the file cannot be written.
bool write_png(const std::string& path, const RgbImage& image);

// JPEG artefacts for training samples: `height` rows of `width` gray bytes, `pitch` bytes apart,
// encoded at `quality` (1..100) by the engine's JPEG writer and decoded back in place by its photo
// decoder. False, with the pixels unchanged, when either step fails.
bool jpeg_round_trip(std::uint8_t* pixels, int width, int height, std::ptrdiff_t pitch, int quality);
inline bool jpeg_round_trip(GrayImage& image, int quality) {
    return jpeg_round_trip(image.pixels.data(), image.width, image.height, image.width, quality);
}

// Luma with the BT.601 weights in fixed point (the detector's gray is the luma plane).
GrayImage to_gray(const RgbImage& rgb);

// Four-corner integral images of an 8-bit image in 64-bit: (height + 1) × (width + 1) entries.
struct Integrals {
    int width = 0;
    int height = 0;
    std::vector<std::int64_t> sum;
    std::vector<std::int64_t> sq;
    std::int64_t rect(const std::vector<std::int64_t>& t, int x, int y, int w, int h) const {
        const std::size_t p = std::size_t(width) + 1;
        return t[std::size_t(y + h) * p + std::size_t(x + w)] - t[std::size_t(y) * p + std::size_t(x + w)] -
               t[std::size_t(y + h) * p + std::size_t(x)] + t[std::size_t(y) * p + std::size_t(x)];
    }
};
Integrals make_integrals(const GrayImage& g);

}  // namespace lumelle::tools
