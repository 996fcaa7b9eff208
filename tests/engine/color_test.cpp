/*
 * Checks colour text parsing and formatting, float channel conversion and HSL conversion.
 * ParseColorText returns nullopt for bad hex and reports through its flag whether the text was
 * clean. TransString2Color gives 0 where parsing fails. A COLORREF holds red in its low byte, so
 * "#123456" reads as 0x00563412. Formatting, the float conversion and HSL must each round-trip
 * 24-bit colours exactly.
 */
#include "engine/color.h"

#include <gtest/gtest.h>

#include <cmath>

#include <random>

namespace {

TEST(ColorText, Parse) {
    struct Case {
        const char* text;
        std::optional<COLORREF> value;
        bool clean;
    } cases[] = {
        {"#FF0000", 0x000000FF, true},
        {"#ff0000", 0x000000FF, true},
        {"#0000FF", 0x00FF0000, true},
        {"#123456", 0x00563412, true},
        {"#aBcDeF trailing", 0x00EFCDAB, false},
        {"255", 255, true},
        {"16777215", 0x00FFFFFF, true},
        // Beyond 24 bits: what a save would write back, and not clean.
        {"-3", 0x00FFFFFD, false},
        {"  -3x", 0x00FFFFFD, false},
        {"16777216", 0, false},
        {"305419896", 0x00345678, false},  // 0x12345678
        {"red", 0, false},
        {"12abc", 12, false},
        {"-", 0, false},
        {"", 0, false},
        // Saturated like a 32-bit reading, never undefined, and not clean.
        {"99999999999", 0x00FFFFFF, false},
        {"99999999999999999999", 0x00FFFFFF, false},
        {"-99999999999999999999", 0, false},
        // Rejected: too short or not hex.
        {"#", std::nullopt, false},
        {"#12345", std::nullopt, false},
        {"#12345g", std::nullopt, false},
        {"#zzzzzz", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a call that never writes it
        // fails.
        bool clean = !c.clean;
        EXPECT_EQ(ParseColorText(c.text, &clean), c.value) << '"' << c.text << '"';
        EXPECT_EQ(clean, c.clean) << '"' << c.text << '"';
        // A nullopt parse must come back as 0 here, as must a null pointer below.
        EXPECT_EQ(TransString2Color(c.text), c.value.value_or(0)) << '"' << c.text << '"';
    }
    EXPECT_EQ(TransString2Color(nullptr), 0u);
}

TEST(ColorText, FormatAndRoundTrip) {
    EXPECT_EQ(TransColor2String(0x00563412), "#123456");
    EXPECT_EQ(TransColor2String(0x000000FF), "#ff0000");
    EXPECT_EQ(TransColor2String(0x00563412, false), "563412");
    EXPECT_EQ(TransColor2String(0, false), "0");
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        // Masked to 24 bits, the range six hex digits hold.
        const COLORREF c = rng() & 0xFFFFFF;
        EXPECT_EQ(TransString2Color(TransColor2String(c).c_str()), c);
    }
}

TEST(ColorFloat, ChannelsAndTruncation) {
    const RGBFloat f = ColorRef2RGBFloat(0x00563412);
    EXPECT_FLOAT_EQ(f.red, 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(f.green, 0x34 / 255.0f);
    EXPECT_FLOAT_EQ(f.blue, 0x56 / 255.0f);
    EXPECT_EQ(f.alpha, 1.0f);
    // Each gray level c appears in all three bytes; for example c = 1 gives 0x010101, which must
    // survive the float conversion unchanged.
    for (COLORREF c = 0; c < 256; ++c) EXPECT_EQ(RGBFloat2ColorRef(ColorRef2RGBFloat(c | c << 8 | c << 16)), c | c << 8 | c << 16);
    // Channels truncate: 0.999 × 255 = 254.745 becomes 254, and 0.5 × 255 = 127.5 becomes 127.
    EXPECT_EQ(RGBFloat2ColorRef({0.999f, 0.5f, 0.0f, 1}), COLORREF(254 | 127 << 8));
    EXPECT_EQ(RGBFloat2ColorRef({1e30f, -1e30f, NAN, 1}), 0u);  // no undefined conversions
}

TEST(ColorHsl, KnownValuesAndRoundTrip) {
    double h, s, l;
    RGB2HSL(0x000000FF, h, s, l);  // red
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    RGB2HSL(0x0000FF00, h, s, l);  // green
    EXPECT_NEAR(h, 1.0 / 3, 1e-12);
    RGB2HSL(0x00808080, h, s, l);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    // The lightness of the gray 0x808080, with zero hue and saturation, must rebuild the same
    // gray.
    EXPECT_EQ(HSL2RGB(0, 0, l), 0x00808080u);
    std::mt19937 rng(6);
    for (int i = 0; i < 500; ++i) {
        const COLORREF c = rng() & 0xFFFFFF;
        RGB2HSL(c, h, s, l);
        EXPECT_EQ(HSL2RGB(h, s, l), c) << std::hex << c;
    }
}

}  // namespace
