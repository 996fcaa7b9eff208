/*
 * Checks the numeric and file helpers of gutil. It covers the fast square root, inverse square
 * root and reciprocal for accuracy and exact bits, normalisation, clamping and extremes, the
 * bubble sorts, the ten-entry ranked rectangle list, the multiply-with-carry generator, k-means
 * clustering with its empty-cluster repair and pool failures, and the extension, timestamp and log
 * helpers. The no-rounds k-means test expects labels taken from the generator's sequence from an
 * all-ones state. Fixed seeds make every random case repeatable.
 */
#include "shape/gutil.h"

#include "platform/pool_ptr.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <cctype>
#include <string>
#include <set>
#include <vector>

namespace {

// Largest relative error of an approximation over log-spaced and random positive inputs.
template <typename F, typename R>
double worstRelativeError(F approx, R exact) {
    double worst = 0.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    // The 61 exponents from 2^-30 to 2^30, times mantissas in [1, 2), give 12200 samples from
    // about 1e-9 to 2e9, so errors at both ends of the range are caught.
    for (int e = -30; e <= 30; ++e)
        for (int k = 0; k < 200; ++k) {
            const float x = std::ldexp(mantissa(rng), e);
            // The error is measured in double against the exact function, so the reference adds no
            // float rounding of its own.
            worst = std::max(worst, std::abs(double(approx(x)) - exact(double(x))) / exact(double(x)));
        }
    return worst;
}

TEST(FastMath, SqrtAccuracy) {
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);
    EXPECT_LT(worstRelativeError(FastSqrt, [](double x) { return std::sqrt(x); }), 6e-6);
    // Whole squares used for limits come out within a few ulps.
    for (float v : {1.0f, 4.0f, 9.0f, 144.0f, 10000.0f}) EXPECT_NEAR(FastSqrt(v), std::sqrt(v), 1e-5f * std::sqrt(v));
}

TEST(FastMath, InverseSqrtAndReciprocalAccuracy) {
    // The inverse square root is held to 0.2% but the reciprocal only to 1.6%; only powers of two
    // are checked as exact.
    EXPECT_LT(worstRelativeError(FastSqrtInver, [](double x) { return 1.0 / std::sqrt(x); }), 2e-3);
    EXPECT_LT(worstRelativeError(InvFloat, [](double x) { return 1.0 / x; }), 1.6e-2);
    // Powers of two are exact, so the mean of an 8x8 or 16x16 window carries no reciprocal error.
    for (float area : {1.0f, 64.0f, 256.0f, 1024.0f}) EXPECT_EQ(InvFloat(area), 1.0f / area);
}

// The approximations feed fixed-point classifier scores and shape limits, so their exact bits
// matter, not only their accuracy: a different magic constant stays within the error bounds above
// but moves window norms and bins. Expected bit patterns were worked out separately, rounding
// every step of the estimate and its Newton steps to f32.
TEST(FastMath, ExactBitsOfTheApproximations) {
    struct Case {
        const char* name;
        MFloat (*op)(MFloat);
        float x;
        MUInt32 bits;
    };
    const Case cases[] = {
        {"FastSqrt", FastSqrt, 2.0f, 0x3FB504F2u},          // 1.41421342
        {"FastSqrt", FastSqrt, 100.0f, 0x411FFFD6u},        // 9.99995995
        {"FastSqrt", FastSqrt, 12345.0f, 0x42DE3742u},      // 111.107925
        {"FastSqrtInver", FastSqrtInver, 1.0f, 0x3F7F911Fu},    // 0.998308122
        {"FastSqrtInver", FastSqrtInver, 100.0f, 0x3DCC7B69u},  // 0.0998447612
        {"FastSqrtInver", FastSqrtInver, 0.02f, 0x40E2352Bu},   // 7.06899023
        {"InvFloat", InvFloat, 3.0f, 0x3EA80000u},          // 0.328125
        {"InvFloat", InvFloat, 100.0f, 0x3C215C00u},        // 0.00984859467
        {"InvFloat", InvFloat, 81.0f, 0x3C4858F0u},         // 0.0122282356
    };
    // bit_cast compares the raw pattern, so even a one-ulp change fails, and the message prints
    // the value that was produced.
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<MUInt32>(c.op(c.x)), c.bits) << c.name << "(" << c.x << ") = " << c.op(c.x);
}

