// HTTP/1.1 messages on the wire: the request head a client sends and an incremental parser of the
// answer (status line, header fields, then a body framed by chunked transfer coding, by
// Content-Length, or by the end of the connection).
#pragma once

#include "platform/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

bool HeaderNameEquals(std::string_view a, std::string_view b);  // ASCII, case-insensitive

// The one rule for header fields that leave or enter this program. A name is an HTTP token; a
// value holds no CR, LF or NUL, any of which would end the field early and let what follows be
// read as fields of its own (or, in a stored cookie or validator, be sent back later as such).
bool IsValidHeaderName(std::string_view name);
bool IsSafeHeaderValue(std::string_view value);
// Every field of `headers` passes the rule; otherwise false, and `why` (if given) names the field.
bool HeadersAreSafe(const HttpHeaderList& headers, std::string* why = nullptr);

// A request message: method, URL, version and header fields in order. The head adds "Host"
// unless the caller set one.
struct HttpRequestMessage {
    std::string method = "GET";
    Url url;
    bool http10 = false;
    HttpHeaderList headers;

    void setHeader(const std::string& name, const std::string& value);  // replaces any earlier
    std::string head() const;  // request line, fields and the blank line
};

struct HttpResponseMessage {
    int versionMajor = 1, versionMinor = 1;
    int statusCode = 0;
    std::string statusLine;  // the whole line, without CR LF
    HttpHeaderList headers;  // in order; repeated fields joined with ", " except Set-Cookie
    std::vector<std::string> setCookies;  // every Set-Cookie line, kept apart
    bool headerComplete = false;

    const std::string* header(std::string_view name) const;
};

class HttpResponseParser {
public:
    enum class State { StatusLine, Headers, Body, Done, Failed };

    // `method` decides whether a body follows (none for HEAD).
    explicit HttpResponseParser(std::string method = "GET") : method_(std::move(method)) {}

    // Consumes `bytes`; body bytes (chunked coding removed) are appended to `body`. Returns false
    // once the answer is malformed (error() says why).
    bool feed(std::string_view bytes, std::string& body);
    // The connection ended. Returns false when the answer was cut short (then `dropped()` tells
    // whether nothing of a status line had arrived).
    bool finish();

    State state() const { return state_; }
    bool done() const { return state_ == State::Done; }
    // The body ends with the connection: nothing may follow on it.
    bool closeDelimited() const { return framing_ == Framing::Close; }
    bool dropped() const { return dropped_; }
    const std::string& error() const { return error_; }
    const HttpResponseMessage& message() const { return message_; }
    // Declared body length, when the answer gives one.
    std::optional<std::uint64_t> contentLength() const { return contentLength_; }

    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

private:
    bool fail(std::string why);
    bool parseStatusLine(std::string_view line);
    bool parseHeaderLine(std::string_view line);
    bool startBody();
    bool feedChunked(std::string_view in, std::string& body);

    std::string method_;
    State state_ = State::StatusLine;
    HttpResponseMessage message_;
    std::string pending_;  // bytes of an unfinished line (in a chunked body, only that)
    std::size_t headerBytes_ = 0;
    enum class Framing { None, Length, Chunked, Close } framing_ = Framing::None;
    std::optional<std::uint64_t> contentLength_;
    std::uint64_t remaining_ = 0;
    enum class ChunkState { Size, Data, DataEnd, Trailer } chunk_ = ChunkState::Size;
    bool dropped_ = false;
    bool sawAnyByte_ = false;
    std::string error_;
};

// A decimal Content-Length: digits only, no sign, no base prefix, no overflow.
std::optional<std::uint64_t> ParseContentLength(std::string_view text);
