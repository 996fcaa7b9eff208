// Fixed-point maths, rotations, polygon fill, light tables and blurs of the reshaping engine.
#include "reshape/maths.h"

#include "platform/pool_ptr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lumelle::reshape;

TEST(ReshapeTables, FormulasGiveTheListedEntries) {
    EXPECT_EQ(kRcpSeeds, (std::array<MUInt32, 8>{16384, 14563, 13107, 11915, 10922, 10082, 9362, 8738}));
    struct Entry {
        std::size_t i;
        MUInt32 inverse;
    };
    for (const Entry e : {Entry{0, 0}, {1, 262144}, {2, 131072}, {3, 87381}, {4, 65536}, {1023, 256}})
        EXPECT_EQ(kInverseTable[e.i], e.inverse) << e.i;
    for (const Entry e : {Entry{0, 7894647}, {1, 5368196}, {2, 3273090}, {3, 2064375}, {4, 1383174}, {16, 120951},
                          {64, 7544}, {128, 1518}, {254, 5}, {255, 0}})
        EXPECT_EQ(kWeightTable[e.i], e.inverse) << e.i;
}

TEST(ReshapeFixedPoint, NamedCases) {
    EXPECT_EQ(IYG_Inverse(32768), 32768);
    EXPECT_NEAR(IYG_Inverse(-1), -(1 << 30), 1 << 10);
    EXPECT_EQ(IYG_Inverse(0), 2147483647);
    EXPECT_NEAR(IYG_Divide(1 << 15, 1 << 15), 32768, 8);
    EXPECT_EQ(IYG_LENTH(3 * 32768, 4 * 32768), 163840);
    EXPECT_EQ(IYG_LENTH(3, 4), 4);
    EXPECT_EQ(IYG_SQRT(1u << 30, 0), 2147483647);
}

// Random operands against double precision: the reciprocal within 0.05 % (two Newton steps from
// a 3-bit seed), the quotient within 0.1 % (its operands may lose their low byte), the root and
// length exactly as stated.
TEST(ReshapeFixedPoint, AgreesWithDoublePrecision) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> bits(0, 30);
    auto randomInt = [&] {
        const MInt32 mag = static_cast<MInt32>(rng() & ((1u << bits(rng)) - 1)) | 1;
        return (rng() & 1) ? mag : -mag;
    };
    for (int i = 0; i < 20000; ++i) {
        const MInt32 x = randomInt();
        const double want = std::ldexp(1.0, 30) / x;
        const MInt32 got = IYG_Inverse(x);
        ASSERT_LE(std::abs(got - want), std::abs(want) * 5e-4 + 2) << "x=" << x;

        // The quotient of the operands as the top-byte rule leaves them, within what the
        // reciprocal's tolerance carries through the product.
        const MInt32 a = randomInt() >> 8, b = randomInt();
        const bool shifted = (b >> 24) != 0 && (b >> 24) != -1;
        const MInt32 ae = shifted ? a >> 8 : a, be = shifted ? b >> 8 : b;
        const double q = static_cast<double>(ae) * 32768.0 / be;
        if (std::abs(q) < 1e9) {
            const double invTolerance = std::ldexp(1.0, 30) / std::abs(be) * 5e-4 + 2;
            ASSERT_LE(std::abs(IYG_Divide(a, b) - q), std::abs(ae) * invTolerance / 32768.0 + 1) << a << "/" << b;
        }

        const MUInt32 hi = rng() & ((1u << 30) - 1), lo = rng();
        const MUInt64 n = ((static_cast<MUInt64>(hi) << 32) | lo) >> 2;
        const MUInt64 r = static_cast<MUInt64>(IYG_SQRT(hi, lo));
        ASSERT_TRUE(r * r <= n && (r + 1) * (r + 1) > n) << hi << " " << lo;

        const MInt32 vx = randomInt() >> 1, vy = randomInt() >> 1;
        const double len = std::hypot(static_cast<double>(vx), static_cast<double>(vy));
        const MInt32 l = IYG_LENTH(vx, vy);
        ASSERT_EQ(l % 2, 0);
        ASSERT_LE(l, len + 1e-6);
        ASSERT_GT(l + 2, len - 1e-6) << vx << "," << vy;
    }
}

