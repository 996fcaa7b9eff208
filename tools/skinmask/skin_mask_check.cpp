// Checks the skin mask on real portraits: builds the mask of each listed photo's face, prints a
// table of hand-marked points that must be in (skin) or out (eyes, lips, hair, background), and
// writes the mask over the photo as a PNG for a person to look at.
//
//   skin_mask_check <photo folder> <points.txt> <output folder>
#include "imagekit/image.h"
#include "imagekit/skin_mask.h"
#include "imagekit/yuv_convert.h"
#include "platform/pool_ptr.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::vector<MByte> pixels;  // R G B
};

bool loadJpeg(const std::string& path, Rgb& out) {
    // Decodes with libjpeg into tightly packed RGB rows, asking for RGB output whatever the file's
    // colour space.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is written straight into its row of `out.pixels`.
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

bool loadPng(const std::string& path, Rgb& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Setting the format after the header is read makes libpng convert any PNG to 8-bit RGB; a row
    // stride of 0 means packed rows.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

bool savePng(const std::string& path, const Rgb& img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(img.width);
    image.height = static_cast<png_uint_32>(img.height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, img.pixels.data(), 0, nullptr) != 0;
}

struct Mark {
    bool in;
    int x, y;
    std::string what;
};

struct Photo {
    std::string file;
    MRECT face;
    std::vector<Mark> marks;
};

// "photo FILE LEFT TOP RIGHT BOTTOM" starts a photo; each later "in X Y text" or "out X Y text"
// line adds a mark to the last photo. Marks before any photo line are ignored, and an unreadable
// file gives an empty list.
std::vector<Photo> readPoints(const std::string& path) {
    std::vector<Photo> photos;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string kind;
        s >> kind;
        if (kind == "photo") {
            Photo p;
            s >> p.file >> p.face.left >> p.face.top >> p.face.right >> p.face.bottom;
            photos.push_back(p);
        } else if ((kind == "in" || kind == "out") && !photos.empty()) {
            Mark m;
            m.in = kind == "in";
            s >> m.x >> m.y;
            // The description keeps the space that follows the coordinates.
            std::getline(s, m.what);
            photos.back().marks.push_back(m);
        }
    }
    return photos;
}


// The photo blown up (nearest neighbour) to about 12 megapixels, in YUYV, and the face rectangle
// with it: the size of a phone portrait, for timing the mask as the skin effects would build it.
double timeAtTwelveMegapixels(const Rgb& rgb, const MRECT& face) {
    // Example: 1000×750 gives s 4, so the image becomes 4000×3000.
    const double s = std::sqrt(12e6 / (static_cast<double>(rgb.width) * rgb.height));
    // Both sizes are rounded down to even numbers, as in main.
    const int w = static_cast<int>(rgb.width * s) & ~1, h = static_cast<int>(rgb.height * s) & ~1;
    Rgb big;
    big.width = w;
    big.height = h;
    big.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(static_cast<int>(x / s), rgb.width - 1), sy = std::min(static_cast<int>(y / s), rgb.height - 1);
            const MByte* from = &rgb.pixels[(static_cast<std::size_t>(sy) * rgb.width + sx) * 3];
            MByte* to = &big.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            // Channels are swapped from RGB to BGR while copying, because the YUYV conversion
            // reads BGR.
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
        }
    MemPool pool(256 << 20);
    InteriorImage yuyv{};
    if (ImgCreate(pool.handle(), &yuyv, kFmtYUYV, w, h) != kIkOk) return -1;
    BGRIMG2YUYV(big.pixels.data(), w * 3, yuyv.data, yuyv.pitch[0], w, h);
    const MRECT r{static_cast<MInt32>(face.left * s), static_cast<MInt32>(face.top * s),
                  static_cast<MInt32>(face.right * s), static_cast<MInt32>(face.bottom * s)};
    int f = 1;
    while ((w / f) * (h / f) > 65536) f *= 2;
    MASK mask{};
    MaskCreate(pool.handle(), &mask, w / f, h / f);
    // Best wall time of 20 runs in ms; a failing call gives its (negative) result code instead.
    double best = 1e9;
    for (int run = 0; run < 20; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const MRESULT res = SkinMaskFromFaceRect(pool.handle(), &yuyv, &r, 1, f, f, &mask);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        // A failing call returns its result code instead of a time.
        if (res != kIkOk) return res;
    }
    MaskRelease(pool.handle(), &mask);
    ImgRelease(pool.handle(), &yuyv);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: skin_mask_check <photo folder> <points.txt> <output folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0, total = 0;
    for (const Photo& photo : readPoints(argv[2])) {
        Rgb rgb;
        const std::string path = folder + "/" + photo.file;
        const bool ok = photo.file.ends_with(".png") ? loadPng(path, rgb) : loadJpeg(path, rgb);
        if (!ok) {
            std::cerr << path << ": cannot be read\n";
            return 1;
        }
        // Each photo gets its own 256 MB pool.
        MemPool pool(256 << 20);
        // Sizes are rounded down to even numbers for YUYV; a leftover column or row is not
        // converted.
        const int w = rgb.width & ~1, h = rgb.height & ~1;
        InteriorImage yuyv{};
        ImgCreate(pool.handle(), &yuyv, kFmtYUYV, w, h);
        // The pixels are swapped in place to BGR for the YUYV conversion, and swapped back right
        // after, so the overlay below starts from RGB.
        RGBIMG2BGR(rgb.pixels.data(), rgb.width * 3, rgb.pixels.data(), rgb.width * 3, rgb.width, rgb.height);
        BGRIMG2YUYV(rgb.pixels.data(), rgb.width * 3, yuyv.data, yuyv.pitch[0], w, h);
        RGBIMG2BGR(rgb.pixels.data(), rgb.width * 3, rgb.pixels.data(), rgb.width * 3, rgb.width, rgb.height);
        // The skin effects work at a reduced scale of at most 65536 pixels.
        int f = 1;
        while ((w / f) * (h / f) > 65536) f *= 2;
        MASK mask{};
        MaskCreate(pool.handle(), &mask, w / f, h / f);
        const MRESULT res = SkinMaskFromFaceRect(pool.handle(), &yuyv, &photo.face, 1, f, f, &mask);
        std::cout << photo.file << " (" << w << "x" << h << ", scale 1/" << f << "): result " << res << "\n";
        for (const Mark& m : photo.marks) {
            // Marks are given in photo pixels and are divided by f to find their mask cell.
            const MByte v = mask.data[static_cast<std::ptrdiff_t>(m.y / f) * mask.pitch + m.x / f];
            // A mask value of 64 or more counts as skin.
            const bool covered = v >= 64;
            const bool pass = covered == m.in;
            failures += !pass;
            ++total;
            std::printf("  %-4s %4d %4d  mask %3d  %s %s\n", m.in ? "in" : "out", m.x, m.y, v, pass ? "ok  " : "FAIL",
                        m.what.c_str());
        }
        // Skin shown in green over the photo; the face rectangle in yellow.
        Rgb overlay = rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const MByte v = mask.data[static_cast<std::ptrdiff_t>(y / f) * mask.pitch + x / f];
                MByte* p = &overlay.pixels[(static_cast<std::size_t>(y) * rgb.width + x) * 3];
                // Red and blue are scaled by (255 − v/2)/255, and green moves the same share of
                // the way to 255. Example: (200,100,50) under v 255 becomes (100,177,25).
                p[0] = static_cast<MByte>(p[0] * (255 - v / 2) / 255);
                p[1] = static_cast<MByte>(p[1] + (255 - p[1]) * v / 2 / 255);
                p[2] = static_cast<MByte>(p[2] * (255 - v / 2) / 255);
                const bool edge = ((x == photo.face.left || x == photo.face.right) && y >= photo.face.top && y <= photo.face.bottom) ||
                                  ((y == photo.face.top || y == photo.face.bottom) && x >= photo.face.left && x <= photo.face.right);
                if (edge) p[0] = 255, p[1] = 255, p[2] = 0;
            }
        for (const Mark& m : photo.marks)
            for (int d = -3; d <= 3; ++d)
                for (auto [x, y] : {std::pair{m.x + d, m.y}, std::pair{m.x, m.y + d}})
                    if (x >= 0 && y >= 0 && x < rgb.width && y < rgb.height) {
                        MByte* p = &overlay.pixels[(static_cast<std::size_t>(y) * rgb.width + x) * 3];
                        // Each mark is a 7-pixel cross, blue for "in" and red for "out", clipped
                        // to the photo.
                        p[0] = m.in ? 0 : 255, p[1] = 0, p[2] = m.in ? 255 : 0;
                    }
        std::printf("  at 12 MP: %.2f ms (best of 20)\n", timeAtTwelveMegapixels(rgb, photo.face));
        // The output name is the photo's file name cut at its first '.', followed by "_skin.png".
        savePng(std::string(argv[3]) + "/" + photo.file.substr(0, photo.file.find('.')) + "_skin.png", overlay);
        MaskRelease(pool.handle(), &mask);
        ImgRelease(pool.handle(), &yuyv);
    }
    std::printf("%d passed, %d failed\n", total - failures, failures);
    // The exit code is 1 when any mark fails, and 0 otherwise, including when there are no marks.
    return failures == 0 ? 0 : 1;
}
