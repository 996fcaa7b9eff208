#include "http/http_request_transport.h"

#include "http/http_test_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumelle::test {
namespace {

TEST(HttpRequestTransport, PostsTheBodyAndBringsBackStatusAndAnswer) {
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(q.body.size() == 760 ? 200 : 400, "X", {}, "answer"));
    });
    HttpRequestTransport transport;
    const std::vector<std::uint8_t> body(760, 7);
    const PostResponse r = transport.post(server.url("/points"), body, {});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "answer");
    EXPECT_EQ(server.requests().at(0).method, "POST");
}

TEST(HttpRequestTransport, StalledServerCostsTheTotalLimitAndLongAnswersAreErrors) {
    HttpTestServer stalled([](const RecordedRequest&, HttpTestConnection& c) { c.wait(3.0); });
    HttpRequestTransport transport;
    PostLimits limits;
    limits.total = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const PostResponse r = transport.post(stalled.url(), std::vector<std::uint8_t>(10, 1), limits);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.ok());
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 0.6);

    HttpTestServer chatty([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, std::string(2000, 'x'))); });
    limits.maxBody = 1000;
    EXPECT_FALSE(transport.post(chatty.url(), std::vector<std::uint8_t>(10, 1), limits).ok());
    EXPECT_FALSE(transport.post("ftp://127.0.0.1/", {}, limits).ok());
}

}  // namespace
}  // namespace lumelle::test
