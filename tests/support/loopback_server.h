// A small HTTP server on 127.0.0.1 for tests of network calls, over the HTTP tests' own server
// (http/http_test_server.h; link lumelle_http_testing). Each request gets one answer from the
// test's handler and its connection is closed. A stalled answer sends nothing until `lifetime`
// has passed or the server stops; the destructor stops and joins it.
#pragma once

#include "http/http_test_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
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
        : handler_(std::move(handler)),
          lifetime_(lifetime),
          server_([this](const RecordedRequest& request, HttpTestConnection& connection) {
              serve(request, connection);
          }) {}

    int port() const { return server_.port(); }  // 0 when the server could not start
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

private:
    void serve(const RecordedRequest& request, HttpTestConnection& connection) {
        HttpRequestSeen seen{request.method, request.target, request.head,
                             std::vector<std::uint8_t>(request.body.begin(), request.body.end())};
        const HttpAnswer answer = handler_(seen);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
        }
        if (answer.stall)
            connection.wait(std::chrono::duration<double>(lifetime_).count());
        else
            connection.write(Answer(answer.status, "X", {}, std::string(answer.body.begin(), answer.body.end())));
        connection.close();
    }

    Handler handler_;
    std::chrono::milliseconds lifetime_;
    mutable std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
    HttpTestServer server_;  // last: stopped and joined before the members its handler uses
};

}  // namespace lumelle::test
