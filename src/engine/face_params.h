// The parameter block of one face and its style files.
//
// `FaceBeautifulParams` says which retouching, makeup and reshaping effects are on, how strong
// each is (0 to 100 by convention, never range-checked), which colours (0x00BBGGRR) and which
// template files (a NUL-terminated file name inside the kind's template folder) they use. The
// facade and the undo stack copy it whole as bytes, so it is a plain record of exactly 3160 bytes
// with a fixed layout. Booleans are one byte, 0 or 1; readers look only at the lowest bit.
//
// A style file is an ini file (engine/ini_helper.h) with one section per effect group; see
// LoadFromFile and SaveToFile for the keys.
#pragma once

#include "makeup/afm.h"
#include "platform/mtypes.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

using ParamBool = MUInt8;  // one byte: 0 false, 1 true
inline constexpr std::size_t kTemplateNameSize = 260;

struct _TagDepouch { ParamBool bEnable; };
struct _tagDeBlemish { ParamBool bEnable; };
struct _tagSkinWhiten { ParamBool bEnable; MInt32 nIntensity; };
struct _tagFundation { ParamBool bEnable; MInt32 nIntensity; MUInt32 cColor; };
struct _tagSkinSoften { ParamBool bEnable; MInt32 nIntensity; };
struct _tagSkinColor { ParamBool bEnable; MInt32 nIntensity; };  // carried; no stage uses it
struct _tagAntiShine { ParamBool bEnable; MInt32 nIntensity; };
struct _TagBlush {
    ParamBool bEnable;
    union {
        MUInt32 cColor;  // the first colour of cArray
        COLOR_ARRAY cArray;
    };
    MInt32 nIntensity;
    char strTemplate[kTemplateNameSize];
};

struct _TagSkinRegion {
    ParamBool bEnable;
    _TagDepouch Depoush;
    _tagDeBlemish DeBlemish;
    _tagSkinWhiten SkinWhiten;
    _tagFundation Fundation;
    _tagSkinSoften SkinSoften;
    _tagSkinColor SkinColor;
    _tagAntiShine AntiShine;
    _TagBlush Blush;
};

struct _TagEyeBrow {
    ParamBool bEnable;
    MUInt32 cColor;
    MInt32 nIntensity;
    ParamBool bThicknessEnable;
    MInt32 nThicknessIntensity;
    char strTemplate[kTemplateNameSize];
};
struct _tagEyeBrighten { ParamBool bEnable; MInt32 nIntensity; };
struct _TagIRIS { ParamBool bEnable; MUInt32 cColor; MInt32 nIntensity; char strTemplate[kTemplateNameSize]; };
struct _TagContactLens { ParamBool bEnable; MInt32 nIntensity; char strTemplate[kTemplateNameSize]; };
struct _TagCatchLight { ParamBool bEnable; MInt32 nIntensity; char strTemplate[kTemplateNameSize]; };
struct _TagEyeLash {
    ParamBool bEnable;
    MUInt32 cColor;
    MInt32 nIntensity;
    ParamBool bDown;  // lower lashes too
    char strTemplate_Lower[kTemplateNameSize];
    char strTemplate_Upper[kTemplateNameSize];
};
struct _TagEyeLiner {
    ParamBool bEnable;
    MUInt32 cColor;
    MInt32 nIntensity;
    ParamBool bDown;  // lower liner too
    char strTemplate_Lower[kTemplateNameSize];
    char strTemplate_Upper[kTemplateNameSize];
};
struct _TagEyeShadow {
    ParamBool bEnable;
    MInt32 nIntensity;
    union {
        MUInt32 cColor;
        COLOR_ARRAY cArray;
    };
    ParamBool bFlashEnable;  // glitter
    MInt32 nFlashIntensity;
    char strTemplate[kTemplateNameSize];
};
struct _TagEyeEnlarger { ParamBool bEnable; MInt32 nIntensity; };

struct _TagEyeRegion {
    ParamBool bEnable;
    _TagEyeBrow EyeBrow;
    _tagEyeBrighten EyeBrighten;
    _TagIRIS IRIS;
    _TagContactLens ContactLens;
    _TagCatchLight CatchLight;
    _TagEyeLash EyeLash;
    _TagEyeLiner EyeLiner;
    _TagEyeShadow EyeShadow;
    _TagEyeEnlarger EyeEnlarger;
};

