// lumelle_iris_count OUTDIR [REPO] [--min-eye PIXELS]
//
// Iris colour as a new user meets it: every photo of the check set, the unseen set and the
// shipped samples is loaded through one facade (as the window keeps one for the process), and
// each face whose eyes are both at least PIXELS wide (default 10; corner to corner, points 39-45
// and 51-57) is shown with the window's default look (Style_0000), then with iris colour ticked on
// top of it, then with iris colour alone. Prints per face the iris layer's engine result and
// whether its eyes changed, and the count of faces whose iris colour drew, with the default look
// and alone. Writes OUTDIR/<photo>_face<N>.png: the eyes of the face, enlarged, in two rows:
// default look | with iris colour, and the photo (rendered without layers) | iris colour alone.
// REPO is the source tree (default: the current folder); resources come from REPO/resources.
#include "engine/face_params.h"
#include "engine/facade/lumelle_lib.h"
#include "gray_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumelle::tools::RgbImage;

struct Photo {
    fs::path path;
    bool sample;
};

std::vector<Photo> Photos(const fs::path& repo) {
    std::vector<Photo> out;
    for (const fs::path& dir : {repo / "tests/data/faces", repo / "tests/data/faces/unseen"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const fs::path& p = entry.path();
            if (p.extension() == ".jpg" && p.filename().string().rfind("none_", 0) != 0) files.push_back(p);
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& p : files) out.push_back({p, false});
    }
    for (int i = 1; i <= 4; ++i) out.push_back({repo / ("resources/SampleFolder/Sample" + std::to_string(i) + ".jpg"), true});
    return out;
}

double EyeWidth(const std::array<MPOINT, 95>& p, int a, int b) {
    return std::hypot(double(p[std::size_t(a)].x - p[std::size_t(b)].x), double(p[std::size_t(a)].y - p[std::size_t(b)].y));
}

// The eyes' band of a face (points 39-62, grown by a sixth of its width).
MRECT EyeBand(const std::array<MPOINT, 95>& p, MInt32 width, MInt32 height) {
    MRECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = 39; i <= 62; ++i) {
        const MPOINT q = p[std::size_t(i)];
        r = {std::min(r.left, q.x), std::min(r.top, q.y), std::max(r.right, q.x + 1), std::max(r.bottom, q.y + 1)};
    }
    const MInt32 pad = std::max<MInt32>(2, (r.right - r.left) / 6);
    return {std::max(0, r.left - pad), std::max(0, r.top - pad), std::min(width, r.right + pad), std::min(height, r.bottom + pad)};
}

// Pixels of the band whose colour differs between two pictures of the photo.
int Changed(const RgbaImage& a, const RgbaImage& b, const MRECT& r) {
    int n = 0;
    for (MInt32 y = r.top; y < r.bottom; ++y)
        for (MInt32 x = r.left; x < r.right; ++x) n += std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) != 0;
    return n;
}

