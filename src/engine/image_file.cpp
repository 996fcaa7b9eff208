/*
 * Decodes image files as stored, with no upright turn and no even cut, into an ARGB buffer of
 * pitch 4 × width through decodeArgb. CreateBGRDataFromPath then packs that buffer in place into
 * BGR or gray rows padded to four bytes. DecodeImageFile instead reorders it into a new RGBA
 * image. Every failure is reported as a PhotoError carrying a PhotoResult code and its text.
 */
#include "engine/image_file.h"

#include "engine/app_paths.h"
#include "engine/image_data.h"

#include <cstring>

namespace {

// Keeps the stored orientation and full size, so the rows are laid out as the file holds them.
constexpr DecodeOptions kAsStored{.upright = false, .evenSize = false};

// Decodes the whole file as stored into ARGB rows of pitch 4 x width.
PoolPtr<MByte> decodeArgb(const std::filesystem::path& path, PhotoHeader& header, PhotoError& error) {
    const auto bytes = Read_Memory(path);
    if (!bytes) {
        error = {PHOTO_ERR_FILE, PhotoResultText(PHOTO_ERR_FILE)};
        return {};
    }
    const auto decoder = PhotoDecoder::Open(*bytes, path.filename().string(), kAsStored, error);
    if (!decoder) return {};
    header = decoder->header();
    const MInt32 w = decoder->width(), h = decoder->height();
    // A C-heap block over the null handle, empty when it cannot be allocated.
    PoolPtr<MByte> argb(nullptr, std::size_t(w) * std::size_t(h) * 4);
    if (!argb) {
        error = {PHOTO_ERR_MEMORY, PhotoResultText(PHOTO_ERR_MEMORY)};
        return {};
    }
    // No band callback is passed, since nothing here works on the rows before the whole image is
    // decoded.
    if (decoder->Decode(argb.get(), std::ptrdiff_t(w) * 4, nullptr, error) != PHOTO_OK) return {};
    return argb;
}

}  // namespace

bool CreateBGRDataFromPath(const std::filesystem::path& path, PoolPtr<MByte>& buffer, MInt32& width,
                           MInt32& height, MInt32& bits, PhotoError* error) {
    PhotoError e;
    PhotoHeader header;
    PoolPtr<MByte> pixels = decodeArgb(path, header, e);
    if (!pixels) {
        if (error != nullptr) *error = e;
        return false;
    }
    const MInt32 w = header.storedWidth, h = header.storedHeight;
    // Packed in place: every output row starts at or before its source row and every pixel is
    // read before the output reaches it.
    MByte* p = pixels.get();
    if (header.gray) {
        // Gray rows of one byte per pixel, rounded up to a multiple of four bytes: width 5 gives
        // (40 + 31) >> 5 = 2 words, so 8 bytes.
        const std::ptrdiff_t pitch = ((std::ptrdiff_t(w) * 8 + 31) >> 5) * 4;
        for (MInt32 y = 0; y < h; ++y) {
            // Takes the R byte of A R G B as the gray level.
            const MByte* s = p + std::ptrdiff_t(y) * w * 4;
            MByte* d = p + y * pitch;
            for (MInt32 x = 0; x < w; ++x) d[x] = s[4 * x + 1];
        }
    } else {
        // Width 5 gives (120 + 31) >> 5 = 4 words, so 16 bytes, of which 15 hold pixels and the
        // last is padding that is left unwritten.
        const std::ptrdiff_t pitch = ((std::ptrdiff_t(w) * 24 + 31) >> 5) * 4;
        for (MInt32 y = 0; y < h; ++y) {
            const MByte* s = p + std::ptrdiff_t(y) * w * 4;
            MByte* d = p + y * pitch;
            for (MInt32 x = 0; x < w; ++x) {
                const MByte r = s[4 * x + 1], g = s[4 * x + 2], b = s[4 * x + 3];
                d[3 * x] = b;
                d[3 * x + 1] = g;
                d[3 * x + 2] = r;
            }
        }
    }
    buffer = std::move(pixels);
    width = w;
    height = h;
    bits = header.gray ? 8 : 24;
    if (error != nullptr) *error = {};
    return true;
}

RgbaImage DecodeImageFile(const std::filesystem::path& path, PhotoError* error) {
    PhotoError e;
    PhotoHeader header;
    const PoolPtr<MByte> argb = decodeArgb(path, header, e);
    // `*error` is written on success too, with the default PhotoError that `e` keeps when nothing
    // fails.
    if (error != nullptr) *error = e;
    if (!argb) return {};
    return RgbaFromArgb(argb.get(), header.storedWidth, header.storedHeight, std::ptrdiff_t(header.storedWidth) * 4);
}

RgbaImage CreateAppImageWithName(std::string_view name) {
    // An empty name or an unknown resource directory gives an empty image without any file being
    // read.
    if (name.empty() || ResourceDir().empty()) return {};
    return DecodeImageFile(GetFullFileName("", name));
}
