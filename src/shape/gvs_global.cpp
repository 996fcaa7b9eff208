// Global searcher: all 95 points, one level, best 8×8 window per point, 30-mode shape model.
#include "shape/gvs.h"

#include "shape/fixed_point.h"
#include "shape/gvs_searchers.h"
#include "shape/tables/gvs_tables.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace gvs {

namespace {

constexpr MInt32 kPoints = kGvsGlobalPoints;
constexpr MInt32 kModelSide = 200;
constexpr MInt32 kWindow = 8;

const MUInt8 kPicks[kPoints] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Search radius of point i for the base radius r.
MInt32 radiusOf(MInt32 i, MInt32 r) {
    if (i <= 18) return (3 * r) >> 2;
    if (i <= 38) return r >> 1;
    if (i <= 74) return 6;
    return r;
}

}  // namespace

GlobalSearcher::~GlobalSearcher() = default;

GlobalSearcher* makeGlobalSearcher(MHandle mem, const MUInt8* blob) {
    if (blob == nullptr) return nullptr;
    GlobalSearcher* s = poolNew<GlobalSearcher>(mem);
    if (s == nullptr) return nullptr;
    s->mem = mem;
    std::array<MInt32, kPoints> weakCounts{};
    weakCounts.fill(kGvsWeaksPerPoint);
    // Every point is picked, so list k reads the k-th descriptors, ranges and bin block in turn.
    bool ok = makeLists(mem, weakCounts, kWindow, kWindow, {gvs_pyr_hfeatures, gvs_lut_range},
                        blob + kGvsSectionGlobal.offset, &s->lists, s->classifiers) &&
              makeLevels(mem, kModelSide, 1, &s->levelBlock, &s->level) &&
              makeModel(mem, kPoints, kGvsGlobalModes, {gMeanShapeXY, gEignValues, gEignVectors}, 1.2f, &s->model) &&
              s->current.make(mem, kPoints) && s->aligned.make(mem, kPoints) && s->reference.make(mem, 1, kPoints);
    if (ok) {
        scaleShape2D(s->model.model->mean, &s->reference.set->shapes[0], 1.0f);
        s->settings = GVS_SEARCHPARAM{};
        s->settings.runShapeModel = 1;
        s->settings.searchRadius = 8;
        s->settings.modeCount = 24;
        std::copy_n(kPicks, kPoints, s->settings.picks);
    } else {
        poolDelete(mem, s);
    }
    return s;
}

void searchGlobalLevels(GlobalSearcher& s, const ImageChar* zoomed, const GVS_SEARCHPARAM& settings) {
    Shape2D* current = s.current.shape;
    Shape2D* aligned = s.aligned.shape;
    const Shape2D* reference = &s.reference.set->shapes[0];
    const LevelImage& level = s.level;
    const MInt32 last = kModelSide + 1 - kWindow - 1;  // 192: the window stays inside the patch
    for (MInt32 L = clampLevel(settings.firstLevel); L >= clampLevel(settings.lastLevel); --L) {
        MFloat params[4];
        ShapeAffine(current, reference, nullptr, nullptr, aligned, params);
        warpIntoLevel(zoomed, params, level);
        for (MInt32 i = 0; i < kPoints; ++i) {
            if (settings.picks[L * kPoints + i] == 0) continue;
            const MInt32 px = shape_fx::truncToI32(aligned->points[i].x + 0.5f);
            const MInt32 py = shape_fx::truncToI32(aligned->points[i].y + 0.5f);
            const MInt32 r = radiusOf(i, settings.searchRadius);
            const Range xs = clipRange(px - r - 4, px + r - 4, last);
            const Range ys = clipRange(py - r - 4, py + r - 4, last);
            const LutListRT* list = s.classifiers[i];
            MInt32 bx = 0, by = 0;
            const bool found = bestWindow(
                xs, ys, [&](MInt32 u, MInt32 v) { return RunLutListRT(list, level.sums, level.squares, u, v, 8, 8); },
                &bx, &by);
            if (found) aligned->points[i] = {static_cast<MFloat>(bx + 4), static_cast<MFloat>(by + 4)};
        }
        ShapeAffineBack(aligned, current, params);
        if (settings.runShapeModel != 0) ASMUpdate(s.model.model, current, nullptr, nullptr, settings.modeCount, 1.0f);
    }
}

bool cloudAnswerUsable(const MPOINT* initial, const Crop& crop) {
    // A point more than one crop side outside the crop is no face of this crop.
    for (MInt32 k = 0; k < kPoints; ++k) {
        const MInt64 cx = toCrop(initial[k].x, crop.x0, crop.width);
        const MInt64 cy = toCrop(initial[k].y, crop.y0, crop.width);
        if (cx < -kZoomWidth || cx > 2 * kZoomWidth || cy < -kZoomWidth || cy > 2 * kZoomWidth) return false;
    }
    return true;
}

void loadCropFrame(const MPOINT* initial, const Crop& crop, Shape2D* current) {
    // The shape holds fractions: the quotient goes in whole, not truncated to a crop pixel first
    // (which would put every point up to a crop pixel up and to the left of where it was given).
    const auto scaled = [&](MInt32 v, MInt32 origin) {
        return static_cast<MFloat>(static_cast<MDouble>(static_cast<MInt64>(v) - origin) * kZoomWidth / crop.width);
    };
    for (MInt32 k = 0; k < kPoints; ++k)
        current->points[k] = {scaled(initial[k].x, crop.x0), scaled(initial[k].y, crop.y0)};
}

}  // namespace gvs
