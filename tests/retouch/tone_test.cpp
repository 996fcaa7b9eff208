// Skin-tone brightening: the lift estimate, the lift curve, and the engine on synthetic faces.
#include "retouch/astb.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

using namespace retouch;
using namespace retouch_test;

namespace {

MInt32 estimate(const std::vector<std::pair<int, int>>& lumaCounts, MUInt8 maskValue = 255) {
    std::vector<MUInt8> luma, mask;
    for (const auto& [value, count] : lumaCounts) {
        luma.insert(luma.end(), std::size_t(count), MUInt8(value));
        mask.insert(mask.end(), std::size_t(count), maskValue);
    }
    const int n = int(luma.size());
    // Expands the (value, count) pairs into a single run of luma samples with a mask of the same
    // length, so every sample lines up with its own mask byte; pair order sets sample order.
    return AutoWhiteLevel(nullptr, luma.data(), 1, n, mask.data(), n, n, 1);
}

// The expected level falls as the skin's bright tail rises: a tail at 189 gives 56, one at 230
// gives 16, and tails at 149 or lower stop at the 128 cap.
TEST(ToneLift, EstimateFromTheBrightTailOfTheSkin) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> counts;
        MUInt8 mask;
        MInt32 a;
    } cases[] = {
        {"all bright skin: little room", {{230, 500}}, 255, 16},
        {"no cell above 200 in the mask", {{150, 500}}, 200, 128},
        {"tail at 149: capped", {{150, 500}}, 255, 128},
        {"tail at 189", {{190, 500}}, 255, 56},
        // 6 of 256 samples at white lie within the 10/256 tail; counted twice they would not.
        {"white counted once", {{255, 6}, {190, 250}}, 255, 56},
        // 66000 samples in one bin: a 16-bit count would wrap and lose the bright tail.
        {"large faces do not wrap", {{250, 66000}, {190, 2000}}, 255, 16},
    };
    // The what string names the failing row of the table.
    for (const auto& c : cases) EXPECT_EQ(estimate(c.counts, c.mask), c.a) << c.what;
}

// Sweeps 33 strengths, 0 to 256 in steps of 8, and checks that black and white stay fixed while
// each middle value rises by no more than the exact curve and no more than 2 below it.
TEST(ToneLift, CurveRaisesMidTonesKeepsBlackAndWhite) {
    for (int w = 0; w <= 256; w += 8) {
        EXPECT_EQ(LiftLuma(0, w), 0);
        EXPECT_EQ(LiftLuma(255, w), 255);
        for (int y = 1; y < 255; ++y) {
            const int out = LiftLuma(y, w);
            // ASSERT, not EXPECT, so the first bad value ends the sweep instead of flooding the
            // log from the 254-value inner loop.
            ASSERT_GE(out, y) << y << " w " << w;
            ASSERT_LE(out, 255);
            // Y + (w Y / 256)(256 - Y) / 256, less its two truncations.
            const double exact = y + (w * y / 256.0) * (256 - y) / 256.0;
            ASSERT_LE(out, exact + 1e-9) << y << " w " << w;
            ASSERT_GT(out, exact - 2) << y << " w " << w;
        }
    }
    // Mid-tones gain most: at full strength 128 goes to 192, while 230 only reaches about 253, a
    // gain of 23.
    EXPECT_GT(LiftLuma(128, 256) - 128, LiftLuma(230, 256) - 230);
}

// Runs the engine in place on one face rectangle with model 16. The handle is released on every
// path past a successful init.
MRESULT tone(Yuyv& img, MRECT rect, MInt32 level, int width = 0, int height = 0) {
    ASTB_HANDLE h = nullptr;
    if (MRESULT r = ASTB_Init(nullptr, &h); r != 0) return r;
    ASTB_SetToneBrightLevel(h, level);
    ASTB_SetToneBrightModel(h, 16);
    AKFW_OFFSCREEN d = img.desc();
    // A nonzero width and height shrink the descriptor below the buffer, so a test can leave an
    // odd last row or column outside it.
    if (width) d.i32Width = width, d.i32Height = height;
    AKFW_FACEINFO info{&rect, 1};
    const MRESULT r = ASTB_SkinWhite(h, &d, &info, &d);
    ASTB_UnInit(h);
    return r;
}

