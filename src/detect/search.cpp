// Detection driver and candidate search: scale levels, orientation passes, sparse-cascade sweeps,
// grouping, association, verification with the look-up-table cascades, and the final gathering.
#include "detect/engine.h"

#include "detect/base/partition.h"
#include "detect/enhance.h"
#include "detect/integral.h"
#include "detect/zoom.h"
#include "platform/pool_ptr.h"
#include "platform/work_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace lumelle::detect {

namespace {

// ---- small helpers --------------------------------------------------------------------------

MInt32 pass_of(MInt32 code) { return (code + 1) >> 5; }

Candidate* at(const AfSeq* seq, MInt32 i) { return static_cast<Candidate*>(afGetSeqElem(seq, i)); }

bool push(Engine& e, AfSeq* seq, const Candidate& c) { return afSeqPush(seq, &c, e.mem) != nullptr; }

// Moves the elements of `from` that satisfy `keep` to the back of `to` (when `to` is non-null) and
// leaves the others in `from`, both in their order. Elements that cannot be appended stay.
template <typename Pred>
void move_if(Engine& e, AfSeq* from, AfSeq* to, Pred keep) {
    const MInt32 n = from->total;
    if (n == 0) return;
    PoolPtr<Candidate> tmp(e.mem, static_cast<std::size_t>(n));
    if (!tmp) return;
    afSeqPopMulti(from, tmp.get(), n, 0);
    for (MInt32 i = 0; i < n; ++i) {
        if (keep(tmp[i]) && to != nullptr && push(e, to, tmp[i])) continue;
        push(e, from, tmp[i]);
    }
}

void append_all(Engine& e, AfSeq* from, AfSeq* to) {
    for (MInt32 i = 0; i < from->total; ++i) {
        if (!push(e, to, *at(from, i))) return;
    }
}

bool similar(const Candidate& a, const Candidate& b) { return afSimilarFaceWindows(a.x, a.y, a.w, b.x, b.y, b.w); }

MInt32 similar_cb(const MVoid* a, const MVoid* b, MVoid*) {
    return similar(*static_cast<const Candidate*>(a), *static_cast<const Candidate*>(b));
}

// ---- faces in the result area ---------------------------------------------------------------

// Clears the colour mask under a new face: no later position there is collected.
void clear_mask(Engine& e, MInt32 x, MInt32 y, MInt32 w) {
    const MInt32 x0 = std::max(x / 2, 0), y0 = std::max(y / 2, 0);
    const MInt32 x1 = std::min(x / 2 + w / 2, e.mask.width);
    const MInt32 y1 = std::min(y / 2 + w / 2 - 1, e.mask.height);
    ++e.maskGeneration;
    for (MInt32 r = y0; r < y1; ++r) {
        if (x1 > x0) std::memset(e.mask.row(r) + x0, 0, static_cast<std::size_t>(x1 - x0));
    }
}

bool append_face(Engine& e, const MRECT& r, MInt32 code, MInt32 score) {
    ResultArea& res = e.result;
    if (res.count >= res.capacity) return false;  // the area is full: the face is refused
    res.rects[res.count] = r;
    res.codes[res.count] = code;
    res.scores[res.count] = score;
    ++res.count;
    return true;
}

void remove_face(Engine& e, MInt32 j) {
    ResultArea& res = e.result;
    for (MInt32 k = j; k + 1 < res.count; ++k) {
        res.rects[k] = res.rects[k + 1];
        res.codes[k] = res.codes[k + 1];
        res.scores[k] = res.scores[k + 1];
    }
    --res.count;
}

// A square candidate becomes a face: it replaces every overlapping face of lower score, or, when
// no face overlaps, is appended with the colour mask cleared under it.
void add_or_replace(Engine& e, MInt32 x, MInt32 y, MInt32 w, MInt32 code, MInt32 score) {
    if (w < 1) return;  // grown against two borders to nothing: not a face
    bool overlapped = false;
    ResultArea& res = e.result;
    for (MInt32 i = 0; i < res.count; ++i) {
        const MRECT& f = res.rects[i];
        if (isOverlappedRect(x, y, x + w, y + w, f.left, f.top, f.right, f.bottom) > 1) {
            overlapped = true;
            if (res.scores[i] < score) {
                res.rects[i] = {x, y, x + w, y + w};
                res.codes[i] = code;
                res.scores[i] = score;
            }
        }
    }
    if (!overlapped && append_face(e, {x, y, x + w - 1, y + w - 1}, code, score)) clear_mask(e, x, y, w);
}

// Grows a candidate square by `factor` about its centre, kept inside the zoomed image.
Candidate ResizeRectangleAfrect(const Candidate& c, float factor, MInt32 W, MInt32 H) {
    const MInt32 half = (c.w + 1) >> 1;
    MInt32 nw = static_cast<MInt32>(static_cast<float>(c.w) * factor);
    MInt32 nh = static_cast<MInt32>(factor * static_cast<float>(half) + 0.5f);
    MInt32 nx = c.x + half - nh;
    if (nx < 0) {
        nw += 2 * nx;
        nh = c.x + half;
        nx = 0;
    }
    MInt32 ny = c.y + ((c.h + 1) >> 1) - nh;
    if (ny < 0) {
        nx -= ny;
        nw += 2 * ny;
        ny = 0;
    }
    if (nx + nw > W - 1) nw = W - 1 - nx;
    if (ny + nw > H - 1) nw = H - 1 - ny;
    return {c.score, c.code, nx, ny, nw, nw, c.n};
}

// Centre inside a face extended towards the chin of the pass (and 4 pixels to the left).
bool inside_face_for_pass(const MRECT& f, MInt32 pass, MInt32 cx, MInt32 cy, MInt32 leftMargin) {
    MInt32 l = f.left, r = f.right, b = f.bottom;
    const MInt32 ext = (f.right - f.left + 1) / 20;
    if (pass == 1) b += ext;
    else if (pass == 2) r += ext;
    else l += ext;
    return l - leftMargin <= cx && cx <= r && f.top <= cy && cy <= b;
}

// ---- positions ------------------------------------------------------------------------------

struct Band {
    MInt32 x0, x1, y0, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

Band band_of(MInt32 Wl, MInt32 Hl) {
    if (Hl < Wl && Wl >= 90) {
        return {0, Wl - 20, std::max((5 * Hl + 50) / 100 - 9, 0), std::min((85 * Hl + 50) / 100 - 9, Hl - 20)};
    }
    if (Hl >= Wl && Hl >= 90) {
        return {std::max((5 * Wl + 50) / 100 - 9, 0), std::min((85 * Wl + 50) / 100 - 10, Wl - 20), 0, Hl - 20};
    }
    return {0, Wl - 20, 0, Hl - 20};
}

MInt32 step_of(MInt32 q) { return q * 10 > 31744 ? 1024 : 1536; }  // q above 3174.4

// Window positions of the band whose centre the colour mask allows (value exactly 1).
MInt32 GetFaceCandidatesomni(Engine& e, SparseWindow* out, const Band& b, MInt32 step) {
    const MInt32 q = e.levelQ;
    MInt32 n = 0;
    for (MInt32 y = b.y0 << 10; y <= b.y1 << 10; y += step) {
        const MInt32 yi = (y + 512) >> 10;
        const MInt32 mr = ((yi + 10) * q) >> 11;
        if (mr >= e.mask.height) break;
        const MUInt8* m = e.mask.row(mr);
        for (MInt32 x = b.x0 << 10; x <= b.x1 << 10; x += step) {
            const MInt32 xi = (x + 512) >> 10;
            const MInt32 mc = ((10 * q) >> 11) + ((xi * q) >> 11);
            if (mc >= e.mask.width || m[mc] != 1) continue;
            if (n == e.positionCap) return n;  // the array is full: the rest of the band is not searched
            out[n++] = {(yi << 10) + xi, 0};
        }
    }
    return n;
}

// ---- sparse sweeps --------------------------------------------------------------------------

struct Area {
    MInt32 x, y, w, h;
};

// Faces of the result area in pixels of the current level.
std::vector<Area> convetSeqtoDetectScale(const Engine& e) {
    const MInt32 factor = static_cast<MInt32>(1024.0f / static_cast<float>(e.scale));
    std::vector<Area> out;
    out.reserve(static_cast<std::size_t>(std::max(e.result.count, 0)));
    for (MInt32 i = 0; i < e.result.count; ++i) {
        const MRECT& f = e.result.rects[i];
        out.push_back({std::max((f.left * factor) >> 10, 0), std::max((f.top * factor) >> 10, 0),
                       ((f.right - f.left + 1) * factor) >> 10, ((f.bottom - f.top + 1) * factor) >> 10});
    }
    return out;
}

bool sameAreas(const std::vector<Area>& a, const std::vector<Area>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Area& p, const Area& q) {
               return p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h;
           });
}

