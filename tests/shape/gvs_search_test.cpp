// The four searchers and their chain: roads by cloud flag, the shared crop, window rules, the
// ranked-window choice, the mouth's state test, the model file's sections, arguments and hostile
// inputs.
#include "gvs_fixtures.h"
#include "shape/gvs.h"
#include "shape/gvs_internal.h"
#include "shape/gvs_searchers.h"
#include "shape/tables/gvs_tables.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace gvs_test;

std::string gvs_test_resources() { return lumelle::test::testDataDir() + "/../../resources"; }

constexpr std::size_t kPoolBytes = 16 << 20;

// Image-frame points → crop frame, the way the global search maps its initial points and writes
// the ones it leaves: scaled, then to the nearest crop pixel.
std::array<MPOINT, kGvsGlobalPoints> toCropFrame(const MPOINT* p, const gvs::Crop& c) {
    std::array<MPOINT, kGvsGlobalPoints> out{};
    const auto scaled = [&](MInt32 v, MInt32 origin) {
        return MInt32(std::trunc(float(double(MInt64(v) - origin) * 400 / c.width) + 0.5f));
    };
    for (int k = 0; k < kGvsGlobalPoints; ++k) out[k] = {scaled(p[k].x, c.x0), scaled(p[k].y, c.y0)};
    return out;
}

gvs::Crop cropFor(GVS_IMAGE image, Face f) {
    gvs::Crop c;
    EXPECT_TRUE(gvs::cropOf(image, f.x, f.y, f.w, &c));
    return c;
}

// The detector-road guess for a face: the detector's own points through GuessPnt.
std::array<MPOINT, kGvsGlobalPoints> guessFor(YuyvPhoto& photo, Face f) {
    std::array<MPOINT, 16> d{};
    GVS_IMAGE image = photo.image();
    EXPECT_EQ(GetFacialFeatures(nullptr, &image, f.x, f.y, f.w, f.h, d.data()), 0);
    GVS_INITWORK work;
    GuessPnt(&work, f.x, f.y, f.w, f.h, d.data());
    std::array<MPOINT, kGvsGlobalPoints> out{};
    std::copy(std::begin(work.points), std::end(work.points), out.begin());
    return out;
}

// The largest coordinate difference between two point lists.
int largestGap(const MPOINT* a, const MPOINT* b, int first = 0, int count = kGvsGlobalPoints) {
    int gap = 0;
    for (int k = first; k < first + count; ++k) gap = std::max({gap, std::abs(a[k].x - b[k].x), std::abs(a[k].y - b[k].y)});
    return gap;
}

// ---- Crop ---------------------------------------------------------------------------------------

TEST(GvsCrop, OneRuleForAllSearchers) {
    struct Case {
        MInt32 W, H, x, y, w;
        gvs::Crop want;
    } cases[] = {
        {640, 480, 201, 101, 101, {150, 51, 200, 200, 400}},  // odd corner and width: even x0, even side
        {640, 480, 10, 5, 100, {0, 0, 160, 155, 387}},        // left and top edge: corner clamped
        {640, 480, 560, 400, 80, {520, 360, 119, 119, 400}},  // right and bottom edge
        {200, 200, 0, 0, 200, {0, 0, 199, 199, 400}},         // the whole photo
        {640, 480, 300, 200, 20, {290, 190, 40, 40, 400}},    // a 20-pixel face
    };
    for (const Case& c : cases) {
        YuyvPhoto photo(c.W, c.H);
        gvs::Crop got;
        ASSERT_TRUE(gvs::cropOf(photo.image(), c.x, c.y, c.w, &got)) << c.x;
        EXPECT_EQ(got.x0, c.want.x0) << c.x;
        EXPECT_EQ(got.y0, c.want.y0) << c.x;
        EXPECT_EQ(got.width, c.want.width) << c.x;
        EXPECT_EQ(got.height, c.want.height) << c.x;
        EXPECT_EQ(got.zoomHeight, c.want.zoomHeight) << c.x;
    }
    YuyvPhoto photo(640, 480);
    gvs::Crop none;
    EXPECT_FALSE(gvs::cropOf(photo.image(), 700, 10, 50, &none));  // right of the photo
    EXPECT_FALSE(gvs::cropOf(photo.image(), 10, 10, 0, &none));    // no width
}

// ---- Roads --------------------------------------------------------------------------------------

class GvsChain : public ::testing::Test {
protected:
    void SetUp() override {
        // Bins that would move every point if any classifier ran, and pass every cascade stage.
        blob = emptyModelFile();
        for (const GvsModelSection& s : kGvsSectionsInFileOrder) fillBins(blob, s, 3);
    }
    MemPool pool{kPoolBytes, true};
    YuyvPhoto photo{640, 480};
    std::vector<MUInt8> blob;

    // The global search with nothing searched and no constraint, then the mouth search's map back
    // to the photo: where initial points come back when no search moves them.
    std::array<MPOINT, kGvsGlobalPoints> unmovedThroughChain(GVS_IMAGE image, const Face& face,
                                                             const std::array<MPOINT, kGvsGlobalPoints>& initial) {
        const GVS_SEARCHPARAM still{};
        std::array<MPOINT, kGvsGlobalPoints> points{};
        GVS_HANDLE g = gvs_create_global(pool.handle(), blob.data());
        EXPECT_EQ(gvs_search_global(g, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), &still, 0,
                                    initial.data(), 1),
                  GVS_OK);
        gvs_release_global(&g, pool.handle());
        GVS_HANDLE m = gvs_create_mouth(pool.handle(), blob.data());
        EXPECT_EQ(gvs_search_mouth(m, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0, 0),
                  GVS_OK);
        gvs_release_mouth(&m, pool.handle());
        return points;
    }
};

