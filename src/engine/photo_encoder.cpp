/*
 * Encodes an RGBA image as JPEG or TIFF bytes in memory and writes them to a file. EncodeJpegRows
 * drives libjpeg with an error handler that jumps back out of the library, and writes optional
 * EXIF and ICC segments before the rows. EncodePhotoTiff drives libtiff through an in-memory
 * stream built from the tiff* callbacks. Both photo encoders first run the source photo's metadata
 * through savedMetadata. WritePhotoFile picks the encoder and hands the finished bytes to
 * ReplaceUserFile, and a failed encoding shows as an empty vector.
 */
#include "engine/photo_encoder.h"

#include "engine/photo_metadata.h"
#include "platform/file_io.h"
#include "platform/log.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

// A JPEG's ICC profile is split into APP2 segments of at most 65519 bytes, numbered in one byte
// from 1: 255 of them at most. A larger profile would be written as segments no reader joins.
constexpr std::size_t kJpegIccMaxBytes = 255 * std::size_t(65519);

// pub must stay the first member: jpegFail casts the library's error pointer, which points at pub,
// back to the whole struct.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's default exit: control returns to the setjmp in EncodeJpegRows, which cleans
// up and returns an empty result.
[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Drops warnings and trace messages instead of printing them.
void jpegQuiet(j_common_ptr, int) {}

// Packed R G B rows of one image row (the TIFF writer takes one contiguous row).
void rgbRow(const RgbaImage& image, MInt32 y, std::vector<MByte>& row) {
    const MByte* src = image.pixel(0, y);
    // Keeps the first three bytes of each 4-byte pixel and drops the fourth; row must already hold
    // width x 3 bytes.
    for (MInt32 x = 0; x < image.width; ++x) {
        row[std::size_t(x) * 3 + 0] = src[x * 4 + 0];
        row[std::size_t(x) * 3 + 1] = src[x * 4 + 1];
        row[std::size_t(x) * 3 + 2] = src[x * 4 + 2];
    }
}

// libtiff writes through a memory stream of our own, so the file reaches the disk only through
// the atomic replace.
struct TiffMemory {
    std::vector<std::uint8_t> bytes;
    // The stream position may lie past the end after a seek, and the next write fills the gap with
    // zeros.
    std::size_t pos = 0;
};

// Reads serve libtiff going back to the main directory to link the EXIF and GPS ones.
tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t size) {
    auto& m = *static_cast<TiffMemory*>(h);
    // At or past the end a read returns 0 bytes; otherwise it returns what is left, up to size.
    if (size < 0 || m.pos >= m.bytes.size()) return 0;
    const std::size_t n = std::min(std::size_t(size), m.bytes.size() - m.pos);
    std::memcpy(buf, m.bytes.data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}
tmsize_t tiffWrite(thandle_t h, void* buf, tmsize_t size) {
    auto& m = *static_cast<TiffMemory*>(h);
    if (size < 0) return -1;
    // Writes grow the vector as needed, so any position is writable.
    if (m.pos + std::size_t(size) > m.bytes.size()) m.bytes.resize(m.pos + std::size_t(size));
    std::memcpy(m.bytes.data() + m.pos, buf, std::size_t(size));
    m.pos += std::size_t(size);
    return size;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto& m = *static_cast<TiffMemory*>(h);
    // SEEK_END counts from the current size; the position may go past the end, which the write
    // handles.
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : m.bytes.size();
    m.pos = std::size_t(base + off);
    return m.pos;
}
// Closing frees nothing: the bytes stay in memory for EncodePhotoTiff to return.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Returning 0 tells libtiff the stream cannot be memory-mapped, so it reads through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// The source's metadata made right for a saved image of `width` x `height`.
PhotoMetadata savedMetadata(const PhotoMetadata& source, MInt32 width, MInt32 height) {
    PhotoMetadata out;
    // The EXIF goes through ExifForSavedPhoto with the saved size; the ICC profile is copied as it
    // is.
    if (!source.exif.empty()) out.exif = ExifForSavedPhoto(source.exif, width, height);
    out.icc = source.icc;
    return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpegRows(const MByte* pixels, MInt32 width, MInt32 height, MInt32 pitch, JpegRows layout,
                                         int quality, const PhotoMetadata* metadata) {
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegFail;
    err.pub.emit_message = jpegQuiet;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // setjmp is armed before the first library call that can fail. On a jump the compressor is
    // destroyed and the buffer libjpeg allocated for the memory destination is freed.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    // Gray takes 1 byte per pixel, Bgr 3, and any other layout 4 with the fourth byte ignored
    // (RGBX).
    info.input_components = layout == JpegRows::Gray ? 1 : layout == JpegRows::Bgr ? 3 : 4;
    info.in_color_space = layout == JpegRows::Gray ? JCS_GRAYSCALE : layout == JpegRows::Bgr ? JCS_EXT_BGR : JCS_EXT_RGBX;
    // Defaults are set after the colour space, which they depend on; quality is clamped to
    // libjpeg's range 1..100.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    // Markers can only be written between jpeg_start_compress and the first scanline.
    if (metadata != nullptr) {
        // The EXIF segment comes first after the start of image, where readers look for it.
        if (!metadata->exif.empty() && metadata->exif.size() <= 65533)
            jpeg_write_marker(&info, JPEG_APP0 + 1, metadata->exif.data(), unsigned(metadata->exif.size()));
        if (metadata->icc.size() > kJpegIccMaxBytes)
            LumelleLog("ICC profile of %zu bytes is larger than a JPEG holds (%zu); saved without it",
                       metadata->icc.size(), kJpegIccMaxBytes);
        else if (!metadata->icc.empty())
            jpeg_write_icc_profile(&info, metadata->icc.data(), unsigned(metadata->icc.size()));
    }
    while (info.next_scanline < info.image_height) {
        // Rows are read pitch bytes apart; libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<MByte*>(pixels) + std::size_t(pitch) * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The result is copied out of libjpeg's buffer, which is then freed.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> EncodePhotoJpeg(const RgbaImage& image, int quality, const PhotoMetadata* source) {
    // An empty image, or a pixel buffer shorter than pitch x height, gives an empty result before
    // libjpeg is touched.
    if (image.empty() || image.pixels.size() < std::size_t(image.pitch()) * std::size_t(image.height)) return {};
    // Without metadata no EXIF or ICC segment is written.
    if (source == nullptr || source->empty())
        return EncodeJpegRows(image.pixels.data(), image.width, image.height, image.pitch(), JpegRows::Rgbx, quality);
    const PhotoMetadata metadata = savedMetadata(*source, image.width, image.height);
    return EncodeJpegRows(image.pixels.data(), image.width, image.height, image.pitch(), JpegRows::Rgbx, quality,
                          &metadata);
}

std::vector<std::uint8_t> EncodePhotoTiff(const RgbaImage& image, const PhotoMetadata* source) {
    if (image.empty() || image.pixels.size() < std::size_t(image.pitch()) * std::size_t(image.height)) return {};
    TiffMemory memory;
    // libtiff's warning handler is global, so this silences warnings everywhere, not only for this
    // file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFClientOpen("photo", "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
    if (tif == nullptr) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height));
    // Three interleaved 8-bit samples per pixel, LZW-compressed with horizontal differencing; the
    // orientation tag says rows run top to bottom, left to right.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Given 0, TIFFDefaultStripSize picks the rows per strip from the row size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    PhotoMetadata metadata;
    if (source != nullptr && !source->empty()) metadata = savedMetadata(*source, image.width, image.height);
    if (!metadata.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(metadata.icc.size()), metadata.icc.data());
    // EXIF fields of the main directory are set before any row is written.
    if (!metadata.exif.empty()) SetTiffMainMetadata(tif, metadata.exif);
    std::vector<MByte> row(std::size_t(image.width) * 3);
    bool ok = true;
    // Scanlines go in order, top to bottom; the first failure stops the loop.
    for (MInt32 y = 0; y < image.height && ok; ++y) {
        rgbRow(image, y, row);
        ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
    }
    // With EXIF, the main directory is written first and the EXIF directories after it, linked
    // back into it through the read callback. Without EXIF, TIFFClose writes the directory.
    if (ok && !metadata.exif.empty()) ok = TIFFWriteDirectory(tif) != 0 && WriteTiffExifDirectories(tif, metadata.exif);
    // TIFFClose runs on success and failure alike, releasing the handle while the bytes stay in
    // memory.
    TIFFClose(tif);
    if (!ok) return {};
    // Moving the bytes out avoids copying the whole file.
    return std::move(memory.bytes);
}

bool WritePhotoFile(const RgbaImage& image, const std::filesystem::path& path, PhotoFileFormat format,
                    const PhotoMetadata* source) {
    // Any format other than Tiff is written as JPEG at kPhotoJpegQuality.
    const std::vector<std::uint8_t> bytes = format == PhotoFileFormat::Tiff
                                                ? EncodePhotoTiff(image, source)
                                                : EncodePhotoJpeg(image, kPhotoJpegQuality, source);
    // A failed encoding writes nothing, so any existing file at path is left as it was.
    if (bytes.empty()) return false;
    return ReplaceUserFile(path, bytes.data(), bytes.size());
}
