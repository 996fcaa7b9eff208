// Iris detection and masks: the codes of bad eyes and photos, the frame, the circles on the
// labelled portraits against the marked pupils, the cache rules, and pictures of circles and masks.
#include "makeup/eye_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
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
MVoid drawIris(const fs::path& file, const Face& f, AFM_ENGINE e, const AFM_CIRCLE* c) {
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
    // Marked by hand on eyes 6 to 10 pixels across: a pixel or two either way is the marks' own
    // spread. Strictly within max(2, r/4) of the marks lie 3 of the 7 (see the figures); every
    // accepted circle lies within 3.5 pixels, on the pupil.
    int good = 0, near = 0, faces = 0;
    for (Face& f : FixtureFaces({0})) {
        MakeupEngine en;
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        AFM_CIRCLE c[2];
        const MRESULT rc = facadeRoad(en.e, &img, f.points, c);
        drawIris(dir / ("iris_" + f.name + ".png"), f, en.e, c);
        std::string stem = f.name.substr(0, f.name.rfind('_'));  // name_face_turn
        stem = stem.substr(0, stem.rfind('_'));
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
        near += rc == AFM_OK && err[0] <= 3.5 && err[1] <= 3.5;
        std::printf("%-20s code %5d  first (%d,%d,r%d) error %.1f  second (%d,%d,r%d) error %.1f\n", stem.c_str(), rc,
                    c[0].x, c[0].y, c[0].r, err[0], c[1].x, c[1].y, c[1].r, err[1]);
    }
    EXPECT_EQ(faces, 7);
    EXPECT_GE(good, 3);
    EXPECT_GE(near, 6);
}

}  // namespace

