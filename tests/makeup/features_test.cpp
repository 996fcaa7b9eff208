// Feature shapes: curves through three points, composed outlines, the line cut, colour mixing,
// the eye and lip masks on the synthetic face, the skin repair along the lid, and masks and layers
// bounded by the photo whatever points they are given.
#include "makeup/afm_internal.h"
#include "makeup/synthetic_face.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using lumelle::test::MakeSyntheticFace;

struct Curve {
    AFM_CURVE c{};
    ~Curve() { afmReleaseCurve(nullptr, &c); }
};

TEST(MakeupFeatures, CurveThroughThreePoints) {
    Curve line;
    const MPOINT collinear[3] = {{0, 0}, {5, 5}, {20, 20}};
    ASSERT_EQ(afmCreateCurveByPts(nullptr, collinear, &line.c, 64), AFM_OK);
    ASSERT_EQ(line.c.lPtNum, 3);
    EXPECT_EQ(line.c.pPoints[1], (MPOINT{5, 5}));

    Curve arc;
    const MPOINT p[3] = {{0, 0}, {50, -20}, {100, 0}};
    ASSERT_EQ(afmCreateCurveByPts(nullptr, p, &arc.c, 64), AFM_OK);
    ASSERT_EQ(arc.c.lPtNum, 102);
    EXPECT_EQ(arc.c.pPoints[0], (MPOINT{0, 0}));
    EXPECT_EQ(arc.c.pPoints[101], (MPOINT{100, 0}));
    EXPECT_EQ(arc.c.pPoints[50], (MPOINT{50, -19}));  // -20 + 0.5 truncated toward zero
    for (int k = 0; k < 102; ++k) {
        EXPECT_GE(arc.c.pPoints[k].x, -12);
        EXPECT_LE(arc.c.pPoints[k].x, 112);
        EXPECT_GE(arc.c.pPoints[k].y, -22);
        EXPECT_LE(arc.c.pPoints[k].y, 2);
    }
    EXPECT_FLOAT_EQ(arc.c.coef[1], 0.0f);  // axis angle 0: no y^2 term

    // A vertical run (zero denominator): the axis turns sideways, no NaN reaches a point.
    Curve side;
    const MPOINT v[3] = {{0, 0}, {10, 5}, {0, 10}};
    ASSERT_EQ(afmCreateCurveByPts(nullptr, v, &side.c, 64), AFM_OK);
    ASSERT_EQ(side.c.lPtNum, 12);
    EXPECT_EQ(side.c.pPoints[11], (MPOINT{0, 10}));
    int apex = 0;
    for (int k = 0; k < 12; ++k) {
        EXPECT_GE(side.c.pPoints[k].x, -1);
        EXPECT_LE(side.c.pPoints[k].x, 11);
        apex = std::max(apex, side.c.pPoints[k].x);
    }
    EXPECT_EQ(apex, 10);
}

