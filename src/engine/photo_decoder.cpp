/*
 * Routes decoded pixels from a format source into a caller's ARGB bitmap, turned upright and cut
 * to the output size. PhotoDecoder::Open picks a source by the file's leading bytes and name,
 * reads its header and derives the output size. Decode then builds an OrientedWriter and passes it
 * to the source. The writer's Place maps strips of stored rows to output positions and sends the
 * cut top row and right column to PhotoEdges. RowsDone and Finish report finished output rows in
 * even-aligned ranges, and shared helpers fill PhotoError, bound the photo size and premultiply or
 * flatten ARGB pixels.
 */
#include "engine/photo_decoder.h"

#include "engine/photo_source.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---- Writer ------------------------------------------------------------------------------------

OrientedWriter::OrientedWriter(MByte* dst, std::ptrdiff_t pitch, MInt32 storedWidth, MInt32 storedHeight,
                               MInt32 orientation, MInt32 outWidth, MInt32 outHeight,
                               const PhotoRowsReady& rowsReady, PhotoEdges* edges)
    : dst_(dst), pitch_(pitch), W_(storedWidth), H_(storedHeight), orientation_(orientation), outW_(outWidth),
      outH_(outHeight), edges_(nullptr), rowsReady_(rowsReady), doneBottom_(outHeight), finishedBottom_(outHeight) {
    // Orientations 5 to 8 swap the axes, so the upright height is the stored width. dy_ and dx_
    // are the rows and columns the output leaves out: a stored 3001 x 2001 photo at orientation 1
    // with a 3000 x 2000 output gives dx_ = 1 and dy_ = 1.
    const MInt32 uprightHeight = orientation > 4 ? storedWidth : storedHeight;
    const MInt32 uprightWidth = orientation > 4 ? storedHeight : storedWidth;
    dy_ = uprightHeight - outHeight;
    dx_ = uprightWidth - outWidth;
    if (edges != nullptr) {
        // Whenever edges are given, both buffers are sized or emptied, so nothing from an earlier
        // photo remains. The row spans the whole upright width, cut column included.
        edges->row.assign(dy_ > 0 ? std::size_t(uprightWidth) * 4 : 0, 0);
        edges->column.assign(dx_ > 0 ? std::size_t(outHeight) * 4 : 0, 0);
        // Only the top row and the right column are ever cut (an odd side loses one pixel).
        if (dy_ == 1 || dx_ == 1) edges_ = edges;
    }
}

// Maps an output position to its byte address: inside the bitmap, row -1 to the cut top row and
// column outW_ to the cut right column. Anything else, or any cut pixel when no edges are kept,
// gives null and the pixel is dropped.
MByte* OrientedWriter::target(MInt32 u, MInt32 row) const {
    if (row >= 0 && row < outH_ && u >= 0 && u < outW_) return dst_ + row * pitch_ + std::ptrdiff_t(u) * 4;
    if (edges_ == nullptr || u < 0 || row >= outH_) return nullptr;
    if (row == -1 && !edges_->row.empty()) return edges_->row.data() + std::ptrdiff_t(u) * 4;
    if (row >= 0 && u == outW_ && !edges_->column.empty()) return edges_->column.data() + std::ptrdiff_t(row) * 4;
    return nullptr;
}

// The output row that stored row y maps to when stored rows keep their order, as in orientations 1
// and 2, or null when it falls outside the output.
MByte* OrientedWriter::DirectRow(MInt32 y) const {
    const MInt32 row = y - dy_;
    return row >= 0 && row < outH_ ? dst_ + row * pitch_ : nullptr;
}

// Copies a whole stored row into the edge row only when y is the row just above the output (y -
// dy_ == -1). The copy takes edges_->row.size() bytes, the full upright width.
void OrientedWriter::CutRow(MInt32 y, const MByte* pixels) {
    if (edges_ != nullptr && !edges_->row.empty() && y - dy_ == -1)
        std::memcpy(edges_->row.data(), pixels, edges_->row.size());
}

