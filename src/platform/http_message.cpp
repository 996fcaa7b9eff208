/*
 * Builds request heads, checks header names and values, and parses an HTTP/1.x answer as its bytes
 * arrive. HttpResponseParser::feed gathers lines in pending_ through the status line and header
 * fields; startBody then picks the framing (none, length, chunked or close), and later bytes are
 * appended to the caller's body string, with feedChunked removing chunk coding. finish() is called
 * when the connection closes: it accepts a close-framed body as complete, fails any other
 * unfinished answer, and sets dropped_ when not one byte came. Repeated fields are joined with ",
 * ", except Content-Length and Set-Cookie.
 */
#include "platform/http_message.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// Strips only spaces and tabs, the optional whitespace around field values; CR and LF stay.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Empty text is no token; control bytes, space, DEL, bytes above 126 and the separator characters
// are refused, so "Content-Type" passes and "X Y" or "a:b" fail.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    });
}

}  // namespace

// ASCII case-insensitive; the sizes are compared first, so "host" matches "Host" but never
// "Hosts".
bool HeaderNameEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsValidHeaderName(std::string_view name) { return isToken(name); }

bool IsSafeHeaderValue(std::string_view value) {
    // The view is built with length 3 so the NUL is part of the set; a plain literal would end at
    // the NUL and leave only CR and LF.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Stops at the first bad field; `why` is only written when it is not null.
bool HeadersAreSafe(const HttpHeaderList& headers, std::string* why) {
    for (const auto& [n, v] : headers) {
        if (!IsValidHeaderName(n)) {
            if (why) *why = "the header name \"" + n + "\" is not a valid HTTP token";
            return false;
        }
        if (!IsSafeHeaderValue(v)) {
            if (why) *why = "the value of the header \"" + n + "\" holds a line break or NUL";
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> ParseContentLength(std::string_view text) {
    text = trim(text);
    // At most 19 digits keeps v below 10^19, inside uint64; signs, spaces inside and an empty
    // value are refused, leading zeros are not.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v;
}

// The first field matching case-insensitively takes the new value but keeps its place and its own
// spelling; otherwise the field is appended.
void HttpRequestMessage::setHeader(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers)
        if (HeaderNameEquals(n, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::string HttpRequestMessage::head() const {
    std::string h = method + " " + url.requestTarget() + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    const bool haveHost = std::any_of(headers.begin(), headers.end(), [](const auto& f) { return HeaderNameEquals(f.first, "Host"); });
    // A Host field is added from the URL only when the caller set none, and it comes before the
    // caller's fields.
    if (!haveHost) h += "Host: " + url.hostHeader() + "\r\n";
    for (const auto& [n, v] : headers) h += n + ": " + v + "\r\n";
    h += "\r\n";
    return h;
}

const std::string* HttpResponseMessage::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (HeaderNameEquals(n, name)) return &v;
    return nullptr;
}

bool HttpResponseParser::fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
    return false;
}

bool HttpResponseParser::parseStatusLine(std::string_view line) {
    // HTTP/x.y SP code [SP reason]
    if (line.size() < 12 || !line.starts_with("HTTP/") || !std::isdigit(static_cast<unsigned char>(line[5])) ||
        line[6] != '.' || !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ')
        return fail("malformed status line");
    const std::string_view code = line.substr(9, 3);
    // The code is three digits not starting with 0, and a reason, if any, must follow a space, so
    // "HTTP/1.1 2000" fails.
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) || code[0] == '0' ||
        (line.size() > 12 && line[12] != ' '))
        return fail("malformed status code");
    // A fresh message per status line keeps the fields and Content-Length of a 1xx answer out of
    // the final one.
    message_ = HttpResponseMessage{};
    message_.versionMajor = line[5] - '0';
    message_.versionMinor = line[7] - '0';
    message_.statusCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    message_.statusLine = std::string(line);
    contentLength_.reset();
    state_ = State::Headers;
    return true;
}

bool HttpResponseParser::parseHeaderLine(std::string_view line) {
    // A folded line is joined to the previous field's value with one space.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {  // obsolete folding: part of the last field
        if (message_.headers.empty()) return fail("continuation without a field");
        std::string& value = message_.headers.back().second;
        value += ' ';
        value.append(trim(line));
        return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return fail("malformed header field");
    const std::string name(line.substr(0, colon));
    const std::string value(trim(line.substr(colon + 1)));
    if (HeaderNameEquals(name, "Content-Length")) {
        const auto n = ParseContentLength(value);
        if (!n) return fail("malformed Content-Length");
        // A repeated Content-Length with the same value is accepted; a different one fails the
        // answer.
        if (contentLength_ && *contentLength_ != *n) return fail("conflicting Content-Length");
        contentLength_ = n;
    }
    if (HeaderNameEquals(name, "Set-Cookie")) {
        // Cookie lines may hold commas (dates), so they are never joined: the field keeps the last
        // line and every line stays in setCookies.
        message_.setCookies.push_back(value);
        for (auto& [n, v] : message_.headers)
            if (HeaderNameEquals(n, name)) {
                v = value;
                return true;
            }
        message_.headers.emplace_back(name, value);
        return true;
    }
    for (auto& [n, v] : message_.headers)
        if (HeaderNameEquals(n, name)) {
            // A repeated Content-Length of equal value is left as it is rather than joined, so the
            // field stays a single number.
            if (!HeaderNameEquals(name, "Content-Length")) v += ", " + value;
            return true;
        }
    message_.headers.emplace_back(name, value);
    return true;
}

bool HttpResponseParser::startBody() {
    const int code = message_.statusCode;
    // After a 1xx answer the parser waits for another status line; headerComplete stays false, so
    // the client sees nothing of it.
    if (code >= 100 && code < 200) {  // interim answer: the real one follows
        state_ = State::StatusLine;
        return true;
    }
    message_.headerComplete = true;
    const std::string* te = message_.header("Transfer-Encoding");
    // HEAD, 204 and 304 answers carry no body even when they name a length.
    if (method_ == "HEAD" || code == 204 || code == 304) {
        framing_ = Framing::None;
    } else if (te != nullptr) {
        std::string lowerTe;
        for (char c : *te) lowerTe += char(std::tolower(static_cast<unsigned char>(c)));
        const auto last = lowerTe.rfind(',');
        // Only the last listed coding is checked: "gzip, chunked" is framed as chunked, "chunked,
        // gzip" fails.
        if (trim(std::string_view(lowerTe).substr(last == std::string::npos ? 0 : last + 1)) != "chunked")
            return fail("unsupported transfer coding");
        framing_ = Framing::Chunked;
        // Transfer-Encoding outranks Content-Length, which is dropped here.
        contentLength_.reset();
        chunk_ = ChunkState::Size;
    } else if (contentLength_) {
        framing_ = Framing::Length;
        remaining_ = *contentLength_;
    } else {
        framing_ = Framing::Close;
    }
    // A length of 0 finishes the answer right after its head.
    state_ = (framing_ == Framing::None || (framing_ == Framing::Length && remaining_ == 0)) ? State::Done : State::Body;
    return true;
}

bool HttpResponseParser::feedChunked(std::string_view in, std::string& body) {
    // Chunk data goes from `in` straight into `body`; only an unfinished line waits in pending_.
    std::size_t pos = 0;
    // Chunk states go Size, Data, DataEnd (the CRLF after the data), back to Size, and after a
    // zero size to Trailer, whose field lines are skipped until a blank line ends the body; bytes
    // after that blank line are not kept.
    while (state_ == State::Body) {
        if (chunk_ == ChunkState::Data) {
            // Input ran out in the middle of chunk data; the next call goes on from remaining_.
            if (pos == in.size()) return true;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(remaining_, in.size() - pos));
            body.append(in.data() + pos, n);
            pos += n;
            remaining_ -= n;
            if (remaining_ == 0) chunk_ = ChunkState::DataEnd;
            continue;
        }
        const auto eol = in.find('\n', pos);
        if (eol == std::string_view::npos) {
            pending_.append(in.substr(pos));
            // A size, data-end or trailer line that never ends is cut off at 4096 bytes.
            if (pending_.size() > 4096) return fail("chunk line too long");
            return true;
        }
        std::string_view line = in.substr(pos, eol - pos);
        // The part of the line kept from an earlier call is joined to the rest found now.
        if (!pending_.empty()) {
            pending_.append(line);
            line = pending_;
        }
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (chunk_ == ChunkState::DataEnd) {
            if (!line.empty()) return fail("chunk data longer than its size");
            chunk_ = ChunkState::Size;
        } else if (chunk_ == ChunkState::Size) {
            // Extensions after ';' are ignored; at most 15 hex digits (60 bits) cannot overflow v.
            // "1a;x=y" gives 26.
            std::string_view size = trim(line.substr(0, line.find(';')));
            if (size.empty() || size.size() > 15) return fail("malformed chunk size");
            std::uint64_t v = 0;
            for (char c : size) {
                const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                          : -1;
                if (d < 0) return fail("malformed chunk size");
                v = v * 16 + std::uint64_t(d);
            }
            remaining_ = v;
            chunk_ = v == 0 ? ChunkState::Trailer : ChunkState::Data;
        } else if (line.empty()) {  // the blank line after the trailer fields
            state_ = State::Done;
        }
        // Cleared only after the line, which may point into pending_, has been used.
        pending_.clear();
    }
    return true;
}

bool HttpResponseParser::feed(std::string_view bytes, std::string& body) {
    // Failure sticks: every later feed returns false.
    if (state_ == State::Failed) return false;
    if (!bytes.empty()) sawAnyByte_ = true;
    if (state_ == State::Body && framing_ == Framing::Chunked) return feedChunked(bytes, body);
    // Body bytes of a length-framed or close-framed answer go straight through.
    if (state_ == State::Body && pending_.empty() && (framing_ == Framing::Length || framing_ == Framing::Close)) {
        const std::size_t n = framing_ == Framing::Close ? bytes.size()
                                                         : std::size_t(std::min<std::uint64_t>(remaining_, bytes.size()));
        body.append(bytes.data(), n);
        if (framing_ == Framing::Length) {
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::Done;
        }
        return true;
    }
    pending_.append(bytes);
    while (state_ == State::StatusLine || state_ == State::Headers) {
        const auto eol = pending_.find('\n');
        if (eol == std::string::npos) {
            // A line without its newline still counts toward kMaxHeaderBytes, so a very long line
            // fails before it ends.
            if (headerBytes_ + pending_.size() > kMaxHeaderBytes) return fail("header too large");
            return true;
        }
        headerBytes_ += eol + 1;
        if (headerBytes_ > kMaxHeaderBytes) return fail("header too large");
        std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (state_ == State::StatusLine) {
            // Blank lines after a 1xx answer are skipped while waiting for the next status line.
            if (line.empty() && message_.statusCode >= 100 && message_.statusCode < 200) continue;  // after 1xx
            if (!parseStatusLine(line)) return false;
        } else if (line.empty()) {
            if (!startBody()) return false;
        } else if (!parseHeaderLine(line)) {
            return false;
        }
    }
    // Bytes that came after the head in this same feed are body bytes and are handed on here.
    if (state_ == State::Body) {
        switch (framing_) {
            case Framing::Length: {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(remaining_, pending_.size()));
                body.append(pending_, 0, n);
                pending_.erase(0, n);
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::Done;
                break;
            }
            case Framing::Close:
                body.append(pending_);
                pending_.clear();
                break;
            case Framing::Chunked: {
                // pending_ is moved out first because feedChunked keeps unfinished lines in
                // pending_ itself.
                const std::string rest = std::move(pending_);
                pending_.clear();
                if (!feedChunked(rest, body)) return false;
                break;
            }
            case Framing::None:
                break;
        }
    }
    return true;
}

bool HttpResponseParser::finish() {
    if (state_ == State::Done) return true;
    if (state_ == State::Failed) return false;
    // A close-framed body ends with the connection, so closing is its normal end.
    if (state_ == State::Body && framing_ == Framing::Close) {
        state_ = State::Done;
        return true;
    }
    // statusCode still 0 means no status line was parsed; after a 1xx the generic message below is
    // used instead. dropped_ marks a close before any byte came.
    if (state_ == State::StatusLine && !message_.headerComplete && (!sawAnyByte_ || message_.statusCode == 0)) {
        dropped_ = !sawAnyByte_;
        return fail(sawAnyByte_ ? "connection closed inside the status line" : "connection closed before the answer");
    }
    return fail("connection closed before the answer was complete");
}
