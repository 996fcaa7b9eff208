// The check set's list reader and the turns that move photos and their labels together.
#include "photo_ops.h"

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
    const std::string path = write_temp("# comment\na.jpg 10 20 30\n\nb.jpg none\n");
    std::vector<CheckEntry> list;
    ASSERT_TRUE(read_checkset(path, list));
    std::remove(path.c_str());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, "a.jpg");
    EXPECT_TRUE(list[0].hasFace);
    EXPECT_DOUBLE_EQ(list[0].face.cy, 20);
    EXPECT_DOUBLE_EQ(list[0].face.size, 30);
    EXPECT_FALSE(list[1].hasFace);
}

TEST(Checkset, RejectsMalformedLists) {
    for (const char* text : {"a.jpg 10 20\n", "a.jpg 10 20 -5\n", "a.jpg\n", "# only a comment\n", ""}) {
        const std::string path = write_temp(text);
        std::vector<CheckEntry> list{{"kept", false, {}}};
        EXPECT_FALSE(read_checkset(path, list)) << text;
        EXPECT_EQ(list.size(), 1u) << text;  // the caller's list stays as it was
        std::remove(path.c_str());
    }
    std::vector<CheckEntry> list;
    EXPECT_FALSE(read_checkset("/nonexistent/checkset.txt", list));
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

}  // namespace
}  // namespace lumelle::tools
