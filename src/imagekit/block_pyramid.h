// Block pyramid of one image plane: Gaussian levels (level 0 finest, each about half the size of
// the level above) and signed detail levels (a Gaussian level minus the expansion of the next
// coarser one), kept for one window (chunk) of the plane. Every block carries a border and knows
// where it lies in its plane, so a large plane can be walked chunk by chunk and the results join
// without seams: borders inside the plane hold real samples, only borders beyond its edges are
// mirrored.
//
// Calling order for one plane: PB_CreateFrame, PB_Create, then per chunk PB_SetPosEx, fill
// Gaussian level 0 (imagekit/image_pyramid.h does this from an image), PB_Analysis, work on the
// detail levels, PB_Synthesis (or CB_Synthesis level by level, coarse to fine), read Gaussian
// level 0 back; at the end PB_Release.
//
// Sharing: a pyramid created with `share` lays each detail block inside the memory of the Gaussian
// block of its level (same pitch, same valid pointer); analysis then overwrites Gaussian level i
// with detail level i. Operations recognise sharing by comparing valid pointers. Block terms
// (origin, valid pointer, plane position) are those of imagekit/types.h.
//
// For chunks to join exactly, callers keep the window position and the borders of every level
// even where a coarser level follows (window positions multiples of 2^(levels - 1)).
#pragma once

#include "imagekit/types.h"

// Allocates and zeroes the 2 levels - 1 block records (when levels > 0) and sets `levels`.
// Nothing changes when `gauss` is already set. Returns kIkOk or kIkErrMemory.
MRESULT PB_CreateFrame(MHandle mem, PyramidBlock* pb, MInt32 levels);

// Frees the record arrays (not the block data); `gauss`, `detail` null, `levels` 0.
MVoid PB_ReleaseFrame(MHandle mem, PyramidBlock* pb);

// Creates every block of a framed pyramid for a plane of planeWidth x planeHeight, chunk
// (width, height) or the whole plane when null, Gaussian border and detail border (zero when
// null). Level i has the size ceil(chunk / 2^i) in a plane of ceil(plane / 2^i); the detail border
// is the same at every level and the Gaussian border is the given one at level 0, then the halved
// border of the level above, never less than the detail border. Levels < 1 does nothing.
// `levels` may not exceed the frame's. Returns kIkOk or kIkErrMemory (blocks made so far stay for
// PB_Release).
MRESULT PB_Create(MHandle mem, PyramidBlock* pb, MUInt32 kind, MInt32 planeWidth, MInt32 planeHeight,
                  const MInt32 chunk[2], const ExtRect* gaussBorder, const ExtRect* detailBorder, MInt32 levels,
                  MInt32 share);

// Frees every owning block's data and the record arrays; a null pb does nothing.
MVoid PB_Release(MHandle mem, PyramidBlock* pb);

// Places the window (x, y, w, h) of a plane of planeWidth x planeHeight on every level (position
// x >> i, y >> i; size w and h halved with rounding up at each level; valid area the window cut at
// the plane's right and bottom edges). The blocks are never reallocated: a window larger than the
// chunk given at creation is cut to it, and one starting before the plane is cut at its edge.
MVoid PB_SetPosEx(PyramidBlock* pb, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MInt32 planeWidth, MInt32 planeHeight);

// Moves every block to (x >> i, y >> i), keeping its size, shrinking it where it would pass the
// plane's right or bottom edge (never growing it back).
MVoid PB_SetPos(PyramidBlock* pb, MInt32 x, MInt32 y);

// From the loaded Gaussian level 0, builds every coarser Gaussian level and every detail level.
// `gaussCopies` (null or one ExtBlock per level; records with null data are skipped) receive a
// copy of each Gaussian level as it is made. Returns kIkOk or the failing kernel's code.
MRESULT PB_Analysis(MHandle mem, PyramidBlock* pb, ExtBlock* gaussCopies);

// Rebuilds Gaussian levels n - 2 down to 0 from the coarsest level and the detail levels.
MRESULT PB_Synthesis(MHandle mem, PyramidBlock* pb);

// One synthesis step into the caller's block: out = expand(coarse) + detail, laid out with the
// detail block's geometry (the result lands in out's valid area). Callers pass the Gaussian block
// of the detail's level of a shared pyramid as `out`.
MRESULT CB_Synthesis(MHandle mem, ExtBlock* out, const ChunkBlock* detail, const ChunkBlock* coarse);

// One expansion of `coarse` into `fine`, or one reduction of `fine` into `coarse`, through
// ExpandRect / ReduceRect; `clip` cuts both blocks to their planes and the processing rectangle to
// the fine block's valid area (plus one). Return the kernel's result.
MRESULT CB_Expand(const ChunkBlock* coarse, ChunkBlock* fine, MInt32 clip);
MRESULT CB_Reduce(MHandle mem, const ChunkBlock* fine, ChunkBlock* coarse, MInt32 clip);
