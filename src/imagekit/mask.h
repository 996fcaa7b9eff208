// 8-bit weight masks (MASK) and the rectangle operations that go with them.
//
// A mask's `rect` bounds the pixels that matter (right and bottom exclusive); pixels outside it
// are zero by convention. The combining and measuring operations look only inside the rect;
// MaskRange, erosion, dilation, MaskSet and MaskCpy work on the whole mask. Masks combined by one
// operation have the same size; callers keep rects inside their masks.
//
// Comparator: (pixel, value) -> non-zero when the pixel matches; without one, a pixel matches
// when it equals the value. Value callback: old pixel -> new pixel (low 8 bits stored); without
// one the fixed value is stored.
#pragma once

#include "imagekit/flavour.h"
#include "imagekit/types.h"

using MaskComparator = MInt32 (*)(MUInt32 pixel, MUInt32 value);
using MaskValueFn = MUInt32 (*)(MUInt32 pixel);

// Clips `rect` to [minLeft, maxRight) x [minTop, maxBottom).
MVoid RectTrim(MRECT* rect, MInt32 minLeft, MInt32 minTop, MInt32 maxRight, MInt32 maxBottom);
// Bounding and common rectangles (emptiness not looked at); both return `out`.
MRECT* RectUnion(MRECT* out, const MRECT* a, const MRECT* b);
MRECT* RectIntersect(MRECT* out, const MRECT* a, const MRECT* b);

// Allocates pitch (width rounded up to 4) x height bytes, not cleared; rect := empty. Returns 0,
// or kIkErrMemory (data null, other fields untouched).
MRESULT MaskCreate(MHandle mem, MASK* mask, MInt32 width, MInt32 height);
MVoid MaskRelease(MHandle mem, MASK* mask);
// Writes `value` into the first `width` bytes of every row; the rect is not changed.
MVoid MaskSet(MASK* mask, MUInt8 value);
// Copies pixels and rect. Masks sharing their pixels: 0, nothing changes. Sizes differ: the
// flavour's size code (Foundation -2, Shine -1, Skin kIkErrSize) and nothing copied.
MRESULT MaskCpy(const MASK* src, MASK* dst, IkFlavour flavour = IkFlavour::Skin);
// Views sharing pixels: a mask as a one-plane gray image, a gray image as a mask (any other
// format clears the mask record).
MVoid Mask2Img(const MASK* mask, InteriorImage* img);
MVoid Img2Mask(const InteriorImage* img, MASK* mask);

// rect := bounds of the non-zero pixels (right, bottom exclusive but capped at width - 1 and
// height - 1); (0, 0, 0, 0) when all are zero.
MVoid MaskRange(MASK* mask);
// (end << 16) | first: first index with row[i] >= threshold (n when none), 1 + last such index
// (0 when none).
MInt32 MaskLineRange(const MUInt8* row, MInt32 n, MInt32 threshold);
// Matching pixels in the rect.
MInt32 MaskSize(const MASK* mask, MaskComparator cmp, MUInt32 value);
// Weighted centre of the rect as (y << 16) | (x & 0xFFFF); 0 when all weights are zero.
MInt32 MaskCenter(const MASK* mask);

// dst := max(a, b) over the united rects. dst may be a or b.
MVoid MaskUnion(MASK* a, MASK* b, MASK* dst);
// dst := min(a, b) over the common rect. dst may be a or b.
MVoid MaskIntersect(MASK* a, MASK* b, MASK* dst);
// dst := a - b where b is non-zero (0 where b >= a), a where b is zero; rect := a's. dst may be a,
// not b.
MVoid MaskSub(MASK* a, MASK* b, MASK* dst);

// Minimum (erode) or maximum (dilate) over the (2 (n / 2) + 1)-square window, for every pixel
// whose window lies inside the mask; the others keep their value. src may be dst. Returns 0, or
// kIkErrMemory when an in-place call cannot get its temporary (the mask is then unchanged).
MRESULT MaskErode(MHandle mem, MASK* src, MASK* dst, MInt32 n);
MRESULT MaskDilate(MHandle mem, MASK* src, MASK* dst, MInt32 n);

// Writes callback(pixel) or `fill` into every matching pixel of the rect; returns their number.
MInt32 MaskFill(MASK* mask, MaskComparator cmp, MUInt32 value, MaskValueFn fn, MUInt8 fill);
// Draws a segment, both ends included, into the byte plane at `base`.
MVoid _MaskLine(MUInt8* base, MInt32 pitch, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MaskValueFn fn,
                MUInt8 value);
// Draws an outline around the matching pixels of the rect into the mask. Nothing when none
// matches.
MVoid MaskConvex(MASK* mask, MaskComparator cmp, MUInt32 value, MaskValueFn fn, MUInt8 drawValue);
// 4-connected fill inside the rect from (seedX, seedY); rect := the filled box. Returns the
// number of pixels filled (0, with the rect the 1 x 1 box at the seed, when the seed does not
// match or the work memory cannot be had). Every pixel of the region is reached, however large.
MInt32 MaskFillBySeed(MHandle mem, MASK* mask, MInt32 seedX, MInt32 seedY, MaskComparator cmp, MUInt32 value,
                      MaskValueFn fn, MUInt8 fill);

// Region labelling. One entry per region: the pixel count and the label (its own index for a
// root, with kLabelBorder set when the region touches the area's edge; the bitwise NOT of the
// surviving label for an entry merged away, until the closing pass gives it its root's label
// and count). Counts and labels are 32-bit, so large regions neither wrap nor alias.
inline constexpr MInt32 kLabelBorder = 0x40000000;
struct LabelEntry {
    MUInt32 count;
    MInt32 label;
};
// Labels the 4-connected regions of matching pixels of a width x height area in one raster pass.
// `labels` gets width x height entries (row stride = width): 0 unlabelled, k > 0 entry k - 1.
// When the table (`capacity` entries) is full, new regions stay unlabelled.
MVoid MaskColor(const MUInt8* area, MInt32 width, MInt32 height, MInt32 pitch, MaskComparator cmp, MUInt32 value,
                MInt32* labels, LabelEntry* table, MInt32 capacity);
