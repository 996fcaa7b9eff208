/*
 * Implements the toolbox declared in gutil.h: reductions and sorts over caller arrays, a
 * fixed-capacity ranked list of candidate rectangles, k-means clustering driven by the RandInt
 * step, and file, time and log helpers. KMeansCluster takes its work buffers from the memory
 * handle through PoolPtr. random_zero_one and random_num share the C generator, and each seeds it
 * through its own flag in the module state, so each one's first call reseeds it. GetLocalTimeStr
 * writes into the module state's time buffer.
 */
#include "shape/gutil.h"

#include "platform/pool_ptr.h"
#include "shape/c_file.h"
#include "shape/shape_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

// ---- Small value helpers --------------------------------------------------------------------

MFloat AbsVal(MFloat x) { return x < 0.0f ? -x : x; }

MFloat CutScale(MFloat x, MFloat low, MFloat high) {
    const MFloat c = x < low ? low : (x > high ? high : x);
    // Example: low 2, high 6, x 3 gives 0.25; x 10 is clamped to 6 and gives 1.
    return (c - low) / (high - low);
}

MInt32 fNormalize(MFloat* values, MInt32 n) {
    MFloat sum = 0.0f;
    for (MInt32 i = 0; i < n; ++i) sum += values[i];
    // The test is an exact comparison with zero; a near-zero sum still divides.
    if (sum == 0.0f) return 0;
    for (MInt32 i = 0; i < n; ++i) values[i] /= sum;
    return n;
}

MFloat GetMaxValue(const MFloat* values, MInt32 n) {
    // values[0] is read unconditionally, so n must be at least 1.
    MFloat m = values[0];
    for (MInt32 i = 1; i < n; ++i) m = values[i] > m ? values[i] : m;
    return m;
}

MFloat GetMinValue(const MFloat* values, MInt32 n) {
    MFloat m = values[0];
    for (MInt32 i = 1; i < n; ++i) m = values[i] < m ? values[i] : m;
    return m;
}

MUInt32 GetTurnOns(const MUInt32* flags, MInt32 n) {
    MUInt32 on = 0;
    for (MInt32 i = 0; i < n; ++i) on += flags[i] != 0 ? 1u : 0u;
    return on;
}

