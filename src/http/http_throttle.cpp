// Bandwidth throttling: one measurement second at a time, shared by every request, and the upload
// body stream that keeps to it.
#include "http/http_request.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <numeric>

using Clock = std::chrono::steady_clock;

namespace {

// Process-wide bandwidth state behind one mutex: usedInLastSecond counts bytes since the last
// record(), measurementDate is when the current measurement second ends, samples keeps at most
// kMaxSamples per-second totals, and wakeUpTime is when throttled streams may resume.
struct Throttle {
    std::mutex lock;  // plain: nothing below calls back into it
    HttpRequest::BandwidthClock clock;
    std::uint64_t maxPerSecond = 0;
    std::uint64_t usedInLastSecond = 0;
    std::optional<Clock::time_point> measurementDate;
    std::deque<std::uint64_t> samples;  // oldest first
    std::uint64_t average = 0;
    std::optional<Clock::time_point> wakeUpTime;

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
    void record();   // lock held
    void measure();  // lock held
};

Throttle& throttle() {
    // Built on first use and shared by every request in the process; the local static's
    // initialization is thread-safe.
    static Throttle t;
    return t;
}

constexpr std::size_t kMaxSamples = 6;

void Throttle::record() {
    const Clock::time_point t0 = now();
    // A second with no traffic discards the whole history, so the average drops straight to 0
    // instead of decaying.
    if (usedInLastSecond == 0) {
        samples.clear();
    } else {
        // Seconds from now to the end of the measured second: below zero for every second that
        // went by unmeasured, each of which takes its oldest sample with it.
        double t = measurementDate ? std::chrono::duration<double>(*measurementDate - t0).count() : 0.0;
        // Example: the measured second ended 2.5 s ago, so t = -2.5 and three samples go (t
        // becomes -1.5, -0.5, 0.5). Once t >= 0, one more goes only when kMaxSamples are already
        // held, making room for the push below.
        while (!samples.empty()) {
            if (t >= 0 && samples.size() < kMaxSamples) break;
            samples.pop_front();
            t += 1.0;
        }
    }
    samples.push_back(usedInLastSecond);
    // The next second runs from now, and samples always holds the value just pushed, so the
    // division below is never by zero.
    measurementDate = t0 + std::chrono::seconds(1);
    usedInLastSecond = 0;
    average = std::accumulate(samples.begin(), samples.end(), std::uint64_t(0)) / samples.size();
}

void Throttle::measure() {
    // Right after record() the count is 0, so a pause is set only when measure() runs inside a
    // second that has already overspent.
    if (!measurementDate || *measurementDate <= now()) record();
    if (maxPerSecond > 0 && usedInLastSecond > maxPerSecond) {
        // Overspent: paused for as long as the excess takes at the limit.
        const double over = double(usedInLastSecond - maxPerSecond) / double(maxPerSecond);
        // Example: limit 1000 and 1500 used give over = 0.5, so the wake-up is half a second after
        // the current second ends.
        wakeUpTime = *measurementDate + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(over));
    }
}

}  // namespace

bool HttpRequest::isBandwidthThrottled() {
    std::lock_guard lock(throttle().lock);
    return throttle().maxPerSecond > 0;
}

std::uint64_t HttpRequest::maxBandwidthPerSecond() {
    std::lock_guard lock(throttle().lock);
    return throttle().maxPerSecond;
}

// 0 turns throttling off; isBandwidthThrottled and performThrottling both test for a non-zero
// limit.
void HttpRequest::setMaxBandwidthPerSecond(std::uint64_t bytes) {
    std::lock_guard lock(throttle().lock);
    throttle().maxPerSecond = bytes;
}

void HttpRequest::incrementBandwidthUsedInLastSecond(std::uint64_t bytes) {
    std::lock_guard lock(throttle().lock);
    throttle().usedInLastSecond += bytes;
}

void HttpRequest::recordBandwidthUsage() {
    std::lock_guard lock(throttle().lock);
    throttle().record();
}

void HttpRequest::measureBandwidthUsage() {
    std::lock_guard lock(throttle().lock);
    throttle().measure();
}

std::uint64_t HttpRequest::averageBandwidthUsedPerSecond() {
    std::lock_guard lock(throttle().lock);
    return throttle().average;
}

std::uint64_t HttpRequest::maxUploadReadLength() {
    Throttle& t = throttle();
    std::lock_guard lock(t.lock);
    // A read may take a quarter of the limit, cut to what is left of this second: limit 1000 with
    // 900 used gives 250, cut to 100; usage at or over the limit gives 0.
    std::uint64_t toRead = t.maxPerSecond / 4;
    if (t.usedInLastSecond + toRead > t.maxPerSecond) toRead = t.maxPerSecond > t.usedInLastSecond ? t.maxPerSecond - t.usedInLastSecond : 0;
    // With nothing left, or the measured second over or never started, streams are told to wait
    // for the end of the second; wakeUpTime may become empty here.
    if (toRead == 0 || !t.measurementDate || *t.measurementDate < t.now()) t.wakeUpTime = t.measurementDate;
    return toRead;
}

