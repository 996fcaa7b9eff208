/*
 * Tests RunSync and SerialQueue. RunSync runs a callable on a worker thread named after its first
 * argument, with a stack of at least kWorkerStackBytes. It hands back the callable's result or
 * exception, and callers passing one name run one at a time. SerialQueue runs posted jobs in
 * order, keeps going after a job throws, and finishes them all before it is destroyed.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Reads the calling thread's stack size through the glibc pthread extension, and returns 0 if the
// attributes cannot be read.
std::size_t currentStackBytes() {
    pthread_attr_t attr;
    std::size_t bytes = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &bytes);
        pthread_attr_destroy(&attr);
    }
    return bytes;
}

TEST(SerialQueueTest, RunSyncRunsOnANamedWorkerWithALargeStackAndReturnsItsResult) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    std::size_t stack = 0;
    // Sixteen bytes hold a thread name of up to fifteen characters plus its terminator, and the
    // fifteen-character name checked here fits exactly.
    char name[16] = {};
    const int result = RunSync("setImageWithURL", [&] {
        worker = std::this_thread::get_id();
        stack = currentStackBytes();
        pthread_getname_np(pthread_self(), name, sizeof name);
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_NE(worker, caller);
    EXPECT_GE(stack, kWorkerStackBytes);
    EXPECT_STREQ(name, "setImageWithURL");
}

TEST(SerialQueueTest, AnExceptionReachesTheCallerAndTheNextCallStillRuns) {
    EXPECT_THROW(RunSync("load", []() -> int { throw std::runtime_error("decoder broke"); }), std::runtime_error);
    EXPECT_EQ(RunSync("load", [] { return 3; }), 3);
}

TEST(SerialQueueTest, CallersOfOneNameTakeTurnsAndEachSeesItsOwnWorkFinished) {
    std::atomic<int> inside{0}, most{0};
    std::vector<int> finished(4, 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            RunSync("turns", [&] {
                const int now = ++inside;
                int seen = most.load();
                // Raises most to now unless a higher value is already stored; a failed exchange
                // reloads seen and the loop retries.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --inside;
                finished[i] = 1;
            });
            // The worker was joined before RunSync returned: its write is visible here.
            EXPECT_EQ(finished[i], 1);
        });
    }
    for (auto& t : callers) t.join();
    // A peak of 1 means no two of the four bodies ever overlapped.
    EXPECT_EQ(most.load(), 1);
}

TEST(SerialQueueTest, QueueRunsJobsInOrderAndFinishesThemBeforeItGoes) {
    std::vector<int> order;
    {
        SerialQueue queue("order");
        ASSERT_TRUE(queue.started());
        for (int i = 0; i < 50; ++i) queue.async([&order, i] { order.push_back(i); });
        // The throwing job must not stop the queue: job 50 still runs, after all of jobs 0 to 49.
        queue.async([] { throw std::logic_error("one bad job"); });
        queue.async([&order] { order.push_back(50); });
    }
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
