#include "detect/afd.h"
#include "detect/engine.h"
#include "detect/integral.h"

#include "detect/cascade_blobs.h"
#include "detect/photo.h"
#include "platform/pool_probe.h"
#include "platform/pool_ptr.h"
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <map>
#include <set>
#include <random>
#include <vector>

namespace lumelle::detect {
namespace {

using test::I420;
using test::SparseFeatureSpec;
using test::SparseStageSpec;

// ---- images ---------------------------------------------------------------------------------

// The synthetic face in window units (0..20): dark hair on top, a bright band of forehead and
// eyes, a darker band of mouth and chin. Bold bands keep it readable a pixel or two off the
// search grid; up and down differ, so a turned face reads differently.
MUInt8 face_at(double, double v) {
    if (v < 6.0) return 50;
    if (v < 13.0) return 200;
    return 110;
}

void draw_face(I420& img, int x0, int y0, int size) {
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            img.y[(y0 + y) * img.w + x0 + x] = face_at((x + 0.5) * 20.0 / size, (y + 0.5) * 20.0 / size);
        }
    }
}

void add_noise(I420& img, int amplitude, std::mt19937& rng) {
    for (auto& p : img.y) p = static_cast<MUInt8>(std::clamp(p + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude, 0, 255));
}

// The photo turned as the orientation passes read it: variant 2 puts the upright top on the
// left, 3 on the right, 4 upside down.
I420 turn(const I420& src, int variant) {
    const bool quarter = variant == 2 || variant == 3;
    I420 out(quarter ? src.h : src.w, quarter ? src.w : src.h);
    for (int r = 0; r < out.h; ++r) {
        for (int c = 0; c < out.w; ++c) {
            int sx = c, sy = r;
            if (variant == 2) sy = c, sx = src.w - 1 - r;
            if (variant == 3) sy = src.h - 1 - c, sx = r;
            if (variant == 4) sy = src.h - 1 - r, sx = src.w - 1 - c;
            out.y[r * out.w + c] = src.y[sy * src.w + sx];
        }
    }
    return out;
}

// The face box of the upright photo where the turned photo shows it.
MRECT turn_box(MRECT b, int w, int h, int variant) {
    switch (variant) {
    case 2: return {b.top, w - 1 - b.right, b.bottom, w - 1 - b.left};
    case 3: return {h - 1 - b.bottom, b.left, h - 1 - b.top, b.right};
    case 4: return {w - 1 - b.right, h - 1 - b.bottom, w - 1 - b.left, h - 1 - b.top};
    default: return b;
    }
}

// ---- cascades -------------------------------------------------------------------------------

// A two-point feature that passes when the 4 × 4 box mean at `bright` exceeds the one at `dark`
// by about 0.9 standard deviations of the window or more. Bins: about 24 + 4 z, z the difference
// in deviations (the window's deviation is 324 sigma, so value × inv >> 14 is about 50.6 z).
SparseFeatureSpec brighter(int bx, int by, int dx, int dy) {
    SparseFeatureSpec f{{{2, bx, by}, {2, dx, dy}}, 4970000, 165800, {}};
    for (int b = 0; b < 48; ++b) f.table[b] = static_cast<MInt16>(b >= 28 ? 3000 : -3000);
    return f;
}

SparseStageSpec all_of(std::vector<SparseFeatureSpec> features) {
    const MInt32 n = static_cast<MInt32>(features.size());
    return {3000 * n - 3000, std::move(features)};
}

// Accepts the synthetic face. As the small-face frontal cascade it ends in a stage that rejects
// everything: the engine never evaluates the last stage of that cascade.
std::vector<SparseStageSpec> face_stages(bool rejectingLast = true) {
    SparseFeatureSpec never{{{0, 0, 0}, {0, 1, 0}}, 0, 1, {}};
    never.table.fill(-3000);
    std::vector<SparseStageSpec> stages{all_of({brighter(8, 8, 8, 0), brighter(2, 8, 2, 0), brighter(14, 8, 14, 0)}),
            all_of({brighter(8, 8, 8, 15), brighter(2, 8, 2, 15), brighter(14, 8, 14, 15)}),
            all_of({brighter(8, 15, 8, 0), brighter(2, 15, 2, 0), brighter(14, 15, 14, 0)}),
            {0, {never}}};
    if (!rejectingLast) stages.pop_back();
    return stages;
}

const std::vector<MUInt8>& sparse_placeholder() {
    static const auto blob = test::build_sparse_blob({SparseStageSpec{0, {}}}, false);
    return blob;
}
const std::vector<MUInt8>& lut_placeholder(MInt32 threshold) {
    static std::map<MInt32, std::vector<MUInt8>> blobs;
    auto& b = blobs[threshold];
    if (b.empty()) b = test::build_lut_blob({test::LutStageSpec{threshold, {}}}, false);
    return b;
}

// The compiled-in placeholders everywhere but the small-face frontal sparse cascade (the face
// above) and the frontal look-up-table cascade, which accepts every window with texture.
struct FaceTables {
    std::vector<MUInt8> face = test::build_sparse_blob(face_stages(), false);
    CascadeTables tables{};
    FaceTables() {
        for (auto& b : tables.sparse) b = {sparse_placeholder().data(), sparse_placeholder().size()};
        for (auto& b : tables.lut) b = {lut_placeholder(0).data(), lut_placeholder(0).size()};
        tables.sparse[0] = {face.data(), face.size()};
        tables.lut[kLutFrontal] = {lut_placeholder(-1).data(), lut_placeholder(-1).size()};
    }
};

// ---- table lists ----------------------------------------------------------------------------

// A table list calling every table generated but those named off.
std::string list_with_off(std::initializer_list<std::string_view> off) {
    std::string text = "# every table but the ones switched off\n";
    auto add = [&](std::string_view name) {
        const bool isOff = std::find(off.begin(), off.end(), name) != off.end();
        text += std::string(name) + (isOff ? " off\n" : " generated\n");
    };
    for (std::string_view n : tables::kSparseNames) add(n);
    for (std::string_view n : tables::kLutNames) add(n);
    return text;
}

struct Detector {
    MemPool pool{24 << 20};
    MHandle engine = nullptr;
    MRESULT init_rc = -1;
    Detector(int scale, int mode, int maxFaces, const CascadeTables* tables) {
        const InitImage img{20 * scale, 20 * scale, AFD_FMT_I420, 20 * scale};
        init_rc = AMFPAF_InitialFaceEngine(pool.handle(), &img, &engine, mode, scale, maxFaces, tables);
    }
    ~Detector() { AFD_UninitialFaceEngine(pool.handle(), engine); }
    using Faces = std::vector<std::pair<MRECT, MInt32>>;
    // One detection call; the faces it wrote (none unless it returned AFD_OK).
    MRESULT run(AFD_OFFSCREEN& o, int enhance, Faces& faces, AFD_FNPROGRESS callback = nullptr, void* param = nullptr) {
        std::vector<MRECT> rects(100);
        std::vector<MInt32> orient(100);
        AFD_FACERES res{rects.data(), -1, orient.data()};
        const MRESULT rc = AFD_StillImageFaceDetection(pool.handle(), engine, &o, enhance, &res, callback, param, 0, 0);
        faces.clear();
        for (int i = 0; i < res.nFace; ++i) faces.emplace_back(rects[i], orient[i]);
        return rc;
    }
    Faces detect(I420& img, int enhance = 0) {
        AFD_OFFSCREEN o = img.offscreen();
        Faces faces;
        EXPECT_EQ(run(o, enhance, faces), AFD_OK);
        return faces;
    }
};

