/*
 * Manages memory storages, which are chains of equal-sized blocks handed out in 8-byte-aligned
 * pieces, and sequences, which are rings of element blocks carved from a storage.
 * afMemStorageAlloc takes pieces from the free area at the end of the top block. When that runs
 * out, goNextMemBlock moves on to a kept block, allocates a new one, or borrows one from the
 * parent storage. growSeq reserves space for sequences. Pushes and writers fill the last block of
 * the ring, and pops empty blocks from either end onto a per-sequence free list that growSeq
 * reuses first. A sequence and its storage share the storage's freeSpace: growSeq and
 * afEndWriteSeq widen or shrink a reservation in place only while it still ends at the storage's
 * free area, so any storage allocation in between stops that.
 */
#include "detect/base/seq.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr MInt32 kBlockHeader = static_cast<MInt32>(sizeof(AfMemBlock));
// A sequence block's elements start behind its header, on 8 bytes.
constexpr MInt32 kSeqBlockHeader = static_cast<MInt32>((sizeof(AfSeqBlock) + 7) & ~std::size_t{7});
// Smallest block allowed: one header plus one 8-byte unit, so every block has some usable room.
constexpr MInt32 kMinBlockSize = kBlockHeader + 8;

MInt32 usableBytes(const AfMemStorage* storage) { return storage->blockSize - kBlockHeader; }

MUInt8* bytesOf(AfMemBlock* block) { return reinterpret_cast<MUInt8*>(block); }

// Start of the free area of the storage's top block.
MUInt8* freeArea(const AfMemStorage* storage) {
    // freeSpace is counted back from the block's end. For example, with blockSize 8064 and
    // freeSpace 64, the free area starts 8000 bytes into the block.
    return bytesOf(storage->top) + storage->blockSize - storage->freeSpace;
}

// True when `end` (the end of a sequence's reservation) lies at most 7 bytes before the start of
// the storage's free area: the reservation can then grow in place.
bool touchesFreeArea(const AfMemStorage* storage, const MUInt8* end) {
    if (storage == nullptr || storage->top == nullptr || end == nullptr) return false;
    const MUInt8* area = freeArea(storage);
    // The gap exists because afMemStorageAlloc rounds freeSpace down to 8, which pushes the free
    // area up to 7 bytes past the end of the last piece. For example, an end at offset 8003 and an
    // area at 8008 give a gap of 5, so the result is true.
    return end <= area && area - end < 8;
}

// Clears the low three bits, so a non-negative 13 becomes 8.
MInt32 roundDown8(std::ptrdiff_t v) { return static_cast<MInt32>(v & ~std::ptrdiff_t{7}); }

// Moves the storage to its next block: a kept one, a new one (root), or one borrowed from the
// parent. False when no block could be had; the storage is then unchanged.
bool goNextMemBlock(AfMemStorage* storage, MHandle mem) {
    // Blocks kept by a root clear, or given back by a child, are reached through next and are used
    // before anything new is allocated.
    if (storage->top != nullptr && storage->top->next != nullptr) {
        storage->top = storage->top->next;
        storage->freeSpace = usableBytes(storage);
        return true;
    }
    AfMemBlock* block = nullptr;
    if (storage->parent == nullptr) {
        MVoid* raw = afAlloc(static_cast<std::size_t>(storage->blockSize), mem);
        if (raw == nullptr) return false;
        block = new (raw) AfMemBlock{};
    } else {
        AfMemStorage* parent = storage->parent;
        AfMemStoragePos pos;
        // Borrowing recurses: the parent may itself borrow from its own parent. Saving and
        // restoring the position leaves the parent's top and free space as they were, and the new
        // block is then unlinked below.
        afSaveMemStoragePos(parent, &pos);
        if (!goNextMemBlock(parent, mem)) return false;
        block = parent->top;
        afRestoreMemStoragePos(parent, &pos);
        // If the parent's saved top was null, restoring picks its bottom, which goNextMemBlock has
        // just set to the borrowed block, so the two compare equal.
        if (parent->top == block) {
            // The parent had no other block: it is left empty.
            parent->top = parent->bottom = nullptr;
            parent->freeSpace = 0;
        } else {
            // The block followed the parent's top directly: cut it out.
            parent->top->next = block->next;
            if (block->next != nullptr) block->next->prev = parent->top;
        }
    }
    // The block becomes the new top, linked behind the old top, or becomes the only block when the
    // storage had none.
    block->next = nullptr;
    block->prev = storage->top;
    if (storage->top != nullptr) storage->top->next = block;
    else storage->bottom = block;
    storage->top = block;
    storage->freeSpace = usableBytes(storage);
    return true;
}

