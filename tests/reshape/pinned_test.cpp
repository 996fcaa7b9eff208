// Every reshaping pass's bytes, pinned: the labelled check-set portraits (upright and turned by 30
// degrees either way, YUYV and three-byte), two faces in one image, the benchmarks' 12-megapixel
// portrait, and the facade's five passes in its order. The hashes were taken from the engine as
// it was before its speed work; a change that moves a single byte of any output shows here. The
// faces are the hand-checked labels of tests/data/faces/points95.txt, not the load road's points,
// so that work on the point search does not move these figures.
#include "big_portrait.h"
#include "reshape_fixtures.h"

#include "engine/facade/reshape_glue.h"

#include "support/fnv.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <map>

using namespace reshape_test;

namespace {

using lumelle::test::fnv;

using lumelle::test::kFnvStart;

// The code and the visible bytes of every row.
std::uint64_t hashOf(MInt32 code, const Packed& p) {
    // The return code's bytes, in their in-memory order, seed the hash before any pixel. Two runs
    // with the same pixels but different codes therefore hash differently. Because those bytes are
    // the host's int layout, the pinned values assume the same byte order as the machine that
    // produced them.
    std::uint64_t h = fnv(kFnvStart, reinterpret_cast<const MByte*>(&code), sizeof code);
    // Each row adds only its w * bpp visible bytes, starting at row(y). Any padding between the
    // end of a row and the next row's start is left out, so images with different pitches but
    // equal pixels give equal hashes.
    for (MInt32 y = 0; y < p.h; ++y) h = fnv(h, p.row(y), static_cast<std::size_t>(p.w) * p.bpp);
    return h;
}

// This overload hashes every byte of the vector, code first. It is meant for buffers packed at 2 w
// per row, which have no padding, as BenchmarkPortrait's output buffers are.
std::uint64_t hashOf(MInt32 code, const std::vector<MByte>& bytes) {
    const std::uint64_t h = fnv(kFnvStart, reinterpret_cast<const MByte*>(&code), sizeof code);
    return fnv(h, bytes.data(), bytes.size());
}

// The three-byte (B, G, R) form of a YUYV image.
Packed bgrOf(const Packed& yuyv) {
    // The YUYV rows are copied into a buffer with exactly 2 w bytes per row. The conversion below
    // is handed only the ARGB row length, so it reads source rows 2 w bytes apart whatever pitch
    // the Packed image has.
    std::vector<MByte> packed(static_cast<std::size_t>(yuyv.w) * 2 * yuyv.h);
    for (MInt32 y = 0; y < yuyv.h; ++y) std::copy_n(yuyv.row(y), 2 * yuyv.w, packed.data() + static_cast<std::size_t>(y) * 2 * yuyv.w);
    std::vector<MByte> argb(static_cast<std::size_t>(yuyv.w) * 4 * yuyv.h);
    // The height is rounded down to even, so an odd height such as 481 converts only 480 rows. The
    // argb vector starts zeroed, so that last row stays 0 and becomes black in the BGR output.
    YUYVToARGB(packed.data(), argb.data(), yuyv.w, yuyv.h & ~1, 4 * yuyv.w);
    Packed out(yuyv.w, yuyv.h, IYG_FMT_BGR24);
    // Output byte k takes ARGB byte 3 - k: byte 0 from byte 3, byte 1 from byte 2, byte 2 from
    // byte 1. Byte 0 of each four-byte ARGB pixel is never read.
    for (MInt32 y = 0; y < yuyv.h; ++y)
        for (MInt32 x = 0; x < yuyv.w; ++x)
            for (int k = 0; k < 3; ++k)
                out.row(y)[3 * x + k] = argb[(static_cast<std::size_t>(y) * yuyv.w + x) * 4 + 3 - k];
    return out;
}

// The facade's five passes in its order (nose highlight, bigger eyes, mouth corners, cheeks,
// slimmer face), each through DoIYounger on the caller's image, packed at 2 x width.
std::uint64_t fivePasses(std::vector<MByte> image, MInt32 w, MInt32 h, const Face& face) {
    // image is taken by value, so the five passes chain on this copy: each pass works on the
    // previous pass's output. The caller's buffer is left as it was. Each pair is a (mode, level),
    // and their order is part of what the hash pins.
    const std::pair<MInt32, MInt32> passes[] = {{6, 70}, {2, 60}, {3, 45}, {5, 80}, {1, 90}};
    // One rectangle covering the whole image serves as the only face's box for every pass.
    MRECT rect{0, 0, w, h};
    // roll is passed by address to every pass, so any value one call leaves in it is what the next
    // call receives.
    MInt32 roll = 0;
    // The return codes are folded in pass order into one running hash. A pass that fails changes
    // the result even if it leaves the pixels alone.
    std::uint64_t codes = kFnvStart;
    for (const auto& [mode, level] : passes) {
        // Each pass gets a fresh copy of the labelled points. DoIYounger is handed a writable
        // pointer, and the copy keeps anything one pass does to its points from reaching the next.
        Face pts = face;
        // The image is wrapped as YUYV with pitch 2 w, matching the packed vector, and the face is
        // given as 95 points.
        const MInt32 code = DoIYounger(YuyvImage(image.data(), w, h, 2 * w), nullptr, &rect, mode, level, pts.data(),
                                       95, &roll);
        codes = fnv(codes, reinterpret_cast<const MByte*>(&code), sizeof code);
    }
    // The image bytes are folded in after all five codes. The vector is packed at 2 w with no
    // padding, so every byte hashed is a pixel byte.
    return fnv(codes, image.data(), image.size());
}

// One pass with the image as both source and destination: the engine works in place.
PassResult runInPlace(MInt32 mode, MInt32 intensity, Packed image, Face face, MInt32 nFaces = 1) {
    // image and face are copies, so the engine's writes land only on this call's buffer. That
    // buffer is then moved into the result.
    PassResult r;
    IYG_HANDLE h = nullptr;
    r.code = IYG_Init(nullptr, mode, &h);
    // If initialisation fails, the result carries only the failing code, and its image stays
    // default-constructed. The caller's comparison of codes then reports the failure.
    if (r.code != IYG_OK) return r;
    IYG_SetIntensity(h, intensity);
    // Two rectangles, both the whole image, so that an nFaces of 2 still finds a box for each
    // face. With the default of 1, only the first is used.
    MRECT rects[2] = {{0, 0, image.w, image.h}, {0, 0, image.w, image.h}};
    // The point count is 95 per face, so it scales with nFaces along with the face count.
    IygFaceInfo info{rects, nullptr, nFaces, face.data(), 95 * nFaces};
    // The same IYG_OFFSCREEN is passed as both source and destination. The engine therefore reads
    // and writes one buffer, which is what the in-place comparisons in the tests rely on.
    IYG_OFFSCREEN both = image.off();
    r.code = IYG_Transform(h, &both, &info, &both);
    // The handle is released whatever code the transform returned. Its address is passed, so the
    // call can reset it.
    IYG_UnInit(&h);
    r.out = std::move(image);
    return r;
}

// This packs a two-byte-per-pixel image into rows of exactly 2 w bytes, dropping any pitch
// padding. It is only called on YUYV images; a three-byte image would be cut short.
std::vector<MByte> packedOf(const Packed& p) {
    std::vector<MByte> out(static_cast<std::size_t>(p.w) * 2 * p.h);
    for (MInt32 y = 0; y < p.h; ++y) std::copy_n(p.row(y), 2 * p.w, out.data() + static_cast<std::size_t>(y) * 2 * p.w);
    return out;
}

// Formats a hash as 0x followed by 16 uppercase, zero-padded hex digits, the same form as the
// table's literals. The 18 characters plus the terminator fit in 24 bytes.
std::string hex(std::uint64_t h) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%016" PRIX64, h);
    return s;
}

