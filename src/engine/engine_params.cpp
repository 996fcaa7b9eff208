/*
 * Builds the per-face engine record from a parameter block and manages the makeup template models
 * the record holds. SetParam copies levels and clamped colour arrays, and derives each stage flag
 * from bit 0 of the effect, region and moving-points switches. It then builds eleven template
 * paths from kFeatureTemplateFolders and the block's names, and loads each one through
 * CreateFeatureTemplate. Each model is a calloc'd AFM_MODEL held by a FeatureModelPtr, whose
 * deleter calls ReleaseFeatureTemplate, so replacing or resetting a slot frees the old model.
 */
#include "engine/engine_params.h"

#include "engine/app_paths.h"
#include "engine/feature_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Indexed by FeatureTemplateKind: entry k must be the folder of kind k, because SetParam pairs
// entry k with the k-th name and fills templatePaths[k] and templateModels[k] from it.
const char* const kFeatureTemplateFolders[kTemplateKindCount] = {
    "featuremodel/eyeline_upper", "featuremodel/eyeline_lower", "featuremodel/eyelash_upper",
    "featuremodel/eyelash_lower", "featuremodel/iriscolor",     "featuremodel/contactlens",
    "featuremodel/catchlight",    "featuremodel/eyeshadow",     "featuremodel/blush",
    "featuremodel/eyebrow",       "featuremodel/liptattoos",
};

void ReleaseFeatureTemplate(AFM_MODEL*& model) {
    if (model == nullptr) return;
    // ReleaseModel frees what the reader put into the record; the record itself came from calloc,
    // so std::free, not delete, releases it next.
    ReleaseModel(nullptr, model);
    std::free(model);
    // Nulling through the reference turns a second call on the same pointer into a no-op.
    model = nullptr;
}

FeatureModelPtr CreateFeatureTemplate(const std::string& path) {
    // Checked before allocating, so a rejected path costs no allocation.
    if (path.size() < 4) return nullptr;
    // calloc zero-fills the record, so any field the reader does not set stays zero.
    auto* model = static_cast<AFM_MODEL*>(std::calloc(1, sizeof(AFM_MODEL)));
    if (model == nullptr) return nullptr;
    // Owned from here on, so every later exit frees the record through the deleter.
    FeatureModelPtr owned(model);
    // Only the last component's extension goes: a dot in a folder name (an installation under
    // "my.apps/") must not cut the path there.
    fs::path base(path);
    // For example, "/res/featuremodel/blush/pink.png" becomes "/res/featuremodel/blush/pink"; a
    // name with no extension passes unchanged.
    if (base.has_filename() && base.has_extension()) base.replace_extension();
    // A template that cannot be read leaves the model as the reader left it; the makeup engine
    // falls back to its own template for an empty one.
    LoadModelFromFile(nullptr, base.c_str(), model, nullptr);
    return owned;
}

