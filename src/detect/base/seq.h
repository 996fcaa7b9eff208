// Detection base: memory storages and growable sequences.
//
// A storage is a chain of equal-sized blocks (afAlloc on the handle passed to each call) that
// is filled front to back, emptied in one step and released at the end. A child storage borrows
// its blocks from its parent and gives them back when cleared or released. Sequences live in a
// storage: a ring of blocks of elements that grows at the back (usually by extending its last
// block in place), is read by index or by a reader, and is emptied from either end. Elements
// never move once written. A sequence has no release of its own: it goes with its storage.
//
// Growing fails when the storage can get no block; the calls that grow say so (null slot,
// MFalse), and the writers of the base stop appending there.
//
// None of this takes locks; a storage and its sequences belong to one caller.
#pragma once

#include "detect/base/alloc.h"

#include <cstddef>
#include <cstring>

inline constexpr MInt32 AF_STORAGE_MAGIC = 0x42890000;
inline constexpr MInt32 AF_SEQ_MAGIC = 0x42990000;
inline constexpr MInt32 kAfDefaultStorageBlock = 8064;  // block size for a request below 1

// Header at the start of every storage block; the rest of the block is usable.
struct AfMemBlock {
    AfMemBlock* prev = nullptr;
    AfMemBlock* next = nullptr;
};

struct AfMemStorage {
    MInt32 signature = 0;           // AF_STORAGE_MAGIC
    AfMemBlock* bottom = nullptr;   // first block of the chain
    AfMemBlock* top = nullptr;      // block being filled
    AfMemStorage* parent = nullptr; // storage that lends blocks
    MInt32 blockSize = 0;           // bytes per block including its header; a multiple of 8
    MInt32 freeSpace = 0;           // bytes still free at the end of the top block; multiple of 8
};

struct AfMemStoragePos {
    AfMemBlock* top = nullptr;
    MInt32 freeSpace = 0;
};

// One block of a sequence; its elements follow the header (data points at them). The blocks of
// a sequence form a ring: first->prev is the last block.
struct AfSeqBlock {
    AfSeqBlock* prev = nullptr;
    AfSeqBlock* next = nullptr;
    MInt32 startIndex = 0;  // index of the block's first element (relative; see afSeqPopMulti)
    MInt32 count = 0;       // elements in the block; on the free list, its size in bytes
    MUInt8* data = nullptr;
};

// Sequence header. A caller may ask afCreateSeq for a larger header and use the bytes behind.
struct AfSeq {
    MInt32 flags = 0;        // AF_SEQ_MAGIC | the caller's 16 flag bits
    MInt32 headerSize = 0;
    AfSeq* hPrev = nullptr;  // links for trees of sequences: kept null by the base
    AfSeq* hNext = nullptr;
    AfSeq* vPrev = nullptr;
    AfSeq* vNext = nullptr;
    MInt32 total = 0;        // elements in the sequence
    MInt32 elemSize = 0;
    MUInt8* blockMax = nullptr;  // end of the space reserved in the last block
    MUInt8* ptr = nullptr;       // next free slot in the last block
    MInt32 deltaElems = 0;       // elements to reserve when the sequence grows
    AfMemStorage* storage = nullptr;
    AfSeqBlock* freeBlocks = nullptr;  // emptied blocks kept for reuse, linked through next
    AfSeqBlock* first = nullptr;
};

// Appends to a sequence: the caller copies an element to ptr and advances ptr by the element
// size; when ptr reaches blockMax it calls afCreateSeqBlock first (afWriteSeqElem does both).
struct AfSeqWriter {
    MInt32 headerSize = 0;
    AfSeq* seq = nullptr;
    AfSeqBlock* block = nullptr;
    MUInt8* ptr = nullptr;
    MUInt8* blockMin = nullptr;
    MUInt8* blockMax = nullptr;
    MUInt8 reserved[16] = {};
};

// Reads a sequence: ptr is the current element; afNextSeqElem steps it (round the ring).
struct AfSeqReader {
    MInt32 headerSize = 0;
    AfSeq* seq = nullptr;
    AfSeqBlock* block = nullptr;
    MUInt8* ptr = nullptr;
    MUInt8* blockMin = nullptr;
    MUInt8* blockMax = nullptr;
    MInt32 deltaIndex = 0;     // start index of the first block
    MUInt8* prevElem = nullptr;
    MUInt8 reserved[16] = {};
};

// ---- storages ------------------------------------------------------------------------------

// A new empty storage (header from afAlloc on `mem`). Block size kAfDefaultStorageBlock when
// `blockSize` is below 1, else rounded up to a multiple of 8 (at least one header and 8 bytes).
// Null when out of memory or the block size exceeds kAfAllocLimit.
AfMemStorage* afCreateMemStorage(MInt32 blockSize, MHandle mem);

