// The loaded photo in the forms the engines need: planar I420 for face detection and eye
// location, packed YUYV for everything else, and the working YUYV image that carries the looks
// of the faces other than the current one.
//
// Layouts, with w and h the photo's even width and height:
//   ARGB  4 x w x h bytes, pitch 4 x w, bytes A R G B, colours premultiplied by alpha
//   I420  BGRPitch(w) x h / 2 bytes: Y plane w x h, then U and V planes (w / 2) x (h / 2)
//   YUYV  2 x w x h bytes, pitch 2 x w
// Every buffer lives on the C heap (PoolPtr over the null handle: MMemFree(nullptr, p) or free).
#pragma once

#include "engine/photo_decoder.h"
#include "engine/rgba_image.h"
#include "platform/pool_ptr.h"

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

// Rows [top, bottom) of an image of the photo's height.
struct RowSpan {
    MInt32 top = 0;
    MInt32 bottom = 0;
    bool empty() const { return bottom <= top; }
};

class ImageData {
public:
    ImageData() = default;
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    // Decodes the photo file upright (by its stored orientation) and cut to even width and
    // height, and makes the I420 and YUYV buffers from it; the working image is dropped.
    // Returns the ARGB buffer, which the caller owns (the facade hands it to the display image),
    // and stores the upright photo as RGBA through `resultImage` when given. On failure returns
    // an empty buffer, sets `*error` when given (PhotoResult codes; an orientation outside 1..8
    // gives PHOTO_ERR_ORIENTATION, "Invalid image orientation") and leaves this object and
    // `*resultImage` exactly as they were, so the previous photo stays.
    PoolPtr<MByte> loadImageURL(const std::filesystem::path& path, RgbaImage* resultImage, PhotoError* error = nullptr);
    // The same for a photo file already in memory; `nameHint` is its file name (see
    // PhotoDecoder::Open).
    PoolPtr<MByte> loadImageBytes(std::span<const MByte> bytes, std::string_view nameHint, RgbaImage* resultImage,
                                  PhotoError* error = nullptr);

    // The same for the facade, which shows the photo from its RGBA form: the photo is decoded
    // straight into `photo` (RGBA, premultiplied) and turned from ARGB in place, so that a load
    // makes one buffer of the photo's colours rather than two. False on failure, with `*error`
    // set as above and this object and `photo` as they were.
    // The top row and right column that the even cut takes off an odd-sized photo are kept
    // aside for fullSize().
    bool loadImageRgba(const std::filesystem::path& path, RgbaImage& photo, PhotoError* error = nullptr);
    // `image` (of the even width and height) at the photo's own size, the cut row and column
    // taken from the photo. Any other image, or a photo of even sides, is returned as it is.
    RgbaImage fullSize(const RgbaImage& image) const;
    // The photo's own size (one more than width() or height() for an odd side after
    // loadImageRgba).
    MInt32 fullWidth() const;
    MInt32 fullHeight() const;

    // Frees the I420 buffer (detection is over); yuvData() is null afterwards. Its memory is
    // kept as the render copy's.
    void freeYuvData();
    // Hands this photo's render copy (mere scratch between renders) to `next`, an object about
    // to load, whose decode takes it for a buffer it fits; this photo makes a new copy at its
    // next render. Photo after photo, their buffers then come from memory already mapped.
    void giveSpare(ImageData& next);
    // Replaces the working image by a copy of the unretouched YUYV image and returns it; null
    // (and no working image) when there is no photo or the copy cannot be allocated.
    MByte* reloadShowCopyData();
    // Drops the working image where it would be the unretouched image anyway (no other face has
    // a look to draw): renders then copy the unretouched image, and its memory is not held.
    void dropShowCopyData();
    // A new copy of the working image, made first from the unretouched image when there is none;
    // empty when there is no photo or memory runs out. The caller owns the copy.
    PoolPtr<MByte> getShowCopyData();
    // The same copy for a render to draw in, without making the working image when there is
    // none (the copy is then of the unretouched image), in one buffer that is kept and refilled
    // from render to render: null when there is no photo or memory runs out. The buffer is
    // overwritten by the next call and freed by the next load. After renderChanged() only the
    // rows it reported are copied again: the others still hold the image.
    MByte* renderCopyData();
    // After a render in the copy has finished: the rows (whole row pairs) in which the copy now
    // differs from the image it was copied from, which the next renderCopyData() restores.
    RowSpan renderChanged();
    // Changes, never to an earlier value in the process, whenever the image render copies are
    // made from may have changed (a load, a new working image).
    MUInt64 copySourceGeneration() const { return generation_; }

    const MByte* yuvData() const { return yuv_.get(); }
    const MByte* yuyvData() const { return yuyv_.get(); }
    MByte* showData() const { return show_.get(); }
    MUInt32 width() const { return width_; }
    MUInt32 height() const { return height_; }
    // The photo's EXIF block and colour profile, for saving the result with them.
    const PhotoMetadata& metadata() const { return metadata_; }

private:
    // Decodes into the ARGB buffer `target` gives for the photo's width and height (null: out
    // of memory), makes the I420 and YUYV buffers, and on success replaces this object's.
    // With `edges`, the pixels the even cut leaves out are kept there (ARGB). With `toRgba`, the
    // buffer is turned to RGBA band by band once each band is converted.
    bool decode(std::span<const MByte> bytes, std::string_view nameHint,
                const std::function<MByte*(MInt32, MInt32)>& target, PhotoError* error, PhotoEdges* edges = nullptr,
                bool toRgba = false);
    // The image render copies are made from may have changed: a new generation, and the render
    // copy is refilled whole.
    void sourceChanged();

    PoolPtr<MByte> yuv_;
    PoolPtr<MByte> yuyv_;
    PoolPtr<MByte> show_;
    PoolPtr<MByte> render_;
    PoolPtr<MByte> spare_;  // from the previous photo, until the next decode
    // The render copy equals its source outside renderRows_ (set by renderChanged, cleared when
    // the copy is handed out to be drawn in or its source changes).
    bool renderKnown_ = false;
    RowSpan renderRows_;
    MUInt64 generation_ = 0;
    MUInt32 width_ = 0;
    MUInt32 height_ = 0;
    PhotoEdges edges_;  // RGBA after loadImageRgba
    PhotoMetadata metadata_;
};

// The upright ARGB photo as RGBA (same premultiplied colours, bytes reordered).
RgbaImage RgbaFromArgb(const MByte* argb, MInt32 width, MInt32 height, std::ptrdiff_t pitch);
