/*
 * Tests the lookup-table Haar cascade from end to end. Specs are turned into blobs by
 * test::build_lut_blob and loaded into a MemPool by fpaf_LoadLUTHidCascade, optionally against a
 * twin cascade. fpaf_afInitialCascade binds the loaded cascade to integral and squared-integral
 * buffers with a given pitch. Evaluation follows afSetImagesForHaarClassifierCascade and uses
 * afRunLUTHaarClassifierCascade or lut_feature_value, which reads one feature from a base pointer
 * into the sums. The tests check the loader's counts, per-level geometry, table sharing with a
 * twin, rejection of bad blobs, stored offsets, rotated variants, and results with scores.
 */
#include "detect/integral.h"
#include "detect/lut_haar.h"

#include "detect/cascade_blobs.h"
#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <random>

namespace lumelle::detect {
namespace {

using test::LutFeatureSpec;
using test::LutStageSpec;
using test::rect_word;
using test::Table;

// A constant table gives the same contribution whatever the feature value, so each stage sum is
// known in advance.
Table constant_table(MInt16 v) {
    Table t;
    t.fill(v);
    return t;
}

// One feature of each kind drawn at random inside the 20 × 20 window, shaped as its kind needs
// (halves, thirds, quarters, equal sizes, equal areas).
LutFeatureSpec random_feature(int kind, std::mt19937& rng) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    LutFeatureSpec f;
    f.kind = kind;
    // k is drawn from 1 to 65536, so it is never 0.
    f.x0 = pick(-3000, 3000);
    f.k = pick(1, 1 << 16);
    for (auto& v : f.table) v = static_cast<MInt16>(pick(-500, 500));
    // Draws an origin that keeps a w × h rectangle inside the 20 × 20 window: x runs from 0 to 20
    // - w.
    auto place = [&](int w, int h, int& x, int& y) {
        x = pick(0, 20 - w);
        y = pick(0, 20 - h);
    };
    int x, y;
    switch (kind) {
    case 0: {
        // The width is even so the half w / 2 is whole: w = 6 gives a 3-wide first half at the
        // same origin.
        const int w = 2 * pick(1, 10), h = pick(1, 20);
        place(w, h, x, y);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x, y, w / 2, h);
        break;
    }
    case 1: {
        const int w = pick(1, 20), h = 2 * pick(1, 10);
        place(w, h, x, y);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x, y, w, h / 2);
        break;
    }
    case 2:
    case 7: {
        const int w = 3 * pick(1, 6), h = pick(1, 20);
        place(w, h, x, y);
        // Kind 2 takes the middle third; kind 7 takes the left or the right third with equal
        // chance.
        const int px = kind == 2 ? x + w / 3 : (pick(0, 1) ? x : x + 2 * w / 3);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(px, y, w / 3, h);
        break;
    }
    case 3:
    case 8: {
        const int w = pick(1, 20), h = 3 * pick(1, 6);
        place(w, h, x, y);
        // The vertical counterpart of kinds 2 and 7: kind 3 takes the middle third and kind 8 the
        // top or bottom third.
        const int py = kind == 3 ? y + h / 3 : (pick(0, 1) ? y : y + 2 * h / 3);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x, py, w, h / 3);
        break;
    }
    case 4: {
        const int w = 2 * pick(1, 10), h = 2 * pick(1, 10);
        place(w, h, x, y);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x, y, w / 2, h / 2);
        // The two quarters sit on a diagonal, top-left and bottom-right.
        f.rect[2] = rect_word(x + w / 2, y + h / 2, w / 2, h / 2);
        break;
    }
    case 5: {
        const int w = pick(1, 9), h = pick(1, 9);
        int x2, y2;
        place(w, h, x, y);
        place(w, h, x2, y2);
        // When the first rectangle leaves room, the second starts right where it ends: x = 3, w =
        // 5 gives x2 = 8 because 8 <= 15. Otherwise x2 stays random.
        if (pick(0, 1)) x2 = x + w <= 20 - w ? x + w : x2;  // often touching
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x2, y2, w, h);
        break;
    }
    case 6: {
        const int a = pick(1, 5), b = pick(1, 5);
        int x2, y2;
        place(a, 2 * b, x, y);
        // a × 2b and 2a × b have the same area, 2ab.
        place(2 * a, b, x2, y2);
        f.rect[0] = rect_word(x, y, a, 2 * b);
        f.rect[1] = rect_word(x2, y2, 2 * a, b);
        break;
    }
    case 9: {
        const int w = 4 * pick(1, 5), h = pick(1, 20);
        place(w, h, x, y);
        f.rect[0] = rect_word(x, y, w, h);
        // One quarter of the width, taken at the left end or the right end.
        f.rect[1] = rect_word(pick(0, 1) ? x : x + 3 * w / 4, y, w / 4, h);
        break;
    }
    default: {  // 10
        const int w = pick(1, 20), h = 4 * pick(1, 5);
        place(w, h, x, y);
        f.rect[0] = rect_word(x, y, w, h);
        f.rect[1] = rect_word(x, pick(0, 1) ? y : y + 3 * h / 4, w, h / 4);
        break;
    }
    }
    return f;
}

