// Blush: one colour, or up to four mixed by a multi-plane template, mapped onto both cheeks by
// the three cheek anchors; the right cheek takes the mirrored template, and the eye masks are
// kept free of colour.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Paints blush onto both cheeks of a photo held by the engine state. AFM_Blush checks the
// intensity and colour count, converts the photo and fetches the eye masks. It then takes one of
// two paths. A grey weight template goes through afmBlush and blushOne and paints one colour by
// mask. A multi-plane model is first mixed into a BGR image, then goes through afmBlush_MultiColor
// and afmColourTemplateOne. Both paths paint the left cheek first, then mirror their private copy
// of the template and its anchors in place for the right cheek.
const AFM_VERSION g_blush_version = {1, 2, 0, 16, "Blush - 1.2.0.16", "11/26/2010", ""};

namespace {

constexpr MInt32 kStandW = 128, kStandH = 112;

// Strength of the blend for an intensity: 0..50 maps onto 0..64, 51..100 onto 67..256.
MInt32 blushStrength(MInt32 i) {
    if (i <= 50) return i * 128 / 100;
    // For example, intensity 75 gives (19200 + 1600 - 12800) / 50 = 160, and 100 gives 256.
    return (256 * i + 64 * (100 - i) - 12800) / 50;
}

// The eye mask's weight taken off the blush weight, never below zero.
MVoid subtractEye(AFM_AREAMASK* blush, const AFM_AREAMASK* eye) {
    if (eye == nullptr || eye->data == nullptr) return;
    MRECT r;
    afmRectIntersect(&r, &blush->rect, &eye->rect);
    for (MInt32 y = r.top; y < r.bottom; ++y) {
        // Both row pointers are shifted back by their mask's left edge, so b and m are indexed by
        // the same photo column x.
        MByte* b = blush->data + static_cast<std::ptrdiff_t>(y - blush->rect.top) * blush->pitch - blush->rect.left;
        const MByte* m = eye->data + static_cast<std::ptrdiff_t>(y - eye->rect.top) * eye->pitch - eye->rect.left;
        for (MInt32 x = r.left; x < r.right; ++x) b[x] = static_cast<MByte>(std::max(0, b[x] - m[x]));
    }
}

// Warps the template part from its three anchors onto the three cheek points, clipped to the
// photo, takes the eye weight off and multiplies the colour in. The warped mask is released on
// success and on failure alike. An empty warp paints nothing and still returns AFM_OK.
MRESULT blushOne(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* part, const MPOINT* tmplPts,
                 const MPOINT* cheek, const AFM_AREAMASK* eye, MUInt32 color, MInt32 intensity) {
    AFM_AREAMASK warped;
    const MRECT photo{0, 0, img->i32Width, img->i32Height};
    const MRESULT rc = afmCreateMaskByThreePts(mem, part, tmplPts, cheek, &warped, 0, 0, &photo);
    if (rc != AFM_OK) {
        afmAreaMaskRelease(mem, &warped);
        return rc;
    }
    if (warped.data != nullptr) {
        warped.rect.right = std::min(warped.rect.right, img->i32Width);
        warped.rect.bottom = std::min(warped.rect.bottom, img->i32Height);
        subtractEye(&warped, eye);
        afmImgColorByMask(img, &warped, color, blushStrength(intensity), kBlendMultiply);
    }
    afmAreaMaskRelease(mem, &warped);
    return AFM_OK;
}

// The eye mask of one side when the handle holds a full outline; none otherwise.
MRESULT eyeMaskFor(AFM_EngineState* e, bool left, const AFM_OFFSCREEN* img, const AFM_AREAMASK** out) {
    *out = nullptr;
    if (e->eyeFlag == 0) return AFM_OK;
    const MRESULT rc = afmEnsureEyeMask(e, left, img);
    if (rc == AFM_OK) *out = left ? &e->eyeMaskLeft : &e->eyeMaskRight;
    return rc;
}

// Paints one colour with a grey weight template: either the built-in table with its three anchors,
// or the model's grey plane with exactly three key points and a pitch equal to the width rounded
// up to four. A model whose format code is zero counts as absent.
MRESULT afmBlush(AFM_EngineState* e, AFM_OFFSCREEN* img, const AFM_MODEL* model, MUInt32 color, MInt32 intensity,
                 const AFM_AREAMASK* eyeL, const AFM_AREAMASK* eyeR) {
    MInt32 w = kStandW, h = kStandH, pitch = kStandW;
    const MByte* src = g_pDataStandLeftBlush;
    MPOINT pts[3] = {g_pStandLeftBlushPts[0], g_pStandLeftBlushPts[1], g_pStandLeftBlushPts[2]};
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        if (model->keyPoints.lPtNum != 3) return AFM_ERR_POINT_COUNT;
        if (model->image.u32PixelArrayFormat != kAfmGray) return AFM_ERR_MODEL_FORMAT;
        w = model->image.i32Width, h = model->image.i32Height, pitch = model->image.pi32Pitch[0];
        if (pitch != afmAlign4(w)) return AFM_ERR_MODEL_FORMAT;
        src = model->image.ppu8Plane[0];
        std::copy_n(model->keyPoints.pPoints, 3, pts);
    }
    // The template is copied because it is mirrored in place below, and its source is the model's
    // own plane or the shared built-in table.
    PoolPtr<MByte> scratch(e->mem, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    if (scratch.get() == nullptr) return AFM_ERR_MEMORY;
    std::memcpy(scratch.get(), src, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    AFM_MASK whole{scratch.get(), pitch, w, h};
    MRECT valid;
    afmMaskValid(&valid, &whole, 0);
    if (valid.right <= valid.left || valid.bottom <= valid.top) return AFM_OK;  // nothing to paint
    // One blank pixel kept around the weights: the warp samples a pixel with its right and lower
    // neighbours and leaves out the last column and row, so without the margin each cheek would
    // lose the edge on a different side and the two would not mirror.
    valid = {std::max(valid.left - 1, 0), std::max(valid.top - 1, 0), std::min(valid.right + 1, w),
             std::min(valid.bottom + 1, h)};
    // Builds a sub-mask view into scratch at the rectangle's corner, sharing its pitch. It holds
    // no copy, so once the rows are reversed the same kind of view reads mirrored weights.
    const auto partOf = [&](const MRECT& r) {
        return AFM_AREAMASK{scratch.get() + static_cast<std::ptrdiff_t>(r.top) * pitch + r.left, pitch, r};
    };
    AFM_AREAMASK part = partOf(valid);
    MRESULT rc = blushOne(e->mem, img, &part, pts, e->cheekLeft, eyeL, color, intensity);
    if (rc != AFM_OK) return rc;
    // The whole template mirrored, so the valid rectangle and the anchors mirror exactly.
    for (MInt32 y = 0; y < h; ++y) std::reverse(scratch.get() + static_cast<std::ptrdiff_t>(y) * pitch, scratch.get() + static_cast<std::ptrdiff_t>(y) * pitch + w);
    // Right edges are exclusive, so columns [left, right) map to [w - right, w - left); with w =
    // 128 and a valid range 10..50 the mirror is 78..118.
    const MRECT mirrored{w - valid.right, valid.top, w - valid.left, valid.bottom};
    // Anchors are pixel positions, so x maps to w - 1 - x: x = 0 becomes 127 for w = 128, where
    // std::reverse moved that byte.
    for (MPOINT& p : pts) p.x = w - 1 - p.x;
    part = partOf(mirrored);
    return blushOne(e->mem, img, &part, pts, e->cheekRight, eyeR, color, intensity);
}

// Paints a mixed BGR template on both cheeks; the model must be non-null, BGR and carry three
// anchors. It is copied into a work image so mirroring leaves the caller's image alone. The right
// cheek is painted only when the left succeeded, and the work image is released on every path
// after its creation.
MRESULT afmBlush_MultiColor(AFM_EngineState* e, AFM_OFFSCREEN* img, const AFM_MODEL* model, MInt32 intensity,
                            const AFM_AREAMASK* eyeL, const AFM_AREAMASK* eyeR) {
    if (model->keyPoints.lPtNum != 3) return AFM_ERR_POINT_COUNT;
    if (model->image.u32PixelArrayFormat != kAfmBGR) return AFM_ERR_MODEL_FORMAT;
    const MInt32 w = model->image.i32Width, h = model->image.i32Height;
    AFM_OFFSCREEN work;
    MRESULT rc = afmImgCreate(e->mem, &work, kAfmBGR, w, h);
    if (rc != AFM_OK) return rc;
    afmImgCpy(&model->image, &work);
    MPOINT pts[3];
    std::copy_n(model->keyPoints.pPoints, 3, pts);
    rc = afmColourTemplateOne(e->mem, img, &work, pts, e->cheekLeft, eyeL, intensity);
    if (rc == AFM_OK) {
        for (MInt32 y = 0; y < h; ++y) {
            MByte* row = work.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * work.pi32Pitch[0];
            // Pixels are swapped whole, three bytes at a time, from both ends toward the middle;
            // with an odd width the centre pixel stays put.
            for (MInt32 a = 0, b = w - 1; a < b; ++a, --b)
                for (int ch = 0; ch < 3; ++ch) std::swap(row[3 * a + ch], row[3 * b + ch]);
        }
        for (MPOINT& p : pts) p.x = w - 1 - p.x;
        rc = afmColourTemplateOne(e->mem, img, &work, pts, e->cheekRight, eyeR, intensity);
    }
    afmImgRelease(e->mem, &work);
    return rc;
}

// Reports the rectangle each cheek would cover by mapping the template's full frame from its three
// anchors onto the cheek points. The anchors are mirrored for the right side as afmBlush does.
// When a model is given, it must have three anchor points present, whatever its image holds.
MRESULT afmBlushArea(const MPOINT* cheekLeft, const MPOINT* cheekRight, const AFM_MODEL* model, MRECT* left,
                     MRECT* right) {
    MInt32 w = kStandW, h = kStandH;
    MPOINT pts[3] = {g_pStandLeftBlushPts[0], g_pStandLeftBlushPts[1], g_pStandLeftBlushPts[2]};
    if (model != nullptr) {
        if (model->keyPoints.lPtNum != 3 || model->keyPoints.pPoints == nullptr) return AFM_ERR_MODEL_ANCHORS;
        w = model->image.i32Width, h = model->image.i32Height;
        std::copy_n(model->keyPoints.pPoints, 3, pts);
    }
    MRECT whole;
    afmRectSet(&whole, 0, 0, w, h);
    MRESULT rc = afmDeformRectByThreePts(left, &whole, pts, cheekLeft);
    if (rc != AFM_OK) return rc;
    for (MPOINT& p : pts) p.x = w - 1 - p.x;
    return afmDeformRectByThreePts(right, &whole, pts, cheekRight);
}

}  // namespace

// A colour template warped onto three anchors (white outside it), pulled to white under the eye
// mask, multiplied into the photo at the strength of the intensity.
MRESULT afmColourTemplateOne(MHandle mem, AFM_OFFSCREEN* img, const AFM_OFFSCREEN* tmpl, const MPOINT* tmplPts,
                             const MPOINT* cheek, const AFM_AREAMASK* eye, MInt32 intensity) {
    if (tmpl->u32PixelArrayFormat != kAfmBGR) return AFM_ERR_FORMAT;
    MRECT src;
    afmRectSet(&src, 0, 0, tmpl->i32Width, tmpl->i32Height);
    AFM_OFFSCREEN warped;
    MRECT at;
    const MRECT photo{0, 0, img->i32Width, img->i32Height};
    MRESULT rc = afmCreateImgByThreePts(mem, tmpl, &src, tmplPts, cheek, &warped, &at, 255, 0, &photo);
    if (rc == AFM_OK && warped.ppu8Plane[0] != nullptr) {
        if (eye != nullptr && eye->data != nullptr) {
            MRECT r;
            afmRectIntersect(&r, &at, &eye->rect);
            for (MInt32 y = r.top; y < r.bottom; ++y) {
                MByte* p = warped.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y - at.top) * warped.pi32Pitch[0];
                const MByte* m = eye->data + static_cast<std::ptrdiff_t>(y - eye->rect.top) * eye->pitch;
                for (MInt32 x = r.left; x < r.right; ++x) {
                    const MInt32 e = m[x - eye->rect.left];
                    MByte* c = p + 3 * (x - at.left);
                    // Each channel moves toward 255 by the eye weight: weight 0 keeps the value,
                    // and c = 100 with e = 128 gives (12800 + 32640 + 128) >> 8 = 178.
                    for (int ch = 0; ch < 3; ++ch) c[ch] = static_cast<MByte>((c[ch] * (256 - e) + 255 * e + 128) >> 8);
                }
            }
        }
        afmImgColorByMaskEx(img, &warped, at.left, at.top, blushStrength(intensity), 0, kBlendMultiply);
    }
    afmImgRelease(mem, &warped);
    return rc;
}

