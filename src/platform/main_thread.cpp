/*
 * Picks the main-thread dispatcher on each call: an installed one when both its functions are set,
 * else one built around the adopted main RunLoop, else an empty one, under which every thread
 * counts as main.
 */
#include "platform/main_thread.h"

#include "platform/run_loop.h"

#include <mutex>
#include <utility>

namespace {

std::mutex gLock;
MainThreadDispatcher gDispatcher;

MainThreadDispatcher currentDispatcher() {
    {
        std::lock_guard lock(gLock);
        if (gDispatcher.isMainThread && gDispatcher.post) return gDispatcher;
    }
    std::shared_ptr<RunLoop> main = RunLoop::main();
    if (!main) return {};
    return {[main] { return main->isCurrent(); },
            [main](std::function<void()> call) { main->post(std::move(call), RunLoop::kCommonModes); }};
}

}  // namespace

void SetMainThreadDispatcher(MainThreadDispatcher dispatcher) {
    std::lock_guard lock(gLock);
    gDispatcher = std::move(dispatcher);
}

bool IsMainThread() {
    const MainThreadDispatcher d = currentDispatcher();
    return !d.isMainThread || d.isMainThread();
}

void PerformOnMainThread(std::function<void()> call) {
    const MainThreadDispatcher d = currentDispatcher();
    if (!d.isMainThread || d.isMainThread()) {
        call();
        return;
    }
    d.post(std::move(call));
}

void PostToMainThread(std::function<void()> call) {
    const MainThreadDispatcher d = currentDispatcher();
    // With neither a dispatcher nor a main loop, the call goes to the caller's own RunLoop rather
    // than running at once.
    if (d.post) d.post(std::move(call));
    else RunLoop::current()->post(std::move(call), RunLoop::kCommonModes);
}
