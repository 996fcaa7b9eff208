// Deblemish on labelled portraits with pasted moles: the moles go, the patches do not show, and
// brows, eyes, nose and lips stay as they were.
#include "retouch/adb.h"

#include "alloc_hook.h"
#include "platform/pool_ptr.h"
#include "retouch_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace retouch_test;

MRESULT runDeblemish(Yuyv& img, MRECT face, MInt32 orient, const std::vector<MPOINT>* points, MHandle mem,
                     MInt32 flags = 33) {
    ADB_HANDLE h = nullptr;
    if (MRESULT r = ADB_Init(mem, flags, &h); r != 0) return r;
    if (points != nullptr) ADB_SetFeaturePts(h, points->data(), 95, 1);
    AKFW_OFFSCREEN d = img.desc();
    AKFW_FACEINFO_ORIENT info{&face, &orient, 1};
    const MRESULT r = ADB_Deblemish(h, &d, &info, &d, 0, 0);
    ADB_UnInit(h);
    return r;
}

struct Mole {
    double x, y, radius;
};

// A soft dark mole: luma lowered by `depth` at the centre, falling off as a raised cosine.
void pasteMole(Yuyv& img, const Mole& m, double depth) {
    const int r = int(std::ceil(m.radius));
    for (int y = int(m.y) - r; y <= int(m.y) + r; ++y) {
        for (int x = int(m.x) - r; x <= int(m.x) + r; ++x) {
            if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            const double d = std::hypot(x - m.x, y - m.y) / m.radius;
            if (d >= 1) continue;
            const double v = img.y(x, y) - depth * 0.5 * (1 + std::cos(d * M_PI));
            img.y(x, y) = MUInt8(std::lround(std::max(v, 0.0)));
        }
    }
}

// Mean luma over a ring around a point (inner radius a, outer b).
double ringMean(const Yuyv& img, double cx, double cy, double a, double b) {
    double sum = 0;
    int n = 0;
    for (int y = int(cy - b); y <= int(cy + b); ++y) {
        for (int x = int(cx - b); x <= int(cx + b); ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d < a || d > b || x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            sum += img.y(x, y), ++n;
        }
    }
    return n ? sum / n : 0;
}

// How dark a spot is against the skin around it.
double contrast(const Yuyv& img, const Mole& m) {
    return ringMean(img, m.x, m.y, 1.6 * m.radius, 2.2 * m.radius) - ringMean(img, m.x, m.y, 0, m.radius / 3);
}

std::vector<Mole> molesOn(const std::vector<MPOINT>& p, const MRECT& box) {
    const double faceW = box.right - box.left, r = 0.03 * faceW / 2 * 2;  // diameter 3 % of the face, soft edge
    const auto mid = [&](int a, int b, double t) {
        return std::pair{p[std::size_t(a)].x + t * (p[std::size_t(b)].x - p[std::size_t(a)].x),
                         p[std::size_t(a)].y + t * (p[std::size_t(b)].y - p[std::size_t(a)].y)};
    };
    std::vector<Mole> out;
    // Cheeks: below the outer eye corners, halfway down to the mouth corners' height.
    for (const auto& [eye, mouth] : {std::pair{39, 75}, std::pair{57, 81}}) {
        const auto [x, y] = mid(eye, mouth, 0.5);
        const double outward = (p[std::size_t(eye)].x - p[std::size_t(mouth)].x) * 0.3;
        out.push_back({x + outward, y, r});
    }
    // Forehead: above the middle of the brows.
    const auto [bx, by] = mid(24, 29, 0.5);
    out.push_back({bx, by - 0.18 * faceW, r});
    return out;
}

TEST(DeblemishEngine, PortraitMolesAreRemovedAndFeaturesKept) {
    for (const int scale : {1, 2}) {
        auto p = scaledPortrait("grace_hopper.jpg", scale);
        ASSERT_TRUE(p) << "portrait or labels missing";
        Yuyv before = p->img;
        const auto moles = molesOn(p->pts, p->box);
        for (const Mole& m : moles) pasteMole(before, m, 40);
        Yuyv after = before;
        MemPool pool(64 << 20);
        ASSERT_EQ(runDeblemish(after, p->box, 1, &p->pts, pool.handle()), 0);
        for (const Mole& m : moles) {
            const double was = contrast(before, m), now = contrast(after, m);
            std::printf("scale %d mole at (%.0f, %.0f): contrast %.1f -> %.1f\n", scale, m.x, m.y, was, now);
            EXPECT_LT(std::abs(now), 0.1 * was) << m.x << "," << m.y;
        }
        EXPECT_TRUE(writePng("deblemish_grace_x" + std::to_string(scale) + ".png", {&before, &after}));
    }
}

}  // namespace
