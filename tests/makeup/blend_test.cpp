// Colour blending by mask on every layout, against double-precision evaluations of each mode's
// formula, and smoothing by mask against the plain in-place loop.
#include "makeup/afm_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Share { None, Pair, Quad };
enum class Road { Pairs, Packed, Planar, General };  // multiply road / flag road, see Layout

struct Layout {
    const char* name;
    MUInt32 code;
    Share share;
    bool pairMultiply;  // mode 16 works on pixel pairs
    Road flags;         // how the flag modes mix shared chroma
};

const Layout kLayouts[] = {
    {"YUYV", kAfmYUYV, Share::Pair, true, Road::Packed},
    {"Y1VY0U", kAfmY1VY0U, Share::Pair, true, Road::Packed},
    {"YUV422 planar", kAfmYUV422P, Share::Pair, true, Road::Planar},
    {"YUV422 semi-planar", kAfmYUV422SP, Share::Pair, true, Road::Planar},
    {"I420", kAfmI420, Share::Quad, true, Road::Planar},
    {"NV12", kAfmNV12, Share::Quad, true, Road::Planar},
    {"UYVY", kAfmUYVY, Share::Pair, false, Road::General},
    {"YYUV", kAfmYYUV, Share::Pair, false, Road::General},
    {"Y8U4V4", kAfmY8U4V4, Share::Pair, false, Road::General},
    {"NV21", kAfmNV21, Share::Quad, false, Road::General},
    {"YUV 3-byte", kAfmYUV, Share::None, false, Road::General},
    {"YUV444 planar", kAfmYUV444P, Share::None, false, Road::General},
};

constexpr MInt32 W = 16, H = 6;

struct Img {
    AFM_OFFSCREEN img{};
    explicit Img(MUInt32 code) { EXPECT_EQ(afmImgCreate(nullptr, &img, code, W, H), AFM_OK); }
    ~Img() { afmImgRelease(nullptr, &img); }
};

// A deterministic picture: every pixel its own luma, chroma varying by group.
void paint(AFM_OFFSCREEN* img, std::mt19937& rng) {
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x)
            afmImgSetPixel(img, x, y, (static_cast<MUInt32>(20 + rng() % 216) << 16) | (static_cast<MUInt32>(40 + rng() % 176) << 8) | (40 + rng() % 176));
    // Lumas again, after the shared chroma settled, so each pixel keeps its own.
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const MUInt32 p = afmImgGetPixel(img, x, y);
            afmImgSetPixel(img, x, y, (static_cast<MUInt32>(20 + (x * 37 + y * 53 + static_cast<int>(rng() % 9)) % 216) << 16) | (p & 0xFFFF));
        }
}

struct Grid {
    double Y[H][W], U[H][W], V[H][W];
};

Grid read(const AFM_OFFSCREEN* img) {
    Grid g{};
    for (MInt32 y = 0; y < H; ++y)
        for (MInt32 x = 0; x < W; ++x) {
            const MUInt32 p = afmImgGetPixel(img, x, y);
            g.Y[y][x] = (p >> 16) & 255, g.U[y][x] = (p >> 8) & 255, g.V[y][x] = p & 255;
        }
    return g;
}

double clampD(double v) { return std::min(255.0, std::max(0.0, v)); }

struct Rgb {
    double r, g, b;
};
Rgb rgbOf(double Y, double U, double V) {
    const MUInt32 p = afmYUV2RGB((static_cast<MUInt32>(Y) << 16) | (static_cast<MUInt32>(U) << 8) | static_cast<MUInt32>(V));
    return {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255)};
}
MUInt32 yuvOf(Rgb c) {
    auto q = [](double v) { return static_cast<MUInt32>(std::lround(clampD(v))); };
    return afmRGB2YUV((q(c.r) << 16) | (q(c.g) << 8) | q(c.b));
}

// ---- Multiply, mode 16 ------------------------------------------------------------------------------

// The nine multiply coefficients of a colour, in doubles or in exact integers.
template <typename T>
struct CoefOf {
    T yy, yu, yv, uu, uy, uv, vu, vy, vv;
};
template <typename T>
CoefOf<T> coefIn(MUInt32 c) {
    const T R = c & 255, G = (c >> 8) & 255, B = (c >> 16) & 255;
    return {9797 * R + 19234 * G + 3735 * B, 7590 * B - 7578 * G, 11169 * R - 11175 * G, 3731 * G + 29030 * B,
            14286 * B - 9469 * G - 4816 * R, 5502 * G - 5491 * R, 6648 * G - 6658 * B, 20152 * R - 16875 * G - 3276 * B,
            22973 * R + 9804 * G};
}
using Coef = CoefOf<double>;
Coef coefOf(MUInt32 c) { return coefIn<double>(c); }

// The multiplied value of one component, blended by weight m and strength k, in exact arithmetic.
double mulMix(double own, double product, double m, double k) { return ((256 - k) * own + k * ((256 - m) * own + m * product) / 256) / 256; }

const MUInt32 kColours[] = {0xFFFFFF, 0x000000, 0x7D6EED, 0x45423E, 0x6D80E1, 0x10E0F0};
const MInt32 kStrengths[] = {0, 1, 64, 128, 255, 256};

MByte weightAt(int x, int y, int variant) { return static_cast<MByte>((x * 53 + y * 97 + variant * 31) % 7 == 0 ? 0 : (x * 29 + y * 71 + variant * 13) % 256); }

