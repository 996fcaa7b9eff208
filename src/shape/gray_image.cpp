/*
 * Lays gray and integral image records out over caller buffers, converts caller pixels to gray and
 * back, and builds integral images. The size functions and the make functions share one layout: an
 * 8-byte-rounded header, then one row pointer per row, then the pixels. A buffer sized by
 * ImageCharBuffSize or ImageIntBuffSize therefore holds exactly what layImage writes for the same
 * width and height. Buff2Img and IntegImage only fill records that are already laid out, and
 * IntegImage's outputs need one more row and one more column than its source.
 */
#include "shape/gray_image.h"

#include "shape/fixed_point.h"

#include <algorithm>
#include <cstring>

namespace {

using shape_fx::align8;

template <typename Image, typename Pixel>
std::size_t imageBuffSize(MInt32 width, MInt32 height) {
    // Negative sizes, or more than 2^30 elements, give 0; layImage refuses the same sizes.
    if (!shape_fx::elementsFit(width, height)) return 0;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Example for a 4x3 gray image: align8(header) + 3 row pointers + 12 one-byte pixels. The
    // pixel block follows the pointers with no rounding of its own.
    return align8(sizeof(Image)) + sizeof(Pixel*) * h + sizeof(Pixel) * w * h;
}

template <typename Image, typename Pixel>
Image* layImage(MVoid* buffer, MInt32 width, MInt32 height) {
    if (buffer == nullptr || !shape_fx::elementsFit(width, height)) return nullptr;
    auto* base = static_cast<MByte*>(buffer);
    auto* image = reinterpret_cast<Image*>(base);
    image->width = width;
    image->height = height;
    image->rows = reinterpret_cast<Pixel**>(base + align8(sizeof(Image)));
    auto* pixels = reinterpret_cast<Pixel*>(image->rows + height);
    // Row r starts r·width pixels into the block, so the rows are contiguous with no padding
    // between them.
    for (MInt32 r = 0; r < height; ++r) image->rows[r] = pixels + static_cast<std::size_t>(r) * width;
    return image;
}

}  // namespace

std::size_t ImageCharBuffSize(MInt32 width, MInt32 height) { return imageBuffSize<ImageChar, MUInt8>(width, height); }
std::size_t ImageIntBuffSize(MInt32 width, MInt32 height) { return imageBuffSize<ImageInt, MInt32>(width, height); }

ImageChar* makeImageChar_buff(MVoid* buffer, MInt32 width, MInt32 height) {
    return layImage<ImageChar, MUInt8>(buffer, width, height);
}

ImageInt* makeImageInt_buff(MVoid* buffer, MInt32 width, MInt32 height) {
    return layImage<ImageInt, MInt32>(buffer, width, height);
}

MInt32 Buff2Img(const MUInt8* data, MUInt32 format, MInt32 width, MInt32 height, MInt32 pitch, ImageChar* image) {
    switch (format) {
    case kGvsFormatYUYV: {
        // The packed rows are read at their natural 4-byte-rounded stride, whatever `pitch` says.
        const std::ptrdiff_t stride = (2 * static_cast<std::ptrdiff_t>(width) + 3) & ~std::ptrdiff_t{3};
        for (MInt32 r = 0; r < height; ++r) {
            const MUInt8* src = data + r * stride;
            MUInt8* dst = image->rows[r];
            // Y bytes sit at the even offsets of each row; the U and V bytes at the odd offsets
            // are skipped.
            for (MInt32 c = 0; c < width; ++c) dst[c] = src[2 * c];
        }
        return 0;
    }
    case kGvsFormatGray:
        for (MInt32 r = 0; r < height; ++r)
            std::memcpy(image->rows[r], data + static_cast<std::ptrdiff_t>(r) * pitch, static_cast<std::size_t>(width));
        return 0;
    case kGvsFormatBGR24:
        for (MInt32 r = 0; r < height; ++r) {
            const MUInt8* src = data + static_cast<std::ptrdiff_t>(r) * pitch;
            MUInt8* dst = image->rows[r];
            for (MInt32 c = 0; c < width; ++c, src += 3)
                dst[c] = static_cast<MUInt8>((117 * src[0] + 601 * src[1] + 306 * src[2]) >> 10);
        }
        return 0;
    default:
        // An unknown format returns before any pixel is written.
        return 1;
    }
}

MInt32 Img2Buff(const ImageChar* image, MUInt8* buffer, MInt32 pitch) {
    for (MInt32 r = 0; r < image->height; ++r)
        std::memcpy(buffer + static_cast<std::ptrdiff_t>(r) * pitch, image->rows[r], static_cast<std::size_t>(image->width));
    return image->height;
}

MInt32 Img2BGR24Buff(const ImageChar* image, MUInt8* buffer, MInt32 pitch) {
    for (MInt32 r = 0; r < image->height; ++r) {
        MUInt8* dst = buffer + static_cast<std::ptrdiff_t>(r) * pitch;
        // Each gray byte is written to all three channel bytes, and dst advances 3 bytes a pixel,
        // so `pitch` must be at least 3·width.
        for (MInt32 c = 0; c < image->width; ++c, dst += 3) dst[0] = dst[1] = dst[2] = image->rows[r][c];
    }
    return image->height;
}

MVoid IntegImage(const ImageChar* image, ImageInt* sums, ImageInt* squares) {
    const MInt32 w = image->width, h = image->height;
    // Row 0 is written too: pool memory is not guaranteed to be clear, and a stale row 0 would
    // shift every window sum.
    std::fill_n(sums->rows[0], w + 1, 0);
    if (squares != nullptr) std::fill_n(squares->rows[0], w + 1, 0);
    // cell(r + 1, c + 1) = cell(r, c + 1) + (row r's running sum up to c): the same totals as
    // running column sums, without a column buffer. All in unsigned 32-bit, wrapping.
    for (MInt32 r = 0; r < h; ++r) {
        const MUInt8* px = image->rows[r];
        const MInt32* above = sums->rows[r];
        MInt32* out = sums->rows[r + 1];
        out[0] = 0;
        MUInt32 run = 0;
        for (MInt32 c = 0; c < w; ++c) {
            run += px[c];
            // Example: source rows [1, 2] and [3, 4] give sums row 1 = [0, 1, 3] and row 2 = [0, 1
            // + 3, 3 + 7] = [0, 4, 10].
            out[c + 1] = shape_fx::wrap32(static_cast<MUInt32>(above[c + 1]) + run);
        }
        if (squares == nullptr) continue;
        const MInt32* above2 = squares->rows[r];
        MInt32* out2 = squares->rows[r + 1];
        out2[0] = 0;
        MUInt32 run2 = 0;
        for (MInt32 c = 0; c < w; ++c) {
            // A square reaches at most 65025. The unsigned running sum wraps with defined
            // behaviour, and wrap32 stores the two's-complement result.
            run2 += static_cast<MUInt32>(px[c]) * px[c];
            out2[c + 1] = shape_fx::wrap32(static_cast<MUInt32>(above2[c + 1]) + run2);
        }
    }
}
