/*
 * Tests the strip filters and their public entry. The kernel builder iafCalcKer is checked for
 * taps and type codes, the Sobel and 8-bit box-mean kernels against double-precision window sums,
 * afdetail::Divider for exact quotients, and afSmooth for 8-bit and float images. Each kernel gets
 * an AfFilterState from an init call that allocates it in a pool. The state is run once on the
 * whole image and once through runInStrips, which feeds rows in pieces tagged first, middle and
 * last, and is then released by the matching free call. Every pool must end empty, and refused
 * calls must leave the destination as it was.
 */
#include "detect/base/filter.h"
#include "detect/base/filter_detail.h"
#include "platform/pool_ptr.h"

#include "platform/pool_probe.h"
#include "detect/base/test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Reads back as many taps as the size gives: 3 for Scharr's -1 and none for another negative size.
// Eight slots cover the largest size accepted, 7.
std::vector<MInt32> intTaps(MInt32 order, MInt32 size, MInt32 origin, MInt32* type) {
    MInt32 taps[8] = {};
    *type = iafCalcKer(taps, order, size, AF_DATA_32S, origin);
    return std::vector<MInt32>(taps, taps + (size == -1 ? 3 : std::max(size, 0)));
}

TEST(IafCalcKer, SobelTapsAndTypes) {
    struct Case {
        MInt32 order, size, origin;
        std::vector<MInt32> taps;
        MInt32 type;
    };
    // Three-tap rows and Scharr rows get their own type codes, and other rows are SYMMETRIC or
    // ASYMMETRIC by even or odd order. Origin 1 negates odd orders, so the 3-tap first derivative
    // becomes 1, 0, -1 and is typed ASYMMETRIC instead.
    const Case cases[] = {
        {1, 5, 0, {-1, -2, 0, 2, 1}, AF_KERNEL_ASYMMETRIC},
        {0, 5, 0, {1, 4, 6, 4, 1}, AF_KERNEL_SYMMETRIC},
        {2, 7, 0, {1, 2, -1, -4, -1, 2, 1}, AF_KERNEL_SYMMETRIC},
        {1, 7, 0, {-1, -4, -5, 0, 5, 4, 1}, AF_KERNEL_ASYMMETRIC},
        {0, 1, 0, {1}, AF_KERNEL_SYMMETRIC},
        {0, 3, 0, {1, 2, 1}, AF_KERNEL_SMOOTH_1_2_1},
        {1, 3, 0, {-1, 0, 1}, AF_KERNEL_DIFF_M1_0_1},
        {2, 3, 0, {1, -2, 1}, AF_KERNEL_DIFF2_1_M2_1},
        {1, -1, 0, {-1, 0, 1}, AF_KERNEL_DIFF_M1_0_1},
        {0, -1, 0, {3, 10, 3}, AF_KERNEL_SCHARR_3_10_3},
        {1, 5, 1, {1, 2, 0, -2, -1}, AF_KERNEL_ASYMMETRIC},  // origin negates odd orders
        {1, 3, 1, {1, 0, -1}, AF_KERNEL_ASYMMETRIC},
        {2, 5, 1, {1, 0, -2, 0, 1}, AF_KERNEL_SYMMETRIC},
    };
    for (const Case& c : cases) {
        MInt32 type = 0;
        EXPECT_EQ(intTaps(c.order, c.size, c.origin, &type), c.taps) << "order " << c.order << " size " << c.size;
        EXPECT_EQ(type, c.type) << "order " << c.order << " size " << c.size;
    }
    // An order not below the size, and size 9, return -1 and leave the first tap at 7.
    MInt32 taps[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(iafCalcKer(taps, 3, 3, AF_DATA_32S, 0), -1);
    EXPECT_EQ(iafCalcKer(taps, 1, 1, AF_DATA_32S, 0), -1);
    EXPECT_EQ(iafCalcKer(taps, 0, 9, AF_DATA_32S, 0), -1);
    EXPECT_EQ(taps[0], 7);
    float f[8];
    // Float output gets the same taps as the 32-bit integer output.
    EXPECT_EQ(iafCalcKer(f, 1, 5, AF_DATA_32F, 0), AF_KERNEL_ASYMMETRIC);
    EXPECT_EQ(std::vector<float>(f, f + 5), (std::vector<float>{-1, -2, 0, 2, 1}));
}

// Reference taps: the coefficients of (1 + x)^(n - 1 - k) (x - 1)^k.
std::vector<long> referenceTaps(int order, int size) {
    if (size == -1) return order == 1 ? std::vector<long>{-1, 0, 1} : std::vector<long>{3, 10, 3};
    std::vector<long> p{1};
    auto mul = [&](long a, long b) {  // times (a + b x)
        std::vector<long> q(p.size() + 1, 0);
        for (std::size_t i = 0; i < p.size(); ++i) {
            q[i] += a * p[i];
            q[i + 1] += b * p[i];
        }
        p = q;
    };
    // Order 1, size 5 gives (1 + x)^3 (x - 1): 1, 3, 3, 1 times (-1 + x) is -1, -2, 0, 2, 1.
    for (int i = 0; i < size - 1 - order; ++i) mul(1, 1);
    for (int i = 0; i < order; ++i) mul(-1, 1);
    return p;
}

// Straightforward Sobel: the full 2-D sum with replicated borders, saturated to 16 bits.
TestImage<MInt16> referenceSobel(const Gray8& src, int aperture, int dx, int dy) {
    std::vector<long> h, v;
    // Aperture 1 puts the 3-tap derivative along the axis with a nonzero order and a single tap
    // along the other; dx > 0 decides which.
    if (aperture == 1) {
        h = dx > 0 ? referenceTaps(dx, 3) : std::vector<long>{1};
        v = dx > 0 ? std::vector<long>{1} : referenceTaps(dy, 3);
    } else {
        h = referenceTaps(dx, aperture);
        v = referenceTaps(dy, aperture);
    }
    // ax and ay centre the kernels, so a 3-tap row reads x - 1..x + 1.
    const int ax = static_cast<int>(h.size()) / 2, ay = static_cast<int>(v.size()) / 2;
    TestImage<MInt16> out(src.width, src.height);
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            long sum = 0;
            for (std::size_t j = 0; j < v.size(); ++j) {
                for (std::size_t i = 0; i < h.size(); ++i) {
                    sum += v[j] * h[i] * src.clamped(x + static_cast<int>(i) - ax, y + static_cast<int>(j) - ay);
                }
            }
            // Saturation is reached: a 7-tap first derivative times the 7-tap smoothing row can
            // reach 20 x 64 x 255 = 326400.
            out.at(x, y) = static_cast<MInt16>(std::clamp<long>(sum, -32768, 32767));
        }
    }
    return out;
}

