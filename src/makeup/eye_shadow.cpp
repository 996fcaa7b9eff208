// Eye shadow and glitter: a template above each eye, scaled and turned onto the eye's two corners,
// with the eye itself cut out; the shadow tints through it (one colour per plane), the glitter
// brightens through it with white. The right eye takes the left-eye template mirrored.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cstring>

const AFM_VERSION g_eyeshadow_version = {1, 2, 0, 17, "Eye Shadow - 1.2.0.17", "12/07/2010", ""};

namespace {

// Sizes of the built-in shadow and glitter templates, which are read with pitch equal to width.
constexpr MInt32 kShadowW = 104, kShadowH = 52;
constexpr MInt32 kGlitterW = 256, kGlitterH = 184;


// A pair of anchors completed to a triple: the midpoint moved by half the pair's span turned a
// quarter turn, so a map between two such triples is a similarity.
void triple(MPOINT a, MPOINT b, MPOINT out[3]) {
    out[0] = a, out[1] = b;
    // With integer halves: a (0,0) and b (10,0) give the third point (5,-5), half the span away at
    // a right angle.
    out[2] = {(a.x + b.x) / 2 + (b.y - a.y) / 2, (a.y + b.y) / 2 + (a.x - b.x) / 2};
}

// A template plane (pitch = width) and its two anchors, in a work buffer the layer may mirror.
struct Work {
    PoolPtr<MByte> plane;
    MInt32 w = 0, h = 0;
    MPOINT pts[2]{};
    MVoid mirror() {
        // Mirrors in place: each row is reversed and each anchor's x becomes w - 1 - x. Doing it
        // twice restores the template.
        for (MInt32 y = 0; y < h; ++y) std::reverse(plane.get() + static_cast<std::ptrdiff_t>(y) * w, plane.get() + static_cast<std::ptrdiff_t>(y + 1) * w);
        for (MPOINT& p : pts) p.x = w - 1 - p.x;
    }
};

MRESULT workFrom(MHandle mem, const MByte* plane, MInt32 pitch, MInt32 w, MInt32 h, const MPOINT* pts, Work& out) {
    out.plane = PoolPtr<MByte>(mem, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (!out.plane) return AFM_ERR_MEMORY;
    // The copy is packed at pitch w whatever the source pitch.
    afmJImgMemCpy(out.plane.get(), w, plane, pitch, w, h);
    out.w = w, out.h = h;
    out.pts[0] = pts[0], out.pts[1] = pts[1];
    return AFM_OK;
}

// One eye: the template warped onto the eye corners a, b, the eye mask taken off, the colour
// blended through it.
MRESULT oneEye(MHandle mem, AFM_OFFSCREEN* img, const Work& t, MPOINT a, MPOINT b, const AFM_AREAMASK* eye, MUInt32 color,
               MInt32 weight, MInt32 mode) {
    MPOINT src[3], dst[3];
    triple(t.pts[0], t.pts[1], src);
    triple(a, b, dst);
    const AFM_AREAMASK tm{t.plane.get(), t.w, {0, 0, t.w, t.h}};
    AFM_AREAMASK M;
    const MRECT photo{0, 0, img->i32Width, img->i32Height};
    // The template is warped by the map that takes the source triple to the destination triple,
    // and the result is cut to the photo.
    const MRESULT rc = afmCreateMaskByThreePts(mem, &tm, src, dst, &M, 0, 0, &photo);
    if (rc == AFM_OK && M.data != nullptr) {
        // The mask is also trimmed to the photo's width and height before any pixel is touched.
        M.rect.right = std::min(M.rect.right, img->i32Width);
        M.rect.bottom = std::min(M.rect.bottom, img->i32Height);
        if (eye != nullptr && eye->data != nullptr) {
            MRECT r;
            afmRectIntersect(&r, &M.rect, &eye->rect);
            for (MInt32 y = r.top; y < r.bottom; ++y) {
                MByte* m = M.data + static_cast<std::ptrdiff_t>(y - M.rect.top) * M.pitch - M.rect.left;
                const MByte* e = eye->data + static_cast<std::ptrdiff_t>(y - eye->rect.top) * eye->pitch - eye->rect.left;
                // The eye mask is subtracted and the result held at 0, so the shadow never covers
                // the eye itself.
                for (MInt32 x = r.left; x < r.right; ++x) m[x] = static_cast<MByte>(std::max(0, m[x] - e[x]));
            }
        }
        // An empty mask rectangle draws nothing.
        if (M.rect.right > M.rect.left && M.rect.bottom > M.rect.top) afmImgColorByMask(img, &M, color, weight, mode);
    }
    afmAreaMaskRelease(mem, &M);
    return rc;
}

struct Eyes {
    const MPOINT* left;
    const MPOINT* right;
    const AFM_AREAMASK* maskL;
    const AFM_AREAMASK* maskR;
};

// Left eye on the template as it is, right eye on it mirrored (corners in the mirrored order).
MRESULT bothEyes(MHandle mem, AFM_OFFSCREEN* img, Work& t, const Eyes& eyes, MUInt32 color, MInt32 weight, MInt32 mode) {
    // Anchors 0 and 2 of each eye are its corners. Passing the right eye's corners in reverse
    // order matches the mirrored template's anchors.
    MRESULT rc = oneEye(mem, img, t, eyes.left[0], eyes.left[2], eyes.maskL, color, weight, mode);
    if (rc != AFM_OK) return rc;
    // t stays mirrored afterwards, so each caller builds a fresh Work for every pass.
    t.mirror();
    return oneEye(mem, img, t, eyes.right[2], eyes.right[0], eyes.maskR, color, weight, mode);
}

// One single-plane shadow template (or the built-in one) on both eyes.
MRESULT afmEyeShadow(MHandle mem, AFM_OFFSCREEN* img, const Eyes& eyes, const AFM_MODEL* model, MUInt32 color,
                     MInt32 intensity) {
    if (intensity < 1) return AFM_OK;
    Work t;
    MRESULT rc;
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        // A shadow model needs exactly two anchors and a single grey plane; with no model the
        // built-in left-eye template is used.
        if (model->keyPoints.lPtNum != 2 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        if (model->image.u32PixelArrayFormat != kAfmGray) return AFM_ERR_MODEL_FORMAT;
        rc = workFrom(mem, model->image.ppu8Plane[0], model->image.pi32Pitch[0], model->image.i32Width, model->image.i32Height,
                      model->keyPoints.pPoints, t);
    } else {
        rc = workFrom(mem, g_pStandLeftShadow, kShadowW, kShadowW, kShadowH, g_ptStandLeftShadow2Pts, t);
    }
    if (rc != AFM_OK) return rc;
    // The intensity is scaled before blending: 50 gives 50*21760/10000 = 108.
    return bothEyes(mem, img, t, eyes, color, afmShadowWeight(intensity), kBlendGrey);
}

// One shadow pass per plane of the model, each in its colour.
MRESULT afmEyeShadow_ByChannel(MHandle mem, AFM_OFFSCREEN* img, const Eyes& eyes, const AFM_MODEL* model,
                               const MUInt32* colors, MInt32 intensity) {
    // One pass per plane of the model, each with colors[k]. The caller has already checked that
    // the colour count equals the plane count.
    const MInt32 planes = static_cast<MInt32>(model->image.u32PixelArrayFormat & 0xF);
    for (MInt32 k = 0; k < planes; ++k) {
        AFM_MODEL one = *model;
        one.image.u32PixelArrayFormat = kAfmGray;
        one.image.ppu8Plane[0] = model->image.ppu8Plane[k];
        one.image.pi32Pitch[0] = model->image.pi32Pitch[k];
        const MRESULT rc = afmEyeShadow(mem, img, eyes, &one, colors[k], intensity);
        if (rc != AFM_OK) return rc;
    }
    return AFM_OK;
}

}  // namespace

// Intensity 50 gives 108 for shadow and 89 for glitter, in 64-bit arithmetic with truncation.
MInt32 afmShadowWeight(MInt32 i) { return static_cast<MInt32>(MInt64{i} * 21760 / 10000); }
MInt32 afmGlitterWeight(MInt32 i) { return static_cast<MInt32>(MInt64{i} * 17920 / 10000); }

// The maximum of the source's mask planes, pixel by pixel, into a one-plane destination.
MRESULT afmMixEyeGlitterByMultiMask(const AFM_OFFSCREEN* src, AFM_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr) return AFM_ERR_ARGUMENT;
    const MUInt32 code = src->u32PixelArrayFormat;
    const MInt32 planes = static_cast<MInt32>(code & 0xF);
    // Only planar sources of family 1 with 1 to kMaxTemplatePlanes planes are accepted.
    if (afmFmtFamily(code) != 1 || !afmFmtPlanar(code) || planes < 1 || planes > kMaxTemplatePlanes) return AFM_ERR_FORMAT;
    // The area covered is the overlap of the two images' sizes.
    const MInt32 w = std::min(src->i32Width, dst->i32Width), h = std::min(src->i32Height, dst->i32Height);
    for (MInt32 y = 0; y < h; ++y) {
        MByte* d = dst->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * dst->pi32Pitch[0];
        // Plane 0 is copied first; every later plane can only raise a pixel, never lower it.
        std::memcpy(d, src->ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * src->pi32Pitch[0], static_cast<std::size_t>(w));
        for (MInt32 k = 1; k < planes; ++k) {
            const MByte* s = src->ppu8Plane[k] + static_cast<std::ptrdiff_t>(y) * src->pi32Pitch[k];
            for (MInt32 x = 0; x < w; ++x) d[x] = std::max(d[x], s[x]);
        }
    }
    return AFM_OK;
}

