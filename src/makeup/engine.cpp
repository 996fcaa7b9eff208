// The makeup engine handle: creation and release, the input image, the face outline and the
// anchors derived from it, the caches and the rules that drop them, the curve getters, the model
// setters (each copies what it is given) and the model blob.
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const AFM_VERSION g_face_makeup_version = {1, 2, 0, 37, "Face Makeup Common libary - 1.2.0.37", "08/08/2011",
                                           "Lumelle makeup engine"};

// Integer halves of the sums, truncated toward zero: (3,4) and (6,9) give (4,6).
MPOINT mid(MPOINT a, MPOINT b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Needs n of at least 1, since p[0] seeds the box; the right and bottom come out one past the
// largest coordinate.
MRECT boundsOf(const MPOINT* p, MInt32 n) {
    MRECT r{p[0].x, p[0].y, p[0].x, p[0].y};
    for (MInt32 i = 1; i < n; ++i)
        r = {std::min(r.left, p[i].x), std::min(r.top, p[i].y), std::max(r.right, p[i].x), std::max(r.bottom, p[i].y)};
    // The +1 makes right and bottom exclusive: points with x from 3 to 7 give left 3 and right 8,
    // a width of 5.
    return {r.left, r.top, r.right + 1, r.bottom + 1};
}

MVoid freeIrisCircles(AFM_EngineState* e) { e->irisCircles.reset(); }

// Drops what a changed eye rectangle invalidates.
MVoid eyeRectChanged(AFM_EngineState* e) {
    afmReleaseBothEyeData(e);
    // Circles the caller set through AFM_SetInputIrisCircle (irisFromUser 1) survive a rectangle
    // change; circles found otherwise are dropped with the patches.
    if (e->irisFromUser == 0) freeIrisCircles(e);
    afmReleaseBothIrisMask(e);
    e->lightPositions.reset();  // patch-frame places of other eyes
}

MVoid setEyeRects(AFM_EngineState* e, const MRECT& left, const MRECT& right) {
    // Compares before storing, so repeating the same rectangles keeps every cached eye patch, iris
    // circle and iris mask.
    if (!(left == e->eyeRectLeft) || !(right == e->eyeRectRight)) eyeRectChanged(e);
    e->eyeRectLeft = left;
    e->eyeRectRight = right;
}

// Reads fixed indices of a 95-point outline (p[0] to p[94]) into the brow, eye, cheek and lip
// anchors and raises their flags. Each new eye or lip anchor set is compared with the stored one
// before it is copied in, so the curves and masks built from it are dropped only when it really
// moved.
MRESULT outline95(AFM_EngineState* e, const MPOINT* p) {
    e->browLeft[0] = p[19], e->browLeft[1] = mid(p[21], p[26]), e->browLeft[2] = p[24];
    e->browRight[0] = p[29], e->browRight[1] = mid(p[32], p[37]), e->browRight[2] = p[34];
    e->browFlag = 1;

    // The first left-eye corner is p[39] moved a sixteenth of the way toward p[45]: p[39].x 100
    // and p[45].x 180 give 105. The right eye's p[57] moves the same way toward p[51].
    const MPOINT left[4] = {{p[39].x + (p[45].x - p[39].x) / 16, p[39].y + (p[45].y - p[39].y) / 16}, p[42], p[45], p[48]};
    const MPOINT right[4] = {p[51], p[54], {p[57].x - (p[57].x - p[51].x) / 16, p[57].y - (p[57].y - p[51].y) / 16}, p[60]};
    // The comparison has to come before the copy on the next lines; once eyeLeft is overwritten
    // the change can no longer be seen.
    if (!afmIsSameFeaturePts(left, e->eyeLeft, 4)) {
        afmReleaseCurve(e->mem, &e->eyeCurveLeft);
        afmAreaMaskRelease(e->mem, &e->eyeMaskLeft);
        freeIrisCircles(e);
    }
    std::copy(left, left + 4, e->eyeLeft);
    if (!afmIsSameFeaturePts(right, e->eyeRight, 4)) {
        afmReleaseCurve(e->mem, &e->eyeCurveRight);
        afmAreaMaskRelease(e->mem, &e->eyeMaskRight);
        freeIrisCircles(e);
    }
    std::copy(right, right + 4, e->eyeRight);
    e->eyeFlag = 1;

    e->cheekLeft[0] = p[3], e->cheekLeft[1] = p[39], e->cheekLeft[2] = p[75];
    e->cheekRight[0] = p[15], e->cheekRight[1] = p[57], e->cheekRight[2] = p[81];
    e->cheekFlag = 1;

    const MPOINT lip[6] = {p[75], p[78], p[81], p[84], p[89], p[93]};
    // A moved mouth opening alone also drops the lip masks, because clearMouthOpening cut the old
    // opening into them.
    if (!afmIsSameFeaturePts(lip, e->lip, 6) || !afmIsSameFeaturePts(p + 87, e->mouthOpening, 8)) {
        afmAreaMaskRelease(e->mem, &e->lipMask);
        afmAreaMaskRelease(e->mem, &e->lipLineMask);
    }
    std::copy(lip, lip + 6, e->lip);
    std::copy(p + 87, p + 95, e->mouthOpening);
    e->lipFlag = 1;
    // The face box covers all 95 points with exclusive right and bottom edges.
    e->faceBox = boundsOf(p, 95);

    // The eye rectangles are the bounds of the four anchors of each eye, so a moved corner also
    // drops the patches through setEyeRects.
    setEyeRects(e, boundsOf(left, 4), boundsOf(right, 4));
    return AFM_OK;
}

// A 16-point outline yields cheek anchors and eye rectangles only.
MRESULT outline16(AFM_EngineState* e, const MPOINT* q) {
    // Clearing these flags makes the eye and lip getters and AFM_EyeShadow return
    // AFM_ERR_NO_POINTS until a 95-point outline arrives.
    e->eyeFlag = 0, e->lipFlag = 0;
    e->cheekLeft[0] = q[12], e->cheekLeft[1] = q[0], e->cheekLeft[2] = q[8];
    e->cheekRight[0] = q[13], e->cheekRight[1] = q[7], e->cheekRight[2] = q[10];
    e->cheekFlag = 1;
    // The left eye rectangle spans q[0] to q[3] horizontally and their two y values vertically,
    // with exclusive right and bottom. The right eye does the same with q[4] and q[7].
    const MRECT left{q[0].x, std::min(q[0].y, q[3].y), q[3].x + 1, std::max(q[0].y, q[3].y) + 1};
    const MRECT right{q[4].x, std::min(q[4].y, q[7].y), q[7].x + 1, std::max(q[4].y, q[7].y) + 1};
    setEyeRects(e, left, right);
    return AFM_OK;
}

// Frees the slot's pixel and anchor buffers and zeroes its descriptor, so a later format check
// sees 0, meaning no model.
MVoid releaseModel(AfmOwnedModel& m) {
    m.pixels.reset();
    m.anchors.reset();
    m.model = AFM_MODEL{};
}

// Copies a model into a slot: planes at the stride the layer reads, rows taken at the caller's
// pitch, and the anchors. The slot keeps its old model when anything fails.
MRESULT copyModel(AFM_EngineState* e, AfmOwnedModel& slot, const AFM_MODEL* model, AfmStride stride) {
    if (model == nullptr) return AFM_ERR_ARGUMENT;
    const AFM_OFFSCREEN& img = model->image;
    // Format 0 means "no model": the slot is emptied and the call succeeds.
    if (img.u32PixelArrayFormat == 0) {
        releaseModel(slot);
        return AFM_OK;
    }
    MInt32 planes = 0, bpp = 0;
    // For the grey formats the low four bits of the code give the plane count, each plane one byte
    // per pixel. BGR24 is a single plane of three bytes per pixel.
    if (img.u32PixelArrayFormat >= AFM_FMT_GRAY1 && img.u32PixelArrayFormat <= AFM_FMT_GRAY4) {
        planes = static_cast<MInt32>(img.u32PixelArrayFormat & 0xF), bpp = 1;
    } else if (img.u32PixelArrayFormat == AFM_FMT_BGR24) {
        planes = 1, bpp = 3;
    } else {
        return AFM_ERR_ARGUMENT;
    }
    const MInt32 w = img.i32Width, h = img.i32Height, n = model->keyPoints.lPtNum;
    // Width, height and anchor count are capped at 65536, and the anchor count may not be
    // negative.
    if (w <= 0 || h <= 0 || w > (1 << 16) || h > (1 << 16) || n < 0 || n > (1 << 16)) return AFM_ERR_ARGUMENT;
    if (n > 0 && model->keyPoints.pPoints == nullptr) return AFM_ERR_ARGUMENT;
    const MInt32 row = bpp * w;
    for (MInt32 i = 0; i < planes; ++i)
        if (img.ppu8Plane[i] == nullptr || img.pi32Pitch[i] < row) return AFM_ERR_ARGUMENT;
    // Width keeps rows packed. Width4 uses afmAlign4 of the row; a 10-pixel BGR24 row is 30 bytes
    // either way before that.
    const MInt32 pitch = stride == AfmStride::Width ? row : afmAlign4(row);
    const std::size_t planeBytes = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h);
    PoolPtr<MByte> pixels(e->mem, planeBytes * static_cast<std::size_t>(planes));
    PoolPtr<MPOINT> anchors;
    if (n > 0) anchors = PoolPtr<MPOINT>(e->mem, static_cast<std::size_t>(n));
    // Both buffers are allocated before anything in the slot is touched. If either fails they are
    // freed when this returns, and the old model stays in place.
    if (!pixels || (n > 0 && !anchors)) return AFM_ERR_MEMORY;
    AFM_MODEL copy{};
    copy.image.u32PixelArrayFormat = afmInteriorFormat(img.u32PixelArrayFormat);
    copy.image.i32Width = w;
    copy.image.i32Height = h;
    for (MInt32 i = 0; i < planes; ++i) {
        MByte* dst = pixels.get() + planeBytes * static_cast<std::size_t>(i);
        afmJImgMemCpy(dst, pitch, img.ppu8Plane[i], img.pi32Pitch[i], row, h);
        // The padding bytes past each row are zeroed so that a reader spanning the whole pitch
        // finds no stale pool memory.
        if (pitch > row)
            for (MInt32 y = 0; y < h; ++y) MMemSet(dst + static_cast<std::size_t>(y) * pitch + row, 0, static_cast<std::size_t>(pitch - row));
        copy.image.ppu8Plane[i] = dst;
        copy.image.pi32Pitch[i] = pitch;
    }
    if (n > 0) MMemCpy(anchors.get(), model->keyPoints.pPoints, static_cast<std::size_t>(n) * sizeof(MPOINT));
    copy.keyPoints = {anchors.get(), n};
    // The slot changes only here, after every check and copy has passed; the old buffers are freed
    // as ownership moves.
    slot.pixels = std::move(pixels);
    slot.anchors = std::move(anchors);
    slot.model = copy;
    return AFM_OK;
}

