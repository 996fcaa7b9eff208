// Probes of a memory pool for the makeup tests: the largest block it can still hand out, and a
// blocker that leaves only a given amount free, so a call can be made to run out at any step.
#pragma once

#include "platform/pool_probe.h"
#include "platform/pool_ptr.h"

#include <cstddef>

namespace lumelle::test {

// The largest single allocation the pool grants now.
inline std::size_t LargestFree(MHandle pool) { return ::largestFree(pool); }

// Allocates one block that leaves about `room` bytes free behind it (null when the pool has less).
inline void* LeaveRoom(MHandle pool, std::size_t room) {
    const std::size_t largest = LargestFree(pool);
    if (largest <= room + 16) return nullptr;
    return MMemAlloc(pool, largest - room - 16);
}

}  // namespace lumelle::test
