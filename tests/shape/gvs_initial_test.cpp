// Initial shapes: the face template, the detector-only guess and the cloud-answer builder, checked
// against points worked out by hand.
#include "shape/gvs.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Face box {100, 50, 200, 240} and detector points chosen so that the left contour overshoots the
// box (D12 left of it) and the right one overshoots it too (C.x + ... > 300).
constexpr MInt32 kX = 100, kY = 50, kW = 200, kH = 240;
const std::array<MPOINT, 16> kDetector = {{
    {140, 120},  // 0 left eye outer corner
    {130, 100},  // 1 left eyebrow outer end
    {185, 98},   // 2 left eyebrow inner end
    {180, 122},  // 3 left eye inner corner
    {220, 121},  // 4 right eye inner corner
    {215, 97},   // 5 right eyebrow inner end
    {270, 101},  // 6 right eyebrow outer end
    {262, 119},  // 7 right eye outer corner
    {160, 220},  // 8 mouth left corner
    {200, 210},  // 9 upper lip centre
    {240, 221},  // 10 mouth right corner
    {201, 240},  // 11 lower lip centre
    {90, 180},   // 12 border left
    {290, 182},  // 13 border right
    {202, 290},  // 14 chin
    {200, 170},  // 15 nose
}};

struct Expected {
    int point;
    MPOINT at;
};

TEST(GuessPnt, PointsWorkedOutByHand) {
    GVS_INITWORK work;
    for (auto& p : work.points) p = {-12345, -12345};
    GuessPnt(&work, kX, kY, kW, kH, kDetector.data());
    // d = (180 − 140) / 5 = 8; anchors move by (8, −8), the mouth's by (8, 8).
    const Expected cases[] = {
        {4, {98, 172}}, {9, {210, 282}}, {14, {298, 174}}, {39, {148, 112}}, {45, {188, 114}},
        {75, {168, 228}}, {78, {208, 218}},
        {84, {209, 256}},   // 240 + 8 + ⌊30·307/1024⌋ = 248 + 8
        {0, {95, 113}},     // t = 98 − 17 = 81 → ⌊81·205/1024⌋ + ⌊max(81, 100)·819/1024⌋ = 16 + 79; y 172 − ⌊75·819/1024⌋
        {1, {97, 128}},     // t = 85 → 0.2·85 + 0.8·100 = 97; 172 − ⌊75·614/1024⌋
        {5, {111, 200}},    // (98 + ⌊112·123/1024⌋, 172 + ⌊110·266/1024⌋)
        {8, {178, 273}},    // (98 + ⌊112·737/1024⌋, 172 + ⌊110·942/1024⌋)
        {13, {287, 204}},   // (210 + ⌊88·901/1024⌋, 282 + ⌊−108·737/1024⌋ = −78)
        {18, {302, 123}},   // t = 312 → 0.2·312 + 0.8·300 = 302.4; 174 − ⌊65·819/1024⌋
        {20, {151, 83}}, {21, {165, 83}}, {22, {179, 82}}, {23, {186, 86}}, {25, {186, 94}}, {26, {179, 98}},
        {28, {151, 99}},    // eyebrow lift ⌊55·154/1024⌋ = 8, ⌊−2/4⌋ = −1
        {40, {153, 107}}, {42, {168, 103}}, {49, {158, 122}}, {50, {153, 117}},
        {63, {198, 114}}, {64, {198, 130}}, {67, {180, 170}}, {68, {197, 181}}, {69, {205, 181}}, {74, {218, 113}},
        {76, {181, 223}}, {77, {194, 219}}, {79, {221, 219}}, {82, {236, 252}}, {83, {222, 256}}, {85, {196, 255}},
        {87, {178, 228}}, {88, {193, 228}}, {89, {208, 227}}, {90, {223, 228}}, {91, {238, 229}},
        {92, {223, 239}}, {93, {208, 239}}, {94, {193, 238}},
    };
    for (const Expected& c : cases) EXPECT_EQ(work.points[c.point], c.at) << "point " << c.point;
    for (int k = 0; k < kGvsGlobalPoints; ++k) EXPECT_NE(work.points[k].x, -12345) << "point " << k << " not written";
}