// Runs a strip kernel over the image in random strips (first, middles, last) and checks that the
// rows come out in order and complete.
template <typename In, typename Out, typename Kernel>
void runInStrips(const TestImage<In>& src, TestImage<Out>& dst, AfFilterState* state, std::mt19937& rng, Kernel kernel) {
    // done counts source rows handed in, and written counts the output rows the kernel reports
    // back in size.height. The two can differ between calls.
    MInt32 done = 0, written = 0;
    bool first = true;
    while (done < src.height || first) {
        const MInt32 left = src.height - done;
        // The first strip takes 0 to all rows; later strips take 1 to the rows left.
        MInt32 n = first ? static_cast<MInt32>(rng() % (left + 1)) : 1 + static_cast<MInt32>(rng() % std::max(1, left));
        n = std::min(n, left);
        // A first strip is not tagged last even when it takes every row. If output rows are then
        // still missing, the empty LAST call below finishes the image.
        const bool last = done + n == src.height && !first;
        const MInt32 stage = first ? AF_STAGE_FIRST : last ? AF_STAGE_LAST : AF_STAGE_MIDDLE;
        AfSize size{src.width, n};
        ASSERT_EQ(kernel(src.px.data() + static_cast<std::size_t>(done) * src.stride, src.stepBytes(),
                         dst.px.data() + static_cast<std::size_t>(written) * dst.stride, dst.stepBytes(), &size, state,
                         stage),
                  AF_OK);
        written += size.height;
        done += n;
        first = false;
        if (last) break;
    }
    if (src.height == 0 || written < src.height) {
        // The last strip had no rows left: end the image with an empty one.
        AfSize size{src.width, 0};
        ASSERT_EQ(kernel(src.px.data(), src.stepBytes(), dst.px.data() + static_cast<std::size_t>(written) * dst.stride,
                         dst.stepBytes(), &size, state, AF_STAGE_LAST),
                  AF_OK);
        written += size.height;
    }
    // Across all calls, the rows written must equal the image height.
    ASSERT_EQ(written, src.height);
}

