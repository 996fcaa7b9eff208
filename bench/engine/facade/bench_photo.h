// What the facade's benchmarks share: the test data folder, a scratch folder for the photos they
// write, the shipped shape and face-mesh models, and this process's memory figures.
#pragma once

#include "engine/facade/face_outline.h"
#include "engine/image_data.h"
#include "landmarks/point_provider.h"
#include "photo_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

inline std::string benchDataDir() {
    const char* dir = std::getenv("LUMELLE_TEST_DATA");
    return dir ? dir : LUMELLE_SOURCE_TESTDATA;
}

// The shape model Lumelle ships, so a load runs the real shape searches.
inline std::filesystem::path shippedShapeModel() { return std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "config.dat"; }

// The face-mesh provider over the model Lumelle ships, read from the source tree (a benchmark
// deep in the build tree is too far from the resources link the program finds), built before
// the first timed load.
inline landmarks::PointProvider& shippedPointProvider() {
    static landmarks::PointProvider provider(std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "landmarks" /
                                             "face_landmark.lmk");
    provider.ready();
    return provider;
}

// A check-set portrait decoded, for a benchmark to enlarge.
inline RgbaImage benchPortrait(const char* file = "grace_hopper.jpg") {
    ImageData data;
    RgbaImage small;
    data.loadImageURL(benchDataDir() + "/faces/" + file, &small);
    return small;
}

// A check-set portrait scaled up bilinearly to width x height, as a camera photo of that size.
inline fixtures::Pixels benchPortraitEnlarged(MInt32 width, MInt32 height) {
    const RgbaImage small = benchPortrait();
    fixtures::Pixels big(width, height, 3);
    for (MInt32 y = 0; y < height; ++y) {
        const double sy = (y + 0.5) * small.height / height - 0.5;
        const MInt32 y0 = std::clamp(MInt32(sy), 0, small.height - 2);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (MInt32 x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * small.width / width - 0.5;
            const MInt32 x0 = std::clamp(MInt32(sx), 0, small.width - 2);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                const double top = small.pixel(x0, y0)[c] * (1 - fx) + small.pixel(x0 + 1, y0)[c] * fx;
                const double bottom = small.pixel(x0, y0 + 1)[c] * (1 - fx) + small.pixel(x0 + 1, y0 + 1)[c] * fx;
                big.at(x, y)[c] = MByte(top * (1 - fy) + bottom * fy + 0.5);
            }
        }
    }
    return big;
}

// A folder of this process's own under the temporary folder, removed with the object.
struct BenchFolder {
    std::filesystem::path dir;
    explicit BenchFolder(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("lumelle-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~BenchFolder() { std::filesystem::remove_all(dir); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // Writes `pixels` as a JPEG into the folder and gives its path.
    std::filesystem::path writeJpeg(const std::string& file, const fixtures::Pixels& pixels,
                                    const fixtures::JpegOptions& options = {}) const {
        const auto bytes = fixtures::EncodeJpeg(pixels, options);
        const auto path = dir / file;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) * 1024;
    return 0;
}
