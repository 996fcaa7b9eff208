/*
 * Runs a loopback HTTP/1.1 server for tests, optionally over TLS, and records every request it
 * parses. The constructor binds an ephemeral port and starts an acceptor thread, which spawns one
 * worker thread per connection running Impl::serve. serve parses request heads and Content-Length
 * bodies, appends each request to a deque under the shared lock, then calls the test's handler
 * with the request and a Conn to write the answer. The destructor sets stopping, shuts down open
 * sockets so blocked reads return, wakes handlers in wait(), and joins all threads. Answer,
 * ChunkedBody, GzipBytes and ZlibBytes build raw answer bytes for handlers.
 */
#include "http/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>

namespace lumelle::test {

namespace {

// Tests that save credentials must never reach the keychain of whoever runs them: the session bus
// is out of reach for every program with this server (the keychain's own test runs its programs
// on a private bus).
const bool kNoSessionBus = (::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1), true);

// Lengths are compared first; the unsigned char cast keeps tolower defined for bytes above 127.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// By zlib's convention, windowBits 31 (15 + 16) writes a gzip wrapper and 15 a zlib wrapper. The
// buffer is deflateBound plus slack, so one Z_FINISH call finishes, and total_out trims the rest.
std::string deflateWith(const std::string& bytes, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The first matching field wins, and an absent header gives an empty string, the same as an empty
// value, so use hasHeader to tell them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& f) { return iequals(f.first, name); });
}

// Content-Length is added from body.size() only when the caller gave neither Content-Length nor
// Transfer-Encoding, so a handler can send chunked bodies or deliberately wrong lengths.
std::string Answer(int status, const std::string& reason, std::vector<std::pair<std::string, std::string>> headers,
                   const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    bool haveLength = false;
    for (const auto& [n, v] : headers) {
        if (iequals(n, "Content-Length") || iequals(n, "Transfer-Encoding")) haveLength = true;
        out += n + ": " + v + "\r\n";
    }
    if (!haveLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// Sizes are hex without padding, e.g. a 26 byte chunk starts "1a\r\n"; the zero-size chunk and an
// empty trailer end the body.
std::string ChunkedBody(const std::vector<std::string>& chunks) {
    std::string out;
    char size[32];
    for (const auto& c : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        out += size + c + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string GzipBytes(const std::string& bytes) { return deflateWith(bytes, 31); }
std::string ZlibBytes(const std::string& bytes) { return deflateWith(bytes, 15); }

// stopping, workers, openFds and requests are shared between the acceptor, the workers and the
// owner, and are touched only under lock.
struct HttpTestServer::Impl {
    Handler handler;
    int listenFd = -1;
    SSL_CTX* ctx = nullptr;
    std::thread acceptor;
    std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::vector<int> openFds;
    // A deque: a handler reads its request in place while other connections add theirs.
    std::deque<RecordedRequest> requests;
    std::atomic<int>* connections = nullptr;
    bool readBody = true;
    // Bodies longer than this are dropped once the handler returns, which bounds memory in tests
    // that post large bodies.
    std::size_t recordedBodyLimit = SIZE_MAX;

    // One Conn lives on each worker's stack for the life of its connection.
    struct Conn : HttpTestConnection {
        Impl* server;
        int fd;
        SSL* ssl = nullptr;
        int number;
        bool closing = false;
        // Loops because send and SSL_write may send only part; returns false as soon as the peer
        // is gone or an error occurs.
        bool write(const std::string& bytes) override {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                ssize_t n;
                if (ssl) {
                    n = SSL_write(ssl, bytes.data() + sent, int(bytes.size() - sent));
                } else {
                    n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                }
                if (n <= 0) return false;
                sent += std::size_t(n);
            }
            return true;
        }
        // Only sets a flag; serve checks it before reading the next request, so the connection
        // ends after the current handler returns.
        void close() override { closing = true; }
        // Returns true when the full time passed and false when the server's stopping woke it
        // early.
        bool wait(double seconds) override {
            std::unique_lock l(server->lock);
            return !server->stopped.wait_for(l, std::chrono::duration<double>(seconds), [this] { return server->stopping; });
        }
        int index() const override { return number; }
        // SSL errors and TLS end of stream are both mapped to 0, so callers treat every failure as
        // the end of the connection.
        ssize_t read(char* buf, std::size_t n) {
            if (ssl) {
                const int r = SSL_read(ssl, buf, int(n));
                return r > 0 ? r : 0;
            }
            return ::recv(fd, buf, n, 0);
        }
    };

    void serve(int fd, int number) {
        // A client that hangs up must not end the test program: SIGPIPE stays pending here.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        Conn c;
        c.server = this;
        c.fd = fd;
        c.number = number;
        // A failed TLS handshake drops the connection before any request is recorded.
        if (ctx) {
            c.ssl = SSL_new(ctx);
            SSL_set_fd(c.ssl, fd);
            if (SSL_accept(c.ssl) != 1) {
                SSL_free(c.ssl);
                return;
            }
        }
        std::string buffer;
        char chunk[65536];
        while (!c.closing) {
            // Head
            std::size_t end;
            // Bytes past the blank line stay in buffer, where they start the body or a pipelined
            // next request.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = c.read(chunk, sizeof chunk);
                if (n <= 0) goto done;
                buffer.append(chunk, std::size_t(n));
            }
            {
                RecordedRequest r;
                r.head = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                std::size_t lineEnd = r.head.find("\r\n");
                const std::string line = r.head.substr(0, lineEnd);
                // Splitting on the first and last space keeps a target that contains spaces whole.
                const auto s1 = line.find(' '), s2 = line.rfind(' ');
                r.method = line.substr(0, s1);
                r.target = line.substr(s1 + 1, s2 - s1 - 1);
                r.version = line.substr(s2 + 1);
                std::size_t pos = lineEnd + 2;
                // Stops before the blank line's final CRLF; only leading spaces of a value are
                // trimmed.
                while (pos < r.head.size() - 2) {
                    const auto e = r.head.find("\r\n", pos);
                    const std::string field = r.head.substr(pos, e - pos);
                    const auto colon = field.find(':');
                    std::string value = field.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    r.headers.emplace_back(field.substr(0, colon), value);
                    pos = e + 2;
                }
                std::size_t length = 0;
                // Without Content-Length, or with readBody off, the body stays empty and any body
                // bytes sent are parsed as the next head; chunked bodies are not decoded.
                if (r.hasHeader("Content-Length") && readBody) length = std::stoul(r.header("Content-Length"));
                // The body is read once into its own string and recorded without a copy.
                r.body = buffer.substr(0, std::min(length, buffer.size()));
                buffer.erase(0, r.body.size());
                r.body.reserve(length);
                // A read that runs past this body sends its extra bytes to buffer for the next
                // request.
                while (r.body.size() < length) {
                    const ssize_t n = c.read(chunk, sizeof chunk);
                    if (n <= 0) goto done;
                    const std::size_t wanted = std::min(std::size_t(n), length - r.body.size());
                    r.body.append(chunk, wanted);
                    buffer.append(chunk + wanted, std::size_t(n) - wanted);
                }
                RecordedRequest* recorded;
                {
                    std::lock_guard l(lock);
                    requests.push_back(std::move(r));
                    // The pointer is taken under the lock.
                    recorded = &requests.back();
                }
                // The handler runs outside the lock, so a slow or waiting handler does not block
                // other connections or requests().
                handler(*recorded, c);
                // The handler saw the full body, but later snapshots show it empty; swapping with
                // an empty string frees the memory.
                if (recorded->body.size() > recordedBodyLimit) {
                    std::lock_guard l(lock);
                    std::string().swap(recorded->body);
                }
            }
        }
    done:
        // Reached on end of stream, a read error, or close().
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        std::lock_guard l(lock);
        // The fd leaves openFds before it is closed, under the lock, so the destructor never shuts
        // down a closed or reused descriptor.
        std::erase(openFds, fd);
        ::close(fd);
    }
};

HttpTestServer::HttpTestServer(Handler handler, Options options) : impl_(std::make_unique<Impl>()), options_(options) {
    impl_->handler = std::move(handler);
    impl_->connections = &connections_;
    impl_->readBody = options.readBody;
    impl_->recordedBodyLimit = options.recordedBodyLimit;
    // OpenSSL is started before the threads that may use it (for TLS, or a handler's RAND_bytes),
    // so that its clean-up at exit comes after the destructor of a server kept until exit (a
    // benchmark's static) has ended them: what a thread ending after that clean-up holds of
    // OpenSSL is never freed.
    OPENSSL_init_ssl(0, nullptr);
    if (options.tls) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        BIO* cb = BIO_new_mem_buf(options.tls->certificatePem.data(), int(options.tls->certificatePem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(options.tls->keyPem.data(), int(options.tls->keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        // The identity comes from PEM text in memory; an unparsable certificate or key, or one
        // OpenSSL will not load, throws.
        if (!cert || !key || SSL_CTX_use_certificate(impl_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(impl_->ctx, key) != 1)
            throw std::runtime_error("test server: bad TLS identity");
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    const int family = options.ipv6 ? AF_INET6 : AF_INET;
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
    // back into port_.
    impl_->listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (options.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("test server: bind ::1");
        socklen_t len = sizeof a;
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("test server: bind 127.0.0.1");
        socklen_t len = sizeof a;
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ::listen(impl_->listenFd, 16);
    // The 20 ms poll timeout bounds how long the acceptor takes to notice stopping. Connections
    // are numbered 0, 1, 2 in accept order, which index() reports.
    impl_->acceptor = std::thread([this] {
        Impl& s = *impl_;
        for (int number = 0;; ++number) {
            pollfd p{s.listenFd, POLLIN, 0};
            while (::poll(&p, 1, 20) == 0) {
                std::lock_guard l(s.lock);
                if (s.stopping) return;
            }
            const int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard l(s.lock);
            // A connection accepted after shutdown began is closed unserved, so no worker is added
            // while the destructor joins.
            if (s.stopping) {
                ::close(fd);
                return;
            }
            ++connections_;
            s.openFds.push_back(fd);
            s.workers.emplace_back([&s, fd, number] { s.serve(fd, number); });
        }
    });
}

// The acceptor is joined before the workers because it may still append to workers until it sees
// stopping.
HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard l(impl_->lock);
        impl_->stopping = true;
        // shutdown makes each worker's blocked read return 0, so it reaches done and exits.
        for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stopped.notify_all();
    impl_->acceptor.join();
    for (auto& w : impl_->workers) w.join();
    ::close(impl_->listenFd);
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

std::string HttpTestServer::url(const std::string& path) const {
    // IPv6 literals need brackets in a URL.
    const std::string host = options_.ipv6 ? "[::1]" : "127.0.0.1";
    return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard l(impl_->lock);
    // Copies under the lock, giving a snapshot that later requests do not change.
    return {impl_->requests.begin(), impl_->requests.end()};
}

std::size_t HttpTestServer::requestCount() const {
    std::lock_guard l(impl_->lock);
    return impl_->requests.size();
}

}  // namespace lumelle::test
