// The XNNPACK network of the shipped face-mesh model: against a plain double-precision
// interpreter of the same file, and against the same model run in a browser (oracle points made
// by tools/landmarks/oracle.mjs, see tools/README.md).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "landmarks/landmark_model.h"
#include "reference_net.h"
#include "support/png_writer.h"
#include "support/test_data.h"

namespace fs = std::filesystem;

namespace landmarks {
namespace {

const fs::path kModel = fs::path(LUMELLE_RESOURCE_DIR) / "landmarks" / "face_landmark.lmk";

fs::path DataDir() { return fs::path(lumelle::test::testDataDir()) / "landmarks"; }

// The test crop as the network's input: RGB bytes / 255.
std::vector<float> CropInput(std::vector<unsigned char>* rgb) {
    int w = 0, h = 0;
    *rgb = lumelle::test::ReadRgbPng(DataDir() / "astronaut_192.png", &w, &h);
    // A picture of the wrong size returns an empty input, so the size assertion in SetUp fails
    // rather than the network reading past the buffer.
    if (w != kInputSide || h != kInputSide) return {};
    std::vector<float> input(rgb->size());
    // Maps byte 0 to 0.0 and 255 to 1.0, keeping the interleaved RGB order of the PNG.
    for (std::size_t i = 0; i < rgb->size(); ++i) input[i] = static_cast<float>((*rgb)[i]) / 255.0f;
    return input;
}

class NetworkTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string error;
        // file_ is kept after the build because the reference interpreter reads the same parsed
        // model.
        file_ = LoadModelFile(kModel, &error);
        ASSERT_NE(file_, nullptr) << error;
        network_ = Network::Build(*file_, &error);
        ASSERT_NE(network_, nullptr) << error;
        input_ = CropInput(&rgb_);
        ASSERT_EQ(input_.size(), std::size_t{kInputSide} * kInputSide * 3);
    }
    // Runs the network on the crop.
    bool RunCrop(std::vector<float>* mesh, float* logit) {
        // The input is copied on every call because other runs overwrite the network's shared
        // input buffer in between.
        std::copy(input_.begin(), input_.end(), network_->inputBuffer());
        // The mesh gets exactly kMeshPoints·3 floats, which Run requires, as
        // RefusesAShortMeshBuffer shows.
        mesh->assign(std::size_t{kMeshPoints} * 3, 0.0f);
        return network_->Run(*mesh, logit);
    }

    std::unique_ptr<ModelFile> file_;
    std::unique_ptr<Network> network_;
    std::vector<unsigned char> rgb_;
    std::vector<float> input_;
};

TEST_F(NetworkTest, AgreesWithThePlainInterpreter) {
    std::vector<float> mesh;
    float logit = 0;
    ASSERT_TRUE(RunCrop(&mesh, &logit));
    const test::ReferenceOutput ref = test::RunReference(*file_, input_);
    double worst = 0;
    // The largest absolute difference in any coordinate bounds the gap between the float network
    // and the double interpreter.
    for (std::size_t i = 0; i < mesh.size(); ++i) worst = std::max(worst, std::abs(mesh[i] - ref.mesh[i]));
    EXPECT_LT(worst, 2e-3) << "largest coordinate difference in crop pixels";
    EXPECT_NEAR(logit, ref.faceLogit, 1e-3);
    EXPECT_GT(logit, 0.0f) << "the crop shows a face";

    // The mesh lies on the face: inside the crop, and the x spread of the face outline wide.
    float minX = 1e9f, maxX = -1e9f;
    for (int p = 0; p < kMeshPoints; ++p) {
        minX = std::min(minX, mesh[3 * p]);
        maxX = std::max(maxX, mesh[3 * p]);
        EXPECT_GE(mesh[3 * p + 1], 0.0f);
        EXPECT_LE(mesh[3 * p + 1], static_cast<float>(kInputSide));
    }
    // With a 192-pixel crop, the face outline must span more than 76.8 pixels in x.
    EXPECT_GT(maxX - minX, kInputSide * 0.4f);

    // A picture to look at: the crop with the mesh points.
    std::vector<unsigned char> picture = rgb_;
    for (int p = 0; p < kMeshPoints; ++p) {
        // Points are rounded to the nearest pixel, points outside the crop are skipped, and the
        // pixel at (x, y) starts at byte (y·side + x)·3.
        const int x = static_cast<int>(std::lround(mesh[3 * p])), y = static_cast<int>(std::lround(mesh[3 * p + 1]));
        if (x < 0 || y < 0 || x >= kInputSide || y >= kInputSide) continue;
        unsigned char* px = &picture[(static_cast<std::size_t>(y) * kInputSide + x) * 3];
        px[0] = 0;
        px[1] = 255;
        px[2] = 0;
    }
    // The picture is written under the current working directory for a person to look at; nothing
    // checks its contents.
    const fs::path dir = fs::current_path() / "landmarks_png";
    fs::create_directories(dir);
    EXPECT_TRUE(lumelle::test::WriteRgbPng(dir / "astronaut_mesh.png", picture.data(), kInputSide, kInputSide));
}

