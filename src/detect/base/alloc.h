// Detection base: 32-byte aligned allocation over the memory layer.
//
// Every detector allocates its containers and work images through these calls with the
// memory-manager handle its engine was given (a null handle means the C heap). A block from
// afAlloc is a memory-layer block of the request plus 40 bytes (below 4096 bytes) or plus 72
// bytes (from 4096 on); the caller's pointer is the raw address + 40 rounded down to 32 bytes.
// The two words just before that pointer record the raw block and a check word, so that
// afFree can tell its own blocks from anything else (arena pieces in particular, see arena.h)
// and returns to the memory layer only what afAlloc took from it.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

// Largest request afAlloc serves (1 GiB).
inline constexpr std::size_t kAfAllocLimit = 0x40000000;
// Alignment of every afAlloc block.
inline constexpr std::size_t kAfAlign = 32;

// Returns a 32-byte aligned block of `size` bytes from `mem`, not cleared; the caller frees it
// with afFree on the same handle. Null when `size` exceeds kAfAllocLimit or the memory layer
// has no room. A request of 0 bytes gives a valid (empty) block.
MVoid* afAlloc(std::size_t size, MHandle mem);

// Frees a block of afAlloc (or of the arena fallback, arena.h) that came from `mem`, and sets
// `*ptr` to null. A null address or pointer does nothing. Any other pointer - one that is not
// 32-byte aligned, an arena piece, a block of another handle - is left alone, pointer included:
// nothing that afAlloc did not hand out reaches the memory layer.
MVoid afFree(MVoid** ptr, MHandle mem);
template <typename T>
inline MVoid afFree(T** ptr, MHandle mem) {
    MVoid* p = *ptr;
    afFree(&p, mem);
    *ptr = static_cast<T*>(p);
}

// As afAlloc without the 1 GiB limit (still null when size + padding would overflow).
MVoid* icvDefaultAlloc(std::size_t size, MHandle mem);
MVoid* icvAllocEx(std::size_t size, MHandle mem);

// As afFree, with a result: 0 when the block was freed or `*ptr` was null, -1 when the pointer
// is not an afAlloc block of `mem` (nothing freed, pointer left as it was).
MInt32 icvDefaultFree(MVoid** ptr, MHandle mem);
MInt32 icvFreeEx(MVoid** ptr, MHandle mem);

// Takes size + 1 bytes (icvDefaultAlloc) from `preferred`, else from `fallback`. Byte 0 of the
// block tells where it came from: 1 the preferred handle, 0 the fallback. The caller frees it
// with afFree on that handle. Null when size + 1 exceeds 1 GiB or both handles fail.
MVoid* SramAlloc(std::size_t size, MHandle fallback, MHandle preferred);