bool isInVeryfiedArea(const std::vector<Area>& areas, MInt32 packed, MInt32 size) {
    const MInt32 cx = (packed & 0x3FF) + size / 2, cy = (packed >> 10) + size / 2;
    for (const Area& a : areas) {
        if (a.x < cx && cx < a.x + a.w && a.y < cy && cy < a.y + a.h) return true;
    }
    return false;
}

// Inverse deviation of one window (for the neighbour tests of a hit).
SparseWindow window_at(const Engine& e, MInt32 xi, MInt32 yi) {
    SparseWindow w{(yi << 10) + xi, 0};
    fpaf_ComputeSparseInvVar_32shift(e.sparse[0], kLevelCount - 1, &w, 1);
    return w;
}

void GreedySearchFaceCandidate(Engine& e, const SparseCascade* c, const SparseWindow& pos, AfSeq* list,
                               MInt32 score, MInt32 view, MInt32 pass, MInt32 nextKept) {
    const MInt32 q = e.levelQ;
    const MInt32 xi = pos.packed & 0x3FF, yi = pos.packed >> 10;
    const MInt32 code = pass * 32 + view;
    const MInt32 size = (20 * q + 512) >> 10;
    if (!push(e, list, {score, code, (xi * q + 512) >> 10, (yi * q + 512) >> 10, size, size, 1})) return;
    if (pass != 1 || view == 9 || view == 10) return;
    if (nextKept == pos.packed + 1) return;  // the right neighbour is tested in its own turn
    // A single hit asks a neighbour for support: one pixel right, else one row down.
    const MInt32 cand[2][2] = {{xi + 1, yi}, {xi, yi + 1}};
    for (const auto& p : cand) {
        if (p[0] > e.levelW - 20 || p[1] > e.levelH - 20) continue;
        const SparseWindow w = window_at(e, p[0], p[1]);
        MInt32 s = 0;
        if (runSparseClassifier_32shift(c, w, pass, &s, 0, c->stageCount) > 0) {
            push(e, list, {score, code, (p[0] * q + 512) >> 10, (p[1] * q + 512) >> 10, size, size, 1});
            return;
        }
    }
}

void ReduceSearchSpace(Engine& e, AfSeq* list, AfSeq* passList, MInt32 minNeighbours);

// A window that passed every stage of a cascade, its score, and the packed position of the
// window kept after it by the first sweep (-1 for the last).
struct SweepHit {
    SparseWindow window;
    MInt32 score;
    MInt32 next;
};

// The two sweeps of one cascade over the level's positions outside `areas`, into `hits` in
// position order. Reads the engine's planes and tables only; `kept` has room for `count`.
void sweep_cascade(const SparseCascade* c, const SparseWindow* positions, MInt32 pass, MInt32 count, MInt32 skip,
                   const std::vector<Area>& areas, SparseWindow* kept, std::vector<SweepHit>& hits) {
    hits.clear();
    // A cascade with a stage that no window passes yields no hit: its sweeps are skipped.
    if (count == 0 || c->impossibleStage < c->stageCount) return;
    // First sweep: the first two stages only, over the positions outside the faces already found;
    // a position right after a rejected one is skipped.
    constexpr MInt32 kBatch = 512;
    MInt32 keptCount = 0;
    SparseSweep sweep;
    SparseWindow open[kBatch];
    for (MInt32 i = 0; i < count;) {
        MInt32 n = 0;
        for (; i < count && n < kBatch; ++i) {
            if (!isInVeryfiedArea(areas, positions[i].packed, 20)) open[n++] = positions[i];
        }
        keptCount += runSparseFirstSweep_32shift(c, open, n, pass, 2, skip, &sweep, kept + keptCount);
    }
    // Second sweep: the remaining stages, a batch of kept windows at a time (stage by stage within
    // the batch); hits are taken in position order as they were kept.
    MInt32 result[kBatch], score[kBatch];
    for (MInt32 at = 0; at < keptCount; at += kBatch) {
        const MInt32 n = std::min(kBatch, keptCount - at);
        runSparseClassifierBatch_32shift(c, kept + at, n, pass, 2, c->stageCount, result, score);
        for (MInt32 j = 0; j < n; ++j) {
            if (result[j] <= 0) continue;
            const MInt32 i = at + j;
            hits.push_back({kept[i], score[j], i + 1 < keptCount ? kept[i + 1].packed : -1});
        }
    }
}

