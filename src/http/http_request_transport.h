// The engine's POST transport over the HTTP client: one synchronous request per call, on the
// caller's thread, its run loop spun in the client's private mode until the answer is in.
#pragma once

#include "http/post_transport.h"

class HttpRequestTransport final : public PostTransport {
public:
    // `limits.total` bounds the whole call, inflating a compressed answer included (the request
    // is cancelled when it runs out); `limits.connect` is within it. An answer longer than
    // `limits.maxBody`, on the wire or inflated, is an error as soon as its length is declared or
    // its bytes pass the limit.
    PostResponse post(const std::string& url, std::span<const std::uint8_t> body, const PostLimits& limits) override;
};
