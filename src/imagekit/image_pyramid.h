// Image block pyramid: one block pyramid (imagekit/block_pyramid.h) per plane of an image, and
// the transfer of a window of the image between an InteriorImage and the level-0 Gaussian blocks.
// This is how the effects walk a large image chunk by chunk: create once with a chunk size and
// borders, then per chunk place the window (IPB_SetPosEx), load it (borders included, taken from
// the image where they lie inside it and mirrored beyond its edges), analyse, change the detail
// levels, synthesise, and store the valid area back. Chunks placed edge to edge store every
// pixel once.
//
// Two forms. All-planes: one pyramid per channel, chroma planes subsampled as the format says
// (chroma levels >= 1). Luma: one pyramid over the luma samples picked out of a packed or planar
// image (chroma levels < 1); chroma bytes are never written.
//
// Chroma planes by the format's top three bits: 0 (packed 3-sample, 4:4:4 planar) W x H, chunk
// and Gaussian border unchanged; 0x20000000 (4:2:2) W/2 x H, chunk w/2 x h, border (l/2, t, r/2,
// b); 0x40000000 (4:2:0) everything halved. The detail border is the same on every plane.
//
// Limits the caller respects: the image given to IPB_UpdateBlock has the format and size given
// to IPB_Create (another one is refused); the window is no larger than the chunk; subsampled images are at least two pixels
// wide (and high, for 4:2:0); for subsampled formats the window position and the luma borders are
// even.
#pragma once

#include "imagekit/types.h"

// Allocates the zeroed per-plane records and frames plane 0 with lumaLevels and every other plane
// with chromaLevels. Nothing changes when `pyramids` is already set. Returns kIkOk, kIkErrMemory
// or the first framing failure.
MRESULT IPB_CreateFrame(MHandle mem, ImagePyramidBlock* ipb, MInt32 planes, MInt32 lumaLevels, MInt32 chromaLevels);

// planes := 1 when chromaLevels < 1, else the format's channel count; frames them and creates each
// plane's pyramid (kind format & 0xFFF0; plane 0 with the image size, chunk and borders; chroma
// planes with the sizes above). `chunk` is {width, height} or null for the whole image; borders
// may be null (zero). Returns kIkOk, kIkErrFormat (a channel count other than 1 or 3), or the
// first failure (usually kIkErrMemory); what was made stays for IPB_Release.
MRESULT IPB_Create(MHandle mem, ImagePyramidBlock* ipb, MUInt32 format, MInt32 imageWidth, MInt32 imageHeight,
                   const MInt32 chunk[2], const ExtRect* gaussBorder, const ExtRect* detailBorder, MInt32 lumaLevels,
                   MInt32 chromaLevels, MInt32 share);

// Places the window (x, y, w, h) of an imageWidth x imageHeight image on every plane that has
// levels, with positions and sizes divided by the plane's subsampling. Returns 1.
MInt32 IPB_SetPosEx(ImagePyramidBlock* ipb, MInt32 x, MInt32 y, MInt32 w, MInt32 h, MInt32 imageWidth,
                    MInt32 imageHeight);

// Moves every plane's blocks to the window origin (x, y), keeping their sizes.
MVoid IPB_SetPos(ImagePyramidBlock* ipb, MInt32 x, MInt32 y);

// load != 0: fills the level-0 Gaussian blocks from the image, borders included; load == 0:
// writes their valid areas back into the image's pixels (the record is not changed). The same
// pyramid may load from one image and store into another of the same format and size. A layout
// the pyramid has no transfer for moves nothing. RGB888, BGR888 and RGB565 in the luma form
// carry luma computed from R, G, B (imagekit/channel.h). Returns kIkOk; kIkErrFormat for an image
// of another format than IPB_Create was given, kIkErrSize for one of another size (nothing moves).
MRESULT IPB_UpdateBlock(ImagePyramidBlock* ipb, const InteriorImage* image, MInt32 load);

// PB_Analysis on each plane in order, without Gaussian copies; the first failure is returned.
MRESULT IPB_Analysis(MHandle mem, ImagePyramidBlock* ipb);

// Frees every plane's record arrays and the plane array (not block data); `pyramids` null,
// `planes` 0.
MVoid IPB_ReleaseFrame(MHandle mem, ImagePyramidBlock* ipb);

// PB_Release on every plane, then IPB_ReleaseFrame. A pyramid never created is ignored.
MVoid IPB_Release(MHandle mem, ImagePyramidBlock* ipb);