// ---- tests ----------------------------------------------------------------------------------

TEST(FaceDetector, FindsTheFaceAtEachQuarterTurnAndNothingHalfTurned) {
    const unsigned seed = 31337;
    std::mt19937 rng(seed);
    FaceTables t;
    I420 upright(200, 160, 150);
    add_noise(upright, 12, rng);
    const MRECT box{84, 48, 84 + 47, 48 + 47};
    draw_face(upright, box.left, box.top, 48);
    struct Case {
        int variant;
        MInt32 orientation;
    };
    for (const Case c : {Case{1, AFD_OC_0}, {2, AFD_OC_90}, {3, AFD_OC_270}}) {
        for (int enhance : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "variant " << c.variant << " enhance " << enhance << " seed " << seed);
            Detector d(10, 1, 10, &t.tables);
            ASSERT_EQ(d.init_rc, AFD_OK);
            I420 img = turn(upright, c.variant);
            const auto faces = d.detect(img, enhance);
            ASSERT_EQ(faces.size(), 1u);
            const MRECT want = turn_box(box, upright.w, upright.h, c.variant);
            const MRECT got = faces[0].first;
            EXPECT_EQ(faces[0].second, c.orientation);
            EXPECT_NEAR((got.left + got.right) / 2.0, (want.left + want.right) / 2.0, 6);
            EXPECT_NEAR((got.top + got.bottom) / 2.0, (want.top + want.bottom) / 2.0, 6);
            EXPECT_NEAR(got.right - got.left, 48 * 1.2, 12);
            EXPECT_NEAR(got.bottom - got.top, 48 * 1.2, 12);
        }
    }
    // No search pass reads a face upside down (the orientation passes are 0, 90 and 270 degrees).
    Detector d(10, 1, 10, &t.tables);
    I420 img = turn(upright, 4);
    EXPECT_TRUE(d.detect(img).empty());
}

struct CallbackLog {
    int w = 0, h = 0;
    int reports = 0, polls = 0;
    bool insidePhoto = true;
    static MRESULT record(AFD_FACERES* faces, MVoid* param) {
        auto* log = static_cast<CallbackLog*>(param);
        if (faces == nullptr) {
            ++log->polls;
            return 0;
        }
        ++log->reports;
        for (int i = 0; i < faces->nFace; ++i) {
            const MRECT& r = faces->rcFace[i];
            log->insidePhoto = log->insidePhoto && r.left >= 0 && r.top >= 0 && r.right < log->w && r.bottom < log->h;
        }
        return 0;
    }
};

TEST(FaceDetector, YawNinetyHitsBecomeFacesOnlyThroughVerification) {
    // The face cascade as the yaw-90 pair: its hits never make a face by grouping, only when the
    // yaw-90 look-up-table pair confirms them on the verification patch.
    const unsigned seed = 4711;
    std::mt19937 rng(seed);
    I420 img(200, 160, 150);
    add_noise(img, 12, rng);
    draw_face(img, 84, 48, 48);
    const auto face = test::build_sparse_blob(face_stages(false), false);
    const auto faceMirror = test::build_sparse_blob(test::mirror_sparse(face_stages(false)), true);
    // The yaw-90 pair accepting every window, rejecting every window, or off in the table list.
    const std::string yaw90Off = list_with_off({"afFaceModelTable_YAW_90_smallface", "afFaceModelTable_YAW_90_Mirror_smallface"});
    for (int variant : {0, 1, 2}) {
        const bool confirm = variant == 0;
        FaceTables t;
        t.tables.sparse[0] = {sparse_placeholder().data(), sparse_placeholder().size()};
        t.tables.sparse[9] = {face.data(), face.size()};
        t.tables.sparse[10] = {faceMirror.data(), faceMirror.size()};
        const auto& lut = lut_placeholder(confirm ? -1 : 0);
        t.tables.lut[kLutYaw90] = t.tables.lut[kLutYaw90Mirror] = {lut.data(), lut.size()};
        t.tables.lut[kLutFrontal] = {lut_placeholder(0).data(), lut_placeholder(0).size()};
        if (variant == 2) t.tables.list = yaw90Off;
        Detector d(10, 1, 10, &t.tables);
        ASSERT_EQ(d.init_rc, AFD_OK);
        CallbackLog log{img.w, img.h};
        AFD_OFFSCREEN o = img.offscreen();
        Detector::Faces faces;
        ASSERT_EQ(d.run(o, 0, faces, CallbackLog::record, &log), AFD_OK);
        ASSERT_EQ(faces.size(), confirm ? 1u : 0u) << "seed " << seed << " variant " << variant;
        // The candidates were reported before verification; a failed one polls the callback.
        EXPECT_GE(log.reports, 1);
        EXPECT_TRUE(log.insidePhoto);
        EXPECT_EQ(log.polls > 0, !confirm);
        if (confirm) {
            EXPECT_EQ(faces[0].second, AFD_OC_0);
            EXPECT_NEAR((faces[0].first.left + faces[0].first.right) / 2.0, 84 + 23.5, 8);
            EXPECT_NEAR((faces[0].first.top + faces[0].first.bottom) / 2.0, 48 + 23.5, 8);
        }
    }
}

TEST(FaceDetector, OrientationModesLimitThePasses) {
    // Modes 3, 4 and 5 search one pass each: upright, the quarter turn, the other quarter turn.
    std::mt19937 rng(8);
    FaceTables t;
    I420 upright(200, 160, 150);
    add_noise(upright, 12, rng);
    draw_face(upright, 84, 48, 48);
    struct Case {
        int mode, variant;
        std::size_t faces;
        MInt32 orientation;
    };
    const Case cases[] = {{4, 1, 0, 0}, {4, 2, 1, AFD_OC_90}, {5, 3, 1, AFD_OC_270}, {3, 2, 0, 0}, {3, 1, 1, AFD_OC_0},
                          {6, 1, 1, AFD_OC_0}, {6, 3, 0, 0}};
    for (const auto& c : cases) {
        Detector d(10, c.mode, 10, &t.tables);
        ASSERT_EQ(d.init_rc, AFD_OK);
        I420 img = turn(upright, c.variant);
        const auto faces = d.detect(img);
        ASSERT_EQ(faces.size(), c.faces) << "mode " << c.mode << " variant " << c.variant;
        if (c.faces == 1) {
            EXPECT_EQ(faces[0].second, c.orientation) << "mode " << c.mode;
        }
    }
}

