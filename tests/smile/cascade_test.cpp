/*
 * Tests the smile detector's cascades: the scaled Haar cascade loader and evaluator, Haar feature
 * values and bins, the local binary pattern feature, and the mixed-feature cascade loader and
 * evaluator. Cascades are written as word tables with the fixture's writers, loaded from their
 * bytes, then bound to a patch's integral images. load_bound and load_bound_mix keep the required
 * order: assign the images, then run the set-up calls before any window is evaluated. Loader tests
 * try every truncated length and single-word or single-field changes of a valid table, and each
 * must be refused with nullptr.
 */
#include "cascade_fixture.h"

#include "smile/cascade.h"
#include "smile/tables/smile_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lumelle::smile;
using namespace smiletest;

namespace {

// Each deleter passes the cascade's address to its release function with a null pool, so HaarPtr
// and MixPtr free their cascade on scope exit.
struct HaarDeleter {
    void operator()(AfScaledHaarCascade* c) const { afReleaseHaarCascade(&c, nullptr); }
};
using HaarPtr = std::unique_ptr<AfScaledHaarCascade, HaarDeleter>;
struct MixDeleter {
    void operator()(AfMixFeatureCascade* c) const { afReleaseMixFeatureCascade(&c, nullptr); }
};
using MixPtr = std::unique_ptr<AfMixFeatureCascade, MixDeleter>;

HaarPtr load_bound(const std::vector<std::int32_t>& words, const PatchImages& img) {
    // The byte count is four per word. The 5 is the scale count, which the table test reads back
    // as c->scales.
    HaarPtr c(afLoadHidScaledHaarCascade_SAVEMEM(bytes(words), words.size() * 4, 5, nullptr));
    // A failed load returns the empty pointer without binding, so callers can assert on it.
    if (c) {
        c->images = img.binding();
        afOneTimeForSetImages_SaveMem_ResizeImage(c.get());
        afSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c.get());
    }
    return c;
}

MixPtr load_bound_mix(const std::vector<std::int32_t>& words, const PatchImages& img) {
    MixPtr c(afLoadMixFeatureCascade(bytes(words), words.size() * 4, nullptr));
    if (c) {
        c->images = img.binding();
        afOneTimeForSetImages_MixFeature_SaveMem_ResizeImage(c.get());
    }
    return c;
}

void random_patch(PatchImages& img, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (MUInt8& p : img.patch) p = static_cast<MUInt8>(rng() & 255);
    img.build();
}

// Each shipped Haar table must load with 5 scales and a 20 × 14 window and report its stage and
// weak totals. In the one-stage state cascade, the per-type counts 0+6+18+8+4+19+1+2+7+0+2+0+0 add
// up to its 67 weak classifiers.
TEST(SmileTables, HaveTheirStageAndWeakCounts) {
    struct Expect {
        const CascadeTable* table;
        MInt32 stages, weak;
    };
    const Expect haar[] = {
        {&casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem, 12, 593}, {&cascSmile26_Save_Mem, 10, 475},
        {&cascSmile27_Save_Mem, 9, 360}, {&cascSmile28_Save_Mem, 8, 299}, {&cascSmile30_Save_Mem, 8, 295},
        {&cascKidSmile_Save_Mem, 8, 166}, {&cascSmile_state_Save_Mem, 1, 67},
    };
    for (const Expect& e : haar) {
        HaarPtr c(afLoadHidScaledHaarCascade_SAVEMEM(e.table->bytes(), e.table->size(), 5, nullptr));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->stageCount, e.stages);
        EXPECT_EQ(c->weakCount, e.weak);
        EXPECT_EQ(c->scales, 5);
        EXPECT_EQ(c->width, 20);
        EXPECT_EQ(c->height, 14);
    }
    HaarPtr state(afLoadHidScaledHaarCascade_SAVEMEM(cascSmile_state_Save_Mem.bytes(), cascSmile_state_Save_Mem.size(), 5, nullptr));
    const MInt32 types[13] = {0, 6, 18, 8, 4, 19, 1, 2, 7, 0, 2, 0, 0};
    for (int t = 0; t < 13; ++t) EXPECT_EQ(state->stages[0].typeCount[t], types[t]) << "type " << t;
    MixPtr mix(afLoadMixFeatureCascade(cascSmileHaar_Lbp_Sparse_Save_Mem.bytes(), cascSmileHaar_Lbp_Sparse_Save_Mem.size(), nullptr));
    ASSERT_TRUE(mix);
    EXPECT_EQ(mix->stageCount, 14);
    EXPECT_EQ(mix->weakCount, 379);
}