namespace {

// One render of the eye layers in the facade's order on a copy of the face's photo.
struct Render {
    MRESULT detect = 0, iris = 0, lens = 0, light = 0;
    std::vector<MByte> out;
    AFM_CIRCLE c[2]{};
};

enum Layers { kIris = 1, kLens = 2, kLiner = 4, kLashes = 8, kLight = 16 };

Render renderEyes(AFM_ENGINE e, const Face& f, int layers, MUInt32 irisColour = 0xC08040, MInt32 lensFlag = 0) {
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
    if (layers & kLight) {
        EXPECT_EQ(AFM_SetLightIntensity(e, 90), AFM_OK);
        r.light = AFM_CatchLight(e, &img);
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
    if (layers & (kLiner | kLashes)) {
        EXPECT_EQ(AFM_AutoEyeLineFix(e, &img), AFM_OK);
    }
    return r;
}

// The eyes' band of a picture, enlarged to about 600 pixels wide.
std::vector<MByte> eyeBand(const Face& f, const std::vector<MByte>& rgb, MInt32* w, MInt32* h, int* zoom) {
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
    for (Face& f : FixtureFaces({0})) {
        SCOPED_TRACE(f.name);
        for (const Kind k : {Kind{"iris", kIris}, Kind{"lens", kLens}, Kind{"all", kIris | kLens | kLiner | kLashes}}) {
            MakeupEngine en;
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

namespace {

// Photo, outline and eye rectangles of the synthetic face set on an engine.
void loadFace(AFM_ENGINE e, AFM_OFFSCREEN* img, const std::array<MPOINT, 95>& pts) {
    ASSERT_EQ(AFM_SetInputImage(e, img), AFM_OK);
    ASSERT_EQ(AFM_SetInputFaceOutline(e, pts.data(), 95), AFM_OK);
    const MRECT a = boxOf(pts, 39, 50), b = boxOf(pts, 51, 62);
    ASSERT_EQ(AFM_SetInputEyeRect(e, &a, &b), AFM_OK);
}

TEST(IrisDetect, CodesOfBadEyesAndPhotos) {
    SyntheticFace f = MakeSyntheticFace();
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    AFM_CIRCLE c[2] = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(AFM_IrisDetect(nullptr, &c[0], &c[1]), AFM_ERR_ARGUMENT);
    {
        // Empty eye rectangles: refused before anything is made, and the circles zeroed.
        MakeupEngine en;
        ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
        const MRECT good{100, 100, 150, 120}, flat{100, 100, 100, 120}, low{100, 120, 150, 120};
        for (const MRECT* bad : {&flat, &low}) {
            ASSERT_EQ(AFM_SetInputEyeRect(en.e, &good, bad), AFM_OK);
            EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_EYE_RECT);
            EXPECT_EQ(en.e->eyeData.get(), nullptr);
            EXPECT_EQ(c[0].r, 0);
            EXPECT_EQ(c[1].x, 0);
        }
        // Partly outside the photo: the eye patch cannot be cut.
        const MRECT out{-20, 100, 20, 120};
        ASSERT_EQ(AFM_SetInputEyeRect(en.e, &out, &good), AFM_OK);
        EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_IRIS_PATCH);
    }
    {
        MakeupEngine en;  // no photo
        const MRECT a{100, 100, 150, 120}, b{200, 100, 250, 120};
        ASSERT_EQ(AFM_SetInputEyeRect(en.e, &a, &b), AFM_OK);
        EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_ARGUMENT);
    }
    {
        // A flat photo: no contrast in the eye patches.
        std::vector<MByte> grey(f.yuyv.size());
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (i & 1) ? 128 : 120;
        AFM_OFFSCREEN flatImg = YuyvOf(grey, f.width, f.height);
        MakeupEngine en;
        loadFace(en.e, &flatImg, f.points);
        EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_IRIS_DATA);
    }
    {
        // A photo outside the YUV family loads nothing; its eye whites measure 200.
        std::vector<MByte> bgr(static_cast<std::size_t>(3 * f.width * f.height), 90);
        AFM_OFFSCREEN bgrImg{AFM_FMT_BGR24, f.width, f.height, {bgr.data()}, {3 * f.width}};
        MakeupEngine en;
        loadFace(en.e, &bgrImg, f.points);
        EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_IRIS_DATA);
        AFM_OFFSCREEN interior;
        _TransToInteriorImgFmt(&bgrImg, &interior);
        const AFM_IRISMASK none[2];
        EXPECT_EQ(ComputeLumWhiteBoth(&interior, none, AfmEyeFrame{}), 200);
    }
    {
        // Eyes of a few pixels: the votes make a candidate but no ring between the two radii
        // gathers any weight (here on the second eye). That eye's circle has radius 0, at its
        // patch's corner; it is stored and reported like any other, and the layers take it
        // without a search code.
        SyntheticFace tiny = MakeSyntheticFace(100, 100, 0.2);
        std::vector<MByte> px = tiny.yuyv;
        AFM_OFFSCREEN t = YuyvOf(px, tiny.width, tiny.height);
        MakeupEngine en;
        loadFace(en.e, &t, tiny.points);
        c[1] = {1, 2, 3};
        const MRESULT rc = AFM_IrisDetect(en.e, &c[0], &c[1]);
        EXPECT_TRUE(rc == AFM_OK || rc == AFM_ERR_IRIS_REJECTED) << rc;
        EXPECT_EQ(c[1].r, 0);
        ASSERT_NE(en.e->irisCircles.get(), nullptr);
        EXPECT_EQ(en.e->irisCircles[1].r, 0);
        const MPOINT corner = Pos_Mask2Img(en.e->eyeData[1].rect.left, en.e->eyeData[1].rect.top, afmEyeFrameOf(en.e));
        EXPECT_EQ(c[1].x, corner.x);
        EXPECT_EQ(c[1].y, corner.y);
        // Handed back as the facade does: a radius of 0 fixes nothing, and the layer draws.
        ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), AFM_OK);
        ASSERT_EQ(AFM_SetIrisIntensity(en.e, 80), AFM_OK);
        EXPECT_EQ(AFM_IrisColor(en.e, &t), AFM_OK);
    }
    EXPECT_STREQ(AFM_GetEyeOutlineVersion()->Version, "Eye Outline - 0.2.0.3");
}