TEST(GuessPnt, MovesTheAnchorsButInitialPntDoesNot) {
    GVS_INITWORK guess, initial;
    std::array<MPOINT, kGvsGlobalPoints> cloud{};
    const MInt32 rect[4] = {kX, kY, kW, kH};
    Rect2Guess(rect, cloud.data(), map_x, map_y);  // an answer that carries nothing beyond the box
    GuessPnt(&guess, kX, kY, kW, kH, kDetector.data());
    InitialPnt(&initial, kX, kY, kW, kH, kDetector.data(), cloud.data());
    for (int k : {19, 24, 29, 34, 39, 45, 51, 57}) {
        EXPECT_EQ(initial.points[k].x + 8, guess.points[k].x) << k;
        EXPECT_EQ(initial.points[k].y - 8, guess.points[k].y) << k;
    }
    for (int k : {75, 78, 81}) {
        EXPECT_EQ(initial.points[k].x + 8, guess.points[k].x) << k;
        EXPECT_EQ(initial.points[k].y + 8, guess.points[k].y) << k;
    }
}

TEST(InitialPnt, BuildsFromTheDetectorWhenTheAnswerIsTheTemplate) {
    std::array<MPOINT, kGvsGlobalPoints> cloud{};
    const MInt32 rect[4] = {kX, kY, kW, kH};
    Rect2Guess(rect, cloud.data(), map_x, map_y);
    ASSERT_EQ(cloud[0], (MPOINT{116, 122}));  // 100 + 200·0.082511, 50 + 240·0.301725
    GVS_INITWORK work;
    InitialPnt(&work, kX, kY, kW, kH, kDetector.data(), cloud.data());
    const Expected cases[] = {
        {9, {202, 290}},   // 0.6·(290 − 240) = 30 < 290 − 240: the detector's chin
        {4, {127, 231}},   // |140 − 90| = 50 ≥ 1.2·40: the template's
        {14, {290, 182}},  // |290 − 262| = 28 < 1.2·42: the detector's
        {39, {140, 120}}, {45, {180, 122}}, {75, {160, 220}},
        {84, {201, 250}},  // 240 + (240 − 210) / 3
        {40, {145, 115}},  // mid of (140, 120) and (150, 110), halves truncating
    };
    for (const Expected& c : cases) EXPECT_EQ(work.points[c.point], c.at) << "point " << c.point;
}

TEST(InitialPnt, ChinRule) {
    // A chin no further below the lower lip than 0.6 of the lip's distance to the box's bottom
    // keeps the template's chin; GuessPnt takes the detector's regardless.
    auto detector = kDetector;
    detector[14] = {202, 260};  // 260 − 240 = 20 < 30
    std::array<MPOINT, kGvsGlobalPoints> cloud{};
    const MInt32 rect[4] = {kX, kY, kW, kH};
    Rect2Guess(rect, cloud.data(), map_x, map_y);
    GVS_INITWORK initial, guess;
    InitialPnt(&initial, kX, kY, kW, kH, detector.data(), cloud.data());
    GuessPnt(&guess, kX, kY, kW, kH, detector.data());
    EXPECT_EQ(initial.points[9], (MPOINT{202, 299}));  // template: 100 + 200·0.510659, 50 + 240·1.0382
    EXPECT_EQ(guess.points[9], (MPOINT{210, 252}));
}

TEST(InitialPnt, TakesAnyOtherAnswerWhole) {
    std::array<MPOINT, kGvsGlobalPoints> cloud{};
    for (int k = 0; k < kGvsGlobalPoints; ++k) cloud[k] = {1000 + k, 2000 - k};
    const auto sent = cloud;
    GVS_INITWORK work;
    InitialPnt(&work, kX, kY, kW, kH, kDetector.data(), cloud.data());
    for (int k = 0; k < kGvsGlobalPoints; ++k) EXPECT_EQ(work.points[k], sent[k]) << k;
}

TEST(Rect2Guess, TemplateOfTheRectangle) {
    const MInt32 rect[4] = {10, 20, 100, 50};
    MPOINT p[kGvsGlobalPoints];
    Rect2Guess(rect, p, map_x, map_y);
    EXPECT_EQ(p[9], (MPOINT{61, 71}));    // 10 + 51.0659, 20 + 51.91
    EXPECT_EQ(p[31], (MPOINT{81, 28}));   // 10 + 71.8945, 20 + 8.357
    EXPECT_EQ(p[75], (MPOINT{43, 55}));   // 10 + 33.4151, 20 + 35.779
}

TEST(Version, Text) {
    char buffer[16];
    std::fill_n(buffer, 16, 'x');
    EXPECT_EQ(GVS_GetVersion(buffer), buffer);
    EXPECT_STREQ(buffer, "1.1.0.1");
    EXPECT_EQ(buffer[8], 'x');
}

}  // namespace
