// The per-face engine record that the effect pipeline reads, made from a parameter block.
//
// SetParam copies the levels and colours the engines take, folds each effect's switch with its
// region's switch (and, for the four reshaping effects, with "points are not moving") into one
// flag that says whether the stage runs, and loads the eleven makeup templates the block names.
#pragma once

#include "makeup/afm.h"
#include "engine/face_params.h"
#include "platform/mtypes.h"

#include <array>
#include <memory>
#include <string>

// The template kinds, in the order of the record's paths and models.
enum FeatureTemplateKind : int {
    kTemplateEyeLineUpper,
    kTemplateEyeLineLower,
    kTemplateEyeLashUpper,
    kTemplateEyeLashLower,
    kTemplateIrisColor,
    kTemplateContactLens,
    kTemplateCatchLight,
    kTemplateEyeShadow,
    kTemplateBlush,
    kTemplateEyeBrow,
    kTemplateLipTattoos,
    kTemplateKindCount
};

// The folder of each kind under the resources, e.g. "featuremodel/blush".
extern const char* const kFeatureTemplateFolders[kTemplateKindCount];

// Frees a model made by CreateFeatureTemplate (its image and points, then the record) and clears
// the pointer. A null pointer does nothing.
void ReleaseFeatureTemplate(AFM_MODEL*& model);

struct FeatureModelDeleter {
    void operator()(AFM_MODEL* model) const { ReleaseFeatureTemplate(model); }
};
using FeatureModelPtr = std::unique_ptr<AFM_MODEL, FeatureModelDeleter>;

// A model read from the template at `path` (a file name with or without extension: only the
// extension of its last component is cut, then ".ini" is added). None for a path shorter than 4
// bytes or when the record cannot be allocated. A missing or unreadable template still gives a
// model, empty or partly filled, as the reader left it.
FeatureModelPtr CreateFeatureTemplate(const std::string& path);

struct _FaceBeautifulParam {
    // Levels.
    MInt32 nTeethWhitenLevel = 0;
    MInt32 nSkinWhitenLevel = 0;
    MInt32 nSlenderFaceLevel = 0;
    MInt32 nEyeEnlargerLevel = 0;
    MInt32 nCheekUpLevel = 0;
    MInt32 nMouthCornerLevel = 0;
    MInt32 nBlushLevel = 0;
    MInt32 nEyeBrowLevel = 0;
    MInt32 nEyeBrowThicknessLevel = 0;
    MInt32 nLipstickLevel = 0;
    MInt32 nLipTattoosLevel = 0;
    MInt32 nEyeShadowLevel = 0;
    MInt32 nGlitterLevel = 0;
    MInt32 nIrisColorLevel = 0;
    MInt32 nCatchLightLevel = 0;
    MInt32 nContactLensLevel = 0;
    MInt32 nIrisColorLevel2 = 0;  // a second copy; no stage reads it
    MInt32 nNoseHighlightLevel = 0;
    MInt32 nEyeBrightenLevel = 0;
    MInt32 nLipGlossLevel = 0;  // 0 unless gloss is on; also the lip smoothing strength
    MInt32 nSkinSoftenLevel = 0;
    MInt32 nSkinColorLevel = 0;
    MInt32 nAntiShineLevel = 0;
    MInt32 nEyeLinerLevel = 0;
    MInt32 nEyeLashLevel = 0;
    MInt32 nFoundationLevel = 0;

    // Colours, 0x00BBGGRR.
    COLOR_ARRAY blushColors{};
    MUInt32 eyeBrowColor = 0;
    MUInt32 lipstickColor = 0;
    COLOR_ARRAY eyeShadowColors{};
    MUInt32 irisColor = 0;
    MUInt32 eyeLinerColor = 0;
    MUInt32 eyeLashColor = 0;
    MUInt32 foundationColor = 0;

    // Flags: the stage runs. "still" below means bMovingPts is false.
    bool bTeethWhiten = false;      // and mouth region
    bool bSkinWhiten = false;       // and skin region
    bool bFoundation = false;       // and skin region
    bool bSlenderFace = false;      // and face region and still
    bool bEyeEnlarger = false;      // and eye region and still
    bool bCheekUp = false;          // and face region and still
    bool bMouthCorner = false;      // and mouth region and still
    bool bBlush = false;            // and skin region
    bool bEyeBrow = false;          // and eye region
    bool bLipstick = false;         // and mouth region
    bool bLipTattoos = false;       // and mouth region
    bool bEyeShadow = false;        // and eye region
    bool bGlitter = false;          // and eye region
    bool bIrisColor = false;        // and eye region
    bool bUnused15 = false;         // never set; no stage reads it
    bool bNoseHighlight = false;    // and face region (moving points do not matter)
    bool bEyeBrighten = false;      // and eye region
    bool bSkinSoften = false;       // and skin region
    bool bDeBlemish = false;        // and skin region
    bool bDePouch = false;          // and skin region
    bool bSkinWhiten2 = false;      // a second copy; no stage reads it
    bool bAntiShine = false;        // and skin region
    bool bEyeLiner = false;         // and eye region
    bool bEyeLinerLower = false;    // EyeLiner.bDown and eye region
    bool bEyeLash = false;          // and eye region
    bool bEyeLashLower = false;     // EyeLash.bDown and eye region
    bool bCatchLight = false;       // and eye region
    bool bContactLens = false;      // and eye region

    // Templates of the kinds above: the full path built from the block's name, and its model.
    std::array<std::string, kTemplateKindCount> templatePaths;
    std::array<FeatureModelPtr, kTemplateKindCount> templateModels;
};

// Converts `block` into `record` when the block's nParamType is 1; any other kind leaves the
// record untouched. Colour counts are clamped to 0..4. Every conversion rebuilds the eleven paths (resource folder / kind folder /
// name) and reloads the eleven models, whether the names changed or not.
void SetParam(_FaceBeautifulParam& record, const FaceBeautifulParams& block);
