// Runs fn(0) .. fn(jobs - 1) on a few threads, each taking the next job as it finishes one.
// Callers keep their results per job and join them in job order, so the outcome does not depend
// on the number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lumelle::tools {

template <typename Fn>
void parallel_for(int jobs, int threads, Fn fn) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(threads, 1); ++t)
        pool.emplace_back([&] {
            for (int job; (job = next++) < jobs;) fn(job);
        });
    for (auto& t : pool) t.join();
}

// The per-job lists of a parallel_for joined in job order (moved out of `parts`).
template <typename T>
std::vector<T> join_in_order(std::vector<std::vector<T>>& parts) {
    std::vector<T> out;
    for (auto& part : parts)
        for (auto& item : part) out.push_back(std::move(item));
    return out;
}

}  // namespace lumelle::tools