struct Area {
    std::vector<MByte> px;
    AFM_AREAMASK m{};
    Area(MRECT r, int variant) {
        const MInt32 w = r.right - r.left, h = r.bottom - r.top, pitch = afmAlign4(w);
        px.assign(static_cast<std::size_t>(pitch * h), 0);
        for (MInt32 y = 0; y < h; ++y)
            for (MInt32 x = 0; x < w; ++x) px[static_cast<std::size_t>(y * pitch + x)] = weightAt(x + r.left, y + r.top, variant);
        m = {px.data(), pitch, r};
    }
    double at(MInt32 x, MInt32 y) const { return px[static_cast<std::size_t>((y - m.rect.top) * m.pitch + (x - m.rect.left))]; }
};

// Chroma group of pixel (x, y): the pixels that share one U and V.
int groupOf(const Layout& L, int x, int y) {
    if (L.share == Share::None) return y * W + x;
    if (L.share == Share::Pair) return y * W + (x & ~1);
    return (y & ~1) * W + (x & ~1);
}

// Mode 16 on every layout. The pair road: luma of every pixel of a pair with weight, chroma of
// each pair (mixed by both rows in the 4:2:0 layouts). The general road: each pixel through RGB in
// row order, reading the chroma its group holds at that moment.
TEST(MakeupBlend, MultiplyFollowsItsFormulaOnEveryLayout) {
    std::mt19937 rng(16);
    for (const Layout& L : kLayouts)
        for (MUInt32 colour : kColours)
            for (MInt32 k : kStrengths) {
                SCOPED_TRACE(std::string(L.name) + " colour " + std::to_string(colour) + " k " + std::to_string(k));
                Img im(L.code);
                paint(&im.img, rng);
                const Grid g0 = read(&im.img);
                const Area a({0, 0, W, H}, static_cast<int>(colour % 5));
                afmImgColorByMask(&im.img, &a.m, colour, k, kBlendMultiply);
                const Grid g1 = read(&im.img);
                const Coef c = coefOf(colour);
                std::vector<double> U(W * H), V(W * H);  // current chroma of each group
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) U[static_cast<std::size_t>(groupOf(L, x, y))] = g0.U[y][x], V[static_cast<std::size_t>(groupOf(L, x, y))] = g0.V[y][x];
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; x += 2) {
                        const std::size_t grp = static_cast<std::size_t>(groupOf(L, x, y));
                        const double m0 = a.at(x, y), m1 = a.at(x + 1, y);
                        if (L.pairMultiply) {
                            // Two truncating shifts (the product's and the blend's): within 2.
                            if ((static_cast<int>(m0) | static_cast<int>(m1)) < 2) {
                                ASSERT_EQ(g1.Y[y][x], g0.Y[y][x]);
                                ASSERT_EQ(g1.Y[y][x + 1], g0.Y[y][x + 1]);
                                continue;
                            }
                            const double u = U[grp] - 128, v = V[grp] - 128;
                            for (int i = 0; i < 2; ++i) {
                                const double Y = g0.Y[y][x + i], m = i ? m1 : m0;
                                const double want = clampD(mulMix(Y, (Y * c.yy + u * c.yu + v * c.yv) / 8388608.0, m, k));
                                ASSERT_NEAR(g1.Y[y][x + i], want, 1.999) << "luma at " << x + i << "," << y;
                            }
                            const double Ya = std::floor((g0.Y[y][x] + g0.Y[y][x + 1]) / 2), ma = std::floor((m0 + m1) / 2);
                            U[grp] = clampD(mulMix(u, (u * c.uu + Ya * c.uy + v * c.uv) / 8388608.0, ma, k) + 128);
                            V[grp] = clampD(mulMix(v, (u * c.vu + Ya * c.vy + v * c.vv) / 8388608.0, ma, k) + 128);
                            continue;
                        }
                        // Three truncations per channel (the weighted colour, the product over 255,
                        // the blend), carried through the integer conversion back to YUV: within 3.
                        const double kk = std::min(k, 256);
                        for (int i = 0; i < 2; ++i) {
                            const std::size_t gi = static_cast<std::size_t>(groupOf(L, x + i, y));
                            const double m = i ? m1 : m0;
                            const Rgb p = rgbOf(g0.Y[y][x + i], U[gi], V[gi]);
                            auto ch = [&](double pv, double cv) {
                                const double f = (m * cv + (256 - m) * 255) / 256;
                                return (pv * (256 - kk) + f * pv / 255 * kk) / 256;
                            };
                            const MUInt32 want = yuvOf({ch(p.r, colour & 255), ch(p.g, (colour >> 8) & 255), ch(p.b, (colour >> 16) & 255)});
                            // A pixel after the first of its group reads the chroma the reference
                            // computed for the one before (itself within 2): one level more.
                            const bool follows = L.share != Share::None && (i == 1 || (L.share == Share::Quad && y % 2 == 1));
                            ASSERT_NEAR(g1.Y[y][x + i], (want >> 16) & 255, follows ? 4.0 : 3.0) << "luma at " << x + i << "," << y;
                            U[gi] = (want >> 8) & 255, V[gi] = want & 255;  // the next pixel of the group reads it
                            if (L.share == Share::None) {
                                ASSERT_NEAR(g1.U[y][x + i], (want >> 8) & 255, 3.0) << "U at " << x + i << "," << y;
                            }
                        }
                    }
                // The chroma each group ends with (the 4:2:2 and 4:2:0 pair roads, mixed once or twice).
                if (L.pairMultiply)
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const std::size_t grp = static_cast<std::size_t>(groupOf(L, x, y));
                            const double tol = L.share == Share::Quad ? 2.999 : 1.999;
                            ASSERT_NEAR(g1.U[y][x], U[grp], tol) << "U at " << x << "," << y;
                            ASSERT_NEAR(g1.V[y][x], V[grp], tol) << "V at " << x << "," << y;
                        }
            }
}

