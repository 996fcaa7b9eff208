/*
 * Helpers for service tests: percent encoding, form and multipart parsing, an OAuth 1.0 HMAC-SHA1
 * request checker with a replay guard, an HTTPS fake server, and a harness that drives sessions
 * through the main loop. Requests reach FakeService::handle from the server, which refuses POSTs
 * with secrets in the request line, records each request and picks a scripted reply, then a route,
 * then 404, all under mutex_. Tests later read locked copies of the requests, uploads and
 * problems. OAuth1Fake issues tokens and verifiers and checks signatures against them, and a
 * global test environment fails the run if kSecretMark reaches any log line.
 */
#include "netvault/service_fakes.h"

#include "http/http_request.h"
#include "http/test_certificates.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/log.h"
#include "platform/url.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace nvfake {

namespace {

// ASCII-only lowering, so comparisons do not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares the prefix without regard to case, so header names and schemes such as "OAuth " match
// in any capitalisation.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A header field's parameter ("boundary", "name", "filename"), quotes removed.
std::optional<std::string> fieldParam(std::string_view field, std::string_view key) {
    // The text before the first ';' is never examined, so "form-data" itself is not taken as a
    // parameter. A key matches only when '=' follows it directly, and a quoted value ends at the
    // next quote, or fails if the quote is never closed. For example, key "filename" in
    // `form-data; name="a"; filename="b.jpg"` yields "b.jpg".
    std::size_t at = 0;
    while ((at = field.find(';', at)) != std::string_view::npos) {
        ++at;
        std::string_view rest = trim(field.substr(at));
        if (!startsWithNoCase(rest, key) || rest.size() <= key.size() || rest[key.size()] != '=') continue;
        rest.remove_prefix(key.size() + 1);
        if (!rest.empty() && rest.front() == '"') {
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(rest.substr(1, close - 1));
        }
        return std::string(rest.substr(0, rest.find(';')));
    }
    return std::nullopt;
}

// Nonces seen, with their timestamps: a replayed request is refused.
std::mutex gNonceLock;
// Entries are "timestamp:nonce" and are never removed, so a pair is refused for the rest of the
// test program, across all fakes.
std::set<std::string> gNonces;

// Every log line of the test program; none may hold a credential.
class LogWatch : public ::testing::Environment {
public:
    void SetUp() override {
        // The previous sink is kept so that TearDown can restore it.
        previous_ = SetLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override {
        // The sink is restored before the scan, so no lines are appended while they are checked.
        SetLogSink(previous_);
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(kSecretMark) != std::string::npos) ADD_FAILURE() << "a credential reached the log: " << line;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

// Registered during static initialisation; gtest takes ownership of the environment and runs it
// around all tests.
[[maybe_unused]] auto* const gLogWatch = ::testing::AddGlobalTestEnvironment(new LogWatch);

}  // namespace

// The RFC 3986 unreserved characters pass through and every other byte becomes %XX in upper-case
// hex, which is the encoding OAuth 1.0 signs with. For example, "a b/é" becomes "a%20b%2F%C3%A9".
std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A '%' is decoded only when two hex digits follow it; otherwise it is copied as it stands. '+'
// becomes a space only with plusIsSpace; the OAuth header values are decoded with false.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
            out += char(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else if (text[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&' and skips empty pieces; a piece without '=' gets an empty value, and order and
// duplicates are kept. For example, "a=1&&b" gives (a,"1") and (b,"").
Params parseForm(std::string_view text) {
    Params out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            out.emplace_back(percentDecode(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : percentDecode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

// Returns the first match, as a pointer into params that is valid only while params lives.
const std::string* findParam(const Params& params, std::string_view key) {
    for (const auto& [k, v] : params)
        if (k == key) return &v;
    return nullptr;
}

// The path is the target up to its '?', or all of it when there is no '?'.
std::string pathOf(const RecordedRequest& r) { return r.target.substr(0, r.target.find('?')); }

Params queryOf(const RecordedRequest& r) {
    const std::size_t q = r.target.find('?');
    return q == std::string::npos ? Params() : parseForm(std::string_view(r.target).substr(q + 1));
}

// Needs a boundary of 1 to 70 characters and a body that opens with "--boundary" and CRLF. Each
// part runs to the next CRLF followed by "--boundary", and any deviation gives nullopt. Part
// bodies are views into body, so they are valid only while its storage lives.
std::optional<std::vector<Part>> parseMultipart(std::string_view contentType, std::string_view body) {
    const auto boundary = fieldParam(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
    std::vector<Part> parts;
    std::size_t at = delimiter.size() + 2;
    const std::string next = "\r\n" + delimiter;
    while (true) {
        // headEnd may fall in a later part; the check below refuses a head that runs past this
        // part's end.
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        const std::size_t end = body.find(next, at);
        if (end == std::string_view::npos) return std::nullopt;
        // A part's head ends in its blank line before the next delimiter ("\r\n" alone: no fields).
        Part part;
        std::string_view head;
        // A part that opens with CRLF has no header fields, and its body starts right after.
        if (body.substr(at, 2) == "\r\n") {
            part.body = body.substr(at + 2, end - at - 2);
        } else {
            if (headEnd == std::string_view::npos || headEnd > end) return std::nullopt;
            head = body.substr(at, headEnd - at);
            part.body = body.substr(headEnd + 4, end - headEnd - 4);
        }
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::string_view name = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            // The length check turns the prefix test into an exact, case-blind name match.
            if (startsWithNoCase(name, "content-disposition") && name.size() == 19) {
                if (!startsWithNoCase(value, "form-data")) return std::nullopt;
                part.hasDisposition = true;
                // A disposition without a name gives the part an empty name.
                part.name = fieldParam(value, "name").value_or("");
                if (auto f = fieldParam(value, "filename")) {
                    part.hasFilename = true;
                    part.filename = *f;
                }
            } else if (startsWithNoCase(name, "content-type") && name.size() == 12) {
                part.contentType = std::string(value);
            }
            if (eol == std::string_view::npos) break;
            head.remove_prefix(eol + 2);
        }
        parts.push_back(part);
        at = end + next.size();
        // After a delimiter, "--" closes the body and CRLF starts another part; anything else is
        // malformed.
        if (body.substr(at, 2) == "--") {
            // The close delimiter: only line breaks may follow.
            const std::string_view rest = body.substr(at + 2);
            if (rest.find_first_not_of("\r\n") != std::string_view::npos) return std::nullopt;
            return parts;
        }
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
    }
}

std::string OAuthResult::value(std::string_view key) const {
    const std::string* v = findParam(params, key);
    return v ? *v : std::string();
}

// Collects parameters from the named header (when signatureHeader is not empty), the query and a
// form or multipart body, keeping oauth_signature apart. It then checks the consumer key,
// HMAC-SHA1, an optional version of "1.0", a timestamp within 600 s, a fresh nonce and a known
// token, and finally recomputes the signature. The first check that fails sets why and returns
// with ok still false.
OAuthResult checkOAuth1(const RecordedRequest& r, const std::string& origin, const std::string& method,
                        const std::string& path, const OAuthKeys& keys, const std::string& signatureHeader) {
    OAuthResult out;
    Params params;
    std::optional<std::string> signature;
    // A later oauth_signature replaces an earlier one, whatever source it came from.
    auto take = [&](const std::string& k, const std::string& v) {
        if (k == "oauth_signature") signature = v;
        else params.emplace_back(k, v);
    };
    // The method is compared exactly, before anything else is parsed.
    if (r.method != method) {
        out.why = "method " + r.method + " instead of " + method;
        return out;
    }
    if (!signatureHeader.empty()) {
        const std::string headerText = r.header(signatureHeader);
        std::string_view header = headerText;
        // Header items are comma-separated k="v" pairs; quotes are stripped, and '+' is kept
        // literally when decoding. realm is left out of the signed parameters, as OAuth 1.0
        // requires.
        if (!startsWithNoCase(header, "OAuth ")) {
            out.why = "no OAuth header";
            return out;
        }
        header.remove_prefix(6);
        while (!header.empty()) {
            const std::size_t comma = header.find(',');
            const std::string_view item = trim(header.substr(0, comma));
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                out.why = "a header item without a value";
                return out;
            }
            std::string_view v = item.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            const std::string k = percentDecode(item.substr(0, eq), false);
            if (k != "realm") take(k, percentDecode(v, false));
            if (comma == std::string_view::npos) break;
            header.remove_prefix(comma + 1);
        }
    }
    const Params query = queryOf(r);
    for (const auto& [k, v] : query) take(k, v);
    Params bodyParams;
    const std::string type = r.header("Content-Type");
    if (startsWithNoCase(type, "application/x-www-form-urlencoded")) {
        bodyParams = parseForm(r.body);
    } else if (startsWithNoCase(type, "multipart/form-data")) {
        const auto parts = parseMultipart(type, r.body);
        if (!parts) {
            out.why = "a multipart body that is not well-formed";
            return out;
        }
        // Only multipart fields without a filename are signed parameters; file parts are left out.
        for (const Part& p : *parts)
            if (p.hasDisposition && !p.hasFilename) bodyParams.emplace_back(p.name, std::string(p.body));
    }
    // The same parameter carried in the query and again in the body counts once.
    std::vector<bool> used(query.size(), false);
    // Each query entry can absorb at most one equal body entry. A query of a=1 and a body of
    // a=1&a=1 therefore give two a=1 parameters: one from the query and one from the second body
    // entry.
    for (const auto& [k, v] : bodyParams) {
        bool twice = false;
        for (std::size_t i = 0; i < query.size() && !twice; ++i)
            if (!used[i] && query[i].first == k && query[i].second == v) used[i] = twice = true;
        if (!twice) take(k, v);
    }
    // The parameters are returned even when a later check fails, so a caller can inspect what was
    // sent.
    out.params = params;
    if (!signature) {
        out.why = "no signature";
        return out;
    }
    if (out.value("oauth_consumer_key") != keys.consumerKey) {
        out.why = "unknown consumer key";
        return out;
    }
    if (out.value("oauth_signature_method") != "HMAC-SHA1") {
        out.why = "signature method";
        return out;
    }
    if (findParam(params, "oauth_version") && out.value("oauth_version") != "1.0") {
        out.why = "version";
        return out;
    }
    const std::string nonce = out.value("oauth_nonce");
    const std::string timestamp = out.value("oauth_timestamp");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    long long stamp = 0;
    // A timestamp that is not a number, or is out of range, becomes 0 and is refused below.
    try {
        stamp = std::stoll(timestamp);
    } catch (...) {
        stamp = 0;
    }
    // For example, a timestamp 601 s from the clock fails, while one 600 s away passes.
    if (nonce.empty() || stamp == 0 || std::llabs(stamp - now) > 600) {
        out.why = "nonce or timestamp";
        return out;
    }
    {
        std::lock_guard lock(gNonceLock);
        // The nonce is recorded before the token and signature are checked, so a request that
        // fails those checks still uses up its nonce.
        if (!gNonces.insert(timestamp + ":" + nonce).second) {
            out.why = "a nonce used twice";
            return out;
        }
    }
    std::string tokenSecret;
    // Without oauth_token the token secret stays empty, and the key becomes "consumerSecret&".
    if (const std::string* token = findParam(params, "oauth_token")) {
        const auto secret = keys.tokenSecret ? keys.tokenSecret(*token) : std::nullopt;
        if (!secret) {
            out.why = "unknown token";
            return out;
        }
        tokenSecret = *secret;
    }
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [k, v] : params) encoded.emplace_back(percentEncode(k), percentEncode(v));
    // Sorting the encoded pairs orders them by name and then by value, which is the OAuth 1.0
    // normalisation.
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (const auto& [k, v] : encoded) {
        if (!normalized.empty()) normalized += '&';
        normalized += k + "=" + v;
    }
    const std::string base = method + "&" + percentEncode(origin + path) + "&" + percentEncode(normalized);
    const std::string key = percentEncode(keys.consumerSecret) + "&" + percentEncode(tokenSecret);
    const auto mac = digest::hmacSha1(digest::bytes(key), digest::bytes(base));
    // The 20-byte HMAC is Base64-encoded and compared with the signature as decoded from the
    // request.
    const std::string expected = Base64Encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    if (*signature != expected) {
        out.why = "signature does not match";
        return out;
    }
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------- the server

namespace {
// Bodies up to this size are kept with the requests; larger ones are seen by the routes only.
constexpr std::size_t kKeptBodyBytes = 1u << 20;
}  // namespace

// The server uses the test certificates' good TLS identity and keeps request bodies up to 1 MiB;
// every request is passed to handle.
FakeService::FakeService() {
    const auto& certificates = lumelle::test::TestCertificates::get();
    lumelle::test::HttpTestServer::Options options;
    options.tls = &certificates.good;
    options.recordedBodyLimit = kKeptBodyBytes;
    server_ = std::make_unique<lumelle::test::HttpTestServer>(
        [this](const RecordedRequest& r, lumelle::test::HttpTestConnection& c) { handle(r, c); }, options);
}

// The server is destroyed in the destructor body, so it is gone before any member is destroyed;
// its callback uses this object.
FakeService::~FakeService() { server_.reset(); }

// The server listens on loopback, on whatever port it was given.
std::string FakeService::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
std::string FakeService::origin() const { return "https://" + host(); }

// A later handler for the same path replaces the earlier one.
void FakeService::route(const std::string& path, Route handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

// Scripted replies queue per path and are used once each, in order, ahead of the path's route.
void FakeService::script(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[path].push_back(std::move(reply));
}

void FakeService::problem(const std::string& text) {
    std::lock_guard lock(mutex_);
    problems_.push_back(text);
}

std::vector<std::string> FakeService::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches on the path alone, so requests that differ only in their query are all returned.
std::vector<RecordedRequest> FakeService::requestsFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (pathOf(r) == path) out.push_back(r);
    return out;
}

std::vector<Upload> FakeService::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::size_t FakeService::signIns() const {
    std::lock_guard lock(mutex_);
    return signIns_;
}

void FakeService::took(Upload upload) {
    std::lock_guard lock(mutex_);
    uploads_.push_back(std::move(upload));
}

void FakeService::countSignIn() {
    std::lock_guard lock(mutex_);
    ++signIns_;
}

namespace {

// What a POST's request line must not carry: a parameter of its form body (it belongs there
// alone), or a password, client secret or refresh token, which servers and proxies would write to
// their logs. A multipart body's field may stand in the query too: a signed field must, as
// signatures are checked over the query and form bodies only.
std::optional<std::string> secretInRequestLine(const RecordedRequest& r) {
    // Only a POST with a query can break these rules.
    if (r.method != "POST") return std::nullopt;
    const Params query = queryOf(r);
    if (query.empty()) return std::nullopt;
    std::set<std::string> bodyNames;
    const std::string type = r.header("Content-Type");
    // This prefix test is case-sensitive, so only a Content-Type written in this exact case has
    // its form body parsed here.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
        for (const auto& [k, v] : parseForm(r.body)) bodyNames.insert(k);
    }
    static const std::set<std::string> kSecretNames = {"Passwd", "password", "client_secret", "refresh_token"};
    for (const auto& [k, v] : query) {
        // A body parameter found in the query is reported before the secret names are checked.
        if (bodyNames.contains(k)) return "the body's parameter \"" + k + "\" in the request line of a POST";
        if (kSecretNames.contains(k)) return "\"" + k + "\" in the request line of a POST";
    }
    return std::nullopt;
}

}  // namespace

// A request breaking the request-line rule is answered with 400 and recorded only as a problem.
// Any other request is recorded, then answered by the next scripted reply for its path, else its
// route, else 404. The reason phrase is "OK" below status 400 and "Error" otherwise.
void FakeService::handle(const RecordedRequest& r, lumelle::test::HttpTestConnection& c) {
    Reply reply;
    if (const auto secret = secretInRequestLine(r)) {
        problem(*secret);
        c.write(lumelle::test::Answer(400, "Bad Request", {{"Content-Type", "text/plain"}}, "parameters belong in the body"));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Big bodies are not kept (nor copied): a test reads what it needs in its route.
        RecordedRequest kept;
        kept.head = r.head;
        kept.method = r.method;
        kept.target = r.target;
        kept.version = r.version;
        kept.headers = r.headers;
        if (r.body.size() <= kKeptBodyBytes) kept.body = r.body;
        requests_.push_back(std::move(kept));
        const std::string path = pathOf(r);
        if (auto s = scripted_.find(path); s != scripted_.end() && !s->second.empty()) {
            reply = std::move(s->second.front());
            s->second.erase(s->second.begin());
        } else if (auto route = routes_.find(path); route != routes_.end()) {
            reply = route->second(r);
        } else {
            reply = Reply{404, "not here", "text/plain"};
        }
    }
    auto headers = reply.headers;
    // The reply's content type is appended after its own headers.
    if (!reply.contentType.empty()) headers.emplace_back("Content-Type", reply.contentType);
    c.write(lumelle::test::Answer(reply.status, reply.status < 400 ? "OK" : "Error", headers, reply.body));
}

OAuth1Fake::OAuth1Fake(std::string consumerKey, std::string consumerSecret) {
    keys_.consumerKey = std::move(consumerKey);
    keys_.consumerSecret = std::move(consumerSecret);
    // checkOAuth1 asks this lookup for token secrets, so only tokens from issueRequestToken or
    // addToken are accepted.
    keys_.tokenSecret = [this](const std::string& token) -> std::optional<std::string> {
        std::lock_guard lock(mutex_);
        if (auto t = secrets_.find(token); t != secrets_.end()) return t->second;
        return std::nullopt;
    };
}

OAuthResult OAuth1Fake::checked(const RecordedRequest& r, const std::string& method, const std::string& path,
                                const std::string& signatureHeader) {
    // A failed check is recorded as a problem prefixed with the path, then returned so the route
    // can answer.
    OAuthResult result = checkOAuth1(r, origin(), method, path, keys_, signatureHeader);
    if (!result.ok) problem(path + ": " + result.why);
    return result;
}

// Tokens are numbered per fake, so prefix "rt" gives "rt1" first with a secret of the same number.
// The reply is a form-encoded token and secret.
std::string OAuth1Fake::issueRequestToken(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    const std::string token = prefix + std::to_string(++issued_);
    secrets_[token] = "rts-S3CR3T-" + std::to_string(issued_);
    return "oauth_token=" + token + "&oauth_token_secret=" + secrets_[token];
}

Reply OAuth1Fake::authorise(const RecordedRequest& r, const std::string& callback) {
    std::lock_guard lock(mutex_);
    const Params q = queryOf(r);
    const std::string* token = findParam(q, "oauth_token");
    // Only a known token gets a verifier; the verifier carries the current issue count, not the
    // token's own number.
    if (!token || !secrets_.count(*token)) return Reply(404, "no such token", "text/plain");
    verifiers_[*token] = "ver-S3CR3T-" + std::to_string(issued_);
    // The callback gets a '?' appended, so it is expected to have no query of its own.
    return redirectTo(callback + "?oauth_token=" + *token + "&oauth_verifier=" + verifiers_[*token]);
}

// True only when the token was authorised here and the request's verifier equals the one issued
// for it.
bool OAuth1Fake::verifierMatches(const OAuthResult& check) {
    std::lock_guard lock(mutex_);
    const auto v = verifiers_.find(check.value("oauth_token"));
    return v != verifiers_.end() && check.value("oauth_verifier") == v->second;
}

void OAuth1Fake::addToken(const std::string& token, const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[token] = secret;
}

// A 302 carrying only a Location header and an empty HTML body.
Reply redirectTo(const std::string& location) { return Reply{302, "", "text/html", {{"Location", location}}}; }

// Makes one synchronous request that does not follow redirects and validates certificates. It
// returns the Location of a 301, 302 or 303 answer, and nullopt for any other status, a bad URL or
// a missing header.
std::optional<std::string> followRedirect(const std::string& url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    auto request = HttpRequest::requestWithURL(*parsed);
    request->setShouldRedirect(false);
    request->setValidatesSecureCertificate(true);
    request->startSynchronous();
    const int status = request->responseStatusCode();
    if (status != 301 && status != 302 && status != 303) return std::nullopt;
    const auto headers = request->responseHeaders();
    const auto location = headers.find("Location");
    if (location == headers.end()) return std::nullopt;
    return location->second;
}

// ---------------------------------------------------------------- the harness

Outcome::Outcome() {
    // The delegate's callbacks append to results, errors and progress, the counts that run waits
    // on.
    delegate->didRequestSucceedWithObj = [this](const NVObject& r) { results.push_back(r); };
    delegate->didRequestFailedWithError = [this](const ErrorPtr& e) { errors.push_back(e); };
    delegate->didRequestRecievedBytes = [this](std::int64_t w, std::int64_t t) { progress.emplace_back(w, t); };
}

void ServiceTest::TearDown() {
    // Clears any installed services configuration before the main loop is torn down.
    NVSetServices({});
    MainLoopTest::TearDown();
}

// Attaches the Outcome's delegate and checks the start result against expectStart. A session that
// does not start is pumped for 20 ms to show that no late callback arrives. One that starts is
// waited on for up to 30 s for a result or an error, then pumped 20 ms more to catch extra
// callbacks.
Outcome ServiceTest::run(const std::shared_ptr<NVRequestSession>& session, bool expectStart) {
    Outcome out;
    if (!session) {
        ADD_FAILURE() << "no session";
        return out;
    }
    session->setDelegate(out.delegate);
    const bool started = session->start();
    EXPECT_EQ(started, expectStart);
    if (!started) {
        pumpFor(0.02);  // nothing may arrive later either
        return out;
    }
    EXPECT_TRUE(pumpUntil([&] { return out.count() > 0; }, 30.0));
    pumpFor(0.02);
    return out;
}

Outcome ServiceTest::runWithMemoryLimit(std::uint64_t bytes, const std::shared_ptr<NVRequestSession>& session) {
    // The previous in-memory body limit is restored after the run.
    const auto limit = HttpRequest::maxInMemoryBodySize();
    HttpRequest::setMaxInMemoryBodySize(bytes);
    Outcome out = run(session);
    HttpRequest::setMaxInMemoryBodySize(limit);
    return out;
}

// Takes the direct sign-in URL when the engine has one, otherwise the URL a getRequestUrl session
// returns. It follows one redirect from that page and returns the redirect's Location, the
// callback address, or "" after recording a failure.
std::string ServiceTest::browseSignIn(NVEngine& engine) {
    std::optional<std::string> page = engine.directGetRequestUrl();
    if (!page) {
        const Outcome out = run(engine.getRequestUrl());
        EXPECT_TRUE(out.succeeded()) << out.domain();
        if (out.succeeded()) page = out.result<std::string>();
    }
    EXPECT_TRUE(page);
    const auto location = followRedirect(page.value_or(""));
    EXPECT_TRUE(location);
    return location.value_or("");
}

void ServiceTest::signInThroughBrowser(NVEngine& engine) {
    const std::string callback = browseSignIn(engine);
    // The callback must be recognised as a sign-in answer before it is exchanged for a token.
    ASSERT_EQ(engine.checkUrl(callback), NVCheckUrlAnswer) << callback;
    const Outcome out = run(engine.getAccessTokenWithResponse(callback));
    ASSERT_TRUE(out.succeeded()) << out.domain();
}

void ServiceTest::useServicesFile(const std::string& contents) {
    const auto dir = std::filesystem::temp_directory_path() / ("nv-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "Services.ini";
    // Binary mode writes the contents byte for byte, so CRLF and LF line ends stay as given.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    NVUseServicesFile(file);
    // The directory is removed right after the file is put in force.
    std::filesystem::remove_all(dir);
}

}  // namespace nvfake
