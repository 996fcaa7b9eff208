/*
 * Implements the pool allocator: a pool is a chain of BlockHeaders walked with next(), which steps
 * over a header and its payload, until the sentinel header. MMemMgrCreate lays out one free block
 * and the sentinel. Allocation takes the first free block big enough and splits off the rest;
 * freeing searches the chain for the payload and merges free neighbours. A thread-local MMemWatch
 * pointer, pushed by its constructor and popped by its destructor, lets allocation record how far
 * into a pool it reached.
 */
#include "platform/ammem.h"

#include "platform/huge_pages.h"

#include <cstdlib>
#include <cstring>

namespace {

struct BlockHeader {
    MUInt32 size;  // payload bytes after the header; kMMemSentinel marks the end
    MUInt32 used;  // 0 free, 1 allocated
};
static_assert(sizeof(BlockHeader) == kMMemHeaderSize);

// A new block is split off only when this many payload bytes would remain for it.
constexpr std::size_t kMinSplitPayload = 32;
// The largest payload a header can describe, kept below the sentinel value and on the grain.
constexpr std::size_t kMaxPayload = (kMMemSentinel - 1) & ~(kMMemGrain - 1);

std::uintptr_t roundUp(std::uintptr_t v, std::size_t grain) { return (v + grain - 1) & ~(std::uintptr_t(grain) - 1); }

BlockHeader* header(MHandle mem) { return static_cast<BlockHeader*>(mem); }

BlockHeader* next(BlockHeader* h) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<MByte*>(h) + kMMemHeaderSize + h->size);
}

MVoid* payload(BlockHeader* h) { return reinterpret_cast<MByte*>(h) + kMMemHeaderSize; }

bool isSentinel(const BlockHeader* h) { return h->size == kMMemSentinel; }

thread_local MMemWatch* tWatch = nullptr;

}  // namespace

// Each watch saves the one it hides and restores it when destroyed, so watches must end in the
// reverse order of their creation.
MMemWatch::MMemWatch(MHandle mem) : mem_(mem), outer_(tWatch) { tWatch = this; }

MMemWatch::~MMemWatch() { tWatch = outer_; }

std::size_t MMemWatch::reach() const {
    return furthest_ == nullptr ? 0 : std::size_t(furthest_ - static_cast<MByte*>(mem_));
}

MHandle MMemMgrCreate(MVoid* block, std::size_t size) {
    if (block == nullptr) return nullptr;
    const auto addr = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t start = roundUp(addr, kMMemGrain);
    const std::size_t lost = start - addr;
    // Example: a 100-byte block starting 3 bytes past the grain loses 5 bytes to alignment. The
    // remaining 95 round down to 88, of which 16 go to the two headers, leaving a 72-byte free
    // block with the sentinel right after it.
    if (size < lost + 2 * kMMemHeaderSize + kMMemGrain) return nullptr;
    std::size_t usable = ((size - lost) & ~(kMMemGrain - 1)) - 2 * kMMemHeaderSize;
    if (usable > kMaxPayload) usable = kMaxPayload;  // the rest of a huge block stays unused

    auto* first = reinterpret_cast<BlockHeader*>(start);
    first->size = static_cast<MUInt32>(usable);
    first->used = 0;
    BlockHeader* end = next(first);
    end->size = kMMemSentinel;
    end->used = 0;
    return first;
}

MVoid MMemMgrDestroy(MHandle) {}

MVoid* MMemAllocStatic_Platform(MHandle mem, std::size_t n) {
    if (mem == nullptr || n == 0 || n > kMaxPayload) return nullptr;
    const std::size_t need = roundUp(n, kMMemGrain);
    for (BlockHeader* h = header(mem); !isSentinel(h); h = next(h)) {
        if (h->used != 0 || h->size < need) continue;
        const std::size_t remainder = h->size - need;
        // Example: n = 10 needs 16 bytes. A free 72-byte block leaves 56, which is at least 40, so
        // a new free header is placed 16 bytes into the payload and describes 48 bytes. With less
        // remaining, the whole block is handed out.
        if (remainder >= kMMemHeaderSize + kMinSplitPayload) {
            auto* rest = reinterpret_cast<BlockHeader*>(static_cast<MByte*>(payload(h)) + need);
            rest->size = static_cast<MUInt32>(remainder - kMMemHeaderSize);
            rest->used = 0;
            h->size = static_cast<MUInt32>(need);
        }
        h->used = 1;
        // Only the innermost watch on this thread, and only one for this pool, records the end of
        // the block plus the header after it.
        if (MMemWatch* w = tWatch; w != nullptr && w->mem_ == mem) {
            MByte* end = static_cast<MByte*>(payload(h)) + h->size + kMMemHeaderSize;
            if (end > w->furthest_) w->furthest_ = end;
        }
        return payload(h);
    }
    return nullptr;
}

MVoid MMemFreeStatic_Platform(MHandle mem, MVoid* p) {
    if (mem == nullptr || p == nullptr) return;
    BlockHeader* prev = nullptr;
    BlockHeader* h = header(mem);
    // The walk stops at the sentinel: a pointer that this pool never handed out changes nothing.
    while (!isSentinel(h) && payload(h) != p) {
        prev = h;
        h = next(h);
    }
    // An already free block is left alone, so freeing it twice changes nothing.
    if (isSentinel(h) || h->used == 0) return;

    h->used = 0;
    // The following block is merged first so that prev, if free, then absorbs both. Every free
    // merges both ways, and a split leaves its free remainder before a block that already followed
    // a free one, so no two free blocks sit side by side and one merge on each side suffices.
    BlockHeader* after = next(h);
    if (!isSentinel(after) && after->used == 0) h->size += after->size + kMMemHeaderSize;
    if (prev != nullptr && prev->used == 0) prev->size += h->size + kMMemHeaderSize;
}

MVoid* MMemAlloc(MHandle mem, std::size_t size) {
    if (mem == nullptr) return huge_pages::Allocate(size);
    return MMemAllocStatic_Platform(mem, size);
}

MVoid MMemFree(MHandle mem, MVoid* p) {
    if (mem == nullptr) {
        huge_pages::Free(p);
        return;
    }
    MMemFreeStatic_Platform(mem, p);
}

MVoid* MMemRealloc(MHandle, MVoid* p, std::size_t size) { return std::realloc(p, size); }

// Zero lengths return before the C call, so a null pointer with n = 0 is accepted here and in the
// calls below.
MVoid* MMemSet(MVoid* dst, MInt32 value, std::size_t n) {
    return n == 0 ? dst : std::memset(dst, value & 0xFF, n);
}

MVoid* MMemCpy(MVoid* dst, const MVoid* src, std::size_t n) { return n == 0 ? dst : std::memcpy(dst, src, n); }

MVoid* MMemMove(MVoid* dst, const MVoid* src, std::size_t n) { return n == 0 ? dst : std::memmove(dst, src, n); }

MInt32 MMemCmp(const MVoid* a, const MVoid* b, std::size_t n) { return n == 0 ? 0 : std::memcmp(a, b, n); }
