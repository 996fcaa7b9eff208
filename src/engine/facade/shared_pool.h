// The facade's engine pools (detection, smile rating, outline, the effect engine's work block)
// follow one another and never overlap, so they are laid one after another over one block that
// is kept for the process: its pages are mapped once instead of at every load and render, and a
// pool that must start clear has only the part its predecessors wrote cleared again (each pool
// is watched for how far its allocations reached). The pools keep their own sizes.
//
// Between pools the block is out of bounds under the address sanitizer: an engine's pointer
// kept past its pool's end still reports there.
//
// A pool asked for while the block serves another one (a second facade on another thread), or
// larger than the block, gets a block of its own as before.
#pragma once

#include "platform/ammem.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

// The shared block's size: the largest of the facade's pools (the effect engine's work block).
inline constexpr std::size_t kSharedPoolBlockBytes = 0x3C00000;

class SharedPool {
public:
    // A pool of `bytes` whose memory reads as zero when `zero` is set. handle() is null when no
    // memory could be had.
    SharedPool(std::size_t bytes, bool zero);
    ~SharedPool();
    SharedPool(const SharedPool&) = delete;
    SharedPool& operator=(const SharedPool&) = delete;

    MHandle handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // The block under the pool (the shared one, or the pool's own).
    const MByte* block() const { return block_; }

private:
    struct FreeBlock {
        void operator()(MByte* p) const;
    };
    std::unique_lock<std::mutex> lease_;      // held while the shared block serves this pool
    std::unique_ptr<MByte, FreeBlock> own_;  // a block of its own when the shared one is busy
    MByte* block_ = nullptr;
    MHandle handle_ = nullptr;
    std::size_t sentinel_ = 0;  // offset of the pool's end header in the block
    std::optional<MMemWatch> watch_;
};