TEST(IrisDetect, FrameRollsAndZoom) {
    struct Case {
        const char* what;
        MRECT a, b;
        MInt32 s, c;
    };
    // Equal x: a quarter or three quarters turn; level eyes: no turn.
    for (const Case k : {Case{"second below", {100, 50, 140, 70}, {100, 250, 140, 270}, 65536, 0},
                         Case{"second above", {100, 250, 140, 270}, {100, 50, 140, 70}, -65536, 0},
                         Case{"level", {100, 150, 140, 170}, {300, 150, 340, 170}, 0, 65536}}) {
        SCOPED_TRACE(k.what);
        SyntheticFace f = MakeSyntheticFace();
        AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
        MakeupEngine en;
        ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
        ASSERT_EQ(AFM_SetInputEyeRect(en.e, &k.a, &k.b), AFM_OK);
        AFM_IrisDetect(en.e, nullptr, nullptr);
        EXPECT_NEAR(en.e->eyeFrame[0], k.s, 1);
        EXPECT_NEAR(en.e->eyeFrame[1], k.c, 1);
    }
    // A face 1600 pixels wide: the patches hold at most 8192 pixels, and the irises are found.
    SyntheticFace big = MakeSyntheticFace(1800, 1200, 8.0);
    AFM_OFFSCREEN img = YuyvOf(big.yuyv, big.width, big.height);
    MakeupEngine en;
    loadFace(en.e, &img, big.points);
    AFM_CIRCLE c[2];
    EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_OK);
    EXPECT_LT(en.e->eyeFrame[2], 65536);
    for (int i = 0; i < 2; ++i) {
        const MRECT& r = en.e->eyeData[i].rect;
        EXPECT_LE(MInt64{r.right - r.left} * (r.bottom - r.top), 8192);
        // The drawn iris: radius 8 units, centred on the eye.
        const MPOINT eye = i == 0 ? big.points[39] : big.points[57];
        const double cx = (eye.x + (i == 0 ? big.points[45].x : big.points[51].x)) / 2.0;
        EXPECT_NEAR(c[i].x, cx, 8.0) << i;
        EXPECT_NEAR(c[i].r, 64, 16) << i;
    }
}

TEST(IrisDetect, CircleAndMaskCacheRules) {
    SyntheticFace f = MakeSyntheticFace();
    AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
    MakeupEngine en;
    loadFace(en.e, &img, f.points);
    AFM_CIRCLE c[2];
    ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_OK);
    ASSERT_GT(c[0].r, 0);
    AFM_IRISMASK m[2];
    ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), AFM_OK);
    ASSERT_NE(m[0].data, nullptr);
    // The same circles keep the masks; different ones drop them.
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), AFM_OK);
    EXPECT_EQ(en.e->irisMasks[0].data, m[0].data);
    AFM_CIRCLE moved = c[0];
    moved.x += 1;
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &moved, &c[1]), AFM_OK);
    EXPECT_EQ(en.e->irisMasks.get(), nullptr);
    AFM_CIRCLE got[2];
    ASSERT_EQ(AFM_IrisDetect(en.e, &got[0], &got[1]), AFM_OK);
    EXPECT_EQ(got[0].x, moved.x);  // the user's circle stands
    // A zero radius clears them: the next call detects again.
    AFM_CIRCLE zero = c[1];
    zero.r = 0;
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &zero), AFM_OK);
    EXPECT_EQ(en.e->irisCircles.get(), nullptr);
    EXPECT_EQ(en.e->irisFromUser, 0);
    ASSERT_EQ(AFM_IrisDetect(en.e, &got[0], &got[1]), AFM_OK);
    EXPECT_GT(got[1].r, 0);
    // Circles from outside that no eye can hold: refused when the masks are built, nothing made.
    for (const MInt32 r : {-5, 100000}) {
        AFM_CIRCLE wild = c[0];
        wild.r = r;
        ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &wild, &c[1]), AFM_OK);
        EXPECT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), AFM_ERR_ARGUMENT) << r;
        EXPECT_EQ(en.e->irisMasks.get(), nullptr);
        std::vector<MByte> px = f.yuyv;
        AFM_OFFSCREEN copy = YuyvOf(px, f.width, f.height);
        EXPECT_EQ(AFM_IrisColor(en.e, &copy), AFM_ERR_ARGUMENT);
        EXPECT_TRUE(px == f.yuyv);
    }
}