MRESULT setColors(MUInt32* slots, MInt32* count, const MUInt32* colors, MInt32 n) {
    // Between 1 and kMaxColorCount colours; on any error the slots and count keep their old
    // values.
    if (n < 1 || n > kMaxColorCount) return AFM_ERR_COLOR_COUNT;
    if (colors == nullptr) return AFM_ERR_ARGUMENT;
    std::copy(colors, colors + n, slots);
    *count = n;
    return AFM_OK;
}

// Clears the lip mask inside the mouth opening of an open mouth. The lip template's own hole
// is mapped by two triangles through the inner lip's middles only, so on a smile, whose inner
// line curves up to the corners, the mask lay on the teeth; the face's eight inner lip points
// follow the opening. A pixel half a pixel or less inside the inner line keeps half its weight.
void clearMouthOpening(AFM_EngineState* e) {
    AFM_AREAMASK& m = e->lipMask;
    if (m.data == nullptr) return;
    const MPOINT* q = e->mouthOpening;
    // An even-odd ray test against the eight-point polygon: each edge that straddles the row
    // height y and crosses to the right of x flips the result. The division runs only for
    // straddling edges, so yj - yi is never zero there.
    const auto inside = [&](double x, double y) {
        bool in = false;
        for (int i = 0, j = 7; i < 8; j = i++) {
            const double xi = q[i].x, yi = q[i].y, xj = q[j].x, yj = q[j].y;
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    };
    MRECT box{q[0].x, q[0].y, q[0].x, q[0].y};
    for (int i = 1; i < 8; ++i) {
        box.left = std::min(box.left, q[i].x), box.right = std::max(box.right, q[i].x);
        box.top = std::min(box.top, q[i].y), box.bottom = std::max(box.bottom, q[i].y);
    }
    // Only the overlap of the opening's box (made exclusive by +1) with the mask rectangle is
    // scanned.
    const MInt32 x0 = std::max(box.left, m.rect.left), x1 = std::min(box.right + 1, m.rect.right);
    const MInt32 y0 = std::max(box.top, m.rect.top), y1 = std::min(box.bottom + 1, m.rect.bottom);
    for (MInt32 y = y0; y < y1; ++y) {
        // The row pointer is shifted back by rect.left so row[x] can be indexed with photo x
        // coordinates.
        MByte* row = m.data + static_cast<std::ptrdiff_t>(y - m.rect.top) * m.pitch - m.rect.left;
        for (MInt32 x = x0; x < x1; ++x) {
            if (!inside(x, y)) continue;
            // Deep inside when the four half-pixel neighbours are inside too.
            const bool deep = inside(x - 0.5, y) && inside(x + 0.5, y) && inside(x, y - 0.5) && inside(x, y + 0.5);
            // An inside pixel whose half-pixel neighbours are all inside is cleared to 0. One near
            // the edge keeps half its weight: 200 becomes 100.
            row[x] = deep ? 0 : static_cast<MByte>(row[x] / 2);
        }
    }
}

}  // namespace

