// The windows a float source cascade accepts over a photo's pyramid, their grouping into face
// boxes, and the count of them a converted sparse cascade (and its mirror) accepts.
#include "cascade_xml.h"
#include "source_windows.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumelle::tools {
namespace {

std::string data_dir() {
    const char* d = std::getenv("LUMELLE_TEST_DATA");
    return d ? d : "tests/data";
}

TEST(SourceWindows, PyramidStartsAtTheLongerSideAndStopsAtTheShorterOne) {
    struct Case {
        int w, h;
        std::size_t levels;
        int firstW, firstH, lastW, lastH;
    } cases[] = {
        {640, 480, 11, 320, 240, 34, 26},  // halved first, then 1.25 per level down to 24 rows
        {100, 30, 2, 100, 30, 80, 24},     // never enlarged
        {30, 20, 0, 0, 0, 0, 0},           // shorter than a window
    };
    for (const Case& c : cases) {
        const GrayImage g{c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w * c.h), 90)};
        const std::vector<GrayImage> levels = scan_pyramid(g, {});
        ASSERT_EQ(levels.size(), c.levels) << c.w << " x " << c.h;
        if (levels.empty()) continue;
        EXPECT_EQ(levels.front().width, c.firstW);
        EXPECT_EQ(levels.front().height, c.firstH);
        EXPECT_EQ(levels.back().width, c.lastW);
        EXPECT_EQ(levels.back().height, c.lastH);
    }
}

TEST(SourceWindows, OverlappingWindowsMergeIntoOneBox) {
    auto at = [](double cx, double cy, double size) { return SourceWindow{0, 0, 0, {cx, cy, size}}; };
    const std::vector<SourceWindow> windows = {
        at(100, 100, 40), at(104, 98, 44), at(98, 102, 40),  // one face
        at(300, 100, 40),                                     // alone
        at(100, 100, 80),                                     // same centre, twice the size
    };
    const std::vector<FaceLabel> two = group_windows(windows, 2);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NEAR(two[0].cx, 302.0 / 3, 0.01);
    EXPECT_NEAR(two[0].cy, 100.0, 0.01);
    EXPECT_NEAR(two[0].size, 124.0 / 3, 0.01);
    EXPECT_EQ(group_windows(windows, 1).size(), 3u);
}

TEST(SourceWindows, AgreementCountsTheTableAndItsMirrorOnTheSourceWindows) {
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", src, error)) << error;
    RgbImage rgb;
    ASSERT_TRUE(read_rgb(data_dir() + "/faces/astronaut.jpg", rgb, error)) << error;
    const GrayImage gray = to_gray(rgb);
    namespace dt = lumelle::detect::tables;
    SparseCascade table;
    ASSERT_TRUE(read_sparse_blob(dt::afSmallFaceSparseModelTable.data, dt::afSmallFaceSparseModelTable.size, nullptr, table));
    table = as_searched(std::move(table), "afSmallFaceSparseModelTable");
    const SourceAgreement a = source_agreement(src, table, mirror_sparse_cascade(table), gray);
    // The source finds the astronaut's face, on the photo and on its mirror.
    EXPECT_GE(a.windows, 2);
    EXPECT_GT(a.tableAccepts, 0);
    // A mirrored table on the mirrored level sees exactly what the table sees.
    EXPECT_EQ(a.mirrorAccepts, a.tableAccepts);
    long rejected = 0;
    for (long n : a.rejectedAt) rejected += n;
    EXPECT_EQ(rejected, a.windows - a.tableAccepts);
    // A cascade without stages accepts every window.
    const SourceAgreement all = source_agreement(src, SparseCascade{}, SparseCascade{}, gray);
    EXPECT_EQ(all.windows, a.windows);
    EXPECT_EQ(all.tableAccepts, all.windows);
    EXPECT_EQ(all.mirrorAccepts, all.windows);
}

}  // namespace
}  // namespace lumelle::tools