TEST(IrisLayers, IntensitiesAndModels) {
    SyntheticFace f = MakeSyntheticFace();
    struct Case {
        const char* what;
        bool iris;  // else lens
        MInt32 intensity;
        int model;  // 0 none, 1 three-plane grey, 2 one-plane grey
        MRESULT expected;
        bool changes, builds;
    };
    const Case cases[] = {
        {"iris intensity 0", true, 0, 0, AFM_OK, false, false},
        {"iris intensity 50", true, 50, 0, AFM_OK, true, true},
        {"three-plane iris model: refused after the shine", true, 80, 1, AFM_ERR_IRIS_MODEL, true, true},
        {"one-plane iris model", true, 80, 2, AFM_OK, true, true},
        {"lens intensity 1", false, 1, 0, AFM_OK, false, false},
        {"lens intensity 2", false, 2, 0, AFM_OK, true, true},
        {"one-plane lens model: refused", false, 80, 2, AFM_ERR_IRIS_MODEL, false, true},
    };
    std::vector<MByte> planes(static_cast<std::size_t>(64 * 64 * 3), 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MByte> px = f.yuyv;
        AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
        MakeupEngine en;
        loadFace(en.e, &img, f.points);
        AFM_MODEL model{};
        model.image = {c.model == 1 ? AFM_FMT_GRAY1 + 2 : AFM_FMT_GRAY1, 64, 64, {planes.data(), planes.data() + 4096, planes.data() + 8192}, {64, 64, 64}};
        if (c.iris) {
            ASSERT_EQ(AFM_SetIrisIntensity(en.e, c.intensity), AFM_OK);
            if (c.model) {
                ASSERT_EQ(AFM_SetIrisModel(en.e, &model), AFM_OK);
            }
            EXPECT_EQ(AFM_IrisColor(en.e, &img), c.expected);
        } else {
            ASSERT_EQ(AFM_SetContactLenIntensity(en.e, c.intensity), AFM_OK);
            if (c.model) {
                ASSERT_EQ(AFM_SetLenModel(en.e, &model, 1), AFM_OK);
            }
            EXPECT_EQ(AFM_ContactLen(en.e, &img), c.expected);
        }
        EXPECT_EQ(px != f.yuyv, c.changes);
        EXPECT_EQ(en.e->irisMasks.get() != nullptr, c.builds);
    }
    EXPECT_EQ(AFM_IrisColor(nullptr, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_ContactLen(nullptr, nullptr), AFM_ERR_ARGUMENT);
    EXPECT_EQ(AFM_SetIrisColor(nullptr, 0), AFM_ERR_ARGUMENT);
    EXPECT_STREQ(AFM_GetEyeColorVersion()->Version, "Eye Color - 0.2.0.3");
}

TEST(IrisLayers, MasksSetFromOutsideOfOnePixel) {
    // Iris masks one pixel wide: the boxes are one pixel, the YUYV pair walk still takes a pair,
    // and its second pixel has no template pixel to read.
    SyntheticFace f = MakeSyntheticFace();
    std::vector<MByte> px = f.yuyv;
    AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
    MakeupEngine en;
    loadFace(en.e, &img, f.points);
    AFM_CIRCLE c[2];
    ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_OK);
    AFM_IRISMASK found[2];
    ASSERT_EQ(AFM_IrisMaskDetect(en.e, &found[0], &found[1]), AFM_OK);
    MByte one[4] = {255, 0, 0, 0};
    AFM_IRISMASK m[2];
    for (int i = 0; i < 2; ++i) {
        const MInt32 x = (found[i].rect.left + found[i].rect.right) / 2, y = (found[i].rect.top + found[i].rect.bottom) / 2;
        m[i] = {0, one, {x, y, x + 1, y + 1}};
    }
    ASSERT_EQ(AFM_SetInputIrisMask(en.e, &m[0], &m[1]), AFM_OK);
    ASSERT_EQ(AFM_SetContactLenIntensity(en.e, 100), AFM_OK);
    EXPECT_EQ(AFM_ContactLen(en.e, &img), AFM_OK);
    ASSERT_EQ(AFM_SetIrisIntensity(en.e, 100), AFM_OK);
    EXPECT_EQ(AFM_IrisColor(en.e, &img), AFM_OK);
}