namespace {

MRESULT afmEyeGlitter(MHandle mem, AFM_OFFSCREEN* img, const Eyes& eyes, const AFM_MODEL* model, MInt32 intensity) {
    if (intensity < 1) return AFM_OK;
    Work t;
    MRESULT rc;
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        if (model->keyPoints.lPtNum != 2 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        const MInt32 w = model->image.i32Width, h = model->image.i32Height;
        // The model's planes are merged by maximum into one packed work plane; its anchors must
        // number exactly two.
        t.plane = PoolPtr<MByte>(mem, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        if (!t.plane) return AFM_ERR_MEMORY;
        t.w = w, t.h = h;
        t.pts[0] = model->keyPoints.pPoints[0], t.pts[1] = model->keyPoints.pPoints[1];
        AFM_OFFSCREEN one{kAfmGray, w, h, {t.plane.get()}, {w}};
        rc = afmMixEyeGlitterByMultiMask(&model->image, &one);
    } else {
        rc = workFrom(mem, g_pStandLeftGlitter, kGlitterW, kGlitterW, kGlitterH, g_ptStandLeftGlitter2Pts, t);
    }
    if (rc != AFM_OK) return rc;
    // Glitter adds white, where the shadow blends a grey-mode colour.
    return bothEyes(mem, img, t, eyes, 0xFFFFFF, afmGlitterWeight(intensity), kBlendAdd);
}

// The photo rectangles one template (w x h, anchors t) covers on each eye.
MRESULT areaOf(MInt32 w, MInt32 h, const MPOINT* t, const MPOINT* left, const MPOINT* right, MRECT* outL, MRECT* outR) {
    MRECT frame;
    afmRectSet(&frame, 0, 0, w, h);
    MPOINT src[3], dst[3];
    triple(t[0], t[1], src);
    triple(left[0], left[2], dst);
    MRESULT rc = afmDeformRectByThreePts(outL, &frame, src, dst);
    if (rc != AFM_OK) return rc;
    // The right eye uses the anchors reflected as x to w - 1 - x, the same frame the mirrored
    // template has, without flipping any pixels.
    triple({w - 1 - t[0].x, t[0].y}, {w - 1 - t[1].x, t[1].y}, src);
    triple(right[2], right[0], dst);
    return afmDeformRectByThreePts(outR, &frame, src, dst);
}

}  // namespace

// Colour-template shadow (a BGR model with at least two anchors) on both eyes, faded to white
// under the eye masks. 0, -2 (no model), -1202, -1502, -201, warp codes.
MRESULT afmEyeShadow_MultiColor(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* eyeMaskL, const AFM_AREAMASK* eyeMaskR,
                                const MPOINT* eyeL, const MPOINT* eyeR, const AFM_MODEL* model, MInt32 intensity) {
    if (intensity < 1) return AFM_OK;
    if (model == nullptr || model->image.u32PixelArrayFormat == 0) return AFM_ERR_ARGUMENT;
    if (model->keyPoints.lPtNum < 2 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
    if (model->image.u32PixelArrayFormat != kAfmBGR) return AFM_ERR_MODEL_FORMAT;
    const MInt32 w = model->image.i32Width, h = model->image.i32Height;
    AFM_OFFSCREEN work;
    // The template is copied so the mirroring for the right eye leaves the caller's model
    // untouched.
    MRESULT rc = afmImgCreate(mem, &work, kAfmBGR, w, h);
    if (rc != AFM_OK) return rc;
    afmImgCpy(&model->image, &work);
    MPOINT src[3], dst[3];
    triple(model->keyPoints.pPoints[0], model->keyPoints.pPoints[1], src);
    triple(eyeL[0], eyeL[2], dst);
    rc = afmColourTemplateOne(mem, img, &work, src, dst, eyeMaskL, intensity);
    if (rc == AFM_OK) {
        for (MInt32 y = 0; y < h; ++y) {
            MByte* row = work.ppu8Plane[0] + static_cast<std::ptrdiff_t>(y) * work.pi32Pitch[0];
            // Swaps whole three-byte pixels from both ends toward the middle, mirroring each row
            // while keeping channel order.
            for (MInt32 a = 0, b = w - 1; a < b; ++a, --b)
                for (int ch = 0; ch < 3; ++ch) std::swap(row[3 * a + ch], row[3 * b + ch]);
        }
        // The anchors are reflected to match the mirrored pixels before the right eye's triple is
        // built.
        const MPOINT p0{w - 1 - model->keyPoints.pPoints[0].x, model->keyPoints.pPoints[0].y};
        const MPOINT p1{w - 1 - model->keyPoints.pPoints[1].x, model->keyPoints.pPoints[1].y};
        triple(p0, p1, src);
        triple(eyeR[2], eyeR[0], dst);
        rc = afmColourTemplateOne(mem, img, &work, src, dst, eyeMaskR, intensity);
    }
    // The work image is released on every path after its creation, including a failed left or
    // right eye.
    afmImgRelease(mem, &work);
    return rc;
}

MRESULT AFM_SetEyeShadowIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::shadowIntensity, intensity); }