void OrientedWriter::Place(MInt32 y0, MInt32 count, const MByte* strip, std::ptrdiff_t stripPitch) {
    const MInt32 o = orientation_;
    if (o <= 4) {
        // Orientation 2 flips left-right, 3 is a half turn and 4 flips top-bottom; rows of 3 and 4
        // count up from the bottom. With stored height 5, output height 4 and dy_ = 1, orientation
        // 1 sends stored row 0 to row -1 (the cut) and row 4 to row 3. Orientation 3 sends stored
        // row 4 to row -1 and row 0 to row 3.
        const bool mirrored = o == 2 || o == 3;
        for (MInt32 k = 0; k < count; ++k) {
            const MInt32 y = y0 + k;
            const MInt32 row = (o <= 2 ? y : H_ - 1 - y) - dy_;
            const MByte* s = strip + k * stripPitch;
            // Only when something is kept from the cut does a row go pixel by pixel. u runs over
            // the full stored width, so the column at outW_ reaches the edge buffer.
            if (edges_ != nullptr && (row < 0 || dx_ > 0)) {
                // Kept pixels of the cut: pixel by pixel through target().
                for (MInt32 u = 0; u < outW_ + dx_; ++u)
                    if (MByte* d = target(u, row)) std::memcpy(d, s + std::ptrdiff_t(mirrored ? W_ - 1 - u : u) * 4, 4);
                if (row < 0) continue;
            }
            // Without edges, the cut row is skipped here and the cut column falls beyond the outW_
            // pixels copied.
            if (row < 0 || row >= outH_) continue;
            MByte* d = dst_ + row * pitch_;
            if (!mirrored) {
                std::memcpy(d, s, std::size_t(outW_) * 4);
            } else {
                for (MInt32 u = 0; u < outW_; ++u) std::memcpy(d + 4 * u, s + std::ptrdiff_t(W_ - 1 - u) * 4, 4);
            }
        }
        return;
    }
    // Quarter turns and transpositions: stored rows become output columns. Walking the output
    // row by row writes `count` neighbouring pixels each time, so a strip of 16 rows fills whole
    // cache lines instead of touching one line per pixel.
    const bool xFromTop = o == 5 || o == 6;  // stored x = v, else W - 1 - v
    const bool uFromTop = o == 5 || o == 8;  // output u = y, else H - 1 - y
    // Output row r is upright row r + dy_, which is stored column x. Each stored row y of the
    // strip supplies output column u = y or H - 1 - y, read from that column, stripPitch apart.
    for (MInt32 r = 0; r < outH_; ++r) {
        const MInt32 v = r + dy_;
        const MInt32 x = xFromTop ? v : W_ - 1 - v;
        const MByte* s = strip + std::ptrdiff_t(x) * 4;
        MByte* d = dst_ + r * pitch_;
        for (MInt32 k = 0; k < count; ++k) {
            const MInt32 y = y0 + k;
            const MInt32 u = uFromTop ? y : H_ - 1 - y;
            // u equal to outW_ is the cut right column, which target() sends to the edge column or
            // drops.
            if (u < outW_) std::memcpy(d + std::ptrdiff_t(u) * 4, s + k * stripPitch, 4);
            else if (MByte* e = target(u, r)) std::memcpy(e, s + k * stripPitch, 4);
        }
    }
    // The loop above covers only rows r >= 0, so the cut top row needs this separate pass, one
    // pixel per strip row.
    if (edges_ != nullptr && dy_ > 0) {
        // The cut-away top row: stored column (or its mirror) 0.
        const MInt32 x = xFromTop ? 0 : W_ - 1;
        const MByte* s = strip + std::ptrdiff_t(x) * 4;
        for (MInt32 k = 0; k < count; ++k) {
            const MInt32 y = y0 + k;
            if (MByte* e = target(uFromTop ? y : H_ - 1 - y, -1)) std::memcpy(e, s + k * stripPitch, 4);
        }
    }
}