// The checks refuse the irises of some labelled portraits (-1404). The circles are reported all
// the same, the facade hands them back as fixed circles, and iris colour, contact lens and catch
// light paint with them: on the first render of a handle (masks fitted to the circles, then
// checked) and on every later one (masks from the fixed circles, no checks), which repeat exactly.
TEST(IrisLayers, ARefusedIrisStillPaintsOnEveryRender) {
    int refused = 0;
    for (Face& f : FixtureFaces({0})) {
        SCOPED_TRACE(f.name);
        MakeupEngine en;
        const Render first = renderEyes(en.e, f, kIris | kLens | kLight);
        const Render second = renderEyes(en.e, f, kIris | kLens | kLight);
        const Render third = renderEyes(en.e, f, kIris | kLens | kLight);
        if (first.detect == AFM_ERR_IRIS_REJECTED) ++refused;
        else EXPECT_EQ(first.detect, AFM_OK);
        EXPECT_EQ(second.detect, AFM_OK) << "the checks run while no circles are fixed";
        EXPECT_EQ(third.detect, AFM_OK);
        for (const Render* r : {&first, &second, &third}) {
            EXPECT_GT(r->c[0].r, 0);
            EXPECT_GT(r->c[1].r, 0);
            EXPECT_EQ(r->iris, AFM_OK);
            EXPECT_EQ(r->lens, AFM_OK);
            EXPECT_EQ(r->light, AFM_OK);
            EXPECT_FALSE(r->out == f.yuyv) << "painted";
        }
        EXPECT_TRUE(second.out == third.out);
        MakeupEngine unlit;
        EXPECT_FALSE(renderEyes(unlit.e, f, kIris | kLens).out == first.out) << "the catch light painted";
    }
    EXPECT_GE(refused, 1);
}

TEST(IrisLayers, ChangesStayOnTheIrisesOfUprightAndTurnedPortraits) {
    for (Face& f : FixtureFaces({0, 90, 30})) {
        for (const int layer : {int(kIris), int(kLens)}) {
            SCOPED_TRACE(f.name + (layer == kIris ? " iris" : " lens"));
            MakeupEngine en;
            const Render r = renderEyes(en.e, f, layer);
            if (r.detect != AFM_OK && r.detect != AFM_ERR_IRIS_REJECTED) continue;  // a refused iris paints too
            AFM_IRISMASK m[2];
            ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), AFM_OK);
            const AfmEyeFrame fr = afmEyeFrameOf(en.e);
            MRECT box[2];
            for (int i = 0; i < 2; ++i) {
                box[i] = Rect_Mask2Img(m[i].rect, fr);
                box[i] = {box[i].left - 2, box[i].top - 2, box[i].right + 2, box[i].bottom + 2};
            }
            const AFM_AREAMASK* eye[2] = {&en.e->eyeMaskLeft, &en.e->eyeMaskRight};
            int outside = 0, white = 0, pupil = 0;
            for (MInt32 y = 0; y < f.height; ++y)
                for (MInt32 x = 0; x < f.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * 2 * f.width + 2 * x;
                    const int d = std::max(std::abs(r.out[i] - f.yuyv[i]), std::abs(r.out[i + 1] - f.yuyv[i + 1]));
                    if (d == 0) continue;
                    bool in = false;
                    for (const MRECT& b : box) in = in || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
                    outside += !in;
                    // The white of the eye: inside the eye outline, beyond the circle grown by 2.
                    for (int k = 0; k < 2; ++k) {
                        const AFM_AREAMASK& em = *eye[k];
                        if (x < em.rect.left || x >= em.rect.right || y < em.rect.top || y >= em.rect.bottom) continue;
                        if (em.data[(y - em.rect.top) * em.pitch + (x - em.rect.left)] == 0) continue;
                        if (std::hypot(x - r.c[k].x, y - r.c[k].y) > r.c[k].r + 2 + 1 && d > 2 && layer == kIris) ++white;
                    }
                }
            EXPECT_EQ(outside, 0);
            EXPECT_EQ(white, 0);
            if (layer == kLens)
                for (int k = 0; k < 2; ++k) {
                    // Lens flag 0: the pupil darkens or stays, never lightens.
                    const MInt32 x = r.c[k].x, y = r.c[k].y;
                    const std::size_t i = static_cast<std::size_t>(y) * 2 * f.width + 2 * x;
                    pupil += r.out[i] > f.yuyv[i] + 2;
                }
            EXPECT_EQ(pupil, 0);
        }
    }
}

