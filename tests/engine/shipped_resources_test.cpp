// The styles, templates and colour files in resources/ load cleanly and have the shapes the
// makeup engine expects of each kind.
#include "engine/app_paths.h"
#include "engine/color.h"
#include "engine/convert.h"
#include "engine/engine_params.h"
#include "engine/face_params.h"
#include "engine/feature_model.h"
#include "engine/ini_helper.h"
#include "engine/template_image.h"
#include "temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Root of the resources folder every test here reads, taken from the LUMELLE_SOURCE_RESOURCES
// macro; each kind lives in a named subfolder such as Style or featuremodel/<kind>.
const fs::path kResources = LUMELLE_SOURCE_RESOURCES;

// Lists the regular files directly inside folder, without recursion, whose extension equals the
// given one exactly, dot and case included. The sort gives a stable order and puts the smallest
// name first, which the style test checks with front(). A missing folder makes directory_iterator
// throw, which fails the test.
std::vector<fs::path> filesIn(const fs::path& folder, const char* extension) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// True when the file reads and decodes to a 24-bit image. The decoded pixels are freed whatever
// their depth, and a failed read or decode returns false before anything is freed.
bool thumbnailDecodes(const fs::path& jpg) {
    const auto bytes = Read_Memory(jpg);
    DecodedTemplate image;
    if (!bytes || !DecodeTemplateImage(nullptr, *bytes, image)) return false;
    std::free(image.pixels);
    return image.bits == 24;
}

// Fixture used only for its scratch folder dir_, which holds the save-and-reload copy below.
class ShippedStyles : public TempDirTest {};

TEST_F(ShippedStyles, EveryStyleLoadsWithoutWarningAndRoundTrips) {
    const auto styles = filesIn(kResources / "Style", ".txt");
    ASSERT_GE(styles.size(), 12u);
    // Sorting makes this the first name; the default-style tests below load this same file.
    EXPECT_EQ(styles.front().filename(), "Style_0000.txt");
    std::set<std::string> titles;
    for (const fs::path& file : styles) {
        SCOPED_TRACE(file.filename().string());
        std::vector<std::string> warnings;
        FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
        p.LoadFromFile(file.c_str(), 3, &warnings);
        // The streamed front() is evaluated only when the expectation fails, that is when warnings
        // holds at least one entry, so it never reads an empty vector.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_EQ(p.nParamType, 1);

        char title[260];
        // Each style needs an EnglishName key in its Style section, read with status 1, and the
        // name must differ from every earlier style's name, which the set records.
        EXPECT_EQ(GetPrivateProfileString("Style", "EnglishName", "", title, sizeof title, file.c_str()), 1);
        EXPECT_TRUE(titles.insert(title).second) << "title used twice: " << title;
        // Every style ships a colour thumbnail with the same stem, so Style_0000.txt sits beside
        // Style_0000.jpg.
        EXPECT_TRUE(thumbnailDecodes(fs::path(file).replace_extension(".jpg")));

        // Load, save, load: equal (the switches the reader forces are already set).
        const fs::path copy = dir_ / "copy.txt";
        // All iterations share one copy path, so the previous style's copy is removed before
        // saving.
        fs::remove(copy);
        ASSERT_EQ(p.SaveToFile(copy.c_str()), 1);
        FaceBeautifulParams again = FaceBeautifulParams::NewBlock();
        again.LoadFromFile(copy.c_str(), 3);
        // A raw byte comparison also covers padding, so both blocks start from NewBlock and pass
        // through the same loader with the same second argument before they are compared.
        EXPECT_EQ(std::memcmp(&again, &p, sizeof p), 0);

        // Every template a style names exists in its kind's folder.
        const char* names[kTemplateKindCount] = {
            p.Organ.EyeRegion.EyeLiner.strTemplate_Upper, p.Organ.EyeRegion.EyeLiner.strTemplate_Lower,
            p.Organ.EyeRegion.EyeLash.strTemplate_Upper,  p.Organ.EyeRegion.EyeLash.strTemplate_Lower,
            p.Organ.EyeRegion.IRIS.strTemplate,           p.Organ.EyeRegion.ContactLens.strTemplate,
            p.Organ.EyeRegion.CatchLight.strTemplate,     p.Organ.EyeRegion.EyeShadow.strTemplate,
            p.Organ.SkinRegion.Blush.strTemplate,         p.Organ.EyeRegion.EyeBrow.strTemplate,
            p.Organ.MouthRegion.LipTattoos.strTemplate,
        };
        // names[k] pairs with kFeatureTemplateFolders[k], so the list above must keep that folder
        // order. An empty name means the effect uses no template and is skipped.
        for (int k = 0; k < kTemplateKindCount; ++k) {
            if (names[k][0] != '\0') {
                EXPECT_TRUE(fs::exists(kResources / kFeatureTemplateFolders[k] / names[k])) << names[k];
            }
        }
        // A colour list and a multi-plane template agree on their count.
        for (const auto* effect : {&p.Organ.SkinRegion.Blush.cArray, &p.Organ.EyeRegion.EyeShadow.cArray}) {
            // Both colour counts must stay within 0..4, the four-plane limit that format 0x14
            // gives blush and eyeshadow templates in the shape table below.
            EXPECT_GE(effect->lNum, 0);
            EXPECT_LE(effect->lNum, 4);
        }
    }
}

