// The render outputs pinned byte for byte: every effect alone, the default look, every effect at
// once and the point-adjust view, on the check-set portraits and on the render benchmark's
// 12-megapixel photo, plus a rebuild of a four-face photo and the facade's own frame 1. The
// faces get their labelled points and a box around them, not what a load finds, so a change to
// the detector or the point tables does not move these entries; the load's points are pinned on
// their own.
//
// A speed change to one engine shows here as exactly the entries of that engine. A change that
// is meant to alter an output re-pins its entries: the failure message prints each new line.
#include "canvas/pp_bitmap_image.h"
#include "engine/convert.h"
#include "engine/facade/effect_engine.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/geometry.h"
#include "engine/image_data.h"
#include "facade_fixtures.h"
#include "platform/log.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace facade_test;

// One 64-bit FNV-1a pass: each byte is xored in, then the sum is multiplied by the FNV prime. The
// start value is taken as a parameter, so calls can be chained. Fnv(Fnv(kFnvStart, a, n), b, m)
// hashes a and b as one byte stream.
std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const MByte*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

// The effect switches, one per stage.
struct Effect {
    const char* name;
    // Returns a reference into the given organ block, so the same Effect can switch its flag on
    // any look's copy.
    std::function<ParamBool&(_TagOrgan&)> flag;
};

// Wraps a member path in a lambda that returns that member by reference. An entry then names its
// flag once and can both read and assign it.
#define ORGAN_FLAG(path) [](_TagOrgan& o) -> ParamBool& { return o.path; }
// Built once and never changed. The order here is the order in which each subject's single-effect
// renders run. LookOf also relies on the address of each element staying the same.
const std::vector<Effect>& Effects() {
    static const std::vector<Effect> effects = {
        {"deblemish", ORGAN_FLAG(SkinRegion.DeBlemish.bEnable)},
        {"depouch", ORGAN_FLAG(SkinRegion.Depoush.bEnable)},
        {"soften", ORGAN_FLAG(SkinRegion.SkinSoften.bEnable)},
        {"tone", ORGAN_FLAG(SkinRegion.SkinWhiten.bEnable)},
        {"foundation", ORGAN_FLAG(SkinRegion.Fundation.bEnable)},
        {"antishine", ORGAN_FLAG(SkinRegion.AntiShine.bEnable)},
        {"blush", ORGAN_FLAG(SkinRegion.Blush.bEnable)},
        {"eye-enlarger", ORGAN_FLAG(EyeRegion.EyeEnlarger.bEnable)},
        {"eye-brighten", ORGAN_FLAG(EyeRegion.EyeBrighten.bEnable)},
        {"eyebrow", ORGAN_FLAG(EyeRegion.EyeBrow.bEnable)},
        {"eye-shadow", ORGAN_FLAG(EyeRegion.EyeShadow.bEnable)},
        {"iris", ORGAN_FLAG(EyeRegion.IRIS.bEnable)},
        {"eyeliner", ORGAN_FLAG(EyeRegion.EyeLiner.bEnable)},
        {"eyelash", ORGAN_FLAG(EyeRegion.EyeLash.bEnable)},
        {"contact-lens", ORGAN_FLAG(EyeRegion.ContactLens.bEnable)},
        {"catch-light", ORGAN_FLAG(EyeRegion.CatchLight.bEnable)},
        {"teeth", ORGAN_FLAG(MouthRegion.TeethWhiten.bEnable)},
        {"lipstick", ORGAN_FLAG(MouthRegion.Lipstick.bEnable)},
        {"lip-tattoo", ORGAN_FLAG(MouthRegion.LipTattoos.bEnable)},
        {"mouth-corners", ORGAN_FLAG(MouthRegion.Smile.bEnable)},
        {"nose-highlight", ORGAN_FLAG(FaceRegion.TZone.bEnable)},
        {"slimmer-face", ORGAN_FLAG(FaceRegion.SlenderFace.bEnable)},
        {"lifted-cheeks", ORGAN_FLAG(FaceRegion.CheckUp.bEnable)},
    };
    // Twenty-three effects. Together with default, full and full-adjust they give 26 pinned
    // entries per subject.
    return effects;
}
#undef ORGAN_FLAG

// The four region switches sit above the effect flags. Setting them all to on leaves each effect's
// own flag to decide whether it runs.
void SetRegions(_TagOrgan& o, ParamBool on) {
    o.SkinRegion.bEnable = o.EyeRegion.bEnable = o.MouthRegion.bEnable = o.FaceRegion.bEnable = on;
}

FaceBeautifulParams DefaultLook() {
    // Each call builds a fresh block, so a look changed by one render never leaks into the next.
    FaceBeautifulParams b = FaceBeautifulParams::NewBlock();
    b.LoadFromFile(nullptr, -1);
    return b;
}

// The default look's levels, colours and templates with only `only` switched on (every effect
// with none).
FaceBeautifulParams LookOf(const Effect* only) {
    // Compares by address, so only must point into the vector from Effects(), not at a copy. With
    // only set to the "soften" entry, soften is 1 and the other 22 flags are 0. A null only sets
    // all 23 to 1.
    FaceBeautifulParams b = DefaultLook();
    SetRegions(b.Organ, 1);
    for (const Effect& e : Effects()) e.flag(b.Organ) = only == nullptr || &e == only ? 1 : 0;
    return b;
}