TEST(ValueHelpers, NormalizeCutScaleAndExtremes) {
    std::vector<float> zeros(4, 0.0f);
    // fNormalize divides by the sum and returns the count. For {1, 3, 4} the sum 8 gives 1/8, 3/8
    // and 4/8, all exact in float. An all-zero vector returns 0 and stays as it was.
    EXPECT_EQ(fNormalize(zeros.data(), 4), 0);
    EXPECT_EQ(zeros, std::vector<float>(4, 0.0f));
    std::vector<float> v{1.0f, 3.0f, 4.0f};
    EXPECT_EQ(fNormalize(v.data(), 3), 3);
    EXPECT_EQ(v, (std::vector<float>{0.125f, 0.375f, 0.5f}));

    // CutScale maps lo..hi onto 0..1 and clamps outside it: 2.5 in 0..10 gives 0.25, -5 gives 0
    // and 50 gives 1.
    EXPECT_EQ(CutScale(-5.0f, 0.0f, 10.0f), 0.0f);
    EXPECT_EQ(CutScale(2.5f, 0.0f, 10.0f), 0.25f);
    EXPECT_EQ(CutScale(50.0f, 0.0f, 10.0f), 1.0f);
    EXPECT_EQ(AbsVal(-2.5f), 2.5f);

    const float w[] = {3.0f, -7.5f, 12.0f, 0.0f};
    EXPECT_EQ(GetMaxValue(w, 4), 12.0f);
    EXPECT_EQ(GetMinValue(w, 4), -7.5f);
    const MUInt32 flags[] = {0, 5, 0, 1, 0xFFFFFFFFu};
    // GetTurnOns counts non-zero words, not set bits, so 5, 1 and all-ones count 3.
    EXPECT_EQ(GetTurnOns(flags, 5), 3u);
}

TEST(ValueHelpers, BubbleSortsMatchStdSort) {
    const unsigned seed = 1234;
    std::mt19937 rng(seed);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        // Lengths run from 0 to 19, so empty and single-element arrays are hit. Values come from a
        // few halves or small integers, so duplicates are common.
        const int n = int(rng() % 20);
        std::vector<float> f(n);
        std::vector<MInt32> i(n);
        for (int k = 0; k < n; ++k) {
            f[k] = float(int(rng() % 21) - 10) * 0.5f;
            i[k] = int(rng() % 11) - 5;
        }
        auto fs = f;
        auto is = i;
        std::sort(fs.begin(), fs.end());
        std::sort(is.begin(), is.end());
        BubbleSort(f.data(), n);
        BubbleSortInt(i.data(), n);
        EXPECT_EQ(f, fs);
        EXPECT_EQ(i, is);
    }
}

// Wraps a list over its own storage. insert() stores the tag in the x field with the remaining
// arguments fixed at 0, 8, 8, so tests identify entries by x.
struct Ranked {
    std::vector<RankedRect> storage = std::vector<RankedRect>(kRankedRectCapacity);
    RankedRectList list{0, storage.data()};
    std::vector<MInt32> scores() const {
        std::vector<MInt32> s;
        for (int i = 0; i < list.count; ++i) s.push_back(list.entries[i].score);
        return s;
    }
    void insert(MInt32 score, MInt32 tag) { InsertSortRankedRects(&list, score, tag, 0, 8, 8); }
};

TEST(RankedRects, TiesGoAboveAndFullListRules) {
    Ranked r;
    for (int k = 0; k < 10; ++k) r.insert(100 - 10 * k, k);  // 100, 90, ..., 10
    ASSERT_EQ(r.list.count, 10);
    // A copy of the full storage, used to show that the rejected insert below changes no entry.
    const auto before = r.storage;

    r.insert(5, 99);  // below all ten: nothing changes
    EXPECT_EQ(r.list.count, 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(r.storage[k].x, before[k].x);

    r.insert(10, 77);  // equal to the tenth: replaces it
    EXPECT_EQ(r.storage[9].x, 77);
    EXPECT_EQ(r.storage[8].x, 8);

    r.insert(50, 55);  // equal to a middle one: goes above it, the last drops
    // The old 50 (tag 5) moves down one place, and the former tenth, tag 77 at score 10, falls
    // off.
    EXPECT_EQ(r.storage[5].x, 55);
    EXPECT_EQ(r.storage[6].x, 5);
    EXPECT_EQ(r.scores(), (std::vector<MInt32>{100, 90, 80, 70, 60, 50, 50, 40, 30, 20}));
}

TEST(RankedRects, RandomInsertionsKeepTheTopTenLatestFirst) {
    const unsigned seed = 99;
    std::mt19937 rng(seed);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
        Ranked r;
        struct Seen {
            MInt32 score, seq;
        };
        std::vector<Seen> all;
        const int n = int(rng() % 30);
        for (int k = 0; k < n; ++k) {
            // Scores from -3 to 3 across up to 29 inserts give many ties and often more than ten
            // candidates.
            const MInt32 score = int(rng() % 7) - 3;
            r.insert(score, k);
            all.push_back({score, k});
        }
        // Reference: every candidate ordered by score, later ones first among equals; top ten.
        std::sort(all.begin(), all.end(),
                  [](const Seen& a, const Seen& b) { return a.score != b.score ? a.score > b.score : a.seq > b.seq; });
        all.resize(std::min<std::size_t>(all.size(), 10));
        // The list holds min(n, 10) entries, the same as the truncated reference.
        ASSERT_EQ(r.list.count, int(all.size()));
        for (std::size_t k = 0; k < all.size(); ++k) {
            EXPECT_EQ(r.storage[k].score, all[k].score);
            EXPECT_EQ(r.storage[k].x, all[k].seq);
        }
    }
}

