// Helpers the HTTP benchmarks share: curl's own timing of a transfer, and medians.
#pragma once

#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace lumelle::bench {

// Reports go to this thread's loop, which the benchmarks run while they wait.
inline void adoptMainLoop() {
    static const bool adopted = [] {
        SetMainThreadDispatcher({});
        RunLoop::adoptCurrentAsMain();
        return true;
    }();
    (void)adopted;
}

// Runs curl with `arguments` (a transfer that writes nothing to stdout) and answers its
// time_total in seconds; negative when it failed.
inline double curlSeconds(const std::string& arguments) {
    const std::string command = "curl -s -o /dev/null -w '%{time_total}' " + arguments;
    FILE* p = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p) ::pclose(p);
    return seconds;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A field of /proc/self/status given in kB ("VmRSS:", "VmHWM:"), in bytes.
inline std::size_t statusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(std::strlen(name))) * 1024;
    return 0;
}

}  // namespace lumelle::bench