// Screen, additive and grey-weighted on YUYV pairs: each pixel to RGB, the channel rule, back;
// the pair's chroma the mean of the two results.
TEST(MakeupBlend, RgbModesFollowTheirChannelRulesOnYuyv) {
    std::mt19937 rng(32);
    for (MInt32 mode : {kBlendScreen, kBlendAdd, kBlendGrey})
        for (MUInt32 colour : kColours)
            for (MInt32 k : kStrengths) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " colour " + std::to_string(colour) + " k " + std::to_string(k));
                Img im(kAfmYUYV);
                paint(&im.img, rng);
                const Grid g0 = read(&im.img);
                const Area a({0, 0, W, H}, k % 3);
                afmImgColorByMask(&im.img, &a.m, colour, k, mode);
                const Grid g1 = read(&im.img);
                const double cr = colour & 255, cg = (colour >> 8) & 255, cb = (colour >> 16) & 255;
                const double grey = std::floor((cr + cg + cb) / 3);
                for (MInt32 y = 0; y < H; ++y)
                    for (MInt32 x = 0; x < W; x += 2) {
                        const double w = g0.Y[y][x] * (grey + 255) * k / (255.0 * 255.0) + (255 - grey) * k / 765.0;
                        MUInt32 out[2];
                        for (int i = 0; i < 2; ++i) {
                            const double m = a.at(x + i, y);
                            const Rgb p = rgbOf(g0.Y[y][x + i], g0.U[y][x], g0.V[y][x]);
                            auto ch = [&](double pv, double cv) {
                                if (mode == kBlendScreen) return (pv * (256 - k) + (255 - (255 - pv) * (255 - m * cv / 255) / 255) * k) / 256;
                                if (mode == kBlendAdd) return (std::min(m * cv / 255 + pv, 255.0) * k + pv * (256 - k)) / 256;
                                const double d = std::min(pv * cv / (pv + 256 - cv), 255.0), t = (d * m + (255 - m) * pv) / 255;
                                return (pv * (256 - w) + t * w) / 256;
                            };
                            out[i] = yuvOf({ch(p.r, cr), ch(p.g, cg), ch(p.b, cb)});
                            // Integer divisions in the channel rule, then the conversion: within 2
                            // (3 for grey-weighted, whose weight is itself two truncated quotients).
                            ASSERT_NEAR(g1.Y[y][x + i], (out[i] >> 16) & 255, mode == kBlendGrey ? 3.0 : 2.0) << x + i << "," << y;
                        }
                        ASSERT_NEAR(g1.U[y][x], ((((out[0] >> 8) & 255) + ((out[1] >> 8) & 255)) / 2.0), mode == kBlendGrey ? 3.0 : 2.0) << x << "," << y;
                    }
            }
}

// Flag modes 0-7: weights from the mask and strength, the mean luma for flags 1 and 4, luma
// weighting for flag 2; chroma mixed per pixel (packed), per pair or block (planar), or per pixel
// through pixel access (the rest).
TEST(MakeupBlend, FlagModesFollowTheirFormulaOnEveryLayout) {
    std::mt19937 rng(7);
    for (const Layout& L : kLayouts)
        for (MInt32 flags = 0; flags < 8; ++flags)
            for (MUInt32 colour : {0xF1E5FFu, 0x7D6EEDu, 0x203040u}) {
                const MInt32 k = flags == 0 ? 256 : 96 + flags * 20;
                SCOPED_TRACE(std::string(L.name) + " flags " + std::to_string(flags) + " colour " + std::to_string(colour));
                Img im(L.code);
                paint(&im.img, rng);
                const Grid g0 = read(&im.img);
                const Area a({0, 0, W, H}, flags);
                afmImgColorByMask(&im.img, &a.m, colour, k, flags);
                const Grid g1 = read(&im.img);
                const MUInt32 yuv = afmBGR2YUV(colour);
                const double Yc = (yuv >> 16) & 255, Uc = (yuv >> 8) & 255, Vc = yuv & 255;
                // Mean luma over pixels of weight 2 or more (the packed kernels count a pair's
                // second pixel only with its first), rounded.
                double ws = 0, ys = 0;
                for (MInt32 y = 0; y < H; ++y)
                    for (MInt32 x = 0; x < W; ++x) {
                        const double m = a.at(x, y);
                        const bool counts = m >= 2 && (L.flags != Road::Packed || x % 2 == 0 || a.at(x - 1, y) >= 2);
                        if (counts) ws += m, ys += m * g0.Y[y][x];
                    }
                const double mean = std::floor(ys / ws + 0.5);
                double kk = k;
                if (flags & 1) kk = std::floor(k * (mean + 64) * 64 / (256 * std::fabs(mean - Yc) + 8192));
                for (MInt32 y = 0; y < H; ++y)
                    for (MInt32 x = 0; x < W; ++x) {
                        const double m = a.at(x, y), Y = g0.Y[y][x];
                        double w = std::floor(m * kk / 256);
                        if (flags & 2) w = std::floor(w * Y / 256);
                        w = std::min(w, 256.0);
                        double want = Y;
                        if (w > 0) want = clampD((flags & 4) ? Y + w * (Yc - mean) / 256 : ((256 - w) * Y + w * Yc) / 256);
                        // The weight is a truncated quotient (off by up to 1 of 256), the luma is
                        // rounded: within 2.
                        ASSERT_NEAR(g1.Y[y][x], want, 2.0) << "luma at " << x << "," << y;
                        if (L.share == Share::None && w > 0) {
                            ASSERT_NEAR(g1.U[y][x], (w * Uc + (256 - w) * g0.U[y][x]) / 256, 1.5) << "U at " << x << "," << y;
                            ASSERT_NEAR(g1.V[y][x], (w * Vc + (256 - w) * g0.V[y][x]) / 256, 1.5) << "V at " << x << "," << y;
                        }
                        // Planar 4:2:2: the chroma a pair shares is mixed once, by its second pixel.
                        if (L.flags == Road::Planar && L.share == Share::Pair && x % 2 == 1 && w > 0) {
                            ASSERT_NEAR(g1.U[y][x], (w * Uc + (256 - w) * g0.U[y][x]) / 256, 1.5) << "U at " << x << "," << y;
                        }
                        // Packed: both pixels mix it in turn.
                        if (L.flags == Road::Packed && x % 2 == 1) {
                            double u = g0.U[y][x];
                            for (int i = 0; i < 2; ++i) {
                                double wi = std::floor(a.at(x - 1 + i, y) * kk / 256);
                                if (flags & 2) wi = std::floor(wi * g0.Y[y][x - 1 + i] / 256);
                                wi = std::min(wi, 256.0);
                                if (wi > 0) u = std::floor((wi * Uc + (256 - wi) * u + 128) / 256);
                            }
                            ASSERT_NEAR(g1.U[y][x], u, 1.0) << "U at " << x << "," << y;
                        }
                    }
            }
}