TEST(FaceDetector, ModeTwoKeepsThePassOfTheFirstFace) {
    // Two faces of different sizes turned by 270 degrees, seen by the yaw-90 views alone, whose
    // hits become faces only through verification after a level's passes. The large face is
    // found first, by the third pass; mode 2 then searches that pass on every smaller level and
    // finds the small face too, as the 270-degree pass alone (mode 5) does. Mode 1 searches only
    // the upright pass once a face is known, so it keeps the large face alone.
    std::mt19937 rng(31);
    I420 upright(320, 240, 150);
    add_noise(upright, 12, rng);
    draw_face(upright, 30, 40, 84);
    draw_face(upright, 200, 120, 46);
    I420 img = turn(upright, 3);
    const auto face = test::build_sparse_blob(face_stages(false), false);
    const auto faceMirror = test::build_sparse_blob(test::mirror_sparse(face_stages(false)), true);
    FaceTables t;
    t.tables.sparse[0] = {sparse_placeholder().data(), sparse_placeholder().size()};
    t.tables.sparse[9] = {face.data(), face.size()};
    t.tables.sparse[10] = {faceMirror.data(), faceMirror.size()};
    t.tables.lut[kLutYaw90] = t.tables.lut[kLutYaw90Mirror] = {lut_placeholder(-1).data(), lut_placeholder(-1).size()};
    for (auto [mode, want] : {std::pair{5, 2u}, {2, 2u}, {1, 1u}}) {
        Detector d(16, mode, 10, &t.tables);
        ASSERT_EQ(d.init_rc, AFD_OK);
        const auto faces = d.detect(img);
        ASSERT_EQ(faces.size(), std::size_t(want)) << "mode " << mode;
        for (const auto& f : faces) EXPECT_EQ(f.second, AFD_OC_270) << "mode " << mode;
    }
}

TEST(FaceDetector, ALargeFaceStopsTheSmallerLevels) {
    // No face smaller than a quarter of the widest face found is searched for: the stop scale
    // rises to its width / 80, and no level below it is searched.
    std::mt19937 rng(12);
    FaceTables t;
    I420 img(320, 240, 150);
    add_noise(img, 12, rng);
    draw_face(img, 90, 40, 150);
    Detector d(16, 1, 10, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    const auto faces = d.detect(img);
    ASSERT_EQ(faces.size(), 1u);
    const auto* e = static_cast<const Engine*>(d.engine);
    EXPECT_GT(e->stopScale, 1.5);
    EXPECT_GE(e->scale, e->stopScale);
}

TEST(FaceDetector, HalfTurnVariantReadsTheUpsideDownFace) {
    // The cascade's half-turn variant accepts the upside-down face where the upright one does not.
    MemPool pool(1 << 20);
    const auto blob = test::build_sparse_blob(face_stages(), false);
    const MInt32 real = static_cast<MInt32>(face_stages().size()) - 1;  // all but the rejecting stage
    SparseCascade* c = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    const int S = 20, pitch = S + 1;
    for (int variant : {1, 4}) {
        std::vector<MUInt8> planes(4 * S * S, 0);
        for (int y = 0; y < S; ++y) {
            for (int x = 0; x < S; ++x) {
                const int ux = variant == 4 ? S - 1 - x : x, uy = variant == 4 ? S - 1 - y : y;
                planes[y * S + x] = face_at(ux + 0.5, uy + 0.5);
            }
        }
        std::vector<MUInt16> sum((S + 3) * pitch);
        std::vector<MUInt32> sq((S + 3) * pitch);
        integral16(planes.data(), S, sum.data(), pitch, sq.data(), pitch, S, S);
        for (int s = 1; s <= 3; ++s) {
            box_means({planes.data() + s * S * S, S - (1 << s) + 1, S - (1 << s) + 1, S}, sum.data(), pitch, s);
        }
        afInitialSparseCascade_32shift(c, sum.data(), pitch, sq.data(), pitch, planes.data(), S, S * S);
        afSetImagesForSparseClassifierCascade(c, 1.0);
        SparseWindow w{0, 0};
        fpaf_ComputeSparseInvVar_32shift(c, 4, &w, 1);
        MInt32 score = 0;
        EXPECT_EQ(runSparseClassifier_32shift(c, w, 4, &score, 0, real) > 0, variant == 4);
        EXPECT_EQ(runSparseClassifier_32shift(c, w, 1, &score, 0, real) > 0, variant == 1);
    }
}

TEST(FaceDetector, FaceLimitPriorityZoomAndCallback) {
    // Three faces in a photo twice the engine's search size: rectangles come back in photo pixels.
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    FaceTables t;
    I420 img(320, 240, 150);
    add_noise(img, 10, rng);
    const MRECT boxes[3] = {{30, 40, 30 + 79, 40 + 79}, {190, 50, 190 + 55, 50 + 55}, {150, 150, 150 + 39, 150 + 39}};
    for (const auto& b : boxes) draw_face(img, b.left, b.top, b.right - b.left + 1);
    auto near = [](const MRECT& got, const MRECT& want) {
        const double tol = (want.right - want.left) / 4.0;
        return std::abs((got.left + got.right) / 2.0 - (want.left + want.right) / 2.0) < tol &&
               std::abs((got.top + got.bottom) / 2.0 - (want.top + want.bottom) / 2.0) < tol;
    };
    {
        Detector d(8, 1, 5, &t.tables);
        ASSERT_EQ(d.init_rc, AFD_OK);
        const auto faces = d.detect(img);
        ASSERT_EQ(faces.size(), 3u) << "seed " << seed;
        for (const auto& b : boxes) {
            EXPECT_TRUE(std::any_of(faces.begin(), faces.end(), [&](const auto& f) { return near(f.first, b); }))
                << "face at " << b.left << "," << b.top;
        }
    }
    {
        // One face at most, by size: the largest.
        Detector d(8, 1, 1, &t.tables);
        ASSERT_EQ(AFD_SetFaceOutPriority(d.engine, 2), AFD_OK);
        const auto faces = d.detect(img);
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_TRUE(near(faces[0].first, boxes[0]));
    }
    {
        // The callback hears of the faces in photo pixels; the engine gives it no poll to answer
        // unless a verification fails.
        Detector d(8, 1, 5, &t.tables);
        CallbackLog log{img.w, img.h};
        AFD_OFFSCREEN o = img.offscreen();
        Detector::Faces faces;
        EXPECT_EQ(d.run(o, 0, faces, CallbackLog::record, &log), AFD_OK);
        EXPECT_EQ(faces.size(), 3u);
        EXPECT_TRUE(log.insidePhoto);
    }
}

TEST(FaceDetector, MoreFacesInOneLevelThanTheResultAreaHolds) {
    // Thirty faces of one size make faces by grouping at the same level, before any face limit
    // applies: more than the result area's maxFaces + 20 entries. The engine lives on the C heap
    // here, so a write past its arrays is a heap overflow the address sanitizer reports.
    std::mt19937 rng(606);
    FaceTables t;
    I420 img(400, 300, 150);
    add_noise(img, 12, rng);
    std::vector<MRECT> boxes;
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 6; ++col) {
            const int x = 8 + col * 64, y = 24 + row * 52;
            draw_face(img, x, y, 40);
            boxes.push_back({x, y, x + 39, y + 39});
        }
    }
    for (const int maxFaces : {1, 5, 100}) {
        SCOPED_TRACE(testing::Message() << "maxFaces " << maxFaces);
        MHandle engine = nullptr;
        const InitImage init{400, 400, AFD_FMT_I420, 400};
        ASSERT_EQ(AMFPAF_InitialFaceEngine(nullptr, &init, &engine, 1, 20, maxFaces, &t.tables), AFD_OK);
        std::vector<MRECT> rects(static_cast<std::size_t>(maxFaces));
        std::vector<MInt32> orient(static_cast<std::size_t>(maxFaces));
        AFD_FACERES res{rects.data(), -1, orient.data()};
        AFD_OFFSCREEN o = img.offscreen();
        EXPECT_EQ(AFD_StillImageFaceDetection(nullptr, engine, &o, 0, &res, nullptr, nullptr, 0, 0), AFD_OK);
        EXPECT_EQ(res.nFace, std::min(maxFaces, 30));
        for (int i = 0; i < res.nFace; ++i) {
            const MRECT& f = rects[static_cast<std::size_t>(i)];
            EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const MRECT& b) {
                return std::abs((f.left + f.right) - (b.left + b.right)) < 16 &&
                       std::abs((f.top + f.bottom) - (b.top + b.bottom)) < 16;
            })) << f.left << "," << f.top << "," << f.right << "," << f.bottom;
        }
        AFD_UninitialFaceEngine(nullptr, engine);
    }
}

