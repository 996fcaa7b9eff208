// The check set's list reader and the turns that move photos and their labels together.
#include "photo_ops.h"

#include "detect/afd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace lumelle::tools {
namespace {

std::string write_temp(const std::string& text) {
    char name[] = "/tmp/lumelle_checkset_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::ofstream(name) << text;
    return name;
}

TEST(Checkset, ReadsFacesAndEmptyPhotos) {
    const std::string path = write_temp("# comment\na.jpg 10 20 30\n\nb.jpg none\n"
                                        "c.jpg 1 2 3 4.5 5 6 tilt -25 ignore 7 8 9 10 11 12\nd.jpg ignore 1 2 3\n");
    std::vector<CheckEntry> list;
    ASSERT_TRUE(read_checkset(path, list));
    std::remove(path.c_str());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].file, "a.jpg");
    ASSERT_EQ(list[0].faces.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].faces[0].box.cx, 10);
    EXPECT_DOUBLE_EQ(list[0].faces[0].box.cy, 20);
    EXPECT_DOUBLE_EQ(list[0].faces[0].box.size, 30);
    EXPECT_FALSE(list[0].faces[0].ignore);
    EXPECT_EQ(list[1].file, "b.jpg");
    EXPECT_TRUE(list[1].faces.empty());

    // Boxes in the order of the line: a face, a tilted face, an ignored face, a face.
    const std::vector<CheckFace>& c = list[2].faces;
    ASSERT_EQ(c.size(), 4u);
    const double expect[4][5] = {{1, 2, 3, 0, 0}, {4.5, 5, 6, -25, 0}, {7, 8, 9, 0, 1}, {10, 11, 12, 0, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(c[i].box.cx, expect[i][0]) << i;
        EXPECT_DOUBLE_EQ(c[i].box.cy, expect[i][1]) << i;
        EXPECT_DOUBLE_EQ(c[i].box.size, expect[i][2]) << i;
        EXPECT_DOUBLE_EQ(c[i].tilt, expect[i][3]) << i;
        EXPECT_EQ(c[i].ignore, expect[i][4] != 0) << i;
    }
    EXPECT_EQ(list[2].faces_to_find(), 3);
    ASSERT_EQ(list[3].faces.size(), 1u);
    EXPECT_TRUE(list[3].faces[0].ignore);
    EXPECT_EQ(list[3].faces_to_find(), 0);
}

TEST(Checkset, RejectsMalformedLists) {
    for (const char* text : {"a.jpg 10 20\n", "a.jpg 10 20 -5\n", "a.jpg\n", "# only a comment\n", "",
                             "a.jpg 10 20 30 40\n", "a.jpg 10 20 30 tilt\n", "a.jpg 10 20 30 tilt x\n",
                             "a.jpg ignore 10 20\n", "a.jpg ignore 10 20 30 tilt 5\n", "a.jpg none 10 20 30\n",
                             "a.jpg 10 20 30 none\n", "a.jpg ten 20 30\n", "a.jpg 10 20 30px\n", "a.jpg face 1 2 3\n"}) {
        const std::string path = write_temp(text);
        std::vector<CheckEntry> list{{"kept", {}}};
        EXPECT_FALSE(read_checkset(path, list)) << text;
        ASSERT_EQ(list.size(), 1u) << text;  // the caller's list stays as it was
        EXPECT_EQ(list[0].file, "kept") << text;
        std::remove(path.c_str());
    }
    std::vector<CheckEntry> list;
    EXPECT_FALSE(read_checkset("/nonexistent/checkset.txt", list));
}

