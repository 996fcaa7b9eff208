// Colour values and their text forms.
//
// A colour value is 0x00BBGGRR (red in the low byte). Its text in ini and style files is "#"
// and six hexadecimal digits, red first ("#ff0000" is red); text without "#" is a decimal number.
#pragma once

#include "platform/mtypes.h"

#include <optional>
#include <string>
#include <string_view>

using COLORREF = MDWord;

// Reads a colour text: "#" and exactly six hex digits (either case; anything after the sixth
// digit is ignored), or a decimal number read as atoi does (saturated to 32 bits), of which the
// low 24 bits are the colour. Returns nothing for a "#" text with fewer than six hex digits or a
// non-hex character among them. `clean`, when given, tells whether the text was exactly a
// colour: "#" and six hex digits, or a decimal number from 0 to 16777215 and nothing else ("red"
// reads as 0, "12abc" as 12 and "305419896" as 0x345678, none clean), so a reader can warn about
// it. What it returns is always what TransColor2String writes back.
std::optional<COLORREF> ParseColorText(std::string_view text, bool* clean = nullptr);

// ParseColorText for callers that want a plain value: 0 for rejected text or null.
COLORREF TransString2Color(const char* text);

// "#" and six lowercase hex digits, red first, with `withHash`; else the value as "%x".
std::string TransColor2String(COLORREF color, bool withHash = true);

// A colour as floating-point components in [0, 1], the form the interface's colour wells take.
struct RGBFloat {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;
};

// Each channel / 255 in single precision, alpha 1.
RGBFloat ColorRef2RGBFloat(COLORREF color);
// Each component x 255.0f, truncated, low 8 bits kept.
COLORREF RGBFloat2ColorRef(const RGBFloat& color);

// Hue, saturation and lightness, each in [0, 1].
void RGB2HSL(COLORREF color, double& hue, double& saturation, double& lightness);
COLORREF HSL2RGB(double hue, double saturation, double lightness);
double Hue2RGB(double p, double q, double t);