TEST_F(GvsChain, DetectorRoadRunsNoClassifierAndEveryOtherFlagTakesIt) {
    const Face face{201, 121, 161, 170};  // odd corner and width
    const auto guess = guessFor(photo, face);
    const gvs::Crop crop = cropFor(photo.image(), face);
    const auto expectCrop = toCropFrame(guess.data(), crop);
    for (MInt32 flag : {0, 2, -1, 1000}) {
        SCOPED_TRACE(flag);
        // The global search alone: the guess mapped into the crop frame, nothing searched.
        GVS_HANDLE h = gvs_create_global(pool.handle(), blob.data());
        ASSERT_NE(h, nullptr);
        std::array<MPOINT, kGvsGlobalPoints> points{};
        std::array<MPOINT, kGvsGlobalPoints> cloud{};
        GVS_IMAGE image = photo.image();
        ASSERT_EQ(gvs_search_global(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0,
                                    cloud.data(), flag),
                  GVS_OK);
        gvs_release_global(&h, pool.handle());
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(largestGap(points.data(), expectCrop.data()), 0);

        // The whole chain: the eyes leave the points, the mouth maps them back with the same crop,
        // so the photo points come back within the zoom's rounding (one crop pixel ≈ 0.4 px).
        const ChainResult r = runChain(pool.handle(), blob.data(), photo.image(), face, flag);
        ASSERT_EQ(r.code, 0) << r.failedAt;
        EXPECT_LE(largestGap(r.points.data(), guess.data()), 1);
    }
}

// Initial points that no search moves come back where they were given. The global search takes
// them into the crop frame and writes them to whole crop pixels, the mouth search brings them back
// to the nearest pixel; each whole-pixel point of gvs_chain_points lands as near its sub-pixel
// original as the two maps allow: within half a pixel where the crop is zoomed up twice or more,
// within a pixel elsewhere, and never farther than the rounded point, which itself now lands on
// average no more than a tenth of a pixel farther (with either map truncating it landed about
// half a pixel farther, up and to the left).
TEST_F(GvsChain, ChainPointsComeBackWhereTheyWereGiven) {
    struct Case {
        Face face;
        MInt32 width, height;
        double worst;  // farthest a chain point may land from its original
    };
    const Case cases[] = {
        {{201, 121, 161, 170}, 640, 480, 1.0},  // crop 320 wide, zoomed up by 1.25
        {{300, 200, 41, 41}, 640, 480, 0.5},    // a small face zoomed up by 5
        {{10, 30, 300, 300}, 640, 480, 1.0},    // crop clamped at the left edge, zoomed down
        {{-20, -20, 90, 90}, 320, 240, 1.0},    // corner outside the photo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face.x);
        YuyvPhoto photo(c.width, c.height);
        std::array<MFloat, 2 * kGvsGlobalPoints> xy{};
        for (int k = 0; k < kGvsGlobalPoints; ++k) {  // spread over the face, at odd fractions
            xy[2 * k] = float(c.face.x) + float(c.face.w) * (0.05f + 0.009f * float(k)) + 0.37f * float(k % 3);
            xy[2 * k + 1] = float(c.face.y) + float(c.face.w) * (0.9f - 0.008f * float(k)) + 0.29f * float(k % 4);
        }
        std::array<MPOINT, kGvsGlobalPoints> chain{}, rounded{};
        ASSERT_TRUE(gvs_chain_points(c.width, c.height, c.face.x, c.face.y, c.face.w, xy.data(), kGvsGlobalPoints,
                                     chain.data()));
        for (int k = 0; k < kGvsGlobalPoints; ++k)
            rounded[k] = {MInt32(std::lround(xy[2 * k])), MInt32(std::lround(xy[2 * k + 1]))};
        // How far each coordinate lands from the original when no search moves it.
        const auto throughChain = [&](const std::array<MPOINT, kGvsGlobalPoints>& initial) {
            const auto points = unmovedThroughChain(photo.image(), c.face, initial);
            std::array<double, 2 * kGvsGlobalPoints> miss{};
            for (int k = 0; k < kGvsGlobalPoints; ++k) {
                miss[2 * k] = std::fabs(points[k].x - double(xy[2 * k]));
                miss[2 * k + 1] = std::fabs(points[k].y - double(xy[2 * k + 1]));
            }
            return miss;
        };
        const auto fromChain = throughChain(chain), fromRounded = throughChain(rounded);
        double chainSum = 0, roundedSum = 0;
        for (std::size_t i = 0; i < fromChain.size(); ++i) {
            EXPECT_LE(fromChain[i], c.worst + 1e-4) << i;
            EXPECT_LE(fromChain[i], fromRounded[i] + 1e-4) << i;
            chainSum += fromChain[i], roundedSum += fromRounded[i];
        }
        EXPECT_LE(roundedSum, chainSum + 0.1 * double(fromChain.size()));
    }
    // Nothing written for an empty crop or no points.
    std::array<MFloat, 2> one{10.0f, 10.0f};
    MPOINT out{-7, -7};
    EXPECT_FALSE(gvs_chain_points(640, 480, 700, 10, 50, one.data(), 1, &out));
    EXPECT_FALSE(gvs_chain_points(640, 480, 10, 10, 50, nullptr, 1, &out));
    EXPECT_EQ(out.x, -7);
    // Far-off values stay in 32 bits.
    std::array<MFloat, 2> far{3e30f, -3e30f};
    ASSERT_TRUE(gvs_chain_points(640, 480, 10, 10, 50, far.data(), 1, &out));
    EXPECT_GT(out.x, 1 << 27);
    EXPECT_LT(out.y, -(1 << 27));
}

// Whole-pixel initial points that no search moves come back to their own pixel: the crop frame is
// finer than the photo wherever the crop is under 200 pixels, and the way back goes to the nearest
// pixel. Where the crop frame is coarser, a point may land up to half a crop pixel off, either
// way: no drift up and to the left.
TEST_F(GvsChain, PointsNoSearchMovesComeBackToTheirPixel) {
    struct Case {
        Face face;
        MInt32 width, height;
    };
    const Case cases[] = {
        {{300, 200, 41, 41}, 640, 480},     // crop 80 wide, zoomed up by 5
        {{200, 150, 61, 61}, 640, 480},     // crop 120, by 3.3
        {{201, 121, 97, 90}, 640, 480},     // crop 192, by 2.08
        {{150, 100, 161, 170}, 640, 480},   // crop 320, by 1.25
        {{80, 60, 300, 300}, 1000, 800},    // crop 600, zoomed down
        {{-20, -20, 90, 90}, 320, 240},     // corner outside the photo, crop clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face.w);
        YuyvPhoto photo(c.width, c.height);
        GVS_IMAGE image = photo.image();
        const gvs::Crop crop = cropFor(image, c.face);
        std::array<MPOINT, kGvsGlobalPoints> initial{};
        for (int k = 0; k < kGvsGlobalPoints; ++k)  // every residue of the zoom's steps, spread over the face
            initial[k] = {crop.x0 + MInt32((MInt64(crop.width) * (7 + 5 * k)) / 512),
                          crop.y0 + MInt32((MInt64(crop.height) * (480 - 4 * k)) / 512)};
        const auto points = unmovedThroughChain(image, c.face, initial);
        const double cropPixel = double(crop.width) / 400.0;  // image pixels a crop pixel spans
        double driftX = 0, driftY = 0;
        for (int k = 0; k < kGvsGlobalPoints; ++k) {
            const double dx = points[k].x - initial[k].x, dy = points[k].y - initial[k].y;
            if (crop.width <= 200) {
                EXPECT_EQ(dx, 0) << k;
                EXPECT_EQ(dy, 0) << k;
            } else {
                EXPECT_LE(std::fabs(dx), std::ceil(cropPixel)) << k;
                EXPECT_LE(std::fabs(dy), std::ceil(cropPixel)) << k;
            }
            driftX += dx / kGvsGlobalPoints, driftY += dy / kGvsGlobalPoints;
        }
        // Truncating both ways drifts every point by about half a crop pixel or half a pixel.
        EXPECT_LT(std::fabs(driftX), 0.25 * std::max(1.0, cropPixel));
        EXPECT_LT(std::fabs(driftY), 0.25 * std::max(1.0, cropPixel));
    }
}

