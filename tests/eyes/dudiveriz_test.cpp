// The feature detector's variant: the shifted box mapping, the dark-bar fallback, and what the
// variant refuses.
#include "eyes/asfl.h"
#include "eyes/dudiveriz.h"
#include "eyes/engine_internal.h"
#include "eye_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace eyes_test;
using namespace lumelle::eyes;

namespace {

struct Older {
    MemPool pool{16 << 20};
    ASFL_ENGINE h = nullptr;
    Older() { EXPECT_EQ(AS_DUDIVERIZ_InitialEngine(pool.handle(), &h), ASFL_OK); }
    ~Older() {
        if (h != nullptr) AS_DUDIVERIZ_UnInitialEngine(h);
    }
};

}  // namespace

TEST(OlderEyes, ShiftedBoxMapsBackIntoThePhoto) {
    // A found box (10, 20, 24, 24) shifted by (2, 1) in the 68 patch of window (100, 50, 90, 60).
    MInt32 out[4];
    map_back(1, {100, 50, 90, 60}, 68, false, 10 + 2, 20 + 1, 24, 24, out);
    EXPECT_EQ(out[0], 115);
    EXPECT_EQ(out[1], 68);
    EXPECT_EQ(out[2], 31);
    EXPECT_EQ(out[3], 21);
    // Mirrored: the shift is taken in the mirrored patch, then mirrored back.
    map_back(1, {100, 50, 90, 60}, 68, true, 10 + 2, 20 + 1, 24, 24, out);
    EXPECT_EQ(out[0], 100 + ((68 - 12 - 24) * ((90 * 65536) / 68) >> 16));
}

