// Numeric toolbox of the shape alignment: fast reciprocal and root approximations for the
// per-window classifier path, value sorting, ranked candidate lists, k-means clustering of
// candidate positions, a multiply-with-carry generator and small file and log helpers.
//
// Everything here is a plain function over caller-owned data, except the three helpers that keep
// module state (random_zero_one, random_num, GetLocalTimeStr; see shape/shape_state.h).
#pragma once

#include "platform/mtypes.h"

#include <bit>
#include <cstddef>

// ---- Approximations -------------------------------------------------------------------------

// Inline: they run on every classifier window.

// Square root from the bit-level inverse-root estimate and two Newton steps (relative error
// below 6e-6 on normal numbers). FastSqrt(0) is 0. Negative input gives no meaningful value.
inline MFloat FastSqrt(MFloat x) {
    // Inverse-root estimate from the bit pattern, refined twice, then sqrt(x) = x / sqrt(x).
    const MUInt32 i = std::bit_cast<MUInt32>(x);
    MFloat y = std::bit_cast<MFloat>((0xBE6F0000u - i) >> 1);
    const MFloat half = 0.5f * x;
    y = y * (1.5f - half * y * y);
    y = y * (1.5f - half * y * y);
    return x * y;
}

// 1/sqrt(x) from the bit-level estimate and one Newton step (relative error below 0.2%).
// Defined for x > 0 only; callers skip non-positive values.
inline MFloat FastSqrtInver(MFloat x) {
    const MInt32 i = std::bit_cast<MInt32>(x);
    // Arithmetic shift of the pattern; the subtraction wraps modulo 2^32.
    const MFloat y = std::bit_cast<MFloat>(0x5F375A86u - static_cast<MUInt32>(i >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

// 1/x from the bit-level estimate and one Newton step (relative error below 1.6%), for the
// positive window areas of the classifier path. Exact for powers of two.
inline MFloat InvFloat(MFloat x) {
    const MFloat y = std::bit_cast<MFloat>(0x7F000000u - std::bit_cast<MUInt32>(x));
    return (2.0f - y * x) * y;
}

// ---- Small value helpers --------------------------------------------------------------------

MFloat AbsVal(MFloat x);
// (clamp(x, low, high) - low) / (high - low).
MFloat CutScale(MFloat x, MFloat low, MFloat high);
// Divides each of the n values by their sum and returns n; a zero sum returns 0 and changes
// nothing.
MInt32 fNormalize(MFloat* values, MInt32 n);
// Largest and smallest of n >= 1 values.
MFloat GetMaxValue(const MFloat* values, MInt32 n);
MFloat GetMinValue(const MFloat* values, MInt32 n);
// Number of non-zero words among n.
MUInt32 GetTurnOns(const MUInt32* flags, MInt32 n);
// Ascending in-place bubble sorts (equal values never swap).
MVoid BubbleSort(MFloat* values, MInt32 n);
MVoid BubbleSortInt(MInt32* values, MInt32 n);

// ---- Ranked candidate lists -----------------------------------------------------------------

struct RankedRect {
    MInt32 score;
    MInt32 x;
    MInt32 y;
    MInt32 width;
    MInt32 height;
};

inline constexpr MInt32 kRankedRectCapacity = 10;

// `entries` is caller storage with room for kRankedRectCapacity records; `count` starts at 0.
struct RankedRectList {
    MInt32 count;
    RankedRect* entries;
};

// Inserts a candidate, keeping the ten highest scores in descending order. A score equal to a
// listed one goes above it (so of equal scores the later candidate ranks first); into a full
// list, a score below all ten changes nothing and a score equal to the tenth replaces it.
MVoid InsertSortRankedRects(RankedRectList* list, MInt32 score, MInt32 x, MInt32 y, MInt32 width,
                            MInt32 height);

// Sorts the list's records by score, highest first, moving whole records; equal scores keep
// their order.
MVoid BubbleSortRects(RankedRectList* list);

// ---- Clustering and random numbers ----------------------------------------------------------

// One multiply-with-carry step: state <- low32(state) * 1554115554 + high32(state); returns the
// new low 32 bits. The state's high half is the carry.
MUInt32 RandInt(MUInt64* state);

// k-means over n points of `dim` f32 (row after row) into min(n, k) clusters; writes n labels.
// Starts from pseudo-random labels (generator seeded with all bits set), runs at most
// `iterations` rounds and stops once no centre moves by epsilon or more; finally moves points
// into any cluster left empty, so that every cluster has a member. Work memory comes from `mem`.
// Returns 0; -1, -2 or -3 when the centres, the previous centres or the counts cannot be
// allocated; -4 for n, dim or k below 1 or null buffers. On a negative result `labels` is left
// untouched.
MInt32 KMeansCluster(MHandle mem, const MFloat* data, MInt32 n, MInt32 dim, MInt32 k, MInt32* labels,
                     MInt32 iterations, MDouble epsilon);

// rand() * 4.656613e-10; seeds the C generator with the time on its own first call.
MFloat random_zero_one();
// n * 4.656613e-10 * rand(), truncated; seeds the C generator on its own first call.
MInt32 random_num(MInt32 n);

// ---- Files and log --------------------------------------------------------------------------

// 1 when the file opens for reading, else 0.
MUInt32 FileExist(const char* path);

// The local time as "MM/DD/YY hh:mm:ss" in a module buffer that the next call overwrites.
const char* GetLocalTimeStr();

// Appends "<local time>\t<text>\n" to the file; does nothing when it cannot be opened.
MVoid LogTrace(const char* path, const char* text);

// Writes into `output` (capacity `outputSize` bytes with the terminating zero) the path with
// everything after its last full stop replaced by `extension`; a path without a full stop is
// copied whole. Returns the position in `output` where the new extension starts (the end of the
// copy for a path without a full stop), or null when the result does not fit or an argument is
// null (then `output` is not touched).
char* ReplaceExt(const char* path, const char* extension, char* output, std::size_t outputSize);
