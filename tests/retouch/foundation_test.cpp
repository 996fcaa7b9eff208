// Foundation: the target colour, the level mapping, the pull, and the engine.
#include "detect/afd.h"
#include "imagekit/yuv_convert.h"
#include "retouch/afd.h"
#include "retouch_engines.h"

#include "support/fnv.h"

#include <gtest/gtest.h>

#include <cinttypes>

using namespace retouch;
using namespace retouch_test;

namespace {

TEST(FoundationColour, DefaultColourTargetsItsYuv) {
    const MUInt32 c = AFD_DEFAULT_FOUNDATION_COLOR;  // 0x00BBGGRR
    MUInt32 yuv = 0;
    // The colour is stored as 0x00BBGGRR. Red is moved to bits 16 to 23 and blue to bits 0 to 7
    // before RGB2YUV.
    RGB2YUV((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF), &yuv);
    // Y = 217, U = 102 and V = 144 are the targets the engine tests below measure against.
    EXPECT_EQ(yuv, (217u << 16) | (102u << 8) | 144u);
}

TEST(FoundationLevel, MappedLevels) {
    const struct {
        MInt32 level, mapped;
    } cases[] = {{0, 20}, {30, 23}, {50, 30}, {100, 60}, {-7, 20}, {2147483647, 32767}};
    for (const auto& c : cases) EXPECT_EQ(FoundationLevel(c.level), c.mapped) << c.level;
}

TEST(FoundationPull, NeverAwayFromTheColour) {
    for (int t = 0; t < 256; t += 5) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k <= 300; k += 13) {
                const int out = FoundationPull(v, t, k);
                // Whatever the strength k, a value never ends farther from the target than it
                // started.
                ASSERT_LE(std::abs(out - t), std::abs(v - t)) << v << " toward " << t << " by " << k;
                if (std::abs(v - t) >= 120) {
                    // Values 120 or more away from the target are not moved at all.
                    ASSERT_EQ(out, v) << v << " far from " << t;
                }
            }
        }
        EXPECT_EQ(FoundationPull(t, t, 255), t);
    }
    // 150 lies within 120 of 217, so full strength must raise it.
    EXPECT_GT(FoundationPull(150, 217, 255), 150);
}

// The helper passes a null pool. If Init fails, its code is returned and nothing else runs.
MRESULT foundation(Yuyv& img, MRECT rect, MInt32 level, MInt32 model = 16, MUInt32 colour = AFD_DEFAULT_FOUNDATION_COLOR) {
    AFD_FOUNDATION_HANDLE h = nullptr;
    if (MRESULT r = AFD_Init(nullptr, &h); r != 0) return r;
    AFD_SetFoundationLevel(h, level);
    AFD_SetFoundationModel(h, model, colour);
    AKFW_OFFSCREEN d = img.desc();
    AKFW_FACEINFO info{&rect, 1};
    const MRESULT r = AFD_Foundation(h, &d, &info, &d);
    AFD_UnInit(h);
    return r;
}

TEST(FoundationEngine, MovesSkinTowardTheColourAndNoPixelAway) {
    SynthFace f = synthFace(320, 320);
    f.img.y(160, 200) = 0;  // black stays black
    // The targets are indexed by YUYV byte lane: 0 is Y, 1 is U, 2 is the second Y (not checked)
    // and 3 is V.
    const int target[4] = {217, 102, 0, 144};
    // The cheeks are an ellipse centred at (160, 200) with semi-axes 60 and 30.
    const auto cheeks = [](int x, int y) { return (x - 160) * (x - 160) / 3600.0 + (y - 200) * (y - 200) / 900.0 <= 1; };
    for (const int level : {0, 50, 100}) {
        Yuyv img = f.img;
        ASSERT_EQ(foundation(img, f.rect, level), 0);
        if (level == 0) {
            EXPECT_EQ(img.px, f.img.px) << "a level of 0 lays nothing on";
            continue;
        }
        EXPECT_EQ(img.y(160, 200), 0);
        for (const int lane : {0, 1, 3}) {
            const double before = std::abs(meanLane(f.img, lane, cheeks) - target[lane]);
            // For each lane, the mean distance to the target over the cheeks must shrink by more
            // than half a level.
            EXPECT_LT(std::abs(meanLane(img, lane, cheeks) - target[lane]), before - 0.5) << "lane " << lane;
        }
        for (std::size_t i = 0; i < img.px.size(); ++i) {
            // Even bytes are luma. Odd bytes alternate U (i % 4 == 1) and V (i % 4 == 3).
            const int t = (i % 2 == 0) ? 217 : (i % 4 == 1 ? 102 : 144);
            ASSERT_LE(std::abs(img.px[i] - t), std::abs(f.img.px[i] - t)) << "byte " << i << " level " << level;
        }
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 320; ++x) {
                if (x >= 32 && x < 288) continue;  // the face's columns, rounded out to whole cells
                ASSERT_EQ(img.y(x, y), f.img.y(x, y)) << x << "," << y;
            }
    }
}

