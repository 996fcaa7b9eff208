// The five engines in the facade's order over one pool: nothing left behind, and every
// allocation failure reported as -201 with the pool empty afterwards.
#include "alloc_hook.h"
#include "retouch_engines.h"

#include <gtest/gtest.h>

using namespace retouch_test;

namespace {

constexpr std::size_t kFacadePool = 60u << 20;

// Largest block the pool can still hand out (a whole empty pool when nothing is held).
std::size_t largestFree(MHandle mem) {
    std::size_t lo = 0, hi = kFacadePool;
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        void* p = MMemAlloc(mem, mid);
        if (p != nullptr) {
            MMemFree(mem, p);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

TEST(SkinPipeline, EnginesShareOnePoolAndLeaveItEmpty) {
    MemPool pool(kFacadePool);
    ASSERT_TRUE(pool);
    const std::size_t empty = largestFree(pool.handle());
    const auto runAll = [&](Yuyv& img, const MRECT& rect, const MPOINT* pts) {
        for (const Engine& e : kEngines) {
            alloc_hook::reset();
            EXPECT_EQ(e.runIn(img, rect, pts, 60, pool.handle()), 0) << e.name;
            EXPECT_EQ(alloc_hook::liveBytes(), 0u) << e.name;
            EXPECT_LE(alloc_hook::peakBytes(), std::size_t(16) << 20) << e.name;
            EXPECT_EQ(largestFree(pool.handle()), empty) << e.name;
        }
    };
    SynthFace f = synthFace(320, 320);
    const Yuyv before = f.img;
    runAll(f.img, f.rect, f.pts.data());
    EXPECT_NE(f.img.px, before.px);
    for (const char* file : {"grace_hopper.jpg", "astronaut.jpg", "mona_lisa.jpg"}) {
        auto photo = loadPortrait(file);
        const auto box = faceBox(file);
        const auto pts = facePoints(file);
        ASSERT_TRUE(photo && box) << file;
        if (pts) runAll(*photo, *box, pts->data());
    }
}

TEST(SkinPipeline, EveryAllocationFailureIsReportedAndCleanedUp) {
    MemPool pool(8u << 20);
    ASSERT_TRUE(pool);
    const std::size_t empty = largestFree(pool.handle());
    const SynthFace f = synthFace(96, 96);
    for (const Engine& e : kEngines) {
        Yuyv img = f.img;
        alloc_hook::reset();
        ASSERT_EQ(e.runIn(img, f.rect, f.pts.data(), 60, pool.handle()), 0) << e.name;
        const long n = alloc_hook::allocations();
        ASSERT_GT(n, 1) << e.name;
        for (long k = 1; k <= n; ++k) {
            Yuyv work = f.img;
            alloc_hook::reset(k);
            EXPECT_EQ(e.runIn(work, f.rect, f.pts.data(), 60, pool.handle()), -201) << e.name << " allocation " << k;
            EXPECT_EQ(largestFree(pool.handle()), empty) << e.name << " allocation " << k;
        }
        alloc_hook::reset();
    }
}

TEST(SkinPipeline, BadFacesAndTinyImagesLeaveTheImageWhole) {
    const SynthFace f = synthFace(128, 128);
    struct Case {
        const char* what;
        MRECT rect;
        bool unchanged;  // no face to work on
    };
    const Case faces[] = {
        {"wholly outside", {-400, -400, -200, -200}, true},
        {"partly outside", {-40, -40, 60, 60}, false},
        {"empty", {60, 60, 60, 60}, true},
        {"inverted", {100, 100, 20, 20}, true},
        {"huge", {-2147483647, -2147483647, 2147483647, 2147483647}, false},
    };
    for (const Engine& e : kEngines) {
        for (const Case& c : faces) {
            Yuyv img = f.img;
            const MRESULT r = e.runIn(img, c.rect, f.pts.data(), 100, nullptr);
            EXPECT_EQ(r, 0) << e.name << ", face " << c.what;
            if (c.unchanged) {
                EXPECT_EQ(img.px, f.img.px) << e.name << ", face " << c.what;
            }
        }
        for (const MInt32 level : {-50, 2147483647}) {
            // Setters store any level: the engines still compute without overflow.
            Yuyv img = f.img;
            EXPECT_EQ(e.runIn(img, f.rect, f.pts.data(), level, nullptr), 0) << e.name << " level " << level;
        }
        for (const int side : {1, 2}) {
            // One and two pixels: the points of the synthetic face lie outside such an image.
            Yuyv tiny{2 * side, side, std::vector<MUInt8>(std::size_t(4 * side * side), 150)};
            const auto before = tiny.px;
            EXPECT_EQ(e.runIn(tiny, {0, 0, side, side}, f.pts.data(), 100, nullptr), 0) << e.name << " " << side;
            EXPECT_EQ(tiny.px, before) << e.name << " " << side;
        }
    }
}

}  // namespace