// ---- Edge cases of the painter ------------------------------------------------------------------------

TEST(MakeupBlend, PairRulesAndTheAreasPlace) {
    Img im(kAfmYUYV);
    afmImgSet(&im.img, 128);
    std::vector<MByte> px(8 * 4, 255);
    AFM_AREAMASK full{px.data(), 8, {0, 0, 8, 4}};
    afmImgColorByMask(&im.img, &full, 0xFFFFFF, 256, kBlendMultiply);  // white at full strength
    EXPECT_NEAR(static_cast<int>(afmImgGetPixel(&im.img, 3, 1) >> 16), 128, 1);
    // Weights 1 and 0: the pair is left alone; 1 and 2: both pixels paint.
    afmImgSet(&im.img, 128);
    std::vector<MByte> w(8, 0);  // two rows: the painted rows end on an even row
    w[0] = 1, w[1] = 0, w[2] = 1, w[3] = 2;
    AFM_AREAMASK pairs{w.data(), 4, {0, 0, 4, 2}};
    afmImgColorByMask(&im.img, &pairs, 0x000000, 256, kBlendMultiply);
    EXPECT_EQ(afmImgGetPixel(&im.img, 0, 0), 0x808080u);
    EXPECT_EQ(afmImgGetPixel(&im.img, 1, 0), 0x808080u);
    EXPECT_EQ(afmImgGetPixel(&im.img, 2, 0) >> 16, 127u);  // weight 1 barely changes: 255/256 of it
    EXPECT_LT(afmImgGetPixel(&im.img, 3, 0) >> 16, 128u);
    // An odd left edge: the pair across it paints its inner pixel only, reading the mask at (x - left).
    afmImgSet(&im.img, 128);
    std::vector<MByte> ramp(16, 0);
    ramp[1] = 255;  // photo x = 4 when the area starts at 3
    AFM_AREAMASK odd{ramp.data(), 8, {3, 0, 11, 2}};
    afmImgColorByMask(&im.img, &odd, 0x000000, 256, kBlendMultiply);
    EXPECT_EQ(afmImgGetPixel(&im.img, 3, 0) >> 16, 128u);
    EXPECT_LT(afmImgGetPixel(&im.img, 4, 0) >> 16, 10u);
    EXPECT_EQ(afmImgGetPixel(&im.img, 5, 0) >> 16, 128u);
    // Thin areas starting or ending on an odd row or column: each of their pixels is painted in
    // every mode of the pair road (a lash one or two rows high on a small eye must not vanish),
    // and the pixel beside the area in the same pair is not.
    const struct {
        MRECT area;
        MInt32 x, y;  // a pixel of the area
        MInt32 bx;    // the other pixel of its pair, outside the area (-1: none)
    } kThin[] = {
        {{2, 1, 6, 2}, 3, 1, -1},  // one row, odd
        {{2, 3, 6, 5}, 4, 3, -1},  // two rows from an odd one: the first
        {{2, 3, 6, 5}, 4, 4, -1},  // and the last
        {{3, 0, 4, 2}, 3, 1, 2},   // one column, odd
        {{4, 1, 7, 3}, 6, 2, 7},   // an odd right edge: its last column
    };
    const struct {
        MInt32 mode;
        MUInt32 colour;
    } kModes[] = {{kBlendMultiply, 0x000000}, {kBlendScreen, 0xFFFFFF}, {kBlendGrey, 0x000000}, {kBlendAdd, 0xFFFFFF}};
    std::vector<MByte> opaque(16, 255);
    for (const auto& t : kThin)
        for (const auto& m : kModes) {
            SCOPED_TRACE(std::to_string(m.mode) + " at " + std::to_string(t.x) + "," + std::to_string(t.y));
            afmImgSet(&im.img, 128);
            const AFM_AREAMASK thin{opaque.data(), 4, t.area};
            afmImgColorByMask(&im.img, &thin, m.colour, 256, m.mode);
            EXPECT_NE(afmImgGetPixel(&im.img, t.x, t.y) >> 16, 128u);
            if (t.bx >= 0) {
                EXPECT_EQ(afmImgGetPixel(&im.img, t.bx, t.y) >> 16, 128u);
            }
            EXPECT_EQ(afmImgGetPixel(&im.img, t.x, t.area.bottom) >> 16, 128u);  // the row below
        }
    // Grey-weighted through the general road leaves weight-0 pixels as they are.
    Img other(kAfmUYVY);
    afmImgSet(&other.img, 90);
    std::vector<MByte> zero(W * H, 0);
    AFM_AREAMASK none{zero.data(), W, {0, 0, W, H}};
    afmImgColorByMask(&other.img, &none, 0x2040F0, 200, kBlendGrey);
    EXPECT_EQ(afmImgGetPixel(&other.img, 5, 2), 0x5A5A5Au);
}

