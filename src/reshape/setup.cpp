// The interface calls and the set-up of one face: roll, frame, face box, key points, regions.
#include "reshape/engine.h"

#include "platform/ammem.h"
#include "platform/pool_ptr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace lumelle::reshape;

namespace {

// Positions are Q15 pixels in 32 bits: image sides (and the turned frame, up to 1.42 times
// larger) must stay below 2^16.
constexpr MInt32 kMaxSide = 32767;

// Order of the key points as stored, by index into the order they are built in.
constexpr MInt32 nIygPtMap[kKeyPoints] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};

// Formats 1 and 2 take three bytes per pixel and every other format code takes two, so the row
// sizes in `copyRows`, `imageUsable` and `KeptArea` all depend on this test.
MInt32 bytesPerPixel(MUInt32 format) { return (format == 1 || format == 2) ? 3 : 2; }

// Returns null when the memory manager fails. Otherwise the object is value-initialised, so its
// pointers start null and its counts zero, and later code can test members one by one.
template <typename T>
T* allocZeroed(MHandle mem) {
    auto* p = static_cast<T*>(MMemAlloc(mem, sizeof(T)));
    if (p != nullptr) *p = T{};
    return p;
}

// Drops the state of the current face: the expression regions, the key point array and the region
// count. Both point pointers are reset so a repeated call frees nothing twice. It reads
// `faceParams` and `regions` without checks, so both must exist; `IYG_UnInit` tests them first.
void releaseFace(IygEngine* h) {
    iygReleaseExpRegion(h->hMem, h->faceParams);
    if (h->points != nullptr) MMemFree(h->hMem, h->points);
    h->points = nullptr;
    h->faceParams->points = nullptr;
    h->regions->count = 0;
}

// Only `width * bytesPerPixel` bytes of each row are copied, so any padding past a row in either
// pitch is left as it was. Rows go one by one because the two pitches may differ.
void copyRows(const IYG_OFFSCREEN& from, IYG_OFFSCREEN& to) {
    const std::size_t n = static_cast<std::size_t>(from.width) * bytesPerPixel(from.format);
    for (MInt32 y = 0; y < from.height; ++y)
        MMemCpy(to.pixels + static_cast<std::ptrdiff_t>(y) * to.pitch,
                from.pixels + static_cast<std::ptrdiff_t>(y) * from.pitch, n);
}

// The pitch is compared in 64 bits so the row size cannot overflow. For example, a 1000-pixel-wide
// format-1 image needs a pitch of at least 3000.
bool imageUsable(const IYG_OFFSCREEN* im) {
    return im != nullptr && im->pixels != nullptr && im->width >= 1 && im->height >= 1 &&
           static_cast<MInt64>(im->pitch) >= static_cast<MInt64>(im->width) * bytesPerPixel(im->format);
}

// Needs `w` and `h` of at least 1, or `std::clamp` gets a high bound below its low one. The
// callers pass frame sizes from images already checked to be at least one pixel.
MPOINT clampPoint(MPOINT p, MInt32 w, MInt32 h) {
    return {std::clamp(p.x, 0, w - 1), std::clamp(p.y, 0, h - 1)};
}

