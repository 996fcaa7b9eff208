#include "smile/grouping.h"

#include "detect/base/seq.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumelle::smile;

namespace {

class Grouping : public ::testing::Test {
protected:
    void SetUp() override { storage_ = afCreateMemStorage(0, nullptr); }
    void TearDown() override { afReleaseMemStorage(&storage_, nullptr); }

    AfSeq* seq_of(const std::vector<SmileHit>& hits) {
        AfSeq* s = afCreateSeq(0, sizeof(AfSeq), sizeof(SmileHit), storage_, nullptr);
        for (const SmileHit& h : hits) afSeqPush(s, &h, nullptr);
        return s;
    }
    std::vector<SmileHit> group(const std::vector<SmileHit>& hits, MInt32 minSize) {
        AfSeq* in = seq_of(hits);
        AfSeq* out = afCreateSeq(0, sizeof(AfSeq), sizeof(SmileHit), storage_, nullptr);
        EXPECT_EQ(PatternRec_Mini(in, out, minSize, nullptr), 0);
        std::vector<SmileHit> r;
        for (MInt32 i = 0; i < out->total; ++i) r.push_back(*static_cast<SmileHit*>(afGetSeqElem(out, i)));
        return r;
    }
    AfMemStorage* storage_ = nullptr;
};

bool same(const SmileHit& a, const SmileHit& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST_F(Grouping, NeedsTheMinimumAndRoundsTheMeanHalfUp) {
    const std::vector<SmileHit> hits = {{10, 10, 20, 14}, {11, 10, 20, 14}, {10, 11, 21, 15}, {12, 12, 20, 14}, {11, 11, 20, 14}};
    EXPECT_TRUE(group({hits.begin(), hits.begin() + 4}, 5).empty());
    const auto r = group(hits, 5);
    ASSERT_EQ(r.size(), 1u);
    // Means 10.8, 10.8, 20.2, 14.2.
    EXPECT_TRUE(same(r[0], {11, 11, 20, 14}));
    // Half rounds up: x values 10 and 11 give 10.5 -> 11.
    const auto h = group({{10, 0, 20, 14}, {11, 0, 20, 14}}, 2);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].x, 11);
}

TEST_F(Grouping, EqualClassesReportTheFirst) {
    const auto r = group({{100, 100, 20, 14}, {0, 0, 20, 14}, {101, 100, 20, 14}, {1, 0, 20, 14}}, 2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x, 101);  // (2 + 2 x 201) / 4
}

TEST_F(Grouping, WidthsApartByMoreThanTheRatioDoNotGroup) {
    // round(1.2 x 20) = 24: width 24 is alike, 25 is not, wherever the two lie.
    EXPECT_EQ(group({{10, 10, 20, 14}, {10, 10, 24, 14}}, 2).size(), 1u);
    EXPECT_TRUE(group({{10, 10, 20, 14}, {10, 10, 25, 14}}, 2).empty());
}

TEST_F(Grouping, ChainsJoinIntoOneClass) {
    // d = round(0.2 x 20) = 4: a with b and b with c, not a with c.
    const auto r = group({{0, 0, 20, 14}, {4, 0, 20, 14}, {8, 0, 20, 14}}, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].x, 4);
}

TEST(Overlap, ValidOnlyWhenBothShareEnough) {
    struct Case {
        MRECT a, b;
        MInt32 want;
    };
    const Case cases[] = {
        {{0, 0, 99, 99}, {0, 0, 99, 99}, 1},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0},        // touching along one edge
        {{0, 0, 99, 99}, {10, 10, 59, 59}, 0},       // B inside A, exactly a quarter of A
        {{0, 0, 99, 99}, {10, 10, 60, 60}, 1},       // a little more than a quarter
        {{0, 0, 99, 99}, {50, 50, 149, 149}, 0},     // a quarter of B overlaps
        {{0, 0, 99, 99}, {-200, -200, 300, 300}, 0}, // A inside a huge B: under half of B
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidOverlapping(c.a.left, c.a.top, c.a.right, c.a.bottom, c.b.left, c.b.top, c.b.right, c.b.bottom), c.want)
            << c.b.left << ", " << c.b.top << ", " << c.b.right << ", " << c.b.bottom;
}

}  // namespace
