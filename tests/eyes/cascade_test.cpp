// The open-eye cascade: loading, levels, binding, the stage test, grouping and the similarity
// rule, on the committed table and on small cascades made here.
#include "eyes/cascade.h"
#include "eyes/tables/eye_tables.h"
#include "eye_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace eyes_test;
using namespace lumelle::eyes;

namespace {

// Packs one rectangle into a word, one byte each: x lowest, then y, width and height. rect(2, 3,
// 8, 6) is 0x06080302, so each value must be below 256.
MUInt32 rect(int x, int y, int w, int h) { return MUInt32(x) | MUInt32(y) << 8 | MUInt32(w) << 16 | MUInt32(h) << 24; }

// One weak feature as stored: kind selects the placement rule (the stored loops cover kinds 0 to
// 10), rects holds its rectangles, table its 48 bin values, and x0 and k the words that place a
// value in a bin.
struct Feature {
    int kind;
    std::vector<MUInt32> rects;
    std::vector<MInt32> table;  // 48 values
    MInt32 x0 = 8192, k = 0;    // k = 0: every value lands in bin 0 ... (0 + 2^20) >> 21 = 0
};

// Stored words of a one-stage-per-entry cascade.
std::vector<MUInt32> stored(const std::vector<std::pair<MInt32, std::vector<Feature>>>& stages) {
    // Header words: the total byte size (filled in at the end), the stage count, and 20, 20, which
    // load as a 20-pixel window.
    std::vector<MUInt32> w{0, MUInt32(stages.size()), 20, 20};
    for (const auto& [threshold, features] : stages) {
        // Each stage holds its weak count, eleven per-kind counts and its threshold, then its
        // features grouped by ascending kind, each written as rects, 48 table values, x0 and k.
        w.push_back(MUInt32(features.size()));
        for (int k = 0; k < 11; ++k) {
            MUInt32 n = 0;
            for (const Feature& f : features) n += f.kind == k;
            w.push_back(n);
        }
        w.push_back(MUInt32(threshold));
        for (int k = 0; k < 11; ++k) {
            for (const Feature& f : features) {
                if (f.kind != k) continue;
                w.insert(w.end(), f.rects.begin(), f.rects.end());
                for (MInt32 v : f.table) w.push_back(MUInt32(v));
                w.push_back(MUInt32(f.x0));
                w.push_back(MUInt32(f.k));
            }
        }
    }
    // Size in bytes: one stage with one flat feature is 4 + 13 + 2 + 48 + 2 = 69 words, or 276
    // bytes.
    w[0] = MUInt32(4 * w.size());
    return w;
}

// Hands the words over as bytes, with the given level count and base scale; the fifth argument is
// 1 throughout.
EyeCascade* load(MHandle mem, const std::vector<MUInt32>& w, int levels = 5, double base = kEyeBaseScale) {
    return ecl_LoadLUTHidCascade(mem, reinterpret_cast<const MUInt8*>(w.data()), 4 * w.size(), levels, 1, base);
}

// 32-bit integral and squared-sum images of a gray image, (w + 1) entries per row.
struct Integral {
    int step;
    std::vector<MInt32> sum;
    std::vector<MUInt32> sq;
    explicit Integral(const Gray& g) : step(g.width + 1), sum(std::size_t(step) * (g.height + 1)), sq(sum.size()) {
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int v = g.at(x, y);
                const std::size_t i = std::size_t(y + 1) * step + x + 1;
                // Inclusion-exclusion over the entries above, to the left and above-left.
                sum[i] = v + sum[i - step] + sum[i - 1] - sum[i - step - 1];
                sq[i] = MUInt32(v * v) + sq[i - step] + sq[i - 1] - sq[i - step - 1];
            }
    }
    // Sum over columns x to x + w − 1 and rows y to y + h − 1, taken from the four corner entries.
    MInt32 rect(int x, int y, int w, int h) const {
        return sum[std::size_t(y + h) * step + x + w] - sum[std::size_t(y) * step + x + w] - sum[std::size_t(y + h) * step + x] +
               sum[std::size_t(y) * step + x];
    }
    // Both images share the same step of w + 1 entries per row.
    void bind(EyeCascade* c) const { ecl_BindCascade(c, sum.data(), step, sq.data(), step); }
};

