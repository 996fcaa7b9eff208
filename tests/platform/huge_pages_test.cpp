#include "engine/rgba_image.h"
#include "platform/ammem.h"
#include "platform/huge_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

bool onHugePage(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % huge_pages::kHugePage == 0; }

// Writes a pattern over every byte and reads it back: the whole size is the caller's.
bool holdsPattern(MByte* p, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) p[i] = MByte(i * 7 + 3);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != MByte(i * 7 + 3)) return false;
    return true;
}

TEST(HugePagesAllocate, LargeBlocksStartOnAHugePageAndSmallOnesAreOrdinary) {
    struct Case {
        std::size_t bytes;
        bool huge;
    };
    for (const Case c : {Case{1, false}, Case{kMiB - 1, false}, Case{kMiB, true}, Case{3 * kMiB + 5, true},
                         Case{4 * kMiB, true}, Case{5 * kMiB + 3, true}, Case{9 * kMiB, true}}) {
        SCOPED_TRACE(c.bytes);
        auto* p = static_cast<MByte*>(huge_pages::Allocate(c.bytes));
        ASSERT_NE(p, nullptr);
        if (c.huge) {
            EXPECT_TRUE(onHugePage(p));
        }
        EXPECT_TRUE(holdsPattern(p, c.bytes));
        std::free(p);
    }
    EXPECT_EQ(huge_pages::Allocate(SIZE_MAX - 1), nullptr);
}

// The memory layer's heap road takes the same blocks; realloc and free take them as any other.
TEST(HugePagesAllocate, NullHandleHeapBlocksGrowAndFreeAsBefore) {
    constexpr std::size_t kBytes = std::size_t(6) << 20;
    auto* p = static_cast<MByte*>(MMemAlloc(nullptr, kBytes));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(onHugePage(p));
    std::memset(p, 0x5C, kBytes);
    p = static_cast<MByte*>(MMemRealloc(nullptr, p, 2 * kBytes));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + kBytes, [](MByte v) { return v == 0x5C; }));
    MMemFree(nullptr, p);
}