TEST_F(GvsChain, MouthOnlyMapsBackWithoutCloud) {
    const Face face{201, 121, 161, 170};
    const gvs::Crop crop = cropFor(photo.image(), face);  // x0 = (201 − 80) & ~1, side 2·160
    ASSERT_EQ(crop.x0, 120);
    ASSERT_EQ(crop.y0, 41);
    ASSERT_EQ(crop.width, 320);
    std::array<MPOINT, kGvsGlobalPoints> points{};
    for (int k = 0; k < kGvsGlobalPoints; ++k) points[k] = {4 * k + 1, 3 * k};
    GVS_HANDLE h = gvs_create_mouth(pool.handle(), blob.data());
    GVS_IMAGE image = photo.image();
    ASSERT_EQ(gvs_search_mouth(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0, 0),
              GVS_OK);
    gvs_release_mouth(&h, pool.handle());
    EXPECT_EQ(points[0], (MPOINT{120 + 1, 41}));          // 320·1/400 = 0.8
    EXPECT_EQ(points[10], (MPOINT{120 + 33, 41 + 24}));   // 320·41/400 = 32.8, 320·30/400
    EXPECT_EQ(points[94], (MPOINT{120 + 302, 41 + 226}));  // 320·377/400 = 301.6, 320·282/400 = 225.6
    EXPECT_EQ(points[5], (MPOINT{120 + 17, 41 + 12}));    // 320·21/400 = 16.8, 320·15/400 = 12
}

TEST_F(GvsChain, EyesLeaveThePointsWithoutCloud) {
    const Face face{200, 120, 160, 170};
    std::array<MPOINT, kGvsGlobalPoints> points{};
    for (int k = 0; k < kGvsGlobalPoints; ++k) points[k] = {100 + k, 200 + k};
    const auto before = points;
    GVS_IMAGE image = photo.image();
    for (auto [create, search, release] :
         {std::tuple{&gvs_create_lefteye, &gvs_search_lefteye, &gvs_release_lefteye},
          std::tuple{&gvs_create_righteye, &gvs_search_righteye, &gvs_release_righteye}}) {
        GVS_HANDLE h = create(pool.handle(), blob.data());
        EXPECT_EQ(search(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0, 0), GVS_OK);
        release(&h, pool.handle());
    }
    EXPECT_EQ(points, before);
}

TEST_F(GvsChain, FailedDetectorGivesTheTemplateNotZeros) {
    const Face face{200, 120, 15, 15};  // under the detector's 20 pixels: it refuses the face
    std::array<MPOINT, 16> d;
    GVS_IMAGE image = photo.image();
    ASSERT_NE(GetFacialFeatures(pool.handle(), &image, face.x, face.y, face.w, face.h, d.data()), 0);
    const ChainResult r = runChain(pool.handle(), blob.data(), photo.image(), face, 0);
    ASSERT_EQ(r.code, 0);
    const MInt32 rect[4] = {face.x, face.y, face.w, face.h};
    std::array<MPOINT, kGvsGlobalPoints> tmpl{};
    Rect2Guess(rect, tmpl.data(), map_x, map_y);
    EXPECT_LE(largestGap(r.points.data(), tmpl.data()), 1);
}

TEST_F(GvsChain, FaceTouchingTheRightAndBottomEdgeIsClampedForTheDetector) {
    const Face face{560, 400, 80, 80};  // right = 640, bottom = 480: one past the photo
    std::array<MPOINT, 16> points;
    points.fill({-7, -7});
    GVS_IMAGE image = photo.image();
    // Passed as it stands, right = 640 and bottom = 480 would be refused.
    ASSERT_EQ(GetFacialFeatures(pool.handle(), &image, face.x, face.y, face.w, face.h, points.data()), 0);
    for (const MPOINT& p : points) {
        EXPECT_TRUE(p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480);
        EXPECT_NE(p, (MPOINT{-7, -7}));
    }

    // A refused face leaves the buffer cleared, not as it was.
    points.fill({-7, -7});
    EXPECT_EQ(GetFacialFeatures(pool.handle(), &image, 630, 470, 9, 9, points.data()), 2);
    for (const MPOINT& p : points) EXPECT_EQ(p, (MPOINT{0, 0}));
}

// ---- Cloud road ---------------------------------------------------------------------------------

// A cloud answer: the face's template shifted, so that it is taken whole.
std::array<MPOINT, kGvsGlobalPoints> cloudFor(Face f, int dx, int dy) {
    const MInt32 rect[4] = {f.x + dx, f.y + dy, f.w, f.h};
    std::array<MPOINT, kGvsGlobalPoints> c{};
    Rect2Guess(rect, c.data(), map_x, map_y);
    return c;
}

struct GlobalRun {
    std::array<MPOINT, kGvsGlobalPoints> points{};
    MFloat params[4] = {};  // the similarity of the first fit: model frame → crop frame
    const Shape2D* reference = nullptr;
};

