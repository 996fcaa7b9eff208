/*
 * Tests loading and saving a style file, with [Section] and Key=value lines, into
 * FaceBeautifulParams. Each load starts from NewBlock and takes a style index that ends up in
 * styleIndex. The tests cover the defaults given for a missing file, edge cases of the format,
 * hostile files that must give defaults or warnings, the switches that loading always turns on,
 * and a round trip of random blocks. They also check the saved layout, that saving keeps other
 * sections, that a failed save keeps the old file, and that a null path reads the default style
 * from a resources directory. StyleTest supplies a temporary directory and its write and read
 * helpers.
 */
#include "engine/face_params.h"

#include "engine/ini_helper.h"
#include "temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

class StyleTest : public TempDirTest {
protected:
    // Gives a file in this test's temporary directory, "style.txt" unless another name is given.
    std::string path(const char* name = "style.txt") const { return (dir_ / name).string(); }

    // Starts from NewBlock and loads with style index 7. A load is expected to return 1 even for
    // missing or broken files.
    static FaceBeautifulParams loaded(const std::string& file, std::vector<std::string>* warnings = nullptr) {
        FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
        // This is EXPECT rather than ASSERT, so the caller still gets the block and can check its
        // values after a failed load.
        EXPECT_EQ(p.LoadFromFile(file.c_str(), 7, warnings), 1);
        return p;
    }
    // Writes `content` as the style, loads it into `p` and gives every warning, one a line.
    std::string loadWithWarnings(const std::string& content, FaceBeautifulParams& p) const {
        write(path(), content);
        std::vector<std::string> warnings;
        p = loaded(path(), &warnings);
        std::string all;
        for (const auto& w : warnings) all += w + "\n";
        return all;
    }
};

// Compares every byte of both blocks, padding included. The blocks compared must therefore be
// built so that their padding matches too.
bool sameBytes(const FaceBeautifulParams& a, const FaceBeautifulParams& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sets the switches that a load turns on whatever the file holds, so that an expected block can be
// compared byte for byte with a loaded one.
void forceSwitches(FaceBeautifulParams& p) {
    p.Organ.SkinRegion.bEnable = p.Organ.EyeRegion.bEnable = p.Organ.MouthRegion.bEnable = p.Organ.FaceRegion.bEnable = 1;
    p.Organ.MouthRegion.Lipstick.bGlossEnable = 1;
    p.Organ.EyeRegion.EyeBrow.bThicknessEnable = 1;
    p.Organ.EyeRegion.EyeLash.bDown = p.Organ.EyeRegion.EyeLiner.bDown = 1;
    p.Organ.EyeRegion.EyeShadow.bFlashEnable = 1;
}

// Clearing the three fields NewBlock sets must leave only zero bytes, so every other field and all
// padding start at zero.
TEST(FaceBeautifulParamsTest, NewBlockIsZeroButItsThreeFields) {
    const FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    EXPECT_EQ(p.nParamType, 1);
    EXPECT_EQ(p.bEnable, 1);
    EXPECT_EQ(p.styleIndex, -1);
    FaceBeautifulParams zero = p;
    zero.nParamType = 0;
    zero.bEnable = 0;
    zero.styleIndex = 0;
    const std::vector<char> nothing(sizeof zero, 0);
    EXPECT_EQ(std::memcmp(&zero, nothing.data(), sizeof zero), 0);
}

// A missing file still loads successfully: the index is stored, effects get built-in values such
// as intensity 50, and the first warning says the file could not be read.
TEST_F(StyleTest, MissingFileGivesTheDefaultLook) {
    std::vector<std::string> warnings;
    const FaceBeautifulParams p = loaded(path("none.txt"), &warnings);
    EXPECT_EQ(p.styleIndex, 7);
    EXPECT_EQ(p.nParamType, 1);
    const auto& o = p.Organ;
    EXPECT_EQ(o.SkinRegion.SkinSoften.bEnable, 1);
    EXPECT_EQ(o.SkinRegion.SkinSoften.nIntensity, 50);
    EXPECT_EQ(o.SkinRegion.Fundation.cColor, 0u);
    EXPECT_EQ(o.SkinRegion.Blush.cArray.lNum, 0);
    EXPECT_EQ(o.EyeRegion.EyeShadow.nFlashIntensity, 50);
    EXPECT_EQ(o.EyeRegion.EyeLash.bDown, 1);
    EXPECT_STREQ(o.EyeRegion.EyeBrow.strTemplate, "");
    EXPECT_EQ(o.FaceRegion.CheckUp.nIntensity, 50);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("cannot read"), std::string::npos);
}