// The overlap rule at the edges of its bounds, for a label centred at (100, 100) of side 50.
TEST(CheckMatch, OverlapRuleBounds) {
    const FaceLabel label{100, 100, 50};
    struct Case {
        FaceLabel detection;
        bool match;
    };
    // Each bound once just inside and once just outside (the exact bound is left to rounding).
    const Case cases[] = {
        {{100, 100, 50}, true},    {{119.9, 80.1, 50}, true}, {{120.1, 100, 50}, false}, {{100, 79.9, 50}, false},
        {{100, 100, 30.1}, true},  {{100, 100, 29.9}, false}, {{100, 100, 109.9}, true}, {{100, 100, 110.1}, false},
        {{80.1, 119.9, 100}, true}, {{119, 119, 29}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detection_matches(c.detection, label), c.match)
            << c.detection.cx << " " << c.detection.cy << " " << c.detection.size;
}

TEST(CheckMatch, EachFaceFoundOnceIgnoredFacesCountForNothing) {
    const std::vector<CheckFace> faces = {
        {{100, 100, 50}, 0, false},  // 0: a face
        {{130, 100, 50}, 0, false},  // 1: a face overlapping the first
        {{400, 100, 50}, 0, true},   // 2: ignored
        {{400, 300, 50}, 0, false},  // 3: a face beside nothing else
    };
    struct Case {
        const char* what;
        std::vector<FaceLabel> detections;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"nothing detected", {}, {}},
        {"one detection per face", {{400, 300, 60}, {100, 100, 60}, {130, 100, 60}}, {3, 0, 1}},
        {"a second detection of a found face is a false positive", {{400, 300, 60}, {402, 298, 55}}, {3, kMatchFalsePositive}},
        {"the nearest face not yet found", {{118, 100, 50}, {118, 100, 50}, {118, 100, 50}}, {1, 0, kMatchFalsePositive}},
        {"every detection on an ignored face is ignored", {{400, 100, 50}, {405, 95, 70}}, {kMatchIgnored, kMatchIgnored}},
        {"detections elsewhere or of the wrong size", {{250, 200, 50}, {100, 100, 200}, {400, 100, 20}},
         {kMatchFalsePositive, kMatchFalsePositive, kMatchFalsePositive}},
    };
    for (const Case& c : cases) EXPECT_EQ(match_detections(c.detections, faces), c.expect) << c.what;

    // A face and an ignored face at one place: the detection finds the face first, then a second
    // one there is excused by the ignored face rather than counted as a duplicate.
    const std::vector<CheckFace> stacked = {{{200, 200, 40}, 0, true}, {{205, 200, 40}, 0, false}};
    EXPECT_EQ(match_detections({{204, 200, 40}, {200, 200, 40}}, stacked), (std::vector<int>{1, kMatchIgnored}));
}

// Codes name turns in steps of 30 degrees; a tilted face accepts the steps less than 30 away.
TEST(CheckMatch, OrientationCodeFitsTurn) {
    struct Case {
        MInt32 code;
        double degrees;
        bool fits;
    };
    const Case cases[] = {
        {AFD_OC_0, 0, true},      {AFD_OC_30, 0, false},   {AFD_OC_330, 0, false},  {AFD_OC_90, 90, true},
        {AFD_OC_270, -90, true},  {AFD_OC_180, 180, true}, {AFD_OC_180, -180, true}, {AFD_OC_270, 90, false},
        {AFD_OC_30, 30, true},    {AFD_OC_330, -30, true}, {AFD_OC_0, 30, false},   {AFD_OC_0, -25, true},
        {AFD_OC_330, -25, true},  {AFD_OC_300, -25, false}, {AFD_OC_60, 65, true},  {AFD_OC_90, 65, true},
        {AFD_OC_300, 305, true},  {AFD_OC_300, -55, true}, {AFD_OC_0, 345, true},   {8, 150, false},
        {0, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(code_fits_turn(c.code, c.degrees), c.fits) << c.code << " at " << c.degrees;
}

// A photo with one bright pixel: every turn must carry the label to where the pixel went.
TEST(PhotoTurns, LabelsFollowThePixels) {
    RgbImage img;
    img.width = 41;
    img.height = 27;
    img.pixels.assign(std::size_t(img.width * img.height * 3), 0);
    const int px = 30, py = 7;
    for (int c = 0; c < 3; ++c) img.pixels[std::size_t((py * img.width + px) * 3 + c)] = 255;
    const FaceLabel label{double(px), double(py), 4};
    for (double deg : {0.0, 90.0, 180.0, 270.0, 30.0, -30.0}) {
        const double q = deg / 90.0;
        const bool quarter = std::fabs(q - std::round(q)) < 1e-9;
        const RgbImage t = quarter ? turn_quarters(img, int(std::lround(q))) : turn_degrees(img, deg);
        const FaceLabel moved = turn_label(label, img.width, img.height, deg, t.width, t.height);
        // The brightest pixel of the turned photo.
        int bx = 0, by = 0, best = -1;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                const int v = t.pixels[std::size_t((y * t.width + x) * 3)];
                if (v > best) best = v, bx = x, by = y;
            }
        EXPECT_NEAR(moved.cx, bx, 1.0) << deg;
        EXPECT_NEAR(moved.cy, by, 1.0) << deg;
        EXPECT_DOUBLE_EQ(moved.size, label.size);
        if (quarter && deg != 0.0 && deg != 180.0) {
            EXPECT_EQ(t.width, img.height);
        }
    }
    // Counter-clockwise on screen: a pixel right of the centre goes up.
    const RgbImage ccw = turn_quarters(img, 1);
    EXPECT_EQ(ccw.pixels[std::size_t(((img.width - 1 - px) * ccw.width + py) * 3)], 255);
}

// Crop and mirror move whole pixels, three bytes or one, and a crop is clipped to the photo.
TEST(PhotoOps, CropAndMirrorKeepEachPixelsBytesTogether) {
    RgbImage rgb;
    rgb.width = 7, rgb.height = 5;
    for (int i = 0; i < rgb.width * rgb.height * 3; ++i) rgb.pixels.push_back(std::uint8_t(i));
    GrayImage gray{7, 5, {}};
    for (int i = 0; i < 35; ++i) gray.pixels.push_back(std::uint8_t(100 + i));
    auto rgb_at = [](const RgbImage& m, int x, int y, int c) { return m.pixels[std::size_t((y * m.width + x) * 3 + c)]; };

    const RgbImage flipped = mirror(rgb);
    const GrayImage grayFlipped = mirror(gray);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb_at(flipped, x, y, c), rgb_at(rgb, 6 - x, y, c));
            EXPECT_EQ(grayFlipped.at(x, y), gray.at(6 - x, y));
        }

    const RgbImage part = crop(rgb, 2, 1, 3, 2);
    const GrayImage grayPart = crop(gray, 2, 1, 3, 2);
    ASSERT_EQ(part.width, 3);
    ASSERT_EQ(grayPart.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb_at(part, x, y, c), rgb_at(rgb, 2 + x, 1 + y, c));
            EXPECT_EQ(grayPart.at(x, y), gray.at(2 + x, 1 + y));
        }
    const GrayImage clipped = crop(gray, 5, 3, 10, 10);
    EXPECT_EQ(clipped.width, 2);
    EXPECT_EQ(clipped.height, 2);
    EXPECT_EQ(clipped.at(1, 1), gray.at(6, 4));
}