// Maps the caller's pixel format codes to the codes used inside the engine. Codes not listed pass
// through unchanged.
MUInt32 afmInteriorFormat(MUInt32 external) {
    switch (external) {
        case 0x11: return 0x10100011;
        case 0x12: return 0x10100012;
        case 0x13: return 0x10100013;
        case 0x14: return 0x10100014;
        case 0x23: return 0x21200013;
        case 0x33: return 0x700013;
        case 0x123: return 0x25200013;
        case 0x133: return 0x600013;
        case 0x223: return 0x51200013;
        case 0x233: return 0x1600013;
        case 0x323: return 0x52200013;
        case 0x423: return 0x50200013;
        case 0x523: return 0x30200013;
        case 0x623: return 0x24200013;
        case 0x723: return 0x22200013;
        case 0x823: return 0x200013;
        case 0x923: return 0x23200013;
        case 0xA23: return 0x36200013;
        case 0xB23: return 0x10200013;
        default: return external;
    }
}

// Copies the whole descriptor, so the plane pointers still address the caller's pixels; only the
// format code is rewritten. A null argument does nothing.
MVoid _TransToInteriorImgFmt(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr) return;
    *dst = *src;
    dst->u32PixelArrayFormat = afmInteriorFormat(src->u32PixelArrayFormat);
}