// The window turned the way a variant reads it: variant 2 puts the upright top on the left.
std::vector<MUInt8> turn(const std::vector<MUInt8>& u, int S, int variant) {
    std::vector<MUInt8> t(u.size());
    for (int r = 0; r < S; ++r) {
        for (int c = 0; c < S; ++c) {
            int uy = r, ux = c;
            // The comma operator performs both assignments under the one if.
            if (variant == 2) uy = c, ux = S - 1 - r;
            if (variant == 3) uy = S - 1 - c, ux = r;
            if (variant == 4) uy = S - 1 - r, ux = S - 1 - c;
            t[static_cast<std::size_t>(r) * S + c] = u[static_cast<std::size_t>(uy) * S + ux];
        }
    }
    return t;
}

struct Loaded {
    // The pool holds 8 << 20 bytes, and the cascade pointer starts null.
    MemPool pool{8 << 20};
    LutCascade* cascade = nullptr;
};

TEST(LutHaarLoader, LevelScalesSidesAndAreas) {
    // A table shaped like the frontal small-face table: 14 stages, 790 features, the whole
    // table's kind counts 44, 40, 153, 218, 87, 188, 25, 14, 5, 10, 6.
    const int kindTotals[11] = {44, 40, 153, 218, 87, 188, 25, 14, 5, 10, 6};
    std::mt19937 rng(7);
    std::vector<LutStageSpec> stages(14);
    stages[0].threshold = -71641;
    // Stage 0 holds exactly three features, of kinds 1, 2 and 3, and carries the threshold checked
    // at 393.
    for (int k : {1, 2, 3}) stages[0].features.push_back(random_feature(k, rng));
    int left[11];
    std::copy(kindTotals, kindTotals + 11, left);
    // Those three features count toward the kind totals, so they are taken out of what remains to
    // place.
    for (int k : {1, 2, 3}) --left[k];
    int s = 1;
    for (int k = 0; k < 11; ++k) {
        for (; left[k] > 0; --left[k]) {
            stages[static_cast<std::size_t>(s)].features.push_back(random_feature(k, rng));
            // s cycles 1, 2, …, 13, 1 (13 % 13 + 1 = 1), so the other 787 features spread over
            // stages 1 to 13 and stage 0 keeps 3.
            s = s % 13 + 1;
        }
    }
    const auto blob = test::build_lut_blob(stages, false);
    MemPool pool(8 << 20);
    // A null twin loads the cascade on its own, with kLevelCount levels.
    LutCascade* c = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), kLevelCount);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stageCount, 14);
    EXPECT_EQ(c->weakTotal, 790);
    EXPECT_EQ(c->stages[0].threshold, -71641);
    EXPECT_EQ(c->stages[0].weakCount, 3);
    int totals[11] = {};
    for (int i = 0; i < c->stageCount; ++i) {
        for (int k = 0; k < 11; ++k) totals[k] += c->stages[i].kindCount[k];
    }
    for (int k = 0; k < 11; ++k) EXPECT_EQ(totals[k], kindTotals[k]) << "kind " << k;
    const MInt32 areas[5] = {1369, 961, 676, 484, 324};
    const MInt32 q[5] = {2123, 1769, 1474, 1228, 1024};
    // Level 4 has side 20, the size of the window the features are drawn in.
    const MInt32 sides[5] = {41, 35, 29, 24, 20};
    std::vector<MInt32> sum(51 * 51), sq(51 * 51);
    // One MInt32 buffer stands in for the unsigned squared sums through the cast.
    fpaf_afInitialCascade(c, sum.data(), 51, reinterpret_cast<MUInt32*>(sq.data()), 51);
    for (int l = 0; l < 5; ++l) {
        EXPECT_EQ(c->levelArea[l], areas[l]) << "level " << l;
        EXPECT_EQ(c->levelQ[l], q[l]) << "level " << l;
        EXPECT_EQ(c->levelSide[l], sides[l]) << "level " << l;
    }
    fpaf_ReleaseLUTHidCascade(pool.handle(), &c);
    // Releasing also nulls the caller's pointer.
    EXPECT_EQ(c, nullptr);
}

