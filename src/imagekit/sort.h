// Small numeric helpers: median by selection, histogram maximum and balance point, and the
// toolkit's timer.
#pragma once

#include "platform/mtypes.h"

// Element kinds of the arrays: 16 = unsigned 8-bit values, 32 = unsigned 16-bit values.
inline constexpr MInt32 kElemU8 = 16;
inline constexpr MInt32 kElemU16 = 32;

// Partition a[lo..hi] about the pivot a[hi]: afterwards every element left of the returned index
// is less than the pivot and every element right of it at least the pivot.
MInt32 Partition_U8(MUInt8* a, MInt32 lo, MInt32 hi);
MInt32 Partition_U16(MUInt16* a, MInt32 lo, MInt32 hi);

// The element of rank n / 2 (the array is left partly reordered). -1 for another element kind,
// and -1 for n <= 0; the array is then untouched.
MInt32 FindMidian(MVoid* a, MInt32 n, MInt32 kind);

// Index of the first maximum of a 16-bit array (kind 32 only), and the maximum itself;
// -1 for another kind or n <= 0.
MInt32 FindMaxIndex(const MUInt16* a, MInt32 n, MInt32 kind);
MInt32 FindMax(const MUInt16* a, MInt32 n, MInt32 kind);

// Balance bin of a histogram: the two ends are consumed towards each other, the end with the
// smaller running sum first (the top end when both are equal); returns where they meet.
MInt32 FindHistMidian(const MUInt16* h, MInt32 n);

// Returns 0: callers bracket their work with it and ignore the value.
MInt32 JGetCurrentTime();
