// The effect pipeline, the effect engine and the reshaping glue against a recording engine
// table: the order of calls, the early ends, the per-face and per-photo rules.
#include "engine/facade/effect_engine.h"
#include "engine/facade/effect_pipeline.h"
#include "engine/facade/reshape_glue.h"
#include "makeup/afm.h"
#include "platform/ammem.h"
#include "platform/log.h"
#include "recording_engines.h"
#include "retouch/aas.h"
#include "retouch/adb.h"
#include "retouch/adp.h"
#include "retouch/aeb.h"
#include "retouch/afd.h"
#include "retouch/ass.h"
#include "retouch/astb.h"
#include "retouch/atw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using render_test::EngineLog;
using render_test::RecordingEngines;

namespace {

// The image is 64x48 at 2 bytes a pixel, which is why the reshape lines show a pitch of 128. kRect
// is the first face's rectangle.
constexpr MInt32 kW = 64, kH = 48;
const MRECT kRect{8, 4, 56, 44};

// 95 points spread over the face; points 21 and 26 make an eyebrow midpoint of negative odd sum.
std::array<MPOINT, 95> FacePoints(MInt32 dx = 0) {
    std::array<MPOINT, 95> p{};
    // Point k lies on a 10-wide grid of 4-pixel steps starting at (10+dx,5). For example, point 39
    // is (10+36, 5+12) = (46,17).
    for (int k = 0; k < 95; ++k) p[k] = {10 + dx + (k % 10) * 4, 5 + (k / 10) * 4};
    // The eyebrow midpoint (-3+0)/2, (5+6)/2 truncates toward zero to (-1,5), which is the second
    // eyebrow point in the expected log.
    p[21] = {-3, 5};
    p[26] = {0, 6};
    return p;
}

// Levels 31 to 52 are all distinct, so each expected line shows which level an engine received.
// Every flag is on except the second whitening and the lower eyelash, so the log shows
// "AFM_EnableLowerEyeLash 0" against "AFM_EnableLowerEyeLine 1".
_FaceBeautifulParam FullLook() {
    _FaceBeautifulParam r;
    r.nSkinSoftenLevel = 31, r.nSkinWhitenLevel = 32, r.nFoundationLevel = 33, r.nTeethWhitenLevel = 34;
    r.nEyeBrightenLevel = 35, r.nBlushLevel = 36, r.nEyeBrowLevel = 37, r.nEyeBrowThicknessLevel = 38;
    r.nLipstickLevel = 39, r.nLipGlossLevel = 40, r.nLipTattoosLevel = 41, r.nEyeShadowLevel = 42;
    r.nGlitterLevel = 43, r.nIrisColorLevel = 44, r.nContactLensLevel = 45, r.nEyeLinerLevel = 46;
    r.nEyeLashLevel = 47, r.nNoseHighlightLevel = 48, r.nEyeEnlargerLevel = 49, r.nMouthCornerLevel = 50;
    r.nCheekUpLevel = 51, r.nSlenderFaceLevel = 52;
    // 0xABCDEF is 11259375 in decimal, the number the foundation model line carries.
    r.foundationColor = 0xABCDEF, r.eyeBrowColor = 7, r.lipstickColor = 8, r.irisColor = 9;
    r.eyeLinerColor = 10, r.eyeLashColor = 11;
    r.blushColors.lNum = 2, r.eyeShadowColors.lNum = 3;
    for (bool* b : {&r.bTeethWhiten, &r.bSkinWhiten, &r.bFoundation, &r.bSlenderFace, &r.bEyeEnlarger, &r.bCheekUp,
                    &r.bMouthCorner, &r.bBlush, &r.bEyeBrow, &r.bLipstick, &r.bLipTattoos, &r.bEyeShadow, &r.bGlitter,
                    &r.bIrisColor, &r.bNoseHighlight, &r.bEyeBrighten, &r.bSkinSoften, &r.bDeBlemish, &r.bDePouch,
                    &r.bAntiShine, &r.bEyeLiner, &r.bEyeLinerLower, &r.bEyeLash, &r.bCatchLight, &r.bContactLens})
        *b = true;
    // A contact-lens path containing "actual" makes AFM_SetLenModel receive 1.
    r.templatePaths[kTemplateContactLens] = "/lenses/actual_blue";
    // A path with no files behind it still yields a non-null, empty model, so the blush model call
    // is made.
    r.templateModels[kTemplateBlush] = CreateFeatureTemplate("/nonexistent/blush/b01");  // an empty model
    return r;
}

// One photo of `n` faces as the pipeline takes it; face i shifted i pixels to the right.
struct Photo {
    std::vector<MByte> pixels;
    std::vector<MRECT> rects;
    std::vector<MPOINT> points;
    std::vector<MInt32> smiles, orients, rolls;
    std::vector<_FaceBeautifulParam> records;

