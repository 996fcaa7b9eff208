/*
 * Checks the sparse cascade loader and its evaluators against blobs built from random or hand-set
 * feature specs. A Level holds a 48 × 48 image, its box-mean planes and its integral images. A
 * BoundCascade loads a blob into its own pool and binds the cascade to a Level. Binding passes the
 * Level's buffer pointers, and those vectors never change size, so a Level may be built after
 * binding and the cascade still reads the new data. The tests compare loader counts,
 * turned-variant feature values, brute-force inverse deviations, stage-averaged scores, batch
 * against single-window results, and the AVX2 path against the portable one.
 */
#include "detect/integral.h"
#include "detect/sparse.h"

#include "detect/cascade_blobs.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace lumelle::detect {
namespace {

using test::SparseFeatureSpec;
using test::SparsePoint;
using test::SparseStageSpec;

// Each point draws a shift s in 0..3, a block side b = 1 << s, and a row and column in 0..20 - b,
// so the b × b block fits a 20-pixel window; for example s = 3 gives b = 8 and corners 0..12.
SparseFeatureSpec random_feature(int points, std::mt19937& rng) {
    SparseFeatureSpec f;
    for (int i = 0; i < points; ++i) {
        const int s = std::uniform_int_distribution<int>(0, 3)(rng);
        const int b = 1 << s;
        f.points.push_back({s, std::uniform_int_distribution<int>(0, 20 - b)(rng),
                            std::uniform_int_distribution<int>(0, 20 - b)(rng)});
    }
    // The bin words w0 and k stay small here (about ±2^20 and 1..2^15), and table entries lie
    // within ±300; the AVX2 test widens both on purpose.
    f.w0 = std::uniform_int_distribution<int>(-(1 << 20), 1 << 20)(rng);
    f.k = std::uniform_int_distribution<int>(1, 1 << 15)(rng);
    for (auto& v : f.table) v = static_cast<MInt16>(std::uniform_int_distribution<int>(-300, 300)(rng));
    return f;
}

// Box-mean planes (shifts 0..3) and 16-bit integral images of one image, as the search builds
// them for a level.
struct Level {
    // The integral arrays are given a pitch one wider than the image and kSide + 3 rows, the sizes
    // integral16 is called with below.
    static constexpr int kSide = 48, kPitch = kSide + 1;
    // Four 48 × 48 planes back to back: plane s starts at s * kSide * kSide, and plane 0 is the
    // image itself.
    std::vector<MUInt8> planes = std::vector<MUInt8>(4 * kSide * kSide, 0);
    std::vector<MUInt16> sum = std::vector<MUInt16>((kSide + 3) * kPitch);
    std::vector<MUInt32> sq = std::vector<MUInt32>((kSide + 3) * kPitch);
    // Copies the image into plane 0 and builds the 16-bit sum and 32-bit square integrals from it.
    // It then fills planes 1..3 with box means of side 2, 4 and 8 read from the sum integral.
    // Plane s holds kSide - b + 1 valid rows and columns at row pitch kSide; for s = 3 that is 41
    // × 41.
    void build(const std::vector<MUInt8>& image) {
        std::copy(image.begin(), image.end(), planes.begin());
        integral16(planes.data(), kSide, sum.data(), kPitch, sq.data(), kPitch, kSide, kSide);
        for (int s = 1; s <= 3; ++s) {
            const int b = 1 << s;
            box_means({planes.data() + s * kSide * kSide, kSide - b + 1, kSide - b + 1, kSide}, sum.data(), kPitch, s);
        }
    }
    // Gives the cascade this Level's sum, square and plane pointers, with a plane stride of kSide
    // * kSide. Later build calls therefore change what the cascade reads without binding again.
    void bind(SparseCascade* c) {
        afInitialSparseCascade_32shift(c, sum.data(), kPitch, sq.data(), kPitch, planes.data(), kSide, kSide * kSide);
        afSetImagesForSparseClassifierCascade(c, 1.0);
    }
};

// A cascade made from `stages`, loaded into its own pool and bound to `level` (null on failure).
struct BoundCascade {
    // Declared before pool and cascade, so the blob is built before the loader runs in the
    // constructor and lives as long as the cascade.
    std::vector<MUInt8> blob;
    MemPool pool{1 << 20};
    SparseCascade* cascade = nullptr;
    BoundCascade(const std::vector<SparseStageSpec>& stages, Level& level) : blob(test::build_sparse_blob(stages, false)) {
        // No twin and five levels; binding happens only on success, so each test must check
        // cascade for null before use.
        cascade = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
        if (cascade != nullptr) level.bind(cascade);
    }
};

// Three stages of five features with 2, 4, 6, 8 and 2 points: the loader must report three stages,
// five weak entries, two points for the first feature, and the threshold as given. The five level
// areas are the squares 37², 31², 26², 22² and 18²; the last matches the 18 × 18 window the
// inverse-deviation test sums.
TEST(SparseLoader, CountsMirrorAndMalformedBlobs) {
    std::mt19937 rng(5);
    std::vector<SparseStageSpec> stages(3);
    for (auto& st : stages) {
        st.threshold = -1000;
        for (int n : {2, 4, 6, 8, 2}) st.features.push_back(random_feature(n, rng));
    }
    const auto blob = test::build_sparse_blob(stages, false);
    const auto mirrorBlob = test::build_sparse_blob(test::mirror_sparse(stages), true);
    MemPool pool(1 << 20);
    SparseCascade* twin = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->stageCount, 3);
    EXPECT_EQ(twin->stages[0].weakCount, 5);
    EXPECT_EQ(twin->stages[0].count[0], 2);
    EXPECT_EQ(twin->stages[0].threshold, -1000);
    const MInt32 areas[5] = {1369, 961, 676, 484, 324};
    for (int l = 0; l < 5; ++l) EXPECT_EQ(twin->levelArea[l], areas[l]);
    // Loaded with the twin, the mirror shares the twin's weak entries and tables by pointer but
    // gets its own points array.
    SparseCascade* mirror = fpaf_LoadLUTHidSparseCascade(pool.handle(), twin, mirrorBlob.data(), mirrorBlob.size(), 5);
    ASSERT_NE(mirror, nullptr);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(mirror->stages[s].weak, twin->stages[s].weak);
        EXPECT_EQ(mirror->stages[s].tables, twin->stages[s].tables);
        EXPECT_NE(mirror->stages[s].points, twin->stages[s].points);
    }
    struct Case {
        const char* what;
        std::size_t offset;
        MInt32 value;
        std::size_t size;
    };
    // A point half-word packs shift << 10 | row << 5 | column. This word puts shift 4 in both
    // halves, one past the largest valid shift of 3.
    const MInt32 badShift = (4 << 10) | (4 << 10) << 16;
    // A shift of 3 gives an 8-pixel block at column 15, which ends at 23, past the 20-pixel
    // window.
    const MInt32 outside = (3 << 10 | 0 << 5 | 15) | (0 << 16);  // an 8 × 8 block from column 15
    // Each case writes one 32-bit word into a copy of the blob, or for "truncated" only shortens
    // the size by two bytes. Offset 4 holds the stage count, 8 and 12 the window width and height,
    // 16 a point count, and 16 + 24 the first point word.
    const Case cases[] = {
        {"truncated", 0, 0, blob.size() - 2},
        {"no stages", 4, 0, blob.size()},
        {"counts do not add up", 16, 9, blob.size()},
        {"shift above 3", 16 + 24, badShift, blob.size()},
        {"block outside the window", 16 + 24, outside, blob.size()},
        {"window taller than wide", 12, 24, blob.size()},
        {"window wider than tall", 8, 24, blob.size()},
    };
    for (const auto& c : cases) {
        auto bad = blob;
        // Offset 0 marks the truncation case, which leaves the bytes intact.
        if (c.offset != 0) std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, bad.data(), c.size, 5), nullptr) << c.what;
    }
    // The mirror blob alone lacks weak entries and tables.
    EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, mirrorBlob.data(), mirrorBlob.size(), 5), nullptr);
}