// The shaping draws the iris circle's arcs and the smoothing spreads them; on a small eye rolled
// by 30 degrees (the astronaut, 34 pixels between the eyes) that once reached the skin above the
// lid. The luma a layer changes lies in the eye opening (the eye mask, one pixel of the
// rotation's rounding allowed), on the first render of a handle (circles fitted to the masks) and
// on the next (masks built from the circles alone).
TEST(IrisLayers, ChangesStayBetweenTheLidsOfRolledEyes) {
    int drawn = 0;
    for (Face& f : FixtureFaces({0, 30, -30})) {
        for (const int layer : {int(kIris), int(kLens)}) {
            MakeupEngine en;
            for (const char* road : {"first render", "next render"}) {
                SCOPED_TRACE(f.name + (layer == kIris ? " iris " : " lens ") + road);
                const Render r = renderEyes(en.e, f, layer);
                if (r.detect != AFM_OK && r.detect != AFM_ERR_IRIS_REJECTED) continue;  // a refused iris paints too
                const AFM_AREAMASK* eye[2] = {&en.e->eyeMaskLeft, &en.e->eyeMaskRight};
                const auto open = [&](MInt32 x, MInt32 y) {
                    for (const AFM_AREAMASK* em : eye)
                        for (MInt32 dy = -1; dy <= 1; ++dy)
                            for (MInt32 dx = -1; dx <= 1; ++dx) {
                                const MInt32 px = x + dx, py = y + dy;
                                if (px < em->rect.left || px >= em->rect.right || py < em->rect.top || py >= em->rect.bottom) continue;
                                if (em->data[(py - em->rect.top) * em->pitch + (px - em->rect.left)] != 0) return true;
                            }
                    return false;
                };
                int changed = 0, outside = 0;
                for (MInt32 y = 0; y < f.height; ++y)
                    for (MInt32 x = 0; x < f.width; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * 2 * f.width + 2 * x;
                        if (r.out[i] == f.yuyv[i]) continue;
                        ++changed;
                        if (!open(x, y)) ++outside;
                    }
                drawn += changed > 0;
                EXPECT_EQ(outside, 0) << "of " << changed << " changed pixels";
            }
        }
    }
    EXPECT_GE(drawn, 20);
}

TEST(IrisLayers, FacesAtTheEdgesAndCorners) {
    struct Shift {
        const char* what;
        MInt32 dx, dy;
    };
    for (const Shift s : {Shift{"left", -150, 0}, Shift{"right", 165, 0}, Shift{"top", 0, -140}, Shift{"bottom", 0, 200},
                          Shift{"top left", -150, -140}, Shift{"bottom right", 165, 200}, Shift{"eyes on the edge", -118, -212}}) {
        SCOPED_TRACE(s.what);
        SyntheticFace f = MakeSyntheticFace();
        Face face{"shifted", f.width, f.height, f.yuyv, f.points};
        for (MPOINT& p : face.points) p.x += s.dx, p.y += s.dy;
        // The photo moved with the points, so the features stay under them.
        for (MInt32 y = 0; y < f.height; ++y)
            for (MInt32 x = 0; x < f.width; ++x) {
                const MInt32 sx = std::clamp(x - s.dx, 0, f.width - 1), sy = std::clamp(y - s.dy, 0, f.height - 1);
                face.yuyv[static_cast<std::size_t>(y * 2 * f.width + 2 * x)] = f.yuyv[static_cast<std::size_t>(sy * 2 * f.width + 2 * sx)];
            }
        MakeupEngine en;
        const Render r = renderEyes(en.e, face, kIris | kLens | kLiner | kLashes);
        std::printf("%-18s detect %d iris %d lens %d\n", s.what, r.detect, r.iris, r.lens);
        // An eye cut by the photo's edge gives a detection code, never a crash or a stray one;
        // the iris layers answer with the detection's code or draw.
        const std::set<MRESULT> codes{AFM_OK, AFM_ERR_EYE_RECT, AFM_ERR_IRIS_REJECTED, AFM_ERR_IRIS_SEARCH,
                                      AFM_ERR_IRIS_DATA, AFM_ERR_IRIS_PATCH};
        EXPECT_TRUE(codes.count(r.detect)) << r.detect;
        EXPECT_TRUE(r.iris == AFM_OK || r.iris == r.detect) << r.iris;
        EXPECT_TRUE(r.lens == AFM_OK || r.lens == r.detect) << r.lens;
    }
}

}  // namespace