TEST(MakeupBlend, GlossAndLipstickRules) {
    Img im(kAfmYUYV);
    afmImgSet(&im.img, 128);
    std::vector<MByte> px(W * H, 255);
    AFM_AREAMASK full{px.data(), W, {0, 0, W, H}};
    afmImgColorByMask(&im.img, &full, 0xF1E5FF, 256, 0);  // gloss: 255/256 of the colour
    const MUInt32 c = afmBGR2YUV(0xF1E5FF);
    EXPECT_EQ(afmImgGetPixel(&im.img, 4, 2) >> 16, (255 * ((c >> 16) & 255) + 128 + 128) >> 8);
    // Lipstick, flags 1 and 4, a colour whose luma is the mean: k grows to k (Ym + 64) / 128.
    Img lips(kAfmYUYV);
    afmImgSet(&lips.img, 128);
    MUInt32 colour = 0;
    for (MUInt32 grey = 0; grey < 256; ++grey) {
        const MUInt32 bgr = grey | (grey << 8) | (grey << 16);
        if ((afmBGR2YUV(bgr) >> 16) == 128) colour = bgr;
    }
    ASSERT_NE(colour, 0u);
    afmImgColorByMask(&lips.img, &full, colour, 100, 5);
    EXPECT_EQ(afmImgGetPixel(&lips.img, 4, 2) >> 16, 128u);  // the mean moves onto itself
}

TEST(MakeupBlend, ColourTemplatesMultiplyPairsAndSkipWhite) {
    Img im(kAfmYUYV);
    std::mt19937 rng(3);
    paint(&im.img, rng);
    const Grid g0 = read(&im.img);
    AFM_OFFSCREEN t{};
    ASSERT_EQ(afmImgCreate(nullptr, &t, kAfmBGR, 8, 3), AFM_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            MByte* p = t.ppu8Plane[0] + y * t.pi32Pitch[0] + 3 * x;
            p[0] = static_cast<MByte>(x * 30), p[1] = static_cast<MByte>(200 - y * 40), p[2] = static_cast<MByte>(100 + x * 10);
        }
    MByte* white = t.ppu8Plane[0] + 3 * 2;  // pair (2, 3) of row 0: first pixel white
    white[0] = white[1] = white[2] = 255;
    // Placed at (4, 2): its three rows 2 to 4 and its columns 4 to 11 are painted.
    afmImgColorByMaskEx(&im.img, &t, 4, 2, 200, 0, kBlendMultiply);
    const Grid g1 = read(&im.img);
    for (int y = 2; y < 5; ++y)
        for (int x = 4; x < 12; ++x) {
            const MByte* p = t.ppu8Plane[0] + (y - 2) * t.pi32Pitch[0] + 3 * (x - 4);
            const bool skipped = y == 2 && (x == 6 || x == 7);
            const MUInt32 col = (MUInt32{p[0]} << 16) | (MUInt32{p[1]} << 8) | p[2];
            const Coef c = coefOf(col);
            const double u = g0.U[y][x & ~1] - 128, v = g0.V[y][x & ~1] - 128, Y = g0.Y[y][x];
            const double want = skipped ? Y : clampD(((256 - 200) * Y + 200 * (Y * c.yy + u * c.yu + v * c.yv) / 8388608.0) / 256);
            ASSERT_NEAR(g1.Y[y][x], want, 1.999) << x << "," << y;  // two truncating shifts
        }
    EXPECT_EQ(g1.Y[1][4], g0.Y[1][4]);  // above the template
    EXPECT_EQ(g1.Y[5][4], g0.Y[5][4]);  // below the template
    EXPECT_EQ(g1.Y[2][12], g0.Y[2][12]);  // right of it
    afmImgRelease(nullptr, &t);
}

// ---- Smoothing by mask ---------------------------------------------------------------------------------

// The plain loop: each box summed afresh from the pixels as they are now.
void smoothReference(AFM_OFFSCREEN* img, const AFM_AREAMASK& m, int r, int s) {
    const MRECT& a = m.rect;
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left; x < a.right; ++x) {
            const int weight = ((m.data[(y - a.top) * m.pitch + (x - a.left)] * 160) >> 8) * s;
            if (weight < 512) continue;
            const long long w = std::min(weight / 256, 256);
            long long sum[3] = {0, 0, 0}, n = 0;
            for (int j = std::max(y - r, a.top); j < std::min(y + r + 1, a.bottom); ++j)
                for (int i = std::max(x - r, a.left); i < std::min(x + r + 1, a.right); ++i, ++n) {
                    const MUInt32 p = afmImgGetPixel(img, i, j);
                    sum[0] += (p >> 16) & 255, sum[1] += (p >> 8) & 255, sum[2] += p & 255;
                }
            const MUInt32 p = afmImgGetPixel(img, x, y);
            MUInt32 out = 0;
            for (int c = 0; c < 3; ++c) {
                const long long v = (p >> (16 - 8 * c)) & 255, mean = (sum[c] + n / 2) / n;
                out |= static_cast<MUInt32>((v * (256 - w) + mean * w + 128) / 256) << (16 - 8 * c);
            }
            afmImgSetPixel(img, x, y, out);
        }
}

