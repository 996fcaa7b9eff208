// lumelle_resgen: draws Lumelle's makeup templates and writes them, the recommended-colour files
// and the shipped styles.
//
//   lumelle_resgen --resources DIR [--contact-sheet FILE.png] [--artwork-sheet FILE.png]
//   lumelle_resgen --check DIR
//   lumelle_resgen --pouch-table FILE.cpp | --check-pouch FILE.cpp
//   lumelle_resgen --makeup-tables FILE.cpp | --check-makeup-tables FILE.cpp
//   lumelle_resgen --makeup-face-tables FILE.cpp | --check-makeup-face-tables FILE.cpp
//   lumelle_resgen --makeup-eye-tables FILE.cpp | --check-makeup-eye-tables FILE.cpp
//
// The first form writes DIR/featuremodel/<kind>/<name>.{ini,jpg} with <name>_<k>.tpl,
// DIR/featuremodel/*.ini, DIR/Style/Style_NNNN.{txt,jpg} and the window's artwork
// DIR/{Background,Images}/<name>{,@2x}.png; the output is the same on every run.
// The second draws everything afresh into a temporary folder and compares it with DIR: text files
// byte for byte, template images pixel for pixel, thumbnails within a small tolerance (JPEG
// encoders may round differently, artwork pixel for pixel). It fails on any difference, missing or stale file
// (a file in featuremodel/, Style/, Background/ or Images/ that the generator does not make).
// The pouch forms write or check the pouch-removal engine's template table
// (src/retouch/tables/pouch_template.cpp); the contact sheet shows the pouch too. The makeup-table
// forms write or check the makeup engine's built-in templates (src/makeup/tables/stand_templates.cpp);
// the face-table forms its built-in face-layer templates (src/makeup/tables/face_templates.cpp), the
// eye-table forms its built-in eye-layer templates (src/makeup/tables/stand_eye_templates.cpp).
#include "artwork.h"
#include "face_tables.h"
#include "pouch.h"
#include "stand_tables.h"
#include "stand_eye_tables.h"
#include "styles.h"
#include "templates.h"

#include "engine/app_paths.h"
#include "engine/template_image.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

bool writeAll(const fs::path& root, const std::vector<resgen::TemplateArt>& art) {
    const bool templates = resgen::WriteTemplates(art, root / "featuremodel");
    const bool styles = resgen::WriteStyles(root / "Style");
    const bool artwork = resgen::WriteArtwork(root);
    return templates && styles && artwork;
}

// Decoded pixels of a file: scrambled template images are unscrambled first.
bool decode(const fs::path& file, DecodedTemplate& out) {
    const auto bytes = Read_Memory(file);
    if (!bytes) return false;
    std::vector<std::uint8_t> plain(bytes->begin(), bytes->end());
    if (file.extension() == ".tpl" && !UnscrambleTemplate(*bytes, plain)) return false;
    return DecodeTemplateImage(nullptr, plain, out);
}

// 0 when equal; else the largest pixel difference (or 256 for different shapes).
int compareImages(const fs::path& a, const fs::path& b) {
    DecodedTemplate x, y;
    const bool okX = decode(a, x), okY = decode(b, y);
    int worst = 256;
    if (okX && okY && x.width == y.width && x.height == y.height && x.bits == y.bits) {
        const std::size_t pitch = x.bits == 8 ? std::size_t((x.width * 8 + 31) >> 5) * 4 : std::size_t((x.width * 24 + 31) >> 5) * 4;
        const std::size_t row = std::size_t(x.width) * std::size_t(x.bits / 8);
        worst = 0;
        for (int r = 0; r < x.height; ++r) {
            for (std::size_t i = 0; i < row; ++i) {
                worst = std::max(worst, std::abs(int(x.pixels[std::size_t(r) * pitch + i]) - int(y.pixels[std::size_t(r) * pitch + i])));
            }
        }
    }
    std::free(x.pixels);
    std::free(y.pixels);
    return worst;
}

int check(const fs::path& committed, const std::vector<resgen::TemplateArt>& art) {
    const fs::path fresh = fs::temp_directory_path() / ("lumelle-resgen-check-" + std::to_string(::getpid()));
    fs::remove_all(fresh);
    int problems = 0;
    if (!writeAll(fresh, art)) ++problems;
    std::set<fs::path> made;
    for (const auto& entry : fs::recursive_directory_iterator(fresh)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), fresh);
        made.insert(rel);
        const fs::path old = committed / rel;
        if (!fs::exists(old)) {
            std::printf("missing: %s\n", rel.c_str());
            ++problems;
            continue;
        }
        const std::string ext = rel.extension().string();
        if (ext == ".png") {
            resgen::RgbaArt x, y;
            if (!resgen::ReadArtworkPng(entry.path(), x) || !resgen::ReadArtworkPng(old, y) || x.w != y.w ||
                x.h != y.h || x.rgba != y.rgba) {
                std::printf("differs: %s\n", rel.c_str());
                ++problems;
            }
        } else if (ext == ".tpl" || ext == ".jpg") {
            const int diff = compareImages(entry.path(), old);
            if (diff > (ext == ".jpg" ? 8 : 0)) {
                std::printf("differs: %s (by %d)\n", rel.c_str(), diff);
                ++problems;
            }
        } else if (Read_Memory(entry.path()) != Read_Memory(old)) {
            std::printf("differs: %s\n", rel.c_str());
            ++problems;
        }
    }
    // Every file in these folders comes from the generator; anything else is stale.
    for (const char* folder : {"featuremodel", "Style", "Background", "Images"}) {
        if (!fs::exists(committed / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(committed / folder)) {
            if (entry.is_regular_file() && !made.count(fs::relative(entry.path(), committed))) {
                std::printf("stale: %s\n", fs::relative(entry.path(), committed).c_str());
                ++problems;
            }
        }
    }
    fs::remove_all(fresh);
    std::printf("%zu files compared, %d problem(s)\n", made.size(), problems);
    return problems == 0 ? 0 : 1;
}

