// Makes resources/landmarks/face_landmark.lmk from the unpacked npm package
// @mediapipe/face_mesh 0.4.1633559619 (see tools/README.md, "landmarks/").
//   lumelle_lmkgen --package DIR --out FILE     writes the model file
//   lumelle_lmkgen --package DIR --check FILE   regenerates it and compares byte for byte
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "landmarks/model_file.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "tflite_convert.h"

namespace fs = std::filesystem;

namespace {

// Both files are looked up directly inside the unpacked package folder given by --package.
constexpr const char* kAssets = "face_mesh_solution_packed_assets.data";
constexpr const char* kLoader = "face_mesh_solution_packed_assets_loader.js";
// The loader script lists this name inside quotes; CutModel searches for the quoted form so that
// only the exact path matches.
constexpr const char* kModelName = "/third_party/mediapipe/modules/face_landmark/face_landmark.tflite";
// The cut bytes must have exactly this digest, so an assets file from any other package content is
// refused.
constexpr const char* kModelMd5 = "653ac5812e607aa5f1c4b7161458e148";

// The number after the first `key` past `from` in the loader script.
std::size_t NumberAfter(const std::string& text, std::size_t from, const std::string& key) {
    // Searching starts at `from`, so the key found is the first one after the model's name, not
    // one belonging to an earlier entry.
    std::size_t p = text.find(key, from);
    if (p == std::string::npos) throw std::runtime_error("the loader script has no " + key + " for the model");
    // Spaces after the colon are skipped; if the key ends the text, p becomes npos and the check
    // below refuses it.
    p = text.find_first_not_of(" ", p + key.size());
    const std::size_t digits = text.find_first_not_of("0123456789", p);
    // Between 1 and 12 digits are required: no digits means the key is not followed by a number.
    if (p == std::string::npos || digits == p || digits - p > 12) throw std::runtime_error("the loader script's " + key + " is not a number");
    return std::stoul(text.substr(p, digits - p));
}

// The model's bytes, cut out of the packed assets at the offsets the loader script lists.
std::vector<std::uint8_t> CutModel(const fs::path& package) {
    const auto loader = Read_Memory(package / kLoader);
    const auto assets = Read_Memory(package / kAssets);
    if (!loader || !assets) throw std::runtime_error("cannot read " + std::string(kLoader) + " or " + kAssets);
    const std::string text(loader->begin(), loader->end());
    const std::size_t at = text.find(std::string("\"") + kModelName + "\"");
    if (at == std::string::npos) throw std::runtime_error("the loader script does not list the model");
    // For an entry such as "/third_party/...tflite","start":100,"end":250 this yields start 100
    // and end 250, and the slice is bytes 100-249.
    const std::size_t start = NumberAfter(text, at, "\"start\":"), end = NumberAfter(text, at, "\"end\":");
    // start < end rules out an empty model, and end must not pass the size of the assets file.
    if (start >= end || end > assets->size()) throw std::runtime_error("the model's offsets lie outside the assets");
    std::vector<std::uint8_t> model(assets->begin() + static_cast<std::ptrdiff_t>(start),
                                    assets->begin() + static_cast<std::ptrdiff_t>(end));
    const std::string md5 = digest::hex(digest::md5(model));
    if (md5 != kModelMd5) throw std::runtime_error("the cut model has md5 " + md5 + ", not " + kModelMd5);
    return model;
}

int Usage(const char* self) {
    std::fprintf(stderr, "usage: %s --package DIR (--out FILE | --check FILE)\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly four arguments are accepted, in a fixed order: --package DIR, then the mode and
    // FILE.
    if (argc != 5 || std::string(argv[1]) != "--package") return Usage(argv[0]);
    const std::string mode = argv[3];
    if (mode != "--out" && mode != "--check") return Usage(argv[0]);
    const fs::path file = argv[4];
    try {
        const auto tflite = CutModel(argv[2]);
        const landmarks::ModelFile model = lmktool::ConvertTflite(tflite);
        const auto bytes = landmarks::SerializeModelFile(model);
        std::string error;
        // The serialized bytes are parsed back before anything is compared or written, so a file
        // that the reader rejects is never produced.
        if (!landmarks::ReadModelFile(bytes, &error)) throw std::runtime_error("the converted model does not read back: " + error);
        if (mode == "--check") {
            const auto old = Read_Memory(file);
            // A file that is missing or unreadable counts as different, and main returns 1.
            const bool same = old && *old == bytes;
            std::printf("%s: %s\n", file.c_str(), same ? "matches" : "differs or is missing");
            return same ? 0 : 1;
        }
        // In --out mode the file is written only after the read-back check above has passed.
        if (!Write_Memory(file, bytes.data(), bytes.size())) throw std::runtime_error("cannot write " + file.string());
        std::printf("%s: %zu ops, %zu tensors, %zu fp16 weights, %zu bytes\n", file.c_str(), model.ops.size(),
                    model.tensors.size(), model.weights.size(), bytes.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumelle_lmkgen: %s\n", e.what());
        return 1;
    }
}
