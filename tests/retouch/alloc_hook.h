// Counting and failing the memory layer's allocations in a test program. Programs that link
// alloc_hook.cpp are linked with --wrap for MMemAlloc and MMemFree (tests/retouch/CMakeLists.txt),
// so every allocation of the engines and the toolkit passes through here.
#pragma once

#include <cstddef>

namespace alloc_hook {

// Starts counting from zero; `failAt` > 0 makes that allocation (1-based) and no other fail.
void reset(long failAt = 0);
long allocations();          // allocations asked for since reset
std::size_t peakBytes();     // largest sum of live bytes handed out through a pool since reset
std::size_t liveBytes();

}  // namespace alloc_hook