// Runs the global search with the given bins on the cloud road, model constraint off.
GlobalRun runGlobal(MHandle mem, std::vector<MUInt8>& blob, YuyvPhoto& photo, Face face,
                    std::array<MPOINT, kGvsGlobalPoints> cloud, const GVS_SEARCHPARAM* settings) {
    GlobalRun run;
    GVS_HANDLE h = gvs_create_global(mem, blob.data());
    EXPECT_NE(h, nullptr);
    auto* s = static_cast<gvs::GlobalSearcher*>(h);
    GVS_IMAGE image = photo.image();
    const gvs::Crop crop = cropFor(image, face);
    const auto start = toCropFrame(cloud.data(), crop);
    Shape2D* shape = makeShape2D(nullptr, kGvsGlobalPoints);
    for (int k = 0; k < kGvsGlobalPoints; ++k) shape->points[k] = {MFloat(start[k].x), MFloat(start[k].y)};
    ShapeAffine(shape, &s->reference.set->shapes[0], nullptr, nullptr, nullptr, run.params);
    freeShape2D(nullptr, &shape);
    EXPECT_EQ(gvs_search_global(h, mem, &image, face.x, face.y, face.w, face.h, run.points.data(), settings, 0,
                                cloud.data(), 1),
              GVS_OK);
    gvs_release_global(&h, mem);
    return run;
}

// The global searcher's own settings.
GVS_SEARCHPARAM ownSettings(const std::vector<MUInt8>& blob) {
    GVS_HANDLE h = gvs_create_global(nullptr, blob.data());
    const GVS_SEARCHPARAM settings = static_cast<gvs::GlobalSearcher*>(h)->settings;
    gvs_release_global(&h, nullptr);
    return settings;
}

// Crop-frame point → model frame by the inverse of the similarity.
ShapePoint toModel(const MFloat p[4], ShapePoint q) {
    const double a = p[0], b = p[1], n = a * a + b * b;
    const double u = (q.x - p[2]) / n, v = (q.y - p[3]) / n;
    return {MFloat(u * a + v * b), MFloat(v * a - u * b)};
}

TEST_F(GvsChain, GlobalPointWithNoPositiveScoreStays) {
    const Face face{200, 120, 160, 170};
    fillBins(blob, kGvsSectionGlobal, -5);
    GVS_SEARCHPARAM settings = ownSettings(blob);
    settings.runShapeModel = 0;
    const auto cloud = cloudFor(face, 3, 2);
    const GlobalRun run = runGlobal(pool.handle(), blob, photo, face, cloud, &settings);
    const auto start = toCropFrame(cloud.data(), cropFor(photo.image(), face));
    EXPECT_LE(largestGap(run.points.data(), start.data()), 1);
}

TEST_F(GvsChain, GlobalEqualScoresTakeTheFirstWindow) {
    // Every window scores the same: each point takes its first window, whose centre is r above
    // and left of the point in the model frame (r: 6 contour, 4 eyebrows, 6 eyes and nose, 8 lips).
    const Face face{200, 120, 160, 170};
    GVS_SEARCHPARAM settings = ownSettings(blob);
    settings.runShapeModel = 0;
    const auto cloud = cloudFor(face, 3, 2);
    const gvs::Crop crop = cropFor(photo.image(), face);
    const GlobalRun run = runGlobal(pool.handle(), blob, photo, face, cloud, &settings);
    for (int k = 0; k < kGvsGlobalPoints; ++k) {
        const int r = k <= 18 ? 6 : k <= 38 ? 4 : k <= 74 ? 6 : 8;
        // The initial point as the search holds it: scaled into the crop frame, fractions kept.
        const ShapePoint start{float(double(cloud[k].x - crop.x0) * 400 / crop.width),
                               float(double(cloud[k].y - crop.y0) * 400 / crop.width)};
        const ShapePoint before = toModel(run.params, start);
        const ShapePoint after = toModel(run.params, {float(run.points[k].x), float(run.points[k].y)});
        // The window corner starts at the rounded point; writing to whole crop pixels adds under one.
        EXPECT_NEAR(after.x, std::trunc(before.x + 0.5f) - r, 1.0) << k;
        EXPECT_NEAR(after.y, std::trunc(before.y + 0.5f) - r, 1.0) << k;
    }
}

TEST_F(GvsChain, NullSettingsEqualTheOwnRecord) {
    const Face face{200, 120, 160, 170};
    const auto cloud = cloudFor(face, 3, 2);
    const GVS_SEARCHPARAM settings = ownSettings(blob);
    const GlobalRun a = runGlobal(pool.handle(), blob, photo, face, cloud, nullptr);
    const GlobalRun b = runGlobal(pool.handle(), blob, photo, face, cloud, &settings);
    EXPECT_EQ(a.points, b.points);
}

TEST_F(GvsChain, RightEyeReadsItsOwnPicks) {
    const Face face{200, 120, 160, 170};
    const auto cloud = cloudFor(face, 3, 2);
    std::array<MPOINT, kGvsGlobalPoints> global{};
    {
        GVS_HANDLE h = gvs_create_global(pool.handle(), blob.data());
        GVS_IMAGE image = photo.image();
        auto c = cloud;
        ASSERT_EQ(gvs_search_global(h, pool.handle(), &image, face.x, face.y, face.w, face.h, global.data(), nullptr, 0,
                                    c.data(), 1),
                  GVS_OK);
        gvs_release_global(&h, pool.handle());
    }
    GVS_HANDLE probe = gvs_create_righteye(nullptr, blob.data());
    const GVS_SEARCHPARAM own = static_cast<gvs::EyeSearcher*>(probe)->settings;
    gvs_release_righteye(&probe, nullptr);
    const auto rightEye = [&](const GVS_SEARCHPARAM* settings) {
        auto points = global;
        GVS_HANDLE h = gvs_create_righteye(pool.handle(), blob.data());
        GVS_IMAGE image = photo.image();
        EXPECT_EQ(gvs_search_righteye(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), settings,
                                      0, 1),
                  GVS_OK);
        gvs_release_righteye(&h, pool.handle());
        return points;
    };
    const auto withOwn = rightEye(nullptr);
    EXPECT_GT(largestGap(withOwn.data(), global.data(), 51, 12), 0);  // the search moves the eye
    EXPECT_EQ(largestGap(withOwn.data(), global.data(), 0, 51), 0);   // and nothing else
    EXPECT_EQ(largestGap(withOwn.data(), global.data(), 63, 32), 0);

    GVS_SEARCHPARAM noLeft = own;
    std::fill(std::begin(noLeft.leftEyePicks), std::end(noLeft.leftEyePicks), MUInt8{0});
    EXPECT_EQ(rightEye(&noLeft), withOwn);
    GVS_SEARCHPARAM noRight = own;
    std::fill(std::begin(noRight.rightEyePicks), std::end(noRight.rightEyePicks), MUInt8{0});
    noRight.runShapeModel = 0;
    EXPECT_LE(largestGap(rightEye(&noRight).data(), global.data()), 1);
}

