/*
 * Formats each call into one line and hands it, under a single mutex that sink swaps also take, to
 * the installed sink or to stderr.
 */
#include "platform/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void LumelleLog(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what fit: a 600-byte message gives n = 600 and
    // keeps the 511 bytes stored.
    const std::string_view line(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
    } else {
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    }
}

LogSink SetLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

ScopedLogCapture::ScopedLogCapture() {
    previous_ = SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
}

ScopedLogCapture::~ScopedLogCapture() { SetLogSink(std::move(previous_)); }
