// The one place where the smile detector takes blocks from its memory handle.
#pragma once

#include "platform/mtypes.h"

#include <cstddef>

namespace lumelle::smile {

// A block of `size` bytes from `mem`, or null.
void* smile_alloc(std::size_t size, MHandle mem);
// Gives the block at *p back to `mem` and nulls *p; null does nothing.
void smile_free(void** p, MHandle mem);

}  // namespace lumelle::smile
