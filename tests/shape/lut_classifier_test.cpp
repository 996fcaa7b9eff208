#include "shape/lut_classifier.h"

#include "shape/gutil.h"
#include "shape/gvs_types.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// One weak classifier with its own feature and bins, outside any list.
struct Weak {
    HaarFeature feature{};
    std::vector<MInt16> bins = std::vector<MInt16>(32);
    WeakLUT weak{&feature, bins.data(), 0, 0, 0};
    Weak(int type, int x, int y, int w, int h) {
        configHaarFeatureBlocks(&feature, type);
        feature.x = x;
        feature.y = y;
        feature.width = w;
        feature.height = h;
        for (int b = 0; b < 32; ++b) bins[b] = MInt16(100 + b);  // bin b scores 100 + b
    }
};

// Brute-force value of a feature from the pixels, block by block.
std::int64_t bruteFeature(const GrayImage& g, const HaarFeature& f, int wx, int wy) {
    const auto sum = [&](int x0, int y0, int x1, int y1) {
        std::int64_t s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) s += g.at(x, y);
        return s;
    };
    const int x0 = wx + f.x, y0 = wy + f.y, x1 = x0 + f.width, y1 = y0 + f.height;
    const int xm = x0 + f.width / 2, ym = y0 + f.height / 2;
    switch (f.type) {
    case 1: return sum(x0, y0, xm, y1) - sum(xm, y0, x1, y1);
    case 2: return sum(x0, y0, x1, ym) - sum(x0, ym, x1, y1);
    case 3: {
        const int xa = x0 + int(std::floor(f.width * 1365 / 4096.0));
        const int xb = x0 + int(std::floor(f.width * 1365 / 2048.0));
        return sum(x0, y0, xa, y1) + sum(xb, y0, x1, y1) - sum(xa, y0, xb, y1);
    }
    case 4: return sum(x0, y0, xm, ym) + sum(xm, ym, x1, y1) - sum(xm, y0, x1, ym) - sum(x0, ym, xm, y1);
    default: return 0;
    }
}

TEST(HaarFeature, BlockGridsAndUnknownTypes) {
    const int grid[5][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 1}, {2, 2}};
    for (int type = 1; type <= 4; ++type) {
        HaarFeature f{};
        configHaarFeatureBlocks(&f, type);
        EXPECT_EQ(f.type, type);
        EXPECT_EQ(f.blocksX, grid[type][0]);
        EXPECT_EQ(f.blocksY, grid[type][1]);
    }
    GrayImage g(10, 10);
    std::mt19937 rng(3);
    g.randomize(rng);
    Integrals ii(g);
    for (int type : {0, 5, 6, 7, -1, 100}) {
        HaarFeature f{};
        configHaarFeatureBlocks(&f, type);
        EXPECT_EQ(f.type, 0) << type;
        f.width = f.height = 8;
        EXPECT_EQ(HaarFeatureExtractor(ii.sums.get(), &f, 1, 1), 0) << type;
    }
}

TEST(HaarFeature, ThirdsOfAWidthOfEightSplitAtTwoAndFive) {
    // One lit column at a time: +1 in the outer thirds, −1 in the middle one.
    const int want[8] = {1, 1, -1, -1, -1, 1, 1, 1};
    for (int lit = 0; lit < 8; ++lit) {
        GrayImage g(12, 3);
        g.fill(0);
        g.at(2 + lit, 1) = 1;
        Integrals ii(g);
        HaarFeature f{};
        configHaarFeatureBlocks(&f, 3);
        f.x = 1;
        f.width = 8;
        f.height = 3;
        EXPECT_EQ(HaarFeatureExtractor(ii.sums.get(), &f, 1, 0), want[lit]) << "column " << lit;
    }
}

