// Grouping of the passes' hit rectangles into one mouth.
#pragma once

#include "detect/base/seq.h"

namespace lumelle::smile {

// A hit of a pass: a window rectangle in patch pixels (16 bytes, the element of hit sequences).
struct SmileHit {
    MInt32 x = 0;
    MInt32 y = 0;
    MInt32 width = 0;
    MInt32 height = 0;
};

// Similarity of two hits for the partition: x, y of the second within round(0.2 x width1) of the
// first's, each width at most round(1.2 x the other). Tolerances come from the first element.
MInt32 is_equal_mini(const MVoid* a, const MVoid* b, MVoid* userdata);

// Partitions `hits` into classes of similar hits; when the largest class (the lowest-numbered on
// a tie) has at least `minSize` members, pushes its mean rectangle (each field's mean rounded
// half up) onto `out`. Work memory comes from `mem` and the hits' storage. Returns 0.
MInt32 PatternRec_Mini(AfSeq* hits, AfSeq* out, MInt32 minSize, MHandle mem);

// 1 when the inclusive rectangles A and B overlap by more than half of B's area and more than a
// quarter of A's, else 0.
MInt32 isValidOverlapping(MInt32 aLeft, MInt32 aTop, MInt32 aRight, MInt32 aBottom, MInt32 bLeft, MInt32 bTop,
                          MInt32 bRight, MInt32 bBottom);

}  // namespace lumelle::smile
