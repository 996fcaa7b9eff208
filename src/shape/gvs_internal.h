// Pieces the four searchers share: the face crop and its zoom, model-frame pyramids, classifier
// blocks read from compiled-in descriptors and the model file, cascades, shape models from
// compiled-in tables, the window scans and the point choices. Internal to the library and its
// tests; the public calls are in shape/gvs.h.
#pragma once

#include "platform/mtypes.h"
#include "platform/pool_ptr.h"
#include "shape/amfb.h"
#include "shape/gray_image.h"
#include "shape/gutil.h"
#include "shape/gvs_types.h"
#include "shape/lut_classifier.h"
#include "shape/shape2d.h"
#include "shape/shape_model.h"

#include <cstddef>
#include <new>
#include <span>
#include <utility>

namespace gvs {

inline constexpr MInt32 kZoomWidth = 400;  // width of the zoomed crop, the frame the points travel in

// ---- Records in pool memory ---------------------------------------------------------------------

// A searcher record constructed in pool memory; released with poolDelete.
template <typename T, typename... Args>
T* poolNew(MHandle mem, Args&&... args) {
    void* p = MMemAlloc(mem, sizeof(T));
    if (p == nullptr) return nullptr;
    return new (p) T(std::forward<Args>(args)...);
}

template <typename T>
void poolDelete(MHandle mem, T*& p) {
    if (p == nullptr) return;
    p->~T();
    MMemFree(mem, p);
    p = nullptr;
}

// ---- Crop and zoom ------------------------------------------------------------------------------

// The square crop all four searchers share: twice the face's width (rounded down to even), its
// left edge on an even column, clamped into the image.
struct Crop {
    MInt32 x0 = 0;
    MInt32 y0 = 0;
    MInt32 width = 0;   // cropW: the zoom scale follows the clamped width
    MInt32 height = 0;
    MInt32 zoomHeight = 0;  // rows of the 400-wide zoomed crop
};

// False when the crop is empty (face outside the image, width below 1) or zooms to no rows.
bool cropOf(const GVS_IMAGE& image, MInt32 x, MInt32 y, MInt32 w, Crop* crop);

// Image coordinate → crop frame, in 64 bits, division truncating toward zero; crop frame → image
// coordinate to the nearest pixel.
MInt64 toCrop(MInt64 v, MInt32 origin, MInt32 cropWidth);
MInt32 fromCrop(MInt64 v, MInt32 origin, MInt32 cropWidth);

// The gray working image of the zoomed crop (luma, nearest sample), pool-owned.
struct ZoomedCrop {
    PoolPtr<MByte> buffer;
    ImageChar* image = nullptr;
};

// Checks the arguments every search shares and zooms the crop. Returns GVS_OK,
// GVS_ERR_ARGUMENT (null handle, points or image, no pixels, empty crop), GVS_ERR_IMAGE (not
// YUYV) or GVS_ERR_MEMORY.
// GetFacialFeatures with the detector's nose and mouth cascades given (the quality program passes
// cascades trained without the photo it measures).
MInt32 facialFeatures(MHandle mem, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 width, MInt32 height,
                      MPOINT* points16, const AMFB_MODELS& models);

MInt32 prepareSearch(MHandle mem, const void* handle, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                     const MPOINT* points, Crop* crop, ZoomedCrop* zoomed);

// ---- Model-frame images -------------------------------------------------------------------------

// A square gray patch with its integral images of sums and squares, in one pool block.
struct LevelImage {
    ImageChar* gray = nullptr;
    ImageInt* sums = nullptr;
    ImageInt* squares = nullptr;
};

// Lays out `count` level images of sides side >> L over one block.
bool makeLevels(MHandle mem, MInt32 side, MInt32 count, PoolPtr<MByte>* block, LevelImage* levels);

// Resamples `source` into the level's gray patch under the similarity (a, b, tx, ty) that maps the
// patch's frame into the source, then rebuilds the integral images.
void warpIntoLevel(const ImageChar* source, const MFloat params[4], const LevelImage& level);

// ---- Classifiers --------------------------------------------------------------------------------

// Compiled-in description of one weak classifier family: 5-byte descriptors and (min, max) ranges
// in weak order.
struct WeakTables {
    const MUInt8* descriptors;
    const MFloat* ranges;
};

// A block of classifier lists laid out one after another. Each list gets its weak count, the next
// descriptors and ranges, and its bins from `bins` (64 bytes a weak, consecutive).
struct ListBlock {
    PoolPtr<MByte> block;
    std::size_t stride = 0;
};

// `weakCounts` per list; the lists read descriptors, ranges and bins one after another.
// Returns the list pointers into `lists` (room for weakCounts.size()).
bool makeLists(MHandle mem, std::span<const MInt32> weakCounts, MInt32 windowWidth, MInt32 windowHeight,
               const WeakTables& tables, const MUInt8* bins, ListBlock* out, LutListRT** lists);

// A cascade: stages of boosted lists, one threshold a stage (8192 = 1.0 in the running sum).
struct Cascade {
    LutListRT* const* stages = nullptr;
    const MFloat* thresholds = nullptr;
    MInt32 stageCount = 0;
};

// Whether the window at (x, y) passes; `score` receives the running sum after the last stage
// scored. Stops at the first stage whose running sum falls short.
bool runCascade(const Cascade& cascade, const LevelImage& level, MInt32 x, MInt32 y, MInt32* score);

// ---- Shape models -------------------------------------------------------------------------------

struct ModelTables {
    const MFloat* mean;          // n (x, y) pairs
    const MFloat* eigenValues;   // m
    const MFloat* eigenVectors;  // 2n rows of m
};

// A model of n points and m modes, ratio 0.95, limits ±limitFactor·√λ.
struct OwnedModel {
    PoolPtr<MByte> block;
    ShapeModel* model = nullptr;
};
bool makeModel(MHandle mem, MInt32 n, MInt32 m, const ModelTables& tables, MFloat limitFactor, OwnedModel* out);

// A zero-filled shape or set owned by the searcher.
struct OwnedShape {
    Shape2D* shape = nullptr;
    MHandle mem = nullptr;
    OwnedShape() = default;
    OwnedShape(const OwnedShape&) = delete;
    OwnedShape& operator=(const OwnedShape&) = delete;
    ~OwnedShape() { freeShape2D(mem, &shape); }
    bool make(MHandle m, MInt32 count) {
        mem = m;
        shape = makeShape2D(m, count);
        return shape != nullptr;
    }
};
struct OwnedSet {
    Shape2DSet* set = nullptr;
    MHandle mem = nullptr;
    OwnedSet() = default;
    OwnedSet(const OwnedSet&) = delete;
    OwnedSet& operator=(const OwnedSet&) = delete;
    ~OwnedSet() { freeShape2DSet(mem, &set); }
    bool make(MHandle m, MInt32 count, MInt32 points) {
        mem = m;
        set = makeShape2DSet(m, count, points);
        return set != nullptr;
    }
};

// ---- Window scans -------------------------------------------------------------------------------

// Inclusive range of window corners, already clipped.
struct Range {
    MInt32 from;
    MInt32 to;
};
inline Range clipRange(MInt32 from, MInt32 to, MInt32 last) { return {from < 0 ? 0 : from, to > last ? last : to}; }

// Best window over the corners (rows outer, columns inner): the first strictly highest score
// above 0. Returns false when no window scores above 0.
template <typename Score>
bool bestWindow(Range xs, Range ys, Score&& score, MInt32* bestX, MInt32* bestY) {
    MInt32 best = 0;
    bool found = false;
    for (MInt32 v = ys.from; v <= ys.to; ++v)
        for (MInt32 u = xs.from; u <= xs.to; ++u) {
            const MInt32 s = score(u, v);
            if (s > best) {
                best = s;
                *bestX = u;
                *bestY = v;
                found = true;
            }
        }
    return found;
}

// The ranked-window choice of the eye and open-mouth searches: the listed windows' corners split
// into two clusters, the larger one's truncated mean (equal sizes: the cluster labelled 0). A
// list under three entries for the mouth, or a failed clustering, gives the list's first entry.
// Returns false for an empty list.
struct Choice {
    MInt32 x;
    MInt32 y;
    MInt32 width;
    MInt32 height;
};
bool chooseFromRanked(MHandle mem, const RankedRectList& list, MInt32 clusterFrom, Choice* choice);

// Rounding of the shapes' coordinates when points are written: plus one half, toward zero.
MPOINT roundPoint(ShapePoint p);
MPOINT truncPoint(ShapePoint p);

// Whether a level index from a caller's settings is one the searchers hold.
inline MInt32 clampLevel(MInt32 level) { return level < 0 ? 0 : (level > 2 ? 2 : level); }

}  // namespace gvs
