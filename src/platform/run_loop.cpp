/*
 * A per-thread event loop built on poll(). Each pass waits on an eventfd plus the fd sources of
 * the running mode, bounded by that mode's earliest timer. It then runs posted tasks, fd handlers
 * and due timers, in that order. Only tasks_ and stopRequested_ are shared across threads, under
 * taskLock_; sources_ and nextId_ are used on the loop's own thread. post() and stop() write to
 * the eventfd so that a sleeping poll() returns.
 */
#include "platform/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <stdexcept>

struct RunLoop::Source {
    SourceId id = 0;
    std::string mode;
    int fd = -1;  // -1 for a timer
    short events = 0;
    std::function<void(short)> onFd;
    // Timers
    Clock::time_point due{};
    Clock::duration interval{};
    bool repeats = false;
    std::function<void()> onTimer;
    // Set on removal, so a pass still holding the source in a local list skips it.
    bool removed = false;
};

namespace {

std::mutex gMainLock;
std::shared_ptr<RunLoop> gMain;

}  // namespace

std::shared_ptr<RunLoop> RunLoop::current() {
    // Made by each thread's first call, so owner_ is that thread; it lives until the thread exits
    // unless another shared_ptr keeps it.
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
    std::lock_guard lock(gMainLock);
    return gMain;
}

void RunLoop::adoptCurrentAsMain() {
    std::lock_guard lock(gMainLock);
    gMain = current();
}

void RunLoop::releaseMain() {
    std::lock_guard lock(gMainLock);
    gMain.reset();
}

// Non-blocking, so a wake never blocks the poster and draining never blocks the loop.
RunLoop::RunLoop() : owner_(std::this_thread::get_id()), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

RunLoop::~RunLoop() { ::close(wakeFd_); }

RunLoop::SourceId RunLoop::addFd(int fd, short events, std::string mode, std::function<void(short)> handler) {
    auto s = std::make_shared<Source>();
    s->id = nextId_++;
    s->mode = std::move(mode);
    s->fd = fd;
    s->events = events;
    s->onFd = std::move(handler);
    sources_.push_back(s);
    return s->id;
}

void RunLoop::setFdEvents(SourceId id, short events) {
    for (auto& s : sources_)
        if (s->id == id) s->events = events;
}

RunLoop::SourceId RunLoop::addTimer(double seconds, bool repeats, std::string mode, std::function<void()> handler) {
    auto s = std::make_shared<Source>();
    s->id = nextId_++;
    s->mode = std::move(mode);
    // Negative seconds count as zero; the first firing is one interval from now.
    s->interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
    s->due = Clock::now() + s->interval;
    s->repeats = repeats;
    s->onTimer = std::move(handler);
    sources_.push_back(s);
    return s->id;
}

void RunLoop::remove(SourceId id) {
    // Marked before erasing because a pass in progress may still hold the source; an unknown id
    // changes nothing.
    for (auto& s : sources_)
        if (s->id == id) s->removed = true;
    std::erase_if(sources_, [id](const auto& s) { return s->id == id; });
}

void RunLoop::post(std::function<void()> task, std::string mode) {
    {
        std::lock_guard lock(taskLock_);
        tasks_.push_back({std::move(task), std::move(mode)});
    }
    wake();
}

void RunLoop::wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable; the result is ignored.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void RunLoop::stop() {
    {
        std::lock_guard lock(taskLock_);
        stopRequested_ = true;
    }
    wake();
}

void RunLoop::run(const std::string& mode) {
    for (;;) {
        runOnce(mode, -1);
        std::lock_guard lock(taskLock_);
        // The flag is cleared when honoured, so the next run() is not ended at once; a stop()
        // before run() ends that run() after its first pass.
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
    }
}

void RunLoop::runOnce(const std::string& mode, double timeoutSeconds) {
    // Tasks already waiting in this mode run without sleeping.
    bool haveTask = false;
    {
        std::lock_guard lock(taskLock_);
        haveTask = std::any_of(tasks_.begin(), tasks_.end(), [&](const Task& t) { return inMode(t.mode, mode); });
    }
    // The eventfd is always entry 0, so fds[i + 1] matches polled[i].
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    std::vector<std::shared_ptr<Source>> polled;
    Clock::time_point nextDue = Clock::time_point::max();
    for (const auto& s : sources_) {
        if (!inMode(s->mode, mode)) continue;
        if (s->fd >= 0) {
            // Sources with no requested events are not polled.
            if (s->events == 0) continue;
            fds.push_back({s->fd, s->events, 0});
            polled.push_back(s);
        } else {
            nextDue = std::min(nextDue, s->due);
        }
    }
    const Clock::time_point now = Clock::now();
    double wait = timeoutSeconds;
    if (nextDue != Clock::time_point::max()) {
        const double untilTimer = std::max(0.0, std::chrono::duration<double>(nextDue - now).count());
        // Sleeps until the earlier of the timeout and the next timer: a 5 s timeout with a timer
        // due in 0.25 s waits 250 ms, and an overdue timer gives 0.
        wait = wait < 0 ? untilTimer : std::min(wait, untilTimer);
    }
    if (haveTask) wait = 0;
    // Rounded up so a wait of 0.0004 s sleeps 1 ms instead of returning at once; -1 waits with no
    // limit.
    const int ms = wait < 0 ? -1 : int(std::min(std::ceil(wait * 1000.0), double(INT_MAX)));
    int n = ::poll(fds.data(), fds.size(), ms);
    // An interrupted poll goes on to serve what is ready; any other poll error ends the pass.
    if (n < 0 && errno != EINTR) return;

    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the counter, so the next poll sleeps again however many wakes came in.
        [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
    // Tasks of this mode, in order of posting; a task may post more (they run next pass).
    std::vector<Task> ready;
    {
        std::lock_guard lock(taskLock_);
        auto split = std::stable_partition(tasks_.begin(), tasks_.end(),
                                           [&](const Task& t) { return inMode(t.mode, mode); });
        ready.assign(std::make_move_iterator(tasks_.begin()), std::make_move_iterator(split));
        // stable_partition keeps posting order and leaves other modes' tasks queued; the tasks run
        // outside the lock so they can post.
        tasks_.erase(tasks_.begin(), split);
    }
    for (auto& t : ready) t.run();

    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short revents = fds[i + 1].revents;
        // revents may hold POLLERR, POLLHUP or POLLNVAL even when these were not asked for; a
        // source removed by an earlier handler in this pass is skipped.
        if (revents == 0 || polled[i]->removed) continue;
        auto keep = polled[i];
        keep->onFd(revents);
    }
    // Due timers of this mode; a handler may add or remove sources.
    const Clock::time_point after = Clock::now();
    // Due timers are gathered first because their handlers may change sources_.
    std::vector<std::shared_ptr<Source>> due;
    for (const auto& s : sources_)
        if (s->fd < 0 && inMode(s->mode, mode) && s->due <= after) due.push_back(s);
    for (auto& s : due) {
        if (s->removed) continue;
        if (s->repeats) {
            // Rescheduled from this pass rather than the old due time, so missed intervals are not
            // made up: a 1 s timer due at 10.0 and served at 12.5 next fires at 13.5.
            s->due = after + s->interval;
        } else {
            // A one-shot timer is removed before its handler runs, so the handler may add sources
            // or remove its own id.
            s->removed = true;
            const SourceId id = s->id;
            std::erase_if(sources_, [id](const auto& x) { return x->id == id; });
        }
        s->onTimer();
    }
}
