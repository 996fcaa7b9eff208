// Eyeliner and eyelashes: codes, fallbacks, where the colour goes on the portraits (turned too),
// the mirror symmetry of the two eyes, faces at the photo's edges, and before/after pictures.
#include "makeup/eye_fixture.h"

#include <algorithm>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using namespace lumelle::test;

// A one-plane model (or any format code) of w x h, every pixel `value`, a line of 0 through the
// middle row, with `anchors`.
struct LidModel {
    std::vector<MByte> px;
    std::vector<MPOINT> pts;
    AFM_MODEL m{};
    LidModel(MInt32 w, MInt32 h, std::vector<MPOINT> anchors, MUInt32 code = AFM_FMT_GRAY1, MInt32 planes = 1)
        : px(static_cast<std::size_t>(GrayPitch(3 * w) * h * planes), 255), pts(std::move(anchors)) {
        const MInt32 pitch = code == AFM_FMT_BGR24 ? GrayPitch(3 * w) : GrayPitch(w);
        for (MInt32 x = 0; x < w; ++x) px[static_cast<std::size_t>(h / 2 * pitch + x)] = 0;
        m.image.u32PixelArrayFormat = code;
        m.image.i32Width = w, m.image.i32Height = h;
        for (MInt32 i = 0; i < planes; ++i) {
            m.image.ppu8Plane[i] = px.data() + static_cast<std::size_t>(i * pitch * h);
            m.image.pi32Pitch[i] = pitch;
        }
        m.keyPoints = {pts.data(), static_cast<MInt32>(pts.size())};
    }
};

struct Layer {
    const char* name;
    MRESULT (*draw)(AFM_ENGINE, const AFM_OFFSCREEN*);
    MRESULT (*intensity)(AFM_ENGINE, MInt32);
    MRESULT (*color)(AFM_ENGINE, MUInt32);
    MRESULT (*lower)(AFM_ENGINE, MInt32);
    MRESULT (*upperModel)(AFM_ENGINE, const AFM_MODEL*);
    MRESULT (*lowerModel)(AFM_ENGINE, const AFM_MODEL*);
    MRESULT (*area)(AFM_ENGINE, MRECT*, MRECT*);
};
const Layer kLayers[] = {
    {"liner", AFM_EyeLine, AFM_SetEyeLineIntensity, AFM_SetEyeLineColor, AFM_EnableLowerEyeLine,
     AFM_SetUpperEyeLineModel, AFM_SetLowerEyeLineModel, AFM_GetEyeLineArea},
    {"lashes", AFM_EyeLash, AFM_SetLashIntensity, AFM_SetEyeLashColor, AFM_EnableLowerEyeLash,
     AFM_SetUpperEyeLashModel, AFM_SetLowerEyeLashModel, AFM_GetEyeLashArea},
};

