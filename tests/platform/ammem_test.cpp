#include "platform/ammem.h"
#include "platform/pool_ptr.h"
#include "platform/pool_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Block = PoolChainBlock;

std::vector<Block> walk(MHandle mem) { return poolChain(mem); }

std::size_t offsetOf(MHandle mem, void* p) { return static_cast<MByte*>(p) - static_cast<MByte*>(mem); }

struct alignas(16) Arena {
    MByte bytes[4096];
};

TEST(MemPoolCreate, SizesAndAlignment) {
    Arena a;
    // A block at an aligned address offers its size less 16 bytes.
    MHandle h = MMemMgrCreate(a.bytes, 32);
    ASSERT_EQ(h, static_cast<void*>(a.bytes));
    EXPECT_EQ(walk(h), (std::vector<Block>{{8, 16, false}}));
    // Too small for two headers and one grain of payload.
    EXPECT_EQ(MMemMgrCreate(a.bytes, 16), nullptr);
    EXPECT_EQ(MMemMgrCreate(a.bytes, 23), nullptr);
    EXPECT_EQ(walk(MMemMgrCreate(a.bytes, 24)), (std::vector<Block>{{8, 8, false}}));
    EXPECT_EQ(MMemMgrCreate(nullptr, 4096), nullptr);
    // A block that starts off the grain: the first header starts at the next grain and the lost
    // bytes come off the usable size.
    h = MMemMgrCreate(a.bytes + 3, 100);
    ASSERT_EQ(h, static_cast<void*>(a.bytes + 8));
    // (100 - 5) rounded down to the grain is 88, less two headers.
    EXPECT_EQ(walk(h), (std::vector<Block>{{8, 88 - 16, false}}));
    MMemMgrDestroy(h);
}

TEST(MemPoolAlloc, RoundsSplitsAndRefuses) {
    Arena a;
    MHandle h = MMemMgrCreate(a.bytes, sizeof a.bytes);
    const MUInt32 usable = sizeof a.bytes - 16;

    EXPECT_EQ(MMemAlloc(h, 0), nullptr);  // a pool never hands out empty blocks
    void* p1 = MMemAlloc(h, 1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p1) % kMMemGrain, 0u);
    EXPECT_EQ(walk(h)[0], (Block{8, kMMemGrain, true}));
    EXPECT_EQ(walk(h)[1].size, usable - kMMemGrain - 8);

    // Requests beyond what the pool holds fail instead of wrapping the 32-bit size.
    EXPECT_EQ(MMemAlloc(h, usable), nullptr);
    EXPECT_EQ(MMemAlloc(h, std::size_t{0xFFFFFFFF}), nullptr);
    EXPECT_EQ(MMemAlloc(h, std::size_t{1} << 40), nullptr);
    EXPECT_EQ(walk(h).size(), 2u);
}

TEST(MemPoolAlloc, SplitThreshold) {
    // Free block of 120 bytes: a request of 80 leaves 40 (= header + 32): split;
    // a request of 88 leaves 32: the whole block is given.
    struct Case {
        std::size_t request;
        std::vector<Block> expect;
    } cases[] = {
        {80, {{8, 80, true}, {96, 32, false}}},
        {88, {{8, 120, true}}},
        {120, {{8, 120, true}}},
    };
    for (const auto& c : cases) {
        Arena a;
        MHandle h = MMemMgrCreate(a.bytes, 136);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(MMemAlloc(h, c.request), nullptr) << c.request;
        EXPECT_EQ(walk(h), c.expect) << "request " << c.request;
    }
}

TEST(MemPoolFree, MergesBothWaysAndRestoresThePool) {
    Arena a;
    MHandle h = MMemMgrCreate(a.bytes, 1024);
    const auto initial = walk(h);
    void* p[4];
    for (auto& q : p) q = MMemAlloc(h, 64);
    MMemFree(h, p[0]);
    MMemFree(h, p[2]);
    ASSERT_EQ(walk(h).size(), 5u);
    // Freeing the middle of three blocks whose neighbours are free leaves one block over all three.
    MMemFree(h, p[1]);
    auto chain = walk(h);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], (Block{8, 64 * 3 + 16, false}));
    EXPECT_TRUE(chain[1].used);
    MMemFree(h, p[3]);
    EXPECT_EQ(walk(h), initial);
}

