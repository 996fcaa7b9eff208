// Fills the memory of every block of a pyramid with one value, so that a sample read before it is
// written shows in the results whatever the allocator leaves in fresh memory (sanitizer builds
// fill it with a fixed pattern, release builds do not).
#pragma once

#include "imagekit/types.h"

#include <algorithm>

inline void PoisonPyramid(PyramidBlock& pb, MUInt8 v) {
    const auto fill = [v](const ChunkBlock& b) { std::fill(b.data, b.data + b.pitch * b.height, v); };
    const auto validPtr = [](const ChunkBlock& b) { return b.data + b.border.top * b.pitch + b.border.left; };
    for (int i = 0; i < pb.levels; ++i) fill(pb.gauss[i]);
    for (int i = 0; i + 1 < pb.levels; ++i)
        if (validPtr(pb.detail[i]) != validPtr(pb.gauss[i])) fill(pb.detail[i]);  // own memory
}