TEST(EyeLidLayers, CodesModelsAndFallbacks) {
    const std::vector<MPOINT> three = {{0, 10}, {50, 2}, {99, 10}}, two = {{0, 10}, {99, 10}};
    struct Case {
        const char* what;
        bool outline;
        MInt32 intensity;
        int upper;  // 0 none (built-in), 1 good, 2 BGR, 3 two anchors
        int lower;
        MInt32 lowerOn;
        MRESULT expected;
        bool changes;
    };
    const Case cases[] = {
        {"intensity 0 without an outline", false, 0, 0, 0, 1, AFM_OK, false},
        {"no outline", false, 60, 0, 0, 0, AFM_ERR_NO_POINTS, false},
        {"built-in upper", true, 60, 0, 0, 0, AFM_OK, true},
        {"built-in upper and lower", true, 60, 0, 0, 1, AFM_OK, true},
        {"model upper", true, 60, 1, 0, 0, AFM_OK, true},
        {"BGR upper model", true, 60, 2, 0, 1, AFM_ERR_MODEL_FORMAT, false},
        {"upper model of two anchors", true, 60, 3, 0, 1, AFM_ERR_POINT_COUNT, false},
        {"bad lower model while the lower kind is off", true, 60, 1, 2, 0, AFM_OK, true},
        {"bad lower model: the upper stays drawn", true, 60, 1, 2, 1, AFM_ERR_MODEL_FORMAT, true},
    };
    for (const Layer& L : kLayers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(L.name) + ": " + c.what);
            SyntheticFace f = MakeSyntheticFace();
            const std::vector<MByte> before = f.yuyv;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            if (c.outline) {
                ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
            }
            LidModel good(100, 20, three), bgr(100, 20, three, AFM_FMT_BGR24), twoPts(100, 20, two);
            const AFM_MODEL* models[] = {nullptr, &good.m, &bgr.m, &twoPts.m};
            if (c.upper) {
                ASSERT_EQ(L.upperModel(en.e, models[c.upper]), AFM_OK);
            }
            if (c.lower) {
                ASSERT_EQ(L.lowerModel(en.e, models[c.lower]), AFM_OK);
            }
            ASSERT_EQ(L.lower(en.e, c.lowerOn), AFM_OK);
            ASSERT_EQ(L.intensity(en.e, c.intensity), AFM_OK);
            EXPECT_EQ(L.draw(en.e, &img), c.expected);
            EXPECT_EQ(f.yuyv != before, c.changes);
        }
    for (const Layer& L : kLayers) {
        SCOPED_TRACE(L.name);
        AFM_OFFSCREEN img{};
        MRECT a, b;
        EXPECT_EQ(L.draw(nullptr, &img), AFM_ERR_ARGUMENT);
        EXPECT_EQ(L.intensity(nullptr, 1), AFM_ERR_ARGUMENT);
        EXPECT_EQ(L.color(nullptr, 1), AFM_ERR_ARGUMENT);
        EXPECT_EQ(L.lower(nullptr, 1), AFM_ERR_ARGUMENT);
        MakeupEngine en;
        EXPECT_EQ(L.draw(en.e, nullptr), AFM_ERR_ARGUMENT);
        EXPECT_EQ(L.area(en.e, &a, &b), AFM_ERR_NO_POINTS);
    }
    EXPECT_STREQ(AFM_GetEyeLineVersion()->Version, "Eye Line - 1.2.0.16");
    EXPECT_STREQ(AFM_GetEyeLashVersion()->Version, "Eye Lash - 1.2.0.16");
}

TEST(EyeLidLayers, AreaCodesTellTheKindsApart) {
    SyntheticFace f = MakeSyntheticFace();
    const std::vector<MPOINT> three = {{0, 10}, {50, 2}, {99, 10}}, two = {{0, 10}, {99, 10}};
    for (const Layer& L : kLayers)
        for (int bad = 0; bad < 3; ++bad) {
            SCOPED_TRACE(std::string(L.name) + " " + std::to_string(bad));
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
            LidModel good(100, 20, three), twoPts(100, 20, two);
            ASSERT_EQ(L.upperModel(en.e, bad == 1 ? &twoPts.m : &good.m), AFM_OK);
            ASSERT_EQ(L.lowerModel(en.e, bad == 2 ? &twoPts.m : &good.m), AFM_OK);
            MRECT a{}, b{};
            const bool lash = L.draw == AFM_EyeLash;
            const MRESULT want = bad == 0 ? AFM_OK : bad == 1 && lash ? AFM_ERR_POINT_COUNT : AFM_ERR_MODEL_ANCHORS;
            EXPECT_EQ(L.area(en.e, &a, &b), want);
            if (bad == 0) {
                // Each eye's rectangle holds that eye's corners.
                EXPECT_TRUE(a.left <= f.points[39].x && a.right > f.points[45].x && a.top <= f.points[42].y);
                EXPECT_TRUE(b.left <= f.points[51].x && b.right > f.points[57].x && b.top <= f.points[54].y);
            }
        }
}

// Fails the test when a pixel changed outside the rectangles (luma at the pixel, the shared
// chroma of a pair when either pixel of it lies inside).
void expectInside(const std::vector<MByte>& before, const std::vector<MByte>& after, MInt32 w, MInt32 h,
                  const std::vector<MRECT>& rects, const std::string& what) {
    auto in = [&](MInt32 x, MInt32 y) {
        for (const MRECT& r : rects)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    };
    int outside = 0;
    for (MInt32 y = 0; y < h; ++y)
        for (MInt32 x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 2 * w + 2 * x;
            const bool lumaChanged = before[i] != after[i], chromaChanged = before[i + 1] != after[i + 1];
            if ((lumaChanged && !in(x, y)) || (chromaChanged && !in(x & ~1, y) && !in(x | 1, y))) ++outside;
        }
    EXPECT_EQ(outside, 0) << what;
}

