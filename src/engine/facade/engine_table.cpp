// The one place that knows which engines this build has. Each engine header declares
// LUMELLE_HAVE_<PREFIX> once the engine is built (or its library declares it for its users);
// an engine without it keeps null entries, and the pipeline skips it.
#include "engine/facade/engine_table.h"

#include "retouch/adb.h"
#include "retouch/adp.h"
#include "retouch/aeb.h"
#include "retouch/afd.h"
#include "retouch/ass.h"
#include "retouch/astb.h"
#include "retouch/atw.h"
#include "retouch/aas.h"
#include "makeup/afm.h"

#include <initializer_list>

namespace {

// Starts from a table whose entries are all null and fills a group only where its LUMELLE_HAVE_
// macro is defined. Any group left out keeps null entries, which the pipeline's checks then skip.
EngineTable MakeDefaultTable() {
    EngineTable t;
// Each entry takes the address of the global function of the same name. A signature that does not
// match the field's type fails to compile rather than being wired wrongly.
#define LUMELLE_WIRE(name) t.name = &::name
#if defined(LUMELLE_HAVE_ADB)
    LUMELLE_WIRE(ADB_Init);
    LUMELLE_WIRE(ADB_SetFeaturePts);
    LUMELLE_WIRE(ADB_Deblemish);
    LUMELLE_WIRE(ADB_UnInit);
#endif
#if defined(LUMELLE_HAVE_ADP)
    LUMELLE_WIRE(ADP_Init);
    LUMELLE_WIRE(ADP_SetFeaturePts);
    LUMELLE_WIRE(ADP_DePouch);
    LUMELLE_WIRE(ADP_UnInit);
#endif
#if defined(LUMELLE_HAVE_ASS)
    LUMELLE_WIRE(ASS_Init);
    LUMELLE_WIRE(ASS_SetSoftenLevel);
    LUMELLE_WIRE(ASS_SetSoftenModel);
    LUMELLE_WIRE(ASS_SetFeaturePts);
    LUMELLE_WIRE(ASS_SkinSoften);
    LUMELLE_WIRE(ASS_UnInit);
#endif
#if defined(LUMELLE_HAVE_ASTB)
    LUMELLE_WIRE(ASTB_Init);
    LUMELLE_WIRE(ASTB_SetToneBrightLevel);
    LUMELLE_WIRE(ASTB_SetToneBrightModel);
    LUMELLE_WIRE(ASTB_SkinWhite);
    LUMELLE_WIRE(ASTB_UnInit);
#endif
#if defined(LUMELLE_HAVE_AFD_FOUNDATION)
    LUMELLE_WIRE(AFD_Init);
    LUMELLE_WIRE(AFD_SetFoundationLevel);
    LUMELLE_WIRE(AFD_SetFoundationModel);
    LUMELLE_WIRE(AFD_Foundation);
    LUMELLE_WIRE(AFD_UnInit);
#endif
#if defined(LUMELLE_HAVE_ATW)
    LUMELLE_WIRE(ATW_Init);
    LUMELLE_WIRE(ATW_SetTeethWhiteningLevel);
    LUMELLE_WIRE(ATW_SetFeaturePts);
    LUMELLE_WIRE(ATW_Teeth_Whitening);
    LUMELLE_WIRE(ATW_UnInit);
#endif
#if defined(LUMELLE_HAVE_AEB)
    LUMELLE_WIRE(AEB_Init);
    LUMELLE_WIRE(AEB_SetEyeBrightLevel);
    LUMELLE_WIRE(AEB_SetFeaturePts);
    LUMELLE_WIRE(AEB_Eye_Brightening);
    LUMELLE_WIRE(AEB_UnInit);
#endif
#if defined(LUMELLE_HAVE_AAS)
    LUMELLE_WIRE(AAS_Init);
    LUMELLE_WIRE(AAS_SetFeaturePts);
    LUMELLE_WIRE(AAS_Antishine);
    LUMELLE_WIRE(AAS_UnInit);
#endif
// Makeup: the core (inputs, eye rectangles, iris circles handed in, the eye-line repair) with
// blush, then one group per layer, each switched on by its own definition in makeup/afm.h.
#if defined(LUMELLE_HAVE_AFM)
    LUMELLE_WIRE(AFM_InitialEngine);
    LUMELLE_WIRE(AFM_UnInitialEngine);
    LUMELLE_WIRE(AFM_SetInputImage);
    LUMELLE_WIRE(AFM_SetInputFaceOutline);
    LUMELLE_WIRE(AFM_SetInputEyeRect);
    LUMELLE_WIRE(AFM_SetInputIrisCircle);
    LUMELLE_WIRE(AFM_SetBlushMultiColor);
    LUMELLE_WIRE(AFM_SetBlushModel);
    LUMELLE_WIRE(AFM_SetBlushIntensity);
    LUMELLE_WIRE(AFM_Blush);
    LUMELLE_WIRE(AFM_AutoEyeLineFix);
#endif
#if defined(LUMELLE_HAVE_AFM_IRIS)
    // One macro wires iris detection, iris colour and contact lenses together, so they are present
    // or absent as a unit.
    LUMELLE_WIRE(AFM_IrisDetect);
    LUMELLE_WIRE(AFM_SetIrisColor);
    LUMELLE_WIRE(AFM_SetIrisIntensity);
    LUMELLE_WIRE(AFM_SetIrisModel);
    LUMELLE_WIRE(AFM_IrisColor);
    LUMELLE_WIRE(AFM_SetLenModel);
    LUMELLE_WIRE(AFM_SetContactLenIntensity);
    LUMELLE_WIRE(AFM_ContactLen);
#endif
#if defined(LUMELLE_HAVE_AFM_EYEBROW)
    LUMELLE_WIRE(AFM_SetInputEyebrowPts);
    LUMELLE_WIRE(AFM_SetEyeBrowColor);
    LUMELLE_WIRE(AFM_SetEyebrowIntensity);
    LUMELLE_WIRE(AFM_SetEyebrowThickness);
    LUMELLE_WIRE(AFM_SetEyeBrowModel);
    LUMELLE_WIRE(AFM_Eyebrow);
#endif
#if defined(LUMELLE_HAVE_AFM_LIPSTICK)
    LUMELLE_WIRE(AFM_SetLipStickColor);
    LUMELLE_WIRE(AFM_SetLipStickIntensity);
    LUMELLE_WIRE(AFM_SetLipGlossIntensity);
    LUMELLE_WIRE(AFM_SetLipSmoothIntensity);
    LUMELLE_WIRE(AFM_LipStick);
#endif
#if defined(LUMELLE_HAVE_AFM_LIPTATTOO)
    LUMELLE_WIRE(AFM_SetLipTattoosModel);
    LUMELLE_WIRE(AFM_SetLipTattoosIntensity);
    LUMELLE_WIRE(AFM_LipTattoos);
#endif
#if defined(LUMELLE_HAVE_AFM_EYESHADOW)
    LUMELLE_WIRE(AFM_SetEyeShadowMultiColor);
    LUMELLE_WIRE(AFM_SetEyeShadowModel);
    LUMELLE_WIRE(AFM_SetEyeShadowIntensity);
    LUMELLE_WIRE(AFM_SetEyeGlitterIntensity);
    LUMELLE_WIRE(AFM_EyeShadow);
#endif
#if defined(LUMELLE_HAVE_AFM_EYELINE)
    LUMELLE_WIRE(AFM_SetUpperEyeLineModel);
    LUMELLE_WIRE(AFM_SetEyeLineColor);
    LUMELLE_WIRE(AFM_SetEyeLineIntensity);
    LUMELLE_WIRE(AFM_EnableLowerEyeLine);
    LUMELLE_WIRE(AFM_SetLowerEyeLineModel);
    LUMELLE_WIRE(AFM_EyeLine);
#endif
#if defined(LUMELLE_HAVE_AFM_EYELASH)
    LUMELLE_WIRE(AFM_SetUpperEyeLashModel);
    LUMELLE_WIRE(AFM_SetEyeLashColor);
    LUMELLE_WIRE(AFM_SetLashIntensity);
    LUMELLE_WIRE(AFM_EnableLowerEyeLash);
    LUMELLE_WIRE(AFM_SetLowerEyeLashModel);
    LUMELLE_WIRE(AFM_EyeLash);
#endif
#if defined(LUMELLE_HAVE_IYG)
    // The reshaping group; the pipeline's reshaping check tests IYG_Init alone.
    LUMELLE_WIRE(IYG_Init);
    LUMELLE_WIRE(IYG_SetIntensity);
    LUMELLE_WIRE(IYG_Transform);
    LUMELLE_WIRE(IYG_UnInit);
#endif
#undef LUMELLE_WIRE
    // The filled table is returned by value and copied once into the static in DefaultEngineTable.
    return t;
}

// A fold over &&, so it is true only when every entry passed is non-null, and true for an empty
// list.
template <typename... P>
bool AllSet(P... entries) {
    return ((entries != nullptr) && ...);
}

}  // namespace

