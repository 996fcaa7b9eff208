/*
 * Checks the client's text helpers against fixed inputs: the User-Agent string, Content-Type
 * parsing into MIME type and charset, strict decoding to UTF-8, Base64 with padding, and the
 * cookie jar's parsing, matching, byte filtering and expiry clamping. Each test calls the
 * functions directly, with no server or run loop. The cookie tests parse Set-Cookie lines against
 * a site URL and read back the Cookie field value the jar would send for another URL.
 */
#include "http/http_text.h"

#include "http/http_cookie_jar.h"
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sys/utsname.h>

namespace {

TEST(HttpText, UserAgentKeepsItsShapeAndUtf8Name) {
    EXPECT_EQ(FormatUserAgent("Lumelle", "0.1.0", "6.1.0-13-amd64", "de_DE"), "Lumelle 0.1.0 (Linux; Linux 6.1.0-13-amd64; de_DE)");
    EXPECT_EQ(FormatUserAgent("Lümelle", "1", "6", "fr_FR"), "Lümelle 1 (Linux; Linux 6; fr_FR)");  // stays UTF-8
    // An empty product name yields nullopt, so a caller must be ready for having no User-Agent at
    // all.
    EXPECT_EQ(FormatUserAgent("", "1", "6", "en"), std::nullopt);
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // The default string is checked only by its prefix and by the kernel release that uname
    // reports, so the test holds on any machine and locale.
    const auto ua = BuildDefaultUserAgent();
    ASSERT_TRUE(ua);
    EXPECT_EQ(ua->rfind("Lumelle ", 0), 0u);
    EXPECT_NE(ua->find(std::string("(Linux; Linux ") + u.release + "; "), std::string::npos) << *ua;
}

TEST(HttpText, ContentTypeGivesMimeTypeAndKnownCharsets) {
    struct Case {
        const char* contentType;
        const char* mime;
        std::uint32_t encoding;
    };
    const Case cases[] = {
        {"text/html; charset=UTF-8", "text/html", 4},
        {" text/plain ;charset=\"iso-8859-1\"", "text/plain", 5},
        {"text/plain; charset=windows-1251; format=flowed", "text/plain", 11},
        {"text/plain; charset=x-unheard-of", "text/plain", 99},  // unknown: unchanged
        {"application/json", "application/json", 99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.contentType);
        std::string mime;
        // 99 is planted before each call. The cases with an unknown or absent charset expect it
        // back, which shows the parser leaves the encoding alone unless it recognises the charset.
        std::uint32_t encoding = 99;
        ParseMimeType(k.contentType, mime, encoding);
        EXPECT_EQ(mime, k.mime);
        EXPECT_EQ(encoding, k.encoding);
    }
}

TEST(HttpText, DecodesToUtf8) {
    EXPECT_EQ(DecodeToUtf8("caf\xe9", HttpISOLatin1StringEncoding), "caf\xc3\xa9");
    EXPECT_EQ(DecodeToUtf8("caf\xc3\xa9", HttpUTF8StringEncoding), "caf\xc3\xa9");
    // A lone 0xFF byte is never valid UTF-8, so the whole decode fails rather than passing the
    // byte through.
    EXPECT_EQ(DecodeToUtf8("bad \xff", HttpUTF8StringEncoding), std::nullopt);
    EXPECT_EQ(DecodeToUtf8("\xc1", HttpWindowsCP1251StringEncoding), "\xd0\x91");  // Cyrillic Be
}

// UTF-8 is taken only when well formed: nothing past U+10FFFF, none of the old five- and
// six-byte forms, no overlong form, no surrogate, nothing cut short.
TEST(HttpText, Utf8PastTheLastCodePointIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"U+10FFFF, the last", "a\xF4\x8F\xBF\xBF", true},
        {"euro sign", "\xE2\x82\xAC", true},
        {"U+110000", "a\xF4\x90\x80\x80", false},
        {"U+1FFFFF", "\xF7\xBF\xBF\xBF", false},
        {"five bytes", "\xF8\x88\x80\x80\x80", false},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"cut short", "\xF0\x9F\x98", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = DecodeToUtf8(c.bytes, HttpUTF8StringEncoding);
        EXPECT_EQ(text.has_value(), c.valid);
        // A valid input must come back byte for byte, since decoding UTF-8 as UTF-8 changes
        // nothing.
        if (text) {
            EXPECT_EQ(*text, c.bytes);
        }
    }
}