// The cheek ellipse is centred at (160, 200) with radii 60 and 30. Level 0 must leave every byte
// as it was.
TEST(ToneEngine, LiftsTheSkinLumaOnlyInsideItsStrips) {
    const SynthFace f = synthFace(320, 320);
    const auto cheeks = [](int x, int y) { return (x - 160) * (x - 160) / 3600.0 + (y - 200) * (y - 200) / 900.0 <= 1; };
    for (const int level : {0, 30, 100}) {
        Yuyv img = f.img;
        ASSERT_EQ(tone(img, f.rect, level), 0);
        if (level == 0) {
            EXPECT_EQ(img.px, f.img.px);
            continue;
        }
        EXPECT_GT(meanLane(img, 0, cheeks), meanLane(f.img, 0, cheeks) + 2) << level;
        // Odd bytes are the U and V of the Y U Y V packing, so chroma must come through unchanged.
        for (std::size_t i = 1; i < img.px.size(); i += 2) ASSERT_EQ(img.px[i], f.img.px[i]) << "chroma byte " << i;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 320; ++x) {
                // Only the strips x 48..271 and y 16..303 may change; every luma outside them must
                // match.
                if (x >= 48 && x < 272 && y >= 16 && y < 304) continue;
                ASSERT_EQ(img.y(x, y), f.img.y(x, y)) << x << "," << y;
            }
    }
}

TEST(ToneEngine, OddSizesKeepTheLastColumnAndRow) {
    const Yuyv skin = skinEverywhere(322, 321);
    Yuyv img = skin;
    ASSERT_EQ(tone(img, {100, 100, 220, 220}, 100, 321, 321), 0);
    // The buffer is 322 wide but the descriptor says 321 × 321, so column 320 and row 320 lie past
    // the even part that is processed.
    EXPECT_NE(img.y(319, 319), skin.y(319, 319));  // the strips reach the even part's edge
    for (int i = 0; i < 321; ++i) {
        EXPECT_EQ(img.y(320, i), skin.y(320, i)) << "column 320, row " << i;
        EXPECT_EQ(img.y(i, 320), skin.y(i, 320)) << "row 320, column " << i;
    }
}

TEST(ToneEngine, BadInput) {
    SynthFace f = synthFace(64, 64);
    const auto before = f.img.px;
    ASTB_HANDLE h = nullptr;
    ASSERT_EQ(ASTB_Init(nullptr, &h), 0);
    AKFW_OFFSCREEN d = f.img.desc(), other = d;
    AKFW_FACEINFO info{&f.rect, 1};
    // The failure codes are distinct: no handle gives -200, different source and destination give
    // -102, and no source gives -2.
    EXPECT_EQ(ASTB_SkinWhite(nullptr, &d, &info, &d), -200);
    EXPECT_EQ(ASTB_SkinWhite(h, &d, &info, &other), -102);
    EXPECT_EQ(ASTB_SkinWhite(h, nullptr, &info, &d), -2);
    EXPECT_EQ(ASTB_SetToneBrightLevel(nullptr, 5), -1);
    EXPECT_EQ(ASTB_SetToneBrightLevel(h, 40), 30);
    EXPECT_EQ(ASTB_SetToneBrightModel(h, 16), 0);
    EXPECT_EQ(ASTB_SetToneBrightModel(h, 0), 16);
    // None of the refused calls may touch the pixels.
    EXPECT_EQ(f.img.px, before);
    ASTB_UnInit(h);
    ASTB_UnInit(nullptr);
    // Images of 2 × 1 and 4 × 2 pixels, uniform at 140: the call succeeds and changes nothing.
    for (const int side : {1, 2}) {
        Yuyv tiny{2 * side, side, std::vector<MUInt8>(std::size_t(4 * side * side), 140)};
        const auto px = tiny.px;
        EXPECT_EQ(tone(tiny, {0, 0, side, side}, 100), 0);
        EXPECT_EQ(tiny.px, px);
    }
}

TEST(TonePortraits, MeanSkinLumaRises) {
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        ASSERT_TRUE(photo && box) << file;
        const int bw = box->right - box->left;
        // The inner region is the face box inset by a quarter of its width on every side.
        const auto middle = [&](int x, int y) {
            return x > box->left + bw / 4 && x < box->right - bw / 4 && y > box->top + bw / 4 && y < box->bottom - bw / 4;
        };
        // Starts from the untouched photo, so the loop checks that the original, level 30 and
        // level 100 rise in that order.
        double previous = meanLane(*photo, 0, middle);
        for (const int level : {30, 100}) {
            Yuyv img = *photo;
            ASSERT_EQ(tone(img, *box, level), 0);
            const double mean = meanLane(img, 0, middle);
            EXPECT_GT(mean, previous + 0.25) << file << " level " << level;
            previous = mean;
            for (std::size_t i = 0; i < img.px.size(); ++i) {
                if (i % 2 == 1) ASSERT_EQ(img.px[i], photo->px[i]) << file;
                else ASSERT_GE(img.px[i], photo->px[i]) << file;
            }
        }
    }
}

}  // namespace