// The layer at full strength, upper and lower lids, on the face with `points`: the drawn photo
// in `out` and the layer's areas.
void DrawBothLids(const Face& f, const MPOINT* points, const Layer& L, std::vector<MByte>& out, MRECT& a, MRECT& b) {
    out = f.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(out, f.width, f.height);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, points, 95), AFM_OK);
    ASSERT_EQ(L.lower(en.e, 1), AFM_OK);
    ASSERT_EQ(L.intensity(en.e, 100), AFM_OK);
    ASSERT_EQ(L.draw(en.e, &img), AFM_OK);
    ASSERT_EQ(L.area(en.e, &a, &b), AFM_OK);
}

TEST(EyeLidLayers, ColourStaysInsideTheAreasOnUprightAndTurnedPortraits) {
    for (Face& f : FixtureFaces({0, 90, 30})) {
        for (const Layer& L : kLayers) {
            SCOPED_TRACE(f.name + " " + L.name);
            std::vector<MByte> out;
            MRECT a, b;
            ASSERT_NO_FATAL_FAILURE(DrawBothLids(f, f.points.data(), L, out, a, b));
            EXPECT_NE(out, f.yuyv);
            expectInside(f.yuyv, out, f.width, f.height, {a, b}, L.name);
        }
    }
}

// A flat eye (a closed one, or points drawn flat) has its three lid points on one line: the lid
// still gets its liner and lashes, drawn along the eye, not refused.
TEST(EyeLidLayers, AFlatEyeStillGetsItsLinerAndLashes) {
    for (Face& f : FixtureFaces({0, 90})) {
        std::array<MPOINT, 95> flat = f.points;
        for (const int first : {39, 51}) {
            // Every point of the eye onto the line through its two corners.
            const MPOINT c0 = flat[first], c6 = flat[first + 6];
            for (int k = 0; k < 12; ++k) {
                const int t = k <= 6 ? k : 12 - k;
                flat[first + k] = {c0.x + (c6.x - c0.x) * t / 6, c0.y + (c6.y - c0.y) * t / 6};
            }
        }
        MRECT eyes{f.width, f.height, 0, 0};
        for (int k = 39; k < 63; ++k) {
            eyes.left = std::min(eyes.left, flat[k].x), eyes.right = std::max(eyes.right, flat[k].x);
            eyes.top = std::min(eyes.top, flat[k].y), eyes.bottom = std::max(eyes.bottom, flat[k].y);
        }
        const MInt32 reach = std::max(std::abs(flat[57].x - flat[39].x), std::abs(flat[57].y - flat[39].y)) / 4;
        const MRECT near{eyes.left - reach, eyes.top - reach, eyes.right + reach, eyes.bottom + reach};
        for (const Layer& L : kLayers) {
            SCOPED_TRACE(f.name + " " + L.name);
            std::vector<MByte> out;
            MRECT a, b;
            ASSERT_NO_FATAL_FAILURE(DrawBothLids(f, flat.data(), L, out, a, b));
            EXPECT_NE(out, f.yuyv) << "drawn";
            expectInside(f.yuyv, out, f.width, f.height, {near}, L.name);
        }
    }
}

TEST(EyeLidLayers, TheSecondEyeMirrorsTheFirst) {
    // The synthetic face is mirror-symmetric; large enough that a template pixel spans two photo
    // pixels or more, so the warp's sampling does not decide the comparison.
    SyntheticFace face = MakeSyntheticFace(2400, 1200, 11.0);
    for (const Layer& L : kLayers)
        for (MInt32 lower : {0, 1}) {
            SCOPED_TRACE(std::string(L.name) + (lower ? " upper and lower" : " upper"));
            std::vector<MByte> out = face.yuyv;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(out, face.width, face.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, face.points.data(), 95), AFM_OK);
            ASSERT_EQ(L.lower(en.e, lower), AFM_OK);
            ASSERT_EQ(L.intensity(en.e, 100), AFM_OK);
            ASSERT_EQ(L.draw(en.e, &img), AFM_OK);
            double sum[2] = {}, cx[2] = {}, cy[2] = {};
            for (MInt32 y = 0; y < face.height; ++y)
                for (MInt32 x = 0; x < face.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * 2 * face.width + 2 * x;
                    const double v = std::abs(int(out[i]) - int(face.yuyv[i]));
                    const int side = x < face.width / 2 ? 0 : 1;
                    sum[side] += v, cx[side] += v * x, cy[side] += v * y;
                }
            ASSERT_GT(sum[0], 1000);
            for (int s = 0; s < 2; ++s) cx[s] /= sum[s], cy[s] /= sum[s];
            std::printf("%s%s: centroid x %.2f against a mirrored %.2f, y %.2f / %.2f, totals %.0f / %.0f\n", L.name,
                        lower ? " upper and lower" : " upper", cx[0], face.width - 1 - cx[1], cy[0], cy[1], sum[0], sum[1]);
            EXPECT_NEAR(cx[0], face.width - 1 - cx[1], 0.5);
            EXPECT_NEAR(cy[0], cy[1], 0.5);
            EXPECT_NEAR(sum[0], sum[1], 0.02 * sum[0]);
        }
}

