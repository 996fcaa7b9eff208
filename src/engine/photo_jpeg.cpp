// JPEG through libjpeg-turbo. Errors leave libjpeg by longjmp, so the functions that call into
// it keep no object with a destructor alive across those calls: buffers are members.
#include "engine/photo_source.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// A progressive file may hold any number of scans, each a full pass over the coefficients; real
// encoders write about ten. Far more is a file built to burn time.
constexpr int kMaxScans = 500;
// Coefficient buffers of progressive files live in memory; a valid 100-megapixel file needs
// well under this.
constexpr long kMaxDecoderMemory = 1024L * 1024 * 1024;
// Stored rows decoded per batch when rows go through the strip.
constexpr MInt32 kStripRows = 16;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    PhotoResult code;
};

[[noreturn]] void leave(j_common_ptr c, PhotoResult code) {
    auto* e = reinterpret_cast<JpegErrorManager*>(c->err);
    (*c->err->format_message)(c, e->message);
    e->code = code;
    std::longjmp(e->jump, 1);
}

[[noreturn]] void onError(j_common_ptr c) {
    const int code = c->err->msg_code;
    leave(c, code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? PHOTO_ERR_MEMORY : PHOTO_ERR_CORRUPT);
}

void onMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    // Running out of data or meeting a marker inside the coded data means the file is cut
    // short or damaged; libjpeg would paint the rest grey and call it a success.
    const int code = c->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) leave(c, PHOTO_ERR_CORRUPT);
}

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<JpegErrorManager*>(c->err);
        std::snprintf(e->message, sizeof e->message, "The JPEG file holds more than %d scans.", kMaxScans);
        e->code = PHOTO_ERR_CORRUPT;
        std::longjmp(e->jump, 1);
    }
}

inline MByte div255(unsigned v) {
    const unsigned t = v + 128;
    return static_cast<MByte>((t + (t >> 8)) >> 8);
}

// C M Y K bytes to A R G B in place. Adobe's writers store the inks inverted (255 = no ink).
void cmykToArgb(MByte* p, JDIMENSION count, bool inverted) {
    for (JDIMENSION i = 0; i < count; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        p[0] = 255;
        p[1] = div255(c * k);
        p[2] = div255(m * k);
        p[3] = div255(y * k);
    }
}