TEST(MakeupFeatures, ComposedOutlinesJoinTheirBranches) {
    // Upper branch of 30 points (corners 28 apart), lower branch collinear: 3 points.
    const MPOINT eye[4] = {{0, 0}, {14, -8}, {28, 0}, {14, 0}};
    Curve c;
    MInt32 upper = 0;
    ASSERT_EQ(afmCreateEyeCurve(nullptr, eye, 4, &c.c, &upper), AFM_OK);
    EXPECT_EQ(upper, 30);
    ASSERT_EQ(c.c.lPtNum, 30 + 3 - 1);
    EXPECT_EQ(c.c.pPoints[0], c.c.pPoints[c.c.lPtNum - 1]);
    EXPECT_EQ(c.c.pPoints[29], (MPOINT{28, 0}));
    EXPECT_EQ(c.c.pPoints[30], (MPOINT{14, 0}));
    Curve lip;
    EXPECT_EQ(afmCreateOuterLipCurve(nullptr, eye, 5, &lip.c), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(afmCreateEyeCurve(nullptr, eye, 3, &lip.c, nullptr), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(afmCreateEyebrowCurve(nullptr, eye, 4, &lip.c), AFM_ERR_POINT_COUNT);
    const MPOINT six[6] = {{0, 0}, {14, -8}, {28, 0}, {14, 9}, {1, 1}, {2, 2}};
    ASSERT_EQ(afmCreateOuterLipCurve(nullptr, six, 6, &lip.c), AFM_OK);
    Curve four;
    ASSERT_EQ(afmCreateOuterLipCurve(nullptr, six, 4, &four.c), AFM_OK);
    ASSERT_EQ(lip.c.lPtNum, four.c.lPtNum);
    for (int k = 0; k < lip.c.lPtNum; ++k) EXPECT_EQ(lip.c.pPoints[k], four.c.pPoints[k]);
}

TEST(MakeupFeatures, LineCutClearsTheWalkersLeft) {
    std::vector<MByte> px(8 * 8, 9);
    AFM_AREAMASK m{px.data(), 8, {0, 0, 8, 8}};
    afmTrimMaskBy2Pt(&m, {4, 0}, {4, 7}, nullptr, 0);  // walking down: x >= 4 is the left
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(px[static_cast<std::size_t>(y * 8 + x)], x >= 4 ? 0 : 9) << x << "," << y;
    std::fill(px.begin(), px.end(), 9);
    afmTrimMaskBy2Pt(&m, {6, 3}, {1, 3}, nullptr, 0);  // walking left: the rows from 3 down
    EXPECT_EQ(px[2 * 8], 9);
    EXPECT_EQ(px[3 * 8], 0);
    std::vector<MByte> orig(8 * 8, 50);
    AFM_AREAMASK o{orig.data(), 8, {0, 0, 8, 8}};
    std::fill(px.begin(), px.end(), 9);
    afmTrimMaskBy2Pt(&m, {4, 0}, {4, 7}, &o, 1);  // with restore: the middle disc comes back
    EXPECT_EQ(px[3 * 8 + 4], 50);
    EXPECT_EQ(px[0 * 8 + 7], 0);
}

TEST(MakeupFeatures, MultiColourMixingIsAProductOfPlanes) {
    const MInt32 w = 3, h = 1;
    std::vector<MByte> planes(4 * w * h, 0);
    for (int p = 0; p < 4; ++p) planes[static_cast<std::size_t>(p * w + 1)] = 255, planes[static_cast<std::size_t>(p * w + 2)] = 128;
    AFM_OFFSCREEN masks{0x10100014, w, h, {planes.data(), planes.data() + 3, planes.data() + 6, planes.data() + 9}, {w, w, w, w}};
    AFM_OFFSCREEN out{};
    ASSERT_EQ(afmImgCreate(nullptr, &out, kAfmBGR, w, h), AFM_OK);
    const MUInt32 colours[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    ASSERT_EQ(afmMixBGRbyMultiMask(&masks, colours, &out), AFM_OK);
    // Four factors of 255 pass 2^32: ((255^4 + 2^23) >> 24) + 3 = 255, not a wrapped value.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(out.ppu8Plane[0][3 * x], 255) << x;
    const MUInt32 dark[4] = {0x000000, 0x808080, 0xFFFFFF, 0x102030};
    ASSERT_EQ(afmMixBGRbyMultiMask(&masks, dark, &out), AFM_OK);
    for (int x = 0; x < 3; ++x)
        for (int ch = 0; ch < 3; ++ch) {
            MUInt64 product = 1;
            for (int p = 0; p < 4; ++p) {
                const MUInt64 m = planes[static_cast<std::size_t>(p * w + x)], k = (dark[p] >> (16 - 8 * ch)) & 255;
                product *= (m * k + (256 - m) * 255 + 128) >> 8;
            }
            EXPECT_EQ(out.ppu8Plane[0][3 * x + ch], std::min<MUInt64>(255, ((product + (1u << 23)) >> 24) + 3)) << x << " " << ch;
        }
    AFM_OFFSCREEN notMask = masks;
    notMask.u32PixelArrayFormat = kAfmBGR;
    EXPECT_EQ(afmMixBGRbyMultiMask(&notMask, colours, &out), AFM_ERR_FORMAT);
    afmImgRelease(nullptr, &out);
}

MInt32 maskAt(const AFM_AREAMASK& m, MInt32 x, MInt32 y) {
    if (x < m.rect.left || y < m.rect.top || x >= m.rect.right || y >= m.rect.bottom) return 0;
    return m.data[(y - m.rect.top) * m.pitch + (x - m.rect.left)];
}

TEST(MakeupFeatures, EyeAndLipMasksCoverTheirFeatures) {
    auto f = MakeSyntheticFace();
    const auto& p = f.points;
    AFM_ENGINE e = nullptr;
    ASSERT_EQ(AFM_InitialEngine(nullptr, &e), AFM_OK);
    ASSERT_EQ(AFM_SetInputFaceOutline(e, p.data(), 95), AFM_OK);
    ASSERT_EQ(afmEnsureEyeMask(e, true), AFM_OK);
    ASSERT_EQ(afmEnsureEyeMask(e, false), AFM_OK);
    ASSERT_EQ(afmEnsureLipMasks(e), AFM_OK);
    const AFM_AREAMASK& L = e->eyeMaskLeft;
    const AFM_AREAMASK& R = e->eyeMaskRight;
    // Full inside the eye, nothing a lid's height above or below it.
    const MPOINT eyeMid{(p[39].x + p[45].x) / 2, (p[42].y + p[48].y) / 2};
    EXPECT_GE(maskAt(L, eyeMid.x, eyeMid.y), 250);
    EXPECT_EQ(maskAt(L, eyeMid.x, p[42].y - 12), 0);
    EXPECT_EQ(maskAt(L, eyeMid.x, p[48].y + 12), 0);
    EXPECT_EQ(maskAt(L, p[39].x - 12, eyeMid.y), 0);
    // Mirror-symmetric face: both eyes get masks of nearly one area. (Not mirror images pixel for
    // pixel: one template serves both eyes, its first corner landing outside on the left eye and
    // inside on the right.)
    double areaL = 0, areaR = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) areaL += maskAt(L, x, y), areaR += maskAt(R, x, y);
    EXPECT_GT(areaL, 0);
    EXPECT_NEAR(areaL / areaR, 1.0, 0.1);
    EXPECT_GE(maskAt(R, f.width - 1 - eyeMid.x, eyeMid.y), 250);
    // Lips: full on both lips at the middle, low in the mouth opening, nothing below the chin line.
    const AFM_AREAMASK& lip = e->lipMask;
    const MInt32 cx = p[78].x;
    EXPECT_GE(maskAt(lip, cx, (p[78].y + p[89].y) / 2), 200);
    EXPECT_GE(maskAt(lip, cx, (p[84].y + p[93].y) / 2), 200);
    EXPECT_LE(maskAt(lip, cx, (p[89].y + p[93].y) / 2), 100);
    EXPECT_EQ(maskAt(lip, cx, p[84].y + 20), 0);
    // The outline mask is a band along the outer edge: strong at the top edge, empty mid-lip.
    const AFM_AREAMASK& line = e->lipLineMask;
    EXPECT_GE(maskAt(line, cx, p[78].y), 128);
    EXPECT_EQ(maskAt(line, cx, (p[89].y + p[93].y) / 2), 0);
    AFM_UnInitialEngine(e);
}

TEST(MakeupFeatures, BuiltInLipTemplateHasTheGapTheMouthFillNeeds) {
    // At the middle column: lip (65 and above) from the top anchor down to about row 40, a gap
    // below 65 to about row 66 holding the seed (60, 50), lip again down to the bottom anchor.
    auto at = [](int x, int y) { return g_pStandLip[y * 120 + x]; };
    EXPECT_EQ(at(60, 50), 0);
    for (int y = 8; y <= 37; ++y) EXPECT_GE(at(60, y), 65) << y;
    for (int y = 42; y <= 64; ++y) EXPECT_LT(at(60, y), 65) << y;
    for (int y = 68; y <= 93; ++y) EXPECT_GE(at(60, y), 65) << y;
    EXPECT_EQ(at(60, 99), 0);
    // The gap is closed: filling it from the seed stays off the template's top and bottom rows.
    std::vector<MByte> copy(g_pStandLip, g_pStandLip + 120 * 100);
    AFM_MASK m{copy.data(), 120, 120, 100};
    afmMaskFillBySeed(nullptr, &m, &m, nullptr, 60, 50, afmfunIsLess, 128, nullptr, 255);
    for (int x = 0; x < 120; ++x) EXPECT_NE(copy[static_cast<std::size_t>(x)], 255) << x;
    // The eye template is full inside and empty at its corners' outsides.
    EXPECT_EQ(g_pStandLeftEye[43 * 200 + 100], 255);
    EXPECT_EQ(g_pStandLeftEye[0], 0);
}

TEST(MakeupFeatures, ClosedMouthAndClosedEyeStillGiveMasks) {
    auto f = MakeSyntheticFace();
    auto p = f.points;
    p[93] = p[89];  // lips closed: the inner points meet
    const MPOINT lip[6] = {p[75], p[78], p[81], p[84], p[89], p[93]};
    AFM_AREAMASK m{};
    ASSERT_EQ(afmCreateLipMask(nullptr, lip, &m, nullptr), AFM_OK);
    EXPECT_GE(maskAt(m, p[78].x, (p[78].y + p[89].y) / 2), 200);  // both lips, nothing cut out
    EXPECT_GE(maskAt(m, p[84].x, (p[84].y + p[89].y) / 2), 200);
    afmAreaMaskRelease(nullptr, &m);
    // An eye shut flat: all four anchors on one line cover no area.
    const MPOINT eye[4] = {{100, 50}, {125, 50}, {150, 50}, {125, 50}};
    ASSERT_EQ(afmCreateLeftEyeMask(nullptr, eye, &m), AFM_OK);
    double sum = 0;
    for (int y = m.rect.top; y < m.rect.bottom; ++y)
        for (int x = m.rect.left; x < m.rect.right; ++x) sum += maskAt(m, x, y);
    EXPECT_EQ(sum, 0);
    afmAreaMaskRelease(nullptr, &m);
}

TEST(MakeupFeatures, LipModelMustBeOnePlaneWithSixAnchors) {
    auto f = MakeSyntheticFace();
    const MPOINT lip[6] = {f.points[75], f.points[78], f.points[81], f.points[84], f.points[89], f.points[93]};
    std::vector<MByte> px(2 * 120 * 100, 0);
    MPOINT anchors[6] = {{-2, 36}, {59, 4}, {120, 36}, {59, 96}, {59, 40}, {59, 66}};
    AFM_MODEL two{};
    two.image = {0x10100012, 120, 100, {px.data(), px.data() + 12000}, {120, 120}};
    two.keyPoints = {anchors, 6};
    AFM_AREAMASK out{};
    EXPECT_EQ(afmCreateLipMask(nullptr, lip, &out, &two), AFM_ERR_MODEL_FORMAT);
    two.image.u32PixelArrayFormat = kAfmGray;
    two.keyPoints.lPtNum = 5;
    EXPECT_EQ(afmCreateLipMask(nullptr, lip, &out, &two), AFM_ERR_POINT_COUNT);
    EXPECT_EQ(out.data, nullptr);
}

TEST(MakeupFeatures, SkinFixDarkensOnlyAlongTheUpperLid) {
    struct Case {
        MInt32 width;  // corner to corner
        bool changes;
    };
    for (Case c : {Case{20, false}, Case{320, true}}) {
        SCOPED_TRACE(c.width);
        const MInt32 W = 400, H = 120;
        std::vector<MByte> yuyv(static_cast<std::size_t>(2 * W * H));
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                yuyv[static_cast<std::size_t>(y * 2 * W + 2 * x)] = static_cast<MByte>(150 + (x * 7 + y * 3) % 60);
                yuyv[static_cast<std::size_t>(y * 2 * W + 2 * x + 1)] = 128;
            }
        const std::vector<MByte> before = yuyv;
        AFM_OFFSCREEN img{kAfmYUYV, W, H, {yuyv.data()}, {2 * W}};
        const MPOINT anchors[4] = {{40, 60}, {40 + c.width / 2, 30}, {40 + c.width, 60}, {40 + c.width / 2, 80}};
        Curve curve;
        MInt32 upper = 0;
        ASSERT_EQ(afmCreateEyeCurve(nullptr, anchors, 4, &curve.c, &upper), AFM_OK);
        ASSERT_EQ(afmFixEyeLineSkin(nullptr, &img, curve.c.pPoints, upper), AFM_OK);
        // Offset o = 8 for 320 pixels: the band reaches o either side of the lid, the smoothing
        // another o. Below the lid's top by more than 3 o, at the middle column, nothing changes.
        int changed = 0, far = 0;
        const MInt32 mid = 40 + c.width / 2;
        for (MInt32 y = 0; y < H; ++y)
            for (MInt32 x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y * 2 * W + 2 * x);
                if (yuyv[i] == before[i]) continue;
                ++changed;
                EXPECT_LE(yuyv[i], before[i]);  // only ever darker
                far += (x == mid && y > 30 + 3 * 8) || y < 30 - 3 * 8;
            }
        EXPECT_EQ(changed > 0, c.changes);
        EXPECT_EQ(far, 0);
    }
}