// The searches' sweeps spread over helper threads find exactly what one thread finds: faces of
// several sizes in noise, searched with two cascades that each turn windows into faces, with
// the built-in tables too, in the upright mode and in the mode of every pass.
TEST(FaceDetector, HelperThreadsFindWhatOneThreadFinds) {
    std::mt19937 rng(707);
    I420 img(640, 480, 140);
    add_noise(img, 14, rng);
    for (int k = 0; k < 24; ++k) draw_face(img, 10 + (k % 6) * 104, 10 + (k / 6) * 116, 28 + (k % 5) * 14);
    FaceTables t;
    // Two views read the face cascade (the second has no twin to load), so a face the first
    // view's grouping makes changes what the second view's sweep may search.
    t.tables.sparse[11] = t.tables.sparse[0];
    struct Found {
        MRESULT rc = -1;
        Detector::Faces faces;
    };
    auto detect = [&](const CascadeTables* tables, int mode, int threads) {
        work_pool::SetThreads(threads);
        Detector d(32, mode, 100, tables);
        Found f;
        f.rc = d.init_rc;
        if (d.init_rc != AFD_OK) return f;
        AFD_OFFSCREEN o = img.offscreen();
        f.rc = d.run(o, 1, f.faces);
        return f;
    };
    for (const CascadeTables* tables : {static_cast<const CascadeTables*>(&t.tables), static_cast<const CascadeTables*>(nullptr)}) {
        for (const int mode : {1, 2}) {
            SCOPED_TRACE(testing::Message() << (tables ? "test tables" : "built-in tables") << ", mode " << mode);
            const Found one = detect(tables, mode, 1);
            const Found many = detect(tables, mode, work_pool::kMaxThreads);
            ASSERT_EQ(one.rc, AFD_OK);
            ASSERT_EQ(many.rc, AFD_OK);
            if (tables) {
                EXPECT_GE(one.faces.size(), 10u);
            }
            ASSERT_EQ(many.faces.size(), one.faces.size());
            for (std::size_t i = 0; i < one.faces.size(); ++i) {
                const MRECT &a = one.faces[i].first, &b = many.faces[i].first;
                EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom)
                    << i << ": " << a.left << "," << a.top << "," << a.right << "," << a.bottom << " on one thread, "
                    << b.left << "," << b.top << "," << b.right << "," << b.bottom << " on many";
                EXPECT_EQ(many.faces[i].second, one.faces[i].second) << i;
            }
        }
    }
    work_pool::SetThreads(0);
}

