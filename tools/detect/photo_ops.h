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

// One labelled face of a check-set photo. `tilt` is the face's own turn in the photo, degrees
// counter-clockwise as seen on screen (0 for an upright face). An ignored face (a profile, a masked
// or mostly hidden face, one too small to ask for) is neither to be found nor a false positive.
struct CheckFace {
    FaceLabel box;
    double tilt = 0;
    bool ignore = false;
};

// One line of a check-set list (tests/data/faces/checkset.txt): a photo file, relative to the
// list's folder, and its labelled faces in the order of the line (none for a photo without faces).
struct CheckEntry {
    std::string file;
    std::vector<CheckFace> faces;

    int faces_to_find() const;
};

// Reads a check-set list, one photo per line, '#' starts a comment line:
//   FILE none                   a photo without faces
//   FILE BOX [BOX...]           a photo with faces, each BOX one of
//     CX CY SIZE [tilt DEG]     a face to find: square box centre and side in pixels, its tilt
//     ignore CX CY SIZE         a face that counts neither as found nor as a false positive
// Returns false when the file cannot be read, a line is malformed, or nothing is listed; `out`
// is then left as it was.
bool read_checkset(const std::string& path, std::vector<CheckEntry>& out);

// The quality program's overlap rule: the detector frames a face larger than the labels do (a
// grown square, wider still for turned faces), so a detection matches a label when its centre lies
// within 40% of the label's side in x and in y, and its side is 0.6 to 2.2 times the label's.
bool detection_matches(const FaceLabel& detection, const FaceLabel& label);

// What each detection of a photo counts as, in the detector's order: the index into `faces` of
// the face it finds, kMatchIgnored, or kMatchFalsePositive. A face is found by one detection at
// most, the first that matches it (of several faces not yet found, the one with the nearest
// centre); a detection that finds none but matches an ignored face is kMatchIgnored; any other,
// a second detection of a found face included, is a false positive.
inline constexpr int kMatchFalsePositive = -1;
inline constexpr int kMatchIgnored = -2;
std::vector<int> match_detections(const std::vector<FaceLabel>& detections, const std::vector<CheckFace>& faces);

// Whether the detector's orientation code `code` names a turn less than 30 degrees away from a
// face turned `degrees` counter-clockwise: the one code of a turn by a multiple of 30 degrees,
// either neighbour for a face tilted between two of the detector's steps.
bool code_fits_turn(MInt32 code, double degrees);

// The part of `src` at (x, y) of w × h; the rectangle is clipped to the image.
RgbImage crop(const RgbImage& src, int x, int y, int w, int h);
GrayImage crop(const GrayImage& src, int x, int y, int w, int h);

// Area-average downscale (or bilinear upscale) to w × h.
RgbImage resize(const RgbImage& src, int w, int h);
GrayImage resize(const GrayImage& src, int w, int h);

// The image mirrored left to right.
RgbImage mirror(const RgbImage& src);
GrayImage mirror(const GrayImage& src);

// The image turned counter-clockwise as seen on screen by `quarters` quarter turns (0..3).
RgbImage turn_quarters(const RgbImage& src, int quarters);
GrayImage turn_quarters(const GrayImage& src, int quarters);

// The image turned counter-clockwise as seen on screen by `degrees` about its centre, on a canvas
// that holds all of it; uncovered corners take the mean colour of the photo's border.
RgbImage turn_degrees(const RgbImage& src, double degrees);
GrayImage turn_degrees(const GrayImage& src, double degrees, int outW, int outH);
// The size of the canvas that holds all of a `w` × `h` image turned by `degrees`.
void turned_size(int w, int h, double degrees, int& outW, int& outH);

// Where a label of a `w` × `h` photo lands under the operations above.
FaceLabel turn_label(const FaceLabel& f, int w, int h, double degrees, int outW, int outH);

// The label's box as an engine rectangle (inclusive, rounded to whole pixels), cut to a
// `width` × `height` photo.
MRECT label_rect(const FaceLabel& f, int width, int height);

// Draws a one-pixel square outline (for checking labels by eye).
void draw_box(RgbImage& img, const FaceLabel& f, std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace lumelle::tools