// Returns a copy of the image in which only the 20 × 20 window at (ox, oy) is rewritten from the
// source window. Variant 2 reads (row c, column 19 - r) and variant 3 reads (row 19 - c, column
// r); these are quarter turns in opposite senses. Variant 4 reads (19 - r, 19 - c), a half turn.
// Any other variant leaves the copy unchanged. For example, under variant 2 the window's top-left
// pixel takes the source's top-right one.
std::vector<MUInt8> turned(const std::vector<MUInt8>& u, int big, int ox, int oy, int variant) {
    std::vector<MUInt8> t = u;
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 20; ++c) {
            int uy = r, ux = c;
            if (variant == 2) uy = c, ux = 19 - r;
            if (variant == 3) uy = 19 - c, ux = r;
            if (variant == 4) uy = 19 - r, ux = 19 - c;
            t[(oy + r) * big + ox + c] = u[(oy + uy) * big + ox + ux];
        }
    }
    return t;
}

// For 30 random images and window origins, every one of 60 features must give the same value with
// variant v on the turned image as with variant 1 on the upright image.
TEST(SparseBinding, TurnedVariantsGiveTheUprightValue) {
    const unsigned seed = 424242;
    std::mt19937 rng(seed);
    SparseStageSpec st;
    for (int i = 0; i < 60; ++i) st.features.push_back(random_feature(2 * (1 + i % 4), rng));
    const auto blob = test::build_sparse_blob({st}, false);
    MemPool pool(1 << 20);
    SparseCascade* c = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    Level up, tn;
    up.bind(c);
    const int big = Level::kSide;
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<MUInt8> img(big * big);
        for (auto& p : img) p = static_cast<MUInt8>(rng());
        const int ox = std::uniform_int_distribution<int>(0, big - 20)(rng);
        const int oy = std::uniform_int_distribution<int>(0, big - 20)(rng);
        up.build(img);
        std::vector<MInt32> upright(60);
        // Stage 0, feature f, variant 1, with the window origin given as a pointer into plane 0 of
        // the upright Level.
        for (int f = 0; f < 60; ++f) upright[f] = sparse_feature_value(c, 0, f, 1, up.planes.data() + oy * big + ox);
        for (int v = 2; v <= 4; ++v) {
            tn.build(turned(img, big, ox, oy, v));
            for (int f = 0; f < 60; ++f) {
                // The cascade is bound to `up`'s planes; the same offsets read `tn`'s planes.
                ASSERT_EQ(sparse_feature_value(c, 0, f, v, tn.planes.data() + oy * big + ox), upright[f])
                    << "seed " << seed << " trial " << trial << " variant " << v << " feature " << f;
            }
        }
    }
}