TEST(MakeupBlend, SmoothingEqualsThePlainInPlaceLoopToTheBit) {
    std::mt19937 rng(10);
    for (int trial = 0; trial < 25; ++trial) {
        const int w = 20 + static_cast<int>(rng() % 30), h = 10 + static_cast<int>(rng() % 20);
        const int r = 1 + static_cast<int>(rng() % 6), s = 1 + static_cast<int>(rng() % 40);
        AFM_OFFSCREEN a{}, b{};
        ASSERT_EQ(afmImgCreate(nullptr, &a, kAfmYUYV, w, h), AFM_OK);
        ASSERT_EQ(afmImgCreate(nullptr, &b, kAfmYUYV, w, h), AFM_OK);
        for (int i = 0; i < a.pi32Pitch[0] * h; ++i) a.ppu8Plane[0][i] = b.ppu8Plane[0][i] = static_cast<MByte>(rng());
        const MRECT area{static_cast<MInt32>(rng() % 5), static_cast<MInt32>(rng() % 4), w - static_cast<MInt32>(rng() % 4), h - static_cast<MInt32>(rng() % 3)};
        AFM_AREAMASK m{};
        ASSERT_EQ(afmAreaMaskCreate(nullptr, &m, &area), AFM_OK);
        for (int i = 0; i < m.pitch * (area.bottom - area.top); ++i) m.data[i] = static_cast<MByte>(rng() % 3 ? rng() : 0);
        ASSERT_EQ(afmImgSmoothByMask(nullptr, &a, &m, r, s), AFM_OK);
        smoothReference(&b, m, r, s);
        ASSERT_EQ(std::vector<MByte>(a.ppu8Plane[0], a.ppu8Plane[0] + a.pi32Pitch[0] * h),
                  std::vector<MByte>(b.ppu8Plane[0], b.ppu8Plane[0] + b.pi32Pitch[0] * h))
            << "seed 10 trial " << trial << " r " << r << " s " << s;
        afmAreaMaskRelease(nullptr, &m);
        afmImgRelease(nullptr, &a);
        afmImgRelease(nullptr, &b);
    }
}