// The lashes' splat gives each photo pixel the mean of the template pixels that reach it. A
// block of lash drawn eight times smaller than its template, one edge on the template's own edge
// and one inside it: the photo rows its edges pass through are only partly covered and must come
// out lighter than its inside, not as dark (the background beside the drawing is averaged in,
// also past the template's edge).
TEST(EyeLidLayers, LashEdgesAreAveragedWithTheirBackground) {
    SyntheticFace face = MakeSyntheticFace();
    for (MInt32 i = 0; i < face.width * face.height; ++i) {
        face.yuyv[static_cast<std::size_t>(2 * i)] = 160;
        face.yuyv[static_cast<std::size_t>(2 * i + 1)] = 128;
    }
    // The first eye's upper-lid points, as the engine takes them; the template's anchors are
    // those points eight times farther apart, so the map is a reduction by 8 and a shift.
    const auto& p = face.points;
    const MPOINT eye[3] = {{p[39].x + (p[45].x - p[39].x) / 16, p[39].y + (p[45].y - p[39].y) / 16}, p[42], p[45]};
    const MPOINT origin{eye[0].x - 10, std::min({eye[0].y, eye[1].y, eye[2].y}) - 20};
    constexpr MInt32 kScale = 8, kBlock = 64;  // template pixels; 8 photo pixels
    const MInt32 w = kScale * (eye[2].x - origin.x + 10), h = kScale * 40;
    std::vector<MPOINT> anchors;
    for (const MPOINT& q : eye) anchors.push_back({kScale * (q.x - origin.x), kScale * (q.y - origin.y)});
    LidModel model(w, h, anchors);
    std::fill(model.px.begin(), model.px.end(), MByte{255});
    const MInt32 left = w / 2 - kBlock / 2;
    for (MInt32 y = 0; y < kBlock; ++y)  // rows 0 to 63: the block starts on the template's edge
        std::fill_n(model.px.begin() + static_cast<std::ptrdiff_t>(y) * model.m.image.pi32Pitch[0] + left, kBlock, MByte{0});

    std::vector<MByte> out = face.yuyv;
    MakeupEngine en;
    AFM_OFFSCREEN img = YuyvOf(out, face.width, face.height);
    ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
    ASSERT_EQ(AFM_SetInputFaceOutline(en.e, face.points.data(), 95), AFM_OK);
    ASSERT_EQ(AFM_SetUpperEyeLashModel(en.e, &model.m), AFM_OK);
    ASSERT_EQ(AFM_EnableLowerEyeLash(en.e, 0), AFM_OK);
    ASSERT_EQ(AFM_SetLashIntensity(en.e, 100), AFM_OK);
    ASSERT_EQ(AFM_EyeLash(en.e, &img), AFM_OK);
    // Template row r lands on photo row origin.y + r / 8: the block covers rows origin.y to
    // origin.y + 7.875; column by column the same over its middle.
    const MInt32 x = origin.x + (left + kBlock / 2) / kScale;
    const auto change = [&](MInt32 y) {
        const std::size_t i = static_cast<std::size_t>(y) * 2 * face.width + 2 * x;
        return std::abs(int(out[i]) - int(face.yuyv[i]));
    };
    const int inside = change(origin.y + 4);
    ASSERT_GT(inside, 60);
    EXPECT_EQ(change(origin.y - 1), 0);
    EXPECT_EQ(change(origin.y + 9), 0);
    for (MInt32 y = origin.y + 1; y <= origin.y + 6; ++y) EXPECT_NEAR(change(y), inside, 2) << "row " << y;
    // Half the first row's reach lies on the block; under two fifths of the last one's.
    EXPECT_LT(change(origin.y), 0.7 * inside) << "the row of the block's upper edge";
    EXPECT_GT(change(origin.y), 0.3 * inside) << "the row of the block's upper edge";
    EXPECT_LT(change(origin.y + 8), 0.6 * inside) << "the row past the block's lower edge";
}