// Empty ranges and a missing callback report nothing.
void OrientedWriter::report(MInt32 first, MInt32 end) {
    if (end > first && rowsReady_) rowsReady_(first, end - first);
}

// Turns stored-row progress into reported output rows; in orientations 1 and 2 finished rows grow
// from the top. With dy_ = 1, stored rows 0..3 done give finishedTop_ 3 and a report of [0, 2);
// rows 4..7 then give 7 and [2, 6). Rounding down to even keeps ranges even-aligned, and an odd
// row left over waits for Finish.
void OrientedWriter::RowsDone(MInt32 y0, MInt32 count) {
    if (count <= 0) return;
    if (orientation_ <= 2) {
        finishedTop_ = std::clamp(y0 + count - dy_, finishedTop_, outH_);
        const MInt32 end = finishedTop_ & ~1;
        if (end > doneTop_) {
            report(doneTop_, end);
            doneTop_ = end;
        }
    } else if (orientation_ <= 4) {
        // Orientations 3 and 4 fill the output from the bottom up. With stored height 5 and dy_ =
        // 1, stored rows 0..1 done finish output rows 3 and 2, so finishedBottom_ becomes 2 and
        // [2, 4) is reported. The clamps move both counters one way only, so no range is reported
        // twice.
        finishedBottom_ = std::clamp(H_ - (y0 + count) - dy_, 0, finishedBottom_);
        const MInt32 first = (finishedBottom_ + 1) & ~1;
        if (first < doneBottom_) {
            report(first, doneBottom_);
            doneBottom_ = first;
        }
    }
}

// Reports every row not yet reported. For orientations 5 to 8 that is the whole output at once,
// since each strip writes into every output row and no row is final before the last strip.
void OrientedWriter::Finish() {
    if (orientation_ <= 2) {
        report(doneTop_, outH_);
        doneTop_ = outH_;
    } else if (orientation_ <= 4) {
        report(0, doneBottom_);
        doneBottom_ = 0;
    } else {
        report(0, outH_);
    }
}

// ---- Shared helpers ----------------------------------------------------------------------------

PhotoResult Fail(PhotoError& error, PhotoResult code, std::string message) {
    // An empty message takes the code's standard sentence, so every failure carries text;
    // returning the code lets callers write return Fail(...).
    error.code = code;
    error.message = message.empty() ? PhotoResultText(code) : std::move(message);
    return code;
}

PhotoResult CheckPhotoSize(std::uint64_t width, std::uint64_t height, PhotoError& error) {
    if (width == 0 || height == 0) return Fail(error, PHOTO_ERR_CORRUPT, "The photo has no pixels.");
    // The sides are compared alone before the product is formed, so the 64-bit product is at most
    // 1e16 and cannot overflow.
    if (width > kMaxPhotoPixels || height > kMaxPhotoPixels || width * height > kMaxPhotoPixels)
        return Fail(error, PHOTO_ERR_TOO_LARGE,
                    "The photo has " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels, more than the 100 megapixels Lumelle opens.");
    return PHOTO_OK;
}

void PremultiplyArgb(MByte* p, MInt32 count) {
    for (MInt32 i = 0; i < count; ++i, p += 4) {
        // Byte 0 is alpha and bytes 1 to 3 the colours; opaque pixels are left alone. Colour 255
        // at alpha 128 gives t = 32768 and (32768 + 128) >> 8 = 128, while alpha 0 gives t = 128
        // and colour 0.
        const unsigned a = p[0];
        if (a == 255) continue;
        for (int c = 1; c < 4; ++c) {
            // round(v * a / 255) exactly: t / 255 rounded is (t + 128 + ((t + 128) >> 8)) >> 8.
            const unsigned t = p[c] * a + 128;
            p[c] = static_cast<MByte>((t + (t >> 8)) >> 8);
        }
    }
}

// Over white each colour becomes c + 255 - a and alpha becomes 255. A fully transparent (0, 0, 0,
// 0) turns white, and colour 100 at alpha 128 becomes 227. The input must already be
// premultiplied.
void ComposeArgbOverWhite(MByte* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[0];
        if (a == 255) continue;
        // Premultiplied colours never exceed alpha, so the sum stays within a byte.
        const MByte add = static_cast<MByte>(255 - a);
        p[0] = 255;
        p[1] = static_cast<MByte>(p[1] + add);
        p[2] = static_cast<MByte>(p[2] + add);
        p[3] = static_cast<MByte>(p[3] + add);
    }
}