// The function-local static is built once on the first call; C++11 makes that start-up
// thread-safe. It then lives until the program exits, so references to it held by Run objects stay
// valid.
const EngineTable& DefaultEngineTable() {
    static const EngineTable table = MakeDefaultTable();
    return table;
}

// Prefixes appear in a fixed order, one per group. A group with even one null entry is left out,
// although the pipeline may still run the parts of it whose tested entry is set.
std::vector<std::string> EnginesWired(const EngineTable& t) {
    std::vector<std::string> wired;
    // Appends the prefix only when `all` holds; the order of the calls below sets the order of the
    // result.
    auto add = [&](const char* prefix, bool all) {
        if (all) wired.emplace_back(prefix);
    };
    add("ADB", AllSet(t.ADB_Init, t.ADB_SetFeaturePts, t.ADB_Deblemish, t.ADB_UnInit));
    add("ADP", AllSet(t.ADP_Init, t.ADP_SetFeaturePts, t.ADP_DePouch, t.ADP_UnInit));
    add("ASS", AllSet(t.ASS_Init, t.ASS_SetSoftenLevel, t.ASS_SetSoftenModel, t.ASS_SetFeaturePts, t.ASS_SkinSoften,
                      t.ASS_UnInit));
    add("ASTB", AllSet(t.ASTB_Init, t.ASTB_SetToneBrightLevel, t.ASTB_SetToneBrightModel, t.ASTB_SkinWhite,
                       t.ASTB_UnInit));
    add("AFD", AllSet(t.AFD_Init, t.AFD_SetFoundationLevel, t.AFD_SetFoundationModel, t.AFD_Foundation, t.AFD_UnInit));
    add("ATW", AllSet(t.ATW_Init, t.ATW_SetTeethWhiteningLevel, t.ATW_SetFeaturePts, t.ATW_Teeth_Whitening,
                      t.ATW_UnInit));
    add("AEB", AllSet(t.AEB_Init, t.AEB_SetEyeBrightLevel, t.AEB_SetFeaturePts, t.AEB_Eye_Brightening, t.AEB_UnInit));
    add("AAS", AllSet(t.AAS_Init, t.AAS_SetFeaturePts, t.AAS_Antishine, t.AAS_UnInit));
    // The makeup core also requires the blush and eye-line repair entries, matching the group
    // MakeDefaultTable wires under LUMELLE_HAVE_AFM.
    add("AFM", AllSet(t.AFM_InitialEngine, t.AFM_UnInitialEngine, t.AFM_SetInputImage, t.AFM_SetInputFaceOutline,
                      t.AFM_SetInputEyeRect, t.AFM_SetInputIrisCircle, t.AFM_SetBlushMultiColor, t.AFM_SetBlushModel,
                      t.AFM_SetBlushIntensity, t.AFM_Blush, t.AFM_AutoEyeLineFix));
    add("AFM_IRIS", AllSet(t.AFM_IrisDetect, t.AFM_SetIrisColor, t.AFM_SetIrisIntensity, t.AFM_SetIrisModel,
                           t.AFM_IrisColor, t.AFM_SetLenModel, t.AFM_SetContactLenIntensity, t.AFM_ContactLen));
    add("AFM_EYEBROW", AllSet(t.AFM_SetInputEyebrowPts, t.AFM_SetEyeBrowColor, t.AFM_SetEyebrowIntensity,
                              t.AFM_SetEyebrowThickness, t.AFM_SetEyeBrowModel, t.AFM_Eyebrow));
    add("AFM_LIPSTICK", AllSet(t.AFM_SetLipStickColor, t.AFM_SetLipStickIntensity, t.AFM_SetLipGlossIntensity,
                               t.AFM_SetLipSmoothIntensity, t.AFM_LipStick));
    add("AFM_LIPTATTOO", AllSet(t.AFM_SetLipTattoosModel, t.AFM_SetLipTattoosIntensity, t.AFM_LipTattoos));
    add("AFM_EYESHADOW", AllSet(t.AFM_SetEyeShadowMultiColor, t.AFM_SetEyeShadowModel, t.AFM_SetEyeShadowIntensity,
                                t.AFM_SetEyeGlitterIntensity, t.AFM_EyeShadow));
    add("AFM_EYELINE", AllSet(t.AFM_SetUpperEyeLineModel, t.AFM_SetEyeLineColor, t.AFM_SetEyeLineIntensity,
                              t.AFM_EnableLowerEyeLine, t.AFM_SetLowerEyeLineModel, t.AFM_EyeLine));
    add("AFM_EYELASH", AllSet(t.AFM_SetUpperEyeLashModel, t.AFM_SetEyeLashColor, t.AFM_SetLashIntensity,
                              t.AFM_EnableLowerEyeLash, t.AFM_SetLowerEyeLashModel, t.AFM_EyeLash));
    // The last group checked, so "IYG" is always the final prefix when present.
    add("IYG", AllSet(t.IYG_Init, t.IYG_SetIntensity, t.IYG_Transform, t.IYG_UnInit));
    return wired;
}
