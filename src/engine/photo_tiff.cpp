// TIFF through libtiff's RGBA interface, which converts every common layout (gray, palette,
// RGB, CMYK, YCbCr, 16-bit, with or without alpha) to premultiplied 8-bit RGBA.
#include "engine/photo_source.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The most decoded bytes one stored byte can stand for, per compression. Deflate tops out at
// 1032:1, PackBits at 128 bytes from 2, LZW at one string of at most 4096 bytes per 9-bit code,
// baseline JPEG at one bit per 8 x 8 block. Schemes without a useful bound get none.
std::uint64_t maxRatio(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 64;
        case COMPRESSION_LZW: return 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: return 64 * 8 * 4;
        default: return 0;
    }
}

// libtiff allocates per strip or tile; nothing valid within the pixel limit needs more.
constexpr tmsize_t kMaxSingleAlloc = 512 * 1024 * 1024;

class TiffSource final : public PhotoSource {
public:
    explicit TiffSource(std::span<const MByte> bytes) : bytes_(bytes) {}
    ~TiffSource() override {
        if (imageStarted_) TIFFRGBAImageEnd(&image_);
        if (tif_ != nullptr) TIFFClose(tif_);
    }

    // Open must run, and succeed, before Decode. It opens the TIFF through the read callbacks,
    // checks the size, then the strip layout and compression ratio, then libtiff's RGBA support,
    // and only then fills `header`. The span given to the constructor must outlive the source,
    // because every read goes back to it.
    PhotoResult Open(PhotoHeader& header, PhotoError& error) override {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) return Fail(error, PHOTO_ERR_MEMORY, "");
        // Caps each single libtiff allocation at 512 MiB, so a strip or tile size claimed by a
        // damaged header fails rather than being allocated.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
        // The handlers get `this`, so the first libtiff error text lands in message_ and Open and
        // Decode can pass it on.
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
        // "m": read through the callbacks rather than a mapping of the caller's constant bytes.
        tif_ = TIFFClientOpenExt("photo", "rm", this, onRead, onWrite, onSeek, onClose, onSize, nullptr, nullptr,
                                 options);
        TIFFOpenOptionsFree(options);
        // message_ holds either the first error libtiff reported or its default text.
        if (tif_ == nullptr) return Fail(error, PHOTO_ERR_CORRUPT, message_);
        // Zero if the tag is missing, which CheckPhotoSize rejects as a zero size
        // (PHOTO_ERR_CORRUPT).
        uint32_t w = 0, h = 0;
        TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h);
        if (CheckPhotoSize(w, h, error) != PHOTO_OK) return error.code;
        width_ = static_cast<MInt32>(w);
        height_ = static_cast<MInt32>(h);
        // Runs before TIFFRGBAImageOK and any decoding, so a file whose strips cannot hold the
        // image is refused from its directory alone.
        if (const PhotoResult r = checkData(error); r != PHOTO_OK) return r;
        char why[1024] = "";
        if (!TIFFRGBAImageOK(tif_, why)) return Fail(error, PHOTO_ERR_UNSUPPORTED, std::string("TIFF: ") + why);
        uint16_t photometric = 0, samples = 1;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
        header.format = PhotoFormat::Tiff;
        header.storedWidth = width_;
        header.storedHeight = height_;
        // Gray only for one sample with a min-is-black or min-is-white photometric; gray with
        // alpha, or palette images, count as not gray.
        header.gray = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
        // Read from the raw bytes by the shared parser, not through libtiff; a bad tag value
        // arrives here as 0.
        header.orientation = TiffOrientation(bytes_);
        uint16_t extraCount = 0;
        uint16_t* extraKinds = nullptr;
        // Alpha whenever an ExtraSamples tag lists at least one sample, whatever kind that sample
        // is declared as.
        header.alpha = TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount > 0;
        uint32_t iccSize = 0;
        void* icc = nullptr;
        // The pointer refers to libtiff's own copy of the tag, so the bytes are copied into the
        // header.
        if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc != nullptr)
            header.metadata.icc.assign(static_cast<const MByte*>(icc), static_cast<const MByte*>(icc) + iccSize);
        return PHOTO_OK;
    }

    PhotoResult Decode(OrientedWriter& writer, PhotoError& error) override {
        char why[1024] = "";
        if (!TIFFRGBAImageBegin(&image_, tif_, 0, why)) return Fail(error, PHOTO_ERR_UNSUPPORTED, std::string("TIFF: ") + why);
        // Set straight after Begin, so the destructor ends the image even when a later step fails.
        imageStarted_ = true;
        // Stored order: the orientation is applied by the writer, for all eight codes alike.
        image_.req_orientation = image_.orientation;
        // Bands of whole strips or tile rows, so that no strip is decoded twice.
        uint32_t band = 0;
        if (TIFFIsTiled(tif_)) TIFFGetField(tif_, TIFFTAG_TILELENGTH, &band);
        else TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &band);
        // A missing tile length gives 0 and becomes 1; a rows-per-strip larger than the image
        // becomes its height. Example: height 1000 with 64 rows per strip gives 16 bands, the last
        // one 40 rows.
        const MInt32 rows = static_cast<MInt32>(std::clamp<uint32_t>(band, 1, uint32_t(height_)));
        if (!strip_.Allocate(width_, rows)) return Fail(error, PHOTO_ERR_MEMORY, "");
        try {
            // One packed 32-bit RGBA word per pixel of a band, reused for every band.
            raster_.resize(std::size_t(width_) * std::size_t(rows));
        } catch (const std::bad_alloc&) {
            return Fail(error, PHOTO_ERR_MEMORY, "");
        }
        for (MInt32 y0 = 0; y0 < height_; y0 += rows) {
            const MInt32 n = std::min(rows, height_ - y0);
            // TIFFRGBAImageGet fills n rows starting at this stored row, which is how one band
            // after another is read.
            image_.row_offset = y0;
            image_.col_offset = 0;
            if (!TIFFRGBAImageGet(&image_, raster_.data(), uint32_t(width_), uint32_t(n)))
                return Fail(error, PHOTO_ERR_CORRUPT, message_);
            const uint32_t* s = raster_.data();
            for (MInt32 i = 0; i < n; ++i) {
                MByte* d = strip_.Row(i);
                for (MInt32 x = 0; x < width_; ++x, ++s, d += 4) {
                    // Repacks libtiff's words into the A, R, G, B byte order the writer expects.
                    d[0] = static_cast<MByte>(TIFFGetA(*s));
                    d[1] = static_cast<MByte>(TIFFGetR(*s));
                    d[2] = static_cast<MByte>(TIFFGetG(*s));
                    d[3] = static_cast<MByte>(TIFFGetB(*s));
                }
            }
            // Bands go out top to bottom, each placed before it is marked done, as PhotoSource
            // requires.
            writer.Place(y0, n, strip_.Row(0), strip_.pitch);
            writer.RowsDone(y0, n);
        }
        return PHOTO_OK;
    }

