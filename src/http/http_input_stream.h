// The body stream of an upload: wraps a body source and, while bandwidth is throttled, cuts each
// read to what this second's allowance leaves and lets the request pause its exchange until the
// allowance is renewed.
#pragma once

#include "platform/http_exchange.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class HttpRequest;

class HttpInputStream : public std::enable_shared_from_this<HttpInputStream> {
public:
    HttpInputStream(HttpExchange::BodySource source, std::weak_ptr<HttpRequest> request)
        : source_(std::move(source)), request_(std::move(request)) {}

    // The bytes of the file at `path`, read as the upload goes.
    static std::shared_ptr<HttpInputStream> inputStreamWithFileAtPath(const std::string& path, std::weak_ptr<HttpRequest> request);
    // The bytes of `data`, which must outlive the stream (the request's own body does).
    static std::shared_ptr<HttpInputStream> inputStreamWithData(std::string_view data, std::weak_ptr<HttpRequest> request);

    // Up to `maxLength` bytes (fewer when throttled, at least 1); 0 at the end, negative on a
    // read error. The bytes read count against the bandwidth of this second.
    std::ptrdiff_t read(char* buffer, std::size_t maxLength);

    // As the exchange takes its body.
    HttpExchange::BodySource asBodySource();

private:
    HttpExchange::BodySource source_;
    std::weak_ptr<HttpRequest> request_;
};