TEST(HaarLoader, RefusesEveryTruncationAndBadCount) {
    // A valid three-stage table must load, yet every shorter byte count, even one byte short, must
    // be refused.
    const auto good = one_weak_haar(0, {2, 3, 0, 0, 0, 0, 4, 5}, 0, 1000, filled(1), 0, 3);
    ASSERT_TRUE(HaarPtr(afLoadHidScaledHaarCascade_SAVEMEM(bytes(good), good.size() * 4, 5, nullptr)));
    for (std::size_t n = 0; n < good.size() * 4; ++n)
        EXPECT_FALSE(HaarPtr(afLoadHidScaledHaarCascade_SAVEMEM(bytes(good), n, 5, nullptr))) << n << " bytes";

    struct Bad {
        const char* name;
        std::size_t word;
        std::int32_t value;
    };
    const Bad bad[] = {
        {"no stages", 1, 0},          {"stages beyond the table", 1, 4}, {"weak total off", 2, 4},
        {"window 24 wide", 3, 24},    {"window 13 high", 4, 13},         {"negative weak count", 5, -1},
        {"type counts off", 6, 2},    {"huge stage count", 1, 0x7FFFFFFF},
    };
    // Each entry overwrites the single word at index word with value on a copy of the valid table,
    // and the load must fail. The name is printed with any failure.
    for (const Bad& b : bad) {
        auto words = good;
        words[b.word] = b.value;
        EXPECT_FALSE(HaarPtr(afLoadHidScaledHaarCascade_SAVEMEM(bytes(words), words.size() * 4, 5, nullptr))) << b.name;
    }
}

// Pairs of geometries sit at the window edge and one step past it. For example, type 0 with x1 =
// 10 and w = 5 spans 10 + 2·5 = 20 columns and fits the 20-wide window, while x1 = 11 reaches 21
// and is refused.
TEST(HaarLoader, RefusesGeometryLeavingTheWindow) {
    struct Geo {
        std::int32_t type;
        std::array<std::uint8_t, 8> g;
        bool fits;
    };
    const Geo cases[] = {
        {0, {10, 0, 0, 0, 0, 0, 5, 14}, true},   {0, {11, 0, 0, 0, 0, 0, 5, 14}, false},
        {1, {0, 0, 0, 0, 0, 0, 20, 7}, true},    {1, {0, 1, 0, 0, 0, 0, 20, 7}, false},
        {2, {0, 0, 0, 0, 2, 0, 2, 3}, true},     {2, {0, 0, 0, 0, 1, 0, 2, 3}, false},  // x1 = b4 - b6 < 0
        {3, {0, 0, 0, 0, 0, 3, 2, 3}, true},     {3, {0, 0, 0, 0, 0, 9, 2, 3}, false},
        {4, {10, 7, 0, 0, 0, 0, 5, 3}, true},    {4, {10, 8, 0, 0, 0, 0, 5, 4}, false},
        {5, {0, 0, 4, 4, 16, 10, 0, 0}, true},   {5, {0, 0, 4, 4, 17, 10, 0, 0}, false},
        {6, {0, 0, 6, 2, 18, 8, 0, 0}, true},    {6, {0, 0, 6, 2, 18, 9, 0, 0}, false},  // transposed: 2 wide, 6 high
        {7, {2, 0, 0, 0, 17, 0, 3, 2}, true},    {7, {2, 0, 0, 0, 18, 0, 3, 2}, false},
        {8, {0, 2, 0, 0, 0, 12, 3, 3}, false},   {9, {0, 0, 0, 0, 0, 0, 5, 2}, true},
        {9, {1, 0, 0, 0, 0, 0, 5, 2}, false},    {10, {0, 0, 0, 0, 0, 0, 2, 4}, false},
        {11, {0, 0, 0, 0, 19, 0, 1, 1}, true},   {12, {0, 0, 0, 0, 0, 13, 1, 1}, true},
        {0, {0, 0, 0, 0, 0, 0, 0, 1}, false},    // empty rectangle
    };
    for (const Geo& c : cases) {
        const auto words = one_weak_haar(c.type, c.g, 0, 1, filled(1), 0);
        const bool loads = HaarPtr(afLoadHidScaledHaarCascade_SAVEMEM(bytes(words), words.size() * 4, 5, nullptr)) != nullptr;
        EXPECT_EQ(loads, c.fits) << "type " << c.type << " b0 " << int(c.g[0]);
    }
}