// ---- Ranked windows -----------------------------------------------------------------------------

TEST(GvsChoice, RankedWindowsAndTheirClusters) {
    MemPool pool(1 << 20, true);
    const auto listOf = [](std::initializer_list<std::array<MInt32, 3>> rows, RankedRect* storage) {
        RankedRectList list{0, storage};
        for (const auto& r : rows) InsertSortRankedRects(&list, r[0], r[1], r[2], 10, 10);
        return list;
    };
    RankedRect storage[kRankedRectCapacity];
    gvs::Choice c{};

    // Empty: nothing to choose.
    EXPECT_FALSE(gvs::chooseFromRanked(pool.handle(), listOf({}, storage), 1, &c));

    // One window: its corner.
    ASSERT_TRUE(gvs::chooseFromRanked(pool.handle(), listOf({{5, 30, 40}}, storage), 1, &c));
    EXPECT_EQ(c.x, 30);
    EXPECT_EQ(c.y, 40);

    // Six windows near (10, 10), four near (60, 60): the larger cluster's truncated mean, even
    // though the best score sits in the smaller one.
    ASSERT_TRUE(gvs::chooseFromRanked(
        pool.handle(),
        listOf({{1, 10, 10}, {1, 11, 10}, {1, 12, 11}, {1, 10, 12}, {1, 11, 11}, {1, 12, 12}, {9, 60, 60}, {1, 61, 60},
                {1, 60, 61}, {1, 62, 62}},
               storage),
        1, &c));
    EXPECT_EQ(c.x, 11);  // 66 / 6
    EXPECT_EQ(c.y, 11);  // 66 / 6

    // Two clusters of five: the one labelled 0 wins.
    RankedRectList five = listOf(
        {{1, 10, 10}, {1, 11, 10}, {1, 12, 10}, {1, 10, 11}, {1, 11, 11}, {1, 80, 80}, {1, 81, 80}, {1, 82, 80},
         {1, 80, 81}, {1, 81, 81}},
        storage);
    MFloat xy[20];
    MInt32 labels[10];
    for (int i = 0; i < 10; ++i) xy[2 * i] = MFloat(five.entries[i].x), xy[2 * i + 1] = MFloat(five.entries[i].y);
    ASSERT_EQ(KMeansCluster(pool.handle(), xy, 10, 2, 2, labels, 10, 1.0), 0);
    int sumX = 0, sumY = 0, n = 0;
    for (int i = 0; i < 10; ++i)
        if (labels[i] == 0) sumX += five.entries[i].x, sumY += five.entries[i].y, ++n;
    ASSERT_EQ(n, 5);
    ASSERT_TRUE(gvs::chooseFromRanked(pool.handle(), five, 1, &c));
    EXPECT_EQ(c.x, sumX / 5);
    EXPECT_EQ(c.y, sumY / 5);

    // The mouth clusters from three candidates on: with two, the best-ranked one.
    ASSERT_TRUE(gvs::chooseFromRanked(pool.handle(), listOf({{2, 10, 10}, {7, 90, 90}}, storage), 3, &c));
    EXPECT_EQ(c.x, 90);

    // No work memory for the clustering: the best-ranked window.
    MemPool tiny(64, true);
    ASSERT_TRUE(gvs::chooseFromRanked(tiny.handle(), five, 1, &c));
    EXPECT_EQ(c.x, five.entries[0].x);
    EXPECT_EQ(c.y, five.entries[0].y);
}

TEST(GvsWindows, BestWindowTiesClipsAndNoPositiveScore) {
    // Ties: the first in row-major order.
    MInt32 bx = -1, by = -1;
    EXPECT_TRUE(gvs::bestWindow({0, 5}, {0, 5}, [](MInt32 u, MInt32 v) { return (u == 3 || v == 4) ? 7 : 1; }, &bx, &by));
    EXPECT_EQ(bx, 3);
    EXPECT_EQ(by, 0);
    // No positive score: no window.
    EXPECT_FALSE(gvs::bestWindow({0, 5}, {0, 5}, [](MInt32, MInt32) { return 0; }, &bx, &by));
    // A range clipped at the patch's edges scores no window past them.
    const gvs::Range xs = gvs::clipRange(190 - 8 - 4, 190 + 8 - 4, 192);
    const gvs::Range ys = gvs::clipRange(2 - 8 - 4, 2 + 8 - 4, 192);
    int windows = 0;
    gvs::bestWindow(xs, ys, [&](MInt32 u, MInt32 v) {
        EXPECT_TRUE(u >= 0 && u <= 192 && v >= 0 && v <= 192);
        ++windows;
        return 1;
    }, &bx, &by);
    EXPECT_EQ(windows, (192 - 178 + 1) * (6 + 1));
    EXPECT_EQ(bx, 178);
    EXPECT_EQ(by, 0);
}

// ---- Mouth state --------------------------------------------------------------------------------

TEST_F(GvsChain, MouthStateChoosesThePath) {
    // Closed-mouth windows all score the same, so the closed path moves every lip point; the open
    // cascades reject every window, so the open path moves none.
    const Face face{200, 120, 160, 170};
    fillBins(blob, kGvsSectionOpenMouth, -30000);
    fillBins(blob, kGvsSectionOpenMouthLeft, -30000);
    fillBins(blob, kGvsSectionOpenMouthRight, -30000);
    GVS_SEARCHPARAM settings{};
    settings.runShapeModel = 0;
    settings.searchRadius = 12;
    std::fill_n(settings.mouthPicks, kGvsMouthPoints, MUInt8{1});
    const auto guess = guessFor(photo, face);
    const gvs::Crop crop = cropFor(photo.image(), face);
    const auto start = toCropFrame(guess.data(), crop);
    const auto mouth = [&](MInt16 stateBins) {
        fillBins(blob, kGvsSectionMouthState, stateBins);
        auto points = start;
        GVS_HANDLE h = gvs_create_mouth(pool.handle(), blob.data());
        GVS_IMAGE image = photo.image();
        EXPECT_EQ(gvs_search_mouth(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), &settings, 0,
                                   1),
                  GVS_OK);
        gvs_release_mouth(&h, pool.handle());
        return points;
    };
    const auto closed = mouth(30000);  // every window passes the six stages
    const auto open = mouth(-30000);   // the first stage rejects every window
    EXPECT_EQ(largestGap(open.data(), closed.data(), 0, 75), 0);
    EXPECT_LE(largestGap(open.data(), guess.data(), 75, 20), 1);
    EXPECT_GE(largestGap(closed.data(), guess.data(), 75, 20), 3);
}