TEST(FaceDetector, NothingInNoiseOrFlatImages) {
    const unsigned seed = 2718;
    std::mt19937 rng(seed);
    FaceTables t;
    Detector d(10, 1, 10, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    for (int amplitude : {30, 127}) {
        I420 img(200, 150, 128);
        add_noise(img, amplitude, rng);
        const auto faces = d.detect(img, 1);
        EXPECT_TRUE(faces.empty()) << "amplitude " << amplitude << " seed " << seed;
    }
    for (MUInt8 level : {0, 255}) {
        I420 flat(120, 90, level);
        EXPECT_TRUE(d.detect(flat, 1).empty());
    }
}

TEST(FaceDetector, EnhancedSearchReadsTheEnhancedLevelImage) {
    // Passes 2 and 3 of the enhanced search read the enhanced level image and its own box means,
    // not planes left over from the plain search.
    std::mt19937 rng(21);
    FaceTables t;
    Detector d(5, 1, 10, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    I420 img(100, 80, 60);
    add_noise(img, 50, rng);
    EXPECT_TRUE(d.detect(img, 1).empty());
    const auto& e = *static_cast<const Engine*>(d.engine);
    ASSERT_EQ(e.pass, 3);
    ASSERT_TRUE(e.enhancedPlanesReady);
    int differs = 0;
    for (int y = 0; y < e.levelH; ++y) {
        for (int x = 0; x < e.levelW; ++x) {
            const MUInt8 enhanced = e.enhancedLevel.row(y)[x];
            ASSERT_EQ(e.planes[y * e.planeStep + x], enhanced) << x << "," << y;
            differs += enhanced != e.level.row(y)[x];
        }
    }
    EXPECT_GT(differs, e.levelW * e.levelH / 2);
    // The shift-1 plane holds the 2 × 2 means of the enhanced image.
    const MUInt8* p1 = e.planes + e.planeBytes;
    for (int y = 0; y + 1 < e.levelH; y += 7) {
        for (int x = 0; x + 1 < e.levelW; x += 5) {
            const auto& L = e.enhancedLevel;
            const int sum = L.row(y)[x] + L.row(y)[x + 1] + L.row(y + 1)[x] + L.row(y + 1)[x + 1];
            ASSERT_EQ(p1[y * e.planeStep + x], sum / 4) << x << "," << y;
        }
    }
}

TEST(FaceDetector, FacadeSetUpFitsItsPool) {
    // The facade's set-up: the compiled-in tables, scale 32, 100 faces, in its 25 MB pool. The
    // engine's buffers and cascades (about 15.5 MB) leave room for the memory storage of a busy
    // photo (any photo is zoomed to the same 640-pixel side), which goes back to the pool after
    // the call, and everything else when the engine is released.
    MemPool pool(25 << 20);
    AFD_ENGINE engine = nullptr;
    ASSERT_EQ(AFD_InitialFaceEngine(pool.handle(), &engine, 2, 32, 100), AFD_OK);
    const PoolUsage engineOnly = poolUsage(pool.handle());
    std::mt19937 rng(1);
    I420 img(640, 480, 150);
    add_noise(img, 40, rng);
    draw_face(img, 260, 160, 120);
    std::vector<MRECT> rects(100);
    std::vector<MInt32> orient(100);
    AFD_FACERES res{rects.data(), -1, orient.data()};
    AFD_OFFSCREEN o = img.offscreen();
    EXPECT_EQ(AFD_StillImageFaceDetection(pool.handle(), engine, &o, 1, &res, nullptr, nullptr, 0, 0), AFD_OK);
    EXPECT_GE(res.nFace, 0);
    EXPECT_LE(res.nFace, 100);
    EXPECT_EQ(poolUsage(pool.handle()), engineOnly);
    EXPECT_EQ(AFD_UninitialFaceEngine(pool.handle(), engine), AFD_OK);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(FaceDetector, AnyImageSizeAndShape) {
    // Tiny, odd-sized, long, flat and large photos: no crash, no fault under the sanitizers.
    FaceTables t;
    Detector d(8, 1, 5, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    std::mt19937 rng(9);
    for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {3, 7}, {21, 21}, {22, 22}, {41, 23}, {160, 23}, {23, 160},
                        {161, 161}, {700, 101}, {1601, 1203}}) {
        I420 img(w, h, 100);
        add_noise(img, 60, rng);
        AFD_OFFSCREEN o = img.offscreen();
        Detector::Faces faces;
        EXPECT_EQ(d.run(o, 1, faces), AFD_OK) << w << "x" << h;
        EXPECT_EQ(o.i32Width, w & ~1);
        EXPECT_EQ(o.i32Height, h & ~1);
    }
    // Huge photos are zoomed down to the engine's search size (a cheap pattern: the zoom samples
    // a few rows and columns of them).
    for (auto [w, h] : {std::pair{4000, 3000}, {7001, 1001}, {1001, 7001}}) {
        I420 img(w, h);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) img.y[static_cast<std::size_t>(r) * w + c] = static_cast<MUInt8>((r * 7) ^ (c * 3));
        }
        AFD_OFFSCREEN o = img.offscreen();
        Detector::Faces faces;
        EXPECT_EQ(d.run(o, 1, faces), AFD_OK) << w << "x" << h;
        EXPECT_EQ(o.i32Width, w & ~1);
        EXPECT_EQ(o.i32Height, h & ~1);
    }
    // Luma-only and full-height-chroma photos are read as well.
    I420 img(90, 70, 120);
    add_noise(img, 50, rng);
    std::vector<MUInt8> fullU(90 / 2 * 70, 128);
    AFD_OFFSCREEN o = img.offscreen();
    o.u32PixelArrayFormat = AFD_FMT_YUV_FULLCHROMA;
    o.ppu8Plane[1] = o.ppu8Plane[2] = fullU.data();
    Detector::Faces faces;
    EXPECT_EQ(d.run(o, 1, faces), AFD_OK);
    o = img.offscreen();
    o.u32PixelArrayFormat = AFD_FMT_GRAY;
    o.ppu8Plane[1] = o.ppu8Plane[2] = nullptr;
    EXPECT_EQ(d.run(o, 1, faces), AFD_OK);
}

TEST(FaceDetector, ExhaustedPoolDuringDetection) {
    // The pool runs dry after init: each detection gets what is left, and fails cleanly or finds
    // what it can, never past its memory.
    FaceTables t;
    std::mt19937 rng(5);
    I420 img(200, 160, 150);
    add_noise(img, 12, rng);
    draw_face(img, 84, 48, 48);
    for (std::size_t left : {std::size_t{0}, std::size_t{600}, std::size_t{20000}, std::size_t{200000}}) {
        Detector d(10, 1, 10, &t.tables);
        ASSERT_EQ(d.init_rc, AFD_OK);
        std::vector<void*> hog;
        for (std::size_t chunk = 8 << 20; chunk >= 64; chunk /= 2) {
            while (void* p = MMemAlloc(d.pool.handle(), chunk)) hog.push_back(p);
        }
        // Give back about `left` bytes.
        std::size_t freed = 0;
        while (freed < left && !hog.empty()) {
            MMemFree(d.pool.handle(), hog.back());
            hog.pop_back();
            freed += 64;
        }
        AFD_OFFSCREEN o = img.offscreen();
        Detector::Faces faces;
        const MRESULT rc = d.run(o, 1, faces);
        EXPECT_TRUE(rc == AFD_OK || rc == AFD_ERR_MEMORY) << left;
        EXPECT_LE(faces.size(), 10u);
        for (void* p : hog) MMemFree(d.pool.handle(), p);
    }
}