// Every road that frees a large block hands it to the next large request it fits, writable in
// full: the memory layer's heap road, the pixel buffers' allocator and the plain call.
TEST(HugePagesFree, AFreedLargeBlockServesTheNextRequestItFits) {
    struct Road {
        const char* name;
        std::function<void*(std::size_t)> take;
        std::function<void(void*, std::size_t)> give;
    };
    DefaultInitAllocator<MByte> pixels;
    const Road roads[] = {
        {"huge_pages", huge_pages::Allocate, [](void* p, std::size_t) { huge_pages::Free(p); }},
        {"MMemAlloc", [](std::size_t n) { return MMemAlloc(nullptr, n); }, [](void* p, std::size_t) { MMemFree(nullptr, p); }},
        {"PixelBuffer", [&](std::size_t n) -> void* { return pixels.allocate(n); },
         [&](void* p, std::size_t n) { pixels.deallocate(static_cast<MByte*>(p), n); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::size_t bytes = 24 * kMiB + 5;
        auto* p = static_cast<MByte*>(road.take(bytes));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5C, bytes);
        road.give(p, bytes);
        auto* again = static_cast<MByte*>(road.take(bytes));
        EXPECT_EQ(again, p);
        EXPECT_TRUE(holdsPattern(again, bytes));
        std::free(again);
    }
}

// Blocks of a megabyte and more (a web-sized photo's buffers) are kept too, and the count of
// fresh blocks moves only when none of the kept ones serves.
TEST(HugePagesFree, MegabyteBlocksAreKeptAndOnlyFreshOnesCounted) {
    for (const std::size_t bytes : {kMiB, kMiB + 4096, 2 * kMiB, 3 * kMiB + 5}) {
        SCOPED_TRACE(bytes);
        const std::size_t before = huge_pages::FreshBlocks();
        auto* p = static_cast<MByte*>(huge_pages::Allocate(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(huge_pages::FreshBlocks(), before + 1);
        std::memset(p, 0x3C, bytes);
        huge_pages::Free(p);
        auto* again = static_cast<MByte*>(huge_pages::Allocate(bytes));
        EXPECT_EQ(again, p);
        EXPECT_EQ(huge_pages::FreshBlocks(), before + 1) << "a kept block is not fresh";
        EXPECT_TRUE(holdsPattern(again, bytes));
        std::free(again);
    }
    // Below a megabyte: the C heap's own, neither kept nor counted.
    const std::size_t before = huge_pages::FreshBlocks();
    void* small = huge_pages::Allocate(kMiB - 1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(huge_pages::FreshBlocks(), before);
    huge_pages::Free(small);
}

// A kept block serves a request it holds that is at least two thirds of it; the smallest block
// that fits is taken. (A block counts as the huge pages it was given.)
TEST(HugePagesFree, AKeptBlockGoesToARequestItHoldsWithoutMuchWaste) {
    struct Case {
        std::size_t request;
        bool kept;
    };
    for (const Case c : {Case{32 * kMiB, true}, Case{24 * kMiB, true}, Case{20 * kMiB, false}, Case{8 * kMiB, false},
                         Case{36 * kMiB, false}}) {
        SCOPED_TRACE(c.request);
        void* block = huge_pages::Allocate(32 * kMiB);
        ASSERT_NE(block, nullptr);
        huge_pages::Free(block);
        void* p = huge_pages::Allocate(c.request);
        EXPECT_EQ(p == block, c.kept);
        if (p != block) {
            // The block is still kept for a request of its own size.
            void* own = huge_pages::Allocate(32 * kMiB);
            EXPECT_EQ(own, block);
            std::free(own);
        }
        std::free(p);
    }

    void* small = huge_pages::Allocate(16 * kMiB);
    void* large = huge_pages::Allocate(20 * kMiB);
    huge_pages::Free(large);
    huge_pages::Free(small);
    EXPECT_EQ(huge_pages::Allocate(16 * kMiB), small);
    EXPECT_EQ(huge_pages::Allocate(16 * kMiB), large);
    std::free(small);
    std::free(large);
}

TEST(HugePagesFree, ServesRequestsItHoldsWithoutMuchWaste) {
    struct Case {
        std::size_t block, request;
        bool serves;
    };
    for (const Case c : {Case{32 * kMiB, 32 * kMiB, true}, Case{32 * kMiB, 31 * kMiB + 1, true},
                         Case{32 * kMiB, 21 * kMiB, true}, Case{32 * kMiB, 20 * kMiB, false},
                         Case{32 * kMiB, 32 * kMiB + 1, false}, Case{32 * kMiB + 1, 34 * kMiB, true},
                         Case{SIZE_MAX, 32 * kMiB, false}}) {
        SCOPED_TRACE(testing::Message() << c.block << " for " << c.request);
        EXPECT_EQ(huge_pages::Serves(c.block, c.request), c.serves);
    }
}

// Whether each page of [p, p + bytes) is in memory, asked without touching it.
bool resident(const void* p, std::size_t bytes) {
    std::vector<unsigned char> pages((bytes + 4095) / 4096);
    if (::mincore(const_cast<void*>(p), bytes, pages.data()) != 0) return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char v) { return (v & 1) != 0; });
}

// A prepared block is in memory before anyone writes to it, and goes to the Allocate of its size;
// where a kept block serves that Allocate already, nothing is prepared. Trim empties the shelf.
TEST(HugePagesPrepare, MapsInTheBlockTheNextAllocateTakes) {
    const std::size_t bytes = 40 * kMiB;  // beyond what the C heap ever serves from its own pages
    huge_pages::Prepare(bytes);
    void* p = huge_pages::Allocate(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(resident(p, bytes));

    huge_pages::Free(p);
    huge_pages::Prepare(bytes);
    EXPECT_EQ(huge_pages::Allocate(bytes), p);
    void* fresh = huge_pages::Allocate(bytes);  // nothing else was kept
    EXPECT_FALSE(resident(fresh, bytes));
    std::free(p);
    std::free(fresh);

    // Trimmed, the shelf hands its blocks back: the next Allocate maps fresh memory.
    huge_pages::Prepare(bytes);
    huge_pages::Trim();
    void* afterTrim = huge_pages::Allocate(bytes);
    EXPECT_FALSE(resident(afterTrim, bytes));
    std::free(afterTrim);
}

// The shelf keeps the newest blocks, within its byte and block bounds; the older ones go back.
TEST(HugePagesFree, KeepsTheNewestBlocksWithinItsBounds) {
    struct Case {
        std::size_t bytes;
        std::size_t count;
        std::size_t kept;
    };
    // 24-megapixel frames; the count is the same whether the heap gives each a huge page more.
    const std::size_t byBytes = huge_pages::kKeepAtMost / (96 * kMiB);
    ASSERT_EQ(byBytes, huge_pages::kKeepAtMost / (98 * kMiB));
    for (const Case c : {Case{96 * kMiB, byBytes + 2, byBytes}, Case{4 * kMiB, huge_pages::kKeepBlocks + 3, huge_pages::kKeepBlocks}}) {
        SCOPED_TRACE(c.bytes);
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < c.count; ++i) blocks.push_back(huge_pages::Allocate(c.bytes));
        for (void* p : blocks) huge_pages::Free(p);
        const std::set<void*> newest(blocks.end() - std::ptrdiff_t(c.kept), blocks.end());
        std::set<void*> handedOut;
        for (std::size_t i = 0; i < c.kept; ++i) handedOut.insert(huge_pages::Allocate(c.bytes));
        EXPECT_EQ(handedOut, newest);
        for (void* p : handedOut) std::free(p);
    }
    // A block off a huge-page boundary goes straight back to the C heap.
    void* offBoundary = huge_pages::Allocate(8 * kMiB);
    auto* plain = static_cast<MByte*>(std::malloc(8 * kMiB));
    huge_pages::Free(offBoundary);
    huge_pages::Free(plain);
    void* next = huge_pages::Allocate(8 * kMiB);
    EXPECT_EQ(next, offBoundary);
    void* after = huge_pages::Allocate(8 * kMiB);
    EXPECT_NE(after, plain);
    std::free(next);
    std::free(after);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HugePagesFreeDeathTest, AKeptBlockIsOutOfBoundsUntilHandedOutAgain) {
    auto* p = static_cast<volatile MByte*>(huge_pages::Allocate(8 * kMiB));
    huge_pages::Free(const_cast<MByte*>(p));
    EXPECT_DEATH(p[4096] = 1, "use-after-poison");
    void* again = huge_pages::Allocate(8 * kMiB);
    ASSERT_EQ(again, const_cast<MByte*>(p));
    p[4096] = 1;
    std::free(again);
}
#endif

TEST(HugePagesMapZeroed, MapsClearedMemoryOnAHugePage) {
    for (const std::size_t bytes : {std::size_t(4096), std::size_t(5) << 20, (std::size_t(8) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<MByte*>(huge_pages::MapZeroed(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(onHugePage(p));
        EXPECT_TRUE(std::all_of(p, p + bytes, [](MByte v) { return v == 0; }));
        EXPECT_TRUE(holdsPattern(p, bytes));
        huge_pages::Unmap(p, bytes);
    }
    EXPECT_EQ(huge_pages::MapZeroed(0), nullptr);
}

}  // namespace
