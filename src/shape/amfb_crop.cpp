// Feature detector: the face box cut to an upright gray patch.
#include "shape/amfb_internal.h"

#include <algorithm>

namespace lumelle::amfb {

// Gives the bits per pixel of the first plane for each accepted format code. 0 marks any other
// code, which feature_detect rejects as an argument error.
MInt32 format_bits(MUInt32 format) {
    switch (format) {
    case 0x201:
    case 0x204:
        return 24;
    case 0x101:
    case 0x105:
    case 0x501:
    case 0x502:
        return 16;
    case 0x601:
    case 0x602:
    case 0x603:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803:
        return 8;
    default:
        return 0;
    }
}

namespace {

// Luma of a 5-6-5 word with its high field weighted by `hi` and its low field by `lo`.
MInt32 gray565(MUInt32 p, MInt32 hi, MInt32 lo) {
    // The three fields are taken as bytes (top 5, middle 6 and low 5 bits, each moved to the
    // byte's top) and weighted hi, 732 and lo out of 1024. Adding 512 before the shift rounds the
    // result.
    return (hi * static_cast<MInt32>((p >> 8) & 0xF8) + 732 * static_cast<MInt32>((p >> 3) & 0xFC) +
            lo * static_cast<MInt32>((p << 3) & 0xF8) + 512) >> 10;
}

}  // namespace

// Returns the 0..255 luma at image pixel (x, y). The two three-byte codes weight their outer bytes
// 74 and 218 in opposite orders, and codes without a case read one byte per pixel.
MInt32 gray_at(const AfImage* image, MUInt32 format, MInt32 x, MInt32 y) {
    const MUInt8* row = image->data + static_cast<std::ptrdiff_t>(y) * image->pitch;
    switch (format) {
    case 0x201: {
        const MUInt8* p = row + 3 * x;
        return (74 * p[0] + 732 * p[1] + 218 * p[2] + 512) >> 10;
    }
    case 0x204: {
        const MUInt8* p = row + 3 * x;
        return (218 * p[0] + 732 * p[1] + 74 * p[2] + 512) >> 10;
    }
    case 0x101:
    case 0x105: {
        const MUInt32 p = static_cast<MUInt32>(row[2 * x] | row[2 * x + 1] << 8);
        return format == 0x101 ? gray565(p, 74, 218) : gray565(p, 218, 74);
    }
    case 0x501:
        return row[2 * x];
    case 0x502:
        // The pair holds the second pixel's luma first. The last column of an odd width has no
        // partner: it reads its own byte.
        if ((x & 1) == 0) return x + 1 < image->width ? row[2 * x + 2] : row[2 * x];
        return row[2 * x - 2];
    default:
        return row[x];
    }
}

// For 90, the crop's x runs up the image from rect.bottom and its y runs right from rect.left. For
// 270, x runs down from rect.top and y left from rect.right. Example: rect 10..50 × 20..80 at 90
// maps crop (5, 3) to (13, 75).
MPOINT crop_to_image(const MRECT& rect, MInt32 orientation, MPOINT p) {
    if (orientation == AMFB_OC_90) return {rect.left + p.y, rect.bottom - p.x};
    if (orientation == AMFB_OC_270) return {rect.right - p.y, rect.top + p.x};
    return {rect.left + p.x, rect.top + p.y};
}

// This inverts crop_to_image: with the same rect and 90, (13, 75) gives back (5, 3).
MPOINT image_to_crop(const MRECT& rect, MInt32 orientation, MPOINT p) {
    if (orientation == AMFB_OC_90) return {rect.bottom - p.y, p.x - rect.left};
    if (orientation == AMFB_OC_270) return {p.y - rect.top, rect.right - p.x};
    return {p.x - rect.left, p.y - rect.top};
}

// The face box is sampled into an 8-bit patch upright for the orientation, taken 20 % longer along
// the face's vertical and trimmed to the image. Patches over 159999 pixels are shrunk so the
// longer side is 400. sizeValue receives height minus width, and scale receives source pixels per
// patch pixel.
AfImage* CropToGray(AfMemManager* arena, const AfImage* image, const MRECT& rect,
                    MInt32 orientation, MUInt32 format, MInt32* sizeValue, MFloat* scale) {
    const MInt32 fw = rect.right - rect.left, fh = rect.bottom - rect.top;
    const MInt32 iw = image->width, ih = image->height;
    MInt32 cw = 0, ch = 0;  // unscaled patch width and height
    if (orientation == AMFB_OC_90 || orientation == AMFB_OC_270) {
        MInt32 ex = 12 * fw / 10;
        MInt32 ey = fh;
        if (orientation == AMFB_OC_90) {
            // These trims keep the lengthened side from running past the image edge.
            if (rect.left + ex > iw) ex = iw - 1 - rect.left;
            if (rect.top + ey > ih) ey = ih - 1 - rect.top;
        } else {
            if (rect.right < ex) ex = rect.right;
            if (rect.bottom > ih) ey = ih - 1 - rect.top;
        }
        cw = ey;
        ch = ex;
    } else {
        cw = fw;
        ch = 12 * fh / 10;
        if (rect.top + ch > ih) ch = ih - 1 - rect.top;
    }
    cw = std::max(cw, 1);
    ch = std::max(ch, 1);
    float s = 1.0f;
    MInt32 pw = cw, ph = ch, step = 1024;
    // Example: a 500×600 crop gives s = 1.5, step = 1536 and a 333×400 patch.
    if (static_cast<MInt64>(cw) * ch > 159999) {
        s = static_cast<float>(std::max(cw, ch)) / 400.0f;
        step = static_cast<MInt32>(1024.0f * s);
        pw = std::max(1, static_cast<MInt32>(static_cast<float>(cw) / s));
        ph = std::max(1, static_cast<MInt32>(static_cast<float>(ch) / s));
    }
    AfImage* patch = afCreateImage(pw, ph, AF_DEPTH_8U, 1, arena);
    if (patch == nullptr) return nullptr;
    for (MInt32 r = 0; r < ph; ++r) {
        // The source row is the patch row times step in 1/1024 units, rounded by the 512 and
        // capped at the last crop row. With step 1536, patch row 1 reads crop row 2.
        const MInt32 sr = std::min(ch - 1, static_cast<MInt32>((512 + static_cast<MInt64>(r) * step) >> 10));
        MUInt8* out = patch->data + static_cast<std::ptrdiff_t>(r) * patch->pitch;
        for (MInt32 c = 0; c < pw; ++c) {
            const MInt32 sc = std::min(cw - 1, static_cast<MInt32>((512 + static_cast<MInt64>(c) * step) >> 10));
            const MPOINT at = crop_to_image(rect, orientation, {sc, sr});
            out[c] = static_cast<MUInt8>(gray_at(image, format, at.x, at.y));
        }
    }
    if (sizeValue != nullptr) *sizeValue = ph - pw;
    if (scale != nullptr) *scale = s;
    return patch;
}

}  // namespace lumelle::amfb
