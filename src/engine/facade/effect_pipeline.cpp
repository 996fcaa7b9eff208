/*
 * Renders a look onto faces of a packed YUYV frame in place, calling every engine only through an
 * EngineTable. DoFaceMakeup_Full_NoRoll first keeps the faces whose outline has points, then runs
 * each skin engine once over all of them together. After that it hands each kept face in turn to
 * FaceSteps, which runs teeth whitening, eye brightening, shine removal, the makeup layers and the
 * reshaping passes. A Run object lives for one public call; it carries the table, the optional
 * result list and the bitset that keeps each missing engine to one log line.
 */
#include "engine/facade/effect_pipeline.h"

#include "engine/facade/reshape_glue.h"
#include "engine/geometry.h"
#include "platform/log.h"

#include <bitset>
#include <string>
#include <vector>

namespace {

// Points per face. Point arrays hold faces back to back with this stride, so face i starts at
// points + i * 95.
constexpr MInt32 kPoints = 95;

// Only non-zero results are logged; a 0 result leaves no trace.
void LogResult(const char* what, MInt32 r) {
    if (r != 0) LumelleLog("%s, hr = %d", what, r);
}

// One call's view of the engines: the table, and which missing engines were already reported.
class Run {
public:
    // Holds a reference to the table, so the table must outlive the Run. `results` may be null,
    // and then nothing is recorded.
    Run(const EngineTable& e, LayerResults* results) : e(e), results_(results) {}
    const EngineTable& e;

    // Logs a layer's failure and keeps its result for the caller.
    void result(LookLayer layer, const char* what, MInt32 r) {
        // The result is logged when non-zero but recorded either way, so a caller sees a 0 entry
        // for each layer that drew.
        LogResult(what, r);
        if (results_ != nullptr) results_->push_back({layer, r});
    }

