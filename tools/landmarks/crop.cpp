// Cuts the 192 x 192 test crop for the face-mesh network out of a PNG, pixel for pixel (see
// tools/README.md, "landmarks/").
//   lumelle_lmkcrop IN.png X Y OUT.png    the square whose top-left pixel is (X, Y)
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "landmarks/model_file.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s IN.png X Y OUT.png\n", argv[0]);
        return 2;
    }
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, argv[1])) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], in.message);
        return 1;
    }
    // Asking for RGB makes libpng convert whatever the file holds (grey, palette, alpha) to three
    // bytes per pixel, which the copy below assumes.
    in.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(in));
    // A row stride of 0 means packed rows of width × 3 bytes, the layout the indexing below reads.
    if (!png_image_finish_read(&in, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot decode %s: %s\n", argv[1], in.message);
        return 1;
    }
    const int side = landmarks::kInputSide;
    // A non-numeric argument reads as 0.
    const long x = std::strtol(argv[2], nullptr, 10), y = std::strtol(argv[3], nullptr, 10);
    // The whole square must fit: with a side of 192 in a 200-pixel-wide photo, X may run only from
    // 0 to 8.
    if (x < 0 || y < 0 || x + side > static_cast<long>(in.width) || y + side > static_cast<long>(in.height)) {
        std::fprintf(stderr, "the crop does not lie inside the %ux%u photo\n", in.width, in.height);
        return 1;
    }
    std::vector<png_byte> crop(static_cast<std::size_t>(side) * side * 3);
    // Crop row r is the side × 3 bytes starting at source pixel (X, Y + r).
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side * 3; ++c)
            crop[static_cast<std::size_t>(r) * side * 3 + c] = pixels[(static_cast<std::size_t>(y + r) * in.width + x) * 3 + c];
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = side;
    out.height = side;
    out.format = PNG_FORMAT_RGB;
    // Stride 0 again: the crop is written as packed rows of side × 3 bytes.
    if (!png_image_write_to_file(&out, argv[4], 0, crop.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[4], out.message);
        return 1;
    }
    return 0;
}