TEST_F(GvsChain, OpenMouthConstraintKeepsTheLowerLipsThickness) {
    // No open cascade passes a window and the state test never passes, so the open path moves no
    // point and only its shape constraint acts, six times. The lower lip is constrained through
    // its inner points blended with the outer ones; the inner points must come back unblended,
    // not pulled towards the outer line on every pass.
    const Face face{200, 120, 160, 170};
    for (const GvsModelSection& s : {kGvsSectionOpenMouth, kGvsSectionOpenMouthLeft, kGvsSectionOpenMouthRight,
                                     kGvsSectionMouthState})
        fillBins(blob, s, -30000);
    // Lower lip to mouth width: the middles of the lower lip's outer and inner lines (84, 93)
    // against the corners (75, 81).
    const auto thickness = [](const MPOINT* p) {
        const auto far = [&](int a, int b) { return std::hypot(double(p[a].x - p[b].x), double(p[a].y - p[b].y)); };
        return far(84, 93) / far(75, 81);
    };
    struct Case {
        const char* name;
        MFloat drop;  // the whole lower lip moved down by this share of the mouth's width
    };
    const Case cases[] = {{"slightly open: the anchored lower-lip model", 0.0f},
                          {"wide open: the lower-lip model alone", 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GVS_HANDLE h = gvs_create_mouth(pool.handle(), blob.data());
        ASSERT_NE(h, nullptr);
        // The open mouth's mean shape, a little larger, in the crop frame.
        const Shape2D& mean = static_cast<gvs::MouthSearcher*>(h)->openReference.set->shapes[0];
        const MFloat width = mean.points[6].x - mean.points[0].x;
        std::array<MPOINT, kGvsGlobalPoints> points{};
        for (int k = 0; k < kGvsMouthPoints; ++k) {
            const MFloat drop = k >= 12 ? c.drop * width : 0.0f;
            points[gvs::kOpenOrder[k]] = {MInt32(std::lround(1.5f * mean.points[k].x)),
                                          MInt32(std::lround(1.5f * (mean.points[k].y + drop)))};
        }
        const double before = thickness(points.data());
        GVS_IMAGE image = photo.image();
        EXPECT_EQ(gvs_search_mouth(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0,
                                   1),
                  GVS_OK);
        gvs_release_mouth(&h, pool.handle());
        EXPECT_NEAR(thickness(points.data()) / before, 1.0, 0.15);
    }
}

TEST(GvsMouth, NoStateWindowFitsThePatchMeansOpen) {
    MemPool pool(kPoolBytes, true);
    auto blob = emptyModelFile();
    fillBins(blob, kGvsSectionMouthState, 30000);
    GVS_HANDLE h = gvs_create_mouth(pool.handle(), blob.data());
    auto* s = static_cast<gvs::MouthSearcher*>(h);
    YuyvPhoto photo(640, 480);
    GVS_IMAGE image = photo.image();
    gvs::Crop crop;
    gvs::ZoomedCrop zoomed;
    std::array<MPOINT, kGvsGlobalPoints> points{};
    ASSERT_EQ(gvs::prepareSearch(pool.handle(), h, &image, 200, 120, 160, points.data(), &crop, &zoomed), GVS_OK);
    // A mouth shape whose corners lie far apart: the window corner lands far outside the patch.
    for (int k = 0; k < kGvsMouthPoints; ++k) s->openCurrent.shape->points[k] = s->openReference.set->shapes[0].points[k];
    EXPECT_TRUE(gvs::mouthIsClosed(*s, pool.handle(), zoomed.image));
    for (int k = 0; k < kGvsMouthPoints; ++k) {
        ShapePoint& p = s->openCurrent.shape->points[k];
        p.y = k == 3 ? 2000.0f : p.y;  // the upper lip's middle far below: cy beyond the patch
    }
    EXPECT_FALSE(gvs::mouthIsClosed(*s, pool.handle(), zoomed.image));
    gvs_release_mouth(&h, pool.handle());
}

// ---- Model file ---------------------------------------------------------------------------------

TEST(GvsModelFile, EverySectionIsReadWhereItLies) {
    // Every 64-byte block holds its own offset / 64 in all of its bins.
    auto blob = emptyModelFile();
    for (std::size_t at = 0; at + 1 < blob.size(); at += 2) {
        const MUInt16 tag = MUInt16(at / 64);
        blob[at] = MUInt8(tag & 0xFF), blob[at + 1] = MUInt8(tag >> 8);
    }
    const auto tagAt = [](std::size_t offset) { return MInt16(offset / 64); };
    MemPool pool(kPoolBytes, true);
    MHandle mem = pool.handle();

    GVS_HANDLE g = gvs_create_global(mem, blob.data());
    for (int k : {0, 57, 94})
        for (int j : {0, 49}) EXPECT_EQ(static_cast<gvs::GlobalSearcher*>(g)->classifiers[k]->weaks[j]->lut[17], tagAt(k * 3200 + j * 64));
    gvs_release_global(&g, mem);

    for (auto [create, section] : {std::pair{&gvs_create_lefteye, kGvsSectionLeftEye}, std::pair{&gvs_create_righteye, kGvsSectionRightEye}}) {
        GVS_HANDLE e = create(mem, blob.data());
        auto* s = static_cast<gvs::EyeSearcher*>(e);
        // Pairs in level-major order: level 0 points 0..11 (n 0..11), level 1 point 1 (n 12),
        // level 2 point 9 (n 21).
        EXPECT_EQ(s->classifiers[0]->weaks[0]->lut[0], tagAt(section.offset));
        EXPECT_EQ(s->classifiers[12 + 1]->weaks[3]->lut[0], tagAt(section.offset + 12 * 3200 + 3 * 64));
        EXPECT_EQ(s->classifiers[24 + 9]->weaks[49]->lut[31], tagAt(section.offset + 21 * 3200 + 49 * 64));
        EXPECT_EQ(s->classifiers[12 + 0], nullptr);
        gvs_release_lefteye(&e, mem);
    }

    GVS_HANDLE m = gvs_create_mouth(mem, blob.data());
    auto* s = static_cast<gvs::MouthSearcher*>(m);
    EXPECT_EQ(s->closed[0]->weaks[0]->lut[0], tagAt(628480));
    EXPECT_EQ(s->closed[19]->weaks[49]->lut[0], tagAt(628480 + 19 * 3200 + 49 * 64));
    EXPECT_EQ(s->stateStages[0]->weaks[0]->lut[0], tagAt(614400));
    EXPECT_EQ(s->stateStages[5]->weaks[69]->lut[0], tagAt(614400 + 219 * 64));
    const std::size_t families[3] = {692480, 884480, 1076480};
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s->openStages[f][0][0]->weaks[0]->lut[0], tagAt(families[f]));
        EXPECT_EQ(s->openStages[f][59][1]->weaks[0]->lut[0], tagAt(families[f] + 59 * 3200 + 5 * 64));
        EXPECT_EQ(s->openStages[f][59][2]->weaks[29]->lut[0], tagAt(families[f] + 59 * 3200 + 49 * 64));
    }
    gvs_release_mouth(&m, mem);
}

