// lumelle_load_timing [--repeats N] [--resources DIR] PHOTO...
//
// Opens each photo through the facade as the window does (setImageWithURL, no point service:
// the shipped face-mesh provider and shape model, read from DIR, by default the source tree's
// resources) and prints one JSON object on stdout:
//   { "tool": "lumelle", "repeats": N, "photos": [ { "photo", "width", "height", "faces",
//     "faces_with_points", "boxes", "decode_ms", "median_ms", "times_ms": [...] } ] }
// boxes: each face's detector rectangle as [left, top, width, height] in pixels.
// Each photo is opened once untimed to warm up, then N times (default 15); median_ms is the
// median of those whole loads, decoding included. decode_ms is the median of N decodes alone.
// Pin it to one core with taskset for one-core figures.
#include "engine/facade/face_outline.h"
#include "engine/facade/lumelle_lib.h"
#include "engine/image_data.h"
#include "landmarks/point_provider.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Characters JSON strings may not hold as they are.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += c;
    }
    return out + "\"";
}

int usage(const char* message) {
    if (message) std::fprintf(stderr, "lumelle_load_timing: %s\n", message);
    std::fprintf(stderr, "usage: lumelle_load_timing [--repeats N] [--resources DIR] PHOTO...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 15;
    std::filesystem::path resources = LUMELLE_SOURCE_RESOURCES;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeats" && i + 1 < argc) {
            repeats = std::atoi(argv[++i]);
            if (repeats < 1) return usage("--repeats takes a whole number of at least 1");
        } else if (arg == "--resources" && i + 1 < argc) {
            resources = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage(("unknown option " + arg).c_str());
        } else {
            photos.push_back(arg);
        }
    }
    if (photos.empty()) return usage("no photo given");

    ShapeModelStore model(resources / "config.dat");
    landmarks::PointProvider provider(resources / "landmarks" / "face_landmark.lmk");
    if (model.model() == nullptr) return usage(("no shape model in " + resources.string()).c_str());
    if (!provider.ready()) return usage(("no face-mesh model: " + provider.failure()).c_str());
    FacadeWiring wiring;
    wiring.model = &model;
    wiring.pointProvider = &provider;
    wiring.pointService = [] { return std::optional<CloudPointService>(); };
    LumelleLib lib(wiring);

    std::string out = "{\"tool\":\"lumelle\",\"repeats\":" + std::to_string(repeats) + ",\"photos\":[";
    int failures = 0;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const std::string& photo = photos[p];
        std::vector<double> decodes, loads;
        RgbaImage decoded;
        for (int i = 0; i < repeats; ++i) {
            ImageData data;
            const auto start = Clock::now();
            const bool ok = bool(data.loadImageURL(photo, &decoded));
            decodes.push_back(msSince(start));
            if (!ok) break;
        }
        if (decoded.empty()) {
            std::fprintf(stderr, "lumelle_load_timing: %s cannot be decoded\n", photo.c_str());
            ++failures;
            continue;
        }
        // A load that finds no face keeps the previous photo: count faces only after a good load.
        const bool found = lib.setImageWithURL(photo, false) == 0;
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            lib.setImageWithURL(photo, false);
            loads.push_back(msSince(start));
        }
        int faces = 0, withPoints = 0;
        std::string boxes = "[";
        if (found) {
            faces = lib.faceCount();
            for (const faceFeaturePoints& outline : lib.faceOutline())
                if (outline.allPoints()[0].x != 0 || outline.allPoints()[0].y != 0) ++withPoints;
            for (MInt32 f = 0; f < faces; ++f) {
                const MRECT& r = *lib.faceEngine()->faceRect(f);
                boxes += (f ? ",[" : "[") + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                         std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "]";
            }
        }
        boxes += "]";
        char figures[160];
        std::snprintf(figures, sizeof figures, ",\"decode_ms\":%.3f,\"median_ms\":%.3f,\"times_ms\":[", median(decodes),
                      median(loads));
        out += (p ? "," : "") + std::string("{\"photo\":") +
               jsonString(std::filesystem::path(photo).filename().string()) +
               ",\"width\":" + std::to_string(decoded.width) + ",\"height\":" + std::to_string(decoded.height) +
               ",\"faces\":" + std::to_string(faces) + ",\"faces_with_points\":" + std::to_string(withPoints) + ",\"boxes\":" + boxes + figures;
        for (std::size_t i = 0; i < loads.size(); ++i) {
            char t[32];
            std::snprintf(t, sizeof t, "%s%.3f", i ? "," : "", loads[i]);
            out += t;
        }
        out += "]}";
    }
    out += "]}";
    std::puts(out.c_str());
    return failures ? 1 : 0;
}
