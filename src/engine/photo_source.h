// Inside the photo decoder: one source per file format, and the writer that puts the stored rows
// a source produces into the upright, even-cut output.
#pragma once

#include "engine/photo_decoder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Places stored rows of premultiplied ARGB into the output by orientation and even cut, and
// reports finished output rows. Stored pixel (x, y) of a W x H photo lands at upright (u, v):
//   1 (x, y)   2 (W-1-x, y)   3 (W-1-x, H-1-y)   4 (x, H-1-y)
//   5 (y, x)   6 (H-1-y, x)   7 (H-1-y, W-1-x)   8 (y, W-1-x)
// and upright (u, v) at output column u, row v - dy, where dy is 1 when the upright height is
// odd (the top row goes) and columns from the output width on are dropped.
class OrientedWriter {
public:
    // With `edges`, the row and column the even cut leaves out go there (sized here).
    OrientedWriter(MByte* dst, std::ptrdiff_t pitch, MInt32 storedWidth, MInt32 storedHeight, MInt32 orientation,
                   MInt32 outWidth, MInt32 outHeight, const PhotoRowsReady& rowsReady, PhotoEdges* edges = nullptr);

    // True when stored rows map one to one onto output rows (orientation 1) and nothing cut away
    // is kept: a source may then decode straight into DirectRow, writing outWidth() pixels of
    // each row.
    bool direct() const { return orientation_ == 1 && (edges_ == nullptr || dx_ == 0); }
    MInt32 outWidth() const { return outW_; }
    // The output row for stored row y in direct mode, or null when the row is cut away.
    MByte* DirectRow(MInt32 y) const;
    // In direct mode, stored row y that DirectRow cut away, decoded elsewhere: kept when the
    // writer keeps the cut.
    void CutRow(MInt32 y, const MByte* pixels);

    // Places stored rows [y0, y0 + count), each storedWidth pixels, `stripPitch` bytes apart.
    void Place(MInt32 y0, MInt32 count, const MByte* strip, std::ptrdiff_t stripPitch);
    // Stored rows [y0, y0 + count) are final (placed, or written through DirectRow).
    void RowsDone(MInt32 y0, MInt32 count);
    // Every stored row is done: reports what is still unreported.
    void Finish();

private:
    void report(MInt32 first, MInt32 end);
    // Where output pixel (u, row) goes: the output, a kept edge, or nowhere (null).
    MByte* target(MInt32 u, MInt32 row) const;

    MByte* dst_;
    std::ptrdiff_t pitch_;
    MInt32 W_, H_, orientation_, outW_, outH_, dy_, dx_;
    PhotoEdges* edges_;  // null unless an odd side's cut-away pixels are kept
    const PhotoRowsReady& rowsReady_;
    MInt32 doneTop_ = 0;     // output rows [0, doneTop_) reported (top-down orientations)
    MInt32 doneBottom_;      // output rows [doneBottom_, outH_) reported (bottom-up ones)
    MInt32 finishedTop_ = 0; // rows known final from the top / from the bottom
    MInt32 finishedBottom_;
};

// One decoder library behind a common face. Open parses the header and checks it; Decode
// produces every stored row once, top to bottom, through the writer.
class PhotoSource {
public:
    virtual ~PhotoSource() = default;
    virtual PhotoResult Open(PhotoHeader& header, PhotoError& error) = 0;
    virtual PhotoResult Decode(OrientedWriter& writer, PhotoError& error) = 0;
};

std::unique_ptr<PhotoSource> MakeJpegSource(std::span<const MByte> bytes);
std::unique_ptr<PhotoSource> MakePngSource(std::span<const MByte> bytes);
std::unique_ptr<PhotoSource> MakeTiffSource(std::span<const MByte> bytes);
std::unique_ptr<PhotoSource> MakeRawSource(std::span<const MByte> bytes);

// Shared checks and pixel steps of the sources.

// PHOTO_OK, or PHOTO_ERR_TOO_LARGE / PHOTO_ERR_CORRUPT (a zero size) with `error` set.
PhotoResult CheckPhotoSize(std::uint64_t width, std::uint64_t height, PhotoError& error);
// Sets `error` and returns its code.
PhotoResult Fail(PhotoError& error, PhotoResult code, std::string message);

// Orientation stored in an EXIF block (the payload of a JPEG APP1 segment, starting "Exif\0\0").
// Absent tag: 1. A tag that is not a single integer 1..8 gives 0.
MInt32 ExifOrientation(std::span<const MByte> app1);
// Orientation tag of the first image directory of a TIFF structure (a TIFF file, or a PNG eXIf
// chunk). Absent tag or unreadable directory: 1. A value outside 1..8 or of a non-integer type: 0.
MInt32 TiffOrientation(std::span<const MByte> tiff);

// Premultiplies the colours of `count` ARGB pixels by their alpha, rounding to nearest.
void PremultiplyArgb(MByte* row, MInt32 count);

// Composes `count` premultiplied ARGB pixels over white: c + (255 - a) per colour, alpha 255.
void ComposeArgbOverWhite(MByte* row, std::size_t count);

// Rows of ARGB kept for one strip of a source.
struct StripBuffer {
    std::vector<MByte> bytes;
    std::ptrdiff_t pitch = 0;
    MInt32 rows = 0;
    // False when the strip cannot be allocated.
    bool Allocate(MInt32 width, MInt32 rowCount);
    MByte* Row(MInt32 i) { return bytes.data() + i * pitch; }
};