// One two-point feature; the window's inverse deviation must equal inverse_deviation of 324 * Σp²
// - (Σp)² over the 18 × 18 pixels at offsets 1..18 from the packed position. That quantity is 324²
// times the variance.
TEST(SparseEvaluation, InverseDeviationAgainstBruteForce) {
    SparseStageSpec st;
    st.features.push_back({{{0, 0, 0}, {0, 1, 1}}, 0, 1, {}});
    const auto blob = test::build_sparse_blob({st}, false);
    MemPool pool(1 << 20);
    SparseCascade* c = fpaf_LoadLUTHidSparseCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    Level lv;
    lv.bind(c);
    std::mt19937 rng(99);
    std::vector<MUInt8> img(Level::kSide * Level::kSide);
    for (int i = 0; i < 12; ++i) {
        // White-heavy windows push the window sum past 65535, which the two halves must survive.
        for (auto& p : img) p = static_cast<MUInt8>(std::min(255, 200 + static_cast<int>(rng() % 80) * (i % 2)));
        lv.build(img);
        // Positions 0..27 keep the window's last sampled row and column at most 27 + 18 = 45,
        // inside the 48-pixel side.
        const int x = static_cast<int>(rng() % 28), y = static_cast<int>(rng() % 28);
        // inv starts at -1 so the check sees that the call wrote it.
        SparseWindow w{(y << 10) | x, -1};
        fpaf_ComputeSparseInvVar_32shift(c, 4, &w, 1);
        MInt64 sum = 0, sq = 0;
        for (int r = 1; r <= 18; ++r) {
            for (int q = 1; q <= 18; ++q) {
                const MInt64 p = img[(y + r) * Level::kSide + x + q];
                sum += p;
                sq += p * p;
            }
        }
        EXPECT_EQ(w.inv, inverse_deviation(324 * sq - sum * sum)) << "window " << i;
        if (i % 2 == 0) {
            EXPECT_EQ(w.inv, 0);  // flat window
        }
    }
}