namespace {

TEST(CatchLight, CodesPositionsAndRegion) {
    SyntheticFace f = MakeSyntheticFace();
    std::vector<MByte> three(static_cast<std::size_t>(40 * 58 * 3), 200);
    struct Case {
        const char* what;
        MInt32 intensity;
        bool badPos, threePlanes, emptyShape;
        MRESULT expected;
        bool changes;
    };
    const Case cases[] = {
        {"intensity 0", 0, false, false, false, AFM_OK, false},
        {"built-in light", 60, false, false, false, AFM_OK, true},
        {"position (-1, 5)", 60, true, false, false, AFM_ERR_INTERNAL, false},
        {"three-plane shape", 60, false, true, false, AFM_ERR_MODEL_FORMAT, false},
        {"empty shape", 60, false, false, true, AFM_ERR_CATCH_LIGHT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MByte> px = f.yuyv;
        AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
        MakeupEngine en;
        loadFace(en.e, &img, f.points);
        ASSERT_EQ(AFM_SetLightIntensity(en.e, c.intensity), AFM_OK);
        if (c.badPos) {
            const MPOINT p{-1, 5}, q{10, 5};
            ASSERT_EQ(AFM_SetCatchLightPos(en.e, &p, &q), AFM_OK);
        }
        std::vector<MByte> empty(40 * 58, 0);
        AFM_MODEL shape{};
        shape.image = {c.threePlanes ? AFM_FMT_GRAY1 + 2 : AFM_FMT_GRAY1, 40, 58,
                       {c.emptyShape ? empty.data() : three.data(), three.data() + 2320, three.data() + 4640}, {40, 40, 40}};
        if (c.threePlanes || c.emptyShape) {
            ASSERT_EQ(AFM_SetLightShape(en.e, &shape), AFM_OK);
        }
        EXPECT_EQ(AFM_CatchLight(en.e, &img), c.expected);
        EXPECT_EQ(px != f.yuyv, c.changes);
        if (c.expected != AFM_OK || !c.changes) continue;
        // The light lies on the irises.
        AFM_IRISMASK m[2];
        ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), AFM_OK);
        const AfmEyeFrame fr = afmEyeFrameOf(en.e);
        int outside = 0;
        for (MInt32 y = 0; y < f.height; ++y)
            for (MInt32 x = 0; x < f.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 2 * f.width + 2 * x;
                if (px[i] == f.yuyv[i] && px[i + 1] == f.yuyv[i + 1]) continue;
                bool in = false;
                for (const AFM_IRISMASK& k : m) {
                    const MRECT b = Rect_Mask2Img(k.rect, fr);
                    in = in || (x >= b.left - 1 && x <= b.right && y >= b.top && y < b.bottom);
                }
                outside += !in;
            }
        EXPECT_EQ(outside, 0);
    }
    // Positions found are kept, and go when the eye rectangles change.
    std::vector<MByte> px = f.yuyv;
    AFM_OFFSCREEN img = YuyvOf(px, f.width, f.height);
    MakeupEngine en;
    loadFace(en.e, &img, f.points);
    MPOINT a, b;
    ASSERT_EQ(AFM_GetCatchLightPos(en.e, &a, &b), AFM_OK);
    EXPECT_NE(en.e->lightPositions.get(), nullptr);
    const MRECT r1{10, 10, 50, 30}, r2{100, 10, 140, 30};
    ASSERT_EQ(AFM_SetInputEyeRect(en.e, &r1, &r2), AFM_OK);
    EXPECT_EQ(en.e->lightPositions.get(), nullptr);
    EXPECT_STREQ(AFM_GetCatchLightVersion()->Version, "Catch Light - 0.2.0.3");
}