// The key points in the order they are built (see engine.h for what each is): b0 and b7 the
// eyes' outer corners, b8 and b10 the mouth corners, b3 and b4 the eye line's three-tenths
// points, b1, b2, b5 and b6 above the eyes (a quarter of the eye's span outside and inside it),
// b9 and b11 above and below the mouth centre.
void buildKeys(const MPOINT* p, MPOINT b[kKeyPoints]) {
    b[0] = p[39];
    b[7] = p[57];
    b[8] = p[75];
    b[10] = p[81];
    // Eye corners 5 px or less apart across are spread to 6 px, so the spans and quarter offsets
    // below are never zero-width.
    if (std::abs(static_cast<MInt64>(b[0].x) - b[7].x) <= 5) b[7].x = b[0].x + 6;
    // With b0.x = 100 and b7.x = 200, b3.x is 130 and b4.x is 170.
    b[3] = {b[0].x + mul_div(b[7].x - b[0].x, 3, 10), b[0].y + mul_div(b[7].y - b[0].y, 3, 10)};
    b[4] = {b[7].x - mul_div(b[7].x - b[0].x, 3, 10), b[7].y - mul_div(b[7].y - b[0].y, 3, 10)};
    // Three-twentieths of (mouth y sum − eye y sum), which is three-tenths of the drop from the
    // eye line's middle to the mouth's middle. With eyes at y = 100 and mouth corners at y = 200:
    // (400 − 200) · 3 / 20 = 30.
    const MInt32 d = mul_div(static_cast<MInt64>(b[8].y) + b[10].y - b[0].y - b[7].y, 3, 20);
    const MInt32 leftSpan = b[3].x - b[0].x, rightSpan = b[7].x - b[4].x;
    // The outer points above the eyes are raised by `d` · 10/9 and the inner ones by `d` · 9/10.
    // For `d` = 30 these are about 33 and 27.
    b[1] = {b[0].x - leftSpan / 4, b[3].y - mul_div(d, 10, 9)};
    b[2] = {b[3].x + leftSpan / 4, b[3].y - mul_div(d, 9, 10)};
    b[5] = {b[4].x - rightSpan / 4, b[4].y - mul_div(d, 9, 10)};
    b[6] = {b[7].x + rightSpan / 4, b[4].y - mul_div(d, 10, 9)};
    const MInt32 midY = (b[8].y + b[10].y) / 2;
    // `b9` sits a third of `d` above the mouth's mid height and `b11` two thirds below it. For `d`
    // = 30 that is 10 above and 20 below.
    b[9] = {(b[8].x + b[10].x) / 2, midY - d / 3};
    b[11] = {b[9].x, midY + 2 * (d / 3)};
}

// A group of four key points (in build order) is collapsed when they span at most 2 px on each
// axis.
bool groupCollapsed(const MPOINT* g) {
    MRECT r;
    asfPolyBBox(g, 4, &r);
    return r.right - r.left <= 2 && r.bottom - r.top <= 2;
}

// Boxes the two outer eye corners and the two mouth corners. The box is widened by two-fifths of
// their horizontal span on each side, raised by three-fifths of their vertical span and lowered by
// two-fifths of it. The min/max seeds are the frame edges, so points beyond the frame still
// produce a box.
MRECT faceBox(const MPOINT* p, MInt32 frameWidth, MInt32 frameHeight) {
    MInt32 minX = frameWidth, maxX = 0, minY = frameHeight, maxY = 0;
    for (MInt32 i : {39, 57, 75, 81}) {
        minX = std::min(minX, p[i].x);
        maxX = std::max(maxX, p[i].x);
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
    }
    // For x from 100 to 200, `m` is 40, so `left` comes from 61 and `right` from 240.
    const MInt32 m = mul_div(static_cast<MInt64>(maxX) - minX, 2, 5);
    MRECT b;
    b.left = floor_even(minX - m + 1);
    b.right = floor_even(maxX + m);
    b.top = floor_even(minY - mul_div(static_cast<MInt64>(maxY) - minY, 3, 5) + 1);
    b.bottom = floor_even(maxY + mul_div(static_cast<MInt64>(maxY) - minY, 2, 5));
    // The box is forced non-empty before clipping, so a face whose four points share a row or
    // column still gets a 2 px side.
    if (b.bottom <= b.top) b.bottom = b.top + 2;
    if (b.right <= b.left) b.right = b.left + 2;
    b.top = std::max(b.top, 0);
    b.left = std::max(b.left, 0);
    if (b.right > frameWidth) b.right = floor_even(frameWidth);
    if (b.bottom > frameHeight) b.bottom = floor_even(frameHeight);
    return b;
}

