/*
 * Exercises the per-thread run loop, the main-thread dispatch built on it, and the operation
 * queue. Each thread gets its own loop from RunLoop::current. Posted work, timers and fd sources
 * carry a mode, and run only when runOnce is given that mode or when they were added to the common
 * modes. A main-thread call runs at once on the adopted main thread and is posted to its loop from
 * other threads, unless a dispatcher installed by SetMainThreadDispatcher takes it. The queue
 * tests use blocks that record their start order and concurrency.
 */
#include "platform/main_thread.h"
#include "platform/operation_queue.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(RunLoop, EachThreadHasItsOwnLoop) {
    auto here = RunLoop::current();
    EXPECT_EQ(here, RunLoop::current());
    std::shared_ptr<RunLoop> there;
    // current() runs on the new thread here, so it yields that thread's loop, and the shared_ptr
    // keeps that loop alive after the join.
    std::thread([&] { there = RunLoop::current(); }).join();
    EXPECT_NE(here, there);
    EXPECT_TRUE(here->isCurrent());
    EXPECT_FALSE(there->isCurrent());
}

TEST(RunLoop, ServesOnlyTheModeItRunsIn) {
    auto loop = RunLoop::current();
    std::vector<std::string> ran;
    loop->post([&] { ran.push_back("private"); }, "Private");
    loop->post([&] { ran.push_back("default"); }, RunLoop::kDefaultMode);
    loop->post([&] { ran.push_back("common"); }, RunLoop::kCommonModes);
    // A run in Private serves the Private post and the common-modes post, in posting order. The
    // default-mode post stays queued for the next runOnce.
    loop->runOnce("Private", 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"private", "common"}));
    loop->runOnce(RunLoop::kDefaultMode, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"private", "common", "default"}));

    int fired = 0;
    // A repeating timer with a zero interval in Private. The default-mode run below must not fire
    // it, even with 0.02 s to wait.
    const auto timer = loop->addTimer(0.0, true, "Private", [&] { ++fired; });
    loop->runOnce(RunLoop::kDefaultMode, 0.02);
    EXPECT_EQ(fired, 0);
    loop->runOnce("Private", 0.02);
    EXPECT_EQ(fired, 1);
    // Once removed, the timer no longer fires, even in its own mode.
    loop->remove(timer);
    loop->runOnce("Private", 0.01);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, TimersFireInOrderAndRepeat) {
    auto loop = RunLoop::current();
    std::vector<int> order;
    // The later timer is added first; the gap between the two is wide enough that a stall between
    // the two calls on a loaded machine cannot swap their fire dates.
    loop->addTimer(0.4, false, RunLoop::kDefaultMode, [&] { order.push_back(400); });
    loop->addTimer(0.01, false, RunLoop::kDefaultMode, [&] { order.push_back(10); });
    int ticks = 0;
    const auto repeating = loop->addTimer(0.005, true, RunLoop::kDefaultMode, [&] { ++ticks; });
    const auto start = Clock::now();
    // Until both one-shot timers and three repeats have fired (a busy machine may merge repeats).
    while ((order.size() < 2 || ticks < 3) && Clock::now() - start < std::chrono::seconds(10))
        loop->runOnce(RunLoop::kDefaultMode, 0.1);
    loop->remove(repeating);
    EXPECT_EQ(order, (std::vector<int>{10, 400}));
    EXPECT_GE(ticks, 3);
}

TEST(RunLoop, PostFromAnotherThreadWakesASleepingLoop) {
    auto loop = RunLoop::current();
    std::atomic<bool> ran{false};
    // The poster waits 50 ms, so the loop is already asleep in runOnce when the post arrives. This
    // checks that post wakes the loop, not that the loop finds the work on entry.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop->post([&] { ran = true; }, RunLoop::kDefaultMode);
    });
    const auto start = Clock::now();
    loop->runOnce(RunLoop::kDefaultMode, 5.0);  // would sleep 5 s without the wake-up
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);  // far below the 5 s
}

TEST(RunLoop, FdSourcesHearReadiness) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto loop = RunLoop::current();
    std::string got;
    // The callback drains whatever is pending on the socket. It should run only once poll reports
    // POLLIN for fds[0].
    const auto id = loop->addFd(fds[0], POLLIN, RunLoop::kDefaultMode, [&](short) {
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n > 0) got.append(c, std::size_t(n));
    });
    // Nothing has been written yet, so a short run must not call the source.
    loop->runOnce(RunLoop::kDefaultMode, 0.01);
    EXPECT_EQ(got, "");
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    loop->runOnce(RunLoop::kDefaultMode, 1.0);
    EXPECT_EQ(got, "ab");
    loop->remove(id);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(MainThread, CallsRunAtOnceOnTheMainThreadAndArePostedFromOthers) {
    // Clearing any dispatcher first lets the adopted loop alone decide which thread is main.
    SetMainThreadDispatcher({});
    RunLoop::adoptCurrentAsMain();
    EXPECT_TRUE(IsMainThread());
    int here = 0;
    PerformOnMainThread([&] { ++here; });
    EXPECT_EQ(here, 1);  // at once

    std::atomic<bool> onMain{false};
    bool workerSawMain = true;
    std::thread([&] {
        workerSawMain = IsMainThread();
        // From the worker the call cannot run at once. It is posted to the main loop, and onMain
        // stays false until that loop runs.
        PerformOnMainThread([&] { onMain = IsMainThread(); });
    }).join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_FALSE(onMain);  // not yet: posted
    RunLoop::current()->runOnce(RunLoop::kDefaultMode, 0.1);
    EXPECT_TRUE(onMain);

    // An installed dispatcher wins over the adopted loop.
    std::vector<std::function<void()>> queued;
    // The first function reports every caller as not main, so even this call from the main thread
    // goes to the second function, which queues it without running it.
    SetMainThreadDispatcher({[] { return false; }, [&](std::function<void()> f) { queued.push_back(std::move(f)); }});
    PerformOnMainThread([&] { ++here; });
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(here, 1);
    // Both resets leave later tests with no dispatcher and no adopted main loop.
    SetMainThreadDispatcher({});
    RunLoop::releaseMain();
}