// Brute-force rectangle sum of the patch, reduced to 16 bits as the detector does.
MInt32 box(const PatchImages& img, MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
    MUInt32 s = 0;
    for (MInt32 r = y; r < y + h; ++r)
        for (MInt32 c = x; c < x + w; ++c) s += img.patch[r * 48 + c];
    // Masking after the full sum matches differences taken in a 16-bit integral image, because
    // wrap-around arithmetic commutes with the subtraction.
    return static_cast<MInt32>(s & 0xFFFF);
}

// Draws random geometry bytes and types and skips any that haar_geometry_fits refuses. It then
// compares haar_feature_value at a random window origin against sums built one rectangle at a
// time, until 3000 features agree.
TEST(HaarFeatures, EveryTypeMatchesBruteForceSums) {
    const std::uint32_t seed = 20261212;
    std::mt19937 rng(seed);
    PatchImages img;
    for (MUInt8& p : img.patch) p = static_cast<MUInt8>(200 + rng() % 56);  // bright: rectangle sums wrap
    img.build();
    int checked = 0;
    while (checked < 3000) {
        std::array<std::uint8_t, 8> b{};
        for (auto& v : b) v = static_cast<std::uint8_t>(rng() % 21);
        const MInt32 type = static_cast<MInt32>(rng() % 13);
        if (!haar_geometry_fits(type, b.data(), 20, 14)) continue;
        // Origins up to (26, 23) keep the 20 × 14 window inside the 48 × 38 patch: 26 + 20 ≤ 48
        // and 23 + 14 ≤ 38.
        const MInt32 ox = static_cast<MInt32>(rng() % 27), oy = static_cast<MInt32>(rng() % 24);
        MInt32 x1 = b[0], y1 = b[1], w = b[6], h = b[7], x2 = b[4], y2 = b[5];
        MInt32 want = 0;
        auto S = [&](MInt32 x, MInt32 y, MInt32 ww, MInt32 hh) { return box(img, ox + x, oy + y, ww, hh); };
        switch (type) {
            // Each formula is a weighted part minus the whole span. Type 0, for instance, is
            // 2·left − (left + right), that is, the left half minus the right half.
            case 0: want = 2 * S(x1, y1, w, h) - S(x1, y1, 2 * w, h); break;
            case 1: want = 2 * S(x1, y1, w, h) - S(x1, y1, w, 2 * h); break;
            // Types 2 and 3 keep the middle rectangle's corner in b4 and b5 and step back one
            // width or height to reach the start of the span.
            case 2: x1 = b[4] - b[6]; y1 = b[5]; want = 3 * S(x1 + w, y1, w, h) - S(x1, y1, 3 * w, h); break;
            case 3: x1 = b[4]; y1 = b[5] - b[7]; want = 3 * S(x1, y1 + h, w, h) - S(x1, y1, w, 3 * h); break;
            case 4: want = 2 * S(x1, y1, w, h) + 2 * S(x1 + w, y1 + h, w, h) - S(x1, y1, 2 * w, 2 * h); break;
            // Types 5 and 6 subtract one rectangle from another at (x2, y2). Type 6 swaps width
            // and height for the second rectangle.
            case 5: w = b[2]; h = b[3]; want = S(x2, y2, w, h) - S(x1, y1, w, h); break;
            case 6: w = b[2]; h = b[3]; want = S(x2, y2, h, w) - S(x1, y1, w, h); break;
            case 7: want = 3 * S(x2, y1, w, h) - S(x1, y1, 3 * w, h); break;
            case 8: want = 3 * S(x1, y2, w, h) - S(x1, y1, w, 3 * h); break;
            case 9: want = 4 * S(x2, y1, w, h) - S(x1, y1, 4 * w, h); break;
            case 10: want = 4 * S(x1, y2, w, h) - S(x1, y1, w, 4 * h); break;
            case 11: want = 2 * S(x2, y1, w, h) - S(x1, y1, 2 * w, h); break;
            default: want = 2 * S(x1, y2, w, h) - S(x1, y1, w, 2 * h); break;
        }
        // The sum image's stride is 64 entries, so the window origin is offset by oy·64 + ox.
        const MInt32 got = haar_feature_value(type, haar_pack_geometry(type, b.data()), img.sum.data() + oy * 64 + ox, 64);
        ASSERT_EQ(got, want) << "seed " << seed << " type " << type;
        ++checked;
    }
}