TEST(HaarFeature, RandomFeaturesEqualBruteForceSums) {
    const unsigned seed = 424242;
    std::mt19937 rng(seed);
    GrayImage g(40, 40);
    g.randomize(rng);
    Integrals ii(g);
    for (int round = 0; round < 2000; ++round) {
        const int win = 8 + int(rng() % 9);  // windows of 8..16
        HaarFeature f{};
        configHaarFeatureBlocks(&f, 1 + int(rng() % 4));
        f.width = 1 + int(rng() % win);
        f.height = 1 + int(rng() % win);
        f.x = int(rng() % (win - f.width + 1));
        f.y = int(rng() % (win - f.height + 1));
        const int wx = int(rng() % (40 - win + 1)), wy = int(rng() % (40 - win + 1));
        ASSERT_EQ(HaarFeatureExtractor(ii.sums.get(), &f, wx, wy), bruteFeature(g, f, wx, wy))
            << "seed " << seed << " round " << round << " type " << f.type;
    }
}

// A window whose type-1 feature over 8x1 at the origin is `left` (left half lit with 1s).
struct LeftLit {
    GrayImage g{8, 1};
    std::unique_ptr<Integrals> ii;
    explicit LeftLit(int lit) {
        g.fill(0);
        for (int x = 0; x < lit; ++x) g.at(x, 0) = 1;
        ii = std::make_unique<Integrals>(g);
    }
};

TEST(WeakClassifier, BinEdgesAndClamping) {
    LeftLit win(4);  // feature value 4
    Weak w(1, 0, 0, 8, 1);
    w.weak.lo = 400;
    w.weak.hi = 800;
    w.weak.scale = 1 << 24;  // (v − lo)·scale >> 26 = (v − 400) / 4 → 0..99 over the range
    const ImageInt* sums = win.ii->sums.get();
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 100, 0, 0, 1.0f), 100);   // v = lo: first bin
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 99, 0, 0, 1.0f), 100);    // below lo
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 101, 0, 0, 1.0f), 100 + 1);  // (404 − 400) / 4
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 130, 0, 0, 1.0f), 100 + 30);
    // Past bin 31 inside the range: kept in the table (the last bin), not read beyond it.
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 150, 0, 0, 1.0f), 131);
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 200, 0, 0, 1.0f), 131);  // v = hi: last bin
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 5000, 0, 0, 1.0f), 131);
    // A negative scale (a range given upside down) stays at the first bin.
    w.weak.scale = -(1 << 24);
    EXPECT_EQ(weakLUTRT(&w.weak, 32, sums, 130, 0, 0, 1.0f), 100);
}