// The hits of one cascade's sweeps become candidates of `list`.
void take_hits(Engine& e, const SparseCascade* c, const std::vector<SweepHit>& hits, AfSeq* list, MInt32 view,
               MInt32 pass) {
    for (const SweepHit& h : hits) GreedySearchFaceCandidate(e, c, h.window, list, h.score, view, pass, h.next);
}

// Where a search's position list may be cut for helper threads: runs of whole rows. A first
// sweep's skip rule and a hit's right neighbour never reach from one row to the next, so the
// sweeps of the runs, put one after another, are the sweep of the whole list.
std::vector<MInt32> row_cuts(const SparseWindow* positions, MInt32 count, MInt32 pieces) {
    std::vector<MInt32> cuts{0};
    const MInt32 target = std::max<MInt32>(count / std::max(pieces, 1), 1);
    for (MInt32 at = target; at < count; at += target) {
        MInt32 cut = std::max(at, cuts.back() + 1);
        while (cut < count && (positions[cut].packed >> 10) == (positions[cut - 1].packed >> 10)) ++cut;
        if (cut >= count) break;
        cuts.push_back(cut);
        at = cut;
    }
    cuts.push_back(count);
    return cuts;
}

// One search of the level's positions with the cascades of `views` ({cascade, view} pairs), each
// cascade's hits grouped before the next cascade's are taken. With helper threads the sweeps of
// every cascade run at once, each over runs of rows, against the faces found before the search;
// a cascade whose sweep a face found by an earlier cascade's grouping would have changed is swept
// again, so the hits are those of running the cascades one after another.
void search_views(Engine& e, const std::vector<std::pair<MInt32, MInt32>>& views, MInt32 count, MInt32 skip) {
    const MInt32 pass = e.pass;
    std::vector<SweepHit> hits;
    const int threads = work_pool::Threads();
    constexpr MInt32 kLeastPerPiece = 2048;  // below this a piece costs more to hand out than to run
    if (threads <= 1 || count < 2 * kLeastPerPiece) {
        for (const auto& [cascade, view] : views) {
            sweep_cascade(e.sparse[cascade], e.positions, pass, count, skip, convetSeqtoDetectScale(e), e.kept, hits);
            take_hits(e, e.sparse[cascade], hits, e.lists.view[view], view, pass);
            ReduceSearchSpace(e, e.lists.view[view], e.lists.pass, 1);
        }
        return;
    }
    const std::vector<Area> before = convetSeqtoDetectScale(e);
    const std::vector<MInt32> cuts = row_cuts(e.positions, count, std::min<MInt32>(4 * threads, count / kLeastPerPiece));
    const std::size_t pieces = cuts.size() - 1;
    std::vector<std::vector<SweepHit>> found(views.size() * pieces);
    work_pool::ForEach(static_cast<int>(found.size()), [&](int part) {
        const std::size_t k = std::size_t(part) / pieces, piece = std::size_t(part) % pieces;
        const MInt32 from = cuts[piece], n = cuts[piece + 1] - from;
        // Each thread keeps its own room for the kept windows from search to search.
        thread_local std::vector<SparseWindow> kept;
        if (kept.size() < static_cast<std::size_t>(n)) kept.resize(static_cast<std::size_t>(n));
        sweep_cascade(e.sparse[views[k].first], e.positions + from, pass, n, skip, before, kept.data(),
                      found[std::size_t(part)]);
    });
    for (std::size_t k = 0; k < views.size(); ++k) {
        const auto [cascade, view] = views[k];
        const std::vector<Area> now = convetSeqtoDetectScale(e);
        if (sameAreas(now, before)) {
            for (std::size_t piece = 0; piece < pieces; ++piece)
                take_hits(e, e.sparse[cascade], found[k * pieces + piece], e.lists.view[view], view, pass);
        } else {
            sweep_cascade(e.sparse[cascade], e.positions, pass, count, skip, now, e.kept, hits);
            take_hits(e, e.sparse[cascade], hits, e.lists.view[view], view, pass);
        }
        ReduceSearchSpace(e, e.lists.view[view], e.lists.pass, 1);
    }
}

void ReduceSearchSpace(Engine& e, AfSeq* list, AfSeq* passList, MInt32 minNeighbours) {
    const MInt32 pass = e.pass;
    if (list->total == 0) return;
    AfSeq* work = e.lists.scratch;
    afClearSeq(work);
    const MInt32 lo = pass * 32 - 1, hi = pass * 32 + 30;
    move_if(e, list, work, [&](const Candidate& c) { return c.code >= lo && c.code <= hi; });
    const MInt32 n = work->total;
    if (n == 0) return;
    // The labels live in a child storage whose blocks go back to the detection's storage after
    // this grouping, so repeated groupings reuse the same memory.
    AfMemStorage* labelStore = afCreateChildMemStorage(e.storage, e.mem);
    AfSeq* labels = nullptr;
    const MInt32 classes =
        labelStore != nullptr ? afPartitionSeq(e.mem, work, labelStore, &labels, similar_cb, nullptr, 0) : 0;
    struct Release {
        AfMemStorage** s;
        MHandle mem;
        ~Release() { afReleaseMemStorage(s, mem); }
    } release{&labelStore, e.mem};
    if (classes <= 0 || labels == nullptr) {
        append_all(e, work, list);
        afClearSeq(work);
        return;
    }
    struct Acc {
        MInt64 sx, sy, sw;
        MInt32 c, sumN, best, code;
        bool frontal;
    };
    PoolPtr<Acc> acc = PoolPtr<Acc>::zeroed(e.mem, static_cast<std::size_t>(classes));
    if (!acc) {
        append_all(e, work, list);
        afClearSeq(work);
        return;
    }
    for (MInt32 k = 0; k < classes; ++k) acc[k].best = INT32_MIN;
    for (MInt32 i = 0; i < n; ++i) {
        const Candidate& c = *at(work, i);
        const MInt32 k = *static_cast<MInt32*>(afGetSeqElem(labels, i));
        if (k < 0 || k >= classes) continue;
        Acc& a = acc[k];
        a.sx += c.x;
        a.sy += c.y;
        a.sw += c.w;
        a.c += 1;
        a.sumN += c.n;
        if (c.code == pass * 32) a.frontal = true;
        if (c.score > a.best) {
            a.best = c.score;
            a.code = c.code;
        }
    }
    const MInt32 W = e.W, H = e.H;
    for (MInt32 k = 0; k < classes; ++k) {
        const Acc& a = acc[k];
        if (a.c == 0) continue;
        const MInt32 code = a.frontal ? pass * 32 - 1 : a.code;
        const MInt32 x = static_cast<MInt32>((a.c + 2 * a.sx) / (2 * a.c));
        const MInt32 y = static_cast<MInt32>((a.c + 2 * a.sy) / (2 * a.c));
        const MInt32 w = static_cast<MInt32>((a.c + 2 * a.sw) / (2 * a.c));
        const MInt32 N = a.sumN;
        if (N <= minNeighbours) {
            push(e, list, {a.best, code, x, y, w, w, N});
            continue;
        }
        const MInt32 v = code - pass * 32;
        const MInt32 threshold = e.finalStage ? 5 : ((v >= 12 && v <= 15) || (v >= 22 && v <= 25)) ? 4 : 3;
        if (N > threshold && v != 9 && v != 10) {
            Candidate c{a.best, code, x, y, w, w, N};
            if (v < 11 || (v >= 16 && v <= 20)) c = ResizeRectangleAfrect(c, 1.1f, W, H);
            add_or_replace(e, c.x, c.y, c.w, code, a.best);
        } else {
            push(e, passList, {a.best, code, x, y, w, w, N});
        }
    }
    afClearSeq(work);
}