// A uniform patch has zero variance. Even with an accept-everything threshold of −1000, the Haar
// evaluator returns 0 with score 0 before any stage runs.
TEST(HaarWindowTest, FlatWindowIsRejectedBeforeAnyStage) {
    PatchImages img;
    std::fill(img.patch.begin(), img.patch.end(), MUInt8{93});
    img.build();
    const auto words = one_weak_haar(0, {0, 0, 0, 0, 0, 0, 5, 5}, 0, 1, filled(100), -1000);
    HaarPtr c = load_bound(words, img);
    MInt64 score = -1;
    MInt32 inv = -1;
    EXPECT_EQ(afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c.get(), 4, 4, &score, 0, &inv), 0);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(inv, -1);  // nothing cached for a flat window

    const std::vector<std::int32_t> mixWords = [] {
        smiletools::MixCascadeDesc d;
        d.stages.resize(1);
        d.stages[0].threshold = -1000;
        smiletools::MixWeak w;
        w.kind = 1;
        w.rects = {{0, 0, 4, 4, 1}};
        w.table = filled(100);
        d.stages[0].weak.push_back(w);
        return smiletools::write_mix_table(d);
    }();
    MixPtr m = load_bound_mix(mixWords, img);
    ASSERT_TRUE(m);
    // The mixed cascade returns 0 for the flat window as well.
    EXPECT_EQ(AfRunMixFeatureClassifierCascade_Smile(m.get(), 4, 4), 0);
}

// Three stages of one weak classifier each score 50. Stages 1 and 2 pass with margins 40 and 30,
// and stage 3 ties its threshold of 50, which rejects. The result is 3, with the two passing
// margins summed into score.
TEST(HaarWindowTest, StageSumAtTheThresholdRejectsAndMarginsAddUp) {
    PatchImages img;
    random_patch(img, 3);
    // Every bin holds 50: three stages with thresholds 10, 20 and the third's decides.
    smiletools::HaarCascadeDesc d;
    for (std::int32_t thr : {10, 20, 50}) {
        smiletools::HaarStage st;
        st.threshold = thr;
        smiletools::HaarWeak w;
        w.type = 1;
        w.geometry = {1, 1, 0, 0, 0, 0, 6, 4};
        w.scale = 1000;
        w.table = filled(50);
        st.weak.push_back(w);
        d.stages.push_back(st);
    }
    const auto words = smiletools::write_haar_table(d);
    HaarPtr c = load_bound(words, img);
    MInt64 score = 0;
    MInt32 inv = 0;
    EXPECT_EQ(afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c.get(), 2, 3, &score, 0, &inv), 3);
    EXPECT_EQ(score, 40 + 30);
    c->stagesUsed = 2;
    // Limiting evaluation to two stages lets the window pass with −1 and score 70. A positive
    // inverse deviation is left in inv.
    EXPECT_EQ(afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c.get(), 2, 3, &score, 0, &inv), -1);
    EXPECT_EQ(score, 70);
    EXPECT_GT(inv, 0);
    // A one-stage cascade (the form of the smile-state cascade): passing gives -1 and its margin,
    // rejecting gives 1 and a score of 0.
    for (auto [thr, want, wantScore] : {std::tuple{49, -1, 1}, {50, 1, 0}}) {
        HaarPtr one = load_bound(one_weak_haar(1, {1, 1, 0, 0, 0, 0, 6, 4}, 0, 1000, filled(50), thr), img);
        EXPECT_EQ(afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(one.get(), 2, 3, &score, 0, &inv), want);
        EXPECT_EQ(score, wantScore);
    }
    // With the reuse flag the cached inverse deviation is taken as it stands.
    MInt32 cached = inv;
    // Feeding back the value stored by the earlier run gives the same pass.
    EXPECT_EQ(afRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c.get(), 2, 3, &score, 1, &cached), -1);
}