TEST(FoundationEngine, BadInput) {
    SynthFace f = synthFace(64, 64);
    const auto before = f.img.px;
    AFD_FOUNDATION_HANDLE h = nullptr;
    ASSERT_EQ(AFD_Init(nullptr, &h), 0);
    AFD_SetFoundationLevel(h, 100);
    AKFW_OFFSCREEN d = f.img.desc();
    AKFW_FACEINFO info{&f.rect, 1};
    EXPECT_EQ(AFD_Foundation(nullptr, &d, &info, &d), -2);
    EXPECT_EQ(AFD_Foundation(h, nullptr, &info, &d), -2);
    // The setters report -1 for a null handle, while AFD_Foundation reports -2.
    EXPECT_EQ(AFD_SetFoundationLevel(nullptr, 1), -1);
    EXPECT_EQ(AFD_SetFoundationModel(nullptr, 16, 0), -1);
    AKFW_OFFSCREEN unknown = d;
    unknown.u32PixelArrayFormat = AKFW_FMT_YUV444P;  // not a foundation format
    // An unsupported format returns -101, and the pixels must stay as they were.
    EXPECT_EQ(AFD_Foundation(h, &unknown, &info, &unknown), -101);
    EXPECT_EQ(f.img.px, before);
    AFD_UnInit(h);
    AFD_UnInit(nullptr);
}

TEST(FoundationNames, LinkBesideTheFaceDetectors) {
    // Both AFD_ interfaces in one program: a clash would not compile or link.
    EXPECT_EQ(AFD_InitialFaceEngine(nullptr, nullptr, 0, 0, 1), AFD_ERR_ARGUMENT);
    AFD_FOUNDATION_HANDLE foundation = nullptr;
    ASSERT_EQ(AFD_Init(nullptr, &foundation), 0);
    EXPECT_EQ(AFD_SetFoundationLevel(foundation, 10), 0);
    AFD_UnInit(foundation);
}

TEST(FoundationPortraits, SkinMovesTowardTheColour) {
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        ASSERT_TRUE(photo && box) << file;
        Yuyv img = *photo;
        ASSERT_EQ(foundation(img, *box, 60), 0);
        const int bw = box->right - box->left;
        const auto middle = [&](int x, int y) {
            // The vertical margins also use a quarter of the box width.
            return x > box->left + bw / 4 && x < box->right - bw / 4 && y > box->top + bw / 4 && y < box->bottom - bw / 4;
        };
        const int target[4] = {217, 102, 0, 144};
        double before = 0, after = 0;
        for (const int lane : {0, 1, 3}) {
            before += std::abs(meanLane(*photo, lane, middle) - target[lane]);
            after += std::abs(meanLane(img, lane, middle) - target[lane]);
        }
        // The distances are summed over three lanes, so the total must drop by more than 1.
        EXPECT_LT(after, before - 1) << file;
        for (std::size_t i = 0; i < img.px.size(); ++i) {
            const int t = (i % 2 == 0) ? 217 : (i % 4 == 1 ? 102 : 144);
            ASSERT_LE(std::abs(img.px[i] - t), std::abs(photo->px[i] - t)) << file << " byte " << i;
        }
    }
}

using lumelle::test::fnv;

