// The one way engine code reaches the main thread. The application installs a Qt-backed
// dispatcher at start-up (queued invocation on the application object); without one, the thread
// that adopted a RunLoop as main is the main thread and calls are posted to that loop; with
// neither, a call runs at once on the thread that asks.
#pragma once

#include <functional>

struct MainThreadDispatcher {
    std::function<bool()> isMainThread;
    std::function<void(std::function<void()>)> post;  // runs the call later on the main thread
};

// Installs `dispatcher`; an empty one falls back to the adopted main RunLoop.
void SetMainThreadDispatcher(MainThreadDispatcher dispatcher);

// True on the main thread; also true when no main thread is known.
bool IsMainThread();

// Runs `call` at once when already on the main thread (or none is known), else posts it without
// waiting.
void PerformOnMainThread(std::function<void()> call);
// Posts `call` to the main thread without waiting, also from the main thread itself: it runs on
// a later turn of its loop, never inside this call. With no main thread known it goes to the
// calling thread's own run loop.
void PostToMainThread(std::function<void()> call);
