// A display frame over the pixels of an RgbaImage that it shares with the facade: an RGBA bitmap
// (premultiplied, alpha last, 4 x width a row), so that the photo and the result image the
// interface reads are the frames themselves rather than copies of them.
#pragma once

#include "canvas/pp_bitmap_image.h"
#include "engine/rgba_image.h"

#include <memory>

class RgbaFrame : public PPBitmapImage {
public:
    // A frame over `image`'s pixels, complete; null for an empty image.
    static std::shared_ptr<RgbaFrame> Make(std::shared_ptr<RgbaImage> image) {
        if (!image || image->empty()) return nullptr;
        auto frame = std::make_shared<RgbaFrame>(std::move(image));
        const RgbaImage& pixels = *frame->image_;
        if (!frame->setData(frame->image_->pixels.data(), false, pixels.width, pixels.height, 32, 8, pixels.pitch(), 1,
                            PP_ALPHA_PREMULTIPLIED_LAST, 0))
            return nullptr;
        frame->setCompleted();
        return frame;
    }
    explicit RgbaFrame(std::shared_ptr<RgbaImage> image) : image_(std::move(image)) {}
    const std::shared_ptr<RgbaImage>& image() const { return image_; }

private:
    std::shared_ptr<RgbaImage> image_;  // outlives the base's view of its pixels
};