// A storage that borrows its blocks from `parent` (same block size). Null for a null parent.
AfMemStorage* afCreateChildMemStorage(AfMemStorage* parent, MHandle mem);

// `size` bytes from the storage, 8-byte aligned; a piece larger than a block's usable part is
// refused. Null when no block can be had; the storage is then unchanged.
MVoid* afMemStorageAlloc(AfMemStorage* storage, std::size_t size, MHandle mem);

// A child gives all its blocks back to its parent; any other storage keeps its blocks and starts
// again at the bottom block. Sequences in the storage are gone afterwards. Null does nothing.
MVoid afClearMemStorage(AfMemStorage* storage, MHandle mem);

// Gives the blocks back (to the parent, or to the memory layer), frees the header and sets
// *storage to null. A null address or pointer does nothing.
MVoid afReleaseMemStorage(AfMemStorage** storage, MHandle mem);

MVoid afSaveMemStoragePos(const AfMemStorage* storage, AfMemStoragePos* pos);
// Sets top and free space back when the saved free space does not exceed the block size; a null
// saved top means the bottom block, empty. Otherwise nothing changes.
MVoid afRestoreMemStoragePos(AfMemStorage* storage, const AfMemStoragePos* pos);

// ---- sequences -----------------------------------------------------------------------------

// A new empty sequence whose header (cleared) comes from `storage`. `headerSize` is at least
// sizeof(AfSeq); the delta is 1024 / elemSize elements (at least 1), capped to a storage block.
// Null for a null storage, a header below sizeof(AfSeq), an element size below 1, or no memory.
AfSeq* afCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, AfMemStorage* storage,
                   MHandle mem);

// Elements reserved per growth: 0 means 1024 / element size; capped to what one storage block
// holds. A null sequence, no storage, a negative delta or a cap of 0 change nothing.
MVoid afSetSeqBlockSize(AfSeq* seq, MInt32 delta);

// Appends one element (copied from `element`; slot left as it is when element is null) and
// returns its slot, or null when the sequence cannot grow (nothing changes then).
MVoid* afSeqPush(AfSeq* seq, const MVoid* element, MHandle mem);

// Element `index`: [-total, 0) counts from the back, [total, 2 total) wraps once; null otherwise
// or for a null sequence. When `block` is given the element's block is stored there.
MVoid* afGetSeqElem(const AfSeq* seq, MInt32 index, AfSeqBlock** block = nullptr);

// Removes min(count, total) elements from the back, or from the front when `front` is non-zero,
// copying them into `buffer` (when given) in sequence order. Emptied blocks go to the sequence's
// free list. A negative count or a null sequence does nothing.
MVoid afSeqPopMulti(AfSeq* seq, MVoid* buffer, MInt32 count, MInt32 front);

// Removes all elements (from the back, without copying).
MVoid afClearSeq(AfSeq* seq);

// Points a cleared writer at the end of `seq` (block = last block, null when empty).
MVoid afStartAppendToSeq(AfSeq* seq, AfSeqWriter* writer);

// Flushes the writer, grows the sequence at the back and points the writer at the new space.
// MFalse when the sequence cannot grow: the writer then keeps ptr == blockMax and the caller
// must stop appending.
MBool afCreateSeqBlock(AfSeqWriter* writer, MHandle mem);

// Makes the sequence's write pointer, last block count and total agree with the writer.
MVoid afFlushSeqWriter(AfSeqWriter* writer);

// Flushes, gives the unused rest of the last reservation back to the storage when it lies at the
// storage's free area, and returns the sequence; the writer's ptr becomes null.
AfSeq* afEndWriteSeq(AfSeqWriter* writer);

// Points a reader at the first element (the last one when `reverse` is non-zero). An empty
// sequence leaves every field but headerSize and seq null.
MVoid afStartReadSeq(const AfSeq* seq, AfSeqReader* reader, MInt32 reverse);

// Moves the reader to the next block (direction > 0, ptr at its first element) or the previous
// one (ptr at its last element).
MVoid afChangeSeqBlock(AfSeqReader* reader, MInt32 direction);

// Appends one element through a writer. MFalse when the sequence cannot grow (nothing written).
inline MBool afWriteSeqElem(AfSeqWriter* writer, const MVoid* element, MHandle mem) {
    if (writer->ptr >= writer->blockMax && !afCreateSeqBlock(writer, mem)) return MFalse;
    const MInt32 size = writer->seq->elemSize;
    std::memcpy(writer->ptr, element, static_cast<std::size_t>(size));
    writer->ptr += size;
    return MTrue;
}

// Steps a reader to the next element, wrapping from the last element to the first.
inline MVoid afNextSeqElem(AfSeqReader* reader) {
    reader->ptr += reader->seq->elemSize;
    if (reader->ptr >= reader->blockMax) afChangeSeqBlock(reader, 1);
}
