/*
 * Cuts a raw image into tile rectangles for textures: a plain grid for rectangle textures, or
 * power-of-two tiles for 2-D textures. Both take their side from the smaller of the context's
 * maximum and kPPMaxTileSize.
 */
#include "canvas/pp_tile_layout.h"

#include <algorithm>

std::vector<PPTileRect> PP_RectangleTiles(MInt32 width, MInt32 height, MInt32 maxTextureSize) {
    std::vector<PPTileRect> tiles;
    const MInt32 t = std::min(maxTextureSize, kPPMaxTileSize);
    if (width <= 0 || height <= 0 || t <= 0) return tiles;
    for (MInt32 y = 0; y < height; y += t)
        for (MInt32 x = 0; x < width; x += t)
            tiles.push_back({x, y, std::min(t, width - x), std::min(t, height - y)});
    return tiles;
}

std::vector<PPTileRect> PP_PowerOfTwoTiles(MInt32 width, MInt32 height, MInt32 maxTextureSize) {
    std::vector<PPTileRect> tiles;
    const MInt32 t = std::min(maxTextureSize, kPPMaxTileSize);
    if (width <= 0 || height <= 0 || t <= 0) return tiles;
    MInt32 h = t;
    for (MInt32 y = 0; y < height; y += h) {
        while (h > 1 && y + h > height) h /= 2;
        MInt32 w = t;
        for (MInt32 x = 0; x < width; x += w) {
            while (w > 1 && x + w > width) w /= 2;
            tiles.push_back({x, y, w, h});
        }
    }
    return tiles;
}