TEST(WeakClassifier, LargeProductsDoNotWrap) {
    // 32-bit arithmetic would wrap 24480 · 10^6 to a negative value and score the first bin.
    GrayImage g(16, 16);
    g.fill(255);
    Integrals ii(g);
    Weak w(3, 0, 0, 16, 16);  // outer 11 columns minus middle 5: 6·16·255 = 24480
    ASSERT_EQ(HaarFeatureExtractor(ii.sums.get(), &w.feature, 0, 0), 24480);
    const MUInt8 bins[64] = {};
    const MUInt8 desc[5] = {3, 0, 0, 16, 16};
    fillWeakLUT(&w.weak, desc, -2.0f, 30000.0f, bins, 0);  // keeps the bins 100..131
    EXPECT_EQ(weakLUTRT(&w.weak, 32, ii.sums.get(), 1000000, 0, 0, 1.0f), 131);
    EXPECT_EQ(weakLUTRT(&w.weak, 32, ii.sums.get(), -1000000, 0, 0, 1.0f), 100);
    // Inside the range: v = 24480·65536 = 1604321280, lo = −131072, scale = trunc(32768 / 30002)
    // = 1, bin = (v − lo) >> 26 = 23.
    EXPECT_EQ(weakLUTRT(&w.weak, 32, ii.sums.get(), 65536, 0, 0, 1.0f), 123);

    // The bin product of a real range: min = 0.69952387, max = 1.69952393 give lo = 45843,
    // hi = 111380 and scale = 32768, so the value just below hi has (v − lo)·scale = 2^31. In
    // 32 bits that wraps to bin −32, a read before the table; here it is bin 32, kept in the table.
    GrayImage column(2, 437);
    column.fill(0);
    for (int y = 0; y < 436; ++y) column.at(0, y) = 255;
    column.at(0, 436) = 199;  // left column sums to 111379, the right one to 0
    Integrals ci(column);
    Weak edge(1, 0, 0, 2, 437);
    const MUInt8 edgeDesc[5] = {1, 0, 0, 2, 0};  // the descriptor's height byte is not used below
    fillWeakLUT(&edge.weak, edgeDesc, 0.6995238661766052f, 1.69952392578125f, bins, 0);
    edge.feature.height = 437;
    ASSERT_EQ(edge.weak.lo, 45843);
    ASSERT_EQ(edge.weak.hi, 111380);
    ASSERT_EQ(edge.weak.scale, 32768);
    ASSERT_EQ(HaarFeatureExtractor(ci.sums.get(), &edge.feature, 0, 0), 111379);
    EXPECT_EQ(weakLUTRT(&edge.weak, 32, ci.sums.get(), 1, 0, 0, 1.0f), 131);

    // The same through a list on a nearly flat window: one pixel of 101 among 100s gives a norm
    // near 16·65536, and the feature (9600 or so) times that is about 10^10.
    GrayImage flat(16, 16);
    flat.fill(100);
    flat.at(9, 4) = 101;
    Integrals fi(flat);
    const float inv = InvDev_II_II2(fi.sums.get(), fi.squares.get(), 0, 0, 16, 16);
    ASSERT_GT(inv, 15.0f);
    ASSERT_LT(inv, 17.0f);
    void* buf = std::malloc(LutListRTBuffSize(1, 32));
    LutListRT* list = makeLutListRT_buff(buf, 1, 32, 16, 16);
    MUInt8 lastBin[64] = {};
    lastBin[62] = 7;
    fillWeakLUT(list->weaks[0], desc, -2.0f, 30000.0f, lastBin, 32);
    EXPECT_EQ(RunLutListRT(list, fi.sums.get(), fi.squares.get(), 0, 0, 16, 16), 7);
    std::free(buf);
}

TEST(WeakClassifier, FillFromModelBytes) {
    Weak w(0, 0, 0, 0, 0);
    MUInt8 bins[64];
    for (int b = 0; b < 32; ++b) {
        const MInt16 v = MInt16(b * 1000 - 16000);
        bins[2 * b] = MUInt8(MUInt16(v) & 0xFF);
        bins[2 * b + 1] = MUInt8(MUInt16(v) >> 8);
    }
    bins[62] = 0xFF;
    bins[63] = 0xFF;  // −1
    const MUInt8 desc[5] = {4, 1, 2, 6, 4};
    fillWeakLUT(&w.weak, desc, -0.5f, 0.25f, bins, 32);
    EXPECT_EQ(w.feature.type, 4);
    EXPECT_EQ(w.feature.blocksX, 2);
    EXPECT_EQ(w.feature.x, 1);
    EXPECT_EQ(w.feature.y, 2);
    EXPECT_EQ(w.feature.width, 6);
    EXPECT_EQ(w.feature.height, 4);
    EXPECT_EQ(w.weak.lo, -32768);
    EXPECT_EQ(w.weak.hi, 16384);
    EXPECT_EQ(w.weak.scale, 43690);  // trunc(32768 / 0.75)
    EXPECT_EQ(w.bins[0], -16000);
    EXPECT_EQ(w.bins[20], 4000);
    EXPECT_EQ(w.bins[31], -1);
    // An empty range saturates instead of overflowing.
    fillWeakLUT(&w.weak, desc, 1.0f, 1.0f, bins, 32);
    EXPECT_EQ(w.weak.scale, INT32_MAX);
}