// Copies the band of `img`, `zoom` times enlarged, into `sheet` at (x0, y0).
void PutBand(RgbImage& sheet, int x0, int y0, const RgbaImage& img, const MRECT& r, int zoom) {
    for (int y = 0; y < (r.bottom - r.top) * zoom; ++y)
        for (int x = 0; x < (r.right - r.left) * zoom; ++x) {
            const MByte* s = img.pixel(r.left + x / zoom, r.top + y / zoom);
            std::uint8_t* d = &sheet.pixels[(std::size_t(y0 + y) * sheet.width + std::size_t(x0 + x)) * 3];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
}

struct Outcome {
    MInt32 code = 1;  // the iris layer's engine result; 1: the layer did not run
    int changed = 0;  // eye-band pixels the iris layer changed
    bool drew() const { return code == 0 && changed > 0; }
};

MInt32 IrisCode(const LumelleLib& lib) {
    for (const LayerResult& r : lib.lastRender().layers)
        if (r.layer == LookLayer::IrisColor) return r.code;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [REPO] [--min-eye PIXELS]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::path repo = ".";
    double minEye = 10;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--min-eye" && i + 1 < argc) minEye = std::atof(argv[++i]);
        else repo = a;
    }
    fs::create_directories(out);
    ::setenv("LUMELLE_RESOURCES", (repo / "resources").c_str(), 1);

    FaceBeautifulParams look = FaceBeautifulParams::NewBlock();
    look.LoadFromFile((repo / "resources/Style/Style_0000.txt").c_str(), 0);
    FaceBeautifulParams withIris = look;
    withIris.Organ.EyeRegion.IRIS.bEnable = 1;
    // Iris colour alone: the default look's iris settings, every other layer off.
    const FaceBeautifulParams nothing = FaceBeautifulParams::NewBlock();
    FaceBeautifulParams alone = nothing;
    alone.Organ.EyeRegion.bEnable = 1;
    alone.Organ.EyeRegion.IRIS = withIris.Organ.EyeRegion.IRIS;

    LumelleLib lib;
    int faces = 0, drewWithLook = 0, drewAlone = 0;
    for (const Photo& photo : Photos(repo)) {
        if (lib.setImageWithURL(photo.path.string(), photo.sample) != 0) {
            std::printf("%-24s no face\n", photo.path.filename().c_str());
            continue;
        }
        int small = 0, unplaced = 0;
        for (MInt32 face = 0; face < lib.faceCount(); ++face) {
            if (!lib.facePointsPlaced(face)) {
                ++unplaced;
                continue;
            }
            std::array<MPOINT, 95> pts{};
            lib.faceOutlineAt(face)->getAllPoint(pts);
            const double w1 = EyeWidth(pts, 39, 45), w2 = EyeWidth(pts, 51, 57);
            if (std::min(w1, w2) < minEye) {
                ++small;
                continue;
            }
            ++faces;
            lib.setCurrentFaceIndex(face);
            // The photo as a render without any layer shows it (through the working format).
            lib.doFaceBeautifulWithParam(nothing, false);
            if (lib.resultCGImage() == nullptr) continue;
            const RgbaImage source = *lib.resultCGImage();
            lib.doFaceBeautifulWithParam(look, false);
            const RgbaImage lookOnly = *lib.resultCGImage();
            lib.doFaceBeautifulWithParam(withIris, false);
            const MRECT band = EyeBand(pts, source.width, source.height);
            Outcome a, b;
            a.code = IrisCode(lib);
            const RgbaImage lookIris = lib.resultCGImage() ? *lib.resultCGImage() : lookOnly;
            a.changed = Changed(lookOnly, lookIris, band);
            lib.doFaceBeautifulWithParam(alone, false);
            b.code = IrisCode(lib);
            const RgbaImage irisAlone = lib.resultCGImage() ? *lib.resultCGImage() : source;
            b.changed = Changed(source, irisAlone, band);
            drewWithLook += a.drew(), drewAlone += b.drew();
            std::printf("%-24s face %2d  eyes %5.1f %5.1f px  with the default look: code %5d, %4d px changed%s  "
                        "alone: code %5d, %4d px changed%s\n",
                        photo.path.filename().c_str(), face, w1, w2, a.code, a.changed, a.drew() ? "" : " (not drawn)",
                        b.code, b.changed, b.drew() ? "" : " (not drawn)");
            const int bw = band.right - band.left, bh = band.bottom - band.top;
            const int zoom = std::clamp(800 / std::max(bw, 1), 1, 16);
            RgbImage sheet;
            sheet.width = 2 * bw * zoom + 8;
            sheet.height = 2 * bh * zoom + 8;
            sheet.pixels.assign(std::size_t(sheet.width) * sheet.height * 3, 255);
            PutBand(sheet, 0, 0, lookOnly, band, zoom);
            PutBand(sheet, bw * zoom + 8, 0, lookIris, band, zoom);
            PutBand(sheet, 0, bh * zoom + 8, source, band, zoom);
            PutBand(sheet, bw * zoom + 8, bh * zoom + 8, irisAlone, band, zoom);
            const fs::path file = out / (photo.path.stem().string() + "_face" + std::to_string(face) + ".png");
            if (!lumelle::tools::write_png(file.string(), sheet)) std::fprintf(stderr, "cannot write %s\n", file.c_str());
        }
        if (small + unplaced > 0)
            std::printf("%-24s %d of %d faces left out: %d with an eye under %.0f px, %d without points\n",
                        photo.path.filename().c_str(), small + unplaced, lib.faceCount(), small, minEye, unplaced);
    }
    std::printf("faces with both eyes %.0f px wide or more: %d; iris colour drew with the default look on %d, alone on %d\n",
                minEye, faces, drewWithLook, drewAlone);
    return 0;
}