// The image area the passes of the face just set up may write: its warp boxes in the image,
// padded by a few pixels and cut to the image, on whole pixel pairs for 4:2:2. Empty for the nose
// highlight, which reads only what it writes.
MRECT writeArea(const IygEngine* h, const IygRegionList* regions, const IYG_OFFSCREEN& im) {
    if (h->mode == IYG_MODE_NOSE_HIGHLIGHT) return {0, 0, 0, 0};
    MRECT boxes[kMaxRegions];
    // These boxes are in image coordinates: for a turned face each frame box is replaced by the
    // bounding box of its turned corners.
    const MInt32 n = iygImageBoxes(h, regions, im.width, im.height, boxes);
    // Starts inverted so the first box sets every edge. With no boxes it stays inverted and is
    // returned empty at the last check.
    MRECT area{im.width, im.height, 0, 0};
    for (MInt32 i = 0; i < n; ++i)
        area = {std::min(area.left, boxes[i].left), std::min(area.top, boxes[i].top),
                std::max(area.right, boxes[i].right), std::max(area.bottom, boxes[i].bottom)};
    constexpr MInt32 pad = 3;
    area = {std::max(area.left - pad, 0), std::max(area.top - pad, 0), std::min(area.right + pad, im.width),
            std::min(area.bottom + pad, im.height)};
    // In YUYV two pixels share one chroma pair, so the left edge is made even and the right edge
    // rounded up to even, no farther than the width.
    if (im.format == IYG_FMT_YUYV) area = {floor_even(area.left), area.top, std::min(ceil_even(area.right), im.width), area.bottom};
    if (area.right <= area.left || area.bottom <= area.top) return {0, 0, 0, 0};
    return area;
}

// A private copy of `area` of the image, for a pass that works in place to read; from the
// engine's memory manager, else (a large face in a full pool) from the C heap.
struct KeptArea {
    PoolPtr<MByte> block;
    IygSource source;
    bool take(MHandle mem, const IYG_OFFSCREEN& im, const MRECT& area) {
        const MInt32 bpp = bytesPerPixel(im.format);
        const std::size_t rowBytes = static_cast<std::size_t>(area.right - area.left) * bpp;
        const std::size_t bytes = rowBytes * static_cast<std::size_t>(area.bottom - area.top);
        block = PoolPtr<MByte>(mem, bytes);
        // When the engine's memory manager cannot give the block, the allocation is retried with a
        // null handle. A null handle is not retried, having already been the heap attempt.
        if (!block && mem != nullptr) block = PoolPtr<MByte>(nullptr, bytes);
        if (!block) return false;
        // The area's rows are packed one after another, `rowBytes` apart, so the copy's pitch is
        // exactly one row of the area.
        for (MInt32 y = area.top; y < area.bottom; ++y)
            MMemCpy(block.get() + rowBytes * static_cast<std::size_t>(y - area.top),
                    im.pixels + static_cast<std::ptrdiff_t>(y) * im.pitch + static_cast<std::ptrdiff_t>(area.left) * bpp,
                    rowBytes);
        source = IygSource::Over(block.get(), static_cast<MInt32>(rowBytes), area, im.pixels, im.pitch, bpp);
        return true;
    }
};

// Clipping alone can leave a rectangle empty or inverted when it lies wholly outside the frame.
MRECT clipToFrame(MRECT r, MInt32 w, MInt32 h) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w);
    r.bottom = std::min(r.bottom, h);
    return r;
}

}  // namespace

