// Eye patch extraction: the window stretch for every format, orientation and mirror, the 32-bit
// family's borders, and the rotated face patch.
#include "eyes/asfl.h"
#include "eyes/patch.h"
#include "eye_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace eyes_test;
using namespace lumelle::eyes;

namespace {

struct Patch {
    AfImage* img = nullptr;
    explicit Patch(int w, int h) { img = afCreateImage(w, h, AF_DEPTH_8U, 1, nullptr); }
    ~Patch() { afReleaseImage(&img, nullptr); }
    MUInt8 at(int x, int y) const { return img->data[y * img->pitch + x]; }
    void fill(MUInt8 v) { std::memset(img->data, v, std::size_t(img->pitch) * img->height); }
};

// Straight from the stretch's definition, for a gray plane: position table, collapse rule,
// horizontal then vertical 16.16 interpolation.
MUInt8 reference(const Gray& g, int x, int y, int w, int h, int Dw, int Dh, int o, bool mirror, int c, int r) {
    const bool turned = o == 2 || o == 3;
    const long long sx = (long long)(turned ? h : w) * 65536 / Dw, sy = (long long)(turned ? w : h) * 65536 / Dh;
    if (mirror) c = Dw - 1 - c;
    long long X, Y;
    switch (o) {
    case 1: X = x * 65536LL + c * sx; Y = y * 65536LL + r * sy; break;
    case 2: X = x * 65536LL + r * sy; Y = (y + h) * 65536LL - c * sx; break;
    case 3: X = (x + w) * 65536LL - r * sy; Y = y * 65536LL + c * sx; break;
    default: X = (x + w) * 65536LL - c * sx; Y = (y + h) * 65536LL - r * sy; break;
    }
    int x0 = int(X >> 16), y0 = int(Y >> 16), x1 = x0 + 1, y1 = y0 + 1;
    const int fx = int(X & 0xFFFF), fy = int(Y & 0xFFFF);
    if (y1 > y + h - 1 || x1 > x + w - 1) x1 = x0, y1 = y0;
    const int top = ((g.at(x1, y0) - g.at(x0, y0)) * fx + g.at(x0, y0) * 65536) >> 16;
    const int bottom = ((g.at(x1, y1) - g.at(x0, y1)) * fx + g.at(x0, y1) * 65536) >> 16;
    return MUInt8(((bottom - top) * fy + top * 65536) >> 16);
}

Gray noise(int w, int h, unsigned seed, int multiple = 1) {
    std::mt19937 rng(seed);
    Gray g = make_gray(w, h, 0);
    for (auto& p : g.px) p = MUInt8((rng() % 256) / multiple * multiple);
    return g;
}

}  // namespace

TEST(EyePatch, StretchMatchesItsDefinition) {
    const unsigned seed = 7;
    const Gray g = noise(120, 100, seed);
    Gray copy = g;
    AFD_OFFSCREEN img = gray_image(copy);
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const int o = 1 + round % 4;
        const bool mirror = (round / 4) % 2;
        const int w = 1 + int(rng() % 90), h = 1 + int(rng() % 80);
        const int x = int(rng() % (119 - w)), y = int(rng() % (99 - h));
        Patch p(round % 3 == 0 ? 68 : 80, round % 3 == 0 ? 68 : 80);
        ASSERT_EQ(ecl_afResizeColorTran(&img, p.img, x, y, w, h, mirror, o), 0);
        for (int r = 0; r < p.img->height; ++r)
            for (int c = 0; c < p.img->width; ++c)
                ASSERT_EQ(p.at(c, r), reference(g, x, y, w, h, p.img->width, p.img->height, o, mirror, c, r))
                    << "seed " << seed << " round " << round << " at " << c << "," << r;
    }
}

