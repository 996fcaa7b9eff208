// An HTTP server inside the test process, on 127.0.0.1 or ::1 only: it records every request as
// it arrived (raw bytes and parsed) and answers through a handler the test gives. Optional TLS
// with a certificate made at test time (test_certificates.h). The server stops with its
// destructor: open connections are shut, waiting handlers wake, every thread is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumelle::test {

struct RecordedRequest {
    std::string head;  // request line and fields, as received
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Value of the first field of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

class HttpTestConnection {
public:
    virtual ~HttpTestConnection() = default;
    virtual bool write(const std::string& bytes) = 0;
    // Closes the connection after the handler returns (else it stays open for the next request).
    virtual void close() = 0;
    // Waits up to `seconds`, returning early (false) when the server stops.
    virtual bool wait(double seconds) = 0;
    // Index of this connection, from 0, in order of acceptance.
    virtual int index() const = 0;
};

struct TlsIdentity {
    std::string certificatePem, keyPem;
};

class HttpTestServer {
public:
    using Handler = std::function<void(const RecordedRequest& request, HttpTestConnection& connection)>;

    struct Options {
        bool ipv6 = false;
        const TlsIdentity* tls = nullptr;
        bool readBody = true;  // false: the handler runs once the head is in, the body unread
        // A body larger than this reaches the handler but is dropped from the record afterwards.
        std::size_t recordedBodyLimit = SIZE_MAX;
    };

    explicit HttpTestServer(Handler handler) : HttpTestServer(std::move(handler), Options{}) {}
    HttpTestServer(Handler handler, Options options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:port" + path (https, [::1] as configured).
    std::string url(const std::string& path = "/") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    int connectionCount() const { return connections_.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Options options_;
    int port_ = 0;
    std::atomic<int> connections_{0};
};

// A whole answer: status line, fields (Content-Length added unless given or `chunked`), body.
std::string Answer(int status, const std::string& reason, std::vector<std::pair<std::string, std::string>> headers,
                   const std::string& body);
std::string ChunkedBody(const std::vector<std::string>& chunks);
std::string GzipBytes(const std::string& bytes);  // gzip wrapper
std::string ZlibBytes(const std::string& bytes);  // zlib wrapper

}  // namespace lumelle::test