TEST(WindowNormalisation, InverseDeviationMatchesDouble) {
    const unsigned seed = 8;
    std::mt19937 rng(seed);
    GrayImage g(30, 30);
    g.randomize(rng);
    Integrals ii(g);
    for (int round = 0; round < 200; ++round) {
        const int w = 8 + int(rng() % 9), h = 8 + int(rng() % 9);
        const int x = int(rng() % (30 - w + 1)), y = int(rng() % (30 - h + 1));
        double s = 0, q = 0;
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) {
                s += g.at(xx, yy);
                q += double(g.at(xx, yy)) * g.at(xx, yy);
            }
        const double mean = s / (w * h), var = q / (w * h) - mean * mean;
        // InvFloat of a non-power-of-two area is off by up to 1.6%, which the variance amplifies.
        EXPECT_NEAR(InvDev_II_II2(ii.sums.get(), ii.squares.get(), x, y, w, h), 1.0 / std::sqrt(var),
                    0.1 / std::sqrt(var))
            << "seed " << seed << " round " << round;
    }
}

TEST(WindowNormalisation, FlatAndNearlyFlatWindows) {
    GrayImage g(16, 16);
    g.fill(255);
    g.at(3, 3) = 254;
    Integrals ii(g);
    // Power-of-two areas have an exact 1/area: a flat window has no variance at all.
    EXPECT_EQ(InvDev_II_II2(ii.sums.get(), ii.squares.get(), 8, 8, 8, 8), 0.0f);
    // One pixel off by one: variance 1/256 − 1/65536.
    EXPECT_NEAR(InvDev_II_II2(ii.sums.get(), ii.squares.get(), 0, 0, 16, 16), 1.0 / std::sqrt(1.0 / 256 - 1.0 / 65536),
                0.2);
    // A caller's 1/area slightly too large makes a flat window's variance negative: no root of
    // a negative number, the window counts as flat.
    EXPECT_EQ(InvDev_II_II2_puzzle(ii.sums.get(), ii.squares.get(), 8, 8, 8, 8, 1.01f / 64), 0.0f);
}

// A list over the exact-size buffer that makeLutListRT_buff asks for.
struct HeapList {
    void* buf;
    LutListRT* list;
    HeapList(int weaks, int bins, int ww, int wh)
        : buf(std::malloc(LutListRTBuffSize(weaks, bins))), list(makeLutListRT_buff(buf, weaks, bins, ww, wh)) {}
    ~HeapList() { std::free(buf); }
};

TEST(LutList, LayoutAndFlatWindowScore) {
    const int weaks = 50, bins = 32;
    HeapList h(weaks, bins, 8, 8);
    ASSERT_EQ(static_cast<void*>(h.list), h.buf);
    EXPECT_EQ(LutListRTBuffSize(1 << 16, 1 << 16), 0u);
    EXPECT_EQ(LutListRTBuffSize(-1, 32), 0u);
    EXPECT_EQ(h.list->weakCount, weaks);
    EXPECT_EQ(h.list->binCount, bins);
    EXPECT_EQ(h.list->windowWidth, 8);
    std::mt19937 rng(11);
    for (int j = 0; j < weaks; ++j) {
        WeakLUT* w = h.list->weaks[j];
        const auto* lo = static_cast<MByte*>(h.buf);
        ASSERT_GE(reinterpret_cast<MByte*>(w->lut), lo);
        ASSERT_LE(reinterpret_cast<MByte*>(w->lut + bins), lo + LutListRTBuffSize(weaks, bins));
        EXPECT_EQ(w->lo, 0);  // cleared
        MUInt8 b[64];
        for (MUInt8& v : b) v = MUInt8(rng());
        const MUInt8 desc[5] = {MUInt8(1 + j % 4), 0, 0, 8, 8};
        fillWeakLUT(w, desc, -1.0f + 0.01f * j, 1.0f, b, bins);
    }
    // A flat window has norm 0: every weak scores at feature value 0, whatever its feature.
    GrayImage g(20, 20);
    g.fill(90);
    Integrals ii(g);
    MInt32 want = 0;
    for (int j = 0; j < weaks; ++j) {
        const WeakLUT* w = h.list->weaks[j];
        const MInt64 bin = std::min<MInt64>((MInt64(-w->lo) * w->scale) >> 26, 31);
        want += w->lut[bin];
    }
    EXPECT_EQ(RunLutListRT(h.list, ii.sums.get(), ii.squares.get(), 5, 7, 8, 8), want);
}