// Frees each eye's pixels and mask and then the two-entry block. With no block it returns at once,
// so a second call is harmless.
MVoid afmReleaseBothEyeData(AFM_EngineState* e) {
    if (!e->eyeData) return;
    for (int i = 0; i < 2; ++i) {
        if (e->eyeData[i].pixels != nullptr) MMemFree(e->mem, e->eyeData[i].pixels);
        if (e->eyeData[i].eyeMask != nullptr) MMemFree(e->mem, e->eyeData[i].eyeMask);
    }
    e->eyeData.reset();
}

// Frees both iris mask buffers and the block holding them; with no block it does nothing.
MVoid afmReleaseBothIrisMask(AFM_EngineState* e) {
    if (!e->irisMasks) return;
    for (int i = 0; i < 2; ++i)
        if (e->irisMasks[i].data != nullptr) MMemFree(e->mem, e->irisMasks[i].data);
    e->irisMasks.reset();
}

// Built lazily from the four eye anchors and cached until outline95 releases it. A build also
// stores the upper length that AFM_AutoEyeLineFix uses.
MRESULT afmEnsureEyeCurve(AFM_EngineState* e, bool left) {
    AFM_CURVE& c = left ? e->eyeCurveLeft : e->eyeCurveRight;
    if (c.pPoints != nullptr) return AFM_OK;
    return afmCreateEyeCurve(e->mem, left ? e->eyeLeft : e->eyeRight, 4, &c, left ? &e->upperLenLeft : &e->upperLenRight);
}

// The photo the eye and lip masks are cut to: `img`, else the input image. Cached masks cut to
// another photo go. Null when no photo is known: the masks are then not cut.
static const MRECT* maskPhoto(AFM_EngineState* e, const AFM_OFFSCREEN* img) {
    // The photo is recorded as a rectangle at the origin; a change from 640x480 to 800x600
    // releases all four cached masks. With no image at all the key becomes an empty rectangle.
    if (img == nullptr) img = e->input.get();
    const MRECT photo = img == nullptr ? MRECT{} : MRECT{0, 0, img->i32Width, img->i32Height};
    if (!(photo == e->maskPhoto)) {
        for (AFM_AREAMASK* m : {&e->eyeMaskLeft, &e->eyeMaskRight, &e->lipMask, &e->lipLineMask}) afmAreaMaskRelease(e->mem, m);
        e->maskPhoto = photo;
    }
    // The returned pointer is the engine's own field, so it stays valid after this function
    // returns.
    return img == nullptr ? nullptr : &e->maskPhoto;
}

MRESULT afmEnsureEyeMask(AFM_EngineState* e, bool left, const AFM_OFFSCREEN* img) {
    // maskPhoto runs before the cache check so that a mask cut to another photo size is dropped
    // and rebuilt rather than reused.
    const MRECT* photo = maskPhoto(e, img);
    AFM_AREAMASK& m = left ? e->eyeMaskLeft : e->eyeMaskRight;
    if (m.data != nullptr) return AFM_OK;
    // The eye curve is ensured first, and a failure there is returned before any mask is made.
    const MRESULT rc = afmEnsureEyeCurve(e, left);
    if (rc != AFM_OK) return rc;
    return afmCreateLeftEyeMask(e->mem, left ? e->eyeLeft : e->eyeRight, &m, photo);
}

// A one-plane view of plane `k` of the lip model, when it has that plane.
static bool lipModelPlane(const AFM_EngineState* e, MInt32 k, AFM_MODEL* view) {
    const AFM_MODEL& m = e->lipModel.model;
    const MUInt32 code = m.image.u32PixelArrayFormat;
    // Only a one-plane or two-plane grey lip model can supply a plane; any other format makes the
    // callers use the built-in shapes.
    if (code != kAfmGray && code != kAfmGray + 1) return false;
    if (k >= static_cast<MInt32>(code & 0xF)) return false;
    *view = m;
    view->image.u32PixelArrayFormat = kAfmGray;
    view->image.ppu8Plane[0] = m.image.ppu8Plane[k];
    view->image.pi32Pitch[0] = m.image.pi32Pitch[k];
    return true;
}

// The lip mask from the lip model's first plane, else the built-in lips.
MRESULT afmEnsureLipMask(AFM_EngineState* e, const AFM_OFFSCREEN* img) {
    const MRECT* photo = maskPhoto(e, img);
    if (e->lipMask.data != nullptr) return AFM_OK;
    AFM_MODEL view;
    const MRESULT rc = afmCreateLipMask(e->mem, e->lip, &e->lipMask, lipModelPlane(e, 0, &view) ? &view : nullptr, photo);
    // The mouth opening is cut out only after a successful build; a mask from a cache hit already
    // had it cut.
    if (rc == AFM_OK) clearMouthOpening(e);
    return rc;
}

// The lip-line mask from a two-plane lip model's second plane, else the built-in lip line.
MRESULT afmEnsureLipLineMask(AFM_EngineState* e, const AFM_OFFSCREEN* img) {
    const MRECT* photo = maskPhoto(e, img);
    if (e->lipLineMask.data != nullptr) return AFM_OK;
    AFM_MODEL view;
    return afmCreateLipLineMask(e->mem, e->lip, &e->lipLineMask, lipModelPlane(e, 1, &view) ? &view : nullptr, photo);
}