// Direction from `a` to `b` in whole degrees, 0..359, turning from +x toward +y. Vertical and
// horizontal cases skip `atan2`, and equal points give 270. The angle of |dy|, |dx| is converted
// from radians and placed by quadrant. For (10, 10) the result is 45, and for (10, −10) it is 315.
// The +0.5 rounds, and `% 360` turns 359.5 and above into 0.
MInt32 lumelle::reshape::iygRollAngle(MPOINT a, MPOINT b) {
    const MInt64 dx = static_cast<MInt64>(b.x) - a.x, dy = static_cast<MInt64>(b.y) - a.y;
    if (dx == 0) return dy > 0 ? 90 : 270;
    if (dy == 0) return dx > 0 ? 0 : 180;
    const double t = std::atan2(static_cast<double>(std::llabs(dy)), static_cast<double>(std::llabs(dx))) *
                     57.295780181884766;
    double angle;
    if (dx > 0 && dy > 0) angle = t;
    else if (dx < 0 && dy > 0) angle = 180 - t;
    else if (dx < 0) angle = 180 + t;
    else angle = 360 - t;
    return static_cast<MInt32>(angle + 0.5) % 360;
}

// In bigger-eyes mode the boxes come from the eye warp parameters; in every other mode they are
// the region list, capped at `kMaxRegions`. A turned face's boxes are frame boxes, so each is
// mapped to the image through its four corners and may grow.
MInt32 lumelle::reshape::iygImageBoxes(const IygEngine* h, const IygRegionList* regions, MInt32 imageWidth,
                                       MInt32 imageHeight, MRECT boxes[kMaxRegions]) {
    MInt32 n = 0;
    if (h->mode == IYG_MODE_BIGGER_EYES) {
        n = iygEyeWarpBoxes(h->distort, boxes);
    } else {
        n = std::min(regions->count, kMaxRegions);
        std::copy_n(regions->rects, n, boxes);
    }
    if (h->angle != 0) {
        for (MInt32 i = 0; i < n; ++i) {
            MPOINT q[4];
            iygRotateRectToImage(boxes[i], h->angle, h->rotWidth, h->rotHeight, imageWidth, imageHeight, q);
            asfPolyBBox(q, 4, &boxes[i]);
        }
    }
    return n;
}

// `*handle` is cleared first, so every failure leaves it null. If any sub-record or the rectangle
// array cannot be had, `IYG_UnInit` frees what was allocated before the memory error is returned.
MInt32 IYG_InitTransform(MHandle hMem, IYG_HANDLE* handle) {
    if (handle == nullptr) return IYG_ERR_ARGUMENT;
    *handle = nullptr;
    IygEngine* h = allocZeroed<IygEngine>(hMem);
    if (h == nullptr) return IYG_ERR_MEMORY;
    h->hMem = hMem;
    h->distort = allocZeroed<IygDistortParams>(hMem);
    h->transform = allocZeroed<IygTransformParams>(hMem);
    h->faceParams = allocZeroed<IygFaceParams>(hMem);
    h->regions = allocZeroed<IygRegionList>(hMem);
    if (h->regions != nullptr) {
        h->regions->rects = static_cast<MRECT*>(MMemAlloc(hMem, sizeof(MRECT) * kMaxRegions));
        if (h->regions->rects != nullptr) std::fill_n(h->regions->rects, kMaxRegions, MRECT{});
    }
    if (h->distort == nullptr || h->transform == nullptr || h->faceParams == nullptr || h->regions == nullptr ||
        h->regions->rects == nullptr) {
        IYG_UnInit(&h);
        return IYG_ERR_MEMORY;
    }
    *handle = h;
    return IYG_OK;
}

MInt32 IYG_Init(MHandle hMem, MInt32 mode, IYG_HANDLE* handle) {
    if (handle == nullptr) return IYG_ERR_ARGUMENT;
    *handle = nullptr;
    // Only the mode codes from slimmer face through nose highlight are accepted.
    if (mode < IYG_MODE_SLIMMER_FACE || mode > IYG_MODE_NOSE_HIGHLIGHT) return IYG_ERR_ARGUMENT;
    const MInt32 code = IYG_InitTransform(hMem, handle);
    if (code != IYG_OK) return code;
    (*handle)->mode = mode;
    (*handle)->intensity = 50;
    return IYG_OK;
}

