/*
 * Tests the two tile layouts, rectangle grids and power-of-two strips, by checking exact tile
 * sizes and that every pixel falls in exactly one tile.
 */
#include "canvas/pp_tile_layout.h"

#include <gtest/gtest.h>

namespace {

// Every pixel of the image lies in exactly one tile.
void expectExactCover(const std::vector<PPTileRect>& tiles, MInt32 w, MInt32 h) {
    // Sizes are widened before multiplying so a large w * h cannot overflow MInt32.
    std::vector<int> hits(std::size_t(w) * std::size_t(h), 0);
    for (const PPTileRect& t : tiles)
        for (MInt32 y = t.y; y < t.y + t.height; ++y)
            for (MInt32 x = t.x; x < t.x + t.width; ++x) {
                // An ASSERT failure here returns from this helper only, and the test then carries
                // on.
                ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h) << x << "," << y;
                ++hits[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            }
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 1) << "pixel " << i % std::size_t(w) << "," << i / std::size_t(w);
}

TEST(PPTileLayout, RectangleGrid) {
    const auto tiles = PP_RectangleTiles(1200, 700, 8192);
    // Tiles are at most 512 wide, so 1200 splits into 512, 512, 176 and 700 into 512, 188: 3
    // columns by 2 rows, listed row by row.
    ASSERT_EQ(tiles.size(), 6u);
    const PPTileRect want[] = {{0, 0, 512, 512},   {512, 0, 512, 512},   {1024, 0, 176, 512},
                               {0, 512, 512, 188}, {512, 512, 512, 188}, {1024, 512, 176, 188}};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(tiles[i], want[i]) << i;
    // With 128 as the maximum, 300 splits into 128, 128, 44 and 200 into 128, 72, giving 3 by 2
    // tiles.
    EXPECT_EQ(PP_RectangleTiles(300, 200, 128).size(), 6u);  // a small maximum wins over 512
    EXPECT_TRUE(PP_RectangleTiles(0, 10, 512).empty());
    expectExactCover(PP_RectangleTiles(1200, 700, 8192), 1200, 700);
}

TEST(PPTileLayout, PowerOfTwoStrips) {
    // 700 is 512 + 128 + 32 + 16 + 8 + 4, its binary digits from largest to smallest.
    const auto tiles = PP_PowerOfTwoTiles(700, 1, 512);
    std::vector<MInt32> widths;
    for (const PPTileRect& t : tiles) widths.push_back(t.width);
    EXPECT_EQ(widths, (std::vector<MInt32>{512, 128, 32, 16, 8, 4}));
    const struct {
        MInt32 w, h, max;
    } sizes[] = {{700, 700, 512}, {2000, 1500, 512}, {1, 1, 512}, {513, 3, 512}, {100, 37, 64}};
    for (const auto& s : sizes) {
        const auto all = PP_PowerOfTwoTiles(s.w, s.h, s.max);
        for (const PPTileRect& t : all) {
            // Only a power of two has no bits left after n & (n - 1).
            EXPECT_EQ(t.width & (t.width - 1), 0) << t.width;
            EXPECT_EQ(t.height & (t.height - 1), 0) << t.height;
            EXPECT_LE(t.width, s.max);
        }
        expectExactCover(all, s.w, s.h);
    }
}

}  // namespace