TEST_F(NetworkTest, RunsAgainWithTheSameResultWithoutItsFile) {
    std::vector<float> first, second;
    float a = 0, b = 0;
    ASSERT_TRUE(RunCrop(&first, &a));
    // Freeing the parsed file shows that the network holds its own copy of what it needs to run.
    file_.reset();
    // Another input in between must leave nothing behind.
    std::fill_n(network_->inputBuffer(), input_.size(), 0.5f);
    std::vector<float> grey(std::size_t{kMeshPoints} * 3);
    float greyLogit = 0;
    ASSERT_TRUE(network_->Run(grey, &greyLogit));
    // The grey result must differ from the crop's, which shows the run in between really changed
    // the outputs.
    EXPECT_NE(grey, first);
    ASSERT_TRUE(RunCrop(&second, &b));
    // Exact equality shows the grey run left no state behind.
    EXPECT_EQ(first, second);
    EXPECT_EQ(a, b);
}

TEST_F(NetworkTest, RefusesAShortMeshBuffer) {
    std::vector<float> shortMesh(std::size_t{kMeshPoints} * 3 - 1);
    float logit = 0;
    // One float short of kMeshPoints·3 must be refused, not written past.
    EXPECT_FALSE(network_->Run(shortMesh, &logit));
    std::vector<float> mesh(std::size_t{kMeshPoints} * 3);
    // A null logit pointer is refused even when the mesh buffer is the right size.
    EXPECT_FALSE(network_->Run(mesh, nullptr));
}

}  // namespace
}  // namespace landmarks

namespace landmarks {
namespace {

// The oracle file: the face-flag logit, then kMeshPoints lines of x y z; '#' lines are comments.
bool ReadOracle(const fs::path& file, float* logit, std::vector<float>* mesh) {
    std::ifstream in(file);
    std::string line;
    bool haveLogit = false;
    mesh->clear();
    // A missing file yields no lines, so the function returns false through the final check.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        if (!haveLogit) {
            haveLogit = static_cast<bool>(fields >> *logit);
            // If the first non-comment line is not a number, the whole file is refused.
            if (!haveLogit) return false;
            continue;
        }
        float x, y, z;
        if (!(fields >> x >> y >> z)) return false;
        mesh->insert(mesh->end(), {x, y, z});
    }
    // Both a missing logit and any point count other than kMeshPoints are refused.
    return haveLogit && mesh->size() == std::size_t{kMeshPoints} * 3;
}

TEST_F(NetworkTest, AgreesWithTheBrowserRunOfTheSameModel) {
    float oracleLogit = 0;
    std::vector<float> oracle;
    ASSERT_TRUE(ReadOracle(DataDir() / "astronaut_192_mesh.txt", &oracleLogit, &oracle));
    std::vector<float> mesh;
    float logit = 0;
    ASSERT_TRUE(RunCrop(&mesh, &logit));
    double worst = 0, sum = 0, worstZ = 0;
    for (int p = 0; p < kMeshPoints; ++p) {
        // Distance is measured in the image plane; depth is checked on its own below.
        const double d = std::hypot(mesh[3 * p] - oracle[3 * p], mesh[3 * p + 1] - oracle[3 * p + 1]);
        worst = std::max(worst, d);
        sum += d;
        worstZ = std::max(worstZ, static_cast<double>(std::abs(mesh[3 * p + 2] - oracle[3 * p + 2])));
    }
    const double mean = sum / kMeshPoints;
    std::printf("runner vs browser: max %.6f px, mean %.6f px, depth max %.6f, logit %.6f vs %.6f\n", worst, mean,
                worstZ, logit, oracleLogit);
    // Limits: at most 0.1 px for any point, 0.03 px on average, 0.1 in depth and 0.01 in the
    // logit.
    EXPECT_LE(worst, 0.1);
    EXPECT_LE(mean, 0.03);
    EXPECT_LE(worstZ, 0.1);
    EXPECT_NEAR(logit, oracleLogit, 0.01);
}

}  // namespace
}  // namespace landmarks
