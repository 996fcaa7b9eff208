// Counting and failing the memory layer's allocations in a test program. Programs that link
// alloc_hook.cpp are linked with --wrap for MMemAlloc and MMemFree (tests/retouch/CMakeLists.txt),
// so every allocation of the engines and the toolkit passes through here.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace alloc_hook {

// Starts counting from zero; `failAt` > 0 makes that allocation (1-based) and no other fail.
void reset(long failAt = 0);
long allocations();          // allocations asked for since reset
std::size_t peakBytes();     // largest sum of live bytes handed out through a pool since reset
std::size_t liveBytes();

// Runs `call` (returning a result code) once to count its allocations, then once failing each of
// them in turn: every run must give -201 and leave nothing allocated. `setup` runs before each
// call, uncounted; `release` after it. Returns the number of allocations of the full run (0 when
// it did not succeed).
template <typename Setup, typename Call, typename Release>
long ExpectEachFailureReleases(Setup setup, Call call, Release release) {
    setup();
    reset();
    const auto ok = call();
    const long total = allocations();
    release();
    reset();
    EXPECT_EQ(ok, 0) << "the run without failures";
    if (ok != 0) return 0;
    for (long k = 1; k <= total; ++k) {
        setup();
        reset(k);
        EXPECT_EQ(call(), -201) << "failing allocation " << k << " of " << total;
        release();
        EXPECT_EQ(liveBytes(), 0u) << "failing allocation " << k;
        reset();
    }
    return total;
}

}  // namespace alloc_hook
