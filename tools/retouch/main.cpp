// lumelle_retouch_look: writes, per skin engine and portrait, a PNG of three panels: the portrait
// with the outline of what the engine changed at level 100 drawn in, then the result at level 30
// and at level 100 (engines without a level: the portrait with the outline, then the result).
// For a person to look at; nothing is checked.
//
//   lumelle_retouch_look OUTDIR [PORTRAIT.jpg ...]
//
// Portraits are read from tests/data/faces ($LUMELLE_TEST_DATA overrides tests/data), with their
// checkset.txt box and, for the engines that take points, their labelled 95 points.
#include "retouch/retouch_engines.h"

#include <cstdio>
#include <string>

using namespace retouch_test;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [PORTRAIT.jpg ...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) files.push_back(argv[i]);
    if (files.empty()) files = {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"};
    int failures = 0;
    for (const auto& file : files) {
        const auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        if (!photo || !box) {
            std::fprintf(stderr, "%s: cannot read the photo or its box\n", file.c_str());
            ++failures;
            continue;
        }
        const auto points = facePoints(file);
        for (const Engine& e : kEngines) {
            if (e.needsPoints && !points) {
                std::fprintf(stderr, "%s: no labelled points, %s skipped\n", file.c_str(), e.name);
                continue;
            }
            Yuyv low = *photo, high = *photo;
            const MRESULT r30 = e.run(low, *box, points ? points->data() : nullptr, 30);
            const MRESULT r100 = e.run(high, *box, points ? points->data() : nullptr, 100);
            Yuyv marked = *photo;
            outlineChanges(marked, *photo, high);
            const std::string png = out + "/" + e.name + "_" + file.substr(0, file.find('.')) + ".png";
            const bool ok = e.hasLevel ? writePng(png, {&marked, &low, &high}) : writePng(png, {&marked, &high});
            std::printf("%s: %s results %d / %d, %ld luma samples changed at 100%s\n", png.c_str(), e.name, r30, r100,
                        countChanged(*photo, high), ok ? "" : " (PNG not written)");
            failures += (r30 != 0 || r100 != 0 || !ok) ? 1 : 0;
        }
    }
    return failures == 0 ? 0 : 1;
}