// ---- verification ---------------------------------------------------------------------------

struct ViewInfo {
    MInt32 lut;    // LUT cascade index
    MInt32 ratio;  // face width over patch scale
    MInt32 base;   // view as in the main search (0..15)
};

ViewInfo view_info(MInt32 v) {
    if (v >= 16) v = v <= 20 ? v - 16 : v - 10;
    if (v < 0) v = 0;
    static constexpr MInt32 kLut[16] = {kLutFrontal,    kLutYaw60,          kLutYawn60,     kLutRoll30,
                                        kLutRolln30,    kLutYawRoll30,      kLutYawRoll30Mirror,
                                        kLutYawRolln30, kLutYawRolln30Mirror, kLutYaw90,    kLutYaw90Mirror,
                                        kLutFrontal,    kLutYaw60,          kLutYawn60,     kLutRoll30,
                                        kLutRolln30};
    return {kLut[v], v <= 10 ? 29 : v == 11 ? 33 : 32, v};
}

// Step (Q10) of the confirmation scan by cascade, pass and level.
MInt32 confirm_step(MInt32 v, bool big, MInt32 pass, MInt32 level) {
    const bool upright = pass == 1;
    switch (v) {
    case 0:
    case 11:
        return upright ? 1536 : (level >= 3 ? 2560 : 2048);
    case 1:
    case 2:
    case 12:
    case 13:
        return upright ? (level <= 2 ? 1536 : 2048) : (level >= 3 ? 2560 : 2048);
    case 3:
    case 4:
    case 14:
    case 15:
        if (big) return level >= 2 ? 2560 : 2048;
        return upright ? (level <= 2 ? 1536 : 2048) : 2560;
    case 5:
    case 6:
        return upright ? (level <= 1 ? 1536 : 2048) : (level >= 3 ? 2560 : 2048);
    case 7:
    case 8:
        return upright ? (level <= 1 ? 1536 : 2560) : (level >= 3 ? 2560 : 2048);
    default:  // 9, 10
        return upright ? 2560 : 3584;
    }
}

// Joins the newest hit of the list to an earlier similar one: 1 when it joins a hit not yet
// grouped (the candidate is confirmed), 0 otherwise.
MInt32 GroupSeqElement(Engine& e, AfSeq* hits) {
    const MInt32 n = hits->total;
    Candidate* last = at(hits, n - 1);
    for (MInt32 i = n - 2; i >= 0; --i) {
        Candidate* c = at(hits, i);
        if (!similar(*c, *last)) continue;
        if (c->h == -1) return 0;
        c->h = -1;
        last->h = -1;
        return 1;
    }
    last->h = e.labelCounter++;
    return 0;
}

MInt32 DetectFaceCandidateinRegion(Engine& e, LutCascade* c, const Candidate& cand, MInt32 v, bool big) {
    const MInt32 pass = e.pass;
    AfSeq* hits = e.lists.hits;
    afClearSeq(hits);
    e.labelCounter = 1;
    const bool yaw90 = v == 9 || v == 10;
    static constexpr MInt32 kOrder[5] = {2, 3, 1, 4, 0};
    MInt32 confirmed = 0;
    for (MInt32 oi = 0; oi < 5 && !confirmed; ++oi) {
        const MInt32 level = kOrder[oi];
        if (level >= c->levelCount) continue;
        if (yaw90 && level != 2) continue;
        const double f = c->levelScale[level];
        const MInt32 S = static_cast<MInt32>(20 * f + 0.5);
        MInt32 step = confirm_step(v, big, pass, level);
        if (cand.n == 1 && step < 2048) step = 2048;
        MInt32 from = 1, to = 49 - S;
        if (yaw90) {
            from = std::max(25 - S / 4 - S / 2 + 1, 0);
            to = 25 + S / 4 - S / 2;
        }
        if (to <= from) continue;
        afSetImagesForHaarClassifierCascade(c, f);
        struct Ctx {
            LutCascade* c;
            MInt32 pass, level;
        } ctx{c, pass, level};
        const WindowTest test = [](void* p, MInt32 x, MInt32 y, MInt32* score) {
            const Ctx& k = *static_cast<Ctx*>(p);
            return afRunLUTHaarClassifierCascade(k.c, x, y, k.pass, k.level, score);
        };
        const MInt32 r = confirm_level(e, v, S, from, to, step, test, &ctx);
        if (r < 0) {
            afClearSeq(hits);
            return 0;
        }
        confirmed = r;
    }
    afClearSeq(hits);
    return confirmed;
}

// Cuts the 50 × 50 patch around a candidate and builds its integral images.
void cut_patch(Engine& e, const Candidate& c, MInt32 ratio, bool enhancedImage) {
    float s = static_cast<float>(c.w) / static_cast<float>(ratio);
    if (s < 1.0f) s = 1.0f;
    for (MInt32 y = 0; y < kPatchSide; ++y) std::memset(e.patch.row(y), 0, kPatchSide);
    const Plane8 src = enhancedImage ? e.enhanced : e.gray;
    const MInt32* sum = enhancedImage ? e.enhancedSum : e.graySum;
    resize_area_rect(e.resizeTable, Plane8{src.data, e.W, e.H, src.pitch}, sum, e.sumPitch, e.patch, s,
                     (2 * c.x + c.w) >> 1, (2 * c.y + c.w) >> 1);
    integral32(e.patch, e.patchSum, kPatchSide + 1, e.patchSq, kPatchSide + 1);
}