// The forward turn is the exact rotation to within the floor's pixel; points turned into a frame
// by -angle and back by +angle with the turned frame centred on the image land within 1.5 px of
// where they started (two floors).
TEST(ReshapeRotation, FrameRoundTripWithinOnePixel) {
    std::mt19937 rng(5);
    for (MInt32 angle : {15, 20, 30, 90, 135, 200, 330, -30}) {
        const MInt32 W = 640, H = 480;
        std::vector<MPOINT> pts(200);
        for (auto& p : pts) p = {static_cast<MInt32>(rng() % W), static_cast<MInt32>(rng() % H)};
        std::vector<MPOINT> frame = pts;
        MInt32 fw = 0, fh = 0;
        iygRotateFaceFeatures(W, H, nullptr, 0, -angle, frame.data(), static_cast<MInt32>(frame.size()), false, &fw, &fh);
        const double a = -angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        EXPECT_NEAR(fw, std::abs(W * c) + std::abs(H * s), 2) << angle;
        EXPECT_NEAR(fh, std::abs(W * s) + std::abs(H * c), 2) << angle;
        // Differences between turned points are the rotation's, to the floor's pixel.
        for (std::size_t i = 1; i < pts.size(); ++i) {
            const double dx = pts[i].x - pts[0].x, dy = pts[i].y - pts[0].y;
            EXPECT_NEAR(frame[i].x - frame[0].x, c * dx - s * dy, 1.01);
            EXPECT_NEAR(frame[i].y - frame[0].y, s * dx + c * dy, 1.01);
        }
        std::vector<MPOINT> back = frame;
        iygRotatePointsToImage(back.data(), static_cast<MInt32>(back.size()), angle, fw, fh, W, H);
        const IygRotationF rot(angle, fw, fh, W, H);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            EXPECT_NEAR(back[i].x, pts[i].x, 1.5) << angle;
            EXPECT_NEAR(back[i].y, pts[i].y, 1.5) << angle;
            float ix, iy, fx, fy;
            rot.Back(static_cast<float>(frame[i].x), static_cast<float>(frame[i].y), ix, iy);
            EXPECT_NEAR(ix, pts[i].x, 1.5) << angle;
            EXPECT_NEAR(iy, pts[i].y, 1.5) << angle;
            rot.Into(ix, iy, fx, fy);
            EXPECT_NEAR(fx, frame[i].x, 1e-2);
            EXPECT_NEAR(fy, frame[i].y, 1e-2);
        }
    }
}

TEST(ReshapePolygon, FillsBetweenCrossingsAndSkipsHorizontalEdges) {
    // A rectangle whose top and bottom edges are horizontal: they add no crossing, so its top row
    // stays empty; the box's bottom row is not filled either.
    const MPOINT rect[4] = {{2, 2}, {8, 2}, {8, 6}, {2, 6}};
    std::vector<MByte> mask(12 * 10, 0);
    MInt32 work[4];
    MRECT box;
    asfPolyBBox(rect, 4, &box);
    EXPECT_EQ(box, (MRECT{2, 2, 8, 6}));
    EXPECT_EQ(asfPolyFill(mask.data(), 12, box, rect, 4, work, 200, 255), 0);
    for (MInt32 y = 0; y < 10; ++y)
        for (MInt32 x = 0; x < 12; ++x)
            EXPECT_EQ(mask[y * 12 + x], (y >= 3 && y < 6 && x >= 2 && x < 8) ? 200 : 0) << x << "," << y;

    // A triangle clipped to a box narrower than itself; bytes already at the limit keep their value.
    const MPOINT tri[3] = {{0, 0}, {10, 10}, {0, 10}};
    std::vector<MByte> m2(12 * 12, 0);
    m2[8 * 12 + 2] = 250;
    asfPolyFill(m2.data(), 12, MRECT{1, 0, 6, 12}, tri, 3, work, 99, 250);
    for (MInt32 y = 0; y < 12; ++y)
        for (MInt32 x = 0; x < 12; ++x) {
            const bool inside = y >= 1 && y <= 10 && x >= 1 && x < std::min(6, y);
            const MByte want = (x == 2 && y == 8) ? 250 : inside ? 99 : 0;
            EXPECT_EQ(m2[y * 12 + x], want) << x << "," << y;
        }
}

TEST(ReshapeLight, TablesShiftAndClamp) {
    MByte up[256], down[256];
    CalcLightTable(80, 0, up);
    CalcLightTable(-60, 0, down);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(up[v], std::min(255, v + 80)) << v;
        EXPECT_EQ(down[v], std::max(0, v - 60)) << v;
    }
    EXPECT_EQ(up[100], 180);
    EXPECT_EQ(down[60], 0);
    EXPECT_EQ(down[61], 1);
    MByte gain[256];
    CalcLightTable(0, 100, gain);  // doubles the distance from 128
    EXPECT_EQ(gain[128], 128);
    EXPECT_EQ(gain[150], 172);
    EXPECT_EQ(gain[10], 0);
}

namespace {

// Brute-force mean over the window clipped to the image, per channel laid out like the blur's.
std::vector<MByte> bruteBox(const std::vector<MByte>& src, MInt32 w, MInt32 h, MInt32 pitch, MInt32 format, MInt32 l,
                            MInt32 t, MInt32 r, MInt32 b) {
    std::vector<MByte> out = src;
    struct Ch {
        MInt32 off, stride, count, l, r;
    };
    std::vector<Ch> chans;
    if (format == 1) {
        for (int k = 0; k < 3; ++k) chans.push_back({k, 3, w, l, r});
    } else if (format == 3) {
        chans.push_back({0, 2, w, l, r});
        chans.push_back({1, 4, w / 2, (l + 1) / 2, (r + 1) / 2});
        chans.push_back({3, 4, w / 2, (l + 1) / 2, (r + 1) / 2});
    } else {
        chans.push_back({0, 1, w, l, r});
    }
    for (const Ch& c : chans)
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 i = 0; i < c.count; ++i) {
                long sum = 0, n = 0;
                for (MInt32 yy = std::max(0, y - t); yy <= std::min(h - 1, y + b); ++yy)
                    for (MInt32 ii = std::max(0, i - c.l); ii <= std::min(c.count - 1, i + c.r); ++ii) {
                        sum += src[yy * pitch + c.off + ii * c.stride];
                        ++n;
                    }
                out[y * pitch + c.off + i * c.stride] = static_cast<MByte>(sum / n);
            }
    return out;
}

}  // namespace

