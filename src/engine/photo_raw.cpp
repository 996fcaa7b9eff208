// Camera raw (Nikon NEF, Canon CR2) through LibRaw: demosaiced with the camera's white balance
// into 8-bit sRGB. The whole development runs in Open, because only then is the output size
// certain.
#include "engine/photo_source.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <new>

namespace {

constexpr MInt32 kStripRows = 16;

// LibRaw's rotation code (dcraw's "flip") as a TIFF/EXIF orientation.
MInt32 orientationFromFlip(int flip) {
    switch (flip) {
        case 3: return 3;  // half turn
        case 5: return 8;  // quarter turn counter-clockwise
        case 6: return 6;  // quarter turn clockwise
        default: return 1;
    }
}

class RawSource final : public PhotoSource {
public:
    explicit RawSource(std::span<const MByte> bytes) : bytes_(bytes) {}
    ~RawSource() override {
        if (image_ != nullptr) LibRaw::dcraw_clear_mem(image_);
    }

    PhotoResult Open(PhotoHeader& header, PhotoError& error) override {
        try {
            raw_ = std::make_unique<LibRaw>();
        } catch (const std::bad_alloc&) {
            return Fail(error, PHOTO_ERR_MEMORY, "");
        }
        libraw_output_params_t& params = raw_->imgdata.params;
        params.max_raw_memory_mb = 1024;
        // LibRaw takes a non-constant pointer but only reads through it.
        int rc = raw_->open_buffer(const_cast<MByte*>(bytes_.data()), bytes_.size());
        if (rc == LIBRAW_FILE_UNSUPPORTED) return Fail(error, PHOTO_ERR_FORMAT, "");
        if (rc != LIBRAW_SUCCESS) return Fail(error, PHOTO_ERR_CORRUPT, std::string("Raw: ") + libraw_strerror(rc));
        const libraw_image_sizes_t& s = raw_->imgdata.sizes;
        if (CheckPhotoSize(s.width, s.height, error) != PHOTO_OK) return error.code;
        if (CheckPhotoSize(s.raw_width, s.raw_height, error) != PHOTO_OK) return error.code;
        // Raw codecs spend at least one bit per photosite.
        if (std::uint64_t(bytes_.size()) * 8 < std::uint64_t(s.raw_width) * s.raw_height)
            return Fail(error, PHOTO_ERR_IMPLAUSIBLE, "");
        const MInt32 orientation = orientationFromFlip(s.flip);
        // Develop in the sensor's own order; the writer turns the result like any other photo.
        params.user_flip = 0;
        params.output_bps = 8;
        params.use_camera_wb = 1;
        if ((rc = raw_->unpack()) != LIBRAW_SUCCESS || (rc = raw_->dcraw_process()) != LIBRAW_SUCCESS)
            return Fail(error, rc == LIBRAW_UNSUFFICIENT_MEMORY ? PHOTO_ERR_MEMORY : PHOTO_ERR_CORRUPT,
                        std::string("Raw: ") + libraw_strerror(rc));
        image_ = raw_->dcraw_make_mem_image(&rc);
        if (image_ == nullptr) return Fail(error, PHOTO_ERR_CORRUPT, std::string("Raw: ") + libraw_strerror(rc));
        if (image_->type != LIBRAW_IMAGE_BITMAP || image_->colors != 3 || image_->bits != 8)
            return Fail(error, PHOTO_ERR_UNSUPPORTED, "");
        raw_->recycle();
        header.format = PhotoFormat::Raw;
        header.storedWidth = image_->width;
        header.storedHeight = image_->height;
        header.gray = false;
        header.orientation = orientation;
        return CheckPhotoSize(image_->width, image_->height, error);
    }

    PhotoResult Decode(OrientedWriter& writer, PhotoError& error) override {
        const MInt32 w = image_->width, h = image_->height;
        if (!strip_.Allocate(w, std::min(kStripRows, h))) return Fail(error, PHOTO_ERR_MEMORY, "");
        const MByte* src = image_->data;
        for (MInt32 y0 = 0; y0 < h; y0 += kStripRows) {
            const MInt32 n = std::min(kStripRows, h - y0);
            for (MInt32 i = 0; i < n; ++i) {
                MByte* d = strip_.Row(i);
                for (MInt32 x = 0; x < w; ++x, src += 3, d += 4) {
                    d[0] = 255;
                    d[1] = src[0];
                    d[2] = src[1];
                    d[3] = src[2];
                }
            }
            writer.Place(y0, n, strip_.Row(0), strip_.pitch);
            writer.RowsDone(y0, n);
        }
        return PHOTO_OK;
    }

private:
    std::span<const MByte> bytes_;
    std::unique_ptr<LibRaw> raw_;
    libraw_processed_image_t* image_ = nullptr;
    StripBuffer strip_;
};

}  // namespace

std::unique_ptr<PhotoSource> MakeRawSource(std::span<const MByte> bytes) { return std::make_unique<RawSource>(bytes); }
