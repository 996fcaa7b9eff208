// Loads through the facade with the shape searches and the shape model Lumelle ships: points on
// the labelled faces of the check set and of the unseen group photos, and points on portraits
// turned by quarter turns and by 30 degrees carried back to where the upright load puts them.
// Prints one figure a face and turn. Overlays of the points: tools/facade (lumelle_facade_points).
//
// The labelled points of a face cover only 35 to 47 % of the detector's box (forehead, hair and
// background lie inside it), so real points are held to the labels' box instead.
#include "engine/facade/lumelle_lib.h"

#include "engine/facade/load_steps.h"
#include "face_point_checks.h"
#include "landmarks/point_provider.h"
#include "facade_fixtures.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>

namespace {

using namespace facade_test;
using lumelle::test::LabelledFace;

// The shipped searches, with the shipped face-mesh model (`wiring()`) or without it (`wiring(false)`).
using ShippedModelTest = ShippedFacadeTest;

// Mean distance of the 95 points to the labels, as a share of the labelled inter-ocular distance.
double labelShare(const std::array<MPOINT, 95>& points, const LabelledFace& label) {
    double sum = 0;
    for (std::size_t k = 0; k < 95; ++k) sum += std::hypot(points[k].x - label.points[k].x, points[k].y - label.points[k].y);
    return sum / 95 / labelledEyeDistance(label);
}

MRECT labelBox(const LabelledFace& label) {
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (const auto& p : label.points) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    return {MInt32(l), MInt32(t), MInt32(std::ceil(r)), MInt32(std::ceil(b))};
}

// The detected face whose detector box holds the centre of the labelled points; -1 for none.
MInt32 faceOfLabel(const LumelleLib& lib, const LabelledFace& label) {
    double cx = 0, cy = 0;
    for (const auto& p : label.points) cx += p.x / 95, cy += p.y / 95;
    for (MInt32 i = 0; i < lib.faceCount(); ++i) {
        const MRECT r = *lib.faceEngine()->faceRect(i);
        if (cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom) return i;
    }
    return -1;
}

// A face's points are on it when they lie within a third of the inter-ocular distance of the
// labels on average and their box covers at least half of the labels' box.
constexpr double kOnTheFace = 1.0 / 3;

TEST_F(ShippedModelTest, LabelledFacesGetTheirPointsNearTheLabels) {
    std::string error;
    const auto labels = lumelle::test::loadPortraitLabels(&error);
    ASSERT_FALSE(labels.empty()) << error;
    std::map<std::string, std::vector<const LabelledFace*>> byFile;
    for (const auto& label : labels) byFile[label.file].push_back(&label);

    LumelleLib lib(wiring());
    int portraits = 0, onTheFace = 0;
    for (const auto& [file, faces] : byFile) {
        SCOPED_TRACE(file);
        const bool unseen = file.rfind("unseen/", 0) == 0;
        if (lib.setImageWithURL(facesDir() + "/" + file, false) != 0) {
            EXPECT_TRUE(unseen) << "no face found";
            std::printf("labelled points: %s: no face found\n", file.c_str());
            continue;
        }
        expectPointsInsideThePhoto(lib);
        for (const LabelledFace* label : faces) {
            const MInt32 i = faceOfLabel(lib, *label);
            if (i < 0) {
                // The detector misses some faces of the group photos; every check-set face is found.
                EXPECT_TRUE(unseen) << "face " << label->face << " not found";
                std::printf("labelled points: %s face %d: not detected\n", file.c_str(), label->face);
                continue;
            }
            const auto& points = lib.faceOutline()[std::size_t(i)];
            const double share = labelShare(points.allPoints(), *label);
            const double covered = coveredShare(pointBox(points), labelBox(*label));
            std::printf("labelled points: %s face %d: mean distance %.3f of the inter-ocular distance, "
                        "labels' box covered %.2f\n",
                        file.c_str(), label->face, share, covered);
            if (unseen) continue;
            ++portraits;
            onTheFace += share < kOnTheFace && covered >= 0.5;
        }
    }
    // Measured with the face-mesh provider: every portrait within 0.025 to 0.051 of the
    // inter-ocular distance (without it, 6 of 7 within a third).
    EXPECT_EQ(portraits, 7);
    EXPECT_EQ(onTheFace, 7);
    EXPECT_EQ(model_.reads(), 1);
}

TEST_F(ShippedModelTest, TurnedPortraitsGetTheirPointsWhereTheUprightOnesAre) {
    std::string error;
    const auto labels = lumelle::test::loadPortraitLabels(&error);
    ASSERT_FALSE(labels.empty()) << error;
    const char* names[] = {"grace_hopper.jpg", "charles_barkla.jpg", "dmitri_mendeleev.jpg", "henry_moseley.jpg",
                           "marie_curie.jpg",  "astronaut.jpg",      "mona_lisa.jpg"};
    int turns = 0, close = 0;
    for (const char* name : names) {
        LumelleLib upright(wiring());
        ASSERT_EQ(upright.setImageWithURL(facesDir() + "/" + name, false), 0) << name;
        ASSERT_EQ(upright.faceCount(), 1) << name;
        const auto reference = upright.faceOutline()[0].allPoints();
        const auto label = lumelle::test::findFace(labels, name);
        ASSERT_TRUE(label) << name;
        const double iod = labelledEyeDistance(*label);
        const RgbaImage photo = decodePhoto(facesDir() + "/" + name);
        for (const MInt32 turn : {90, 270, 30, -30}) {
            SCOPED_TRACE(std::string(name) + " turned " + std::to_string(turn));
            const TurnedLoad turned = loadTurned(photo, turn, dir_, wiring());
            if (!turned.lib) continue;
            const LumelleLib& lib = *turned.lib;
            expectPointsInsideThePhoto(lib);
            const auto& points = lib.faceOutline()[0].allPoints();
            const TurnedPointShares shares =
                turnedPointShares(reference, points, turn, photo.width, photo.height, turned.width, turned.height, iod);
            std::array<MPOINT, 95> back{};
            for (std::size_t k = 0; k < 95; ++k) {
                const tagDPOINT q = backThroughTurn(points[k], turn, photo.width, photo.height, turned.width, turned.height);
                back[k] = {MInt32(std::lround(q.x)), MInt32(std::lround(q.y))};
            }
            std::printf("turned points: %s turn %d roll %d: from the upright points %.3f (centre %.3f), "
                        "from the labels %.3f (upright %.3f) of the inter-ocular distance\n",
                        name, turn, *lib.faceEngine()->faceRollDir(0), shares.mean, shares.centre,
                        labelShare(back, *label), labelShare(reference, *label));
            // A wrong turn, centre or map-back puts the points a face or more away.
            EXPECT_LT(shares.centre, 1.0);
            ++turns;
            close += shares.mean < 0.1;
        }
    }
    // Measured with the face-mesh provider: every turn within 0.018 to 0.051 of the upright
    // points (without it, 17 of 28 within a third).
    EXPECT_EQ(close, turns);
}

// Where points fall against the labels, as shares of the labelled inter-ocular distance: the
// mean over the 95 points and the worst of the eye and mouth corners.
struct LabelFit {
    double mean = 0;
    double corners = 0;
};

template <typename Point>
LabelFit fitToLabel(const std::array<Point, 95>& points, const LabelledFace& label) {
    const double iod = labelledEyeDistance(label);
    LabelFit fit;
    for (std::size_t k = 0; k < 95; ++k) {
        const double d = std::hypot(points[k].x - label.points[k].x, points[k].y - label.points[k].y) / iod;
        fit.mean += d / 95;
        if (k == 39 || k == 45 || k == 51 || k == 57 || k == 75 || k == 81) fit.corners = std::max(fit.corners, d);
    }
    return fit;
}

// The upright photo's points of points found on the photo turned by `turn`.
template <typename Point>
std::array<tagDPOINT, 95> backFromTurn(const std::array<Point, 95>& points, MInt32 turn, const RgbaImage& photo,
                                       MInt32 turnedW, MInt32 turnedH) {
    std::array<tagDPOINT, 95> back{};
    for (std::size_t k = 0; k < 95; ++k) {
        if (turn == 0) {
            back[k] = {double(points[k].x), double(points[k].y)};
            continue;
        }
        // Sub-pixel points go through the same map as whole ones: it is affine.
        const MPOINT whole{MInt32(std::floor(points[k].x)), MInt32(std::floor(points[k].y))};
        const tagDPOINT a = backThroughTurn(whole, turn, photo.width, photo.height, turnedW, turnedH);
        const tagDPOINT bx = backThroughTurn({whole.x + 1, whole.y}, turn, photo.width, photo.height, turnedW, turnedH);
        const tagDPOINT by = backThroughTurn({whole.x, whole.y + 1}, turn, photo.width, photo.height, turnedW, turnedH);
        const double fx = double(points[k].x) - whole.x, fy = double(points[k].y) - whole.y;
        back[k] = {a.x + fx * (bx.x - a.x) + fy * (by.x - a.x), a.y + fx * (bx.y - a.y) + fy * (by.y - a.y)};
    }
    return back;
}

// The face-mesh provider, alone from the detector's box and as the load road's start, on every
// check-set portrait upright and turned.
TEST_F(ShippedModelTest, ProviderPointsLandOnTheFeaturesOfEveryPortraitAndTurn) {
    ASSERT_TRUE(provider().ready()) << provider().failure();
    std::string error;
    const auto labels = lumelle::test::loadPortraitLabels(&error);
    ASSERT_FALSE(labels.empty()) << error;
    const char* names[] = {"grace_hopper.jpg", "charles_barkla.jpg", "dmitri_mendeleev.jpg", "henry_moseley.jpg",
                           "marie_curie.jpg",  "astronaut.jpg",      "mona_lisa.jpg"};
    double roadSum = 0, aloneSum = 0, uprightAlone = 0;
    int runs = 0, upright = 0;
    for (const char* name : names) {
        const auto label = lumelle::test::findFace(labels, name);
        ASSERT_TRUE(label) << name;
        const RgbaImage photo = decodePhoto(facesDir() + "/" + name);
        for (const MInt32 turn : {0, 10, -10, 90, 270, 30, -30}) {
            SCOPED_TRACE(std::string(name) + " turned " + std::to_string(turn));
            const TurnedLoad load = loadTurned(photo, turn, dir_, wiring());
            if (!load.lib) continue;
            const LumelleLib& lib = *load.lib;
            const LabelFit road =
                fitToLabel(backFromTurn(lib.faceOutline()[0].allPoints(), turn, photo, load.width, load.height), *label);

            const RgbaImage turned = decodePhoto((dir_ / ("turned" + std::to_string(turn) + ".jpg")).string());
            const MRECT box = *lib.faceEngine()->faceRect(0);
            landmarks::FaceHint hint;
            hint.cx = 0.5f * float(box.left + box.right), hint.cy = 0.5f * float(box.top + box.bottom);
            hint.side = float(box.right - box.left);
            hint.roll = float(*lib.faceEngine()->faceRollDir(0)) * float(M_PI / 180);
            const auto alone = provider().locate({turned.pixels.data(), turned.width, turned.height, turned.pitch(), 4}, hint);
            ASSERT_TRUE(alone) << "the provider found no face in the detector's box";
            const LabelFit mesh = fitToLabel(backFromTurn(alone->points, turn, photo, load.width, load.height), *label);

            std::printf("provider points: %-20s turn %4d: load road mean %.3f corners %.3f; provider alone mean %.3f "
                        "corners %.3f (%d passes)\n",
                        name, turn, road.mean, road.corners, mesh.mean, mesh.corners, alone->passes);
            EXPECT_LE(road.mean, 0.07);
            EXPECT_LE(mesh.mean, 0.07);
            // The eye and mouth corners: within 7 % on most loads; the mouth search pulls the mouth
            // corners of a few off (Mendeleev's, hidden in his beard, up to 14 %).
            EXPECT_LE(road.corners, 0.15);
            roadSum += road.mean, aloneSum += mesh.mean, ++runs;
            if (turn == 0) {
                EXPECT_LE(mesh.mean, 0.06);
                uprightAlone += mesh.mean, ++upright;
            }
        }
    }
    ASSERT_GT(runs, 0);
    std::printf("provider points: over %d loads: load road mean %.3f, provider alone mean %.3f; upright, provider "
                "alone %.3f\n",
                runs, roadSum / runs, aloneSum / runs, uprightAlone / upright);
    EXPECT_LE(roadSum / runs, 0.05);
    EXPECT_LE(uprightAlone / upright, 0.04);
}

// Photos without a face: the provider answers nothing wherever the box is put.
TEST_F(ShippedModelTest, ProviderFindsNoFaceInPhotosWithoutOne) {
    ASSERT_TRUE(provider().ready()) << provider().failure();
    for (const char* name : {"none_brick.jpg", "none_chelsea.jpg", "none_coffee.jpg", "none_grass.jpg", "none_gravel.jpg",
                             "none_hubble_deep_field.jpg", "none_rocket.jpg"}) {
        const RgbaImage photo = decodePhoto(facesDir() + "/" + name);
        ASSERT_FALSE(photo.empty()) << name;
        const float side = 0.4f * float(std::min(photo.width, photo.height));
        for (const auto& [fx, fy] : {std::pair{0.5f, 0.5f}, {0.3f, 0.3f}, {0.7f, 0.6f}}) {
            landmarks::FaceHint hint;
            hint.cx = fx * float(photo.width), hint.cy = fy * float(photo.height), hint.side = side;
            const auto answer = provider().locate({photo.pixels.data(), photo.width, photo.height, photo.pitch(), 4}, hint);
            EXPECT_FALSE(answer) << name << " at " << fx << ", " << fy << ": face probability "
                                 << (answer ? answer->faceProbability : 0.0f);
        }
    }
}

// Each pixel of `photo` as a factor × factor block.
RgbaImage enlarged(const RgbaImage& photo, int factor) {
    RgbaImage big(photo.width * factor, photo.height * factor);
    for (MInt32 y = 0; y < big.height; ++y)
        for (MInt32 x = 0; x < big.width; ++x) std::memcpy(big.pixel(x, y), photo.pixel(x / factor, y / factor), 4);
    return big;
}

// A face of 1,600 pixels gets the points of its 800-pixel copy, scaled: large faces are
// averaged down before the model sees them, not sampled sparsely.
TEST_F(ShippedModelTest, ProviderGivesALargeFaceThePointsOfItsSmallerCopy) {
    ASSERT_TRUE(provider().ready()) << provider().failure();
    const RgbaImage photo = decodePhoto(facesDir() + "/grace_hopper.jpg");  // face box about 220 pixels
    const RgbaImage medium = enlarged(photo, 4), large = enlarged(photo, 8);
    std::array<landmarks::PointF, 95> points[2];
    int n = 0;
    for (const auto& [image, factor] : {std::pair{&medium, 4.0f}, {&large, 8.0f}}) {
        landmarks::FaceHint hint;
        // The detector's box, scaled; pixel centres of the copy sit at factor·x + (factor − 1)/2.
        hint.cx = 201 * factor + (factor - 1) / 2, hint.cy = 164 * factor + (factor - 1) / 2, hint.side = 220 * factor;
        const auto answer = provider().locate({image->pixels.data(), image->width, image->height, image->pitch(), 4}, hint);
        ASSERT_TRUE(answer) << factor;
        for (std::size_t k = 0; k < 95; ++k)
            points[n][k] = {(answer->points[k].x - (factor - 1) / 2) / factor, (answer->points[k].y - (factor - 1) / 2) / factor};
        ++n;
    }
    double left = 0, right = 0, worst = 0, mean = 0;
    for (int k = 39; k < 51; ++k) left += points[0][std::size_t(k)].x / 12, right += points[0][std::size_t(k + 12)].x / 12;
    const double iod = right - left;
    for (std::size_t k = 0; k < 95; ++k) {
        const double d = std::hypot(points[0][k].x - points[1][k].x, points[0][k].y - points[1][k].y);
        worst = std::max(worst, d), mean += d / 95;
    }
    std::printf("provider points: face of 1760 pixels against its 880-pixel copy: mean %.4f, worst point %.4f of "
                "the inter-ocular distance\n", mean / iod, worst / iod);
    EXPECT_LT(mean / iod, 0.01);
    EXPECT_LT(worst / iod, 0.02);
}

}  // namespace