// Gives every block back: to the parent's chain (behind its top, in order) or to the memory
// layer. Afterwards the storage has no blocks.
void destroyMemStorage(AfMemStorage* storage, MHandle mem) {
    AfMemStorage* parent = storage->parent;
    // Returned blocks are threaded in order right behind the parent's top, so the parent's
    // goNextMemBlock reaches them through next before it allocates.
    AfMemBlock* dstTop = parent != nullptr ? parent->top : nullptr;
    for (AfMemBlock* block = storage->bottom; block != nullptr;) {
        AfMemBlock* next = block->next;
        if (parent != nullptr) {
            if (dstTop != nullptr) {
                block->prev = dstTop;
                block->next = dstTop->next;
                if (block->next != nullptr) block->next->prev = block;
                dstTop->next = block;
            } else {
                // The parent had no blocks, so the first returned block starts its chain.
                parent->bottom = parent->top = block;
                block->prev = block->next = nullptr;
            }
            dstTop = block;
        } else {
            MVoid* raw = block;
            // A root storage frees each block through the memory layer.
            afFree(&raw, mem);
        }
        block = next;
    }
    storage->top = storage->bottom = nullptr;
    storage->freeSpace = 0;
}

AfSeqBlock* lastBlock(const AfSeq* seq) { return seq->first->prev; }

// Grows the sequence at the back by one block (from the free list, by extending the last block
// in place, or from the storage). False when the storage can give nothing.
bool growSeq(AfSeq* seq, MHandle mem) {
    const MInt32 elemSize = seq->elemSize;
    AfSeqBlock* block = seq->freeBlocks;
    if (block != nullptr) {
        seq->freeBlocks = block->next;
    } else {
        AfMemStorage* storage = seq->storage;
        const MInt32 delta = seq->deltaElems;
        // afCreateSeq allocates the header from the storage, so a sequence's storage normally has
        // a top block here.
        if (storage == nullptr || storage->top == nullptr || delta < 1) return false;

        // When the last reservation ends at the storage's free area, it grows in place without a
        // new block header. For example, with delta 256, elemSize 4 and freeSpace 600, n =
        // min(256, 150) = 150 and blockMax moves 600 bytes.
        if (seq->first != nullptr && touchesFreeArea(storage, seq->blockMax) &&
            storage->freeSpace >= elemSize) {
            const MInt32 n = std::min(delta, storage->freeSpace / elemSize);
            seq->blockMax += static_cast<std::ptrdiff_t>(n) * elemSize;
            // The early return skips the ring update because the last block stays the same;
            // freeSpace is recomputed from the new blockMax and rounded down to 8.
            storage->freeSpace = roundDown8(bytesOf(storage->top) + storage->blockSize - seq->blockMax);
            return true;
        }

        std::int64_t wanted = std::int64_t{delta} * elemSize + kSeqBlockHeader;
        if (storage->freeSpace < wanted) {
            // The smallest acceptable block is a third of delta (at least one element), plus the
            // header, plus 8. Below that, growth moves to the next storage block and needs the
            // full request. Otherwise the request shrinks to the whole elements that fit: with
            // delta 256, elemSize 4 and freeSpace 600 plus the header, it becomes 150 elements.
            const std::int64_t smallest = std::int64_t{std::max(1, delta / 3)} * elemSize + kSeqBlockHeader + 8;
            if (storage->freeSpace < smallest) {
                if (!goNextMemBlock(storage, mem) || storage->freeSpace < wanted) return false;
            } else {
                wanted = std::int64_t{(storage->freeSpace - kSeqBlockHeader) / elemSize} * elemSize + kSeqBlockHeader;
            }
        }
        MVoid* raw = afMemStorageAlloc(storage, static_cast<std::size_t>(wanted), mem);
        if (raw == nullptr) return false;
        block = new (raw) AfSeqBlock{};
        block->data = static_cast<MUInt8*>(raw) + kSeqBlockHeader;
        block->count = static_cast<MInt32>(wanted) - kSeqBlockHeader;
    }

    // The block joins the ring as the new last block.
    if (seq->first == nullptr) {
        seq->first = block;
        block->prev = block->next = block;
    } else {
        AfSeqBlock* last = lastBlock(seq);
        block->prev = last;
        block->next = seq->first;
        last->next = block;
        seq->first->prev = block;
    }
    const MInt32 bytes = block->count;
    seq->ptr = block->data;
    seq->blockMax = block->data + bytes;
    // Numbering continues from the previous block's start plus its count. A block alone in the
    // ring starts at 0.
    block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
    // Starts empty; afSeqPush or a writer flush fills in the element count.
    block->count = 0;
    return true;
}