// The 1x1, 1x9, 9x1 and 2x2 images are smaller than most kernels, so replicated borders fill much
// of the window. One state, made for w + 5 columns, serves both the whole-image call and the strip
// run.
TEST(IafSobel, AgreesWithTheFullSumOnRandomImagesWholeAndInStrips) {
    struct Deriv {
        int aperture, dx, dy;
    };
    const Deriv derivs[] = {{3, 1, 0}, {3, 0, 1}, {3, 2, 0}, {3, 1, 1}, {3, 0, 2}, {1, 1, 0}, {1, 0, 1}, {1, 2, 0},
                            {5, 1, 0}, {5, 0, 1}, {5, 2, 1}, {7, 1, 0}, {7, 0, 2}, {7, 2, 2}, {-1, 1, 0}, {-1, 0, 1}};
    const std::pair<MInt32, MInt32> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {13, 11}, {31, 7}};
    MemPool pool(1 << 20);
    unsigned seed = 100;
    for (const auto& [w, h] : sizes) {
        for (const Deriv& d : derivs) {
            std::mt19937 rng(++seed);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h << " aperture " << d.aperture
                                            << " order " << d.dx << "," << d.dy);
            Gray8 src(w, h);
            fillRandom(src, rng, 0, 255);
            const TestImage<MInt16> expected = referenceSobel(src, d.aperture, d.dx, d.dy);
            AfFilterState* state = nullptr;
            ASSERT_EQ(iafSobelInitAlloc(pool.handle(), w + 5, AF_DATA_8U, d.aperture, 0, d.dx, d.dy, &state), AF_OK);
            TestImage<MInt16> whole(w, h), strips(w, h);
            AfSize size{w, h};
            ASSERT_EQ(iafSobel_8u16s_C1R(src.px.data(), src.stepBytes(), whole.px.data(), whole.stepBytes(), &size,
                                         state, AF_STAGE_WHOLE),
                      AF_OK);
            EXPECT_EQ(size.height, h);
            EXPECT_TRUE(whole.sameContent(expected));
            runInStrips(src, strips, state, rng, iafSobel_8u16s_C1R);
            EXPECT_TRUE(strips.sameContent(expected));
            iafFilterFree(&state, pool.handle());
            EXPECT_EQ(state, nullptr);
        }
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(IafSobel, StateArguments) {
    MemPool pool(1 << 16);
    // s starts out non-null so the test can see that a refused init nulls it.
    AfFilterState* s = reinterpret_cast<AfFilterState*>(&pool);
    // The refusals are aperture 2, aperture 9, order 3 with aperture 3, a mixed order 1,1 with
    // aperture 1 or Scharr, and width 0.
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, 2, 0, 1, 0, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, 9, 0, 1, 0, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, 3, 0, 3, 0, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, 1, 0, 1, 1, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, -1, 0, 1, 1, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(iafSobelInitAlloc(pool.handle(), 0, AF_DATA_8U, 3, 0, 1, 0, &s), AF_ERR_ARGUMENT);
    ASSERT_EQ(iafSobelInitAlloc(pool.handle(), 10, AF_DATA_8U, 1, 0, 1, 0, &s), AF_OK);
    // Aperture 1 with dx = 1 makes a 3x1 kernel of 32-bit taps. kernelType packs the separable
    // flag, the row's type, and the column's type shifted by 8.
    EXPECT_EQ(s->kernelWidth, 3);
    EXPECT_EQ(s->kernelHeight, 1);
    EXPECT_EQ(s->dataType, AF_DATA_32S);
    EXPECT_EQ(s->kernelType, AF_KERNEL_SEPARABLE | AF_KERNEL_DIFF_M1_0_1 | (AF_KERNEL_SYMMETRIC << 8));
    // A row wider than the state's maximum is refused.
    Gray8 src(11, 2);
    TestImage<MInt16> dst(11, 2);
    AfSize size{11, 2};
    // The state was made for width 10, so 11 columns are refused.
    EXPECT_EQ(iafSobel_8u16s_C1R(src.px.data(), src.stepBytes(), dst.px.data(), dst.stepBytes(), &size, s, 0),
              AF_ERR_ARGUMENT);
    iafFilterFree(&s, pool.handle());
    MemPool tiny(256);
    // A 256-byte pool cannot hold a state for width 1000; even so, the failure nulls s.
    EXPECT_EQ(iafSobelInitAlloc(tiny.handle(), 1000, AF_DATA_8U, 3, 0, 1, 0, &s), AF_ERR_MEMORY);
    EXPECT_EQ(s, nullptr);
}

