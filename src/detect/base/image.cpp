/*
 * Builds and inspects two kinds of array header: images, whose pixels share one allocation with
 * the header or sit in caller memory, and matrix views. Image creation goes through two templates
 * that take an allocator callable, so the MHandle and arena overloads differ only in the lambda
 * they pass. Both templates get the size from imageBytes, which takes its pitch from afImagePitch,
 * and then hand the block to fillHeader. afGetMat and afGetSize tell the kinds apart by the first
 * word of an array. An image becomes a matrix by mapping its depth through afDepthToType and
 * passing height, width and pitch to afInitMatHeader.
 */
#include "detect/base/image.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Element size by 5-bit type code: channel size x channels, depth code 7 none.
constexpr MInt32 kElemSize[32] = {
    1, 1, 2, 4, 4,  8,  8,  0,  //
    2, 2, 4, 8, 8,  16, 16, 0,  //
    3, 3, 6, 12, 12, 24, 24, 0, //
    4, 4, 8, 16, 16, 32, 32, 0,
};

// Depth code by (depth & 0xFF) / 4 + sign: -1 where the depth has no matrix view.
constexpr MInt32 kDepthToType[18] = {-1, -1, 0, 1, -1, 2, -1, -1, 4, 3, -1, -1, -1, -1, -1, -1, 5, 6};

constexpr MInt32 kInt32Max = std::numeric_limits<MInt32>::max();

// Copies the first 4 bytes with memcpy, so any array pointer can be inspected without assuming
// which struct it is; arr must point to at least 4 readable bytes.
MInt32 firstWord(const MVoid* arr) {
    MInt32 w;
    std::memcpy(&w, arr, sizeof w);
    return w;
}

// Only the high 16 bits are compared, because the low bits of a matrix's type word carry the
// continuity flag and the element type.
bool isMat(const MVoid* arr) { return (firstWord(arr) & AF_MAT_MAGIC_MASK) == AF_MAT_MAGIC; }
bool isImage(const MVoid* arr) { return firstWord(arr) == kAfImageTag; }

// Bytes of an image of this size (header + pixels, or header alone), or 0 when the arguments
// are bad or the total overflows the allocation limit.
std::size_t imageBytes(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, bool withPixels,
                       MInt32* pitch) {
    *pitch = afImagePitch(width, depth, channels);
    // afImagePitch reports a bad width, channels or depth as -1, which turns into a size of 0 here
    // for the callers to reject; *pitch is written even then.
    if (*pitch < 0 || height < 0) return 0;
    std::uint64_t bytes = sizeof(AfImage);
    // The product is taken in 64 bits: a pitch and a height both near 2^31 still fit, so the limit
    // check sees the true total.
    if (withPixels) bytes += static_cast<std::uint64_t>(*pitch) * static_cast<std::uint64_t>(height);
    return bytes > kAfAllocLimit ? 0 : static_cast<std::size_t>(bytes);
}

AfImage* fillHeader(MVoid* block, MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                    MInt32 pitch, MUInt8* pixels) {
    if (block == nullptr) return nullptr;
    // Placement new value-initialises every field before the lines below set them. A null block
    // passes straight through, and createHeader relies on that because it does not check its
    // allocation.
    auto* image = new (block) AfImage{};
    image->sizeTag = kAfImageTag;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->channels = channels;
    image->pitch = pitch;
    image->data = pixels;
    return image;
}

template <typename Allocate>
AfImage* createImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, Allocate allocate) {
    MInt32 pitch = 0;
    const std::size_t bytes = imageBytes(width, height, depth, channels, true, &pitch);
    if (bytes == 0) return nullptr;
    auto* block = static_cast<MUInt8*>(allocate(bytes));
    if (block == nullptr) return nullptr;
    // The pixels start directly after the header, so freeing the one block releases both.
    return fillHeader(block, width, height, depth, channels, pitch, block + sizeof(AfImage));
}