TEST(GvsModelFile, TwoEyeListsReadTheCompiledInTablesInLevelMajorOrder) {
    // Picks: level 0 all 24 points, level 1 the odd ones, level 2 points 0, 3, ..., 21; the n-th
    // picked (level, point) pair reads descriptors, ranges and bins of table block n.
    MemPool pool(kPoolBytes, true);
    GVS_HANDLE h = gvs_create_eye(pool.handle());
    ASSERT_NE(h, nullptr);
    const auto* s = static_cast<gvs::EyeSearcher*>(h);
    int n = 0;
    for (int L = 0; L < kGvsLevels; ++L)
        for (int k = 0; k < kGvsEyePairPoints; ++k) {
            const bool picked = L == 0 || (L == 1 && k % 2 == 1) || (L == 2 && k % 3 == 0);
            EXPECT_EQ(s->settings.eyePairPicks[L * kGvsEyePairPoints + k], picked ? 1 : 0) << L << " " << k;
            const LutListRT* list = s->classifiers[L * kGvsEyePairPoints + k];
            ASSERT_EQ(list != nullptr, picked) << L << " " << k;
            if (!picked) continue;
            for (int j : {0, 31, 49}) {
                const MUInt8* d = gvs_pyr_hfeatures_Eye + (n * kGvsWeaksPerPoint + j) * 5;
                const HaarFeature* f = list->weaks[j]->feature;
                EXPECT_EQ((std::array{f->type, f->x, f->y, f->width, f->height}),
                          (std::array<MInt32, 5>{d[0], d[1], d[2], d[3], d[4]}))
                    << "pair " << n << " weak " << j;
                EXPECT_EQ(list->weaks[j]->lo, MInt32(65536.0f * gvs_lut_range_Eye[(n * kGvsWeaksPerPoint + j) * 2]));
                for (int b : {0, 13, 31}) {
                    const MUInt8* bin = gvs_wbins_Eye + n * 3200 + j * 64 + 2 * b;
                    EXPECT_EQ(list->weaks[j]->lut[b], MInt16(MUInt16(bin[0] | (bin[1] << 8))));
                }
            }
            ++n;
        }
    EXPECT_EQ(n, kGvsTwoEyePairs);
    gvs_release_eye(&h, pool.handle());
    EXPECT_EQ(h, nullptr);
}

TEST(GvsModelFile, CommittedFileLoadsIntoEverySearcher) {
    std::ifstream in(gvs_test_resources() + "/config.dat", std::ios::binary);
    ASSERT_TRUE(in) << "resources/config.dat";
    std::vector<MUInt8> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(blob.size(), kGvsModelFileMinBytes);
    MemPool pool(kPoolBytes, true);
    YuyvPhoto photo(640, 480);
    const ChainResult r = runChain(pool.handle(), blob.data(), photo.image(), {200, 120, 160, 170}, 0);
    EXPECT_EQ(r.code, 0) << r.failedAt;
}

// ---- Arguments and hostile input ----------------------------------------------------------------

TEST(GvsArguments, CodesAndPointsUnchanged) {
    MemPool pool(kPoolBytes, true);
    MHandle mem = pool.handle();
    auto blob = emptyModelFile();
    EXPECT_EQ(gvs_create_global(mem, nullptr), nullptr);
    EXPECT_EQ(gvs_create_lefteye(mem, nullptr), nullptr);
    EXPECT_EQ(gvs_create_righteye(mem, nullptr), nullptr);
    EXPECT_EQ(gvs_create_mouth(mem, nullptr), nullptr);
    GVS_HANDLE none = nullptr;
    gvs_release_global(&none, mem);
    gvs_release_lefteye(&none, mem);
    gvs_release_mouth(&none, mem);
    gvs_release_eye(&none, mem);
    EXPECT_EQ(none, nullptr);

    YuyvPhoto photo(320, 240);
    GVS_IMAGE good = photo.image();
    GVS_IMAGE gray = good;
    gray.format = 0x701;
    GVS_IMAGE noPixels = good;
    noPixels.data = nullptr;
    std::array<MPOINT, kGvsGlobalPoints> points;
    for (int k = 0; k < kGvsGlobalPoints; ++k) points[k] = {k, -k};
    const auto before = points;
    std::array<MPOINT, kGvsGlobalPoints> cloud{};

    GVS_HANDLE handles[4] = {gvs_create_global(mem, blob.data()), gvs_create_lefteye(mem, blob.data()),
                             gvs_create_righteye(mem, blob.data()), gvs_create_mouth(mem, blob.data())};
    const auto search = [&](int i, GVS_HANDLE h, const GVS_IMAGE* img, MPOINT* p, Face f) {
        switch (i) {
        case 0: return gvs_search_global(h, mem, img, f.x, f.y, f.w, f.h, p, nullptr, 0, cloud.data(), 1);
        case 1: return gvs_search_lefteye(h, mem, img, f.x, f.y, f.w, f.h, p, nullptr, 0, 1);
        case 2: return gvs_search_righteye(h, mem, img, f.x, f.y, f.w, f.h, p, nullptr, 0, 1);
        default: return gvs_search_mouth(h, mem, img, f.x, f.y, f.w, f.h, p, nullptr, 0, 1);
        }
    };
    const Face face{100, 60, 80, 90};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(search(i, nullptr, &good, points.data(), face), GVS_ERR_ARGUMENT);
        EXPECT_EQ(search(i, handles[i], &good, nullptr, face), GVS_ERR_ARGUMENT);
        EXPECT_EQ(search(i, handles[i], nullptr, points.data(), face), GVS_ERR_ARGUMENT);
        EXPECT_EQ(search(i, handles[i], &noPixels, points.data(), face), GVS_ERR_ARGUMENT);
        EXPECT_EQ(search(i, handles[i], &gray, points.data(), face), GVS_ERR_IMAGE);
        EXPECT_EQ(search(i, handles[i], &good, points.data(), {400, 10, 50, 50}), GVS_ERR_ARGUMENT);
        EXPECT_EQ(search(i, handles[i], &good, points.data(), {10, 10, 0, 50}), GVS_ERR_ARGUMENT);
        EXPECT_EQ(points, before);
    }
    gvs_release_global(&handles[0], mem);
    gvs_release_lefteye(&handles[1], mem);
    gvs_release_righteye(&handles[2], mem);
    gvs_release_mouth(&handles[3], mem);
    for (GVS_HANDLE h : handles) EXPECT_EQ(h, nullptr);

    // A pool too small for a searcher: create gives null and leaves nothing behind.
    MemPool small(64 << 10, true);
    EXPECT_EQ(gvs_create_mouth(small.handle(), blob.data()), nullptr);
    EXPECT_EQ(gvs_create_global(small.handle(), blob.data()), nullptr);
    void* whole = MMemAlloc(small.handle(), (64 << 10) - 64);
    EXPECT_NE(whole, nullptr);
    MMemFree(small.handle(), whole);
}

