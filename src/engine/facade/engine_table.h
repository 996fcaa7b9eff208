// The entry points of every engine a render calls, in one table. The pipeline calls engines only
// through it, so it reads as the order of calls and a test can put a recording table in its
// place. DefaultEngineTable() fills the entries of the engines this build has; an engine that is
// not built leaves its entries null and the pipeline skips it.
//
// Engines: deblemish ADB_, pouch removal ADP_, softening ASS_, tone brightening ASTB_, foundation
// AFD_ (the skin retouching engines, retouch/), teeth whitening ATW_, eye brightening AEB_, shine
// removal AAS_, makeup AFM_ (makeup/) and reshaping IYG_ (reshape/). The signatures are those of
// each engine's own header. The makeup engine lands layer by layer: its core with blush, then
// each layer group (iris detection, colour and lenses; eyebrow; lipstick; lip tattoo; eye shadow;
// eyeliner; eyelashes) is filled on its own, and the pipeline skips a missing layer alone.
#pragma once

#include "makeup/afm.h"
#include "platform/mtypes.h"
#include "reshape/iyg.h"
#include "retouch/skin_frame.h"

#include <string>
#include <vector>

struct EngineTable {
    using Image = const AKFW_OFFSCREEN*;
    using Out = AKFW_OFFSCREEN*;
    using Points = const MPOINT*;

    // Deblemish.
    MRESULT (*ADB_Init)(MHandle mem, MInt32 flags, MHandle* handle) = nullptr;
    MRESULT (*ADB_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*ADB_Deblemish)(MHandle handle, Image src, const AKFW_FACEINFO_ORIENT* faces, Out dst, MInt32,
                             MInt32) = nullptr;
    MVoid (*ADB_UnInit)(MHandle handle) = nullptr;
    // Pouch removal.
    MRESULT (*ADP_Init)(MHandle mem, MHandle* handle) = nullptr;
    MRESULT (*ADP_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*ADP_DePouch)(MHandle handle, Image src, const AKFW_FACEINFO* faces, Out dst, MInt32, MInt32) = nullptr;
    MVoid (*ADP_UnInit)(MHandle handle) = nullptr;
    // Skin softening.
    MRESULT (*ASS_Init)(MHandle mem, MHandle* handle) = nullptr;
    MInt32 (*ASS_SetSoftenLevel)(MHandle handle, MInt32 level) = nullptr;
    MInt32 (*ASS_SetSoftenModel)(MHandle handle, MInt32 model) = nullptr;
    MRESULT (*ASS_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*ASS_SkinSoften)(MHandle handle, Image src, const AKFW_FACEINFO* faces, Out dst) = nullptr;
    MVoid (*ASS_UnInit)(MHandle handle) = nullptr;
    // Skin-tone brightening.
    MRESULT (*ASTB_Init)(MHandle mem, MHandle* handle) = nullptr;
    MInt32 (*ASTB_SetToneBrightLevel)(MHandle handle, MInt32 level) = nullptr;
    MInt32 (*ASTB_SetToneBrightModel)(MHandle handle, MInt32 model) = nullptr;
    MRESULT (*ASTB_SkinWhite)(MHandle handle, Image src, const AKFW_FACEINFO* faces, Out dst) = nullptr;
    MVoid (*ASTB_UnInit)(MHandle handle) = nullptr;
    // Foundation.
    MRESULT (*AFD_Init)(MHandle mem, MHandle* handle) = nullptr;
    MInt32 (*AFD_SetFoundationLevel)(MHandle handle, MInt32 level) = nullptr;
    MInt32 (*AFD_SetFoundationModel)(MHandle handle, MInt32 model, MUInt32 color) = nullptr;
    MRESULT (*AFD_Foundation)(MHandle handle, Image src, const AKFW_FACEINFO* faces, Out dst) = nullptr;
    MVoid (*AFD_UnInit)(MHandle handle) = nullptr;
    // Teeth whitening.
    MRESULT (*ATW_Init)(MHandle mem, MHandle* handle) = nullptr;
    MRESULT (*ATW_SetTeethWhiteningLevel)(MHandle handle, MInt32 level) = nullptr;
    MRESULT (*ATW_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*ATW_Teeth_Whitening)(MHandle handle, Image src, const AKFW_FACEINFO_TEETH* faces, Out dst) = nullptr;
    MVoid (*ATW_UnInit)(MHandle handle) = nullptr;
    // Eye brightening.
    MRESULT (*AEB_Init)(MHandle mem, MHandle* handle) = nullptr;
    MRESULT (*AEB_SetEyeBrightLevel)(MHandle handle, MInt32 level) = nullptr;
    MRESULT (*AEB_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*AEB_Eye_Brightening)(MHandle handle, Image src, const AKFW_FACEINFO_ORIENT* faces, Out dst) = nullptr;
    MVoid (*AEB_UnInit)(MHandle handle) = nullptr;
    // Shine removal.
    MRESULT (*AAS_Init)(MHandle mem, MHandle* handle) = nullptr;
    MRESULT (*AAS_SetFeaturePts)(MHandle handle, Points points, MInt32 perFace, MInt32 faces) = nullptr;
    MRESULT (*AAS_Antishine)(MHandle handle, Image src, const AKFW_FACEINFO* faces, Out dst) = nullptr;
    MVoid (*AAS_UnInit)(MHandle handle) = nullptr;

