// Iris detection and masks: the codes of bad eyes and photos, the frame, the circles on the
// labelled portraits against the marked pupils, the cache rules, and pictures of circles and masks.
#include "makeup/eye_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace lumelle::test;

// The bounding rectangle of points first..last, right and bottom one past.
MRECT boxOf(const std::array<MPOINT, 95>& p, int first, int last) {
    MRECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = first; i <= last; ++i) {
        const MPOINT q = p[static_cast<std::size_t>(i)];
        r.left = std::min(r.left, q.x), r.top = std::min(r.top, q.y);
        r.right = std::max(r.right, q.x + 1), r.bottom = std::max(r.bottom, q.y + 1);
    }
    return r;
}

// The facade's road: photo, outline, eye rectangles, detection, circles handed back.
MRESULT facadeRoad(AFM_ENGINE e, AFM_OFFSCREEN* img, const std::array<MPOINT, 95>& pts, AFM_CIRCLE* c) {
    EXPECT_EQ(AFM_SetInputImage(e, img), AFM_OK);
    EXPECT_EQ(AFM_SetInputFaceOutline(e, pts.data(), 95), AFM_OK);
    const MRECT a = boxOf(pts, 39, 50), b = boxOf(pts, 51, 62);
    EXPECT_EQ(AFM_SetInputEyeRect(e, &a, &b), AFM_OK);
    c[0] = c[1] = {};
    const MRESULT rc = AFM_IrisDetect(e, &c[0], &c[1]);
    EXPECT_EQ(AFM_SetInputIrisCircle(e, &c[0], &c[1]), AFM_OK);
    return rc;
}

struct Marks {
    double x[2], y[2];
};

std::map<std::string, Marks> eyeMarks() {
    std::map<std::string, Marks> out;
    std::ifstream in(facesDir() + "/eye_marks.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string file;
        Marks m{};
        if (s >> file >> m.x[0] >> m.y[0] >> m.x[1] >> m.y[1]) out[fs::path(file).stem().string()] = m;
    }
    return out;
}

// The photo with the circles (red) and the iris masks (green tint) drawn over it, enlarged.
MVoid drawIris(const fs::path& file, const EyeFace& f, AFM_ENGINE e, const AFM_CIRCLE* c) {
    std::vector<MByte> rgb = RgbOf(f.yuyv, f.width, f.height);
    AFM_IRISMASK m[2];
    if (AFM_IrisMaskDetect(e, &m[0], &m[1]) == AFM_OK) {
        const AfmEyeFrame fr = afmEyeFrameOf(e);
        for (const AFM_IRISMASK& k : m) {
            const MInt32 w = k.rect.right - k.rect.left, p = (w + 3) & ~3;
            for (MInt32 y = k.rect.top; y < k.rect.bottom; ++y)
                for (MInt32 x = k.rect.left; x < k.rect.right; ++x) {
                    const int v = k.data[(y - k.rect.top) * p + (x - k.rect.left)];
                    const MPOINT q = Pos_Mask2Img(x, y, fr);
                    if (v == 0 || q.x < 0 || q.y < 0 || q.x >= f.width || q.y >= f.height) continue;
                    MByte* px = &rgb[static_cast<std::size_t>(3 * (q.y * f.width + q.x))];
                    px[1] = static_cast<MByte>(px[1] + (255 - px[1]) * v / 400);
                }
        }
    }
    for (int i = 0; i < 2; ++i)
        for (int a = 0; a < 360; ++a) {
            const MInt32 x = static_cast<MInt32>(std::lround(c[i].x + c[i].r * std::cos(a * 3.14159265 / 180)));
            const MInt32 y = static_cast<MInt32>(std::lround(c[i].y + c[i].r * std::sin(a * 3.14159265 / 180)));
            if (x < 0 || y < 0 || x >= f.width || y >= f.height) continue;
            MByte* px = &rgb[static_cast<std::size_t>(3 * (y * f.width + x))];
            px[0] = 255, px[1] = 0, px[2] = 0;
        }
    // The eyes' band, enlarged.
    MRECT r = boxOf(f.points, 39, 62);
    const MInt32 pad = (r.right - r.left) / 6;
    r = {std::max(0, r.left - pad), std::max(0, r.top - pad), std::min(f.width, r.right + pad), std::min(f.height, r.bottom + pad)};
    const MInt32 w = r.right - r.left, h = r.bottom - r.top, zoom = std::max(1, 600 / std::max(w, 1));
    std::vector<MByte> out(static_cast<std::size_t>(3 * w * zoom * h * zoom));
    for (MInt32 y = 0; y < h * zoom; ++y)
        for (MInt32 x = 0; x < w * zoom; ++x)
            std::memcpy(&out[static_cast<std::size_t>(3 * (y * w * zoom + x))],
                        &rgb[static_cast<std::size_t>(3 * ((r.top + y / zoom) * f.width + r.left + x / zoom))], 3);
    EXPECT_TRUE(WriteRgbPng(file, out.data(), w * zoom, h * zoom));
}

