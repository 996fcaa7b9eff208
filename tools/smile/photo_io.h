// Photo reading and writing for the smile tools: JPEG and PNG through the system libraries,
// turned into 8-bit gray or 8-bit RGB rasters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smiletools {

struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 3 RGB
    std::vector<std::uint8_t> pixels;  // rows back to back, width * channels bytes each
};

// Reads a JPEG (by its signature) or a PNG; RGB photos stay RGB, gray ones gray. Returns false
// with a message in `error` when the file cannot be read.
bool read_photo(const std::string& path, Raster& out, std::string& error);

// Gray copy with the usual luma weights.
Raster to_gray(const Raster& in);

// Writes an 8-bit gray or RGB PNG.
bool write_png(const std::string& path, const Raster& img);

}  // namespace smiletools