MRESULT afmEnsureLipMasks(AFM_EngineState* e, const AFM_OFFSCREEN* img) {
    const MRESULT rc = afmEnsureLipMask(e, img);
    // The line mask is built only when the lip mask succeeded; the first error is returned.
    return rc != AFM_OK ? rc : afmEnsureLipLineMask(e, img);
}

MRESULT AFM_InitialEngine(MHandle mem, AFM_ENGINE* engine) {
    if (engine == nullptr) return AFM_ERR_ARGUMENT;
    *engine = nullptr;
    // The state is built with placement new inside pool memory, so AFM_UnInitialEngine must run
    // its destructor and free it through the same pool.
    void* block = MMemAlloc(mem, sizeof(AFM_EngineState));
    if (block == nullptr) return AFM_ERR_MEMORY;
    *engine = new (block) AFM_EngineState(mem);
    return AFM_OK;
}

MVoid AFM_UnInitialEngine(AFM_ENGINE e) {
    if (e == nullptr) return;
    afmReleaseBothEyeData(e);
    freeIrisCircles(e);
    afmReleaseBothIrisMask(e);
    for (AFM_AREAMASK* m : {&e->eyeMaskLeft, &e->eyeMaskRight, &e->lipMask, &e->lipLineMask}) afmAreaMaskRelease(e->mem, m);
    for (AFM_CURVE* c : {&e->eyeCurveLeft, &e->eyeCurveRight, &e->outerLip, &e->innerLip, &e->browCurveLeft, &e->browCurveRight})
        afmReleaseCurve(e->mem, c);
    // The pool handle is copied out first because e is destroyed on the next line.
    const MHandle mem = e->mem;
    e->~AFM_EngineState();  // frees the models, positions and the input descriptor
    MMemFree(mem, e);
}

const AFM_VERSION* AFM_GetVersion() { return &g_face_makeup_version; }

MRESULT AFM_SetInputImage(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    // The descriptor is allocated once per engine and overwritten on later calls. Only the
    // descriptor is stored; the planes stay in the caller's buffers.
    if (!e->input) {
        e->input = PoolPtr<AFM_OFFSCREEN>(e->mem, 1);
        if (!e->input) return AFM_ERR_MEMORY;
    }
    _TransToInteriorImgFmt(image, e->input.get());
    // A new image drops the iris circles, eye patches and iris masks, all of which were taken from
    // the old pixels.
    freeIrisCircles(e);
    afmReleaseBothEyeData(e);
    afmReleaseBothIrisMask(e);
    return AFM_OK;
}

MRESULT AFM_SetInputFaceOutline(AFM_ENGINE e, const MPOINT* points, MInt32 count) {
    if (e == nullptr || points == nullptr) return AFM_ERR_ARGUMENT;
    if (count == 95) return outline95(e, points);
    if (count == 16) return outline16(e, points);
    return AFM_ERR_POINT_COUNT;
}

MRESULT AFM_SetInputEyeRect(AFM_ENGINE e, const MRECT* first, const MRECT* second) {
    if (e == nullptr || first == nullptr || second == nullptr) return AFM_ERR_ARGUMENT;
    setEyeRects(e, *first, *second);  // patches and masks of other rectangles go
    return AFM_OK;
}

MRESULT AFM_SetInputIrisCircle(AFM_ENGINE e, const AFM_CIRCLE* first, const AFM_CIRCLE* second) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    // A null circle or a radius of 0 on either side clears the user circles and returns to circles
    // the engine finds itself.
    if (first == nullptr || second == nullptr || first->r == 0 || second->r == 0) {
        e->irisFromUser = 0;
        freeIrisCircles(e);
        return AFM_OK;
    }
    bool same = false;
    if (e->irisCircles) {
        const AFM_CIRCLE* c = e->irisCircles.get();
        same = c[0].x == first->x && c[0].y == first->y && c[0].r == first->r && c[1].x == second->x &&
               c[1].y == second->y && c[1].r == second->r;
    } else {
        e->irisCircles = PoolPtr<AFM_CIRCLE>(e->mem, 2);
        if (!e->irisCircles) return AFM_ERR_MEMORY;
    }
    // The iris masks are kept only when both circles match the stored ones exactly.
    if (!same) afmReleaseBothIrisMask(e);
    e->irisCircles[0] = *first;
    e->irisCircles[1] = *second;
    e->irisFromUser = 1;
    return AFM_OK;
}

