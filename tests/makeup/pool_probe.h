// Probes of a memory pool for the makeup tests: the largest block it can still hand out, and a
// blocker that leaves only a given amount free, so a call can be made to run out at any step.
#pragma once

#include "platform/pool_ptr.h"

#include <cstddef>

namespace lumelle::test {

// The largest single allocation the pool grants now (to the memory layer's 8-byte grain).
inline std::size_t LargestFree(MHandle pool) {
    std::size_t lo = 0, hi = std::size_t{1} << 30;
    while (hi - lo > 8) {
        const std::size_t mid = lo + (hi - lo) / 2;
        void* p = MMemAlloc(pool, mid);
        if (p != nullptr) {
            MMemFree(pool, p);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Allocates one block that leaves about `room` bytes free behind it (null when the pool has less).
inline void* LeaveRoom(MHandle pool, std::size_t room) {
    const std::size_t largest = LargestFree(pool);
    if (largest <= room + 16) return nullptr;
    return MMemAlloc(pool, largest - room - 16);
}

}  // namespace lumelle::test