// Takes an emptied block out of the ring (the last one, or the first in front mode) and puts it
// on the free list with its byte size in `count`.
void freeSeqBlock(AfSeq* seq, bool front) {
    const MInt32 elemSize = seq->elemSize;
    AfSeqBlock* block = front ? seq->first : lastBlock(seq);
    // For the only block, adding back startIndex elements (the ones popped from its front)
    // recovers the whole reservation. For example, after 10 four-byte elements are popped from the
    // front, data moves 40 bytes back to the reservation start.
    if (block == block->next) {
        const std::ptrdiff_t bytes =
            (seq->blockMax - block->data) + static_cast<std::ptrdiff_t>(block->startIndex) * elemSize;
        block->count = static_cast<MInt32>(bytes);
        block->data = seq->blockMax - bytes;
        seq->first = nullptr;
        seq->ptr = seq->blockMax = nullptr;
        seq->total = 0;
    } else if (!front) {
        // After popping the back block empty, ptr equals its data, so this is the reservation's
        // byte size.
        block->count = static_cast<MInt32>(seq->blockMax - seq->ptr);
        AfSeqBlock* prev = block->prev;
        // The previous block is treated as full, so the next push must grow; that growth takes
        // this block back from the free list first.
        seq->ptr = seq->blockMax = prev->data + static_cast<std::ptrdiff_t>(prev->count) * elemSize;
        prev->next = block->next;
        block->next->prev = prev;
    } else {
        // In front mode, startIndex counts the elements popped from this block. data is rewound by
        // that many, and their bytes become the recorded size.
        const MInt32 d = block->startIndex;
        block->count = d * elemSize;
        block->data -= static_cast<std::ptrdiff_t>(d) * elemSize;
        AfSeqBlock* b = block;
        // Every startIndex is shifted down by d, so the new first block starts at 0 again.
        do {
            b->startIndex -= d;
            b = b->next;
        } while (b != block);
        seq->first = block->next;
        block->prev->next = block->next;
        block->next->prev = block->prev;
    }
    // The block is pushed on the free list, singly linked through next.
    block->prev = nullptr;
    block->next = seq->freeBlocks;
    seq->freeBlocks = block;
}

}  // namespace

// ---- storages --------------------------------------------------------------------------------

AfMemStorage* afCreateMemStorage(MInt32 blockSize, MHandle mem) {
    // Rounds the request up to a multiple of 8, so 100 becomes 104, then raises it to at least
    // kMinBlockSize. The 64-bit arithmetic keeps a request near the MInt32 limit from overflowing.
    std::int64_t size = blockSize < 1 ? kAfDefaultStorageBlock : (std::int64_t{blockSize} + 7) & ~std::int64_t{7};
    size = std::max<std::int64_t>(size, kMinBlockSize);
    if (size > static_cast<std::int64_t>(kAfAllocLimit)) return nullptr;
    MVoid* raw = afAlloc(sizeof(AfMemStorage), mem);
    if (raw == nullptr) return nullptr;
    auto* storage = new (raw) AfMemStorage{};
    storage->signature = AF_STORAGE_MAGIC;
    storage->blockSize = static_cast<MInt32>(size);
    return storage;
}