// The training samples' JPEG artefacts: the engine's writer and decoder in memory, in place, on
// odd sizes and padded rows, with the artefacts a gray image written as an RGB file shows.
TEST(JpegRoundTrip, ArtefactsInPlaceAsAnRgbFileGivesThem) {
    const int w = 37, h = 23, pitch = 41;
    std::vector<std::uint8_t> rows(std::size_t(pitch) * h, 7);
    GrayImage plain;
    plain.width = w, plain.height = h, plain.pixels.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A ramp with a hard-edged square: blocks and ringing at quality 30.
            const auto v = std::uint8_t((x > 10 && x < 25 && y > 5 && y < 17) ? 230 : 20 + 4 * x + 2 * y);
            plain.at(x, y) = v, rows[std::size_t(y) * pitch + x] = v;
        }
    // The same picture written as an RGB JPEG file and read back as luma.
    RgbImage rgb;
    rgb.width = w, rgb.height = h;
    for (std::uint8_t v : plain.pixels) rgb.pixels.insert(rgb.pixels.end(), {v, v, v});
    const std::string file = ::testing::TempDir() + "jpeg_round_trip.jpg";
    ASSERT_TRUE(write_jpeg(file, rgb, 30));
    RgbImage back;
    std::string error;
    ASSERT_TRUE(read_rgb(file, back, error)) << error;
    std::remove(file.c_str());
    const GrayImage viaFile = to_gray(back);

    const GrayImage original = plain;
    ASSERT_TRUE(jpeg_round_trip(plain, 30));
    ASSERT_TRUE(jpeg_round_trip(rows.data(), w, h, pitch, 30));
    int changed = 0;
    double diff = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(plain.at(x, y), viaFile.at(x, y)) << x << "," << y;
            EXPECT_EQ(rows[std::size_t(y) * pitch + x], plain.at(x, y)) << x << "," << y;
            changed += plain.at(x, y) != original.at(x, y);
            diff += std::abs(int(plain.at(x, y)) - int(original.at(x, y)));
        }
        for (int x = w; x < pitch; ++x) EXPECT_EQ(rows[std::size_t(y) * pitch + x], 7) << "padding " << x << "," << y;
    }
    EXPECT_GT(changed, w * h / 4);       // artefacts, not a copy
    EXPECT_LT(diff / (w * h), 12.0);     // still the picture
    // Nothing to encode: refused, pixels untouched.
    GrayImage empty;
    EXPECT_FALSE(jpeg_round_trip(empty, 50));
    EXPECT_FALSE(jpeg_round_trip(rows.data(), w, h, w - 1, 50));
}

}  // namespace
}  // namespace lumelle::tools
