// Eyelashes: the lid drawing of the eyeliner with the lash templates, warped with background 255
// by the reducing warp and inverted after it.
#include "makeup/afm.h"
#include "makeup/afm_internal.h"

// Returned by address from AFM_GetEyeLashVersion. It is a namespace-scope object, so the pointer
// stays valid for the whole run.
const AFM_VERSION g_eyelash_version = {1, 2, 0, 16, "Eye Lash - 1.2.0.16", "11/26/2010", ""};

namespace {

// Built-in upper lash: its pixel plane, width 512 and height 190 (afmDrawLidTemplate also uses the
// width as the pitch), and its three anchors. It is used whenever the engine's upper lash model
// holds no image, that is, when the format is 0.
const AfmLidTemplate g_standUpperLash = {g_pStandLeftUpperLash, 512, 190, g_ptStandLeftUpperLash3Pts};
// Built-in lower lash, 180 by 60. It is drawn only when the lower lash is enabled.
const AfmLidTemplate g_standLowerLash = {g_pStandLeftLowerLash, 180, 60, g_ptStandLeftLowerLash3Pts};
// Method 5 selects the splat and its reach-sized margins in afmDrawLidTemplate. The template is
// warped over background 255 and inverted only afterwards.
constexpr AfmLidStyle kLashes{5, 255, true};

}  // namespace

MRESULT AFM_SetLashIntensity(AFM_ENGINE e, MInt32 intensity) { return afmSetField(e, &AFM_EngineState::lashIntensity, intensity); }

MRESULT AFM_SetEyeLashColor(AFM_ENGINE e, MUInt32 color) { return afmSetField(e, &AFM_EngineState::lashColor, color); }

MRESULT AFM_EnableLowerEyeLash(AFM_ENGINE e, MInt32 enable) { return afmSetField(e, &AFM_EngineState::lowerLashEnabled, enable); }

MRESULT AFM_EyeLash(AFM_ENGINE e, const AFM_OFFSCREEN* image) {
    if (e == nullptr || image == nullptr) return AFM_ERR_ARGUMENT;
    // A zero or negative intensity draws nothing and succeeds before the eye points are checked,
    // so a switched-off layer never reports missing points.
    if (e->lashIntensity <= 0) return AFM_OK;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    AFM_OFFSCREEN img;
    _TransToInteriorImgFmt(image, &img);
    MRESULT rc = afmDrawLidTemplate(e, &img, &e->upperLashModel.model, g_standUpperLash, true, kLashes, e->lashColor,
                                    e->lashIntensity);
    // A failed upper pass skips the lower lid entirely.
    if (rc == AFM_OK && e->lowerLashEnabled != 0)
        rc = afmDrawLidTemplate(e, &img, &e->lowerLashModel.model, g_standLowerLash, false, kLashes, e->lashColor,
                                e->lashIntensity);
    return rc;
}

MRESULT AFM_GetEyeLashArea(AFM_ENGINE e, MRECT* first, MRECT* second) {
    if (e == nullptr || first == nullptr || second == nullptr) return AFM_ERR_ARGUMENT;
    if (e->eyeFlag == 0) return AFM_ERR_NO_POINTS;
    const AFM_MODEL& upper = e->upperLashModel.model;
    const AFM_MODEL& lower = e->lowerLashModel.model;
    // afmLidTemplateArea copies three anchors from any model that has an image, without counting
    // them, so such a model must bring exactly three. The upper and lower models report different
    // codes.
    if (upper.image.u32PixelArrayFormat != 0 && upper.keyPoints.lPtNum != 3) return AFM_ERR_POINT_COUNT;
    if (lower.image.u32PixelArrayFormat != 0 && lower.keyPoints.lPtNum != 3) return AFM_ERR_MODEL_ANCHORS;
    return afmLidTemplateArea(e, &upper, g_standUpperLash, &lower, g_standLowerLash, first, second);
}

const AFM_VERSION* AFM_GetEyeLashVersion() { return &g_eyelash_version; }
