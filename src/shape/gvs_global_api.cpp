// The global searcher's entry points and the feature detector call they make.
#include "shape/gvs.h"

#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/amfb_internal.h"
#include "shape/gvs_searchers.h"

#include <algorithm>

using namespace gvs;

// points16 is zeroed before anything else, so it stays zero on any failure. Left and top are
// clamped to 0, and right and bottom to the last pixel index. For example, x=600 and width=100 in
// a 640-wide image gives right 639. The call asks for the upright orientation (1) and mode 8,
// which returns sixteen points.
MInt32 gvs::facialFeatures(MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width, MInt32 height,
                          MPOINT* points16, const AMFB_MODELS& models) {
    constexpr int kDetectorPoints = 16;
    if (points16 == nullptr) return 2;
    std::fill_n(points16, kDetectorPoints, MPOINT{});
    if (image == nullptr) return 2;
    // The detector writes into a separate buffer, which is copied out only on success.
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
    const MInt32 result = lumelle::amfb::feature_detect(mem, &detectorImage, &face, nullptr, nullptr, models);
    if (result == 0) std::copy_n(buffer.get(), kDetectorPoints, points16);
    return result;
}

MInt32 GetFacialFeatures(MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width, MInt32 height,
                         MPOINT* points16) {
    return facialFeatures(mem, image, x, y, width, height, points16, AMFB_DefaultModels());
}

GVS_HANDLE gvs_create_global(MHandle mem, const MUInt8* blob) { return makeGlobalSearcher(mem, blob); }

// With cloudFlag 1 and cloud points, InitialPnt builds a start from the detector and the cloud.
// That start is searched only if every point lies within one crop side of the crop. Otherwise the
// detector's guess, or the rectangle template if the detector failed, is loaded without a search.
// All 95 output points are rounded from the zoomed-crop frame.
MInt32 gvs_search_global(GVS_HANDLE handle, MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                         MInt32 h, MPOINT* points, const GVS_SEARCHPARAM* settings, MInt32 reserved,
                         const MPOINT* cloudPoints, MInt32 cloudFlag) {
    Crop crop;
    ZoomedCrop zoomed;
    const MInt32 prepared = prepareSearch(mem, handle, image, x, y, w, points, &crop, &zoomed);
    if (prepared != GVS_OK) return prepared;
    auto& s = *static_cast<GlobalSearcher*>(handle);
    const GVS_SEARCHPARAM& use = settings != nullptr ? *settings : s.settings;

    // Both work buffers are released when the function returns.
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
        // cloudTaken compares only the first point with the template's first point.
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

// A null handle or null *handle is ignored. After release, *handle is null.
MVoid gvs_release_global(GVS_HANDLE* handle, MHandle mem) {
    if (handle == nullptr || *handle == nullptr) return;
    auto* s = static_cast<GlobalSearcher*>(*handle);
    poolDelete(mem, s);
    *handle = nullptr;
}
