#include "engine/image_data.h"

#include "engine/app_paths.h"
#include "engine/convert.h"

#include <cstring>

namespace {

PoolPtr<MByte> failed(PhotoError* out, const PhotoError& error) {
    if (out != nullptr) *out = error;
    return {};
}

}  // namespace

PoolPtr<MByte> ImageData::loadImageURL(const std::filesystem::path& path, RgbaImage* resultImage, PhotoError* error) {
    const auto bytes = Read_Memory(path);
    if (!bytes) return failed(error, {PHOTO_ERR_FILE, PhotoResultText(PHOTO_ERR_FILE)});
    return loadImageBytes(*bytes, path.filename().string(), resultImage, error);
}

PoolPtr<MByte> ImageData::loadImageBytes(std::span<const MByte> bytes, std::string_view nameHint,
                                         RgbaImage* resultImage, PhotoError* error) {
    PhotoError e;
    const auto decoder = PhotoDecoder::Open(bytes, nameHint, DecodeOptions{}, e);
    if (!decoder) return failed(error, e);
    const MInt32 w = decoder->width(), h = decoder->height();
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    PoolPtr<MByte> argb(nullptr, pixels * 4);
    // The I420 block keeps the size the engines were given it with: a BGR-pitch row per two rows.
    PoolPtr<MByte> yuv(nullptr, std::size_t(BGRPitch(w)) * std::size_t(h) / 2);
    PoolPtr<MByte> yuyv(nullptr, YuyvSize(w, h));
    if (!argb || !yuv || !yuyv) return failed(error, {PHOTO_ERR_MEMORY, PhotoResultText(PHOTO_ERR_MEMORY)});
    const MInt32 pitch = w * 4;
    // Each band of rows is converted as soon as it is final, while it is still in cache: the
    // photo is decoded once and read back from memory by neither conversion.
    const PhotoRowsReady convert = [&](MInt32 first, MInt32 count) {
        const MByte* rows = argb.get() + std::ptrdiff_t(first) * pitch;
        ARGBToYUYV(rows, yuyv.get() + std::ptrdiff_t(first) * 2 * w, w, count, pitch);
        ARGBToYUV420Rows(argb.get(), yuv.get(), w, h, pitch, first, count);
    };
    if (decoder->Decode(argb.get(), pitch, convert, e) != PHOTO_OK) return failed(error, e);
    if (resultImage != nullptr) *resultImage = RgbaFromArgb(argb.get(), w, h, pitch);
    yuv_ = std::move(yuv);
    yuyv_ = std::move(yuyv);
    show_.reset();
    width_ = static_cast<MUInt32>(w);
    height_ = static_cast<MUInt32>(h);
    if (error != nullptr) *error = {};
    return argb;
}

void ImageData::freeYuvData() { yuv_.reset(); }

MByte* ImageData::reloadShowCopyData() {
    show_.reset();
    if (!yuyv_) return nullptr;
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    PoolPtr<MByte> copy(nullptr, YuyvSize(w, h));
    if (!copy) return nullptr;
    MemCopyYuyv(yuyv_.get(), w, h, 2 * w, copy.get(), w, h, 2 * w);
    show_ = std::move(copy);
    return show_.get();
}

PoolPtr<MByte> ImageData::getShowCopyData() {
    if (!show_ && reloadShowCopyData() == nullptr) return {};
    const MInt32 w = static_cast<MInt32>(width_), h = static_cast<MInt32>(height_);
    PoolPtr<MByte> copy(nullptr, YuyvSize(w, h));
    if (copy) MemCopyYuyv(show_.get(), w, h, 2 * w, copy.get(), w, h, 2 * w);
    return copy;
}

RgbaImage RgbaFromArgb(const MByte* argb, MInt32 width, MInt32 height, std::ptrdiff_t pitch) {
    RgbaImage image(width, height);
    for (MInt32 y = 0; y < height; ++y) {
        const MByte* s = argb + y * pitch;
        MByte* d = image.pixel(0, y);
        for (MInt32 x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
    return image;
}
