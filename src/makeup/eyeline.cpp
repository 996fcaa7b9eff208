// Eyeliner and the drawing both lid layers share: a one-plane template, dark on white, mapped by
// three anchors onto three points of each eye and blended in one colour; the second eye takes the
// template mirrored. The liner inverts its template before the warp, the lashes after it.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

const AFM_VERSION g_eyeline_version = {1, 2, 0, 16, "Eye Line - 1.2.0.16", "11/26/2010", ""};

namespace {

constexpr MInt32 kSplatMethod = 5;  // the warp's forward splat

// Inverts every pixel of the rectangle: the line becomes high, the background low.
MVoid invert(MByte* data, MInt32 pitch, const MRECT& r) {
    for (MInt32 y = r.top; y < r.bottom; ++y) {
        MByte* row = data + static_cast<std::ptrdiff_t>(y) * pitch;
        for (MInt32 x = r.left; x < r.right; ++x) row[x] = static_cast<MByte>(255 - row[x]);
    }
}

// One eye: warp the template part onto the eye's points, invert after the warp for the lashes,
// and blend.
MRESULT drawOneEye(MHandle mem, AFM_OFFSCREEN* img, const AFM_AREAMASK* part, const MPOINT* tmplPts,
                   const MPOINT* eyePts, const AfmLidStyle& style, MUInt32 color, MInt32 strength) {
    if (strength == 0) return AFM_OK;
    AFM_AREAMASK warped;
    const MRECT photo{0, 0, img->i32Width, img->i32Height};
    const MRESULT rc = afmCreateMaskByThreePts(mem, part, tmplPts, eyePts, &warped, style.method, style.background, &photo);
    if (rc == AFM_OK && warped.data != nullptr) {
        const MRECT whole{0, 0, warped.rect.right - warped.rect.left, warped.rect.bottom - warped.rect.top};
        if (style.invertAfterWarp) invert(warped.data, warped.pitch, whole);
        warped.rect.right = std::min(warped.rect.right, img->i32Width);
        warped.rect.bottom = std::min(warped.rect.bottom, img->i32Height);
        if (warped.rect.left < warped.rect.right && warped.rect.top < warped.rect.bottom)
            afmImgColorByMask(img, &warped, color, strength, kBlendMultiply);
    }
    afmAreaMaskRelease(mem, &warped);
    return rc;
}

// The three points a lid template is mapped onto: the eye's corners `c0` and `c2` (in the order
// the template's anchors take them) and the lid's middle point. An eye drawn flat, its middle
// point on the corners' line, would map the template onto no area at all and the lid would get
// nothing: its middle point is lifted off the line by an eighth of the eye's width (a pixel at
// least), up for the upper lid (the left-hand side of the line from `leftCorner` to
// `rightCorner`, which run left to right on an upright face) and down for the lower.
void lidTarget(MPOINT c0, MPOINT middle, MPOINT c2, MPOINT leftCorner, MPOINT rightCorner, bool upper, MPOINT out[3]) {
    out[0] = c0, out[1] = middle, out[2] = c2;
    const MInt64 dx = MInt64{rightCorner.x} - leftCorner.x, dy = MInt64{rightCorner.y} - leftCorner.y;
    const MInt64 cross = dx * (MInt64{middle.y} - leftCorner.y) - dy * (MInt64{middle.x} - leftCorner.x);
    if (cross != 0 || (dx == 0 && dy == 0)) return;
    const double length = std::sqrt(double(dx * dx + dy * dy));
    const double lift = std::max(1.0, length / 8) * (upper ? 1 : -1);
    // (dy, -dx) points up for a left-to-right line in photo coordinates (y down).
    out[1].x = static_cast<MInt32>(std::lround(middle.x + lift * double(dy) / length));
    out[1].y = static_cast<MInt32>(std::lround(middle.y - lift * double(dx) / length));
}

// The splat (the lashes' warp) spreads each template pixel over the photo pixels within one
// pixel of where it lands and gives each photo pixel the mean of what reached it. A photo pixel
// at the edge of the drawing must take in the background beside the drawing as well, or it gets
// the drawing's mean alone: a lash tip or root darker than its cover, a lone dark dot where one
// tip ends. This is how far that reaches in the template, in whole pixels along each axis (one
// at least), over both eyes' maps. A photo pixel that more than 16 x 16 template pixels reach
// passes the bound on the splat's weights and keeps no lash: where an eye's map reduces that
// much, only the drawing's rim, which fewer reach, can be drawn at all, and the one pixel of
// background is kept.
MPOINT splatReach(const MPOINT* pts, MInt32 w, const MPOINT* first, const MPOINT* second) {
    MPOINT mirrored[3];
    for (int i = 0; i < 3; ++i) mirrored[i] = {w - 1 - pts[i].x, pts[i].y};
    double rx = 1, ry = 1;
    for (const auto& [to, from] : {std::pair{first, pts}, std::pair{second, static_cast<const MPOINT*>(mirrored)}}) {
        MFloat m[6];  // photo to template
        if (!afmThreePointMap(to, from, m)) continue;
        const double area = std::fabs(double(m[0]) * m[4] - double(m[1]) * m[3]);  // template pixels a photo pixel
        if (area * 65536 > 0xFFFFFE) return {1, 1};
        rx = std::max(rx, double(std::fabs(m[0])) + std::fabs(m[1]));
        ry = std::max(ry, double(std::fabs(m[3])) + std::fabs(m[4]));
    }
    // Capped: a map squeezed to a sliver along one axis would otherwise widen the copy by thousands.
    return {static_cast<MInt32>(std::ceil(std::min(rx, 64.0))), static_cast<MInt32>(std::ceil(std::min(ry, 64.0)))};
}

}  // namespace

