// A port on 127.0.0.1 held for a test: bound but never listening, so connecting to it is refused.
// While it is held the kernel hands the port to no bind to port 0 and to no outgoing connection
// of any process, so nothing else takes it between its choice and its use, as can happen to a
// port found free and let go. A server that binds with SO_REUSEADDR (nginx, squid and microsocks
// do) can still take it: a fixture keeps the port held until the server it starts listens on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace lumelle::test {

class ReservedPort {
public:
    ReservedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("reserved port: no socket");
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd_);
            throw std::runtime_error("reserved port: bind 127.0.0.1 failed");
        }
        port_ = ntohs(a.sin_port);
    }
    ~ReservedPort() { release(); }
    ReservedPort(ReservedPort&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    ReservedPort& operator=(ReservedPort&& other) noexcept {
        if (this != &other) {
            release();
            fd_ = std::exchange(other.fd_, -1);
            port_ = other.port_;
        }
        return *this;
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return port_; }
    // Lets the port go (the destructor does the same).
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace lumelle::test