// Kind 0 over the whole window and its left half, with every bin holding value. The feature scores
// value whatever the pixels, so its stage sums to value.
Feature flat_feature(MInt32 value) { return {0, {rect(0, 0, 20, 20), rect(0, 0, 10, 20)}, std::vector<MInt32>(48, value)}; }

}  // namespace

TEST(EyeCascade, LevelsOfTheLocatorAndTheOlderVariant) {
    MemPool pool(8 << 20);
    const auto t = tables::open_eye_cascade();
    struct Case {
        int levels;
        double base;
        int patch;
        std::vector<MInt64> areas;
        std::vector<MInt32> q, windows, steps, rows;
    };
    // Expected areas are squares, from 42² = 1764 down to 24² = 576, and steps are in 1/1024
    // pixel: 2368 is about 2.31 pixels and 2048 exactly 2.
    const Case cases[] = {
        {5, kEyeBaseScale, 80, {1764, 1296, 961, 729, 576}, {2368, 2059, 1790, 1557, 1354}, {46, 40, 35, 30, 26},
         {2368, 2059, 2048, 2048, 2048}, {14, 19, 22, 24, 26}},
        {3, kEyeBaseScaleOlder, 68, {1296, 961, 729}, {2059, 1790, 1557}, {40, 35, 30}, {2059, 2048, 2048}, {13, 16, 18}},
    };
    for (const Case& c : cases) {
        EyeCascade* e = ecl_LoadLUTHidCascade(pool.handle(), t.data, t.bytes, c.levels, 1, c.base);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->stageCount, 25);  // the 24 converted stages and the centring stage
        EXPECT_EQ(e->windowWidth, 20);
        // Zeroed integral images of the patch size are bound before the level scans.
        std::vector<MInt32> sum((c.patch + 1) * (c.patch + 1)), sq((c.patch + 1) * (c.patch + 1));
        ecl_BindCascade(e, sum.data(), c.patch + 1, reinterpret_cast<const MUInt32*>(sq.data()), c.patch + 1);
        for (int l = 0; l < c.levels; ++l) {
            EXPECT_EQ(e->levelArea[l], c.areas[l]) << l;
            EXPECT_EQ(e->levelQ[l], c.q[l]) << l;
            const EyeLevelScan s = ecl_LevelScan(e, l, c.patch, c.patch);
            EXPECT_EQ(s.windowWidth, c.windows[l]) << l;
            EXPECT_EQ(s.windowHeight, c.windows[l]) << l;
            EXPECT_EQ(s.step, c.steps[l]) << l;
            EXPECT_EQ(s.rows, c.rows[l]) << l;
            EXPECT_EQ(s.columns, c.rows[l]) << l;
            // Every position of the scan reads inside the patch's integral image (rounded halves
            // may reach a pixel or two past the scaled window), so the scan is never cut short.
            EXPECT_GE(e->reachX[l], 0);
            // Pixel offset of the last column, rounded from 1/1024 units. At level 0 it is (13 ×
            // 2368 + 512) / 1024 = 30, and 30 plus the level's reach must stay within 80.
            EXPECT_LE(((s.columns - 1) * s.step + 512) / 1024 + e->reachX[l], c.patch) << l;
            EXPECT_LE(((s.rows - 1) * s.step + 512) / 1024 + e->reachY[l], c.patch) << l;
        }
        ecl_ReleaseLUTHidCascade(pool.handle(), &e);
        // Release clears the caller's pointer.
        EXPECT_EQ(e, nullptr);
    }
}

