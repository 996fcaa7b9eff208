/*
 * Shared helpers for the shape searchers: cropping a square around a face point, mapping
 * coordinates into and out of the zoomed crop, zooming the crop, allocating level pyramids,
 * classifier lists and shape models from tables, running cascades, and picking one window from
 * ranked candidates. prepareSearch runs cropOf and then zooms the crop into a buffer that the
 * ZoomedCrop holds. makeLevels, makeLists and makeModel each put their parts into one pool block
 * that the caller keeps, and warpIntoLevel must fill a level before any classifier reads that
 * level's sums. gvs_chain_points replays the crop round trip so that a point comes back from a
 * search on the same pixel.
 */
#include "shape/gvs_internal.h"

#include "platform/ammem.h"
#include "shape/fixed_point.h"
#include "shape/resample.h"

#include <algorithm>
#include <cmath>

namespace gvs {

using shape_fx::align8;
using shape_fx::truncToI32;
using shape_fx::truncToI64;

// The crop is about twice w on each side, starting half of w up and to the left of (x, y). For
// example, w=100, x=300, y=200 in a 640×480 image gives x0=250, y0=150 and side 200, so the crop
// is 200×200 at (250,150). Returns false for w<1 and for a crop clipped to under one pixel.
bool cropOf(const GVS_IMAGE& image, MInt32 x, MInt32 y, MInt32 w, Crop* crop) {
    if (w < 1) return false;
    const MInt64 halfW = w / 2;
    // Clearing the low bit keeps the crop start on a YUYV pixel pair, so the two bytes per pixel
    // read later start at a pair boundary.
    MInt64 x0 = (static_cast<MInt64>(x) - halfW) & ~MInt64{1};
    MInt64 y0 = static_cast<MInt64>(y) - halfW;
    // An odd w is rounded down before doubling, so w=101 also gives a side of 200.
    const MInt64 side = 2 * static_cast<MInt64>(w & ~1);
    MInt64 x1 = x0 + side, y1 = y0 + side;
    x0 = std::max<MInt64>(x0, 0);
    y0 = std::max<MInt64>(y0, 0);
    // Right and bottom are clamped to the last pixel index, not to the image size.
    x1 = std::min<MInt64>(x1, image.width - 1);
    y1 = std::min<MInt64>(y1, image.height - 1);
    if (x1 - x0 < 1 || y1 - y0 < 1) return false;
    crop->x0 = static_cast<MInt32>(x0);
    crop->y0 = static_cast<MInt32>(y0);
    crop->width = static_cast<MInt32>(x1 - x0);
    crop->height = static_cast<MInt32>(y1 - y0);
    // The zoom keeps the aspect ratio by mapping the crop width to kZoomWidth. The cap at 2^20
    // rows bounds the zoom buffer.
    const MInt64 zh = (y1 - y0) * kZoomWidth / (x1 - x0);
    if (zh < 1 || zh > (MInt64{1} << 20)) return false;
    crop->zoomHeight = static_cast<MInt32>(zh);
    return true;
}

// C++ division truncates toward zero, so negative offsets round up toward the origin.
MInt64 toCrop(MInt64 v, MInt32 origin, MInt32 cropWidth) { return (v - origin) * kZoomWidth / cropWidth; }

MInt32 fromCrop(MInt64 v, MInt32 origin, MInt32 cropWidth) {
    // To the nearest pixel (halves up): truncating here as well as on the way in would bring every
    // point no search moved back up to a pixel up and to the left of where it was given.
    const MInt64 twice = 2 * static_cast<MInt64>(cropWidth) * v + kZoomWidth;
    // With Z = kZoomWidth, twice/den is cropWidth·v/Z + 1/2, so flooring it rounds to the nearest
    // pixel with halves going up.
    const MInt64 den = 2 * static_cast<MInt64>(kZoomWidth);
    // The correction turns truncation into floor for negatives. For example, twice = -3 and den =
    // 4 gives 0 - 1 = -1, which is floor(-0.75).
    const MInt64 nearest = twice / den - (twice % den < 0 ? 1 : 0);
    return shape_fx::wrap32(nearest + origin);
}

}  // namespace gvs