MRESULT AFM_SetBlushIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::blushIntensity, intensity); }

MRESULT AFM_GetBlushArea(AFM_ENGINE e, MRECT* left, MRECT* right) {
    if (e == nullptr || left == nullptr || right == nullptr) return AFM_ERR_ARGUMENT;
    return afmBlushArea(e->cheekLeft, e->cheekRight, &e->blushModel.model, left, right);
}

const AFM_VERSION* AFM_GetBlushVersion() { return &g_blush_version; }

MRESULT AFM_Blush(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    // Intensity zero paints nothing and skips even the eye masks.
    if (e->blushIntensity == 0) return AFM_OK;
    const AFM_MODEL& model = e->blushModel.model;
    const MUInt32 code = model.image.u32PixelArrayFormat;
    // For a model, the low four bits of its format code must equal the number of colours set, so
    // colours and template planes agree; with code 0 no count is checked.
    if (code != 0 && e->blushColorCount != static_cast<MInt32>(code & 0xF)) return AFM_ERR_COLOR_COUNT;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    const AFM_AREAMASK *eyeL = nullptr, *eyeR = nullptr;
    // Both eye masks are gathered before any painting, so a failure on either side returns before
    // the photo is touched.
    MRESULT rc = eyeMaskFor(e, true, &img, &eyeL);
    if (rc == AFM_OK) rc = eyeMaskFor(e, false, &img, &eyeR);
    if (rc != AFM_OK) return rc;
    // No model uses the built-in template and a grey model uses its own plane; both paint only the
    // first colour.
    if (code == 0 || code == kAfmGray)
        return afmBlush(e, &img, code == 0 ? nullptr : &model, e->blushColors[0], e->blushIntensity, eyeL, eyeR);
    AFM_OFFSCREEN mixed;
    rc = afmImgCreate(e->mem, &mixed, kAfmBGR, model.image.i32Width, model.image.i32Height);
    if (rc != AFM_OK) return rc;
    // Any other format is taken as multi-plane: the colours are mixed by its planes into one BGR
    // image of the model's size, which keeps the model's anchors.
    rc = afmMixBGRbyMultiMask(&model.image, e->blushColors, &mixed);
    if (rc == AFM_OK) {
        const AFM_MODEL bgr{mixed, model.keyPoints};
        rc = afmBlush_MultiColor(e, &img, &bgr, e->blushIntensity, eyeL, eyeR);
    }
    afmImgRelease(e->mem, &mixed);
    return rc;
}
