#include "platform/work_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace work_pool {

namespace {

int affinityThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaxThreads);
}

std::atomic<int> gThreads{0};  // 0: the affinity's count

// One run: its parts are handed out by index; `done` counts the parts finished.
struct Run {
    const std::function<void(int)>* part = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex errorLock;
    std::exception_ptr error;

    // Runs parts until none is left.
    void work() {
        for (int i; (i = next.fetch_add(1)) < count;) {
            try {
                (*part)(i);
            } catch (...) {
                std::lock_guard lock(errorLock);
                if (!error) error = std::current_exception();
            }
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    }
};

class Pool {
public:
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : helpers_) t.join();
    }

    // Runs `run` with up to `helpers` helper threads besides the caller. False when another
    // run holds the pool.
    bool tryRun(Run& run, int helpers) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy) return false;
        {
            std::lock_guard lock(mutex_);
            while (int(helpers_.size()) < helpers) {
                try {
                    helpers_.emplace_back([this, index = int(helpers_.size())] { helperMain(index); });
                } catch (const std::system_error&) {
                    break;  // fewer helpers: the caller does more
                }
            }
            current_ = &run;
            allowed_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        run.work();
        {
            // Every part has been handed out; wait for the helpers' last ones, then let the
            // helpers go back to sleep without touching the run again.
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [&] { return run.done.load(std::memory_order_acquire) == run.count && inside_ == 0; });
            current_ = nullptr;
        }
        return true;
    }

private:
    void helperMain(int index) {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (current_ != nullptr && generation_ != seen); });
            if (stopping_) return;
            seen = generation_;
            if (index >= allowed_) continue;
            Run* run = current_;
            ++inside_;
            lock.unlock();
            run->work();
            lock.lock();
            --inside_;
            finished_.notify_all();
        }
    }

    std::mutex busy_;  // held for a whole run
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> helpers_;
    Run* current_ = nullptr;
    std::uint64_t generation_ = 0;
    int allowed_ = 0;
    int inside_ = 0;  // helpers working on current_
    bool stopping_ = false;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

int Threads() {
    const int set = gThreads.load(std::memory_order_relaxed);
    return set > 0 ? set : affinityThreads();
}

void SetThreads(int threads) { gThreads.store(threads <= 0 ? 0 : std::min(threads, kMaxThreads)); }

void ForEach(int count, const std::function<void(int)>& part) {
    if (count <= 0) return;
    Run run;
    run.part = &part;
    run.count = count;
    const int threads = std::min(Threads(), count);
    if (threads <= 1 || !pool().tryRun(run, threads - 1)) run.work();
    if (run.error) std::rethrow_exception(run.error);
}

}  // namespace work_pool
