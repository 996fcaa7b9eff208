#include "platform/url.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(u->requestTarget(), "/a/b?x=1&y");
    EXPECT_EQ(u->hostHeader(), "example.com:8443");

    const auto v6 = Url::parse("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->requestTarget(), "/");
    EXPECT_EQ(v6->hostHeader(), "[::1]:8080");
    EXPECT_EQ(v6->str(), "http://[::1]:8080");
    EXPECT_EQ(Url::parse("https://h/")->effectivePort(), 443);
    EXPECT_EQ(Url::parse("http://h:80/")->hostHeader(), "h");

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

TEST(Url, SameOriginComparesSchemeHostAndPort) {
    const Url a = *Url::parse("http://h/x");
    EXPECT_TRUE(a.sameOrigin(*Url::parse("http://H:80/y")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("https://h/x")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://h:81/x")));
    EXPECT_FALSE(a.sameOrigin(*Url::parse("http://g/x")));
}

}  // namespace