// With w0 = 0, k = 1 and a table of 5000 everywhere, stage s sums to 5000 against a threshold of
// 5000 - 1024(s + 1). The expected scores treat each margin in units of 1024 and take the integer
// mean over the stages run: 10 / 4 = 2 for stages 0..4, 7 / 2 = 3 for 2..4, and 3 / 2 = 1 for
// 0..2.
TEST(SparseEvaluation, ScoreFromAFirstStage) {
    // Four stages of one feature with constant tables: margins 1024, 2048, 3072, 4096.
    std::vector<SparseStageSpec> stages;
    for (int s = 0; s < 4; ++s) {
        SparseFeatureSpec f{{{0, 0, 0}, {0, 5, 5}}, 0, 1, {}};
        f.table.fill(static_cast<MInt16>(5000));
        stages.push_back({5000 - 1024 * (s + 1), {f}});
    }
    Level lv;
    const BoundCascade bound(stages, lv);
    const SparseCascade* c = bound.cascade;
    ASSERT_NE(c, nullptr);
    const SparseWindow w{0, 0};  // a flat window: inverse deviation 0, tables decide alone
    MInt32 score = 0;
    EXPECT_EQ(runSparseClassifier_32shift(c, w, 1, &score, 0, 4), 1);
    EXPECT_EQ(score, (1 + 2 + 3 + 4) / 4);
    EXPECT_EQ(runSparseClassifier_32shift(c, w, 1, &score, 2, 4), 1);
    EXPECT_EQ(score, (3 + 4) / 2);
    EXPECT_EQ(runSparseClassifier_32shift(c, w, 1, &score, 0, 2), 1);
    EXPECT_EQ(score, (1 + 2) / 2);
    // A failing stage: -index, score over the stages asked for, written anyway.
    SparseFeatureSpec f{{{0, 0, 0}, {0, 5, 5}}, 0, 1, {}};
    f.table.fill(static_cast<MInt16>(-10));
    // The inserted stage sums to -10 against a threshold of 0, so it fails at index 1 and the run
    // returns -1. Only the first stage's margin of 1 counts toward the score, and divided by the
    // five stages asked for that gives 0. The score starts at 99 to show it is written.
    stages.insert(stages.begin() + 1, SparseStageSpec{0, {f}});
    const BoundCascade failing(stages, lv);
    const SparseCascade* c2 = failing.cascade;
    ASSERT_NE(c2, nullptr);
    score = 99;
    EXPECT_EQ(runSparseClassifier_32shift(c2, w, 1, &score, 0, 5), -1);
    EXPECT_EQ(score, 1 / 5);
}

// Six stages of nine features with thresholds from -900 to 300, over all 29 × 29 = 841 positions,
// compared window by window between the batch call and the single-window call for each variant.
TEST(SparseEvaluation, BatchMatchesOneWindowAtATime) {
    const unsigned seed = 2024;
    std::mt19937 rng(seed);
    std::vector<SparseStageSpec> stages(6);
    for (auto& st : stages) {
        st.threshold = std::uniform_int_distribution<int>(-900, 300)(rng);
        for (int n : {2, 4, 6, 8, 2, 4, 2, 8, 6}) st.features.push_back(random_feature(n, rng));
    }
    Level lv;
    const BoundCascade bound(stages, lv);
    const SparseCascade* c = bound.cascade;
    ASSERT_NE(c, nullptr);
    std::vector<MUInt8> img(Level::kSide * Level::kSide);
    for (auto& p : img) p = static_cast<MUInt8>(rng());
    lv.build(img);
    // Every position (more than one block of the batch, not a multiple of four), a few flat.
    std::vector<SparseWindow> windows;
    for (int y = 0; y <= 28; ++y) {
        for (int x = 0; x <= 28; ++x) windows.push_back({(y << 10) | x, 0});
    }
    fpaf_ComputeSparseInvVar_32shift(c, 4, windows.data(), static_cast<MInt32>(windows.size()));
    // Every seventh window is forced flat after the real deviations are computed, mixing flat and
    // textured windows in one batch.
    for (std::size_t i = 0; i < windows.size(); i += 7) windows[i].inv = 0;
    const MInt32 n = static_cast<MInt32>(windows.size());
    std::vector<MInt32> result(windows.size()), score(windows.size());
    int passed = 0, failedLate = 0;
    // Stage ranges include the full cascade, a late start, an end past the six stages, and the
    // empty range 4..4.
    for (const auto& [first, end] : {std::pair{0, 6}, {2, 6}, {1, 3}, {3, 100}, {4, 4}}) {
        for (MInt32 variant = 1; variant <= 4; ++variant) {
            runSparseClassifierBatch_32shift(c, windows.data(), n, variant, first, end, result.data(), score.data());
            for (MInt32 i = 0; i < n; ++i) {
                // The score starts at -7 so a score the single-window call never wrote would not
                // match the batch result.
                MInt32 s1 = -7;
                const MInt32 r1 = runSparseClassifier_32shift(c, windows[i], variant, &s1, first, end);
                ASSERT_EQ(result[i], r1) << "seed " << seed << " window " << i << " variant " << variant
                                         << " stages " << first << ".." << end;
                ASSERT_EQ(score[i], s1) << "seed " << seed << " window " << i << " variant " << variant;
                passed += r1 > 0;
                // A stage's failure returns minus its index, so r1 < -first means a stage after
                // the first one run rejected the window; for example first = 2 and a failure at
                // stage 3 gives -3 < -2.
                failedLate += r1 < -first;
            }
        }
    }
    // The fixture must exercise both outcomes, including rejections after the first stage run.
    EXPECT_GT(passed, 0);
    EXPECT_GT(failedLate, 0);
}

