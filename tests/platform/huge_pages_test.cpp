#include "platform/ammem.h"
#include "platform/huge_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool onHugePage(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % huge_pages::kHugePage == 0; }

// Writes a pattern over every byte and reads it back: the whole size is the caller's.
bool holdsPattern(MByte* p, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) p[i] = MByte(i * 7 + 3);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != MByte(i * 7 + 3)) return false;
    return true;
}

TEST(HugePagesAllocate, LargeBlocksStartOnAHugePageAndSmallOnesAreOrdinary) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    struct Case {
        std::size_t bytes;
        bool huge;
    };
    for (const Case c : {Case{1, false}, Case{4 * kMiB - 1, false}, Case{4 * kMiB, true}, Case{5 * kMiB + 3, true},
                         Case{9 * kMiB, true}}) {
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
