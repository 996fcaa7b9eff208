// Smart clone: sampling factors, the channel reader and writer of every layout, and seamless
// clones that must give the target back when the template has its gradients.
#include "retouch/smart_clone.h"

#include "alloc_hook.h"
#include "imagekit/image.h"
#include "platform/pool_ptr.h"
#include "retouch/poisson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

TEST(CloneSampling, FactorsByMode) {
    EXPECT_EQ(retouch::CloneSamplingFor(1, 100, 50).fx, 2);
    EXPECT_EQ(retouch::CloneSamplingFor(1, 100, 50).fy, 1);
    EXPECT_EQ(retouch::CloneSamplingFor(1, 100, 50).iterations, 50);
    EXPECT_EQ(retouch::CloneSamplingFor(1, 50, 151).fx, 1);
    EXPECT_EQ(retouch::CloneSamplingFor(1, 50, 151).fy, 3);
    EXPECT_EQ(retouch::CloneSamplingFor(0, 100, 50).fx, 1);
    EXPECT_EQ(retouch::CloneSamplingFor(0, 100, 50).iterations, 150);
    EXPECT_EQ(retouch::CloneSamplingFor(2, 100, 50).fx, -1);
}

// An image of an interface format made in the pool, filled with a random texture.
struct Image {
    MemPool& pool;
    InteriorImage img{};
    AKFW_OFFSCREEN desc{};
    Image(MemPool& p, MUInt32 code, int w, int h, unsigned seed) : pool(p) {
        EXPECT_EQ(ImgCreate(pool.handle(), &img, ASMC_InteriorFormat(code), w, h), 0);
        ImgChunky2Plannar(&img);
        std::mt19937 rng(seed);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    MUInt8 v = MUInt8(rng() % 256);
                    retouch::CloneChannel(img, c, x, y, &v, 1, 1, 1, false);
                }
        desc.i32Width = w, desc.i32Height = h, desc.u32PixelArrayFormat = code;
        for (int k = 0; k < 3; ++k) desc.pi32Pitch[k] = img.pitch[k], desc.ppu8Plane[k] = img.plane[k] ? img.plane[k] : img.data;
        if (!FmtPlanar(img.format)) desc.ppu8Plane[1] = desc.ppu8Plane[2] = nullptr;
    }
    ~Image() { ImgRelease(pool.handle(), &img); }
    std::vector<MUInt8> channel(int c) const {
        std::vector<MUInt8> b(std::size_t(img.width) * std::size_t(img.height));
        retouch::CloneChannel(img, c, 0, 0, b.data(), img.width, img.width, img.height, true);
        return b;
    }
};

TEST(CloneChannel, RoundTripsAndLayouts) {
    MemPool pool(16u << 20);
    for (MUInt32 code : {1u, 2u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u}) {
        Image a(pool, code, 10, 6, code), b(pool, code, 10, 6, code + 100);
        const int channels = code == 1 ? 1 : 3;
        for (int c = 0; c < channels; ++c) {
            const auto ch = a.channel(c);
            // Subsampled chroma comes doubled: every pair (or 2 x 2 group) holds one value.
            ASSERT_EQ(retouch::CloneChannel(b.img, c, 0, 0, const_cast<MUInt8*>(ch.data()), 10, 10, 6, false), 0);
            EXPECT_EQ(b.channel(c), ch) << "code " << code << " channel " << c;
        }
        EXPECT_EQ(retouch::CloneChannel(a.img, 0, 5, 0, nullptr, 10, 10, 6, true), ASMC_ERR_SIZE);
        if (code == 1) {
            EXPECT_EQ(retouch::CloneChannel(a.img, 1, 0, 0, nullptr, 10, 1, 1, true), ASMC_ERR_FORMAT);
        }
    }
    // Byte order of the packed pair layouts: YUYV Y0 U Y1 V, UYVY U Y0 V Y1, Y1VY0U Y1 V Y0 U.
    const MUInt8 bytes[4] = {10, 20, 30, 40};
    const struct {
        MUInt32 code;
        MUInt8 y0, y1, u, v;
    } cases[] = {{6, 10, 30, 20, 40}, {7, 20, 40, 10, 30}, {13, 30, 10, 40, 20}};
    for (const auto& c : cases) {
        InteriorImage im{};
        im.width = 2, im.height = 1, im.format = ASMC_InteriorFormat(c.code), im.pitch[0] = 4;
        im.data = const_cast<MUInt8*>(bytes);
        MUInt8 y[2], u[2], v[2];
        retouch::CloneChannel(im, 0, 0, 0, y, 2, 2, 1, true);
        retouch::CloneChannel(im, 1, 0, 0, u, 2, 2, 1, true);
        retouch::CloneChannel(im, 2, 0, 0, v, 2, 2, 1, true);
        EXPECT_EQ(y[0], c.y0) << c.code;
        EXPECT_EQ(y[1], c.y1) << c.code;
        EXPECT_EQ(u[0], c.u) << c.code;
        EXPECT_EQ(u[1], c.u) << c.code;
        EXPECT_EQ(v[1], c.v) << c.code;
    }
}

