// The committed tables and model file on a labelled portrait: searches started from the labels
// moved by 0.06 of the eye distance must end as close to them as they were recorded to.
#include "gvs_fixtures.h"
#include "engine/image_data.h"
#include "shape/gvs.h"
#include "shape/gvs_searchers.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using Points = std::array<MPOINT, kGvsGlobalPoints>;

// Grace Hopper's portrait, its labels, and the labels each moved 0.06 of the eye distance in a
// seeded random direction.
class GvsPortrait : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string labels = lumelle::test::facesDir() + "/points95.txt";
        if (!std::ifstream(labels)) GTEST_SKIP() << "no labels yet: " << labels;
        const auto faces = lumelle::test::readPoints95(labels);
        ASSERT_FALSE(faces.empty());
        const auto face =
            std::find_if(faces.begin(), faces.end(), [](const auto& f) { return f.file == "grace_hopper.jpg"; });
        ASSERT_NE(face, faces.end());
        for (int k = 0; k < kGvsGlobalPoints; ++k) truth[k] = {face->points[k].x, face->points[k].y};

        ASSERT_TRUE(photo.loadImageURL(lumelle::test::facesDir() + "/grace_hopper.jpg", nullptr));
        image = {0x501, const_cast<MUInt8*>(photo.yuyvData()), MInt32(photo.width()), MInt32(photo.height()),
                 2 * MInt32(photo.width())};

        const auto centre = [&](int first) {
            double x = 0, y = 0;
            for (int k = first; k < first + 12; ++k) x += truth[k][0] / 12, y += truth[k][1] / 12;
            return std::pair{x, y};
        };
        const auto [lx, ly] = centre(39);
        const auto [rx, ry] = centre(51);
        eye = std::hypot(lx - rx, ly - ry);
        std::mt19937 rng(95);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI);
        for (int k = 0; k < kGvsGlobalPoints; ++k) {
            const double t = angle(rng);
            moved[k] = {MInt32(std::lround(truth[k][0] + 0.06 * eye * std::cos(t))),
                        MInt32(std::lround(truth[k][1] + 0.06 * eye * std::sin(t)))};
        }
    }

    // Mean distance of points first..first + count − 1 from the labels, a share of the eye distance.
    double meanError(const Points& p, int first = 0, int count = kGvsGlobalPoints) const {
        double sum = 0;
        for (int k = first; k < first + count; ++k) sum += std::hypot(p[k].x - truth[k][0], p[k].y - truth[k][1]) / eye;
        return sum / count;
    }

    static constexpr gvs_test::Face kBox{205 - 90, 169 - 90, 181, 181};  // checkset.txt: grace_hopper.jpg 205 169 181
    ImageData photo;
    GVS_IMAGE image{};
    std::array<std::array<double, 2>, kGvsGlobalPoints> truth{};
    double eye = 0;
    Points moved{};
};

TEST_F(GvsPortrait, MovedLabelsEndNearTheLabels) {
    std::ifstream in(lumelle::test::testDataDir() + "/../../resources/config.dat", std::ios::binary);
    std::vector<MUInt8> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(blob.size(), kGvsModelFileMinBytes);
    MemPool pool(50u << 20, true);
    const gvs_test::ChainResult r = gvs_test::runChain(pool.handle(), blob.data(), image, kBox, 1, moved.data());
    ASSERT_EQ(r.code, 0) << r.failedAt;
    const double before = meanError(moved), after = meanError(r.points);
    std::printf("grace_hopper: moved labels %.4f, after the chain %.4f of the eye distance\n", before, after);
    EXPECT_GT(before, 0.05);
    EXPECT_LT(after, 0.035);  // 0.0277 with the committed tables (tools/README.md, shape/)
}

TEST_F(GvsPortrait, TwoEyeSearcherBringsMovedEyesNearTheLabels) {
    // The searcher works in the crop frame the global search leaves the points in.
    gvs::Crop crop;
    ASSERT_TRUE(gvs::cropOf(image, kBox.x, kBox.y, kBox.w, &crop));
    Points points = moved;
    for (MPOINT& p : points)
        p = {MInt32(gvs::toCrop(p.x, crop.x0, crop.width)), MInt32(gvs::toCrop(p.y, crop.y0, crop.width))};
    MemPool pool(16u << 20, true);
    // Searched with the classifiers, or with no point picked: the shape model alone.
    const auto search = [&](bool classifiers) {
        GVS_HANDLE h = gvs_create_eye(pool.handle());
        EXPECT_NE(h, nullptr);
        GVS_SEARCHPARAM settings = static_cast<gvs::EyeSearcher*>(h)->settings;
        if (!classifiers) std::fill(std::begin(settings.eyePairPicks), std::end(settings.eyePairPicks), MUInt8{0});
        Points p = points;
        EXPECT_EQ(gvs_search_eye(h, pool.handle(), &image, kBox.x, kBox.y, kBox.w, kBox.h, p.data(), &settings, 0, 1),
                  GVS_OK);
        gvs_release_eye(&h, pool.handle());
        for (int k = 0; k < kGvsGlobalPoints; ++k) {
            if (k >= 39 && k < 63) continue;
            EXPECT_EQ(p[k].x, points[k].x) << k;  // only the eyes' points move
            EXPECT_EQ(p[k].y, points[k].y) << k;
        }
        Points found = moved;
        for (int k = 39; k < 63; ++k)
            found[k] = {gvs::fromCrop(p[k].x, crop.x0, crop.width), gvs::fromCrop(p[k].y, crop.y0, crop.width)};
        return meanError(found, 39, 24);
    };
    const double before = meanError(moved, 39, 24), after = search(true), modelOnly = search(false);
    std::printf("grace_hopper: eyes moved %.4f, after the two-eye search %.4f, shape model alone %.4f of the eye "
                "distance\n",
                before, after, modelOnly);
    EXPECT_GT(before, 0.05);
    // The shape model alone takes much of the random moves away (0.027); the classifiers must
    // do clearly better.
    EXPECT_LT(after, 0.022);  // 0.011 with the committed tables (tools/README.md, shape/)
    EXPECT_LT(after, 0.8 * modelOnly);
}

}  // namespace