struct _tagTeethWhiten { ParamBool bEnable; MInt32 nIntensity; };
struct _TagLipstick {
    ParamBool bEnable;
    MUInt32 cColor;
    MInt32 nIntensity;
    ParamBool bGlossEnable;
    MInt32 nGlossIntensity;
};
struct _TagLipTattoos { ParamBool bEnable; MInt32 nIntensity; char strTemplate[kTemplateNameSize]; };
struct _TagSmile { ParamBool bEnable; MInt32 nIntensity; };  // raised mouth corners

struct _TagMouthRegion {
    ParamBool bEnable;
    _tagTeethWhiten TeethWhiten;
    _TagLipstick Lipstick;
    _TagLipTattoos LipTattoos;
    _TagSmile Smile;
};

struct _tagTZone { ParamBool bEnable; MInt32 nIntensity; };        // nose highlight
struct _TagSlenderFace { ParamBool bEnable; MInt32 nIntensity; };  // slimmer face
struct _TagCheckUp { ParamBool bEnable; MInt32 nIntensity; };      // lifted cheeks

struct _TagFaceRegion {
    ParamBool bEnable;
    _tagTZone TZone;
    _TagSlenderFace SlenderFace;
    _TagCheckUp CheckUp;
};

struct _TagOrgan {
    _TagSkinRegion SkinRegion;
    _TagEyeRegion EyeRegion;
    _TagMouthRegion MouthRegion;
    _TagFaceRegion FaceRegion;
};

struct FaceBeautifulParams {
    MInt32 nParamType;     // 1: the full set, the only kind read, written and converted
    ParamBool bMovingPts;  // set while points move: the reshaping effects are off
    ParamBool bEnable;     // whole-look switch
    MInt32 styleIndex;     // the style that filled the block, -1 for none
    _TagOrgan Organ;

    // A fresh block: every byte zero, then nParamType 1, bEnable 1, styleIndex -1.
    static FaceBeautifulParams NewBlock();

    // Fills the block from the style file at `path` (null: the default style
    // "Style/Style_0000.txt" of the resources) and stores `styleIndex`. "Type" of "ParamType"
    // (default 1) goes to nParamType; only for type 1 are the effect keys read, each missing key
    // taking its default (switches 1, intensities 50, colours 0, colour counts 0, no templates).
    // A "ColorNum" outside 0..4 is clamped into it. Then the four region switches, the gloss,
    // brow-thickness and glitter switches and both lower-line switches are set to 1 whatever the
    // file held. bMovingPts and bEnable are not touched. A missing or unreadable file is no
    // error: every key takes its default. Returns 1. `warnings`, when given, receives one line
    // per problem found: the file could not be read, a key is missing, a number or colour does
    // not parse cleanly, a count was clamped, a name was cut.
    MInt32 LoadFromFile(const char* path, MInt32 styleIndex, std::vector<std::string>* warnings = nullptr);

    // Writes "Type" of "ParamType" and, for type 1, every effect key into the style file at
    // `path`, keeping whatever else the file holds; the "Template" key of "Lipstick" is always
    // "lip_default.jpg". The file is replaced once, atomically. Returns 1, or 0 with the old
    // file untouched when it exists but cannot be read whole, a template name holds a line end,
    // the result exceeds the ini size limit, or the write fails.
    MInt32 SaveToFile(const char* path) const;
};

static_assert(std::is_standard_layout_v<FaceBeautifulParams>);
static_assert(std::is_trivially_copyable_v<FaceBeautifulParams>);
static_assert(sizeof(FaceBeautifulParams) == 3160);
static_assert(offsetof(FaceBeautifulParams, styleIndex) == 8);
static_assert(offsetof(FaceBeautifulParams, Organ) == 12);
static_assert(sizeof(_TagSkinRegion) == 336 && offsetof(_TagSkinRegion, Blush) == 48);
static_assert(sizeof(_TagBlush) == 288 && offsetof(_TagBlush, nIntensity) == 24);
static_assert(sizeof(_TagEyeRegion) == 2476);
static_assert(offsetof(_TagEyeRegion, EyeLash) == 1100 && sizeof(_TagEyeLash) == 536);
static_assert(offsetof(_TagEyeLash, strTemplate_Upper) == 273);
static_assert(offsetof(_TagEyeRegion, EyeShadow) == 2172 && offsetof(_TagEyeShadow, strTemplate) == 36);
static_assert(sizeof(_TagMouthRegion) == 308 && offsetof(_TagMouthRegion, LipTattoos) == 32);
static_assert(sizeof(_TagFaceRegion) == 28);
static_assert(offsetof(_TagOrgan, EyeRegion) == 336 && offsetof(_TagOrgan, MouthRegion) == 2812 &&
              offsetof(_TagOrgan, FaceRegion) == 3120);
