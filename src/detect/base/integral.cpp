/*
 * Computes integral images row by row. Each entry is the running sum of the current source row up
 * to that column plus the entry directly above, so one pass over the source is enough. afIntegral
 * works on the AfMat views that afGetMat gives for its arrays and keeps every value in 32 bits.
 * The raw-buffer form keeps full 32-bit column totals in a work row and stores only their low 16
 * bits. Both forms fill the squared sums with the same recurrence, using a table of byte squares.
 */
#include "detect/base/integral.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// i * i for every 8-bit value.
constexpr std::array<MUInt32, 256> kSquares = [] {
    std::array<MUInt32, 256> t{};
    // The largest entry is 255 x 255 = 65025.
    for (MUInt32 i = 0; i < 256; ++i) t[i] = i * i;
    return t;
}();

template <typename T>
T* rowAt(MUInt8* base, MInt32 step, MInt32 y) {
    // The step is in bytes, and the product is taken as ptrdiff_t so that a large y times step
    // does not overflow 32 bits.
    return reinterpret_cast<T*>(base + static_cast<std::ptrdiff_t>(y) * step);
}

// A 32-bit store/load that does not assume alignment (the column totals sit behind 16-bit rows).
MUInt32 load32(const MUInt8* p) {
    MUInt32 v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(MUInt8* p, MUInt32 v) { std::memcpy(p, &v, 4); }

}  // namespace

MInt32 afIntegral(const MVoid* src, MVoid* sum, MVoid* sqsum) {
    AfMat srcHeader, sumHeader, sqHeader;
    const AfMat* s = afGetMat(src, &srcHeader);
    const AfMat* t = afGetMat(sum, &sumHeader);
    // Both views must come from afGetMat. With a null coi argument, the channel of interest is not
    // reported.
    if (s == nullptr || t == nullptr) return AF_ERR_ARGUMENT;
    if ((s->type & AF_MAT_TYPE_MASK) != AF_8UC1 || (t->type & AF_MAT_TYPE_MASK) != AF_32SC1 ||
        t->rows != s->rows + 1 || t->cols != s->cols + 1) {
        return AF_ERR_ARGUMENT;
    }
    const AfMat* q = nullptr;
    if (sqsum != nullptr) {
        q = afGetMat(sqsum, &sqHeader);
        if (q == nullptr || (q->type & AF_MAT_TYPE_MASK) != AF_32SC1 || q->rows != t->rows || q->cols != t->cols) {
            return AF_ERR_ARGUMENT;
        }
    }
    const MInt32 w = s->cols, h = s->rows;
    // Sums are kept unsigned so that the wrap of the low 32 bits is defined.
    std::memset(t->data, 0, static_cast<std::size_t>(w + 1) * 4);
    if (q != nullptr) std::memset(q->data, 0, static_cast<std::size_t>(w + 1) * 4);
    for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* in = s->data + static_cast<std::ptrdiff_t>(y) * s->step;
        const auto* above = rowAt<const MUInt32>(t->data, t->step, y);
        auto* row = rowAt<MUInt32>(t->data, t->step, y + 1);
        MUInt32 run = 0;
        row[0] = 0;
        for (MInt32 x = 0; x < w; ++x) {
            run += in[x];
            // Example: a source of [1, 2] over [3, 4] gives the rows [0, 0, 0], [0, 1, 3] and [0,
            // 4, 10]. At y = 1, x = 1, run is 7 and the entry above is 3.
            row[x + 1] = above[x + 1] + run;
        }
        if (q == nullptr) continue;
        const auto* sqAbove = rowAt<const MUInt32>(q->data, q->step, y);
        auto* sqRow = rowAt<MUInt32>(q->data, q->step, y + 1);
        MUInt32 sqRun = 0;
        sqRow[0] = 0;
        for (MInt32 x = 0; x < w; ++x) {
            sqRun += kSquares[in[x]];
            sqRow[x + 1] = sqAbove[x + 1] + sqRun;
        }
    }
    return AF_OK;
}

MInt32 IntegralImage_8u16u_32s_C1R(const MUInt8* src, MInt32 srcStep, MUInt16* sum, MInt32 sumStep, MUInt32* sqsum,
                                   MInt32 sqStep, MInt32 width, MInt32 height) {
    // An even sumStep and a sqStep that is a multiple of 4 keep each row's 16-bit and 32-bit
    // entries on their natural boundaries, and each row must hold width + 1 entries.
    if (src == nullptr || sum == nullptr || width < 1 || height < 1 || srcStep < width || sumStep % 2 != 0 ||
        static_cast<std::int64_t>(sumStep) < 2 * (std::int64_t{width} + 1) ||
        (sqsum != nullptr && (sqStep % 4 != 0 || static_cast<std::int64_t>(sqStep) < 4 * (std::int64_t{width} + 1)))) {
        return AF_ERR_ARGUMENT;
    }
    auto* sumBytes = reinterpret_cast<MUInt8*>(sum);
    auto* sqBytes = reinterpret_cast<MUInt8*>(sqsum);
    // The 32-bit column totals live in the caller's buffer directly behind the 16-bit rows.
    MUInt8* totals = sumBytes + static_cast<std::ptrdiff_t>(height + 1) * sumStep;
    std::memset(totals, 0, static_cast<std::size_t>(width) * 4);
    std::memset(sumBytes, 0, static_cast<std::size_t>(width + 1) * 2);
    if (sqsum != nullptr) std::memset(sqBytes, 0, static_cast<std::size_t>(width + 1) * 4);
    for (MInt32 y = 0; y < height; ++y) {
        const MUInt8* in = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        auto* row = rowAt<MUInt16>(sumBytes, sumStep, y + 1);
        row[0] = 0;
        MUInt32 run = 0;
        for (MInt32 x = 0; x < width; ++x) {
            run += in[x];
            // total is the full 32-bit integral value at (y + 1, x + 1): this column's value for
            // the previous row plus this row's run. Only its low 16 bits are stored, so 70000
            // becomes 4464. Differences of these low bits are still exact for any rectangle whose
            // true sum is below 65536.
            const MUInt32 total = load32(totals + 4 * x) + run;
            store32(totals + 4 * x, total);
            row[x + 1] = static_cast<MUInt16>(total);
        }
        if (sqsum == nullptr) continue;
        const auto* sqAbove = rowAt<const MUInt32>(sqBytes, sqStep, y);
        auto* sqRow = rowAt<MUInt32>(sqBytes, sqStep, y + 1);
        sqRow[0] = 0;
        MUInt32 sqRun = 0;
        for (MInt32 x = 0; x < width; ++x) {
            sqRun += kSquares[in[x]];
            // Squared sums are kept whole in 32 bits and read from the previous output row, as in
            // afIntegral.
            sqRow[x + 1] = sqAbove[x + 1] + sqRun;
        }
    }
    return AF_OK;
}