template <typename Allocate>
AfImage* createHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, MUInt8* pixels,
                      Allocate allocate) {
    MInt32 pitch = 0;
    const std::size_t bytes = imageBytes(width, height, depth, channels, false, &pitch);
    if (bytes == 0) return nullptr;
    return fillHeader(allocate(bytes), width, height, depth, channels, pitch, pixels);
}

}  // namespace

MInt32 afElemSize(MInt32 type) { return kElemSize[type & AF_MAT_TYPE_MASK]; }

MInt32 afDepthToType(MUInt32 depth) {
    // Only whole-byte depths have a slot of their own: 12 bits would otherwise land on the slot
    // of 8-bit signed.
    const MUInt32 bits = depth & 0xFFu;
    if ((depth & ~(AF_DEPTH_SIGN | 0xFFu)) != 0 || (bits != 8 && bits != 16 && bits != 32 && bits != 64)) return -1;
    // The mask check above rejects every flag except the sign bit, so the index is at most 64 / 4
    // + 1 = 17, the last slot of the table.
    return kDepthToType[bits / 4 + ((depth & AF_DEPTH_SIGN) != 0 ? 1 : 0)];
}

MInt32 afImagePitch(MInt32 width, MUInt32 depth, MInt32 channels) {
    const MUInt32 bits = depth & ~AF_DEPTH_SIGN;
    if (width < 0 || channels < 1 || bits == 0 || bits > 64) return -1;
    const std::uint64_t rowBits = std::uint64_t{bits} * static_cast<std::uint64_t>(channels) *
                                  static_cast<std::uint64_t>(width);
    // Rounds up to whole 32-bit words. Example: width 5, depth 8, 3 channels gives 120 bits, (120
    // + 31) / 32 = 4 words, so 16 bytes.
    const std::uint64_t pitch = (rowBits + 31) / 32 * 4;
    return pitch > static_cast<std::uint64_t>(kInt32Max) ? -1 : static_cast<MInt32>(pitch);
}

AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, MHandle mem) {
    return createImage(width, height, depth, channels, [mem](std::size_t n) { return afAlloc(n, mem); });
}

AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                       AfMemManager* arena) {
    return createImage(width, height, depth, channels,
                       [arena](std::size_t n) { return afAllocMem(n, arena); });
}

// Gives a literal nullptr an exact match, so the call goes to the MHandle form with a
// value-initialised handle.
AfImage* afCreateImage(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels, std::nullptr_t) {
    return afCreateImage(width, height, depth, channels, MHandle{});
}

AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, MHandle mem) {
    return createHeader(width, height, depth, channels, pixels,
                        [mem](std::size_t n) { return afAlloc(n, mem); });
}

AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, AfMemManager* arena) {
    return createHeader(width, height, depth, channels, pixels,
                        [arena](std::size_t n) { return afAllocMem(n, arena); });
}

AfImage* afCreateImageHeader(MInt32 width, MInt32 height, MUInt32 depth, MInt32 channels,
                             MUInt8* pixels, std::nullptr_t) {
    // Same as the afCreateImage nullptr form: the call goes to the MHandle overload with a
    // value-initialised handle.
    return afCreateImageHeader(width, height, depth, channels, pixels, MHandle{});
}

MVoid afReleaseImage(AfImage** image, MHandle mem) {
    if (image == nullptr || *image == nullptr) return;
    MVoid* block = *image;
    afFree(&block, mem);  // an arena image is not ours to free; it goes with its arena
    *image = nullptr;
}

// A header is also a single block, so the same release applies; the pixels it points at are not
// touched.
MVoid afReleaseImageHeader(AfImage** image, MHandle mem) { afReleaseImage(image, mem); }

