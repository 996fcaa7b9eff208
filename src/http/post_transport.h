// What the engine needs of an HTTP client: POST a block of bytes to a URL within a deadline and
// get back either an error or the status and body of the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct PostLimits {
    std::chrono::milliseconds connect{1000};  // for the TCP connection to be made
    std::chrono::milliseconds total{3000};    // for the whole exchange, connection included
    std::size_t maxBody = 1u << 20;           // a longer answer is an error
};

struct PostResponse {
    std::string error;  // empty when an answer arrived; else what went wrong
    int status = 0;     // HTTP status code of the answer
    std::vector<std::uint8_t> body;
    bool ok() const { return error.empty(); }
};

class PostTransport {
public:
    virtual ~PostTransport() = default;
    // Sends `body` as the raw body of a POST to `url` ("http://host[:port]/path?query").
    virtual PostResponse post(const std::string& url, std::span<const std::uint8_t> body, const PostLimits& limits) = 0;
};