    // Makeup: the handle lives with the effect engine; layers draw into the input image in place.
    using Makeup = AFM_ENGINE;
    using MImage = const AFM_OFFSCREEN*;
    using Model = const AFM_MODEL*;
    MRESULT (*AFM_InitialEngine)(MHandle mem, AFM_ENGINE* engine) = nullptr;
    MVoid (*AFM_UnInitialEngine)(Makeup engine) = nullptr;
    MRESULT (*AFM_SetInputImage)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetInputFaceOutline)(Makeup engine, Points points, MInt32 count) = nullptr;
    MRESULT (*AFM_SetInputEyeRect)(Makeup engine, const MRECT* first, const MRECT* second) = nullptr;
    MRESULT (*AFM_IrisDetect)(Makeup engine, AFM_CIRCLE* first, AFM_CIRCLE* second) = nullptr;
    MRESULT (*AFM_SetInputIrisCircle)(Makeup engine, const AFM_CIRCLE* first, const AFM_CIRCLE* second) = nullptr;
    MRESULT (*AFM_SetBlushMultiColor)(Makeup engine, const MUInt32* colors, MInt32 count) = nullptr;
    MRESULT (*AFM_SetBlushModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_SetBlushIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_Blush)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetInputEyebrowPts)(Makeup engine, const AFM_POINTS* first, const AFM_POINTS* second) = nullptr;
    MRESULT (*AFM_SetEyeBrowColor)(Makeup engine, MUInt32 color) = nullptr;
    MRESULT (*AFM_SetEyebrowIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetEyebrowThickness)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetEyeBrowModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_Eyebrow)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetLipStickColor)(Makeup engine, MUInt32 color) = nullptr;
    MRESULT (*AFM_SetLipStickIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetLipGlossIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetLipSmoothIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_LipStick)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetLipTattoosModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_SetLipTattoosIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_LipTattoos)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetEyeShadowMultiColor)(Makeup engine, const MUInt32* colors, MInt32 count) = nullptr;
    MRESULT (*AFM_SetEyeShadowModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_SetEyeShadowIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetEyeGlitterIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_EyeShadow)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetIrisColor)(Makeup engine, MUInt32 color) = nullptr;
    MRESULT (*AFM_SetIrisIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_SetIrisModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_IrisColor)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetLenModel)(Makeup engine, Model model, MInt32 lensFlag) = nullptr;
    MRESULT (*AFM_SetContactLenIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_ContactLen)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetUpperEyeLineModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_SetEyeLineColor)(Makeup engine, MUInt32 color) = nullptr;
    MRESULT (*AFM_SetEyeLineIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_EnableLowerEyeLine)(Makeup engine, MInt32 enable) = nullptr;
    MRESULT (*AFM_SetLowerEyeLineModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_EyeLine)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_SetUpperEyeLashModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_SetEyeLashColor)(Makeup engine, MUInt32 color) = nullptr;
    MRESULT (*AFM_SetLashIntensity)(Makeup engine, MInt32 level) = nullptr;
    MRESULT (*AFM_EnableLowerEyeLash)(Makeup engine, MInt32 enable) = nullptr;
    MRESULT (*AFM_SetLowerEyeLashModel)(Makeup engine, Model model) = nullptr;
    MRESULT (*AFM_EyeLash)(Makeup engine, MImage image) = nullptr;
    MRESULT (*AFM_AutoEyeLineFix)(Makeup engine, MImage image) = nullptr;

    // Reshaping.
    MInt32 (*IYG_Init)(MHandle mem, MInt32 mode, IYG_HANDLE* handle) = nullptr;
    MInt32 (*IYG_SetIntensity)(IYG_HANDLE handle, MInt32 value) = nullptr;
    MInt32 (*IYG_Transform)(IYG_HANDLE handle, IYG_OFFSCREEN* src, const IygFaceInfo* faces,
                            IYG_OFFSCREEN* dst) = nullptr;
    MInt32 (*IYG_UnInit)(IYG_HANDLE* handle) = nullptr;
};

// The engines this build has.
const EngineTable& DefaultEngineTable();

// The engine prefixes whose entries a table fills, e.g. {"ASS", "AFM", "AFM_EYEBROW", "IYG"}: an
// engine (a makeup layer group) counts when every one of its entries is set.
std::vector<std::string> EnginesWired(const EngineTable& table);
