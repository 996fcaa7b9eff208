// lumelle_source_windows: the faces a source cascade finds in photos, as face lists for the table
// tools. Every window the cascade accepts over a pyramid of each photo (and of the photo mirrored
// left to right) is taken; overlapping windows are merged into one box per group of at least
// --min-windows of them.
//
//   lumelle_source_windows --source CASCADE.xml.gz --photos CHECKSET.txt --out FACES.txt
//       --mirrored-out FACES.txt [--min-windows N] [--longest PIXELS]
//
// The photos are those of a check-set list (its labels are not read). FACES.txt lists the boxes
// found in the photos, the --mirrored-out list those found in the mirrored photos, in the mirrored
// photo's pixels (lumelle_sparse_convert --mirrored-faces reads it so); both in the check-set form,
// photo paths relative to the list's own folder.
#include "cli_util.h"
#include "source_windows.h"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace lumelle::tools;

int main(int argc, char** argv) {
    std::string source, photos, out, mirroredOut;
    int minWindows = 2;
    PyramidOptions po;
    std::string command = "build/tools/detect/lumelle_source_windows";
    const bool ok = read_options(argc, argv, command, [&](const std::string& a, const std::string& v) {
        if (a == "--source") source = v;
        else if (a == "--photos") photos = v;
        else if (a == "--out") out = v;
        else if (a == "--mirrored-out") mirroredOut = v;
        else if (a == "--min-windows") minWindows = std::atoi(v.c_str());
        else if (a == "--longest") po.longest = std::atoi(v.c_str());
        else return false;
        return true;
    });
    if (!ok || source.empty() || photos.empty() || out.empty() || mirroredOut.empty() || minWindows < 1 || po.longest < 24) {
        std::fprintf(stderr, "usage: lumelle_source_windows --source CASCADE.xml.gz --photos CHECKSET.txt --out FACES.txt\n"
                             "         --mirrored-out FACES.txt [--min-windows N] [--longest PIXELS]\n");
        return 2;
    }
    HaarCascade src;
    std::string error;
    if (!read_haar_cascade(source, src, error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    std::vector<CheckEntry> entries;
    if (!read_checkset(photos, entries)) {
        std::fprintf(stderr, "cannot read %s\n", photos.c_str());
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path dir = fs::absolute(fs::path(photos)).parent_path();
    std::string lists[2];
    for (std::string& l : lists) l = "# Made by " + command + "\n";
    long total[2] = {0, 0};
    for (const CheckEntry& e : entries) {
        RgbImage rgb;
        if (!read_rgb((dir / e.file).string(), rgb, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const GrayImage gray = to_gray(rgb);
        for (int m = 0; m < 2; ++m) {
            const GrayImage g = m ? mirror(gray) : gray;
            const std::vector<SourceWindow> windows = source_windows(src, scan_pyramid(g, po), g.width);
            const std::vector<FaceLabel> boxes = group_windows(windows, minWindows);
            std::printf("%s%s: %zu windows, %zu boxes\n", e.file.c_str(), m ? " (mirrored)" : "", windows.size(), boxes.size());
            if (boxes.empty()) continue;
            const fs::path listDir = fs::absolute(fs::path(m ? mirroredOut : out)).parent_path();
            std::string line = fs::relative(dir / e.file, listDir).string();
            char buf[96];
            for (const FaceLabel& b : boxes) {
                std::snprintf(buf, sizeof buf, " %.1f %.1f %.1f", b.cx, b.cy, b.size);
                line += buf;
            }
            lists[m] += line + "\n";
            total[m] += long(boxes.size());
        }
    }
    if (!write_file(out, lists[0]) || !write_file(mirroredOut, lists[1])) {
        std::fprintf(stderr, "cannot write %s or %s\n", out.c_str(), mirroredOut.c_str());
        return 1;
    }
    std::printf("%ld boxes -> %s, %ld boxes -> %s\n", total[0], out.c_str(), total[1], mirroredOut.c_str());
    return 0;
}