// The makeup engine's built-in templates as a C++ source: written, or compared byte for byte.
int writeOrCheck(const std::string& file, const std::string& text, bool checkOnly) {
    if (checkOnly) {
        const auto old = Read_Memory(file);
        const bool same = old && std::string(old->begin(), old->end()) == text;
        std::printf("%s: %s\n", file.c_str(), same ? "matches" : "differs or is missing");
        return same ? 0 : 1;
    }
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr) std::fclose(f);
    return ok ? 0 : 1;
}

int makeupTables(const std::string& file, bool checkOnly) {
    return writeOrCheck(file, resgen::StandTemplatesSource(), checkOnly);
}

int makeupFaceTables(const std::string& file, bool checkOnly) {
    return writeOrCheck(file, resgen::FaceTemplatesSource(), checkOnly);
}

int makeupEyeTables(const std::string& file, bool checkOnly) {
    return writeOrCheck(file, resgen::StandEyeTemplatesSource(), checkOnly);
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --resources DIR [--contact-sheet FILE.png] [--artwork-sheet FILE.png] | --check DIR | "
                 "--pouch-table FILE.cpp | --check-pouch FILE.cpp | --makeup-tables FILE.cpp | --check-makeup-tables FILE.cpp | "
                 "--makeup-face-tables FILE.cpp | --check-makeup-face-tables FILE.cpp | "
                 "--makeup-eye-tables FILE.cpp | --check-makeup-eye-tables FILE.cpp\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string resources, sheet, artworkSheet, checkDir, pouchTable, pouchCheck;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) resources = argv[++i];
        else if (std::strcmp(argv[i], "--contact-sheet") == 0 && i + 1 < argc) sheet = argv[++i];
        else if (std::strcmp(argv[i], "--artwork-sheet") == 0 && i + 1 < argc) artworkSheet = argv[++i];
        else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) checkDir = argv[++i];
        else if (std::strcmp(argv[i], "--pouch-table") == 0 && i + 1 < argc) pouchTable = argv[++i];
        else if (std::strcmp(argv[i], "--check-pouch") == 0 && i + 1 < argc) pouchCheck = argv[++i];
        else if (std::strcmp(argv[i], "--makeup-tables") == 0 && i + 1 < argc) return makeupTables(argv[i + 1], false);
        else if (std::strcmp(argv[i], "--check-makeup-tables") == 0 && i + 1 < argc) return makeupTables(argv[i + 1], true);
        else if (std::strcmp(argv[i], "--makeup-face-tables") == 0 && i + 1 < argc) return makeupFaceTables(argv[i + 1], false);
        else if (std::strcmp(argv[i], "--check-makeup-face-tables") == 0 && i + 1 < argc) return makeupFaceTables(argv[i + 1], true);
        else if (std::strcmp(argv[i], "--makeup-eye-tables") == 0 && i + 1 < argc) return makeupEyeTables(argv[i + 1], false);
        else if (std::strcmp(argv[i], "--check-makeup-eye-tables") == 0 && i + 1 < argc) return makeupEyeTables(argv[i + 1], true);
        else return usage(argv[0]);
    }
    if (!pouchCheck.empty()) return resgen::PouchTableMatches(pouchCheck) ? 0 : 1;
    if (!pouchTable.empty()) return resgen::WritePouchTable(pouchTable) ? 0 : 1;
    if (!artworkSheet.empty() && resources.empty() && sheet.empty() && checkDir.empty()) return resgen::WriteArtworkSheet(artworkSheet) ? 0 : 1;
    if (resources.empty() && sheet.empty() && checkDir.empty()) return usage(argv[0]);
    const auto art = resgen::DrawAllTemplates();
    if (!checkDir.empty()) return check(checkDir, art);
    bool ok = true;
    if (!resources.empty()) ok = writeAll(resources, art);
    if (!sheet.empty()) {
        auto withPouch = art;
        withPouch.push_back(resgen::PouchArt());
        ok = resgen::WriteContactSheet(withPouch, sheet) && ok;
    }
    if (!artworkSheet.empty()) ok = resgen::WriteArtworkSheet(artworkSheet) && ok;
    std::printf("%zu templates%s\n", art.size(), ok ? "" : " (with errors)");
    return ok ? 0 : 1;
}
