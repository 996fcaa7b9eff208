// Test helper: reads a memory-layer pool's chain of blocks (header {u32 payload size, u32 used
// flag}, payload, ..., sentinel size 0xFFFFFFFF) to see what a call took and gave back.
#pragma once

#include "platform/ammem.h"

#include <cstddef>
#include <cstring>
#include <vector>

// One block of the chain: payload offset from the handle, payload size, in use or free.
struct PoolChainBlock {
    std::size_t offset;
    MUInt32 size;
    bool used;
    friend bool operator==(const PoolChainBlock&, const PoolChainBlock&) = default;
};

// Every block of the chain, in address order.
inline std::vector<PoolChainBlock> poolChain(MHandle mem) {
    std::vector<PoolChainBlock> out;
    auto* base = static_cast<MByte*>(mem);
    std::size_t off = 0;
    for (;;) {
        MUInt32 size, used;
        std::memcpy(&size, base + off, 4);
        std::memcpy(&used, base + off + 4, 4);
        if (size == kMMemSentinel) break;
        out.push_back({off + kMMemHeaderSize, size, used != 0});
        off += kMMemHeaderSize + size;
    }
    return out;
}

struct PoolBlock {
    MByte* payload;
    std::size_t size;
};

// Payloads of the blocks in use, in address order.
inline std::vector<PoolBlock> usedBlocks(MHandle mem) {
    std::vector<PoolBlock> out;
    for (const PoolChainBlock& b : poolChain(mem))
        if (b.used) out.push_back({static_cast<MByte*>(mem) + b.offset, b.size});
    return out;
}

struct PoolUsage {
    std::size_t usedBlocks = 0;
    std::size_t usedBytes = 0;
    friend bool operator==(const PoolUsage&, const PoolUsage&) = default;
};

inline PoolUsage poolUsage(MHandle mem) {
    PoolUsage u;
    for (const PoolBlock& b : usedBlocks(mem)) {
        ++u.usedBlocks;
        u.usedBytes += b.size;
    }
    return u;
}

// The largest single block the pool can still hand out (the whole free room of an empty pool).
inline std::size_t largestFree(MHandle mem) {
    std::size_t lo = 0, hi = std::size_t(1) << 30;
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        void* p = MMemAlloc(mem, mid);
        if (p != nullptr) {
            MMemFree(mem, p);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}