void export_result(Engine& e, AFD_FACERES* out, bool floatZoom);

MInt32 verifyOutputRectangle(Engine& e) {
    AfSeq* list = e.lists.verify;
    const MInt32 pass = e.pass;
    for (MInt32 i = 0; i < list->total; ++i) {
        Candidate c = *at(list, i);
        const MInt32 v = c.code - pass * 32;
        const ViewInfo info = view_info(v);
        const bool enhancedImage = v >= 16 && e.enhance;
        const bool big = info.ratio != 29;
        // A view whose look-up-table cascade is off confirms nothing: its candidates fail at once.
        LutCascade* lut = e.lut[info.lut];
        if (lut != nullptr) cut_patch(e, c, info.ratio, enhancedImage);
        if (lut == nullptr || !DetectFaceCandidateinRegion(e, lut, c, info.base, big)) {
            if (info.ratio == 32) c.n = 1;
            push(e, e.lists.failed, c);
            if (e.callback != nullptr && e.callback(nullptr, e.callbackParam) != 0) break;
            continue;
        }
        if (!big && !e.finalStage) c = ResizeRectangleAfrect(c, 1.1f, e.W, e.H);
        add_or_replace(e, c.x, c.y, c.w, c.code, c.score);
    }
    return 0;
}

// ---- association ----------------------------------------------------------------------------

bool contained(const Candidate& i, const Candidate& j) {
    return 4LL * i.w * i.h < static_cast<MInt64>(j.w) * j.h && j.x < i.x && j.y < i.y && i.x + i.w < j.x + j.w &&
           i.y + i.h < j.y + j.h;
}

