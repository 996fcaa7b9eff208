// Stage thresholds of the sparse conversion: the non-face bound raises a stage's threshold where
// our cascade keeps too many non-face windows, and with capAtSource it never raises one above the
// source's own threshold (in our leaf units). Tables fitted to the source's stage sums follow them
// more closely than the refitted stumps do, and framed tables sample inside the shrunk source window.
#include "cascade_xml.h"
#include "float_cascade.h"
#include "photo_ops.h"
#include "source_windows.h"
#include "sparse_convert.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumelle::tools {
namespace {

GrayImage gray_of(const std::string& file) {
    RgbImage rgb;
    std::string error;
    EXPECT_TRUE(read_rgb(test::testDataDir() + "/faces/" + file, rgb, error)) << error;
    return to_gray(rgb);
}

// The factor by which the converter scales the source's leaves into our tables.
double leaf_scale(const HaarCascade& src) {
    double leafMax = 0;
    for (const HaarStage& s : src.stages)
        for (const HaarStump& st : s.stumps) leafMax = std::max({leafMax, std::fabs(st.left), std::fabs(st.right)});
    return std::floor(32767.0 / leafMax);
}

// The frontal source and two of its labelled faces, which the tests convert from.
HaarCascade frontal_source() {
    HaarCascade src;
    std::string error;
    EXPECT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", src, error))
        << error;
    return src;
}

std::vector<FaceSource> two_faces() {
    return {{gray_of("grace_hopper.jpg"), {205, 169, 181}}, {gray_of("astronaut.jpg"), {174, 89, 75}}};
}

// The source's stage thresholds as the converter states them: leaves scaled by one factor per
// cascade, and a sum equal to the source threshold passes (ours passes above the stored value).
std::vector<std::int64_t> source_thresholds(const HaarCascade& src, std::size_t stages) {
    const double Q = leaf_scale(src);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < stages; ++i) out.push_back(std::int64_t(std::ceil(Q * (src.stages[i].threshold - 1e-5))) - 1);
    return out;
}

TEST(SparseConvert, CapKeepsEveryStageThresholdAtOrBelowTheSources) {
    const HaarCascade src = frontal_source();
    ASSERT_FALSE(src.stages.empty());
    const std::vector<FaceSource> faces = two_faces();
    const std::vector<GrayImage> negatives = {gray_of("none_brick.jpg"), gray_of("none_grass.jpg"),
                                              gray_of("none_coffee.jpg")};
    SparseConvertOptions o;
    o.stages = 6;
    o.positivesPerFace = 60;
    o.negativeWindows = 4000;
    // A bound far stricter than the source, so that it bites in the stages converted here.
    o.falseRatio = 0.05;
    const std::vector<std::int64_t> sourceThr = source_thresholds(src, std::size_t(o.stages));

    SparseConvertReport bound, capped;
    const SparseCascade free = convert_haar_to_sparse(src, faces, negatives, o, bound, nullptr);
    o.capAtSource = true;
    const SparseCascade cap = convert_haar_to_sparse(src, faces, negatives, o, capped, nullptr);
    ASSERT_EQ(free.stages.size(), sourceThr.size());
    ASSERT_EQ(cap.stages.size(), sourceThr.size());

    int raised = 0;
    for (std::size_t i = 0; i < sourceThr.size(); ++i) {
        EXPECT_LE(cap.stages[i].threshold, sourceThr[i]) << "stage " << i;
        ASSERT_EQ(cap.stages[i].features.size(), free.stages[i].features.size());
        // Up to the first stage the bound raises, both conversions see the same windows, so the
        // cap changes nothing but that stage's threshold, which it puts at the source's.
        if (raised == 0) {
            EXPECT_EQ(cap.stages[i].threshold, std::min<std::int64_t>(free.stages[i].threshold, sourceThr[i])) << "stage " << i;
        }
        raised += free.stages[i].threshold > sourceThr[i];
    }
    EXPECT_GT(raised, 0) << "the bound raised no threshold above the source's: the case tests nothing";
    EXPECT_GT(capped.positivePass, bound.positivePass);
}

// How closely a converted stage's sum follows the source's: the mean squared difference between
// our sum (in source leaf units) and the source's stage sum, over windows of a photo the
// conversion never saw.
double stage_sum_error(const HaarCascade& src, const SparseCascade& c, std::size_t stage, const std::vector<GrayImage>& windows) {
    const double Q = leaf_scale(src);
    double err = 0;
    long n = 0;
    for (const GrayImage& w : windows) {
        const Integrals ii = make_integrals(w);
        const double nf = haar_window_norm(src, ii, 0, 0);
        const SparseSample s = make_sparse_sample(w, 0, 0);
        if (nf == 0.0 || s.inv == 0) continue;
        double srcSum = 0;
        for (const HaarStump& st : src.stages[stage].stumps)
            srcSum += haar_feature_value(src.features[std::size_t(st.feature)], ii, 0, 0, nf) < st.threshold ? st.left : st.right;
        const double d = double(sparse_stage_sum(c.stages[stage], s)) / Q - srcSum;
        err += d * d;
        ++n;
    }
    return n ? err / double(n) : 0.0;
}

