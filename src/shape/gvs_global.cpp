// Global searcher: all 95 points, one level, best 8×8 window per point, 30-mode shape model.
#include "shape/gvs.h"

#include "shape/fixed_point.h"
#include "shape/gvs_detector.h"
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
    for (MInt32 k = 0; k < kPoints; ++k)
        current->points[k] = {static_cast<MFloat>(toCrop(initial[k].x, crop.x0, crop.width)),
                              static_cast<MFloat>(toCrop(initial[k].y, crop.y0, crop.width))};
}

}  // namespace gvs

using namespace gvs;

MInt32 GetFacialFeatures(MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width, MInt32 height,
                         MPOINT* points16) {
    constexpr int kDetectorPoints = 16;
    if (points16 == nullptr) return 2;
    std::fill_n(points16, kDetectorPoints, MPOINT{});
    if (image == nullptr) return 2;
    PoolPtr<MPOINT> buffer = PoolPtr<MPOINT>::zeroed(mem, kDetectorPoints);
    if (!buffer) return 4;
    AMFB_IMAGE detectorImage{image->width, image->height, kGvsFormatYUYV, image->pitch, image->data};
    // A face touching the right or bottom edge is clamped into the image rather than refused.
    const MInt64 right = std::min<MInt64>(static_cast<MInt64>(x) + width, static_cast<MInt64>(image->width) - 1);
    const MInt64 bottom = std::min<MInt64>(static_cast<MInt64>(y) + height, static_cast<MInt64>(image->height) - 1);
    AMFB_FACEINFO face{std::max(x, 0),
                       std::max(y, 0),
                       static_cast<MInt32>(std::max<MInt64>(right, -1)),
                       static_cast<MInt32>(std::max<MInt64>(bottom, -1)),
                       1,
                       buffer.get(),
                       8};
    const MInt32 result = AMFB_FeatureDetect(mem, &detectorImage, &face, nullptr, nullptr);
    if (result == 0) std::copy_n(buffer.get(), kDetectorPoints, points16);
    return result;
}


GVS_HANDLE gvs_create_global(MHandle mem, const MUInt8* blob) { return makeGlobalSearcher(mem, blob); }

MInt32 gvs_search_global(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                         MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                         const MPOINT* cloudPoints, MInt32 cloudFlag) {
    Crop crop;
    ZoomedCrop zoomed;
    const MInt32 prepared = prepareSearch(mem, handle, image, x, y, w, points, &crop, &zoomed);
    if (prepared != GVS_OK) return prepared;
    auto& s = *static_cast<GlobalSearcher*>(handle);
    const GVS_SEARCHPARAM& use = settings != nullptr ? *settings : s.settings;

    PoolPtr<GVS_INITWORK> work = PoolPtr<GVS_INITWORK>::zeroed(mem, 1);
    PoolPtr<MPOINT> detected = PoolPtr<MPOINT>::zeroed(mem, 16);
    if (!work || !detected) return GVS_ERR_MEMORY;
    const bool detectorOk = GetFacialFeatures(mem, image, x, y, w, h, detected.get()) == 0;
    const MInt32 rect[4] = {x, y, w, h};

    bool searched = false;
    if (cloudFlag == 1 && cloudPoints != nullptr) {
        MPOINT tmpl[kGvsGlobalPoints];
        Rect2Guess(rect, tmpl, map_x, map_y);
        MPOINT cloud[kGvsGlobalPoints];
        std::copy_n(cloudPoints, kGvsGlobalPoints, cloud);
        InitialPnt(work.get(), x, y, w, h, detected.get(), cloud);
        const bool cloudTaken = cloud[0].x != tmpl[0].x || cloud[0].y != tmpl[0].y;
        // Built from the detector's points while the detector failed: start from the template.
        if (!detectorOk && !cloudTaken) std::copy_n(tmpl, kGvsGlobalPoints, work->points);
        if (cloudAnswerUsable(work->points, crop)) {
            loadCropFrame(work->points, crop, s.current.shape);
            searchGlobalLevels(s, zoomed.image, use);
            searched = true;
        }
    }
    if (!searched) {
        // Detector-only road: no classifier runs, no shape constraint.
        if (detectorOk)
            GuessPnt(work.get(), x, y, w, h, detected.get());
        else
            Rect2Guess(rect, work->points, map_x, map_y);
        loadCropFrame(work->points, crop, s.current.shape);
    }
    for (MInt32 k = 0; k < kGvsGlobalPoints; ++k) points[k] = roundPoint(s.current.shape->points[k]);
    return GVS_OK;
}

MVoid gvs_release_global(GVS_HANDLE* handle, MHandle mem) {
    if (handle == nullptr || *handle == nullptr) return;
    auto* s = static_cast<GlobalSearcher*>(*handle);
    poolDelete(mem, s);
    *handle = nullptr;
}
