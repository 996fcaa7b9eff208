// PNG through libpng. libpng leaves by longjmp on errors; everything that must outlive such a
// jump is a member.
#include "engine/photo_source.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr MInt32 kStripRows = 16;
// Deflate never packs more than 1032 bytes into one, so the file holds at least the filtered
// image size divided by that (the margin covers the zlib header and checksum).
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// Open must run first: it sets the depth, colour type, interlace mode, size and alpha that Decode
// relies on. Both read the file from memory through onRead, which advances pos_.
class PngSource final : public PhotoSource {
public:
    explicit PngSource(std::span<const MByte> bytes) : bytes_(bytes) {}
    ~PngSource() override {
        // The info struct is passed only when it was created, since Open can fail between the two
        // allocations.
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    }

    PhotoResult Open(PhotoHeader& header, PhotoError& error) override {
        // The object itself is the error pointer, so onError can write its text into message_.
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png_ == nullptr || (info_ = png_create_info_struct(png_)) == nullptr)
            return Fail(error, PHOTO_ERR_MEMORY, "");
        if (setjmp(png_jmpbuf(png_))) return Fail(error, PHOTO_ERR_CORRUPT, message_);
        png_set_read_fn(png_, this, onRead);
        // libpng's own limit of a million pixels a side would refuse long, narrow photos that
        // our pixel-count rule accepts; that rule decides, after the header is read.
        png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_read_info(png_, info_);
        png_uint_32 w = 0, h = 0;
        png_get_IHDR(png_, info_, &w, &h, &depth_, &colorType_, &interlace_, nullptr, nullptr);
        if (CheckPhotoSize(w, h, error) != PHOTO_OK) return error.code;
        // Each filtered row is its bytes plus one filter byte; a 1000-pixel-wide RGB row of 8 bits
        // is 3001 bytes, so 1000 such rows need at least 3,001,000 / 1032, about 2908 file bytes.
        const std::uint64_t filtered = (std::uint64_t(png_get_rowbytes(png_, info_)) + 1) * h;
        if (std::uint64_t(bytes_.size()) * kDeflateMaxRatio < filtered) return Fail(error, PHOTO_ERR_IMPLAUSIBLE, "");
        width_ = static_cast<MInt32>(w);
        height_ = static_cast<MInt32>(h);
        const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        // A tRNS chunk counts as alpha because png_set_expand turns it into an alpha channel in
        // Decode.
        alpha_ = (colorType_ & PNG_COLOR_MASK_ALPHA) != 0 || trns;
        header.format = PhotoFormat::Png;
        header.storedWidth = width_;
        header.storedHeight = height_;
        header.gray = colorType_ == PNG_COLOR_TYPE_GRAY && !trns;
        header.alpha = alpha_;
        header.orientation = 1;
        png_uint_32 exifSize = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png_, info_, &exifSize, &exif) != 0 && exif != nullptr) {
            // An eXIf chunk holds the TIFF data alone, so the orientation is read as TIFF and the
            // Exif header is prepended to give the same form as a JPEG APP1 payload.
            header.orientation = TiffOrientation({exif, exifSize});
            static constexpr MByte kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
            header.metadata.exif.assign(std::begin(kExifHeader), std::end(kExifHeader));
            header.metadata.exif.insert(header.metadata.exif.end(), exif, exif + exifSize);
        }
        png_charp iccName = nullptr;
        int iccCompression = 0;
        png_bytep icc = nullptr;
        png_uint_32 iccSize = 0;
        if (png_get_iCCP(png_, info_, &iccName, &iccCompression, &icc, &iccSize) != 0 && icc != nullptr)
            header.metadata.icc.assign(icc, icc + iccSize);
        return PHOTO_OK;
    }

    PhotoResult Decode(OrientedWriter& writer, PhotoError& error) override {
        const bool interlaced = interlace_ != PNG_INTERLACE_NONE;
        // Interlaced passes revisit every row, so the strip then holds the whole image; otherwise
        // it holds 16 rows, or fewer for a shorter image.
        const MInt32 rows = interlaced ? height_ : std::min(kStripRows, height_);
        if (!strip_.Allocate(width_, rows)) return Fail(error, PHOTO_ERR_MEMORY, "");
        if (interlaced) {
            try {
                rowPointers_.resize(std::size_t(height_));
            } catch (const std::bad_alloc&) {
                return Fail(error, PHOTO_ERR_MEMORY, "");
            }
            for (MInt32 y = 0; y < height_; ++y) rowPointers_[y] = strip_.Row(y);
        }
        // Armed again here: the jump target set in Open belongs to a call that has returned.
        if (setjmp(png_jmpbuf(png_))) return Fail(error, PHOTO_ERR_CORRUPT, message_);
        png_set_expand(png_);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
        if (depth_ == 16) png_set_scale_16(png_);
        if ((colorType_ & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
        // Alpha or the 0xFF filler goes first, so every pixel comes out as A R G B bytes.
        if (alpha_) png_set_swap_alpha(png_);
        else png_set_filler(png_, 0xFF, PNG_FILLER_BEFORE);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        // Checks that the transforms gave exactly 4 bytes a pixel, so a 1000-pixel row is 4000
        // bytes and fits the strip's rows.
        if (png_get_rowbytes(png_, info_) != std::size_t(width_) * 4) return Fail(error, PHOTO_ERR_UNSUPPORTED, "");
        if (interlaced) {
            // The passes fill the whole image before any row is final.
            png_read_image(png_, rowPointers_.data());
            for (MInt32 y0 = 0; y0 < height_; y0 += kStripRows) {
                const MInt32 n = std::min(kStripRows, height_ - y0);
                if (alpha_)
                    for (MInt32 i = 0; i < n; ++i) PremultiplyArgb(strip_.Row(y0 + i), width_);
                writer.Place(y0, n, strip_.Row(y0), strip_.pitch);
                writer.RowsDone(y0, n);
            }
            return PHOTO_OK;
        }
        for (MInt32 y0 = 0; y0 < height_; y0 += kStripRows) {
            const MInt32 n = std::min(kStripRows, height_ - y0);
            for (MInt32 i = 0; i < n; ++i) {
                // Each batch is read into the strip from row 0, then placed at y0 and reported
                // done.
                png_read_row(png_, strip_.Row(i), nullptr);
                if (alpha_) PremultiplyArgb(strip_.Row(i), width_);
            }
            writer.Place(y0, n, strip_.Row(0), strip_.pitch);
            writer.RowsDone(y0, n);
        }
        return PHOTO_OK;
    }

private:
    static void onError(png_structp png, png_const_charp msg) {
        auto* self = static_cast<PngSource*>(png_get_error_ptr(png));
        std::snprintf(self->message_, sizeof self->message_, "PNG: %s", msg);
        png_longjmp(png, 1);
    }
    // Warnings are dropped; only errors stop the decode.
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep out, std::size_t n) {
        auto* self = static_cast<PngSource*>(png_get_io_ptr(png));
        // The check is written as a subtraction because pos_ never exceeds the size; png_error
        // leaves through onError to the armed jump, so a short file fails as corrupt.
        if (n > self->bytes_.size() - self->pos_) png_error(png, "the file ends early");
        std::memcpy(out, self->bytes_.data() + self->pos_, n);
        self->pos_ += n;
    }

    std::span<const MByte> bytes_;
    std::size_t pos_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[256] = "PNG: damaged file";
    int depth_ = 0, colorType_ = 0, interlace_ = 0;
    MInt32 width_ = 0, height_ = 0;
    bool alpha_ = false;
    StripBuffer strip_;
    std::vector<png_bytep> rowPointers_;
};

}  // namespace

std::unique_ptr<PhotoSource> MakePngSource(std::span<const MByte> bytes) { return std::make_unique<PngSource>(bytes); }