// ---- Points far outside the photo ----------------------------------------------------------------

// A mask cut to the photo holds, inside the photo, exactly the weights of the whole mask, and ends
// a little past the photo's right and bottom edges.
TEST(MakeupFeatures, MasksCutToThePhotoKeepEveryWeightInsideIt) {
    const auto f = MakeSyntheticFace(160, 160, 0.6);
    const MRECT photo{0, 0, f.width, f.height};
    struct Case {
        const char* what;
        int point;  // moved 2,000 pixels right and down: the whole mask stays small enough to build
        int kind;   // 0 lip, 1 lip line, 2 eye
    };
    for (const Case c : {Case{"lip corner", 81, 0}, Case{"lower lip", 84, 0}, Case{"lip line", 84, 1}, Case{"upper lip", 78, 1},
                         Case{"eye corner", 45, 2}, Case{"lower lid", 48, 2}, Case{"nothing moved", 0, 0}}) {
        SCOPED_TRACE(c.what);
        auto p = f.points;
        if (c.point != 0) p[static_cast<std::size_t>(c.point)].x += 2000, p[static_cast<std::size_t>(c.point)].y += 2000;
        const MPOINT lip[6] = {p[75], p[78], p[81], p[84], p[89], p[93]};
        const MPOINT eye[4] = {p[39], p[42], p[45], p[48]};
        AFM_AREAMASK whole{}, cut{};
        const auto build = [&](AFM_AREAMASK* m, const MRECT* bound) {
            return c.kind == 0 ? afmCreateLipMask(nullptr, lip, m, nullptr, bound)
                 : c.kind == 1 ? afmCreateLipLineMask(nullptr, lip, m, nullptr, bound)
                               : afmCreateLeftEyeMask(nullptr, eye, m, bound);
        };
        ASSERT_EQ(build(&whole, nullptr), AFM_OK);
        ASSERT_EQ(build(&cut, &photo), AFM_OK);
        EXPECT_LE(cut.rect.right, photo.right + 16);
        EXPECT_LE(cut.rect.bottom, photo.bottom + 16);
        if (c.point != 0) {
            EXPECT_GT(whole.rect.right, photo.right + 1000);
        } else {
            EXPECT_EQ(cut.rect, whole.rect);  // inside the photo: nothing to cut
        }
        MInt64 differ = 0, weight = 0;
        for (MInt32 y = 0; y < f.height; ++y)
            for (MInt32 x = 0; x < f.width; ++x) differ += maskAt(cut, x, y) != maskAt(whole, x, y), weight += maskAt(cut, x, y);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(weight, 0);
        afmAreaMaskRelease(nullptr, &whole);
        afmAreaMaskRelease(nullptr, &cut);
    }
}