TEST(FaceDetectorInterface, InitArguments) {
    MemPool pool(40 << 20);
    AFD_ENGINE engine = reinterpret_cast<AFD_ENGINE>(0x1);
    struct Case {
        const char* what;
        int scale, maxFaces;
        MRESULT rc;
    };
    const Case cases[] = {{"no faces", 32, 0, AFD_ERR_ARGUMENT}, {"negative scale", -1, 10, AFD_ERR_ARGUMENT},
                          {"scale too large", 52, 10, AFD_ERR_ARGUMENT}};
    for (const auto& c : cases) {
        EXPECT_EQ(AFD_InitialFaceEngine(pool.handle(), &engine, 2, c.scale, c.maxFaces), c.rc) << c.what;
        EXPECT_EQ(engine, reinterpret_cast<AFD_ENGINE>(0x1)) << c.what;
    }
    EXPECT_EQ(AFD_InitialFaceEngine(pool.handle(), nullptr, 2, 32, 10), AFD_ERR_ARGUMENT);
    // A pool too small: out of memory, the handle untouched, and the pool whole again.
    MemPool small(1 << 20);
    EXPECT_EQ(AFD_InitialFaceEngine(small.handle(), &engine, 2, 32, 100), AFD_ERR_MEMORY);
    EXPECT_EQ(engine, reinterpret_cast<AFD_ENGINE>(0x1));
    void* whole = MMemAlloc(small.handle(), (1 << 20) - 64);
    EXPECT_NE(whole, nullptr);
    // A malformed table: the table code, nothing kept.
    FaceTables t;
    std::vector<MUInt8> bad(t.face.begin(), t.face.begin() + 30);
    t.tables.sparse[5] = {bad.data(), bad.size()};
    const InitImage img{200, 200, AFD_FMT_I420, 200};
    MHandle h = nullptr;
    EXPECT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), &img, &h, 1, 10, 10, &t.tables), AFD_ERR_TABLE);
    EXPECT_EQ(h, nullptr);
    // The engine layer's init image: smaller than 5 × scale both ways, or a format outside the
    // init table, is a bad argument; one side long enough, or a listed format, is not.
    FaceTables good;
    struct ImageCase {
        InitImage image;
        MRESULT rc;
    };
    const ImageCase images[] = {{{49, 49, AFD_FMT_I420, 49}, AFD_ERR_ARGUMENT}, {{49, 50, AFD_FMT_I420, 49}, AFD_OK},
                                {{50, 49, 0x201, 150}, AFD_OK},  {{200, 200, AFD_FMT_GRAY, 200}, AFD_ERR_ARGUMENT},
                                {{200, 150, 0x802, 200}, AFD_OK}, {{200, 200, 0x1234, 200}, AFD_ERR_ARGUMENT}};
    for (const ImageCase& c : images) {
        MHandle eh = nullptr;
        EXPECT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), &c.image, &eh, 1, 10, 10, &good.tables), c.rc)
            << c.image.width << "x" << c.image.height << " format " << std::hex << c.image.format;
        EXPECT_EQ(eh != nullptr, c.rc == AFD_OK);
        AMFPAF_UninitialFaceEngine(pool.handle(), &eh);
    }
    EXPECT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), nullptr, &h, 1, 10, 10, &good.tables), AFD_ERR_ARGUMENT);
    // The engine layer's setters and driver on a null engine or image.
    EXPECT_EQ(AMFPAF_SetFaceOutNumber(nullptr, 3), AFD_ERR_ARGUMENT);
    EXPECT_EQ(AMFPAF_TuneRectangleStability(nullptr), AFD_ERR_ARGUMENT);
    EXPECT_EQ(AMFPAF_StillImageFaceDetection(pool.handle(), nullptr, nullptr), AFD_ERR_ARGUMENT);
    // Orientation mode 7 is stored as 1; scale 1 keeps zoom 1 on the 20 × 20 init image.
    ASSERT_EQ(AFD_InitialFaceEngine(pool.handle(), &engine, 7, 1, 3), AFD_OK);
    auto* e = static_cast<Engine*>(engine);
    EXPECT_EQ(e->orientMode, 1);
    EXPECT_FLOAT_EQ(e->zoom, 1.0f);
    EXPECT_FALSE(e->largeImage);
    AFD_UninitialFaceEngine(pool.handle(), engine);
    ASSERT_EQ(AFD_InitialFaceEngine(pool.handle(), &engine, 2, 32, 100), AFD_OK);
    e = static_cast<Engine*>(engine);
    EXPECT_EQ(e->W, 640);
    EXPECT_EQ(e->H, 640);
    EXPECT_TRUE(e->largeImage);
    // Setters.
    EXPECT_EQ(AFD_SetFaceOutPriority(nullptr, 1), AFD_ERR_ARGUMENT);
    EXPECT_EQ(AFD_SetFaceOutPriority(engine, -1), AFD_OK);
    EXPECT_EQ(e->priority, 0);
    EXPECT_EQ(AFD_SetFaceOutPriority(engine, 2), AFD_OK);
    EXPECT_EQ(e->priority, 2);
    EXPECT_EQ(AFD_SetFaceDetectionOrientaion(nullptr, 3), AFD_ERR_ARGUMENT);
    for (auto [mode, stored] : {std::pair{1, 3}, {6, 3}, {4, 4}, {2, 2}}) {
        EXPECT_EQ(AFD_SetFaceDetectionOrientaion(engine, mode), AFD_OK);
        EXPECT_EQ(e->orientMode, stored) << mode;
    }
    EXPECT_EQ(AMFPAF_SetFaceOutNumber(engine, 500), AFD_OK);
    EXPECT_EQ(e->outLimit, 100);
    EXPECT_EQ(AMFPAF_SetFaceOutNumber(engine, 7), AFD_OK);
    EXPECT_EQ(e->outLimit, 7);
    EXPECT_EQ(AFD_UninitialFaceEngine(pool.handle(), engine), AFD_OK);
    EXPECT_EQ(AFD_UninitialFaceEngine(pool.handle(), nullptr), AFD_OK);
    const AFD_VERSION v = AFD_GetVersion();
    EXPECT_EQ(v.lCodebase, 3);
    EXPECT_EQ(v.lMajor, 5);
    EXPECT_EQ(v.lMinor, 3000);
    EXPECT_EQ(v.lBuild, 6);
    EXPECT_STREQ(v.Version, "FD3.5.3000.6");
    EXPECT_STREQ(v.BuildDate, "22/06/2011");
}

TEST(FaceDetectorInterface, InitFailsCleanlyWhereverThePoolRunsOut) {
    // The blocks a successful init keeps, in address order (a fresh pool fills first fit); a pool
    // that ends halfway through block k makes block k or one before it fail.
    FaceTables t;
    const InitImage img{200, 200, AFD_FMT_I420, 200};
    std::vector<PoolChainBlock> kept;
    {
        MemPool pool(8 << 20);
        MHandle engine = nullptr;
        ASSERT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), &img, &engine, 1, 10, 10, &t.tables), AFD_OK);
        for (const PoolChainBlock& b : poolChain(pool.handle())) {
            if (b.used) kept.push_back(b);
        }
        AMFPAF_UninitialFaceEngine(pool.handle(), &engine);
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
    ASSERT_GT(kept.size(), 30u);  // state, output and result arrays, arena, 27 cascades
    for (std::size_t k = 0; k < kept.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "block " << k << " of " << kept.size());
        MemPool pool(kept[k].offset + kept[k].size / 2 + 16);
        ASSERT_TRUE(pool);
        MHandle engine = reinterpret_cast<MHandle>(0x1);
        const MRESULT rc = AMFPAF_InitialFaceEngine(pool.handle(), &img, &engine, 1, 10, 10, &t.tables);
        // A cascade the pool cannot hold fails to load: the table code, as for a bad table.
        EXPECT_TRUE(rc == AFD_ERR_MEMORY || rc == AFD_ERR_TABLE) << rc;
        EXPECT_EQ(engine, reinterpret_cast<MHandle>(0x1));
        EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
    }
}