TEST(OlderEyes, FlatFaceGetsTwoFallbackBoxesAtTheUsualEyePlaces) {
    Older e;
    Gray g = make_gray(200, 160, 150);
    AFD_OFFSCREEN img = gray_image(g);
    MRECT r{40, 20, 140, 120};  // W = H = 100
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    ASSERT_EQ(AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    EXPECT_EQ(res.eyeData[8], 2);
    EXPECT_EQ(res.flags[0], 1);
    EXPECT_EQ(res.both, 1);
    // Band at (50, 36), 80 wide: centres (25, 22) and (75, 22) map to (70, 53) and (110, 53);
    // side W >> 3. A band without dark bars no longer sends both eyes to its corner.
    const MInt32 expected[9] = {70, 53, 12, 12, 110, 53, 12, 12, 2};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(res.eyeData[i], expected[i]) << i;
}

TEST(OlderEyes, DarkBarsPullTheCentres) {
    // A light band with two dark horizontal bars, around (20, 18) and (80, 26).
    std::vector<MUInt8> band(kBandWidth * kBandHeight, 200);
    for (int y = 17; y <= 19; ++y)
        for (int x = 12; x <= 28; ++x) band[y * kBandWidth + x] = 40;
    for (int y = 25; y <= 27; ++y)
        for (int x = 72; x <= 88; ++x) band[y * kBandWidth + x] = 40;
    // Integral image, 101 × 46.
    std::vector<MInt32> sum((kBandWidth + 1) * (kBandHeight + 1), 0);
    for (int y = 0; y < kBandHeight; ++y)
        for (int x = 0; x < kBandWidth; ++x)
            sum[(y + 1) * (kBandWidth + 1) + x + 1] = band[y * kBandWidth + x] + sum[y * (kBandWidth + 1) + x + 1] +
                                                      sum[(y + 1) * (kBandWidth + 1) + x] - sum[y * (kBandWidth + 1) + x];
    std::vector<MInt32> response(kBandWidth * kBandHeight, -1);
    dark_bar_response(sum.data(), kBandWidth + 1, response.data());
    // Brute-force reference of one cell on the first bar: T + B − 2C over columns x − 2 .. x + 1.
    auto rows = [&](int x, int y0, int n) {
        int s = 0;
        for (int y = y0; y < y0 + n; ++y)
            for (int c = x - 2; c <= x + 1; ++c) s += band[y * kBandWidth + c];
        return s;
    };
    const int ref = rows(20, 15, 2) + rows(20, 19, 2) - 2 * rows(20, 17, 2);
    EXPECT_EQ(response[18 * kBandWidth + 20], std::max(ref, 0));
    EXPECT_EQ(response[0], 0);  // outside rows 3..41 and columns 2..97
    std::vector<MUInt8> weights(kBandWidth * kBandHeight);
    response_to_weights(response.data(), weights.data(), kBandWidth);
    MPOINT c[2];
    cluster_two_centres(weights.data(), kBandWidth, c);
    EXPECT_NEAR(c[0].x, 20, 2);
    EXPECT_NEAR(c[0].y, 18, 2);
    EXPECT_NEAR(c[1].x, 80, 2);
    EXPECT_NEAR(c[1].y, 26, 2);
    // No bar at all: the centres stay where they start.
    std::vector<MUInt8> none(kBandWidth * kBandHeight, 0);
    cluster_two_centres(none.data(), kBandWidth, c);
    EXPECT_EQ(c[0], (MPOINT{25, 22}));
    EXPECT_EQ(c[1], (MPOINT{75, 22}));
}

TEST(OlderEyes, RealFaceEndsWithTwoBoxesNearTheEyes) {
    Older e;
    Gray g = make_gray(240, 200, 128);
    paste(g, face_tile(), 70, 50);
    AFD_OFFSCREEN img = gray_image(g);
    MRECT r{75, 55, 165, 145};
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    ASSERT_EQ(AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    ASSERT_EQ(res.eyeData[8], 2);
    const MInt32* b = res.eyeData;
    EXPECT_NEAR(b[0] + b[2] / 2, 70 + 35, 8);
    EXPECT_NEAR(b[4] + b[6] / 2, 70 + 67, 8);
    EXPECT_NEAR(b[1] + b[3] / 2, 50 + 39, 8);
}

TEST(OlderEyes, TellsWhichSearchFoundTheOtherEye) {
    // Face box 120 × 90 at (100, 50): boxes whose centres lie within 15 pixels (a sixth of the
    // smaller side) on both axes are one eye; on the left half the mirrored search strayed.
    const MRECT face{100, 50, 220, 140};
    struct Case {
        MInt32 a[4], b[4];
        MInt32 strayed;
    };
    const Case cases[] = {
        {{120, 70, 20, 20}, {126, 72, 20, 20}, 1},    // both on the left eye
        {{180, 70, 20, 20}, {176, 66, 20, 20}, 0},    // both on the right eye
        {{120, 70, 20, 20}, {180, 70, 20, 20}, -1},   // two eyes
        {{120, 70, 20, 20}, {135, 85, 20, 20}, 1},    // 15 pixels apart on both axes: still one eye
        {{120, 70, 20, 20}, {136, 70, 20, 20}, -1},   // 16 across
        {{120, 70, 20, 20}, {120, 86, 20, 20}, -1},   // 16 down
        {{150, 70, 20, 20}, {150, 70, 20, 20}, 0},    // centred on the box's middle: the first
        {{149, 70, 20, 20}, {150, 70, 21, 20}, 1},    // half a pixel left of it
    };
    for (const Case& c : cases) {
        MInt32 record[8];
        std::copy(c.a, c.a + 4, record);
        std::copy(c.b, c.b + 4, record + 4);
        EXPECT_EQ(search_on_the_other_eye(record, face), c.strayed) << c.a[0] << " " << c.b[0] << " " << c.b[1];
    }
}

TEST(OlderEyes, RefusesWhatItCannotRead) {
    Older e;
    std::vector<MUInt8> rgb(120 * 100 * 3, 100);
    AFD_OFFSCREEN img{};
    img.u32PixelArrayFormat = ASFL_FMT_BGR24;
    img.i32Width = 120;
    img.i32Height = 100;
    img.ppu8Plane[0] = rgb.data();
    img.pi32Pitch[0] = 360;
    MRECT r{10, 10, 100, 90};
    MInt32 code = 1;
    ASFL_FACEINPUT faces{&r, &code, 1};
    ASFL_EYERES res{};
    EXPECT_EQ(AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_ERR_ARGUMENT);
    // Turned faces have no search window: no boxes, no failure.
    Gray g = make_gray(120, 100, 100);
    img = gray_image(g);
    code = 6;
    ASSERT_EQ(AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res), ASFL_OK);
    EXPECT_EQ(res.eyeData[8], 0);
    EXPECT_EQ(res.flags[0], 0);
}

TEST(OlderEyes, MemoryFailureIsReportedNeverHalfAResult) {
    Gray g = make_gray(200, 160, 150);
    AFD_OFFSCREEN img = gray_image(g);
    MRECT r{40, 20, 140, 120};
    MInt32 code = 1;
    bool seen = false;
    int failures = 0;
    for (std::size_t leave = 4000; leave < 80000 && !seen; leave += 3000) {
        Older e;
        void* filler = leave_only(e.pool.handle(), leave);
        ASFL_FACEINPUT faces{&r, &code, 1};
        ASFL_EYERES res{};
        const MRESULT rc = AS_DUDIVERIZ_EyeCenterLocation(e.h, &img, &faces, &res);
        if (filler != nullptr) MMemFree(e.pool.handle(), filler);
        ASSERT_TRUE(rc == ASFL_OK || rc == ASFL_ERR_MEMORY);
        failures += rc == ASFL_ERR_MEMORY;
        if (rc == ASFL_OK) {
            EXPECT_EQ(res.eyeData[8], 2);
            seen = true;  // from here on there is room for everything
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_GT(failures, 0);
}
