// Blocks of samples with mirrored borders (Block, ExtBlock, ChunkBlock), their creation and
// release, mirror filling, and loading and storing a block from and to one image channel.
//
// A block's data are allocated by its init/create call from the given memory-manager handle
// (the C heap for the calls without a handle) unless `data` was already set by the caller, and
// freed by its release call with the same handle. Image pitches passed to B_UpdateBlock,
// CB_LoadBlock and CB_UpdateValid count samples of the image kind; `step` is the number of
// interleaved samples per pixel of the channel (1 for a plane of its own) and `offset` the
// channel's sample within a pixel group; `load` != 0 copies image to block, 0 block to image.
#pragma once

#include "imagekit/types.h"

// Stores kind, width and height. When `data` is already set keeps data and pitch and returns
// kIkOk; otherwise pitch := JMemLength(width) and allocates bytes-per-sample x height x pitch.
// Returns kIkOk or kIkErrMemory (data stays null; also for sizes that cannot be allocated).
MRESULT B_Init_Ex(MHandle mem, Block* b, MUInt32 kind, MInt32 width, MInt32 height);
MRESULT B_Create(MHandle mem, Block* b, MUInt32 kind, MInt32 width, MInt32 height);
MRESULT B_Init(Block* b, MUInt32 kind, MInt32 width, MInt32 height);  // C heap

// Free the data when set, then null it. An empty block is ignored.
MVoid B_Release(MHandle mem, Block* b);
MVoid BE_Release(MHandle mem, ExtBlock* b);
MVoid CB_Release(MHandle mem, ChunkBlock* b);

// Copies *ext into the borders (all 0 for a null ext), then B_Init_Ex with the inner size plus
// the borders. Results as B_Init_Ex.
MRESULT BE_Init_Ex(MHandle mem, ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 innerWidth,
                   MInt32 innerHeight);
MRESULT BE_Create(MHandle mem, ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 innerWidth,
                  MInt32 innerHeight);
MRESULT BE_Init(ExtBlock* b, MUInt32 kind, const ExtRect* ext, MInt32 innerWidth, MInt32 innerHeight);

// Stores the image size, sets the position to (0, 0), then BE_Init_Ex with size[0] x size[1].
MRESULT CB_Init_Ex(MHandle mem, ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2],
                   MInt32 imageWidth, MInt32 imageHeight);
MRESULT CB_Create(MHandle mem, ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2],
                  MInt32 imageWidth, MInt32 imageHeight);
MRESULT CB_Init(ChunkBlock* b, MUInt32 kind, const ExtRect* ext, const MInt32 size[2],
                MInt32 imageWidth, MInt32 imageHeight);

// An ExtRect with all four borders n; the second form fills the caller's record.
ExtRect SetRectExt(MInt32 n);
MVoid SetRectExt(ExtRect* ext, MInt32 n);

// The valid area of a bordered block as a Block sharing its data.
Block BE_ValidBlock(const ExtBlock* b);

// Fills the block outside the valid rectangle `valid` (right and bottom exclusive) by mirroring
// about the edge samples without repeating them: columns of the valid rows first, then whole
// rows, so corners are mirrored twice. Borders wider than the valid area are filled only up to
// twice the valid size; the last mirrored column (row) takes its value from one position before
// the valid area, or from the block's first column (row) when there is none. Only one-byte
// samples are filled ((kind & 0xF0) == 0x10); `pitch` is in bytes. Nothing outside the block
// is read or written.
MVoid MirrorFill(MUInt8* data, MInt32 width, MInt32 height, MInt32 pitch, MUInt32 kind,
                 const MRECT* valid);
MVoid BE_MirrorFill(ExtBlock* b);

// Mirror-fills the part of the block that lies outside the image (widened by dx, dy on the
// right and bottom).
MVoid CB_AutoMirrorFill(ChunkBlock* b, MInt32 dx, MInt32 dy);

// Moves the valid area to image position (x, y), keeping the footprint origin: the left and top
// borders grow or shrink accordingly.
MVoid CB_OffSetValidRect(ChunkBlock* b, MInt32 x, MInt32 y);

// Moves the whole block between itself and the image channel at image position (x, y).
MVoid B_UpdateBlock(Block* b, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MInt32 step,
                    MInt32 offset, MInt32 x, MInt32 y, MInt32 load);

// Loads the part of the footprint that lies over the image and mirror-fills the rest.
MVoid CB_LoadBlock(ChunkBlock* b, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind, MInt32 step,
                   MInt32 offset);

// Moves the valid area between the block and the image at (posX, posY); nothing when the
// position lies at or beyond the image's right or bottom edge. The valid area must lie inside
// the image.
MVoid CB_UpdateValid(ChunkBlock* b, MInt32 load, MUInt8* img, MInt32 imgPitch, MUInt32 imgKind,
                     MInt32 step, MInt32 offset);
