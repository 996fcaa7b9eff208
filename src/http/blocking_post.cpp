/*
 * Sends one HTTP/1.0 POST over a single non-blocking TCP socket, using poll so that every step
 * keeps to a deadline. post parses the URL, connectTo tries each resolved address until one
 * connects, sendAll writes the header and then the body, and the receive loop gathers bytes until
 * the peer closes. parseAnswer then splits out the status and body. Each failure returns a
 * PostResponse whose error names the step that failed.
 */
#include "http/blocking_post.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on destruction. Copies are deleted so that the descriptor is
// closed only once.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Milliseconds left until `deadline`, at least 0.
int msLeft(Clock::time_point deadline) {
    // Once the deadline has passed this returns 0, so poll returns at once and waitFor reports a
    // time-out unless the socket is already ready.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the socket until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // An interrupted poll is retried with the remaining time recomputed, so signals do not
        // extend the deadline.
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// On success the connected descriptor goes to fdOut and the result is empty. Otherwise the last
// address's error is returned, and no descriptor is left open.
std::string connectTo(const HttpUrl& url, Clock::time_point connectBy, int& fdOut) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return std::string("cannot resolve ") + url.host + ": " + ::gai_strerror(rc);
    std::string error = "cannot connect to " + url.host;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && waitFor(fd, POLLOUT, connectBy))) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError == 0) {
                fdOut = fd;
                ::freeaddrinfo(found);
                return {};
            }
            error = "cannot connect to " + url.host + ": " + std::strerror(soError);
        } else if (errno == EINPROGRESS) {
            error = "connecting to " + url.host + " timed out";
        } else {
            error = "cannot connect to " + url.host + ": " + std::strerror(errno);
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return error;
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. A short
        // write advances data, and the loop sends the rest.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Case-insensitive search for a header's value in the header block; empty when absent.
std::string headerValue(const std::string& head, const char* name) {
    const std::size_t len = std::strlen(name);
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > len && line[len] == ':' && ::strncasecmp(line.c_str(), name, len) == 0) {
            std::size_t v = len + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            return line.substr(v);
        }
        pos = end;
    }
    return {};
}

// Parses the raw answer: status line, headers, then the body cut at Content-Length when given.
std::string parseAnswer(const std::vector<std::uint8_t>& raw, PostResponse& out) {
    const std::string text(raw.begin(), raw.end());
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return "the answer has no complete header";
    const std::string head = text.substr(0, headEnd);
    int status = 0;
    if (head.compare(0, 5, "HTTP/") != 0) return "the answer is not HTTP";
    const std::size_t space = head.find(' ');
    // The status is the number after the first space, so "HTTP/1.1 204 No Content" gives 204. It
    // must lie in 100..999.
    if (space == std::string::npos ||
        std::from_chars(head.data() + space + 1, head.data() + head.size(), status).ec != std::errc() || status < 100 ||
        status > 999)
        return "the answer has no valid status code";
    if (!headerValue(head, "Transfer-Encoding").empty()) return "the answer uses a transfer encoding";
    std::vector<std::uint8_t> body(raw.begin() + static_cast<std::ptrdiff_t>(headEnd + 4), raw.end());
    // With a Content-Length the body is cut to that many bytes and any surplus is dropped. Without
    // one, the body is everything received before the close.
    if (const std::string length = headerValue(head, "Content-Length"); !length.empty()) {
        std::size_t n = 0;
        if (std::from_chars(length.data(), length.data() + length.size(), n).ec != std::errc())
            return "the answer has a malformed Content-Length";
        if (body.size() < n) return "the answer ended before its Content-Length";
        body.resize(n);
    }
    out.status = status;
    out.body = std::move(body);
    return {};
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    const std::size_t hostStart = scheme.size();
    const std::size_t slash = url.find('/', hostStart);
    const std::string authority = url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    HttpUrl out;
    out.target = slash == std::string::npos ? "/" : url.substr(slash);
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        out.host = authority.substr(0, colon);
        const char* first = authority.data() + colon + 1;
        const char* last = authority.data() + authority.size();
        if (first == last || std::from_chars(first, last, out.port).ptr != last || out.port < 1 || out.port > 65535)
            return std::nullopt;
    } else {
        out.host = authority;
    }
    if (out.host.empty()) return std::nullopt;
    return out;
}

PostResponse BlockingPost::post(const std::string& url, std::span<const std::uint8_t> body, const PostLimits& limits) {
    PostResponse out;
    const auto parsed = ParseHttpUrl(url);
    if (!parsed) {
        out.error = "not a plain http URL: " + url;
        return out;
    }
    const auto start = Clock::now();
    const auto deadline = start + limits.total;
    // Connecting ends at the connect limit or at the total deadline, whichever comes first. All
    // later steps use the total deadline.
    const auto connectBy = std::min(deadline, start + limits.connect);
    int fd = -1;
    if (std::string error = connectTo(*parsed, connectBy, fd); !error.empty()) {
        out.error = std::move(error);
        return out;
    }
    // From here the descriptor belongs to socket, so every early return closes it.
    Socket socket(fd);

    // HTTP/1.0 with Connection: close makes the server end its answer by closing, which is how the
    // read loop knows the answer is complete. The port goes into Host only when it is not 80.
    std::string head = "POST " + parsed->target + " HTTP/1.0\r\nHost: " + parsed->host +
                       (parsed->port == 80 ? "" : ":" + std::to_string(parsed->port)) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), deadline) ||
        !sendAll(fd, body.data(), body.size(), deadline)) {
        out.error = "sending the request failed or timed out";
        return out;
    }

    std::vector<std::uint8_t> raw;
    std::uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            raw.insert(raw.end(), chunk, chunk + n);
            // The raw bytes may exceed maxBody by 16384 to leave room for the status line and
            // headers. The body alone is checked against maxBody after parsing.
            if (raw.size() > limits.maxBody + 16384) {
                out.error = "the answer is too long";
                return out;
            }
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(fd, POLLIN, deadline)) {
                out.error = "the answer did not arrive in time";
                return out;
            }
        } else {
            out.error = std::string("reading the answer failed: ") + std::strerror(errno);
            return out;
        }
    }
    if (std::string error = parseAnswer(raw, out); !error.empty()) out.error = std::move(error);
    if (out.ok() && out.body.size() > limits.maxBody) out.error = "the answer is too long";
    return out;
}
