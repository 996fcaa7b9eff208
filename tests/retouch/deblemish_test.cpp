// Deblemish: the handle's mode and point sets.
#include "retouch/adb.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(DeblemishHandle, ModeFromTheFlagsLowNibble) {
    MemPool pool(1 << 20);
    // Each pair is a flags value and whether faces are enlarged. 33 is 0x21 with low nibble 1 and
    // 0x12 has low nibble 2 like plain 2, so only the low four bits decide the mode.
    for (const auto& [flags, enlarge] : {std::pair{33, false}, std::pair{2, true}, std::pair{0x12, true}, std::pair{0, false}}) {
        ADB_HANDLE h = nullptr;
        ASSERT_EQ(ADB_Init(pool.handle(), flags, &h), 0);
        EXPECT_EQ(retouch::DeblemishEnlargesFaces(h), enlarge) << flags;
        ADB_UnInit(h);
    }
    // A null handle must be accepted here without a crash.
    ADB_UnInit(nullptr);
}

TEST(DeblemishHandle, PointSetsPerLayoutAndBadCountsKeepThem) {
    MemPool pool(1 << 20);
    ADB_HANDLE h = nullptr;
    ASSERT_EQ(ADB_Init(pool.handle(), 33, &h), 0);
    std::vector<MPOINT> faces(2 * 95);
    // Point i holds (i, -i), so a stored point's x gives its index in the array, and face 1's
    // points start at index 95.
    for (int i = 0; i < 2 * 95; ++i) faces[std::size_t(i)] = {i, -i};
    EXPECT_EQ(ADB_SetFeaturePts(nullptr, faces.data(), 95, 2), -700);
    // A null point array returns 0 yet stores nothing, as the empty set 0 below shows.
    EXPECT_EQ(ADB_SetFeaturePts(h, nullptr, 95, 2), 0);
    EXPECT_TRUE(retouch::DeblemishPoints(h, 0).empty());
    ASSERT_EQ(ADB_SetFeaturePts(h, faces.data(), 95, 2), 0);
    // The skin layout: 39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9, mid(67, 70).
    const auto second = retouch::DeblemishPoints(h, 1);
    ASSERT_EQ(second.size(), 16u);
    EXPECT_EQ(second[0].x, 95 + 39);
    EXPECT_EQ(second[14].x, 95 + 9);
    // Worked for the midpoint of face 1's points 67 and 70: x = (162 + 165 + 1) / 2 = 164 and y =
    // (-162 - 165 + 1) / 2 = -163.
    EXPECT_EQ(second[15].x, (95 + 67 + 95 + 70 + 1) / 2);
    EXPECT_EQ(second[15].y, (-(95 + 67) - (95 + 70) + 1) / 2);
    // Another count: -701 before anything is allocated; the sets stay.
    const long before = alloc_hook::allocations();
    EXPECT_EQ(ADB_SetFeaturePts(h, faces.data(), 68, 2), -701);
    EXPECT_EQ(ADB_SetFeaturePts(h, faces.data(), 95, 0), -701);
    EXPECT_EQ(alloc_hook::allocations(), before);
    EXPECT_EQ(retouch::DeblemishPoints(h, 1)[0].x, 95 + 39);
    // 16-point sets are copied; a failed allocation keeps the sets.
    ASSERT_EQ(ADB_SetFeaturePts(h, faces.data(), 16, 1), 0);
    // With 16 points for one face, set 0 holds points 0 to 15 in order and face 1's set is
    // cleared.
    EXPECT_EQ(retouch::DeblemishPoints(h, 0)[15].x, 15);
    EXPECT_TRUE(retouch::DeblemishPoints(h, 1).empty());
    // With the hook reset to 1 the call must report -201 and leave the 16-point set from before in
    // place.
    alloc_hook::reset(1);
    EXPECT_EQ(ADB_SetFeaturePts(h, faces.data(), 95, 2), -201);
    alloc_hook::reset();
    EXPECT_EQ(retouch::DeblemishPoints(h, 0)[15].x, 15);
    ADB_UnInit(h);
    // After UnInit the hook must see no live bytes, so every allocation the handle made was given
    // back.
    EXPECT_EQ(alloc_hook::liveBytes(), 0u);
}

}  // namespace