TEST(LutHaarLoader, MirrorSharesItsTwinsTablesOfTheOtherKinds) {
    std::mt19937 rng(11);
    std::vector<LutStageSpec> stages(3);
    for (auto& st : stages) {
        // Every stage carries one feature of each of the 11 kinds, so the tables of every kind are
        // in use.
        for (int k = 0; k < 11; ++k) st.features.push_back(random_feature(k, rng));
    }
    const auto blob = test::build_lut_blob(stages, false);
    const auto mirrorBlob = test::build_lut_blob(stages, true);
    MemPool pool(4 << 20);
    LutCascade* twin = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), kLevelCount);
    ASSERT_NE(twin, nullptr);
    LutCascade* mirror = fpaf_LoadLUTHidCascade(pool.handle(), twin, mirrorBlob.data(), mirrorBlob.size(), kLevelCount);
    ASSERT_NE(mirror, nullptr);
    for (int s = 0; s < 3; ++s) {
        // The mirror points at the twin's tablesOther rather than holding its own.
        EXPECT_EQ(mirror->stages[s].tablesOther, twin->stages[s].tablesOther);
        const auto* own = reinterpret_cast<const MUInt8*>(mirror->stages[s].tables04);
        // tables04 points into the mirror's own blob bytes.
        EXPECT_GE(own, mirrorBlob.data());
        EXPECT_LT(own, mirrorBlob.data() + mirrorBlob.size());
    }
    // The same mirror blob on its own is short of tables: refused.
    EXPECT_EQ(fpaf_LoadLUTHidCascade(pool.handle(), nullptr, mirrorBlob.data(), mirrorBlob.size(), kLevelCount), nullptr);
    // A twin whose stages differ is refused.
    std::vector<LutStageSpec> other(3);
    // Each of these stages has only one kind-0 feature, so the stage layout differs from the
    // twin's.
    for (auto& st : other) st.features.push_back(random_feature(0, rng));
    const auto otherMirror = test::build_lut_blob(other, true);
    EXPECT_EQ(fpaf_LoadLUTHidCascade(pool.handle(), twin, otherMirror.data(), otherMirror.size(), kLevelCount), nullptr);
}