const AfmLidTemplate g_standUpperLine = {g_pStandRightEyeUpperLine, 200, 70, g_ptStandRightEyeUpperLine3Pts};
const AfmLidTemplate g_standLowerLine = {g_pStandRightEyeLowerLine, 92, 30, g_ptStandRightEyeLowerLine3Pts};

MRESULT afmDrawLidTemplate(AFM_EngineState* e, AFM_OFFSCREEN* img, const AFM_MODEL* model,
                           const AfmLidTemplate& builtIn, bool upper, const AfmLidStyle& style, MUInt32 color,
                           MInt32 intensity) {
    MInt32 w = builtIn.width, h = builtIn.height, pitch = builtIn.width;
    const MByte* src = builtIn.pixels;
    MPOINT pts[3] = {builtIn.anchors[0], builtIn.anchors[1], builtIn.anchors[2]};
    if (model != nullptr && model->image.u32PixelArrayFormat != 0) {
        if (model->keyPoints.lPtNum != 3 || model->keyPoints.pPoints == nullptr) return AFM_ERR_POINT_COUNT;
        if (model->image.u32PixelArrayFormat != kAfmGray || model->image.ppu8Plane[0] == nullptr)
            return AFM_ERR_MODEL_FORMAT;
        w = model->image.i32Width, h = model->image.i32Height, pitch = model->image.pi32Pitch[0];
        src = model->image.ppu8Plane[0];
        std::copy_n(model->keyPoints.pPoints, 3, pts);
    }
    if (w < 1 || h < 1) return AFM_OK;
    const MPOINT* a = e->eyeLeft;
    const MPOINT* b = e->eyeRight;
    MPOINT first[3], second[3];
    lidTarget(a[0], upper ? a[1] : a[3], a[2], a[0], a[2], upper, first);
    lidTarget(b[2], upper ? b[1] : b[3], b[0], b[0], b[2], upper, second);
    // Background kept around the drawing: a pixel for the warp, which reads a pixel with its
    // right and lower neighbours, so both eyes lose nothing at the template's edges and mirror
    // exactly; for the splat its reach, with the copy widened by background where that passes
    // the template's edge.
    const MPOINT margin = style.method == kSplatMethod ? splatReach(pts, w, first, second) : MPOINT{1, 1};
    const MInt32 padX = margin.x > 1 ? margin.x : 0, padY = margin.y > 1 ? margin.y : 0;
    const bool widened = padX > 0 || padY > 0;
    const MInt32 copyPitch = widened ? w + 2 * padX : pitch, copyHeight = h + 2 * padY;
    const std::size_t bytes = static_cast<std::size_t>(copyPitch) * static_cast<std::size_t>(copyHeight);
    PoolPtr<MByte> copy(e->mem, bytes);
    if (copy.get() == nullptr) return AFM_ERR_MEMORY;
    if (!widened) {
        std::memcpy(copy.get(), src, bytes);
    } else {
        std::memset(copy.get(), 255, bytes);
        for (MInt32 y = 0; y < h; ++y)
            std::memcpy(copy.get() + static_cast<std::ptrdiff_t>(y + padY) * copyPitch + padX,
                        src + static_cast<std::ptrdiff_t>(y) * pitch, static_cast<std::size_t>(w));
        for (MPOINT& p : pts) p.x += padX, p.y += padY;
        pitch = copyPitch, w += 2 * padX, h = copyHeight;
    }
    const AFM_MASK whole{copy.get(), pitch, w, h};
    MRECT valid{};
    afmMaskValid(&valid, &whole, 255);
    if (valid.right <= valid.left || valid.bottom <= valid.top) return AFM_OK;  // an empty template
    valid = {std::max(valid.left - margin.x, 0), std::max(valid.top - margin.y, 0), std::min(valid.right + margin.x, w),
             std::min(valid.bottom + margin.y, h)};
    if (!style.invertAfterWarp) invert(copy.get(), pitch, valid);
    const MInt32 strength = intensity * 256 / 100;
    const auto partOf = [&](const MRECT& r) {
        return AFM_AREAMASK{copy.get() + static_cast<std::ptrdiff_t>(r.top) * pitch + r.left, pitch, r};
    };
    AFM_AREAMASK part = partOf(valid);
    MRESULT rc = drawOneEye(e->mem, img, &part, pts, first, style, color, strength);
    if (rc != AFM_OK) return rc;
    // The whole template mirrored, so the valid rectangle and the anchors mirror exactly.
    for (MInt32 y = 0; y < h; ++y) {
        MByte* row = copy.get() + static_cast<std::ptrdiff_t>(y) * pitch;
        std::reverse(row, row + w);
    }
    valid = {w - valid.right, valid.top, w - valid.left, valid.bottom};
    for (MPOINT& p : pts) p.x = w - 1 - p.x;
    part = partOf(valid);
    return drawOneEye(e->mem, img, &part, pts, second, style, color, strength);
}