private:
    // Every strip or tile must lie inside the file, and together they must be able to hold the
    // image the header describes.
    PhotoResult checkData(PhotoError& error) {
        const bool tiled = TIFFIsTiled(tif_) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
        // Without strips or tiles there is nothing to read.
        if (count == 0) return Fail(error, PHOTO_ERR_CORRUPT, "TIFF: the image has no strips.");
        const std::uint64_t size = bytes_.size();
        std::uint64_t stored = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = TIFFGetStrileOffset(tif_, i), n = TIFFGetStrileByteCount(tif_, i);
            // Written as n > size - at so the sum cannot overflow. Example: size 100, at 90, n 20
            // gives 20 > 10 and fails.
            if (at > size || n > size - at) return Fail(error, PHOTO_ERR_IMPLAUSIBLE, "");
            stored += n;
        }
        uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        // With separate planes each sample has its own strips, so one scanline's size is counted
        // once per plane.
        const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        // Tiles decode to the full tile size even at the right and bottom edges, so tile count
        // times tile size is used.
        const std::uint64_t decoded = tiled ? std::uint64_t(TIFFTileSize64(tif_)) * count
                                            : std::uint64_t(TIFFScanlineSize64(tif_)) * std::uint64_t(height_) * planes;
        const std::uint64_t ratio = maxRatio(compression);
        // A ratio of 0 skips the test. Example: 10,000 stored Deflate bytes can stand for at most
        // 10,320,000 decoded bytes; a header needing more is refused.
        if (ratio != 0 && stored * ratio < decoded) return Fail(error, PHOTO_ERR_IMPLAUSIBLE, "");
        return PHOTO_OK;
    }

    // Keeps only the first error, since later ones usually follow from it.
    static int onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
        auto* s = static_cast<TiffSource*>(self);
        if (!s->haveMessage_) {
            char text[200];
            // The text is cut to 199 characters, leaving room for the prefix in message_.
            std::vsnprintf(text, sizeof text, fmt, ap);
            std::snprintf(s->message_, sizeof s->message_, "TIFF: %s", text);
            s->haveMessage_ = true;
        }
        return 1;
    }
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // Copies from the shared cursor pos_, gives a short read at the end of the bytes and 0 at or
    // past it.
    static tmsize_t onRead(thandle_t h, void* out, tmsize_t n) {
        auto* s = static_cast<TiffSource*>(h);
        if (n <= 0 || s->pos_ >= s->bytes_.size()) return 0;
        const std::size_t take = std::min<std::uint64_t>(std::uint64_t(n), s->bytes_.size() - s->pos_);
        std::memcpy(out, s->bytes_.data() + s->pos_, take);
        s->pos_ += take;
        return static_cast<tmsize_t>(take);
    }
    static tmsize_t onWrite(thandle_t, void*, tmsize_t) { return 0; }
    // Any whence other than SEEK_CUR or SEEK_END counts from the start. Positions past the end are
    // accepted; reads there return 0.
    static toff_t onSeek(thandle_t h, toff_t offset, int whence) {
        auto* s = static_cast<TiffSource*>(h);
        std::uint64_t base = whence == SEEK_CUR ? s->pos_ : whence == SEEK_END ? s->bytes_.size() : 0;
        // Refuses a target that would wrap around 64 bits.
        if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
        s->pos_ = base + offset;
        return s->pos_;
    }
    static int onClose(thandle_t) { return 0; }
    static toff_t onSize(thandle_t h) { return static_cast<TiffSource*>(h)->bytes_.size(); }

    std::span<const MByte> bytes_;
    std::uint64_t pos_ = 0;
    TIFF* tif_ = nullptr;
    TIFFRGBAImage image_{};
    bool imageStarted_ = false;
    // Used when libtiff fails without reporting an error.
    char message_[256] = "TIFF: damaged file";
    bool haveMessage_ = false;
    MInt32 width_ = 0, height_ = 0;
    StripBuffer strip_;
    std::vector<uint32_t> raster_;
};

}  // namespace

std::unique_ptr<PhotoSource> MakeTiffSource(std::span<const MByte> bytes) { return std::make_unique<TiffSource>(bytes); }
