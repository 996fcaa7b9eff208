// Template images and descriptions made by the tests themselves.
#pragma once

#include "makeup/afm.h"
#include "engine/convert.h"
#include "engine/template_image.h"
#include "temp_dir.h"

#include <string>
#include <vector>

// A gray image whose pixel (x, y) is (x * 3 + y * 7 + seed) & 255, rows at the padded pitch.
inline std::vector<MByte> grayPattern(int w, int h, int seed) {
    // Padding bytes past the width stay 0. For example, pixel (2, 1) with seed 0 holds 2·3 + 1·7 =
    // 13.
    std::vector<MByte> p(std::size_t(GrayPitch(w)) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p[std::size_t(y) * std::size_t(GrayPitch(w)) + std::size_t(x)] = MByte((x * 3 + y * 7 + seed) & 255);
    }
    return p;
}

// BGR image at the padded BGRPitch row length. Blue is x·5 and green y·9, both wrapping modulo 256
// through the byte cast, and red is fixed at 200 so a decoder's channel order shows.
inline std::vector<MByte> bgrPattern(int w, int h) {
    std::vector<MByte> p(std::size_t(BGRPitch(w)) * std::size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            MByte* px = &p[std::size_t(y) * std::size_t(BGRPitch(w)) + std::size_t(x) * 3];
            px[0] = MByte(x * 5);  // blue
            px[1] = MByte(y * 9);  // green
            px[2] = MByte(200);    // red
        }
    }
    return p;
}

// Fixture that writes template files into the scratch folder dir_ in their stored form, scrambled
// by ScrambleTemplate.
class TemplateTest : public TempDirTest {
protected:
    void storeScrambled(const std::string& name, const std::vector<std::uint8_t>& plain) {
        const auto stored = ScrambleTemplate(plain);
        write(dir_ / name, std::string(stored.begin(), stored.end()));
    }
    void storeGray(const std::string& name, int w, int h, int seed = 0) {
        const auto px = grayPattern(w, h, seed);
        // Grey templates are encoded as 8-bit PNG; the colour ones below are encoded as 24-bit.
        storeScrambled(name, EncodeTemplatePng(px.data(), w, h, GrayPitch(w), 8));
    }
    void storeBgr(const std::string& name, int w, int h) {
        const auto px = bgrPattern(w, h);
        storeScrambled(name, EncodeTemplatePng(px.data(), w, h, BGRPitch(w), 24));
    }
    // Path of a template without its extension; describe writes the matching .ini beside it under
    // the same name.
    std::string base(const char* name = "tpl") const { return (dir_ / name).string(); }
    void describe(const std::string& text, const char* name = "tpl") { write(dir_ / (std::string(name) + ".ini"), text); }
};