TEST(RankedRects, BubbleSortIsStableAndDescending) {
    // Two pairs of equal scores (7 with tags 1 and 4, 3 with tags 0 and 2) show that equal entries
    // keep their input order while scores go from highest to lowest.
    std::vector<RankedRect> e{{3, 0, 0, 0, 0}, {7, 1, 0, 0, 0}, {3, 2, 0, 0, 0}, {9, 3, 0, 0, 0}, {7, 4, 0, 0, 0}};
    RankedRectList list{5, e.data()};
    BubbleSortRects(&list);
    std::vector<std::pair<int, int>> got;
    for (const auto& r : e) got.emplace_back(r.score, r.x);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{9, 3}, {7, 1}, {7, 4}, {3, 0}, {3, 2}}));
}

TEST(RandomGenerator, MultiplyWithCarryStep) {
    // From all bits set: low·1554115554 + high = 1554115555·2^32 − 1554115555.
    MUInt64 state = ~0ull;
    // The product leaves 1554115554 in the high word and 2^32 − 1554115555 = 2740851741 in the low
    // word, which is also the value returned.
    EXPECT_EQ(RandInt(&state), 2740851741u);
    EXPECT_EQ(state, (1554115554ull << 32) | 2740851741ull);
    const MUInt64 before = state;
    const MUInt32 next = RandInt(&state);
    // Each step is the low word times 1554115554 plus the old high word, and the value returned is
    // the new low word.
    EXPECT_EQ(state, (before & 0xFFFFFFFFull) * 1554115554ull + (before >> 32));
    EXPECT_EQ(next, MUInt32(state));
}

TEST(KMeans, SeparatesTwoBlobs) {
    std::vector<float> pts;
    for (int i = 0; i < 5; ++i) pts.insert(pts.end(), {10.0f + i * 0.1f, 20.0f});
    for (int i = 0; i < 5; ++i) pts.insert(pts.end(), {80.0f, 90.0f - i * 0.1f});
    std::vector<MInt32> labels(10, -1);
    // A null pool is accepted. Cluster numbers are arbitrary, so the test only checks that each
    // blob shares one label and that the two blobs differ.
    ASSERT_EQ(KMeansCluster(nullptr, pts.data(), 10, 2, 2, labels.data(), 10, 1.0), 0);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(labels[i], labels[0]);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(labels[i], labels[5]);
    EXPECT_NE(labels[0], labels[5]);
}

TEST(KMeans, EveryClusterGetsAMember) {
    // k above n: n clusters, so every point ends up alone; with no rounds the random labels are
    // only repaired. Identical points force the repair path.
    const std::vector<float> same(12, 3.0f);
    for (int iterations : {0, 5}) {
        std::vector<MInt32> labels(6, -1);
        // With k = 9 and six points the call must end with six clusters of one point each, whether
        // or not any rounds run.
        ASSERT_EQ(KMeansCluster(nullptr, same.data(), 6, 2, 9, labels.data(), iterations, 1.0), 0);
        EXPECT_EQ(std::set<MInt32>(labels.begin(), labels.end()), (std::set<MInt32>{0, 1, 2, 3, 4, 5}));
    }
    std::vector<MInt32> labels(6, -1);
    // Three clusters over six identical points: distance cannot separate them, so only the repair
    // can make every label 0..2 appear.
    ASSERT_EQ(KMeansCluster(nullptr, same.data(), 6, 2, 3, labels.data(), 0, 1.0), 0);
    for (int c = 0; c < 3; ++c) EXPECT_GE(std::count(labels.begin(), labels.end(), c), 1) << c;
}

