#include "landmarks/face_crop.h"
#include "landmarks/mesh95.h"
#include "landmarks/point_provider.h"
#include "mesh_shapes.h"
#include "support/points95.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using landmarks::CropFrame;
using landmarks::PixelView;
using landmarks::PointF;

constexpr float kPi = std::numbers::pi_v<float>;

struct Photo {
    int width, height, bpp;
    std::vector<std::uint8_t> bytes;
    Photo(int w, int h, int b = 4) : width(w), height(h), bpp(b), bytes(std::size_t(w) * std::size_t(h) * std::size_t(b), 0) {}
    std::uint8_t* at(int x, int y) { return bytes.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bpp); }
    PixelView view() const { return {bytes.data(), width, height, width * bpp, bpp}; }
};

TEST(FaceCropTest, CropPositionsAndPhotoPositionsMapBothWays) {
    const CropFrame crop{120.5f, 80.25f, 64.0f, 0.7f};
    for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.3f}, {0.5f, 0.5f}, {0.2f, 0.9f}}) {
        const PointF p = crop.toPhoto(u, v);
        const PointF back = crop.toCrop(p);
        EXPECT_NEAR(back.x, u, 1e-5f);
        EXPECT_NEAR(back.y, v, 1e-5f);
    }
    // The crop's x axis points along its angle; its centre is the photo position of (½, ½).
    const PointF right = crop.toPhoto(1.0f, 0.5f);
    EXPECT_NEAR(right.x - crop.cx, 32.0f * std::cos(0.7f), 1e-4f);
    EXPECT_NEAR(right.y - crop.cy, 32.0f * std::sin(0.7f), 1e-4f);
}

TEST(FaceCropTest, FirstCropsFromBoxAndFromEyes) {
    const CropFrame box = landmarks::CropFromFaceBox(200, 100, 100);
    EXPECT_FLOAT_EQ(box.cx, 201.3f);
    EXPECT_FLOAT_EQ(box.cy, 106.5f);
    EXPECT_FLOAT_EQ(box.side, 115.7f);
    EXPECT_FLOAT_EQ(box.angle, 0.0f);

    // Level eyes 50 apart: the crop hangs 0.497·d below their midpoint, 3.98·d wide, unturned.
    const CropFrame eyes = landmarks::CropFromEyes({100, 60}, {150, 60});
    EXPECT_NEAR(eyes.cx, 125.0f, 1e-4f);
    EXPECT_NEAR(eyes.cy, 60.0f + 0.497f * 50.0f, 1e-4f);
    EXPECT_NEAR(eyes.side, 3.98f * 50.0f, 1e-3f);
    EXPECT_NEAR(eyes.angle, 0.0f, 1e-6f);
    // Turned 30 degrees: "below" turns with the eye line.
    const float t = kPi / 6;
    const CropFrame turned = landmarks::CropFromEyes({0, 0}, {40 * std::cos(t), 40 * std::sin(t)});
    EXPECT_NEAR(turned.angle, t, 1e-5f);
    EXPECT_NEAR(turned.cx, 20 * std::cos(t) - 0.497f * 40 * std::sin(t), 1e-3f);
    EXPECT_NEAR(turned.cy, 20 * std::sin(t) + 0.497f * 40 * std::cos(t), 1e-3f);
}

TEST(FaceCropTest, CropFromMeshIsTheTurnedBoxGrownByHalf) {
    // A 30 × 20 rectangle of points turned by 0.4 rad about (50, 60).
    const float a = 0.4f, c = std::cos(a), s = std::sin(a);
    std::vector<PointF> mesh;
    for (float u = -15; u <= 15; u += 5)
        for (float v = -10; v <= 10; v += 5) mesh.push_back({50 + u * c - v * s, 60 + u * s + v * c});
    const PointF from{50 - 15 * c, 60 - 15 * s}, to{50 + 15 * c, 60 + 15 * s};
    const CropFrame crop = landmarks::CropFromMesh(mesh, from, to);
    EXPECT_NEAR(crop.cx, 50, 1e-3f);
    EXPECT_NEAR(crop.cy, 60, 1e-3f);
    EXPECT_NEAR(crop.side, 45, 1e-3f);
    EXPECT_NEAR(crop.angle, a, 1e-5f);
}

