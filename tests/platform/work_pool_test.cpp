// The helper-thread pool: every part runs exactly once whatever the thread count, one thread runs
// the parts in order on the caller, a part's exception reaches the caller, and a second caller
// while the pool is busy still gets all its parts run.
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class WorkPoolTest : public ::testing::Test {
protected:
    void TearDown() override { work_pool::SetThreads(0); }
};

TEST_F(WorkPoolTest, EveryPartRunsOnceForEachThreadCount) {
    for (const int threads : {1, 2, 3, work_pool::kMaxThreads}) {
        SCOPED_TRACE(threads);
        work_pool::SetThreads(threads);
        for (const int count : {0, 1, 5, 64, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            work_pool::ForEach(count, [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
            for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "part " << i;
        }
    }
}

TEST_F(WorkPoolTest, ThreadCountIsClampedAndZeroFollowsTheCpus) {
    work_pool::SetThreads(100);
    EXPECT_EQ(work_pool::Threads(), work_pool::kMaxThreads);
    work_pool::SetThreads(1);
    EXPECT_EQ(work_pool::Threads(), 1);
    work_pool::SetThreads(0);
    EXPECT_GE(work_pool::Threads(), 1);
    EXPECT_LE(work_pool::Threads(), work_pool::kMaxThreads);
}

TEST_F(WorkPoolTest, OneThreadRunsThePartsInOrderOnTheCaller) {
    work_pool::SetThreads(1);
    std::vector<int> order;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    work_pool::ForEach(10, [&](int i) {
        order.push_back(i);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(elsewhere);
}

TEST_F(WorkPoolTest, HelpersTakePartsWhenAllowed) {
    work_pool::SetThreads(4);
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<int> waiting{0};
    // Each part waits (bounded) until a second part is running, so one thread alone cannot
    // finish the first part before the helpers have started.
    work_pool::ForEach(8, [&](int) {
        {
            std::lock_guard guard(lock);
            seen.insert(std::this_thread::get_id());
        }
        waiting.fetch_add(1);
        for (int spin = 0; spin < 2000 && waiting.load() < 2; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_GE(seen.size(), 2u);
}

TEST_F(WorkPoolTest, APartsExceptionReachesTheCallerAfterEveryPartRan) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        work_pool::SetThreads(threads);
        std::atomic<int> runs{0};
        EXPECT_THROW(work_pool::ForEach(20,
                                        [&](int i) {
                                            runs.fetch_add(1);
                                            if (i == 3) throw std::runtime_error("part 3");
                                        }),
                     std::runtime_error);
        EXPECT_EQ(runs.load(), 20);
        // The pool still serves the next caller.
        std::atomic<int> after{0};
        work_pool::ForEach(5, [&](int) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 5);
    }
}

TEST_F(WorkPoolTest, CallersOnTwoThreadsBothGetEveryPartRun) {
    work_pool::SetThreads(4);
    constexpr int kRounds = 50, kParts = 40;
    auto caller = [] {
        long total = 0;
        for (int r = 0; r < kRounds; ++r) {
            std::atomic<long> sum{0};
            work_pool::ForEach(kParts, [&](int i) { sum.fetch_add(i); });
            total += sum.load();
        }
        return total;
    };
    long a = 0, b = 0;
    std::thread other([&] { b = caller(); });
    a = caller();
    other.join();
    const long expected = long(kRounds) * (kParts * (kParts - 1) / 2);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
}

}  // namespace
