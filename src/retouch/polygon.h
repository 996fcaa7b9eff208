// Deblemish's line geometry on 8-bit maps: the two points beside a segment's midpoint on its
// perpendicular, clipped lines, and polygons filled row by row between their outline's ends.
#pragma once

#include "imagekit/types.h"

#include <span>
#include <utility>

namespace retouch {

// The points at distance d / 2 from the (truncated) midpoint of AB on its perpendicular: left and
// right of a vertical AB, above and below a horizontal one; otherwise where the perpendicular
// meets the parallels to AB moved by +h and -h (h = (d / 2) sqrt(s^2 + 1), s the slope, single
// precision), each coordinate rounded by adding 0.5 and truncating.
std::pair<MPOINT, MPOINT> PerpendPoints(MPOINT a, MPOINT b, MInt32 d);

// Draws the segment from p to q with `value`, clipped to the w x h map: vertical and horizontal
// runs directly, else one sample per column (|slope| < 1) or per row.
MVoid LineTo(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h, MPOINT p, MPOINT q, MUInt8 value);

// Fills a polygon with `value`: one point sets a pixel, two draw a line; more draw the closed
// outline, then fill each row from the top vertex row to the one before the bottom vertex row
// between the first and the last outline sample inside the vertices' box (the box cut to the map).
MVoid FillPolygon(MUInt8* map, MInt32 pitch, MInt32 w, MInt32 h, std::span<const MPOINT> points, MUInt8 value);

}  // namespace retouch
