// Internal to the detection base: the bookkeeping words in front of every afAlloc block and the
// arena's fallback blocks, shared by alloc.cpp and arena.cpp.
#pragma once

#include "detect/base/alloc.h"
#include "detect/base/arena.h"

#include <cstddef>

// A fallback block of an arena: afAlloc-style, with a link node in front of the check words so
// that the arena can release what is still outstanding and afFree can unlink one early.
struct AfArenaFallback {
    AfMemManager* owner = nullptr;
    AfArenaFallback* prev = nullptr;
    AfArenaFallback* next = nullptr;
};

// A 32-byte aligned block of `size` bytes from arena->mem, linked into the arena's list.
MVoid* afAllocFallback(std::size_t size, AfMemManager* arena);

// Returns every outstanding fallback block of `arena` to the memory layer.
MVoid afFreeFallbacks(AfMemManager* arena);
