// Geometric operations on RGB photos for the check set and the training samples: crop, area
// downscale, quarter turns and turns by any angle, with the matching moves of a face label.
#pragma once

#include "gray_image.h"

namespace lumelle::tools {

// A labelled face: centre and side of its square box, in pixels of its photo.
struct FaceLabel {
    double cx = 0, cy = 0, size = 0;
};

// The part of `src` at (x, y) of w × h; the rectangle is clipped to the image.
RgbImage crop(const RgbImage& src, int x, int y, int w, int h);

// Area-average downscale (or bilinear upscale) to w × h.
RgbImage resize(const RgbImage& src, int w, int h);
GrayImage resize(const GrayImage& src, int w, int h);

// The image turned counter-clockwise as seen on screen by `quarters` quarter turns (0..3).
RgbImage turn_quarters(const RgbImage& src, int quarters);

// The image turned counter-clockwise as seen on screen by `degrees` about its centre, on a canvas
// that holds all of it; uncovered corners take the mean colour of the photo's border.
RgbImage turn_degrees(const RgbImage& src, double degrees);
GrayImage turn_degrees(const GrayImage& src, double degrees, int outW, int outH);

// Where a label of a `w` × `h` photo lands under the operations above.
FaceLabel turn_label(const FaceLabel& f, int w, int h, double degrees, int outW, int outH);

// Draws a one-pixel square outline (for checking labels by eye).
void draw_box(RgbImage& img, const FaceLabel& f, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace lumelle::tools
