#include "detect/base/alloc.h"
#include "detect/base/arena.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <sys/mman.h>

namespace {

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(AfAlloc, AlignedBlockWithPaddingByRequestSize) {
    MemPool pool(1 << 16);
    ASSERT_TRUE(pool);
    struct Case {
        std::size_t size;
        std::size_t pad;
    };
    for (const Case c : {Case{0, 40}, Case{1, 40}, Case{100, 40}, Case{4095, 40}, Case{4096, 72}, Case{5000, 72}}) {
        SCOPED_TRACE(c.size);
        void* p = afAlloc(c.size, pool.handle());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % 32, 0u);
        const auto blocks = usedBlocks(pool.handle());
        ASSERT_EQ(blocks.size(), 1u);
        // The memory layer was asked for size + pad (rounded to its grain); the aligned pointer
        // lies 9 to 40 bytes into that block and the request fits behind it.
        EXPECT_EQ(blocks[0].size, (c.size + c.pad + 7) / 8 * 8);
        const std::uintptr_t lead = addr(p) - addr(blocks[0].payload);
        EXPECT_GE(lead, 9u);
        EXPECT_LE(lead, 40u);
        EXPECT_LE(lead + c.size, blocks[0].size);
        afFree(&p, pool.handle());
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
}

TEST(AfAlloc, RefusesMoreThanOneGiB) {
    EXPECT_EQ(afAlloc(kAfAllocLimit + 1, nullptr), nullptr);
    EXPECT_EQ(afAlloc(SIZE_MAX, nullptr), nullptr);
    EXPECT_EQ(icvDefaultAlloc(SIZE_MAX - 10, nullptr), nullptr);  // padding would overflow
    // Exactly 1 GiB is served. The pool lies over untouched pages of an anonymous mapping, so
    // the test costs two pages, not a gigabyte (nor a sanitizer's poisoning of one).
    const std::size_t bytes = kAfAllocLimit + 4096;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    MHandle pool = MMemMgrCreate(block, bytes);
    ASSERT_NE(pool, nullptr);
    void* p = afAlloc(kAfAllocLimit, pool);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(afAlloc(kAfAllocLimit + 1, pool), nullptr);
    afFree(&p, pool);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(poolUsage(pool), PoolUsage{});
    MMemMgrDestroy(pool);
    munmap(block, bytes);
}

TEST(AfAlloc, NullWhenThePoolIsFull) {
    MemPool pool(256);
    EXPECT_EQ(afAlloc(1000, pool.handle()), nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfFree, FreesOnlyItsOwnBlocks) {
    MemPool poolA(4096), poolB(4096);
    void* p = afAlloc(64, poolA.handle());
    ASSERT_NE(p, nullptr);
    const PoolUsage taken = poolUsage(poolA.handle());

    // Not 32-byte aligned: left alone, pointer included.
    void* inside = static_cast<MByte*>(p) + 8;
    afFree(&inside, poolA.handle());
    EXPECT_NE(inside, nullptr);
    EXPECT_EQ(icvDefaultFree(&inside, poolA.handle()), -1);
    // A block of another handle is not handed to this one.
    void* q = p;
    afFree(&q, poolB.handle());
    EXPECT_EQ(q, p);
    EXPECT_EQ(poolUsage(poolA.handle()), taken);

    EXPECT_EQ(icvFreeEx(&q, poolA.handle()), 0);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(poolUsage(poolA.handle()), PoolUsage{});
    // A stale copy of a freed pointer frees nothing a second time.
    afFree(&p, poolA.handle());
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(icvDefaultFree(&p, poolA.handle()), -1);

    void* none = nullptr;
    afFree(&none, poolA.handle());
    afFree(static_cast<void**>(nullptr), poolA.handle());
    EXPECT_EQ(icvDefaultFree(&none, poolA.handle()), 0);
}

TEST(AfFree, TypedPointerIsNulled) {
    MemPool pool(4096);
    auto* p = static_cast<MInt32*>(afAlloc(16, pool.handle()));
    ASSERT_NE(p, nullptr);
    afFree(&p, pool.handle());
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(SramAlloc, FlagsWhereTheBlockCameFrom) {
    MemPool fast(4096), slow(1 << 16);
    auto* a = static_cast<MByte*>(SramAlloc(100, slow.handle(), fast.handle()));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(poolUsage(fast.handle()).usedBlocks, 1u);
    // Too big for the preferred pool: served by the fallback.
    auto* b = static_cast<MByte*>(SramAlloc(8000, slow.handle(), fast.handle()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(poolUsage(slow.handle()).usedBlocks, 1u);
    EXPECT_EQ(SramAlloc(1 << 20, slow.handle(), fast.handle()), nullptr);
    EXPECT_EQ(SramAlloc(kAfAllocLimit, nullptr, nullptr), nullptr);
    afFree(&a, fast.handle());
    afFree(&b, slow.handle());
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

// ---- arena ---------------------------------------------------------------------------------

TEST(AfMemManager, ServesFromTheArenaThenFallsBack) {
    MemPool pool(4096);
    AfMemManager* arena = afCreateMemManager(100, pool.handle());
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->capacity, 100u);
    EXPECT_EQ(arena->used, 0u);
    EXPECT_EQ(arena->mem, pool.handle());
    const auto arenaUsage = poolUsage(pool.handle());

    auto* a = static_cast<MByte*>(afAllocMem(30, arena));
    auto* b = static_cast<MByte*>(afAllocMem(30, arena));
    auto* c = static_cast<MByte*>(afAllocMem(30, arena));
    EXPECT_EQ(a, arena->base);
    EXPECT_EQ(b, arena->base + 32);
    EXPECT_EQ(c, arena->base + 64);
    EXPECT_EQ(arena->used, 96u);
    // A request of 0 bytes is the current offset.
    EXPECT_EQ(afAllocMem(0, arena), arena->base + 96);
    EXPECT_EQ(arena->used, 96u);
    // 5 bytes no longer fit: a 32-byte aligned block from the pool.
    auto* d = static_cast<MByte*>(afAllocMem(5, arena));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d < arena->base || d >= arena->base + 100);
    EXPECT_EQ(addr(d) % 32, 0u);
    EXPECT_EQ(poolUsage(pool.handle()).usedBlocks, arenaUsage.usedBlocks + 1);

    afRewindMemManager(arena);
    EXPECT_EQ(afAllocMem(8, arena), arena->base);
    afRewindMemManager(nullptr);

    // The outstanding fallback block goes with the manager.
    afDestroyMemManager(&arena);
    EXPECT_EQ(arena, nullptr);
    afDestroyMemManager(&arena);
    afDestroyMemManager(nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemManager, FreeingAPieceLeavesTheArenaAlone) {
    MemPool pool(4096);
    AfMemManager* arena = afCreateMemManager(512, pool.handle());
    ASSERT_NE(arena, nullptr);
    const auto before = poolUsage(pool.handle());
    // Find a piece that happens to be 32-byte aligned: the case a plain alignment test gets wrong.
    void* piece = nullptr;
    for (int i = 0; i < 8 && piece == nullptr; ++i) {
        void* p = afAllocMem(8, arena);
        if (addr(p) % 32 == 0) piece = p;
    }
    ASSERT_NE(piece, nullptr);
    void* copy = piece;
    afFree(&copy, pool.handle());
    EXPECT_EQ(copy, piece);
    EXPECT_EQ(icvDefaultFree(&copy, pool.handle()), -1);
    EXPECT_EQ(poolUsage(pool.handle()), before);
    afDestroyMemManager(&arena);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemManager, FallbackBlocksFreedEarlyAreNotFreedAgain) {
    MemPool pool(1 << 14);
    AfMemManager* arena = afCreateMemManager(64, pool.handle());
    ASSERT_NE(arena, nullptr);
    void* blocks[3];
    for (auto& b : blocks) {
        b = afAllocMem(200, arena);
        ASSERT_NE(b, nullptr);
    }
    EXPECT_EQ(arena->used, 0u);
    // Free the middle one, then the first: the arena's list stays consistent.
    afFree(&blocks[1], pool.handle());
    afFree(&blocks[0], pool.handle());
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_EQ(blocks[0], nullptr);
    EXPECT_EQ(poolUsage(pool.handle()).usedBlocks, 2u);  // the manager and blocks[2]
    afDestroyMemManager(&arena);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemManager, CreationFailures) {
    MemPool pool(256);
    EXPECT_EQ(afCreateMemManager(0, pool.handle()), nullptr);
    EXPECT_EQ(afCreateMemManager(1000, pool.handle()), nullptr);
    EXPECT_EQ(afCreateMemManager(kAfAllocLimit + 1, nullptr), nullptr);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfMemManager, NullArenaServesFromTheHeap) {
    void* p = afAllocMem(40, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 32, 0u);
    afFree(&p, nullptr);
    EXPECT_EQ(p, nullptr);
}

}  // namespace
