// Work queues of the facade: a counting semaphore, a named serial queue that runs closures one
// after another on its own thread, and RunSync, which runs one closure on a fresh worker while
// the caller waits.
//
// Worker threads get an explicit stack of at least kWorkerStackBytes: the engines keep large
// records on the stack, and the default of a secondary thread is not something to rely on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

inline constexpr std::size_t kWorkerStackBytes = 8u << 20;

class Semaphore {
public:
    explicit Semaphore(int count = 0) : count_(count) {}
    void signal();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int count_;
};

// Runs the submitted closures in submission order on one thread named after the queue (the
// name is cut to the 15 characters a Linux thread name holds). The destructor lets every
// submitted closure finish and joins the thread. A closure that throws ends only itself; the
// exception is swallowed, so callers that care catch inside their closure (RunSync does).
class SerialQueue {
public:
    explicit SerialQueue(std::string name, std::size_t stackBytes = kWorkerStackBytes);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // False when the worker thread could not be started: nothing of the queue runs then.
    bool started() const { return started_; }
    const std::string& name() const { return name_; }
    // Queues `work`; false (work dropped) when the queue has no thread.
    bool async(std::function<void()> work);

private:
    static void* threadMain(void* self);
    void drain();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

// Signals the semaphore when it goes out of scope, on every path out of a block.
class SignalGuard {
public:
    explicit SignalGuard(Semaphore& done) : done_(done) {}
    ~SignalGuard() { done_.signal(); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    Semaphore& done_;
};

// Runs `work` on a fresh serial queue named `name` and waits for it: the queue's thread is
// joined before the call returns. Calls with the same name run one at a time; a second caller
// waits until the first has returned. An exception thrown by `work` is carried back and
// rethrown on the caller's thread. Throws std::system_error when no thread can be started.
void RunSyncVoid(std::string_view name, const std::function<void()>& work);

template <typename F>
auto RunSync(std::string_view name, F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        RunSyncVoid(name, [&] { work(); });
    } else {
        std::optional<R> result;
        RunSyncVoid(name, [&] { result.emplace(work()); });
        return std::move(*result);
    }
}