class JpegSource final : public PhotoSource {
public:
    explicit JpegSource(std::span<const MByte> bytes) : bytes_(bytes) {
        std::memset(&cinfo_, 0, sizeof cinfo_);
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = onError;
        err_.pub.emit_message = onMessage;
        err_.pub.output_message = onOutput;
        err_.message[0] = 0;
        err_.code = PHOTO_ERR_CORRUPT;
        progress_.progress_monitor = onProgress;
    }
    ~JpegSource() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    PhotoResult Open(PhotoHeader& header, PhotoError& error) override {
        if (setjmp(err_.jump)) return Fail(error, err_.code, err_.message);
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        cinfo_.mem->max_memory_to_use = kMaxDecoderMemory;
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);  // the ICC profile's chunks
        jpeg_read_header(&cinfo_, TRUE);
        if (CheckPhotoSize(cinfo_.image_width, cinfo_.image_height, error) != PHOTO_OK) return error.code;
        // Every 8 x 8 block of the fullest component is coded at least once with a Huffman code
        // of at least one bit, so the file holds at least one byte per eight such blocks.
        const std::uint64_t blocks =
            std::uint64_t((cinfo_.image_width + 7) / 8) * std::uint64_t((cinfo_.image_height + 7) / 8);
        if (std::uint64_t(bytes_.size()) * 8 < blocks)
            return Fail(error, PHOTO_ERR_IMPLAUSIBLE, "");
        header.format = PhotoFormat::Jpeg;
        header.storedWidth = static_cast<MInt32>(cinfo_.image_width);
        header.storedHeight = static_cast<MInt32>(cinfo_.image_height);
        header.gray = cinfo_.jpeg_color_space == JCS_GRAYSCALE;
        header.orientation = 1;
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m != nullptr; m = m->next) {
            if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
                header.orientation = ExifOrientation({m->data, m->data_length});
                header.metadata.exif.assign(m->data, m->data + m->data_length);
                break;
            }
        }
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&cinfo_, &icc, &iccSize)) {
            header.metadata.icc.assign(icc, icc + iccSize);
            std::free(icc);
        }
        return PHOTO_OK;
    }

    PhotoResult Decode(OrientedWriter& writer, PhotoError& error) override {
        const bool cmyk = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        if (!strip_.Allocate(static_cast<MInt32>(cinfo_.image_width), kStripRows))
            return Fail(error, PHOTO_ERR_MEMORY, "");
        if (setjmp(err_.jump)) return Fail(error, err_.code, err_.message);
        cinfo_.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
        jpeg_start_decompress(&cinfo_);
        if (cinfo_.output_components != 4) {
            jpeg_abort_decompress(&cinfo_);
            return Fail(error, PHOTO_ERR_UNSUPPORTED, "");
        }
        const bool inverted = cmyk && cinfo_.saw_Adobe_marker;
        const MInt32 height = static_cast<MInt32>(cinfo_.output_height);
        // Upright photos are decoded straight into the output, cut to its width by the decoder
        // itself; should the decoder not cut to exactly that width, rows go through the strip.
        if (writer.direct() && JDIMENSION(writer.outWidth()) < cinfo_.output_width) {
            JDIMENSION x = 0, w = static_cast<JDIMENSION>(writer.outWidth());
            jpeg_crop_scanline(&cinfo_, &x, &w);
        }
        if (writer.direct() && cinfo_.output_width == JDIMENSION(writer.outWidth())) {
            while (cinfo_.output_scanline < cinfo_.output_height) {
                const MInt32 y0 = static_cast<MInt32>(cinfo_.output_scanline);
                const MInt32 n = std::min<MInt32>(kStripRows, height - y0);
                for (MInt32 i = 0; i < n; ++i) {
                    MByte* row = writer.DirectRow(y0 + i);
                    rows_[i] = row != nullptr ? row : strip_.Row(i);
                }
                MInt32 got = 0;
                while (got < n) got += static_cast<MInt32>(jpeg_read_scanlines(&cinfo_, rows_ + got, JDIMENSION(n - got)));
                if (cmyk)
                    for (MInt32 i = 0; i < n; ++i) cmykToArgb(rows_[i], cinfo_.output_width, inverted);
                for (MInt32 i = 0; i < n; ++i)
                    if (rows_[i] == strip_.Row(i)) writer.CutRow(y0 + i, rows_[i]);
                writer.RowsDone(y0, n);
            }
        } else {
            while (cinfo_.output_scanline < cinfo_.output_height) {
                const MInt32 y0 = static_cast<MInt32>(cinfo_.output_scanline);
                const MInt32 n = std::min<MInt32>(kStripRows, height - y0);
                for (MInt32 i = 0; i < n; ++i) rows_[i] = strip_.Row(i);
                MInt32 got = 0;
                while (got < n) got += static_cast<MInt32>(jpeg_read_scanlines(&cinfo_, rows_ + got, JDIMENSION(n - got)));
                if (cmyk)
                    for (MInt32 i = 0; i < n; ++i) cmykToArgb(rows_[i], cinfo_.output_width, inverted);
                writer.Place(y0, n, strip_.Row(0), strip_.pitch);
                writer.RowsDone(y0, n);
            }
        }
        // Every row came from real data (running dry fails above); what follows the last scan,
        // a missing end marker included, does not matter.
        jpeg_abort_decompress(&cinfo_);
        return PHOTO_OK;
    }

private:
    std::span<const MByte> bytes_;
    jpeg_decompress_struct cinfo_;
    JpegErrorManager err_;
    jpeg_progress_mgr progress_{};
    bool created_ = false;
    StripBuffer strip_;
    JSAMPROW rows_[kStripRows] = {};
};

}  // namespace

std::unique_ptr<PhotoSource> MakeJpegSource(std::span<const MByte> bytes) { return std::make_unique<JpegSource>(bytes); }
