// The skin effects grew up on three builds of this toolkit that disagree on a few rules (a size
// code, how a box mean treats the block's border, whether RGB sources are converted, how a face
// mask is windowed). The shared library keeps one implementation and lets each caller name the
// rules it was tuned with.
#pragma once

enum class IkFlavour {
    Foundation,  // the foundation effect's rules
    Shine,       // the shine-removal effect's rules
    Skin,        // the rules of the other skin effects (softening, brightening, pouch, deblemish, ...)
};