// A YUYV target with smooth texture, a template of the same texture shifted by `lift` in luma,
// and a mask of ellipses (value `inside`) for a clone at (ox, oy).
struct CloneScene {
    int W, H, tw, th, ox, oy;
    std::vector<MUInt8> target, tpl, mask;
    CloneScene(int W_, int H_, int tw_, int th_, int ox_, int oy_, int lift, double texture = 0)
        : W(W_), H(H_), tw(tw_), th(th_), ox(ox_), oy(oy_), target(std::size_t(2 * W * H)), tpl(std::size_t(2 * tw * th)),
          mask(std::size_t(tw * th), 0) {
        const auto luma = [&](int x, int y) {
            return 110 + 30 * std::sin(x * 0.013) * std::cos(y * 0.011) + texture * std::sin(x * 0.9 + y);
        };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                MUInt8* p = &target[std::size_t(y * 2 * W + 2 * x)];
                p[0] = MUInt8(std::lround(luma(x, y)));
                p[1] = MUInt8(x % 2 == 0 ? 120 + (y / 8) % 10 : 140 + (x / 8) % 10);
            }
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                MUInt8* p = &tpl[std::size_t(y * 2 * tw + 2 * x)];
                const MUInt8* t = &target[std::size_t((y + oy) * 2 * W + 2 * (x + ox))];
                p[0] = MUInt8(std::clamp(t[0] + lift, 0, 255));
                p[1] = MUInt8(std::clamp(t[1] + lift / 2, 0, 255));
            }
    }
    void ellipse(double cx, double cy, double rx, double ry, MUInt8 v) {
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                if ((x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) <= 1) mask[std::size_t(y * tw + x)] = v;
    }
    static AKFW_OFFSCREEN Desc(std::vector<MUInt8>& px, int w, int h, MUInt32 code, int bpp) {
        AKFW_OFFSCREEN d{};
        d.i32Width = w, d.i32Height = h, d.u32PixelArrayFormat = code, d.pi32Pitch[0] = bpp * w, d.ppu8Plane[0] = px.data();
        return d;
    }
    MRESULT clone(MHandle mem, MInt32 mode, std::vector<MUInt8>& result) {
        result = target;
        ASMC_HANDLE h = nullptr;
        if (ASMC_Create(mem, mode, &h) != 0) return -201;
        AKFW_OFFSCREEN t = Desc(tpl, tw, th, 6, 2), m = Desc(mask, tw, th, 1, 1), r = Desc(result, W, H, 6, 2);
        ASMC_SetImgTemplate(h, &t);
        ASMC_SetMskTemplate(h, &m);
        const MRESULT res = ASMC_Clone(h, &r, ox, oy, &r, 0, 0);
        ASMC_Release(h);
        return res;
    }
    int worstLuma(const std::vector<MUInt8>& a) const {
        int worst = 0;
        for (std::size_t i = 0; i < a.size(); i += 2) worst = std::max(worst, std::abs(int(a[i]) - int(target[i])));
        return worst;
    }
};

