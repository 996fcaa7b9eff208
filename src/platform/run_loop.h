// A run loop per thread, made on first use and gone with its thread: file-descriptor sources,
// timers and tasks posted from any thread (an eventfd wakes the loop). Sources and tasks belong
// to a mode; a loop run in a mode serves only that mode's sources, plus those in kCommonModes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Clock = std::chrono::steady_clock;
    using SourceId = std::uint64_t;

    static constexpr const char* kDefaultMode = "kDefaultRunLoopMode";
    static constexpr const char* kCommonModes = "kCommonRunLoopModes";

    // The calling thread's loop, made on first use.
    static std::shared_ptr<RunLoop> current();
    // The loop adopted as the main thread's (null until one is), and adopting the caller's.
    static std::shared_ptr<RunLoop> main();
    static void adoptCurrentAsMain();
    static void releaseMain();  // forget the adopted main loop (tests)

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    bool isCurrent() const { return std::this_thread::get_id() == owner_; }

    // Sources; add and remove only from the loop's own thread. `events` are poll() flags; the
    // handler gets the returned flags.
    SourceId addFd(int fd, short events, std::string mode, std::function<void(short)> handler);
    void setFdEvents(SourceId id, short events);
    SourceId addTimer(double seconds, bool repeats, std::string mode, std::function<void()> handler);
    void remove(SourceId id);

    // From any thread: runs `task` on the loop's thread the next time it runs in `mode`.
    void post(std::function<void()> task, std::string mode = kCommonModes);

    // Runs one pass in `mode`: waits up to `timeout` seconds (negative: no limit) for a source or
    // task, serves what is ready and returns. Returns early when stop() was called.
    void runOnce(const std::string& mode, double timeoutSeconds = -1);
    // Runs passes until stop() is called (from any thread or from a handler).
    void run(const std::string& mode);
    // Ends the current run() or runOnce() at the next opportunity.
    void stop();

private:
    struct Source;
    struct Task {
        std::function<void()> run;
        std::string mode;
    };
    void wake();
    bool inMode(const std::string& sourceMode, const std::string& mode) const {
        return sourceMode == mode || sourceMode == kCommonModes;
    }

    std::thread::id owner_;
    int wakeFd_ = -1;
    std::vector<std::shared_ptr<Source>> sources_;
    SourceId nextId_ = 1;
    std::mutex taskLock_;
    std::vector<Task> tasks_;
    bool stopRequested_ = false;  // under taskLock_
};
