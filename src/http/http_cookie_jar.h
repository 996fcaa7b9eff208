// An in-memory cookie store after RFC 6265: Set-Cookie lines are read for the URL that sent them
// (Domain, Path, Expires, Max-Age, Secure, HttpOnly), and the cookies a URL may receive come back
// longest path first, then oldest first.
#pragma once

#include "platform/url.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HttpCookie {
    std::string name, value, domain, path = "/";
    bool hostOnly = true, secure = false, httpOnly = false;
    std::optional<std::chrono::system_clock::time_point> expires;  // none: a session cookie
    std::uint64_t created = 0;  // order of creation
};

class HttpCookieJar {
public:
    static HttpCookieJar& shared();

    // The cookie a Set-Cookie line describes for `url`, or nothing when the line is malformed or
    // names a domain the URL may not set.
    static std::optional<HttpCookie> parse(std::string_view setCookie, const Url& url);

    // Stores (or, when already expired, removes) each cookie.
    void setCookies(const std::vector<HttpCookie>& cookies);
    void deleteCookie(const HttpCookie& cookie);
    std::vector<HttpCookie> cookiesForUrl(const Url& url) const;
    std::vector<HttpCookie> allCookies() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::vector<HttpCookie> cookies_;
    std::uint64_t nextCreated_ = 1;
};

// "a=1; b=2": the Cookie header value for `cookies`, in order.
std::string CookieHeaderValue(const std::vector<HttpCookie>& cookies);