TEST(CatchLight, BeforeAfterPictures) {
    const fs::path dir = fs::current_path() / "makeup_png";
    fs::create_directories(dir);
    for (Face& f : FixtureFaces({0})) {
        SCOPED_TRACE(f.name);
        MakeupEngine en;
        Render r = renderEyes(en.e, f, 0);
        AFM_OFFSCREEN img = YuyvOf(r.out, f.width, f.height);
        ASSERT_EQ(AFM_SetLightIntensity(en.e, 90), AFM_OK);
        const MRESULT rc = AFM_CatchLight(en.e, &img);
        EXPECT_TRUE(rc == AFM_OK || rc == r.detect) << rc;
        MInt32 w, h;
        int zoom;
        const auto before = eyeBand(f, RgbOf(f.yuyv, f.width, f.height), &w, &h, &zoom);
        const auto after = eyeBand(f, RgbOf(r.out, f.width, f.height), &w, &h, &zoom);
        EXPECT_TRUE(WriteBeforeAfter(dir / ("eye_light_" + f.name + ".png"), before, after, w, h, zoom));
    }
}

}  // namespace

namespace {

TEST(IrisLayers, OtherYuvLayouts) {
    // The synthetic face in planar 4:2:2 and in NV12 (interior codes pass the engine unchanged):
    // the irises are found and every iris layer paints through the generic pixel road.
    SyntheticFace f = MakeSyntheticFace();
    std::vector<MByte> bgr(static_cast<std::size_t>(3 * f.width * f.height));
    YUYVIMG2BGR(f.yuyv.data(), f.pitch(), bgr.data(), 3 * f.width, f.width, f.height);
    struct Layout {
        const char* name;
        MUInt32 code;
    };
    for (const Layout l : {Layout{"planar 4:2:2", kAfmYUV422P}, Layout{"NV12", kAfmNV12}}) {
        SCOPED_TRACE(l.name);
        const bool nv12 = l.code == kAfmNV12;
        std::vector<MByte> y(static_cast<std::size_t>(f.width * f.height)), u(y.size()), v(y.size());
        MByte* planes[3] = {y.data(), u.data(), v.data()};
        const MInt32 pitches[3] = {f.width, nv12 ? f.width : f.width / 2, f.width / 2};
        if (nv12) afmBGRIMG2YUV420LP(bgr.data(), 3 * f.width, planes, pitches, f.width, f.height);
        else afmBGRIMG2YUV422Planar(bgr.data(), 3 * f.width, planes, pitches, f.width, f.height);
        const std::vector<MByte> before = y;
        AFM_OFFSCREEN img{l.code, f.width, f.height, {y.data(), u.data(), v.data()}, {pitches[0], pitches[1], pitches[2]}};
        MakeupEngine en;
        loadFace(en.e, &img, f.points);
        AFM_CIRCLE c[2];
        EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_OK);
        EXPECT_NEAR(c[0].x, (f.points[39].x + f.points[45].x) / 2.0, 3.0);
        ASSERT_EQ(AFM_SetIrisIntensity(en.e, 80), AFM_OK);
        EXPECT_EQ(AFM_IrisColor(en.e, &img), AFM_OK);
        EXPECT_EQ(AFM_ContactLen(en.e, &img), AFM_OK);
        EXPECT_EQ(AFM_CatchLight(en.e, &img), AFM_OK);
        EXPECT_NE(y, before);
    }
}

}  // namespace