TEST(FoundationPinned, CheckSetPortraitsAndTheBenchmarkPhoto) {
    // Every output byte and code on each check-set portrait with its check-set box (skin mask and
    // face mask, two levels, two colours) and on the benchmark's photo, Grace Hopper scaled by 8.
    // The hashes were taken from the engine as it was before its speed work; a change that moves a
    // single byte shows here.
    struct Case {
        const char* file;
        int scale;
        MInt32 level, model;
        MUInt32 colour;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"grace_hopper.jpg", 1, 30, 16, 0xABD7EF, 0x2F339B4845AB02A5ull},
        {"grace_hopper.jpg", 1, 100, 16, 0xABD7EF, 0x0BAE3F0DE563E160ull},
        {"grace_hopper.jpg", 1, 100, 0, 0xABD7EF, 0xE7498B17063103DEull},
        {"grace_hopper.jpg", 1, 60, 16, 0x6080C0, 0xC137CF7B4BEC5FD6ull},
        {"charles_barkla.jpg", 1, 30, 16, 0xABD7EF, 0x149AD0288FC552C2ull},
        {"charles_barkla.jpg", 1, 100, 16, 0xABD7EF, 0x81EDD26E595BF858ull},
        {"charles_barkla.jpg", 1, 100, 0, 0xABD7EF, 0xD1C1FD91F66C69C0ull},
        {"charles_barkla.jpg", 1, 60, 16, 0x6080C0, 0xC1397E86AF32C9ACull},
        {"dmitri_mendeleev.jpg", 1, 30, 16, 0xABD7EF, 0xF8F5C48ADFD52884ull},
        {"dmitri_mendeleev.jpg", 1, 100, 16, 0xABD7EF, 0xDDF569292740EF43ull},
        {"dmitri_mendeleev.jpg", 1, 100, 0, 0xABD7EF, 0xA886FC609679EB95ull},
        {"dmitri_mendeleev.jpg", 1, 60, 16, 0x6080C0, 0x14AA3996B8425865ull},
        {"henry_moseley.jpg", 1, 30, 16, 0xABD7EF, 0x71AA87AD499AEE03ull},
        {"henry_moseley.jpg", 1, 100, 16, 0xABD7EF, 0x0374A5C5C5845396ull},
        {"henry_moseley.jpg", 1, 100, 0, 0xABD7EF, 0x741991DBB2E4D021ull},
        {"henry_moseley.jpg", 1, 60, 16, 0x6080C0, 0xAF4A11D90BECB7E0ull},
        {"marie_curie.jpg", 1, 30, 16, 0xABD7EF, 0x7F213EE02CFED558ull},
        {"marie_curie.jpg", 1, 100, 16, 0xABD7EF, 0x90B466E6293DC1EAull},
        {"marie_curie.jpg", 1, 100, 0, 0xABD7EF, 0x272504E3E9415DBEull},
        {"marie_curie.jpg", 1, 60, 16, 0x6080C0, 0x1D49F892B47B7DB9ull},
        {"astronaut.jpg", 1, 30, 16, 0xABD7EF, 0x49C7A9CD1BFD281Bull},
        {"astronaut.jpg", 1, 100, 16, 0xABD7EF, 0x3DCF79E9F7DD941Eull},
        {"astronaut.jpg", 1, 100, 0, 0xABD7EF, 0x2561231D6CD42DB7ull},
        {"astronaut.jpg", 1, 60, 16, 0x6080C0, 0x467432020CDE20A8ull},
        {"mona_lisa.jpg", 1, 30, 16, 0xABD7EF, 0x57D91B2C56338754ull},
        {"mona_lisa.jpg", 1, 100, 16, 0xABD7EF, 0xF9BA16F2E0B24E16ull},
        {"mona_lisa.jpg", 1, 100, 0, 0xABD7EF, 0xC0C8DFD237F2482Bull},
        {"mona_lisa.jpg", 1, 60, 16, 0x6080C0, 0xBD5BDCC0A54F7FEFull},
        {"grace_hopper.jpg", 8, 50, 16, 0xABD7EF, 0x417D706EE019BEB7ull},
        {"grace_hopper.jpg", 8, 100, 0, 0xABD7EF, 0x61E585D5ED9E137Aull},
    };
    for (const Case& c : cases) {
        auto photo = loadPortrait(c.file);
        const auto box = faceBox(c.file);
        ASSERT_TRUE(photo && box) << c.file;
        Yuyv img = c.scale == 1 ? *photo : upscale(*photo, c.scale);
        // The face box is scaled by the same factor as the image.
        const MRECT rect{box->left * c.scale, box->top * c.scale, box->right * c.scale, box->bottom * c.scale};
        const MRESULT r = foundation(img, rect, c.level, c.model, c.colour);
        // The result code's bytes are hashed before the pixels, so a changed code alone also
        // changes the hash.
        std::uint64_t h = fnv(lumelle::test::kFnvStart, reinterpret_cast<const MByte*>(&r), sizeof r);
        h = fnv(h, img.px.data(), img.px.size());
        // "0x", 16 hex digits and the terminator need 19 of the 24 bytes.
        char got[24];
        std::snprintf(got, sizeof got, "0x%016" PRIX64, h);
        // On a mismatch the message prints the case as a ready-made table row with the new hash.
        EXPECT_EQ(h, c.expected) << "{\"" << c.file << "\", " << c.scale << ", " << c.level << ", " << c.model
                                 << ", 0x" << std::hex << c.colour << ", " << got << "ull},";
    }
}

}  // namespace
