/*
 * Reads Set-Cookie lines into HttpCookie records and keeps them in one vector; the methods that
 * read or change it lock one mutex. parse is static and touches no stored state. setCookies
 * replaces any stored cookie with the same name, domain and path, keeps that cookie's creation
 * number, and drops cookies already expired. cookiesForUrl filters by expiry, domain, path and the
 * Secure flag, and orders the result for CookieHeaderValue to join.
 */
#include "http/http_cookie_jar.h"

#include "platform/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <ctime>

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Cookie path "/docs" matches "/docs" and "/docs/x" but not "/docsx"; "/docs/" matches "/docs/x"
// through its own trailing slash.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The request path up to, not including, its last slash: "/a/b/c" gives "/a/b", "/a" gives "/",
// and an empty or relative path gives "/".
std::string defaultPath(const Url& url) {
    const std::string& p = url.path();
    if (p.empty() || p[0] != '/') return "/";
    const auto slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

using Clock = std::chrono::system_clock;

// Whole seconds the clock holds on either side of its epoch.
constexpr long long kLatestSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
constexpr long long kEarliestSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();

// A time in seconds since the epoch; times beyond the clock's range (the year 9999 of many
// servers) become its latest or earliest time instead of overflowing.
Clock::time_point clampedTime(long long seconds) {
    if (seconds >= kLatestSeconds) return Clock::time_point::max();
    if (seconds <= kEarliestSeconds) return Clock::time_point::min();
    return Clock::time_point(std::chrono::seconds(seconds));
}

// `seconds` from now, clamped likewise.
Clock::time_point clampedFromNow(long long seconds) {
    const Clock::time_point now = Clock::now();
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (seconds >= kLatestSeconds) return Clock::time_point::max();
    if (seconds <= kEarliestSeconds) return Clock::time_point::min();
    // Both well inside the range of long long now, so their sum cannot overflow; a second's
    // margin covers the part of a second that `now` has beyond nowSeconds.
    const long long at = nowSeconds + seconds;
    if (at >= kLatestSeconds - 1) return Clock::time_point::max();
    if (at <= kEarliestSeconds + 1) return Clock::time_point::min();
    return now + std::chrono::seconds(seconds);
}

// Max-Age: a decimal count of seconds, one that overflows long long taken as the largest.
std::optional<long long> deltaSeconds(std::string_view text) {
    // from_chars reads an optional minus sign and digits, and text after them is ignored, so
    // "12abc" gives 12; "+5" or "abc" parse nothing and the attribute is dropped.
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end == text.data()) return std::nullopt;
    // Out-of-range digits keep their sign and give LLONG_MIN or LLONG_MAX; the caller raises
    // anything below -1 to -1.
    if (ec == std::errc::result_out_of_range) return text[0] == '-' ? LLONG_MIN : LLONG_MAX;
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// The date forms servers send: "Wed, 09 Jun 2021 10:18:14 GMT" and the obsolete dashed one.
// A cookie goes back out in a Cookie header: a name or value holding CR, LF or NUL would end that
// field early there (to this host or its siblings), so such a cookie is never kept.
bool isStorable(const HttpCookie& c) { return IsSafeHeaderValue(c.name) && IsSafeHeaderValue(c.value); }

// Each format is tried in turn and the first one strptime accepts wins; text after the match, such
// as " GMT", is not checked, and timegm reads the fields as UTC.
std::optional<Clock::time_point> parseDate(std::string_view text) {
    const std::string s(text);
    for (const char* format : {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%a %b %d %H:%M:%S %Y"}) {
        std::tm tm{};
        if (strptime(s.c_str(), format, &tm) != nullptr) return clampedTime(static_cast<long long>(timegm(&tm)));
    }
    return std::nullopt;
}

}  // namespace

// One jar for the whole process, built on first use; a function-local static is initialized only
// once, even when several threads reach it.
HttpCookieJar& HttpCookieJar::shared() {
    static HttpCookieJar jar;
    return jar;
}

std::optional<HttpCookie> HttpCookieJar::parse(std::string_view line, const Url& url) {
    HttpCookie c;
    const auto semi = line.find(';');
    const std::string_view pair = trim(line.substr(0, semi));
    const auto eq = pair.find('=');
    // A line with no '=' before its first ';' gives no cookie; so does an empty name, or a name or
    // value that isStorable refuses.
    if (eq == std::string_view::npos) return std::nullopt;
    c.name = std::string(trim(pair.substr(0, eq)));
    c.value = std::string(trim(pair.substr(eq + 1)));
    if (c.name.empty() || !isStorable(c)) return std::nullopt;
    // Without a Domain attribute the cookie stays host-only for the exact host of `url`, and its
    // path is derived from the URL's path.
    c.domain = url.host();
    c.path = defaultPath(url);
    std::optional<Clock::time_point> maxAge, expires;
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const std::string_view attr = trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto aeq = attr.find('=');
        // Attribute names match without regard to case; unknown attributes, and attributes without
        // a usable value, are skipped rather than rejected.
        const std::string key = lower(trim(attr.substr(0, aeq)));
        const std::string_view val = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
        if (key == "domain" && !val.empty()) {
            std::string d = lower(val);
            // ".example.com" becomes "example.com"; a domain that `url`'s host does not match
            // rejects the whole line, not just this attribute.
            if (d[0] == '.') d.erase(0, 1);
            if (d.empty() || !domainMatches(url.host(), d)) return std::nullopt;
            c.domain = d;
            c.hostOnly = false;
        } else if (key == "path" && !val.empty() && val[0] == '/') {
            c.path = std::string(val);
        } else if (key == "max-age") {
            // Negative counts become -1, so the time lies in the past. setCookies then drops the
            // cookie and deletes its stored namesake, as it also does for Max-Age=0, whose time is
            // now.
            if (const auto secs = deltaSeconds(val)) maxAge = clampedFromNow(std::max(*secs, -1LL));
        } else if (key == "expires") {
            expires = parseDate(val);
        } else if (key == "secure") {
            c.secure = true;
        } else if (key == "httponly") {
            c.httpOnly = true;
        }
    }
    // Max-Age wins over Expires whichever comes first in the line; with neither, the cookie is a
    // session cookie.
    c.expires = maxAge ? maxAge : expires;
    return c;
}