TEST(LutHaarLoader, MalformedBlobsAreRefused) {
    std::mt19937 rng(3);
    std::vector<LutStageSpec> stages(2);
    for (auto& st : stages) st.features = {random_feature(0, rng), random_feature(5, rng)};
    const auto good = test::build_lut_blob(stages, false);
    MemPool pool(1 << 20);
    ASSERT_NE(fpaf_LoadLUTHidCascade(pool.handle(), nullptr, good.data(), good.size(), 5), nullptr);
    struct Case {
        const char* what;
        // The offset is in bytes, as the memcpy at 467 uses it. Offset 0 means no overwrite, so
        // the first word is never altered.
        std::size_t offset;  // word to overwrite (0: none)
        MInt32 value;
        std::size_t size;
    };
    const Case cases[] = {
        {"truncated by one byte", 0, 0, good.size() - 1},
        {"header only", 0, 0, 16},
        {"no stages", 4, 0, good.size()},
        {"negative stage count", 4, -1, good.size()},
        {"window too large", 8, 200, good.size()},
        {"kind counts do not add up", 16 + 4, 2, good.size()},
        {"negative weak count", 16, -5, good.size()},
        {"rectangle outside the window", 16 + 52, static_cast<MInt32>(rect_word(15, 0, 10, 4)), good.size()},
    };
    for (const auto& c : cases) {
        auto bad = good;
        // memcpy writes the 4 bytes in host order at any alignment.
        if (c.offset != 0) std::memcpy(bad.data() + c.offset, &c.value, 4);
        EXPECT_EQ(fpaf_LoadLUTHidCascade(pool.handle(), nullptr, bad.data(), c.size, 5), nullptr) << c.what;
    }
    // A blob not 4-byte aligned and a level count out of range are refused as well.
    std::vector<MUInt8> shifted(good.size() + 1);
    // Vector storage from the default allocator is at least 4-aligned, so data() + 1 is not.
    std::memcpy(shifted.data() + 1, good.data(), good.size());
    EXPECT_EQ(fpaf_LoadLUTHidCascade(pool.handle(), nullptr, shifted.data() + 1, good.size(), 5), nullptr);
    // Level count 6 is refused, although the same blob loads with 5 at 448.
    EXPECT_EQ(fpaf_LoadLUTHidCascade(pool.handle(), nullptr, good.data(), good.size(), 6), nullptr);
    // A pool too small for the cascade gives null.
    MemPool tiny(256);
    // A 256-byte pool cannot hold the cascade, so loading gives null rather than a partial result.
    EXPECT_EQ(fpaf_LoadLUTHidCascade(tiny.handle(), nullptr, good.data(), good.size(), 5), nullptr);
}

TEST(LutHaarBinding, HalvesAndStoredSizes) {
    // A kind-0 feature whose whole is 2 pixels wide keeps halves of 1 pixel at level 3; at
    // level 4 every rectangle keeps its stored size.
    LutStageSpec st;
    LutFeatureSpec f;
    f.kind = 0;
    // The whole is 2 × 5 at (4, 6), and the half is 1 × 5 at the same origin.
    f.rect[0] = rect_word(4, 6, 2, 5);
    f.rect[1] = rect_word(4, 6, 1, 5);
    LutFeatureSpec g;
    g.kind = 2;
    g.rect[0] = rect_word(3, 2, 9, 4);
    g.rect[1] = rect_word(6, 2, 3, 4);
    st.features = {f, g};
    const auto blob = test::build_lut_blob({st}, false);
    MemPool pool(1 << 20);
    LutCascade* c = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    const MInt32 pitch = 64;
    std::vector<MInt32> sum(64 * 64);
    std::vector<MUInt32> sq(64 * 64);
    fpaf_afInitialCascade(c, sum.data(), pitch, sq.data(), pitch);
    // The entries of stage 0 with first index 0, at level 3.
    const MInt32* l3 = c->stages[0].offsets[0][3];
    EXPECT_EQ(l3[1], 1);           // half width along x
    const MInt32* l4 = c->stages[0].offsets[0][4];
    // The level-4 entries come in triples per feature: origin offset y * pitch + x, part width,
    // and height times pitch. For f that is 6 * 64 + 4 = 388, then 1, then 5 * 64 = 320.
    EXPECT_EQ(l4[0], 6 * pitch + 4);  // origin
    EXPECT_EQ(l4[1], 1);
    EXPECT_EQ(l4[2], 5 * pitch);
    EXPECT_EQ(l4[3], 2 * pitch + 3);  // kind 2: whole starts one third before the middle
    // For g the part width is 3, one third of its 9.
    EXPECT_EQ(l4[4], 3);
    EXPECT_EQ(l4[5], 4 * pitch);
}

