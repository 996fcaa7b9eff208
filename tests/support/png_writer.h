// One PNG writer for the pictures tests and tools write for a person to look at, and a reader of
// the small RGB PNGs tests keep as inputs.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace lumelle::test {

// Writes `height` rows of `width` R G B pixels, rows packed, as an 8-bit PNG. False when the
// file cannot be written.
inline bool WriteRgbPng(const std::filesystem::path& file, const unsigned char* rgb, int width, int height) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<unsigned char*>(rgb + static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(width)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// The R G B pixels of a PNG, rows packed, with its size; empty when it cannot be read.
inline std::vector<unsigned char> ReadRgbPng(const std::filesystem::path& file, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return pixels;
}

}  // namespace lumelle::test