TEST_F(ShippedStyles, TheDefaultStyleIsReadWithoutAPath) {
    const char* before = std::getenv("LUMELLE_RESOURCES");
    // The old value is copied because a later setenv may overwrite the string getenv returned. A
    // null here means the variable was unset, and it is unset again afterwards.
    const std::string saved = before != nullptr ? before : "";
    setenv("LUMELLE_RESOURCES", kResources.c_str(), 1);
    FaceBeautifulParams byDefault = FaceBeautifulParams::NewBlock();
    std::vector<std::string> warnings;
    // With a null path the loader must find the default style itself. The variable is restored
    // before any expectation, so a failure leaves no changed environment behind.
    byDefault.LoadFromFile(nullptr, -1, &warnings);
    if (before != nullptr) setenv("LUMELLE_RESOURCES", saved.c_str(), 1);
    else unsetenv("LUMELLE_RESOURCES");
    EXPECT_TRUE(warnings.empty());
    FaceBeautifulParams explicitPath = FaceBeautifulParams::NewBlock();
    explicitPath.LoadFromFile((kResources / "Style" / "Style_0000.txt").c_str(), -1);
    // Byte equality with the explicit load of Style_0000.txt shows that the null path resolves to
    // that file.
    EXPECT_EQ(std::memcmp(&byDefault, &explicitPath, sizeof byDefault), 0);
    EXPECT_EQ(byDefault.Organ.SkinRegion.SkinSoften.bEnable, 1);  // a light natural look: soft skin
}

