// The image toolkit under the skin effects: interior images and their formats, blocks with
// mirrored borders, channel access, medians, pyramid kernels, luma kernels on packed 4:2:2, block
// pyramids and image block pyramids.
//
// One library serves every effect. Older effect code names these operations with a per-effect
// prefix: FS20 (softening, pouch removal, eye brightening, skin-tone brightening, deblemish and
// the clone), FD10 (foundation) and AS10 (shine removal). Every prefixed name maps to the
// unprefixed one here (FS20IPB_Create -> IPB_Create, AS10PB_Synthesis -> PB_Synthesis,
// FD10JMemAlloc -> JMemAlloc, ...). Where the per-effect builds differed:
//  - The pyramid kernels: FS20/AS10 computed the aligned interior on a fast path whose results
//    differ from the reference rules at a few documented places; the dispatchers (ReduceBlock,
//    ExpandBlock, ExpandYBlock_YUYV, ...) give those results. The FD10 build ran the reference
//    kernels everywhere: call the `_C` kernels for that.
//  - Formats: the union of all builds is supported (the 4:2:2 semi-planar layout 0x35000013,
//    planar layouts in the all-planes image pyramid, and Y1VY0U channel access were FS20-only).
//  - RGB images in the luma form of the image pyramid carry luma computed from R, G and B (the
//    FD10 build); ImgZoom offers both the plane form (FD10) and the record form (AS10).
#pragma once

#include "imagekit/block.h"
#include "imagekit/block_pyramid.h"
#include "imagekit/channel.h"
#include "imagekit/image.h"
#include "imagekit/image_pyramid.h"
#include "imagekit/luma_kernels.h"
#include "imagekit/memory.h"
#include "imagekit/pyramid_kernels.h"
#include "imagekit/sort.h"
#include "imagekit/types.h"