TEST(FaceDetectorInterface, DetectionArguments) {
    FaceTables t;
    Detector d(8, 1, 4, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    I420 img(100, 80);
    std::vector<MRECT> rects(4);
    std::vector<MInt32> orient(4);
    auto run = [&](AFD_OFFSCREEN* o, AFD_FACERES* r, AFD_ENGINE e) {
        return AFD_StillImageFaceDetection(d.pool.handle(), e, o, 0, r, nullptr, nullptr, 0, 0);
    };
    AFD_FACERES res{rects.data(), -7, orient.data()};
    AFD_OFFSCREEN good = img.offscreen();
    EXPECT_EQ(run(nullptr, &res, d.engine), AFD_ERR_ARGUMENT);
    EXPECT_EQ(run(&good, &res, nullptr), AFD_ERR_MEMORY);
    EXPECT_EQ(run(&good, nullptr, d.engine), AFD_ERR_ARGUMENT);
    AFD_FACERES noArrays{nullptr, 0, nullptr};
    EXPECT_EQ(run(&good, &noArrays, d.engine), AFD_ERR_ARGUMENT);
    struct Case {
        const char* what;
        void (*spoil)(AFD_OFFSCREEN&);
    };
    const Case cases[] = {
        {"packed format", [](AFD_OFFSCREEN& o) { o.u32PixelArrayFormat = 0x501; }},
        {"unknown format", [](AFD_OFFSCREEN& o) { o.u32PixelArrayFormat = 0x1234; }},
        {"no luma", [](AFD_OFFSCREEN& o) { o.ppu8Plane[0] = nullptr; }},
        {"no chroma", [](AFD_OFFSCREEN& o) { o.ppu8Plane[2] = nullptr; }},
        {"short pitch", [](AFD_OFFSCREEN& o) { o.pi32Pitch[0] = 10; }},
        {"short chroma pitch", [](AFD_OFFSCREEN& o) { o.pi32Pitch[1] = 3; }},
        {"negative width", [](AFD_OFFSCREEN& o) { o.i32Width = -40; }},
    };
    for (const auto& c : cases) {
        AFD_OFFSCREEN o = img.offscreen();
        c.spoil(o);
        res.nFace = -7;
        EXPECT_EQ(run(&o, &res, d.engine), AFD_ERR_ARGUMENT) << c.what;
        EXPECT_EQ(res.nFace, -7) << c.what;
    }
    // More than 7 times longer than wide, either way: not searched, no face; 7 times is searched.
    for (auto [w, h] : {std::pair{100, 702}, {702, 100}}) {
        I420 longImg(w, h);
        AFD_OFFSCREEN lo = longImg.offscreen();
        res.nFace = -7;
        EXPECT_EQ(run(&lo, &res, d.engine), AFD_OK) << w << "x" << h;
        EXPECT_EQ(res.nFace, 0) << w << "x" << h;
    }
    AFD_OFFSCREEN o;
    I420 sevenImg(100, 701);
    o = sevenImg.offscreen();
    EXPECT_EQ(run(&o, &res, d.engine), AFD_OK);
    EXPECT_EQ(o.i32Height, 700);
    EXPECT_EQ(res.nFace, 0);
}

TEST(FaceDetectorTables, TableListsReadAndRefused) {
    const std::string all = list_with_off({});
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"every table generated", all, true},
        {"the compiled-in list", std::string(compiled_tables().list), true},
        {"tabs, CR LF and comments",
         replaced(replaced(all, "afBigFaceSparseModelTable generated\n", "afBigFaceSparseModelTable\toff\r\n# x\n\n"),
                  "afFaceModelTable_smallface generated", "  afFaceModelTable_smallface   generated  "),
         true},
        {"an unknown table", all + "afNoSuchTable off\n", false},
        {"a name cut short", replaced(all, "afBigFaceSparseModelTableRoll30 ", "afBigFaceSparseModelTableRoll3 "), false},
        {"another state", replaced(all, "afBigFaceSparseModelTable generated", "afBigFaceSparseModelTable maybe"), false},
        {"no state", replaced(all, "afBigFaceSparseModelTable generated", "afBigFaceSparseModelTable"), false},
        {"a table twice", all + "afFaceModelTable_smallface off\n", false},
        {"a table left out", replaced(all, "afBigFaceSparseModelTable generated\n", ""), false},
        {"a sparse mirror without its twin", list_with_off({"afSmallFaceSparseModelTable_YAW_90"}), false},
        {"a LUT mirror without its twin", list_with_off({"afFaceModelTable_YAW_90_smallface"}), false},
        {"mirror and twin off", list_with_off({"afFaceModelTable_YAW_90_smallface", "afFaceModelTable_YAW_90_Mirror_smallface"}), true},
        {"the upright sparse table off", list_with_off({"afSmallFaceSparseModelTable"}), false},
        {"an empty list", "# nothing\n", false},
    };
    FaceTables t;
    MemPool pool(24 << 20);
    for (const Case& c : cases) {
        TableStates states{};
        std::string error;
        EXPECT_EQ(read_table_list(c.text, states, &error), c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
        // The engine starts on a list it reads and refuses any other, keeping nothing.
        t.tables.list = c.text;
        const InitImage img{200, 200, AFD_FMT_I420, 200};
        MHandle h = nullptr;
        EXPECT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), &img, &h, 1, 10, 10, &t.tables), c.ok ? AFD_OK : AFD_ERR_TABLE)
            << c.what;
        EXPECT_EQ(h != nullptr, c.ok) << c.what;
        AMFPAF_UninitialFaceEngine(pool.handle(), &h);
    }
}

TEST(FaceDetectorTables, BlobsOfGeneratedTablesAreCheckedAndOffTablesNeverRead) {
    FaceTables t;
    const auto& lut = lut_placeholder(-1);
    std::vector<MUInt8> cutLut(lut.begin(), lut.end() - 4);
    std::vector<MUInt8> longerSparse = t.face;  // the stage count says one stage more than it holds
    longerSparse[4] += 1;
    const std::vector<MUInt8> junk(7, 0xEE);
    struct Case {
        const char* what;
        bool sparse;
        MInt32 index;
        tables::Blob blob;
        bool listedOff;
        MRESULT rc;
    };
    const Case cases[] = {
        {"a generated LUT table cut short", false, kLutFrontal, {cutLut.data(), cutLut.size()}, false, AFD_ERR_TABLE},
        {"a generated sparse table whose stage count lies", true, 0, {longerSparse.data(), longerSparse.size()}, false,
         AFD_ERR_TABLE},
        {"a generated table with no blob", true, 11, {nullptr, 0}, false, AFD_ERR_TABLE},
        {"a generated table with a 7-byte blob", false, kLutRolln30, {junk.data(), junk.size()}, false, AFD_ERR_TABLE},
        {"an off table with no blob", true, 11, {nullptr, 0}, true, AFD_OK},
        {"an off table with a 7-byte blob", false, kLutRolln30, {junk.data(), junk.size()}, true, AFD_OK},
    };
    MemPool pool(24 << 20);
    for (const Case& c : cases) {
        FaceTables bad;
        (c.sparse ? bad.tables.sparse : bad.tables.lut)[c.index] = c.blob;
        const std::string_view name = c.sparse ? tables::kSparseNames[c.index] : tables::kLutNames[c.index];
        const std::string list = list_with_off(c.listedOff ? std::initializer_list<std::string_view>{name}
                                                           : std::initializer_list<std::string_view>{});
        bad.tables.list = list;
        const InitImage img{200, 200, AFD_FMT_I420, 200};
        MHandle h = nullptr;
        EXPECT_EQ(AMFPAF_InitialFaceEngine(pool.handle(), &img, &h, 1, 10, 10, &bad.tables), c.rc) << c.what;
        EXPECT_EQ(h != nullptr, c.rc == AFD_OK) << c.what;
        if (h != nullptr) {
            const auto* e = static_cast<const Engine*>(h);
            EXPECT_EQ(c.sparse ? static_cast<const void*>(e->sparse[c.index]) : static_cast<const void*>(e->lut[c.index]),
                      nullptr)
                << c.what;
        }
        AMFPAF_UninitialFaceEngine(pool.handle(), &h);
    }
}