MInt32 IYG_SetIntensity(IYG_HANDLE h, MInt32 value) {
    if (h == nullptr) return IYG_ERR_ARGUMENT;
    value = std::clamp(value, 0, 100);
    // Outside the nose highlight the clamped value is scaled to six-tenths in integer steps: 100
    // becomes 60, 50 becomes 30 and 7 becomes 4.
    h->intensity = h->mode == IYG_MODE_NOSE_HIGHLIGHT ? value : value * 6 / 10;
    return IYG_OK;
}

MInt32 IYG_UnInit(IYG_HANDLE* handle) {
    if (handle == nullptr || *handle == nullptr) return IYG_ERR_ARGUMENT;
    IygEngine* h = *handle;
    const MHandle mem = h->hMem;
    // `releaseFace` needs both records, which a failed `IYG_InitTransform` may lack.
    if (h->faceParams != nullptr && h->regions != nullptr) releaseFace(h);
    MMemFree(mem, h->distort);
    MMemFree(mem, h->transform);
    MMemFree(mem, h->faceParams);
    if (h->regions != nullptr) MMemFree(mem, h->regions->rects);
    MMemFree(mem, h->regions);
    MMemFree(mem, h);
    *handle = nullptr;
    return IYG_OK;
}

MInt32 lumelle::reshape::IYG_GetTransformRegion(IygEngine* h, const IYG_OFFSCREEN* src, const MRECT* faceRect,
                                                const MPOINT* points, MInt32 nPoints, MInt32 mode, MInt32 intensity,
                                                IygRegionList** regions) {
    if (h == nullptr || src == nullptr || faceRect == nullptr || regions == nullptr) return IYG_ERR_ARGUMENT;
    const MInt32 W = src->width, H = src->height;
    if (W < 1 || H < 1 || W > kMaxSide || H > kMaxSide || src->format < 1 || src->format > 3 ||
        (src->format == IYG_FMT_YUYV && (W & 1) != 0) || intensity > 100 || mode < 1 || mode > 6)
        return IYG_ERR_ARGUMENT;
    // The previous face's state is dropped before any check below, so a failing call also leaves
    // no face set up.
    releaseFace(h);
    auto work = PoolPtr<MPOINT>::zeroed(h->hMem, kWorkPoints);
    if (!work) return IYG_ERR_MEMORY;
    h->width = W;
    h->height = H;
    h->format = src->format;
    h->mode = mode;
    h->intensity = intensity;
    if (points == nullptr || nPoints != kIygFacePoints) return IYG_ERR_ARGUMENT;

    // Points far outside the image are pulled to within one image size of it, which keeps every
    // product below in range without changing any face that could be seen.
    MPOINT p[kIygFacePoints];
    for (MInt32 i = 0; i < kIygFacePoints; ++i)
        p[i] = {std::clamp(points[i].x, -W, 2 * W), std::clamp(points[i].y, -H, 2 * H)};

    // The roll is measured between the two outer eye corners. Rolls within 15° of level count as
    // level, so only larger rolls turn the points into a frame of their own size.
    MInt32 angle = iygRollAngle(p[39], p[57]);
    if (angle < 15 || angle > 345) angle = 0;
    MInt32 frameW = W, frameH = H;
    if (angle != 0) iygRotateFaceFeatures(W, H, nullptr, 0, -angle, p, kIygFacePoints, false, &frameW, &frameH);
    // The caller's face rectangle is replaced by the box around the eyes and mouth.
    const MRECT box = faceBox(p, frameW, frameH);

    MPOINT b[kKeyPoints];
    buildKeys(p, b);
    for (MPOINT& q : b) q = clampPoint(q, frameW, frameH);
    // The three four-point groups are the eye-line points, the points above the eyes and the mouth
    // points, in build order. Only all three collapsed rejects the face; the flags also go to the
    // expression step.
    const bool collapsed[3] = {groupCollapsed(b), groupCollapsed(b + 4), groupCollapsed(b + 8)};
    if (collapsed[0] && collapsed[1] && collapsed[2]) return IYG_ERR_ARGUMENT;

    MPOINT* k = work.get();
    // Stored slot `i` takes build index `nIygPtMap[i]`; for example, slot 1 holds `b7` and slot 4
    // holds `b1`.
    for (MInt32 i = 0; i < kKeyPoints; ++i) k[i] = b[nIygPtMap[i]];
    const MPOINT& p45 = p[45];
    const MPOINT& p51 = p[51];
    const MPOINT& p67 = p[67];
    // `k[12]` and `k[13]` lie a quarter of the way inward between `p45` and `p51`, two-thirds of
    // the way down to `p67` and `p72`. `k[20]` and `k[23]` sit above them by a sixth of the drop
    // from `p45` to `p67`.
    k[12] = {p45.x + (p51.x - p45.x) / 4, p45.y + 2 * (p67.y - p45.y) / 3};
    k[13] = {p51.x - (p51.x - p45.x) / 4, p51.y + 2 * (p[72].y - p51.y) / 3};
    k[14] = p67;
    k[15] = p[70];
    k[16] = p[3];
    k[17] = p[15];
    k[20] = {k[12].x, p45.y - (p67.y - p45.y) / 6};
    k[23] = {k[13].x, p51.y - (p67.y - p45.y) / 6};
    h->angle = angle;
    h->rotWidth = frameW;
    h->rotHeight = frameH;
    // The engine now owns the points; `releaseFace` frees them.
    h->points = work.release();

    IygRegionList* list = h->regions;
    list->count = 0;
    // These two modes use one warp box around the face, so the list holds just the distort box.
    if (mode == IYG_MODE_SLIMMER_FACE || mode == IYG_MODE_BIGGER_EYES) {
        IygDistortParams* d = h->distort;
        d->box = box;
        d->angle = angle;
        d->rotWidth = frameW;
        d->rotHeight = frameH;
        std::copy_n(h->points, kKeyPoints, d->keys);
        iygGetDistortRegion(frameW, frameH, mode, intensity, d);
        list->rects[0] = d->box;
        list->count = 1;
    } else {
        IygFaceParams* fp = h->faceParams;
        iygInitFaceParams(fp, kKeyPoints, h->points, intensity, clipToFrame(box, frameW, frameH));
        const MInt32 code = iygGetExpression(h->hMem, fp, mode, collapsed);
        // A failed expression step leaves no face state behind.
        if (code != IYG_OK) {
            releaseFace(h);
            return code;
        }
        if (mode == IYG_MODE_NOSE_HIGHLIGHT) {
            h->transform->intensity = intensity;
            // `k[23]` and `k[20]` share the x of `k[13]` and `k[12]`, so this is the distance
            // between those two points.
            h->transform->noseWidth = h->points[23].x - h->points[20].x;
        }
        // Each node's rectangle is clipped in place and listed, up to `kMaxRegions`.
        // `IYG_DoTransform` later finds a node by exact equality with the listed rectangle, so
        // both copies must match.
        for (IygRegionBox* n = fp->regions; n != nullptr && list->count < kMaxRegions; n = n->next) {
            n->rect = clipToFrame(n->rect, frameW, frameH);
            list->rects[list->count++] = n->rect;
        }
    }
    *regions = list;
    return IYG_OK;
}

