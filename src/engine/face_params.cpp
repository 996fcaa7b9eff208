/*
 * Reads and writes a face parameter block as a sectioned key-value style file, driven by the
 * single table kStyleKeys, which gives each key's section, kind, field accessor and missing
 * default. LoadFromFile walks the table through StyleReader, which turns missing or malformed
 * values into defaults and, when asked, into warning lines. SaveToFile walks the same table and
 * edits the existing file's text in memory, then stores it in one step. Because both directions
 * share the table, an entry added there is both read and written. NewBlock gives the zeroed block
 * that loading starts from.
 */
#include "engine/face_params.h"

#include "engine/app_paths.h"
#include "engine/color.h"
#include "engine/ini_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The kind chooses how a value is parsed and written: Bool as 0 or 1, Int as a decimal number,
// Color as colour text, Template as a fixed-size name, ColorArray as a count followed by numbered
// colours, and LipTemplate as a key that is written with a fixed name and never read.
enum class Kind { Bool, Int, Color, Template, ColorArray, LipTemplate };

// One key of a style file: where it lives in the block and what a missing key reads as.
struct StyleKey {
    // Section names may repeat across entries; each key is looked up within its own section.
    const char* section;
    const char* key;  // for ColorArray the count key; the colours follow as "Color_%d"
    Kind kind;
    // Returns the address of the field inside the block as void*, and each kind casts it to its
    // own type. It returns null only for the LipTemplate entry.
    void* (*field)(FaceBeautifulParams&);
    // For Bool only zero versus non-zero matters, so the missing value 50 of the bDown keys reads
    // as 1.
    MInt32 missing;  // Bool and Int only
};

// FIELD builds a capture-free lambda that converts to the entry's function pointer, with paths
// taken relative to p.Organ.
#define FIELD(expr) [](FaceBeautifulParams& p) -> void* { return &p.Organ.expr; }
// Only the LipTemplate entry uses NOFIELD; neither the reader nor the writer dereferences the
// pointer for that kind.
#define NOFIELD [](FaceBeautifulParams&) -> void* { return nullptr; }