TEST(FaceDetectorTables, EveryTableTheListCallsGeneratedIsARealCascade) {
    // A stand-in (a stage no window passes, or a stage with no feature) or a missing blob behind
    // a table the compiled-in list calls generated fails here; an off table is neither compiled
    // in nor loaded.
    const CascadeTables& t = compiled_tables();
    TableStates on{};
    std::string error;
    ASSERT_TRUE(read_table_list(t.list, on, &error)) << error;
    Detector d(32, 1, 10, nullptr);
    ASSERT_EQ(d.init_rc, AFD_OK);
    const auto* e = static_cast<const Engine*>(d.engine);
    // Sparse and look-up-table cascades alike: blob, loaded cascade and list agree, and every
    // stage of a generated one has features (a sparse one has no stage no window passes).
    auto check = [](const tables::Blob* blobs, const auto* cascades, const bool* on, const std::string_view* names,
                    MInt32 n) {
        for (MInt32 i = 0; i < n; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(blobs[i].data != nullptr, on[i]);
            ASSERT_EQ(cascades[i] != nullptr, on[i]);
            if (!on[i]) continue;
            const auto* c = cascades[i];
            EXPECT_GE(c->stageCount, 2);
            if constexpr (requires { c->impossibleStage; }) {
                EXPECT_GE(c->impossibleStage, c->stageCount);
            }
            for (MInt32 s = 0; s < c->stageCount; ++s) EXPECT_GT(c->stages[s].weakCount, 0) << "stage " << s;
        }
    };
    check(t.sparse, e->sparse, on.sparse, tables::kSparseNames, kSparseCount);
    check(t.lut, e->lut, on.lut, tables::kLutNames, kLutCount);
}

TEST(FaceDetectorSearch, ConfirmationNeedsTwoAcceptedWindows) {
    // One level of a confirmation scan: windows of side 29 at 1, 3, .., 19 (step 2 pixels). A hit
    // is confirmed by a second hit of the same face, or on the upright pass by an accepted window
    // one pixel right or down of it; an accepted window the scan steps over counts for nothing
    // on its own.
    using Set = std::set<std::pair<MInt32, MInt32>>;
    Set evenColumns;
    for (MInt32 y = 0; y < 21; ++y)
        for (MInt32 x = 0; x < 21; x += 2) evenColumns.insert({x, y});
    struct Case {
        const char* what;
        MInt32 pass, view, step;
        Set accepted;
        MInt32 confirmed;
    };
    const Case cases[] = {
        {"a lone hit", 1, 0, 2048, {{3, 3}}, 0},
        {"a hit and its right neighbour", 1, 0, 2048, {{3, 3}, {4, 3}}, 1},
        {"a hit and the window below it", 1, 4, 2048, {{3, 3}, {3, 4}}, 1},
        {"two hits of one face", 2, 0, 2048, {{3, 3}, {5, 3}}, 1},
        {"only windows between the scanned ones", 1, 0, 2048, evenColumns, 0},
        {"neighbour support off the upright pass", 2, 0, 2048, {{3, 3}, {4, 3}}, 0},
        {"neighbour support for views above 4", 1, 5, 2048, {{3, 3}, {4, 3}}, 0},
        {"a hit in the last column", 1, 0, 2048, {{19, 3}, {20, 3}, {19, 4}}, 0},
    };
    FaceTables t;
    Detector d(10, 1, 10, &t.tables);
    ASSERT_EQ(d.init_rc, AFD_OK);
    Engine& e = *static_cast<Engine*>(d.engine);
    for (const Case& c : cases) {
        e.storage = afCreateMemStorage(0, e.mem);
        ASSERT_NE(e.storage, nullptr);
        e.lists.hits = afCreateSeq(0, sizeof(AfSeq), sizeof(Candidate), e.storage, e.mem);
        ASSERT_NE(e.lists.hits, nullptr);
        e.labelCounter = 1;
        e.pass = c.pass;
        const WindowTest accepts = [](void* p, MInt32 x, MInt32 y, MInt32* score) {
            *score = 50;
            return static_cast<const Set*>(p)->count({x, y}) ? 1 : -3;
        };
        EXPECT_EQ(confirm_level(e, c.view, 29, 1, 20, c.step, accepts, const_cast<Set*>(&c.accepted)), c.confirmed)
            << c.what;
        afReleaseMemStorage(&e.storage, e.mem);
        e.lists = {};
    }
}

TEST(FaceDetectorSearch, OverlapAndGrowing) {
    // Areas 100 and 500 (ratio 5): 1 apart, 3 when one covers the other; 100 and 499: 0 or 2.
    EXPECT_EQ(isOverlappedRect(0, 0, 9, 9, 100, 100, 124, 119), 1);
    EXPECT_EQ(isOverlappedRect(0, 0, 9, 9, 0, 0, 24, 19), 3);
    EXPECT_EQ(isOverlappedRect(0, 0, 9, 9, 100, 100, 122, 120), 0);  // 23 × 21 = 483
    EXPECT_EQ(isOverlappedRect(0, 0, 19, 19, 2, 2, 21, 21), 2);
    EXPECT_EQ(isOverlappedRect(0, 0, 9, 9, 10, 0, 19, 9), 0);  // touching only
    EXPECT_EQ(isOverlappedRect(5, 5, 4, 4, 0, 0, 9, 9), 0);    // degenerate
    // A face near the left border is grown, clipped at x = 0, and moved down by the clipped part.
    const MRECT r = ResizeRectangle(2, 40, 41, 79, 1.1f, 200, 200);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right - r.left, r.bottom - r.top - (r.top - (60 - 22)));
    EXPECT_EQ(ResizeRectangle(50, 50, 69, 69, 1.1f, 200, 200), (MRECT{49, 49, 71, 71}));
    // First level scales: 32 × 32 starts at 1.44; 21 × 21 or less starts at 1.0.
    EXPECT_NEAR(first_level_scale(32, 32), 1.44, 1e-9);
    EXPECT_EQ(first_level_scale(20, 20), 1.0);
    EXPECT_EQ(first_level_scale(22, 22), 1.0);
}

}  // namespace
}  // namespace lumelle::detect