TEST(LutList, ScoreIsTheSumOfWeakScoresAtTheWindowNorm) {
    const unsigned seed = 31337;
    std::mt19937 rng(seed);
    HeapList h(20, 32, 10, 10);
    for (int j = 0; j < 20; ++j) {
        MUInt8 b[64];
        for (MUInt8& v : b) v = MUInt8(rng());
        const int type = 1 + int(rng() % 4), w = 2 + int(rng() % 9), hh = 2 + int(rng() % 9);
        const MUInt8 desc[5] = {MUInt8(type), MUInt8(rng() % (11 - w)), MUInt8(rng() % (11 - hh)), MUInt8(w), MUInt8(hh)};
        fillWeakLUT(h.list->weaks[j], desc, -0.3f, 0.3f, b, 32);
    }
    GrayImage g(24, 24);
    g.randomize(rng);
    Integrals ii(g);
    for (int y = 0; y <= 14; y += 7)
        for (int x = 0; x <= 14; x += 7) {
            const float inv = InvDev_II_II2(ii.sums.get(), ii.squares.get(), x, y, 10, 10);
            const MInt32 norm = MInt32(inv * 65536.0f);
            MInt32 want = 0;
            for (int j = 0; j < 20; ++j) want += weakLUTRT(h.list->weaks[j], 32, ii.sums.get(), norm, x, y, 1.0f);
            EXPECT_EQ(RunLutListRT(h.list, ii.sums.get(), ii.squares.get(), x, y, 10, 10), want) << "seed " << seed;
            EXPECT_EQ(RunLutListRT_puzzle(h.list, ii.sums.get(), ii.squares.get(), x, y, 10, 10, InvFloat(100.0f)), want);
        }
}