TEST(IrisDetect, CirclesLieOnTheMarkedPupils) {
    const fs::path dir = fs::current_path() / "makeup_png";
    fs::create_directories(dir);
    const auto marks = eyeMarks();
    ASSERT_GE(marks.size(), 7u);
    int good = 0, faces = 0;
    for (EyeFace& f : EyeFaces({0})) {
        EyeEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        AFM_CIRCLE c[2];
        const MRESULT rc = facadeRoad(en.e, &img, f.points, c);
        drawIris(dir / ("iris_" + f.name + ".png"), f, en.e, c);
        const std::string stem = f.name.substr(0, f.name.rfind('_'));
        const auto m = marks.find(stem);
        if (m == marks.end()) continue;
        ++faces;
        double err[2];
        bool ok = rc == AFM_OK;
        for (int i = 0; i < 2; ++i) {
            err[i] = std::hypot(c[i].x - m->second.x[i], c[i].y - m->second.y[i]);
            if (err[i] > std::max(2.0, c[i].r / 4.0)) ok = false;
        }
        good += ok;
        std::printf("%-20s code %5d  first (%d,%d,r%d) error %.1f  second (%d,%d,r%d) error %.1f\n", stem.c_str(), rc,
                    c[0].x, c[0].y, c[0].r, err[0], c[1].x, c[1].y, c[1].r, err[1]);
    }
    EXPECT_EQ(faces, 7);
    EXPECT_GE(good, 5);
}

}  // namespace

namespace {

// One render of the eye layers in the facade's order on a copy of the face's photo.
struct Render {
    MRESULT detect = 0, iris = 0, lens = 0;
    std::vector<MByte> out;
    AFM_CIRCLE c[2]{};
};

enum Layers { kIris = 1, kLens = 2, kLiner = 4, kLashes = 8 };

Render renderEyes(AFM_ENGINE e, const EyeFace& f, int layers, MUInt32 irisColour = 0xC08040, MInt32 lensFlag = 0) {
    Render r;
    r.out = f.yuyv;
    AFM_OFFSCREEN img = YuyvOf(r.out, f.width, f.height);
    r.detect = facadeRoad(e, &img, f.points, r.c);
    if (layers & kIris) {
        EXPECT_EQ(AFM_SetIrisColor(e, irisColour), AFM_OK);
        EXPECT_EQ(AFM_SetIrisIntensity(e, 80), AFM_OK);
        r.iris = AFM_IrisColor(e, &img);
    }
    if (layers & kLens) {
        EXPECT_EQ(AFM_SetContactLenIntensity(e, 80), AFM_OK);
        AFM_MODEL none{};
        EXPECT_EQ(AFM_SetLenModel(e, &none, lensFlag), AFM_OK);
        r.lens = AFM_ContactLen(e, &img);
    }
    if (layers & kLiner) {
        EXPECT_EQ(AFM_SetEyeLineIntensity(e, 80), AFM_OK);
        EXPECT_EQ(AFM_EnableLowerEyeLine(e, 1), AFM_OK);
        EXPECT_EQ(AFM_EyeLine(e, &img), AFM_OK);
    }
    if (layers & kLashes) {
        EXPECT_EQ(AFM_SetLashIntensity(e, 80), AFM_OK);
        EXPECT_EQ(AFM_EnableLowerEyeLash(e, 1), AFM_OK);
        EXPECT_EQ(AFM_EyeLash(e, &img), AFM_OK);
    }
    if (layers & (kLiner | kLashes)) EXPECT_EQ(AFM_AutoEyeLineFix(e, &img), AFM_OK);
    return r;
}

// The eyes' band of a picture, enlarged to about 600 pixels wide.
std::vector<MByte> eyeBand(const EyeFace& f, const std::vector<MByte>& rgb, MInt32* w, MInt32* h, int* zoom) {
    MRECT r = boxOf(f.points, 39, 62);
    const MInt32 pad = (r.right - r.left) / 6;
    r = {std::max(0, r.left - pad), std::max(0, r.top - pad), std::min(f.width, r.right + pad), std::min(f.height, r.bottom + pad)};
    *w = r.right - r.left, *h = r.bottom - r.top;
    std::vector<MByte> out(static_cast<std::size_t>(3 * *w * *h));
    for (MInt32 y = 0; y < *h; ++y)
        std::memcpy(&out[static_cast<std::size_t>(3 * y * *w)], &rgb[static_cast<std::size_t>(3 * ((r.top + y) * f.width + r.left))],
                    static_cast<std::size_t>(3 * *w));
    *zoom = std::max(1, 600 / std::max(*w, 1));
    return out;
}

TEST(IrisLayers, BeforeAfterPictures) {
    const fs::path dir = fs::current_path() / "makeup_png";
    fs::create_directories(dir);
    struct Kind {
        const char* name;
        int layers;
    };
    for (EyeFace& f : EyeFaces({0})) {
        SCOPED_TRACE(f.name);
        for (const Kind k : {Kind{"iris", kIris}, Kind{"lens", kLens}, Kind{"all", kIris | kLens | kLiner | kLashes}}) {
            EyeEngine en;
            const Render r = renderEyes(en.e, f, k.layers);
            MInt32 w, h;
            int zoom;
            const auto before = eyeBand(f, RgbOf(f.yuyv, f.width, f.height), &w, &h, &zoom);
            const auto after = eyeBand(f, RgbOf(r.out, f.width, f.height), &w, &h, &zoom);
            EXPECT_TRUE(WriteBeforeAfter(dir / ("eye_" + std::string(k.name) + "_" + f.name + ".png"), before, after, w, h, zoom));
            std::printf("%s %s: detect %d iris %d lens %d\n", f.name.c_str(), k.name, r.detect, r.iris, r.lens);
        }
    }
}

}  // namespace