    // The pixels count up from 0 and wrap, so any write shows as a change. Face i is the base face
    // shifted i pixels, with smile 80, orient 3+i and roll 7+i, so "o3" and "r7" in a log line
    // mean face 0.
    explicit Photo(int n = 1) : pixels(std::size_t(2) * kW * kH) {
        std::iota(pixels.begin(), pixels.end(), MByte{0});
        for (int i = 0; i < n; ++i) {
            rects.push_back({kRect.left + i, kRect.top, kRect.right + i, kRect.bottom});
            const auto p = FacePoints(i);
            points.insert(points.end(), p.begin(), p.end());
            smiles.push_back(80);
            orients.push_back(3 + i);
            rolls.push_back(7 + i);
            records.push_back(FullLook());
        }
    }
    // Runs the whole-photo entry point over every rect with the recording engines. photoFaces is
    // passed separately from the number of rects; it is the count the skin models follow. The
    // address of a static int serves as a non-null makeup handle.
    MInt32 render(MInt32 photoFaces, signed char adjust = 0, LayerResults* results = nullptr) {
        AKFW_OFFSCREEN image{};
        image.ppu8Plane[0] = pixels.data();
        static int makeup;
        return DoFaceMakeup_Full_NoRoll(nullptr, reinterpret_cast<AFM_ENGINE>(&makeup), &image, kW, kH, rects.data(),
                                        MInt32(rects.size()), points.data(), smiles.data(), records.data(),
                                        orients.data(), rolls.data(), photoFaces, adjust, RecordingEngines(), results);
    }
    // Runs the one-face entry point on face 0 only. A null smile pointer means no smile
    // measurement, which changes the mouth-corner intensity and failure handling.
    MInt32 renderFace(signed char adjust = 0, MInt32* smile = nullptr) {
        static int makeup;
        return DoFaceMakeup_NoRoll(nullptr, reinterpret_cast<AFM_ENGINE>(&makeup), pixels.data(), kW, kH, &rects[0],
                                   &orients[0], &rolls[0], points.data(), smile, &records[0], adjust,
                                   RecordingEngines());
    }
};

// Returns the box around the 12 points starting at `first`. The expected eye rectangles are the
// boxes of points 39..50 and 51..62.
std::string Bounds(const std::array<MPOINT, 95>& p, int first) {
    MRECT r{p[first].x, p[first].y, p[first].x, p[first].y};
    for (int k = first; k < first + 12; ++k) {
        r.left = std::min(r.left, p[k].x), r.right = std::max(r.right, p[k].x);
        r.top = std::min(r.top, p[k].y), r.bottom = std::max(r.bottom, p[k].y);
    }
    return render_test::Str(&r);
}

// The expected order runs as follows. The skin stage (ADB, ADP, ASS, ASTB, AFD) comes first, each
// engine from Init to UnInit. Then come teeth, eye brightening, shine and the makeup layers. Last
// are five reshape passes in modes 6, 2, 3, 5, 1. The mode-3 pass gets intensity 15 from the smile
// of 80, not the level of 50.
TEST(EffectPipeline, FullLookCallsEveryEngineInOrder) {
    EngineLog log;
    ScopedLogCapture capture;
    Photo photo;
    ASSERT_EQ(photo.render(1), 1);
    // The rectangle and face count as the recording engines print them.
    const std::string face = "[8,4,56,44]x1";
    const auto p = FacePoints();
    const std::vector<std::string> golden = {
        "ADB_Init 33", "ADB_SetFeaturePts (10,5) 95 1", "ADB_Deblemish " + face + " o3 same", "ADB_UnInit",
        "ADP_Init", "ADP_SetFeaturePts 95 1", "ADP_DePouch " + face, "ADP_UnInit",
        "ASS_Init", "ASS_SetSoftenLevel 31", "ASS_SetSoftenModel 18", "ASS_SetFeaturePts 95 1",
        "ASS_SkinSoften " + face, "ASS_UnInit",
        "ASTB_Init", "ASTB_SetToneBrightLevel 32", "ASTB_SetToneBrightModel 16", "ASTB_SkinWhite " + face, "ASTB_UnInit",
        "AFD_Init", "AFD_SetFoundationLevel 33", "AFD_SetFoundationModel 16 11259375", "AFD_Foundation " + face,
        "AFD_UnInit",
        "ATW_Init", "ATW_SetTeethWhiteningLevel 34", "ATW_SetFeaturePts (10,5) 95 1", "ATW_Teeth_Whitening " + face + " o3",
        "ATW_UnInit",
        "AEB_Init", "AEB_SetEyeBrightLevel 35", "AEB_SetFeaturePts 95 1", "AEB_Eye_Brightening " + face, "AEB_UnInit",
        "AAS_Init", "AAS_SetFeaturePts 95 1", "AAS_Antishine " + face, "AAS_UnInit",
        "AFM_SetInputImage 35 128", "AFM_SetInputFaceOutline 95",
        "AFM_SetInputEyeRect " + Bounds(p, 39) + " " + Bounds(p, 51), "AFM_IrisDetect", "AFM_SetInputIrisCircle",
        "AFM_SetBlushMultiColor 2", "AFM_SetBlushModel", "AFM_SetBlushIntensity 36", "AFM_Blush",
        "AFM_SetInputEyebrowPts (46,9)(-1,5)(26,13) (28,17)", "AFM_SetEyeBrowColor 7", "AFM_SetEyebrowIntensity 37",
        "AFM_SetEyebrowThickness 38", "AFM_SetEyeBrowModel", "AFM_Eyebrow",
        "AFM_SetLipStickColor 8", "AFM_SetLipStickIntensity 39", "AFM_SetLipGlossIntensity 40",
        "AFM_SetLipSmoothIntensity 40", "AFM_LipStick",
        "AFM_SetLipTattoosIntensity 41", "AFM_LipTattoos",
        "AFM_SetEyeShadowMultiColor 3", "AFM_SetEyeShadowIntensity 42", "AFM_SetEyeGlitterIntensity 43", "AFM_EyeShadow",
        "AFM_SetIrisColor 9", "AFM_SetIrisIntensity 44", "AFM_SetIrisModel", "AFM_IrisColor",
        "AFM_SetLenModel 1", "AFM_SetContactLenIntensity 45", "AFM_ContactLen",
        "AFM_SetUpperEyeLineModel", "AFM_SetEyeLineColor 10", "AFM_SetEyeLineIntensity 46", "AFM_EnableLowerEyeLine 1",
        "AFM_SetLowerEyeLineModel", "AFM_EyeLine",
        "AFM_SetUpperEyeLashModel", "AFM_SetEyeLashColor 11", "AFM_SetLashIntensity 47", "AFM_EnableLowerEyeLash 0",
        "AFM_SetLowerEyeLashModel", "AFM_EyeLash", "AFM_AutoEyeLineFix",
        "IYG_Init 6", "IYG_SetIntensity 48", "IYG_Transform " + face + " r7 (10,5) 95 pitch 128/128", "IYG_UnInit",
        "IYG_Init 2", "IYG_SetIntensity 49", "IYG_Transform " + face + " r7 (10,5) 95 pitch 128/128", "IYG_UnInit",
        "IYG_Init 3", "IYG_SetIntensity 15", "IYG_Transform " + face + " r7 (10,5) 95 pitch 128/128", "IYG_UnInit",
        "IYG_Init 5", "IYG_SetIntensity 51", "IYG_Transform " + face + " r7 (10,5) 95 pitch 128/128", "IYG_UnInit",
        "IYG_Init 1", "IYG_SetIntensity 52", "IYG_Transform " + face + " r7 (10,5) 95 pitch 128/128", "IYG_UnInit",
    };
    EXPECT_EQ(log.calls, golden);
    // When every call succeeds, only the start line is logged.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"----------DoFaceMakeup Start----------"});
}

// The answer map makes the named recording calls return the given codes. Failed calls are logged
// as "name, hr = code", and each of the five reshape passes is logged under its own effect name.
TEST(EffectPipeline, FailedCallsAreLoggedWithTheirCode) {
    EngineLog log;
    log.answer = {{"ASS_SkinSoften", -201}, {"AFM_EyeLine", -1202}, {"IYG_Transform", 4}, {"AAS_Antishine", -2}};
    ScopedLogCapture capture;
    Photo photo;
    ASSERT_EQ(photo.render(1), 1);
    const std::vector<std::string> expected = {
        "----------DoFaceMakeup Start----------", "ASS_SkinSoften, hr = -201", "AFM_EyeLine, hr = -1202",
        "DoIYounger-bNoseHighlight, hr = 4",      "DoIYounger-bBiggerEye, hr = 4", "DoIYounger-bRaiseMouseConner, hr = 4",
        "DoIYounger-bLiftupCheeks, hr = 4",       "DoIYounger-bSlimmerFace, hr = 4"};
    // AAS_Antishine also returned -2, but no line reports it.
    EXPECT_EQ(capture.lines(), expected);  // shine removal's result is never logged
}

// The results hold one entry per layer run, in drawing order, with that layer's return code. Shine
// removal, lip tattoos and catch light are drawn but have no entry.
TEST(EffectPipeline, EachLayerRunReportsItsResultInDrawingOrder) {
    EngineLog log;
    log.answer = {{"ASS_SkinSoften", -201}, {"AFM_IrisColor", -1401}, {"AFM_ContactLen", -1405}, {"IYG_Transform", 4}};
    Photo photo;
    LayerResults results;
    ASSERT_EQ(photo.render(1, 0, &results), 1);
    using L = LookLayer;
    const std::vector<std::pair<LookLayer, MInt32>> expected = {
        {L::Deblemish, 0},     {L::DePouch, 0},         {L::SkinSoften, -201},  {L::SkinWhiten, 0},
        {L::Foundation, 0},    {L::TeethWhiten, 0},     {L::EyeBrighten, 0},    {L::Blush, 0},
        {L::EyeBrow, 0},       {L::Lipstick, 0},        {L::EyeShadow, 0},      {L::IrisColor, -1401},
        {L::ContactLens, -1405}, {L::EyeLiner, 0},      {L::EyeLash, 0},        {L::NoseHighlight, 4},
        {L::EyeEnlarger, 4},   {L::MouthCorner, 4},     {L::CheekUp, 4},        {L::SlenderFace, 4}};
    std::vector<std::pair<LookLayer, MInt32>> got;
    for (const LayerResult& r : results) got.emplace_back(r.layer, r.code);
    EXPECT_EQ(got, expected);

    // The point-adjust view runs no cheeks and no slimmer face, and reports none; a layer whose
    // flag is off reports nothing either.
    photo.records[0].bIrisColor = false;
    results.clear();
    // With the adjust view and the iris flag off, three entries drop: cheek up, slender face and
    // iris colour. That leaves 17.
    ASSERT_EQ(photo.render(1, 1, &results), 1);
    for (const LayerResult& r : results) {
        EXPECT_NE(r.layer, L::CheekUp);
        EXPECT_NE(r.layer, L::SlenderFace);
        EXPECT_NE(r.layer, L::IrisColor);
    }
    EXPECT_EQ(results.size(), expected.size() - 3);
}

// A default record has every flag off, so not even an engine start is called and the pixels stay
// as they were.
TEST(EffectPipeline, EveryFlagOffLogsTheStartOnlyAndLeavesThePixels) {
    EngineLog log;
    ScopedLogCapture capture;
    Photo photo;
    photo.records[0] = _FaceBeautifulParam{};
    const std::vector<MByte> before = photo.pixels;
    ASSERT_EQ(photo.render(1), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"----------DoFaceMakeup Start----------"});
    EXPECT_EQ(photo.pixels, before);
}

