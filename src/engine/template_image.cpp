/*
 * Reads and writes template images that are stored scrambled. Unscrambling strips the magic and
 * reverses the XOR and the leading word swap. DecodeTemplateImage then recognises a PNG or JPEG
 * signature and decodes into zero-padded gray or BGR rows from the memory manager, and LoadBmp
 * chains file read, unscramble and decode. Both decoders recover from library errors by longjmp
 * back to a setjmp, then free any output already allocated. The encoders and SaveBmp go the other
 * way, writing PNG, JPEG or uncompressed BMP from rows.
 */
#include "engine/template_image.h"

#include "engine/app_paths.h"
#include "engine/convert.h"
#include "engine/photo_encoder.h"
#include "platform/ammem.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr std::size_t kSwappedWords = 100;

void swapLeadingWords(std::span<std::uint8_t> bytes) {
    // Example: 7 bytes give 3 swapped words and byte 6 is left alone. 1000 bytes have only their
    // first 200 bytes swapped.
    const std::size_t words = std::min(bytes.size() / 2, kSwappedWords);
    for (std::size_t i = 0; i < words; ++i) std::swap(bytes[2 * i], bytes[2 * i + 1]);
}

bool sizeAccepted(std::uint64_t w, std::uint64_t h) {
    // The 64-bit parameters take PNG's 32-bit sizes without overflow. A zero side is refused.
    return w >= 1 && h >= 1 && w <= std::uint64_t(kMaxTemplateSide) && h <= std::uint64_t(kMaxTemplateSide);
}

// Gray rows are padded to a multiple of 4 bytes, so width 5 gives ((40+31)>>5)x4 = 8 bytes.
MInt32 pitchFor(MInt32 width, MInt32 bits) { return bits == 8 ? ((width * 8 + 31) >> 5) * 4 : BGRPitch(width); }

// Allocates the padded, cleared output for width x height at `bits`.
bool allocateOutput(MHandle mem, MInt32 width, MInt32 height, MInt32 bits, DecodedTemplate& out) {
    const std::size_t bytes = std::size_t(pitchFor(width, bits)) * std::size_t(height);
    auto* p = static_cast<MByte*>(MMemAlloc(mem, bytes));
    if (p == nullptr) return false;
    // Clearing sets the padding bytes at the end of each row to zero.
    std::memset(p, 0, bytes);
    // out is set only once the allocation has succeeded.
    out = {p, width, height, bits};
    return true;
}

void release(MHandle mem, DecodedTemplate& out) {
    if (out.pixels != nullptr) MMemFree(mem, out.pixels);
    // Resetting out leaves a failed decode with out zeroed, as DecodeTemplateImage promises.
    out = {};
}

bool isPng(std::span<const std::uint8_t> f) { return f.size() >= 8 && png_sig_cmp(f.data(), 0, 8) == 0; }
// Checks for the JPEG start-of-image marker followed by the 0xFF of the next marker.
bool isJpeg(std::span<const std::uint8_t> f) { return f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF; }

struct PngSource {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t offset;
};

void pngRead(png_structp png, png_bytep out, std::size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // offset never passes size, so the subtraction cannot wrap. A short read goes through
    // png_error to pngFail and back to decodePng's setjmp.
    if (src->size - src->offset < length) png_error(png, "truncated");
    std::memcpy(out, src->bytes + src->offset, length);
    src->offset += length;
}

// Every libpng error jumps back to the setjmp in decodePng. pngQuiet drops warnings.
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