AfMemStorage* afCreateChildMemStorage(AfMemStorage* parent, MHandle mem) {
    if (parent == nullptr) return nullptr;
    // Same block size as the parent, so borrowed blocks fit the child's bookkeeping.
    AfMemStorage* child = afCreateMemStorage(parent->blockSize, mem);
    if (child != nullptr) child->parent = parent;
    return child;
}

MVoid* afMemStorageAlloc(AfMemStorage* storage, std::size_t size, MHandle mem) {
    if (storage == nullptr) return nullptr;
    if (storage->top == nullptr || static_cast<std::size_t>(storage->freeSpace) < size) {
        // Oversized pieces are refused before a block is taken, so such a request never consumes a
        // block.
        if (size > static_cast<std::size_t>(usableBytes(storage) & ~7)) return nullptr;
        if (!goNextMemBlock(storage, mem)) return nullptr;
    }
    MUInt8* piece = freeArea(storage);
    // Rounding down keeps the next piece 8-aligned. For example, freeSpace 200 and size 13 give
    // 187, which becomes 184.
    storage->freeSpace = roundDown8(storage->freeSpace - static_cast<std::ptrdiff_t>(size));
    return piece;
}

MVoid afClearMemStorage(AfMemStorage* storage, MHandle mem) {
    if (storage == nullptr) return;
    if (storage->parent != nullptr) {
        destroyMemStorage(storage, mem);
    } else {
        // A root keeps its chain and starts again at the bottom; goNextMemBlock later walks the
        // kept blocks through next.
        storage->top = storage->bottom;
        storage->freeSpace = storage->bottom != nullptr ? usableBytes(storage) : 0;
    }
}

MVoid afReleaseMemStorage(AfMemStorage** storage, MHandle mem) {
    if (storage == nullptr || *storage == nullptr) return;
    AfMemStorage* s = *storage;
    *storage = nullptr;
    destroyMemStorage(s, mem);
    MVoid* raw = s;
    afFree(&raw, mem);
}

MVoid afSaveMemStoragePos(const AfMemStorage* storage, AfMemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr) return;
    pos->top = storage->top;
    pos->freeSpace = storage->freeSpace;
}

MVoid afRestoreMemStoragePos(AfMemStorage* storage, const AfMemStoragePos* pos) {
    // A saved free space larger than a block cannot be a real position, so it is ignored.
    if (storage == nullptr || pos == nullptr || pos->freeSpace > storage->blockSize) return;
    storage->top = pos->top;
    storage->freeSpace = pos->freeSpace;
    // A null saved top means the storage had no block when saved; the bottom block, if any, is
    // reused as empty.
    if (storage->top == nullptr) {
        storage->top = storage->bottom;
        storage->freeSpace = storage->top != nullptr ? usableBytes(storage) : 0;
    }
}

// ---- sequences -------------------------------------------------------------------------------

AfSeq* afCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, AfMemStorage* storage, MHandle mem) {
    if (storage == nullptr || headerSize < static_cast<MInt32>(sizeof(AfSeq)) || elemSize < 1) return nullptr;
    MVoid* raw = afMemStorageAlloc(storage, static_cast<std::size_t>(headerSize), mem);
    if (raw == nullptr) return nullptr;
    // Clears the whole requested header, including the caller's extra bytes behind AfSeq.
    std::memset(raw, 0, static_cast<std::size_t>(headerSize));
    auto* seq = new (raw) AfSeq{};
    seq->flags = AF_SEQ_MAGIC | (flags & 0xFFFF);
    seq->headerSize = headerSize;
    seq->elemSize = elemSize;
    seq->storage = storage;
    // 1024 / elemSize is 0 for elements above 1024 bytes; afSetSeqBlockSize turns that 0 into 1.
    afSetSeqBlockSize(seq, 1024 / elemSize);
    return seq;
}

MVoid afSetSeqBlockSize(AfSeq* seq, MInt32 delta) {
    if (seq == nullptr || seq->storage == nullptr || delta < 0) return;
    // Bytes one storage block can give a sequence block: block size less both headers, rounded
    // down to 8.
    const MInt32 usable = (seq->storage->blockSize - kBlockHeader - kSeqBlockHeader) & ~7;
    // Elements above 1024 bytes would get no default reservation at all; one element each.
    if (delta == 0) delta = std::max(1, 1024 / seq->elemSize);
    // The cap keeps one reservation within one storage block. For example, elemSize 4 and delta
    // 3000 need 12000 bytes, more than a block of 8064 holds, so delta becomes usable / 4.
    if (std::int64_t{delta} * seq->elemSize > usable) {
        if (usable < seq->elemSize) return;
        delta = usable / seq->elemSize;
    }
    seq->deltaElems = delta;
}

