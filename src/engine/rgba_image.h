// A plain 8-bit RGBA image (premultiplied alpha, R G B A bytes per pixel, rows packed at 4 x
// width), the facade's stand-in for a decoded platform image, and the operations the tilted-face
// road needs of it: rotation and conversion to the YUYV and I420 working forms.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>
#include <vector>

struct RgbaImage {
    MInt32 width = 0;
    MInt32 height = 0;
    std::vector<MByte> pixels;  // height rows of 4 x width bytes

    RgbaImage() = default;
    RgbaImage(MInt32 w, MInt32 h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4) {}
    MInt32 pitch() const { return width * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
    MByte* pixel(MInt32 x, MInt32 y) { return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4; }
    const MByte* pixel(MInt32 x, MInt32 y) const {
        return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

// The image turned counter-clockwise (as seen on screen) by `degrees` about its centre. Exactly
// 90 and -90 swap width and height; every other angle keeps the size, so the corners are cut and
// the uncovered area is transparent. Quarter turns move pixels exactly; other angles sample
// bilinearly. 0 returns an identical copy.
RgbaImage ImageRotate(const RgbaImage& image, MInt32 degrees);

// The image turned like ImageRotate, but onto a canvas large enough to hold all of it: width and
// height the turned image's bounding box rounded up to even, centres on each other (output pixel
// p shows source pixel RotateOnCanvasMatrix(...) applied to p). Quarter turns move pixels
// exactly; other angles sample bilinearly, with the uncovered area transparent.
RgbaImage ImageRotateOnCanvas(const RgbaImage& image, MInt32 degrees);
// The canvas size ImageRotateOnCanvas gives an image of width x height turned by `degrees`.
void RotatedCanvasSize(MInt32 width, MInt32 height, MInt32 degrees, MInt32& outWidth, MInt32& outHeight);

// Converts the image to a YUYV buffer (2 x width x height bytes) and an I420 buffer of
// ((width x 24 + 31) >> 5) x 4 x height / 2 bytes. Returns false, leaving both outputs as they
// were, for an empty image.
bool ImageToYuyvData(const RgbaImage& image, std::vector<MByte>& yuyv, std::vector<MByte>& i420);
