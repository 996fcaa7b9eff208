// The square, turned crop a face-mesh pass reads, and its sampling into the model's input.
//
// Coordinates are photo pixels with pixel centres at whole numbers. A crop is a square of side
// `side` centred at (cx, cy) whose x axis points along (cos angle, sin angle) (y down, so a
// positive angle turns the crop clockwise on screen). A crop position (u, v) in [0, 1]² lies at
// centre + side·((u − ½)·xAxis + (v − ½)·yAxis); model pixel i samples u = (i + ½) / N.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace landmarks {

// Read-only view of 8-bit pixels: RGBA (4 bytes, R first) or grey (1 byte).
struct PixelView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;          // bytes a row
    int bytesPerPixel = 4;  // 4: R G B A; 1: grey
};

struct PointF {
    float x = 0;
    float y = 0;
};

struct CropFrame {
    float cx = 0;
    float cy = 0;
    float side = 0;
    float angle = 0;  // radians

    // Photo position of crop position (u, v), each in [0, 1] across the crop.
    PointF toPhoto(float u, float v) const;
    // Crop position (u, v) of a photo position.
    PointF toCrop(PointF p) const;
};

// The first crop from a face detector's square box (centre, side) of a face turned by `roll`.
CropFrame CropFromFaceBox(float cx, float cy, float side, float roll = 0.0f);
// The first crop from the two eye centres: the line from `first` to `second` is the crop's x axis
// (so `first` is the eye on the photo's left of an upright face).
CropFrame CropFromEyes(PointF first, PointF second);
// The next crop from a mesh in photo pixels: the box of all points in the frame turned by the
// line from `from` to `to` (two of its points), grown 1.5 times, square.
CropFrame CropFromMesh(std::span<const PointF> mesh, PointF from, PointF to);

// Samples `side`×`side` RGB floats in [0, 1] (row-major, R G B) of `crop` from `photo`,
// bilinearly at pixel centres, edges replicated; grey photos give R = G = B. When the crop is
// twice the output's size or more, the photo is first reduced by whole-number box averaging
// over the crop's reach (on a lattice of about 3×3 pixels a cell when the cells are large), so
// large faces do not alias. `out` holds at
// least side·side·3 floats. Returns false for an empty photo or a crop of no size.
bool SampleCrop(const PixelView& photo, const CropFrame& crop, int side, std::span<float> out);

// The same for several crops of one photo (the passes over one face): the reduced region is made
// once, a tenth of the crop larger each way than the first crop needs, and kept while the later
// crops use the same reduction and stay inside it. The photo must outlive the source.
class CropSource {
public:
    explicit CropSource(const PixelView& photo);
    ~CropSource();
    CropSource(const CropSource&) = delete;
    CropSource& operator=(const CropSource&) = delete;

    bool sample(const CropFrame& crop, int side, std::span<float> out);
    int reductions() const { return reductions_; }  // how many regions were averaged down

private:
    struct Reduced;
    PixelView photo_;
    std::unique_ptr<Reduced> reduced_;
    int reductions_ = 0;
};

}  // namespace landmarks