// Compares what was computed with the table: every entry computed, every value the pinned one.
// The lines to paste into the table are printed for the cases that differ.
void expectPinned(const std::map<std::string, std::uint64_t>& got,
                  const std::vector<std::pair<const char*, std::uint64_t>>& table) {
    // Building a map collapses entries listed under the same name. A map smaller than the table
    // therefore means a duplicate name.
    std::map<std::string, std::uint64_t> want(table.begin(), table.end());
    EXPECT_EQ(want.size(), table.size()) << "a case is listed twice";
    // Every computed case is looked up by name. A case missing from the table, or one whose value
    // differs, fails with a line ready to paste into the table.
    for (const auto& [name, h] : got) {
        const auto it = want.find(name);
        if (it == want.end()) {
            ADD_FAILURE() << "not in the table: {\"" << name << "\", " << hex(h) << "ull},";
            continue;
        }
        EXPECT_EQ(h, it->second) << "{\"" << name << "\", " << hex(h) << "ull},";
        // Matched entries are erased, so whatever remains afterwards was listed in the table but
        // never computed.
        want.erase(it);
    }
    // A table entry left here fails the test, so a portrait that stops loading cannot drop its
    // cases unnoticed.
    for (const auto& [name, h] : want) ADD_FAILURE() << "not computed: " << name;
}

// The tests that need the hand-checked labels skip, rather than fail, when the label file is
// absent.
bool labelsMissing() { return !std::filesystem::exists(lumelle::test::facesDir() + "/points95.txt"); }

}  // namespace