TEST(HaarBins, SaturateAtBothEnds) {
    EXPECT_EQ(haar_bin(1 << 12, 1 << 12, 0, 1 << 16), 47);  // beyond the last bin
    EXPECT_EQ(haar_bin(-5000, 20000, 0, 1 << 16), 0);       // negative t
    // (t x (scale x 48 / 47)) >> 20 with t = 1 << 10 and scale 47 << 10: (1 << 10) x (48 << 10) >> 20 = 48 -> 47.
    EXPECT_EQ(haar_bin(1 << 12, 1 << 12, 0, 47 << 10), 47);
    // With scale 47 << 5: (1 << 10)·(48 << 5) >> 20 = 1.5, which truncates to bin 1.
    EXPECT_EQ(haar_bin(1 << 12, 1 << 12, 0, 47 << 5), 1);
    // The offset is added before the Q14 shift.
    EXPECT_EQ(haar_bin(0, 1, 5 << 14, 1026731), 5);  // 1026731 x 48 / 47 = 2^20
}

TEST(LocalBinaryPattern, BitOrderRunsClockwiseFromTopLeft) {
    // A 4 x 4 grid of points 2 pixels apart bounds nine 2 x 2 blocks; the centre block is 100,
    // the others 50, except one neighbour at 150 whose bit must be the only one set.
    struct Case {
        MInt32 bx, by, bit;
    };
    const Case cases[] = {{0, 0, 7}, {1, 0, 6}, {2, 0, 5}, {2, 1, 4}, {2, 2, 3}, {1, 2, 2}, {0, 2, 1}, {0, 1, 0}};
    for (const Case& c : cases) {
        PatchImages img;
        for (MInt32 y = 0; y < 6; ++y)
            for (MInt32 x = 0; x < 6; ++x) {
                const MInt32 bx = x / 2, by = y / 2;
                // Block (bx, by) covers pixels 2bx..2bx+1 and 2by..2by+1 of the 6 × 6 area painted
                // at (3, 2). Block (1, 1) is the centre.
                img.at(3 + x, 2 + y) = bx == 1 && by == 1 ? 100 : (bx == c.bx && by == c.by ? 150 : 50);
            }
        img.build();
        MInt32 offsets[16];
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) offsets[j * 4 + i] = (2 * j) * 64 + 2 * i;
        EXPECT_EQ(afEvalFastLbpFeature(offsets, img.sum.data() + 2 * 64 + 3), 1 << c.bit) << c.bx << ", " << c.by;
    }
}

TEST(MixedWindowTest, PatternCodesSpreadOverAllBins) {
    // With the stored pair "offset 0, scale 23" the code still picks its own bin.
    std::vector<int> seen(48, 0);
    // Over all 256 codes the bin must stay in 0..47, never decrease as the code grows, and reach
    // every bin at least once.
    for (MInt32 code = 0; code < 256; ++code) {
        const MInt32 b = mix_pattern_bin(code);
        ASSERT_GE(b, 0);
        ASSERT_LE(b, 47);
        ++seen[b];
        if (code > 0) {
            ASSERT_GE(b, mix_pattern_bin(code - 1));
        }
    }
    for (int b = 0; b < 48; ++b) EXPECT_GT(seen[b], 0) << "bin " << b;

    // A one-stage cascade of one pattern record whose table rises with the bin: two windows with
    // different codes give different verdicts.
    smiletools::MixCascadeDesc d;
    d.stages.resize(1);
    smiletools::MixWeak w;
    w.kind = 2;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) w.points[j * 4 + i] = {static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(2 * j)};
    w.offset = 0;
    w.scale = 23;
    // Each table entry equals its bin, so the stage sum is the bin itself and threshold 20
    // separates the two test windows.
    for (int b = 0; b < 48; ++b) w.table[b] = b;
    d.stages[0].weak.push_back(w);
    d.stages[0].threshold = 20;
    const auto words = smiletools::write_mix_table(d);
    PatchImages img;
    for (MInt32 y = 0; y < 14; ++y)
        for (MInt32 x = 0; x < 20; ++x) {
            // At (0, 0) a bright top-left block: every neighbour at least the centre, code 255.
            img.at(x, y) = static_cast<MUInt8>(x < 2 && y < 2 ? 200 : 40);
            // At (20, 0) a bright centre block: code 0.
            img.at(20 + x, y) = static_cast<MUInt8>(x >= 2 && x < 4 && y >= 2 && y < 4 ? 200 : 40);
        }
    img.build();
    MixPtr m = load_bound_mix(words, img);
    ASSERT_TRUE(m);
    EXPECT_EQ(AfRunMixFeatureClassifierCascade_Smile(m.get(), 0, 0), -1);  // bin 47 > 20
    EXPECT_EQ(AfRunMixFeatureClassifierCascade_Smile(m.get(), 20, 0), 1);  // bin 0
}

