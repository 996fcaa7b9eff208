// Smile candidate grouping.
#include "smile/grouping.h"

#include "detect/base/partition.h"

#include <algorithm>
#include <cstring>

namespace lumelle::smile {

// Heights play no part; only x, y and width are compared.
MInt32 is_equal_mini(const MVoid* a, const MVoid* b, MVoid* /*userdata*/) {
    const auto* p = static_cast<const SmileHit*>(a);
    const auto* q = static_cast<const SmileHit*>(b);
    return afSimilarPatterns(p->x, p->y, p->width, q->x, q->y, q->width) ? 1 : 0;
}

// Returns 0 in every case; a result appears only as an element pushed onto `out`. Nothing is
// pushed when there are no hits, or when the partition yields no classes or a label count that
// differs from the hit count.
MInt32 PatternRec_Mini(AfSeq* hits, AfSeq* out, MInt32 minSize, MHandle mem) {
    if (hits == nullptr || out == nullptr || hits->total < 1) return 0;
    AfSeq* labels = nullptr;
    const MInt32 classes = afPartitionSeq(mem, hits, nullptr, &labels, is_equal_mini, nullptr, 0);
    if (classes < 1 || labels == nullptr || labels->total != hits->total) return 0;

    // Per class: sums of x, y, width, height and the member count.
    struct Accumulator {
        MInt64 x, y, width, height;
        MInt32 count;
    };
    const std::size_t bytes = (static_cast<std::size_t>(classes) + 1) * sizeof(Accumulator);
    auto* acc = static_cast<Accumulator*>(afAlloc(bytes, mem));
    if (acc == nullptr) return 0;
    std::memset(acc, 0, bytes);

    AfSeqReader hitReader, labelReader;
    afStartReadSeq(hits, &hitReader, 0);
    afStartReadSeq(labels, &labelReader, 0);
    for (MInt32 i = 0; i < hits->total; ++i) {
        SmileHit h;
        MInt32 label;
        std::memcpy(&h, hitReader.ptr, sizeof h);
        std::memcpy(&label, labelReader.ptr, sizeof label);
        afNextSeqElem(&hitReader);
        afNextSeqElem(&labelReader);
        // Hits with a label outside 0..classes-1 are not counted.
        if (label < 0 || label >= classes) continue;
        Accumulator& a = acc[label];
        a.x += h.x;
        a.y += h.y;
        a.width += h.width;
        a.height += h.height;
        ++a.count;
    }
    MInt32 best = 0;
    // The strict comparison keeps the lowest-numbered class on a tie.
    for (MInt32 c = 1; c < classes; ++c)
        if (acc[c].count > acc[best].count) best = c;
    const Accumulator& a = acc[best];
    // Even with a minSize of 0 or below, the chosen class needs at least one member.
    if (a.count >= minSize && a.count > 0) {
        const MInt64 n = a.count;
        // (n + 2 sum) / (2n) is sum / n + 1/2 rounded down, so halves round up. For example, a sum
        // of 7 over 2 members gives 16 / 4 = 4.
        auto mean = [n](MInt64 sum) { return static_cast<MInt32>((n + 2 * sum) / (2 * n)); };
        const SmileHit m{mean(a.x), mean(a.y), mean(a.width), mean(a.height)};
        afSeqPush(out, &m, mem);
    }
    afFree(&acc, mem);
    return 0;
}

// Edges are inclusive, but the strict l < r and t < b test means the overlap must span at least
// two pixels each way. A and B both covering 0..9 give an intersection of 100, which beats 50
// (half of B) and 25 (a quarter of A), so the result is 1.
MInt32 isValidOverlapping(MInt32 aLeft, MInt32 aTop, MInt32 aRight, MInt32 aBottom, MInt32 bLeft, MInt32 bTop,
                          MInt32 bRight, MInt32 bBottom) {
    const MInt64 l = std::max(aLeft, bLeft);
    const MInt64 t = std::max(aTop, bTop);
    const MInt64 r = std::min(aRight, bRight);
    const MInt64 b = std::min(aBottom, bBottom);
    if (!(l < r && t < b)) return 0;
    const float inter = static_cast<float>((b + 1 - t) * (r + 1 - l));
    const MInt64 areaB = ((static_cast<MInt64>(bBottom) + 1 - bTop) * (static_cast<MInt64>(bRight) + 1 - bLeft)) >> 1;
    const MInt64 areaA = ((static_cast<MInt64>(aBottom) + 1 - aTop) * (static_cast<MInt64>(aRight) + 1 - aLeft)) >> 2;
    return inter > static_cast<float>(areaB) && inter > static_cast<float>(areaA) ? 1 : 0;
}

}  // namespace lumelle::smile
