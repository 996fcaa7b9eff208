// A small pool of helper threads for work that splits into independent parts (the face
// detector's cascade sweeps). The caller runs parts too and returns once every part is done, so
// whatever the parts write is there when it returns; how the parts are spread never changes what
// they compute, only when.
//
// By default as many threads take part as the process may run on (its CPU affinity), at most
// kMaxThreads; one thread runs every part on the caller, in order, with no helper made. While
// one caller's parts run, another caller's (a second facade) run on that caller alone.
#pragma once

#include <functional>

namespace work_pool {

inline constexpr int kMaxThreads = 8;

// The threads a run uses, the caller's included (1 .. kMaxThreads).
int Threads();
// Sets the threads a run uses (clamped to 1 .. kMaxThreads); 0 goes back to the CPUs the process
// may run on. Helpers already made stay, idle.
void SetThreads(int threads);

// Runs part(0) .. part(count - 1), each once, spread over Threads() threads; returns when all
// have run. An exception thrown by a part is thrown here once every part has finished (the
// first one caught; parts not yet started still run).
void ForEach(int count, const std::function<void(int)>& part);

}  // namespace work_pool