namespace {

template <typename T>
void bubbleAscending(T* v, MInt32 n) {
    // Each pass moves the largest of the first n - pass values to the end. A pass without a swap
    // ends the sort early, and the strict comparison keeps equal values in order.
    for (MInt32 pass = 0; pass + 1 < n; ++pass) {
        bool swapped = false;
        for (MInt32 i = 0; i + 1 < n - pass; ++i) {
            if (v[i + 1] < v[i]) {
                std::swap(v[i], v[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

}  // namespace

MVoid BubbleSort(MFloat* values, MInt32 n) { bubbleAscending(values, n); }
MVoid BubbleSortInt(MInt32* values, MInt32 n) { bubbleAscending(values, n); }

// ---- Ranked candidate lists -----------------------------------------------------------------

MVoid InsertSortRankedRects(RankedRectList* list, MInt32 score, MInt32 x, MInt32 y, MInt32 width,
                            MInt32 height) {
    // The count is clamped into [0, capacity], so the loops below never index past the ten
    // records.
    const MInt32 c = std::clamp(list->count, 0, kRankedRectCapacity);
    RankedRect* e = list->entries;
    list->count = std::min(c + 1, kRankedRectCapacity);
    MInt32 p = 0;  // first record whose score does not beat the new one
    while (p < c && e[p].score > score) ++p;
    if (p >= kRankedRectCapacity) return;  // full, and every listed score is higher
    // Shift down; the record in the last place falls off a full list.
    for (MInt32 i = std::min(c, kRankedRectCapacity - 1); i > p; --i) e[i] = e[i - 1];
    e[p] = RankedRect{score, x, y, width, height};
}

MVoid BubbleSortRects(RankedRectList* list) {
    RankedRect* e = list->entries;
    const MInt32 n = std::max(list->count, 0);
    // The swap happens only on a strict less-than, so the order is descending and equal scores
    // keep their order. There is no early exit.
    for (MInt32 pass = 0; pass + 1 < n; ++pass)
        for (MInt32 i = 0; i + 1 < n - pass; ++i)
            if (e[i].score < e[i + 1].score) std::swap(e[i], e[i + 1]);
}

// ---- Clustering and random numbers ----------------------------------------------------------

MUInt32 RandInt(MUInt64* state) {
    *state = (*state & 0xFFFFFFFFull) * 1554115554ull + (*state >> 32);
    return static_cast<MUInt32>(*state);
}

namespace {

MFloat squaredDistance(const MFloat* a, const MFloat* b, MInt32 dim) {
    MFloat d = 0.0f;
    for (MInt32 t = 0; t < dim; ++t) {
        const MFloat e = a[t] - b[t];
        d += e * e;
    }
    return d;
}

}  // namespace

MInt32 KMeansCluster(MHandle mem, const MFloat* data, MInt32 n, MInt32 dim, MInt32 k, MInt32* labels,
                     MInt32 iterations, MDouble epsilon) {
    if (data == nullptr || labels == nullptr || n < 1 || dim < 1 || k < 1) return -4;
    // Clamping k to n lets every cluster own at least one point.
    const MInt32 kk = std::min(n, k);
    const std::size_t cells = static_cast<std::size_t>(kk) * static_cast<std::size_t>(dim);
    PoolPtr<MFloat> centres(mem, cells);
    if (!centres) return -1;
    PoolPtr<MFloat> previous(mem, cells);
    if (!previous) return -2;
    PoolPtr<MInt32> counts(mem, static_cast<std::size_t>(kk));
    if (!counts) return -3;

    const auto pick = [&](MUInt64& state) { return static_cast<MInt32>(RandInt(&state) % static_cast<MUInt32>(n)); };
    // The fixed all-ones seed makes the initial labels, and so the result, the same on every call
    // with the same input.
    MUInt64 state = ~0ull;
    for (MInt32 i = 0; i < n; ++i) labels[i] = static_cast<MInt32>(RandInt(&state) % static_cast<MUInt32>(kk));

    const MDouble eps2 = epsilon * epsilon;
    // Each round sums the members of each label, divides by the counts (reseeding empty clusters),
    // measures each centre's move, then relabels every point to its nearest centre.
    for (MInt32 iter = 0; iter < iterations; ++iter) {
        std::fill_n(centres.get(), cells, 0.0f);
        std::fill_n(counts.get(), kk, 0);
        for (MInt32 i = 0; i < n; ++i) {
            MFloat* c = centres.get() + static_cast<std::size_t>(labels[i]) * dim;
            const MFloat* p = data + static_cast<std::size_t>(i) * dim;
            for (MInt32 t = 0; t < dim; ++t) c[t] += p[t];
            ++counts[labels[i]];
        }
        // The first round has no previous centres to compare with and must not stop.
        MDouble largestMove = iter == 0 ? 2.0 * eps2 : 0.0;
        for (MInt32 c = 0; c < kk; ++c) {
            MFloat* centre = centres.get() + static_cast<std::size_t>(c) * dim;
            if (counts[c] > 0) {
                for (MInt32 t = 0; t < dim; ++t) centre[t] /= static_cast<MFloat>(counts[c]);
            } else {
                // An empty cluster takes a random data point as its centre.
                const MFloat* p = data + static_cast<std::size_t>(pick(state)) * dim;
                std::copy_n(p, dim, centre);
            }
            if (iter > 0) {
                // `previous` holds the last round's centres, copied at the end of that round.
                const MDouble move = squaredDistance(centre, previous.get() + static_cast<std::size_t>(c) * dim, dim);
                largestMove = std::max(largestMove, move);
            }
        }
        for (MInt32 i = 0; i < n; ++i) {
            const MFloat* p = data + static_cast<std::size_t>(i) * dim;
            // A point whose squared distance to every centre is 1e8 or more keeps label 0.
            MFloat best = 1e8f;
            MInt32 label = 0;
            for (MInt32 c = 0; c < kk; ++c) {
                const MFloat d = squaredDistance(p, centres.get() + static_cast<std::size_t>(c) * dim, dim);
                if (d < best) {
                    best = d;
                    label = c;
                }
            }
            labels[i] = label;
        }
        // Squared values are compared, so no root is taken. Example: epsilon 0.1 gives eps2 0.01,
        // and a largest move of 0.05 (0.0025 squared) stops the loop. Epsilon 0 never stops it
        // early.
        if (eps2 > largestMove) break;
        std::copy_n(centres.get(), cells, previous.get());
    }

    // Leave no cluster empty: move a random member of a cluster that has two or more.
    std::fill_n(counts.get(), kk, 0);
    for (MInt32 i = 0; i < n; ++i) ++counts[labels[i]];
    for (MInt32 c = 0; c < kk; ++c) {
        if (counts[c] != 0) continue;
        // Since kk <= n some cluster holds two points; the generator finds one almost at once,
        // and the bounded scan after it only guards against a pathological sequence.
        MInt32 donor = -1;
        for (MInt32 tries = 0; tries < (1 << 16) && donor < 0; ++tries) {
            const MInt32 i = pick(state);
            if (counts[labels[i]] >= 2) donor = i;
        }
        for (MInt32 i = 0; i < n && donor < 0; ++i)
            if (counts[labels[i]] >= 2) donor = i;
        if (donor < 0) break;
        // The donor leaves a cluster of two or more, so that cluster stays non-empty.
        --counts[labels[donor]];
        labels[donor] = c;
        ++counts[c];
    }
    return 0;
}

MFloat random_zero_one() {
    ShapeModuleState& s = shapeModuleState();
    if (!s.randomZeroOneSeeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        s.randomZeroOneSeeded = true;
    }
    return static_cast<MFloat>(std::rand()) * 4.656613e-10f;
}

MInt32 random_num(MInt32 n) {
    ShapeModuleState& s = shapeModuleState();
    if (!s.randomNumSeeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        s.randomNumSeeded = true;
    }
    // The product is computed in float and truncated toward zero.
    return static_cast<MInt32>(static_cast<MFloat>(n) * 4.656613e-10f * static_cast<MFloat>(std::rand()));
}

// ---- Files and log --------------------------------------------------------------------------

namespace {

void formatLocalTime(char* out, std::size_t size, const char* tail) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the % 100. snprintf truncates
    // to `size`.
    std::snprintf(out, size, "%02d/%02d/%02d %02d:%02d:%02d%s", t.tm_mon + 1, t.tm_mday, t.tm_year % 100,
                  t.tm_hour, t.tm_min, t.tm_sec, tail);
}

}  // namespace

MUInt32 FileExist(const char* path) {
    if (path == nullptr) return 0;
    CFile f(std::fopen(path, "rb"));
    // Only whether fopen succeeds is reported.
    return f ? 1u : 0u;
}

const char* GetLocalTimeStr() {
    char* buf = shapeModuleState().timeString;
    // The shared buffer is overwritten by the next call, so callers copy the text if they keep it.
    formatLocalTime(buf, sizeof shapeModuleState().timeString, "");
    return buf;
}

MVoid LogTrace(const char* path, const char* text) {
    if (path == nullptr) return;
    // Append mode creates the file when it does not exist.
    CFile f(std::fopen(path, "a"));
    if (!f) return;
    char stamp[64];
    formatLocalTime(stamp, sizeof stamp, "");
    std::fprintf(f.get(), "%s\t%s\n", stamp, text != nullptr ? text : "");
}

char* ReplaceExt(const char* path, const char* extension, char* output, std::size_t outputSize) {
    if (path == nullptr || extension == nullptr || output == nullptr) return nullptr;
    const std::size_t len = std::strlen(path);
    // Example: "data/config.dat" with "bin" writes "data/config.bin" and returns a pointer to its
    // 'b'.
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) {
        // len + 1 counts the terminating zero.
        if (len + 1 > outputSize) return nullptr;
        std::memcpy(output, path, len + 1);
        return output + len;
    }
    const std::size_t keep = static_cast<std::size_t>(dot - path) + 1;  // up to and with the full stop
    const std::size_t extLen = std::strlen(extension);
    // Example: "a.txt" (keep 2) with "bin" (3 bytes) needs 2 + 3 + 1 = 6 bytes.
    if (keep + extLen + 1 > outputSize) return nullptr;
    std::memcpy(output, path, keep);
    std::memcpy(output + keep, extension, extLen + 1);
    return output + keep;
}