std::uint64_t HttpRequest::bandwidthUsedInLastSecond() {
    std::lock_guard lock(throttle().lock);
    return throttle().usedInLastSecond;
}

std::vector<std::uint64_t> HttpRequest::bandwidthUsageSamples() {
    std::lock_guard lock(throttle().lock);
    return {throttle().samples.begin(), throttle().samples.end()};
}

std::optional<Clock::time_point> HttpRequest::bandwidthMeasurementDate() {
    std::lock_guard lock(throttle().lock);
    return throttle().measurementDate;
}

std::optional<Clock::time_point> HttpRequest::throttleWakeUpTime() {
    std::lock_guard lock(throttle().lock);
    return throttle().wakeUpTime;
}

void HttpRequest::setBandwidthClock(BandwidthClock clock) {
    std::lock_guard lock(throttle().lock);
    throttle().clock = std::move(clock);
}

// The limit and the clock are kept; everything measured starts over.
void HttpRequest::resetBandwidthMeasurement() {
    Throttle& t = throttle();
    std::lock_guard lock(t.lock);
    t.usedInLastSecond = 0;
    t.measurementDate.reset();
    t.samples.clear();
    t.average = 0;
    t.wakeUpTime.reset();
}

void HttpRequest::performThrottling() {
    // cancelledLock_ is held for the whole pass; the throttle lock is taken only in the inner
    // block and released before throttleWakeUpTime() locks it again, since that mutex is not
    // recursive.
    std::lock_guard requestLock(cancelledLock_);
    if (!readStream_) return;
    bool throttled, paused = false;
    {
        Throttle& t = throttle();
        std::lock_guard lock(t.lock);
        t.measure();
        throttled = t.maxPerSecond > 0;
        // Paused only while a limit is set and the wake-up time is still ahead; without a limit a
        // stored wake-up time is ignored.
        if (throttled && t.wakeUpTime) paused = *t.wakeUpTime > t.now();
    }
    setReadStreamScheduled(!paused);
    readStream_->setPaused(paused);
    if (paused && throttleTimer_ == 0 && requestLoop_ && requestLoop_->isCurrent()) {
        // Resumed on time, not at the next status pass.
        const double wait = std::chrono::duration<double>(*throttleWakeUpTime() - Clock::now()).count();
        // The timer holds only a weak pointer, so it does not keep the request alive;
        // throttleTimer_ is cleared before the rerun so that pass may add the next timer. The wait
        // is at least 1 ms.
        std::weak_ptr<HttpRequest> weak = std::static_pointer_cast<HttpRequest>(shared_from_this());
        throttleTimer_ = requestLoop_->addTimer(std::max(wait, 0.001), false, runLoopMode_, [weak] {
            if (auto self = weak.lock()) {
                self->throttleTimer_ = 0;
                self->performThrottling();
            }
        });
    }
}

bool HttpRequest::readStreamIsScheduled() const { return locked(readStreamIsScheduled_); }

// ---------------------------------------------------------------- upload stream

std::shared_ptr<HttpInputStream> HttpInputStream::inputStreamWithFileAtPath(const std::string& path,
                                                                             std::weak_ptr<HttpRequest> request) {
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    return std::make_shared<HttpInputStream>(
        [file](char* buffer, std::size_t size) -> std::ptrdiff_t {
            // A short read at end of file still returns the bytes it got; -1 only when the stream
            // reports bad().
            file->read(buffer, std::streamsize(size));
            if (file->bad()) return -1;
            return std::ptrdiff_t(file->gcount());
        },
        std::move(request));
}

std::shared_ptr<HttpInputStream> HttpInputStream::inputStreamWithData(std::string_view data, std::weak_ptr<HttpRequest> request) {
    return std::make_shared<HttpInputStream>(
        [data, offset = std::size_t(0)](char* buffer, std::size_t size) mutable -> std::ptrdiff_t {
            const std::size_t n = std::min(size, data.size() - offset);
            std::memcpy(buffer, data.data() + offset, n);
            offset += n;
            return std::ptrdiff_t(n);
        },
        std::move(request));
}

std::ptrdiff_t HttpInputStream::read(char* buffer, std::size_t maxLength) {
    if (HttpRequest::isBandwidthThrottled()) {
        // One stream at a time sizes its read, so two cannot both take the last of the allowance.
        static std::mutex readLock;
        std::lock_guard lock(readLock);
        const std::uint64_t allowed = HttpRequest::maxUploadReadLength();
        // With no allowance left the read shrinks to a single byte rather than none; otherwise it
        // is cut to the allowance.
        if (allowed == 0) maxLength = 1;
        else if (allowed < maxLength) maxLength = std::size_t(allowed);
        if (auto request = request_.lock()) request->performThrottling();
    }
    const std::ptrdiff_t n = source_(buffer, maxLength);
    // Only bytes actually read count against the allowance; -1 and 0 add nothing.
    if (n > 0) HttpRequest::incrementBandwidthUsedInLastSecond(std::uint64_t(n));
    return n;
}

HttpExchange::BodySource HttpInputStream::asBodySource() {
    // The body source owns a shared pointer to the stream, which lives as long as the source does.
    return [self = shared_from_this()](char* buffer, std::size_t size) { return self->read(buffer, size); };
}
