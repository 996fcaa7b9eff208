// Fingerprints of whole loads through the facade: every face's detector box, orientation code,
// roll, eye centres, smile rating and 95 points, hashed, for our own photos upright and turned.
// The pin test checks a share of the table under the sanitizers; the load benchmark checks all of
// it in a release build. A change to the load road that moves any point changes a fingerprint.
#pragma once

#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "engine/rgba_image.h"
#include "support/fnv.h"
#include "support/png_writer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace load_pins {

struct PinCase {
    const char* file;  // under tests/data/faces
    int turn;          // degrees counter-clockwise the photo is turned before the load
    const char* fingerprint;
    bool underSanitizers;  // one of the share the sanitizer build checks
};

// The group photos, which put several small faces through every step, and the check-set
// portraits, each upright, a quarter turn and 30 degrees (the tilted road).
inline const std::vector<PinCase>& pinCases() {
    static const std::vector<PinCase> cases = {
        {"unseen/mexico.jpg", 0, "b08955129b0bd43d", true},
        {"unseen/mexico.jpg", 90, "5afdced1143b2d12", false},
        {"unseen/mexico.jpg", 30, "e172d7636686ad04", false},
        {"unseen/italy.jpg", 0, "95727f3a9a54d6aa", true},
        {"unseen/italy.jpg", 90, "58ba5eed7ee4f65c", false},
        {"unseen/italy.jpg", 30, "888e183a1aaa182f", true},
        {"unseen/ireland.jpg", 0, "106a5d37f7335bca", false},
        {"unseen/ireland.jpg", 90, "cb97cc1f0ddaf49b", true},
        {"unseen/ireland.jpg", 30, "9a51ab3a87521cd1", false},
        {"unseen/australia.jpg", 0, "89cd31291d2aefa4", true},
        {"unseen/australia.jpg", 90, "89cd31291d2aefa4", false},
        {"unseen/australia.jpg", 30, "750aef2af3e70fa2", false},
        {"grace_hopper.jpg", 0, "f4e90f0fb14ca123", true},
        {"grace_hopper.jpg", 90, "cc78c14f1933fdb3", false},
        {"grace_hopper.jpg", 30, "0c979f4b608e2a3a", true},
        {"charles_barkla.jpg", 0, "743993d158d926a0", false},
        {"charles_barkla.jpg", 90, "981f9b0b732f4495", false},
        {"charles_barkla.jpg", 30, "98f67ef52c57fc0d", false},
        {"dmitri_mendeleev.jpg", 0, "239a6ef020f0e0e3", false},
        {"dmitri_mendeleev.jpg", 90, "d883888ab1d81896", false},
        {"dmitri_mendeleev.jpg", 30, "354edd3944ecbdc2", false},
        {"henry_moseley.jpg", 0, "61cd7c71845e68b0", false},
        {"henry_moseley.jpg", 90, "3402ec7e2632d9ac", false},
        {"henry_moseley.jpg", 30, "b08b1dd24e9ed3f8", false},
        {"marie_curie.jpg", 0, "d505796145021ea3", false},
        {"marie_curie.jpg", 90, "bb8c5a222caf2a6d", false},
        {"marie_curie.jpg", 30, "afd5352b8025bf71", false},
        {"astronaut.jpg", 0, "66b0b8101db19516", false},
        {"astronaut.jpg", 90, "2a5ab91590aac489", true},
        {"astronaut.jpg", 30, "4fbf7b4b8c33bf54", false},
        {"mona_lisa.jpg", 0, "f8ff4acc7f459bc9", false},
        {"mona_lisa.jpg", 90, "9377a07d22ea0396", false},
        {"mona_lisa.jpg", 30, "a1e2470e4b3435c0", true},
    };
    return cases;
}

template <typename T>
std::uint64_t fold(std::uint64_t h, const T& value) {
    return lumelle::test::fnv(h, reinterpret_cast<const unsigned char*>(&value), sizeof value);
}

// The fingerprint of the facade's state after a load that answered `result`.
inline std::string fingerprint(const LumelleLib& lib, MInt32 result) {
    std::uint64_t h = fold(lumelle::test::kFnvStart, result);
    const MInt32 faces = result == 0 ? lib.faceCount() : 0;
    h = fold(h, faces);
    const FaceDetectionEngine* engine = lib.faceEngine();
    for (MInt32 i = 0; i < faces && engine != nullptr; ++i) {
        h = fold(h, *engine->faceRect(i));
        h = fold(h, *engine->faceRollDir(i));
        h = fold(h, *engine->faceEyeFlag(i));
        h = fold(h, *engine->faceEyePt(i, 0));
        h = fold(h, *engine->faceEyePt(i, 1));
        const faceFeaturePoints& outline = lib.faceOutline()[std::size_t(i)];
        h = fold(h, outline.nSmile());
        for (const MPOINT& p : outline.allPoints()) h = fold(h, p);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The photo a case loads: the file itself upright, else the file turned onto a canvas and written
// losslessly as a PNG into `scratch`. Empty when the photo cannot be read or written.
inline std::filesystem::path casePhoto(const std::filesystem::path& facesDir, const PinCase& c,
                                       const std::filesystem::path& scratch) {
    const std::filesystem::path source = facesDir / c.file;
    if (c.turn == 0) return source;
    ImageData data;
    RgbaImage upright;
    if (!data.loadImageURL(source.string(), &upright)) return {};
    const RgbaImage turned = ImageRotateOnCanvas(upright, c.turn);
    std::vector<unsigned char> rgb(std::size_t(turned.width) * std::size_t(turned.height) * 3);
    for (MInt32 y = 0; y < turned.height; ++y)
        for (MInt32 x = 0; x < turned.width; ++x)
            for (int k = 0; k < 3; ++k) rgb[(std::size_t(y) * std::size_t(turned.width) + std::size_t(x)) * 3 + std::size_t(k)] = turned.pixel(x, y)[k];
    std::string name = std::string(c.file) + "." + std::to_string(c.turn) + ".png";
    for (char& ch : name) ch = ch == '/' ? '_' : ch;
    const std::filesystem::path out = scratch / name;
    if (!lumelle::test::WriteRgbPng(out, rgb.data(), turned.width, turned.height)) return {};
    return out;
}

}  // namespace load_pins
