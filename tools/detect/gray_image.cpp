/*
 * Reads JPEG and PNG files into packed RGB rows through libjpeg and libpng, writes RGB images back
 * out, and derives the gray and integral images the detector tools work on. Each reader and writer
 * sets a setjmp point before calling into its library. The library's error path jumps back to that
 * point, where the function destroys the library state and returns false. read_rgb picks a reader
 * from the file's first bytes. to_gray and make_integrals then turn the RGB result into luma and
 * summed tables for Integrals::rect. jpeg_round_trip uses the engine's own encoder and decoder
 * instead of libjpeg.
 */
#include "gray_image.h"

#include "engine/photo_decoder.h"
#include "engine/photo_encoder.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lumelle::tools {
namespace {

// 64 << 20 is 67,108,864 pixels. Both readers check against it before allocating 3 bytes per
// pixel.
constexpr std::size_t kMaxPixels = 64u << 20;

// Closes the file when the File handle leaves scope, so every early return from the readers and
// writers releases it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// mgr is the first member, so the jpeg_error_mgr pointer libjpeg passes back can be cast to the
// whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump to the setjmp point
// of the function in progress.
void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

bool read_jpeg(std::FILE* f, RgbImage& out, std::string& error) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    RgbImage img;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = "corrupt JPEG";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Asks libjpeg to output RGB. The component check below still guarantees 3 bytes per pixel
    // before the buffer is sized.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is only known after jpeg_start_decompress. The product is computed in size_t
    // so large dimensions cannot overflow int.
    if (cinfo.output_components != 3 || std::size_t(cinfo.output_width) * cinfo.output_height > kMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        error = "unsupported JPEG size or colour layout";
        return false;
    }
    img.width = int(cinfo.output_width);
    img.height = int(cinfo.output_height);
    img.pixels.resize(std::size_t(img.width) * std::size_t(img.height) * 3);
    // Decodes one scanline at a time directly into the packed buffer, at offset scanline × width ×
    // 3.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img.pixels.data() + std::size_t(cinfo.output_scanline) * std::size_t(img.width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out = std::move(img);
    return true;
}

bool read_png(std::FILE* f, RgbImage& out, std::string& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    RgbImage img;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "corrupt PNG";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Also rejects zero dimensions, which would otherwise yield an empty image.
    if (std::size_t(w) * h > kMaxPixels || w == 0 || h == 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "unsupported PNG size";
        return false;
    }
    // These transforms expand palette and low-bit gray to 8 bits, cut 16-bit samples to 8, drop
    // any alpha and widen gray to RGB. png_read_update_info applies them, so every row is 3 × w
    // bytes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    img.width = int(w);
    img.height = int(h);
    img.pixels.resize(std::size_t(w) * h * 3);
    rows.resize(h);
    // Row pointers into img.pixels, used only so png_read_image can write every row in place.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.pixels.data() + std::size_t(y) * w * 3;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    out = std::move(img);
    return true;
}

}  // namespace

bool read_rgb(const std::string& path, RgbImage& out, std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    // Reads up to 8 bytes and rewinds, so the chosen reader starts from the beginning of the file.
    // JPEG needs its 3-byte start marker; PNG needs the full 8-byte signature.
    unsigned char magic[8] = {};
    const std::size_t n = std::fread(magic, 1, sizeof magic, f.get());
    std::rewind(f.get());
    if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return read_jpeg(f.get(), out, error);
    if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return read_png(f.get(), out, error);
    error = path + ": neither JPEG nor PNG";
    return false;
}

bool write_jpeg(const std::string& path, const RgbImage& image, int quality) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f.get());
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes non-const rows, but it only reads them when compressing.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + std::size_t(cinfo.next_scanline) * std::size_t(image.width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool write_png(const std::string& path, const RgbImage& image) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + std::size_t(y) * std::size_t(image.width) * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool jpeg_round_trip(std::uint8_t* pixels, int width, int height, std::ptrdiff_t pitch, int quality) {
    // A pitch smaller than the width would make rows overlap.
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width) return false;
    const std::vector<std::uint8_t> bytes = EncodeJpegRows(pixels, width, height, MInt32(pitch), JpegRows::Gray, quality);
    if (bytes.empty()) return false;
    PhotoError error;
    DecodeOptions options;
    options.evenSize = false;
    const auto decoder = PhotoDecoder::Open(bytes, "round_trip.jpg", options, error);
    // The decoded size must equal the input's, so the copy back below fills exactly the rows and
    // columns it was given.
    if (!decoder || decoder->width() != width || decoder->height() != height) return false;
    std::vector<MByte> argb(std::size_t(width) * std::size_t(height) * 4);
    if (decoder->Decode(argb.data(), std::ptrdiff_t(width) * 4, {}, error) != PHOTO_OK) return false;
    // A gray file decodes to equal R, G and B (bytes A R G B): take G.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::ptrdiff_t(y) * pitch + x] = argb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + 2];
    // The caller's pixels are only written after encoding, opening and decoding have all
    // succeeded, so a failure leaves them untouched.
    return true;
}

GrayImage to_gray(const RgbImage& rgb) {
    GrayImage g;
    g.width = rgb.width;
    g.height = rgb.height;
    g.pixels.resize(std::size_t(g.width) * std::size_t(g.height));
    for (std::size_t i = 0; i < g.pixels.size(); ++i) {
        const std::uint8_t* p = &rgb.pixels[3 * i];
        // The weights sum to 256 and 128 rounds to nearest, so white (255, 255, 255) gives (65280
        // + 128) >> 8 = 255 and the result never exceeds 255.
        g.pixels[i] = std::uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
    return g;
}

// Both tables have a zero top row and left column. The entry at (x + 1, y + 1) is the entry above
// it plus the running sum of row y up to x. For [1 2; 3 4] the bottom-right entry is 10, and rect
// takes any box from four corners.
Integrals make_integrals(const GrayImage& g) {
    Integrals t;
    t.width = g.width;
    t.height = g.height;
    const std::size_t p = std::size_t(g.width) + 1;
    t.sum.assign(p * (std::size_t(g.height) + 1), 0);
    t.sq.assign(t.sum.size(), 0);
    for (int y = 0; y < g.height; ++y) {
        // 64-bit totals: squared values reach 65025, and an image near the reader's pixel limit
        // sums to about 4.4e12, beyond 32 bits.
        std::int64_t row = 0, rowSq = 0;
        for (int x = 0; x < g.width; ++x) {
            const std::int64_t v = g.at(x, y);
            row += v;
            rowSq += v * v;
            t.sum[std::size_t(y + 1) * p + std::size_t(x + 1)] = t.sum[std::size_t(y) * p + std::size_t(x + 1)] + row;
            t.sq[std::size_t(y + 1) * p + std::size_t(x + 1)] = t.sq[std::size_t(y) * p + std::size_t(x + 1)] + rowSq;
        }
    }
    return t;
}

}  // namespace lumelle::tools
