// A feature detector for the searchers' tests: it checks its arguments as the real detector does
// (box inside the image, at least 20 pixels, mode 1..8) and answers with points placed on the
// face template of the box, so that every test knows the sixteen points it will get.
#pragma once

#include "platform/mtypes.h"

#include <array>

namespace gvs_test {

struct DetectorDouble {
    int calls = 0;
    int failWith = 0;  // non-zero: every call fails with this code
    MInt32 lastLeft = 0, lastTop = 0, lastRight = 0, lastBottom = 0;
    // Points written on success, computed from the box by pointsFor().
};

DetectorDouble& detectorDouble();

// The sixteen points the double answers for a box (left, top, right, bottom).
std::array<MPOINT, 16> pointsFor(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom);

}  // namespace gvs_test
