// Helpers shared by the HTTP client's tests: the main thread's run loop, waiting on it, and a
// delegate that counts its reports.
#pragma once

#include "http/http_request.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumelle::test {

// Adopts the test thread's loop as main: reports are posted to it and delivered while a test
// runs it (pumpUntil) or at once when the request runs on this thread.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainThreadDispatcher({});
        RunLoop::adoptCurrentAsMain();
    }
    void TearDown() override {
        pumpFor(0.05);  // deliver what is still on its way before the loop is let go
        RunLoop::releaseMain();
    }
    // Runs the main loop until `done` answers true or `seconds` pass; answers `done()`.
    static bool pumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            RunLoop::current()->runOnce(RunLoop::kDefaultMode, 0.02);
        }
        return true;
    }
    static void pumpFor(double seconds) {
        pumpUntil([] { return false; }, seconds);
    }
};

// Counts every report, in order.
struct RecordingDelegate : HttpRequestDelegate {
    std::vector<std::string> events;
    RecordingDelegate() {
        requestStarted = [this](HttpRequest&) { events.push_back("started"); };
        didReceiveResponseHeaders = [this](HttpRequest&, const HttpHeaders&) { events.push_back("headers"); };
        requestRedirected = [this](HttpRequest&) { events.push_back("redirected"); };
        requestFinished = [this](HttpRequest&) { events.push_back("finished"); };
        requestFailed = [this](HttpRequest&) { events.push_back("failed"); };
    }
    int count(const std::string& name) const { return int(std::count(events.begin(), events.end(), name)); }
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace lumelle::test