// Every variant reads a feature on the turned window exactly as variant 1 reads it upright.
TEST(LutHaarBinding, TurnedVariantsGiveTheUprightValue) {
    // The seed is fixed, and it is printed with every failure so a run can be repeated.
    const unsigned seed = 20261212;
    std::mt19937 rng(seed);
    LutStageSpec st;
    for (int rep = 0; rep < 12; ++rep) {
        for (int k = 0; k < 11; ++k) st.features.push_back(random_feature(k, rng));
    }
    const auto blob = test::build_lut_blob({st}, false);
    MemPool pool(4 << 20);
    LutCascade* c = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    // The integrals have one more row and column than the image, so pitch is 61.
    const int big = 60, pitch = big + 1;
    std::vector<MInt32> sumU(static_cast<std::size_t>(pitch) * pitch), sumT(sumU.size());
    std::vector<MUInt32> sq(sumU.size());
    // The cascade is bound once to sumU's pitch; lut_feature_value takes a base pointer, so the
    // same binding reads sumT.
    fpaf_afInitialCascade(c, sumU.data(), pitch, sq.data(), pitch);
    std::vector<MUInt8> imgU(big * big), imgT(big * big);
    for (int trial = 0; trial < 40; ++trial) {
        for (int level = 0; level < 5; ++level) {
            const int S = c->levelSide[level];
            // The origin leaves room for the whole level-side window inside the 60 × 60 image.
            const int ox = std::uniform_int_distribution<int>(0, big - S)(rng);
            const int oy = std::uniform_int_distribution<int>(0, big - S)(rng);
            std::vector<MUInt8> win(static_cast<std::size_t>(S) * S);
            for (auto& p : win) p = static_cast<MUInt8>(rng());
            for (auto& p : imgU) p = static_cast<MUInt8>(rng());
            // imgT is copied before the window is pasted into imgU, so both images agree
            // everywhere outside the window.
            imgT = imgU;
            for (int r = 0; r < S; ++r) std::memcpy(&imgU[(oy + r) * big + ox], &win[r * S], S);
            integral32({imgU.data(), big, big, big}, sumU.data(), pitch);
            const MInt32* baseU = sumU.data() + oy * pitch + ox;
            for (int v = 2; v <= 4; ++v) {
                const auto t = turn(win, S, v);
                for (int r = 0; r < S; ++r) std::memcpy(&imgT[(oy + r) * big + ox], &t[r * S], S);
                integral32({imgT.data(), big, big, big}, sumT.data(), pitch);
                const MInt32* baseT = sumT.data() + oy * pitch + ox;
                for (int f = 0; f < c->stages[0].weakCount; ++f) {
                    // A turned variant on the turned window must give exactly the upright value
                    // from variant 1.
                    ASSERT_EQ(lut_feature_value(c, 0, f, v, level, baseT), lut_feature_value(c, 0, f, 1, level, baseU))
                        << "seed " << seed << " trial " << trial << " level " << level << " variant " << v
                        << " feature " << f;
                }
            }
        }
    }
}

// A window inside a larger image, with its integral images and a cascade bound to them.
struct Window {
    static constexpr int kSide = 30, kPitch = kSide + 1;
    std::vector<MUInt8> pixels = std::vector<MUInt8>(kSide * kSide, 0);
    std::vector<MInt32> sum = std::vector<MInt32>(kPitch * kPitch);
    std::vector<MUInt32> sq = std::vector<MUInt32>(kPitch * kPitch);
    // Fills both the sums and the squared sums, which evaluation reads for its variance.
    void integrate() { integral32({pixels.data(), kSide, kSide, kSide}, sum.data(), kPitch, sq.data(), kPitch); }
};