// Each portrait is run upright and turned +30 and -30 degrees, with modes 1 to 6. The upright
// image runs at levels 37 and 100, the turned images only at 100. The five-pass chain runs once
// per orientation, and the BGR form runs at modes 1 to 5. That gives 12 + 6 + 6 + 3 + 5 = 32 named
// cases per portrait.
TEST(ReshapePinned, CheckSetPortraits) {
    if (labelsMissing()) GTEST_SKIP() << "tests/data/faces/points95.txt has not landed";
    std::string error;
    // loadPortraits reports its problem through error, which is printed if too few portraits load.
    // The table lists seven portraits, so loading only five passes this assert but leaves the
    // other two portraits' entries reported as not computed.
    const std::vector<Portrait> portraits = loadPortraits(&error);
    ASSERT_GE(portraits.size(), 5u) << error;
    std::map<std::string, std::uint64_t> got;
    for (const Portrait& p : portraits) {
        // The stem is the file name up to its first dot, so "astronaut.jpg" gives "astronaut". A
        // name with no dot makes find return npos, and substr then keeps the whole name.
        const std::string stem = p.file.substr(0, p.file.find('.'));
        for (const double tilt : {0.0, 30.0, -30.0}) {
            // The turned image and its face are turned by the same tilt about the image centre (w
            // / 2, h / 2). This keeps the points on the features they label.
            const Packed image = tilt == 0 ? p.yuyv : turnImage(p.yuyv, tilt);
            const Face face = tilt == 0 ? p.face : turnFace(p.face, tilt, p.yuyv.w / 2.0, p.yuyv.h / 2.0);
            // The suffix is empty, " +30" or " -30", giving names such as "astronaut +30 mode 4 at
            // 100".
            const std::string at = stem + (tilt == 0 ? "" : tilt > 0 ? " +30" : " -30");
            for (MInt32 mode = 1; mode <= 6; ++mode)
                for (const MInt32 level : {37, 100}) {
                    // Turned images skip level 37 and run only at 100.
                    if (tilt != 0 && level != 100) continue;
                    // runPass gives the pinned result. The in-place run of the same mode and level
                    // must then return the same code and leave identical bytes.
                    const PassResult r = runPass(mode, level, image, face);
                    const std::string name = at + " mode " + std::to_string(mode) + " at " + std::to_string(level);
                    got[name] = hashOf(r.code, r.out);
                    const PassResult same = runInPlace(mode, level, image, face);
                    EXPECT_EQ(same.code, r.code) << name << " in place";
                    EXPECT_TRUE(same.out.sameAs(r.out)) << name << " in place";
                }
            // The five-pass chain runs on a packed copy of the image as displayed, with the face
            // matching that orientation.
            got[at + " five passes"] = fivePasses(packedOf(image), image.w, image.h, face);
        }
        // The BGR form is built only from the upright image and runs with the upright face. Only
        // modes 1 to 5 are run, at level 100.
        const Packed bgr = bgrOf(p.yuyv);
        for (MInt32 mode = 1; mode <= 5; ++mode) {
            const PassResult r = runPass(mode, 100, bgr, p.face);
            got[stem + " bgr mode " + std::to_string(mode)] = hashOf(r.code, r.out);
            const PassResult same = runInPlace(mode, 100, bgr, p.face);
            EXPECT_EQ(same.code, r.code) << stem << " bgr mode " << mode << " in place";
            EXPECT_TRUE(same.out.sameAs(r.out)) << stem << " bgr mode " << mode << " in place";
        }
    }
    // Entries are matched by name, not by order. Each value covers the pass's return code and its
    // visible bytes.
    expectPinned(got, {
                      {"astronaut +30 five passes", 0x2A9634EF0F8208C1ull},
                      {"astronaut +30 mode 1 at 100", 0x694CF7777AAE8A08ull},
                      {"astronaut +30 mode 2 at 100", 0x5DF62259674CBD1Bull},
                      {"astronaut +30 mode 3 at 100", 0x8EAC756265AE3D71ull},
                      {"astronaut +30 mode 4 at 100", 0xDF3BBE30B4FEDC2Eull},
                      {"astronaut +30 mode 5 at 100", 0xCC6CADB80355D6D9ull},
                      {"astronaut +30 mode 6 at 100", 0x1EAAE81FA6597321ull},
                      {"astronaut -30 five passes", 0x46DBFD0D4146D9BDull},
                      {"astronaut -30 mode 1 at 100", 0x726A314846F8D549ull},
                      {"astronaut -30 mode 2 at 100", 0x3455E806CD436262ull},
                      {"astronaut -30 mode 3 at 100", 0xD41532C207FA9723ull},
                      {"astronaut -30 mode 4 at 100", 0x69E3A7D2B0051629ull},
                      {"astronaut -30 mode 5 at 100", 0x0B3849F91B7A0AFCull},
                      {"astronaut -30 mode 6 at 100", 0x197BA18AD7C468ECull},
                      {"astronaut bgr mode 1", 0xBEA9BDFD9E87618Eull},
                      {"astronaut bgr mode 2", 0xA85B80F20A010B8Bull},
                      {"astronaut bgr mode 3", 0x8A098066E31E83E6ull},
                      {"astronaut bgr mode 4", 0x55D4B8CAD4066BF4ull},
                      {"astronaut bgr mode 5", 0xDCE7957AECBD58B8ull},
                      {"astronaut five passes", 0xAF9A7D9BCB70DD25ull},
                      {"astronaut mode 1 at 100", 0xE5A69537B2DDD356ull},
                      {"astronaut mode 1 at 37", 0xB4AF2D4245DA0E0Aull},
                      {"astronaut mode 2 at 100", 0xCFF80D274A4B5D66ull},
                      {"astronaut mode 2 at 37", 0x3A311D743CA108F9ull},
                      {"astronaut mode 3 at 100", 0xA781300A3677E381ull},
                      {"astronaut mode 3 at 37", 0xF584D68FBC37BCA8ull},
                      {"astronaut mode 4 at 100", 0x283B9F23508A4DD6ull},
                      {"astronaut mode 4 at 37", 0x843DE6DB5EB4DAD2ull},
                      {"astronaut mode 5 at 100", 0x74A2C4A6088BA4FBull},
                      {"astronaut mode 5 at 37", 0x74A2C4A6088BA4FBull},
                      {"astronaut mode 6 at 100", 0x7AC5EA67F5FC771Eull},
                      {"astronaut mode 6 at 37", 0xC1D919E73DA6C467ull},
                      {"charles_barkla +30 five passes", 0x13E140785DAA0946ull},
                      {"charles_barkla +30 mode 1 at 100", 0x828326D1E5DD6013ull},
                      {"charles_barkla +30 mode 2 at 100", 0xCDDA57554B195262ull},
                      {"charles_barkla +30 mode 3 at 100", 0xCF82A4B9151C34E4ull},
                      {"charles_barkla +30 mode 4 at 100", 0x5C6E510ED0D4E0B8ull},
                      {"charles_barkla +30 mode 5 at 100", 0x8D4F105972E99E89ull},
                      {"charles_barkla +30 mode 6 at 100", 0xD6BA45FC932369B2ull},
                      {"charles_barkla -30 five passes", 0x8233AC68F483FB09ull},
                      {"charles_barkla -30 mode 1 at 100", 0x3751FD7C77D52BFCull},
                      {"charles_barkla -30 mode 2 at 100", 0x4FDC7ECAFA603BD8ull},
                      {"charles_barkla -30 mode 3 at 100", 0x6D2665B007C2E942ull},
                      {"charles_barkla -30 mode 4 at 100", 0xA9ECFBC95905BB2Eull},
                      {"charles_barkla -30 mode 5 at 100", 0x6EEED50C1A106BC5ull},
                      {"charles_barkla -30 mode 6 at 100", 0xE72507FC473E84DEull},
                      {"charles_barkla bgr mode 1", 0xF89E1669D0B57AF9ull},
                      {"charles_barkla bgr mode 2", 0x79D198FC6F852C96ull},
                      {"charles_barkla bgr mode 3", 0x4F662764B8751E0Dull},
                      {"charles_barkla bgr mode 4", 0xD34091BF90440A48ull},
                      {"charles_barkla bgr mode 5", 0x1996E28868CD43D1ull},
                      {"charles_barkla five passes", 0x6FC19286A3B237E9ull},
                      {"charles_barkla mode 1 at 100", 0xB8B5DC7C98130A39ull},
                      {"charles_barkla mode 1 at 37", 0xE2810D46F3894CA7ull},
                      {"charles_barkla mode 2 at 100", 0x8E56FFBB405C0987ull},
                      {"charles_barkla mode 2 at 37", 0x92463357483BAB58ull},
                      {"charles_barkla mode 3 at 100", 0x6D8DED4CC7BE8C7Aull},
                      {"charles_barkla mode 3 at 37", 0x3973EA85F704DC4Bull},
                      {"charles_barkla mode 4 at 100", 0x3C040A1EC9F4AA10ull},
                      {"charles_barkla mode 4 at 37", 0xCBBD0915611D3545ull},
                      {"charles_barkla mode 5 at 100", 0x57C2F977FC95704Bull},
                      {"charles_barkla mode 5 at 37", 0x0756F213CF804BE3ull},
                      {"charles_barkla mode 6 at 100", 0xC3279C24112F2327ull},
                      {"charles_barkla mode 6 at 37", 0x1D60D736A52CD9A1ull},
                      {"dmitri_mendeleev +30 five passes", 0xF66E6CF929F1C276ull},
                      {"dmitri_mendeleev +30 mode 1 at 100", 0xFE7CDFFC4D7D9E71ull},
                      {"dmitri_mendeleev +30 mode 2 at 100", 0x06FAEA5CEC429DF5ull},
                      {"dmitri_mendeleev +30 mode 3 at 100", 0x837D664CAD1B185Dull},
                      {"dmitri_mendeleev +30 mode 4 at 100", 0xCD0D3BB3D79BA9E0ull},
                      {"dmitri_mendeleev +30 mode 5 at 100", 0x65DE11E71F5EA49Dull},
                      {"dmitri_mendeleev +30 mode 6 at 100", 0x8DC7FFC58D48B336ull},
                      {"dmitri_mendeleev -30 five passes", 0xFC61E385A0922CB6ull},
                      {"dmitri_mendeleev -30 mode 1 at 100", 0x45C22CF2F64ECEEEull},
                      {"dmitri_mendeleev -30 mode 2 at 100", 0x3164DEC85175481Cull},
                      {"dmitri_mendeleev -30 mode 3 at 100", 0x845C41BA2F1C75E7ull},
                      {"dmitri_mendeleev -30 mode 4 at 100", 0x34E296CADE5F4B88ull},
                      {"dmitri_mendeleev -30 mode 5 at 100", 0xAD10C190D572C91Full},
                      {"dmitri_mendeleev -30 mode 6 at 100", 0xA516A61C76D5B8A2ull},
                      {"dmitri_mendeleev bgr mode 1", 0x15A7AE6B6548F5E3ull},
                      {"dmitri_mendeleev bgr mode 2", 0x908540BCB8DCA1FDull},
                      {"dmitri_mendeleev bgr mode 3", 0x93717F3E0AC66041ull},
                      {"dmitri_mendeleev bgr mode 4", 0xCDDC7835760CC594ull},
                      {"dmitri_mendeleev bgr mode 5", 0x829D18202CC499EBull},
                      {"dmitri_mendeleev five passes", 0xEAFFA84A653515B5ull},
                      {"dmitri_mendeleev mode 1 at 100", 0xA1FDCAA6D66D6F79ull},
                      {"dmitri_mendeleev mode 1 at 37", 0x2AA2AE5094BA99D3ull},
                      {"dmitri_mendeleev mode 2 at 100", 0xDB284ED020433B43ull},
                      {"dmitri_mendeleev mode 2 at 37", 0x49D80960A266E929ull},
                      {"dmitri_mendeleev mode 3 at 100", 0x3F66F2B414FF221Bull},
                      {"dmitri_mendeleev mode 3 at 37", 0x9BF3F16CB83473EBull},
                      {"dmitri_mendeleev mode 4 at 100", 0x29903687D439BEC0ull},
                      {"dmitri_mendeleev mode 4 at 37", 0xEB762578E9BB2738ull},
                      {"dmitri_mendeleev mode 5 at 100", 0x936C08D1227BA28Full},
                      {"dmitri_mendeleev mode 5 at 37", 0xB4C5FD20A2FB159Aull},
                      {"dmitri_mendeleev mode 6 at 100", 0xEE8889EBDE824E71ull},
                      {"dmitri_mendeleev mode 6 at 37", 0x1432881F268D3113ull},
                      {"grace_hopper +30 five passes", 0x4009751065387F2Cull},
                      {"grace_hopper +30 mode 1 at 100", 0x033C64127946D2C5ull},
                      {"grace_hopper +30 mode 2 at 100", 0xFCDE76428DD48F30ull},
                      {"grace_hopper +30 mode 3 at 100", 0x56B0CBB1FBD51DEBull},
                      {"grace_hopper +30 mode 4 at 100", 0x92EC1E27C452A44Full},
                      {"grace_hopper +30 mode 5 at 100", 0x0E844A8E1084901Bull},
                      {"grace_hopper +30 mode 6 at 100", 0x5DA68E589217748Aull},
                      {"grace_hopper -30 five passes", 0x720B9BC1E2584508ull},
                      {"grace_hopper -30 mode 1 at 100", 0xE3E4F0DDDC243B16ull},
                      {"grace_hopper -30 mode 2 at 100", 0xC323CA71EE89F587ull},
                      {"grace_hopper -30 mode 3 at 100", 0x37BB227518802944ull},
                      {"grace_hopper -30 mode 4 at 100", 0x9C745A5838D44715ull},
                      {"grace_hopper -30 mode 5 at 100", 0x7E06471222B79124ull},
                      {"grace_hopper -30 mode 6 at 100", 0x944599758B666D6Aull},
                      {"grace_hopper bgr mode 1", 0x8A4C665C838541D8ull},
                      {"grace_hopper bgr mode 2", 0xBFF8023DF500B78Aull},
                      {"grace_hopper bgr mode 3", 0x5EFB06FE95CDA063ull},
                      {"grace_hopper bgr mode 4", 0x73CFE8EDDD655983ull},
                      {"grace_hopper bgr mode 5", 0x3040A53C49BDE861ull},
                      {"grace_hopper five passes", 0xD4BFFE02B7F7A05Full},
                      {"grace_hopper mode 1 at 100", 0x04B3DB50386EF29Aull},
                      {"grace_hopper mode 1 at 37", 0xB3D1007DC7D8EBB1ull},
                      {"grace_hopper mode 2 at 100", 0x63AAA59CE46BF955ull},
                      {"grace_hopper mode 2 at 37", 0x8447C5C4273D28F9ull},
                      {"grace_hopper mode 3 at 100", 0x6401CC5EE3D2609Bull},
                      {"grace_hopper mode 3 at 37", 0xF341F583246B461Cull},
                      {"grace_hopper mode 4 at 100", 0x04E9635DE581131Aull},
                      {"grace_hopper mode 4 at 37", 0x9BEF79C7E6FA1C13ull},
                      {"grace_hopper mode 5 at 100", 0x06D111F0F32B67B9ull},
                      {"grace_hopper mode 5 at 37", 0xA4E8425D3C9E8E19ull},
                      {"grace_hopper mode 6 at 100", 0xCBA621C58C31FFCAull},
                      {"grace_hopper mode 6 at 37", 0x96108F978713EAF7ull},
                      {"henry_moseley +30 five passes", 0xAE6B04C84042D72Bull},
                      {"henry_moseley +30 mode 1 at 100", 0x72E3E10A3260034Dull},
                      {"henry_moseley +30 mode 2 at 100", 0x2ACB3038D9D8BEBEull},
                      {"henry_moseley +30 mode 3 at 100", 0x62C46200362F7F12ull},
                      {"henry_moseley +30 mode 4 at 100", 0x37F70928D573CAF8ull},
                      {"henry_moseley +30 mode 5 at 100", 0x9B635516D21A4C5Eull},
                      {"henry_moseley +30 mode 6 at 100", 0xB34BC8537D1DF1DEull},
                      {"henry_moseley -30 five passes", 0xD78BCEE9076B8866ull},
                      {"henry_moseley -30 mode 1 at 100", 0x40E846EB9C5D38B4ull},
                      {"henry_moseley -30 mode 2 at 100", 0xC14944FB2469A4ADull},
                      {"henry_moseley -30 mode 3 at 100", 0x9BBC49F70F43EC17ull},
                      {"henry_moseley -30 mode 4 at 100", 0x9B7EC6A51AB30C0Cull},
                      {"henry_moseley -30 mode 5 at 100", 0x3B40492FB028586Aull},
                      {"henry_moseley -30 mode 6 at 100", 0x21A11CD3D27E2766ull},
                      {"henry_moseley bgr mode 1", 0x0C83B7AC4086218Full},
                      {"henry_moseley bgr mode 2", 0x23151B8F31B25DEBull},
                      {"henry_moseley bgr mode 3", 0x1788E339D77071FDull},
                      {"henry_moseley bgr mode 4", 0xBD53A126FF0F99E9ull},
                      {"henry_moseley bgr mode 5", 0x6ABB837B7FCA10F6ull},
                      {"henry_moseley five passes", 0x701F728B4AA8AB30ull},
                      {"henry_moseley mode 1 at 100", 0xF23A6BE8B5A88716ull},
                      {"henry_moseley mode 1 at 37", 0xA4D6837F922E19BCull},
                      {"henry_moseley mode 2 at 100", 0x3F5DC78FEDB6874Aull},
                      {"henry_moseley mode 2 at 37", 0xBE17CFD3AB25C965ull},
                      {"henry_moseley mode 3 at 100", 0x906348E6B7FE18BBull},
                      {"henry_moseley mode 3 at 37", 0x9CA1FF6DB492F297ull},
                      {"henry_moseley mode 4 at 100", 0x370EB676B60C6A74ull},
                      {"henry_moseley mode 4 at 37", 0xB7750593603E6F5Bull},
                      {"henry_moseley mode 5 at 100", 0x0DACBF3DBC6CFC00ull},
                      {"henry_moseley mode 5 at 37", 0x39CAC00FF0BB4041ull},
                      {"henry_moseley mode 6 at 100", 0x5768E42CF836C450ull},
                      {"henry_moseley mode 6 at 37", 0xB74CA3FF63351DEAull},
                      {"marie_curie +30 five passes", 0x62371AD4424B566Bull},
                      {"marie_curie +30 mode 1 at 100", 0xC2B6423F67D30DAEull},
                      {"marie_curie +30 mode 2 at 100", 0x2B6B0DC7E665FA08ull},
                      {"marie_curie +30 mode 3 at 100", 0x85996A2312FAFBA5ull},
                      {"marie_curie +30 mode 4 at 100", 0xF4932E712B12EE7Full},
                      {"marie_curie +30 mode 5 at 100", 0x87E1267CD6AE7EA7ull},
                      {"marie_curie +30 mode 6 at 100", 0xC48BA2DD08FBA220ull},
                      {"marie_curie -30 five passes", 0x4134D948A8F00F5Cull},
                      {"marie_curie -30 mode 1 at 100", 0x56F46BAF0D59C1CCull},
                      {"marie_curie -30 mode 2 at 100", 0xCDFBC86F8CC2933Cull},
                      {"marie_curie -30 mode 3 at 100", 0x9A7AF7C7BDB55FFAull},
                      {"marie_curie -30 mode 4 at 100", 0x5F339B6524F855DAull},
                      {"marie_curie -30 mode 5 at 100", 0x5FCB97F256949077ull},
                      {"marie_curie -30 mode 6 at 100", 0xC4481D496527F428ull},
                      {"marie_curie bgr mode 1", 0xF0BF15534C7E8CADull},
                      {"marie_curie bgr mode 2", 0x83ADA4A764DE7C57ull},
                      {"marie_curie bgr mode 3", 0x85010174C62F253Bull},
                      {"marie_curie bgr mode 4", 0x6EC4877C58397B1Dull},
                      {"marie_curie bgr mode 5", 0x881516EA19BEAC2Bull},
                      {"marie_curie five passes", 0x8DDFA0F3F47A7D69ull},
                      {"marie_curie mode 1 at 100", 0xAA3456810DE776B1ull},
                      {"marie_curie mode 1 at 37", 0x150A65145B307BF9ull},
                      {"marie_curie mode 2 at 100", 0x85BF34AC40D36DFBull},
                      {"marie_curie mode 2 at 37", 0x26B92B58A9977BEFull},
                      {"marie_curie mode 3 at 100", 0xFE95C50A7A020B38ull},
                      {"marie_curie mode 3 at 37", 0x4EB97A56ABAFF9E3ull},
                      {"marie_curie mode 4 at 100", 0xD94D0FABE5D724F2ull},
                      {"marie_curie mode 4 at 37", 0x5F63E9F4D1D87C09ull},
                      {"marie_curie mode 5 at 100", 0x539A0474086655D8ull},
                      {"marie_curie mode 5 at 37", 0xDAD8BC85D67E39C2ull},
                      {"marie_curie mode 6 at 100", 0x7A8757ADB88D9F33ull},
                      {"marie_curie mode 6 at 37", 0x6B9919F3D42EFFC2ull},
                      {"mona_lisa +30 five passes", 0x44B89B35DA42B16Cull},
                      {"mona_lisa +30 mode 1 at 100", 0xF8E5EECEADEF123Cull},
                      {"mona_lisa +30 mode 2 at 100", 0xAEC0BD3C4BAD86FBull},
                      {"mona_lisa +30 mode 3 at 100", 0x49DFB534E1942C28ull},
                      {"mona_lisa +30 mode 4 at 100", 0xA0C9664B78EC9574ull},
                      {"mona_lisa +30 mode 5 at 100", 0xB7E879D6663319FDull},
                      {"mona_lisa +30 mode 6 at 100", 0x9337C87FBACE8DC8ull},
                      {"mona_lisa -30 five passes", 0xA9830F96B72FF23Dull},
                      {"mona_lisa -30 mode 1 at 100", 0x1FB54695F9E3DF90ull},
                      {"mona_lisa -30 mode 2 at 100", 0x6A94B251857E0D29ull},
                      {"mona_lisa -30 mode 3 at 100", 0x05B43C133782365Eull},
                      {"mona_lisa -30 mode 4 at 100", 0xD9E750C204C4E238ull},
                      {"mona_lisa -30 mode 5 at 100", 0x451B2A2182E40D07ull},
                      {"mona_lisa -30 mode 6 at 100", 0x05D9D0541B690B34ull},
                      {"mona_lisa bgr mode 1", 0x4426E10569915D25ull},
                      {"mona_lisa bgr mode 2", 0xE43CCD461A71A6FBull},
                      {"mona_lisa bgr mode 3", 0x4437AFE80EB01B44ull},
                      {"mona_lisa bgr mode 4", 0x3960079822631874ull},
                      {"mona_lisa bgr mode 5", 0xC941BBFD7B157665ull},
                      {"mona_lisa five passes", 0x00CA03B140182130ull},
                      {"mona_lisa mode 1 at 100", 0x895A16E9B5369720ull},
                      {"mona_lisa mode 1 at 37", 0x6C31691DE9BCDB01ull},
                      {"mona_lisa mode 2 at 100", 0x45739BD038CA3158ull},
                      {"mona_lisa mode 2 at 37", 0xBBB4776772DCF9F8ull},
                      {"mona_lisa mode 3 at 100", 0x978149E81817ED0Dull},
                      {"mona_lisa mode 3 at 37", 0x404B74D7DE125507ull},
                      {"mona_lisa mode 4 at 100", 0x49416B9C8E3705E3ull},
                      {"mona_lisa mode 4 at 37", 0xA3FD89BBE3893291ull},
                      {"mona_lisa mode 5 at 100", 0xAD40AEE4CAB0C2C3ull},
                      {"mona_lisa mode 5 at 37", 0xFED861F4667A0778ull},
                      {"mona_lisa mode 6 at 100", 0xE7BEDEBC0CCE559Aull},
                      {"mona_lisa mode 6 at 37", 0x40427A1984A9CA93ull},
                      });
}