// ---- Operation queue

struct Probe {
    // order records the start order of the blocks. running counts the blocks currently inside, and
    // most is the highest count seen.
    std::mutex lock;
    std::vector<std::string> order;
    std::atomic<int> running{0}, most{0};
    void enter(const std::string& name) {
        {
            std::lock_guard l(lock);
            order.push_back(name);
        }
        const int now = ++running;
        // Raises most to now unless another thread has already stored a higher value.
        // compare_exchange_weak reloads m on failure, so the loop retries until most is at least
        // now.
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
    }
};

// Each block records its name, stays counted as running while it sleeps ms milliseconds, then
// leaves.
std::shared_ptr<Operation> work(Probe& p, std::string name, int ms = 20) {
    return std::make_shared<BlockOperation>([&p, name, ms] {
        p.enter(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        --p.running;
    });
}

// Operations that hold until the test lets them go: the queue must start exactly `most` of them
// at once (never more, and not fewer, since each waits for the others), however slow the
// machine. The wait is bounded generously so that a queue that never reaches `most` fails
// instead of hanging.
TEST(OperationQueue, RunsAtMostItsMaximum) {
    static constexpr auto kGenerous = std::chrono::seconds(60);
    for (const int most : {1, 3}) {
        SCOPED_TRACE(most);
        struct {
            std::mutex lock;
            std::condition_variable changed;
            int running = 0, peak = 0, done = 0;
            bool open = false;
        } gate;
        auto q = OperationQueue::create(most);
        std::vector<std::shared_ptr<Operation>> ops;
        // 2 * most + 1 operations is more than two full rounds (7 for a maximum of 3), so some
        // must wait behind the held ones.
        for (int i = 0; i < 2 * most + 1; ++i) {
            ops.push_back(std::make_shared<BlockOperation>([&gate] {
                std::unique_lock l(gate.lock);
                gate.peak = std::max(gate.peak, ++gate.running);
                gate.changed.notify_all();
                // Each held block releases the lock and waits until the test opens the gate. The
                // notify_all above lets the test see running rise.
                gate.changed.wait_for(l, kGenerous, [&gate] { return gate.open; });
                --gate.running;
                ++gate.done;
            }));
            q->addOperation(ops.back());
        }
        {
            std::unique_lock l(gate.lock);
            ASSERT_TRUE(gate.changed.wait_for(l, kGenerous, [&] { return gate.running == most; }))
                << gate.running << " running";
            // The rest are queued behind the held ones: none of them has started.
            EXPECT_EQ(gate.peak, most);
            EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto& op) { return op->isExecuting(); }), most);
            gate.open = true;
            gate.changed.notify_all();
        }
        // Once the gate is open, the held blocks finish, and the queued ones run and pass the open
        // gate at once.
        q->waitUntilAllOperationsAreFinished();
        std::lock_guard l(gate.lock);
        EXPECT_EQ(gate.peak, most);
        EXPECT_EQ(gate.done, 2 * most + 1);
    }
}

TEST(OperationQueue, SuspensionPrioritiesAndDependencies) {
    Probe p;
    auto q = OperationQueue::create(1);
    // While suspended, the queue takes all four without starting any, so once it resumes priority
    // decides the order rather than the order they were added.
    q->setSuspended(true);
    auto low = work(p, "low"), high = work(p, "high"), normal = work(p, "normal"), last = work(p, "after low");
    low->setQueuePriority(Operation::Low);
    high->setQueuePriority(Operation::VeryHigh);
    last->setQueuePriority(Operation::VeryHigh);
    last->addDependency(low);  // ready only once "low" has finished
    for (auto& op : {low, normal, last, high}) q->addOperation(op);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(p.order.empty());  // suspended
    EXPECT_EQ(q->operationCount(), 4u);
    q->setSuspended(false);
    q->waitUntilAllOperationsAreFinished();
    // With one running at a time, high (VeryHigh) goes first. last is VeryHigh too but waits on
    // low, so normal, then low (Low), run before it.
    EXPECT_EQ(p.order, (std::vector<std::string>{"high", "normal", "low", "after low"}));
}

TEST(OperationQueue, CancelledOperationsFinishWithoutRunning) {
    Probe p;
    auto q = OperationQueue::create(1);
    q->setSuspended(true);
    auto op = work(p, "never");
    q->addOperation(op);
    // Cancelled while suspended: on resume the operation is marked finished and cancelled, and its
    // block never runs.
    q->cancelAllOperations();
    q->setSuspended(false);
    q->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(p.order.empty());
}

}  // namespace