// A failed start ends the whole render (deblemish) or the face's remaining steps.
TEST(EffectPipeline, EarlyEnds) {
    struct Case {
        const char* failing;
        MInt32 result;          // of the one-face steps (the whole render for ADB_Init)
        const char* lastCall;   // the last call made
    };
    const Case cases[] = {
        {"ADB_Init", 0, "ADB_Init"},
        {"ATW_Init", 0, "ATW_Init"},
        {"AEB_Init", 0, "AEB_Init"},
        {"AAS_Init", 0, "AAS_Init"},
        {"AFM_SetInputImage", 0, "AFM_SetInputImage"},
        {"AFM_SetInputFaceOutline", 0, "AFM_SetInputFaceOutline"},
        {"AFM_SetInputEyeRect", 0, "AFM_SetInputEyeRect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        EngineLog log;
        log.answer[c.failing] = -201;
        Photo photo;
        // A failed ADB_Init ends the whole render, which returns 0. The other starts are checked
        // through the one-face entry point, which returns 0 when its face ends early.
        const MInt32 r = std::string(c.failing) == "ADB_Init" ? photo.render(1) : photo.renderFace();
        EXPECT_EQ(r, c.result);
        ASSERT_FALSE(log.calls.empty());
        EXPECT_EQ(log.names().back(), c.lastCall);
    }
    // A failed start of the skin stage's later steps skips that step only.
    for (const char* skipped : {"ADP_Init", "ASS_Init", "ASTB_Init", "AFD_Init"}) {
        SCOPED_TRACE(skipped);
        EngineLog log;
        log.answer[skipped] = -201;
        Photo photo;
        EXPECT_EQ(photo.render(1), 1);
        // The engine prefix is the name up to the underscore, e.g. "ADP" from "ADP_Init". A single
        // logged call of that engine means neither its work nor its UnInit ran.
        const std::string engine = std::string(skipped).substr(0, std::string(skipped).find('_'));
        EXPECT_EQ(log.with(engine + "_").size(), 1u) << "only the failed start";
        // The face stage after the skin stage still starts.
        EXPECT_FALSE(log.with("ATW_Init").empty());
    }
    {   // A face that ends early still leaves the render done.
        EngineLog log;
        log.answer["ATW_Init"] = -201;
        Photo photo;
        EXPECT_EQ(photo.render(1), 1);
        // Once the teeth start fails, the face's later engines are never started, yet the whole
        // render still returns 1.
        EXPECT_TRUE(log.with("AEB_").empty());
    }
}

// A one-face photo gives soften model 18, tone 16 and foundation 16. Two or more faces give 2, 0
// and 0. The foundation colour passes through unchanged either way.
TEST(EffectPipeline, SkinModelsFollowThePhotosFaceCount) {
    struct Case {
        MInt32 photoFaces;
        const char* soften;
        const char* tone;
        const char* foundation;
    };
    for (const Case& c : {Case{1, "ASS_SetSoftenModel 18", "ASTB_SetToneBrightModel 16", "AFD_SetFoundationModel 16 11259375"},
                          Case{2, "ASS_SetSoftenModel 2", "ASTB_SetToneBrightModel 0", "AFD_SetFoundationModel 0 11259375"},
                          Case{3, "ASS_SetSoftenModel 2", "ASTB_SetToneBrightModel 0", "AFD_SetFoundationModel 0 11259375"}}) {
        EngineLog log;
        Photo photo;
        photo.render(c.photoFaces);
        EXPECT_EQ(log.with("ASS_SetSoftenModel"), std::vector<std::string>{c.soften});
        EXPECT_EQ(log.with("ASTB_SetToneBrightModel"), std::vector<std::string>{c.tone});
        EXPECT_EQ(log.with("AFD_SetFoundationModel"), std::vector<std::string>{c.foundation});
    }
}

// The skin stage runs once for all faces. Its flags are ORed across faces, while its levels come
// from face 0. So softening runs, because face 1 asks for it, at level 11 from face 0 rather than
// 99.
TEST(EffectPipeline, SkinFlagsAreOredLevelsComeFromTheFirstFace) {
    EngineLog log;
    Photo photo(2);
    photo.records[0].bSkinSoften = false;
    photo.records[0].nSkinSoftenLevel = 11;
    photo.records[0].bSkinWhiten = false;  // its level then goes in as 0
    photo.records[1].nSkinSoftenLevel = 99;
    photo.records[1].nSkinWhitenLevel = 98;
    photo.render(2);
    EXPECT_EQ(log.with("ASS_SetSoftenLevel"), std::vector<std::string>{"ASS_SetSoftenLevel 11"});
    EXPECT_EQ(log.with("ASTB_SetToneBrightLevel"), std::vector<std::string>{"ASTB_SetToneBrightLevel 0"});
    EXPECT_EQ(log.with("ASS_SkinSoften"), std::vector<std::string>{"ASS_SkinSoften [8,4,56,44]x2"});
}

// A face whose outline failed gets no look: not the skin stage either, whose engines place their
// masks by the points (all at the photo's corner).
TEST(EffectPipeline, AFaceWithoutPointsGetsNoLook) {
    {
        EngineLog log;
        Photo photo(2);
        // Face 0's 95 points all at (0,0) stand for an outline that failed.
        std::fill(photo.points.begin(), photo.points.begin() + 95, MPOINT{0, 0});
        photo.render(2);
        // Only the second face (rectangle shifted by one) goes to the skin stage and the face steps.
        EXPECT_EQ(log.with("ASS_SkinSoften"), std::vector<std::string>{"ASS_SkinSoften [9,4,57,44]x1"});
        // (11,5) is face 1's first point, since its points are shifted one pixel.
        EXPECT_EQ(log.with("ADB_SetFeaturePts"), std::vector<std::string>{"ADB_SetFeaturePts (11,5) 95 1"});
        EXPECT_EQ(log.with("ATW_Teeth_Whitening"), std::vector<std::string>{"ATW_Teeth_Whitening [9,4,57,44]x1 o4"});
    }
    {
        EngineLog log;
        ScopedLogCapture capture;
        Photo photo;
        // With the only face pointless, nothing is called at all, but the render still returns 1.
        std::fill(photo.points.begin(), photo.points.end(), MPOINT{0, 0});
        const auto before = photo.pixels;
        EXPECT_EQ(photo.render(1), 1);
        EXPECT_TRUE(log.calls.empty()) << log.calls.front();
        EXPECT_EQ(photo.pixels, before);
    }
}

TEST(EffectPipeline, MouthCornerIntensityFollowsTheSmileInSinglePrecision) {
    struct Case {
        MInt32 smile;
        bool given;
        MInt32 intensity;
    };
    // The smile feeds the mouth-corner intensity at level 50: smile 80 gives 15, 30 gives 40, 0
    // and 55 give 45, 100 gives 5, and no smile gives the level itself, 50.
    for (const Case& c : {Case{80, true, 15}, Case{30, true, 40}, Case{0, true, 45}, Case{55, true, 45},
                          Case{100, true, 5}, Case{0, false, 50}}) {
        SCOPED_TRACE(c.smile);
        EngineLog log;
        Photo photo;
        MInt32 smile = c.smile;
        photo.renderFace(0, c.given ? &smile : nullptr);
        const auto calls = log.calls;
        // The mode-3 start is the mouth-corner pass, and the call right after it sets that pass's
        // intensity.
        const auto mode3 = std::find(calls.begin(), calls.end(), "IYG_Init 3");
        ASSERT_NE(mode3, calls.end());
        EXPECT_EQ(*(mode3 + 1), "IYG_SetIntensity " + std::to_string(c.intensity));
    }
    // 0.9f x 50 is 45 in single precision; in double it would truncate to 44.
    EXPECT_EQ(MouthCornerIntensity(50, 0), 45);
}

TEST(EffectPipeline, WithoutASmileAFailedMouthPassEndsTheFace) {
    EngineLog log;
    log.answer["IYG_Transform"] = 4;
    ScopedLogCapture capture;
    Photo photo;
    // Without a smile, a failed mouth-corner pass ends the face: the one-face call returns 0,
    // modes 5 and 1 never start, and the log line names flagSmileEx(NO).
    EXPECT_EQ(photo.renderFace(0, nullptr), 0);
    EXPECT_EQ(log.with("IYG_Init"), (std::vector<std::string>{"IYG_Init 6", "IYG_Init 2", "IYG_Init 3"}));
    EXPECT_EQ(capture.lines().back(), "DoIYounger-bRaiseMouseConner-flagSmileEx(NO), hr = 4");
}

TEST(EffectPipeline, AdjustPointSkipsCheeksAndSlimmerFaceOnly) {
    EngineLog log;
    Photo photo;
    // The adjust view stops the reshaping after mode 3, so modes 5 (cheeks) and 1 (slimmer face)
    // never start, while the makeup layers are still drawn.
    photo.render(1, 1);
    EXPECT_EQ(log.with("IYG_Init"), (std::vector<std::string>{"IYG_Init 6", "IYG_Init 2", "IYG_Init 3"}));
    EXPECT_FALSE(log.with("AFM_Blush").empty());
}

TEST(EffectPipeline, CatchLightOnlyOpensTheMakeupSection) {
    EngineLog log;
    Photo photo;
    photo.records[0] = _FaceBeautifulParam{};
    photo.records[0].bCatchLight = true;
    photo.render(1);
    // Catch light alone still sets the image, outline, eye rectangles and iris circle, but no
    // layer is drawn.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"AFM_SetInputImage", "AFM_SetInputFaceOutline", "AFM_SetInputEyeRect",
                                                    "AFM_IrisDetect", "AFM_SetInputIrisCircle"}));
}