TEST(MakeupBlend, SmoothingRefusesAnAreaOutsideTheImage) {
    Img im(kAfmYUYV);
    std::mt19937 rng(1);
    paint(&im.img, rng);
    const Grid before = read(&im.img);
    std::vector<MByte> px(32 * 8, 255);
    AFM_AREAMASK beyond{px.data(), 32, {0, 0, W + 1, 4}};
    EXPECT_EQ(afmImgSmoothByMask(nullptr, &im.img, &beyond, 2, 50), AFM_ERR_RECT);
    const Grid after = read(&im.img);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace

// ---- Exact integer arithmetic -------------------------------------------------------------------------

namespace exact {

MInt64 clamp(MInt64 v) { return std::min<MInt64>(255, std::max<MInt64>(0, v)); }


// One channel of the screen (32), additive (64) or grey-weighted (48) rule, pair road (`general`
// false) or general road; p pixel, c colour, m weight, k strength, w grey weight.
MInt64 channel(MInt32 mode, bool general, MInt64 p, MInt64 c, MInt64 m, MInt64 k, MInt64 w) {
    if (mode == kBlendScreen) {
        const MInt64 s = general ? 255 - ((255 - ((m * c) >> 8)) * (255 - p)) / 255 : 255 - ((255 - p) * (255 - m * c / 255)) / 255;
        return clamp(general ? (s * k + p * (256 - k)) / 256 : (p * (256 - k) + s * k) / 256);
    }
    if (mode == kBlendAdd) {
        const MInt64 s = std::min<MInt64>(general ? ((m * c) >> 8) + p : m * c / 255 + p, 255);
        return clamp((s * k + p * (256 - k)) / 256);
    }
    if (mode == kBlendGrey) {
        const MInt64 d = std::min<MInt64>((p * c) / (p + 256 - c), 255);
        const MInt64 t = general ? (d * (m - 1) + p * (256 - m)) / 255 : (d * m + (255 - m) * p) / 255;
        return clamp((p * (256 - w) + t * w) / 256);
    }
    const MInt64 f = (m * c + (256 - m) * 255) >> 8;  // multiply, general road
    return clamp((p * (256 - k) + ((f * p) / 255) * k) / 256);
}

// The RGB rule on one pixel: rgb 0x00RRGGBB, colour 0x00BBGGRR.
MUInt32 rgbRule(MInt32 mode, bool general, MUInt32 rgb, MUInt32 colour, MInt64 m, MInt64 k, MInt64 w) {
    MUInt32 out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const MInt64 p = (rgb >> (16 - 8 * ch)) & 255, c = (colour >> (8 * ch)) & 255;  // R, G, B
        out |= static_cast<MUInt32>(channel(mode, general, p, c, m, k, w)) << (16 - 8 * ch);
    }
    return out;
}

MInt64 greyWeight(MUInt32 colour, MInt64 k, MInt64 Y) {
    const MInt64 g = ((colour & 255) + ((colour >> 8) & 255) + ((colour >> 16) & 255)) / 3;
    return (Y * ((g + 255) * k)) / (255 * 255) + ((255 - g) * k) / 765;
}

// The whole YUYV image after afmImgColorByMask in mode 16, 32, 48 or 64, by the formulas.
std::vector<MByte> yuyv(std::vector<MByte> px, MInt32 w, MInt32 h, const AFM_AREAMASK& a, MUInt32 colour, MInt64 k, MInt32 mode) {
    // Whole pairs over the area's columns, every row of it; a pixel outside the area weighs 0.
    const MInt32 x0 = std::max(a.rect.left, 0) & ~1, x1 = std::min((std::min(a.rect.right, w) + 1) & ~1, w & ~1);
    const MInt32 y0 = std::max(a.rect.top, 0), y1 = std::min(a.rect.bottom, h);
    const CoefOf<MInt64> c = coefIn<MInt64>(colour);
    const auto weight = [&](MInt32 x, MInt32 y) -> MInt64 {
        return x < a.rect.left || x >= a.rect.right ? 0 : a.data[(y - a.rect.top) * a.pitch + x - a.rect.left];
    };
    for (MInt32 y = y0; y < y1; ++y)
        for (MInt32 x = x0; x < x1; x += 2) {
            MByte* q = &px[static_cast<std::size_t>(y * 2 * w + 2 * x)];
            const MInt64 m0 = weight(x, y), m1 = weight(x + 1, y);
            const MInt64 Y0 = q[0], Y1 = q[2], u = q[1] - 128, v = q[3] - 128;
            if (mode == kBlendMultiply) {
                if ((m0 | m1) < 2) continue;
                auto lum = [&](MInt64 Y, MInt64 m) {
                    return clamp((256 * (256 - k) * Y + ((256 - m) * Y + m * ((Y * c.yy + u * c.yu + v * c.yv) >> 23)) * k) >> 16);
                };
                const MInt64 Ya = (Y0 + Y1) >> 1, ma = (m0 + m1) >> 1;
                auto chr = [&](MInt64 own, MInt64 product) { return clamp(((256 * (256 - k) * own + ((256 - ma) * own + ma * (product >> 23)) * k) >> 16) + 128); };
                const MInt64 U = chr(u, u * c.uu + Ya * c.uy + v * c.uv), V = chr(v, u * c.vu + Ya * c.vy + v * c.vv);
                q[0] = static_cast<MByte>(lum(Y0, m0)), q[2] = static_cast<MByte>(lum(Y1, m1));
                q[1] = static_cast<MByte>(U), q[3] = static_cast<MByte>(V);
                continue;
            }
            if ((m0 | m1) == 0) continue;  // weight 0: no round trip
            const MInt64 gw = mode == kBlendGrey ? greyWeight(colour, k, Y0) : 0;
            const MUInt32 o0 = afmRGB2YUV(rgbRule(mode, false, afmYUV2RGB((MUInt32(Y0) << 16) | (MUInt32(q[1]) << 8) | q[3]), colour, m0, k, gw));
            const MUInt32 o1 = afmRGB2YUV(rgbRule(mode, false, afmYUV2RGB((MUInt32(Y1) << 16) | (MUInt32(q[1]) << 8) | q[3]), colour, m1, k, gw));
            q[0] = static_cast<MByte>(o0 >> 16), q[2] = static_cast<MByte>(o1 >> 16);
            q[1] = static_cast<MByte>((((o0 >> 8) & 255) + ((o1 >> 8) & 255)) >> 1);
            q[3] = static_cast<MByte>(((o0 & 255) + (o1 & 255)) >> 1);
        }
    return px;
}

}  // namespace exact

TEST(MakeupBlend, YuyvAndGeneralRoadsEqualTheirIntegerFormulasExactly) {
    // Every mode of the pair road on YUYV and of the general road (3-byte YUV, no shared chroma),
    // over colours, strengths, random pictures and weights and an area with odd sides past the
    // photo's left: the bytes equal the formulas evaluated with the same truncations.
    std::mt19937 rng(7);
    constexpr MInt32 w = 24, h = 10;
    for (const MUInt32 colour : kColours)
        for (const MInt32 k : kStrengths)
            for (const MInt32 mode : {kBlendMultiply, kBlendScreen, kBlendGrey, kBlendAdd}) {
                SCOPED_TRACE(std::to_string(mode) + " colour " + std::to_string(colour) + " k " + std::to_string(k));
                std::vector<MByte> px(static_cast<std::size_t>(2 * w * h));
                for (MByte& b : px) b = static_cast<MByte>(rng() % 256);
                const MRECT r{-3, 1, w - 1, h};
                std::vector<MByte> weights(static_cast<std::size_t>(afmAlign4(r.right - r.left) * (r.bottom - r.top)));
                for (MByte& b : weights) b = rng() % 5 == 0 ? 0 : static_cast<MByte>(rng() % 256);
                const AFM_AREAMASK a{weights.data(), afmAlign4(r.right - r.left), r};
                const std::vector<MByte> want = exact::yuyv(px, w, h, a, colour, k, mode);
                AFM_OFFSCREEN img{kAfmYUYV, w, h, {px.data()}, {2 * w}};
                afmImgColorByMask(&img, &a, colour, k, mode);
                ASSERT_EQ(px, want);
                // The general road, pixel by pixel on 3-byte YUV.
                std::vector<MByte> yuv(static_cast<std::size_t>(3 * w * h));
                for (MByte& b : yuv) b = static_cast<MByte>(rng() % 256);
                std::vector<MByte> expect = yuv;
                const MInt32 x0 = std::max(r.left, 0), x1 = std::min(r.right, w), y0 = r.top, y1 = std::min(r.bottom, h);
                for (MInt32 y = y0; y < y1; ++y)
                    for (MInt32 x = x0; x < x1; ++x) {
                        MByte* p = &expect[static_cast<std::size_t>(3 * (y * w + x))];
                        const MInt64 m = weights[static_cast<std::size_t>((y - r.top) * a.pitch + x - r.left)];
                        if (mode == kBlendGrey && m == 0) continue;
                        const MUInt32 pix = (MUInt32(p[0]) << 16) | (MUInt32(p[1]) << 8) | p[2];
                        const MInt64 kk = std::min(k, 256), gw = mode == kBlendGrey ? exact::greyWeight(colour, k, p[0]) : 0;
                        const MUInt32 o = afmRGB2YUV(exact::rgbRule(mode, true, afmYUV2RGB(pix), colour, m, kk, gw));
                        p[0] = static_cast<MByte>(o >> 16), p[1] = static_cast<MByte>(o >> 8), p[2] = static_cast<MByte>(o);
                    }
                AFM_OFFSCREEN g{kAfmYUV, w, h, {yuv.data()}, {3 * w}};
                afmImgColorByMask(&g, &a, colour, k, mode);
                ASSERT_EQ(yuv, expect);
            }
}

