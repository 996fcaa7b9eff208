#include "engine/color.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// atoi's reading of a decimal text (leading blanks, a sign, digits up to the first other
// character), saturated instead of overflowing; `exact` tells whether it needed no saturation.
MInt32 decimalValue(std::string_view text, bool& exact) {
    std::string copy(text);
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), nullptr, 10);
    exact = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
    return static_cast<MInt32>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// A colour has no bits above blue's: those of a decimal text are dropped as it is read, so the
// colour that is kept is the one a save writes back.
constexpr COLORREF kColorBits = 0x00FFFFFF;

}  // namespace

std::optional<COLORREF> ParseColorText(std::string_view text, bool* clean) {
    if (clean != nullptr) *clean = false;
    if (text.empty() || text[0] != '#') {
        bool exact = false;
        const COLORREF value = static_cast<COLORREF>(decimalValue(text, exact));
        if (clean != nullptr) {
            const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
            *clean = exact && (value & ~kColorBits) == 0 && text.size() > digits &&
                     text.find_first_not_of("0123456789", digits) == std::string_view::npos;
        }
        return value & kColorBits;
    }
    if (text.size() < 7) return std::nullopt;
    int digit[6];
    for (int i = 0; i < 6; ++i) {
        digit[i] = hexDigit(text[1 + i]);
        if (digit[i] < 0) return std::nullopt;
    }
    const COLORREF red = COLORREF(digit[0] * 16 + digit[1]);
    const COLORREF green = COLORREF(digit[2] * 16 + digit[3]);
    const COLORREF blue = COLORREF(digit[4] * 16 + digit[5]);
    if (clean != nullptr) *clean = text.size() == 7;
    return red | green << 8 | blue << 16;
}

COLORREF TransString2Color(const char* text) {
    if (text == nullptr) return 0;
    return ParseColorText(text).value_or(0);
}

std::string TransColor2String(COLORREF color, bool withHash) {
    char buf[16];
    if (withHash) {
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    } else {
        std::snprintf(buf, sizeof buf, "%x", color);
    }
    return buf;
}

RGBFloat ColorRef2RGBFloat(COLORREF c) {
    return {float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float((c >> 16) & 255) / 255.0f, 1.0f};
}

COLORREF RGBFloat2ColorRef(const RGBFloat& c) {
    auto channel = [](float v) {
        // Truncation towards zero of the scaled component; values outside [0, 1] keep their low
        // 8 bits, as stored colours always have, without undefined float-to-int conversion.
        const float scaled = v * 255.0f;
        if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return COLORREF(0);
        return COLORREF(static_cast<MInt32>(scaled)) & 0xFF;
    };
    return channel(c.red) | channel(c.green) << 8 | channel(c.blue) << 16;
}

void RGB2HSL(COLORREF color, double& h, double& s, double& l) {
    const double r = (color & 255) / 255.0, g = ((color >> 8) & 255) / 255.0, b = ((color >> 16) & 255) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn;
    l = (mx + mn) / 2;
    if (d == 0) {
        h = s = 0;
        return;
    }
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    const double dr = ((mx - r) / 6 + d / 2) / d;
    const double dg = ((mx - g) / 6 + d / 2) / d;
    const double db = ((mx - b) / 6 + d / 2) / d;
    if (r == mx) h = db - dg;
    else if (g == mx) h = 1.0 / 3 + dr - db;
    else h = 2.0 / 3 + dg - dr;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
}

double Hue2RGB(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

COLORREF HSL2RGB(double h, double s, double l) {
    auto scale = [](double x) { return COLORREF(static_cast<MInt32>(x * 255 + 0.5)) & 0xFF; };
    if (s == 0) {
        const COLORREF v = scale(l);
        return v | v << 8 | v << 16;
    }
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return scale(Hue2RGB(p, q, h + 1.0 / 3)) | scale(Hue2RGB(p, q, h)) << 8 | scale(Hue2RGB(p, q, h - 1.0 / 3)) << 16;
}
