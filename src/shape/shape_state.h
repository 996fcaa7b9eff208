// The writable module state of the shape alignment library, all of it in one place.
//
// The searchers keep their state in their handles. A few helpers that nothing in the product
// calls keep theirs here instead, which makes those helpers NOT re-entrant and NOT thread-safe:
//   - ShapeLike, ShapeLike2 and Affine6Constrain leave their last fit parameters here;
//   - random_zero_one and random_num remember whether they have seeded the C generator;
//   - GetLocalTimeStr formats into the shared time buffer and returns it.
// Every other operation of the library is a pure function of its arguments.
#pragma once

#include "platform/mtypes.h"

struct ShapeModuleState {
    MFloat shapeLikeParams[4];     // a, b, tx, ty of ShapeLike's last fit
    MFloat shapeLike2Params[4];    // a, b, tx, ty of ShapeLike2's last fit
    MFloat affine6Params[6];       // p0..p5 of Affine6Constrain's last fit
    bool randomZeroOneSeeded;      // random_zero_one has called srand
    bool randomNumSeeded;          // random_num has called srand
    char timeString[256];          // GetLocalTimeStr's result
};

// The library's single instance of that state.
ShapeModuleState& shapeModuleState();
