// The facade's pools over its one kept block: each pool that must start clear finds everything
// its predecessors wrote cleared, whatever their sizes, and the block is the same from pool to
// pool; a pool asked for while the block is lent out gets memory of its own.
#include "engine/facade/shared_pool.h"

#include "engine/facade/effect_engine.h"
#include "engine/facade/face_detection_engine.h"
#include "engine/facade/face_outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Writes `fill` over `bytes` taken from the pool (and leaves them allocated, as an engine that
// ends without freeing does).
void Scribble(const SharedPool& pool, std::size_t bytes, MByte fill) {
    auto* p = static_cast<MByte*>(MMemAlloc(pool.handle(), bytes));
    ASSERT_NE(p, nullptr);
    std::memset(p, fill, bytes);
}

// Takes every byte a fresh pool offers and tells whether all of them read zero.
bool AllClear(const SharedPool& pool, std::size_t bytes) {
    const std::size_t usable = bytes - 2 * kMMemHeaderSize - (static_cast<const MByte*>(pool.handle()) - pool.block());
    const auto* p = static_cast<const MByte*>(MMemAlloc(pool.handle(), usable & ~(kMMemGrain - 1)));
    return p != nullptr && std::all_of(p, p + (usable & ~(kMMemGrain - 1)), [](MByte b) { return b == 0; });
}

TEST(SharedPool, ZeroedPoolsFindWhatEarlierPoolsWroteCleared) {
    struct Step {
        std::size_t bytes;
        bool zero;
        std::size_t scribble;
    };
    // The load's pools and renders in the order a load and two renders take them, with writes
    // reaching various depths (up to the very end of a pool, over the end header of a smaller
    // pool that came before).
    const Step steps[] = {
        {kDetectionPoolBytes, false, kDetectionPoolBytes - 4096},
        {kSmilePoolBytes, true, 3 * 4096 + 5},
        {kOutlinePoolBytes, true, 12345},
        {kEffectBlockBytes, true, kEffectBlockBytes - 64},
        {kEffectBlockBytes, true, 100},
        {kOutlinePoolBytes, true, 0},
        {kSmilePoolBytes, true, 0},
    };
    const MByte* block = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.bytes);
        {
            SharedPool pool(s.bytes, s.zero);
            ASSERT_TRUE(pool);
            if (block == nullptr) block = pool.block();
            EXPECT_EQ(pool.block(), block) << "one block, mapped once";
            if (s.zero) {
                EXPECT_TRUE(AllClear(pool, s.bytes));
            }
        }
        if (s.scribble != 0) {
            SharedPool pool(s.bytes, s.zero);
            Scribble(pool, s.scribble, 0xA5);
        }
    }
}

TEST(SharedPool, APoolAskedForWhileTheBlockIsLentGetsItsOwn) {
    SharedPool first(kSmilePoolBytes, true);
    ASSERT_TRUE(first);
    Scribble(first, 1000, 0x5A);
    SharedPool second(kSmilePoolBytes, true);
    ASSERT_TRUE(second);
    EXPECT_NE(second.block(), first.block());
    EXPECT_TRUE(AllClear(second, kSmilePoolBytes));
    // Larger than the block: its own too.
    SharedPool huge(kSharedPoolBlockBytes + 4096, false);
    EXPECT_NE(huge.block(), first.block());
}

#if defined(__SANITIZE_ADDRESS__)
// Between pools the block is out of bounds: an engine's pointer kept past its pool's end reports.
TEST(SharedPoolDeathTest, TheBlockIsOutOfBoundsBetweenPools) {
    volatile MByte* stale = nullptr;
    const MByte* block = nullptr;
    {
        SharedPool pool(kDetectionPoolBytes, false);
        ASSERT_TRUE(pool);
        stale = static_cast<MByte*>(MMemAlloc(pool.handle(), 4096));
        ASSERT_NE(stale, nullptr);
        stale[100] = 1;
        block = pool.block();
    }
    EXPECT_DEATH(stale[100] = 2, "use-after-poison");
    SharedPool next(kSmilePoolBytes, true);
    ASSERT_EQ(next.block(), block) << "the next pool takes the same block, in bounds again";
    auto* p = static_cast<MByte*>(MMemAlloc(next.handle(), 4096));
    ASSERT_NE(p, nullptr);
    p[100] = 3;
}
#endif

}  // namespace
