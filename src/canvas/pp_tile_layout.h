// How the canvas view cuts an image into textures of at most 512 pixels a side. Rectangle
// textures take any size, so the image is cut into a plain grid; 2-D textures must be powers of
// two, so each row and column is made of halving power-of-two strips that cover it exactly.
#pragma once

#include "platform/mtypes.h"

#include <vector>

struct PPTileRect {
    MInt32 x = 0, y = 0, width = 0, height = 0;  // raw image pixels
    friend bool operator==(const PPTileRect&, const PPTileRect&) = default;
};

inline constexpr MInt32 kPPMaxTileSize = 512;

// Row-major grid of tiles of side T = min(maxTextureSize, 512); the last column and row take
// what is left. Empty for an empty image or a maximum below 1.
std::vector<PPTileRect> PP_RectangleTiles(MInt32 width, MInt32 height, MInt32 maxTextureSize);
// Row-major power-of-two tiles (for a power-of-two maximum): a row's height starts at T and is
// halved while the row would pass the image's bottom, the halved height carrying over to later
// rows; across a row the width starts at T again and halves the same way.
std::vector<PPTileRect> PP_PowerOfTwoTiles(MInt32 width, MInt32 height, MInt32 maxTextureSize);
