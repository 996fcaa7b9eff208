/*
 * Runs operations through a queue: addOperation puts each in waiting_, and schedule() moves the
 * highest-priority ready ones into running_ up to the limit and starts them after releasing the
 * lock. Each operation reports its end through whenFinished observers, which the queue turns into
 * finished(); that removes the operation and schedules again. A dependency finishing also pokes
 * schedule(), so readiness is rechecked on each such event. Each operation and each queue guards
 * its own state with its own mutex, and observers run only after that mutex is released.
 */
#include "platform/operation_queue.h"

#include <algorithm>
#include <thread>

void Operation::addDependency(std::shared_ptr<Operation> op) {
    std::lock_guard lock(lock_);
    dependencies_.push_back(std::move(op));
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(lock_);
    return dependencies_;
}

bool Operation::isReady() const {
    std::lock_guard lock(lock_);
    // True when every dependency has finished, and for an operation with none; each dependency's
    // own lock is taken while this one is held.
    return std::all_of(dependencies_.begin(), dependencies_.end(), [](const auto& d) { return d->isFinished(); });
}

bool Operation::isExecuting() const {
    std::lock_guard lock(lock_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(lock_);
    return finished_;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
}

void Operation::cancel() {
    std::lock_guard lock(lock_);
    cancelled_ = true;
}

void Operation::start() {
    // A cancelled operation skips markExecuting and main() but still finishes, so its queue and
    // its dependents are released.
    if (!isCancelled()) {
        markExecuting();
        main();
    }
    markFinished();
}

void Operation::markExecuting() {
    std::lock_guard lock(lock_);
    executing_ = true;
}

void Operation::markFinished() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(lock_);
        // A second call returns here, so each observer runs only once.
        if (finished_) return;
        executing_ = false;
        finished_ = true;
        // Observers are taken out under the lock and called after it is released, because they
        // call back into queues that lock other operations.
        observers.swap(observers_);
    }
    for (auto& o : observers) o();
}

void Operation::whenFinished(std::function<void()> observer) {
    {
        std::lock_guard lock(lock_);
        if (!finished_) {
            observers_.push_back(std::move(observer));
            return;
        }
    }
    // Already finished: the observer runs at once on the caller's thread, outside the lock.
    observer();
}

std::shared_ptr<OperationQueue> OperationQueue::create(int maxConcurrent) {
    // The constructor is private, so new is used rather than make_shared; shared ownership is what
    // lets addOperation use weak_from_this.
    std::shared_ptr<OperationQueue> q(new OperationQueue);
    q->maxConcurrent_ = maxConcurrent;
    return q;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
    std::weak_ptr<OperationQueue> weak = weak_from_this();
    auto poke = [weak] {
        if (auto q = weak.lock()) q->schedule();
    };
    {
        std::lock_guard lock(lock_);
        waiting_.push_back(op);
    }
    // The observer holds the queue weakly and the operation only as a raw pointer that finished()
    // compares by address; once the queue is gone it does nothing. If op has already finished,
    // finished() runs here at once and drops it from waiting_.
    op->whenFinished([weak, raw = op.get()] {
        if (auto q = weak.lock()) q->finished(raw);
    });
    // A dependency finishing, in any queue, may make this operation ready.
    for (const auto& d : op->dependencies()) d->whenFinished(poke);
    schedule();
}

void OperationQueue::finished(const Operation* op) {
    {
        std::lock_guard lock(lock_);
        // Erasing from both lists covers an operation that finishes before it was ever started,
        // such as one already finished when added.
        std::erase_if(running_, [op](const auto& r) { return r.get() == op; });
        std::erase_if(waiting_, [op](const auto& r) { return r.get() == op; });
        // Wakes waitUntilAllOperationsAreFinished once nothing is left.
        if (running_.empty() && waiting_.empty()) idle_.notify_all();
    }
    // A slot has opened, so more waiting operations may start.
    schedule();
}

void OperationQueue::schedule() {
    std::vector<std::shared_ptr<Operation>> toStart;
    {
        std::lock_guard lock(lock_);
        // A negative limit means no limit and a limit of zero starts nothing; with a limit of 2
        // and one running, the loop picks at most one more.
        while (!suspended_ && (maxConcurrent_ < 0 || int(running_.size()) < maxConcurrent_)) {
            // Highest priority among the ready ones; ties go to the earliest added.
            auto best = waiting_.end();
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
                if ((*it)->isReady() && (best == waiting_.end() || (*it)->queuePriority() > (*best)->queuePriority()))
                    best = it;
            // Nothing waiting is ready.
            if (best == waiting_.end()) break;
            running_.push_back(*best);
            toStart.push_back(*best);
            waiting_.erase(best);
        }
    }
    // Started after the lock is released, because start() may finish at once and re-enter
    // finished(), which takes lock_. Each plain operation gets a detached thread, kept alive by
    // its shared_ptr copy.
    for (auto& op : toStart) {
        if (op->isConcurrent()) {
            op->start();
        } else {
            std::thread([op] { op->start(); }).detach();
        }
    }
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(lock_);
        maxConcurrent_ = count;
    }
    // Raising the limit starts waiting operations at once.
    schedule();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(lock_);
    return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(lock_);
        suspended_ = suspended;
    }
    // Resuming starts waiting operations at once.
    schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(lock_);
    return suspended_;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(lock_);
    return waiting_.size() + running_.size();
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> all;
    {
        std::lock_guard lock(lock_);
        all = waiting_;
        all.insert(all.end(), running_.begin(), running_.end());
    }
    // Only marks them cancelled: a running one is not stopped by this, and a waiting one still
    // goes through schedule() once ready, finishing without main().
    for (auto& op : all) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(lock_);
    // Returns at once when the queue is empty; otherwise it waits for the notify in finished().
    idle_.wait(lock, [this] { return running_.empty() && waiting_.empty(); });
}
