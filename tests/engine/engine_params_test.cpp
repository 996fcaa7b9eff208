/*
 * Checks how SetParam turns a FaceBeautifulParams block into the engine's _FaceBeautifulParam
 * record, and how feature templates are found and loaded. distinctBlock builds one block where
 * every level and colour differs and every switch is on, so each record field can be traced back
 * to the single block field it came from. The fixture points LUMELLE_RESOURCES at a temporary
 * folder for each test, so template lookups see only the files a test writes under featuremodel/.
 * The template tests write a scrambled PNG template with its .ini beside it, then check the models
 * that SetParam or CreateFeatureTemplate builds from them.
 */
#include "engine/engine_params.h"

#include "engine/template_image.h"
#include "template_fixtures.h"

#include <cstdlib>
#include <cstring>

namespace {

// A block whose every intensity is distinct, so that a level taken from the wrong field shows.
FaceBeautifulParams distinctBlock() {
    // Starting from NewBlock means any field not set below keeps the block's defaults. The four
    // references only shorten the region paths.
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    auto& s = p.Organ.SkinRegion;
    auto& e = p.Organ.EyeRegion;
    auto& m = p.Organ.MouthRegion;
    auto& f = p.Organ.FaceRegion;
    // Intensities 1 to 25 are all different, so a level shows which field it was copied from. For
    // example, a thickness level of 8 can only come from EyeBrow.nThicknessIntensity.
    s.SkinWhiten.nIntensity = 1;
    s.Fundation.nIntensity = 2;
    s.SkinSoften.nIntensity = 3;
    s.SkinColor.nIntensity = 4;
    s.AntiShine.nIntensity = 5;
    s.Blush.nIntensity = 6;
    e.EyeBrow.nIntensity = 7;
    e.EyeBrow.nThicknessIntensity = 8;
    e.EyeBrighten.nIntensity = 9;
    e.IRIS.nIntensity = 10;
    e.ContactLens.nIntensity = 11;
    e.CatchLight.nIntensity = 12;
    e.EyeLash.nIntensity = 13;
    e.EyeLiner.nIntensity = 14;
    e.EyeShadow.nIntensity = 15;
    e.EyeShadow.nFlashIntensity = 16;
    e.EyeEnlarger.nIntensity = 17;
    m.TeethWhiten.nIntensity = 18;
    m.Lipstick.nIntensity = 19;
    m.Lipstick.nGlossIntensity = 20;
    m.LipTattoos.nIntensity = 21;
    m.Smile.nIntensity = 22;
    f.TZone.nIntensity = 23;
    f.SlenderFace.nIntensity = 24;
    f.CheckUp.nIntensity = 25;
    // Blush uses 3 of its four colour slots and eye shadow uses 2. The unused fourth blush slot
    // (0x14) is still filled, so a check on it shows the whole slot array is carried over, not
    // just lNum entries.
    s.Blush.cArray = {{0x11, 0x12, 0x13, 0x14}, 3};
    e.EyeShadow.cArray = {{0x21, 0x22, 0x23, 0x24}, 2};
    // The single colours 0x31 to 0x36 are also distinct, one per colour field of the record.
    e.EyeBrow.cColor = 0x31;
    m.Lipstick.cColor = 0x32;
    e.IRIS.cColor = 0x33;
    e.EyeLiner.cColor = 0x34;
    e.EyeLash.cColor = 0x35;
    s.Fundation.cColor = 0x36;
    // Every switch on.
    for (ParamBool* b : {&s.bEnable, &s.Depoush.bEnable, &s.DeBlemish.bEnable, &s.SkinWhiten.bEnable, &s.Fundation.bEnable,
                         &s.SkinSoften.bEnable, &s.SkinColor.bEnable, &s.AntiShine.bEnable, &s.Blush.bEnable, &e.bEnable,
                         &e.EyeBrow.bEnable, &e.EyeBrighten.bEnable, &e.IRIS.bEnable, &e.ContactLens.bEnable,
                         &e.CatchLight.bEnable, &e.EyeLash.bEnable, &e.EyeLash.bDown, &e.EyeLiner.bEnable, &e.EyeLiner.bDown,
                         &e.EyeShadow.bEnable, &e.EyeShadow.bFlashEnable, &e.EyeEnlarger.bEnable, &m.bEnable,
                         &m.TeethWhiten.bEnable, &m.Lipstick.bEnable, &m.Lipstick.bGlossEnable, &m.LipTattoos.bEnable,
                         &m.Smile.bEnable, &f.bEnable, &f.TZone.bEnable, &f.SlenderFace.bEnable, &f.CheckUp.bEnable}) {
        *b = 1;
    }
    return p;
}

// Gives every test its own resource root: the temporary folder dir_ inherited from TempDirTest.
class EngineParamsTest : public TempDirTest {
protected:
    // The base SetUp runs first so that dir_ exists before it is exported. Whether the variable
    // existed is kept apart from its value, because absent and empty are restored differently.
    void SetUp() override {
        TempDirTest::SetUp();
        const char* v = std::getenv("LUMELLE_RESOURCES");
        hadResources_ = v != nullptr;
        if (hadResources_) savedResources_ = v;
        setenv("LUMELLE_RESOURCES", dir_.c_str(), 1);
    }
    // Puts the variable back as it was found, whether as a value or as an absence, before the base
    // class tears down its folder.
    void TearDown() override {
        if (hadResources_) setenv("LUMELLE_RESOURCES", savedResources_.c_str(), 1);
        else unsetenv("LUMELLE_RESOURCES");
        TempDirTest::TearDown();
    }
    bool hadResources_ = false;
    std::string savedResources_;
};

// Each level is paired with the number written to its source field. Both iris levels read IRIS
// (10), the nose highlight reads TZone (23), cheek up reads CheckUp (25) and mouth corner reads
// Smile (22).
TEST_F(EngineParamsTest, LevelsAndColoursComeFromTheirFields) {
    _FaceBeautifulParam r;
    SetParam(r, distinctBlock());
    const std::pair<MInt32, MInt32> levels[] = {
        {r.nTeethWhitenLevel, 18}, {r.nSkinWhitenLevel, 1},    {r.nSlenderFaceLevel, 24},  {r.nEyeEnlargerLevel, 17},
        {r.nCheekUpLevel, 25},     {r.nMouthCornerLevel, 22},  {r.nBlushLevel, 6},         {r.nEyeBrowLevel, 7},
        {r.nEyeBrowThicknessLevel, 8}, {r.nLipstickLevel, 19}, {r.nLipTattoosLevel, 21},   {r.nEyeShadowLevel, 15},
        {r.nGlitterLevel, 16},     {r.nIrisColorLevel, 10},    {r.nCatchLightLevel, 12},   {r.nContactLensLevel, 11},
        {r.nIrisColorLevel2, 10},  {r.nNoseHighlightLevel, 23}, {r.nEyeBrightenLevel, 9},  {r.nLipGlossLevel, 20},
        {r.nSkinSoftenLevel, 3},   {r.nSkinColorLevel, 4},     {r.nAntiShineLevel, 5},     {r.nEyeLinerLevel, 14},
        {r.nEyeLashLevel, 13},     {r.nFoundationLevel, 2},
    };
    // The message gives the pair's 1-based place in the table, so a failure points straight at the
    // field.
    for (std::size_t i = 0; i < std::size(levels); ++i) EXPECT_EQ(levels[i].first, levels[i].second) << "level " << i + 1;
    // The colour arrays keep their counts and their slot contents as given, including slot 3 of
    // blush beyond its count of 3.
    EXPECT_EQ(r.blushColors.lNum, 3);
    EXPECT_EQ(r.blushColors.pcrBGRs[3], 0x14u);
    EXPECT_EQ(r.eyeShadowColors.lNum, 2);
    EXPECT_EQ(r.eyeShadowColors.pcrBGRs[1], 0x22u);
    EXPECT_EQ(r.eyeBrowColor, 0x31u);
    EXPECT_EQ(r.lipstickColor, 0x32u);
    EXPECT_EQ(r.irisColor, 0x33u);
    EXPECT_EQ(r.eyeLinerColor, 0x34u);
    EXPECT_EQ(r.eyeLashColor, 0x35u);
    EXPECT_EQ(r.foundationColor, 0x36u);
    // Everything on: every flag but the unused one.
    const bool flags[] = {r.bTeethWhiten, r.bSkinWhiten, r.bFoundation, r.bSlenderFace, r.bEyeEnlarger, r.bCheekUp,
                          r.bMouthCorner, r.bBlush, r.bEyeBrow, r.bLipstick, r.bLipTattoos, r.bEyeShadow, r.bGlitter,
                          r.bIrisColor, r.bNoseHighlight, r.bEyeBrighten, r.bSkinSoften, r.bDeBlemish, r.bDePouch,
                          r.bSkinWhiten2, r.bAntiShine, r.bEyeLiner, r.bEyeLinerLower, r.bEyeLash, r.bEyeLashLower,
                          r.bCatchLight, r.bContactLens};
    for (std::size_t i = 0; i < std::size(flags); ++i) EXPECT_TRUE(flags[i]) << "flag " << i;
    // With every block switch on, this record flag still stays off, because no block field feeds
    // it.
    EXPECT_FALSE(r.bUnused15);
}

// A record switch is the effect's own switch combined with its region's switch. The moving-points
// flag also turns some effects off.
TEST_F(EngineParamsTest, SwitchesFoldWithRegionsAndMovingPoints) {
    FaceBeautifulParams p = distinctBlock();
    // bMovingPts turns off the four shape changes (slender face, eye enlarger, cheek up, mouth
    // corner). The nose highlight stays on, although its level comes from the face region's TZone.
    p.bMovingPts = 1;
    _FaceBeautifulParam r;
    SetParam(r, p);
    EXPECT_FALSE(r.bSlenderFace);
    EXPECT_FALSE(r.bEyeEnlarger);
    EXPECT_FALSE(r.bCheekUp);
    EXPECT_FALSE(r.bMouthCorner);
    EXPECT_TRUE(r.bNoseHighlight);

    p = distinctBlock();
    // With bit 0 clear, the eye region counts as off. Every eye effect then drops, the eye
    // enlarger included, while the skin and mouth effects (blush, lipstick) stay on.
    p.Organ.EyeRegion.bEnable = 2;  // only the lowest bit counts: off
    SetParam(r, p);
    for (bool f : {r.bEyeBrow, r.bEyeShadow, r.bGlitter, r.bIrisColor, r.bEyeBrighten, r.bEyeLiner, r.bEyeLinerLower,
                   r.bEyeLash, r.bEyeLashLower, r.bCatchLight, r.bContactLens, r.bEyeEnlarger}) {
        EXPECT_FALSE(f);
    }
    EXPECT_TRUE(r.bBlush);
    EXPECT_TRUE(r.bLipstick);

    // Colour counts beyond the four slots never reach the engine.
    p = distinctBlock();
    // Counts are held to the range 0..4 of the slots: 1000 becomes 4 and -7 becomes 0.
    p.Organ.SkinRegion.Blush.cArray.lNum = 1000;
    p.Organ.EyeRegion.EyeShadow.cArray.lNum = -7;
    SetParam(r, p);
    EXPECT_EQ(r.blushColors.lNum, 4);
    EXPECT_EQ(r.eyeShadowColors.lNum, 0);

    p = distinctBlock();
    // Turning gloss off zeroes the gloss level even though the lipstick stays on. Turning the skin
    // region off clears all eight skin flags, including de-blemish, de-pouch and the second
    // whitening flag.
    p.Organ.MouthRegion.Lipstick.bGlossEnable = 0;
    p.Organ.SkinRegion.bEnable = 0;
    SetParam(r, p);
    EXPECT_EQ(r.nLipGlossLevel, 0);
    for (bool f : {r.bSkinWhiten, r.bSkinWhiten2, r.bFoundation, r.bBlush, r.bSkinSoften, r.bDeBlemish, r.bDePouch, r.bAntiShine}) {
        EXPECT_FALSE(f);
    }
}

// SetParam resolves each template name to featuremodel/<kind>/<name> under the resource root. It
// loads a fresh model on every call, so edited files take effect at once.
TEST_F(EngineParamsTest, LoadsTheNamedTemplatesAndReloadsEveryTime) {
    const auto blush = dir_ / "featuremodel" / "blush";
    std::filesystem::create_directories(blush);
    // A 16x8 grey image at 8 bits, PNG-encoded and scrambled as stored templates are. Its .ini
    // gives three key points and names the .tpl as the grey image.
    std::vector<MByte> px(16 * 8, 128);
    const auto stored = ScrambleTemplate(EncodeTemplatePng(px.data(), 16, 8, 16, 8));
    write(blush / "soft.tpl", std::string(stored.begin(), stored.end()));
    write(blush / "soft.ini", "KeyPoint=(20,80)(94,9)(108,140)\nGrayList=\"soft.tpl\"\n");

    FaceBeautifulParams p = distinctBlock();
    // The name carries .jpg. The stored path keeps it, but the model comes from soft.ini and
    // soft.tpl, so only the extension is swapped.
    std::strcpy(p.Organ.SkinRegion.Blush.strTemplate, "soft.jpg");
    _FaceBeautifulParam r;
    SetParam(r, p);
    EXPECT_EQ(r.templatePaths[kTemplateBlush], (blush / "soft.jpg").string());
    ASSERT_TRUE(r.templateModels[kTemplateBlush]);
    EXPECT_EQ(r.templateModels[kTemplateBlush]->keyPoints.lPtNum, 3);
    // A nonzero format code shows that the template image was read. A model without an image has 0
    // here, as the eyebrow model below does.
    EXPECT_EQ(r.templateModels[kTemplateBlush]->image.u32PixelArrayFormat, 0x11u);
    // Empty names still give (empty) models of their kind's folder.
    ASSERT_TRUE(r.templateModels[kTemplateEyeBrow]);
    EXPECT_EQ(r.templateModels[kTemplateEyeBrow]->image.u32PixelArrayFormat, 0u);
    EXPECT_EQ(r.templatePaths[kTemplateLipTattoos], (dir_ / "featuremodel" / "liptattoos" / "").string());

    // The same block again reads the files again.
    write(blush / "soft.ini", "KeyPoint=(1,2)\n");
    SetParam(r, p);
    EXPECT_EQ(r.templateModels[kTemplateBlush]->keyPoints.lPtNum, 1);
    EXPECT_EQ(r.templateModels[kTemplateBlush]->image.u32PixelArrayFormat, 0u);

    // Another kind of block leaves the record, templates included, untouched.
    const AFM_MODEL* before = r.templateModels[kTemplateBlush].get();
    FaceBeautifulParams other = FaceBeautifulParams::NewBlock();
    other.nParamType = 2;
    SetParam(r, other);
    EXPECT_EQ(r.templateModels[kTemplateBlush].get(), before);
    EXPECT_EQ(r.nBlushLevel, 6);
}


TEST_F(TemplateTest, CreateFeatureTemplateCutsOnlyTheFileExtension) {
    const auto folder = dir_ / "my.apps" / "res.d";
    std::filesystem::create_directories(folder);
    const auto px = grayPattern(12, 6, 0);
    const auto stored = ScrambleTemplate(EncodeTemplatePng(px.data(), 12, 6, GrayPitch(12), 8));
    write(folder / "blush_a.tpl", std::string(stored.begin(), stored.end()));
    write(folder / "blush_a.ini", "KeyPoint=(20,80)(94,9)(108,140)\nGrayList=\"blush_a.tpl\"\n");
    // A decoy where a cut at the first dot of the path would land.
    write(dir_ / "my.ini", "KeyPoint=(1,1)\n");

    // Cutting .jpg gives folder/blush_a, whose .ini and .tpl load: three points and an image.
    FeatureModelPtr model = CreateFeatureTemplate((folder / "blush_a.jpg").string());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->keyPoints.lPtNum, 3);
    EXPECT_EQ(model->image.u32PixelArrayFormat, 0x11u);
    // Without an extension the name is taken as it stands.
    model = CreateFeatureTemplate((folder / "blush_a").string());
    EXPECT_EQ(model->keyPoints.lPtNum, 3);
    // The folder alone (an empty template name) gives an empty model, not the decoy.
    model = CreateFeatureTemplate((dir_ / "my.apps").string() + "/");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->keyPoints.lPtNum, 0);
    // A bare name with no folder part gives no model at all.
    EXPECT_FALSE(CreateFeatureTemplate("a.b"));
    // release() takes the model out of the smart pointer so it is freed only once, by
    // ReleaseFeatureTemplate. That function takes the pointer by reference and sets it to null.
    AFM_MODEL* raw = model.release();
    ReleaseFeatureTemplate(raw);
    EXPECT_EQ(raw, nullptr);
    ReleaseFeatureTemplate(raw);  // a null pointer does nothing
}

}  // namespace
