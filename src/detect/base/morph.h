// Detection base: erosion and dilation of 8-bit single-channel images by a structuring element.
//
// Pixels outside the image take the value of the nearest border pixel (replicated border). The
// element is placed with its anchor on the output pixel: erosion is the minimum, dilation the
// maximum, of the source pixels under the element's members. Rectangles are done separably
// (rows, then columns); other shapes through their member mask.
#pragma once

#include "detect/base/filter.h"

inline constexpr MInt32 AF_SHAPE_RECT = 0;
inline constexpr MInt32 AF_SHAPE_CROSS = 1;
inline constexpr MInt32 AF_SHAPE_ELLIPSE = 2;   // stored as a custom mask
inline constexpr MInt32 AF_SHAPE_CUSTOM = 100;

struct AfStructuringElement {
    MInt32 cols = 0;
    MInt32 rows = 0;
    MInt32 anchorX = 0;
    MInt32 anchorY = 0;
    MInt32* values = nullptr;  // cols x rows in row order: -1 for a member, 0 for a non-member
    MInt32 shape = 0;          // stored shape: AF_SHAPE_RECT, AF_SHAPE_CROSS or AF_SHAPE_CUSTOM
};

// A new element (one afAlloc block on `mem`; release with afReleaseStructuringElement).
// Rectangle: all members; cross: the anchor row and column; ellipse: the rows' spans of an
// ellipse inscribed in the box; custom: members where `values` (cols x rows, may be null for
// all) is non-zero. Null when cols or rows are below 1, the anchor lies outside, the shape is
// unknown, or no memory is left.
AfStructuringElement* afCreateStructuringElementEx(MHandle mem, MInt32 cols, MInt32 rows,
                                                   MInt32 anchorX, MInt32 anchorY, MInt32 shape,
                                                   const MInt32* values);
MVoid afReleaseStructuringElement(AfStructuringElement** element, MHandle mem);

// Erodes (dilates) `src` into `dst` (8-bit single-channel AfImage or AfMat of the same size;
// they may be the same array) `iterations` times: the first from src into dst, each further one
// in place on dst; 0 iterations leave dst untouched. A null element is the 3 x 3 rectangle
// anchored at its centre. Returns AF_OK; AF_ERR_ARGUMENT for missing or mismatched arrays, an
// element without members or negative iterations; AF_ERR_UNSUPPORTED for other pixel types;
// AF_ERR_MEMORY.
MInt32 afErode(MHandle mem, const MVoid* src, MVoid* dst, const AfStructuringElement* element,
               MInt32 iterations);
MInt32 afDilate(MHandle mem, const MVoid* src, MVoid* dst, const AfStructuringElement* element,
                MInt32 iterations);

// A morphology state (a filter state whose kernel type is the stored shape; a custom shape
// passes its values as a mask). Results as iafFilterInitAlloc.
MInt32 iafMorphologyInitAlloc(MHandle mem, MInt32 maxWidth, MInt32 dataType, MInt32 channels,
                              MInt32 cols, MInt32 rows, MInt32 anchorX, MInt32 anchorY,
                              MInt32 shape, const MInt32* values, AfFilterState** state);
MVoid iafMorphologyFree(AfFilterState** state, MHandle mem);
