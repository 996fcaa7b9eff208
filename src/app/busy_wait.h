// Waiting for the facade with the window alive. A heavy facade call (a photo's load, a render)
// stays synchronous for the interface, but while it runs on a worker thread this thread turns a
// local event loop that paints the window, moves the busy indicator and fires timers, and holds
// back user input until the call has returned.
//
// While a wait is on, nothing else may call the facade: code that can run from a timer or a
// window-system event and reaches the facade goes through BusyWait::whenIdle.
#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace busy_wait_detail {
// Runs `work` on a worker thread and returns when it is done, turning the local event loop
// meanwhile. `work` must not throw.
void RunAndWait(const std::function<void()>& work);
}  // namespace busy_wait_detail

class BusyWait {
public:
    // True on the interface thread while a wait is on.
    static bool active();

    // Runs `work` on a worker thread while this thread waits painting; returns its result. An
    // exception of `work` is rethrown here. Called during a wait (a fault of the caller), it
    // runs `work` in place rather than overlapping two calls.
    template <typename F>
    static auto run(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (active()) return work();
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            busy_wait_detail::RunAndWait([&] {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<R> result;
            busy_wait_detail::RunAndWait([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

    // Runs `action` now, or, during a wait, once the wait has ended (in the order asked), unless
    // `context` is gone by then.
    static void whenIdle(QObject* context, std::function<void()> action);
};