// Every effect key, sections in the order the writer writes them and keys in the order within
// each section. The reader's order does not change its result.
const StyleKey kStyleKeys[] = {
    {"SkinRegion", "Enable", Kind::Bool, FIELD(SkinRegion.bEnable), 1},
    {"Depoush", "Enable", Kind::Bool, FIELD(SkinRegion.Depoush.bEnable), 1},
    {"DeBlemish", "Enable", Kind::Bool, FIELD(SkinRegion.DeBlemish.bEnable), 1},
    {"SkinWhiten", "Enable", Kind::Bool, FIELD(SkinRegion.SkinWhiten.bEnable), 1},
    {"SkinWhiten", "nIntensity", Kind::Int, FIELD(SkinRegion.SkinWhiten.nIntensity), 50},
    {"Fundation", "Enable", Kind::Bool, FIELD(SkinRegion.Fundation.bEnable), 1},
    {"Fundation", "nIntensity", Kind::Int, FIELD(SkinRegion.Fundation.nIntensity), 50},
    {"Fundation", "Color", Kind::Color, FIELD(SkinRegion.Fundation.cColor), 0},
    {"SkinSoften", "Enable", Kind::Bool, FIELD(SkinRegion.SkinSoften.bEnable), 1},
    {"SkinSoften", "nIntensity", Kind::Int, FIELD(SkinRegion.SkinSoften.nIntensity), 50},
    {"SkinColor", "Enable", Kind::Bool, FIELD(SkinRegion.SkinColor.bEnable), 1},
    {"SkinColor", "nIntensity", Kind::Int, FIELD(SkinRegion.SkinColor.nIntensity), 50},
    {"AntiShine", "Enable", Kind::Bool, FIELD(SkinRegion.AntiShine.bEnable), 1},
    {"AntiShine", "nIntensity", Kind::Int, FIELD(SkinRegion.AntiShine.nIntensity), 50},
    {"Blush", "Enable", Kind::Bool, FIELD(SkinRegion.Blush.bEnable), 1},
    {"Blush", "nIntensity", Kind::Int, FIELD(SkinRegion.Blush.nIntensity), 50},
    {"Blush", "ColorNum", Kind::ColorArray, FIELD(SkinRegion.Blush.cArray), 0},
    {"Blush", "Template", Kind::Template, FIELD(SkinRegion.Blush.strTemplate), 0},
    {"MouthRegion", "Enable", Kind::Bool, FIELD(MouthRegion.bEnable), 1},
    {"TeethWhiten", "Enable", Kind::Bool, FIELD(MouthRegion.TeethWhiten.bEnable), 1},
    {"TeethWhiten", "nIntensity", Kind::Int, FIELD(MouthRegion.TeethWhiten.nIntensity), 50},
    {"Lipstick", "Enable", Kind::Bool, FIELD(MouthRegion.Lipstick.bEnable), 1},
    {"Lipstick", "nIntensity", Kind::Int, FIELD(MouthRegion.Lipstick.nIntensity), 50},
    {"Lipstick", "Color", Kind::Color, FIELD(MouthRegion.Lipstick.cColor), 0},
    {"Lipstick", "GlossEnable", Kind::Bool, FIELD(MouthRegion.Lipstick.bGlossEnable), 1},
    {"Lipstick", "nGlossIntensity", Kind::Int, FIELD(MouthRegion.Lipstick.nGlossIntensity), 50},
    {"Lipstick", "Template", Kind::LipTemplate, NOFIELD, 0},
    {"LipTattoos", "Enable", Kind::Bool, FIELD(MouthRegion.LipTattoos.bEnable), 1},
    {"LipTattoos", "nIntensity", Kind::Int, FIELD(MouthRegion.LipTattoos.nIntensity), 50},
    {"LipTattoos", "Template", Kind::Template, FIELD(MouthRegion.LipTattoos.strTemplate), 0},
    {"Smile", "Enable", Kind::Bool, FIELD(MouthRegion.Smile.bEnable), 1},
    {"Smile", "nIntensity", Kind::Int, FIELD(MouthRegion.Smile.nIntensity), 50},
    {"EyeRegion", "Enable", Kind::Bool, FIELD(EyeRegion.bEnable), 1},
    {"EyeBrow", "Enable", Kind::Bool, FIELD(EyeRegion.EyeBrow.bEnable), 1},
    {"EyeBrow", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeBrow.nIntensity), 50},
    {"EyeBrow", "Color", Kind::Color, FIELD(EyeRegion.EyeBrow.cColor), 0},
    {"EyeBrow", "Template", Kind::Template, FIELD(EyeRegion.EyeBrow.strTemplate), 0},
    {"EyeBrow", "ThicknessEnable", Kind::Bool, FIELD(EyeRegion.EyeBrow.bThicknessEnable), 1},
    {"EyeBrow", "nThicknessIntensity", Kind::Int, FIELD(EyeRegion.EyeBrow.nThicknessIntensity), 50},
    {"EyeBrighten", "Enable", Kind::Bool, FIELD(EyeRegion.EyeBrighten.bEnable), 1},
    {"EyeBrighten", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeBrighten.nIntensity), 50},
    {"Iris", "Enable", Kind::Bool, FIELD(EyeRegion.IRIS.bEnable), 1},
    {"Iris", "nIntensity", Kind::Int, FIELD(EyeRegion.IRIS.nIntensity), 50},
    {"Iris", "Color", Kind::Color, FIELD(EyeRegion.IRIS.cColor), 0},
    {"Iris", "Template", Kind::Template, FIELD(EyeRegion.IRIS.strTemplate), 0},
    {"CatchLight", "Enable", Kind::Bool, FIELD(EyeRegion.CatchLight.bEnable), 1},
    {"CatchLight", "nIntensity", Kind::Int, FIELD(EyeRegion.CatchLight.nIntensity), 50},
    {"CatchLight", "Template", Kind::Template, FIELD(EyeRegion.CatchLight.strTemplate), 0},
    {"ContactLens", "Enable", Kind::Bool, FIELD(EyeRegion.ContactLens.bEnable), 1},
    {"ContactLens", "nIntensity", Kind::Int, FIELD(EyeRegion.ContactLens.nIntensity), 50},
    {"ContactLens", "Template", Kind::Template, FIELD(EyeRegion.ContactLens.strTemplate), 0},
    {"EyeLash", "Enable", Kind::Bool, FIELD(EyeRegion.EyeLash.bEnable), 1},
    {"EyeLash", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeLash.nIntensity), 50},
    {"EyeLash", "bDown", Kind::Bool, FIELD(EyeRegion.EyeLash.bDown), 50},
    {"EyeLash", "Color", Kind::Color, FIELD(EyeRegion.EyeLash.cColor), 0},
    {"EyeLash", "Template_Upper", Kind::Template, FIELD(EyeRegion.EyeLash.strTemplate_Upper), 0},
    {"EyeLash", "Template_Lower", Kind::Template, FIELD(EyeRegion.EyeLash.strTemplate_Lower), 0},
    {"EyeLiner", "Enable", Kind::Bool, FIELD(EyeRegion.EyeLiner.bEnable), 1},
    {"EyeLiner", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeLiner.nIntensity), 50},
    {"EyeLiner", "bDown", Kind::Bool, FIELD(EyeRegion.EyeLiner.bDown), 50},
    {"EyeLiner", "Color", Kind::Color, FIELD(EyeRegion.EyeLiner.cColor), 0},
    {"EyeLiner", "Template_Upper", Kind::Template, FIELD(EyeRegion.EyeLiner.strTemplate_Upper), 0},
    {"EyeLiner", "Template_Lower", Kind::Template, FIELD(EyeRegion.EyeLiner.strTemplate_Lower), 0},
    {"EyeShadow", "Enable", Kind::Bool, FIELD(EyeRegion.EyeShadow.bEnable), 1},
    {"EyeShadow", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeShadow.nIntensity), 50},
    {"EyeShadow", "ColorNum", Kind::ColorArray, FIELD(EyeRegion.EyeShadow.cArray), 0},
    {"EyeShadow", "FlashIntensity", Kind::Int, FIELD(EyeRegion.EyeShadow.nFlashIntensity), 50},
    {"EyeShadow", "FlashEnable", Kind::Bool, FIELD(EyeRegion.EyeShadow.bFlashEnable), 1},
    {"EyeShadow", "Template", Kind::Template, FIELD(EyeRegion.EyeShadow.strTemplate), 0},
    {"EyeEnlarger", "Enable", Kind::Bool, FIELD(EyeRegion.EyeEnlarger.bEnable), 1},
    {"EyeEnlarger", "nIntensity", Kind::Int, FIELD(EyeRegion.EyeEnlarger.nIntensity), 50},
    {"FaceRegion", "Enable", Kind::Bool, FIELD(FaceRegion.bEnable), 1},
    {"TZone", "Enable", Kind::Bool, FIELD(FaceRegion.TZone.bEnable), 1},
    {"TZone", "nIntensity", Kind::Int, FIELD(FaceRegion.TZone.nIntensity), 50},
    {"SlenderFace", "Enable", Kind::Bool, FIELD(FaceRegion.SlenderFace.bEnable), 1},
    {"SlenderFace", "nIntensity", Kind::Int, FIELD(FaceRegion.SlenderFace.nIntensity), 50},
    {"CheekUp", "Enable", Kind::Bool, FIELD(FaceRegion.CheckUp.bEnable), 1},
    {"CheekUp", "nIntensity", Kind::Int, FIELD(FaceRegion.CheckUp.nIntensity), 50},
};

