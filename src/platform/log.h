// Lumelle's log: one line per call, formatted like printf. Lines go to stderr unless a sink is in
// place (tests put one there to read what a call logged).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

void LumelleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(std::string_view line)>;
// Puts `sink` in place and returns the one it replaces; an empty sink means stderr.
LogSink SetLogSink(LogSink sink);

// Collects every line logged while it lives, then puts the previous sink back.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    LogSink previous_;
};