TEST(ReshapePinned, TwoFacesInOneImage) {
    // The second face is warped on the image holding the first face's result.
    const Packed image = texturedYuyv(900, 420);
    const Face left = syntheticFace(220, 210), right = syntheticFace(660, 200, 0.9);
    std::map<std::string, std::uint64_t> got;
    for (MInt32 mode = 1; mode <= 6; ++mode) {
        // out starts at zero. Any byte the out-of-place transform leaves unwritten stays 0 there
        // but keeps the image's value in the in-place run, so the comparison below would catch it.
        Packed src = image, out(image.w, image.h, image.format, 0);
        IYG_HANDLE h = nullptr;
        // One handle per mode, set to full intensity. An ASSERT failure here ends the whole test,
        // not just this mode.
        ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
        IYG_SetIntensity(h, 100);
        // The rectangles split the image into halves: 0 to 450 and 450 to 900. These hold the
        // faces made at x 220 and x 660.
        MRECT rects[2] = {{0, 0, 450, 420}, {450, 0, 900, 420}};
        // The first 95 points are the left face and the next 95 the right one, the same order as
        // the rectangles.
        MPOINT pts[190];
        std::copy(left.begin(), left.end(), pts);
        std::copy(right.begin(), right.end(), pts + 95);
        // Two faces and 190 points; the point count is 95 per face.
        IygFaceInfo info{rects, nullptr, 2, pts, 190};
        IYG_OFFSCREEN s = src.off(), d = out.off();
        const MInt32 code = IYG_Transform(h, &s, &info, &d);
        IYG_UnInit(&h);
        // The hash covers the return code and out's visible rows.
        got["two faces mode " + std::to_string(mode)] = hashOf(code, out);
        Packed inPlace = image;
        IYG_OFFSCREEN one = inPlace.off();
        // A fresh handle is created for the in-place run, so nothing the first transform left in
        // its handle carries over.
        ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
        IYG_SetIntensity(h, 100);
        // The same pts array is reused. Agreement here therefore also needs the first call to have
        // left those points as it found them.
        IygFaceInfo again{rects, nullptr, 2, pts, 190};
        EXPECT_EQ(IYG_Transform(h, &one, &again, &one), code) << "mode " << mode << " in place";
        IYG_UnInit(&h);
        // The in-place image must equal the out-of-place result byte for byte, including where the
        // two faces' warps meet.
        EXPECT_TRUE(inPlace.sameAs(out)) << "mode " << mode << " in place";
    }
    expectPinned(got, {
                      {"two faces mode 1", 0x1ED418568C85251Bull},
                      {"two faces mode 2", 0x45F9C7DAFF627DF8ull},
                      {"two faces mode 3", 0xB8FE3587107C0056ull},
                      {"two faces mode 4", 0xC3EA331A00D57CF5ull},
                      {"two faces mode 5", 0x619B20CDDE6CE1AAull},
                      {"two faces mode 6", 0xB5B6C15B1DAEBFA2ull},
                          });
}

