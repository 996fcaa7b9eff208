/*
 * Median by quickselect over 8- and 16-bit arrays, built on one partition scheme, plus a linear
 * search for a maximum and a two-ended histogram balance search.
 */
#include "imagekit/sort.h"

#include <utility>

namespace {

template <typename T>
MInt32 PartitionT(T* a, MInt32 lo, MInt32 hi) {
    const T p = a[hi];
    MInt32 i = lo - 1, j = hi;
    for (;;) {
        // The pivot a[hi] is not less than itself, so i stops at hi at the latest; j stops at lo -
        // 1 at worst.
        do ++i; while (a[i] < p);  // stops at hi at the latest
        do --j; while (j >= lo && !(a[j] < p));
        if (i >= j) break;
        std::swap(a[i], a[j]);
    }
    // Moves the pivot to index i, its place in sorted order.
    std::swap(a[i], a[hi]);
    return i;
}

template <typename T>
MInt32 Select(T* a, MInt32 n) {
    const MInt32 k = n / 2;
    MInt32 lo = 0, hi = n - 1;
    MInt32 p = PartitionT(a, lo, hi);
    // Each partition fixes one element in its final place, and [lo, hi] narrows to the side
    // holding rank k.
    while (p != k) {
        if (p < k) lo = p + 1;
        else hi = p - 1;
        p = PartitionT(a, lo, hi);
    }
    return a[k];
}

}  // namespace

MInt32 Partition_U8(MUInt8* a, MInt32 lo, MInt32 hi) { return PartitionT(a, lo, hi); }
MInt32 Partition_U16(MUInt16* a, MInt32 lo, MInt32 hi) { return PartitionT(a, lo, hi); }

MInt32 FindMidian(MVoid* a, MInt32 n, MInt32 kind) {
    if (n <= 0) return -1;
    if (kind == kElemU8) return Select(static_cast<MUInt8*>(a), n);
    if (kind == kElemU16) return Select(static_cast<MUInt16*>(a), n);
    return -1;
}

MInt32 FindMaxIndex(const MUInt16* a, MInt32 n, MInt32 kind) {
    if (kind != kElemU16 || n <= 0) return -1;
    MInt32 best = 0;
    for (MInt32 i = 1; i < n; ++i)
        if (a[i] > a[best]) best = i;
    return best;
}

MInt32 FindMax(const MUInt16* a, MInt32 n, MInt32 kind) {
    const MInt32 i = FindMaxIndex(a, n, kind);
    return i < 0 ? -1 : a[i];
}

MInt32 FindHistMidian(const MUInt16* h, MInt32 n) {
    MInt32 lo = 0, hi = n - 1;
    MInt64 sLo = 0, sHi = 0;
    while (lo < hi) {
        // Example: h = {5, 1, 1, 5} takes 5 from the top, then 5 from the bottom, then 1 from the
        // top, and returns bin 1.
        if (sLo >= sHi) sHi += h[hi--];
        else sLo += h[lo++];
    }
    return lo;
}

MInt32 JGetCurrentTime() { return 0; }
