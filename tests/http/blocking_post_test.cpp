#include "http/blocking_post.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace {

using lumelle::test::HttpAnswer;
using lumelle::test::HttpRequestSeen;
using lumelle::test::LoopbackServer;
using Clock = std::chrono::steady_clock;

std::string local(int port, const std::string& target) { return "http://127.0.0.1:" + std::to_string(port) + target; }

TEST(BlockingPostTest, ParsesPlainHttpUrlsAndRefusesOthers) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* target;
    } cases[] = {
        {"http://points.example/corekey/?appkey=a", true, "points.example", 80, "/corekey/?appkey=a"},
        {"http://127.0.0.1:8080/x", true, "127.0.0.1", 8080, "/x"},
        {"http://host", true, "host", 80, "/"},
        {"https://host/x", false, "", 0, ""},
        {"http://:80/x", false, "", 0, ""},
        {"http://host:0/x", false, "", 0, ""},
        {"http://host:99999/x", false, "", 0, ""},
        {"http://host:8a/x", false, "", 0, ""},
        {"http://host:/x", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = ParseHttpUrl(c.url);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->target, c.target);
    }
}

TEST(BlockingPostTest, SendsTheRawBodyAndReturnsStatusAndBody) {
    std::vector<std::uint8_t> payload(760);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    LoopbackServer server([](const HttpRequestSeen& r) {
        std::vector<std::uint8_t> reversed(r.body.rbegin(), r.body.rend());
        return HttpAnswer{201, reversed, false};
    });
    ASSERT_NE(server.port(), 0);
    BlockingPost post;
    const PostResponse answer = post.post(local(server.port(), "/corekey/?appkey=k&appsig=s"), payload, {});
    ASSERT_TRUE(answer.ok()) << answer.error;
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, std::vector<std::uint8_t>(payload.rbegin(), payload.rend()));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/corekey/?appkey=k&appsig=s");
    EXPECT_EQ(seen[0].body, payload);
}

TEST(BlockingPostTest, RefusedConnectionFailsAtOnce) {
    BlockingPost post;
    const auto start = Clock::now();
    const PostResponse answer = post.post(local(LoopbackServer::refusedPort(), "/"), {}, {});
    EXPECT_FALSE(answer.ok());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(BlockingPostTest, StalledServerCostsTheTotalLimitAndNoMore) {
    LoopbackServer server([](const HttpRequestSeen&) { return HttpAnswer{200, {}, true}; }, std::chrono::seconds(5));
    ASSERT_NE(server.port(), 0);
    BlockingPost post;
    PostLimits limits;
    limits.total = std::chrono::milliseconds(300);
    const auto start = Clock::now();
    const PostResponse answer = post.post(local(server.port(), "/"), std::vector<std::uint8_t>(16, 1), limits);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(answer.ok());
    EXPECT_GE(took, std::chrono::milliseconds(280));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

}  // namespace