// libpng's own reader, rows straight into the output (about twice as fast as the simplified
// interface for these small masks). Kept free of objects with destructors: errors return through
// longjmp.
bool decodePng(MHandle mem, std::span<const std::uint8_t> file, DecodedTemplate& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngSource src{file.data(), file.size(), 0};
    // Set before any reading, so a libpng error frees both structs and any output already
    // allocated.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        release(mem, out);
        return false;
    }
    png_set_read_fn(png, &src, pngRead);
    // Makes png_read_info itself fail on an oversized file, before any pixel memory exists.
    png_set_user_limits(png, kMaxTemplateSide, kMaxTemplateSide);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // 16-bit samples, and gray with alpha, are depths a template never has.
    bool accepted = depth <= 8 && type != PNG_COLOR_TYPE_GRAY_ALPHA && sizeAccepted(w, h);
    const bool gray = type == PNG_COLOR_TYPE_GRAY;
    if (gray) {
        // Gray of 1, 2 or 4 bits is widened to one byte per pixel.
        png_set_expand_gray_1_2_4_to_8(png);
    } else {
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        png_set_strip_alpha(png);  // the colour as stored, without compositing
        // Palette and RGB(A) both end as three bytes in B G R order, matching the 24-bit output.
        png_set_bgr(png);
    }
    // Interlaced files need each row read once per pass. A non-interlaced file has one pass.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = std::size_t(w) * (gray ? 1 : 3);
    // Refuses any file whose row, after the transforms, is not exactly 1 or 3 bytes per pixel.
    accepted = accepted && png_get_rowbytes(png, info) == rowBytes;
    if (!accepted || !allocateOutput(mem, MInt32(w), MInt32(h), gray ? 8 : 24, out)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const std::size_t pitch = std::size_t(pitchFor(out.width, out.bits));
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass writes its pixels into the same final row, so the output is complete after the
        // last pass.
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out.pixels + pitch * y, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Jumps back to decodeJpeg's setjmp instead of letting libjpeg exit.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// A template cut short or damaged inside its coded data is an error: libjpeg would fill the rest
// with grey and report success.
void jpegDecodeMessage(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    // Negative levels are warnings. Only these two are made errors; every other message is
    // dropped.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpegFail(info);
}

// Kept free of objects with destructors: a decoding error returns through longjmp.
bool decodeJpeg(MHandle mem, std::span<const std::uint8_t> file, DecodedTemplate& out) {
    jpeg_decompress_struct info;
    JpegError err;
    // The error handlers are installed before jpeg_create_decompress, so even creation errors
    // reach the setjmp.
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegFail;
    err.pub.emit_message = jpegDecodeMessage;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        release(mem, out);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    if (!gray && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return false;  // CMYK and other spaces are not template colours
    }
    if (!sizeAccepted(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The extended BGR output space gives rows in B G R order, matching the 24-bit layout.
    info.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (!allocateOutput(mem, MInt32(info.image_width), MInt32(info.image_height), gray ? 8 : 24, out)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const std::size_t pitch = std::size_t(pitchFor(out.width, out.bits));
    while (info.output_scanline < info.output_height) {
        // The row index follows output_scanline, so the loop advances at whatever rate the library
        // returns lines.
        JSAMPROW row = out.pixels + pitch * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Writes little-endian, the byte order BMP headers use.
void put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

// A 5-byte body is stored as 8 bytes: the 3 magic bytes followed by 5 scrambled bytes.
std::vector<std::uint8_t> ScrambleTemplate(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> body(plain.begin(), plain.end());
    swapLeadingWords(body);
    std::vector<std::uint8_t> stored(kTemplateMagic, kTemplateMagic + 3);
    stored.reserve(3 + body.size());
    for (std::uint8_t b : body) stored.push_back(b ^ kTemplateKey);
    return stored;
}

bool UnscrambleTemplate(std::span<const std::uint8_t> stored, std::vector<std::uint8_t>& plain) {
    // Cleared first, so a false return leaves plain empty.
    plain.clear();
    if (stored.size() < 3 || std::memcmp(stored.data(), kTemplateMagic, 3) != 0) return false;
    plain.reserve(stored.size() - 3);
    for (std::size_t i = 3; i < stored.size(); ++i) plain.push_back(stored[i] ^ kTemplateKey);
    // The same key is XORed into every byte, so the word swap can be undone either before or after
    // it.
    swapLeadingWords(plain);
    return true;
}

bool DecodeTemplateImage(MHandle mem, std::span<const std::uint8_t> file, DecodedTemplate& out) {
    // Zeroed first, so a file that is neither PNG nor JPEG returns with out zeroed.
    out = {};
    if (isPng(file)) return decodePng(mem, file, out);
    if (isJpeg(file)) return decodeJpeg(mem, file, out);
    return false;
}

std::vector<std::uint8_t> EncodeTemplatePng(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch,
                                            MInt32 bits) {
    // Negative sides are clamped to 0 before widening, so sizeAccepted refuses them.
    if (pixels == nullptr || (bits != 8 && bits != 24) || !sizeAccepted(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)))) {
        return {};
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = bits == 8 ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
    png_alloc_size_t size = 0;
    // The first call only measures. The second writes and sets size to the bytes actually used,
    // and the buffer is then trimmed to that.
    if (png_image_write_get_memory_size(image, size, 0, pixels, pitch, nullptr) == 0) return {};
    std::vector<std::uint8_t> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels, pitch, nullptr) == 0) return {};
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> EncodeTemplateJpeg(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch,
                                             MInt32 bits, int quality) {
    if (pixels == nullptr || (bits != 8 && bits != 24) || !sizeAccepted(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)))) {
        return {};
    }
    return EncodeJpegRows(pixels, width, height, pitch, bits == 8 ? JpegRows::Gray : JpegRows::Bgr, quality);
}

MInt32 LoadBmp(MHandle mem, const char* path, MByte** buffer, MInt32* width, MInt32* height, MInt32* bits) {
    // Outputs are checked for null before they are zeroed.
    if (buffer == nullptr || width == nullptr || height == nullptr || bits == nullptr) return -1;
    *buffer = nullptr;
    *width = *height = *bits = 0;
    if (path == nullptr) return -1;
    const auto stored = Read_Memory(path);
    if (!stored) return -1;
    std::vector<std::uint8_t> plain;
    DecodedTemplate image;
    // On success the caller owns image.pixels. A failed decode leaves nothing allocated.
    if (!UnscrambleTemplate(*stored, plain) || !DecodeTemplateImage(mem, plain, image)) return -1;
    *buffer = image.pixels;
    *width = image.width;
    *height = image.height;
    *bits = image.bits;
    return 0;
}

MInt32 SaveBmp(const MByte* pixels, MInt32 rowStep, MInt32 width, MInt32 height, MInt32 bytesPerPixel,
               const char* path) {
    // Any bad argument returns 1002, and height may be negative down to -65535.
    if (pixels == nullptr || path == nullptr || width < 1 || height == 0 || bytesPerPixel < 1 || bytesPerPixel > 4 ||
        width > 65535 || height > 65535 || height < -65535) {
        return 1002;
    }
    const MInt32 rows = height < 0 ? -height : height;
    // Rows in the file are padded to 4 bytes, so width 3 at 3 bytes per pixel gives 12.
    const std::uint32_t rowBytes = (std::uint32_t(bytesPerPixel * width) + 3) & ~3u;
    // 14 file bytes plus 40 info bytes make 54. Gray adds a 256-entry, 4-byte palette (1078), and
    // 16-bit adds 16 bytes of masks (70).
    const std::uint32_t header = bytesPerPixel == 1 ? 1078 : bytesPerPixel == 2 ? 70 : 54;
    std::vector<std::uint8_t> b;
    b.reserve(header + std::size_t(rowBytes) * std::size_t(rows));
    b.push_back('B');
    b.push_back('M');
    put32(b, std::uint32_t(rows) * std::uint32_t(rowStep < 0 ? -rowStep : rowStep) + header);
    put32(b, 0);
    put32(b, header);
    put32(b, 40);
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(rows));
    put16(b, 1);
    put16(b, unsigned(bytesPerPixel * 8));
    // 3 is bit-field compression for 16-bit pixels, and 0 is uncompressed.
    put32(b, bytesPerPixel == 2 ? 3 : 0);
    // Image size, the two resolutions, colours used and colours important, all zero.
    for (int i = 0; i < 5; ++i) put32(b, 0);
    if (bytesPerPixel == 1) {
        // Palette entry i is gray i in blue, green and red.
        for (unsigned i = 0; i < 256; ++i) put32(b, i | i << 8 | i << 16);
    } else if (bytesPerPixel == 2) {
        // 5-6-5 masks with red in the high bits; the zero that follows completes the 16 bytes.
        put32(b, 0xF800);
        put32(b, 0x07E0);
        put32(b, 0x001F);
        put32(b, 0);
    }
    // Bottom-up: the last source row first. A negative height walks up from `pixels` instead.
    for (MInt32 r = 0; r < rows; ++r) {
        const std::ptrdiff_t step = std::ptrdiff_t(rowStep);
        // With 3 rows, r = 0 takes source row 2. A negative height steps backwards from pixels.
        const MByte* row = height > 0 ? pixels + step * (rows - 1 - r) : pixels - step * r;
        b.insert(b.end(), row, row + std::size_t(bytesPerPixel) * std::size_t(width));
        // Pads each row with zero bytes up to the 4-byte boundary.
        b.resize(b.size() + (rowBytes - std::size_t(bytesPerPixel) * std::size_t(width)), 0);
    }
    // 0 when the file is written, otherwise 1001.
    return Write_Memory(path, b.data(), b.size()) ? 0 : 1001;
}
