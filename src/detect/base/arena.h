// Detection base: arena memory manager.
//
// Detectors that make many short-lived work images per call take them from an arena: one block
// from the memory layer, handed out by bumping an offset, rewound in one step and freed in one
// step. When the arena is full a request goes on to afAlloc on the arena's handle instead of
// failing ("fallback block"). The manager records its fallback blocks: afFree releases one
// early, and afDestroyMemManager releases those still outstanding, so nothing leaks when the
// pool is the C heap.
//
// Pieces are rounded up to 8 bytes (records of this 64-bit build hold pointers), pieces are
// never cleared, and arena pieces are never passed to the memory layer's free: afFree and
// afReleaseImage leave them alone.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

struct AfArenaFallback;  // bookkeeping node of one fallback block (internal)

// Stored at the start of its own block, directly followed by the arena.
struct AfMemManager {
    MUInt8* base = nullptr;          // first byte of the arena
    MHandle mem = nullptr;           // handle the block came from; also serves fallback blocks
    std::size_t used = 0;            // bytes handed out so far, a multiple of kAfArenaGrain
    std::size_t capacity = 0;        // arena size asked for at creation
    AfArenaFallback* fallbacks = nullptr;  // fallback blocks not yet freed
};

inline constexpr std::size_t kAfArenaGrain = 8;

// One memory-layer block of sizeof(AfMemManager) + size bytes; used 0. Null when size is 0,
// above kAfAllocLimit, or the memory layer fails. Destroy with afDestroyMemManager.
AfMemManager* afCreateMemManager(std::size_t size, MHandle mem);

// The next `size` bytes (rounded up to kAfArenaGrain) of the arena; a request of 0 bytes is
// the current offset and leaves `used` unchanged. When the rest of the arena is too small: an
// afAlloc block on the arena's handle (32-byte aligned, freed by afFree or at destroy). A null
// arena serves every request from afAlloc on the C heap. Null when that fails too.
MVoid* afAllocMem(std::size_t size, AfMemManager* arena);

// used = 0: the whole arena is handed out again (fallback blocks stay). Null does nothing.
MVoid afRewindMemManager(AfMemManager* arena);

// Frees the outstanding fallback blocks and the manager's block, and sets *arena to null.
// A null address or pointer does nothing.
MVoid afDestroyMemManager(AfMemManager** arena);
