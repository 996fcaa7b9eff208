// Memory layer: every engine allocates through these calls and a memory-manager handle given by
// its caller.
//
// A handle stands for a pool laid over one block that the caller allocated itself; the pool is a
// first-fit chain of blocks, each an 8-byte header {u32 payload size, u32 used flag} followed by
// its payload, ending in a sentinel header whose size is 0xFFFFFFFF. A null handle means "no
// pool": MMemAlloc and MMemFree then go straight to the C heap.
//
// Payload sizes are multiples of kMMemGrain (8 on this build, so that records holding pointers
// or doubles are naturally aligned) and payloads start on that grain. Memory fresh from a pool is
// not cleared. A pool is used by one thread at a time; the layer takes no locks.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

inline constexpr std::size_t kMMemGrain = 8;
inline constexpr std::size_t kMMemHeaderSize = 8;
inline constexpr MUInt32 kMMemSentinel = 0xFFFFFFFFu;

// Lays out an empty pool over `block` (owned by the caller, who frees it after MMemMgrDestroy).
// Returns the handle (the block's start rounded up to the grain), or null when the block is null
// or too small to hold two headers and one grain of payload. A pool over N aligned bytes offers
// one free block of N - 16 bytes (N rounded down to the grain).
MHandle MMemMgrCreate(MVoid* block, std::size_t size);

// Marks the end of a pool's use. Releases nothing: the caller frees the block.
MVoid MMemMgrDestroy(MHandle mem);

// Null handle: malloc(size) (an image-sized block on a huge-page boundary, see
// huge_pages::Allocate; free() takes it as any other). Otherwise the first free block that holds
// `size` rounded up to the grain; split when at least 32 bytes would remain beyond the new
// header. Returns null when no block fits, when `size` is 0, or when `size` exceeds what any
// pool can hold.
MVoid* MMemAlloc(MHandle mem, std::size_t size);

// Null handle: free(p), through huge_pages::Free, which may keep a large block for the next
// large request. Otherwise marks p's block free and merges it with free neighbours on both
// sides. A null p does nothing; a p that is not a payload of this pool changes nothing.
MVoid MMemFree(MHandle mem, MVoid* p);

// C heap reallocation of a heap pointer; the handle is not looked at.
MVoid* MMemRealloc(MHandle mem, MVoid* p, std::size_t size);

MVoid* MMemSet(MVoid* dst, MInt32 value, std::size_t n);        // fills with the low 8 bits
MVoid* MMemCpy(MVoid* dst, const MVoid* src, std::size_t n);    // ranges must not overlap
MVoid* MMemMove(MVoid* dst, const MVoid* src, std::size_t n);   // ranges may overlap
MInt32 MMemCmp(const MVoid* a, const MVoid* b, std::size_t n);  // memcmp's sign convention

// Watches one pool on this thread for as long as it lives: how far into the pool the
// allocations reached, so that the owner of a reused block knows which part of it the pool's
// users may have written (every payload handed out, and the header after it). The watch is kept
// beside the pool, not in it; the pool's layout is untouched. While a watch lives it hides any
// watch made before it on the thread.
class MMemWatch {
public:
    explicit MMemWatch(MHandle mem);
    ~MMemWatch();
    MMemWatch(const MMemWatch&) = delete;
    MMemWatch& operator=(const MMemWatch&) = delete;
    // Bytes from the pool's handle to the end of the furthest payload handed out so far, plus
    // the header that may follow it; 0 when nothing was handed out.
    std::size_t reach() const;

private:
    MHandle mem_;
    MByte* furthest_ = nullptr;
    MMemWatch* outer_;
    friend MVoid* MMemAllocStatic_Platform(MHandle mem, std::size_t size);
};

// Pool internals, exposed for the memory layer's own tests and for diagnostics.
MVoid* MMemAllocStatic_Platform(MHandle mem, std::size_t size);
MVoid MMemFreeStatic_Platform(MHandle mem, MVoid* p);
