// lumelle_facade_points OUT_DIR [--turn DEGREES] [--crops] [--store-records] PHOTO...
//
// Loads each photo through the facade (turned first by DEGREES counter-clockwise onto a canvas
// that holds all of it, when given) and writes OUT_DIR/NAME.png with, per face: the detector's
// rectangle (green), the widened rectangle (blue), the eye centres (yellow) and the 95 feature
// points (red). With --crops it also writes each face's crop turned upright by its roll, as the
// tilted road re-detects it (NAME_faceI_roll.png). Prints one line a face.
//
// With --store-records each photo (a JPEG) gets the key-point record of its first face written
// into it, and is then loaded again as a sample; the 24 shown points read back from the record
// are drawn as larger cyan dots, so the overlay shows whether record and road agree. The shipped
// samples were made with:
//   lumelle_facade_points /tmp/samples --store-records resources/SampleFolder/Sample{1,2,3,4}.jpg
#include "engine/facade/load_steps.h"
#include "engine/facade/lumelle_lib.h"
#include "gray_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using lumelle::tools::RgbImage;

struct Colour {
    std::uint8_t r, g, b;
};

RgbImage toRgb(const RgbaImage& image) {
    RgbImage out{image.width, image.height, std::vector<std::uint8_t>(std::size_t(image.width) * image.height * 3)};
    for (MInt32 y = 0; y < image.height; ++y)
        for (MInt32 x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) out.pixels[(std::size_t(y) * image.width + x) * 3 + c] = image.pixel(x, y)[c];
    return out;
}

void dot(RgbImage& img, int x, int y, Colour c, int radius) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
            std::uint8_t* p = &img.pixels[(std::size_t(py) * img.width + px) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
}

void box(RgbImage& img, const MRECT& r, Colour c) {
    for (int x = r.left; x <= r.right; ++x) dot(img, x, r.top, c, 0), dot(img, x, r.bottom, c, 0);
    for (int y = r.top; y <= r.bottom; ++y) dot(img, r.left, y, c, 0), dot(img, r.right, y, c, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR [--turn DEGREES] [--crops] PHOTO...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    int turn = 0;
    bool crops = false;
    bool storeRecords = false;
    std::vector<std::string> photos;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--turn" && i + 1 < argc) turn = std::atoi(argv[++i]);
        else if (arg == "--crops") crops = true;
        else if (arg == "--store-records") storeRecords = true;
        else photos.push_back(arg);
    }
    LumelleLib lib;
    int failures = 0;
    for (const std::string& photo : photos) {
        std::string path = photo;
        const std::string stem =
            std::filesystem::path(photo).stem().string() + (turn ? "_turn" + std::to_string(turn) : "");
        if (turn != 0) {
            ImageData data;
            RgbaImage upright;
            if (!data.loadImageURL(photo, &upright)) {
                std::printf("%s: cannot be decoded\n", photo.c_str());
                ++failures;
                continue;
            }
            path = (out / (stem + ".jpg")).string();
            lumelle::tools::write_jpeg(path, toRgb(ImageRotateOnCanvas(upright, turn)), 95);
        }
        if (lib.setImageWithURL(path, false) != 0) {
            std::printf("%s: no face (load returned 1)\n", stem.c_str());
            continue;
        }
        if (storeRecords) {
            if (lib.SaveKeyPointsToFile(path) != 0 || lib.setImageWithURL(path, true) != 0) {
                std::printf("%s: the record could not be stored or read back\n", stem.c_str());
                ++failures;
                continue;
            }
        }
        RgbImage canvas = toRgb(lib.sourceCGImage());
        const MInt32 h = MInt32(lib.imageData()->height());
        for (MInt32 i = 0; i < lib.faceCount(); ++i) {
            const FaceDetectionEngine& engine = *lib.faceEngine();
            box(canvas, *engine.faceRect(i), {0, 220, 0});
            box(canvas, MRECTFromNSRect(lib.faceRects()[std::size_t(i)], h), {40, 90, 255});
            if (*engine.faceEyeFlag(i))
                for (int e = 0; e < 2; ++e) dot(canvas, engine.faceEyePt(i, e)->x, engine.faceEyePt(i, e)->y, {255, 230, 0}, 2);
            const auto& points = lib.faceOutline()[std::size_t(i)].allPoints();
            const bool found = points[0].x != 0;
            if (found)
                for (const MPOINT& p : points) dot(canvas, p.x, p.y, {255, 0, 0}, 1);
            if (storeRecords && i == 0) {
                for (const MPOINT& p : lib.faceOutline()[0].showPoints()) dot(canvas, p.x, p.y, {0, 230, 255}, 3);
            }
            std::printf("%s face %d: roll %d, eyes %s, %s\n", stem.c_str(), i, *engine.faceRollDir(i),
                        *engine.faceEyeFlag(i) ? "found" : "not found", found ? "95 points" : "no points");
            if (crops && i < MInt32(lib.faceArray().size())) {
                const RgbaImage upright = ImageRotateOnCanvas(lib.faceArray()[std::size_t(i)], *engine.faceRollDir(i));
                lumelle::tools::write_png(
                    (out / (stem + "_face" + std::to_string(i) + "_roll" + std::to_string(*engine.faceRollDir(i)) + ".png"))
                        .string(),
                    toRgb(upright));
            }
        }
        if (!lumelle::tools::write_png((out / (stem + ".png")).string(), canvas)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