// One photo to render on: its YUYV form and its labelled faces.
struct Subject {
    // Key prefix for the pinned table, such as "bench-12mp".
    std::string name;
    MInt32 width = 0, height = 0;
    // The photo's decoded pixels in YUYV, copied once. Each render works on its own copy.
    std::vector<MByte> yuyv;
    // rects, outlines, dirs and rolls are parallel: entry i of each describes the same face, in
    // the order the labels file lists them.
    std::vector<MRECT> rects;
    std::vector<faceFeaturePoints> outlines;
    std::vector<MInt32> dirs, rolls;

    // Wraps the subject's size and face vectors in a RenderFaces in the order the engine expects
    // them.
    RenderFaces faces() const { return RenderFaces{width, height, rects, dirs, rolls, outlines}; }
};

// Reads the labels file again on every call. An empty result records a failure together with the
// reader's error, but is still returned, so the callers then find no faces.
std::vector<lumelle::test::LabelledFace> Labels() {
    std::string error;
    auto labels = lumelle::test::readPoints95(facesDir() + "/points95.txt", &error);
    EXPECT_FALSE(labels.empty()) << error;
    return labels;
}

// Decodes `path` through the photo buffers and gives every labelled face of `file` its points
// (scaled by `scale`), the box around them, upright.
Subject MakeSubject(const std::string& name, const std::string& path, const std::string& file, MInt32 scale) {
    // On a failed load the subject keeps width 0 and no pixels or faces. The failure is recorded,
    // and later renders still run on this empty subject.
    Subject s;
    s.name = name;
    ImageData data;
    RgbaImage photo;
    if (!data.loadImageRgba(path, photo)) {
        ADD_FAILURE() << "cannot load " << path;
        return s;
    }
    s.width = MInt32(data.width()), s.height = MInt32(data.height());
    // Copies exactly YuyvSize(width, height) bytes from the decoder's YUYV buffer, so the decoder
    // must already hold that much.
    s.yuyv.assign(data.yuyvData(), data.yuyvData() + YuyvSize(s.width, s.height));
    for (const auto& f : Labels()) {
        // Only labels whose file field matches are used. For the enlarged photo, the labels of the
        // photo it was enlarged from are reused.
        if (f.file != file) continue;
        std::array<MPOINT, 95> p{};
        // Scales the labelled points to the enlarged photo. With scale 8, a label at (100,50)
        // becomes (800,400), which lands inside the 8x8 block that the pixel at (100,50) became.
        for (int k = 0; k < 95; ++k) p[k] = {MInt32(f.points[k].x * scale), MInt32(f.points[k].y * scale)};
        faceFeaturePoints outline;
        outline.setAllPoint(p);
        outline.setBNeedUpdate(false);
        s.outlines.push_back(outline);
        MRECT box{};
        // The box bounds all 95 points. It stands in for a detector's face box, so that the
        // detector cannot change what is rendered.
        GetOutRectOfPoint(&box, p.data(), 95);
        s.rects.push_back(box);
        // Every face gets direction 1 and roll 0, the upright pose.
        s.dirs.push_back(1);
        s.rolls.push_back(0);
    }
    // A subject without faces is recorded as a failure here, but its renders still run and produce
    // entries.
    EXPECT_FALSE(s.outlines.empty()) << name;
    return s;
}