// Box mean of 8-bit pixels, rounded, over the window with replicated borders.
Gray8 referenceBoxMean8u(const Gray8& src, int kw, int kh) {
    Gray8 out(src.width, src.height, src.channels);
    const long d = static_cast<long>(kw) * kh;
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            for (int c = 0; c < src.channels; ++c) {
                long sum = 0;
                for (int j = 0; j < kh; ++j) {
                    for (int i = 0; i < kw; ++i) sum += src.clamped(x + i - kw / 2, y + j - kh / 2, c);
                }
                // Adding d / 2 first rounds halves up: a sum of 95 over 9 pixels gives (95 + 4) /
                // 9 = 11.
                out.at(x, y, c) = static_cast<MUInt8>((sum + d / 2) / d);
            }
        }
    }
    return out;
}

TEST(IafBlur, BoxMeanOf8BitImagesAgreesWithTheWindowSum) {
    MemPool pool(1 << 20);
    for (const unsigned seed : {31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u, 40u, 41u, 42u, 43u, 44u}) {
        std::mt19937 rng(seed);
        const MInt32 w = 1 + static_cast<MInt32>(rng() % 20), h = 1 + static_cast<MInt32>(rng() % 20);
        // Small windows, and from seed 41 on windows of hundreds of pixels, whose rounded division
        // the reciprocal must still get exact.
        const MInt32 reach = seed > 40 ? 45 : 6;
        // With reach 45, windows go up to 45x45 = 2025 pixels on images of at most 20x20, so most
        // of each window is replicated border.
        const MInt32 kw = 1 + static_cast<MInt32>(rng() % reach), kh = 1 + static_cast<MInt32>(rng() % reach);
        const MInt32 cn = 1 + static_cast<MInt32>(rng() % 4);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " " << w << "x" << h << "x" << cn << " box " << kw << "x" << kh);
        Gray8 src(w, h, cn);
        fillRandom(src, rng, 0, 255);
        const Gray8 expected = referenceBoxMean8u(src, kw, kh);
        AfFilterState* state = nullptr;
        ASSERT_EQ(iafSmoothInitAlloc(pool.handle(), w, AF_DATA_8U, cn, kw, kh, AF_BLUR, &state), AF_OK);
        Gray8 whole(w, h, cn), strips(w, h, cn);
        AfSize size{w, h};
        ASSERT_EQ(iafBlur_8u_CnR(src.px.data(), src.stepBytes(), whole.px.data(), whole.stepBytes(), &size, state, 0), AF_OK);
        EXPECT_TRUE(whole.sameContent(expected));
        runInStrips(src, strips, state, rng, iafBlur_8u_CnR);
        EXPECT_TRUE(strips.sameContent(expected));
        iafSmoothFree(&state, pool.handle());
        // The public entry, in place as well (a one-row image uses a kernel height of 1).
        const Gray8 original = src;
        AfMat s = src.view(AF_8U);
        ASSERT_EQ(afSmooth(pool.handle(), &s, &s, AF_BLUR, kw, kh), AF_OK);
        EXPECT_TRUE(src.sameContent(h == 1 ? referenceBoxMean8u(original, kw, 1) : expected));
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(Divider, ExactQuotients) {
    // Values around multiples of the divisor (up to 256 of them, the range of a rounded mean of
    // 8-bit pixels), where an approximate reciprocal goes wrong first.
    std::mt19937 rng(46);
    for (int n = 0; n < 2000; ++n) {
        // The first 50 divisors are 1..50. Random divisors below 4096 follow up to n = 1000, then
        // divisors below 2^24.
        const MUInt32 d = n < 50 ? static_cast<MUInt32>(n + 1) : 1 + static_cast<MUInt32>(rng() % (n < 1000 ? 4096u : 1u << 24));
        const afdetail::Divider div(d);
        for (int k = 0; k < 20; ++k) {
            const MUInt64 base = (MUInt64{rng()} % 256) * d;
            // For a base q x d, the values checked are the base itself, q x d + d - 1 (the largest
            // with quotient q), q x d - 1, and 256 x d at the top of the range.
            for (const MUInt64 v : {base, base + d - 1, base == 0 ? 0 : base - 1, MUInt64{256} * d}) {
                ASSERT_EQ(div(static_cast<MUInt32>(v)), static_cast<MUInt32>(v / d)) << v << " / " << d;
            }
        }
    }
}

TEST(AfSmooth, LargeBoxMeansRoundExactly) {
    // Windows of 693 and 2025 pixels: past the sizes where a 40-bit reciprocal alone can be off.
    std::mt19937 rng(45);
    for (const auto& [kw, kh] : {std::pair{33, 21}, std::pair{45, 45}, std::pair{1, 700}}) {
        Gray8 src(12, 9), dst(12, 9);
        fillRandom(src, rng, 0, 255);
        AfMat s = src.view(AF_8U), d = dst.view(AF_8U);
        // afSmooth also runs with a null pool.
        ASSERT_EQ(afSmooth(nullptr, &s, &d, AF_BLUR, kw, kh), AF_OK);
        EXPECT_TRUE(dst.sameContent(referenceBoxMean8u(src, kw, kh))) << kw << "x" << kh;
    }
}

TEST(AfSmooth, BoxMeansByHandWithRepeatedBorders) {
    MemPool pool(1 << 16);
    {
        Gray8 src(7, 7), dst(7, 7);
        src.at(3, 3) = 90;
        AfMat s = src.view(AF_8U), d = dst.view(AF_8U);
        // The 90 spreads as 90 / 9 = 10 over the 3x3 block around it; every other pixel sees only
        // zeros.
        ASSERT_EQ(afSmooth(pool.handle(), &s, &d, AF_BLUR, 3, 3), AF_OK);
        for (MInt32 y = 0; y < 7; ++y) {
            for (MInt32 x = 0; x < 7; ++x) {
                const bool near = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1;
                EXPECT_EQ(dst.at(x, y), near ? 10 : 0) << x << "," << y;
            }
        }
    }
    {
        // One row: the kernel height becomes 1 and the border pixels repeat.
        Gray8 src(3, 1), dst(3, 1);
        src.at(0, 0) = 0, src.at(1, 0) = 30, src.at(2, 0) = 60;
        AfMat s = src.view(AF_8U), d = dst.view(AF_8U);
        // With the end pixels repeated: (0 + 0 + 30) / 3 = 10, (0 + 30 + 60) / 3 = 30 and (30 + 60
        // + 60) / 3 = 50.
        ASSERT_EQ(afSmooth(pool.handle(), &s, &d, AF_BLUR, 3, 3), AF_OK);
        EXPECT_EQ(dst.at(0, 0), 10);
        EXPECT_EQ(dst.at(1, 0), 30);
        EXPECT_EQ(dst.at(2, 0), 50);
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(AfSmooth, CombinationsNotProvidedLeaveTheDestination) {
    Gray8 src(5, 5), dst(5, 5);
    std::fill(src.px.begin(), src.px.end(), 200);
    std::fill(dst.px.begin(), dst.px.end(), 7);
    AfMat s = src.view(AF_8U), d = dst.view(AF_8U);
    // For 8-bit images, Gaussian, unscaled box, median and bilateral are unsupported, while 9 is
    // not a type at all; dst keeps its 7s throughout.
    for (const MInt32 type : {AF_GAUSSIAN, AF_BLUR_NO_SCALE, AF_MEDIAN, AF_BILATERAL}) {
        EXPECT_EQ(afSmooth(nullptr, &s, &d, type, 3, 3), AF_ERR_UNSUPPORTED) << type;
    }
    EXPECT_EQ(afSmooth(nullptr, &s, &d, 9, 3, 3), AF_ERR_ARGUMENT);
    EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](MUInt8 v) { return v == 7; }));
    TestImage<float> f(5, 5), g(4, 5);
    AfMat fv = f.view(AF_32F), gv = g.view(AF_32F);
    // On float images, mismatched sizes are an argument error even for a Gaussian.
    EXPECT_EQ(afSmooth(nullptr, &fv, &gv, AF_GAUSSIAN, 3, 3), AF_ERR_ARGUMENT);  // sizes differ
    EXPECT_EQ(afSmooth(nullptr, &fv, &d, AF_BLUR, 3, 3), AF_ERR_ARGUMENT);       // types differ
    EXPECT_EQ(afSmooth(nullptr, &fv, &fv, AF_GAUSSIAN, 4, 4), AF_ERR_ARGUMENT);  // even Gaussian
    EXPECT_EQ(afSmooth(nullptr, &fv, &fv, AF_BLUR, 0, 3), AF_ERR_ARGUMENT);
}