TEST(LutHaarEvaluation, ResultsAndScore) {
    // Two stages of one kind-0 feature each; the tables are constant, so the stage sums are known.
    LutFeatureSpec f;
    f.kind = 0;
    f.rect[0] = rect_word(2, 2, 16, 16);
    f.rect[1] = rect_word(2, 2, 8, 16);
    // The thresholds are 947 and 904, so the constant tables pass by 3000 - 947 = 2053 and 5000 -
    // 904 = 4096.
    LutStageSpec s0{3000 - 2048 - 5, {f}}, s1{5000 - 4096, {f}};
    s0.features[0].table = constant_table(3000);
    s1.features[0].table = constant_table(5000);
    const auto blob = test::build_lut_blob({s0, s1}, false);
    MemPool pool(1 << 20);
    LutCascade* c = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    Window w;
    fpaf_afInitialCascade(c, w.sum.data(), Window::kPitch, w.sq.data(), Window::kPitch);
    // The cascade is set up at scale 1.0 before any run.
    afSetImagesForHaarClassifierCascade(c, 1.0);
    // Flat window: no variance, result 0 and score 0.
    std::fill(w.pixels.begin(), w.pixels.end(), 90);
    w.integrate();
    MInt32 score = 77;
    EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 3, 3, 1, 4, &score), 0);
    EXPECT_EQ(score, 0);
    // Textured window: both stages pass with margins 2053 and 4096: score (2 + 4) / 2.
    for (std::size_t i = 0; i < w.pixels.size(); ++i) w.pixels[i] = static_cast<MUInt8>(i * 37 % 251);
    w.integrate();
    EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 3, 3, 1, 4, &score), 1);
    EXPECT_EQ(score, 3);
    // A stage that passes by less than 1024 adds 0; a failing stage i gives -i.
    LutStageSpec s2{5000, {f}};
    s2.features[0].table = constant_table(5000);
    const auto failing = test::build_lut_blob({s0, s1, s2}, false);
    LutCascade* c2 = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, failing.data(), failing.size(), 5);
    ASSERT_NE(c2, nullptr);
    fpaf_afInitialCascade(c2, w.sum.data(), Window::kPitch, w.sq.data(), Window::kPitch);
    afSetImagesForHaarClassifierCascade(c2, 1.0);
    score = 77;
    EXPECT_EQ(afRunLUTHaarClassifierCascade(c2, 3, 3, 1, 4, &score), -2);
    // A failing run leaves score as it was.
    EXPECT_EQ(score, 77);
}

TEST(LutHaarEvaluation, ExtremeValuesReadTheEndBins) {
    LutFeatureSpec f;
    f.kind = 0;
    f.rect[0] = rect_word(0, 0, 20, 20);
    f.rect[1] = rect_word(0, 0, 10, 20);
    f.x0 = 0;
    // With x0 at 0 and a large k, a strong contrast saturates into one end bin.
    f.k = 1 << 14;
    f.table = constant_table(0);
    f.table[0] = -100;
    f.table[47] = 100;
    const auto blob = test::build_lut_blob({{0, {f}}}, false);
    MemPool pool(1 << 20);
    LutCascade* c = fpaf_LoadLUTHidCascade(pool.handle(), nullptr, blob.data(), blob.size(), 5);
    ASSERT_NE(c, nullptr);
    Window w;
    fpaf_afInitialCascade(c, w.sum.data(), Window::kPitch, w.sq.data(), Window::kPitch);
    afSetImagesForHaarClassifierCascade(c, 1.0);
    for (int y = 0; y < Window::kSide; ++y) {
        // The left 10 columns are bright and the rest dark, so the feature's two halves differ as
        // much as the pixels allow.
        for (int x = 0; x < Window::kSide; ++x) w.pixels[y * Window::kSide + x] = x < 10 ? 250 : 5;
    }
    w.integrate();
    MInt32 score = 0;
    EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &score), 1);  // bin 47: +100 > 0
    // Variant 4 reads the window with a half turn, so the bright half falls on the other side. The
    // value lands in bin 0, and -100 fails stage 0, which gives 0.
    EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 0, 0, 4, 4, &score), 0);  // turned: bin 0: -100
}

}  // namespace
}  // namespace lumelle::detect