TEST(MemPoolFree, FirstFitNeverLooksFurther) {
    Arena a;
    MHandle h = MMemMgrCreate(a.bytes, 1024);
    void* small = MMemAlloc(h, 64);
    void* mid = MMemAlloc(h, 64);
    void* big = MMemAlloc(h, 256);
    MMemAlloc(h, 64);
    MMemFree(h, small);
    MMemFree(h, big);
    // Both free blocks fit 48 bytes: the first one is taken even though the second is larger.
    EXPECT_EQ(MMemAlloc(h, 48), small);
    // 300 bytes are free after the last block in total, but no single block holds 700.
    EXPECT_EQ(MMemAlloc(h, 700), nullptr);
    (void)mid;
}

TEST(MemPoolFree, ForeignOrStalePointersChangeNothing) {
    Arena a;
    MHandle h = MMemMgrCreate(a.bytes, 1024);
    void* p = MMemAlloc(h, 64);
    void* q = MMemAlloc(h, 64);
    const auto before = walk(h);
    int outside = 0;
    MMemFree(h, &outside);                         // not in the pool
    MMemFree(h, static_cast<MByte*>(p) + 8);       // inside a payload, not its start
    MMemFree(h, nullptr);
    EXPECT_EQ(walk(h), before);
    MMemFree(h, p);
    const auto afterOne = walk(h);
    MMemFree(h, p);  // twice
    EXPECT_EQ(walk(h), afterOne);
    (void)q;
}

TEST(MemPoolHeap, NullHandleUsesTheHeap) {
    void* p = MMemAlloc(nullptr, 100);
    ASSERT_NE(p, nullptr);
    MMemSet(p, 0x1AB, 100);
    EXPECT_EQ(static_cast<MByte*>(p)[99], 0xAB);
    p = MMemRealloc(nullptr, p, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<MByte*>(p)[99], 0xAB);
    MMemFree(nullptr, p);
    MMemFree(nullptr, nullptr);
}

TEST(MemOps, CopyMoveCompare) {
    char buf[16] = "abcdefgh";
    MMemMove(buf + 2, buf, 6);
    EXPECT_STREQ(buf, "ababcdef");
    char dst[4];
    EXPECT_EQ(MMemCpy(dst, "xyz", 4), dst);
    EXPECT_STREQ(dst, "xyz");
    EXPECT_LT(MMemCmp("abc", "abd", 3), 0);
    EXPECT_GT(MMemCmp("abd", "abc", 3), 0);
    EXPECT_EQ(MMemCmp("abc", "abc", 3), 0);
}

// Reference first-fit allocator over a vector of blocks, with the same split and merge rules.
class ReferencePool {
public:
    explicit ReferencePool(MUInt32 usable) { blocks_.push_back({8, usable, false}); }
    std::size_t alloc(std::size_t n) {
        std::size_t need = (n + kMMemGrain - 1) / kMMemGrain * kMMemGrain;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            Block& b = blocks_[i];
            if (b.used || b.size < need) continue;
            if (b.size - need >= 40) {
                Block rest{b.offset + need + 8, static_cast<MUInt32>(b.size - need - 8), false};
                b.size = static_cast<MUInt32>(need);
                blocks_.insert(blocks_.begin() + i + 1, rest);
            }
            blocks_[i].used = true;
            return blocks_[i].offset;
        }
        return 0;
    }
    void free(std::size_t offset) {
        auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.offset == offset; });
        it->used = false;
        if (it + 1 != blocks_.end() && !(it + 1)->used) {
            it->size += (it + 1)->size + 8;
            it = blocks_.erase(it + 1) - 1;
        }
        if (it != blocks_.begin() && !(it - 1)->used) {
            (it - 1)->size += it->size + 8;
            blocks_.erase(it);
        }
    }
    const std::vector<Block>& blocks() const { return blocks_; }

private:
    std::vector<Block> blocks_;
};