MRESULT AFM_SetEyeGlitterIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::glitterIntensity, intensity); }

const AFM_VERSION* AFM_GetEyeShadowVersion() { return &g_eyeshadow_version; }

MRESULT AFM_GetEyeShadowArea(AFM_ENGINE e, MRECT* left, MRECT* right) {
    if (e == nullptr || left == nullptr || right == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    // The area needs a shadow model with exactly two anchors. The glitter part always uses the
    // built-in glitter template's size and anchors.
    const AFM_MODEL& m = e->shadowModel.model;
    if (m.keyPoints.lPtNum != 2 || m.keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
    MRESULT rc = areaOf(m.image.i32Width, m.image.i32Height, m.keyPoints.pPoints, e->eyeLeft, e->eyeRight, left, right);
    if (rc != AFM_OK) return rc;
    MRECT gl, gr;
    rc = areaOf(kGlitterW, kGlitterH, g_ptStandLeftGlitter2Pts, e->eyeLeft, e->eyeRight, &gl, &gr);
    if (rc != AFM_OK) return rc;
    afmRectUnion(left, left, &gl);
    afmRectUnion(right, right, &gr);
    return AFM_OK;
}

MRESULT AFM_EyeShadow(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    if (e->shadowIntensity < 1) return AFM_OK;
    const AFM_MODEL& model = e->shadowModel.model;
    const MUInt32 code = model.image.u32PixelArrayFormat;
    // A model must be of format family 1; code 0 means the built-in template.
    if (code != 0 && afmFmtFamily(code) != 1) return AFM_ERR_MODEL_FORMAT;
    // Without a model the built-in template is the one plane; no colour at all draws glitter only.
    const MInt32 planes = code == 0 ? 1 : static_cast<MInt32>(code & 0xF);
    const MInt32 colours = e->shadowColorCount;
    // Colours must number 0 (glitter only) or exactly the plane count: a three-plane model with
    // two colours is refused.
    if (colours != 0 && colours != planes) return AFM_ERR_COLOR_COUNT;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    for (const bool left : {true, false}) {
        // Masks are ensured against this image, so masks cached for another photo size are rebuilt
        // before use.
        const MRESULT rc = afmEnsureEyeMask(e, left, &img);
        if (rc != AFM_OK) return rc;
    }
    const Eyes eyes{e->eyeLeft, e->eyeRight, &e->eyeMaskLeft, &e->eyeMaskRight};
    if (colours != 0) {
        // One plane, or no model, takes the first colour in a single pass; several planes take one
        // pass per colour.
        const MRESULT rc = planes == 1 ? afmEyeShadow(e->mem, &img, eyes, code == 0 ? nullptr : &model, e->shadowColors[0], e->shadowIntensity)
                                       : afmEyeShadow_ByChannel(e->mem, &img, eyes, &model, e->shadowColors, e->shadowIntensity);
        if (rc != AFM_OK) return rc;
    }
    const AFM_MODEL* glitter = e->glitterModel.model.image.u32PixelArrayFormat != 0 ? &e->glitterModel.model : nullptr;
    // Glitter is drawn even when no shadow colour is set, and its own intensity of less than 1
    // skips it.
    return afmEyeGlitter(e->mem, &img, eyes, glitter, e->glitterIntensity);
}