void SetParam(_FaceBeautifulParam& r, const FaceBeautifulParams& block) {
    // Only kind-1 blocks are converted; for any other kind the record keeps its earlier levels,
    // flags, paths and models.
    if (block.nParamType != 1) return;
    const auto& skin = block.Organ.SkinRegion;
    const auto& eye = block.Organ.EyeRegion;
    const auto& mouth = block.Organ.MouthRegion;
    const auto& face = block.Organ.FaceRegion;

    r.nTeethWhitenLevel = mouth.TeethWhiten.nIntensity;
    r.nSkinWhitenLevel = skin.SkinWhiten.nIntensity;
    r.nSlenderFaceLevel = face.SlenderFace.nIntensity;
    r.nEyeEnlargerLevel = eye.EyeEnlarger.nIntensity;
    r.nCheekUpLevel = face.CheckUp.nIntensity;
    r.nMouthCornerLevel = mouth.Smile.nIntensity;
    r.nBlushLevel = skin.Blush.nIntensity;
    r.nEyeBrowLevel = eye.EyeBrow.nIntensity;
    r.nEyeBrowThicknessLevel = eye.EyeBrow.nThicknessIntensity;
    r.nLipstickLevel = mouth.Lipstick.nIntensity;
    r.nLipTattoosLevel = mouth.LipTattoos.nIntensity;
    r.nEyeShadowLevel = eye.EyeShadow.nIntensity;
    r.nGlitterLevel = eye.EyeShadow.nFlashIntensity;
    r.nIrisColorLevel = eye.IRIS.nIntensity;
    r.nCatchLightLevel = eye.CatchLight.nIntensity;
    r.nContactLensLevel = eye.ContactLens.nIntensity;
    r.nIrisColorLevel2 = eye.IRIS.nIntensity;
    r.nNoseHighlightLevel = face.TZone.nIntensity;
    r.nEyeBrightenLevel = eye.EyeBrighten.nIntensity;
    // Gloss counts only when bit 0 of bGlossEnable is set; for example, bGlossEnable 2 gives a
    // level of 0 whatever nGlossIntensity holds.
    r.nLipGlossLevel = (mouth.Lipstick.bGlossEnable & 1) != 0 ? mouth.Lipstick.nGlossIntensity : 0;
    r.nSkinSoftenLevel = skin.SkinSoften.nIntensity;
    r.nSkinColorLevel = skin.SkinColor.nIntensity;
    r.nAntiShineLevel = skin.AntiShine.nIntensity;
    r.nEyeLinerLevel = eye.EyeLiner.nIntensity;
    r.nEyeLashLevel = eye.EyeLash.nIntensity;
    r.nFoundationLevel = skin.Fundation.nIntensity;

    // The makeup engine copies `lNum` colours into its four slots: a block that came from
    // elsewhere (the interface, an undo step) must not make it copy more.
    auto bounded = [](COLOR_ARRAY a) {
        // For example, an lNum of 7 becomes kMaxColorCount and -1 becomes 0; the colour values
        // themselves are copied unchanged.
        a.lNum = std::clamp(a.lNum, 0, kMaxColorCount);
        return a;
    };
    r.blushColors = bounded(skin.Blush.cArray);
    r.eyeBrowColor = eye.EyeBrow.cColor;
    r.lipstickColor = mouth.Lipstick.cColor;
    r.eyeShadowColors = bounded(eye.EyeShadow.cArray);
    r.irisColor = eye.IRIS.cColor;
    r.eyeLinerColor = eye.EyeLiner.cColor;
    r.eyeLashColor = eye.EyeLash.cColor;
    r.foundationColor = skin.Fundation.cColor;

    // Only bit 0 of a switch counts, as with the gloss switch above.
    auto on = [](ParamBool b) { return (b & 1) != 0; };
    const bool skinOn = on(skin.bEnable), eyeOn = on(eye.bEnable), mouthOn = on(mouth.bEnable), faceOn = on(face.bEnable);
    // Moving points turn off only the four reshaping stages below; the colour and makeup stages
    // ignore them.
    const bool still = !on(block.bMovingPts);
    r.bTeethWhiten = on(mouth.TeethWhiten.bEnable) && mouthOn;
    r.bSkinWhiten = on(skin.SkinWhiten.bEnable) && skinOn;
    r.bFoundation = on(skin.Fundation.bEnable) && skinOn;
    r.bSlenderFace = on(face.SlenderFace.bEnable) && faceOn && still;
    r.bEyeEnlarger = on(eye.EyeEnlarger.bEnable) && eyeOn && still;
    r.bCheekUp = on(face.CheckUp.bEnable) && faceOn && still;
    r.bMouthCorner = on(mouth.Smile.bEnable) && mouthOn && still;
    r.bBlush = on(skin.Blush.bEnable) && skinOn;
    r.bEyeBrow = on(eye.EyeBrow.bEnable) && eyeOn;
    r.bLipstick = on(mouth.Lipstick.bEnable) && mouthOn;
    r.bLipTattoos = on(mouth.LipTattoos.bEnable) && mouthOn;
    r.bEyeShadow = on(eye.EyeShadow.bEnable) && eyeOn;
    r.bGlitter = on(eye.EyeShadow.bFlashEnable) && eyeOn;
    r.bIrisColor = on(eye.IRIS.bEnable) && eyeOn;
    r.bNoseHighlight = on(face.TZone.bEnable) && faceOn;
    r.bEyeBrighten = on(eye.EyeBrighten.bEnable) && eyeOn;
    r.bSkinSoften = on(skin.SkinSoften.bEnable) && skinOn;
    r.bDeBlemish = on(skin.DeBlemish.bEnable) && skinOn;
    r.bDePouch = on(skin.Depoush.bEnable) && skinOn;
    // Copied after bSkinWhiten is final, so the two flags always agree.
    r.bSkinWhiten2 = r.bSkinWhiten;
    r.bAntiShine = on(skin.AntiShine.bEnable) && skinOn;
    r.bEyeLiner = on(eye.EyeLiner.bEnable) && eyeOn;
    r.bEyeLinerLower = on(eye.EyeLiner.bDown) && eyeOn;
    r.bEyeLash = on(eye.EyeLash.bEnable) && eyeOn;
    r.bEyeLashLower = on(eye.EyeLash.bDown) && eyeOn;
    r.bCatchLight = on(eye.CatchLight.bEnable) && eyeOn;
    r.bContactLens = on(eye.ContactLens.bEnable) && eyeOn;

    // The block's names are fixed arrays; a name without its terminator ends at the array.
    auto name = [](const char* field) { return std::string(field, strnlen(field, kTemplateNameSize)); };
    // The order must follow FeatureTemplateKind so that each name meets its own folder in
    // kFeatureTemplateFolders.
    const std::string names[kTemplateKindCount] = {
        name(eye.EyeLiner.strTemplate_Upper), name(eye.EyeLiner.strTemplate_Lower),
        name(eye.EyeLash.strTemplate_Upper),  name(eye.EyeLash.strTemplate_Lower),
        name(eye.IRIS.strTemplate),           name(eye.ContactLens.strTemplate),
        name(eye.CatchLight.strTemplate),     name(eye.EyeShadow.strTemplate),
        name(skin.Blush.strTemplate),         name(eye.EyeBrow.strTemplate),
        name(mouth.LipTattoos.strTemplate),
    };
    // All paths are rebuilt before any model is loaded; the next loop reads them back.
    for (int k = 0; k < kTemplateKindCount; ++k) r.templatePaths[k] = GetFullFileName(kFeatureTemplateFolders[k], names[k]).string();
    // Assigning a new pointer frees the slot's previous model through FeatureModelDeleter; a null
    // from CreateFeatureTemplate leaves the slot empty.
    for (int k = 0; k < kTemplateKindCount; ++k) r.templateModels[k] = CreateFeatureTemplate(r.templatePaths[k]);
}
