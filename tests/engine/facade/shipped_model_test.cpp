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
#include "facade_fixtures.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace {

using namespace facade_test;
using lumelle::test::LabelledFace;

class ShippedModelTest : public FacadeDirTest {
protected:
    FacadeWiring wiring() {
        FacadeWiring w;
        w.model = &model_;
        w.pointService = [] { return std::optional<CloudPointService>(); };
        return w;
    }
    ShapeModelStore model_{std::filesystem::path(LUMELLE_SOURCE_RESOURCES) / "config.dat"};
};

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
    // Measured: 6 of the 7 portraits since the searches get the face in the template's framing
    // (5 before: the Mona Lisa's points shrank to half the face). On Charles Barkla the feature
    // detector's two eye centres land on one eye and the search closes onto it.
    EXPECT_EQ(portraits, 7);
    EXPECT_GE(onTheFace, 5);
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
            close += shares.mean < kOnTheFace;
        }
    }
    // The goal is a tenth of the inter-ocular distance on every turn; measured: within a third
    // on 17 of 28 (and a tenth on 3).
    EXPECT_GE(2 * close, turns);
}

}  // namespace
