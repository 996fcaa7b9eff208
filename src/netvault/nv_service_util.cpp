/*
 * Helpers shared by the service sessions: case-insensitive search, redirect-address comparison,
 * parameter extraction from addresses, answer sniffing, JSON and XML field reads, XML escaping,
 * media lookup and the OAuth 1.0a sign-in steps. The OAuth steps share one NVLogin in a fixed
 * order: takeRequestToken stores the request token in accessToken, checkOAuth1Callback and
 * callbackVerifier compare the callback with that token, and takeAccessToken then replaces it with
 * the access token. An address that Url::parse rejects gives an empty parameter set rather than an
 * error.
 */
#include "netvault/nv_service_util.h"

#include "netvault/nv_http_request.h"
#include "netvault/qk_json.h"
#include "netvault/xml_mapper.h"
#include "platform/digest.h"
#include "platform/unique_id.h"
#include "platform/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <charconv>
#include <limits>

namespace nvutil {

namespace {
// ASCII only: bytes outside A-Z, UTF-8 bytes among them, are compared unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Plain scan from each start position; an empty needle matches at 0, so valueAfter with an empty
// key returns the text up to the first `end`.
std::size_t findNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(haystack[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Called for the query before the fragment, so a key in both ends up with the fragment's value.
void addParams(NVOrderedParams& out, std::string_view text) {
    for (const auto& [k, v] : NVParseURLParams(text)) out.set(k, v);
}
}  // namespace

bool containsNoCase(std::string_view haystack, std::string_view needle) {
    return findNoCase(haystack, needle) != std::string_view::npos;
}

// Example: "oauth_token=abc&oauth_token_secret=x" with key "oauth_token=" gives "abc"; that key
// cannot match inside "oauth_token_secret=" because "=" differs from "_". A present but empty
// value gives "", not nothing.
std::optional<std::string> valueAfter(std::string_view text, std::string_view key, char end) {
    const std::size_t at = findNoCase(text, key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + key.size());
    return std::string(rest.substr(0, rest.find(end)));
}

// Query and fragment are not compared, so a callback carrying parameters still matches; user info
// must match too.
bool isResponseAddress(std::string_view url, std::string_view responseUrl) {
    const auto given = Url::parse(url);
    const auto expected = Url::parse(responseUrl);
    if (!given || !expected || !given->isAbsolute() || !expected->isAbsolute()) return false;
    return given->scheme() == expected->scheme() && given->host() == expected->host() &&
           given->port() == expected->port() && given->path() == expected->path() &&
           given->userInfo() == expected->userInfo();
}

NVOrderedParams addressParams(std::string_view url) {
    NVOrderedParams out;
    const auto parsed = Url::parse(url);
    if (!parsed) return out;
    if (parsed->query()) addParams(out, *parsed->query());
    if (parsed->fragment()) addParams(out, *parsed->fragment());
    return out;
}

NVOrderedParams queryParams(std::string_view url) {
    NVOrderedParams out;
    const auto parsed = Url::parse(url);
    if (parsed && parsed->query()) addParams(out, *parsed->query());
    return out;
}

std::string newState() {
    // 256 bits from the system's random source, as 64 lower-case hex digits.
    std::array<std::uint8_t, 32> bytes;
    FillRandomBytes(bytes);
    return digest::hex(bytes);
}

// Only the first 64 bytes after leading whitespace are looked at, and the marker must start them;
// an all-whitespace body is not HTML.
bool looksLikeHtml(std::string_view body) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    const std::string_view head = body.substr(start, 64);
    return findNoCase(head, "<!doctype html") == 0 || findNoCase(head, "<html") == 0;
}

bool unreadableText(std::string_view body) {
    return !IsValidUtf8(body) || looksLikeHtml(body);
}

// Trailing slashes are dropped except a lone one: "a/b/" gives "b", "/" gives "", and text without
// a slash is returned whole.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string jsonText(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    if (!v || !(v->isString() || v->isNumber())) return {};
    return v->text();
}

// Arrays, numbers and other kinds give an empty result, as does a child with no text content.
std::string xmlAttr(const JsonValue& element, std::string_view key) {
    const JsonValue* v = element.find(key);
    if (!v) return {};
    if (v->isString()) return v->text();
    if (v->isObject()) {
        const std::string* t = XMLTextContent(*v);
        return t ? *t : std::string();
    }
    return {};
}

// Attributes and child text are looked up alike in the mapped element.
std::string xmlText(const JsonValue& element, std::string_view key) { return xmlAttr(element, key); }

// from_chars takes a leading "-" but not "+", so one "+" is removed first; "+" alone, "++1", " 5",
// trailing characters and out-of-range values all give nothing.
std::optional<std::int64_t> toInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Example: 3000000000 becomes 2147483647 and -3000000000 becomes -2147483648.
std::int32_t clampInt32(std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

// Tab, CR and LF become character references so they survive in attribute values; bytes 0x80 and
// above pass through unchanged.
std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default:
            // Other control characters are not allowed in XML 1.0 at all.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// In-memory bytes win over the file address when both are set.
NVParamValue mediaValue(const NVPhotoInfo& media) {
    if (media.fileData) return NVParamValue::bytes(media.fileData);
    return NVParamValue::file(media.objUrl);
}

// Only these exact shared_ptr types held in the any are recognised; a video comes back as its
// NVPhotoInfo base.
std::shared_ptr<NVPhotoInfo> mediaInfo(const NVObject& info) {
    if (const auto* p = std::any_cast<std::shared_ptr<NVPhotoInfo>>(&info)) return *p;
    if (const auto* v = std::any_cast<std::shared_ptr<NVVideoInfo>>(&info)) return *v;
    return nullptr;
}

bool isVideo(const NVPhotoInfo& media) { return dynamic_cast<const NVVideoInfo*>(&media) != nullptr; }

// Order matters: the address check comes first, then "error=" anywhere in the text wins over
// "oauth_verifier=". Both are substring searches, not parsed parameters.
std::int32_t checkOAuth1Callback(std::string_view url, const NVLogin& login) {
    if (url.empty() || login.responseUrl.empty() || !isResponseAddress(url, login.responseUrl)) return NVCheckUrlOther;
    if (url.find("error=") != std::string_view::npos) return NVCheckUrlError;
    if (url.find("oauth_verifier=") != std::string_view::npos) return NVCheckUrlAnswer;
    // A user who declines is sent back with "denied" holding the request token instead of a
    // verifier; another sign-in's token is not this one's answer.
    const NVOrderedParams query = queryParams(url);
    // The empty check keeps an empty "denied" from matching a login with no token.
    if (const std::string* denied = query.find("denied");
        denied && !denied->empty() && *denied == login.accessToken) {
        return NVCheckUrlError;
    }
    return NVCheckUrlOther;
}

// Both keys are searched over the whole body without case.
std::optional<std::string> takeRequestToken(std::string_view body, NVLogin& login) {
    const auto token = valueAfter(body, "oauth_token=");
    const auto secret = valueAfter(body, "oauth_token_secret=");
    // The token stays even when its secret is missing; a secret from an earlier sign-in does not.
    if (token) login.accessToken = *token;
    login.tokenSecret = secret.value_or("");
    // The login has already been updated above even when nothing is returned.
    if (!token || !secret || token->empty() || secret->empty()) return std::nullopt;
    return token;
}

// The callback must hold a std::string; no request token in the login means no verifier.
std::optional<std::string> callbackVerifier(const NVObject& callback, const NVLogin& login) {
    const auto* address = std::any_cast<std::string>(&callback);
    if (!address || login.accessToken.empty()) return std::nullopt;
    const NVOrderedParams query = queryParams(*address);
    const std::string* token = query.find("oauth_token");
    const std::string* verifier = query.find("oauth_verifier");
    if (!token || !verifier || verifier->empty() || *token != login.accessToken) return std::nullopt;
    return *verifier;
}

// On false the login is left as it was; a missing `userKey` leaves the earlier userId in place.
bool takeAccessToken(const NVOrderedParams& answer, std::string_view userKey, NVLogin& login) {
    const std::string* token = answer.find("oauth_token");
    const std::string* secret = answer.find("oauth_token_secret");
    if (!token || !secret || token->empty() || secret->empty()) return false;
    login.accessToken = *token;
    login.tokenSecret = *secret;
    if (const std::string* user = answer.find(userKey)) login.userId = *user;
    return true;
}

}  // namespace nvutil
