// The feature detector's shipped cascades (generated sources beside this header, each naming the
// tool and command that made it).
#pragma once

#include "shape/amfb.h"

namespace lumelle::amfb::tables {

// Face cascade, 20 × 20 window, 12 stages (lumelle_haar_convert --amfb-out).
extern const AMFB_MODEL kAmfbFaceModel;
// Nose and mouth cascades, 18 × 13 windows (lumelle_amfb_train), when committed.
extern const AMFB_MODEL kAmfbNoseModel;
extern const AMFB_MODEL kAmfbMouthModel;

}  // namespace lumelle::amfb::tables