// Eight stages of 1 to 21 features. The portable and vector evaluators run on the same cascade,
// switched by its avx2 flag, and must agree on every result, score and kept window.
TEST(SparseEvaluation, Avx2EvaluatorMatchesPortableBitForBit) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the processor has no AVX2";
    const unsigned seed = 31337;
    std::mt19937 rng(seed);
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Stages of 1 to 21 features (partly filled vectors), entries over the whole 16-bit range, and
    // bin words large enough that lut_bin's products wrap at 32 bits.
    // The first two stages keep ordinary bin words, so the first sweep sees passes and rejections.
    std::vector<SparseStageSpec> stages(8);
    for (std::size_t s = 0; s < stages.size(); ++s) {
        SparseStageSpec& st = stages[s];
        st.threshold = uniform(-3000, 1000);
        const int n = uniform(1, 21);
        for (int f = 0; f < n; ++f) {
            SparseFeatureSpec ft = random_feature(2 * uniform(1, 4), rng);
            // From stage 2 on, every fourth feature gets full 32-bit bin words. Odd features have
            // their entries divided by 40, to within ±819.
            if (s >= 2 && f % 4 == 0) {
                ft.w0 = static_cast<MInt32>(rng());
                ft.k = static_cast<MInt32>(rng());
            }
            for (auto& v : ft.table) v = static_cast<MInt16>(uniform(-32768, 32767) / (f % 2 == 0 ? 1 : 40));
            st.features.push_back(ft);
        }
    }
    Level lv;
    const BoundCascade bound(stages, lv);
    SparseCascade* c = bound.cascade;
    ASSERT_NE(c, nullptr);
    std::vector<MUInt8> img(Level::kSide * Level::kSide);
    for (auto& p : img) p = static_cast<MUInt8>(rng());
    lv.build(img);
    // Window lists: every position in order; a sparse subset in order; every position shuffled
    // with repeats. The last windows of each row and column read furthest past their samples.
    std::vector<SparseWindow> all;
    for (int y = 0; y <= 28; ++y) {
        for (int x = 0; x <= 28; ++x) all.push_back({(y << 10) | x, 0});
    }
    fpaf_ComputeSparseInvVar_32shift(c, 4, all.data(), static_cast<MInt32>(all.size()));
    for (auto& w : all) {
        if (uniform(0, 9) == 0) w.inv = 0;                                // flat
        // About one window in ten gets an inverse deviation of up to 2^31 - 1, since rng() >> 1
        // keeps 31 bits.
        if (uniform(0, 9) == 0) w.inv = static_cast<MInt32>(rng() >> 1);  // value × inv wraps
    }
    std::vector<SparseWindow> sparse, shuffled = all;
    for (const auto& w : all) {
        if (uniform(0, 2) == 0) sparse.push_back(w);
    }
    // The shuffled list holds all 841 positions plus 200 random repeats, 1041 windows in all.
    for (int i = 0; i < 200; ++i) shuffled.push_back(all[uniform(0, static_cast<int>(all.size()) - 1)]);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    int passed = 0, failedLate = 0, swept = 0, sweptKept = 0;
    // The vector evaluator in both forms where the processor has AVX-512: the AVX2 octets of
    // 16-pixel groups, and the AVX-512 octets of 32-pixel spans with their table look-up.
    const bool canWide = c->avx512;
    // The wide form runs only if the loader set avx512. The flag is then switched per pass, and
    // avx2 per call, to choose the path.
    for (const bool wide : {false, true}) {
        if (wide && !canWide) continue;
        c->avx512 = wide;
        for (const auto* list : {&all, &sparse, &shuffled}) {
            const MInt32 n = static_cast<MInt32>(list->size());
            std::vector<MInt32> r0(list->size()), s0(list->size()), r1(list->size()), s1(list->size());
            for (const auto& [first, end] : {std::pair{0, 8}, {2, 8}, {3, 5}}) {
                for (MInt32 variant = 1; variant <= 4; ++variant) {
                    c->avx2 = false;
                    runSparseClassifierBatch_32shift(c, list->data(), n, variant, first, end, r0.data(), s0.data());
                    c->avx2 = true;
                    runSparseClassifierBatch_32shift(c, list->data(), n, variant, first, end, r1.data(), s1.data());
                    for (MInt32 i = 0; i < n; ++i) {
                        ASSERT_EQ(r1[i], r0[i]) << "seed " << seed << " list of " << n << " window " << i << " variant "
                                                << variant << " stages " << first << ".." << end;
                        ASSERT_EQ(s1[i], s0[i]) << "seed " << seed << " list of " << n << " window " << i << " variant "
                                                << variant << " stages " << first << ".." << end;
                        passed += r0[i] > 0;
                        failedLate += r0[i] < -first;
                    }
                }
            }
            // The first sweep, in two calls that carry its state, on lists with and without skips.
            for (const auto& [end, skip] : {std::pair{2, 2}, {3, 3}, {1, 2}}) {
                std::vector<SparseWindow> kept0(list->size()), kept1(list->size());
                MInt32 k0 = 0, k1 = 0;
                SparseSweep sweep0, sweep1;
                const MInt32 half = n / 2;
                // Each path splits the list into two calls that share one SparseSweep, appending
                // its kept windows at the count returned so far. This tests that the sweep state
                // carries across calls.
                for (const auto& [at, len] : {std::pair{0, half}, {half, n - half}}) {
                    c->avx2 = false;
                    k0 += runSparseFirstSweep_32shift(c, list->data() + at, len, 2, end, skip, &sweep0, kept0.data() + k0);
                    c->avx2 = true;
                    k1 += runSparseFirstSweep_32shift(c, list->data() + at, len, 2, end, skip, &sweep1, kept1.data() + k1);
                }
                ASSERT_EQ(k1, k0) << "seed " << seed << " list of " << n << " end " << end << " skip " << skip;
                sweptKept += k0;
                swept += n;
                // Kept windows are compared by packed position only.
                for (MInt32 i = 0; i < k0; ++i) ASSERT_EQ(kept1[i].packed, kept0[i].packed) << "kept window " << i;
            }
        }
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(failedLate, 0);
    // The first sweeps kept some windows and rejected many, so the skip rule had work.
    EXPECT_GT(sweptKept, 0);
    // Fewer than half of all swept windows may be kept.
    EXPECT_LT(sweptKept, swept / 2);
    // A stage whose sum equals its threshold on every window (constant tables) rejects them all.
    for (auto& f : stages[0].features) f.table.fill(static_cast<MInt16>(100));
    // With n features each fixed at 100, the stage sum is exactly 100n, equal to its threshold;
    // for n = 5 both are 500, and the window is rejected.
    stages[0].threshold = 100 * static_cast<MInt32>(stages[0].features.size());
    const BoundCascade even(stages, lv);
    ASSERT_NE(even.cascade, nullptr);
    even.cascade->avx2 = true;
    const MInt32 n = static_cast<MInt32>(all.size());
    std::vector<SparseWindow> kept(all.size());
    std::vector<MInt32> result(all.size()), score(all.size());
    SparseSweep sweep;
    EXPECT_EQ(runSparseFirstSweep_32shift(even.cascade, all.data(), n, 1, 2, 2, &sweep, kept.data()), 0);
    runSparseClassifierBatch_32shift(even.cascade, all.data(), n, 1, 0, 2, result.data(), score.data());
    // A rejection at stage 0 returns -0, so every result is 0.
    EXPECT_EQ(std::count(result.begin(), result.end(), 0), n);
}

}  // namespace
}  // namespace lumelle::detect
