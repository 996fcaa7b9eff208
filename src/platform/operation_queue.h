// Operations and a queue that runs them: a changeable maximum of operations at a time, higher
// priorities first (then in order of adding), suspension, and dependencies (an operation is
// ready once every operation it depends on has finished, in any queue).
//
// A plain operation runs main() on a thread of its own. A concurrent one (isConcurrent) is
// started on the thread that schedules it, returns from start() at once and calls
// markFinished() itself when its work is done.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Operation : public std::enable_shared_from_this<Operation> {
public:
    enum Priority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

    virtual ~Operation() = default;

    void setQueuePriority(int priority) { priority_ = priority; }
    int queuePriority() const { return priority_; }
    void addDependency(std::shared_ptr<Operation> op);
    std::vector<std::shared_ptr<Operation>> dependencies() const;
    bool isReady() const;
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    virtual bool isConcurrent() const { return false; }

    // Marks the operation cancelled; a plain operation that has not started finishes without
    // running main().
    virtual void cancel();
    // Runs the operation: main() and markFinished() for a plain one.
    virtual void start();

    // Calls `observer` once the operation has finished (at once when it already has).
    void whenFinished(std::function<void()> observer);

protected:
    virtual void main() {}
    void markExecuting();
    void markFinished();

private:
    int priority_ = Normal;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::function<void()>> observers_;
    bool executing_ = false, finished_ = false, cancelled_ = false;
};

class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override { block_(); }

private:
    std::function<void()> block_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr int kUnlimited = -1;

    static std::shared_ptr<OperationQueue> create(int maxConcurrent = kUnlimited);

    void addOperation(std::shared_ptr<Operation> op);
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // Operations added and not yet finished (waiting or running).
    std::size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until every operation added so far has finished.
    void waitUntilAllOperationsAreFinished();

private:
    OperationQueue() = default;
    void schedule();
    void finished(const Operation* op);

    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Operation>> waiting_;  // in order of adding
    std::vector<std::shared_ptr<Operation>> running_;
    int maxConcurrent_ = kUnlimited;
    bool suspended_ = false;
};