// The running-sum blur against a brute-force mean with border counts, out of place and in place,
// for every layout and uneven reaches; the fixed-point reciprocal may round one level down.
TEST(ReshapeBlur, BoxBlurMatchesBruteForceMean) {
    std::mt19937 rng(11);
    struct Case {
        MInt32 w, h, format, l, t, r, b;
    };
    for (const Case c : {Case{17, 13, 0, 1, 1, 1, 1}, {17, 13, 0, 3, 0, 5, 2}, {9, 20, 1, 2, 4, 1, 3},
                         {16, 11, 3, 2, 2, 3, 1}, {6, 5, 0, 9, 7, 9, 7}, {40, 3, 3, 5, 1, 5, 1}}) {
        const MInt32 bpp = c.format == 1 ? 3 : c.format == 3 ? 2 : 1;
        const MInt32 pitch = c.w * bpp + 5;
        std::vector<MByte> src(static_cast<std::size_t>(pitch) * c.h);
        for (auto& v : src) v = static_cast<MByte>(rng());
        const auto want = bruteBox(src, c.w, c.h, pitch, c.format, c.l, c.t, c.r, c.b);
        std::vector<MByte> out(src.size(), 0), inPlace = src;
        ASSERT_EQ(adlBoxBlurA(nullptr, src.data(), c.w, c.h, pitch, c.format, out.data(), c.l, c.t, c.r, c.b), 1);
        ASSERT_EQ(adlBoxBlurA(nullptr, inPlace.data(), c.w, c.h, pitch, c.format, inPlace.data(), c.l, c.t, c.r, c.b), 1);
        for (MInt32 y = 0; y < c.h; ++y)
            for (MInt32 x = 0; x < c.w * bpp; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * pitch + x;
                ASSERT_LE(want[i] - out[i], 1) << c.w << "x" << c.h << " f" << c.format << " at " << x << "," << y;
                ASSERT_GE(want[i] - out[i], 0);
                ASSERT_EQ(inPlace[i], out[i]) << "in place differs at " << x << "," << y;
            }
    }
}

TEST(ReshapeBlur, RefusesBadArgumentsAndMissingMemory) {
    std::vector<MByte> im(64, 7), out(64, 0);
    EXPECT_EQ(adlBoxBlurA(nullptr, nullptr, 8, 8, 8, 0, out.data(), 1, 1, 1, 1), 0);
    EXPECT_EQ(adlBoxBlurA(nullptr, im.data(), 8, 8, 8, 0, out.data(), -1, 1, 1, 1), 0);
    EXPECT_EQ(adlBoxBlurA(nullptr, im.data(), 8, 8, 8, 0, out.data(), 0, 1, 0, 1), 0);
    EXPECT_EQ(adlBoxBlurA(nullptr, im.data(), 8, 8, 8, 0, out.data(), 1, 0, 1, 0), 0);
    MemPool tiny(64);
    EXPECT_EQ(adlBoxBlurA(tiny.handle(), im.data(), 8, 8, 8, 0, out.data(), 1, 1, 1, 1), 0);
    EXPECT_EQ(out, std::vector<MByte>(64, 0)) << "a failed blur writes nothing";
}

// Sizes 3 and 4 run three box passes of radius 1 and 2; size 1 copies; a kernel wider than the
// image is refused.
TEST(ReshapeBlur, GaussianIsThreeBoxPasses) {
    std::mt19937 rng(3);
    const MInt32 w = 21, h = 15;
    std::vector<MByte> src(w * h);
    for (auto& v : src) v = static_cast<MByte>(rng());
    for (const auto& [size, radius] : {std::pair{3, 1}, std::pair{4, 2}, std::pair{7, 3}}) {
        EXPECT_EQ(GaussianRadius(size), radius);
        std::vector<MByte> want = src;
        for (int pass = 0; pass < 3; ++pass)
            ASSERT_EQ(adlBoxBlurA(nullptr, want.data(), w, h, w, 0, want.data(), radius, radius, radius, radius), 1);
        std::vector<MByte> out(src.size(), 0);
        ASSERT_EQ(adlGaussianBlurA(nullptr, src.data(), w, h, w, 0, out.data(), size), 1);
        EXPECT_EQ(out, want) << "size " << size;
    }
    std::vector<MByte> copy(src.size(), 0);
    ASSERT_EQ(adlGaussianBlurA(nullptr, src.data(), w, h, w, 0, copy.data(), 1), 1);
    EXPECT_EQ(copy, src);
    EXPECT_EQ(adlGaussianBlurA(nullptr, src.data(), 4, h, w, 0, copy.data(), 4), 0) << "kernel 5 in 4 columns";
}