TEST(FaceCropTest, SamplingReadsPixelCentresExactlyAndReplicatesEdges) {
    Photo photo(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* p = photo.at(x, y);
            p[0] = std::uint8_t(5 * x), p[1] = std::uint8_t(7 * y), p[2] = 200, p[3] = 17;
        }
    // An unturned 8-pixel crop whose pixel centres fall on photo pixel centres 10..17, 5..12.
    const CropFrame crop{13.5f, 8.5f, 8.0f, 0.0f};
    std::vector<float> out(8 * 8 * 3);
    ASSERT_TRUE(landmarks::SampleCrop(photo.view(), crop, 8, out));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const float* p = &out[std::size_t(j * 8 + i) * 3];
            EXPECT_FLOAT_EQ(p[0], float(5 * (10 + i)) / 255.0f);
            EXPECT_FLOAT_EQ(p[1], float(7 * (5 + j)) / 255.0f);
            EXPECT_FLOAT_EQ(p[2], 200.0f / 255.0f);
        }
    // Half a pixel between centres is the mean; past the photo's corner, the corner pixel.
    const CropFrame between{0.5f, 0.5f, 1.0f, 0.0f};
    ASSERT_TRUE(landmarks::SampleCrop(photo.view(), between, 1, out));
    EXPECT_FLOAT_EQ(out[0], 2.5f / 255.0f);
    EXPECT_FLOAT_EQ(out[1], 3.5f / 255.0f);
    const CropFrame outside{-50.0f, -50.0f, 2.0f, 1.0f};
    ASSERT_TRUE(landmarks::SampleCrop(photo.view(), outside, 2, out));
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[std::size_t(k) * 3], 0.0f);
}

TEST(FaceCropTest, GreyPhotosGiveEqualChannelsAndBadInputIsRefused) {
    Photo grey(10, 10, 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) *grey.at(x, y) = std::uint8_t(20 * y + x);
    std::vector<float> out(4 * 4 * 3);
    ASSERT_TRUE(landmarks::SampleCrop(grey.view(), {5.0f, 5.0f, 6.0f, 0.3f}, 4, out));
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(out[3 * k], out[3 * k + 1]);
        EXPECT_EQ(out[3 * k], out[3 * k + 2]);
    }
    EXPECT_FALSE(landmarks::SampleCrop({}, {5, 5, 6, 0}, 4, out));
    EXPECT_FALSE(landmarks::SampleCrop(grey.view(), {5, 5, 0, 0}, 4, out));
    EXPECT_FALSE(landmarks::SampleCrop(grey.view(), {NAN, 5, 6, 0}, 4, out));
    EXPECT_FALSE(landmarks::SampleCrop(grey.view(), {5, 5, 6, 0}, 5, out));  // out too small
}

TEST(FaceCropTest, LargeCropsAverageInsteadOfAliasing) {
    // One-pixel checkerboard: every sample of a crop eight times the output's size is grey,
    // where plain bilinear sampling at the output's centres would hit black or white.
    Photo board(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = board.at(x, y);
            p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0;
        }
    std::vector<float> out(16 * 16 * 3);
    ASSERT_TRUE(landmarks::SampleCrop(board.view(), {128.0f, 128.0f, 128.0f, 0.2f}, 16, out));
    for (float v : out) EXPECT_NEAR(v, 0.5f, 0.07f);
}

TEST(FaceCropTest, PassesOverOneFaceAverageThePhotoDownOnce) {
    Photo photo(2000, 2000);
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 2000; ++x) photo.at(x, y)[1] = std::uint8_t((x + y) / 16);
    landmarks::CropSource source(photo.view());
    std::vector<float> a(32 * 32 * 3), b(32 * 32 * 3);
    // Crops that settle around one face: same reduction, inside the first one's margin.
    for (const CropFrame& crop : {CropFrame{1000, 1000, 640, 0}, CropFrame{1012, 994, 650, 0.03f}, CropFrame{1008, 996, 646, 0.02f}}) {
        ASSERT_TRUE(source.sample(crop, 32, a));
        ASSERT_TRUE(landmarks::SampleCrop(photo.view(), crop, 32, b));
        // The kept region gives what a fresh one gives (a ramp averages to its cell centres,
        // whatever the cells' grid; its 16-pixel steps leave a little).
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 0.01f) << i;
    }
    EXPECT_EQ(source.reductions(), 1);
    // A crop twice as large needs another reduction.
    ASSERT_TRUE(source.sample({1000, 1000, 1280, 0}, 32, a));
    EXPECT_EQ(source.reductions(), 2);
}

// A stand-in for the face-mesh model: finds the bright blob of its input and answers a mesh of
// 468 points on a ring of radius 10 input pixels around it, face flag from the blob's presence.
class BlobModel final : public landmarks::MeshModel {
public:
    std::span<float> input() override { return input_; }
    int inputSide() const override { return kSide; }
    bool run(std::span<PointF> mesh, float* logit) override {
        ++runs;
        double sx = 0, sy = 0, n = 0;
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const float v = input_[std::size_t(j * kSide + i) * 3];
                if (v > 0.5f) sx += i + 0.5, sy += j + 0.5, n += 1;
            }
        *logit = n > 0 ? 4.0f : -4.0f;
        const float cx = n > 0 ? float(sx / n) : kSide / 2.0f, cy = n > 0 ? float(sy / n) : kSide / 2.0f;
        for (std::size_t k = 0; k < mesh.size(); ++k) {
            const float a = 2 * kPi * float(k) / float(mesh.size());
            mesh[k] = {cx + 10 * std::cos(a), cy + 10 * std::sin(a)};
        }
        // Points 33 and 263 set the next crop's turn: keep it level in the photo.
        mesh[33] = {cx - 10, cy};
        mesh[263] = {cx + 10, cy};
        return !fail;
    }
    static constexpr int kSide = 48;
    int runs = 0;
    bool fail = false;

