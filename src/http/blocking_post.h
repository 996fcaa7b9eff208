// A minimal blocking HTTP/1.0 POST over one TCP socket: connect within the connect limit, send
// the request, read the answer until the server closes, all within the total limit. Plain
// "http://" URLs only; no redirects, no proxies, no keep-alive, no chunked answers.
#pragma once

#include "http/post_transport.h"

#include <optional>

struct HttpUrl {
    std::string host;
    int port = 80;
    std::string target;  // path and query, starting with '/'
};

// Splits "http://host[:port][/path]"; nothing for another scheme, an empty host or a bad port.
std::optional<HttpUrl> ParseHttpUrl(const std::string& url);

class BlockingPost final : public PostTransport {
public:
    PostResponse post(const std::string& url, std::span<const std::uint8_t> body, const PostLimits& limits) override;
};
