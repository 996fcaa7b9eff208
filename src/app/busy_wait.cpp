#include "app/busy_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <memory>
#include <vector>

namespace {

bool g_waiting = false;

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> action;
};
std::vector<Deferred>& deferred() {
    static std::vector<Deferred> list;
    return list;
}

}  // namespace

bool BusyWait::active() { return g_waiting; }

void BusyWait::whenIdle(QObject* context, std::function<void()> action) {
    if (!g_waiting) {
        action();
        return;
    }
    deferred().push_back({context, std::move(action)});
}

namespace busy_wait_detail {

void RunAndWait(const std::function<void()>& work) {
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create(work));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    g_waiting = true;
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        work();  // no thread to be had: the call runs here, the window still for its time
    } else {
        // Paints, timers and window-system events other than input; input waits in the queue
        // and is handled after the call has returned.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        worker->wait();
    }
    g_waiting = false;
    // What was asked for during the wait, in order; an action may start a wait of its own.
    std::vector<Deferred> pending;
    pending.swap(deferred());
    for (Deferred& d : pending)
        if (d.context) d.action();
}

}  // namespace busy_wait_detail