MInt32 lumelle::reshape::IYG_DoTransform(IygEngine* h, IYG_OFFSCREEN* src, IYG_OFFSCREEN* dst, const MRECT* region) {
    if (h == nullptr || src == nullptr || region == nullptr) return IYG_ERR_ARGUMENT;
    if (dst == nullptr || dst->width != src->width || dst->height != src->height) return IYG_ERR_ARGUMENT;
    // A turned face in a three-byte image would be warped at its frame position, on the wrong
    // pixels: refused.
    if (h->angle != 0 && src->format != IYG_FMT_YUYV) return IYG_ERR_ARGUMENT;
    // Modes from mouth corners onward work per region. A rectangle matching no node does nothing
    // and returns success.
    if (h->mode >= IYG_MODE_MOUTH_CORNERS) {
        const IygRegionBox* node = h->faceParams->regions;
        while (node != nullptr && !(node->rect == *region)) node = node->next;
        if (node == nullptr) return IYG_OK;
        IygTransformParams* t = h->transform;
        iygInitTransform(t, src, dst, node);
        // When an in-place copy was kept, the pass reads the image from it instead of from `src`.
        if (h->source != nullptr) t->source = *h->source;
        t->angle = h->angle;
        t->rotWidth = h->rotWidth;
        t->rotHeight = h->rotHeight;
        if (h->mode == IYG_MODE_NOSE_HIGHLIGHT) return iygDoNoseHighlight(h->hMem, t, node, h->points);
        return iygDoTransform(h->hMem, t, node);
    }
    // The radial warp ignores `region`: the distort parameters already hold the single box, and
    // the list has one entry.
    IygDistortParams* d = h->distort;
    d->angle = h->angle;
    d->rotWidth = h->rotWidth;
    d->rotHeight = h->rotHeight;
    return iygRadialWarp(h->hMem, d, src, dst, h->mode, h->intensity, h->source);
}

