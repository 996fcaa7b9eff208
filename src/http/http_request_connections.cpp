// HttpRequest: kept-alive connections. A process-wide pool of connection entries decides which
// requests share a connection number; the exchange layer keeps one open socket per number.
#include "http/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// One slot in the pool. `id` is the connection number passed to the exchange layer, and `request`
// holds the `requestID_` of the request that is using it. `expires` is set only when a request
// lets go of the entry, so an entry that was never freed has no deadline and `expired` never
// reports it.
struct HttpConnectionEntry {
    std::uint64_t id = 0;
    std::string host, scheme;
    int port = 0;
    std::optional<std::uint64_t> request;  // the request using it; none while free
    std::optional<std::chrono::steady_clock::time_point> expires;
};

namespace {

// Guards the pool, both number counters and the running count. In this file, the fields of pool
// entries are also changed only while it is held.
std::recursive_mutex gConnectionsLock;
std::vector<std::shared_ptr<HttpConnectionEntry>> gPool;
// Both counters are pre-incremented, so numbers start at 1. A `requestID_` of 0 therefore means
// the request has no number yet.
std::uint64_t gNextConnectionNumber = 0;
std::uint64_t gNextRequestID = 0;
int gRunningRequestCount = 0;

// An entry without a deadline never counts as expired. A deadline equal to `now` already does.
bool expired(const HttpConnectionEntry& e, std::chrono::steady_clock::time_point now) { return e.expires && *e.expires <= now; }

}  // namespace

// Takes out of the pool every entry that is free and past its deadline. The ids are collected
// under the lock, and the sockets are closed only after the lock is released, so
// `dropKeptConnection` never runs under `gConnectionsLock`.
void HttpRequest::expirePersistentConnections() {
    std::vector<std::uint64_t> closing;
    {
        std::lock_guard lock(gConnectionsLock);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(gPool, [&](const std::shared_ptr<HttpConnectionEntry>& e) {
            // An entry held by a request stays in the pool, even when its deadline has passed.
            if (e->request || !expired(*e, now)) return false;
            closing.push_back(e->id);
            return true;
        });
    }
    for (const auto id : closing) HttpExchange::dropKeptConnection(id);
}

bool HttpRequest::hasPersistentConnection(std::uint64_t id) {
    std::lock_guard lock(gConnectionsLock);
    return std::any_of(gPool.begin(), gPool.end(), [id](const auto& e) { return e->id == id; });
}

void HttpRequest::setReadStreamScheduled(bool scheduled) {
    // Repeating the same value returns early, so the running count moves only on a real change and
    // stays balanced across on/off pairs.
    if (readStreamIsScheduled_ == scheduled) return;
    readStreamIsScheduled_ = scheduled;
    std::lock_guard lock(gConnectionsLock);
    gRunningRequestCount += scheduled ? 1 : -1;
}

int HttpRequest::runningRequestCount() {
    std::lock_guard lock(gConnectionsLock);
    return gRunningRequestCount;
}

bool HttpRequest::isNetworkInUse() { return runningRequestCount() != 0; }

std::optional<std::uint64_t> HttpRequest::connectionID() const {
    // Reads under the request's own `cancelledLock_`, not under the pool lock.
    std::lock_guard lock(cancelledLock_);
    if (!connectionInfo_) return std::nullopt;
    return connectionInfo_->id;
}

void HttpRequest::selectConnection() {
    expirePersistentConnections();
    std::vector<std::uint64_t> closing;
    {
        std::lock_guard lock(gConnectionsLock);
        if (url_.host().empty() || url_.scheme().empty()) {
            connectionInfo_.reset();
            shouldAttemptPersistentConnection_ = false;
        }
        if (shouldAttemptPersistentConnection_) {
            // A URL without a port (negative) is stored as 0. It then matches only other port-less
            // URLs, not a URL that names the default port.
            const int port = url_.port() < 0 ? 0 : url_.port();
            const auto now = std::chrono::steady_clock::now();
            const auto matches = [&](const HttpConnectionEntry& e) {
                return e.host == url_.host() && e.scheme == url_.scheme() && e.port == port;
            };
            if (connectionInfo_) {
                // A retry, a resumption or a redirect keeps its connection while it still fits.
                const bool mine = !connectionInfo_->request || *connectionInfo_->request == requestID_;
                // A matching entry whose deadline has passed is removed from the pool, and its
                // socket is queued to close once the lock is gone.
                if (matches(*connectionInfo_) && expired(*connectionInfo_, now)) {
                    // Gone stale: it leaves the pool, and its socket closes.
                    closing.push_back(connectionInfo_->id);
                    std::erase(gPool, connectionInfo_);
                    connectionInfo_.reset();
                } else if (!matches(*connectionInfo_) || !mine) {
                    // When this request still holds an entry it can no longer use, the entry is
                    // freed with a fresh deadline, as `freeConnection` does, before it is
                    // forgotten.
                    if (connectionInfo_->request == requestID_) {
                        connectionInfo_->request.reset();
                        connectionInfo_->expires = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(persistentConnectionTimeoutSeconds_));
                    }
                    connectionInfo_.reset();
                }
            }
            if (!connectionInfo_) {
                // The loop keeps overwriting the choice, so among several free matches the one
                // added to the pool latest wins.
                for (const auto& e : gPool)
                    if (!e->request && matches(*e)) connectionInfo_ = e;  // the last free match
            }
            if (!connectionInfo_) {
                auto entry = std::make_shared<HttpConnectionEntry>();
                entry->id = ++gNextConnectionNumber;
                entry->host = url_.host();
                entry->port = port;
                entry->scheme = url_.scheme();
                gPool.push_back(entry);
                connectionInfo_ = std::move(entry);
            }
            // The number is assigned once and kept across retries and redirects, so the `mine`
            // test above still recognises the request's own entry.
            if (requestID_ == 0) requestID_ = ++gNextRequestID;
            connectionInfo_->request = requestID_;
        }
    }
    // Sockets close outside the pool lock, as in `expirePersistentConnections`.
    for (const auto id : closing) HttpExchange::dropKeptConnection(id);
}