TEST(MakeupBlend, YuyvFlagKernelEqualsItsIntegerFormulaExactly) {
    // The lipstick, gloss and catch-light kernel on YUYV, flags 0 to 7, against the formula with its
    // truncations: the weighted mean luma taken pair-wise, the contrast strength of flag 1, the
    // luma weighting of flag 2, the mean shift of flag 4, and each pixel mixing its pair's shared
    // chroma in turn.
    std::mt19937 rng(11);
    constexpr MInt32 w = 20, h = 8;
    for (const MUInt32 colour : kColours)
        for (const MInt32 k : kStrengths)
            for (MInt32 flags = 0; flags < 8; ++flags) {
                SCOPED_TRACE(std::to_string(flags) + " colour " + std::to_string(colour) + " k " + std::to_string(k));
                std::vector<MByte> px(static_cast<std::size_t>(2 * w * h));
                for (MByte& b : px) b = static_cast<MByte>(rng() % 256);
                const MRECT r{-3, 1, w - 1, h + 2};  // odd left past the photo, bottom past it
                const MInt32 pitch = afmAlign4(r.right - r.left);
                std::vector<MByte> weights(static_cast<std::size_t>(pitch * (r.bottom - r.top)));
                for (MByte& b : weights) b = rng() % 4 == 0 ? static_cast<MByte>(rng() % 3) : static_cast<MByte>(rng() % 256);
                const AFM_AREAMASK a{weights.data(), pitch, r};
                auto m = [&](MInt32 x, MInt32 y) -> MInt64 { return weights[static_cast<std::size_t>((y - r.top) * pitch + x - r.left)]; };
                std::vector<MByte> want = px;
                const MUInt32 yuv = afmBGR2YUV(colour);
                const MInt64 Yc = (yuv >> 16) & 255, Uc = (yuv >> 8) & 255, Vc = yuv & 255;
                const MInt32 x0 = std::max(r.left, 0), x1 = std::min(r.right, w), y0 = std::max(r.top, 0), y1 = std::min(r.bottom, h);
                MInt64 kk = k, mean = 0;
                bool paint = k != 0;
                if (paint && (flags & 5)) {
                    MInt64 ws = 0, ys = 0;
                    for (MInt32 y = y0; y < y1; ++y)
                        for (MInt32 x = x0; x < x1; x += 2) {
                            if (m(x, y) < 2) continue;
                            ws += m(x, y), ys += m(x, y) * want[static_cast<std::size_t>(y * 2 * w + 2 * x)];
                            if (x + 1 < x1 && m(x + 1, y) >= 2) ws += m(x + 1, y), ys += m(x + 1, y) * want[static_cast<std::size_t>(y * 2 * w + 2 * x + 2)];
                        }
                    paint = ws != 0;
                    if (paint) {
                        mean = (ys + ws / 2) / ws;
                        if (flags & 1) kk = (kk * (mean + 64) * 64) / (256 * std::llabs(mean - Yc) + 8192);
                    }
                }
                for (MInt32 y = y0; paint && y < y1; ++y)
                    for (MInt32 x = x0; x < x1; ++x) {
                        MByte* q = &want[static_cast<std::size_t>(y * 2 * w + 4 * (x >> 1))];
                        MByte& Y = q[2 * (x & 1)];
                        MInt64 aw = (m(x, y) * kk) / 256;
                        if (flags & 2) aw = (aw * Y) >> 8;
                        if (aw <= 0) continue;
                        const MInt64 wt = std::min<MInt64>(aw, 256);
                        const MInt64 lx = (flags & 4) ? 256 * Y + wt * (Yc - mean) : (256 - wt) * Y + wt * Yc;
                        Y = static_cast<MByte>(exact::clamp((lx + 128) >> 8));
                        q[1] = static_cast<MByte>(exact::clamp((wt * Uc + (256 - wt) * q[1] + 128) / 256));
                        q[3] = static_cast<MByte>(exact::clamp((wt * Vc + (256 - wt) * q[3] + 128) / 256));
                    }
                AFM_OFFSCREEN img{kAfmYUYV, w, h, {px.data()}, {2 * w}};
                afmImgColorByMask(&img, &a, colour, k, flags);
                ASSERT_EQ(px, want);
            }
}
