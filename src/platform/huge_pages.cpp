#include "platform/huge_pages.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LUMELLE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMELLE_ASAN 1
#endif
#endif
#ifdef LUMELLE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace huge_pages {
namespace {

struct Kept {
    void* block;
    std::size_t bytes;  // whole huge pages, all the caller's
};

struct Shelf {
    std::mutex mutex;
    std::vector<Kept> kept;  // in the order they were freed
    std::size_t bytes = 0;
    // The blocks Allocate has handed out, by address, with the whole huge pages each was given.
    // Free judges a block by this size: the C heap's usable size of an aligned block includes
    // the slack before the next page, up to a huge page more, which would make a block look too
    // large for the request it was made for. A block freed past Free (std::free, realloc) leaves
    // its entry behind; the next block mapped over its address drops it.
    std::map<std::uintptr_t, std::size_t> given;
};

// Never destroyed: blocks are freed from other objects' destructors until the process ends.
Shelf& shelf() {
    static Shelf& s = *new Shelf;
    return s;
}

std::atomic<std::size_t> gFreshBlocks{0};

std::size_t wholePages(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Returns blocks taken off the shelf to the C heap.
void release(const std::vector<Kept>& blocks) {
    for (const Kept& k : blocks) {
        Unpoison(k.block, k.bytes);
        std::free(k.block);
    }
}

// Records a block Allocate hands out. Any entry whose block overlaps it is of a block the heap
// has since taken back by another road: it goes.
void recordGiven(Shelf& s, void* p, std::size_t whole) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    auto it = s.given.lower_bound(start);
    if (it != s.given.begin()) {
        const auto before = std::prev(it);
        if (before->first + before->second > start) it = before;
    }
    while (it != s.given.end() && it->first < start + whole) it = s.given.erase(it);
    s.given.emplace(start, whole);
}

// The smallest kept block that serves an Allocate of `whole` bytes.
std::vector<Kept>::iterator bestFit(Shelf& s, std::size_t whole) {
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
        if (Serves(it->bytes, whole) && (best == s.kept.end() || it->bytes < best->bytes)) best = it;
    return best;
}

}  // namespace

void Poison(void* p, std::size_t bytes) {
#ifdef LUMELLE_ASAN
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

void Unpoison(void* p, std::size_t bytes) {
#ifdef LUMELLE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

bool Serves(std::size_t blockBytes, std::size_t bytes) {
    if (blockBytes > SIZE_MAX - kHugePage || bytes > SIZE_MAX - kHugePage) return false;
    const std::size_t block = wholePages(blockBytes), whole = wholePages(bytes);
    return block >= whole && block - whole <= whole / 2;
}

void* Allocate(std::size_t bytes) {
    if (bytes < kKeepFrom) return std::malloc(bytes);
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const std::size_t whole = wholePages(bytes);
    {
        Shelf& s = shelf();
        std::lock_guard lock(s.mutex);
        const auto best = bestFit(s, whole);
        if (best != s.kept.end()) {
            void* p = best->block;
            Unpoison(p, best->bytes);
            s.bytes -= best->bytes;
            recordGiven(s, p, best->bytes);
            s.kept.erase(best);
            return p;
        }
    }
    void* p = std::aligned_alloc(kHugePage, whole);
    if (p == nullptr) return nullptr;
    {
        Shelf& s = shelf();
        std::lock_guard lock(s.mutex);
        recordGiven(s, p, whole);
    }
    gFreshBlocks.fetch_add(1, std::memory_order_relaxed);
    if (bytes >= kWorthIt) ::madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

void Free(void* p) {
    if (p == nullptr) return;
    if (reinterpret_cast<std::uintptr_t>(p) % kHugePage == 0) {
        Shelf& s = shelf();
        std::size_t bytes = 0;
        {
            std::lock_guard lock(s.mutex);
            const auto it = s.given.find(reinterpret_cast<std::uintptr_t>(p));
            if (it != s.given.end()) {
                bytes = it->second;
                s.given.erase(it);
            }
        }
        // A stale entry (its block went by another road, and the heap gave the address out
        // again) is believed only while the block holds that much: kept, it is handed out for
        // at most what it holds.
        if (bytes >= kKeepFrom && bytes <= kKeepAtMost && ::malloc_usable_size(p) >= bytes) {
            advise(p, bytes, MADV_FREE);
            Poison(p, bytes);
            std::vector<Kept> released;
            {
                std::lock_guard lock(s.mutex);
                // The oldest kept blocks make room: the newest is the likeliest to fit the next photo.
                while (!s.kept.empty() && (s.bytes + bytes > kKeepAtMost || s.kept.size() >= kKeepBlocks)) {
                    released.push_back(s.kept.front());
                    s.bytes -= s.kept.front().bytes;
                    s.kept.erase(s.kept.begin());
                }
                s.kept.push_back({p, bytes});
                s.bytes += bytes;
            }
            release(released);
            return;
        }
    }
    std::free(p);
}

void Trim() {
    std::vector<Kept> released;
    {
        Shelf& s = shelf();
        std::lock_guard lock(s.mutex);
        released.swap(s.kept);
        s.bytes = 0;
    }
    release(released);
}

std::size_t FreshBlocks() { return gFreshBlocks.load(std::memory_order_relaxed); }

void Prepare(std::size_t bytes) {
    if (bytes < kWorthIt || bytes > SIZE_MAX - kHugePage) return;
    {
        Shelf& s = shelf();
        std::lock_guard lock(s.mutex);
        if (bestFit(s, wholePages(bytes)) != s.kept.end()) return;
    }
    void* p = Allocate(bytes);
    if (p == nullptr) return;
    Populate(p, wholePages(bytes));
    Free(p);
}

}  // namespace huge_pages