TEST(KMeans, NoRoundsKeepTheGeneratorLabels) {
    // From all bits set the generator gives 2740851741, 73616508, 3958930789, 2526404644,
    // 3239541132, 4208323879, 1089714890, 2138037560, ...
    const std::vector<float> pts(16, 1.0f);
    std::vector<MInt32> labels(8, -1);
    ASSERT_EQ(KMeansCluster(nullptr, pts.data(), 8, 2, 3, labels.data(), 0, 1.0), 0);
    EXPECT_EQ(labels, (std::vector<MInt32>{0, 0, 1, 1, 0, 1, 2, 2}));  // values mod 3, no cluster empty
    // Six points leave cluster 2 empty: the next value, 1089714890 mod 6 = 2, picks point 2, whose
    // cluster has three members, and moves it there.
    labels.assign(6, -1);
    ASSERT_EQ(KMeansCluster(nullptr, pts.data(), 6, 2, 3, labels.data(), 0, 1.0), 0);
    // Cluster 1 drops to points 3 and 5, so each of the three clusters keeps at least one member.
    EXPECT_EQ(labels, (std::vector<MInt32>{0, 0, 2, 1, 0, 1}));
}

TEST(KMeans, FailuresLeaveLabelsUntouched) {
    const std::vector<float> pts(20, 1.0f);
    std::vector<MInt32> labels(10, 42);
    // Both n = 0 and k = 0 are refused with -4.
    EXPECT_EQ(KMeansCluster(nullptr, pts.data(), 0, 2, 2, labels.data(), 10, 1.0), -4);
    EXPECT_EQ(KMeansCluster(nullptr, pts.data(), 10, 2, 0, labels.data(), 10, 1.0), -4);
    // A pool with room for the centres only: the previous centres fail.
    MemPool small(40);
    ASSERT_TRUE(small);
    // The two pool sizes separate the failure codes: -2 when the centres fit but the previous
    // centres do not, and -1 when the centres themselves do not fit.
    EXPECT_EQ(KMeansCluster(small.handle(), pts.data(), 10, 2, 2, labels.data(), 10, 1.0), -2);
    MemPool tiny(24);
    EXPECT_EQ(KMeansCluster(tiny.handle(), pts.data(), 10, 2, 2, labels.data(), 10, 1.0), -1);
    // None of the failing calls wrote a label.
    EXPECT_EQ(labels, std::vector<MInt32>(10, 42));
}

TEST(RandomHelpers, StayInRange) {
    for (int i = 0; i < 200; ++i) {
        const float u = random_zero_one();
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 1.0f);
        // random_num(17) may return 17 itself, so the bound is inclusive.
        const MInt32 k = random_num(17);
        EXPECT_GE(k, 0);
        EXPECT_LE(k, 17);
    }
}

TEST(FileHelpers, ReplaceExt) {
    struct Case {
        const char* path;
        const char* ext;
        const char* want;
        std::ptrdiff_t at;
    };
    // The returned pointer marks where the new extension starts, one past the last dot. With no
    // dot the text is copied unchanged and the pointer sits on its terminator.
    const Case cases[] = {{"dir/face.txt", "dat", "dir/face.dat", 9},
                          {"a.b.c", "xy", "a.b.xy", 4},
                          {"noext", "dat", "noext", 5},
                          {"dot.", "x", "dot.x", 4}};
    for (const Case& c : cases) {
        char out[64];
        char* at = ReplaceExt(c.path, c.ext, out, sizeof out);
        ASSERT_NE(at, nullptr) << c.path;
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(at - out, c.at) << c.path;
    }
    char small[8] = "keepme";
    // The result, long/name.dat, needs 14 bytes with its terminator. With 8 the call returns
    // nullptr and leaves the buffer as it was.
    EXPECT_EQ(ReplaceExt("long/name.txt", "dat", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "keepme");
}

// Whether `s` has the shape "99/99/99 99:99:99".
bool isStamp(const std::string& s) {
    // Each 9 in the shape stands for any digit, and every other character must match exactly.
    const std::string shape = "99/99/99 99:99:99";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    return true;
}

TEST(FileHelpers, TimeStampLogAndExistence) {
    EXPECT_TRUE(isStamp(GetLocalTimeStr())) << GetLocalTimeStr();
    ScratchFile log("log");
    // FileExist answers 0 before the first LogTrace creates the file and 1 after.
    EXPECT_EQ(FileExist(log.c_str()), 0u);
    LogTrace(log.c_str(), "first");
    LogTrace(log.c_str(), "second");
    EXPECT_EQ(FileExist(log.c_str()), 1u);
    const std::string text = log.read();
    // Each call appends one line: a 17-character stamp, a tab, the message and a newline. The two
    // lines therefore take 2·17 + 15 bytes.
    ASSERT_EQ(text.size(), 2 * 17 + std::string("\tfirst\n\tsecond\n").size()) << text;
    EXPECT_TRUE(isStamp(text.substr(0, 17))) << text;
    EXPECT_EQ(text.substr(17, 7), "\tfirst\n");
    EXPECT_TRUE(isStamp(text.substr(24, 17))) << text;
    EXPECT_EQ(text.substr(41), "\tsecond\n");
    LogTrace("/nonexistent-dir/x/log.txt", "ignored");  // cannot open: nothing happens
}

}  // namespace
