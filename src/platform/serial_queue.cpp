/*
 * Implements a counting semaphore, a serial queue that runs closures one at a time on its own
 * pthread, and RunSyncVoid, which runs one closure on a new queue and waits for it. async appends
 * to a deque under mutex_ and wakes the worker. drain takes one job at a time and runs it outside
 * the lock. The destructor sets stopping_ and joins, and drain returns only once the deque is
 * empty. RunSyncVoid takes a mutex kept per name, posts a closure that stores any exception and
 * signals a semaphore, then waits.
 */
#include "platform/serial_queue.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    // The notify comes after the lock is released, so the woken waiter does not at once block on
    // the mutex.
    ready_.notify_one();
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a signal() that came before wait(): count_ stays
    // positive, so that signal is not lost.
    ready_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

SerialQueue::SerialQueue(std::string name, std::size_t stackBytes) : name_(std::move(name)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    // A smaller request is raised, so 64 KiB still gets 8 MiB. If the size cannot be set, no
    // thread is made and started_ stays false.
    const bool sized = pthread_attr_setstacksize(&attr, std::max(stackBytes, kWorkerStackBytes)) == 0;
    started_ = sized && pthread_create(&thread_, &attr, &SerialQueue::threadMain, this) == 0;
    pthread_attr_destroy(&attr);
    // A Linux thread name holds 15 characters plus its terminator, and a longer name would make
    // the call fail.
    if (started_) pthread_setname_np(thread_, name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    if (!started_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    pthread_join(thread_, nullptr);
}

bool SerialQueue::async(std::function<void()> work) {
    if (!started_) return false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

void* SerialQueue::threadMain(void* self) {
    static_cast<SerialQueue*>(self)->drain();
    return nullptr;
}

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // stopping_ alone does not end the loop: jobs queued before the destructor still run.
            if (jobs_.empty()) return;  // stopping, and everything submitted has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs without the lock, so async can queue more work while it runs.
        try {
            job();
        } catch (...) {
            // A job's failure is its own; the queue goes on with the next one.
        }
    }
}

namespace {

// One mutex per queue name, made on first use and kept for the process.
std::mutex& turnFor(std::string_view name) {
    static std::mutex guard;
    // std::less<> lets find take the string_view directly. Entries are never erased, so returned
    // references stay valid for the process.
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> turns;
    std::lock_guard lock(guard);
    auto it = turns.find(name);
    if (it == turns.end()) it = turns.emplace(std::string(name), std::make_unique<std::mutex>()).first;
    return *it->second;
}

}  // namespace

void RunSyncVoid(std::string_view name, const std::function<void()>& work) {
    // The lock is held until return, which includes the worker's join, so same-name calls never
    // overlap.
    std::lock_guard turn(turnFor(name));
    std::exception_ptr failure;
    Semaphore done(0);
    {
        SerialQueue queue{std::string(name)};
        if (!queue.started()) throw std::system_error(EAGAIN, std::generic_category(), "cannot start a worker thread");
        queue.async([&] {
            SignalGuard signal(done);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        done.wait();
    }  // joins the worker
    // The rethrow happens only after the join, when no other thread touches failure.
    if (failure) std::rethrow_exception(failure);
}