MVoid* afSeqPush(AfSeq* seq, const MVoid* element, MHandle mem) {
    if (seq == nullptr) return nullptr;
    // The write slot is always in the last block, between ptr and blockMax; the room check is
    // repeated after growing.
    if (seq->ptr == nullptr || seq->blockMax - seq->ptr < seq->elemSize) {
        if (!growSeq(seq, mem) || seq->blockMax - seq->ptr < seq->elemSize) return nullptr;
    }
    MUInt8* slot = seq->ptr;
    if (element != nullptr) std::memcpy(slot, element, static_cast<std::size_t>(seq->elemSize));
    ++lastBlock(seq)->count;
    ++seq->total;
    seq->ptr += seq->elemSize;
    return slot;
}

MVoid* afGetSeqElem(const AfSeq* seq, MInt32 index, AfSeqBlock** block) {
    if (seq == nullptr) return nullptr;
    // Indexes are normalised in 64 bits. With total 10, -3 becomes 7, 12 becomes 2, and 20 gives
    // null; with total 0 every index gives null, so an empty ring is never walked.
    const std::int64_t total = seq->total;
    std::int64_t i = index;
    if (i < 0) {
        if (i < -total) return nullptr;
        i += total;
    } else if (i >= total) {
        if (i >= 2 * total) return nullptr;
        i -= total;
    }
    AfSeqBlock* b = seq->first;
    // Linear walk over block counts from first, so lookup cost grows with the block index.
    while (i >= b->count) {
        i -= b->count;
        b = b->next;
    }
    if (block != nullptr) *block = b;
    return b->data + i * seq->elemSize;
}

MVoid afSeqPopMulti(AfSeq* seq, MVoid* buffer, MInt32 count, MInt32 front) {
    if (seq == nullptr || count < 0) return;
    count = std::min(count, seq->total);
    const std::ptrdiff_t elemSize = seq->elemSize;
    auto* out = static_cast<MUInt8*>(buffer);
    if (front == 0) {
        // When popping from the back, elements are copied backwards from the buffer's end, so the
        // buffer ends up in sequence order.
        if (out != nullptr) out += count * elemSize;
        while (count > 0) {
            AfSeqBlock* last = lastBlock(seq);
            const MInt32 n = std::min(count, last->count);
            last->count -= n;
            seq->total -= n;
            count -= n;
            // ptr steps back over the popped elements, which then lie at the new ptr and are
            // copied from there.
            seq->ptr -= n * elemSize;
            if (out != nullptr) {
                out -= n * elemSize;
                std::memcpy(out, seq->ptr, static_cast<std::size_t>(n * elemSize));
            }
            if (last->count == 0) freeSeqBlock(seq, false);
        }
    } else {
        while (count > 0) {
            AfSeqBlock* first = seq->first;
            const MInt32 n = std::min(count, first->count);
            first->count -= n;
            // Advancing startIndex and data together lets freeSeqBlock rewind the block to where
            // its reservation began.
            first->startIndex += n;
            seq->total -= n;
            count -= n;
            if (out != nullptr) {
                std::memcpy(out, first->data, static_cast<std::size_t>(n * elemSize));
                out += n * elemSize;
            }
            first->data += n * elemSize;
            if (first->count == 0) freeSeqBlock(seq, true);
        }
    }
}

MVoid afClearSeq(AfSeq* seq) {
    // Every block goes to the free list; the storage space itself is not returned.
    if (seq != nullptr) afSeqPopMulti(seq, nullptr, seq->total, 0);
}

