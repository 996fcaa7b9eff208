#include "engine/facade/shared_pool.h"

#include "platform/huge_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

struct Shared {
    std::mutex mutex;
    MByte* block = nullptr;  // kept for the process, mapped zeroed: clear where nothing was written
    // What pools may have written since the block was last cleared: its start up to `low`, and
    // the end header of each pool size used.
    std::size_t low = 0;
    std::vector<std::size_t> endHeaders;

    void clear() {
        std::memset(block, 0, low);
        for (const std::size_t at : endHeaders) std::memset(block + at, 0, kMMemHeaderSize);
        low = 0;
        endHeaders.clear();
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

void SharedPool::FreeBlock::operator()(MByte* p) const { std::free(p); }

SharedPool::SharedPool(std::size_t bytes, bool zero) {
    Shared& s = shared();
    std::unique_lock lock(s.mutex, std::try_to_lock);
    if (lock.owns_lock() && bytes <= kSharedPoolBlockBytes) {
        if (s.block == nullptr) s.block = static_cast<MByte*>(huge_pages::MapZeroed(kSharedPoolBlockBytes));
        if (s.block != nullptr) {
            huge_pages::Unpoison(s.block, kSharedPoolBlockBytes);
            if (zero) s.clear();
            handle_ = MMemMgrCreate(s.block, bytes);
            if (handle_ == nullptr) return;
            block_ = s.block;
            lease_ = std::move(lock);
            // The pool's end header lies right after the one free block it starts with.
            MUInt32 firstSize;
            std::memcpy(&firstSize, handle_, sizeof firstSize);
            sentinel_ = std::size_t(static_cast<MByte*>(handle_) - block_) + kMMemHeaderSize + firstSize;
            watch_.emplace(handle_);
            return;
        }
    }
    own_.reset(static_cast<MByte*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes)));
    if (own_ == nullptr) return;
    block_ = own_.get();
    handle_ = MMemMgrCreate(block_, bytes);
}

SharedPool::~SharedPool() {
    if (handle_ != nullptr) MMemMgrDestroy(handle_);
    if (!lease_.owns_lock()) return;
    Shared& s = shared();
    const std::size_t start = std::size_t(static_cast<MByte*>(handle_) - block_);
    s.low = std::max(s.low, start + std::max(watch_->reach(), kMMemHeaderSize));
    if (std::find(s.endHeaders.begin(), s.endHeaders.end(), sentinel_) == s.endHeaders.end())
        s.endHeaders.push_back(sentinel_);
    watch_.reset();
    huge_pages::Poison(block_, kSharedPoolBlockBytes);  // until the next pool is laid over it
}