MInt32 IYG_Transform(IYG_HANDLE h, IYG_OFFSCREEN* src, const IygFaceInfo* faces, IYG_OFFSCREEN* dst) {
    if (h == nullptr || src == nullptr || faces == nullptr || dst == nullptr) return IYG_ERR_ARGUMENT;
    if (!imageUsable(src) || !imageUsable(dst) || dst->width != src->width || dst->height != src->height ||
        dst->format != src->format)
        return IYG_ERR_ARGUMENT;
    // In place means one pixel buffer; then the pitches must agree, since rows are addressed
    // through both descriptors.
    const bool inPlace = src->pixels == dst->pixels;
    if (inPlace && src->pitch != dst->pitch) return IYG_ERR_ARGUMENT;
    // `dst` starts as a copy, so pixels outside every warp match the source.
    if (!inPlace) copyRows(*src, *dst);
    if (h->intensity < 1) return IYG_OK;
    if (faces->nFaces > 0 && faces->rects == nullptr) return IYG_ERR_ARGUMENT;
    for (MInt32 f = 0; f < faces->nFaces; ++f) {
        // Points are split evenly by integer division; 190 points for 2 faces gives 95 each. Null
        // points reach `IYG_GetTransformRegion` and are refused there.
        const MInt32 per = faces->nPoints / faces->nFaces;
        const MPOINT* pts = faces->points != nullptr ? faces->points + static_cast<std::ptrdiff_t>(f) * per : nullptr;
        IygRegionList* regions = nullptr;
        MInt32 code = IYG_GetTransformRegion(h, src, &faces->rects[f], pts, per, h->mode, h->intensity, &regions);
        if (code != IYG_OK) {
            releaseFace(h);
            return code;
        }
        // In place, every region of the face reads the image as it was before the face's first
        // write: the area the face may write is kept aside first.
        KeptArea kept;
        if (inPlace) {
            const MRECT area = writeArea(h, regions, *src);
            // An empty area keeps nothing. A failed copy sets the memory error, so the region loop
            // does not run.
            if (area.right > area.left && !kept.take(h->hMem, *src, area)) code = IYG_ERR_MEMORY;
            h->source = &kept.source;
        }
        for (MInt32 i = 0; i < regions->count && code == IYG_OK; ++i)
            code = IYG_DoTransform(h, src, dst, &regions->rects[i]);
        // `h->source` points into `kept`, which is destroyed at the end of this iteration, so it
        // is cleared first.
        h->source = nullptr;
        releaseFace(h);
        if (code != IYG_OK) return code;
        // Out of place, `dst` is copied back into `src` so the next face is set up and warped from
        // the image that already holds the earlier faces.
        if (!inPlace && f + 1 < faces->nFaces) copyRows(*dst, *src);
    }
    return IYG_OK;
}