TEST(SparseConvert, FittedTablesFollowTheSourceStageSumsCloserThanStumps) {
    const HaarCascade src = frontal_source();
    ASSERT_FALSE(src.stages.empty());
    const std::vector<FaceSource> faces = two_faces();
    const std::vector<GrayImage> negatives = {gray_of("none_brick.jpg"), gray_of("none_grass.jpg")};
    PyramidOptions levels;
    levels.longest = 96;
    const DepthWindows mined = mine_source_depths(src, {gray_of("charles_barkla.jpg"), gray_of("none_coffee.jpg")}, levels,
                                                  300, 7, 2);
    ASSERT_GT(mined.windows.size(), 500u);
    SparseConvertOptions o;
    o.stages = 3;
    o.positivesPerFace = 60;
    o.negativeWindows = 3000;
    SparseConvertReport report;
    const SparseCascade stumps = convert_haar_to_sparse(src, faces, negatives, o, report, nullptr, mined.windows);
    o.fitTables = true;
    const SparseCascade fitted = convert_haar_to_sparse(src, faces, negatives, o, report, nullptr, mined.windows);
    ASSERT_EQ(fitted.stages.size(), 3u);
    // Windows of photos neither conversion saw.
    std::vector<GrayImage> check;
    for (const char* file : {"henry_moseley.jpg", "none_gravel.jpg"}) {
        const std::vector<GrayImage> pyramid = scan_pyramid(gray_of(file), levels);
        for (const GrayImage& g : pyramid)
            for (int y = 0; y + kWindow <= g.height; y += 3)
                for (int x = 0; x + kWindow <= g.width; x += 3) check.push_back(crop(g, x, y, kWindow, kWindow));
    }
    ASSERT_GT(check.size(), 300u);
    for (std::size_t stage = 0; stage < 3; ++stage) {
        // The fitted tables keep the stumps' sample points: only bins and tables change.
        ASSERT_EQ(fitted.stages[stage].features.size(), stumps.stages[stage].features.size());
        for (std::size_t f = 0; f < fitted.stages[stage].features.size(); ++f) {
            const auto& a = fitted.stages[stage].features[f].points;
            const auto& b = stumps.stages[stage].features[f].points;
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t p = 0; p < a.size(); ++p) EXPECT_TRUE(a[p].s == b[p].s && a[p].x == b[p].x && a[p].y == b[p].y);
        }
        EXPECT_LT(stage_sum_error(src, fitted, stage, check), 0.9 * stage_sum_error(src, stumps, stage, check)) << "stage " << stage;
    }
}

// A table that frames faces with a margin (the big-face views) samples each source feature inside
// the source's window shrunk about the centre: every block lies in that inner window, and the
// centre of the plus points and of the minus points move towards the window's centre by the frame.
TEST(SparseConvert, FramedPointsLieInTheShrunkSourceWindow) {
    const HaarCascade src = frontal_source();
    ASSERT_FALSE(src.stages.empty());
    constexpr double kFrame = 29.0 / 33.0, kCentre = 10.0;
    // Mean block centre of the plus (first) or minus (second) half of a feature's points.
    auto centre = [](const SparseFeature& f, bool plus, double& cx, double& cy) {
        const std::size_t half = f.points.size() / 2;
        cx = cy = 0;
        for (std::size_t i = plus ? 0 : half; i < (plus ? half : f.points.size()); ++i) {
            const double b = double(1 << f.points[i].s);
            cx += f.points[i].x + b / 2, cy += f.points[i].y + b / 2;
        }
        cx /= double(half), cy /= double(half);
    };
    int features = 0;
    for (const HaarFeature& hf : src.features) {
        SparseFeature plain, framed;
        if (!sparse_points_of(hf, 0.0, plain) || !sparse_points_of(hf, 0.0, framed, kFrame)) continue;
        ++features;
        for (const SparsePoint& p : framed.points) {
            const int b = 1 << p.s;
            // Half a pixel of rounding either way.
            EXPECT_GE(p.x, kCentre - kFrame * kCentre - 0.5);
            EXPECT_GE(p.y, kCentre - kFrame * kCentre - 0.5);
            EXPECT_LE(p.x + b, kCentre + kFrame * kCentre + 0.5);
            EXPECT_LE(p.y + b, kCentre + kFrame * kCentre + 0.5);
        }
        for (bool plus : {true, false}) {
            double px = 0, py = 0, fx = 0, fy = 0;
            centre(plain, plus, px, py);
            centre(framed, plus, fx, fy);
            EXPECT_NEAR(fx, kCentre + kFrame * (px - kCentre), 1.0);
            EXPECT_NEAR(fy, kCentre + kFrame * (py - kCentre), 1.0);
        }
    }
    EXPECT_GT(features, 2000);  // the cascade's 2,135 features of these forms
}

}  // namespace
}  // namespace lumelle::tools