TEST(EyeCascade, MalformedStoredCascadesDoNotLoad) {
    MemPool pool(8 << 20);
    const auto good = stored({{0, {flat_feature(1)}}});
    EyeCascade* c = load(pool.handle(), good);
    ASSERT_NE(c, nullptr);
    ecl_ReleaseLUTHidCascade(pool.handle(), &c);
    struct Case {
        const char* what;
        std::vector<MUInt32> words;
    };
    std::vector<Case> cases;
    auto truncated = good;
    truncated.pop_back();
    cases.push_back({"truncated", truncated});
    auto counts = good;
    // Word 4 is the first stage's weak count, and word 5 its kind-0 count.
    counts[5] = 2;  // kind-0 count above the weak count
    cases.push_back({"kind counts", counts});
    auto overflowing = good;
    overflowing[4] = 0x7FFFFFFF;
    // Word 11 is the kind-6 count.
    overflowing[5 + 6] = 0x40000000;  // six words a kind-6 feature: beyond 32 bits
    cases.push_back({"kind counts beyond 32 bits", overflowing});
    // x 5 plus width 16 runs past the right edge of the 20-pixel window.
    cases.push_back({"rectangle outside", stored({{0, {{0, {rect(5, 0, 16, 20), rect(5, 0, 8, 20)}, std::vector<MInt32>(48)}}}})});
    // Kind 5 is rejected when its widths are unequal, and kind 6 when its widths are equal.
    cases.push_back({"kind 5 of unequal widths", stored({{0, {{5, {rect(0, 0, 4, 4), rect(8, 0, 5, 4)}, std::vector<MInt32>(48)}}}})});
    cases.push_back({"kind 6 of equal widths", stored({{0, {{6, {rect(0, 0, 4, 4), rect(8, 0, 4, 4)}, std::vector<MInt32>(48)}}}})});
    auto noStages = good;
    noStages[1] = 0;
    cases.push_back({"no stages", noStages});
    auto huge = good;
    huge[1] = 0x7FFFFFFF;
    cases.push_back({"huge stage count", huge});
    // 16 bytes that claim one stage but hold no stage words.
    cases.push_back({"header only", {16, 1, 20, 20}});
    for (const Case& k : cases) EXPECT_EQ(load(pool.handle(), k.words), nullptr) << k.what;
    // Null data, zero levels, and one level more than kEyeMaxLevels are refused as well.
    EXPECT_EQ(ecl_LoadLUTHidCascade(pool.handle(), nullptr, 100, 5, 1), nullptr);
    EXPECT_EQ(load(pool.handle(), good, 0), nullptr);
    EXPECT_EQ(load(pool.handle(), good, kEyeMaxLevels + 1), nullptr);
    // No room for the block: null.
    MemPool tiny(2000);
    EXPECT_EQ(load(tiny.handle(), good), nullptr);
}

TEST(EyeCascade, StageTestAndScore) {
    MemPool pool(8 << 20);
    Gray g = make_gray(80, 80, 0);
    // A gradient, so every window has nonzero variance.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) g.at(x, y) = MUInt8((x * 7 + y * 3) % 256);
    AfImage* patch = afCreateImageHeader(80, 80, AF_DEPTH_8U, 1, g.px.data(), nullptr);
    patch->pitch = 80;
    AfMemStorage* storage = afCreateMemStorage(0, pool.handle());
    struct Case {
        MInt32 value, threshold;
        bool passes;
    };
    // A stage passes when its sum reaches the threshold; the margin 1 adds (1 >> 10) = 0.
    for (const Case& k : {Case{5000, 5000, true}, Case{5000, 5001, false}, Case{-3, -3, true}}) {
        // One stage whose sum is exactly k.value.
        EyeCascade* c = load(pool.handle(), stored({{k.threshold, {flat_feature(k.value)}}}));
        ASSERT_NE(c, nullptr);
        AfSeq* boxes = nullptr;
        // With minNeighbours 0 every passing window comes back ungrouped.
        ASSERT_EQ(ecl_HaarDetectObjects(patch, c, storage, pool.handle(), 0, &boxes), 0);
        ASSERT_NE(boxes, nullptr);
        if (k.passes) {
            ASSERT_GT(boxes->total, 0);
            const auto* b = static_cast<const EyeBox*>(afGetSeqElem(boxes, 0));
            EXPECT_EQ(b->score, 0);
            MInt32 score = -1;
            const Integral own(g);  // the detection's own images are gone
            own.bind(c);
            ecl_SetLevel(c, 0);
            // Scores one window at (0, 0) on level 0; the result is 1 when every stage passes.
            EXPECT_EQ(ecl_afRunLUTHaarClassifierCascade(c, 0, 0, 0, 0, &score), 1);
            EXPECT_EQ(score, 0);
        } else {
            EXPECT_EQ(boxes->total, 0);
        }
        afClearMemStorage(storage, pool.handle());
        ecl_ReleaseLUTHidCascade(pool.handle(), &c);
    }
    // A second stage that fails reports −1; a flat patch has no variance: 0 and score 0.
    EyeCascade* two = load(pool.handle(), stored({{0, {flat_feature(1)}}, {2, {flat_feature(1)}}}));
    AfSeq* boxes = nullptr;
    ASSERT_EQ(ecl_HaarDetectObjects(patch, two, storage, pool.handle(), 0, &boxes), 0);
    EXPECT_EQ(boxes->total, 0);
    const Integral gi(g);
    gi.bind(two);
    ecl_SetLevel(two, 0);
    MInt32 score = 5;
    // The second stage sums 1 against its threshold of 2. The result -1 leaves score untouched, so
    // it is still 5.
    EXPECT_EQ(ecl_afRunLUTHaarClassifierCascade(two, 4, 4, 0, 0, &score), -1);
    EXPECT_EQ(score, 5);
    afClearMemStorage(storage, pool.handle());
    Gray flat = make_gray(80, 80, 42);
    AfImage* flatPatch = afCreateImageHeader(80, 80, AF_DEPTH_8U, 1, flat.px.data(), nullptr);
    // Threshold -100 would pass any window, so only the flat patch's zero variance explains the
    // empty result.
    EyeCascade* one = load(pool.handle(), stored({{-100, {flat_feature(1)}}}));
    ASSERT_EQ(ecl_HaarDetectObjects(flatPatch, one, storage, pool.handle(), 3, &boxes), 0);
    EXPECT_EQ(boxes->total, 0);
    const Integral fi(flat);
    fi.bind(one);
    ecl_SetLevel(one, 2);
    // A window with no variance returns 0 and sets score to 0.
    EXPECT_EQ(ecl_afRunLUTHaarClassifierCascade(one, 10, 10, 0, 2, &score), 0);
    EXPECT_EQ(score, 0);
    ecl_ReleaseLUTHidCascade(pool.handle(), &one);
    ecl_ReleaseLUTHidCascade(pool.handle(), &two);
    afReleaseImageHeader(&flatPatch, nullptr);
    afReleaseImageHeader(&patch, nullptr);
    afReleaseMemStorage(&storage, pool.handle());
}