MRESULT afmLidTemplateArea(const AFM_EngineState* e, const AFM_MODEL* upperModel, const AfmLidTemplate& upperBuiltIn,
                           const AFM_MODEL* lowerModel, const AfmLidTemplate& lowerBuiltIn, MRECT* first,
                           MRECT* second) {
    MRECT out[2][2]{};
    for (int kind = 0; kind < 2; ++kind) {
        const AFM_MODEL* m = kind == 0 ? upperModel : lowerModel;
        const AfmLidTemplate& t = kind == 0 ? upperBuiltIn : lowerBuiltIn;
        MInt32 w = t.width, h = t.height;
        MPOINT pts[3] = {t.anchors[0], t.anchors[1], t.anchors[2]};
        if (m != nullptr && m->image.u32PixelArrayFormat != 0) {
            w = m->image.i32Width, h = m->image.i32Height;
            std::copy_n(m->keyPoints.pPoints, 3, pts);
        }
        const MRECT rect{0, 0, w, h};
        const MPOINT* a = e->eyeLeft;
        const MPOINT* b = e->eyeRight;
        MPOINT p1[3], p2[3];
        lidTarget(a[0], kind == 0 ? a[1] : a[3], a[2], a[0], a[2], kind == 0, p1);
        lidTarget(b[2], kind == 0 ? b[1] : b[3], b[0], b[0], b[2], kind == 0, p2);
        MRESULT rc = afmDeformRectByThreePts(&out[0][kind], &rect, pts, p1);
        if (rc != AFM_OK) return rc;
        for (MPOINT& p : pts) p.x = w - 1 - p.x;
        rc = afmDeformRectByThreePts(&out[1][kind], &rect, pts, p2);
        if (rc != AFM_OK) return rc;
    }
    afmRectUnion(first, &out[0][0], &out[0][1]);
    afmRectUnion(second, &out[1][0], &out[1][1]);
    return AFM_OK;
}

MRESULT AFM_SetEyeLineIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::lineIntensity, intensity); }

MRESULT AFM_SetEyeLineColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::lineColor, color); }

MRESULT AFM_EnableLowerEyeLine(AFM_ENGINE e, MInt32 enable) { return afmSetField(e, &AFM_EngineState::lowerLineEnabled, enable); }

MRESULT AFM_EyeLine(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    if (e->lineIntensity <= 0) return AFM_OK;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    constexpr AfmLidStyle liner{0, 0, false};
    MRESULT rc = afmDrawLidTemplate(e, &img, &e->upperLineModel.model, g_standUpperLine, true, liner, e->lineColor,
                                    e->lineIntensity);
    if (rc == AFM_OK && e->lowerLineEnabled != 0)
        rc = afmDrawLidTemplate(e, &img, &e->lowerLineModel.model, g_standLowerLine, false, liner, e->lineColor,
                                e->lineIntensity);
    return rc;
}

MRESULT AFM_GetEyeLineArea(AFM_ENGINE e, MRECT* first, MRECT* second) {
    if (e == nullptr || first == nullptr || second == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    for (const AfmOwnedModel* m : {&e->upperLineModel, &e->lowerLineModel})
        if (m->model.image.u32PixelArrayFormat != 0 && m->model.keyPoints.lPtNum != 3) return AFM_ERR_MODEL_ANCHORS;
    return afmLidTemplateArea(e, &e->upperLineModel.model, g_standUpperLine, &e->lowerLineModel.model,
                              g_standLowerLine, first, second);
}

const AFM_VERSION* AFM_GetEyeLineVersion() { return &g_eyeline_version; }