    // False, logged once per call, when the engine behind `entry` is not built.
    template <typename F>
    bool has(F entry, int slot, const char* name) {
        // Only the one entry passed in is tested, never the rest of its group.
        if (entry != nullptr) return true;
        // Each slot indexes reported_, so a slot must stay below 32; the enum below uses 19.
        if (!reported_.test(std::size_t(slot))) {
            reported_.set(std::size_t(slot));
            LumelleLog("%s: engine not built", name);
        }
        return false;
    }

private:
    // Optional, not owned; entries are appended in the order the layers run.
    LayerResults* results_;
    // One bit per Slot, set on the first "not built" log so later faces in the same call stay
    // silent.
    std::bitset<32> reported_;
};

// One slot per engine, and per makeup layer: the makeup layers land one by one.
enum Slot {
    kADB, kADP, kASS, kASTB, kAFD, kATW, kAEB, kAAS, kAFM, kIYG,
    kIrisDetect, kEyebrow, kLipStick, kLipTattoos, kEyeShadow, kIrisColor, kContactLens, kEyeLine, kEyeLash
};

// Builds a single-plane YUYV view of the caller's pixels at 2 bytes per pixel, with all other
// fields value-initialized. It makes no copy, so the engines write straight into the caller's
// buffer.
AKFW_OFFSCREEN EffectImage(MByte* pixels, MInt32 width, MInt32 height) {
    AKFW_OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = AKFW_FMT_YUYV;
    image.pi32Pitch[0] = 2 * width;
    image.ppu8Plane[0] = pixels;
    return image;
}

// The makeup layers of one face; false when the engine refused the image, outline or eye rectangles.
bool MakeupLayers(Run& run, AFM_ENGINE makeup, MByte* pixels, MInt32 width, MInt32 height, const MPOINT* points,
                  const _FaceBeautifulParam& p) {
    const EngineTable& e = run.e;
    // The makeup engine takes its own image type, filled with the same format, size, plane and
    // pitch as EffectImage.
    AFM_OFFSCREEN image{};
    image.u32PixelArrayFormat = AFM_FMT_YUYV;
    image.i32Width = width;
    image.i32Height = height;
    image.ppu8Plane[0] = pixels;
    image.pi32Pitch[0] = 2 * width;
    // Returns a raw pointer still owned by the record, and it may be null. Blush, lip tattoo and
    // eye shadow skip their model setter on null; the other layers pass null through.
    const auto model = [&](FeatureTemplateKind kind) { return p.templateModels[std::size_t(kind)].get(); };

    // The three inputs are set in this order before any layer. A refusal at any of them returns
    // false with nothing drawn for this face.
    if (e.AFM_SetInputImage(makeup, &image) != 0) return false;
    if (e.AFM_SetInputFaceOutline(makeup, points, kPoints) != 0) return false;
    MRECT eye1{}, eye2{};
    // Eye rectangles come from the 12 points starting at 39 and the 12 starting at 51.
    GetOutRectOfPoint(&eye1, points + 39, 12);
    GetOutRectOfPoint(&eye2, points + 51, 12);
    if (e.AFM_SetInputEyeRect(makeup, &eye1, &eye2) != 0) return false;

    AFM_CIRCLE iris1{}, iris2{};
    // Without iris detection the circles stay value-initialized, and they are still handed to the
    // engine on the next line.
    if (run.has(e.AFM_IrisDetect, kIrisDetect, "AFM_IrisDetect")) e.AFM_IrisDetect(makeup, &iris1, &iris2);
    e.AFM_SetInputIrisCircle(makeup, &iris1, &iris2);

    if (p.bBlush) {
        e.AFM_SetBlushMultiColor(makeup, p.blushColors.pcrBGRs, p.blushColors.lNum);
        if (model(kTemplateBlush) != nullptr) e.AFM_SetBlushModel(makeup, model(kTemplateBlush));
        e.AFM_SetBlushIntensity(makeup, p.nBlushLevel);
        run.result(LookLayer::Blush, "AFM_Blush", e.AFM_Blush(makeup, &image));
    }
    if (p.bEyeBrow && run.has(e.AFM_Eyebrow, kEyebrow, "AFM_Eyebrow")) {
        // Anchors: outer end, middle (midpoint truncated toward zero), inner end of each brow.
        const auto mid = [&](int a, int b) {
            // The sum is taken in 64 bits so two large MInt32 coordinates cannot overflow. For
            // example, x 101 and 104 give 205 / 2 = 102.
            return MPOINT{MInt32((MInt64{points[a].x} + points[b].x) / 2),
                          MInt32((MInt64{points[a].y} + points[b].y) / 2)};
        };
        MPOINT brow1[3] = {points[19], mid(21, 26), points[24]};
        MPOINT brow2[3] = {points[29], mid(32, 37), points[34]};
        const AFM_POINTS list1{brow1, 3}, list2{brow2, 3};
        e.AFM_SetInputEyebrowPts(makeup, &list1, &list2);
        e.AFM_SetEyeBrowColor(makeup, p.eyeBrowColor);
        e.AFM_SetEyebrowIntensity(makeup, p.nEyeBrowLevel);
        e.AFM_SetEyebrowThickness(makeup, p.nEyeBrowThicknessLevel);
        e.AFM_SetEyeBrowModel(makeup, model(kTemplateEyeBrow));
        run.result(LookLayer::EyeBrow, "AFM_Eyebrow", e.AFM_Eyebrow(makeup, &image));
    }
    if (p.bLipstick && run.has(e.AFM_LipStick, kLipStick, "AFM_LipStick")) {
        e.AFM_SetLipStickColor(makeup, p.lipstickColor);
        e.AFM_SetLipStickIntensity(makeup, p.nLipstickLevel);
        e.AFM_SetLipGlossIntensity(makeup, p.nLipGlossLevel);
        e.AFM_SetLipSmoothIntensity(makeup, p.nLipGlossLevel);
        run.result(LookLayer::Lipstick, "AFM_LipStick", e.AFM_LipStick(makeup, &image));
    }
    if (p.bLipTattoos && run.has(e.AFM_LipTattoos, kLipTattoos, "AFM_LipTattoos")) {
        if (model(kTemplateLipTattoos) != nullptr) e.AFM_SetLipTattoosModel(makeup, model(kTemplateLipTattoos));
        e.AFM_SetLipTattoosIntensity(makeup, p.nLipTattoosLevel);
        // This layer's result is not passed to run.result, so it gets no entry in `results`.
        e.AFM_LipTattoos(makeup, &image);
    }
    if (p.bEyeShadow && run.has(e.AFM_EyeShadow, kEyeShadow, "AFM_EyeShadow")) {
        e.AFM_SetEyeShadowMultiColor(makeup, p.eyeShadowColors.pcrBGRs, p.eyeShadowColors.lNum);
        if (model(kTemplateEyeShadow) != nullptr) e.AFM_SetEyeShadowModel(makeup, model(kTemplateEyeShadow));
        e.AFM_SetEyeShadowIntensity(makeup, p.nEyeShadowLevel);
        e.AFM_SetEyeGlitterIntensity(makeup, p.bGlitter ? p.nGlitterLevel : 0);
        run.result(LookLayer::EyeShadow, "AFM_EyeShadow", e.AFM_EyeShadow(makeup, &image));
    }
    if (p.bIrisColor && run.has(e.AFM_IrisColor, kIrisColor, "AFM_IrisColor")) {
        e.AFM_SetIrisColor(makeup, p.irisColor);
        e.AFM_SetIrisIntensity(makeup, p.nIrisColorLevel);
        e.AFM_SetIrisModel(makeup, model(kTemplateIrisColor));
        run.result(LookLayer::IrisColor, "AFM_IrisColor", e.AFM_IrisColor(makeup, &image));
    }
    if (p.bContactLens && run.has(e.AFM_ContactLen, kContactLens, "AFM_ContactLen")) {
        // Lens templates photographed from real lenses carry "actual" in their path.
        const std::string& path = p.templatePaths[kTemplateContactLens];
        const MInt32 lensFlag = path.find("actual") != std::string::npos ? 1 : 0;
        e.AFM_SetLenModel(makeup, model(kTemplateContactLens), lensFlag);
        e.AFM_SetContactLenIntensity(makeup, p.nContactLensLevel);
        run.result(LookLayer::ContactLens, "AFM_ContactLen", e.AFM_ContactLen(makeup, &image));
    }
    if (p.bEyeLiner && run.has(e.AFM_EyeLine, kEyeLine, "AFM_EyeLine")) {
        e.AFM_SetUpperEyeLineModel(makeup, model(kTemplateEyeLineUpper));
        e.AFM_SetEyeLineColor(makeup, p.eyeLinerColor);
        e.AFM_SetEyeLineIntensity(makeup, p.nEyeLinerLevel);
        e.AFM_EnableLowerEyeLine(makeup, p.bEyeLinerLower ? 1 : 0);
        e.AFM_SetLowerEyeLineModel(makeup, model(kTemplateEyeLineLower));
        run.result(LookLayer::EyeLiner, "AFM_EyeLine", e.AFM_EyeLine(makeup, &image));
    }
    if (p.bEyeLash && run.has(e.AFM_EyeLash, kEyeLash, "AFM_EyeLash")) {
        e.AFM_SetUpperEyeLashModel(makeup, model(kTemplateEyeLashUpper));
        e.AFM_SetEyeLashColor(makeup, p.eyeLashColor);
        e.AFM_SetLashIntensity(makeup, p.nEyeLashLevel);
        e.AFM_EnableLowerEyeLash(makeup, p.bEyeLashLower ? 1 : 0);
        e.AFM_SetLowerEyeLashModel(makeup, model(kTemplateEyeLashLower));
        run.result(LookLayer::EyeLash, "AFM_EyeLash", e.AFM_EyeLash(makeup, &image));
    }
    // The repair follows the liner or lashes this build can draw.
    if ((p.bEyeLiner && e.AFM_EyeLine != nullptr) || (p.bEyeLash && e.AFM_EyeLash != nullptr))
        LogResult("AFM_AutoEyeLineFix", e.AFM_AutoEyeLineFix(makeup, &image));
    // The catch light only opens the section: no layer draws it.
    return true;
}

// bCatchLight counts here, so a record with only the catch light still sets up the makeup inputs.
bool AnyMakeup(const _FaceBeautifulParam& p) {
    return p.bLipstick || p.bLipTattoos || p.bBlush || p.bEyeBrow || p.bEyeShadow || p.bIrisColor || p.bEyeLiner ||
           p.bEyeLash || p.bContactLens || p.bCatchLight;
}

// Applies one face's steps in a fixed order on one rectangle, orientation, roll and 95-point
// outline. It returns 0 as soon as a teeth, eye-brightening or shine engine fails to start, or the
// makeup inputs are refused; the face's later steps are then skipped. Otherwise it returns 1.
MInt32 FaceSteps(Run& run, MHandle mem, AFM_ENGINE makeup, MByte* pixels, MInt32 width, MInt32 height, MRECT* rect,
                 MInt32* orient, MInt32* roll, MPOINT* points, MInt32* smile, _FaceBeautifulParam& p,
                 signed char adjustPoint) {
    const EngineTable& e = run.e;
    AKFW_OFFSCREEN image = EffectImage(pixels, width, height);

    if (p.bTeethWhiten && run.has(e.ATW_Init, kATW, "ATW_Teeth_Whitening")) {
        MHandle h = nullptr;
        // A failed start returns here, before the handle is used or released.
        if (e.ATW_Init(mem, &h) != 0) return 0;
        e.ATW_SetTeethWhiteningLevel(h, p.nTeethWhitenLevel);
        e.ATW_SetFeaturePts(h, points, kPoints, 1);
        // Each single-face engine gets a one-face description built around the caller's rect and
        // orient pointers.
        const AKFW_FACEINFO_TEETH faces{rect, 1, orient};
        run.result(LookLayer::TeethWhiten, "ATW_Teeth_Whitening", e.ATW_Teeth_Whitening(h, &image, &faces, &image));
        e.ATW_UnInit(h);
    }
    if (p.bEyeBrighten && run.has(e.AEB_Init, kAEB, "AEB_Eye_Brightening")) {
        MHandle h = nullptr;
        if (e.AEB_Init(mem, &h) != 0) return 0;
        e.AEB_SetEyeBrightLevel(h, p.nEyeBrightenLevel);
        e.AEB_SetFeaturePts(h, points, kPoints, 1);
        const AKFW_FACEINFO_ORIENT faces{rect, orient, 1};
        run.result(LookLayer::EyeBrighten, "AEB_Eye_Brightening", e.AEB_Eye_Brightening(h, &image, &faces, &image));
        e.AEB_UnInit(h);
    }
    if (p.bAntiShine && run.has(e.AAS_Init, kAAS, "AAS_Antishine")) {
        MHandle h = nullptr;
        if (e.AAS_Init(mem, &h) != 0) return 0;
        e.AAS_SetFeaturePts(h, points, kPoints, 1);
        const AKFW_FACEINFO faces{rect, 1};
        e.AAS_Antishine(h, &image, &faces, &image);  // its result is not used
        e.AAS_UnInit(h);
    }
    // A null makeup handle skips every makeup layer silently; the check on the entry comes first,
    // so a build without it still logs once.
    if (AnyMakeup(p) && run.has(e.AFM_SetInputImage, kAFM, "AFM_SetInputImage") && makeup != nullptr) {
        if (!MakeupLayers(run, makeup, pixels, width, height, points, p)) return 0;
    }

    // Reshaping starts only if one of the five passes is switched on; with none on, the face is
    // done and returns 1.
    if (!(p.bNoseHighlight || p.bEyeEnlarger || p.bMouthCorner || p.bCheekUp || p.bSlenderFace)) return 1;
    if (!run.has(e.IYG_Init, kIYG, "DoIYounger")) return 1;
    const CIYonger younger(e);
    const IYG_OFFSCREEN target = YuyvImage(pixels, width, height, 2 * width);
    // Every pass reuses the same target view, memory, rectangle, points and roll, and differs only
    // in mode and level.
    const auto pass = [&](MInt32 mode, MInt32 level) {
        return younger.DoIYounger(target, mem, rect, mode, level, points, kPoints, roll);
    };
    if (p.bNoseHighlight) run.result(LookLayer::NoseHighlight, "DoIYounger-bNoseHighlight", pass(IYG_MODE_NOSE_HIGHLIGHT, p.nNoseHighlightLevel));
    if (p.bEyeEnlarger) run.result(LookLayer::EyeEnlarger, "DoIYounger-bBiggerEye", pass(IYG_MODE_BIGGER_EYES, p.nEyeEnlargerLevel));
    if (p.bMouthCorner) {
        // With a smile value the level is scaled by the smile, and a failure is only recorded.
        // Without one, the raw level is used and a failure returns 0. That return skips the cheek
        // and slimmer-face passes below.
        if (smile != nullptr) {
            run.result(LookLayer::MouthCorner, "DoIYounger-bRaiseMouseConner",
                       pass(IYG_MODE_MOUTH_CORNERS, MouthCornerIntensity(p.nMouthCornerLevel, *smile)));
        } else {
            const MInt32 r = pass(IYG_MODE_MOUTH_CORNERS, p.nMouthCornerLevel);
            run.result(LookLayer::MouthCorner, "DoIYounger-bRaiseMouseConner-flagSmileEx(NO)", r);
            if (r != 0) return 0;
        }
    }
    // A non-zero adjustPoint turns off this pass and the slimmer-face pass; the other three passes
    // ignore it.
    if (p.bCheekUp && adjustPoint == 0) run.result(LookLayer::CheekUp, "DoIYounger-bLiftupCheeks", pass(IYG_MODE_LIFT_CHEEKS, p.nCheekUpLevel));
    if (p.bSlenderFace && adjustPoint == 0)
        run.result(LookLayer::SlenderFace, "DoIYounger-bSlimmerFace", pass(IYG_MODE_SLIMMER_FACE, p.nSlenderFaceLevel));
    return 1;
}

}  // namespace

