// Eye searchers: twelve points of one eye (or 24 of both) over a three-level model-frame pyramid.
#include "shape/gvs.h"

#include "shape/fixed_point.h"
#include "shape/gvs_searchers.h"
#include "shape/tables/gvs_tables.h"

#include <algorithm>
#include <array>
#include <span>

namespace gvs {

namespace {

// This is the side of the level-0 model-frame patch. Levels 1 and 2 are 100 and 50.
constexpr MInt32 kModelSide = 200;
constexpr MInt32 kWindow = 10;

constexpr auto GVS_PYR_PICKS_Eye1 = eyePicks(kGvsEyePoints);     // one eye: 12 + 6 + 4 = 22 pairs
constexpr auto GVS_PYR_PICKS_Eye = eyePicks(kGvsEyePairPoints);  // both: 24 + 12 + 8 = 44 pairs

// Both eye pairs share the default case.
MUInt8* picksOf(GVS_SEARCHPARAM& p, EyeKind kind) {
    switch (kind) {
    case EyeKind::Left: return p.leftEyePicks;
    case EyeKind::Right: return p.rightEyePicks;
    default: return p.eyePairPicks;
    }
}
// The const overload reuses the mutable one and only returns the pointer.
const MUInt8* picksOf(const GVS_SEARCHPARAM& p, EyeKind kind) { return picksOf(const_cast<GVS_SEARCHPARAM&>(p), kind); }

struct EyeTables {
    WeakTables weaks;
    const MUInt8* bins;
    ModelTables model;
};

}  // namespace

EyeSearcher::~EyeSearcher() = default;

// Single eyes read their weak bins from blob, so they need it. The pair uses a built-in bin table.
// first is the index in the caller's point array where this searcher's points start.
EyeSearcher* makeEyeSearcher(MHandle mem, EyeKind kind, const MUInt8* blob) {
    if (kind != EyeKind::Pair && blob == nullptr) return nullptr;
    EyeSearcher* s = poolNew<EyeSearcher>(mem);
    if (s == nullptr) return nullptr;
    s->mem = mem;
    s->kind = kind;
    s->first = kind == EyeKind::Right ? 51 : 39;
    s->pointCount = kind == EyeKind::Pair ? kGvsEyePairPoints : kGvsEyePoints;
    const MInt32 n = s->pointCount;
    const auto& picks = kind == EyeKind::Pair ? GVS_PYR_PICKS_Eye : GVS_PYR_PICKS_Eye1;

    EyeTables t{};
    switch (kind) {
    case EyeKind::Left:
        t = {{gvs_pyr_hfeatures_LeftEye, gvs_lut_range_LeftEye}, blob + kGvsSectionLeftEye.offset,
             {gMeanShapeXY_LeftEye, gEignValues_LeftEye, gEignVectors_LeftEye}};
        break;
    case EyeKind::Right:
        t = {{gvs_pyr_hfeatures_RightEye, gvs_lut_range_RightEye}, blob + kGvsSectionRightEye.offset,
             {gMeanShapeXY_RightEye, gEignValues_RightEye, gEignVectors_RightEye}};
        break;
    case EyeKind::Pair:
        t = {{gvs_pyr_hfeatures_Eye, gvs_lut_range_Eye}, gvs_wbins_Eye,
             {gMeanShapeXY_Eye, gEignValues_Eye, gEignVectors_Eye}};
        break;
    }

    // Picked pairs in level-major order share one block.
    MInt32 pairIndex[kGvsLevels * kGvsEyePairPoints];
    MInt32 counts[kGvsLevels * kGvsEyePairPoints];
    MInt32 pairs = 0;
    // pairIndex maps each (level, point) slot to its list, or to -1 when the slot is not picked.
    // Every picked slot gets kGvsWeaksPerPoint weaks, so the tables are read in level-major pick
    // order.
    for (MInt32 i = 0; i < kGvsLevels * n; ++i) {
        pairIndex[i] = picks[i] ? pairs : -1;
        if (picks[i]) counts[pairs++] = kGvsWeaksPerPoint;
    }
    LutListRT* lists[kGvsLevels * kGvsEyePairPoints] = {};
    bool ok = makeLists(mem, std::span<const MInt32>(counts, static_cast<std::size_t>(pairs)), kWindow, kWindow, t.weaks, t.bins, &s->lists, lists) &&
              makeLevels(mem, kModelSide, kGvsLevels, &s->levelBlock, s->levels);
    // Classifiers are filled only when both blocks exist, and unpicked slots stay null.
    if (ok)
        for (MInt32 i = 0; i < kGvsLevels * n; ++i) s->classifiers[i] = pairIndex[i] >= 0 ? lists[pairIndex[i]] : nullptr;

    if (kind == EyeKind::Pair) {
        // Three models one after the other; limits 1.2·√λ for the first, 1.0·√λ for the others.
        const MFloat* mean = gMeanShapeXY_Eye;
        const MFloat* values = gEignValues_Eye;
        const MFloat* vectors = gEignVectors_Eye;
        // The three models sit one after another in the tables. Each step advances by dim means,
        // modes values and dim·modes vector entries. The search uses only models[0].
        for (int m = 0; m < 3 && ok; ++m) {
            const int dim = shape_model_dim_Eye[m], modes = shape_model_eignnum_Eye[m];
            ok = makeModel(mem, dim / 2, modes, {mean, values, vectors}, m == 0 ? 1.2f : 1.0f, &s->models[m]);
            mean += dim;
            values += modes;
            vectors += dim * modes;
        }
    } else {
        ok = ok && makeModel(mem, n, kGvsEyeModes, t.model, 1.5f, &s->models[0]);
    }
    ok = ok && s->current.make(mem, n) && s->aligned.make(mem, n) && s->reference.make(mem, kGvsLevels, n);
    // A failure at any step deletes the partly built searcher and returns null.
    if (!ok) {
        poolDelete(mem, s);
        return nullptr;
    }
    // The level-L reference is the mean shape scaled by 1/2^L. For example, level 2 is at a
    // quarter scale, matching its 50-pixel patch.
    for (MInt32 L = 0; L < kGvsLevels; ++L)
        scaleShape2D(s->models[0].model->mean, &s->reference.set->shapes[L], 1.0f / static_cast<MFloat>(1 << L));
    // The defaults search from level 2 down to 0 with radius 10, and keep 22 modes for the pair or
    // 12 for one eye.
    s->settings = GVS_SEARCHPARAM{};
    s->settings.runShapeModel = 1;
    s->settings.firstLevel = 2;
    s->settings.lastLevel = 0;
    s->settings.searchRadius = 10;
    s->settings.modeCount = kind == EyeKind::Pair ? 22 : 12;
    std::copy_n(picks.begin(), kGvsLevels * n, picksOf(s->settings, kind));
    return s;
}

// The search goes coarse to fine. At each level it aligns the current shape to that level's
// reference, warps the zoomed crop into the patch, moves each picked point to its best window,
// maps the points back, and constrains the shape with model 0 when runShapeModel is set.
void searchEyeLevels(EyeSearcher& s, MHandle mem, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings) {
    const MInt32 n = s.pointCount;
    const MUInt8* picks = picksOf(settings, s.kind);
    // With the default radius 10, h is 5, so window corners run from cx-10 to cx and window
    // centres stay within ±5 of the point.
    const MInt32 h = settings.searchRadius >> 1;
    Shape2D* current = s.current.shape;
    Shape2D* aligned = s.aligned.shape;
    for (MInt32 L = clampLevel(settings.firstLevel); L >= clampLevel(settings.lastLevel); --L) {
        const LevelImage& level = s.levels[L];
        MFloat params[4];
        ShapeAffine(current, &s.reference.set->shapes[L], nullptr, nullptr, aligned, params);
        warpIntoLevel(zoomed, params, level);
        // For the 200-pixel level, sums are 201 wide, so last is 190.
        const MInt32 last = level.sums->width - 11;  // the 10×10 window stays inside the patch
        for (MInt32 k = 0; k < n; ++k) {
            const LutListRT* list = s.classifiers[L * n + k];
            if (picks[L * n + k] == 0 || list == nullptr) continue;
            const MInt32 cx = shape_fx::truncToI32(aligned->points[k].x + 0.5f);
            const MInt32 cy = shape_fx::truncToI32(aligned->points[k].y + 0.5f);
            const Range xs = clipRange(cx - h - 5, cx + h - 5, last);
            const Range ys = clipRange(cy - h - 5, cy + h - 5, last);
            const auto score = [&](MInt32 u, MInt32 v) {
                return RunLutListRT(list, level.sums, level.squares, u, v, kWindow, kWindow);
            };
            if (s.kind == EyeKind::Pair) {
                MInt32 bx = 0, by = 0;
                if (bestWindow(xs, ys, score, &bx, &by))
                    aligned->points[k] = {static_cast<MFloat>(bx + kPairWindowToPoint),
                                          static_cast<MFloat>(by + kPairWindowToPoint)};
                continue;
            }
            // Ranked entries store the window corner plus one, so the point ends up at corner + 6.
            RankedRect entries[kRankedRectCapacity];
            RankedRectList ranked{0, entries};
            for (MInt32 v = ys.from; v <= ys.to; ++v)
                for (MInt32 u = xs.from; u <= xs.to; ++u)
                    InsertSortRankedRects(&ranked, score(u, v), u + 1, v + 1, kWindow, kWindow);
            // A range clipped below ten windows clusters the windows it has.
            Choice c{};
            // clusterFrom = 1 sends every non-empty ranking to clustering.
            if (chooseFromRanked(mem, ranked, 1, &c))
                aligned->points[k] = {static_cast<MFloat>(c.x + 5), static_cast<MFloat>(c.y + 5)};
        }
        // ShapeAffineBack returns the moved points to the zoomed-crop frame before the model
        // constrains them.
        ShapeAffineBack(aligned, current, params);
        if (settings.runShapeModel != 0)
            ASMUpdate(s.models[0].model, current, nullptr, nullptr, settings.modeCount, 1.0f);
    }
}

namespace {

// Preparation always zooms the crop. With cloudFlag other than 1, it returns success without
// reading or changing points. Otherwise it reads the searcher's points starting at first,
// searches, and writes them back rounded.
MInt32 searchEye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                 MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 cloudFlag) {
    Crop crop;
    ZoomedCrop zoomed;
    const MInt32 prepared = prepareSearch(mem, handle, image, x, y, w, points, &crop, &zoomed);
    if (prepared != GVS_OK) return prepared;
    if (cloudFlag != 1) return GVS_OK;
    auto& s = *static_cast<EyeSearcher*>(handle);
    for (MInt32 k = 0; k < s.pointCount; ++k)
        s.current.shape->points[k] = {static_cast<MFloat>(points[s.first + k].x),
                                      static_cast<MFloat>(points[s.first + k].y)};
    searchEyeLevels(s, mem, zoomed.image, settings != nullptr ? *settings : s.settings);
    for (MInt32 k = 0; k < s.pointCount; ++k) points[s.first + k] = roundPoint(s.current.shape->points[k]);
    return GVS_OK;
}

// A null handle or null *handle is ignored. After release, *handle is null.
void releaseEye(GVS_HANDLE* handle, MHandle mem) {
    if (handle == nullptr || *handle == nullptr) return;
    auto* s = static_cast<EyeSearcher*>(*handle);
    poolDelete(mem, s);
    *handle = nullptr;
}

}  // namespace

}  // namespace gvs

