// A small HTTP server on 127.0.0.1 for tests of network calls. It listens on a free port, reads
// each request whole (head and Content-Length body), records it and answers with what the
// test's handler returns. It stops itself after `lifetime` even when the test forgets it, and
// the destructor stops and joins it.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumelle::test {

struct HttpRequestSeen {
    std::string method;
    std::string target;  // path and query
    std::string head;    // the whole head, request line included
    std::vector<std::uint8_t> body;
};

struct HttpAnswer {
    int status = 200;
    std::vector<std::uint8_t> body;
    bool stall = false;  // read the request, then send nothing until the server stops
    static HttpAnswer ok(std::vector<std::uint8_t> body) { return {200, std::move(body), false}; }
};

class LoopbackServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

    explicit LoopbackServer(Handler handler, std::chrono::milliseconds lifetime = std::chrono::seconds(20))
        : handler_(std::move(handler)), until_(std::chrono::steady_clock::now() + lifetime) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }  // 0 when the server could not start
    std::vector<HttpRequestSeen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // The requests seen once at least `count` have arrived or `within` has passed. A stalled
    // answer's client may give up before this server has read its request: wait for it.
    std::vector<HttpRequestSeen> requestsAfter(std::size_t count, std::chrono::milliseconds within) const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (requests().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requests();
    }

    // A port on 127.0.0.1 where nothing listens: connecting is refused.
    static int refusedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

private:
    bool running() const { return !stop_ && std::chrono::steady_clock::now() < until_; }

    // Waits up to 50 ms for input; false when the server should stop.
    bool waitReadable(int fd) const {
        while (running()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (waitReadable(fd_)) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            HttpRequestSeen request;
            if (readRequest(client, request)) {
                const HttpAnswer answer = handler_(request);
                {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(request);
                }
                if (answer.stall) {
                    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else {
                    std::string head = "HTTP/1.0 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                       std::to_string(answer.body.size()) + "\r\n\r\n";
                    head.append(answer.body.begin(), answer.body.end());
                    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
                }
            }
            ::close(client);
        }
    }

    bool readRequest(int client, HttpRequestSeen& out) const {
        std::string raw;
        char buf[4096];
        std::size_t headEnd = std::string::npos, need = 0;
        for (;;) {
            if (headEnd != std::string::npos && raw.size() >= headEnd + 4 + need) break;
            if (!waitReadable(client)) return false;
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return false;
            raw.append(buf, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = raw.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) need = std::stoul(raw.substr(at + 16));
            }
        }
        out.head = raw.substr(0, headEnd);
        const std::size_t s1 = out.head.find(' '), s2 = out.head.find(' ', s1 + 1);
        out.method = out.head.substr(0, s1);
        out.target = out.head.substr(s1 + 1, s2 - s1 - 1);
        out.body.assign(raw.begin() + static_cast<std::ptrdiff_t>(headEnd + 4),
                        raw.begin() + static_cast<std::ptrdiff_t>(headEnd + 4 + need));
        return true;
    }

    Handler handler_;
    std::chrono::steady_clock::time_point until_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
};

}  // namespace lumelle::test
