// The windows a float source cascade accepts over a photo's pyramid, their grouping into face
// boxes, and the count of them a converted sparse cascade (and its mirror) accepts.
#include "cascade_xml.h"
#include "float_cascade.h"
#include "source_windows.h"
#include "sparse_model.h"

#include "detect/tables/face_tables.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumelle::tools {
namespace {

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
    ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/astronaut.jpg", rgb, error)) << error;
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

TEST(SourceWindows, MinedWindowsCarryTheSourceDepthAndKeepEveryRareOne) {
    HaarCascade src;
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", src, error))
        << error;
    RgbImage rgb;
    ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/astronaut.jpg", rgb, error)) << error;
    const std::vector<GrayImage> photos = {to_gray(rgb)};
    PyramidOptions levels;
    levels.longest = 80;
    const long perDepth = 200;
    const DepthWindows one = mine_source_depths(src, photos, levels, perDepth, 3, 1);
    const DepthWindows three = mine_source_depths(src, photos, levels, perDepth, 3, 3);
    // Every window of the pyramid of the photo and its mirror is counted once.
    long windows = 0;
    for (const GrayImage& g : scan_pyramid(photos[0], levels)) windows += long(g.width - 19) * long(g.height - 19);
    long scanned = 0;
    for (const long n : one.scanned) scanned += n;
    EXPECT_EQ(scanned, 2 * windows);
    ASSERT_EQ(one.scanned.size(), src.stages.size() + 1);
    // Threads change nothing.
    ASSERT_EQ(one.windows.size(), three.windows.size());
    EXPECT_EQ(one.depth, three.depth);
    for (std::size_t i = 0; i < one.windows.size(); ++i) ASSERT_EQ(one.windows[i].pixels, three.windows[i].pixels);
    // Each window's depth is the source's verdict on it, and a depth seen less often than the share
    // asks for is kept whole, a common one drawn down to about its share.
    std::vector<long> kept(one.scanned.size(), 0);
    for (std::size_t i = 0; i < one.windows.size(); ++i) {
        const int v = run_float_cascade(src, make_integrals(one.windows[i]), 0, 0);
        EXPECT_EQ(one.depth[i], v == 1 ? int(src.stages.size()) : -v);
        ++kept[std::size_t(one.depth[i])];
    }
    int rare = 0, common = 0;
    for (std::size_t d = 0; d < kept.size(); ++d) {
        if (one.scanned[d] <= perDepth) {
            EXPECT_EQ(kept[d], one.scanned[d]) << "depth " << d;
            rare += one.scanned[d] > 0;
        } else {
            EXPECT_GT(kept[d], perDepth / 2) << "depth " << d;
            EXPECT_LT(kept[d], perDepth * 2) << "depth " << d;
            ++common;
        }
    }
    EXPECT_GT(rare, 0);
    EXPECT_GT(common, 0);
}

// The ±30 degree frontal pair (the source's faces turned counter-clockwise, its mirror the other
// way) on the astronaut's source windows.
struct TurnedPair {
    HaarCascade src;
    GrayImage gray;
    SparseCascade table, mirror;
};

void load_turned_pair(TurnedPair& p) {
    std::string error;
    ASSERT_TRUE(read_haar_cascade(std::string(LUMELLE_CASCADE_DIR) + "/haarcascade_frontalface_alt.xml.gz", p.src, error))
        << error;
    RgbImage rgb;
    ASSERT_TRUE(read_rgb(test::testDataDir() + "/faces/astronaut.jpg", rgb, error)) << error;
    p.gray = to_gray(rgb);
    namespace dt = lumelle::detect::tables;
    ASSERT_TRUE(read_sparse_blob(dt::afSmallFaceSparseModelTableRoll30.data, dt::afSmallFaceSparseModelTableRoll30.size,
                                 nullptr, p.table));
    ASSERT_TRUE(read_sparse_blob(dt::afSmallFaceSparseModelTableRolln30.data, dt::afSmallFaceSparseModelTableRolln30.size,
                                 &p.table, p.mirror));
}

// On the levels turned as the table's faces are turned (the mirror's the other way), the table
// meets the source's windows where they land about as often as on windows cut turned around
// them; turned the wrong way, it meets hardly any.
TEST(SourceWindows, ATurnedTableMeetsTheSourceWindowsOnTheTurnedLevels) {
    TurnedPair p;
    load_turned_pair(p);
    if (HasFatalFailure()) return;
    const SourceAgreement cut = source_agreement(p.src, p.table, p.mirror, p.gray, {}, {30.0, 1.0, false});
    const SourceAgreement turned = source_agreement(p.src, p.table, p.mirror, p.gray, {}, {30.0, 1.0, true});
    const SourceAgreement wrong = source_agreement(p.src, p.table, p.mirror, p.gray, {}, {-30.0, 1.0, true});
    std::printf("source windows %ld; cut: table %ld, mirror %ld; turned: table %ld, mirror %ld; wrong way: %ld, %ld\n",
                cut.windows, cut.tableAccepts, cut.mirrorAccepts, turned.tableAccepts, turned.mirrorAccepts,
                wrong.tableAccepts, wrong.mirrorAccepts);
    ASSERT_EQ(turned.windows, cut.windows);
    ASSERT_GE(cut.windows, 20);
    EXPECT_GE(2 * turned.tableAccepts, cut.tableAccepts);
    EXPECT_GE(2 * turned.mirrorAccepts, cut.mirrorAccepts);
    EXPECT_LT(4 * wrong.tableAccepts, turned.tableAccepts);
    EXPECT_LT(4 * wrong.mirrorAccepts, turned.mirrorAccepts);
}

// Windows mined with a margin are the same windows, and a turned table sees each mined place the
// way its faces are turned.
TEST(SourceWindows, MinedWindowsWithAMarginServeATurnedTable) {
    TurnedPair p;
    load_turned_pair(p);
    if (HasFatalFailure()) return;
    PyramidOptions levels;
    levels.longest = 200;
    const DepthWindows plain = mine_source_depths(p.src, {p.gray}, levels, 300, 3, 2);
    const DepthWindows wide = mine_source_depths(p.src, {p.gray}, levels, 300, 3, 2, 5);
    std::vector<GrayImage> upright, seen, unused;
    EXPECT_FALSE(mined_windows_turned(plain, 30.0, upright, seen));  // no room to turn
    ASSERT_TRUE(mined_windows_turned(wide, 30.0, upright, seen));
    ASSERT_EQ(wide.depth, plain.depth);
    ASSERT_EQ(upright.size(), plain.windows.size());
    for (std::size_t i = 0; i < upright.size(); ++i) ASSERT_EQ(upright[i].pixels, plain.windows[i].pixels) << i;
    std::vector<GrayImage> wrongWay;
    ASSERT_TRUE(mined_windows_turned(wide, -30.0, unused, wrongWay));
    // Of the places the whole source accepts, the turned table accepts many as it sees them, and
    // hardly any turned the other way.
    const int accepted = int(p.src.stages.size());
    long faces = 0, right = 0, wrong = 0;
    for (std::size_t i = 0; i < upright.size(); ++i) {
        if (wide.depth[i] != accepted) continue;
        ++faces;
        right += run_sparse_cascade(p.table, make_sparse_sample(seen[i], 0, 0)) == 1;
        wrong += run_sparse_cascade(p.table, make_sparse_sample(wrongWay[i], 0, 0)) == 1;
    }
    std::printf("mined places the source accepts %ld; turned table: %ld seen turned, %ld turned the other way\n", faces,
                right, wrong);
    ASSERT_GE(faces, 10);
    EXPECT_GE(3 * right, faces);
    EXPECT_LT(4 * wrong, right);
}

}  // namespace
}  // namespace lumelle::tools
