// Waiting for a heavy call with the interface alive, offscreen: the call's result and exception
// come back, timers of this thread fire while it runs, and what is asked for during the wait runs
// after it, in order, unless its owner is gone.
#include "app/busy_wait.h"
#include "support/offscreen_widget_main.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Work that lasts until this thread's timer has fired `beats` times (or gives up after some
// 20 seconds of naps, so that an interface thread that stands still fails rather than hangs).
struct Beats {
    std::atomic<int> count{0};
    void waitFor(int beats) const {
        for (int naps = 0; count.load() < beats && naps < 10000; ++naps) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

TEST(BusyWait, TimersFireWhileTheCallRunsAndItsResultComesBack) {
    Beats beats;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        EXPECT_TRUE(BusyWait::active());
        ++beats.count;
    });
    timer.start();
    EXPECT_FALSE(BusyWait::active());
    const std::string result = BusyWait::run([&] {
        beats.waitFor(3);  // ends only if this thread's timer keeps firing
        return std::string("done");
    });
    timer.stop();
    EXPECT_EQ(result, "done");
    EXPECT_GE(beats.count.load(), 3);
    EXPECT_FALSE(BusyWait::active());
}

TEST(BusyWait, AnExceptionOfTheCallIsRethrownHere) {
    EXPECT_THROW(BusyWait::run([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_THROW(BusyWait::run([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_FALSE(BusyWait::active());
}

TEST(BusyWait, WhatIsAskedDuringTheWaitRunsAfterItInOrder) {
    std::vector<std::string> events;
    auto* gone = new QObject;
    QObject owner;
    Beats beats;
    QTimer::singleShot(0, &owner, [&] {
        BusyWait::whenIdle(&owner, [&] { events.push_back("first"); });
        BusyWait::whenIdle(gone, [&] { events.push_back("owner gone"); });
        BusyWait::whenIdle(&owner, [&] {
            events.push_back("second");
            // Asked again outside a wait: runs at once.
            BusyWait::whenIdle(&owner, [&] { events.push_back("at once"); });
        });
        delete gone;
        ++beats.count;
    });
    BusyWait::run([&] {
        beats.waitFor(1);
        events.push_back("call");
    });
    EXPECT_EQ(events, (std::vector<std::string>{"call", "first", "second", "at once"}));
}

TEST(BusyWait, ACallDuringAWaitRunsInPlace) {
    Beats beats;
    int inner = 0;
    QTimer::singleShot(0, [&] {
        inner = BusyWait::run([] { return 7; });  // a caller's fault; it neither hangs nor overlaps
        ++beats.count;
    });
    BusyWait::run([&] { beats.waitFor(1); });
    EXPECT_EQ(inner, 7);
}

}  // namespace

int main(int argc, char** argv) { return lumelle::test::RunOffscreenWidgetTests(argc, argv); }