// A 1-tap row is just 1, and 7 taps use a fixed row. Below 7 the row is binomial over 2^(n - 1),
// so 3 taps give 0.25, 0.5, 0.25. Larger n samples the normal density with sigma = (n / 2 - 1) x
// 0.3 + 0.8, which is 1.7 for n = 9; 0.3989... is 1 / sqrt(2 pi).
std::vector<double> referenceGaussian(int n) {
    if (n == 1) return {1};
    // The 7-tap row is a rounder bell than the binomial one.
    if (n == 7) return {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125};
    if (n <= 7) {
        std::vector<double> row{1};  // binomial row normalised
        for (int i = 1; i < n; ++i) {
            std::vector<double> next(row.size() + 1, 0);
            for (std::size_t k = 0; k < row.size(); ++k) next[k] += row[k], next[k + 1] += row[k];
            row = next;
        }
        const double sum = std::pow(2.0, n - 1);
        for (double& v : row) v /= sum;
        return row;
    }
    // Sampled bell with the weight missing to a sum of 1 split between the two end taps.
    const double sigma = (n / 2 - 1) * 0.3 + 0.8;
    std::vector<double> t(static_cast<std::size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += t[static_cast<std::size_t>(i)] = 0.3989422804014327 / sigma * std::exp(-std::pow(i - n / 2, 2) / (2 * sigma * sigma));
    }
    t.front() += (1 - sum) / 2;
    t.back() += (1 - sum) / 2;
    return t;
}

