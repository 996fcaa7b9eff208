// lumelle_render_styles OUTDIR [REPO] [--load-road] [--style NAME]: for every check-set portrait
// (the labelled faces of tests/data/faces/points95.txt outside unseen/) and every style of
// resources/Style (or the one named, "Style_0003"), writes OUTDIR/<portrait>_<style>.png: the
// photo on the left, the style rendered on its first face on the right. The faces get their
// labelled points, so the picture shows the engines, not the point search; with --load-road they
// keep the points the load found (the face-mesh provider and the shape searches). REPO is the
// source tree (default: the current folder). With --samples it renders the default style on the
// four samples of resources/SampleFolder instead, as the program opens them (their own key
// points): OUTDIR/Sample<n>_Style_0000.png.
#include "engine/facade/lumelle_lib.h"
#include "gray_image.h"
#include "support/points95.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using lumelle::tools::RgbImage;
using lumelle::tools::write_png;

RgbImage SideBySide(const RgbaImage& before, const RgbaImage& after) {
    RgbImage out;
    out.width = before.width + after.width;
    out.height = std::max(before.height, after.height);
    out.pixels.assign(std::size_t(out.width) * out.height * 3, 0);
    const auto put = [&](const RgbaImage& image, int x0) {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c)
                    out.pixels[(std::size_t(y) * out.width + x0 + x) * 3 + c] = image.pixel(x, y)[c];
    };
    put(before, 0);
    put(after, before.width);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool loadRoad = false, samples = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--load-road")
            loadRoad = true;
        else if (arg == "--samples")
            samples = true;
        else if (arg == "--style" && i + 1 < argc)
            only = argv[++i];
        else
            args.push_back(arg);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [REPO] [--load-road] [--style NAME] [--samples]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = args[0], repo = args.size() > 1 ? args[1] : ".";
    std::filesystem::create_directories(out);
    if (samples) {
        ::setenv("LUMELLE_RESOURCES", (repo / "resources").c_str(), 1);
        int written = 0;
        for (int n = 1; n <= 4; ++n) {
            const std::string stem = "Sample" + std::to_string(n);
            LumelleLib lib;
            if (lib.setImageWithURL((repo / "resources/SampleFolder" / (stem + ".jpg")).string(), true) != 0) {
                std::fprintf(stderr, "%s: no face found\n", stem.c_str());
                continue;
            }
            FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
            block.LoadFromFile((repo / "resources/Style/Style_0000.txt").c_str(), 0);
            lib.doFaceBeautifulWithParam(block, false);
            if (lib.resultCGImage() == nullptr) continue;
            if (write_png((out / (stem + "_Style_0000.png")).string(), SideBySide(lib.sourceCGImage(), *lib.resultCGImage())))
                ++written;
        }
        std::printf("%d pictures in %s\n", written, out.c_str());
        return written > 0 ? 0 : 1;
    }
    std::string error;
    const auto labels = lumelle::test::readPoints95((repo / "tests/data/faces/points95.txt").string(), &error);
    if (labels.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::map<std::string, std::array<MPOINT, 95>> portraits;
    for (const auto& f : labels) {
        if (f.face != 0 || f.file.rfind("unseen/", 0) == 0) continue;
        auto& p = portraits[f.file];
        for (int k = 0; k < 95; ++k) p[k] = {MInt32(f.points[k].x), MInt32(f.points[k].y)};
    }
    std::vector<std::filesystem::path> styles;
    for (const auto& entry : std::filesystem::directory_iterator(repo / "resources/Style"))
        if (entry.path().extension() == ".txt" && (only.empty() || entry.path().stem() == only))
            styles.push_back(entry.path());
    std::sort(styles.begin(), styles.end());

    int written = 0;
    for (const auto& [file, points] : portraits) {
        LumelleLib lib;
        if (lib.setImageWithURL((repo / "tests/data/faces" / file).string(), false) != 0) {
            std::fprintf(stderr, "%s: no face found\n", file.c_str());
            continue;
        }
        // The labelled face is the one whose detector rectangle holds the labels' centre.
        for (MInt32 i = 0; i < lib.faceCount(); ++i) {
            const MRECT* r = lib.faceEngine()->faceRect(i);
            const MPOINT c = points[67];
            if (c.x >= r->left && c.x < r->right && c.y >= r->top && c.y < r->bottom) {
                lib.setCurrentFaceIndex(i);
                if (!loadRoad) lib.faceOutlineAt(i)->setAllPoint(points);
            }
        }
        for (const auto& style : styles) {
            FaceBeautifulParams block = FaceBeautifulParams::NewBlock();
            block.LoadFromFile(style.c_str(), 0);
            lib.doFaceBeautifulWithParam(block, false);
            if (lib.resultCGImage() == nullptr) {
                std::fprintf(stderr, "%s %s: render failed\n", file.c_str(), style.stem().c_str());
                continue;
            }
            const std::string name = std::filesystem::path(file).stem().string() + "_" + style.stem().string() + ".png";
            if (write_png((out / name).string(), SideBySide(lib.sourceCGImage(), *lib.resultCGImage()))) ++written;
        }
    }
    std::printf("%d pictures in %s\n", written, out.c_str());
    return written > 0 ? 0 : 1;
}
