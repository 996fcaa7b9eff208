// Memory wrappers of the image toolkit. Every toolkit allocation, release, fill and copy goes
// through these, and they go to the memory layer (platform/ammem.h): a null handle is the C heap.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

// A row length rounded up to a multiple of 4: the pitch of every row the toolkit allocates.
MInt32 JMemLength(MInt32 n);

// MMemAlloc / MMemFree on `mem`. JMemAlloc returns null when the manager has no room.
MVoid* JMemAlloc(MHandle mem, std::size_t size);
MVoid JMemFree(MHandle mem, MVoid* p);

// Fills `n` bytes with `value`; copies `n` bytes (the ranges must not overlap).
MVoid JMemSet(MVoid* p, MUInt8 value, std::size_t n);
MVoid JMemCpy(MVoid* dst, const MVoid* src, std::size_t n);

// Copies `rows` rows of `rowBytes` bytes, each pointer advancing by its byte pitch after each row.
// Copies nothing when dst equals src or when rowBytes or rows is not positive.
MVoid JImgMemCpy(MVoid* dst, MInt32 dstPitch, const MVoid* src, MInt32 srcPitch, MInt32 rowBytes,
                 MInt32 rows);

// Forwarders to MMemMgrCreate / MMemMgrDestroy.
MHandle JMemMgrCreate(MVoid* block, std::size_t size);
MVoid JMemMgrDestroy(MHandle mem);
