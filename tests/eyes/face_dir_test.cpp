// The eye step of the detection glue: roll angles from orientation codes and from eye lines,
// batches of more than 15 faces.
#include "eyes/face_dir.h"
#include "eye_fixtures.h"

#include <gtest/gtest.h>

using namespace eyes_test;

TEST(FaceDir, EyeLineRoll) {
    struct Case {
        MPOINT a, b;
        MInt32 roll;
    };
    const Case cases[] = {
        {{100, 200}, {140, 200}, 0},   {{140, 200}, {100, 200}, 180}, {{100, 200}, {100, 240}, 90},
        {{100, 240}, {100, 200}, 270}, {{100, 200}, {140, 240}, 45},  {{100, 240}, {140, 200}, 315},
        {{140, 240}, {100, 200}, 225}, {{140, 200}, {100, 240}, 135}, {{0, 0}, {1000, 18}, 1},
        {{0, 0}, {0, 0}, 270},
    };
    for (const Case& c : cases) EXPECT_EQ(EyeLineRoll(c.a, c.b), c.roll) << c.a.x << "," << c.a.y << " " << c.b.x;
}

TEST(FaceDir, OrientationRoll) {
    const MInt32 expected[14] = {0, 0, 270, 90, 180, 330, 300, 240, 210, 150, 120, 60, 30, 0};
    for (MInt32 code = 0; code <= 13; ++code) EXPECT_EQ(OrientationRoll(code), expected[code]) << code;
}

TEST(FaceDir, EveryFaceOfALargeGroupGetsItsEyeRoll) {
    // Twenty faces: more than one location call holds.
    const Gray tile = face_tile();
    ASSERT_EQ(tile.width, 100);
    Gray photo = make_gray(500, 400, 128);
    std::vector<MRECT> rects;
    std::vector<MInt32> codes;
    for (int i = 0; i < 20; ++i) {
        const int x = (i % 5) * 100, y = (i / 5) * 100;
        paste(photo, tile, x, y);
        rects.push_back({x + 5, y + 5, x + 95, y + 95});
        codes.push_back(1);
    }
    std::vector<MUInt8> i420(photo.px);
    i420.resize(photo.px.size() * 3 / 2, 128);
    AFD_FACERES res{rects.data(), 20, codes.data()};
    std::vector<MRECT> outRects(20);
    std::vector<MInt32> outCodes(20), rolls(20, -1), flags(20, 0);
    std::vector<MPOINT> eyes(40);
    MemPool pool(16 << 20);
    ASSERT_EQ(GetFaceDir(pool.handle(), i420.data(), 500, 400, &res, outRects.data(), outCodes.data(), rolls.data(),
                         eyes.data(), flags.data()),
              1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(outRects[i], rects[i]);
        EXPECT_EQ(outCodes[i], 1);
        ASSERT_EQ(flags[i], 1) << "face " << i;
        // The eyes lie level within a few degrees: the roll is near 0 (or just below 360).
        EXPECT_TRUE(rolls[i] <= 8 || rolls[i] >= 352) << "face " << i << " roll " << rolls[i];
        const int x = (i % 5) * 100, y = (i / 5) * 100;
        // Near the marked eyes; accuracy itself is the quality test's (IOD here is 32 pixels).
        EXPECT_NEAR(eyes[2 * i].x, x + 35, 9);
        EXPECT_NEAR(eyes[2 * i + 1].x, x + 67, 9);
        EXPECT_NEAR(eyes[2 * i].y, y + 40, 9);
        EXPECT_EQ(rolls[i], EyeLineRoll(eyes[2 * i], eyes[2 * i + 1]));
    }
}

TEST(FaceDir, FacesWithoutEyesKeepTheirCodeRoll) {
    Gray flat = make_gray(200, 200, 90);
    std::vector<MUInt8> i420(flat.px);
    i420.resize(flat.px.size() * 3 / 2, 128);
    MRECT rects[3] = {{10, 10, 90, 90}, {100, 10, 190, 90}, {10, 100, 90, 190}};
    MInt32 codes[3] = {2, 3, 1};
    AFD_FACERES res{rects, 3, codes};
    MInt32 rolls[3], flags[3] = {};
    MPOINT eyes[6] = {};
    MemPool pool(16 << 20);
    EXPECT_EQ(GetFaceDir(pool.handle(), i420.data(), 200, 200, &res, nullptr, nullptr, rolls, eyes, flags), 1);
    EXPECT_EQ(rolls[0], 270);
    EXPECT_EQ(rolls[1], 90);
    EXPECT_EQ(rolls[2], 0);
    EXPECT_EQ(flags[0] + flags[1] + flags[2], 0);
    // A pool too small for the locator: 0, and the code rolls stay.
    MemPool small(100000);
    MInt32 rolls2[3] = {-1, -1, -1};
    EXPECT_EQ(GetFaceDir(small.handle(), i420.data(), 200, 200, &res, nullptr, nullptr, rolls2, eyes, flags), 0);
    EXPECT_EQ(rolls2[0], 270);
    EXPECT_EQ(GetFaceDir(pool.handle(), i420.data(), 200, 200, nullptr, nullptr, nullptr, rolls2, eyes, flags), 0);
}