TEST(EyeCascade, FeatureValuesMatchTheirRectangles) {
    // One feature per kind at a level: its bin follows the sign of its value, so a table with
    // −1 on bins 0..23 and +1 on 24..47 (k = 8192, bin edge at value 0) and threshold 1 passes
    // exactly where the value is positive. The values are checked against direct pixel sums.
    MemPool pool(8 << 20);
    Gray g = make_gray(80, 80, 0);
    std::mt19937 rng(5);
    for (auto& p : g.px) p = MUInt8(rng());
    const Integral ii(g);
    auto R = [&](int x, int y, int w, int h) { return ii.rect(x, y, w, h); };
    struct Case {
        int kind;
        MUInt32 r0, r1;
        // Expected value at level 4 (q = 1354) at the window base (bx, by), from the placement
        // rules: kind 0 halves h(8) = 6 of height r(6) = 8; kind 2 thirds t(9) = 4; kind 1
        // halves of height h(6) = 4; kind 4 quarters h(8) × h(8) = 6 × 6.
        int (*value)(decltype(R)&, int, int);
    };
    const Case cases[] = {
        {0, rect(2, 3, 8, 6), rect(2, 3, 4, 6), [](decltype(R)& r, int x, int y) { return r(x + 3, y + 4, 6, 8) - r(x + 9, y + 4, 6, 8); }},
        {1, rect(2, 3, 8, 6), rect(2, 3, 8, 3), [](decltype(R)& r, int x, int y) { return r(x + 3, y + 4, 11, 4) - r(x + 3, y + 8, 11, 4); }},
        {2, rect(2, 3, 9, 6), rect(5, 3, 3, 6), [](decltype(R)& r, int x, int y) { return 3 * r(x + 7, y + 4, 4, 8) - r(x + 3, y + 4, 12, 8); }},
        {4, rect(2, 3, 8, 8), rect(2, 3, 4, 4), [](decltype(R)& r, int x, int y) {
             return r(x + 3, y + 4, 6, 6) + r(x + 9, y + 10, 6, 6) - r(x + 9, y + 4, 6, 6) - r(x + 3, y + 10, 6, 6);
         }},
    };
    for (const Case& k : cases) {
        // All bins start at −1, and bins 24 to 47 are then set to +1.
        Feature f{k.kind, {k.r0, k.r1}, std::vector<MInt32>(48, -1)};
        // Kind 4 carries a third rectangle.
        if (k.kind == 4) f.rects.push_back(rect(6, 7, 4, 4));
        for (int b = 24; b < 48; ++b) f.table[std::size_t(b)] = 1;
        f.k = 8192;
        f.x0 = 8192 - (6016 * 16384 - 0);  // bin edge at u = 0 (see the face tables' stumps)
        EyeCascade* c = load(pool.handle(), stored({{1, {f}}}));
        ASSERT_NE(c, nullptr);
        ii.bind(c);
        ecl_SetLevel(c, 4);
        // The expected values above assume q 1354 on level 4.
        ASSERT_EQ(c->levelQ[4], 1354);
        int checked = 0;
        for (int y = 0; y < 50; y += 7) {
            for (int x = 0; x < 50; x += 5) {
                const int v = k.value(R, x, y);
                // A zero value sits on the bin edge, so it is skipped.
                if (v == 0) continue;
                MInt32 score = 0;
                // A positive value lands on +1 and meets threshold 1, which returns 1. A negative
                // value sums to −1 and fails the first stage, which returns 0.
                EXPECT_EQ(ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, 4, &score), v > 0 ? 1 : 0)
                    << "kind " << k.kind << " at " << x << "," << y << " value " << v;
                ++checked;
            }
        }
        // The grid is 8 rows (y from 0 to 49 by 7) by 10 columns (x from 0 to 45 by 5), 80
        // positions in all; more than 40 of them must have nonzero values.
        EXPECT_GT(checked, 40);
        ecl_ReleaseLUTHidCascade(pool.handle(), &c);
    }
}