// Index of the candidate to take first under the output priority (the first wins ties).
MInt32 pick_by_priority(const Engine& e, const Candidate* c, const bool* taken, MInt32 n) {
    MInt32 best = -1;
    MInt64 bestKey = 0;
    for (MInt32 i = 0; i < n; ++i) {
        if (taken[i]) continue;
        MInt64 key;
        if (e.priority == 1) {
            const MInt32 cx = c[i].x + c[i].w / 2, cy = c[i].y + c[i].w / 2;
            key = -(static_cast<MInt64>(std::abs(cx - e.W / 2)) + std::abs(cy - e.H / 2));
        } else if (e.priority == 2) {
            key = c[i].w;
        } else {
            key = c[i].score;
        }
        if (best < 0 || key > bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

MInt32 DataAssociationandCallback(Engine& e) {
    AfSeq* passList = e.lists.pass;
    const MInt32 pass = e.pass;
    const MInt32 lo = pass * 32 - 1, hi = pass * 32 + 30;
    AfSeq* work = e.lists.scratch;
    afClearSeq(work);
    move_if(e, passList, work, [&](const Candidate& c) { return c.code >= lo && c.code <= hi; });
    const MInt32 n = work->total;
    if (n == 0) return 0;
    PoolPtr<Candidate> cand(e.mem, static_cast<std::size_t>(n));
    PoolPtr<bool> drop = PoolPtr<bool>::zeroed(e.mem, static_cast<std::size_t>(n));
    if (!cand || !drop) {
        append_all(e, work, passList);
        afClearSeq(work);
        return 0;
    }
    afSeqPopMulti(work, cand.get(), n, 0);
    MInt32 left = 0;
    for (MInt32 i = 0; i < n; ++i) {
        const MInt32 cx = cand[i].x + cand[i].w / 2, cy = cand[i].y + cand[i].h / 2;
        for (MInt32 f = 0; f < e.result.count && !drop[i]; ++f) {
            drop[i] = inside_face_for_pass(e.result.rects[f], pass, cx, cy, 4);
        }
        if (!drop[i]) ++left;
    }
    if (e.result.count >= e.maxFaces || left == 0) {
        for (MInt32 i = 0; i < n; ++i) {
            if (!drop[i]) push(e, passList, cand[i]);
        }
        return e.result.count >= e.maxFaces ? 1 : 0;
    }
    for (MInt32 i = 0; i < n; ++i) {
        for (MInt32 j = 0; j < n && !drop[i]; ++j) {
            if (j != i && !drop[j] && contained(cand[i], cand[j])) drop[i] = true;
        }
    }
    AfSeq* verify = e.lists.verify;
    for (;;) {
        const MInt32 k = pick_by_priority(e, cand.get(), drop.get(), n);
        if (k < 0) break;
        drop[k] = true;
        push(e, verify, cand[k]);
    }
    if (e.callback != nullptr && verify->total > 0) {
        export_result(e, &e.out, true);
        e.callback(&e.out, e.callbackParam);
    }
    return e.result.count >= e.maxFaces ? 1 : 0;
}

void associate_and_verify(Engine& e) {
    DataAssociationandCallback(e);
    verifyOutputRectangle(e);
    afClearSeq(e.lists.verify);
}

// ---- one level ------------------------------------------------------------------------------

// Sparse integral, squared sums and box means of the shift-0 plane (the level image or the
// enhanced level image copied there).
void build_sparse_images(Engine& e) {
    const MInt32 Wl = e.levelW, Hl = e.levelH;
    integral16(e.planes, e.planeStep, e.sparseSum, e.sumPitch, e.sparseSq, e.sumPitch, Wl, Hl);
    for (MInt32 s = 1; s <= 3; ++s) {
        const MInt32 b = 1 << s;
        if (Wl < b || Hl < b) break;
        const Plane8 dst{e.planes + static_cast<std::ptrdiff_t>(s) * e.planeBytes, Wl - b + 1, Hl - b + 1, e.planeStep};
        box_means(dst, e.sparseSum, e.sumPitch, s);
    }
}

void copy_to_plane0(Engine& e, const Plane8& src) {
    for (MInt32 y = 0; y < e.levelH; ++y) {
        std::memcpy(e.planes + static_cast<std::ptrdiff_t>(y) * e.planeStep, src.row(y), static_cast<std::size_t>(e.levelW));
    }
}

MInt32 collect(Engine& e, Band& band, MInt32& step) {
    band = band_of(e.levelW, e.levelH);
    if (band.empty()) return 0;
    step = step_of(e.levelQ);
    const MInt32 key[3] = {e.levelSerial, e.enhancedPlanesReady ? 1 : 0, e.maskGeneration};
    if (std::equal(key, key + 3, e.positionsKey)) return e.positionCount;
    const MInt32 n = GetFaceCandidatesomni(e, e.positions, band, step);
    for (SparseCascade* c : e.sparse) {
        if (c != nullptr) afSetImagesForSparseClassifierCascade(c, 1.0);
    }
    fpaf_ComputeSparseInvVar_32shift(e.sparse[0], kLevelCount - 1, e.positions, n);
    std::copy(key, key + 3, e.positionsKey);
    e.positionCount = n;
    return n;
}

void SearchLoopBasingonFeature1(Engine& e) {
    Band band{};
    MInt32 step = 0;
    const MInt32 n = collect(e, band, step);
    if (n == 0) return;
    std::vector<std::pair<MInt32, MInt32>> views;
    for (MInt32 v = 0; v < kSparseCount; ++v) {
        if (e.sparse[v] != nullptr) views.emplace_back(v, v);  // else the view is off
    }
    search_views(e, views, n, 2);
}

void enhanced_search(Engine& e) {
    if (band_of(e.levelW, e.levelH).empty()) return;
    // The enhanced level image has its own buffer and becomes the shift-0 plane, so every pass
    // searches the enhanced image and its own box means.
    if (!e.enhancedPlanesReady) {  // the same planes serve every pass of the level
        resize_area(e.resizeTable, e.enhanced, e.W, e.H, e.enhancedLevel, e.enhancedSum, e.sumPitch);
        copy_to_plane0(e, e.enhancedLevel);
        build_sparse_images(e);
        e.enhancedPlanesReady = true;
    }
    Band band{};
    MInt32 step = 0;
    const MInt32 n = collect(e, band, step);
    if (n == 0) return;
    static constexpr MInt32 kCascade[10] = {0, 1, 2, 3, 4, 11, 12, 13, 14, 15};
    std::vector<std::pair<MInt32, MInt32>> views;
    for (MInt32 i = 0; i < 10; ++i) {
        if (e.sparse[kCascade[i]] != nullptr) views.emplace_back(kCascade[i], 16 + i);  // else the view is off
    }
    search_views(e, views, n, (step >> 10) + 1);
}

// The pass whose search found the first face of the result area.
MInt32 first_face_pass(const Engine& e) { return std::clamp(pass_of(e.result.codes[0]), 1, 3); }

// Passes of one level for the orientation mode; `run` is the search of one pass.
template <typename Run>
void run_passes(Engine& e, Run run) {
    auto found = [&e] { return e.result.count > 0; };
    switch (e.orientMode) {
    case 3:
    case 4:
    case 5:
        e.pass = e.orientMode - 2;
        run();
        return;
    case 6:
        for (MInt32 i = 0; i < 3; ++i) {
            e.pass = 1;
            run();
            if (found()) return;
        }
        return;
    case 2:
        // From the first face on, one search per level with the pass that found that face. A face
        // confirmed after a level's passes is first seen here, at the next level.
        if (e.mode2Pass == 0 && found()) e.mode2Pass = first_face_pass(e);
        if (e.mode2Pass != 0) {
            e.pass = e.mode2Pass;
            run();
            return;
        }
        [[fallthrough]];
    default:
        for (MInt32 p = 1; p <= 3; ++p) {
            e.pass = p;
            run();
            if (found()) {
                if (e.orientMode == 2 && e.mode2Pass == 0) e.mode2Pass = first_face_pass(e);
                return;
            }
        }
    }
}

bool create_lists(Engine& e) {
    auto make = [&e](AfSeq*& s) {
        s = afCreateSeq(0, sizeof(AfSeq), sizeof(Candidate), e.storage, e.mem);
        return s != nullptr;
    };
    SearchLists& L = e.lists;
    bool ok = true;
    for (auto& v : L.view) ok = ok && make(v);
    for (auto& s : L.split) ok = ok && make(s);
    return ok && make(L.pass) && make(L.range) && make(L.verify) && make(L.failed) && make(L.general) &&
           make(L.scratch) && make(L.hits);
}

void clear_lists(Engine& e) {
    SearchLists& L = e.lists;
    for (auto* v : L.view) afClearSeq(v);
    for (auto* s : L.split) afClearSeq(s);
    for (AfSeq* s : {L.pass, L.range, L.verify, L.failed, L.general, L.scratch, L.hits}) afClearSeq(s);
}

// Final gathering: every candidate not yet a face is grouped again, stricter, pass by pass.
void final_stage(Engine& e) {
    SearchLists& L = e.lists;
    for (auto* v : L.view) append_all(e, v, L.general);
    append_all(e, L.pass, L.general);
    afClearSeq(L.pass);
    append_all(e, L.failed, L.general);
    afClearSeq(L.failed);
    e.finalStage = true;
    if (e.orientMode == 1 || (e.orientMode == 2 && e.mode2Pass == 0)) {
        const MInt32 before = e.result.count;
        move_if(e, L.general, L.split[0], [](const Candidate& c) { return c.code <= 62; });
        move_if(e, L.general, L.split[1], [](const Candidate& c) { return c.code >= 63 && c.code <= 94; });
        move_if(e, L.general, L.split[2], [](const Candidate& c) { return c.code >= 95; });
        for (MInt32 p = 1; p <= 3; ++p) {
            e.pass = p;
            ReduceSearchSpace(e, L.split[p - 1], L.pass, 0);
            associate_and_verify(e);
            if (e.result.count > before) {
                for (MInt32 r = p; r < 3; ++r) append_all(e, L.split[r], L.scratch);
                break;
            }
            append_all(e, L.pass, L.general);
            afClearSeq(L.pass);
            append_all(e, L.split[p - 1], L.general);
            afClearSeq(L.split[p - 1]);
        }
    } else {
        const MInt32 lo = e.pass * 32 - 1, hi = (e.pass + 1) * 32 - 1;
        move_if(e, L.general, L.range, [&](const Candidate& c) { return c.code >= lo && c.code <= hi; });
        ReduceSearchSpace(e, L.range, L.pass, 1);
        append_all(e, L.range, L.general);
        afClearSeq(L.range);
        associate_and_verify(e);
    }
}

// Candidates that never became faces, taken when strong enough on their own.
void leftover_selection(Engine& e) {
    SearchLists& L = e.lists;
    const MInt32 pass = e.pass;
    const MInt32 lo = pass * 32 - 1, hi = pass * 32 + 30;
    move_if(e, L.failed, L.general, [&](const Candidate& c) { return c.code >= lo && c.code <= hi; });
    // Merge overlapping faces, the higher score winning.
    ResultArea& res = e.result;
    for (bool merged = true; merged;) {
        merged = false;
        for (MInt32 i = 0; i < res.count && !merged; ++i) {
            for (MInt32 j = res.count - 1; j > i; --j) {
                const MRECT& a = res.rects[i];
                const MRECT& b = res.rects[j];
                if (isOverlappedRect(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom) > 1) {
                    if (res.scores[j] > res.scores[i]) {
                        res.rects[i] = res.rects[j];
                        res.codes[i] = res.codes[j];
                        res.scores[i] = res.scores[j];
                    }
                    remove_face(e, j);
                    merged = true;
                    break;
                }
            }
        }
    }
    const MInt32 n = L.general->total;
    if (n == 0 || res.count >= e.maxFaces) return;
    PoolPtr<Candidate> cand(e.mem, static_cast<std::size_t>(n));
    PoolPtr<bool> out = PoolPtr<bool>::zeroed(e.mem, static_cast<std::size_t>(n));
    if (!cand || !out) return;
    for (MInt32 i = 0; i < n; ++i) cand[i] = *at(L.general, i);
    // Candidates whose centre lies in a face are taken.
    for (MInt32 i = 0; i < n; ++i) {
        const MInt32 cx = cand[i].x + cand[i].w / 2, cy = cand[i].y + cand[i].w / 2;
        for (MInt32 f = 0; f < res.count && !out[i]; ++f) out[i] = inside_face_for_pass(res.rects[f], pass, cx, cy, 0);
    }
    // Containment among the candidates left, then eligibility on its own merits.
    PoolPtr<bool> insideOther = PoolPtr<bool>::zeroed(e.mem, static_cast<std::size_t>(n));
    if (!insideOther) return;
    for (MInt32 i = 0; i < n; ++i) {
        for (MInt32 j = 0; j < n && !out[i] && !insideOther[i]; ++j) {
            if (j != i && !out[j] && contained(cand[i], cand[j])) insideOther[i] = true;
        }
    }
    for (MInt32 i = 0; i < n; ++i) {
        out[i] = out[i] || insideOther[i];
        if (out[i]) continue;
        const MInt32 v = cand[i].code - pass_of(cand[i].code) * 32;
        const MInt32 s = cand[i].score;
        const bool eligible = cand[i].n >= 8 || s >= 111 || (s >= 101 && s <= 110 && v != 9 && v != 10);
        if (!eligible) out[i] = true;
    }
    while (res.count < e.maxFaces) {
        const MInt32 k = pick_by_priority(e, cand.get(), out.get(), n);
        if (k < 0) break;
        out[k] = true;
        const Candidate& c = cand[k];
        bool overlapped = false;
        for (MInt32 f = 0; f < res.count; ++f) {
            const MRECT& r = res.rects[f];
            if (isOverlappedRect(c.x, c.y, c.x + c.w, c.y + c.w, r.left, r.top, r.right, r.bottom) > 1) {
                overlapped = true;
                if (c.score > res.scores[f]) {
                    res.rects[f] = {c.x, c.y, c.x + c.w, c.y + c.w};
                    res.codes[f] = c.code;
                    res.scores[f] = c.score;
                }
                break;
            }
        }
        if (!overlapped) append_face(e, {c.x, c.y, c.x + c.w - 1, c.y + c.w - 1}, c.code, c.score);
    }
}

MInt32 fpaf_afHaarDetectObjects(Engine& e) {
    e.labelCounter = 1;
    if (!create_lists(e)) return AFD_ERR_MEMORY;
    ResultArea& res = e.result;
    bool full = false;
    for (double f = e.scale;; f *= 0.8333333333333334) {
        for (MInt32 i = 0; i < res.count; ++i) {
            const float w = static_cast<float>(res.rects[i].right - res.rects[i].left + 1);
            e.stopScale = std::max(e.stopScale, static_cast<double>(w * 0.25f * 0.05f));
        }
        if (f < e.stopScale) break;
        e.scale = f;
        e.levelW = static_cast<MInt32>(e.W / f);
        e.levelH = static_cast<MInt32>(e.H / f);
        e.levelQ = static_cast<MInt32>(1024 * f);
        if (e.levelW < 20 || e.levelH < 20) continue;
        e.level.width = e.levelW;
        e.level.height = e.levelH;
        e.enhancedLevel.width = e.levelW;
        e.enhancedLevel.height = e.levelH;
        resize_area(e.resizeTable, e.gray, e.W, e.H, e.level, e.graySum, e.sumPitch);
        copy_to_plane0(e, e.level);
        build_sparse_images(e);
        e.enhancedPlanesReady = false;
        ++e.levelSerial;
        run_passes(e, [&e] { SearchLoopBasingonFeature1(e); });
        if (e.enhance) run_passes(e, [&e] { enhanced_search(e); });
        associate_and_verify(e);
        if (res.count >= e.maxFaces) {
            full = true;
            break;
        }
    }
    if (!full) {
        final_stage(e);
        if (res.count < e.maxFaces) leftover_selection(e);
    }
    res.count = std::min(res.count, e.maxFaces);
    clear_lists(e);
    return AFD_OK;
}

// ---- result conversion ----------------------------------------------------------------------

struct Orientation {
    MInt32 code;
    bool grow;
};

Orientation orientation_of(MInt32 view) {
    switch (view) {
    case 31: case 32: case 33: case 34: case 41: case 42: case 48: case 49: case 50: return {1, true};
    case 35: case 38: case 39: case 51: return {5, true};
    case 36: case 37: case 40: case 52: return {12, true};
    case 43: case 44: case 45: case 53: case 54: case 55: return {1, false};
    case 46: case 56: return {5, false};
    case 47: case 57: return {12, false};
    case 63: case 64: case 65: case 66: case 73: case 74: case 80: case 81: case 82: return {2, true};
    case 67: case 70: case 71: case 83: return {7, true};
    case 68: case 69: case 72: case 84: return {6, true};
    case 75: case 76: case 77: case 85: case 86: case 87: return {2, false};
    case 78: case 88: return {7, false};
    case 79: case 89: return {6, false};
    case 95: case 96: case 97: case 98: case 105: case 106: case 112: case 113: case 114: return {3, true};
    case 99: case 102: case 103: case 115: return {11, true};
    case 100: case 101: case 104: case 116: return {10, true};
    case 107: case 108: case 109: case 117: case 118: case 119: return {3, false};
    case 110: case 120: return {11, false};
    case 111: case 121: return {10, false};
    default: return {4, true};
    }
}

// The result area as photo rectangles with orientation codes. The final output scales by the Q10
// zoom; the callback's by the float zoom.
void export_result(Engine& e, AFD_FACERES* out, bool floatZoom) {
    const MInt32 count = std::min(e.result.count, e.outLimit);
    const MInt32 s = static_cast<MInt32>(1024 * e.zoom);
    for (MInt32 i = 0; i < count; ++i) {
        MRECT r = e.result.rects[i];
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, e.W - 1);
        r.bottom = std::min(r.bottom, e.H - 1);
        const Orientation o = orientation_of(e.result.codes[i]);
        if (o.grow) r = ResizeRectangle(r.left, r.top, r.right, r.bottom, 1.1f, e.W, e.H);
        auto photo = [&](MInt32 c) {
            return floatZoom ? static_cast<MInt32>(static_cast<float>(c) * e.zoom)
                             : static_cast<MInt32>((static_cast<MInt64>(s) * c) >> 10);
        };
        out->rcFace[i] = {photo(r.left), photo(r.top), photo(r.right), photo(r.bottom)};
        out->lfaceOrient[i] = o.code;
    }
    out->nFace = count;
}

}  // namespace

MInt32 confirm_level(Engine& e, MInt32 v, MInt32 S, MInt32 from, MInt32 to, MInt32 step, WindowTest passes,
                     void* ctx) {
    const MInt32 pass = e.pass;
    AfSeq* hits = e.lists.hits;
    for (MInt32 yq = from << 10; ((yq + 512) >> 10) < to; yq += step) {
        const MInt32 y = (yq + 512) >> 10;
        for (MInt32 xq = from << 10; ((xq + 512) >> 10) < to; xq += step) {
            const MInt32 x = (xq + 512) >> 10;
            MInt32 score = 0;
            if (passes(ctx, x, y, &score) <= 0) continue;
            if (!push(e, hits, {score, pass * 32 + v, x, y, S, 0, 1})) return -1;
            if (GroupSeqElement(e, hits)) return 1;
            // A hit that joins none asks a neighbour the scan steps over for support.
            if (pass == 1 && step > 1024 && x + 1 < to && v <= 4) {
                MInt32 s2 = 0;
                if (passes(ctx, x + 1, y, &s2) > 0 || (y + 1 < to && passes(ctx, x, y + 1, &s2) > 0)) return 1;
            }
        }
    }
    return 0;
}

MInt32 isOverlappedRect(MInt32 l1, MInt32 t1, MInt32 r1, MInt32 b1, MInt32 l2, MInt32 t2, MInt32 r2, MInt32 b2) {
    const MInt64 a1 = static_cast<MInt64>(r1 - l1 + 1) * (b1 - t1 + 1);
    const MInt64 a2 = static_cast<MInt64>(r2 - l2 + 1) * (b2 - t2 + 1);
    if (a1 <= 0 || a2 <= 0) return 0;  // a degenerate rectangle overlaps nothing
    MInt32 value = std::max(a1, a2) / std::min(a1, a2) > 4 ? 1 : 0;
    const MInt32 l = std::max(l1, l2), r = std::min(r1, r2), t = std::max(t1, t2), b = std::min(b1, b2);
    if (l < r && t < b) {
        const MInt64 inter = static_cast<MInt64>(r - l + 1) * (b - t + 1);
        if (8 * inter > 5 * a1 || 8 * inter > 5 * a2) value += 2;
    }
    return value;
}

MRECT ResizeRectangle(MInt32 l, MInt32 t, MInt32 r, MInt32 b, float factor, MInt32 W, MInt32 H) {
    const MInt32 cx = (l + r + 1) >> 1, cy = (t + b + 1) >> 1;
    const MInt32 h = static_cast<MInt32>(static_cast<float>((r - l + 1) >> 1) * factor + 0.5f);
    MRECT o{cx - h, std::max(cy - h, 0), cx + h, std::min(cy + h, H - 1)};
    if (o.left < 0) {
        o.top += h - cx;
        o.left = 0;
    }
    if (o.right > W - 1) {
        o.bottom -= cx + h - W + 1;
        o.right = W - 1;
    }
    return o;
}

double first_level_scale(MInt32 W, MInt32 H) {
    const double m = static_cast<double>(std::min(W - 1, H - 1)) / 20.0;
    double f = 1.0;
    while (m > f) f *= 1.2;
    f /= 1.2;
    // A zoomed image of 21 pixels or less would start below 1.0, with a level image larger than
    // the work buffers: it starts at 1.0.
    return std::max(f, 1.0);
}

MRESULT AMFPAF_StillImageFaceDetection(MHandle hMemMgr, Engine* engine, const AFD_OFFSCREEN* image) {
    if (engine == nullptr || image == nullptr) return AFD_ERR_ARGUMENT;
    Engine& e = *engine;
    if (e.orientMode == 6) e.pass = 1;
    // Gray zoom and colour mask of the whole photo.
    const MUInt32 step = static_cast<MUInt32>(e.zoom * 65536.0f + 0.5f);
    e.gray.width = e.W;
    e.gray.height = e.H;
    e.enhanced.width = e.W;
    e.enhanced.height = e.H;
    for (MInt32 y = 0; y < e.mask.height; ++y) std::memset(e.mask.row(y), 1, static_cast<std::size_t>(e.mask.width));
    const MInt32 w = image->i32Width, h = image->i32Height;
    const MInt32 chromaStride = e.format == AFD_FMT_YUV_FULLCHROMA ? 2 : 1;
    zoom_bilinear(image->ppu8Plane[0], w, h, image->pi32Pitch[0], 1, e.gray, step);
    if (e.format != AFD_FMT_GRAY) {
        colour_mask(image->ppu8Plane[1], image->pi32Pitch[1], image->ppu8Plane[2], image->pi32Pitch[2], w / 2, h / 2,
                    chromaStride, e.mask, step);
    }
    // Only I420 photos get an enhanced copy; without one there is no enhanced search.
    e.enhance = e.enhance && e.format == AFD_FMT_I420;
    if (e.enhance && !DynamicRC(e.gray, e.enhanceScratch, e.enhanced, afSigmoid.data())) return AFD_ERR_MEMORY;
    integral32(e.gray, e.graySum, e.sumPitch);
    if (e.enhance) integral32(e.enhanced, e.enhancedSum, e.sumPitch);
    const MRESULT rc = fpaf_afHaarDetectObjects(e);
    export_result(e, &e.out, false);
    return rc;
}

}  // namespace lumelle::detect