// One window worked through by hand, every step in the library's arithmetic: the 8x8 window at
// (3, 2) holds 10 on its left half and 30 on its right, 8 more on its lower half, and one pixel
// 5 brighter at (6, 1); the pixels around it follow an unrelated pattern.
//   S = 1541, Q = 44613, 1/64 exact, mean = 24.078125, variance = 117.322021484375,
//   FastSqrtInver = 0.0922271758 (exact: 0.09232), norm = trunc(· 65536) = 6044.
// Each weak: v = feature · 6044 against lo = trunc(65536·min), hi = trunc(65536·max),
// scale = trunc(32768 / (max − min)), bin = ((v − lo)·scale) >> 26.
TEST(LutList, WorkedWindowIsBitExact) {
    GrayImage g(16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) g.at(x, y) = MUInt8((x * 37 + y * 91) % 256);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) g.at(3 + x, 2 + y) = MUInt8((x < 4 ? 10 : 30) + (y < 4 ? 0 : 8));
    g.at(3 + 6, 2 + 1) += 5;
    Integrals ii(g);

    const float inv = InvDev_II_II2(ii.sums.get(), ii.squares.get(), 3, 2, 8, 8);
    EXPECT_EQ(std::bit_cast<MUInt32>(inv), std::bit_cast<MUInt32>(0.09222717583179474f)) << inv;
    const MInt32 norm = 6044;

    struct Case {
        MUInt8 desc[5];  // type, x, y, width, height
        float min, max;
        MInt32 feature, lo, hi, scale, bin;
    };
    const Case cases[] = {
        {{1, 0, 0, 8, 8}, -80.0f, 40.0f, -645, -5242880, 2621440, 273, 5},  // v = −3898380
        {{2, 0, 0, 8, 8}, -50.0f, 50.0f, -251, -3276800, 3276800, 327, 8},
        {{3, 0, 0, 8, 8}, 0.0f, 64.0f, 549, 0, 4194304, 512, 25},          // thirds split at 2 and 5
        {{4, 1, 1, 6, 6}, -20.0f, 10.0f, -5, -1310720, 655360, 1092, 20},
        {{1, 5, 0, 2, 3}, -30.0f, -25.0f, -5, -1966080, -1638400, 6553, 31},  // above hi: last bin
        {{2, 2, 0, 4, 8}, -5.0f, 1.0f, -128, -327680, 65536, 5461, 0},        // below lo: first bin
    };
    constexpr int kWeaks = sizeof cases / sizeof cases[0];
    HeapList h(kWeaks, 32, 8, 8);
    MInt32 total = 0;
    for (int j = 0; j < kWeaks; ++j) {
        SCOPED_TRACE(testing::Message() << "weak " << j);
        const Case& c = cases[j];
        MUInt8 bins[64];
        for (int b = 0; b < 32; ++b) {
            const MInt16 score = MInt16(100 * (j + 1) + b);
            bins[2 * b] = MUInt8(score & 0xFF);
            bins[2 * b + 1] = MUInt8(score >> 8);
        }
        WeakLUT* w = h.list->weaks[j];
        fillWeakLUT(w, c.desc, c.min, c.max, bins, 32);
        EXPECT_EQ(w->lo, c.lo);
        EXPECT_EQ(w->hi, c.hi);
        EXPECT_EQ(w->scale, c.scale);
        EXPECT_EQ(HaarFeatureExtractor(ii.sums.get(), w->feature, 3, 2), c.feature);
        EXPECT_EQ(weakLUTRT(w, 32, ii.sums.get(), norm, 3, 2, 1.0f), 100 * (j + 1) + c.bin);
        total += 100 * (j + 1) + c.bin;
    }
    EXPECT_EQ(total, 2189);
    EXPECT_EQ(RunLutListRT(h.list, ii.sums.get(), ii.squares.get(), 3, 2, 8, 8), 2189);
}

TEST(ModelFile, WeakBinsComeFromTheirBlock) {
    // A model file whose every bin holds its own byte offset / 64, read back through the section
    // table: weak j of block n of a section sits at offset + n·3200 + j·64.
    std::vector<MUInt8> blob(kGvsModelFileMinBytes);
    for (std::size_t at = 0; at + 1 < blob.size(); at += 2) {
        const MUInt16 tag = MUInt16(at / 64);
        blob[at] = MUInt8(tag & 0xFF);
        blob[at + 1] = MUInt8(tag >> 8);
    }
    const MUInt8 desc[5] = {1, 0, 0, 8, 8};
    for (const GvsModelSection& sec : {kGvsSectionGlobal, kGvsSectionLeftEye, kGvsSectionRightEye,
                                       kGvsSectionClosedMouth, kGvsSectionOpenMouthRight}) {
        const std::size_t blocks = sec.bytes / kGvsPointBlockBytes;
        const std::size_t at = sec.offset + (blocks - 1) * kGvsPointBlockBytes + 49 * kGvsWeakBinBytes;
        ASSERT_LE(at + kGvsWeakBinBytes, blob.size());
        Weak w(0, 0, 0, 0, 0);
        fillWeakLUT(&w.weak, desc, -1.0f, 1.0f, blob.data() + at, 32);
        EXPECT_EQ(MUInt16(w.bins[31]), MUInt16(at / 64)) << sec.offset;
    }
    // The closed mouth fills the gap between the mouth state and the open mouth exactly.
    EXPECT_EQ(kGvsSectionClosedMouth.offset, kGvsSectionMouthState.offset + kGvsSectionMouthState.bytes);
    EXPECT_EQ(kGvsSectionClosedMouth.offset + kGvsSectionClosedMouth.bytes, kGvsSectionOpenMouth.offset);
}

}  // namespace