TEST(EyeCascade, SimilarityRule) {
    // A 20 × 20 box at (10, 10). The cases bracket the tolerance: x off by 4 matches and by 5 does
    // not, width 24 matches and 25 does not at x 14, and y off by 4 matches and by 5 does not.
    const EyeBox r{10, 10, 20, 20, 0, 0, 0, 0};
    EXPECT_EQ(is_equal(r, {14, 10, 24, 20, 0, 0, 0, 0}), 1);
    EXPECT_EQ(is_equal(r, {14, 10, 25, 20, 0, 0, 0, 0}), 0);
    EXPECT_EQ(is_equal(r, {15, 10, 20, 20, 0, 0, 0, 0}), 0);
    EXPECT_EQ(is_equal(r, {6, 14, 17, 20, 0, 0, 0, 0}), 1);
    EXPECT_EQ(is_equal(r, {6, 15, 17, 20, 0, 0, 0, 0}), 0);
}

TEST(EyeCascade, GroupingKeepsTheBestSupportedGroups) {
    MemPool pool(8 << 20);
    AfMemStorage* storage = afCreateMemStorage(0, pool.handle());
    // Pushes the hits into a fresh input sequence, groups them into a box sequence, copies the
    // boxes out and clears storage so that every run starts from the same state.
    auto run = [&](const std::vector<EyeHit>& hits, MInt32 minNeighbours) {
        AfSeq* in = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeHit), storage, pool.handle());
        for (const EyeHit& h : hits) afSeqPush(in, &h, pool.handle());
        AfSeq* out = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeBox), storage, pool.handle());
        EXPECT_EQ(ecl_GroupHits(in, storage, pool.handle(), minNeighbours, out), 0);
        std::vector<EyeBox> boxes;
        for (int i = 0; i < out->total; ++i) boxes.push_back(*static_cast<const EyeBox*>(afGetSeqElem(out, i)));
        afClearMemStorage(storage, pool.handle());
        return boxes;
    };
    // Clusters of 5 and 3 members: only the 5-member box, as rounded means.
    std::vector<EyeHit> hits;
    // x runs 10, 11, 10, 11, 10, y runs 10, 11, 12, 10, 11, and the scores run from 0 to 40 in
    // steps of 10.
    for (int i = 0; i < 5; ++i) hits.push_back({10 + i % 2, 10 + i % 3, 20, 20, 0, 10 * i});
    for (int i = 0; i < 3; ++i) hits.push_back({50 + i, 50, 20, 20, 0, 1});
    auto boxes = run(hits, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].x, 10);  // (5 + 2 × 52) / 10 = 10
    EXPECT_EQ(boxes[0].y, 11);  // (5 + 2 × 53) / 10 = 11
    EXPECT_EQ(boxes[0].neighbours, 5);
    // 20 is both the mean and the middle of the five scores.
    EXPECT_EQ(boxes[0].score, 20);
    // Fewer members than asked: nothing.
    EXPECT_TRUE(run(hits, 6).empty());
    // A box inside another enlarged by a fifth, both with 4 members: both kept.
    std::vector<EyeHit> nested;
    for (int i = 0; i < 4; ++i) nested.push_back({10, 10, 40, 40, 0, 0});
    for (int i = 0; i < 4; ++i) nested.push_back({20, 20, 26, 26, 0, 0});
    EXPECT_EQ(run(nested, 3).size(), 2u);
    // With 2 members each (the older variant's minimum), the inner one goes.
    nested.erase(nested.begin() + 6, nested.end());
    nested.erase(nested.begin(), nested.begin() + 2);
    boxes = run(nested, 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].width, 40);
    afReleaseMemStorage(&storage, pool.handle());
}

