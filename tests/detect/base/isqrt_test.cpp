/*
 * Checks that afSqrt32 and afSqrt64 return the floor of the square root on edge values and random
 * values.
 */
#include "detect/base/isqrt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

TEST(IntegerRoots, MatchTheFloorOfTheRoot) {
    const std::uint32_t seed = 77;
    std::mt19937_64 rng(seed);
    // The bounds are computed one type wider: for v = 0xFFFFFFFF, r is 65535 and (r + 1)^2 is
    // 2^32.
    auto check32 = [](MUInt32 v) {
        const MUInt64 r = afSqrt32(v);
        ASSERT_LE(r * r, v) << v;
        ASSERT_GT((r + 1) * (r + 1), v) << v;
    };
    auto check64 = [](MUInt64 v) {
        const unsigned __int128 r = afSqrt64(v);
        ASSERT_LE(r * r, v) << v;
        ASSERT_GT((r + 1) * (r + 1), v) << v;
    };
    for (MUInt32 v : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 65535u * 65535u, 0xFFFFFFFFu}) check32(v);
    for (MUInt64 v : {0ull, 1ull, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFE00000001ull, 0xFFFFFFFFFFFFFFFFull}) check64(v);
    for (int i = 0; i < 20000; ++i) {
        check32(static_cast<MUInt32>(rng()));
        // A random shift spreads the 64-bit inputs across all magnitudes.
        check64(rng() >> (rng() % 64));
    }
}

}  // namespace