MRESULT AFM_SetInputIrisMask(AFM_ENGINE e, const AFM_IRISMASK* first, const AFM_IRISMASK* second) {
    if (e == nullptr || first == nullptr || second == nullptr) return AFM_ERR_ARGUMENT;
    const AFM_IRISMASK* in[2] = {first, second};
    PoolPtr<AFM_IRISMASK> block(e->mem, 2);
    if (!block) return AFM_ERR_MEMORY;
    PoolPtr<MByte> data[2];
    for (int i = 0; i < 2; ++i) {
        const MRECT& r = in[i]->rect;
        // Widths and heights are computed in 64 bits so that extreme rectangle edges cannot
        // overflow, then held to 0 through 65536.
        const MInt64 w = MInt64{r.right} - r.left, h = MInt64{r.bottom} - r.top;
        if (w < 0 || h < 0 || w > (1 << 16) || h > (1 << 16)) return AFM_ERR_ARGUMENT;
        const MInt32 pitch = afmAlign4(static_cast<MInt32>(w));
        block[i] = {in[i]->flag, nullptr, r};
        // An empty rectangle stores its flag and rectangle with null data, and no pixels are read
        // for it.
        if (w == 0 || h == 0) continue;
        if (in[i]->data == nullptr) return AFM_ERR_ARGUMENT;
        data[i] = PoolPtr<MByte>(e->mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
        if (!data[i]) return AFM_ERR_MEMORY;
        // The caller's data must hold h rows at the aligned pitch: a 10-pixel-wide mask is read as
        // 12-byte rows if afmAlign4 rounds 10 to 12.
        MMemCpy(data[i].get(), in[i]->data, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    }
    // The old masks go only after both inputs have been validated and copied; any early return
    // leaves them in place and frees the new buffers.
    afmReleaseBothIrisMask(e);
    // release hands each buffer to the block, which afmReleaseBothIrisMask later frees with
    // MMemFree.
    for (int i = 0; i < 2; ++i) block[i].data = data[i].release();
    e->irisMasks = std::move(block);
    return AFM_OK;
}

MRESULT AFM_SetInputEyebrowPts(AFM_ENGINE e, const AFM_POINTS* left, const AFM_POINTS* right) {
    if (e == nullptr || left == nullptr || right == nullptr) return AFM_ERR_ARGUMENT;
    // Exactly three points per brow are accepted, and browFlag is left as it was.
    if (left->lPtNum != 3 || right->lPtNum != 3 || left->pPoints == nullptr || right->pPoints == nullptr)
        return AFM_ERR_ARGUMENT;
    std::copy(left->pPoints, left->pPoints + 3, e->browLeft);
    std::copy(right->pPoints, right->pPoints + 3, e->browRight);
    return AFM_OK;  // the anchors count as set only with a 95-point outline
}

MRESULT AFM_GetLipCurve(AFM_ENGINE e, AFM_CURVE* outer, AFM_CURVE* inner) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lipFlag == 0) return AFM_ERR_NO_POINTS;
    if (outer != nullptr) {
        afmReleaseCurve(e->mem, &e->outerLip);
        // Rebuilt on every call from the first four lip anchors. The returned pointer belongs to
        // the engine and is replaced by the next call or by AFM_UnInitialEngine.
        const MRESULT rc = afmCreateOuterLipCurve(e->mem, e->lip, 4, &e->outerLip);
        if (rc != AFM_OK) return rc;
        outer->pPoints = e->outerLip.pPoints, outer->lPtNum = e->outerLip.lPtNum;
    }
    if (inner != nullptr) {
        afmReleaseCurve(e->mem, &e->innerLip);
        // The inner curve runs through the two corners (lip[0], lip[2]) and the inner anchors
        // lip[4] and lip[5]; after a 95-point outline these are p[75], p[81], p[89] and p[93].
        const MPOINT pts[4] = {e->lip[0], e->lip[4], e->lip[2], e->lip[5]};
        const MRESULT rc = afmCreateInnerLipCurve(e->mem, pts, 4, &e->innerLip);
        if (rc != AFM_OK) return rc;
        inner->pPoints = e->innerLip.pPoints, inner->lPtNum = e->innerLip.lPtNum;
    }
    return AFM_OK;
}

MRESULT AFM_GetEyeCurve(AFM_ENGINE e, AFM_CURVE* left, AFM_CURVE* right) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    for (int side = 0; side < 2; ++side) {
        AFM_CURVE* out = side == 0 ? left : right;
        if (out == nullptr) continue;
        // Unlike the lip and brow curves, eye curves are cached and only built when missing.
        const MRESULT rc = afmEnsureEyeCurve(e, side == 0);
        if (rc != AFM_OK) return rc;
        const AFM_CURVE& c = side == 0 ? e->eyeCurveLeft : e->eyeCurveRight;
        out->pPoints = c.pPoints, out->lPtNum = c.lPtNum;
    }
    return AFM_OK;
}

MRESULT AFM_GetEyebrowCurve(AFM_ENGINE e, AFM_CURVE* left, AFM_CURVE* right) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    if (e->browFlag == 0) return AFM_ERR_NO_POINTS;
    for (int side = 0; side < 2; ++side) {
        AFM_CURVE* out = side == 0 ? left : right;
        if (out == nullptr) continue;
        AFM_CURVE& c = side == 0 ? e->browCurveLeft : e->browCurveRight;
        afmReleaseCurve(e->mem, &c);
        const MRESULT rc = afmCreateEyebrowCurve(e->mem, side == 0 ? e->browLeft : e->browRight, 3, &c);
        if (rc != AFM_OK) return rc;  // a failed rebuild is reported, never a null curve with 0
        out->pPoints = c.pPoints, out->lPtNum = c.lPtNum;
    }
    return AFM_OK;
}