using namespace gvs;

GVS_HANDLE gvs_create_lefteye(MHandle mem, const MUInt8* blob) { return makeEyeSearcher(mem, EyeKind::Left, blob); }
GVS_HANDLE gvs_create_righteye(MHandle mem, const MUInt8* blob) { return makeEyeSearcher(mem, EyeKind::Right, blob); }
GVS_HANDLE gvs_create_eye(MHandle mem) { return makeEyeSearcher(mem, EyeKind::Pair, nullptr); }

// The unnamed parameters are accepted and not used.
MInt32 gvs_search_lefteye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                          MInt32, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32, MInt32 cloudFlag) {
    return searchEye(handle, mem, image, x, y, w, points, settings, cloudFlag);
}

MInt32 gvs_search_righteye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                           MInt32, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32, MInt32 cloudFlag) {
    return searchEye(handle, mem, image, x, y, w, points, settings, cloudFlag);
}

MInt32 gvs_search_eye(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w, MInt32,
                      MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32, MInt32 cloudFlag) {
    return searchEye(handle, mem, image, x, y, w, points, settings, cloudFlag);
}

MVoid gvs_release_lefteye(GVS_HANDLE* handle, MHandle mem) { releaseEye(handle, mem); }
MVoid gvs_release_righteye(GVS_HANDLE* handle, MHandle mem) { releaseEye(handle, mem); }
MVoid gvs_release_eye(GVS_HANDLE* handle, MHandle mem) { releaseEye(handle, mem); }
