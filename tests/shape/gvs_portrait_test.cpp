// The committed tables and model file on a labelled portrait: the chain started from the labels
// moved by 0.06 of the eye distance must end as close to them as it was recorded to.
#include "gvs_fixtures.h"
#include "engine/image_data.h"
#include "shape/gvs.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace {

TEST(GvsPortrait, MovedLabelsEndNearTheLabels) {
    const std::string labels = lumelle::test::facesDir() + "/points95.txt";
    if (!std::ifstream(labels)) GTEST_SKIP() << "no labels yet: " << labels;
    const auto faces = lumelle::test::readPoints95(labels);
    ASSERT_FALSE(faces.empty());
    const auto face = std::find_if(faces.begin(), faces.end(), [](const auto& f) { return f.file == "grace_hopper.jpg"; });
    ASSERT_NE(face, faces.end());

    ImageData photo;
    ASSERT_TRUE(photo.loadImageURL(lumelle::test::facesDir() + "/grace_hopper.jpg", nullptr));
    GVS_IMAGE image{0x501, const_cast<MUInt8*>(photo.yuyvData()), MInt32(photo.width()), MInt32(photo.height()),
                    2 * MInt32(photo.width())};
    std::ifstream in(lumelle::test::testDataDir() + "/../../resources/config.dat", std::ios::binary);
    std::vector<MUInt8> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(blob.size(), kGvsModelFileMinBytes);

    const auto centre = [&](int first) {
        double x = 0, y = 0;
        for (int k = first; k < first + 12; ++k) x += face->points[k].x / 12, y += face->points[k].y / 12;
        return std::pair{x, y};
    };
    const auto [lx, ly] = centre(39);
    const auto [rx, ry] = centre(51);
    const double eye = std::hypot(lx - rx, ly - ry);
    std::mt19937 rng(95);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::array<MPOINT, kGvsGlobalPoints> moved{};
    for (int k = 0; k < kGvsGlobalPoints; ++k) {
        const double t = angle(rng);
        moved[k] = {MInt32(std::lround(face->points[k].x + 0.06 * eye * std::cos(t))),
                    MInt32(std::lround(face->points[k].y + 0.06 * eye * std::sin(t)))};
    }
    const auto meanError = [&](const std::array<MPOINT, kGvsGlobalPoints>& p) {
        double sum = 0;
        for (int k = 0; k < kGvsGlobalPoints; ++k)
            sum += std::hypot(p[k].x - face->points[k].x, p[k].y - face->points[k].y) / eye;
        return sum / kGvsGlobalPoints;
    };
    MemPool pool(50u << 20, true);
    // checkset.txt: grace_hopper.jpg 205 169 181
    const gvs_test::ChainResult r =
        gvs_test::runChain(pool.handle(), blob.data(), image, {205 - 90, 169 - 90, 181, 181}, 1, moved.data());
    ASSERT_EQ(r.code, 0) << r.failedAt;
    const double before = meanError(moved), after = meanError(r.points);
    std::printf("grace_hopper: moved labels %.4f, after the chain %.4f of the eye distance\n", before, after);
    EXPECT_GT(before, 0.05);
    EXPECT_LT(after, 0.035);  // 0.0262 with the committed tables (tools/README.md, shape/)
}

}  // namespace
