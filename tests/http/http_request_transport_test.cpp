/*
 * Exercises HttpRequestTransport::post against a loopback HttpTestServer, whose handler writes a
 * canned answer. Each test checks the returned PostResponse: ok(), status, body and error. Some
 * tests also check what the server recorded of the request. The limits covered are maxBody on the
 * inflated body, a refused connection that must fail fast, a stall cut off by the total limit, an
 * oversized plain answer and an unsupported scheme.
 */
#include "http/http_request_transport.h"

#include "http/http_test_server.h"
#include "support/loopback_server.h"
#include "support/reserved_port.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumelle::test {
namespace {

TEST(HttpRequestTransport, PostsTheRawBodyAndBringsBackStatusAndAnswer) {
    // The answer is the body reversed, under a status that is not 200: both come back as sent.
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(201, "Created", {}, std::string(q.body.rbegin(), q.body.rend())));
    });
    HttpRequestTransport transport;
    std::vector<std::uint8_t> body(760);
    // Since 7 is odd, i*7 taken mod 256 visits every byte value over each run of 256, so the body
    // holds zero, CR and LF bytes and must travel raw and be delimited by length.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    const PostResponse r = transport.post(server.url("/corekey/?appkey=k&appsig=s"), body, {});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 201);
    // A reversed body under 201 proves both status and body come from the server's answer rather
    // than an echo or a default.
    EXPECT_EQ(r.body, std::vector<std::uint8_t>(body.rbegin(), body.rend()));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/corekey/?appkey=k&appsig=s");
    // The transport must send the exact byte count, 760, as Content-Length.
    EXPECT_EQ(seen[0].header("Content-Length"), "760");
    EXPECT_EQ(seen[0].body, std::string(body.begin(), body.end()));
}

TEST(HttpRequestTransport, CompressedAnswersComeBackInflatedWithinTheLimit) {
    const std::string points(760, '\x5a');
    struct Case {
        const char* name;
        std::string inflated;
        // maxBody is compared with the inflated size: 1001 repeated bytes gzip to far less than
        // 1000, so only a check after inflation rejects the last case.
        std::size_t maxBody;
        bool ok;
    } cases[] = {
        {"760 bytes", points, 1000, true},
        {"exactly the limit", std::string(1000, 'e'), 1000, true},
        {"one byte over", std::string(1001, 'o'), 1000, false},
    };
    HttpRequestTransport transport;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&c](const RecordedRequest&, HttpTestConnection& conn) {
            conn.write(Answer(200, "OK", {{"Content-Encoding", "gzip"}}, GzipBytes(c.inflated)));
        });
        PostLimits limits;
        limits.maxBody = c.maxBody;
        // The request body is irrelevant here; only the answer is under test.
        const PostResponse r = transport.post(server.url(), std::vector<std::uint8_t>(4, 1), limits);
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.inflated);
        }
    }
}

TEST(HttpRequestTransport, RefusedConnectionFailsAtOnce) {
    // The test relies on nothing accepting on this port, so the connect attempt is refused.
    const ReservedPort closed;
    const int port = closed.port();
    HttpRequestTransport transport;
    // Limits far above the bound below: a refusal that waited for either would miss it.
    PostLimits limits;
    limits.connect = std::chrono::seconds(20);
    limits.total = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    const PostResponse r = transport.post("http://127.0.0.1:" + std::to_string(port) + "/", std::vector<std::uint8_t>(4, 1), limits);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error.empty());
    // Five seconds is far below the 20 second connect limit, so passing shows the refusal ended
    // the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpRequestTransport, StalledServerCostsTheTotalLimitAndLongAnswersAreErrors) {
    // Stalls until the server stops, far past the bound below.
    HttpTestServer stalled([](const RecordedRequest&, HttpTestConnection& c) { c.wait(30.0); });
    HttpRequestTransport transport;
    PostLimits limits;
    limits.total = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const PostResponse r = transport.post(stalled.url(), std::vector<std::uint8_t>(10, 1), limits);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.ok());
    // 0.29 rather than 0.30 leaves room for timer rounding just under the 300 ms total limit.
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 5.0);  // the limit, not the server, ended it

    HttpTestServer chatty([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, std::string(2000, 'x'))); });
    limits.maxBody = 1000;
    // 2000 plain bytes exceed maxBody 1000 with no compression involved, so the limit also holds
    // on uncompressed answers.
    EXPECT_FALSE(transport.post(chatty.url(), std::vector<std::uint8_t>(10, 1), limits).ok());
    // The ftp scheme must fail without any server being contacted.
    EXPECT_FALSE(transport.post("ftp://127.0.0.1/", {}, limits).ok());
}

}  // namespace
}  // namespace lumelle::test