TEST(EyeLidLayers, FacesAtTheEdgesAndCorners) {
    struct Shift {
        const char* what;
        MInt32 dx, dy;
    };
    for (const Shift s : {Shift{"left", -150, 0}, Shift{"right", 160, 0}, Shift{"top", 0, -150}, Shift{"bottom", 0, 200},
                          Shift{"top left", -150, -150}, Shift{"bottom right", 160, 200}, Shift{"far outside", 900, 900}})
        for (const Layer& L : kLayers) {
            SCOPED_TRACE(std::string(s.what) + " " + L.name);
            SyntheticFace f = MakeSyntheticFace();
            std::array<MPOINT, 95> pts = f.points;
            for (MPOINT& p : pts) p.x += s.dx, p.y += s.dy;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(f.yuyv, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, pts.data(), 95), AFM_OK);
            ASSERT_EQ(L.lower(en.e, 1), AFM_OK);
            ASSERT_EQ(L.intensity(en.e, 100), AFM_OK);
            EXPECT_EQ(L.draw(en.e, &img), AFM_OK);
            EXPECT_EQ(AFM_AutoEyeLineFix(en.e, &img), AFM_OK);
        }
}

TEST(EyeLidLayers, BeforeAfterPictures) {
    const fs::path dir = fs::current_path() / "makeup_png";
    fs::create_directories(dir);
    for (Face& f : FixtureFaces({0})) {
        SCOPED_TRACE(f.name);
        for (int which = 0; which < 3; ++which) {
            std::vector<MByte> out = f.yuyv;
            MakeupEngine en;
            AFM_OFFSCREEN img = YuyvOf(out, f.width, f.height);
            ASSERT_EQ(AFM_SetInputImage(en.e, &img), AFM_OK);
            ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.points.data(), 95), AFM_OK);
            for (const Layer& L : kLayers) {
                ASSERT_EQ(L.lower(en.e, 1), AFM_OK);
                ASSERT_EQ(L.intensity(en.e, 90), AFM_OK);
            }
            if (which != 1) {
                ASSERT_EQ(AFM_EyeLine(en.e, &img), AFM_OK);
            }
            if (which != 0) {
                ASSERT_EQ(AFM_EyeLash(en.e, &img), AFM_OK);
            }
            ASSERT_EQ(AFM_AutoEyeLineFix(en.e, &img), AFM_OK);
            // The eyes enlarged: the band from the brows to below the eyes.
            MInt32 l = f.width, t = f.height, r = 0, b = 0;
            for (int i = 19; i <= 62; ++i) {
                const MPOINT p = f.points[static_cast<std::size_t>(i)];
                l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), b = std::max(b, p.y);
            }
            const MInt32 pad = (r - l) / 8;
            l = std::max(0, l - pad) & ~1, t = std::max(0, t - pad), r = std::min(f.width, r + pad), b = std::min(f.height, b + pad);
            const MInt32 w = r - l, h = b - t;
            std::vector<MByte> cropB(static_cast<std::size_t>(2 * w * h)), cropA(cropB.size());
            for (MInt32 y = 0; y < h; ++y) {
                std::memcpy(&cropB[static_cast<std::size_t>(2 * w * y)], &f.yuyv[static_cast<std::size_t>(2 * f.width * (y + t) + 2 * l)], static_cast<std::size_t>(2 * w));
                std::memcpy(&cropA[static_cast<std::size_t>(2 * w * y)], &out[static_cast<std::size_t>(2 * f.width * (y + t) + 2 * l)], static_cast<std::size_t>(2 * w));
            }
            const int zoom = std::max(1, 600 / std::max(w, 1));
            const char* kind[] = {"liner", "lashes", "liner_lashes"};
            EXPECT_TRUE(WriteBeforeAfter(dir / (std::string("eye_") + kind[which] + "_" + f.name + ".png"), RgbOf(cropB, w, h),
                                         RgbOf(cropA, w, h), w, h, zoom));
        }
    }
}

}  // namespace