TEST(EyeCascade, DetectionReportsMemoryFailure) {
    MemPool pool(8 << 20);
    const auto t = tables::open_eye_cascade();
    EyeCascade* c = ecl_LoadLUTHidCascade(pool.handle(), t.data, t.bytes, 5, 1);
    ASSERT_NE(c, nullptr);
    Gray g = face_tile();
    ASSERT_EQ(g.width, 100);
    AfImage* patch = afCreateImage(80, 80, AF_DEPTH_8U, 1, pool.handle());
    // Copies the 80 × 80 block at column 10, row 5 of the 100-wide tile into the pool-allocated
    // image, row by row at the image's own pitch.
    for (int y = 0; y < 80; ++y) std::memcpy(patch->data + y * patch->pitch, &g.px[std::size_t(y + 5) * 100 + 10], 80);
    AfMemStorage* storage = afCreateMemStorage(0, pool.handle());
    int failures = 0, successes = 0;
    // Rounds raise leave from 0 to 116000 in steps of 4000, so detection meets both too little and
    // enough memory.
    for (std::size_t leave = 0; leave < 120000; leave += 4000) {
        void* filler = leave_only(pool.handle(), leave);
        // A non-null sentinel shows that result 4 sets boxes to null.
        AfSeq* boxes = reinterpret_cast<AfSeq*>(1);
        const MInt32 rc = ecl_HaarDetectObjects(patch, c, storage, pool.handle(), 0, &boxes);
        ASSERT_TRUE(rc == 0 || rc == 4);
        if (rc == 4) {
            EXPECT_EQ(boxes, nullptr);
            ++failures;
        } else {
            EXPECT_NE(boxes, nullptr);
            ++successes;
        }
        afClearMemStorage(storage, pool.handle());
        // Each round's filler is freed and storage cleared, so every round starts alike.
        if (filler != nullptr) MMemFree(pool.handle(), filler);
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
    afReleaseMemStorage(&storage, pool.handle());
    afReleaseImage(&patch, pool.handle());
    ecl_ReleaseLUTHidCascade(pool.handle(), &c);
}

// The refined detection scans once with the stages to run: its first result is the plain
// detection's, and its second the grouping of those hits that pass the later stages as well,
// checked here against the plain detection's ungrouped hits, each evaluated anew with every stage.
TEST(EyeCascade, RefinedDetectionRegroupsTheHitsThatPassTheLaterStages) {
    MemPool pool(8 << 20);
    const auto t = tables::open_eye_cascade();
    EyeCascade* c = ecl_LoadLUTHidCascade(pool.handle(), t.data, t.bytes, 5, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_GT(c->stageCount, 1);
    const Gray tile = face_tile();
    ASSERT_EQ(tile.width, 100);
    AfMemStorage* storage = afCreateMemStorage(0, pool.handle());
    // Copies a sequence's boxes, giving an empty list for a null sequence.
    auto boxes_of = [](const AfSeq* s) {
        std::vector<EyeBox> v;
        for (int i = 0; s != nullptr && i < s->total; ++i) v.push_back(*static_cast<const EyeBox*>(afGetSeqElem(s, i)));
        return v;
    };
    // Compares two box lists byte by byte, order included.
    auto same = [](const std::vector<EyeBox>& a, const std::vector<EyeBox>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(EyeBox)) != 0) return false;
        return true;
    };
    struct Case {
        int dx, dy;       // the patch's corner in the face tile
        MInt32 depth;     // stages run by the scan
        MInt32 minNeighbours;
    };
    int dropped = 0, kept = 0;
    // The cases vary the patch position, the scan depth (all but the last stage, 16 stages, or 1)
    // and minNeighbours; a value of 0 gives ungrouped hits.
    for (const Case& k : {Case{10, 5, c->stageCount - 1, 3}, Case{10, 5, c->stageCount - 1, 0}, Case{0, 0, 16, 3},
                          Case{20, 10, c->stageCount - 1, 2}, Case{20, 10, 1, 3}}) {
        Gray g = make_gray(80, 80, 0);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) g.at(x, y) = tile.at(x + k.dx, y + k.dy);
        AfImage* patch = afCreateImageHeader(80, 80, AF_DEPTH_8U, 1, g.px.data(), nullptr);
        patch->pitch = 80;
        // stagesToRun limits the stages the scan uses. It is set again for each case because the
        // reference check below raises it to the full count.
        c->stagesToRun = k.depth;
        AfSeq* plain = nullptr;
        AfSeq* found = nullptr;
        AfSeq* refined = nullptr;
        AfSeq* hits = nullptr;
        ASSERT_EQ(ecl_HaarDetectObjects(patch, c, storage, pool.handle(), k.minNeighbours, &plain), 0);
        ASSERT_EQ(ecl_HaarDetectRefined(patch, c, storage, pool.handle(), k.minNeighbours, &found, &refined), 0);
        // A second plain scan with minNeighbours 0 gives the ungrouped hits that the reference
        // starts from.
        ASSERT_EQ(ecl_HaarDetectObjects(patch, c, storage, pool.handle(), 0, &hits), 0);
        ASSERT_NE(refined, nullptr);
        EXPECT_TRUE(same(boxes_of(plain), boxes_of(found))) << k.dx << " " << k.depth;
        // The reference: every hit of the scan, kept when the whole cascade passes it.
        const Integral own(g);
        own.bind(c);
        c->stagesToRun = c->stageCount;
        AfSeq* deeper = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeHit), storage, pool.handle());
        std::vector<EyeBox> passing;
        for (const EyeBox& h : boxes_of(hits)) {
            MInt32 level = 0;
            while (level < c->levelCount && ecl_LevelScan(c, level, 80, 80).windowWidth != h.width) ++level;
            ASSERT_LT(level, c->levelCount);
            ecl_SetLevel(c, level);
            MInt32 score = 0;
            // Runs every stage on the hit; any result other than 1 drops it.
            if (ecl_afRunLUTHaarClassifierCascade(c, h.x, h.y, 0, level, &score) != 1) {
                ++dropped;
                continue;
            }
            ++kept;
            // The refined hits keep the score of the stages the scan ran.
            const EyeHit e{h.x, h.y, h.width, h.height, 0, h.score};
            afSeqPush(deeper, &e, pool.handle());
            passing.push_back(h);
        }
        if (k.minNeighbours == 0) {
            EXPECT_TRUE(same(boxes_of(refined), passing)) << k.dx << " " << k.depth;
        } else {
            AfSeq* grouped = afCreateSeq(0, sizeof(AfSeq), sizeof(EyeBox), storage, pool.handle());
            // Grouping runs only when some hits remain; otherwise the empty grouped sequence is
            // the expected result.
            if (deeper->total > 0) {
                ASSERT_EQ(ecl_GroupHits(deeper, storage, pool.handle(), k.minNeighbours, grouped), 0);
            }
            EXPECT_TRUE(same(boxes_of(refined), boxes_of(grouped))) << k.dx << " " << k.depth;
        }
        afClearMemStorage(storage, pool.handle());
        afReleaseImageHeader(&patch, nullptr);
    }
    // The cases exercise both sides of the later stages.
    EXPECT_GT(dropped, 0);
    EXPECT_GT(kept, 0);
    AfSeq* found = nullptr;
    AfImage* none = nullptr;
    // A null image gives result 2, with refined passed as null.
    EXPECT_EQ(ecl_HaarDetectRefined(none, c, storage, pool.handle(), 3, &found, nullptr), 2);
    afReleaseMemStorage(&storage, pool.handle());
    ecl_ReleaseLUTHidCascade(pool.handle(), &c);
}