#undef FIELD
#undef NOFIELD

// Every save writes this name under the Lipstick Template key, whatever the block holds.
constexpr const char* kLipTemplateName = "lip_default.jpg";

// For example, colorKey(2) gives "Color_2". The colour keys sit in the same section as their count
// key, so the Blush and EyeShadow arrays do not collide.
std::string colorKey(int i) { return "Color_" + std::to_string(i); }

// Reads the keys of one loaded file, noting every problem when asked.
class StyleReader {
public:
    // The reader only views the content, so the loaded text must outlive it. A null warnings
    // pointer drops every problem without a note.
    StyleReader(std::string_view content, std::vector<std::string>* warnings) : c_(content), warnings_(warnings) {}

    // A missing key yields the entry's missing value; a key that is present is never replaced by
    // that default.
    MInt32 integer(const char* section, const char* key, MInt32 missing) {
        const auto v = IniValue(c_, section, key);
        if (!v) {
            warn(section, key, "is missing");
            return missing;
        }
        bool clean = false;
        const MInt32 n = IniAtoi(*v, &clean);
        // A value that is not a clean number is noted, yet whatever IniAtoi produced is still
        // returned and stored.
        if (!clean) warn(section, key, "is not a whole number: \"" + std::string(*v) + "\"");
        return n;
    }

