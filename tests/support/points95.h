// The 95 labelled feature points of the check-set portraits, read from
// tests/data/faces/points95.txt. Every engine's tests take their faces from here.
//
// File format, one face per line after '#' comment lines:
//   FILE FACE x0 y0 x1 y1 ... x94 y94
// FILE is relative to tests/data/faces ("unseen/italy.jpg" for the unseen set); FACE numbers the
// labelled faces of one photo from 0, left to right; coordinates are photo pixels (decimals
// allowed) of the file as decoded with its orientation: origin at the top left, y down. Point i
// is point i of the 95-point face layout.
#pragma once

#include "support/test_data.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumelle::test {

struct LabelPoint {
    double x = 0;
    double y = 0;
};

struct LabelledFace {
    std::string file;  // relative to tests/data/faces
    int face = 0;
    std::array<LabelPoint, 95> points{};
};

inline std::string facesDir() { return testDataDir() + "/faces"; }

// Reads a points file. A malformed line (too few numbers, text where a number belongs) makes the
// whole read fail with an empty result and `error` set, so a damaged label file cannot pass as a
// smaller one.
inline std::vector<LabelledFace> readPoints95(const std::string& path, std::string* error = nullptr) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return {};
    }
    std::vector<LabelledFace> faces;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        LabelledFace face;
        bool ok = static_cast<bool>(fields >> face.file >> face.face);
        for (auto& p : face.points) ok = ok && static_cast<bool>(fields >> p.x >> p.y);
        std::string extra;
        if (!ok || (fields >> extra)) {
            if (error) *error = path + ":" + std::to_string(lineNo) + ": expected FILE FACE and 190 numbers";
            return {};
        }
        faces.push_back(std::move(face));
    }
    if (faces.empty() && error) *error = path + ": no faces";
    return faces;
}

// The committed labels of tests/data/faces.
inline std::vector<LabelledFace> loadPortraitLabels(std::string* error = nullptr) {
    return readPoints95(facesDir() + "/points95.txt", error);
}

// One face of a photo from a list read above.
inline std::optional<LabelledFace> findFace(const std::vector<LabelledFace>& faces, const std::string& file, int face = 0) {
    for (const auto& f : faces) {
        if (f.file == file && f.face == face) return f;
    }
    return std::nullopt;
}

// The square face box of a one-face portrait in tests/data/faces/checkset.txt ("FILE CX CY SIZE"),
// as left, top and side, or nullopt when the list has no such photo.
struct CheckSetBox {
    int x, y, size;
};
inline std::optional<CheckSetBox> checkSetBox(const std::string& file) {
    std::ifstream in(facesDir() + "/checkset.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        int cx = 0, cy = 0, size = 0;
        if (fields >> name >> cx >> cy >> size && name == file) return CheckSetBox{cx - size / 2, cy - size / 2, size};
    }
    return std::nullopt;
}

}  // namespace lumelle::test