MVoid afStartAppendToSeq(AfSeq* seq, AfSeqWriter* writer) {
    if (seq == nullptr || writer == nullptr) return;
    *writer = AfSeqWriter{};
    writer->headerSize = static_cast<MInt32>(sizeof(AfSeqWriter));
    writer->seq = seq;
    // The writer takes over the sequence's own ptr and blockMax; for an empty sequence both are
    // null, so the first write grows the sequence.
    writer->block = seq->first != nullptr ? lastBlock(seq) : nullptr;
    writer->ptr = seq->ptr;
    writer->blockMax = seq->blockMax;
}

MVoid afFlushSeqWriter(AfSeqWriter* writer) {
    if (writer == nullptr || writer->seq == nullptr) return;
    AfSeq* seq = writer->seq;
    seq->ptr = writer->ptr;
    if (writer->block != nullptr) {
        // The last block's count is derived from how far the writer's ptr is past its data, and
        // total is re-summed over the whole ring.
        writer->block->count = static_cast<MInt32>((writer->ptr - writer->block->data) / seq->elemSize);
        MInt32 total = 0;
        AfSeqBlock* b = seq->first;
        do {
            total += b->count;
            b = b->next;
        } while (b != seq->first);
        seq->total = total;
    }
}

MBool afCreateSeqBlock(AfSeqWriter* writer, MHandle mem) {
    if (writer == nullptr || writer->seq == nullptr) return MFalse;
    AfSeq* seq = writer->seq;
    afFlushSeqWriter(writer);
    // Flushing first gives growSeq the true ptr and counts before the last block changes.
    if (!growSeq(seq, mem) || seq->blockMax - seq->ptr < seq->elemSize) return MFalse;
    writer->block = lastBlock(seq);
    writer->ptr = seq->ptr;
    writer->blockMax = seq->blockMax;
    return MTrue;
}

AfSeq* afEndWriteSeq(AfSeqWriter* writer) {
    if (writer == nullptr || writer->seq == nullptr) return nullptr;
    afFlushSeqWriter(writer);
    AfSeq* seq = writer->seq;
    AfMemStorage* storage = seq->storage;
    // The unused tail is returned only while the reservation still ends at the storage's free
    // area; blockMax is cut to ptr so later growth starts from there.
    if (writer->block != nullptr && touchesFreeArea(storage, seq->blockMax)) {
        storage->freeSpace = roundDown8(bytesOf(storage->top) + storage->blockSize - seq->ptr);
        seq->blockMax = seq->ptr;
    }
    writer->ptr = nullptr;
    return seq;
}

MVoid afStartReadSeq(const AfSeq* seq, AfSeqReader* reader, MInt32 reverse) {
    if (reader == nullptr) return;
    *reader = AfSeqReader{};
    reader->headerSize = static_cast<MInt32>(sizeof(AfSeqReader));
    reader->seq = const_cast<AfSeq*>(seq);
    if (seq == nullptr || seq->first == nullptr) return;
    AfSeqBlock* first = seq->first;
    AfSeqBlock* last = first->prev;
    const std::ptrdiff_t elemSize = seq->elemSize;
    reader->ptr = first->data;
    // prevElem is the last element, the one before the first in ring order; reverse mode swaps the
    // two so reading starts at the last element.
    reader->prevElem = last->data + (last->count - 1) * elemSize;
    reader->deltaIndex = first->startIndex;
    if (reverse != 0) {
        std::swap(reader->ptr, reader->prevElem);
        reader->block = last;
    } else {
        reader->block = first;
    }
    reader->blockMin = reader->block->data;
    // blockMin and blockMax bound the current block's elements, which afNextSeqElem uses to tell
    // when to change blocks.
    reader->blockMax = reader->block->data + reader->block->count * elemSize;
}

MVoid afChangeSeqBlock(AfSeqReader* reader, MInt32 direction) {
    if (reader == nullptr || reader->block == nullptr) return;
    const std::ptrdiff_t elemSize = reader->seq->elemSize;
    if (direction > 0) {
        // The ring's next and prev links make the reader wrap from the last block to the first and
        // back.
        reader->block = reader->block->next;
        reader->ptr = reader->block->data;
    } else {
        reader->block = reader->block->prev;
        reader->ptr = reader->block->data + (reader->block->count - 1) * elemSize;
    }
    reader->blockMin = reader->block->data;
    reader->blockMax = reader->block->data + reader->block->count * elemSize;
}