TEST_F(GvsChain, HostileCloudAnswersCountAsNone) {
    // The global search takes the detector road for an answer it cannot place in the crop.
    const Face face{200, 120, 160, 170};
    const auto global = [&](MInt32 flag, std::array<MPOINT, kGvsGlobalPoints> cloud) {
        std::array<MPOINT, kGvsGlobalPoints> points{};
        GVS_HANDLE h = gvs_create_global(pool.handle(), blob.data());
        GVS_IMAGE image = photo.image();
        EXPECT_EQ(gvs_search_global(h, pool.handle(), &image, face.x, face.y, face.w, face.h, points.data(), nullptr, 0,
                                    cloud.data(), flag),
                  GVS_OK);
        gvs_release_global(&h, pool.handle());
        return points;
    };
    const auto without = global(0, {});
    std::array<MPOINT, kGvsGlobalPoints> hostile[3];
    hostile[0].fill({INT_MAX, INT_MIN});
    hostile[1] = cloudFor(face, 1, 0);  // shifted, so that it is taken whole
    hostile[1][40] = {INT_MIN, 5};
    hostile[2] = cloudFor(face, 1, 0);
    hostile[2][7] = {face.x + 5000, face.y};  // far beyond one crop side
    for (const auto& cloud : hostile) EXPECT_EQ(global(1, cloud), without);
    // A sound answer is searched: the same bins move its points.
    EXPECT_NE(global(1, cloudFor(face, 1, 0)), without);

    // The rest of the chain runs on whatever the global search left, on either flag.
    const ChainResult r = runChain(pool.handle(), blob.data(), photo.image(), face, 1, hostile[0].data());
    EXPECT_EQ(r.code, 0);
}

TEST_F(GvsChain, AnyFaceRunsOnEitherRoad) {
    YuyvPhoto small(120, 90);
    const struct {
        YuyvPhoto* photo;
        Face face;
    } cases[] = {
        {&photo, {0, 0, 100, 110}},      // top-left corner
        {&photo, {560, 400, 80, 80}},    // bottom-right corner, one past the edges
        {&photo, {300, 200, 20, 20}},    // twenty pixels
        {&photo, {0, 0, 640, 480}},      // the whole photo
        {&small, {-30, -20, 200, 200}},  // larger than the photo
        {&photo, {639, 479, 1, 1}},      // one pixel
    };
    for (const auto& c : cases) {
        for (MInt32 flag : {0, 1}) {
            const auto cloud = cloudFor(c.face, 1, 1);
            const ChainResult r = runChain(pool.handle(), blob.data(), c.photo->image(), c.face, flag, cloud.data());
            EXPECT_TRUE(r.code == 0 || r.code == GVS_ERR_ARGUMENT) << c.face.x << " " << r.code;
        }
    }
}

TEST(GvsPool, GarbageFilledPoolGivesTheZeroedPoolsPoints) {
    YuyvPhoto photo(640, 480);
    auto blob = emptyModelFile();
    for (const GvsModelSection& s : kGvsSectionsInFileOrder) fillBins(blob, s, 3);
    fillBins(blob, kGvsSectionMouthState, -30000);
    const Face face{200, 120, 160, 170};
    const auto cloud = cloudFor(face, 3, 2);
    MemPool zeroed(kPoolBytes, true);
    MemPool garbage(kPoolBytes, false);
    void* all = MMemAlloc(garbage.handle(), kPoolBytes - 64);
    ASSERT_NE(all, nullptr);
    std::memset(all, 0xA5, kPoolBytes - 64);
    MMemFree(garbage.handle(), all);
    const ChainResult a = runChain(zeroed.handle(), blob.data(), photo.image(), face, 1, cloud.data());
    const ChainResult b = runChain(garbage.handle(), blob.data(), photo.image(), face, 1, cloud.data());
    ASSERT_EQ(a.code, 0);
    ASSERT_EQ(b.code, 0);
    EXPECT_EQ(a.points, b.points);
}

}  // namespace

namespace {

TEST(GvsPool, ChainFitsInEightMegabytes) {
    // One face of a 12-megapixel photo on the cloud road (the road that makes every working image).
    gvs_test::YuyvPhoto photo(4000, 3000);
    auto blob = gvs_test::emptyModelFile();
    const gvs_test::Face face{1500, 1000, 1000, 1100};
    const auto cloud = cloudFor(face, 3, 2);
    MemPool pool(8 << 20, true);
    const gvs_test::ChainResult r = gvs_test::runChain(pool.handle(), blob.data(), photo.image(), face, 1, cloud.data());
    EXPECT_EQ(r.code, 0) << r.failedAt;
}

}  // namespace
