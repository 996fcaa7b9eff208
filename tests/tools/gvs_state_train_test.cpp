// The mouth-state trainer on two portraits, checked through the mouth searcher's own state test:
// with the trained cascade in place of the shipped one, the closed mouth must read closed and the
// open one open, and the stages must keep their thresholds.
#include "gvs_train.h"

#include "engine/image_data.h"
#include "platform/pool_ptr.h"
#include "shape/gvs.h"
#include "shape/gvs_internal.h"
#include "shape/gvs_searchers.h"
#include "shape/tables/gvs_tables.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// A labelled portrait with its check-set box ("FILE CX CY SIZE" in checkset.txt).
gvs_train::TrainingFace portrait(const std::vector<lumelle::test::LabelledFace>& labelled, const std::string& file) {
    gvs_train::TrainingFace face{};
    face.photo = lumelle::test::facesDir() + "/" + file;
    for (const auto& f : labelled)
        if (f.file == file)
            for (int k = 0; k < 95; ++k) face.labels[k] = {float(f.points[k].x), float(f.points[k].y)};
    if (const auto box = lumelle::test::checkSetBox(file)) face.boxX = box->x, face.boxY = box->y, face.boxW = face.boxH = box->size;
    return face;
}

// The searcher's state test on a face's labels, with the trained stages in place of the shipped ones.
bool readsClosed(const gvs_train::TrainingFace& face, const gvs_train::TrainedCascade& trained) {
    ImageData photo;
    EXPECT_TRUE(photo.loadImageURL(face.photo, nullptr));
    GVS_IMAGE image{kGvsFormatYUYV, const_cast<MUInt8*>(photo.yuyvData()), MInt32(photo.width()),
                    MInt32(photo.height()), 2 * MInt32(photo.width())};
    MemPool pool(32u << 20, true);
    const std::vector<MUInt8> blob(kGvsModelFileMinBytes, 0);
    gvs::MouthSearcher* s = gvs::makeMouthSearcher(pool.handle(), blob.data());
    EXPECT_NE(s, nullptr);
    gvs::ListBlock lists;
    const std::vector<MInt32> counts(gvs_cascade_num_Mouth_State, gvs_cascade_num_Mouth_State + 6);
    std::vector<MUInt8> bins(trained.weaks.bins.size() * 2);
    std::memcpy(bins.data(), trained.weaks.bins.data(), bins.size());  // little-endian, as in the model file
    EXPECT_TRUE(gvs::makeLists(pool.handle(), counts, 24, 16, {trained.weaks.descriptors.data(), trained.weaks.ranges.data()},
                               bins.data(), &lists, s->stateStages));
    MPOINT points[95];
    gvs::Crop crop;
    gvs::ZoomedCrop zoomed;
    EXPECT_EQ(gvs::prepareSearch(pool.handle(), s, &image, face.boxX, face.boxY, face.boxW, points, &crop, &zoomed), 0);
    for (int k = 0; k < kGvsMouthPoints; ++k) {
        const auto p = face.labels[gvs::kOpenOrder[k]];
        s->openCurrent.shape->points[k] = {MFloat(gvs::toCrop(MInt32(p.x), crop.x0, crop.width)),
                                           MFloat(gvs::toCrop(MInt32(p.y), crop.y0, crop.width))};
    }
    const bool closed = gvs::mouthIsClosed(*s, pool.handle(), zoomed.image);
    zoomed = {};
    lists = {};
    gvs::poolDelete(pool.handle(), s);
    return closed;
}

TEST(GvsStateTrain, ClosedMouthPassesOpenMouthDoesNot) {
    const std::string labels = lumelle::test::facesDir() + "/points95.txt";
    if (!std::ifstream(labels)) GTEST_SKIP() << "no labels: " << labels;
    const auto labelled = lumelle::test::readPoints95(labels);
    const auto hopper = portrait(labelled, "grace_hopper.jpg"), astronaut = portrait(labelled, "astronaut.jpg");
    ASSERT_GT(hopper.boxW, 0);
    ASSERT_GT(astronaut.boxW, 0);
    std::vector<gvs_train::Point> mean;  // the open-mouth model's mean, open order
    for (int k = 0; k < kGvsMouthPoints; ++k) mean.push_back({gMeanShapeXY_Mouth[2 * k], gMeanShapeXY_Mouth[2 * k + 1]});
    gvs_train::TrainOptions options;
    options.perturbations = 3;
    options.candidates = 60;
    options.threads = 1;
    gvs_train::TrainedCascade trained;
    ASSERT_TRUE(gvs_train::trainMouthState({hopper, astronaut}, mean, options, &trained));
    ASSERT_EQ(trained.weaks.bins.size(), std::size_t(kGvsStateWeaks * 32));
    ASSERT_EQ(trained.thresholds.size(), 6u);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(trained.thresholds[s], gvs_train::kMouthStateThresholds[s]) << s;
    for (std::size_t j = 0; j < trained.weaks.descriptors.size(); j += 5) {
        EXPECT_GE(trained.weaks.descriptors[j], 1) << j / 5;  // types 1..4 only
        EXPECT_LE(trained.weaks.descriptors[j], 4) << j / 5;
    }
    EXPECT_TRUE(readsClosed(hopper, trained));
    EXPECT_FALSE(readsClosed(astronaut, trained));
}

}  // namespace