MRESULT AFM_AutoEyeLineFix(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    AFM_OFFSCREEN img;
    // The copy still shares the caller's planes, so whatever afmFixEyeLineSkin writes lands in the
    // caller's image.
    _TransToInteriorImgFmt(image, &img);
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        MRESULT rc = afmEnsureEyeCurve(e, left);
        if (rc != AFM_OK) return rc;
        const AFM_CURVE& c = left ? e->eyeCurveLeft : e->eyeCurveRight;
        // Each side uses the upper length stored when its eye curve was built.
        rc = afmFixEyeLineSkin(e->mem, &img, c.pPoints, left ? e->upperLenLeft : e->upperLenRight);
        if (rc != AFM_OK) return rc;
    }
    return AFM_OK;
}

MVoid AFM_DrawRect(const AFM_OFFSCREEN* image, const MRECT* rect, MInt32 half, MUInt32 color) {
    if (image == nullptr || rect == nullptr) return;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    afmDrawRectInImage(&img, rect, color, half);
}

// Each generated setter checks the engine and copies the model into its slot at the stated stride:
// Width for packed rows, Width4 for rows padded through afmAlign4.
#define AFM_MODEL_SETTER(Name, field, stride)                             \
    MRESULT Name(AFM_ENGINE e, const AFM_MODEL* model) {                  \
        if (e == nullptr) return AFM_ERR_ARGUMENT;                        \
        return copyModel(e, e->field, model, AfmStride::stride);          \
    }

AFM_MODEL_SETTER(AFM_SetBlushModel, blushModel, Width4)
AFM_MODEL_SETTER(AFM_SetIrisModel, irisModel, Width4)
AFM_MODEL_SETTER(AFM_SetUpperEyeLashModel, upperLashModel, Width4)
AFM_MODEL_SETTER(AFM_SetLowerEyeLashModel, lowerLashModel, Width4)
AFM_MODEL_SETTER(AFM_SetUpperEyeLineModel, upperLineModel, Width4)
AFM_MODEL_SETTER(AFM_SetLowerEyeLineModel, lowerLineModel, Width4)
AFM_MODEL_SETTER(AFM_SetEyeShadowModel, shadowModel, Width)
AFM_MODEL_SETTER(AFM_SetEyeGlitterModel, glitterModel, Width)
AFM_MODEL_SETTER(AFM_SetLipTattoosModel, tattooModel, Width4)
AFM_MODEL_SETTER(AFM_SetLightShape, lightModel, Width)
AFM_MODEL_SETTER(AFM_SetEyeBrowModel, browModel, Width)
#undef AFM_MODEL_SETTER

MRESULT AFM_SetLenModel(AFM_ENGINE e, const AFM_MODEL* model, MInt32 lensFlag) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    const MRESULT rc = copyModel(e, e->lensModel, model, AfmStride::Width4);
    // lensFlag changes only when the copy succeeds.
    if (rc == AFM_OK) e->lensFlag = lensFlag;
    return rc;
}

MRESULT AFM_SetLipModel(AFM_ENGINE e, const AFM_MODEL* model) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    const MRESULT rc = copyModel(e, e->lipModel, model, AfmStride::Width);
    if (rc != AFM_OK) return rc;
    afmAreaMaskRelease(e->mem, &e->lipMask);
    afmAreaMaskRelease(e->mem, &e->lipLineMask);
    // Before any outline (a model blob read ahead of the first face) the model is only stored.
    if (e->lipFlag == 0) return AFM_OK;
    // The lip mask is rebuilt at once from the model as given: a two-plane model reports
    // AFM_ERR_MODEL_FORMAT here and stays stored; the render then builds both masks from its planes.
    const AFM_MODEL* m = e->lipModel.model.image.u32PixelArrayFormat != 0 ? &e->lipModel.model : nullptr;
    // The stored copy is passed, not the caller's model, and the mask is cut to the input image.
    const MRESULT built = afmCreateLipMask(e->mem, e->lip, &e->lipMask, m, maskPhoto(e, nullptr));
    if (built != AFM_OK) afmAreaMaskRelease(e->mem, &e->lipMask);
    else clearMouthOpening(e);
    return built;
}

MRESULT AFM_SetBlushMultiColor(AFM_ENGINE e, const MUInt32* colors, MInt32 count) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    return setColors(e->blushColors, &e->blushColorCount, colors, count);
}

MRESULT AFM_SetEyeShadowMultiColor(AFM_ENGINE e, const MUInt32* colors, MInt32 count) {
    if (e == nullptr) return AFM_ERR_ARGUMENT;
    // Zero colours is allowed here but not in setColors; the old colour values stay in the array,
    // and only the count marks them unused.
    if (count == 0) {  // no shadow colour: the layer draws glitter only
        e->shadowColorCount = 0;
        return AFM_OK;
    }
    return setColors(e->shadowColors, &e->shadowColorCount, colors, count);
}