TEST(EffectPipeline, LensFlagSaysWhetherThePathHoldsActual) {
    // Only the lower-case word counts: "/lenses/Actual" and an empty path both give 0.
    for (const auto& [path, flag] : {std::pair{"/lenses/actual_blue", "1"}, std::pair{"/lenses/blue", "0"},
                                     std::pair{"", "0"}, std::pair{"/lenses/Actual", "0"}}) {
        EngineLog log;
        Photo photo;
        photo.records[0].templatePaths[kTemplateContactLens] = path;
        photo.renderFace();
        EXPECT_EQ(log.with("AFM_SetLenModel"), std::vector<std::string>{std::string("AFM_SetLenModel ") + flag}) << path;
    }
}

// Null entries in the table stand for engines not built. With three faces, each missing engine is
// logged once per render. The other engines still run for every face, so AEB_Init appears 3 times.
// A null makeup handle skips every AFM layer.
TEST(EffectPipeline, AMissingEngineIsSkippedAndLoggedOncePerRender) {
    EngineTable table = RecordingEngines();
    table.ATW_Init = nullptr;
    table.ASS_Init = nullptr;
    EngineLog log;
    ScopedLogCapture capture;
    Photo photo(3);
    AKFW_OFFSCREEN image{};
    image.ppu8Plane[0] = photo.pixels.data();
    ASSERT_EQ(DoFaceMakeup_Full_NoRoll(nullptr, nullptr, &image, kW, kH, photo.rects.data(), 3, photo.points.data(),
                                       photo.smiles.data(), photo.records.data(), photo.orients.data(),
                                       photo.rolls.data(), 3, 0, table),
              1);
    const auto& lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ATW_Teeth_Whitening: engine not built"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ASS_SkinSoften: engine not built"), 1);
    EXPECT_TRUE(log.with("ASS_").empty());
    EXPECT_EQ(log.with("AEB_Init").size(), 3u);   // the faces go on
    EXPECT_TRUE(log.with("AFM_").empty());        // no makeup handle: the layers are skipped
}

