// Feature detector: fixed-point Haar cascades and the multi-scale object search.
#include "shape/amfb_haar.h"

#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumelle::amfb {

namespace {

// Bounds-checked little-endian reader of a model stream.
class StreamReader {
public:
    explicit StreamReader(std::span<const MUInt8> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    // Reads n bytes as a little-endian value, e.g. {0x34, 0x12} with n = 2 gives 0x1234. Once a
    // read runs past the end, it and every later read return 0 and ok() stays false, so callers
    // can read a whole record and test ok() once. The size check subtracts pos_, which never
    // exceeds the size, so it cannot wrap.
    MUInt64 take(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        MUInt64 v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<MUInt64>(bytes_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }
    MUInt8 u8() { return static_cast<MUInt8>(take(1)); }
    // Sign-extends through MInt8, so a stored byte of 0xFF reads as -1.
    MInt32 i8() { return static_cast<MInt8>(take(1)); }
    MUInt32 u32() { return static_cast<MUInt32>(take(4)); }
    // Passes through MUInt32 so the four bytes are reinterpreted as a signed 32-bit value rather
    // than truncated from 64 bits.
    MInt32 i32() { return static_cast<MInt32>(static_cast<MUInt32>(take(4))); }
    MInt64 i64() { return static_cast<MInt64>(take(8)); }
    void fail() { ok_ = false; }

private:
    std::span<const MUInt8> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Reads (and, with `out` given, stores) the stages of a stream positioned after its header.
// Counts weak classifiers into `weakTotal`. False on any cut or malformed field.
bool parse_stages(StreamReader& r, MInt32 stageCount, MInt32 width, MInt32 height,
                  HaarStage* stages, HaarWeak* weakStore, std::size_t& weakTotal) {
    // weakTotal is also the running write offset into weakStore, so it restarts at 0 on each call;
    // the probe pass and the storing pass then count identically.
    weakTotal = 0;
    for (MInt32 s = 0; s < stageCount; ++s) {
        const MUInt32 count = r.u32();
        const MInt64 threshold = r.i64();
        // A stage with no weak classifiers, or with more than 4096, rejects the stream; this also
        // bounds the total the probe pass reports.
        if (!r.ok() || count == 0 || count > 4096) return false;
        // With stages null the pass only validates and counts; amfb_LoadHidCascade uses this to
        // size the block before anything is written.
        HaarStage* stage = stages != nullptr ? &stages[s] : nullptr;
        if (stage != nullptr) {
            *stage = HaarStage{};
            stage->threshold = threshold;
            stage->count = static_cast<MInt32>(count);
            // The stage's classifiers are the next `count` entries of the one shared weak array,
            // so the stages lie back to back in stream order.
            stage->weak = weakStore + weakTotal;
        }
        for (MUInt32 w = 0; w < count; ++w) {
            HaarWeak weak;
            weak.left = r.i64();
            weak.right = r.i64();
            r.i8();  // left and right child indices: both branches are leaves
            r.i8();
            weak.threshold = r.i32();
            const MUInt8 tilted = r.u8();
            const MUInt8 k = r.u8();
            // A u8 read past the end yields 0, so a cut stream also fails here through k < 1.
            if (!r.ok() || tilted != 0 || k < 1 || k > 3) return false;
            weak.rectCount = k;
            // A one-rectangle classifier keeps only a parameter byte in rect[0].x.
            // afSetImagesForHaarClassifierCascade later zeroes its offsets and weights, so its
            // feature sum is always 0.
            if (k == 1) {
                weak.rect[0].x = r.u8();
            } else {
                for (MInt32 i = 0; i < k; ++i) {
                    HaarRect& rc = weak.rect[i];
                    rc.weight = r.i8();
                    rc.x = r.u8();
                    rc.y = r.u8();
                    rc.w = r.u8();
                    rc.h = r.u8();
                    // Each rectangle needs a positive size and must lie inside the window. For
                    // example, with width 20, x = 15 and w = 5 pass, but w = 6 is refused.
                    if (!r.ok() || rc.w < 1 || rc.h < 1 || rc.x + rc.w > width ||
                        rc.y + rc.h > height) {
                        return false;
                    }
                }
            }
            // Catches a stream cut inside the single parameter byte of k = 1.
            if (!r.ok()) return false;
            if (stage != nullptr) {
                // Any classifier without exactly two rectangles clears twoRects for its stage.
                // afRunHaarClassifierCascadeSimple then evaluates up to three rectangles there
                // instead of two.
                if (k != 2) stage->twoRects = 0;
                weakStore[weakTotal] = weak;
            }
            ++weakTotal;
        }
    }
    return r.ok();
}

// std::lround rounds halves away from zero, e.g. 2.5 → 3 and -2.5 → -3.
MInt32 round_i(double v) { return static_cast<MInt32>(std::lround(v)); }

}  // namespace

// The layout is one block: the cascade header, then every stage, then every weak classifier.
// amfb_LoadHidCascade compares the stream's declared size against this value.
std::size_t amfb_cascade_bytes(std::size_t stages, std::size_t weak) {
    return sizeof(HaarCascade) + stages * sizeof(HaarStage) + weak * sizeof(HaarWeak);
}

HaarCascade* amfb_LoadHidCascade(MHandle mem, std::span<const MUInt8> model) {
    StreamReader r(model);
    const MUInt32 declared = r.u32();
    const MInt32 stageCount = r.u8();
    const MInt32 width = r.u8();
    const MInt32 height = r.u8();
    // The window must be at least 3×3 because normalisation uses the window minus one pixel on
    // each side (width − 2).
    if (!r.ok() || stageCount < 1 || width < 3 || height < 3) return nullptr;
    std::size_t weakTotal = 0;
    {
        // The probe works on a copy of the reader, so the storing pass below starts again right
        // after the header.
        StreamReader probe = r;
        if (!parse_stages(probe, stageCount, width, height, nullptr, nullptr, weakTotal)) {
            return nullptr;
        }
    }
    const std::size_t bytes = amfb_cascade_bytes(static_cast<std::size_t>(stageCount), weakTotal);
    if (declared != bytes) return nullptr;  // a stream that lies about its size is refused
    // If a later check fails, the block is not handed to the caller; it is given up with release()
    // only after the storing pass succeeds.
    PoolPtr<MUInt8> block(mem, bytes);
    if (!block) return nullptr;
    // Placement-new sets magic to kCascadeMagic, which amfb_afReleaseHidHaarClassifierCascade
    // checks before freeing.
    auto* cascade = new (block.get()) HaarCascade{};
    auto* stages = reinterpret_cast<HaarStage*>(block.get() + sizeof(HaarCascade));
    auto* weak = reinterpret_cast<HaarWeak*>(block.get() + sizeof(HaarCascade) +
                                             static_cast<std::size_t>(stageCount) * sizeof(HaarStage));
    // The storing pass re-reads the same bytes into the block and recomputes weakTotal as it goes.
    if (!parse_stages(r, stageCount, width, height, stages, weak, weakTotal)) return nullptr;
    cascade->stageCount = stageCount;
    cascade->width = width;
    cascade->height = height;
    cascade->stages = stages;
    block.release();
    return cascade;
}

void amfb_afReleaseHidHaarClassifierCascade(HaarCascade** cascade, MHandle mem) {
    if (cascade == nullptr || *cascade == nullptr) return;
    // A pointer without the magic value is left untouched and *cascade is not cleared.
    if ((*cascade)->magic != kCascadeMagic) return;
    MMemFree(mem, *cascade);
    *cascade = nullptr;
}

void afSetImagesForHaarClassifierCascade(HaarCascade* c, const MInt32* sum, const MUInt32* sqsum,
                                         MInt32 sumStep, double scale) {
    c->scale = scale;
    c->sum = sum;
    c->sqsum = sqsum;
    c->sumStep = sumStep;
    // Every value here is relative to the window origin. Example: width 20 at scale 2 gives
    // scaledWidth 40, an inset n0 = 2 and nw = round(18·2) = 36.
    c->scaledWidth = round_i(scale * c->width);
    c->scaledHeight = round_i(scale * c->height);
    const MInt32 n0 = round_i(scale);
    const MInt32 nw = round_i((c->width - 2) * scale);
    const MInt32 nh = round_i((c->height - 2) * scale);
    c->normArea = static_cast<MInt64>(nw) * nh;
    c->normOffset[0] = n0 * sumStep + n0;
    c->normOffset[1] = n0 * sumStep + n0 + nw;
    c->normOffset[2] = (n0 + nh) * sumStep + n0;
    c->normOffset[3] = (n0 + nh) * sumStep + n0 + nw;
    // q is truncated, not rounded. Example: scale 1.5 gives q = 1536, and sc(7) = (10752 + 512) >>
    // 10 = 11.
    const MInt32 q = static_cast<MInt32>(1024.0 * scale);  // Q10 scale
    auto sc = [q](MInt32 v) { return (v * q + 512) >> 10; };
    for (MInt32 s = 0; s < c->stageCount; ++s) {
        HaarStage& stage = c->stages[s];
        for (MInt32 w = 0; w < stage.count; ++w) {
            HaarWeak& weak = stage.weak[w];
            // Single-rectangle classifiers get zero corner offsets and weights, so
            // amfb_feature_sum returns 0 for them at every scale.
            if (weak.rectCount < 2) {
                for (auto& off : weak.offset) std::fill(std::begin(off), std::end(off), 0);
                std::fill(std::begin(weak.scaledWeight), std::end(weak.scaledWeight), 0);
                continue;
            }
            MInt64 area[3] = {};
            for (MInt32 k = 0; k < weak.rectCount; ++k) {
                const HaarRect& rc = weak.rect[k];
                const MInt32 x = sc(rc.x), y = sc(rc.y), w2 = sc(rc.w), h2 = sc(rc.h);
                // The four corners follow the order top-left, top-right, bottom-left,
                // bottom-right, matching the sum p[3] − p[1] − p[2] + p[0] in amfb_feature_sum.
                weak.offset[k][0] = y * sumStep + x;
                weak.offset[k][1] = y * sumStep + x + w2;
                weak.offset[k][2] = (y + h2) * sumStep + x;
                weak.offset[k][3] = (y + h2) * sumStep + x + w2;
                area[k] = static_cast<MInt64>(w2) * h2;
            }
            // Q12 weights; the first rectangle balances the others so a constant patch gives 0.
            MInt64 others = 0;
            for (MInt32 k = 1; k < weak.rectCount; ++k) {
                // A stored weight of 2 becomes 2·4096; every other stored weight on these
                // rectangles becomes 3·4096.
                weak.scaledWeight[k] = (weak.rect[k].weight == 2 ? 2 : 3) * 4096;
                others += weak.scaledWeight[k] * area[k];
            }
            // The first weight is −others / area[0], rounded half away from zero. Example: area[0]
            // = 12 and one rectangle of weight 2 with area 6 gives others = 49152, so the first
            // weight is −4096 and −4096·12 + 8192·6 = 0.
            if (area[0] > 0) {
                const MInt64 num = -others;
                weak.scaledWeight[0] = num >= 0 ? (num + area[0] / 2) / area[0]
                                                : -((-num + area[0] / 2) / area[0]);
            } else {
                weak.scaledWeight[0] = 0;
            }
        }
    }
}

MInt64 amfb_window_sd16(const HaarCascade* c, MInt32 x, MInt32 y) {
    // The window's own corner offsets are added on top of normOffset, which is already relative to
    // the window origin.
    const MInt32 base = y * c->sumStep + x;
    const MInt32* p = c->sum + base;
    const MUInt32* q = c->sqsum + base;
    const MInt64 s = static_cast<MInt64>(p[c->normOffset[3]]) - p[c->normOffset[1]] -
                     p[c->normOffset[2]] + p[c->normOffset[0]];
    // The squared sums are kept modulo 2^32; a window's own sum fits, so the wrap cancels.
    const MUInt32 sq = q[c->normOffset[3]] - q[c->normOffset[1]] - q[c->normOffset[2]] +
                       q[c->normOffset[0]];
    const MInt64 area = c->normArea;
    // Example: a 4-pixel area with values 0, 0, 2, 2 gives s = 4, sq = 8 and var = 32 − 16 = 16,
    // so the variance is 1. The function then returns afSqrt64(16·256) = 64, which is 16·4·1.
    const MInt64 var = area * static_cast<MInt64>(sq) - s * s;  // area² × variance
    // A variance below 1/16 counts as flat. This test is var·16 < area², which avoids any
    // division.
    if (var * 16 < area * area) return 0;
    return afSqrt64(static_cast<MUInt64>(var) << 8);
}

MInt64 amfb_feature_sum(const HaarWeak& weak, const MInt32* p, MInt32 rects) {
    MInt64 f = 0;
    // rects can only lower the count; a classifier is never read past its own rectCount.
    const MInt32 n = std::min(rects, weak.rectCount);
    for (MInt32 k = 0; k < n; ++k) {
        const MInt32* o = weak.offset[k];
        const MInt64 r = static_cast<MInt64>(p[o[3]]) - p[o[1]] - p[o[2]] + p[o[0]];
        f += weak.scaledWeight[k] * r;
    }
    return f;
}

MInt32 afRunHaarClassifierCascadeSimple(const HaarCascade* c, MInt32 x, MInt32 y, MInt32 firstStage,
                                        MInt32 lastStage, MInt64* score, bool masked) {
    const MInt64 sd16 = amfb_window_sd16(c, x, y);  // 16 × area × deviation
    if (sd16 == 0) return kFlatWindow;
    const MInt32* p = c->sum + y * c->sumStep + x;
    // A negative lastStage means run to the last stage. Otherwise lastStage is exclusive and
    // capped at stageCount, so lastStage 2 runs stages 0 and 1.
    const MInt32 end = lastStage < 0 ? c->stageCount : std::min(lastStage, c->stageCount);
    MInt64 best = INT64_MAX;
    for (MInt32 i = firstStage; i < end; ++i) {
        const HaarStage& stage = c->stages[i];
        const MInt32 rects = stage.twoRects ? 2 : 3;
        MInt64 sum = 0;
        for (MInt32 w = 0; w < stage.count; ++w) {
            const HaarWeak& weak = stage.weak[w];
            // The feature sum is in Q12 feature units; the Q31 threshold times 4096·area·deviation
            // is threshold·sd16 / 2^23.
            sum += amfb_node_left(amfb_feature_sum(weak, p, rects), weak.threshold, sd16) ? weak.left : weak.right;
        }
        // The margin is in Q40, like the stage threshold and the left and right values.
        const MInt64 margin = sum - stage.threshold;
        best = std::min(best, margin);
        // With a mask, a stage fails only when it falls below −epsilon. Without one, it must reach
        // at least +epsilon to pass.
        const bool fails = masked ? margin < -kStageEpsilon : margin < kStageEpsilon;
        if (fails) {
            if (score != nullptr) *score = best;
            // Failing stage 0 returns 0, which is also not 1; callers must treat any result other
            // than 1 as a rejection.
            return -i;
        }
    }
    // When firstStage is not below end, no stage runs and the score is 0 instead of INT64_MAX.
    if (score != nullptr) *score = best == INT64_MAX ? 0 : best;
    return 1;
}

MInt32 is_equal(const MVoid* a, const MVoid* b, MVoid*) {
    const auto* p = static_cast<const Candidate*>(a);
    const auto* r = static_cast<const Candidate*>(b);
    // Two candidates are grouped on their x, y and width only; height and score play no part.
    return afSimilarPatterns(p->x, p->y, p->width, r->x, r->y, r->width);
}

namespace {

// Search state shared by the scale rounds.
struct Search {
    const AfImage* gray = nullptr;
    const AfImage* mask = nullptr;
    HaarCascade* cascade = nullptr;
    MInt32 mode = 0;
    MHandle mem = nullptr;
    PoolPtr<MInt32> sum;
    PoolPtr<MUInt32> sqsum;
    // This equals the image width + 1, because the integral images carry a leading row and column.
    MInt32 step = 0;                 // integral entries per row
    // Stores a cascade result −i; a more negative value means the window got further before
    // failing.
    PoolPtr<MInt32> deepest;         // per position: most negative result (0 none)
    PoolPtr<MInt32> deepestSize;     // its window: width << 16 | height
    AfSeq* found = nullptr;
    bool memoryFailed = false;

    // Modes 0 and 3 do not record failures, so they never get the fallback boxes of
    // amfb_afHaarDetectObjects.
    bool tracks() const { return mode == 1 || mode == 2 || mode >= 4; }

    bool masked_out(MInt32 x, MInt32 y) const {
        if (mask == nullptr) return false;
        // Scales proportionally into mask coordinates. Example: image width 640, mask width 160
        // and x = 100 give mx = 25.
        const MInt32 mx = static_cast<MInt32>(static_cast<MInt64>(x) * mask->width / gray->width);
        const MInt32 my = static_cast<MInt32>(static_cast<MInt64>(y) * mask->height / gray->height);
        return mask->data[my * mask->pitch + mx] == 0;
    }

    void note(MInt32 r, MInt32 x, MInt32 y) {
        // Stage-0 failures return 0 and are skipped here too. Without the kFlatWindow check, −1000
        // would outrank every real failure depth.
        if (!tracks() || r >= 0 || r == kFlatWindow) return;  // flat windows never count
        const std::size_t i = static_cast<std::size_t>(y) * gray->width + x;
        // The comparison is strict, so the first window size to reach a given depth at a position
        // is kept.
        if (r < deepest[i]) {
            deepest[i] = r;
            deepestSize[i] = cascade->scaledWidth << 16 | cascade->scaledHeight;
        }
    }

    void hit(MInt32 x, MInt32 y, MInt64 score) {
        Candidate cand{score, x, y, cascade->scaledWidth, cascade->scaledHeight, 0};
        // memoryFailed stops the scale loops in amfb_afHaarDetectObjects.
        if (afSeqPush(found, &cand, mem) == nullptr) memoryFailed = true;
    }

    // One scale; false when the scale is skipped.
    bool run_scale(double scale) {
        HaarCascade* c = cascade;
        afSetImagesForHaarClassifierCascade(c, sum.get(), sqsum.get(), step, scale);
        const MInt32 w = gray->width, h = gray->height;
        // Grid positions use a Q10 step of at least 2 pixels, offset by half a step. Example:
        // scale 3 gives stepQ 3072 and positions 1, 4, 7, and so on.
        const MInt32 stepQ = static_cast<MInt32>(1024.0 * std::max(scale, 2.0));
        MInt32 nx = 0, ny = 0;
        while (((stepQ / 2 + static_cast<MInt64>(nx) * stepQ) >> 10) + c->scaledWidth <= w - 1) ++nx;
        while (((stepQ / 2 + static_cast<MInt64>(ny) * stepQ) >> 10) + c->scaledHeight <= h - 1) ++ny;
        if (nx < 1 || ny < 1) return false;
        auto pos = [stepQ](MInt32 i) {
            return static_cast<MInt32>((stepQ / 2 + static_cast<MInt64>(i) * stepQ) >> 10);
        };
        const bool masked = mask != nullptr;
        // Modes 1 to 3 move to the next grid position after a hit. The other modes jump three, so
        // the two positions after a hit are never tested at this scale.
        const MInt32 skipAfterHit = (mode >= 1 && mode <= 3) ? 1 : 3;
        // With fewer than three stages, a split into a coarse pass and a fine pass gains nothing,
        // so every position runs the full cascade once.
        if (c->stageCount < 3) {
            for (MInt32 j = 0; j < ny; ++j) {
                for (MInt32 i = 0; i < nx; ++i) {
                    const MInt32 x = pos(i), y = pos(j);
                    if (masked_out(x, y)) continue;
                    MInt64 score = 0;
                    const MInt32 r = afRunHaarClassifierCascadeSimple(c, x, y, 0, -1, &score, masked);
                    if (r == 1) hit(x, y, score);
                    else note(r, x, y);
                }
            }
            return true;
        }
        // The first pass runs stages 0 and 1 on the whole grid and marks each position that
        // passes. The second pass continues only those marked positions from stage 2.
        PoolPtr<MUInt8> marks = PoolPtr<MUInt8>::zeroed(mem, static_cast<std::size_t>(nx) * ny);
        if (!marks) {
            memoryFailed = true;
            return false;
        }
        for (MInt32 j = 0; j < ny; ++j) {
            for (MInt32 i = 0; i < nx;) {
                const MInt32 x = pos(i), y = pos(j);
                if (masked_out(x, y)) {
                    ++i;
                    continue;
                }
                const MInt32 r = afRunHaarClassifierCascadeSimple(c, x, y, 0, 2, nullptr, masked);
                if (r == 1) {
                    marks[static_cast<std::size_t>(j) * nx + i] = 1;
                    i += skipAfterHit;
                } else {
                    note(r, x, y);
                    ++i;
                }
            }
        }
        for (MInt32 j = 0; j < ny; ++j) {
            for (MInt32 i = 0; i < nx; ++i) {
                if (!marks[static_cast<std::size_t>(j) * nx + i]) continue;
                const MInt32 x = pos(i), y = pos(j);
                MInt64 score = 0;
                // The score here reflects stages 2 onward only, because stages 0 and 1 ran in the
                // first pass.
                const MInt32 r = afRunHaarClassifierCascadeSimple(c, x, y, 2, -1, &score, masked);
                if (r == 1) hit(x, y, score);
                else note(r, x, y);
            }
        }
        return true;
    }
};

// Groups the raw hits into boxes (partition, minimum neighbours, class means).
AfSeq* group_candidates(MHandle mem, AfSeq* found, AfMemStorage* storage) {
    AfSeq* out = afCreateSeq(0, sizeof(AfSeq), sizeof(Candidate), storage, mem);
    // An empty output sequence is still returned when there are no hits, so callers can tell this
    // case apart from a storage failure (null).
    if (out == nullptr || found->total == 0) return out;
    AfSeq* labels = nullptr;
    const MInt32 classes = afPartitionSeq(mem, found, storage, &labels, is_equal, nullptr);
    if (classes <= 0 || labels == nullptr) return out;
    struct Sum {
        MInt64 score = 0, x = 0, y = 0, w = 0, h = 0;
        MInt32 count = 0;
    };
    PoolPtr<Sum> sums = PoolPtr<Sum>::zeroed(mem, static_cast<std::size_t>(classes));
    if (!sums) return out;
    for (MInt32 i = 0; i < found->total; ++i) {
        const auto* cand = static_cast<const Candidate*>(afGetSeqElem(found, i));
        const MInt32 label = *static_cast<const MInt32*>(afGetSeqElem(labels, i));
        if (label < 0 || label >= classes) continue;
        Sum& s = sums[static_cast<std::size_t>(label)];
        // Scores are summed over each class, not averaged.
        s.score += cand->score;
        s.x += cand->x;
        s.y += cand->y;
        s.w += cand->width;
        s.h += cand->height;
        ++s.count;
    }
    bool anyPair = false;
    for (MInt32 k = 0; k < classes; ++k) anyPair |= sums[static_cast<std::size_t>(k)].count >= 2;
    // Single-member classes are dropped only when there are at least three classes and one of them
    // has two or more members.
    const MInt32 minNeighbours = (classes >= 3 && anyPair) ? 2 : 1;
    for (MInt32 k = 0; k < classes; ++k) {
        const Sum& s = sums[static_cast<std::size_t>(k)];
        if (s.count < minNeighbours) continue;
        // (2·sum + n) / (2n) rounds the mean half up for non-negative sums. Example: x values
        // summing to 21 over two hits give 44 / 4 = 11.
        const MInt64 n2 = 2 * static_cast<MInt64>(s.count);
        Candidate box{s.score,
                      static_cast<MInt32>((2 * s.x + s.count) / n2),
                      static_cast<MInt32>((2 * s.y + s.count) / n2),
                      static_cast<MInt32>((2 * s.w + s.count) / n2),
                      static_cast<MInt32>((2 * s.h + s.count) / n2),
                      s.count};
        // If a push fails, the boxes already pushed are returned.
        if (afSeqPush(out, &box, mem) == nullptr) break;
    }
    return out;
}

// Merges grouped boxes whose top-left corners lie close together (non-zero modes).
AfSeq* merge_boxes(MHandle mem, AfSeq* boxes, AfMemStorage* storage) {
    const MInt32 n = boxes->total;
    AfSeq* out = afCreateSeq(0, sizeof(AfSeq), sizeof(Candidate), storage, mem);
    if (out == nullptr || n == 0) return out;
    PoolPtr<MInt32> cluster(mem, static_cast<std::size_t>(n));
    if (!cluster) return out;
    std::fill(cluster.get(), cluster.get() + n, -1);
    auto box = [&](MInt32 i) { return static_cast<const Candidate*>(afGetSeqElem(boxes, i)); };
    // This is greedy clustering. Each lowest unassigned box seeds a cluster, and a later box joins
    // when it lies close to any box already in that cluster with a lower index.
    for (MInt32 first = 0; first < n; ++first) {
        if (cluster[first] >= 0) continue;
        cluster[first] = first;
        for (MInt32 j = first + 1; j < n; ++j) {
            if (cluster[j] >= 0) continue;
            const Candidate* b = box(j);
            for (MInt32 m = first; m < j; ++m) {
                if (cluster[m] != first) continue;
                const Candidate* a = box(m);
                const MInt64 dx = b->x - a->x, dy = b->y - a->y;
                const MInt64 dist = static_cast<MInt64>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
                // The limit is 2/5 of the mean width in integer steps. Example: widths 40 and 50
                // give 45·2/5 = 18, and the truncated distance must be below it.
                const MInt64 limit = (((b->width + a->width) / 2) * 2) / 5;
                if (dist < limit) {
                    cluster[j] = first;
                    break;
                }
            }
        }
        MInt64 sx = 0, sy = 0, sw = 0, sh = 0, nb = 0, score = INT64_MAX;
        for (MInt32 j = first; j < n; ++j) {
            if (cluster[j] != first) continue;
            const Candidate* b = box(j);
            // Boxes are weighted by their neighbour count (at least 1). The merged box keeps the
            // lowest score and the total weight as its neighbour count.
            const MInt64 weight = std::max(b->neighbours, 1);
            sx += weight * b->x;
            sy += weight * b->y;
            sw += weight * b->width;
            sh += weight * b->height;
            nb += weight;
            score = std::min(score, b->score);
        }
        Candidate merged{score, static_cast<MInt32>(sx / nb), static_cast<MInt32>(sy / nb),
                         static_cast<MInt32>(sw / nb), static_cast<MInt32>(sh / nb),
                         static_cast<MInt32>(nb)};
        if (afSeqPush(out, &merged, mem) == nullptr) break;
    }
    return out;
}

}  // namespace

AfSeq* amfb_afHaarDetectObjects(MHandle mem, const AfImage* gray, const AfImage* mask,
                                HaarCascade* cascade, AfMemStorage* storage, double factor,
                                MInt32 mode, MInt32* completed, const Progress& progress) {
    if (completed != nullptr) *completed = 0;
    if (gray == nullptr || cascade == nullptr || storage == nullptr) return nullptr;
    Search s;
    s.gray = gray;
    s.mask = mask;
    s.cascade = cascade;
    s.mode = mode;
    s.mem = mem;
    s.found = afCreateSeq(0, sizeof(AfSeq), sizeof(Candidate), storage, mem);
    if (s.found == nullptr) return nullptr;
    const MInt32 w = gray->width, h = gray->height;
    // An image smaller than the window plus the two-pixel border counts as searched: completed is
    // 1 and the empty, ungrouped sequence comes back.
    if (w < cascade->width + 2 || h < cascade->height + 2) {
        if (completed != nullptr) *completed = 1;
        return s.found;
    }
    s.step = w + 1;
    const std::size_t entries = static_cast<std::size_t>(w + 1) * (h + 1);
    s.sum = PoolPtr<MInt32>(mem, entries);
    s.sqsum = PoolPtr<MUInt32>(mem, entries);
    // After a failure here, found is returned empty and completed stays 0.
    if (!s.sum || !s.sqsum) return s.found;
    {
        AfMat src, sm, sq;
        afInitMatHeader(&src, h, w, AF_8UC1, gray->data, gray->pitch);
        afInitMatHeader(&sm, h + 1, w + 1, AF_32SC1, s.sum.get(), (w + 1) * 4);
        afInitMatHeader(&sq, h + 1, w + 1, AF_32SC1, s.sqsum.get(), (w + 1) * 4);
        if (afIntegral(&src, &sm, &sq) != AF_OK) return s.found;
    }
    if (s.tracks()) {
        s.deepest = PoolPtr<MInt32>::zeroed(mem, static_cast<std::size_t>(w) * h);
        s.deepestSize = PoolPtr<MInt32>::zeroed(mem, static_cast<std::size_t>(w) * h);
        if (!s.deepest || !s.deepestSize) return s.found;
    }
    // The integer division happens before the conversion. Example: a 240×320 image with width 20
    // gives m = 239 / 20 = 11.
    const double m = static_cast<double>((std::min(w, h) - 1) / cascade->width);
    bool stopped = false;
    if (mode == 0) {
        auto descend = [&](double f) {
            double top = 2.0;
            while (top * f <= m) top *= f;
            MInt32 rounds = 0;
            for (double sc = top; sc >= 2.0; sc /= f) ++rounds;
            MInt32 done = 0;
            for (double sc = top; sc >= 2.0 && !s.memoryFailed; sc /= f) {
                s.run_scale(sc);
                ++done;
                // The callback fires at most once, after two thirds of the rounds. With a single
                // round, 2/3 truncates to 0 and it never fires. A non-zero return stops the
                // search.
                if (done == (2 * rounds) / 3 && progress.callback != nullptr &&
                    progress.callback(progress.total / 4, 0, progress.param) != 0) {
                    stopped = true;
                    return;
                }
            }
        };
        descend(factor);
        // A search with no hits is repeated with the finer factor 1.1.
        if (!stopped && s.found->total == 0) descend(1.1);
    } else {
        auto ascend = [&](double start, double f) {
            // Scales grow from start up to m. A memory failure ends the loop early.
            for (double sc = start; sc <= m && !s.memoryFailed; sc *= f) s.run_scale(sc);
        };
        ascend(mode == 1 ? 1.5 : 1.0, factor);
        if (mode == 1 && s.found->total == 0) ascend(1.5, 1.1);
    }
    // When nothing passed, every position that reached the deepest failure stage becomes a
    // candidate, with score 0 and the window size recorded there.
    if (s.found->total == 0 && s.tracks() && !stopped) {
        MInt32 deepest = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) deepest = std::min(deepest, s.deepest[i]);
        if (deepest < 0) {
            for (MInt32 y = 0; y < h; ++y) {
                for (MInt32 x = 0; x < w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    if (s.deepest[i] != deepest) continue;
                    Candidate cand{0, x, y, s.deepestSize[i] >> 16, s.deepestSize[i] & 0xFFFF, 0};
                    if (afSeqPush(s.found, &cand, mem) == nullptr) break;
                }
            }
        }
    }
    if (completed != nullptr && !stopped) *completed = 1;
    AfSeq* grouped = group_candidates(mem, s.found, storage);
    // Mode 0 returns the grouped boxes; every other mode also merges nearby groups.
    if (grouped == nullptr || mode == 0) return grouped;
    return merge_boxes(mem, grouped, storage);
}

MInt32 DetectObject(MHandle mem, const AfImage* gray, const AfImage* mask, HaarCascade* cascade,
                    MRECT boxes[2], MInt32 mode, MInt64 scores[2], const Progress& progress) {
    // Mode 1 uses 1.5, modes 2 to 4 use 1.3, and mode 0 and modes above 4 use 1.2.
    const double factor = mode == 1 ? 1.5 : (mode >= 2 && mode <= 4) ? 1.3 : 1.2;
    AfMemStorage* storage = afCreateMemStorage(0, mem);
    if (storage == nullptr) return 0;
    MInt32 completed = 0;
    AfSeq* seq = amfb_afHaarDetectObjects(mem, gray, mask, cascade, storage, factor, mode,
                                          &completed, progress);
    MInt32 count = 0;
    if (seq != nullptr && seq->total > 0) {
        const Candidate* best[2] = {nullptr, nullptr};
        for (MInt32 i = 0; i < seq->total; ++i) {
            const auto* c = static_cast<const Candidate*>(afGetSeqElem(seq, i));
            if (mode == 0) {
                // Mode 0 keeps the highest score; on ties the first candidate wins.
                if (best[0] == nullptr || c->score > best[0]->score) best[0] = c;
            } else if (best[0] == nullptr || c->neighbours > best[0]->neighbours) {
                best[1] = best[0];
                best[0] = c;
            } else if (best[1] == nullptr || c->neighbours > best[1]->neighbours) {
                best[1] = c;
            }
        }
        const MInt32 keep = mode == 0 ? 1 : 2;
        for (MInt32 k = 0; k < keep && best[k] != nullptr; ++k) {
            // The boxes are copied out before the storage holding the sequence is released below.
            boxes[k] = MRECT{best[k]->x, best[k]->y, best[k]->x + best[k]->width,
                             best[k]->y + best[k]->height};
            if (scores != nullptr) scores[k] = best[k]->score;
            ++count;
        }
    }
    afReleaseMemStorage(&storage, mem);
    // The count is negated whenever the search did not report completion, whether it was stopped
    // by the callback or hit an allocation failure. A count of 0 reads the same either way.
    return completed ? count : -count;
}

}  // namespace lumelle::amfb