// The look every photo opens with is care only: it must not paint colour on anyone's brows,
// lashes, lids, lips or cheeks (a man's forehead, a black-and-white photo).
TEST_F(ShippedStyles, TheDefaultStyleIsCareWithoutColour) {
    // Loaded by explicit path, so this test does not depend on LUMELLE_RESOURCES.
    FaceBeautifulParams p = FaceBeautifulParams::NewBlock();
    p.LoadFromFile((kResources / "Style" / "Style_0000.txt").c_str(), -1);
    const auto& s = p.Organ.SkinRegion;
    const auto& e = p.Organ.EyeRegion;
    const auto& m = p.Organ.MouthRegion;
    const auto& f = p.Organ.FaceRegion;
    // Each row names an effect, its loaded switch and whether the default look must have it on:
    // the five care effects on, and every colour or reshaping effect off.
    const struct {
        const char* effect;
        MInt32 enabled;
        bool wanted;
    } kEffects[] = {
        {"skin softening", s.SkinSoften.bEnable, true},   {"skin brightening", s.SkinWhiten.bEnable, true},
        {"foundation", s.Fundation.bEnable, true},        {"eye brightening", e.EyeBrighten.bEnable, true},
        {"teeth whitening", m.TeethWhiten.bEnable, true}, {"blush", s.Blush.bEnable, false},
        {"eyebrow", e.EyeBrow.bEnable, false},            {"eyelashes", e.EyeLash.bEnable, false},
        {"eyeliner", e.EyeLiner.bEnable, false},          {"eye shadow", e.EyeShadow.bEnable, false},
        {"iris colour", e.IRIS.bEnable, false},           {"contact lens", e.ContactLens.bEnable, false},
        {"lipstick", m.Lipstick.bEnable, false},          {"lip tattoo", m.LipTattoos.bEnable, false},
        {"slimmer face", f.SlenderFace.bEnable, false},   {"bigger eyes", e.EyeEnlarger.bEnable, false},
    };
    // Any nonzero switch counts as on; a failing row prints the effect's name.
    for (const auto& c : kEffects) EXPECT_EQ(c.enabled != 0, c.wanted) << c.effect;
    EXPECT_LE(s.Fundation.nIntensity, 30);  // light
}

// What the makeup engine takes of each kind.
struct KindShape {
    // Subfolder of featuremodel that holds this kind's .ini descriptions and their same-stem .jpg
    // thumbnails.
    const char* folder;
    // Exact pixel size that every template of this kind must load with.
    MInt32 width, height;
    // Inclusive range for u32PixelArrayFormat. By the rule in the test below, 0x33 is one colour
    // plane, and 0x11 to 0x14 give 1 to 4 grey planes through the low hex digit.
    MUInt32 minFormat, maxFormat;
    // Required number of key points in the loaded model.
    MInt32 anchors;
    bool pitchIsWidth;   // rows read at exactly the width
    bool coloursPerPlane;  // one recommended colour per mask plane
};

// Only blush and eyeshadow may have several planes, each with its own recommended colour.
// contactlens and liptattoos are colour images whose rows use BGRPitch, so their pitch is not
// checked against the width.
const KindShape kKinds[] = {
    {"blush", 128, 112, 0x11, 0x14, 3, true, true},
    {"eyeshadow", 104, 52, 0x11, 0x14, 2, true, true},
    {"glitter", 256, 184, 0x11, 0x11, 2, true, false},
    {"eyeline_upper", 232, 70, 0x11, 0x11, 3, true, false},
    {"eyeline_lower", 128, 30, 0x11, 0x11, 3, true, false},
    {"eyelash_upper", 256, 95, 0x11, 0x11, 3, true, false},
    {"eyelash_lower", 180, 60, 0x11, 0x11, 3, true, false},
    {"eyebrow", 144, 88, 0x11, 0x11, 3, true, false},
    {"iriscolor", 256, 256, 0x11, 0x11, 0, true, false},
    {"contactlens", 256, 256, 0x33, 0x33, 0, false, false},
    {"catchlight", 40, 58, 0x11, 0x11, 0, true, false},
    {"liptattoos", 160, 120, 0x33, 0x33, 6, false, false},
};