TEST(EffectPipeline, AMissingMakeupLayerIsSkippedAndLoggedOncePerRenderWhileTheOthersDraw) {
    // As the table is without the eyebrow and iris groups of the makeup engine.
    EngineTable table = RecordingEngines();
    // Removes the eyebrow group and the whole iris group, including iris detection and both lens
    // calls.
    table.AFM_SetInputEyebrowPts = nullptr, table.AFM_SetEyeBrowColor = nullptr, table.AFM_SetEyebrowIntensity = nullptr;
    table.AFM_SetEyebrowThickness = nullptr, table.AFM_SetEyeBrowModel = nullptr, table.AFM_Eyebrow = nullptr;
    table.AFM_IrisDetect = nullptr, table.AFM_SetIrisColor = nullptr, table.AFM_SetIrisIntensity = nullptr;
    table.AFM_SetIrisModel = nullptr, table.AFM_IrisColor = nullptr, table.AFM_SetLenModel = nullptr;
    table.AFM_SetContactLenIntensity = nullptr, table.AFM_ContactLen = nullptr;
    EngineLog log;
    ScopedLogCapture capture;
    Photo photo(2);
    AKFW_OFFSCREEN image{};
    image.ppu8Plane[0] = photo.pixels.data();
    ASSERT_EQ(DoFaceMakeup_Full_NoRoll(nullptr, static_cast<AFM_ENGINE>(render_test::FakeHandle()), &image, kW, kH,
                                       photo.rects.data(), 2, photo.points.data(), photo.smiles.data(),
                                       photo.records.data(), photo.orients.data(), photo.rolls.data(), 2, 0, table),
              1);
    const auto& lines = capture.lines();
    // Each missing function is logged once for the render, although two faces pass through it.
    for (const char* missing : {"AFM_IrisDetect", "AFM_Eyebrow", "AFM_IrisColor", "AFM_ContactLen"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(missing) + ": engine not built"), 1) << missing;
    EXPECT_TRUE(log.with("AFM_SetInputEyebrowPts").empty());
    EXPECT_TRUE(log.with("AFM_SetIris").empty());
    // Both faces get every layer this table has, the iris circles handed in cleared.
    for (const char* drawn : {"AFM_SetInputIrisCircle", "AFM_Blush", "AFM_LipStick", "AFM_LipTattoos", "AFM_EyeShadow",
                              "AFM_EyeLine", "AFM_EyeLash", "AFM_AutoEyeLineFix"})
        EXPECT_EQ(log.with(drawn).size(), 2u) << drawn;
}