void HttpCookieJar::setCookies(const std::vector<HttpCookie>& cookies) {
    std::lock_guard lock(lock_);
    const auto now = std::chrono::system_clock::now();
    for (HttpCookie c : cookies) {
        if (!isStorable(c)) continue;
        auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const HttpCookie& o) {
            return o.name == c.name && o.domain == c.domain && o.path == c.path;
        });
        // A replaced cookie keeps its creation number and so keeps its place in cookiesForUrl's
        // order; a new cookie takes the next counter value, starting at 1.
        c.created = same != cookies_.end() ? same->created : nextCreated_++;
        if (same != cookies_.end()) cookies_.erase(same);
        // The namesake is erased before this check, so an already expired cookie removes the
        // stored one and is not added.
        if (c.expires && *c.expires <= now) continue;
        cookies_.push_back(std::move(c));
    }
}

void HttpCookieJar::deleteCookie(const HttpCookie& c) {
    std::lock_guard lock(lock_);
    std::erase_if(cookies_, [&](const HttpCookie& o) { return o.name == c.name && o.domain == c.domain && o.path == c.path; });
}

std::vector<HttpCookie> HttpCookieJar::cookiesForUrl(const Url& url) const {
    std::lock_guard lock(lock_);
    const auto now = std::chrono::system_clock::now();
    const std::string path = url.path().empty() ? "/" : url.path();
    std::vector<HttpCookie> out;
    for (const auto& c : cookies_) {
        if (c.expires && *c.expires <= now) continue;
        // Host-only cookies need the exact host, while domain cookies also reach its subdomains;
        // Secure cookies go only to https URLs.
        if (c.hostOnly ? url.host() != c.domain : !domainMatches(url.host(), c.domain)) continue;
        if (!pathMatches(path, c.path)) continue;
        if (c.secure && url.scheme() != "https") continue;
        out.push_back(c);
    }
    // Longer paths come first, and equal lengths go by creation number: "/a/b" (created 5) comes
    // before "/a" (created 2).
    std::stable_sort(out.begin(), out.end(), [](const HttpCookie& a, const HttpCookie& b) {
        return a.path.size() != b.path.size() ? a.path.size() > b.path.size() : a.created < b.created;
    });
    return out;
}

std::vector<HttpCookie> HttpCookieJar::allCookies() const {
    std::lock_guard lock(lock_);
    return cookies_;
}

void HttpCookieJar::clear() {
    std::lock_guard lock(lock_);
    cookies_.clear();
}

std::string CookieHeaderValue(const std::vector<HttpCookie>& cookies) {
    std::string out;
    for (const auto& c : cookies) {
        if (!out.empty()) out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}
