// Photo decoding: JPEG, PNG, TIFF and camera raw (NEF, CR2) from bytes in memory into 8-bit
// ARGB (bytes A, R, G, B; colours premultiplied by alpha).
//
// A photo is turned upright by the orientation stored in it (EXIF in JPEG and PNG, the TIFF
// orientation tag, the raw file's rotation; none stored means 1) and cut to even width and
// height. The even cut keeps the upright image's bottom-left part: an odd width loses the right
// column and an odd height loses the top row, the rows and columns that fall outside the even
// bitmap when the upright photo is drawn into it from the bottom-left corner.
//
// Every input is checked before the large allocation: more than kMaxPhotoPixels stored pixels,
// or a header that claims more pixels than its data could possibly encode, fails the open.
// Gray, palette, gray or colour with alpha, CMYK JPEG and 16-bit TIFF and PNG are converted.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Result codes of the photo decoder.
enum PhotoResult : MInt32 {
    PHOTO_OK = 0,
    PHOTO_ERR_ARGUMENT = 1,     // null output or empty input
    PHOTO_ERR_FILE = 2,         // the file cannot be opened or read, or is empty
    PHOTO_ERR_FORMAT = 3,       // not a JPEG, PNG, TIFF, NEF or CR2 file
    PHOTO_ERR_CORRUPT = 4,      // malformed or truncated data
    PHOTO_ERR_TOO_LARGE = 5,    // more than kMaxPhotoPixels stored pixels
    PHOTO_ERR_IMPLAUSIBLE = 6,  // the header claims more pixels than the data can hold
    PHOTO_ERR_ORIENTATION = 7,  // a stored orientation outside 1..8
    PHOTO_ERR_UNSUPPORTED = 8,  // a pixel layout that cannot be converted to ARGB
    PHOTO_ERR_TOO_SMALL = 9,    // an even cut leaves no pixels (width or height below 2)
    PHOTO_ERR_MEMORY = 10,      // a buffer could not be allocated
};

inline constexpr std::uint64_t kMaxPhotoPixels = 100'000'000;

// A failed call's code and a sentence the interface can show (the decoder library's own words
// where it gave any). The stored-orientation failure reads "Invalid image orientation".
struct PhotoError {
    PhotoResult code = PHOTO_OK;
    std::string message;
};

enum class PhotoFormat { Jpeg, Png, Tiff, Raw };

// What a photo carries beside its pixels, kept so that a saved result carries it on: the EXIF
// block as a JPEG APP1 payload ("Exif\0\0", then a TIFF structure) and the embedded ICC colour
// profile. Each is empty when the file has none.
struct PhotoMetadata {
    std::vector<MByte> exif;
    std::vector<MByte> icc;
    bool empty() const { return exif.empty() && icc.empty(); }
};

struct PhotoHeader {
    PhotoFormat format = PhotoFormat::Jpeg;
    MInt32 storedWidth = 0;   // pixels as stored, before orientation
    MInt32 storedHeight = 0;
    MInt32 orientation = 1;   // TIFF/EXIF code 1..8
    bool gray = false;        // one colour channel and no alpha
    bool alpha = false;       // the file stores transparency (an alpha channel or a PNG tRNS)
    PhotoMetadata metadata;   // from JPEG (APP1, APP2), PNG (eXIf, iCCP) and TIFF (ICC) files
};

struct DecodeOptions {
    bool upright = true;   // apply the stored orientation (else the stored pixel order)
    bool evenSize = true;  // cut width and height down to even
    // Compose transparent and translucent pixels over white, so the output is opaque (a photo
    // shown and saved as the user sees it in other viewers, not over black).
    bool overWhite = false;
};

// Called while decoding with output rows [first, first + count) that hold their final pixels.
// With an even-sized output every range starts on an even row and has an even count; ranges
// never overlap and together cover every row once, in no fixed order.
using PhotoRowsReady = std::function<void(MInt32 first, MInt32 count)>;

class PhotoSource;

// What the even cut takes off an odd-sized upright photo: its top row (`row`, the whole upright
// width, empty for an even height) and its right column beside the kept rows (`column`, one pixel
// per output row, empty for an even width). ARGB, as the output.
struct PhotoEdges {
    std::vector<MByte> row;
    std::vector<MByte> column;
};

// Decodes one photo in two steps: Open reads and checks the header, Decode writes the pixels.
class PhotoDecoder {
public:
    // Reads the header of `bytes` (which must stay alive and unchanged until the decoder is
    // destroyed). `nameHint` is the file name or path; its extension ".nef" or ".cr2" selects the
    // raw decoder for TIFF-shaped files. Returns null with `error` set when the photo cannot be
    // decoded (PHOTO_ERR_FILE for no bytes, PHOTO_ERR_FORMAT, _CORRUPT, _TOO_LARGE, _IMPLAUSIBLE,
    // _ORIENTATION, _UNSUPPORTED, _TOO_SMALL, _MEMORY). Camera raw files are developed here.
    static std::unique_ptr<PhotoDecoder> Open(std::span<const MByte> bytes, std::string_view nameHint,
                                              const DecodeOptions& options, PhotoError& error);
    ~PhotoDecoder();
    PhotoDecoder(const PhotoDecoder&) = delete;
    PhotoDecoder& operator=(const PhotoDecoder&) = delete;

    const PhotoHeader& header() const { return header_; }
    MInt32 width() const { return width_; }    // output size after orientation and even cut
    MInt32 height() const { return height_; }

    // Writes height() rows of width() ARGB pixels into `dst`, rows `pitch` bytes apart
    // (pitch >= 4 x width()). Call once. Returns PHOTO_OK, or a failure code with `error` set;
    // the destination then holds a partial image. With `edges`, what the even cut leaves out of
    // an odd-sized photo is kept there (see PhotoEdges).
    PhotoResult Decode(MByte* dst, std::ptrdiff_t pitch, const PhotoRowsReady& rowsReady, PhotoError& error,
                       PhotoEdges* edges = nullptr);

private:
    PhotoDecoder() = default;
    std::unique_ptr<PhotoSource> source_;
    PhotoHeader header_;
    DecodeOptions options_;
    MInt32 width_ = 0;
    MInt32 height_ = 0;
    bool used_ = false;
};

// The sentence for a code, for failures that carry no message of their own.
const char* PhotoResultText(PhotoResult code);