TEST(MemPoolRandom, MatchesReferenceAndKeepsContents) {
    constexpr std::size_t kBytes = 1 << 16;
    std::vector<MByte> storage(kBytes + 16);
    MByte* block = storage.data() + (8 - reinterpret_cast<std::uintptr_t>(storage.data()) % 8);
    MHandle h = MMemMgrCreate(block, kBytes);
    ReferencePool ref(kBytes - 16);
    const unsigned seed = 20261212;
    std::mt19937 rng(seed);
    struct Live {
        MByte* p;
        std::size_t n;
        MByte fill;
    };
    std::vector<Live> live;
    for (int step = 0; step < 5000; ++step) {
        const bool doAlloc = live.empty() || rng() % 3 != 0;
        if (doAlloc) {
            const std::size_t n = 1 + rng() % (rng() % 8 == 0 ? 8000 : 300);
            auto* p = static_cast<MByte*>(MMemAlloc(h, n));
            const std::size_t expect = ref.alloc(n);
            ASSERT_EQ(p == nullptr ? 0 : offsetOf(h, p), expect) << "seed " << seed << " step " << step;
            if (p != nullptr) {
                const MByte fill = static_cast<MByte>(rng());
                std::memset(p, fill, n);
                live.push_back({p, n, fill});
            }
        } else {
            const std::size_t i = rng() % live.size();
            const Live l = live[i];
            ASSERT_TRUE(std::all_of(l.p, l.p + l.n, [&](MByte b) { return b == l.fill; }))
                << "seed " << seed << " step " << step << ": a block was overwritten";
            ref.free(offsetOf(h, l.p));
            MMemFree(h, l.p);
            live.erase(live.begin() + i);
        }
        ASSERT_EQ(walk(h), ref.blocks()) << "seed " << seed << " step " << step;
    }
    for (const Live& l : live) MMemFree(h, l.p);
    EXPECT_EQ(walk(h), (std::vector<Block>{{8, kBytes - 16, false}}));
}

TEST(PoolPtr, FreesOnScopeExitAndZeroes) {
    MemPool pool(4096);
    ASSERT_TRUE(pool);
    const auto before = walk(pool.handle());
    {
        auto a = PoolPtr<int>::zeroed(pool.handle(), 100);
        ASSERT_TRUE(a);
        EXPECT_EQ(a.size(), 100u);
        EXPECT_TRUE(std::all_of(a.span().begin(), a.span().end(), [](int v) { return v == 0; }));
        PoolPtr<int> b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        PoolPtr<double> tooBig(pool.handle(), 1000);
        EXPECT_FALSE(tooBig);
        EXPECT_EQ(tooBig.size(), 0u);
    }
    EXPECT_EQ(walk(pool.handle()), before);
}

}  // namespace

TEST(MemPoolWatch, ReachesTheFurthestPayloadAndItsNextHeader) {
    alignas(8) static MByte block[4096];
    MHandle mem = MMemMgrCreate(block, sizeof block);
    ASSERT_NE(mem, nullptr);
    auto* base = static_cast<MByte*>(mem);
    MMemWatch watch(mem);
    EXPECT_EQ(watch.reach(), 0u);
    auto* a = static_cast<MByte*>(MMemAlloc(mem, 100));  // 104 bytes on the grain
    auto* b = static_cast<MByte*>(MMemAlloc(mem, 40));
    EXPECT_EQ(watch.reach(), std::size_t(b + 40 - base) + kMMemHeaderSize);
    MMemFree(mem, a);
    MMemFree(mem, b);
    EXPECT_EQ(watch.reach(), std::size_t(b + 40 - base) + kMMemHeaderSize) << "frees do not shrink it";
    (void)MMemAlloc(mem, 8);  // back at the start: no further
    EXPECT_EQ(watch.reach(), std::size_t(b + 40 - base) + kMMemHeaderSize);
    // Another pool's allocations are not counted, nor any after the watch ends.
    alignas(8) static MByte other[256];
    MHandle second = MMemMgrCreate(other, sizeof other);
    (void)MMemAlloc(second, 64);
    EXPECT_EQ(watch.reach(), std::size_t(b + 40 - base) + kMMemHeaderSize);
    {
        MMemWatch inner(second);
        (void)MMemAlloc(second, 16);
        EXPECT_GT(inner.reach(), 64u);
    }
    (void)MMemAlloc(mem, 1000);
    EXPECT_GT(watch.reach(), 1000u) << "the outer watch is back once the inner one ends";
}