// ---- Effect engine.

struct FaceSet {
    std::vector<MRECT> rects;
    std::vector<MInt32> dirs, rolls;
    std::vector<faceFeaturePoints> outlines;
    // Face i has its rectangle shifted by (4i,2i), direction 1+i, roll 10i and points shifted i+1.
    // Each face's draw can therefore be told apart in the log.
    explicit FaceSet(int n) {
        for (int i = 0; i < n; ++i) {
            rects.push_back({4 * i, 2 * i, 40 + 4 * i, 30 + 2 * i});
            dirs.push_back(1 + i);
            rolls.push_back(10 * i);
            faceFeaturePoints f;
            f.setAllPoint(FacePoints(i + 1));
            f.setNSmile(80);
            outlines.push_back(f);
        }
    }
    RenderFaces view() const { return {kW, kH, rects, dirs, rolls, outlines}; }
};

// Gives face i teeth whitening at level 20+i and a nose highlight. The teeth lines show the level
// and the reshape lines show the roll.
void TeethOnly(FaceBeautifulEngine& engine, MInt32 n) {
    for (MInt32 i = 0; i < n; ++i) {
        _FaceBeautifulParam* r = engine.getFaceBeautifulParamByIndex(i);
        ASSERT_NE(r, nullptr);
        r->bTeethWhiten = true;
        r->nTeethWhitenLevel = 20 + i;
        r->bNoseHighlight = true;
    }
}