    // The key is a std::string because the colour array keys are built at run time by colorKey.
    MUInt32 color(const char* section, const std::string& key) {
        const auto v = IniValue(c_, section, key);
        if (!v) {
            warn(section, key, "is missing");
            return 0;
        }
        bool clean = false;
        const auto c = ParseColorText(*v, &clean);
        if (!c || !clean) warn(section, key, "is not a colour: \"" + std::string(*v) + "\"");
        // An unparsed colour reads as 0; a colour that parsed but was not clean keeps its parsed
        // value after the warning.
        return c.value_or(0);
    }

    // The field must hold kTemplateNameSize bytes. It is zeroed first, so a missing key leaves an
    // empty name and a shorter name is padded with NULs.
    void name(const char* section, const char* key, char* field) {
        std::memset(field, 0, kTemplateNameSize);
        const auto v = IniValue(c_, section, key);
        if (!v) {
            warn(section, key, "is missing");
            return;
        }
        if (v->size() >= kTemplateNameSize) warn(section, key, "is longer than 259 bytes and was cut");
        // At most kTemplateNameSize - 1 bytes are copied, so the last byte stays zero and the name
        // is always terminated. A value exactly that long fits without a warning.
        std::memcpy(field, v->data(), std::min(v->size(), kTemplateNameSize - 1));
    }

    void warn(std::string_view section, std::string_view key, const std::string& what) {
        // A note reads like "[Blush] Color_1 is missing".
        if (warnings_ != nullptr) warnings_->push_back(std::string("[").append(section).append("] ").append(key).append(" ").append(what));
    }

private:
    std::string_view c_;
    std::vector<std::string>* warnings_;
};

}  // namespace

FaceBeautifulParams FaceBeautifulParams::NewBlock() {
    FaceBeautifulParams p;
    // Every byte is zeroed, so each field not set below, including every effect switch and
    // intensity, starts at 0.
    std::memset(&p, 0, sizeof p);
    p.nParamType = 1;
    p.bEnable = 1;
    p.styleIndex = -1;
    return p;
}

MInt32 FaceBeautifulParams::LoadFromFile(const char* path, MInt32 index, std::vector<std::string>* warnings) {
    // A null path falls back to the default style file that GetFullFileName resolves.
    const std::filesystem::path file = path != nullptr ? std::filesystem::path(path)
                                                       : GetFullFileName("Style", "Style_0000.txt");
    const IniFileContent loaded = LoadIniContent(file);
    // A failed load is only noted; the reader still runs over the returned content, so every field
    // is still assigned.
    if (loaded.status != IniLoadStatus::Ok && warnings != nullptr) {
        warnings->push_back("cannot read the style file " + file.string() + "; every key takes its default");
    }
    StyleReader in(loaded.content, warnings);

    // The index is recorded even when the file cannot be read.
    styleIndex = index;
    // A missing Type key reads as 1, so a file without that key is still read for its effect keys.
    nParamType = in.integer("ParamType", "Type", 1);
    // With any other type no effect key is read, and the fields keep their earlier values, apart
    // from the forced switches below.
    if (nParamType == 1) {
        for (const StyleKey& k : kStyleKeys) {
            // For LipTemplate this returns null, which the LipTemplate case never touches.
            void* field = k.field(*this);
            switch (k.kind) {
            case Kind::Bool:
                *static_cast<ParamBool*>(field) = in.integer(k.section, k.key, k.missing) != 0 ? 1 : 0;
                break;
            case Kind::Int:
                *static_cast<MInt32*>(field) = in.integer(k.section, k.key, k.missing);
                break;
            case Kind::Color:
                *static_cast<MUInt32*>(field) = in.color(k.section, k.key);
                break;
            case Kind::Template:
                in.name(k.section, k.key, static_cast<char*>(field));
                break;
            case Kind::ColorArray: {
                auto& colors = *static_cast<COLOR_ARRAY*>(field);
                // A missing count reads as 0, which leaves the array empty.
                const MInt32 count = in.integer(k.section, k.key, 0);
                // The makeup engine copies that many colours into its four slots.
                colors.lNum = std::clamp(count, 0, kMaxColorCount);
                if (colors.lNum != count) in.warn(k.section, k.key, "is outside 0..4 and was clamped");
                // Only the first lNum colours are read; the remaining slots keep their earlier
                // values.
                for (int i = 0; i < colors.lNum; ++i) colors.pcrBGRs[i] = in.color(k.section, colorKey(i));
                break;
            }
            case Kind::LipTemplate:
                break;  // written only
            }
        }
    }
    // The region switches, and the switches whose strength rests on their intensity alone, are
    // not the user's to turn off through a style.
    Organ.SkinRegion.bEnable = 1;
    // These assignments come after the type check, so they hold for any type and any file content.
    // Their keys are still written on save.
    Organ.EyeRegion.bEnable = 1;
    Organ.MouthRegion.bEnable = 1;
    Organ.FaceRegion.bEnable = 1;
    Organ.MouthRegion.Lipstick.bGlossEnable = 1;
    Organ.EyeRegion.EyeBrow.bThicknessEnable = 1;
    Organ.EyeRegion.EyeLash.bDown = 1;
    Organ.EyeRegion.EyeLiner.bDown = 1;
    Organ.EyeRegion.EyeShadow.bFlashEnable = 1;
    // The result is always 1, even when the file could not be read; problems reach the caller only
    // through warnings.
    return 1;
}