AfMat* afInitMatHeader(AfMat* mat, MInt32 rows, MInt32 cols, MInt32 type, MVoid* data, MInt32 step) {
    if (mat == nullptr) return nullptr;
    // Higher bits are dropped, so a full matrix type word can be passed as the type.
    type &= AF_MAT_TYPE_MASK;
    if (AF_MAT_DEPTH(type) == AF_DEPTH_NONE || rows < 1 || cols < 1) return nullptr;
    const std::int64_t rowBytes = std::int64_t{afElemSize(type)} * cols;
    if (rowBytes > kInt32Max) return nullptr;
    // A one-row matrix needs no stride, so its minimum step is 0 and any step given for it is
    // stored as 0, which keeps it continuous. Example: with 3 rows of 12 bytes, a step of 16 is
    // stored with the flag clear, while 12, 0 or AF_AUTOSTEP set it.
    const MInt32 minStep = rows == 1 ? 0 : static_cast<MInt32>(rowBytes);
    MInt32 stored = minStep;
    if (step != 0 && step != AF_AUTOSTEP) {
        if (step < minStep) return nullptr;
        stored = rows == 1 ? 0 : step;
    }
    mat->type = AF_MAT_MAGIC | type | (stored == minStep ? AF_MAT_CONT_FLAG : 0);
    mat->step = stored;
    mat->refcount = nullptr;
    mat->data = static_cast<MUInt8*>(data);
    mat->rows = rows;
    mat->cols = cols;
    return mat;
}

AfMat* afCreateMatHeader(MInt32 rows, MInt32 cols, MInt32 type, MHandle mem) {
    type &= AF_MAT_TYPE_MASK;
    if (rows < 1 || cols < 1) return nullptr;
    const std::int64_t minStep = std::int64_t{afElemSize(type)} * cols;
    // Keeping 3 below the 32-bit maximum leaves room to round up to a multiple of 4. A value below
    // 1 catches the element size 0 of depth code 7.
    if (minStep < 1 || minStep > kInt32Max - 3) return nullptr;
    MVoid* block = afAlloc(sizeof(AfMat), mem);
    if (block == nullptr) return nullptr;
    // data and refcount stay null from value initialisation; the caller attaches the data.
    auto* mat = new (block) AfMat{};
    // Example: a minimum of 6 bytes rounds to 8, so the matrix is not continuous; 8 stays 8 and is
    // continuous.
    const std::int64_t step = rows == 1 ? 0 : (minStep + 3) & ~std::int64_t{3};
    const bool continuous = rows == 1 || step == minStep;
    mat->type = AF_MAT_MAGIC | type | (continuous ? AF_MAT_CONT_FLAG : 0);
    mat->step = static_cast<MInt32>(step);
    mat->rows = rows;
    mat->cols = cols;
    return mat;
}

AfMat* afGetMat(const MVoid* arr, AfMat* header, MInt32* coi) {
    // This is written before any check, so the caller sees 0 even when null is returned.
    if (coi != nullptr) *coi = 0;
    if (arr == nullptr || header == nullptr) return nullptr;
    if (isMat(arr)) {
        auto* mat = const_cast<AfMat*>(static_cast<const AfMat*>(arr));
        // A matrix is returned itself; header is left untouched.
        return mat->data != nullptr ? mat : nullptr;
    }
    if (!isImage(arr)) return nullptr;
    const auto* image = static_cast<const AfImage*>(arr);
    if (image->data == nullptr || image->channels < 1 || image->channels > 4) return nullptr;
    const MInt32 depthCode = afDepthToType(image->depth);
    if (depthCode < 0) return nullptr;
    // afInitMatHeader rejects a height or width below 1 and a pitch below width times the element
    // size.
    return afInitMatHeader(header, image->height, image->width, AF_MAKETYPE(depthCode, image->channels),
                           image->data, image->pitch);
}

AfSize afGetSize(const MVoid* arr) {
    if (arr == nullptr) return {};
    if (isMat(arr)) {
        const auto* mat = static_cast<const AfMat*>(arr);
        return {mat->cols, mat->rows};
    }
    if (isImage(arr)) {
        const auto* image = static_cast<const AfImage*>(arr);
        return {image->width, image->height};
    }
    return {};
}