void HttpRequest::freeConnection() {
    std::lock_guard lock(gConnectionsLock);
    // Only the current holder frees the entry; a request whose entry now belongs to another
    // request changes nothing. The deadline is now plus `persistentConnectionTimeoutSeconds_`; for
    // example, 5.0 gives now + 5 s.
    if (!connectionInfo_ || connectionInfo_->request != requestID_) return;
    connectionInfo_->request.reset();
    connectionInfo_->expires = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(persistentConnectionTimeoutSeconds_));
}

void HttpRequest::dropConnectionForRetry() {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(gConnectionsLock);
        if (!connectionInfo_) return;
        id = connectionInfo_->id;
        // The entry leaves the pool entirely rather than being freed, so the next
        // `selectConnection` cannot pick it again and creates a new number.
        std::erase(gPool, connectionInfo_);
        connectionInfo_.reset();
    }
    connectionCanBeReused_ = false;
    HttpExchange::dropKeptConnection(id);
}

namespace {

// "name=" at `at` (white space before it skipped): the integer after it, or nothing.
std::optional<long> keepAliveNumber(const std::string& text, std::size_t at, const char* name) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t len = std::char_traits<char>::length(name);
    // `compare` fails as well when fewer than `len` characters remain, so a truncated name gives
    // nothing.
    if (text.compare(at, len, name) != 0) return std::nullopt;
    at += len;
    // A digit must follow the `=` directly. For example, "max= 5" gives nothing.
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    long v = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && v < 1000000000L) v = v * 10 + (text[at++] - '0');
    return v;
}

}  // namespace

void HttpRequest::decideConnectionReuse(const HttpResponseMessage& response) {
    // The default is "not reusable". Every early return below leaves it that way, except the
    // header-less case.
    connectionCanBeReused_ = false;
    if (!shouldAttemptPersistentConnection_ || !connectionInfo_) return;
    std::string connection;
    if (const std::string* c = response.header("Connection")) connection = *c;
    std::transform(connection.begin(), connection.end(), connection.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool http10 = response.versionMajor == 1 && response.versionMinor == 0;
    // HTTP/1.0 needs an explicit "keep-alive"; any version refuses reuse on "close".
    if ((http10 && connection != "keep-alive") || connection == "close") return;
    const std::string* keepAlive = response.header("Keep-Alive");
    std::optional<long> timeout, max;
    if (keepAlive) {
        std::string text = *keepAlive;
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // `timeout=` is read only at the start of the header, after white space. For example,
        // "max=10, timeout=5" gives a max but no timeout.
        timeout = keepAliveNumber(text, 0, "timeout=");
        // `max=` is taken at its first occurrence anywhere in the text.
        if (const auto m = text.find("max="); m != std::string::npos) max = keepAliveNumber(text, m, "max=");
    }
    // A value that says neither counts as absent.
    if (!timeout && !max) {
        // Reuse is allowed, and the previous timeout stays in force.
        connectionCanBeReused_ = true;
        return;
    }
    // A max below 6, or no max at all once a timeout is given, refuses reuse. "timeout=5" alone
    // therefore gives max 0 and no reuse, while "timeout=5, max=100" allows reuse with a 5 s
    // timeout.
    if (max.value_or(0) < 6) return;
    connectionCanBeReused_ = true;
    // With "max=100" alone the timeout becomes 0, so a freed entry expires at once.
    persistentConnectionTimeoutSeconds_ = double(timeout.value_or(0));
}
