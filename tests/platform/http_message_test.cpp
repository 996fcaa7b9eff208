/*
 * Tests HttpResponseParser, HttpRequestMessage::head and the HeadersAreSafe rule. The parse helper
 * drives the parser the way a connection would. It hands pieces of the answer to feed, which
 * appends body bytes to a caller's string and returns false on an error. Once every piece is
 * given, it calls finish unless done already reports the answer complete, which is how a body that
 * runs to connection close ends. Cases run at several piece sizes, down to one byte, so that
 * splits fall inside every token.
 */
#include "platform/http_message.h"

#include <gtest/gtest.h>

namespace {

// ok turns false at the first failed feed or finish, and error then holds the parser's reason.
struct Parsed {
    bool ok;
    std::string body;
    HttpResponseMessage message;
    std::string error;
};

// Feeds `answer` in pieces of `step` bytes, then ends the connection.
Parsed parse(const std::string& answer, std::size_t step, const std::string& method = "GET") {
    HttpResponseParser p(method);
    Parsed out{true, {}, {}, {}};
    // Feeding stops at the first failure; substr clamps the last piece when the size is not a
    // multiple of step.
    for (std::size_t i = 0; i < answer.size() && out.ok; i += step) out.ok = p.feed(std::string_view(answer).substr(i, step), out.body);
    // finish stands for the connection closing; it is skipped when the parser has already reached
    // the end, as with a fully read Content-Length body.
    if (out.ok && !p.done()) out.ok = p.finish();
    out.message = p.message();
    out.error = p.error();
    return out;
}

TEST(HttpResponseParser, ReadsBodiesByEveryFramingInAnyPieces) {
    struct Case {
        const char* name;
        std::string answer;
        std::string body;
        std::string method = "GET";
    };
    // Content-Length 2 over "hello" yields "he" because bytes past the length are dropped; "010"
    // is read as ten, not as octal eight.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"length, extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", "he"},
        {"chunked with extension and trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n", "abc0123456789"},
        {"to close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end"},
        {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "x"},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "", "HEAD"},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", ""},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nz", "z"},
        {"leading zero is decimal", "HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789", "0123456789"},
    };
    for (const Case& k : cases) {
        for (const std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(1000)}) {
            SCOPED_TRACE(std::string(k.name) + " in pieces of " + std::to_string(step));
            const Parsed p = parse(k.answer, step, k.method);
            ASSERT_TRUE(p.ok) << p.error;
            EXPECT_EQ(p.body, k.body);
            EXPECT_TRUE(p.message.headerComplete);
        }
    }
}

// Field names match in any case, and repeated fields join with ", " in arrival order; Set-Cookie
// lines stay separate entries because a cookie's Expires date contains a comma.
TEST(HttpResponseParser, KeepsFieldsAndCookieLinesApart) {
    const Parsed p = parse("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nSet-Cookie: a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n"
                           "set-cookie: b=2\r\nVia: one\r\nVIA: two\r\nContent-Length: 0\r\n\r\n", 4);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.message.statusCode, 301);
    EXPECT_EQ(p.message.statusLine, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(*p.message.header("location"), "/x");
    EXPECT_EQ(*p.message.header("via"), "one, two");
    EXPECT_EQ(p.message.setCookies, (std::vector<std::string>{"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", "b=2"}));
}

// Covers: two- and four-digit status codes, hex, signed or overflowing lengths, two lengths that
// disagree, a body shorter than declared, a chunk size that is not hex, chunk data longer than its
// size, a cut chunk, an unknown coding, a 70000-byte header line, a cut status line and no bytes
// at all.
TEST(HttpResponseParser, RejectsMalformedAnswers) {
    const std::string cases[] = {
        "HTTX/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 20 OK\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
        "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\ng\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: compress\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n",
        "HTTP/1.1 2",
        "",
    };
    for (const auto& answer : cases) {
        SCOPED_TRACE(answer.substr(0, 60));
        const Parsed p = parse(answer, 7);
        EXPECT_FALSE(p.ok);
        // Every refusal must come with a reason.
        EXPECT_FALSE(p.error.empty());
    }
}

// dropped is true only when the connection ended before any byte arrived; part of a status line
// also makes finish fail, but it does not count as dropped.
TEST(HttpResponseParser, TellsADroppedConnectionFromACutAnswer) {
    HttpResponseParser nothing;
    EXPECT_FALSE(nothing.finish());
    EXPECT_TRUE(nothing.dropped());
    HttpResponseParser partial;
    std::string body;
    ASSERT_TRUE(partial.feed("HTTP/1.1 200", body));
    EXPECT_FALSE(partial.finish());
    EXPECT_FALSE(partial.dropped());
}

// head takes the target from the URL's path and query and puts Host, with the port, before the
// given headers; once a host field is set in any case, that field is used instead, after the
// others, and http10 changes the version.
TEST(HttpRequestMessage, HeadAddsHostUnlessSet) {
    HttpRequestMessage m{"POST", *Url::parse("http://h:81/p?q"), false, {{"Content-Length", "3"}}};
    EXPECT_EQ(m.head(), "POST /p?q HTTP/1.1\r\nHost: h:81\r\nContent-Length: 3\r\n\r\n");
    m.setHeader("host", "other");
    m.http10 = true;
    EXPECT_EQ(m.head(), "POST /p?q HTTP/1.0\r\nContent-Length: 3\r\nhost: other\r\n\r\n");
}

}  // namespace

namespace {

// Values with CR, LF or NUL are refused, and so are names that are empty or contain a space, colon
// or line break; why is filled exactly when the headers are refused, and an empty list passes.
TEST(HttpHeaderRule, RefusesLineBreaksAndNulInValuesAndNonTokenNames) {
    struct Case {
        std::string name, value;
        bool safe;
    };
    // The Etag value is built with an explicit length of 6 so that its embedded NUL stays in the
    // string.
    const Case cases[] = {
        {"Slug", "holiday photo.jpg", true},
        {"Authorization", "OAuth oauth_nonce=\"a\", x=\"\\t\"", true},
        {"Slug", "a\r\nX-Injected: 1", false},
        {"Slug", "a\nb", false},
        {"Slug", "a\rb", false},
        {"Etag", std::string("\"v1\0x\"", 6), false},
        {"Bad Name", "v", false},
        {"Bad:Name", "v", false},
        {"X\r\nY", "v", false},
        {"", "v", false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(HeadersAreSafe({{c.name, c.value}}, &why), c.safe) << c.name;
        EXPECT_EQ(why.empty(), c.safe) << c.name;
    }
    EXPECT_TRUE(HeadersAreSafe({}));
}

}  // namespace