// With face 1 as the current one, the rebuild draws faces 0 and 2 in index order, each with its
// own level, points, direction and roll (r0, r20).
TEST(EffectEngine, RebuildDrawsEveryOtherFaceInIndexOrderWithItsOwnData) {
    EngineLog log;
    FaceBeautifulEngine engine(RecordingEngines());
    engine.initEngine(3);
    TeethOnly(engine, 3);
    const FaceSet faces(3);
    std::vector<MByte> image(std::size_t(2) * kW * kH, 7);
    // Drops the calls made by initEngine, so only the rebuild's calls are compared.
    log.calls.clear();
    EXPECT_TRUE(engine.ReBuildOffscreenWithOtherFaces(image.data(), faces.view(), 1));
    const std::vector<std::string> expected = {
        "ATW_SetTeethWhiteningLevel 20", "ATW_SetFeaturePts (11,5) 95 1", "ATW_Teeth_Whitening [0,0,40,30]x1 o1",
        "ATW_SetTeethWhiteningLevel 22", "ATW_SetFeaturePts (13,5) 95 1", "ATW_Teeth_Whitening [8,4,48,34]x1 o3"};
    std::vector<std::string> teeth;
    for (const auto& c : log.calls)
        if (c.rfind("ATW_Set", 0) == 0 || c.rfind("ATW_Teeth", 0) == 0) teeth.push_back(c);
    EXPECT_EQ(teeth, expected);
    EXPECT_EQ(log.with("IYG_Transform"),
              (std::vector<std::string>{"IYG_Transform [0,0,40,30]x1 r0 (11,5) 95 pitch 128/128",
                                        "IYG_Transform [8,4,48,34]x1 r20 (13,5) 95 pitch 128/128"}));
    // Each face counts as one of a three-face photo: no skin-colour mask.
    EXPECT_TRUE(log.with("ASS_").empty());
}

TEST(EffectEngine, RebuildOfAOneFacePhotoDrawsNothing) {
    EngineLog log;
    FaceBeautifulEngine engine(RecordingEngines());
    engine.initEngine(1);
    TeethOnly(engine, 1);
    const FaceSet faces(1);
    std::vector<MByte> image(std::size_t(2) * kW * kH, 7);
    const auto before = image;
    log.calls.clear();
    // A one-face photo has no other face to draw, so the call returns false, calls nothing and
    // leaves the image as it was.
    EXPECT_FALSE(engine.ReBuildOffscreenWithOtherFaces(image.data(), faces.view(), 0));
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(image, before);
}

TEST(EffectEngine, TheWorkBlockIsMadeAtTheFirstRenderAndReused) {
    EngineLog log;
    FaceBeautifulEngine engine(RecordingEngines());
    engine.initEngine(2);
    const FaceSet faces(2);
    std::vector<MByte> image(std::size_t(2) * kW * kH, 7);
    // The work block does not exist before the first render. The second render must reuse the same
    // address, not allocate again.
    EXPECT_EQ(engine.workBlock(), nullptr);
    EXPECT_TRUE(engine.doFaceBeautifulByYurv(image.data(), faces.view(), 1, 0));
    const MByte* block = engine.workBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(engine.doFaceBeautifulByYurv(image.data(), faces.view(), 0, 0));
    EXPECT_EQ(engine.workBlock(), block);
}

// Engine memory is clear at the start of every render, whatever the previous render left in it.
TEST(EffectEngine, EveryRenderFindsTheWorkBlockClear) {
    // These are statics because the table entry is a plain function pointer, so the lambda cannot
    // capture.
    static MInt32 dirtyBytes;
    static MInt32 renders;
    EngineTable table = RecordingEngines();
    table.ATW_Init = [](MHandle mem, MHandle* h) {
        // Nearly the whole pool and a few pages of it by turns: whatever was written anywhere,
        // up to the pool's last bytes, must be gone at the next render.
        const std::size_t size = renders % 2 == 0 ? kEffectBlockBytes - 4096 - 37 : 3 * 4096 + 5;
        auto* p = static_cast<MByte*>(MMemAlloc(mem, size));
        if (p == nullptr) return -1;
        dirtyBytes += MInt32(size - std::size_t(std::count(p, p + size, MByte(0))));
        std::memset(p, 0xA5, size);  // left behind on purpose
        ++renders;
        *h = render_test::FakeHandle();
        return 0;
    };
    EngineLog log;
    FaceBeautifulEngine engine(table);
    engine.initEngine(2);
    TeethOnly(engine, 2);
    const FaceSet faces(2);
    std::vector<MByte> image(std::size_t(2) * kW * kH, 7);
    dirtyBytes = renders = 0;
    // Four renders on faces 0, 1, 0, 1 each start teeth whitening once. Every start must find its
    // memory all zero, including the tail written by the render before.
    for (MInt32 face : {0, 1, 0, 1}) engine.doFaceBeautifulByYurv(image.data(), faces.view(), face, 0);
    EXPECT_EQ(renders, 4);
    EXPECT_EQ(dirtyBytes, 0);
}

TEST(EffectEngine, FaceIndicesOutOfRangeChangeNothing) {
    EngineLog log;
    FaceBeautifulEngine engine(RecordingEngines());
    const FaceSet faces(2);
    std::vector<MByte> image(std::size_t(2) * kW * kH, 7);
    FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
    block.LoadFromFile(nullptr, -1);

    // With zero slots, setting index 0 is ignored, reading it gives null and rendering it fails.
    engine.initEngine(0);
    engine.setFaceBeautifulParamAtIndex(0, block);
    EXPECT_EQ(engine.getFaceBeautifulParamByIndex(0), nullptr);
    EXPECT_FALSE(engine.doFaceBeautifulByYurv(image.data(), faces.view(), 0, 0));

    engine.initEngine(2);
    // -1, one past the end and a far index are each ignored by set, release, get and render, and
    // no engine is called.
    for (MInt32 index : {-1, 2, 1000}) {
        engine.setFaceBeautifulParamAtIndex(index, block);
        engine.releaseFaceBeautifulParamAtIndex(index);
        EXPECT_EQ(engine.getFaceBeautifulParamByIndex(index), nullptr);
        log.calls.clear();
        EXPECT_FALSE(engine.doFaceBeautifulByYurv(image.data(), faces.view(), index, 0));
        EXPECT_TRUE(log.calls.empty());
    }
    EXPECT_EQ(engine.workBlock(), nullptr);  // nothing was rendered
    // Slot 1 is untouched by the calls above and keeps its default record, with softening off.
    EXPECT_EQ(engine.getFaceBeautifulParamByIndex(1)->bSkinSoften, false);
}