private:
    std::vector<float> input_ = std::vector<float>(kSide * kSide * 3);
};

TEST(PointProviderTest, PassesCentreTheMeshOnTheFaceWhereverTheFirstCropSat) {
    Photo photo(200, 160);
    const float bx = 131.0f, by = 77.0f;  // blob centre (pixel centres at whole numbers)
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::hypot(float(x) - bx, float(y) - by) <= 6.0f) photo.at(x, y)[0] = 255;
    BlobModel model;
    landmarks::FaceHint hint;
    hint.cx = 115, hint.cy = 70, hint.side = 50;  // off the blob by 16 px
    const auto answer = landmarks::LocateFace(model, photo.view(), hint);
    ASSERT_TRUE(answer);
    EXPECT_GE(answer->passes, 2);
    EXPECT_LE(answer->passes, 4);
    EXPECT_EQ(model.runs, answer->passes);
    double mx = 0, my = 0;
    for (const PointF& p : answer->mesh) mx += p.x, my += p.y;
    EXPECT_NEAR(mx / 468, bx, 0.6);
    EXPECT_NEAR(my / 468, by, 0.6);
    EXPECT_GT(answer->faceProbability, 0.9f);
    // The 95 points are blends of the mesh: each lies on or inside its ring.
    for (const PointF& p : answer->points) EXPECT_LE(std::hypot(p.x - float(mx / 468), p.y - float(my / 468)), 40.0f);
}

TEST(PointProviderTest, NoFaceAFailedModelOrAnUnusableHintGiveNothing) {
    Photo dark(100, 100);
    BlobModel model;
    landmarks::FaceHint hint;
    hint.cx = 50, hint.cy = 50, hint.side = 40;
    EXPECT_FALSE(landmarks::LocateFace(model, dark.view(), hint));  // the flag says no face

    Photo lit(100, 100);
    for (int y = 45; y < 55; ++y)
        for (int x = 45; x < 55; ++x) lit.at(x, y)[0] = 255;
    model.fail = true;
    EXPECT_FALSE(landmarks::LocateFace(model, lit.view(), hint));
    model.fail = false;
    EXPECT_TRUE(landmarks::LocateFace(model, lit.view(), hint));
    for (const float bad : {0.0f, -3.0f, NAN, INFINITY}) {
        landmarks::FaceHint h = hint;
        h.side = bad;
        EXPECT_FALSE(landmarks::LocateFace(model, lit.view(), h)) << bad;
    }
    // Eyes of a face turned a quarter, given in either order, turn the first crop with the roll.
    for (const bool swapped : {false, true}) {
        BlobModel turned;
        landmarks::FaceHint h = hint;
        h.roll = kPi / 2;
        const PointF top{50, 42}, bottom{50, 58};  // the face's left eye is at the top when rolled 90°
        h.eyes = swapped ? std::array<PointF, 2>{bottom, top} : std::array<PointF, 2>{top, bottom};
        const auto answer = landmarks::LocateFace(turned, lit.view(), h);
        ASSERT_TRUE(answer);
        EXPECT_NEAR(std::remainder(answer->lastCrop.angle - kPi / 2, 2 * kPi), 0.0f, 0.3f) << swapped;
    }
    // Eyes that cannot be this face's (one spot, or far apart) leave the box's crop in charge.
    landmarks::FaceHint withEyes = hint;
    withEyes.eyes = std::array<PointF, 2>{PointF{50, 50}, PointF{50, 50}};
    EXPECT_TRUE(landmarks::LocateFace(model, lit.view(), withEyes));
    withEyes.eyes = std::array<PointF, 2>{PointF{-1e6f, 50}, PointF{1e6f, 50}};
    EXPECT_TRUE(landmarks::LocateFace(model, lit.view(), withEyes));
}

// The compiled-in blends are the labelling tool's, as its canonical file lists them.
TEST(Mesh95Test, BlendsMatchTheLabellingToolsCanonicalFile) {
    gvs_mesh::Blends blends;
    std::string error;
    ASSERT_TRUE(gvs_mesh::readBlends(lumelle::test::facesDir() + "/canonical95.txt", &blends, &error)) << error;
    ASSERT_EQ(blends.size(), std::size_t(landmarks::kFeaturePoints));
    for (std::size_t k = 0; k < blends.size(); ++k) {
        SCOPED_TRACE(k);
        const landmarks::MeshBlend& b = landmarks::kMesh95Blends[k];
        ASSERT_GE(blends[k].size(), 1u);
        ASSERT_LE(blends[k].size(), 2u);
        for (std::size_t i = 0; i < blends[k].size(); ++i) {
            EXPECT_EQ(b.vertex[i], blends[k][i].first);
            EXPECT_FLOAT_EQ(b.weight[i], float(blends[k][i].second));
        }
        if (blends[k].size() == 1) { EXPECT_EQ(b.weight[1], 0.0f); }
    }
}

}  // namespace
