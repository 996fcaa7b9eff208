// lumelle_photo_prep: makes a check-set photo from a source photo (crop, downscale, JPEG) and draws
// label boxes on a copy for checking them by eye.
//
//   lumelle_photo_prep IN OUT.jpg|OUT.png [--crop X Y W H] [--width W] [--quality Q] [--box CX CY SIZE]...
//
// The crop is applied first, then the downscale to width W (height in proportion); boxes are in
// pixels of the output and are drawn in red.
#include "gray_image.h"
#include "photo_ops.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumelle::tools;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumelle_photo_prep IN OUT.jpg [--crop X Y W H] [--width W] [--quality Q] [--box CX CY SIZE]...\n");
        return 2;
    }
    RgbImage img;
    std::string error;
    if (!read_rgb(argv[1], img, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int quality = 88;
    std::vector<FaceLabel> boxes;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto num = [&](int k) { return std::atof(argv[i + k]); };
        if (a == "--crop" && i + 4 < argc) {
            img = crop(img, int(num(1)), int(num(2)), int(num(3)), int(num(4)));
            i += 4;
        } else if (a == "--width" && i + 1 < argc) {
            const int w = int(num(1));
            img = resize(img, w, int(double(img.height) * w / img.width + 0.5));
            i += 1;
        } else if (a == "--quality" && i + 1 < argc) {
            quality = int(num(1));
            i += 1;
        } else if (a == "--box" && i + 3 < argc) {
            boxes.push_back({num(1), num(2), num(3)});
            i += 3;
        } else {
            std::fprintf(stderr, "bad argument %s\n", a.c_str());
            return 2;
        }
    }
    for (const FaceLabel& b : boxes) draw_box(img, b, 255, 0, 0);
    const std::string out = argv[2];
    const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    if (!(png ? write_png(out, img) : write_jpeg(out, img, quality))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d x %d\n", argv[2], img.width, img.height);
    return 0;
}