TEST(SmartClone, TemplateWithTheTargetsGradientsGivesTheTargetBack) {
    MemPool pool(32u << 20);
    for (MInt32 mode : {0, 1})
        for (int lift : {0, 20}) {
            CloneScene s(320, 240, 200, 160, 40, 30, lift);
            s.ellipse(60, 60, 40, 30, 128);   // two separate spots, each its own region
            s.ellipse(150, 110, 36, 40, 128);
            std::vector<MUInt8> out;
            ASSERT_EQ(s.clone(pool.handle(), mode, out), 0) << "mode " << mode << " lift " << lift;
            // Mode 1 solves on a grid of cells and interpolates: one level more.
            EXPECT_LE(s.worstLuma(out), mode == 0 ? 1 : 2) << "mode " << mode << " lift " << lift;
        }
    // The guidance's step across the region's border counts as zero: fine texture there shifts
    // the result (printed for the record).
    CloneScene s(320, 240, 200, 160, 40, 30, 20, 10.0);
    s.ellipse(60, 60, 40, 30, 128);
    std::vector<MUInt8> out;
    ASSERT_EQ(s.clone(pool.handle(), 0, out), 0);
    std::printf("textured border (amplitude 10): worst luma error %d\n", s.worstLuma(out));
}

TEST(SmartClone, MaskValuesOutsideTheSolversRange) {
    MemPool pool(32u << 20);
    CloneScene s(120, 80, 100, 60, 10, 10, 20);
    // One region in three parts: 64 (neither copied nor solved: target), 128 (solved between the
    // target on its left and the template on its right), 255 (copied but known to the solver:
    // template).
    for (int y = 20; y < 40; ++y)
        for (int x = 10; x < 70; ++x) s.mask[std::size_t(y * s.tw + x)] = x < 30 ? 64 : x < 50 ? 128 : 255;
    std::vector<MUInt8> out;
    ASSERT_EQ(s.clone(pool.handle(), 0, out), 0);
    const auto lumaAt = [&](const std::vector<MUInt8>& v, int x, int y) { return int(v[std::size_t(y * 2 * s.W + 2 * x)]); };
    EXPECT_EQ(lumaAt(out, 30, 40), lumaAt(s.target, 30, 40));
    EXPECT_GE(lumaAt(out, 50, 40), lumaAt(s.target, 50, 40) - 1);
    EXPECT_LE(lumaAt(out, 50, 40), lumaAt(s.target, 50, 40) + 21) << "between the target and the template beside it";
    EXPECT_EQ(lumaAt(out, 70, 40), std::min(255, lumaAt(s.target, 70, 40) + 20));
    // A region with no sample inside the solver's range cannot be solved.
    CloneScene t(120, 80, 100, 60, 10, 10, 20);
    t.ellipse(50, 30, 12, 12, 255);
    EXPECT_EQ(t.clone(pool.handle(), 0, out), retouch::kPoissonNoSection);
}

TEST(SmartClone, RefusesMismatchesAndFailsCleanly) {
    MemPool pool(32u << 20);
    CloneScene s(120, 80, 60, 40, 10, 10, 20);
    s.ellipse(30, 20, 14, 10, 128);
    std::vector<MUInt8> result = s.target, small(std::size_t(2 * 60 * 40));
    ASMC_HANDLE h = nullptr;
    ASSERT_EQ(ASMC_Create(pool.handle(), 0, &h), 0);
    AKFW_OFFSCREEN t = CloneScene::Desc(s.tpl, 60, 40, 6, 2), m = CloneScene::Desc(s.mask, 60, 40, 1, 1);
    AKFW_OFFSCREEN r = CloneScene::Desc(result, 120, 80, 6, 2), other = CloneScene::Desc(small, 60, 40, 6, 2);
    AKFW_OFFSCREEN uyvy = CloneScene::Desc(result, 120, 80, 7, 2);
    EXPECT_EQ(ASMC_SetImgTemplate(nullptr, &t), ASMC_ERR_NULL);
    ASSERT_EQ(ASMC_SetImgTemplate(h, &t), 0);
    ASSERT_EQ(ASMC_SetMskTemplate(h, &m), 0);
    EXPECT_EQ(ASMC_Clone(h, nullptr, 0, 0, &r, 0, 0), ASMC_ERR_NULL);
    EXPECT_EQ(ASMC_Clone(h, &r, 0, 0, &other, 0, 0), ASMC_ERR_SIZE);
    EXPECT_EQ(ASMC_Clone(h, &uyvy, 0, 0, &uyvy, 0, 0), ASMC_ERR_FORMAT);
    EXPECT_EQ(result, s.target);
    ASMC_Release(h);

    std::vector<MUInt8> out;
    EXPECT_GT(alloc_hook::ExpectEachFailureReleases([] {}, [&] { return s.clone(pool.handle(), 1, out); }, [] {}), 5);
}

}  // namespace