// Only these exact values map to a factor; anything else falls to 0.9. For example, 35 or 0 gives
// 0.9 and 100 gives 0.1.
float SmileFactor(MInt32 smile) {
    switch (smile) {
        case 30: return 0.8f;
        case 40: return 0.7f;
        case 50: return 0.6f;
        case 60: return 0.5f;
        case 70: return 0.4f;
        case 80: return 0.3f;
        case 90: return 0.2f;
        case 100: return 0.1f;
        default: return 0.9f;
    }
}

// For example, level 50 with smile 30 gives 50 × 0.8f = 40, and level 7 with smile 100 gives 0.7,
// truncated to 0.
MInt32 MouthCornerIntensity(MInt32 level, MInt32 smile) {
    // Single precision on purpose: 50 x 0.9f is 45 in float, 44.99999 (so 44) in double.
    const float product = static_cast<float>(level) * SmileFactor(smile);
    return static_cast<MInt32>(product);
}

// The image view is rebuilt from the given width and height; only plane 0 of `image` is used.
// Orients and rolls are indexed for each drawn face, so they must have faceCount entries.
MInt32 DoFaceMakeup_Full_NoRoll(MHandle mem, AFM_ENGINE makeup, const AKFW_OFFSCREEN* image, MInt32 width,
                                MInt32 height, MRECT* faceRects, MInt32 faceCount, MPOINT* points, MInt32* smiles,
                                _FaceBeautifulParam* records, MInt32* orients, MInt32* rolls, MInt32 photoFaces,
                                signed char adjustPoint, const EngineTable& engines, LayerResults* results) {
    LumelleLog("----------DoFaceMakeup Start----------");
    // A null image leaves pixels null, and the engines then receive a null plane.
    MByte* pixels = image != nullptr ? image->ppu8Plane[0] : nullptr;
    AKFW_OFFSCREEN img = EffectImage(pixels, width, height);
    // Zero faces, or a missing record or point array, counts as done: 1 is returned with nothing
    // drawn.
    if (faceCount < 1 || records == nullptr || points == nullptr) return 1;

    // A face whose outline failed has no points (point 0 at x 0): it gets no look at all. The skin
    // engines place their masks by the points too, and would draw at the photo's corner.
    std::vector<MInt32> drawn;
    for (MInt32 i = 0; i < faceCount; ++i)
        if (points[std::size_t(i) * kPoints].x > 0) drawn.push_back(i);
    if (drawn.empty()) return 1;
    std::vector<MRECT> skinRects;
    std::vector<MInt32> skinOrients;
    std::vector<MPOINT> skinPoints;
    for (MInt32 i : drawn) {
        skinRects.push_back(faceRects[i]);
        skinOrients.push_back(orients[i]);
        // The skin arrays are packed in drawn order, so entry j belongs to face drawn[j]. For
        // example, with faces 0 and 2 kept and face 1 skipped, skinPoints holds 190 points: face
        // 0's, then face 2's.
        skinPoints.insert(skinPoints.end(), points + std::size_t(i) * kPoints, points + std::size_t(i + 1) * kPoints);
    }
    const auto skinFaces = static_cast<MInt32>(drawn.size());

    Run run(engines, results);
    const EngineTable& e = engines;
    bool deblemish = false, dePouch = false, soften = false, tone = false, foundation = false;
    // A skin effect runs for all drawn faces together if any one of them asks for it.
    for (MInt32 i : drawn) {
        deblemish |= records[i].bDeBlemish;
        dePouch |= records[i].bDePouch;
        soften |= records[i].bSkinSoften;
        tone |= records[i].bSkinWhiten;
        foundation |= records[i].bFoundation;
    }
    // Levels, models and the foundation colour come only from the first drawn face, whichever face
    // turned the effect on.
    const _FaceBeautifulParam& first = records[drawn.front()];
    const bool oneFace = photoFaces == 1;

    if (deblemish && run.has(e.ADB_Init, kADB, "ADB_Deblemish")) {
        MHandle h = nullptr;
        // This engine alone aborts the call when it fails to start: 0 is returned before any skin
        // or face step. The other skin engines below just skip themselves on a failed start or a
        // null handle.
        if (e.ADB_Init(mem, kDeblemishFlags, &h) != 0) return 0;
        e.ADB_SetFeaturePts(h, skinPoints.data(), kPoints, skinFaces);
        const AKFW_FACEINFO_ORIENT faces{skinRects.data(), skinOrients.data(), skinFaces};
        run.result(LookLayer::Deblemish, "ADB_Deblemish", e.ADB_Deblemish(h, &img, &faces, &img, 0, 0));
        e.ADB_UnInit(h);
    }
    if (dePouch && run.has(e.ADP_Init, kADP, "ADP_DePouch")) {
        MHandle h = nullptr;
        if (e.ADP_Init(mem, &h) == 0 && h != nullptr) {
            e.ADP_SetFeaturePts(h, skinPoints.data(), kPoints, skinFaces);
            const AKFW_FACEINFO faces{skinRects.data(), skinFaces};
            run.result(LookLayer::DePouch, "ADP_DePouch", e.ADP_DePouch(h, &img, &faces, &img, 0, 0));
            e.ADP_UnInit(h);
        }
    }
    if (soften && run.has(e.ASS_Init, kASS, "ASS_SkinSoften")) {
        MHandle h = nullptr;
        if (e.ASS_Init(mem, &h) == 0 && h != nullptr) {
            e.ASS_SetSoftenLevel(h, first.nSkinSoftenLevel);
            // `oneFace` depends on photoFaces, the photo's face count, not on how many faces are
            // drawn here.
            e.ASS_SetSoftenModel(h, oneFace ? kSoftenModelOneFace : kSoftenModelFaces);
            e.ASS_SetFeaturePts(h, skinPoints.data(), kPoints, skinFaces);
            const AKFW_FACEINFO faces{skinRects.data(), skinFaces};
            run.result(LookLayer::SkinSoften, "ASS_SkinSoften", e.ASS_SkinSoften(h, &img, &faces, &img));
            e.ASS_UnInit(h);
        }
    }
    if (tone && run.has(e.ASTB_Init, kASTB, "ASTB_SkinWhite")) {
        MHandle h = nullptr;
        if (e.ASTB_Init(mem, &h) == 0 && h != nullptr) {
            // If the first drawn face has tone brightening off while another face turned it on,
            // the engine runs at level 0.
            e.ASTB_SetToneBrightLevel(h, first.bSkinWhiten ? first.nSkinWhitenLevel : 0);
            e.ASTB_SetToneBrightModel(h, oneFace ? kToneModelOneFace : 0);
            const AKFW_FACEINFO faces{skinRects.data(), skinFaces};
            run.result(LookLayer::SkinWhiten, "ASTB_SkinWhite", e.ASTB_SkinWhite(h, &img, &faces, &img));
            e.ASTB_UnInit(h);
        }
    }
    if (foundation && run.has(e.AFD_Init, kAFD, "AFD_Foundation")) {
        MHandle h = nullptr;
        if (e.AFD_Init(mem, &h) == 0 && h != nullptr) {
            e.AFD_SetFoundationLevel(h, first.bFoundation ? first.nFoundationLevel : 0);
            e.AFD_SetFoundationModel(h, oneFace ? kFoundationModelOneFace : 0, first.foundationColor);
            const AKFW_FACEINFO faces{skinRects.data(), skinFaces};
            run.result(LookLayer::Foundation, "AFD_Foundation", e.AFD_Foundation(h, &img, &faces, &img));
            e.AFD_UnInit(h);
        }
    }

    // Faces run in ascending index. FaceSteps' return value is not checked, so a face that stops
    // early does not stop the next one.
    for (MInt32 i : drawn) {
        MPOINT* facePoints = points + std::size_t(i) * kPoints;
        FaceSteps(run, mem, makeup, pixels, width, height, &faceRects[i], &orients[i], &rolls[i], facePoints,
                  smiles != nullptr ? &smiles[i] : nullptr, records[i], adjustPoint);
    }
    return 1;
}

// Runs FaceSteps for a single face, with a Run of its own, so a missing engine is logged once
// again on each call.
MInt32 DoFaceMakeup_NoRoll(MHandle mem, AFM_ENGINE makeup, MByte* pixels, MInt32 width, MInt32 height, MRECT* rect,
                           MInt32* orient, MInt32* roll, MPOINT* points, MInt32* smile, _FaceBeautifulParam* record,
                           signed char adjustPoint, const EngineTable& engines, LayerResults* results) {
    // A null record or point array returns 0 before any engine is called.
    if (record == nullptr || points == nullptr) return 0;
    Run run(engines, results);
    return FaceSteps(run, mem, makeup, pixels, width, height, rect, orient, roll, points, smile, *record, adjustPoint);
}