// What one render of every layer took in a child process: its peak resident memory beyond what
// it started with, and each layer's result.
struct FarRender {
    long peakKiB = -1;
    MRESULT rc[10]{};
    MInt32 changedOff = -1;  // pixels the lip layers changed where the cut lip mask has no weight
    MInt32 changedOn = -1;   // and where it has
};

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Every layer, in the facade's order, on the face with its points; then, on a fresh copy of the
// photo, the lip layers alone, against their cut lip mask.
FarRender renderEveryLayer(lumelle::test::SyntheticFace f, const std::array<MPOINT, 95>& pts) {
    FarRender r;
    const long start = peakKiB();
    const std::vector<MByte> photo = f.yuyv;
    AFM_ENGINE e = nullptr;
    if (AFM_InitialEngine(nullptr, &e) != AFM_OK) return r;
    AFM_OFFSCREEN img{AFM_FMT_YUYV, f.width, f.height, {f.yuyv.data()}, {2 * f.width}};
    AFM_SetInputImage(e, &img);
    AFM_SetInputFaceOutline(e, pts.data(), 95);
    AFM_CIRCLE a{}, b{};
    int k = 0;
    AFM_IrisDetect(e, &a, &b);  // finds no iris on an eye pulled out of shape
    AFM_SetInputIrisCircle(e, &a, &b);
    r.rc[k++] = AFM_Blush(e, &img);
    r.rc[k++] = AFM_Eyebrow(e, &img);
    AFM_SetLipGlossIntensity(e, 60);
    AFM_SetLipSmoothIntensity(e, 60);
    r.rc[k++] = AFM_LipStick(e, &img);
    AFM_SetLipTattoosIntensity(e, 100);
    r.rc[k++] = AFM_LipTattoos(e, &img);
    r.rc[k++] = AFM_EyeShadow(e, &img);
    AFM_IrisColor(e, &img);  // refused on eyes where no iris is found
    AFM_ContactLen(e, &img);
    AFM_EnableLowerEyeLine(e, 1);
    r.rc[k++] = AFM_EyeLine(e, &img);
    AFM_EnableLowerEyeLash(e, 1);
    r.rc[k++] = AFM_EyeLash(e, &img);
    r.rc[k++] = AFM_AutoEyeLineFix(e, &img);
    AFM_CatchLight(e, &img);

    f.yuyv = photo;
    img.ppu8Plane[0] = f.yuyv.data();
    r.rc[k++] = AFM_LipStick(e, &img);
    r.rc[k++] = AFM_LipTattoos(e, &img);
    r.changedOff = r.changedOn = 0;
    for (MInt32 y = 0; y < f.height; ++y)
        for (MInt32 x = 0; x < f.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 2 * f.width + 2 * static_cast<std::size_t>(x);
            if (f.yuyv[i] == photo[i]) continue;
            ++(maskAt(e->lipMask, x, y) > 0 ? r.changedOn : r.changedOff);
        }
    AFM_UnInitialEngine(e);
    r.peakKiB = peakKiB() - start;
    return r;
}

