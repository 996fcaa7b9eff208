// Helpers shared by the HTTP client's tests: the main thread's run loop, waiting on it, a
// delegate that counts its reports, and a temporary folder of the test's own.
#pragma once

#include "http/http_request.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

// A fresh folder that stands in for the system's temporary folder (TMPDIR) while this lives:
// whatever the client leaves there can be seen. Removed afterwards, TMPDIR put back.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~ScopedTemporaryFolder() {
        if (previous_) setenv("TMPDIR", previous_->c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool empty() const { return std::filesystem::is_empty(path_); }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace lumelle::test
