/*
 * Builds the shipped makeup styles as parameter blocks and writes each one as a text file and a
 * thumbnail. Each kStyles entry pairs a file stem and English name with a lambda that starts from
 * bare(), calls the setter helpers and sets any remaining fields directly. Because every lambda
 * builds its own block, no state passes between styles. WriteStyles runs each lambda, writes the
 * title and then the block into a freshly removed .txt, and renders faceWearing of the same look
 * as a JPEG at quality 92. Styles hands the same table and its entry count to other code.
 */
#include "styles.h"

#include "engine/face_params.h"
#include "engine/ini_helper.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace resgen {

namespace {

using Look = FaceBeautifulParams;

// The whole field is zeroed, then at most kTemplateNameSize − 1 characters are copied. The name
// always ends in a zero, longer names are cut, and the bytes after it are zero, so each written
// block comes out the same on every run.
void name(char* field, const char* text) {
    std::memset(field, 0, kTemplateNameSize);
    std::strncpy(field, text, kTemplateNameSize - 1);
}

// The array is reset, then the colours are appended in the given order, with lNum counting them;
// for example, blush_duo's two colours give lNum 2.
void colours(COLOR_ARRAY& a, std::initializer_list<std::uint32_t> list) {
    a = COLOR_ARRAY{};
    for (std::uint32_t c : list) a.pcrBGRs[a.lNum++] = c;
}

// Every style starts from a bare face: every effect off at a middle strength, the region switches
// on (the reader forces them anyway), no templates.
Look bare() {
    // Each style gets its own copy, so settings never leak from one style to the next.
    Look p = Look::NewBlock();
    auto& s = p.Organ.SkinRegion;
    auto& e = p.Organ.EyeRegion;
    auto& m = p.Organ.MouthRegion;
    auto& f = p.Organ.FaceRegion;
    s.bEnable = e.bEnable = m.bEnable = f.bEnable = 1;
    // Each strength listed here is set to 50. A style's helpers then overwrite only the strengths
    // of the effects it uses.
    for (MInt32* level : {&s.SkinWhiten.nIntensity, &s.Fundation.nIntensity, &s.SkinSoften.nIntensity,
                          &s.SkinColor.nIntensity, &s.AntiShine.nIntensity, &s.Blush.nIntensity, &e.EyeBrow.nIntensity,
                          &e.EyeBrow.nThicknessIntensity, &e.EyeBrighten.nIntensity, &e.IRIS.nIntensity,
                          &e.ContactLens.nIntensity, &e.CatchLight.nIntensity, &e.EyeLash.nIntensity,
                          &e.EyeLiner.nIntensity, &e.EyeShadow.nIntensity, &e.EyeShadow.nFlashIntensity,
                          &e.EyeEnlarger.nIntensity, &m.TeethWhiten.nIntensity, &m.Lipstick.nIntensity,
                          &m.Lipstick.nGlossIntensity, &m.LipTattoos.nIntensity, &m.Smile.nIntensity, &f.TZone.nIntensity,
                          &f.SlenderFace.nIntensity, &f.CheckUp.nIntensity}) {
        *level = 50;
    }
    m.Lipstick.bGlossEnable = e.EyeBrow.bThicknessEnable = e.EyeShadow.bFlashEnable = 1;
    e.EyeLash.bDown = e.EyeLiner.bDown = 1;
    // Colours a user sees in a well even while its effect is off.
    s.Fundation.cColor = 0x9CB8E0;
    e.EyeBrow.cColor = 0x2A3A4A;
    e.IRIS.cColor = 0xC08040;
    e.EyeLash.cColor = 0x000000;
    e.EyeLiner.cColor = 0x000000;
    m.Lipstick.cColor = 0x7890E8;
    return p;
}

// The everyday skin care most looks share.
void cleanSkin(Look& p, int soften, int whiten) {
    auto& s = p.Organ.SkinRegion;
    s.Depoush.bEnable = s.DeBlemish.bEnable = 1;
    // The brace assignment sets the switch and then the strength, in member order.
    s.SkinSoften = {1, soften};
    s.SkinWhiten = {1, whiten};
    s.AntiShine = {1, 40};
    p.Organ.MouthRegion.TeethWhiten = {1, 35};
    p.Organ.EyeRegion.EyeBrighten = {1, 30};
}

// Switch, strength and colour are set together, replacing the colour bare() gave the foundation.
void foundation(Look& p, int level, std::uint32_t colour) { p.Organ.SkinRegion.Fundation = {1, level, colour}; }

// The blush template is named by file; its colours are stored in the given order.
void blush(Look& p, const char* tpl, int level, std::initializer_list<std::uint32_t> c) {
    auto& b = p.Organ.SkinRegion.Blush;
    b.bEnable = 1;
    b.nIntensity = level;
    colours(b.cArray, c);
    name(b.strTemplate, tpl);
}

// Lipstick strength turns steeply: below 51 it is a tint of a tenth at most, which on real lips
// changes most pixels by less than a step of 3; the named styles' lips start at 55.
void lips(Look& p, int level, std::uint32_t colour, int gloss) {
    auto& l = p.Organ.MouthRegion.Lipstick;
    l.bEnable = 1;
    l.nIntensity = level;
    l.cColor = colour;
    l.nGlossIntensity = gloss;
}

// Thickness is stored apart from strength; the thumbnail widens the brow with it.
void brows(Look& p, const char* tpl, int level, std::uint32_t colour, int thickness) {
    auto& b = p.Organ.EyeRegion.EyeBrow;
    b.bEnable = 1;
    b.nIntensity = level;
    b.cColor = colour;
    b.nThicknessIntensity = thickness;
    name(b.strTemplate, tpl);
}

// Colours are stored in the given order, and the thumbnail paints the lid with the last one. For
// the smoky trio that is the third colour.
void shadow(Look& p, const char* tpl, int level, std::initializer_list<std::uint32_t> c, int glitter) {
    auto& s = p.Organ.EyeRegion.EyeShadow;
    s.bEnable = 1;
    s.nIntensity = level;
    colours(s.cArray, c);
    s.nFlashIntensity = glitter;
    name(s.strTemplate, tpl);
}

// Upper and lower lid templates are named separately; one strength and one colour serve both.
void liner(Look& p, const char* upper, const char* lower, int level, std::uint32_t colour) {
    auto& l = p.Organ.EyeRegion.EyeLiner;
    l.bEnable = 1;
    l.nIntensity = level;
    l.cColor = colour;
    name(l.strTemplate_Upper, upper);
    name(l.strTemplate_Lower, lower);
}

// Same layout as liner: one strength and colour, two templates.
void lashes(Look& p, const char* upper, const char* lower, int level, std::uint32_t colour) {
    auto& l = p.Organ.EyeRegion.EyeLash;
    l.bEnable = 1;
    l.nIntensity = level;
    l.cColor = colour;
    name(l.strTemplate_Upper, upper);
    name(l.strTemplate_Lower, lower);
}

// Each entry is a file stem, an English title and a builder. WriteStyles writes the styles in
// array order, and Styles returns the whole array.
const StyleDef kStyles[] = {
    {"Style_0000", "Natural Light", [] {
         Look p = bare();
         // The look every photo opens with, on every face: care only (softer, brighter skin,
         // brighter eyes, whiter teeth, a light foundation). Colour on brows, lashes, lids, lips
         // or cheeks belongs to the named styles a user picks.
         cleanSkin(p, 40, 25);
         // Same colour as bare()'s foundation, at strength 20; the thumbnail moves skin toward it
         // by 0.6 × 0.2 = 0.12.
         foundation(p, 20, 0x9CB8E0);
         return p;
     }},
    {"Style_0001", "Fresh Glow", [] {
         Look p = bare();
         cleanSkin(p, 45, 40);
         blush(p, "blush_soft_round.jpg", 40, {0x7A9AFF});
         lips(p, 55, 0x8080E0, 70);
         p.Organ.FaceRegion.TZone = {1, 35};
         // The brace switches the effect on at 40 and zeroes the rest, including the template
         // name, so the name is set after it.
         p.Organ.EyeRegion.CatchLight = {1, 40, {}};
         name(p.Organ.EyeRegion.CatchLight.strTemplate, "light_round.jpg");
         return p;
     }},
    {"Style_0002", "Soft Glam", [] {
         Look p = bare();
         cleanSkin(p, 50, 30);
         foundation(p, 35, 0x8AAAD8);
         blush(p, "blush_sculpt.jpg", 45, {0x7A70D4});
         shadow(p, "shadow_duo.jpg", 50, {0xA0B8D8, 0x50608A}, 20);
         liner(p, "liner_fine.jpg", "lower_fine.jpg", 45, 0x203A4A);
         lashes(p, "lash_volume.jpg", "lower_natural.jpg", 55, 0x000000);
         brows(p, "brow_soft.jpg", 40, 0x2A3A4A, 50);
         lips(p, 55, 0x6A70C0, 45);
         return p;
     }},
    {"Style_0003", "Evening", [] {
         Look p = bare();
         cleanSkin(p, 55, 30);
         foundation(p, 45, 0x7CA0D0);
         blush(p, "blush_duo.jpg", 50, {0x8A7CF4, 0x5A70C8});
         shadow(p, "shadow_smoky.jpg", 65, {0xA090B0, 0x604070, 0x281830}, 30);
         liner(p, "liner_bold.jpg", "lower_smudge.jpg", 65, 0x000000);
         lashes(p, "lash_volume.jpg", "lower_doll.jpg", 70, 0x000000);
         brows(p, "brow_bold.jpg", 50, 0x1A2430, 60);
         lips(p, 70, 0x402070, 30);
         return p;
     }},
    {"Style_0004", "Bold Lips", [] {
         Look p = bare();
         cleanSkin(p, 45, 30);
         foundation(p, 30, 0x9CB8E0);
         lips(p, 85, 0x2A20C0, 10);
         liner(p, "liner_wing.jpg", "lower_fine.jpg", 55, 0x000000);
         lashes(p, "lash_natural.jpg", "lower_natural.jpg", 40, 0x000000);
         brows(p, "brow_tapered.jpg", 35, 0x2A3A4A, 45);
         return p;
     }},
    {"Style_0005", "Smoky Eyes", [] {
         Look p = bare();
         cleanSkin(p, 45, 20);
         shadow(p, "shadow_smoky.jpg", 75, {0xA0A8B8, 0x665E6E, 0x28242A}, 10);
         liner(p, "liner_smudge.jpg", "lower_smudge.jpg", 70, 0x101010);
         lashes(p, "lash_volume.jpg", "lower_doll.jpg", 65, 0x000000);
         brows(p, "brow_bold.jpg", 45, 0x1A2430, 55);
         lips(p, 55, 0x7890C8, 20);
         return p;
     }},
    {"Style_0006", "Bright Eyes", [] {
         Look p = bare();
         cleanSkin(p, 40, 30);
         // These overwrite the value cleanSkin set just before; the order of the two calls
         // matters.
         p.Organ.EyeRegion.EyeBrighten = {1, 70};
         p.Organ.EyeRegion.EyeEnlarger = {1, 35};
         // The iris brace takes the colour before the strength: switch, colour 0x80A040, strength
         // 30, then a zeroed template name, which name() fills next.
         p.Organ.EyeRegion.IRIS = {1, 0x80A040, 30, {}};
         name(p.Organ.EyeRegion.IRIS.strTemplate, "iris_fibre.jpg");
         p.Organ.EyeRegion.CatchLight = {1, 60, {}};
         name(p.Organ.EyeRegion.CatchLight.strTemplate, "light_window.jpg");
         shadow(p, "shadow_classic.jpg", 30, {0xA0B8D8}, 40);
         lashes(p, "lash_flare.jpg", "lower_natural.jpg", 55, 0x000000);
         lips(p, 55, 0x8080E0, 40);
         return p;
     }},
    {"Style_0007", "Slim Face", [] {
         Look p = bare();
         cleanSkin(p, 40, 25);
         auto& f = p.Organ.FaceRegion;
         f.SlenderFace = {1, 60};
         f.CheckUp = {1, 40};
         f.TZone = {1, 45};
         p.Organ.MouthRegion.Smile = {1, 30};
         blush(p, "blush_sculpt.jpg", 35, {0x5A70C8});
         brows(p, "brow_natural.jpg", 30, 0x2A3A4A, 40);
         lips(p, 55, 0x6A70C0, 30);
         return p;
     }},
    {"Style_0008", "Ocean Eyes", [] {
         Look p = bare();
         cleanSkin(p, 40, 30);
         // Like the catch light, the lens is switched on by a brace, then gets its template name.
         p.Organ.EyeRegion.ContactLens = {1, 60, {}};
         name(p.Organ.EyeRegion.ContactLens.strTemplate, "lens_ocean_blue.jpg");
         shadow(p, "shadow_classic.jpg", 40, {0xC0A070}, 30);
         liner(p, "liner_fine.jpg", "lower_fine.jpg", 40, 0x4A2A1A);
         lashes(p, "lash_natural.jpg", "lower_natural.jpg", 45, 0x000000);
         lips(p, 55, 0x8890E0, 40);
         return p;
     }},
    {"Style_0009", "Playful Pastel", [] {
         Look p = bare();
         cleanSkin(p, 45, 35);
         blush(p, "blush_trio.jpg", 45, {0x9A8AF8, 0xC0A0F8, 0xE0D0FF});
         shadow(p, "shadow_duo.jpg", 45, {0xE0B8F0, 0xC080C0}, 45);
         // Lip tattoos need no lips() call; the thumbnail tints the mouth from the tattoo's
         // template name alone.
         p.Organ.MouthRegion.LipTattoos = {1, 55, {}};
         name(p.Organ.MouthRegion.LipTattoos.strTemplate, "tattoo_hearts.jpg");
         lashes(p, "lash_flare.jpg", "lower_doll.jpg", 45, 0x302018);
         p.Organ.EyeRegion.ContactLens = {1, 45, {}};
         name(p.Organ.EyeRegion.ContactLens.strTemplate, "lens_violet_actual.jpg");
         return p;
     }},
    {"Style_0010", "Bronzed", [] {
         Look p = bare();
         cleanSkin(p, 40, 10);
         foundation(p, 50, 0x5E80B0);
         blush(p, "blush_sculpt.jpg", 50, {0x3A68B0});
         shadow(p, "shadow_wing.jpg", 55, {0x306A9A}, 55);
         liner(p, "liner_wing.jpg", "lower_fine.jpg", 50, 0x1A2A3A);
         lashes(p, "lash_natural.jpg", "lower_natural.jpg", 50, 0x101418);
         brows(p, "brow_natural.jpg", 40, 0x2A3A4A, 50);
         lips(p, 55, 0x405A9A, 55);
         p.Organ.FaceRegion.TZone = {1, 40};
         return p;
     }},
    {"Style_0011", "Porcelain", [] {
         Look p = bare();
         cleanSkin(p, 65, 70);
         foundation(p, 40, 0xA8C8F0);
         p.Organ.SkinRegion.SkinColor = {1, 40};
         blush(p, "blush_soft_round.jpg", 30, {0x9098F8});
         brows(p, "brow_soft.jpg", 25, 0x4A5E78, 30);
         lips(p, 55, 0x8A90F0, 50);
         p.Organ.EyeRegion.IRIS = {1, 0x806040, 25, {}};
         name(p.Organ.EyeRegion.IRIS.strTemplate, "iris_ring.jpg");
         return p;
     }},
    {"Style_0012", "Party Sparkle", [] {
         Look p = bare();
         cleanSkin(p, 50, 30);
         foundation(p, 35, 0x8AAAD8);
         blush(p, "blush_duo.jpg", 45, {0x8A7CF4, 0x7060E0});
         shadow(p, "shadow_smoky.jpg", 60, {0xE0C0A0, 0xB07080, 0x603050}, 80);
         liner(p, "liner_wing.jpg", "lower_smudge.jpg", 60, 0x000000);
         lashes(p, "lash_flare.jpg", "lower_doll.jpg", 70, 0x000000);
         p.Organ.MouthRegion.LipTattoos = {1, 50, {}};
         name(p.Organ.MouthRegion.LipTattoos.strTemplate, "tattoo_sparkle.jpg");
         lips(p, 55, 0x5040C0, 60);
         return p;
     }},
    {"Style_0013", "Clean Skin", [] {
         Look p = bare();
         cleanSkin(p, 55, 35);
         // These come after cleanSkin and replace its teeth whitening 35 and anti-shine 40.
         p.Organ.MouthRegion.TeethWhiten = {1, 55};
         p.Organ.SkinRegion.AntiShine = {1, 60};
         return p;
     }},
    {"Style_0014", "Berry Ombre", [] {
         Look p = bare();
         cleanSkin(p, 45, 30);
         p.Organ.MouthRegion.LipTattoos = {1, 60, {}};
         name(p.Organ.MouthRegion.LipTattoos.strTemplate, "tattoo_ombre.jpg");
         shadow(p, "shadow_classic.jpg", 35, {0x704068}, 20);
         liner(p, "liner_fine.jpg", "lower_fine.jpg", 40, 0x203A4A);
         lashes(p, "lash_natural.jpg", "lower_natural.jpg", 40, 0x000000);
         p.Organ.EyeRegion.IRIS = {1, 0x3060A0, 30, {}};
         name(p.Organ.EyeRegion.IRIS.strTemplate, "iris_starburst.jpg");
         return p;
     }},
};

// ---- Thumbnails: a drawn face wearing the look.

Rgb toward(Rgb base, std::uint32_t colour, float amount) { return mix(base, rgbOf(colour), clamp01(amount)); }
// Maps a 0..100 strength to 0..1, clamping values outside; 50 gives 0.5.
float level(MInt32 v) { return clamp01(float(v) / 100.0f); }

// Paints a 128x128 face in layers, back to front: background, hair, face, cheeks, T-zone, then for
// each eye its shadow, white, iris, pupil, glint, liner or lashes and brow, then the mouth and
// gloss. Each later paint covers the earlier ones.
Picture faceWearing(const Look& p) {
    const auto& s = p.Organ.SkinRegion;
    const auto& e = p.Organ.EyeRegion;
    const auto& m = p.Organ.MouthRegion;
    const auto& f = p.Organ.FaceRegion;
    constexpr int W = 128, H = 128;
    Picture pic(W, H, {0.93f, 0.9f, 0.92f});
    Rgb skin = rgbOf(0x9AB4E0);
    if (s.Fundation.bEnable) skin = toward(skin, s.Fundation.cColor, 0.6f * level(s.Fundation.nIntensity));
    if (s.SkinWhiten.bEnable) skin = mix(skin, {1, 1, 1}, 0.25f * level(s.SkinWhiten.nIntensity));

    // SlenderFace 60 gives 1 − 0.12 × 0.6 = 0.928, narrowing the face's horizontal radius from 38
    // to about 35.3.
    const float slim = f.SlenderFace.bEnable ? 1 - 0.12f * level(f.SlenderFace.nIntensity) : 1.0f;
    Plane hair(W, H), face(W, H);
    softEllipse(hair, {64, 54}, 50, 52, 0, 0.9f, 1);
    softEllipse(face, {64, 68}, 38 * slim, 48, 0, 0.94f, 1);
    pic.paint(hair, rgbOf(0x203040));
    pic.paint(face, skin);

    if (s.Blush.bEnable && s.Blush.cArray.lNum > 0) {
        Plane cheeks(W, H);
        softEllipse(cheeks, {42, 80}, 12, 8, 0, 0, 1);
        softEllipse(cheeks, {86, 80}, 12, 8, 0, 0, 1);
        // Only the first blush colour is used. Its opacity is 0.4 + 0.5 × level, so 40 gives 0.6.
        pic.paint(cheeks, rgbOf(s.Blush.cArray.pcrBGRs[0]), 0.4f + 0.5f * level(s.Blush.nIntensity));
    }
    if (f.TZone.bEnable) {
        Plane nose(W, H);
        stroke(nose, {{64, 62}, {64, 84}}, {2.5f, 2.5f}, 4, 1);
        pic.paint(nose, {1, 1, 1}, 0.5f * level(f.TZone.nIntensity));
    }

    // EyeEnlarger 35 gives a scale of 1.0875, applied to the lid, white, iris, pupil and lid line.
    const float eyeScale = e.EyeEnlarger.bEnable ? 1 + 0.25f * level(e.EyeEnlarger.nIntensity) : 1.0f;
    for (int side = 0; side < 2; ++side) {
        const float cx = side == 0 ? 48.0f : 80.0f;
        const float dir = side == 0 ? -1.0f : 1.0f;  // outer corner direction
        if (e.EyeShadow.bEnable && e.EyeShadow.cArray.lNum > 0) {
            Plane lid(W, H);
            softEllipse(lid, {cx + dir * 2, 59}, 11 * eyeScale, 6, 0, 0.1f, 1);
            pic.paint(lid, rgbOf(e.EyeShadow.cArray.pcrBGRs[e.EyeShadow.cArray.lNum - 1]), 0.3f + 0.6f * level(e.EyeShadow.nIntensity));
        }
        Plane white(W, H), iris(W, H), pupil(W, H), line(W, H), brow(W, H);
        softEllipse(white, {cx, 63}, 8 * eyeScale, 3.6f * eyeScale, 0, 0.8f, 1);
        softEllipse(iris, {cx, 63}, 3.4f * eyeScale, 3.4f * eyeScale, 0, 0.7f, 1);
        softEllipse(pupil, {cx, 63}, 1.3f * eyeScale, 1.3f * eyeScale, 0, 0.6f, 1);
        // The iris and pupil are multiplied by the white's coverage, so they show only inside the
        // eye opening.
        for (std::size_t i = 0; i < iris.v.size(); ++i) {
            iris.v[i] *= white.v[i];
            pupil.v[i] *= white.v[i];
        }
        pic.paint(white, {0.97f, 0.97f, 0.97f});
        Rgb irisColour = rgbOf(0x204070);
        // The pull toward the iris colour is 0.8 × level + 0.2, so 30 gives 0.44.
        if (e.IRIS.bEnable) irisColour = toward(irisColour, e.IRIS.cColor, 0.8f * level(e.IRIS.nIntensity) + 0.2f);
        if (e.ContactLens.bEnable) {
            const std::string lens = e.ContactLens.strTemplate;
            // A contact lens replaces the iris colour entirely. The colour is picked by a word in
            // the template name: "lens_ocean_blue.jpg" matches "blue"; a name with none of the
            // three words gets the last colour.
            irisColour = rgbOf(lens.find("blue") != std::string::npos ? 0xCC7A3A
                               : lens.find("violet") != std::string::npos ? 0xB8508A
                               : lens.find("hazel") != std::string::npos ? 0x3A7A6A : 0x9A9088);
        }
        pic.paint(iris, irisColour);
        pic.paint(pupil, {0.05f, 0.05f, 0.05f});
        if (e.CatchLight.bEnable) pic.paint([&] {
            Plane glint(W, H);
            softEllipse(glint, {cx + 1.2f, 62}, 0.9f, 0.9f, 0, 0.5f, 1);
            return glint;
        }(), {1, 1, 1});
        if (e.EyeLiner.bEnable || e.EyeLash.bEnable) {
            // The liner sets the line width to 0.6 + level, so 65 gives 1.25. Lashes alone draw a
            // 0.6 line in the lash colour.
            const float r = e.EyeLiner.bEnable ? 0.6f + 1.0f * level(e.EyeLiner.nIntensity) : 0.6f;
            stroke(line, curveThrough({cx - dir * 8 * eyeScale, 63}, {cx, 59.2f - eyeScale}, {cx + dir * 9 * eyeScale, 62}, 20),
                   std::vector<float>(21, r), 1, 1);
            if (e.EyeLash.bEnable) {
                for (int k = 0; k < 5; ++k) {
                    // Five lashes are spaced 3.2 apart, from 6 toward the inner corner to 6.8
                    // toward the outer. Their tips rise by up to 2 more with lash strength.
                    const float x = cx - dir * 6 + dir * 3.2f * float(k);
                    stroke(line, {{x, 60}, {x + dir * 1.5f, 56.5f - level(e.EyeLash.nIntensity) * 2}}, {0.5f, 0.2f}, 1, 1);
                }
            }
            pic.paint(line, e.EyeLiner.bEnable ? rgbOf(e.EyeLiner.cColor) : rgbOf(e.EyeLash.cColor));
        }
        // Thickness 60 gives a width of 1 + 1.4 × 0.6 = 1.84. A brow that is off is still drawn,
        // 1.2 wide in a default colour.
        const float browWidth = e.EyeBrow.bEnable ? 1.0f + 1.4f * level(e.EyeBrow.nThicknessIntensity) : 1.2f;
        stroke(brow, curveThrough({cx - dir * 5, 53}, {cx + dir * 3, 50}, {cx + dir * 11, 53}, 16),
               std::vector<float>(17, browWidth), 1, 1);
        pic.paint(brow, e.EyeBrow.bEnable ? rgbOf(e.EyeBrow.cColor) : rgbOf(0x30404A), 0.85f);
    }

    // Smile strength raises the mouth corners by up to 3; 30 lifts them 0.9.
    const float smile = m.Smile.bEnable ? 3.0f * level(m.Smile.nIntensity) : 0.0f;
    Plane mouth(W, H);
    stroke(mouth, curveThrough({53, 95 - smile}, {64, 99}, {75, 95 - smile}, 20), std::vector<float>(21, 3.2f), 1.5f, 1);
    Rgb lip = rgbOf(0x7080C8);
    if (m.Lipstick.bEnable) lip = toward(lip, m.Lipstick.cColor, 0.3f + 0.7f * level(m.Lipstick.nIntensity));
    if (m.LipTattoos.bEnable) {
        const std::string t = m.LipTattoos.strTemplate;
        // The tattoo's template name picks the tint: one containing "sparkle" gets one colour, any
        // other the second; either moves the lip half way.
        lip = toward(lip, t.find("sparkle") != std::string::npos ? 0x60C0F0 : 0x5030C0, 0.5f);
    }
    pic.paint(mouth, lip);
    // The highlight needs lipstick on and gloss above 30; its opacity is 0.6 × level.
    if (m.Lipstick.bEnable && m.Lipstick.nGlossIntensity > 30) {
        Plane gloss(W, H);
        softEllipse(gloss, {66, 97}, 3, 1, 0, 0.2f, 1);
        pic.paint(gloss, {1, 1, 1}, 0.6f * level(m.Lipstick.nGlossIntensity));
    }
    return pic;
}

}  // namespace

// Returns the static table and sets `count` to its number of entries.
const StyleDef* Styles(std::size_t& count) {
    count = std::size(kStyles);
    return kStyles;
}

bool WriteStyles(const std::filesystem::path& folder) {
    // The folder is created if absent, with any missing parents.
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const StyleDef& s : kStyles) {
        const auto txt = folder / (std::string(s.file) + ".txt");
        std::filesystem::remove(txt);  // written fresh, so that the file holds this look only
        const FaceBeautifulParams look = s.make();
        // The title goes first, then the block through the same writer the application uses.
        if (WritePrivateProfileString("Style", "EnglishName", s.englishName, txt.c_str()) != 1 ||
            look.SaveToFile(txt.c_str()) != 1) {
            std::fprintf(stderr, "cannot write %s\n", txt.c_str());
            ok = false;
        }
        // `&& ok` comes last, so the thumbnail is written even after a failure. Every style is
        // attempted and any failure still reports false.
        ok = WritePictureJpeg(faceWearing(look), folder / (std::string(s.file) + ".jpg"), 92) && ok;
    }
    return ok;
}

}  // namespace resgen