// Sets switches to 0 in the file to show which ones the load forces back on, and gives more
// colours than there are slots.
TEST_F(StyleTest, ReadsTheEdgeCasesOfTheFormat) {
    write(path(),
          "[ParamType]\nType=1\n"
          "[SkinRegion]\nEnable=0\n"
          "[SkinSoften]\nEnable=0\nnIntensity=12\n"
          "[Blush]\nColorNum=2\nColor_0=#FF0000\nColor_1=#00ff00\nTemplate=blush_a.jpg\n"
          "[Lipstick]\nColor=255\nGlossEnable=0\nnGlossIntensity=33\n"
          "[EyeBrow]\nEnable=3\nThicknessEnable=0\n"
          "[EyeShadow]\nColorNum=9\nColor_0=#010203\n"
          "[CheekUp]\nnIntensity=77\n");
    std::vector<std::string> warnings;
    const FaceBeautifulParams p = loaded(path(), &warnings);
    const auto& o = p.Organ;
    // The file says Enable=0, but the region switch is still turned on.
    EXPECT_EQ(o.SkinRegion.bEnable, 1);  // forced
    EXPECT_EQ(o.SkinRegion.SkinSoften.bEnable, 0);
    EXPECT_EQ(o.SkinRegion.SkinSoften.nIntensity, 12);
    EXPECT_EQ(o.SkinRegion.Blush.cArray.lNum, 2);
    // "#FF0000" is read as RGB and stored as BGR, so red becomes 0x000000FF; lowercase hex digits
    // are accepted too.
    EXPECT_EQ(o.SkinRegion.Blush.cArray.pcrBGRs[0], 0x000000FFu);
    EXPECT_EQ(o.SkinRegion.Blush.cArray.pcrBGRs[1], 0x0000FF00u);
    // The single colour of Blush takes the value of the first array entry.
    EXPECT_EQ(o.SkinRegion.Blush.cColor, 0x000000FFu);
    EXPECT_STREQ(o.SkinRegion.Blush.strTemplate, "blush_a.jpg");
    EXPECT_EQ(o.MouthRegion.Lipstick.cColor, 255u);
    EXPECT_EQ(o.MouthRegion.Lipstick.bGlossEnable, 1);  // forced
    EXPECT_EQ(o.MouthRegion.Lipstick.nGlossIntensity, 33);
    EXPECT_EQ(o.EyeRegion.EyeBrow.bEnable, 1);  // any non-zero number is on
    EXPECT_EQ(o.EyeRegion.EyeBrow.bThicknessEnable, 1);
    // More colours than the four slots: the count is clamped and the problem reported.
    EXPECT_EQ(o.EyeRegion.EyeShadow.cArray.lNum, 4);
    // "#010203" is stored with its bytes reversed as 0x00030201.
    EXPECT_EQ(o.EyeRegion.EyeShadow.cArray.pcrBGRs[0], 0x00030201u);
    // The file section is [CheekUp], but the value lands in the field CheckUp.
    EXPECT_EQ(o.FaceRegion.CheckUp.nIntensity, 77);
    const auto mentions = [&](const std::string& text) {
        for (const auto& w : warnings) {
            if (w.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(mentions("[EyeShadow] ColorNum is outside 0..4"));
    EXPECT_TRUE(mentions("[EyeShadow] Color_1 is missing"));
    // There is no [TZone] section at all, so each key it needs is reported as missing.
    EXPECT_TRUE(mentions("[TZone] Enable is missing"));
}

TEST_F(StyleTest, HostileFilesGiveDefaultsOrWarningsNeverACrash) {
    std::mt19937 rng(99);
    std::string garbage(8000, '\0');
    for (char& c : garbage) c = char(rng() % 255 + 1);  // no 0xFF, no NUL: all of it is content
    struct Case {
        const char* what;
        std::string content;
        MInt32 blushCount;     // what the block must hold afterwards
        MInt32 blushIntensity;
        const char* warning;   // a text among the warnings
    };
    // In these cases the 1 MB line makes the whole file unreadable, so even nIntensity=7 is lost
    // and stays at 50. The long template name is cut with a warning while nIntensity=9 is kept.
    // Content after a 0xFF byte is ignored, but nIntensity=8 before it is read. A count beyond 64
    // bits clamps to 4. A file ending inside a colour keeps ColorNum=2.
    const Case cases[] = {
        {"empty", "", 0, 50, "[Blush] ColorNum is missing"},
        {"binary garbage", garbage, 0, 50, "is missing"},
        {"1 MB line", "[Blush]\nnIntensity=7\nTemplate=" + std::string(1 << 20, 't') + "\n", 0, 50, "cannot read"},
        {"missing sections", "[Unrelated]\nEnable=0\n", 0, 50, "[SkinRegion] Enable is missing"},
        {"huge count", "[Blush]\nColorNum=99999999999999999999\nColor_0=#010101\n", 4, 50, "outside 0..4"},
        {"truncated", "[Blush]\nColorNum=2\nColor_0=#ff00", 2, 50, "[Blush] Color_0 is not a colour"},
        {"long template name", "[Blush]\nnIntensity=9\nTemplate=" + std::string(1000, 'n') + "\n", 0, 9, "was cut"},
        {"binary after 0xFF", "[Blush]\nnIntensity=8\n\xFF\x01\x02", 0, 8, "[Blush] ColorNum is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path(), c.content);
        std::vector<std::string> warnings;
        const FaceBeautifulParams p = loaded(path(), &warnings);
        EXPECT_EQ(p.Organ.SkinRegion.Blush.cArray.lNum, c.blushCount);
        EXPECT_EQ(p.Organ.SkinRegion.Blush.nIntensity, c.blushIntensity);
        // Whatever the input, the last byte of the template name is NUL, so the name always ends
        // inside its field.
        EXPECT_EQ(p.Organ.SkinRegion.Blush.strTemplate[kTemplateNameSize - 1], '\0');
        bool found = false;
        for (const auto& w : warnings) found = found || w.find(c.warning) != std::string::npos;
        EXPECT_TRUE(found) << c.warning;
    }
}

TEST_F(StyleTest, NegativeCountsAndBadTextGiveWarningsAndSafeValues) {
    FaceBeautifulParams p;
    // ColorNum=-3 gives 0. "#12345" has only five digits, so the colour is 0. "5x" still yields 5
    // but is reported.
    const std::string all = loadWithWarnings("[Blush]\nColorNum=-3\n[Iris]\nColor=#12345\nnIntensity=5x\n", p);
    EXPECT_EQ(p.Organ.SkinRegion.Blush.cArray.lNum, 0);
    EXPECT_EQ(p.Organ.EyeRegion.IRIS.cColor, 0u);
    EXPECT_EQ(p.Organ.EyeRegion.IRIS.nIntensity, 5);
    EXPECT_NE(all.find("[Blush] ColorNum is outside"), std::string::npos) << all;
    EXPECT_NE(all.find("[Iris] Color is not a colour"), std::string::npos) << all;
    EXPECT_NE(all.find("[Iris] nIntensity is not a whole number"), std::string::npos) << all;
}

TEST_F(StyleTest, ColoursReadOnlyInPartAreSaid) {
    FaceBeautifulParams p;
    // Unreadable colours are reported with their text, but the count of 2 is kept. A plain decimal
    // "255" is taken as a colour without a warning.
    const std::string all = loadWithWarnings("[Blush]\nColorNum=2\nColor_0=red\nColor_1=12abc\n[Lipstick]\nColor=255\n", p);
    EXPECT_EQ(p.Organ.SkinRegion.Blush.cArray.lNum, 2);
    EXPECT_EQ(p.Organ.MouthRegion.Lipstick.cColor, 255u);
    EXPECT_NE(all.find("[Blush] Color_0 is not a colour: \"red\""), std::string::npos) << all;
    EXPECT_NE(all.find("[Blush] Color_1 is not a colour: \"12abc\""), std::string::npos) << all;
    EXPECT_EQ(all.find("[Lipstick] Color is not"), std::string::npos) << all;
}

// Decimal colours above 16777215 and negative ones are reported. Whatever was loaded has its top
// byte clear, so saving and loading it again gives the same value.
TEST_F(StyleTest, DecimalColoursBeyondTwentyFourBitsAreSaidAndSurviveASave) {
    const struct {
        const char* text;
        bool warned;
    } cases[] = {
        {"99999999999999999999", true}, {"305419896", true}, {"-3", true}, {"16777216", true},
        {"16777215", false},            {"4660", false},     {"#785634", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FaceBeautifulParams p;
        const std::string all = loadWithWarnings(std::string("[Lipstick]\nColor=") + c.text + "\n", p);
        EXPECT_EQ(all.find("[Lipstick] Color is not a colour") != std::string::npos, c.warned) << all;
        // Saved and loaded again, the colour stays what was loaded.
        const std::string saved = path("saved.txt");
        ASSERT_EQ(p.SaveToFile(saved.c_str()), 1);
        const FaceBeautifulParams again = loaded(saved);
        EXPECT_EQ(again.Organ.MouthRegion.Lipstick.cColor, p.Organ.MouthRegion.Lipstick.cColor);
        EXPECT_EQ(p.Organ.MouthRegion.Lipstick.cColor & 0xFF000000u, 0u);
    }
}

// With Type=2 the effect values already in the block are kept: 91 is not replaced by 3. Only the
// type, the style index and the forced switches change, and all other bytes, bMovingPts and
// bEnable included, stay as they were.
TEST_F(StyleTest, OtherKindKeepsTheEffectsAndStillForcesTheSwitches) {
    write(path(), "[ParamType]\nType=2\n[SkinSoften]\nnIntensity=3\n");
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    p.Organ.SkinRegion.SkinSoften.nIntensity = 91;
    p.bMovingPts = 1;
    p.bEnable = 0;
    FaceBeautifulParams expected = p;
    EXPECT_EQ(p.LoadFromFile(path().c_str(), 4), 1);
    expected.nParamType = 2;
    expected.styleIndex = 4;
    forceSwitches(expected);
    EXPECT_TRUE(sameBytes(p, expected));
}

// Builds a block with values the file format can hold, so that a save followed by a load can be
// compared byte for byte.
FaceBeautifulParams randomBlock(std::mt19937& rng) {
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    // Fill every field through its type: random bytes would make invalid counts and names.
    auto b = [&] { return ParamBool(rng() % 2); };
    // Intensities range from -50 to 150, so negative numbers also go through the round trip.
    auto i = [&] { return MInt32(int(rng() % 201) - 50); };
    // Colours stay within 24 bits, the values that survive a save unchanged.
    auto c = [&] { return MUInt32(rng() & 0xFFFFFF); };
    auto name = [&](char* field) {
        // Half of the names contain a space and a semicolon, which must be read back as part of
        // the name.
        const std::string n = "tpl_" + std::to_string(rng() % 1000) + (rng() % 2 ? ".jpg" : " with space;x");
        // The whole field is cleared first, so the bytes after the name match the zeros a load
        // leaves.
        std::memset(field, 0, kTemplateNameSize);
        std::memcpy(field, n.data(), n.size());
    };
    // Field by field: a braced temporary would copy its indeterminate padding into the block.
    auto on = [&](auto& effect) {
        effect.bEnable = b();
        effect.nIntensity = i();
    };
    auto colors = [&](COLOR_ARRAY& a) {
        // Counts stay in 0..4, the slots COLOR_ARRAY holds.
        a.lNum = MInt32(rng() % 5);
        for (auto& x : a.pcrBGRs) x = c();
    };
    auto& s = p.Organ.SkinRegion;
    s.bEnable = b();
    s.Depoush.bEnable = b();
    s.DeBlemish.bEnable = b();
    on(s.SkinWhiten);
    on(s.Fundation);
    s.Fundation.cColor = c();
    on(s.SkinSoften);
    on(s.SkinColor);
    on(s.AntiShine);
    s.Blush.bEnable = b();
    colors(s.Blush.cArray);
    s.Blush.nIntensity = i();
    name(s.Blush.strTemplate);
    auto& e = p.Organ.EyeRegion;
    e.bEnable = b();
    e.EyeBrow.bEnable = b();
    e.EyeBrow.cColor = c();
    e.EyeBrow.nIntensity = i();
    e.EyeBrow.bThicknessEnable = b();
    e.EyeBrow.nThicknessIntensity = i();
    name(e.EyeBrow.strTemplate);
    on(e.EyeBrighten);
    e.IRIS.bEnable = b();
    e.IRIS.cColor = c();
    e.IRIS.nIntensity = i();
    name(e.IRIS.strTemplate);
    e.ContactLens.bEnable = b();
    e.ContactLens.nIntensity = i();
    name(e.ContactLens.strTemplate);
    e.CatchLight.bEnable = b();
    e.CatchLight.nIntensity = i();
    name(e.CatchLight.strTemplate);
    for (auto* l : {&e.EyeLash.bEnable, &e.EyeLiner.bEnable}) *l = b();
    e.EyeLash.cColor = c();
    e.EyeLash.nIntensity = i();
    e.EyeLash.bDown = b();
    name(e.EyeLash.strTemplate_Lower);
    name(e.EyeLash.strTemplate_Upper);
    e.EyeLiner.cColor = c();
    e.EyeLiner.nIntensity = i();
    e.EyeLiner.bDown = b();
    name(e.EyeLiner.strTemplate_Lower);
    name(e.EyeLiner.strTemplate_Upper);
    e.EyeShadow.bEnable = b();
    e.EyeShadow.nIntensity = i();
    colors(e.EyeShadow.cArray);
    e.EyeShadow.bFlashEnable = b();
    e.EyeShadow.nFlashIntensity = i();
    name(e.EyeShadow.strTemplate);
    on(e.EyeEnlarger);
    auto& m = p.Organ.MouthRegion;
    m.bEnable = b();
    on(m.TeethWhiten);
    on(m.Lipstick);
    m.Lipstick.cColor = c();
    m.Lipstick.bGlossEnable = b();
    m.Lipstick.nGlossIntensity = i();
    m.LipTattoos.bEnable = b();
    m.LipTattoos.nIntensity = i();
    name(m.LipTattoos.strTemplate);
    on(m.Smile);
    auto& f = p.Organ.FaceRegion;
    f.bEnable = b();
    on(f.TZone);
    on(f.SlenderFace);
    on(f.CheckUp);
    return p;
}

// Saves 40 random blocks, loads each one back and expects the same bytes apart from the forced
// switches, the style index and the unused colour slots.
TEST_F(StyleTest, RandomBlocksRoundTripExceptTheForcedSwitches) {
    const unsigned seed = 31415;
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const FaceBeautifulParams original = randomBlock(rng);
        // The old file is removed because saving keeps whatever else an existing file holds.
        std::filesystem::remove(path());
        ASSERT_EQ(original.SaveToFile(path().c_str()), 1) << "seed " << seed << " round " << round;
        std::vector<std::string> warnings;
        FaceBeautifulParams back = loaded(path(), &warnings);
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only when a warning exists.
        EXPECT_TRUE(warnings.empty()) << "seed " << seed << " round " << round << ": " << warnings.front();

        FaceBeautifulParams expected = original;
        forceSwitches(expected);
        // The style index comes from the load call and is not stored in the file.
        expected.styleIndex = 7;
        // Colour slots beyond the stored count keep the new block's values.
        for (COLOR_ARRAY* a : {&expected.Organ.SkinRegion.Blush.cArray, &expected.Organ.EyeRegion.EyeShadow.cArray}) {
            for (int k = a->lNum; k < 4; ++k) a->pcrBGRs[k] = 0;
        }
        EXPECT_TRUE(sameBytes(back, expected)) << "seed " << seed << " round " << round;

        // What was loaded is a fixed point: saved over the same file and loaded again, it is equal.
        ASSERT_EQ(back.SaveToFile(path().c_str()), 1);
        EXPECT_TRUE(sameBytes(loaded(path()), back)) << "seed " << seed << " round " << round;
    }
}

// Sections follow a fixed order that begins with ParamType, SkinRegion and Depoush. Within a
// section the keys run from Template down to Enable. BGR 0x00563412 is written as "#123456", and
// 0xFF as "#ff0000" in lowercase.
TEST_F(StyleTest, SavedFileHasTheWritersLayout) {
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    p.Organ.SkinRegion.Blush.cArray.lNum = 2;
    p.Organ.SkinRegion.Blush.cArray.pcrBGRs[0] = 0x00563412;
    p.Organ.SkinRegion.Blush.cArray.pcrBGRs[1] = 0x000000FF;
    p.Organ.SkinRegion.SkinWhiten.bEnable = 0xFE;  // only the lowest bit is written
    ASSERT_EQ(p.SaveToFile(path().c_str()), 1);
    const std::string text = read(path());
    EXPECT_EQ(text.rfind("[ParamType]\nType=1\n\n[SkinRegion]\nEnable=0\n\n[Depoush]\n", 0), 0u) << text;
    EXPECT_NE(text.find("[SkinWhiten]\nnIntensity=0\nEnable=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Blush]\nTemplate=\nColor_1=#ff0000\nColor_0=#123456\nColorNum=2\nnIntensity=0\nEnable=0\n"),
              std::string::npos)
        << text;
    // NewBlock leaves the lipstick template empty, yet the saved file names lip_default.jpg.
    EXPECT_NE(text.find("[Lipstick]\nTemplate=lip_default.jpg\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[CheekUp]\nnIntensity=0\nEnable=0\n"), std::string::npos) << text;
    // Kind 2 writes its kind only.
    p.nParamType = 2;
    ASSERT_EQ(p.SaveToFile(path("kind2.txt").c_str()), 1);
    EXPECT_EQ(read(path("kind2.txt")), "[ParamType]\nType=2\n");
}

// A section the block does not know, [Style] here, is still in the file after a save.
TEST_F(StyleTest, SavingKeepsTheFilesOtherSections) {
    write(path(), "[Style]\nEnglishName=Evening\n");
    const FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    ASSERT_EQ(p.SaveToFile(path().c_str()), 1);
    char name[64];
    EXPECT_EQ(GetPrivateProfileString("Style", "EnglishName", "", name, sizeof name, path().c_str()), 1);
    EXPECT_STREQ(name, "Evening");
}

TEST_F(StyleTest, FailedSaveReportsAndKeepsTheOldFile) {
    const std::string original = "[ParamType]\nType=1\n";
    write(path(), original);
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();

    // A name that would break the file.
    std::strcpy(p.Organ.SkinRegion.Blush.strTemplate, "a\n[Evil]");
    EXPECT_EQ(p.SaveToFile(path().c_str()), 0);
    EXPECT_EQ(read(path()), original);
    p.Organ.SkinRegion.Blush.strTemplate[0] = 0;

    // A write that fails after it started.
    EXPECT_EQ(withFileSizeLimit(256, [&] { return p.SaveToFile(path().c_str()); }), 0);
    EXPECT_EQ(read(path()), original);
    EXPECT_EQ(entries(), 1u);

    // A file the reader cannot take whole is not overwritten.
    const std::string cut = "[ParamType]\nType=1\n\xFF more";
    write(path(), cut);
    EXPECT_EQ(p.SaveToFile(path().c_str()), 0);
    EXPECT_EQ(read(path()), cut);
    EXPECT_EQ(p.SaveToFile(nullptr), 0);
}

// With a null path the load reads Style/Style_0000.txt under the directory named by
// LUMELLE_RESOURCES. The variable is restored before the checks, so a failed check leaves it as it
// was.
TEST_F(StyleTest, NoPathReadsTheDefaultStyleOfTheResources) {
    std::filesystem::create_directories(dir_ / "Style");
    write(dir_ / "Style" / "Style_0000.txt", "[SkinSoften]\nnIntensity=23\n");
    // The old value is copied to a string because setenv may make the pointer from getenv invalid.
    const char* before = std::getenv("LUMELLE_RESOURCES");
    const std::string saved = before != nullptr ? before : "";
    setenv("LUMELLE_RESOURCES", dir_.c_str(), 1);
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    p.LoadFromFile(nullptr, -1);
    if (before != nullptr) setenv("LUMELLE_RESOURCES", saved.c_str(), 1);
    else unsetenv("LUMELLE_RESOURCES");
    EXPECT_EQ(p.Organ.SkinRegion.SkinSoften.nIntensity, 23);
    // Index -1 is passed in and kept as it is.
    EXPECT_EQ(p.styleIndex, -1);
}

}  // namespace
