/*
 * Unit tests for the detector facade's free helpers and for the engine's argument check. They
 * cover FilterFace's size cut, DropCollapsedEyePairs' eye-distance check, DoSmileDetect's bounds
 * on the face count, and faceDection on an ImageData that holds no planar buffer. Each test calls
 * a helper directly on small arrays and reads back the arrays it edits in place.
 */
#include "engine/facade/face_detection_engine.h"

#include "engine/image_data.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(FaceDetectionEngineTest, SmallFacesAreDroppedAndTheRestKeepTheirOrderAndCodes) {
    // With a minimum side of 30, the first rectangle (29 wide) and the third (29 tall) go, while
    // sides of exactly 30 stay, so a face is cut when its width or height is below the minimum.
    std::array<MRECT, 5> rects = {MRECT{0, 0, 29, 40}, MRECT{10, 10, 40, 40}, MRECT{0, 0, 50, 29},
                                  MRECT{5, 5, 105, 105}, MRECT{0, 0, 30, 30}};
    std::array<MInt32, 5> codes = {1, 2, 3, 4, 5};
    MInt32 count = 5;
    FilterFace(rects.data(), codes.data(), &count, 30);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(rects[0], (MRECT{10, 10, 40, 40}));
    EXPECT_EQ(rects[1], (MRECT{5, 5, 105, 105}));
    EXPECT_EQ(rects[2], (MRECT{0, 0, 30, 30}));
    EXPECT_EQ(codes[0], 2);
    EXPECT_EQ(codes[1], 4);
    EXPECT_EQ(codes[2], 5);

    // Without a codes array the count comes back unchanged, and a negative count comes back as
    // zero.
    count = 5;
    FilterFace(rects.data(), nullptr, &count, 30);
    EXPECT_EQ(count, 5);
    count = -2;
    FilterFace(rects.data(), codes.data(), &count, 30);
    EXPECT_EQ(count, 0);
}

TEST(FaceDetectionEngineTest, AnEyePairFoundOnOneEyeGivesNoRoll) {
    // Face 0: eyes 40 apart on a 100-wide face, kept. Face 1: 4 apart, one eye found twice.
    // Face 2: no eyes found. Face 3: 24 apart on a 100-wide face, under a quarter.
    const std::array<MRECT, 4> rects = {MRECT{0, 0, 100, 100}, MRECT{0, 0, 100, 100}, MRECT{0, 0, 100, 100},
                                        MRECT{0, 0, 100, 100}};
    const std::array<MInt32, 4> codes = {1, 12, 2, 1};
    std::array<MInt32, 4> rolls = {10, 27, 270, 45};
    std::array<MPOINT, 8> eyes = {MPOINT{30, 40}, MPOINT{70, 47}, MPOINT{50, 50}, MPOINT{54, 52},
                                  MPOINT{},       MPOINT{},       MPOINT{40, 40}, MPOINT{57, 57}};
    std::array<MInt32, 4> flags = {1, 1, 0, 1};
    // Face 0 passes untouched; faces 1 and 3 lose their flag, their eye points are zeroed (as
    // eyes[2] and eyes[7] show) and their rolls change; face 2, already unflagged, keeps its roll
    // of 270.
    DropCollapsedEyePairs(rects.data(), codes.data(), 4, rolls.data(), eyes.data(), flags.data());
    EXPECT_EQ(rolls, (std::array<MInt32, 4>{10, 30, 270, 0}));
    EXPECT_EQ(flags, (std::array<MInt32, 4>{1, 0, 0, 0}));
    EXPECT_EQ(eyes[0], (MPOINT{30, 40}));
    EXPECT_EQ(eyes[2], (MPOINT{}));
    EXPECT_EQ(eyes[7], (MPOINT{}));
}

TEST(FaceDetectionEngineTest, SmileRatingRefusesWhatTheDetectorCannotTake) {
    std::vector<MByte> yuyv(64 * 64 * 2, 128);
    std::vector<MRECT> faces(51, MRECT{8, 8, 56, 56});
    // Zero faces and 51 faces both return 0 and write no rating, while one face on the same buffer
    // returns 1.
    for (const MInt32 count : {0, 51}) {
        std::vector<MInt32> smiles(51, -1);
        EXPECT_EQ(DoSmileDetect(yuyv.data(), 64, 64, 128, faces.data(), count, smiles.data(), 1), 0);
        EXPECT_EQ(smiles[0], -1);
    }
    std::vector<MInt32> smiles(1, -1);
    EXPECT_EQ(DoSmileDetect(yuyv.data(), 64, 64, 128, faces.data(), 1, smiles.data(), 1), 1);
    EXPECT_EQ(smiles[0], 0);  // a flat gray face has no mouth
}

TEST(FaceDetectionEngineTest, PhotoWithoutItsPlanarBufferIsRefused) {
    FaceDetectionEngine engine;
    ImageData empty;
    EXPECT_EQ(engine.faceDection(empty), AFD_ERR_ARGUMENT);
    EXPECT_EQ(engine.faceCount(), 0);
    EXPECT_EQ(engine.faceRect(0), nullptr);
}

}  // namespace