namespace {

// A cursor over the blob that refuses to read past its end.
struct BlobReader {
    const MByte* data;
    MInt64 size;
    MInt64 at = 0;
    // Checks size - at rather than at + bytes so the test cannot overflow. A negative request is
    // refused.
    bool has(MInt64 bytes) const { return bytes >= 0 && bytes <= size - at; }
    bool u32(MUInt32& v) {
        if (!has(4)) return false;
        // Assembles the value little-endian, byte by byte, whatever the host order.
        v = MUInt32{data[at]} | (MUInt32{data[at + 1]} << 8) | (MUInt32{data[at + 2]} << 16) | (MUInt32{data[at + 3]} << 24);
        at += 4;
        return true;
    }
    bool i32(MInt32& v) {
        MUInt32 u;
        if (!u32(u)) return false;
        v = static_cast<MInt32>(u);
        return true;
    }
};

}  // namespace

// Reads records one after another until the blob ends. Each record holds: type, anchor count n, n
// (x, y) pairs, colour count c, c colours, width, height, format, and then per plane a pitch
// followed by height*pitch bytes. A one-plane grey 4x2 record with two anchors, one colour and
// pitch 4 takes 56 bytes. Records applied before a failing one stay applied.
MRESULT AFM_SetModelData(AFM_ENGINE e, const MByte* blob, MInt32 size) {
    if (e == nullptr || size < 0 || (blob == nullptr && size > 0)) return AFM_ERR_ARGUMENT;
    BlobReader in{blob, size};
    while (in.at < in.size) {
        MInt32 type = 0, n = 0, c = 0;
        // All n points are checked as present at 8 bytes each before any is read, so the unchecked
        // reads below cannot run out.
        if (!in.i32(type) || !in.i32(n) || n < 0 || !in.has(MInt64{n} * 8)) return AFM_ERR_ARGUMENT;
        PoolPtr<MPOINT> anchors(e->mem, static_cast<std::size_t>(n));
        if (n > 0 && !anchors) return AFM_ERR_MEMORY;
        for (MInt32 i = 0; i < n; ++i) in.i32(anchors[i].x), in.i32(anchors[i].y);
        // Every colour is checked as present, 4 bytes each, before any is read.
        if (!in.i32(c) || c < 0 || !in.has(MInt64{c} * 4)) return AFM_ERR_ARGUMENT;
        MUInt32 colors[kMaxColorCount] = {};
        for (MInt32 i = 0; i < c; ++i) {
            MUInt32 v = 0;
            in.u32(v);
            // Colours beyond kMaxColorCount are read past but not kept. The full count c still
            // reaches AFM_SetEyeShadowMultiColor, which rejects it.
            if (i < kMaxColorCount) colors[i] = v;
        }
        AFM_MODEL model{};
        MUInt32 format = 0;
        if (!in.i32(model.image.i32Width) || !in.i32(model.image.i32Height) || !in.u32(format)) return AFM_ERR_ARGUMENT;
        model.image.u32PixelArrayFormat = format;
        // An unknown format gets no planes here; copyModel then rejects it, unless the format is
        // 0, which empties the model slot.
        const MInt32 planes = format == AFM_FMT_BGR24 ? 1 : (format >= AFM_FMT_GRAY1 && format <= AFM_FMT_GRAY4) ? static_cast<MInt32>(format & 0xF) : 0;
        for (MInt32 i = 0; i < planes; ++i) {
            MInt32 pitch = 0;
            if (!in.i32(pitch) || pitch < 0 || model.image.i32Height < 0) return AFM_ERR_ARGUMENT;
            const MInt64 bytes = MInt64{model.image.i32Height} * pitch;
            if (!in.has(bytes)) return AFM_ERR_ARGUMENT;
            // The plane points into the blob itself; the setter called below copies it before this
            // function returns.
            model.image.ppu8Plane[i] = const_cast<MByte*>(blob + in.at);
            model.image.pi32Pitch[i] = pitch;
            in.at += bytes;
        }
        model.keyPoints = {anchors.get(), n};
        MRESULT rc;
        switch (type) {
            case 0: rc = AFM_SetBlushModel(e, &model); break;
            case 1: rc = AFM_SetLenModel(e, &model, 0); break;
            case 2: rc = AFM_SetIrisModel(e, &model); break;
            case 3: rc = AFM_SetUpperEyeLashModel(e, &model); break;
            case 4: rc = AFM_SetLowerEyeLashModel(e, &model); break;
            case 5: rc = AFM_SetUpperEyeLineModel(e, &model); break;
            case 6: rc = AFM_SetLowerEyeLineModel(e, &model); break;
            case 7:
                rc = AFM_SetEyeShadowModel(e, &model);
                // Only shadow records use the colour list; a count of 0 means glitter only.
                if (rc == AFM_OK) rc = AFM_SetEyeShadowMultiColor(e, colors, c);
                break;
            case 8: rc = AFM_SetLipModel(e, &model); break;
            case 9: rc = AFM_SetLightShape(e, &model); break;
            case 10: rc = AFM_SetEyeBrowModel(e, &model); break;
            default: return AFM_ERR_MODEL_TYPE;
        }
        if (rc != AFM_OK) return rc;
    }
    return AFM_OK;
}
