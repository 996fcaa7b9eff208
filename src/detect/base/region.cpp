/*
 * Thresholds images to two levels and copies rectangular regions out of them, checking the image
 * headers before any pixel is touched. afThreshold accepts only 8-bit single-channel images, as
 * checked by isGray8. afGetImageROI accepts any depth that is a whole number of bytes and copies
 * the region row by row into a new image.
 */
#include "detect/base/region.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Requiring a pitch of at least the width keeps one row's width bytes from running into the next
// row.
bool isGray8(const AfImage* image) {
    return image != nullptr && image->sizeTag == kAfImageTag && image->data != nullptr && image->depth == AF_DEPTH_8U &&
           image->channels == 1 && image->width >= 0 && image->height >= 0 && image->pitch >= image->width;
}

}  // namespace

MInt32 afThreshold(const AfImage* src, AfImage* dst, MInt32 threshold, MInt32 maxValue) {
    if (!isGray8(src) || !isGray8(dst) || dst->width < src->width || dst->height < src->height) return AF_ERR_ARGUMENT;
    // Only the low byte of maxValue is written: 256 gives 0 and 511 gives 255.
    const auto high = static_cast<MUInt8>(maxValue & 0xFF);
    for (MInt32 y = 0; y < src->height; ++y) {
        const MUInt8* in = src->data + static_cast<std::ptrdiff_t>(y) * src->pitch;
        MUInt8* out = dst->data + static_cast<std::ptrdiff_t>(y) * dst->pitch;
        // The test is strictly greater. Each pixel is read before its output is written, so dst
        // may be src itself.
        for (MInt32 x = 0; x < src->width; ++x) out[x] = in[x] > threshold ? high : 0;
    }
    return AF_OK;
}

AfImage* afGetImageROI(const AfImage* src, MRECT rect, AfMemManager* arena) {
    if (src == nullptr || src->sizeTag != kAfImageTag || src->data == nullptr) return nullptr;
    // The sign flag is masked off so that signed and unsigned depths of the same width copy the
    // same bytes; depths that are not whole bytes are refused.
    const MUInt32 bits = src->depth & ~AF_DEPTH_SIGN;
    if (bits == 0 || bits % 8 != 0 || src->channels < 1) return nullptr;
    // Cut the rectangle (inclusive corners) to the image.
    const std::int64_t left = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.top, 0);
    // Bounds are held in 64 bits so that width - 1 and right - left + 1 cannot wrap. For left -5
    // and right 9 on an 8-wide image, the copy spans columns 0 to 7.
    const std::int64_t right = std::min<std::int64_t>(rect.right, std::int64_t{src->width} - 1);
    const std::int64_t bottom = std::min<std::int64_t>(rect.bottom, std::int64_t{src->height} - 1);
    if (left > right || top > bottom) return nullptr;
    const auto width = static_cast<MInt32>(right - left + 1);
    const auto height = static_cast<MInt32>(bottom - top + 1);
    AfImage* roi = afCreateImage(width, height, src->depth, src->channels, arena);
    if (roi == nullptr) return nullptr;
    const std::size_t pixelBytes = static_cast<std::size_t>(src->channels) * (bits / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
    for (MInt32 i = 0; i < height; ++i) {
        const MUInt8* from = src->data + (top + i) * src->pitch + static_cast<std::ptrdiff_t>(left) * pixelBytes;
        std::memcpy(roi->data + static_cast<std::ptrdiff_t>(i) * roi->pitch, from, rowBytes);
    }
    return roi;
}