TEST(EyePatch, StretchEdgeCases) {
    Gray g = noise(100, 100, 3);
    AFD_OFFSCREEN img = gray_image(g);
    Patch p(80, 80);
    // 80 × 80 into 80 × 80, upright: the window itself.
    ASSERT_EQ(ecl_afResizeColorTran(&img, p.img, 5, 7, 80, 80, 0, 1), 0);
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(p.at(c, r), g.at(5 + c, 7 + r));
    // 79 × 79 into 80: the last column and row take the pixel itself, without interpolation.
    ASSERT_EQ(ecl_afResizeColorTran(&img, p.img, 5, 7, 79, 79, 0, 1), 0);
    EXPECT_EQ(p.at(79, 79), g.at(5 + 78, 7 + 78));
    // Orientation 2: row 0 is the window's left column read bottom to top, from row y + h.
    ASSERT_EQ(ecl_afResizeColorTran(&img, p.img, 5, 7, 80, 80, 0, 2), 0);
    for (int c = 0; c < 80; ++c) ASSERT_EQ(p.at(c, 0), g.at(5, 7 + 80 - c));
    // Mirror: every row reversed.
    Patch q(80, 80);
    ASSERT_EQ(ecl_afResizeColorTran(&img, p.img, 5, 7, 60, 50, 0, 1), 0);
    ASSERT_EQ(ecl_afResizeColorTran(&img, q.img, 5, 7, 60, 50, 1, 1), 0);
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(q.at(c, r), p.at(79 - c, r));
    // Unknown format: 3, untouched. Orientation 0 or 5: 0, untouched.
    p.fill(9);
    AFD_OFFSCREEN bad = img;
    bad.u32PixelArrayFormat = 0x603;
    EXPECT_EQ(ecl_afResizeColorTran(&bad, p.img, 0, 0, 50, 50, 0, 1), 3);
    EXPECT_EQ(ecl_afResizeColorTran(&img, p.img, 0, 0, 50, 50, 0, 0), 0);
    EXPECT_EQ(ecl_afResizeColorTran(&img, p.img, 0, 0, 50, 50, 0, 5), 0);
    // A window leaving the photo (or the row below it that code 2 reads): refused, untouched.
    EXPECT_EQ(ecl_afResizeColorTran(&img, p.img, 50, 50, 51, 10, 0, 1), 2);
    EXPECT_EQ(ecl_afResizeColorTran(&img, p.img, 0, 50, 10, 50, 0, 2), 2);
    EXPECT_EQ(ecl_afResizeColorTran(&img, p.img, 0, 0, 0, 10, 0, 1), 2);
    for (int r = 0; r < 80; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(p.at(c, r), 9);
}

TEST(EyePatch, EveryFormatReadsTheSameGray) {
    // Gray values that every format holds exactly (multiples of 8 fit 5-6-5 words too).
    const int W = 90, H = 70;
    const Gray g = noise(W, H, 11, 8);
    Gray gcopy = g;
    struct Fmt {
        MUInt32 code;
        int bpp;
    };
    const Fmt fmts[] = {{ASFL_FMT_I420, 1}, {ASFL_FMT_NV, 1}, {ASFL_FMT_YUYV, 2}, {ASFL_FMT_UYVY, 2},
                        {ASFL_FMT_VYUY, 2}, {ASFL_FMT_BGR24, 3}, {ASFL_FMT_RGB24, 3}, {ASFL_FMT_BGRX32, 4},
                        {ASFL_FMT_RGB565, 2}, {ASFL_FMT_BGR565, 2}};
    AFD_OFFSCREEN base = gray_image(gcopy);
    for (const Fmt& f : fmts) {
        std::vector<MUInt8> px(std::size_t(W) * H * f.bpp, 0x55);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const MUInt8 v = g.at(x, y);
                MUInt8* p = &px[(std::size_t(y) * W + x) * f.bpp];
                if (f.code == ASFL_FMT_YUYV) p[0] = v;
                else if (f.code == ASFL_FMT_UYVY || f.code == ASFL_FMT_VYUY) p[1] = v;
                else if (f.bpp == 3 || f.bpp == 4) p[0] = p[1] = p[2] = v;
                else if (f.code == ASFL_FMT_RGB565 || f.code == ASFL_FMT_BGR565) {
                    const MUInt16 w = MUInt16((v >> 3) | ((v >> 2) << 5) | ((v >> 3) << 11));
                    std::memcpy(p, &w, 2);
                } else p[0] = v;
            }
        }
        AFD_OFFSCREEN img{};
        img.u32PixelArrayFormat = f.code;
        img.i32Width = W;
        img.i32Height = H;
        img.ppu8Plane[0] = px.data();
        img.pi32Pitch[0] = W * f.bpp;
        for (int o = 1; o <= 4; ++o) {
            for (int m = 0; m < 2; ++m) {
                Patch want(80, 80), got(80, 80);
                ASSERT_EQ(ecl_afResizeColorTran(&base, want.img, 3, 4, 70, 60, m, o), 0);
                ASSERT_EQ(ecl_afResizeColorTran(&img, got.img, 3, 4, 70, 60, m, o), 0);
                // The 32-bit family reads the window's last column and row from the pair before
                // them instead of collapsing: it may differ on the patch's outer two lines only.
                int differ = 0;
                for (int r = 0; r < 80; ++r) {
                    for (int c = 0; c < 80; ++c) {
                        const bool border = f.bpp == 4 && (r < 2 || r > 77 || c < 2 || c > 77);
                        differ += !border && got.at(c, r) != want.at(c, r);
                    }
                }
                EXPECT_EQ(differ, 0) << std::hex << f.code << " orientation " << o << " mirror " << m;
            }
        }
    }
}