// For each float point, this picks the integer pixel that is returned nearest to the given value
// after it is scaled into the crop, rounded the way the global search writes it, and brought back
// by fromCrop. Ties go to the pixel nearest the value. Returns 1 even for count 0, writing
// nothing.
MBool gvs_chain_points(MInt32 width, MInt32 height, MInt32 x, MInt32 y, MInt32 w, const MFloat* xy, MInt32 count,
                       MPOINT* points) {
    using namespace gvs;
    if (xy == nullptr || points == nullptr || count < 0 || width < 1 || height < 1) return 0;
    // The frame has no data. cropOf reads only its width and height.
    const GVS_IMAGE frame{kGvsFormatYUYV, nullptr, width, height, 2 * width};
    Crop crop;
    if (!cropOf(frame, x, y, w, &crop)) return 0;
    const auto nearest = [&](MFloat v, MInt32 origin) {
        // Far outside the crop a pixel more or less does not matter; keep it in 32 bits.
        const double clamped = std::clamp<double>(v, double(origin) - (1 << 28), double(origin) + (1 << 28));
        const MInt64 rounded = std::llround(clamped);
        MInt64 best = rounded;
        double bestMiss = -1;
        // The six candidates from rounded-2 to rounded+3 cover the pixels whose round trip can
        // land on or next to the value.
        for (MInt64 c = rounded - 2; c <= rounded + 3; ++c) {
            // The global search scales the point into the crop frame and writes it to the nearest
            // crop pixel; the mouth search brings that back.
            const MFloat scaled = static_cast<MFloat>(static_cast<MDouble>(c - origin) * kZoomWidth / crop.width);
            const MInt64 written = truncToI64(static_cast<MDouble>(scaled + 0.5f));
            const double miss = std::fabs(double(fromCrop(written, origin, crop.width)) - clamped);
            // The first candidate is always taken, because bestMiss starts at -1.
            if (bestMiss < 0 || miss < bestMiss ||
                (miss == bestMiss && std::fabs(double(c) - clamped) < std::fabs(double(best) - clamped)))
                best = c, bestMiss = miss;
        }
        return static_cast<MInt32>(best);
    };
    for (MInt32 k = 0; k < count; ++k)
        points[k] = {nearest(xy[2 * k], crop.x0), nearest(xy[2 * k + 1], crop.y0)};
    return 1;
}