// Runs the render in a child process; false when it did not report within the time out (a
// stall far longer than any render of a 160-pixel photo).
bool inChild(const lumelle::test::SyntheticFace& f, const std::array<MPOINT, 95>& pts, FarRender* out) {
    int fd[2];
    if (::pipe(fd) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd[0]);
        const FarRender r = renderEveryLayer(f, pts);
        const ssize_t n = ::write(fd[1], &r, sizeof r);
        ::_exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fd[1]);
    if (pid < 0) {
        ::close(fd[0]);
        return false;
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 1200 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const bool read = done == pid && ::read(fd[0], out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
    ::close(fd[0]);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A point dragged or read far outside a small photo: every layer's masks and work follow the
// photo's size, not the points' spread (a lip point 10,000 pixels out took gigabytes), and the
// lips are still drawn, inside the photo, where their cut mask says.
TEST(MakeupFeatures, PointsFarOutsideThePhotoTakeMemoryOfThePhotosSize) {
    const auto f = MakeSyntheticFace(160, 160, 0.6);
    struct Case {
        const char* what;
        int point;
        MInt32 dx, dy;
    };
    constexpr MInt32 kFar = 10000;
    for (const Case c : {Case{"nothing moved", 0, 0, 0}, Case{"lower lip", 84, kFar, kFar}, Case{"lip corner", 81, 3 * kFar, 0},
                         Case{"upper lip", 78, 0, -3 * kFar}, Case{"inner lip", 93, kFar, kFar}, Case{"eye corner", 57, kFar, kFar},
                         Case{"lower lid", 48, 0, 3 * kFar}, Case{"cheek", 3, 3 * kFar, 3 * kFar}, Case{"brow", 24, kFar, kFar}}) {
        SCOPED_TRACE(c.what);
        auto pts = f.points;
        pts[static_cast<std::size_t>(c.point)].x += c.dx, pts[static_cast<std::size_t>(c.point)].y += c.dy;
        FarRender r;
        ASSERT_TRUE(inChild(f, pts, &r)) << "the render crashed or stalled";
        // The photo is 100 KB in YUYV; the layers' templates and masks take a few megabytes.
        EXPECT_LT(r.peakKiB, 100 * 1024) << r.peakKiB << " KiB";
        for (int i = 0; i < 10; ++i) EXPECT_EQ(r.rc[i], AFM_OK) << "call " << i;
        EXPECT_GT(r.changedOn, 100);
        EXPECT_EQ(r.changedOff, 0);
    }
}

}  // namespace