TEST(ShippedTemplates, EveryTemplateLoadsWithItsKindsFormatAndPitch) {
    int total = 0;
    for (const KindShape& kind : kKinds) {
        // Every kind folder must hold at least one description; a failing kind is named in the
        // message.
        const auto inis = filesIn(kResources / "featuremodel" / kind.folder, ".ini");
        EXPECT_GE(inis.size(), 1u) << kind.folder;
        for (const fs::path& ini : inis) {
            SCOPED_TRACE(ini.filename().string());
            ++total;
            AFM_MODEL model;
            COLOR_ARRAY colours;
            // LoadModelFromFile takes the path without its extension, so featuremodel/blush/x
            // stands for x.ini, and it returns 0 on success.
            const std::string base = fs::path(ini).replace_extension().string();
            ASSERT_EQ(LoadModelFromFile(nullptr, base.c_str(), &model, &colours), 0);
            const AFM_OFFSCREEN& im = model.image;
            EXPECT_EQ(im.i32Width, kind.width);
            EXPECT_EQ(im.i32Height, kind.height);
            EXPECT_GE(im.u32PixelArrayFormat, kind.minFormat);
            EXPECT_LE(im.u32PixelArrayFormat, kind.maxFormat);
            const bool colour = im.u32PixelArrayFormat == 0x33;
            // A colour image counts as one plane; a grey one takes its plane count from the low
            // hex digit, so 0x14 gives 4 planes and 0x11 gives 1.
            const MInt32 planes = colour ? 1 : MInt32(im.u32PixelArrayFormat & 0xF);
            for (MInt32 k = 0; k < planes; ++k) {
                EXPECT_EQ(im.pi32Pitch[k], colour ? BGRPitch(kind.width) : GrayPitch(kind.width));
                // For these kinds the pitch must also equal the width itself, so GrayPitch adds no
                // padding at their widths.
                if (kind.pitchIsWidth) {
                    EXPECT_EQ(im.pi32Pitch[k], kind.width);
                }
                // Planes lie back to back in one block, with plane k starting k × pitch × height
                // bytes after plane 0; for a 128 × 112 blush, plane 1 starts 14336 bytes in.
                EXPECT_EQ(im.ppu8Plane[k], im.ppu8Plane[0] + std::size_t(k) * std::size_t(im.pi32Pitch[0] * kind.height));
            }
            EXPECT_EQ(model.keyPoints.lPtNum, kind.anchors);
            if (kind.coloursPerPlane) {
                EXPECT_EQ(colours.lNum, planes);
            }
            // Nothing blank: each plane holds artwork.
            for (MInt32 k = 0; k < planes; ++k) {
                const MByte* p = im.ppu8Plane[k];
                // The scanned span includes any row padding, so n is pitch × height rather than
                // width × height.
                const std::size_t n = std::size_t(im.pi32Pitch[k]) * std::size_t(kind.height);
                // An equal minimum and maximum would mean the plane holds one constant value.
                EXPECT_NE(*std::min_element(p, p + n), *std::max_element(p, p + n));
            }
            EXPECT_TRUE(thumbnailDecodes(fs::path(ini).replace_extension(".jpg")));
            ReleaseModel(nullptr, &model);
        }
    }
    // At least 30 templates must exist across all twelve kinds.
    EXPECT_GE(total, 30);
    // The lens flag rests on the name: at least one lens carries its own pupil.
    bool actual = false;
    for (const auto& f : filesIn(kResources / "featuremodel" / "contactlens", ".ini")) {
        actual = actual || f.filename().string().find("actual") != std::string::npos;
    }
    EXPECT_TRUE(actual);
}

TEST(ShippedTemplates, ColourWellFilesListTheirColours) {
    for (const char* name : {"Fundation.ini", "Blush.ini", "eyeLiner.ini", "IRIS.ini", "eyeLash.ini", "eyeShadow.ini",
                             "EyeBrow.ini", "Lipstick.ini"}) {
        SCOPED_TRACE(name);
        const std::string path = (kResources / "featuremodel" / name).string();
        // A missing count reads as 0 and fails the at-least-four check. Keys run Color0_, Color1_
        // and so on, and each value must parse as a colour; the #000000 default applies only to a
        // missing key.
        const int n = GetPrivateProfileInt("RecommendColor", "nRecommendColor", 0, path.c_str());
        EXPECT_GE(n, 4);
        for (int i = 0; i < n; ++i) {
            char text[260];
            const std::string key = "Color" + std::to_string(i) + "_";
            ASSERT_EQ(GetPrivateProfileString("RecommendColor", key.c_str(), "#000000", text, sizeof text, path.c_str()), 1);
            EXPECT_TRUE(ParseColorText(text).has_value()) << text;
        }
    }
}

}  // namespace
