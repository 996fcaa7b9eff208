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

}  // namespace