// Float box sums, box means and Gaussians against the 2-D window sum in double precision.
TEST(AfSmooth, FloatFiltersAgreeWithTheWindowSum) {
    MemPool pool(1 << 20);
    struct Case {
        MInt32 type, kw, kh;
    };
    const Case cases[] = {{AF_BLUR_NO_SCALE, 3, 3}, {AF_BLUR_NO_SCALE, 2, 5}, {AF_BLUR, 3, 3}, {AF_BLUR, 4, 1},
                          {AF_BLUR, 1, 6},          {AF_GAUSSIAN, 3, 3},      {AF_GAUSSIAN, 5, 5}, {AF_GAUSSIAN, 7, 3},
                          {AF_GAUSSIAN, 9, 9},      {AF_GAUSSIAN, 1, 5}};
    unsigned seed = 50;
    for (const Case& c : cases) {
        for (const MInt32 cn : {1, 3}) {
            std::mt19937 rng(++seed);
            const MInt32 w = 1 + static_cast<MInt32>(rng() % 17), h = 1 + static_cast<MInt32>(rng() % 17);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " type " << c.type << " " << c.kw << "x" << c.kh
                                            << " on " << w << "x" << h << "x" << cn);
            TestImage<float> src(w, h, cn), dst(w, h, cn);
            std::uniform_real_distribution<float> d(-100.0f, 100.0f);
            for (auto& v : src.px) v = d(rng);
            AfMat s = src.view(AF_32F), o = dst.view(AF_32F);
            ASSERT_EQ(afSmooth(pool.handle(), &s, &o, c.type, c.kw, c.kh), AF_OK);
            // afSmooth uses a kernel height of 1 on a one-row image, so the reference does the
            // same.
            const MInt32 kh = h == 1 ? 1 : c.kh;
            std::vector<double> hx(static_cast<std::size_t>(c.kw), 1.0), vy(static_cast<std::size_t>(kh), 1.0);
            if (c.type == AF_GAUSSIAN) hx = referenceGaussian(c.kw), vy = referenceGaussian(kh);
            // Only AF_BLUR divides by the window area. Unscaled sums and the already-normalised
            // Gaussian divide by 1.
            const double div = c.type == AF_BLUR ? static_cast<double>(c.kw) * kh : 1.0;
            for (MInt32 y = 0; y < h; ++y) {
                for (MInt32 x = 0; x < w; ++x) {
                    for (MInt32 ch = 0; ch < cn; ++ch) {
                        double sum = 0;
                        for (MInt32 j = 0; j < kh; ++j) {
                            for (MInt32 i = 0; i < c.kw; ++i) {
                                sum += vy[static_cast<std::size_t>(j)] * hx[static_cast<std::size_t>(i)] *
                                       src.clamped(x + i - c.kw / 2, y + j - kh / 2, ch);
                            }
                        }
                        // The tolerance is 0.1 percent of the expected value plus 1e-3, since
                        // float sums of values up to 100 drift.
                        ASSERT_NEAR(dst.at(x, y, ch), sum / div, 1e-3 * (1 + std::fabs(sum / div))) << x << "," << y;
                    }
                }
            }
        }
    }
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