// ---- Reshaping glue.

TEST(ReshapeGlue, PassCodesAndPitches) {
    // The rows are 16 bytes wider than the 128 bytes of pixels, so a pitch of 144 in the log shows
    // the caller's pitch is used.
    std::vector<MByte> image(std::size_t(2 * kW + 16) * kH, 9);
    auto points = FacePoints();
    MRECT rect = kRect;
    MInt32 roll = 5;
    IYG_OFFSCREEN target{};
    target.width = kW, target.height = kH, target.pitch = 2 * kW + 16, target.pixels = image.data();

    {   // No face: 2 and no handle.
        EngineLog log;
        // A null face rectangle means no face: the pass returns 2 and opens no engine.
        EXPECT_EQ(CIYonger(RecordingEngines()).DoIYounger(target, nullptr, nullptr, 2, 50, points.data(), 95, &roll), 2);
        EXPECT_TRUE(log.calls.empty());
    }
    {   // The engine works in place: the caller's image at the caller's pitch is source and
        // destination.
        EngineLog log;
        EXPECT_EQ(CIYonger(RecordingEngines()).DoIYounger(target, nullptr, &rect, 2, 50, points.data(), 95, &roll), 0);
        EXPECT_EQ(log.with("IYG_Transform"),
                  std::vector<std::string>{"IYG_Transform [8,4,56,44]x1 r5 (10,5) 95 pitch 144/144"});
    }
}

// Uses the real reshaping engine when the build has one. Mode 9 is refused with 2, and intensity 0
// returns 0; in both cases the image is unchanged.
TEST(ReshapeGlue, TheEngineRefusesABadModeAndIntensityZeroLeavesTheImage) {
    if (DefaultEngineTable().IYG_Init == nullptr) GTEST_SKIP() << "no reshaping engine in this build";
    std::vector<MByte> image(std::size_t(2) * kW * kH);
    std::iota(image.begin(), image.end(), MByte{3});
    const auto before = image;
    auto points = FacePoints();
    // Points are spread over the face area: x from 12 to 51 and y from 6 to 41.
    for (int k = 0; k < 95; ++k) points[k] = {12 + (k * 7) % 40, 6 + (k * 5) % 36};
    MRECT rect = kRect;
    MInt32 roll = 0;
    IYG_OFFSCREEN target{};
    target.width = kW, target.height = kH, target.pitch = 2 * kW, target.pixels = image.data();
    // A 1 MiB pool given to the memory manager for the engine, and destroyed at the end.
    std::vector<MByte> pool(1 << 20);
    MHandle mem = MMemMgrCreate(pool.data(), pool.size());
    EXPECT_EQ(DoIYounger(target, mem, &rect, 9, 50, points.data(), 95, &roll), 2);
    EXPECT_EQ(image, before);
    EXPECT_EQ(DoIYounger(target, mem, &rect, 2, 0, points.data(), 95, &roll), 0);
    EXPECT_EQ(image, before);
    MMemMgrDestroy(mem);
}

TEST(EngineTable, EveryEngineTheBuildHasIsWired) {
    std::vector<std::string> built;
#if defined(LUMELLE_HAVE_ADB)
    built.push_back("ADB");
#endif
#if defined(LUMELLE_HAVE_ADP)
    built.push_back("ADP");
#endif
#if defined(LUMELLE_HAVE_ASS)
    built.push_back("ASS");
#endif
#if defined(LUMELLE_HAVE_ASTB)
    built.push_back("ASTB");
#endif
#if defined(LUMELLE_HAVE_AFD_FOUNDATION)
    built.push_back("AFD");
#endif
#if defined(LUMELLE_HAVE_ATW)
    built.push_back("ATW");
#endif
#if defined(LUMELLE_HAVE_AEB)
    built.push_back("AEB");
#endif
#if defined(LUMELLE_HAVE_AAS)
    built.push_back("AAS");
#endif
#if defined(LUMELLE_HAVE_AFM)
    built.push_back("AFM");
#endif
#if defined(LUMELLE_HAVE_AFM_IRIS)
    built.push_back("AFM_IRIS");
#endif
#if defined(LUMELLE_HAVE_AFM_EYEBROW)
    built.push_back("AFM_EYEBROW");
#endif
#if defined(LUMELLE_HAVE_AFM_LIPSTICK)
    built.push_back("AFM_LIPSTICK");
#endif
#if defined(LUMELLE_HAVE_AFM_LIPTATTOO)
    built.push_back("AFM_LIPTATTOO");
#endif
#if defined(LUMELLE_HAVE_AFM_EYESHADOW)
    built.push_back("AFM_EYESHADOW");
#endif
#if defined(LUMELLE_HAVE_AFM_EYELINE)
    built.push_back("AFM_EYELINE");
#endif
#if defined(LUMELLE_HAVE_AFM_EYELASH)
    built.push_back("AFM_EYELASH");
#endif
#if defined(LUMELLE_HAVE_IYG)
    built.push_back("IYG");
#endif
    // Engines are listed in the order the macros are checked, so the wired list must match both in
    // content and in order.
    EXPECT_EQ(EnginesWired(DefaultEngineTable()), built);
    // The recording table fills every entry, so a missing one here is a gap in the table itself.
    EXPECT_EQ(EnginesWired(RecordingEngines()).size(), 17u);
}

}  // namespace
