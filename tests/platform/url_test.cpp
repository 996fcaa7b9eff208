/*
 * Tests the URL type. Parsing splits a URL into scheme and host (both lower-cased), user info,
 * port, path, query and fragment, and the request target and Host header are built from these
 * parts. References are resolved against a base, and every parsed or resolved URL must read back
 * from its own text. A seeded random run over the characters the parser cares about checks that
 * last rule broadly, and sameOrigin compares scheme, host and effective port.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(Url, ParsesItsParts) {
    const auto u = Url::parse("HTTPS://user:pw@Example.COM:8443/a/b?x=1&y#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->userInfo(), "user:pw");
    EXPECT_EQ(u->host(), "example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/a/b");
    EXPECT_EQ(u->query(), "x=1&y");
    EXPECT_EQ(u->fragment(), "frag");
    // The request target joins path and query and drops the fragment.
    EXPECT_EQ(u->requestTarget(), "/a/b?x=1&y");
    // The port stays in the Host header because it is not https's default of 443.
    EXPECT_EQ(u->hostHeader(), "example.com:8443");

    const auto v6 = Url::parse("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    // An empty path becomes / in the request target, and the Host header puts an IPv6 host back in
    // its brackets.
    EXPECT_EQ(v6->requestTarget(), "/");
    EXPECT_EQ(v6->hostHeader(), "[::1]:8080");
    EXPECT_EQ(v6->str(), "http://[::1]:8080");
    EXPECT_EQ(Url::parse("https://h/")->effectivePort(), 443);
    // A port equal to the scheme's default is left out of the Host header.
    EXPECT_EQ(Url::parse("http://h:80/")->hostHeader(), "h");

    // Refused in turn: a port beyond 65535, a port with a non-digit, an unclosed bracket, a space
    // in the host, and a control character.
    for (const char* bad : {"http://h:99999/", "http://h:8x/", "http://[::1/", "http://a b/", "http://h/\n"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

// The examples of RFC 3986, section 5.4, against its base.
TEST(Url, ResolvesReferencesAsTheRfcDoes) {
    const Url base = *Url::parse("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"}, {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../g", "http://a/b/g"},
        {"../..", "http://a/"}, {"../../g", "http://a/g"}, {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto r = base.resolve(reference);
        ASSERT_TRUE(r) << reference;
        EXPECT_EQ(r->str(), expected) << reference;
    }
}

// parse(str(u)) gives u back, part by part.
::testing::AssertionResult readsBack(const Url& u) {
    // Compares every part, not only the text, so a parse that rebuilds the same string from
    // different parts still fails.
    const auto again = Url::parse(u.str());
    if (!again) return ::testing::AssertionFailure() << "\"" << u.str() << "\" does not parse";
    if (again->str() != u.str() || again->host() != u.host() || again->path() != u.path() || again->port() != u.port() ||
        again->hasAuthority() != u.hasAuthority() || again->userInfo() != u.userInfo() || again->scheme() != u.scheme() ||
        again->query() != u.query() || again->fragment() != u.fragment())
        return ::testing::AssertionFailure() << "\"" << u.str() << "\" reads back as other parts";
    return ::testing::AssertionSuccess();
}

TEST(Url, HostsWithColonsOrBracketsOutsideBracketsAreRefused) {
    // Each of these has a colon or bracket in the host outside a bracketed literal, and each must
    // be refused.
    for (const char* bad : {"http://x::1]:8080", "http://a:b:80/", "http://a]b/", "http://a[b/", "http://[a[b]/", "http://u@x]:1"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
    // An empty port, a zone id escaped as %25, and user info with a password are all accepted, and
    // each must survive a round trip.
    for (const char* good : {"http://[::1]:8080/", "http://[fe80::1%25eth0]/", "http://h:/", "http://u:p@h:1/"}) {
        const auto u = Url::parse(good);
        ASSERT_TRUE(u) << good;
        EXPECT_TRUE(readsBack(*u));
    }
}

TEST(Url, ResolvedPathsStayUnambiguousWithoutAnAuthority) {
    // Without an authority, a path starting with // would read back as an authority, so resolving
    // /..//x against /a/b gives /.//x rather than //x. A leading ./ likewise keeps a:b from being
    // read as a scheme.
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"http:/a/b", "/..//x", "http:/.//x"},
        {"http:/a/b", "..//x", "http:/.//x"},
        {"g:/a", "g:/..//x/y", "g:/.//x/y"},
        {"x", "./a:b", "./a:b"},  // a relative base: no scheme to read
        {"http://h/a", "/..//x", "http://h//x"},  // with an authority "//x" is a plain path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        const auto r = Url::parse(c.base)->resolve(c.reference);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->str(), c.expected);
        EXPECT_TRUE(readsBack(*r));
    }
}

// Random texts over the characters that matter to the parser: whatever parses, and whatever
// resolving two of them gives, reads back from its own text.
TEST(Url, EveryParsedOrResolvedUrlReadsBackFromItsText) {
    static constexpr char kAlphabet[] = "aZ1:/?#[]@.%-8";
    static constexpr const char* kStarts[] = {"", "http://", "http:", "//", "/", "g:", "http://[", "http://u@"};
    // A fixed seed makes every run test the same texts, so any failure repeats.
    std::mt19937 rng(48);
    auto randomText = [&] {
        std::string t = kStarts[rng() % std::size(kStarts)];
        const std::size_t n = rng() % 14;
        // Taking sizeof minus one leaves the terminating null out of the alphabet.
        for (std::size_t i = 0; i < n; ++i) t += kAlphabet[rng() % (sizeof kAlphabet - 1)];
        return t;
    };
    std::vector<Url> parsed;
    int failures = 0;
    // Stops after ten failures to keep the output short. Up to 4000 parsed URLs are kept as bases
    // for the resolve half.
    for (int i = 0; i < 60000 && failures < 10; ++i) {
        const std::string text = randomText();
        const auto u = Url::parse(text);
        if (!u) continue;
        if (!readsBack(*u)) {
            ADD_FAILURE() << "parsed from \"" << text << "\": " << readsBack(*u).message();
            ++failures;
        }
        if (parsed.size() < 4000) parsed.push_back(*u);
    }
    // Makes sure the random texts gave enough parsed bases for the resolve half to mean something.
    ASSERT_GT(parsed.size(), 1000u);
    for (int i = 0; i < 60000 && failures < 10; ++i) {
        const Url& base = parsed[rng() % parsed.size()];
        const std::string reference = randomText();
        const auto r = base.resolve(reference);
        // A resolve that fails is allowed; only a result that does not read back counts as a
        // failure.
        if (r && !readsBack(*r)) {
            ADD_FAILURE() << "\"" << base.str() << "\" + \"" << reference << "\": " << readsBack(*r).message();
            ++failures;
        }
    }
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
    const Url a = *Url::parse("http://h/x");
    // Host case and an explicit default port of 80 do not change the origin.
    EXPECT_TRUE(a.sameOrigin(*Url::parse("http://H:80/y")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("https://h/x")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://h:81/x")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://g/x")));
}

}  // namespace