TEST(Base64, EncodesAndDecodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
                                                         {std::string("\0\xff\x10", 3), "AP8Q"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
    // Each bad text breaks Base64 a different way: padding that leaves a short group, too much
    // padding, data after the padding, and a character outside the alphabet.
    for (const char* bad : {"YQ=", "Y===", "YQ==YQ==", "Y!Q="}) EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

TEST(HttpCookieJar, MatchesDomainPathSecureAndExpiry) {
    HttpCookieJar jar;
    const Url site = *Url::parse("http://www.example.com/shop/cart");
    std::vector<HttpCookie> set;
    // With no Path of its own, a takes the default path /shop from /shop/cart. old and gone are
    // already expired, so parse accepts them but the jar never sends them.
    for (const char* line : {"a=1", "b=2; Domain=example.com; Path=/", "c=3; Path=/shop", "s=4; Secure",
                             "old=5; Max-Age=0", "gone=6; Expires=Wed, 09 Jun 2021 10:18:14 GMT"}) {
        auto c = HttpCookieJar::parse(line, site);
        ASSERT_TRUE(c) << line;
        set.push_back(*c);
    }
    EXPECT_EQ(HttpCookieJar::parse("x=1; Domain=other.org", site), std::nullopt);  // not for this host
    EXPECT_EQ(HttpCookieJar::parse("novalue", site), std::nullopt);
    jar.setCookies(set);
    auto names = [&](const char* url) { return CookieHeaderValue(jar.cookiesForUrl(*Url::parse(url))); };
    // Cookies on path /shop come before b on path /. s is held back on plain http because it is
    // Secure.
    EXPECT_EQ(names("http://www.example.com/shop/x"), "a=1; c=3; b=2");
    EXPECT_EQ(names("https://www.example.com/shop/x"), "a=1; c=3; s=4; b=2");
    EXPECT_EQ(names("http://example.com/shop"), "b=2");  // host-only cookies stay home
    EXPECT_EQ(names("http://www.example.com/shopping"), "b=2");  // "/shop" is not a prefix segment
}

TEST(HttpCookieJar, CookiesThatWouldBreakTheCookieFieldAreDropped) {
    const Url site = *Url::parse("http://www.example.com/");
    // Each line puts a CR, LF or NUL into the name or the value. Any of them would split or cut
    // the Cookie field when it is sent.
    const std::string bad[] = {"a=1\rX-Injected: 1", std::string("a=1\0b", 5), "a=x\ny", "a\r=1", std::string("a\0=1", 4)};
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(HttpCookieJar::parse(line + "; Domain=example.com", site), std::nullopt);
        // Stored through the jar directly, the cookie is not kept either.
        HttpCookie cookie;
        // Every bad line holds an '=', so the split gives a name and a value. The domain is set to
        // the site's host, so only the bad bytes can make the jar drop the cookie.
        const auto eq = line.find('=');
        cookie.name = line.substr(0, eq);
        cookie.value = line.substr(eq + 1);
        cookie.domain = "www.example.com";
        HttpCookieJar jar;
        jar.setCookies({cookie});
        EXPECT_TRUE(jar.allCookies().empty());
    }
    HttpCookieJar jar;
    // A plain cookie still goes through, so the filter rejects only the bad bytes.
    jar.setCookies({*HttpCookieJar::parse("ok=1", site)});
    EXPECT_EQ(CookieHeaderValue(jar.cookiesForUrl(site)), "ok=1");
}

TEST(HttpCookieJar, FarFutureAndFarPastTimesClampToTheClock) {
    using Clock = std::chrono::system_clock;
    const Url site = *Url::parse("http://example.com/");
    // Kept cookies must outlive this mark, less a day of slack, whether they are clamped or merely
    // far off.
    const auto inTenYears = Clock::now() + std::chrono::hours(24 * 3650);
    const struct {
        const char* line;
        bool kept;
        bool latest;  // expires at the clock's latest time
    } cases[] = {
        {"a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", true, true},
        {"a=1; Expires=Sat, 01 Jan 2263 00:00:00 GMT", true, true},
        {"a=1; Max-Age=9300000000", true, true},  // about 295 years
        {"a=1; Max-Age=9223372036854775807", true, true},
        {"a=1; Max-Age=99999999999999999999999", true, true},  // beyond long long
        {"a=1; Max-Age=315360000", true, false},               // ten years: an ordinary time
        {"a=1; Expires=Fri, 31 Dec 2100 23:59:59 GMT", true, false},
        {"a=1; Expires=Mon, 01 Jan 1600 00:00:00 GMT", false, false},
        {"a=1; Max-Age=-9223372036854775808", false, false},
        {"a=1; Max-Age=-99999999999999999999999", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto cookie = HttpCookieJar::parse(c.line, site);
        ASSERT_TRUE(cookie);
        // Every case carries an expiry, even the past ones. Those are stored as expired rather
        // than as session cookies, so the jar then sends nothing for them.
        ASSERT_TRUE(cookie->expires);
        // Times the clock cannot hold, including Max-Age values beyond long long, must become
        // time_point::max rather than overflow or fail to parse.
        EXPECT_EQ(*cookie->expires == Clock::time_point::max(), c.latest);
        if (c.kept) {
            EXPECT_GT(*cookie->expires, inTenYears - std::chrono::hours(24));
        }
        HttpCookieJar jar;
        jar.setCookies({*cookie});
        EXPECT_EQ(CookieHeaderValue(jar.cookiesForUrl(site)), c.kept ? "a=1" : "");
    }
}

}  // namespace