TEST(IafSmoothInitAlloc, GaussianKernels) {
    MemPool pool(1 << 16);
    AfFilterState* s = nullptr;
    ASSERT_EQ(iafSmoothInitAlloc(pool.handle(), 10, AF_DATA_32F, 1, 9, 9, AF_GAUSSIAN, &s), AF_OK);
    const auto* taps = static_cast<const float*>(s->hKernel);
    double sum = 0;
    for (int i = 0; i < 9; ++i) sum += taps[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // The centre tap is the density peak at sigma 1.7, and its neighbour is that peak times exp(-1
    // / (2 x 1.7^2)). The end taps absorb whatever is missing from a sum of 1.
    EXPECT_FLOAT_EQ(taps[4], static_cast<float>(0.3989422804014327 / 1.7));  // sigma 1.7
    EXPECT_FLOAT_EQ(taps[3], static_cast<float>(0.3989422804014327 / 1.7 * std::exp(-1 / (2 * 1.7 * 1.7))));
    EXPECT_EQ(std::memcmp(s->vKernel, s->hKernel, 9 * sizeof(float)), 0);
    EXPECT_EQ(s->divisor, 512.0 * 512.0);
    iafSmoothFree(&s, pool.handle());
    // A 5x3 Gaussian gets binomial rows 1, 4, 6, 4, 1 over 16 and 1, 2, 1 over 4, anchored at
    // their centres 2 and 1.
    ASSERT_EQ(iafSmoothInitAlloc(pool.handle(), 10, AF_DATA_32F, 1, 5, 3, AF_GAUSSIAN, &s), AF_OK);
    EXPECT_EQ(std::vector<float>(static_cast<const float*>(s->hKernel), static_cast<const float*>(s->hKernel) + 5),
              (std::vector<float>{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f}));
    EXPECT_EQ(std::vector<float>(static_cast<const float*>(s->vKernel), static_cast<const float*>(s->vKernel) + 3),
              (std::vector<float>{0.25f, 0.5f, 0.25f}));
    EXPECT_EQ(s->anchorX, 2);
    EXPECT_EQ(s->anchorY, 1);
    iafSmoothFree(&s, pool.handle());
    ASSERT_EQ(iafBlurInitAlloc(pool.handle(), 10, AF_DATA_32F, 3, &s), AF_OK);
    EXPECT_EQ(s->divisor, 1.0);
    iafSmoothFree(&s, pool.handle());
    EXPECT_EQ(iafSmoothInitAlloc(pool.handle(), 10, AF_DATA_32F, 1, 3, 3, AF_MEDIAN, &s), AF_ERR_UNSUPPORTED);
    // Five channels are refused, whereas the box tests above use 1 to 4.
    EXPECT_EQ(iafSmoothInitAlloc(pool.handle(), 10, AF_DATA_32F, 5, 3, 3, AF_BLUR, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(iafFilterInitAlloc(pool.handle(), 10, AF_DATA_32F, 1, 3, 3, 3, 1, nullptr, AF_KERNEL_SEPARABLE, &s),
              AF_ERR_ARGUMENT);  // anchor outside
    // A raw code of 2 in the data-type position is refused, even with the anchor inside the
    // kernel.
    EXPECT_EQ(iafFilterInitAlloc(pool.handle(), 10, 2, 1, 3, 3, 1, 1, nullptr, AF_KERNEL_SEPARABLE, &s), AF_ERR_ARGUMENT);
    EXPECT_EQ(poolUsage(pool.handle()), PoolUsage{});
}

}  // namespace
