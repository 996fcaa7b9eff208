// Geometric operations on RGB photos for the check set and the training samples: crop, area
// downscale, quarter turns and turns by any angle, with the matching moves of a face label.
#pragma once

#include "gray_image.h"
#include "platform/mtypes.h"

#include <string>
#include <vector>

namespace lumelle::tools {

// A labelled face: centre and side of its square box, in pixels of its photo.
struct FaceLabel {
    double cx = 0, cy = 0, size = 0;
};

// One line of a check-set list (tests/data/faces/checkset.txt): a photo file, relative to the
// list's folder, and its face box, or none.
struct CheckEntry {
    std::string file;
    bool hasFace = false;
    FaceLabel face;
};

// Reads a check-set list: "FILE CX CY SIZE" or "FILE none" per line, '#' starts a comment line.
// Returns false when the file cannot be read, a line is malformed, or nothing is listed.
bool read_checkset(const std::string& path, std::vector<CheckEntry>& out);

// The part of `src` at (x, y) of w × h; the rectangle is clipped to the image.
RgbImage crop(const RgbImage& src, int x, int y, int w, int h);

// Area-average downscale (or bilinear upscale) to w × h.
RgbImage resize(const RgbImage& src, int w, int h);
GrayImage resize(const GrayImage& src, int w, int h);

// The image mirrored left to right.
GrayImage mirror(const GrayImage& src);

// The image turned counter-clockwise as seen on screen by `quarters` quarter turns (0..3).
RgbImage turn_quarters(const RgbImage& src, int quarters);

// The image turned counter-clockwise as seen on screen by `degrees` about its centre, on a canvas
// that holds all of it; uncovered corners take the mean colour of the photo's border.
RgbImage turn_degrees(const RgbImage& src, double degrees);
GrayImage turn_degrees(const GrayImage& src, double degrees, int outW, int outH);

// Where a label of a `w` × `h` photo lands under the operations above.
FaceLabel turn_label(const FaceLabel& f, int w, int h, double degrees, int outW, int outH);

// The label's box as an engine rectangle (inclusive, rounded to whole pixels), cut to a
// `width` × `height` photo.
MRECT label_rect(const FaceLabel& f, int width, int height);

// Draws a one-pixel square outline (for checking labels by eye).
void draw_box(RgbImage& img, const FaceLabel& f, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace lumelle::tools
