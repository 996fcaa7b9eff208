/*
 * Reads JPEG and PNG photos into Raster buffers through libjpeg and libpng, makes gray copies and
 * writes PNGs. Both libraries report fatal errors through a longjmp back to a setjmp point in the
 * reader or writer, which destroys the library state and returns false. The File handle closes the
 * stream on every return path. read_photo picks the decoder from the first two bytes and replaces
 * its output only after a successful decode.
 */
#include "photo_io.h"

#include <cstdio>
#include <csetjmp>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace smiletools {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { if (f != nullptr) std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// mgr must stay the first member. libjpeg keeps a pointer to it in info->err, and jpeg_fail casts
// that pointer back to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's error_exit handler with a jump back to the setjmp point in read_jpeg.
void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

bool read_jpeg(std::FILE* f, Raster& out, std::string& error) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // setjmp has to run before any libjpeg call that can fail. An error lands here with info
    // possibly half-built, and jpeg_destroy_decompress releases it.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        error = "corrupt JPEG";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // One-component JPEGs decode as gray and all others are requested as RGB, so channels comes
    // out as 1 or 3.
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.channels = info.output_components;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * out.channels, 0);
    while (info.output_scanline < info.output_height) {
        // Each scanline is decoded straight into its own row of out.pixels.
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * out.channels;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool read_png(std::FILE* f, Raster& out, std::string& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "no memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "corrupt PNG";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These calls turn 16-bit samples into 8-bit ones, drop alpha, expand palettes to RGB and
    // widen low-depth gray to 8 bits. png_read_update_info then makes channels report the
    // transformed layout.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.channels = png_get_channels(png, info);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * out.channels, 0);
    std::vector<png_bytep> rows(out.height);
    // Row pointers into out.pixels let png_read_image fill the raster in place.
    for (int y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * out.width * out.channels;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool read_photo(const std::string& path, Raster& out, std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    unsigned char sig[2] = {0, 0};
    // Files shorter than two bytes are rejected before either decoder runs.
    if (std::fread(sig, 1, 2, f.get()) != 2) {
        error = "too short";
        return false;
    }
    // Rewinds so the decoder reads the signature bytes again.
    std::rewind(f.get());
    Raster r;
    // A file starting with 0xFF 0xD8 goes to the JPEG reader. Anything else goes to the PNG
    // reader, which reports its own error for data it cannot decode.
    const bool ok = (sig[0] == 0xFF && sig[1] == 0xD8) ? read_jpeg(f.get(), r, error) : read_png(f.get(), r, error);
    // Decoding into r and moving it only on success leaves out untouched by a failed read.
    if (ok) out = std::move(r);
    return ok;
}

Raster to_gray(const Raster& in) {
    if (in.channels == 1) return in;
    Raster g;
    g.width = in.width;
    g.height = in.height;
    g.channels = 1;
    g.pixels.resize(static_cast<std::size_t>(in.width) * in.height);
    for (std::size_t i = 0; i < g.pixels.size(); ++i) {
        const std::uint8_t* p = &in.pixels[i * in.channels];
        // The weights 306 + 601 + 117 add up to 1024, and adding 512 rounds the shift, so white
        // 255 stays 255. Only the first three bytes of each pixel are read.
        g.pixels[i] = static_cast<std::uint8_t>((p[0] * 306 + p[1] * 601 + p[2] * 117 + 512) >> 10);
    }
    return g;
}

bool write_png(const std::string& path, const Raster& img) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    // One channel is written as gray and any other count as 8-bit RGB.
    png_set_IHDR(png, info, img.width, img.height, 8, img.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(img.pixels.data() + static_cast<std::size_t>(y) * img.width * img.channels));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace smiletools
