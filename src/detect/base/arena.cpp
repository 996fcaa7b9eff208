/*
 * Carves one memory-layer block into the manager record and the arena behind it, and hands out
 * pieces by advancing `used`. Requests that do not fit go to afAllocFallback, and the manager
 * tracks those blocks until it is destroyed.
 */
#include "detect/base/arena.h"

#include "detect/base/alloc_detail.h"
#include "platform/ammem.h"

#include <new>

namespace {

// The arena starts right behind the manager, on the grain.
constexpr std::size_t kHeadBytes = (sizeof(AfMemManager) + kAfArenaGrain - 1) & ~(kAfArenaGrain - 1);

}  // namespace

AfMemManager* afCreateMemManager(std::size_t size, MHandle mem) {
    if (size == 0 || size > kAfAllocLimit) return nullptr;
    auto* block = static_cast<MUInt8*>(MMemAlloc(mem, kHeadBytes + size));
    if (block == nullptr) return nullptr;
    // The manager sits at the block's start, so the manager pointer is the address
    // afDestroyMemManager frees.
    auto* arena = new (block) AfMemManager{};
    arena->base = block + kHeadBytes;
    arena->mem = mem;
    arena->capacity = size;
    return arena;
}

MVoid* afAllocMem(std::size_t size, AfMemManager* arena) {
    if (arena == nullptr) return afAlloc(size, nullptr);
    // Testing against capacity first also keeps the rounding from overflowing. For example, with
    // capacity 100 and used 96, size 5 rounds to 8, but only 4 bytes remain, so the request falls
    // back.
    if (size <= arena->capacity) {
        const std::size_t rounded = (size + kAfArenaGrain - 1) & ~(kAfArenaGrain - 1);
        if (arena->capacity - arena->used >= rounded) {
            MUInt8* piece = arena->base + arena->used;
            arena->used += rounded;
            return piece;
        }
    }
    return afAllocFallback(size, arena);
}

MVoid afRewindMemManager(AfMemManager* arena) {
    if (arena != nullptr) arena->used = 0;
}

MVoid afDestroyMemManager(AfMemManager** arena) {
    if (arena == nullptr || *arena == nullptr) return;
    AfMemManager* m = *arena;
    // The fallback list is read through the manager, so it must be emptied before the manager's
    // block is freed.
    afFreeFallbacks(m);
    MMemFree(m->mem, m);
    *arena = nullptr;
}