TEST(ReshapePinned, BenchmarkPortrait) {
    if (labelsMissing()) GTEST_SKIP() << "tests/data/faces/points95.txt has not landed";
    std::map<std::string, std::uint64_t> got;
    for (const double tilt : {0.0, 30.0}) {
        // Each tilt builds the full scaled portrait anew. If loading throws, the exception escapes
        // the test body and gtest reports the test as failed.
        const BigPortrait p = loadBigPortrait(lumelle::test::facesDir(), tilt);
        const std::string at = tilt == 0 ? "upright" : "turned";
        for (MInt32 mode = 1; mode <= 6; ++mode) {
            // src is a fresh copy for each mode. out is a zeroed buffer of the same size, so
            // unwritten bytes stay 0 in the hash.
            std::vector<MByte> src = p.yuyv, out(p.yuyv.size());
            IYG_HANDLE h = nullptr;
            ASSERT_EQ(IYG_Init(nullptr, mode, &h), IYG_OK);
            IYG_SetIntensity(h, 100);
            // The face rectangle is the whole image, as in the check-set runs.
            MRECT rect{0, 0, p.w, p.h};
            Face pts = p.face;
            IygFaceInfo info{&rect, nullptr, 1, pts.data(), 95};
            // Source and destination are separate buffers, both YUYV at pitch 2 w, so this test
            // covers only the out-of-place path at this size.
            IYG_OFFSCREEN s = YuyvImage(src.data(), p.w, p.h, 2 * p.w), d = YuyvImage(out.data(), p.w, p.h, 2 * p.w);
            const MInt32 code = IYG_Transform(h, &s, &info, &d);
            IYG_UnInit(&h);
            // The vector overload hashes all of out. Out has no padding at pitch 2 w, so this
            // matches hashing its visible rows.
            got[at + " mode " + std::to_string(mode)] = hashOf(code, out);
        }
        // fivePasses takes p.yuyv by value, so the chain works on its own copy and p stays
        // untouched.
        got[at + " five passes"] = fivePasses(p.yuyv, p.w, p.h, p.face);
    }
    expectPinned(got, {
                      {"turned five passes", 0x9FF0D33D8818530Full},
                      {"turned mode 1", 0x11A98C16C3125D30ull},
                      {"turned mode 2", 0xF34EEFA0C53220B6ull},
                      {"turned mode 3", 0xE887F21E94D7DCDEull},
                      {"turned mode 4", 0x9108C09CC64C0E06ull},
                      {"turned mode 5", 0xE18EC5ABD7ADE8D9ull},
                      {"turned mode 6", 0x886B94FA2C0F9E3Eull},
                      {"upright five passes", 0xEA550C7BF4566A42ull},
                      {"upright mode 1", 0x81845F85D824FD64ull},
                      {"upright mode 2", 0x53BAD0C6D9AD5454ull},
                      {"upright mode 3", 0xDA6A744A7D3BDCBCull},
                      {"upright mode 4", 0x0B14265E117403B7ull},
                      {"upright mode 5", 0x2B555F55B7907D34ull},
                      {"upright mode 6", 0x63A1DED02540E6FDull},
                      });
}