MInt32 FaceBeautifulParams::SaveToFile(const char* path) const {
    // A null path fails with 0; unlike loading, there is no default file.
    if (path == nullptr) return 0;
    IniFileContent file = LoadIniContent(path);
    // A missing file starts from empty text. A file that could not be read, or was read only in
    // part, is left untouched and the save fails, so its other content is never lost.
    if (file.status == IniLoadStatus::Missing) file.content.clear();
    else if (file.status != IniLoadStatus::Ok || file.cut) return 0;

    // The same edits as one WritePrivateProfileString per key, applied in memory so that the
    // file is replaced once and never left half-written.
    std::string& c = file.content;
    // Each edit reports success, and the first failed edit stops the remaining ones.
    auto put = [&c](const char* section, const std::string& key, const std::string& value) {
        return EditIniContent(c, section, key, value);
    };
    bool ok = put("ParamType", "Type", std::to_string(nParamType));
    if (nParamType == 1) {
        // The accessors take a non-const block, but the writing cases below only read through the
        // pointers.
        FaceBeautifulParams& self = const_cast<FaceBeautifulParams&>(*this);  // fields are only read
        for (const StyleKey& k : kStyleKeys) {
            if (!ok) break;
            void* field = k.field(self);
            switch (k.kind) {
            case Kind::Bool:
                // Only the low bit is written, so a stored value of 3 writes 1.
                ok = put(k.section, k.key, std::to_string(*static_cast<const ParamBool*>(field) & 1));
                break;
            case Kind::Int:
                ok = put(k.section, k.key, std::to_string(*static_cast<const MInt32*>(field)));
                break;
            case Kind::Color:
                ok = put(k.section, k.key, TransColor2String(*static_cast<const MUInt32*>(field), true));
                break;
            case Kind::Template: {
                const char* name = static_cast<const char*>(field);
                // strnlen stops at kTemplateNameSize, so a name without a terminating NUL is still
                // cut at the field's end.
                ok = put(k.section, k.key, std::string(name, strnlen(name, kTemplateNameSize)));
                break;
            }
            case Kind::ColorArray: {
                const auto& colors = *static_cast<const COLOR_ARRAY*>(field);
                // The count is clamped on writing as well, so at most as many colours as the array
                // holds are written, and a negative count writes 0.
                const MInt32 count = std::clamp(colors.lNum, 0, kMaxColorCount);
                ok = put(k.section, k.key, std::to_string(count));
                // Colour keys beyond the written count are not removed, so an older file can keep
                // stale Color_ keys past the new count.
                for (int i = 0; ok && i < count; ++i) ok = put(k.section, colorKey(i), TransColor2String(colors.pcrBGRs[i], true));
                break;
            }
            case Kind::LipTemplate:
                ok = put(k.section, k.key, kLipTemplateName);
                break;
            }
        }
    }
    // The file is stored only when every edit succeeded, so a failed edit leaves the file on disk
    // unchanged.
    return ok && StoreIniContent(path, c) ? 1 : 0;
}