TEST(EyePatch, Bgr32FamilyNeverReadsPastItsWindow) {
    // A window at the right and bottom edge of an exactly sized buffer; anything past it would
    // be caught by the sanitizer, and a brighter column beside the window must not show.
    const int W = 40, H = 30;
    std::vector<MUInt8> px(std::size_t(W) * H * 4, 0);
    for (int y = 0; y < H; ++y) std::memset(&px[(std::size_t(y) * W + 30) * 4], 255, 4);  // column 30
    for (int o : {1, 2, 3, 4}) {
        Patch p(80, 80);
        const MPOINT origin{0, 0};
        switch (o) {
        case 1: EMGLBGR32BiStretch_Gray_0(p.img->data, p.img->pitch, 80, 80, px.data(), W * 4, 30, H, &origin); break;
        case 2: EMGLBGR32BiStretch_Gray_90(p.img->data, p.img->pitch, 80, 80, px.data(), W * 4, 30, H, nullptr); break;
        case 3: EMGLBGR32BiStretch_Gray_270(p.img->data, p.img->pitch, 80, 80, px.data(), W * 4, 30, H, nullptr); break;
        default: EMGLBGR32BiStretch_Gray_MX_180(p.img->data, p.img->pitch, 80, 80, px.data(), W * 4, 30, H, nullptr); break;
        }
        for (int r = 0; r < 80; ++r)
            for (int c = 0; c < 80; ++c) ASSERT_EQ(p.at(c, r), 0) << "orientation " << o;
    }
    // The last column of a window at the buffer's edge is read exactly.
    std::vector<MUInt8> edge(std::size_t(10) * 10 * 4, 0);
    for (int y = 0; y < 10; ++y) std::memset(&edge[(std::size_t(y) * 10 + 9) * 4], 200, 3);
    Patch p(20, 20);
    EMGLBGR32BiStretch_Gray_0(p.img->data, p.img->pitch, 20, 20, edge.data(), 40, 10, 10, nullptr);
    EXPECT_EQ(p.at(19, 0), 200);
}

TEST(EyePatch, RotatedPatchSpansAndMap) {
    Gray g = make_gray(160, 140, 100);
    AFD_OFFSCREEN img = gray_image(g);
    Patch p(kRotatedSide, kRotatedSide);
    MInt32 start[kRotatedSide], end[kRotatedSide];
    RotatedMap map;
    // A face well inside: every pixel sampled, and the patch centre maps to the face centre.
    const MRECT inside{50, 40, 110, 100};
    ASSERT_EQ(ecl_RotatedFacePatch(&img, inside, float(30 * M_PI / 180), p.img, start, end, &map), 0);
    for (int v = 0; v < kRotatedSide; ++v)
        for (int u = 0; u < kRotatedSide; ++u) ASSERT_EQ(p.at(u, v), 100);
    EXPECT_NEAR(map.scale, 60.0 / 106, 0.02);
    EXPECT_NEAR(map.photo_x(53, 53), 80, 1.5);
    EXPECT_NEAR(map.photo_y(53, 53), 70, 1.5);
    // A face over the corner: outside stays 255 and each row's samples are one unbroken span.
    for (const float deg : {30.f, 120.f, 210.f, 330.f}) {
        const MRECT corner{0, 0, 70, 70};
        ASSERT_EQ(ecl_RotatedFacePatch(&img, corner, float(deg * M_PI / 180), p.img, start, end, &map), 0);
        int sampled = 0;
        for (int v = 0; v < kRotatedSide; ++v) {
            int runs = 0;
            for (int u = 0; u < kRotatedSide; ++u) {
                const bool s = p.at(u, v) != 255;
                sampled += s;
                runs += s && (u == 0 || p.at(u - 1, v) == 255);
                if (s) {
                    ASSERT_EQ(p.at(u, v), 100);
                }
            }
            ASSERT_LE(runs, 1) << deg << " row " << v;
        }
        EXPECT_GT(sampled, 0);
        EXPECT_LT(sampled, kRotatedSide * kRotatedSide) << deg;
    }
    // Formats the rotated patch cannot read.
    AFD_OFFSCREEN bad = img;
    for (MUInt32 f : {ASFL_FMT_BGRX32, ASFL_FMT_RGB565, ASFL_FMT_BGR565, ASFL_FMT_UYVY, ASFL_FMT_VYUY}) {
        bad.u32PixelArrayFormat = f;
        EXPECT_EQ(ecl_RotatedFacePatch(&bad, inside, 0.5f, p.img, start, end, &map), 3) << f;
    }
}

TEST(EyePatch, SpanSearches) {
    // Steps of one pixel along x from x = −3 (Q15) on a 10 × 10 photo: the first valid step is 3.
    EXPECT_EQ(ecl_FindStartX(-3 * 32768, 5 * 32768, 32768, 0, 20, 10, 10), 3);
    EXPECT_EQ(ecl_FindStartX(-30 * 32768, 5 * 32768, 32768, 0, 20, 10, 10), 21);
    // From the row's last pixel (x = 12) backwards: index 8 is x = 8, the last valid column.
    EXPECT_EQ(ecl_FindEndX(13 * 32768, 5 * 32768, 32768, 0, 0, 14, 10, 10), 8);
    EXPECT_EQ(ecl_FindEndX(40 * 32768, 5 * 32768, 32768, 0, 5, 14, 10, 10), 4);
}