// pitch and rows are set even when allocation fails. std::bad_alloc is caught and turned into
// false, and new bytes are zeroed.
bool StripBuffer::Allocate(MInt32 width, MInt32 rowCount) {
    pitch = std::ptrdiff_t(width) * 4;
    rows = rowCount;
    try {
        bytes.assign(std::size_t(pitch) * std::size_t(rowCount), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Every enumerator has a case; any other value falls through to the last sentence.
const char* PhotoResultText(PhotoResult code) {
    switch (code) {
        case PHOTO_OK: return "The photo was decoded.";
        case PHOTO_ERR_ARGUMENT: return "No photo was given.";
        case PHOTO_ERR_FILE: return "The photo file cannot be read.";
        case PHOTO_ERR_FORMAT: return "The file is not a JPEG, PNG, TIFF, NEF or CR2 photo.";
        case PHOTO_ERR_CORRUPT: return "The photo file is damaged or incomplete.";
        case PHOTO_ERR_TOO_LARGE: return "The photo is larger than 100 megapixels.";
        case PHOTO_ERR_IMPLAUSIBLE: return "The photo file is too small for the size its header states.";
        case PHOTO_ERR_ORIENTATION: return "Invalid image orientation";
        case PHOTO_ERR_UNSUPPORTED: return "The photo's pixel format cannot be converted.";
        case PHOTO_ERR_TOO_SMALL: return "The photo is smaller than 2 x 2 pixels.";
        case PHOTO_ERR_MEMORY: return "There is not enough memory for the photo.";
    }
    return "Unknown photo error.";
}

// ---- Decoder -----------------------------------------------------------------------------------

namespace {

// Folds ASCII capitals in name only, so ext must be given in lower case: "PHOTO.NEF" matches
// ".nef".
bool hasExtension(std::string_view name, std::string_view ext) {
    if (name.size() < ext.size()) return false;
    const std::string_view tail = name.substr(name.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

std::unique_ptr<PhotoSource> pickSource(std::span<const MByte> b, std::string_view nameHint) {
    // JPEG and PNG are known by their signatures whatever the name. After them, a CR2 header or a
    // .nef or .cr2 name selects the raw source before any TIFF check, even for bytes with no TIFF
    // header, so such files never reach the TIFF source. Bytes that match nothing give null.
    const bool rawName = hasExtension(nameHint, ".nef") || hasExtension(nameHint, ".cr2");
    const auto starts = [&](std::initializer_list<MByte> magic) {
        return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
    };
    if (starts({0xFF, 0xD8, 0xFF})) return MakeJpegSource(b);
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return MakePngSource(b);
    // Both byte orders of the classic (42) and BigTIFF (43) headers.
    const bool tiff = starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
                      starts({'M', 'M', 0, 43});
    // Canon's CR2 is a TIFF whose header goes on with "CR" and a version byte 2.
    const bool cr2 = starts({'I', 'I', 42, 0}) && b.size() >= 11 && b[8] == 'C' && b[9] == 'R' && b[10] == 2;
    if (cr2 || rawName) return MakeRawSource(b);
    if (tiff) return MakeTiffSource(b);
    return nullptr;
}

}  // namespace

PhotoDecoder::~PhotoDecoder() = default;

std::unique_ptr<PhotoDecoder> PhotoDecoder::Open(std::span<const MByte> bytes, std::string_view nameHint,
                                                 const DecodeOptions& options, PhotoError& error) {
    // Cleared first so a success leaves no earlier failure behind.
    error = {};
    if (bytes.empty()) {
        Fail(error, PHOTO_ERR_FILE, "The photo file is empty.");
        return nullptr;
    }
    // The constructor is private, so Open is the only way to make a decoder.
    std::unique_ptr<PhotoDecoder> d(new PhotoDecoder);
    d->options_ = options;
    d->source_ = pickSource(bytes, nameHint);
    if (!d->source_) {
        Fail(error, PHOTO_ERR_FORMAT, "");
        return nullptr;
    }
    // The source reports its own failure into error.
    if (d->source_->Open(d->header_, error) != PHOTO_OK) return nullptr;
    PhotoHeader& h = d->header_;
    // With upright off, the stored orientation is replaced by 1 in the header, so it is neither
    // checked nor applied.
    if (!options.upright) {
        h.orientation = 1;
    } else if (h.orientation < 1 || h.orientation > 8) {
        Fail(error, PHOTO_ERR_ORIENTATION, "");
        return nullptr;
    }
    const bool swap = h.orientation > 4;
    d->width_ = swap ? h.storedHeight : h.storedWidth;
    d->height_ = swap ? h.storedWidth : h.storedHeight;
    // Clearing the low bit cuts one pixel off an odd side: 3001 x 2001 becomes 3000 x 2000, while
    // a side of 1 becomes 0 and fails.
    if (options.evenSize) {
        d->width_ &= ~1;
        d->height_ &= ~1;
        if (d->width_ == 0 || d->height_ == 0) {
            Fail(error, PHOTO_ERR_TOO_SMALL, "");
            return nullptr;
        }
    }
    return d;
}

PhotoResult PhotoDecoder::Decode(MByte* dst, std::ptrdiff_t pitch, const PhotoRowsReady& rowsReady,
                                 PhotoError& error, PhotoEdges* edges) {
    error = {};
    // The pitch must hold a full output row of 4-byte pixels; it may be larger.
    if (dst == nullptr || pitch < std::ptrdiff_t(width_) * 4) return Fail(error, PHOTO_ERR_ARGUMENT, "");
    // used_ is set before decoding starts, so a second call fails even after a failed first one.
    if (used_) return Fail(error, PHOTO_ERR_ARGUMENT, "The photo was decoded already.");
    used_ = true;
    // Rows are composed over white as they become final, before anyone downstream reads them.
    const bool compose = options_.overWhite && header_.alpha;
    const PhotoRowsReady composed = [&](MInt32 first, MInt32 count) {
        for (MInt32 y = first; y < first + count; ++y) ComposeArgbOverWhite(dst + std::ptrdiff_t(y) * pitch, std::size_t(width_));
        if (rowsReady) rowsReady(first, count);
    };
    OrientedWriter writer(dst, pitch, header_.storedWidth, header_.storedHeight, header_.orientation, width_, height_,
                          compose ? composed : rowsReady, edges);
    // On failure the writer is not finished, so rows never reported are left as the source wrote
    // them and are not composed. A source that set no error gets the standard sentence for its
    // code.
    const PhotoResult r = source_->Decode(writer, error);
    if (r != PHOTO_OK) {
        if (error.code == PHOTO_OK) Fail(error, r, "");
        return r;
    }
    writer.Finish();
    // Edge pixels are never part of a reported range, so they are composed here, after the whole
    // decode.
    if (compose && edges != nullptr) {
        ComposeArgbOverWhite(edges->row.data(), edges->row.size() / 4);
        ComposeArgbOverWhite(edges->column.data(), edges->column.size() / 4);
    }
    return PHOTO_OK;
}