namespace gvs {

// Checks run in a fixed order: null or empty input first, then the pixel format, then the pitch,
// which must hold two bytes per pixel, then the crop. The first failure decides the error code.
MInt32 prepareSearch(MHandle mem, const void* handle, const GVS_IMAGE* image, MInt32 x, MInt32 y, MInt32 w,
                     const MPOINT* points, Crop* crop, ZoomedCrop* zoomed) {
    if (handle == nullptr || points == nullptr || image == nullptr || image->data == nullptr || image->width < 1 ||
        image->height < 1)
        return GVS_ERR_ARGUMENT;
    if (image->format != kGvsFormatYUYV) return GVS_ERR_IMAGE;
    if (image->pitch < 2 * static_cast<MInt64>(image->width)) return GVS_ERR_ARGUMENT;
    if (!cropOf(*image, x, y, w, crop)) return GVS_ERR_ARGUMENT;
    const std::size_t bytes = ImageCharBuffSize(kZoomWidth, crop->zoomHeight);
    zoomed->buffer = PoolPtr<MByte>(mem, bytes);
    // A zero-byte request is also reported as a memory error.
    if (!zoomed->buffer || bytes == 0) return GVS_ERR_MEMORY;
    zoomed->image = makeImageChar_buff(zoomed->buffer.get(), kZoomWidth, crop->zoomHeight);
    // Rows of the image record are contiguous, so the zoom writes straight into them.
    const MInt32 step = static_cast<MInt32>(static_cast<MInt64>(crop->width) * 1024 / kZoomWidth);
    // The pointer starts at the crop origin, using two bytes per YUYV pixel.
    const MUInt8* start = image->data + static_cast<std::ptrdiff_t>(crop->y0) * image->pitch + 2 * crop->x0;
    ZoomYUV422_gvs(zoomed->image->rows[0], 0, 0, image->pitch, step, 800, start, kZoomWidth, crop->zoomHeight);
    return GVS_OK;
}

// Level L is a square of side >> L. For side 200 and count 3, that is 200, 100 and 50. Each level
// gets a gray patch and two integral images one larger on each side, all carved out of one zeroed
// block with each part aligned to 8 bytes. If allocation fails, levels is left untouched.
bool makeLevels(MHandle mem, MInt32 side, MInt32 count, PoolPtr<MByte>* block, LevelImage* levels) {
    std::size_t total = 0;
    for (MInt32 L = 0; L < count; ++L) {
        const MInt32 s = side >> L;
        total += align8(ImageCharBuffSize(s, s)) + 2 * align8(ImageIntBuffSize(s + 1, s + 1));
    }
    *block = PoolPtr<MByte>::zeroed(mem, total);
    if (!*block) return false;
    MByte* at = block->get();
    for (MInt32 L = 0; L < count; ++L) {
        const MInt32 s = side >> L;
        levels[L].gray = makeImageChar_buff(at, s, s);
        at += align8(ImageCharBuffSize(s, s));
        levels[L].sums = makeImageInt_buff(at, s + 1, s + 1);
        at += align8(ImageIntBuffSize(s + 1, s + 1));
        levels[L].squares = makeImageInt_buff(at, s + 1, s + 1);
        at += align8(ImageIntBuffSize(s + 1, s + 1));
    }
    return true;
}

// The four parameters become 16.16 fixed point. For example, params[2] = 3.25 gives 212992, whose
// low 16 bits are 16384. The integral images are rebuilt after the warp, because the classifiers
// read only sums and squares.
void warpIntoLevel(const ImageChar* source, const MFloat params[4], const LevelImage& level) {
    MInt64 fixed[4];
    for (int i = 0; i < 4; ++i) fixed[i] = truncToI64(static_cast<MDouble>(params[i]) * 65536.0);
    // The translation's fractional parts weigh every sample of the patch alike.
    const MInt32 fractions[4] = {0, 0, static_cast<MInt32>(fixed[2] & 0xFFFF), static_cast<MInt32>(fixed[3] & 0xFFFF)};
    ImageAffine(source, level.gray, fixed, fractions, nullptr);
    IntegImage(level.gray, level.sums, level.squares);
}

// One list is built per entry of weakCounts, each with 32 bins. The counter weak runs across all
// lists, so the tables are read in one sequence: five descriptors, two range values and one
// kGvsWeakBinBytes block per weak. A failure part way through leaves lists only partly filled.
bool makeLists(MHandle mem, std::span<const MInt32> weakCounts, MInt32 windowWidth, MInt32 windowHeight,
               const WeakTables& tables, const MUInt8* bins, ListBlock* out, LutListRT** lists) {
    constexpr MInt32 kBins = 32;
    std::size_t total = 0;
    for (MInt32 n : weakCounts) total += align8(LutListRTBuffSize(n, kBins));
    out->block = PoolPtr<MByte>::zeroed(mem, total);
    if (!out->block) return false;
    MByte* at = out->block.get();
    std::size_t weak = 0;
    for (std::size_t i = 0; i < weakCounts.size(); ++i) {
        LutListRT* list = makeLutListRT_buff(at, weakCounts[i], kBins, windowWidth, windowHeight);
        if (list == nullptr) return false;
        for (MInt32 j = 0; j < weakCounts[i]; ++j, ++weak)
            fillWeakLUT(list->weaks[j], tables.descriptors + 5 * weak, tables.ranges[2 * weak],
                        tables.ranges[2 * weak + 1], bins + weak * kGvsWeakBinBytes, kBins);
        lists[i] = list;
        at += align8(LutListRTBuffSize(weakCounts[i], kBins));
    }
    return true;
}

// Stage sums accumulate, and score is updated before each test. On rejection it holds the sum up
// to and including the failing stage. Each threshold is scaled by 8192 before the comparison.
bool runCascade(const Cascade& cascade, const LevelImage& level, MInt32 x, MInt32 y, MInt32* score) {
    MInt64 sum = 0;
    for (MInt32 s = 0; s < cascade.stageCount; ++s) {
        const LutListRT* stage = cascade.stages[s];
        sum += RunLutListRT(stage, level.sums, level.squares, x, y, stage->windowWidth, stage->windowHeight);
        *score = shape_fx::wrap32(sum);
        if (static_cast<MFloat>(sum) < 8192.0f * cascade.thresholds[s]) return false;
    }
    return true;
}

// The mean comes in as x,y pairs. Each mode is limited to ±limitFactor·√λ, and the eigenvectors
// are copied as 2n·m values.
bool makeModel(MHandle mem, MInt32 n, MInt32 m, const ModelTables& tables, MFloat limitFactor, OwnedModel* out) {
    const std::size_t bytes = ShapeModelBuffSize(n, m);
    out->block = PoolPtr<MByte>::zeroed(mem, bytes);
    if (!out->block) return false;
    ShapeModel* model = makeShapeModel_buff(out->block.get(), n, m, 0.95f);
    if (model == nullptr) return false;
    for (MInt32 i = 0; i < n; ++i) model->mean->points[i] = {tables.mean[2 * i], tables.mean[2 * i + 1]};
    for (MInt32 j = 0; j < m; ++j) {
        model->eigenValues[j] = tables.eigenValues[j];
        model->upperLimits[j] = limitFactor * FastSqrt(tables.eigenValues[j]);
        model->lowerLimits[j] = -model->upperLimits[j];
    }
    std::copy_n(tables.eigenVectors, static_cast<std::size_t>(2 * n) * m, model->eigenVectors);
    out->model = model;
    return true;
}

// With fewer than clusterFrom entries, the top-ranked rectangle is the choice. Otherwise the
// window positions are split into two clusters. Each group's score is its member count and its
// position is the mean, truncated. For example, with 7 entries labelled 0 and 3 labelled 1, the
// scores are 7 and 3. The chosen group is whichever BubbleSortRects puts first, and it keeps the
// best window's size.
bool chooseFromRanked(MHandle mem, const RankedRectList& list, MInt32 clusterFrom, Choice* choice) {
    if (list.count < 1) return false;
    const RankedRect& first = list.entries[0];
    *choice = {first.x, first.y, first.width, first.height};
    if (list.count < clusterFrom) return true;
    MFloat xy[2 * kRankedRectCapacity];
    MInt32 labels[kRankedRectCapacity] = {};
    for (MInt32 i = 0; i < list.count; ++i) {
        xy[2 * i] = static_cast<MFloat>(list.entries[i].x);
        xy[2 * i + 1] = static_cast<MFloat>(list.entries[i].y);
    }
    // A clustering without work memory labels nothing: keep the best-ranked window.
    if (KMeansCluster(mem, xy, list.count, 2, 2, labels, 10, 1.0) < 0) return true;
    RankedRect groups[2] = {};
    MInt64 sumX[2] = {}, sumY[2] = {};
    for (MInt32 i = 0; i < list.count; ++i) {
        // Any non-zero label counts as the second group.
        const MInt32 g = labels[i] == 0 ? 0 : 1;
        ++groups[g].score;
        sumX[g] += list.entries[i].x;
        sumY[g] += list.entries[i].y;
    }
    for (int g = 0; g < 2; ++g) {
        if (groups[g].score > 0) {
            groups[g].x = truncToI32(static_cast<MFloat>(sumX[g]) / static_cast<MFloat>(groups[g].score));
            groups[g].y = truncToI32(static_cast<MFloat>(sumY[g]) / static_cast<MFloat>(groups[g].score));
        }
        groups[g].width = first.width;
        groups[g].height = first.height;
    }
    RankedRectList pair{2, groups};
    BubbleSortRects(&pair);
    *choice = {groups[0].x, groups[0].y, groups[0].width, groups[0].height};
    return true;
}

// The 0.5 is added before truncation, so halves round up for non-negative values.
MInt32 roundCoord(MFloat v) { return truncToI32(static_cast<MDouble>(v) + 0.5); }
MPOINT roundPoint(ShapePoint p) { return {truncToI32(p.x + 0.5f), truncToI32(p.y + 0.5f)}; }
MPOINT truncPoint(ShapePoint p) { return {truncToI32(p.x), truncToI32(p.y)}; }

}  // namespace gvs