TEST(MixedWindowTest, SlightlyNegativeVarianceTermRejects) {
    // 215 ones and one zero in the normalisation window: S = 215 >> 1 = 107, Q = 215 >> 2 = 53,
    // 216 x 53 - 107^2 = -1.
    EXPECT_EQ(mix_inverse_deviation(216, 215, 215), 0);
    PatchImages img;
    for (MInt32 y = 0; y < 14; ++y)
        for (MInt32 x = 0; x < 20; ++x) img.at(x, y) = 1;
    img.at(5, 5) = 0;
    img.build();
    smiletools::MixCascadeDesc d;
    d.stages.resize(1);
    d.stages[0].threshold = -1000;
    smiletools::MixWeak w;
    w.kind = 3;
    w.rects = {{0, 0, 2, 0, 1}};
    w.table = filled(0);
    d.stages[0].weak.push_back(w);
    MixPtr m = load_bound_mix(smiletools::write_mix_table(d), img);
    ASSERT_TRUE(m);
    // The mixed evaluator returns 0 here, as it does for the flat window.
    EXPECT_EQ(AfRunMixFeatureClassifierCascade_Smile(m.get(), 0, 0), 0);
    // A textured window passes the same accept-all cascade.
    img.at(7, 7) = 90;
    img.build();
    EXPECT_EQ(AfRunMixFeatureClassifierCascade_Smile(m.get(), 0, 0), -1);
}

// Each of the two stages holds one rectangle record, one block record and one pattern record. The
// valid table must load, every truncated length must fail, and each single-field change below must
// be refused.
TEST(MixedLoader, RefusesMalformedRecordsAndTruncations) {
    smiletools::MixCascadeDesc d;
    d.stages.resize(2);
    for (auto& st : d.stages) {
        smiletools::MixWeak p;
        p.kind = 2;
        for (int i = 0; i < 16; ++i) p.points[i] = {static_cast<std::uint8_t>(i % 4), static_cast<std::uint8_t>(i / 4)};
        smiletools::MixWeak r;
        r.kind = 1;
        r.rects = {{0, 0, 4, 4, 1}, {4, 0, 4, 4, -1}};
        smiletools::MixWeak b;
        b.kind = 3;
        b.rects = {{0, 0, 2, 0, 1}, {4, 4, 3, 0, -2}};
        st.weak = {r, b, p};
    }
    const auto good = smiletools::write_mix_table(d);
    ASSERT_TRUE(MixPtr(afLoadMixFeatureCascade(bytes(good), good.size() * 4, nullptr)));
    for (std::size_t n = 0; n < good.size() * 4; ++n)
        EXPECT_FALSE(MixPtr(afLoadMixFeatureCascade(bytes(good), n, nullptr))) << n << " bytes";

    // mutate rewrites a copy of the description and reports whether its table still loads.
    auto mutate = [&](auto change) {
        smiletools::MixCascadeDesc m = d;
        change(m);
        const auto w = smiletools::write_mix_table(m);
        return MixPtr(afLoadMixFeatureCascade(bytes(w), w.size() * 4, nullptr)) != nullptr;
    };
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[0].rects.resize(5, {0, 0, 1, 1, 1}); }));   // 5 rectangles
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[0].rects[0].x = 17; }));                   // leaves the window
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[1].rects[0].w = 5; }));                    // 32 x 32 block
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[1].rects.resize(9, {0, 0, 1, 0, 1}); }));  // 9 blocks
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[2].points[15] = {21, 0}; }));              // grid point outside
    EXPECT_FALSE(mutate([](auto& m) { m.stages[0].weak[0].rects.clear(); }));                     // no entries
    auto words = good;
    words[2] = 7;  // weak total off
    EXPECT_FALSE(MixPtr(afLoadMixFeatureCascade(bytes(words), words.size() * 4, nullptr)));
    words = good;
    words[6] = 2;  // pattern count no longer adds up to the stage's weak count
    EXPECT_FALSE(MixPtr(afLoadMixFeatureCascade(bytes(words), words.size() * 4, nullptr)));
}

}  // namespace