// The render benchmark's photo: grace_hopper.jpg blown up 8 times (3200 x 3752) as a JPEG.
std::string BenchPhoto(const std::filesystem::path& dir) {
    const RgbaImage small = decodePhoto(facesDir() + "/grace_hopper.jpg");
    // Nearest-neighbour enlargement: x / k and y / k pick the source pixel, so each source pixel
    // becomes an 8x8 block of 3-byte pixels.
    constexpr MInt32 k = 8;
    fixtures::Pixels big(small.width * k, small.height * k, 3);
    for (MInt32 y = 0; y < big.height; ++y)
        for (MInt32 x = 0; x < big.width; ++x) std::memcpy(big.at(x, y), small.pixel(x / k, y / k), 3);
    // Always writes portrait.jpg in the given directory, so a second call overwrites the file from
    // the first.
    const auto path = dir / "portrait.jpg";
    const auto bytes = fixtures::EncodeJpeg(big);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

// Compares what was rendered against the table; every difference and every entry missing on
// either side fails, with the line to paste for each new value.
void ExpectPinned(const std::map<std::string, std::uint64_t>& got, const std::map<std::string, std::uint64_t>& pinned) {
    // Collects one line per key that is new or has changed, formatted as a table entry ready to
    // paste. A line "missing: key" is added for each pinned key that was not rendered. Any line
    // fails the test.
    std::string lines;
    for (const auto& [key, h] : got) {
        const auto it = pinned.find(key);
        if (it != pinned.end() && it->second == h) continue;
        char line[160];
        // Prints the hash as 16 upper-case hex digits, the same form the tables use, so a printed
        // line can replace the old entry as it stands.
        std::snprintf(line, sizeof line, "        {\"%s\", 0x%016" PRIX64 "ull},\n", key.c_str(), h);
        lines += line;
    }
    for (const auto& [key, h] : pinned)
        if (!got.contains(key)) lines += "        missing: " + key + "\n";
    EXPECT_TRUE(lines.empty()) << "entries that differ from the table:\n" << lines;
}

// The fixture supplies dir_, the directory where the enlarged photo is written.
class RenderPinTest : public FacadeDirTest {};

// Each file name is also the subject's key prefix and the file field its labels are matched on.
const char* const kCheckSet[] = {"grace_hopper.jpg", "charles_barkla.jpg", "dmitri_mendeleev.jpg", "henry_moseley.jpg",
                                 "marie_curie.jpg", "astronaut.jpg", "mona_lisa.jpg"};

TEST_F(RenderPinTest, EffectEngineOutputsArePinned) {
    std::vector<Subject> subjects;
    for (const char* file : kCheckSet) subjects.push_back(MakeSubject(file, facesDir() + "/" + file, file, 1));
    // The enlarged photo reuses the labels of the photo it was enlarged from, multiplied by the
    // same factor of 8.
    subjects.push_back(MakeSubject("bench-12mp", BenchPhoto(dir_), "grace_hopper.jpg", 8));

    std::map<std::string, std::uint64_t> got;
    ScopedLogCapture quiet;
    // A fresh engine for each render, so no engine state carries from one render to the next. Only
    // index 0 gets the look. The subject's pixels are copied, so each render starts from the
    // decoded photo. The result flag is hashed ahead of the pixels, so a failing call that leaves
    // the pixels alone still gives a different entry.
    const auto render = [&](const Subject& s, const std::string& what, const FaceBeautifulParams& look,
                            signed char adjust) {
        FaceBeautifulEngine engine;
        engine.initEngine(MInt32(s.outlines.size()));
        engine.setFaceBeautifulParamAtIndex(0, look);
        std::vector<MByte> out = s.yuyv;
        // The last argument is 0 for ordinary renders and 1 for full-adjust.
        const bool ok = engine.doFaceBeautifulByYurv(out.data(), s.faces(), 0, adjust);
        got[s.name + "/" + what] = Fnv(Fnv(kFnvStart, &ok, 1), out.data(), out.size());
    };
    for (const Subject& s : subjects) {
        SCOPED_TRACE(s.name);
        // The single-effect renders run first, in Effects() order, followed by the three whole
        // looks.
        for (const Effect& e : Effects()) render(s, e.name, LookOf(&e), 0);
        render(s, "default", DefaultLook(), 0);
        render(s, "full", LookOf(nullptr), 0);
        render(s, "full-adjust", LookOf(nullptr), 1);
    }

    // Every face but the first drawn into one working image, one after another.
    const Subject four = MakeSubject("ireland", facesDir() + "/unseen/ireland.jpg", "unseen/ireland.jpg", 1);
    // ASSERT ends the test here, so without exactly four labelled faces no table is compared at
    // all.
    ASSERT_EQ(four.outlines.size(), 4u);
    for (const auto& [what, look] : {std::pair{"rebuild-default", DefaultLook()}, std::pair{"rebuild-full", LookOf(nullptr)}}) {
        FaceBeautifulEngine engine;
        engine.initEngine(4);
        // Every one of the four faces is given the same look.
        for (MInt32 i = 0; i < 4; ++i) engine.setFaceBeautifulParamAtIndex(i, look);
        std::vector<MByte> out = four.yuyv;
        // The outcome is hashed in the same way as the ordinary renders: the result flag first,
        // then the pixels.
        const bool ok = engine.ReBuildOffscreenWithOtherFaces(out.data(), four.faces(), 0);
        got[four.name + "/" + what] = Fnv(Fnv(kFnvStart, &ok, 1), out.data(), out.size());
    }

    // Equal values mean equal result flags and equal bytes. On every subject, full matches
    // default, and both rebuild looks match each other. Some single effects match too, such as
    // deblemish and teeth on several portraits.
    const std::map<std::string, std::uint64_t> pinned = {
        {"astronaut.jpg/antishine", 0x3BEB4081654D4297ull},
        {"astronaut.jpg/blush", 0xA42D588F861FCF71ull},
        {"astronaut.jpg/catch-light", 0xB3153EDF45348BE9ull},
        {"astronaut.jpg/contact-lens", 0xAFB78A33DE261E85ull},
        {"astronaut.jpg/deblemish", 0xB3153EDF45348BE9ull},
        {"astronaut.jpg/default", 0x2F6A2FCEDB74ACB6ull},
        {"astronaut.jpg/depouch", 0xF8FD8AD2B0357D3Cull},
        {"astronaut.jpg/eye-brighten", 0xB3153EDF45348BE9ull},
        {"astronaut.jpg/eye-enlarger", 0x56D232A00E73C4AFull},
        {"astronaut.jpg/eye-shadow", 0x4E48B9F3CD2BCF88ull},
        {"astronaut.jpg/eyebrow", 0xE8676E1C6E41B02Cull},
        {"astronaut.jpg/eyelash", 0x286A46123CB4E0B8ull},
        {"astronaut.jpg/eyeliner", 0x2A6CE9337071CC5Dull},
        {"astronaut.jpg/foundation", 0x0E4E1BE6F93B273Aull},
        {"astronaut.jpg/full", 0x2F6A2FCEDB74ACB6ull},
        {"astronaut.jpg/full-adjust", 0x11B4A78CFF529044ull},
        {"astronaut.jpg/iris", 0x914FB20BA648FA30ull},
        {"astronaut.jpg/lifted-cheeks", 0xEC89B6F35FA22DDCull},
        {"astronaut.jpg/lip-tattoo", 0x534A515B297505EFull},
        {"astronaut.jpg/lipstick", 0xFA39B5623A0059B7ull},
        {"astronaut.jpg/mouth-corners", 0x8481AA2D09DFCABCull},
        {"astronaut.jpg/nose-highlight", 0x10302A8ED417673Aull},
        {"astronaut.jpg/slimmer-face", 0xCA35F0B4C9B72DBCull},
        {"astronaut.jpg/soften", 0xDC00F86ACB43AAF1ull},
        {"astronaut.jpg/teeth", 0xB3153EDF45348BE9ull},
        {"astronaut.jpg/tone", 0x888AAD2A396FFEDCull},
        {"bench-12mp/antishine", 0xF5B33EA4AF2AC19Full},
        {"bench-12mp/blush", 0x4EBBE837D80F9FA9ull},
        {"bench-12mp/catch-light", 0x9B54831414D795A8ull},
        {"bench-12mp/contact-lens", 0x49FB0286C4BDFBF0ull},
        {"bench-12mp/deblemish", 0x98EF267DBD4B280Bull},
        {"bench-12mp/default", 0x66D3E880E1DEC4D3ull},
        {"bench-12mp/depouch", 0x8194F6335A193DF0ull},
        {"bench-12mp/eye-brighten", 0x0C6B52D290E75F7Dull},
        {"bench-12mp/eye-enlarger", 0x74DB0EC9FE7CDDA7ull},
        {"bench-12mp/eye-shadow", 0xB0A9DA7BDF46CCA6ull},
        {"bench-12mp/eyebrow", 0xBACB61FD16F24646ull},
        {"bench-12mp/eyelash", 0x0E6BCF854DA9EBF8ull},
        {"bench-12mp/eyeliner", 0x889D74C912C9F89Aull},
        {"bench-12mp/foundation", 0x7CC53F5957218692ull},
        {"bench-12mp/full", 0x66D3E880E1DEC4D3ull},
        {"bench-12mp/full-adjust", 0x1A21038ED10E7B55ull},
        {"bench-12mp/iris", 0x878C6949FD0818EEull},
        {"bench-12mp/lifted-cheeks", 0xAC1EF58B0E519C4Dull},
        {"bench-12mp/lip-tattoo", 0x33B694FC76B9470Aull},
        {"bench-12mp/lipstick", 0x9D840AC865D6D7A0ull},
        {"bench-12mp/mouth-corners", 0x25A4D662749B5EF8ull},
        {"bench-12mp/nose-highlight", 0xF7D4DABF78068592ull},
        {"bench-12mp/slimmer-face", 0xFF7FBBC42595F5BBull},
        {"bench-12mp/soften", 0x00D4EC19F30637EAull},
        {"bench-12mp/teeth", 0x9B54831414D795A8ull},
        {"bench-12mp/tone", 0x8B1A176BDC1A0DEDull},
        {"charles_barkla.jpg/antishine", 0x4EC5996CB0B20B36ull},
        {"charles_barkla.jpg/blush", 0x0B732A7B32E4A2CAull},
        {"charles_barkla.jpg/catch-light", 0xD9EF05D58B7D1C9Dull},
        {"charles_barkla.jpg/contact-lens", 0xF7159BC5EB8F4585ull},
        {"charles_barkla.jpg/deblemish", 0xB79B5725253C2028ull},
        {"charles_barkla.jpg/default", 0x368E8BBD358C38ABull},
        {"charles_barkla.jpg/depouch", 0x8C7220D3DE1DDBE1ull},
        {"charles_barkla.jpg/eye-brighten", 0x6864602D691EAABEull},
        {"charles_barkla.jpg/eye-enlarger", 0xDE57C9FD47E6C67Full},
        {"charles_barkla.jpg/eye-shadow", 0x6E3F78E3A9C25FA1ull},
        {"charles_barkla.jpg/eyebrow", 0xFE72ADFE720BD654ull},
        {"charles_barkla.jpg/eyelash", 0xE42604CECAB16D6Full},
        {"charles_barkla.jpg/eyeliner", 0xAE59224F4DA6910Cull},
        {"charles_barkla.jpg/foundation", 0xD9EF05D58B7D1C9Dull},
        {"charles_barkla.jpg/full", 0x368E8BBD358C38ABull},
        {"charles_barkla.jpg/full-adjust", 0x8ED8EF26DFC7B6E8ull},
        {"charles_barkla.jpg/iris", 0x3CEF8754747A2766ull},
        {"charles_barkla.jpg/lifted-cheeks", 0xFF66D16D0FB7921Aull},
        {"charles_barkla.jpg/lip-tattoo", 0xB2276A22E7AA4BF2ull},
        {"charles_barkla.jpg/lipstick", 0xD627FDAC7492683Cull},
        {"charles_barkla.jpg/mouth-corners", 0x78928444EB4C7FC1ull},
        {"charles_barkla.jpg/nose-highlight", 0x4AD07E1E0F2D94B4ull},
        {"charles_barkla.jpg/slimmer-face", 0x0DE21C38040F0415ull},
        {"charles_barkla.jpg/soften", 0x560D59B42762086Bull},
        {"charles_barkla.jpg/teeth", 0xD9EF05D58B7D1C9Dull},
        {"charles_barkla.jpg/tone", 0xBAA5EC2A42B5FEF9ull},
        {"dmitri_mendeleev.jpg/antishine", 0xED01A17D834FA7FCull},
        {"dmitri_mendeleev.jpg/blush", 0x74241B298E46321Cull},
        {"dmitri_mendeleev.jpg/catch-light", 0x674DF4FED10E4831ull},
        {"dmitri_mendeleev.jpg/contact-lens", 0x9C0BEB321256CE0Bull},
        {"dmitri_mendeleev.jpg/deblemish", 0x674DF4FED10E4831ull},
        {"dmitri_mendeleev.jpg/default", 0xAC679A19FCF24EA2ull},
        {"dmitri_mendeleev.jpg/depouch", 0xE0EDF3FD50F3969Bull},
        {"dmitri_mendeleev.jpg/eye-brighten", 0x674DF4FED10E4831ull},
        {"dmitri_mendeleev.jpg/eye-enlarger", 0x49542497A831B056ull},
        {"dmitri_mendeleev.jpg/eye-shadow", 0xAAB852E3B3A8F578ull},
        {"dmitri_mendeleev.jpg/eyebrow", 0x05BECE3DD384F64Bull},
        {"dmitri_mendeleev.jpg/eyelash", 0xC74AE7AE12CAC2BBull},
        {"dmitri_mendeleev.jpg/eyeliner", 0xBB536864CA12EC57ull},
        {"dmitri_mendeleev.jpg/foundation", 0x674DF4FED10E4831ull},
        {"dmitri_mendeleev.jpg/full", 0xAC679A19FCF24EA2ull},
        {"dmitri_mendeleev.jpg/full-adjust", 0xADDC00DD11429D0Aull},
        {"dmitri_mendeleev.jpg/iris", 0xC5DDAF37257FA248ull},
        {"dmitri_mendeleev.jpg/lifted-cheeks", 0xEBEB7811BA5A5B3Full},
        {"dmitri_mendeleev.jpg/lip-tattoo", 0x4E8E0E3AD45ABE64ull},
        {"dmitri_mendeleev.jpg/lipstick", 0xAF7DF3A3D26B8FD3ull},
        {"dmitri_mendeleev.jpg/mouth-corners", 0xA47B202F3CC69ABAull},
        {"dmitri_mendeleev.jpg/nose-highlight", 0x478061C2112E678Bull},
        {"dmitri_mendeleev.jpg/slimmer-face", 0x0A05FAC5B050D91Cull},
        {"dmitri_mendeleev.jpg/soften", 0xEEF15CFFEC9CFFE7ull},
        {"dmitri_mendeleev.jpg/teeth", 0x674DF4FED10E4831ull},
        {"dmitri_mendeleev.jpg/tone", 0x147D971652271357ull},
        {"grace_hopper.jpg/antishine", 0xB4DBE41731C22704ull},
        {"grace_hopper.jpg/blush", 0x477C4B70A3DE3DDCull},
        {"grace_hopper.jpg/catch-light", 0xF715B39EBBEDDC4Eull},
        {"grace_hopper.jpg/contact-lens", 0x49F341E1F506D7FCull},
        {"grace_hopper.jpg/deblemish", 0xF715B39EBBEDDC4Eull},
        {"grace_hopper.jpg/default", 0x9F89B3BAC9082735ull},
        {"grace_hopper.jpg/depouch", 0xFD9330D6C2F377C8ull},
        {"grace_hopper.jpg/eye-brighten", 0xFB34309CB919AAA7ull},
        {"grace_hopper.jpg/eye-enlarger", 0x82C130C2DFF9286Cull},
        {"grace_hopper.jpg/eye-shadow", 0x9903EB05F675DCD7ull},
        {"grace_hopper.jpg/eyebrow", 0x0C5F7DBAC8C4F3D5ull},
        {"grace_hopper.jpg/eyelash", 0x3A8401D9253054B3ull},
        {"grace_hopper.jpg/eyeliner", 0x8D3EDC3902EE4511ull},
        {"grace_hopper.jpg/foundation", 0x2DCF43E1E3FC55CEull},
        {"grace_hopper.jpg/full", 0x9F89B3BAC9082735ull},
        {"grace_hopper.jpg/full-adjust", 0x914E6EB86C3B1498ull},
        {"grace_hopper.jpg/iris", 0xD05010BABAD44544ull},
        {"grace_hopper.jpg/lifted-cheeks", 0xB08BFED03ADB7228ull},
        {"grace_hopper.jpg/lip-tattoo", 0x4E0F3E00DA0327CAull},
        {"grace_hopper.jpg/lipstick", 0xBA4050748FCA3A08ull},
        {"grace_hopper.jpg/mouth-corners", 0x64C4CC6FBCBC965Full},
        {"grace_hopper.jpg/nose-highlight", 0x9491E87738D37583ull},
        {"grace_hopper.jpg/slimmer-face", 0x14CE86CD238D516Dull},
        {"grace_hopper.jpg/soften", 0x7CBFE184AB52B16Full},
        {"grace_hopper.jpg/teeth", 0xF715B39EBBEDDC4Eull},
        {"grace_hopper.jpg/tone", 0x77BEE4D03A8C151Full},
        {"henry_moseley.jpg/antishine", 0xD70BF055FF2FC84Dull},
        {"henry_moseley.jpg/blush", 0x6BD831E4CB6391CAull},
        {"henry_moseley.jpg/catch-light", 0x2A2282B929BC2C96ull},
        {"henry_moseley.jpg/contact-lens", 0xFBFCA210380DB1EBull},
        {"henry_moseley.jpg/deblemish", 0x2A2282B929BC2C96ull},
        {"henry_moseley.jpg/default", 0xF1F4A6C20FE11E95ull},
        {"henry_moseley.jpg/depouch", 0xC7B05F1003095D61ull},
        {"henry_moseley.jpg/eye-brighten", 0x2D5B703CF557A898ull},
        {"henry_moseley.jpg/eye-enlarger", 0xDA7CE2DC23CB9648ull},
        {"henry_moseley.jpg/eye-shadow", 0x2ADDEBE3A3C9C6D9ull},
        {"henry_moseley.jpg/eyebrow", 0xC59F126E36B3EADAull},
        {"henry_moseley.jpg/eyelash", 0x189271D0FC2152D0ull},
        {"henry_moseley.jpg/eyeliner", 0x82A8A7D7FBBB9776ull},
        {"henry_moseley.jpg/foundation", 0x2A2282B929BC2C96ull},
        {"henry_moseley.jpg/full", 0xF1F4A6C20FE11E95ull},
        {"henry_moseley.jpg/full-adjust", 0x88BC660CAC05033Full},
        {"henry_moseley.jpg/iris", 0xD1F62D56E6DA03F0ull},
        {"henry_moseley.jpg/lifted-cheeks", 0x0BED1A87868658BDull},
        {"henry_moseley.jpg/lip-tattoo", 0xF867CC465723DF1Aull},
        {"henry_moseley.jpg/lipstick", 0x62DBBA4AB71B018Full},
        {"henry_moseley.jpg/mouth-corners", 0x99AF5AD825992E7Bull},
        {"henry_moseley.jpg/nose-highlight", 0xA4293F9312CD059Full},
        {"henry_moseley.jpg/slimmer-face", 0x41CBFE10DF363127ull},
        {"henry_moseley.jpg/soften", 0x2ED7C3D8882CB22Dull},
        {"henry_moseley.jpg/teeth", 0x2A2282B929BC2C96ull},
        {"henry_moseley.jpg/tone", 0xFD36D3CFA09F6457ull},
        {"ireland/rebuild-default", 0x9EFA89B4A7B3C171ull},
        {"ireland/rebuild-full", 0x9EFA89B4A7B3C171ull},
        {"marie_curie.jpg/antishine", 0x6F9D64234CDD0563ull},
        {"marie_curie.jpg/blush", 0x7426845C6B8D17E5ull},
        {"marie_curie.jpg/catch-light", 0xD415DCA8D6721211ull},
        {"marie_curie.jpg/contact-lens", 0x3858BE70E2A7A1E0ull},
        {"marie_curie.jpg/deblemish", 0xD415DCA8D6721211ull},
        {"marie_curie.jpg/default", 0xDF15ECEAB6CE551Dull},
        {"marie_curie.jpg/depouch", 0xDD6DC7A53A1F7BFDull},
        {"marie_curie.jpg/eye-brighten", 0xD415DCA8D6721211ull},
        {"marie_curie.jpg/eye-enlarger", 0xA88896A030E32622ull},
        {"marie_curie.jpg/eye-shadow", 0xAAEA26AAEF50754Eull},
        {"marie_curie.jpg/eyebrow", 0x6C95C21A07F1319Full},
        {"marie_curie.jpg/eyelash", 0xE144F28C7EAEB792ull},
        {"marie_curie.jpg/eyeliner", 0xF31865219C38C509ull},
        {"marie_curie.jpg/foundation", 0xD415DCA8D6721211ull},
        {"marie_curie.jpg/full", 0xDF15ECEAB6CE551Dull},
        {"marie_curie.jpg/full-adjust", 0xECB622D9737D1C84ull},
        {"marie_curie.jpg/iris", 0x97FB0AC92C413DD9ull},
        {"marie_curie.jpg/lifted-cheeks", 0xDDD4AD8FE658C2B8ull},
        {"marie_curie.jpg/lip-tattoo", 0x19260FE71F3D5E58ull},
        {"marie_curie.jpg/lipstick", 0x0067C48513CFA9C2ull},
        {"marie_curie.jpg/mouth-corners", 0x1CC54C74BB5F7641ull},
        {"marie_curie.jpg/nose-highlight", 0x20A8CE31A9EBB8F9ull},
        {"marie_curie.jpg/slimmer-face", 0xABF8D95E0563A379ull},
        {"marie_curie.jpg/soften", 0xA24D4A9C6196F4C0ull},
        {"marie_curie.jpg/teeth", 0xD415DCA8D6721211ull},
        {"marie_curie.jpg/tone", 0xDA932270319174B6ull},
        {"mona_lisa.jpg/antishine", 0x2A3A4297A8F53943ull},
        {"mona_lisa.jpg/blush", 0xE767F6FAC6A03B2Aull},
        {"mona_lisa.jpg/catch-light", 0xE41244F502EE6C73ull},
        {"mona_lisa.jpg/contact-lens", 0x7A5EDC7E4D93A355ull},
        {"mona_lisa.jpg/deblemish", 0xE41244F502EE6C73ull},
        {"mona_lisa.jpg/default", 0x739C191F5B65F07Eull},
        {"mona_lisa.jpg/depouch", 0xB60E26E3AD18FFB1ull},
        {"mona_lisa.jpg/eye-brighten", 0xE41244F502EE6C73ull},
        {"mona_lisa.jpg/eye-enlarger", 0x5D39AC48B20EE6F0ull},
        {"mona_lisa.jpg/eye-shadow", 0xFC9113B438B8A3FDull},
        {"mona_lisa.jpg/eyebrow", 0x972096515585D2ECull},
        {"mona_lisa.jpg/eyelash", 0xE05C2BB8A84E74BCull},
        {"mona_lisa.jpg/eyeliner", 0x064FD553FDB842D7ull},
        {"mona_lisa.jpg/foundation", 0x261681217250FD70ull},
        {"mona_lisa.jpg/full", 0x739C191F5B65F07Eull},
        {"mona_lisa.jpg/full-adjust", 0x957E7C17D3AFE38Full},
        {"mona_lisa.jpg/iris", 0x2F542F828D9E3A1Cull},
        {"mona_lisa.jpg/lifted-cheeks", 0x600E747256472995ull},
        {"mona_lisa.jpg/lip-tattoo", 0x00D0472754EB0EF1ull},
        {"mona_lisa.jpg/lipstick", 0xABC4DC8267131608ull},
        {"mona_lisa.jpg/mouth-corners", 0xC08170F692F88385ull},
        {"mona_lisa.jpg/nose-highlight", 0x022EC8274F239DDDull},
        {"mona_lisa.jpg/slimmer-face", 0xAECF35488BCB9B5Bull},
        {"mona_lisa.jpg/soften", 0x8360843AFCC03D70ull},
        {"mona_lisa.jpg/teeth", 0xE41244F502EE6C73ull},
        {"mona_lisa.jpg/tone", 0x510D4D9642CB4AF0ull},
    };
    // Prints every differing or new entry and every missing one in a single failure.
    ExpectPinned(got, pinned);
}

// The facade's road: load, then labelled points in place of the found ones, a look, and frame 1
// (the RGBA the canvas shows) after each of the renders the interface makes. The points the load
// found are pinned on their own.
TEST_F(RenderPinTest, FacadeFramesAndLoadPointsArePinned) {
    // The shape model is loaded from config.dat in the source resources.
    ShapeModelStore model(std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "config.dat");
    FacadeWiring wiring;
    wiring.model = &model;
    // The point service factory always returns an empty optional, so no CloudPointService is
    // handed to the facade.
    wiring.pointService = [] { return std::optional<CloudPointService>(); };
    const auto labels = Labels();

    std::map<std::string, std::uint64_t> frames, points;
    ScopedLogCapture quiet;
    std::vector<std::pair<std::string, std::string>> photos;
    for (const char* file : kCheckSet) photos.emplace_back(file, facesDir() + "/" + file);
    photos.emplace_back("bench-12mp", BenchPhoto(dir_));
    LumelleLib lib(wiring);  // one facade for every load, as the application has
    for (const auto& [name, path] : photos) {
        SCOPED_TRACE(name);
        // The load must return 0 and find exactly one face. Otherwise this photo's checks stop at
        // the first failed assertion.
        ASSERT_EQ(lib.setImageWithURL(path, false), 0);
        ASSERT_EQ(lib.faceCount(), 1);
        std::array<MPOINT, 95> found{};
        lib.faceOutlineAt(0)->getAllPoint(found);
        // Hashes the raw bytes of the 95 found points, so any change in even one coordinate
        // changes the entry.
        points[name] = Fnv(kFnvStart, found.data(), sizeof found);

        const MInt32 scale = name == "bench-12mp" ? 8 : 1;
        const std::string file = name == "bench-12mp" ? "grace_hopper.jpg" : name;
        std::array<MPOINT, 95> p{};
        // Takes face 0 of the matching file. If no label matches, p keeps its zero initialisation.
        for (const auto& f : labels)
            if (f.file == file && f.face == 0)
                for (int k = 0; k < 95; ++k) p[k] = {MInt32(f.points[k].x * scale), MInt32(f.points[k].y * scale)};
        // Replaces the found points with the labelled ones, so the renders below do not depend on
        // what the load detected.
        lib.faceOutlineAt(0)->setAllPoint(p);

        // RGBA size of the loaded image. A 3200 x 3752 photo gives 4 x 12,006,400 = 48,025,600
        // bytes.
        const std::size_t bytes = std::size_t(4) * lib.imageData()->width() * lib.imageData()->height();
        // Hashes at most bytes of the result, or fewer if the result is shorter. No result at all
        // hashes to 0.
        const auto frame1 = [&] {
            const RgbaImage* r = lib.resultCGImage();
            return r ? Fnv(kFnvStart, r->pixels.data(), std::min(bytes, r->pixels.size())) : 0;
        };
        // The order default, full, default matters. The third render is the repeat that the check
        // below compares against the first.
        lib.doFaceBeautifulWithParam(DefaultLook(), false);
        frames[name + "/default"] = frame1();
        lib.doFaceBeautifulWithParam(LookOf(nullptr), false);
        frames[name + "/full"] = frame1();
        lib.doFaceBeautifulWithParam(DefaultLook(), false);
        // The facade's first render fits the iris circles to their masks (and checks them); every
        // later render takes the circles as detected, so from the second render on a look
        // rendered again after another gives the same frame.
        if (name != photos.front().first) {
            EXPECT_EQ(frame1(), frames[name + "/default"]) << "a look rendered again after another gives the same frame";
        }
        auto view = lib.getFaceBeautifulForAdjustPoint();
        ASSERT_NE(view, nullptr);
        // Hashes bytes bytes of the view, so the view must hold at least the RGBA size of the
        // image.
        frames[name + "/adjust-view"] = Fnv(kFnvStart, view->data(), bytes);
    }

    // Default and full match on every photo except the first. That first photo is the one whose
    // opening render fits the iris circles.
    const std::map<std::string, std::uint64_t> pinnedFrames = {
        {"astronaut.jpg/adjust-view", 0x2F99B7A337591C3Aull},
        {"astronaut.jpg/default", 0x925560139FE65069ull},
        {"astronaut.jpg/full", 0x925560139FE65069ull},
        {"bench-12mp/adjust-view", 0xC841171005CFA203ull},
        {"bench-12mp/default", 0x727EF2C780E881A7ull},
        {"bench-12mp/full", 0x727EF2C780E881A7ull},
        {"charles_barkla.jpg/adjust-view", 0xC36B9A2238BC1575ull},
        {"charles_barkla.jpg/default", 0xDFFC013E74FE116Bull},
        {"charles_barkla.jpg/full", 0xDFFC013E74FE116Bull},
        {"dmitri_mendeleev.jpg/adjust-view", 0x235102ED231A2FFBull},
        {"dmitri_mendeleev.jpg/default", 0xA60AC6697ADFBFC6ull},
        {"dmitri_mendeleev.jpg/full", 0xA60AC6697ADFBFC6ull},
        {"grace_hopper.jpg/adjust-view", 0x1A8F48D8755734B8ull},
        {"grace_hopper.jpg/default", 0x409F3E1DA7377A19ull},
        {"grace_hopper.jpg/full", 0xC24B781088F50335ull},
        {"henry_moseley.jpg/adjust-view", 0xA7E9305DCC94360Dull},
        {"henry_moseley.jpg/default", 0x1698973FEA60953Full},
        {"henry_moseley.jpg/full", 0x1698973FEA60953Full},
        {"marie_curie.jpg/adjust-view", 0x3845B613565A4D84ull},
        {"marie_curie.jpg/default", 0x437DAC5D256CE4E0ull},
        {"marie_curie.jpg/full", 0x437DAC5D256CE4E0ull},
        {"mona_lisa.jpg/adjust-view", 0x14D75456ACE7379Aull},
        {"mona_lisa.jpg/default", 0xCA484AEE2245576Aull},
        {"mona_lisa.jpg/full", 0xCA484AEE2245576Aull},
    };
    // One hash per photo for the 95 points the load found, taken before they are replaced.
    const std::map<std::string, std::uint64_t> pinnedPoints = {
        {"astronaut.jpg", 0xF18DB7AB98E22DB2ull},
        {"bench-12mp", 0xE43822383745F1DDull},
        {"charles_barkla.jpg", 0x1178ABC712588ED5ull},
        {"dmitri_mendeleev.jpg", 0x61BD4C1C43B3C7A1ull},
        {"grace_hopper.jpg", 0x8C1949031DA85D71ull},
        {"henry_moseley.jpg", 0xA951EEDC3C96700Eull},
        {"marie_curie.jpg", 0x3051DE6154467336ull},
        {"mona_lisa.jpg", 0xDC2DB1D721119522ull},
    };
    // Frames and points are compared separately, so a detector change shows only in the points
    // table.
    ExpectPinned(frames, pinnedFrames);
    ExpectPinned(points, pinnedPoints);
}

}  // namespace
