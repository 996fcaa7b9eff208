// Walking a reduced skin mask in horizontal strips, and expanding its weights to full resolution.
//
// The tone, foundation and softening engines work on the image strip by strip so that each
// strip's blocks stay within a memory bound whatever the photo's size. A strip is a run of mask
// rows with the union of their column spans; it grows row by row while its full-resolution work
// estimate fits the bound. A single row too wide for the bound is cut into column pieces that fit.
#pragma once

#include "imagekit/types.h"

#include <functional>

namespace retouch {

// Mask cells [left, right) x [top, bottom).
struct MaskStrip {
    MInt32 left = 0;
    MInt32 top = 0;
    MInt32 right = 0;
    MInt32 bottom = 0;
};

// fits(columns, rows) says whether a strip of that many mask cells stays within the bound.
using StripFits = std::function<bool(MInt32 columns, MInt32 rows)>;
// Called for each closed strip; a non-zero result ends the walk with that result.
using StripWork = std::function<MRESULT(const MaskStrip&)>;

// Walks the rows of the mask's rect, taking in each row the columns (inside the rect) whose value
// exceeds `threshold`. Rows without such a column are skipped before a strip starts and lengthen
// it once started; strips end at their last row with a column.
MRESULT WalkMaskStrips(const MASK& mask, MInt32 threshold, const StripFits& fits, const StripWork& work);

// Bilinear expansion of the mask over f x f cells: the weight of full-resolution pixel (x, y) in
// the cell (cx, cy) = (x / f, y / f) with i = y - cy f, j = x - cx f is
//   (f² m00 + i f (m01 - m00) + j f (m10 - m00) + i j (m11 + m00 - m10 - m01)) / f²
// from the cell's own, right, lower and lower-right values. In the mask's last column only the
// vertical term is used, in its last row only the horizontal one; pixels past the mask's last
// cell take that cell's weights.
class MaskExpander {
public:
    MaskExpander(const MASK& mask, MInt32 f);
    // Weights of full-resolution row y, columns [x0, x1), into out[0 .. x1 - x0).
    void row(MInt32 y, MInt32 x0, MInt32 x1, MUInt8* out) const;

private:
    const MASK& mask_;
    MInt32 f_;
    MInt32 shift_;  // log2(f * f) when f is a power of two, else -1
};

// `value` rounded down / up to a multiple of `step` (> 0), for non-negative values.
constexpr MInt32 FloorTo(MInt32 value, MInt32 step) { return value / step * step; }
constexpr MInt32 CeilTo(MInt32 value, MInt32 step) { return (value + step - 1) / step * step; }

}  // namespace retouch

#include "imagekit/flavour.h"
#include "retouch/scoped.h"

#include <span>

namespace retouch {

// The reduction of the whole-image engines' masks: 2, doubled while (W / s) x (H / s) exceeds
// `maxCells`.
MInt32 WholeImageReduction(MInt32 width, MInt32 height, MInt32 maxCells);

// The reduced face mask of the whole-image engines (tone brightening, foundation): reduction s,
// a power of two from 2, doubled while (W / s) x (H / s) exceeds `maxCells`; the skin-colour mask
// when `skin`, else the face mask; holes filled. Returns 0 or the first failure; a face without
// colour seeds is no failure (the faces done stay in the mask) and ends with kIkErrNoSeeds.
MRESULT BuildWholeImageMask(MHandle mem, const InteriorImage& src, std::span<const MRECT> faces, MInt32 maxCells,
                            bool skin, IkFlavour flavour, ScopedMask& mask, MInt32& s);

// A strip's full-resolution pixels [left, right) x [top, bottom): columns widened to the format's
// pixel grouping (4, or 8 for Y8U4V4), the top rounded down to 4 when `alignTop`, and the bottom
// taken to the image's when the strip ends at the mask's last row and `toImageBottom`; cut to the
// image.
MRECT StripPixels(const MaskStrip& s, MInt32 f, MUInt32 format, MInt32 width, MInt32 height, MInt32 maskHeight,
                  bool alignTop, bool toImageBottom);

// Loads the strip's window of `src` into a pyramid of one level per plane (luma only when
// chromaLevels is 0, no borders), runs `work` on it and stores it into `dst`.
MRESULT RunOnStripBlock(MHandle mem, const InteriorImage& src, InteriorImage& dst, const MRECT& strip,
                        MInt32 chromaLevels, const std::function<MRESULT(ScopedPyramid&)>& work);

}  // namespace retouch
