/*
 * Exercises the connection pool behind HttpRequest against local HttpTestServer instances whose
 * handlers put the server-side connection index c.index() into each body. A body such as "on 0 /b"
 * therefore shows which server connection carried which request. Requests run synchronously, or
 * asynchronously while the MainLoopTest fixture pumps the main loop. The results are checked three
 * ways: connectionID() and connectionCanBeReused() on the client side, connectionCount() and
 * requestCount() on the server side, and HttpExchange::isKept() or
 * HttpRequest::hasPersistentConnection() for the pool itself. The cases cover reuse by origin and
 * proxy, concurrency, POST, answer headers, keep-alive expiry, a silent retry and the TLS checking
 * terms.
 */
#include "http/http_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/test_certificates.h"
#include "platform/http_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumelle::test {
namespace {

// Url::parse's result is dereferenced unchecked, so every URL passed here must parse.
HttpRequestPtr requestFor(const std::string& url) { return HttpRequest::requestWithURL(*Url::parse(url)); }

// Adds nothing of its own; the tests rely on MainLoopTest's setup and its pumping helpers.
class HttpPoolTest : public MainLoopTest {};

TEST_F(HttpPoolTest, SequentialRequestsShareOneConnection) {
    // The body carries the connection index, so the expected "on 0 <path>" for all three paths
    // proves they all rode the server's first connection.
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {}, "on " + std::to_string(c.index()) + " " + q.target));
    });
    // Holds the first request's client connection ID; each later request must report the same one.
    std::optional<std::uint64_t> first;
    for (const char* path : {"/a", "/b", "/c"}) {
        SCOPED_TRACE(path);
        auto r = requestFor(server.url(path));
        r->startSynchronous();
        // gtest builds the streamed message only when the assertion fails, that is when error() is
        // non-null, so the dereference never meets a null error.
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), std::string("on 0 ") + path);
        EXPECT_TRUE(r->connectionCanBeReused());
        // Without this check an empty ID would leave first empty, and the equality below would
        // pass without proving anything.
        ASSERT_TRUE(r->connectionID());
        if (!first) first = r->connectionID();
        EXPECT_EQ(r->connectionID(), first);
    }
    // One connection on the server side shows that the socket itself was reused, not merely that
    // the client repeated an ID.
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpPoolTest, ProxyConnectionIsKeptForItsOwnProxyOnly) {
    // Two forward proxies (test servers answering the whole address they were sent).
    const auto proxyHandler = [](const char* name) {
        // Capturing name lets each body say which proxy answered, on which of its connections, and
        // for what target.
        return [name](const RecordedRequest& q, HttpTestConnection& c) {
            c.write(Answer(200, "OK", {}, std::string(name) + " on " + std::to_string(c.index()) + " " + q.target));
        };
    };
    HttpTestServer proxyA(proxyHandler("A")), proxyB(proxyHandler("B"));
    struct Step {
        const HttpTestServer* proxy;
        const char* want;
    };
    const Step steps[] = {
        {&proxyA, "A on 0 http://origin.test/x"},
        {&proxyA, "A on 0 http://origin.test/x"},  // the same connection to the same proxy
        {&proxyB, "B on 0 http://origin.test/x"},  // another proxy: a connection of its own
        // The pool keeps one connection for the origin: B's took the place of A's.
        {&proxyA, "A on 1 http://origin.test/x"},
    };
    // Every step asks for the same origin URL; only the proxy port changes, so the pool must tell
    // apart connections that differ only by proxy.
    for (const Step& step : steps) {
        auto r = requestFor("http://origin.test/x");
        // origin.test is never looked up by the client, because the request goes to the proxy at
        // 127.0.0.1.
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(step.proxy->port());
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), step.want);
    }
    // A opened two connections: one shared by steps 1 and 2, and a new one for step 4 after B's
    // connection replaced it in the pool.
    EXPECT_EQ(proxyA.connectionCount(), 2);
    EXPECT_EQ(proxyB.connectionCount(), 1);
    // Steps 1, 2 and 4 went to A; step 3 went to B.
    EXPECT_EQ(proxyA.requestCount(), 3u);
}

TEST_F(HttpPoolTest, RequestsRunningAtOnceGetConnectionsOfTheirOwn) {
    // Atomic because the handlers for both connections update and read it.
    std::atomic<int> inside{0};
    // Each handler holds its answer, polling 200 times at 0.01 s (about 2 s at most), until both
    // requests have arrived. Without this the first request could finish and free its connection
    // for the second.
    HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) {
        ++inside;
        // Hold each answer until both requests are in.
        for (int i = 0; i < 200 && inside.load() < 2; ++i) c.wait(0.01);
        c.write(Answer(200, "OK", {}, std::to_string(c.index())));
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto a = requestFor(server.url("/a")), b = requestFor(server.url("/b"));
    for (auto& r : {a, b}) {
        r->setDelegate(delegate);
        r->startAsynchronous();
    }
    // Stops on either outcome, so a failure also ends the wait and is reported by the count check
    // below.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") + delegate->count("failed") == 2; }, 10));
    EXPECT_EQ(delegate->count("finished"), 2);
    EXPECT_EQ(server.connectionCount(), 2);
    ASSERT_TRUE(a->connectionID() && b->connectionID());
    // Two requests in flight at once must get distinct client connection IDs as well as two server
    // connections.
    EXPECT_NE(*a->connectionID(), *b->connectionID());
}

TEST_F(HttpPoolTest, PostAsksForNoKeptConnection) {
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, q.method)); });
    auto post = requestFor(server.url("/p"));
    post->appendPostData("x=1");
    post->startSynchronous();
    ASSERT_EQ(post->error(), nullptr);
    EXPECT_EQ(post->responseData(), "POST");
    // A request with a body does not ask to keep its connection, so no connection ID is recorded.
    EXPECT_FALSE(post->shouldAttemptPersistentConnection());
    EXPECT_FALSE(post->connectionID());
    auto get = requestFor(server.url("/g"));
    get->startSynchronous();
    EXPECT_EQ(get->responseData(), "GET");
    // The GET could not reuse the POST's socket and had to open a second one.
    EXPECT_EQ(server.connectionCount(), 2);  // the POST's connection was not kept
}

TEST_F(HttpPoolTest, AnswerHeadersDecideReuse) {
    struct Case {
        const char* name;
        // The handler appends "\r\nok", which ends the header block and sends the two body bytes
        // that Content-Length: 2 promises.
        std::string head;  // status line and fields, without the body's length
        bool closesAfter;  // the server hangs up after answering
        bool reusable;
        int connections;   // for two requests in a row
    };
    // Pins the reuse decision for each header shape. In "framed by the close" there is no
    // Content-Length, so the body ends at the hang-up. The answer still reports itself reusable,
    // yet two connections are needed because the server closed the first.
    const Case cases[] = {
        {"plain HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false, true, 1},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n", false, false, 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n", false, false, 2},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n", false, true, 1},
        {"max=3", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=3\r\nContent-Length: 2\r\n", false, false, 2},
        {"max=100", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nContent-Length: 2\r\n", false, true, 1},
        {"Keep-Alive that does not parse", "HTTP/1.1 200 OK\r\nKeep-Alive: whenever\r\nContent-Length: 2\r\n", false, true, 1},
        {"framed by the close", "HTTP/1.1 200 OK\r\n", true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case keeps connectionCount() limited to that case's two requests.
        HttpTestServer server([&c](const RecordedRequest&, HttpTestConnection& conn) {
            conn.write(c.head + "\r\nok");
            if (c.closesAfter) conn.close();
        });
        for (int i = 0; i < 2; ++i) {
            auto r = requestFor(server.url("/"));
            r->startSynchronous();
            ASSERT_EQ(r->error(), nullptr) << r->error()->description;
            EXPECT_EQ(r->responseData(), "ok");
            EXPECT_EQ(r->connectionCanBeReused(), c.reusable);
        }
        EXPECT_EQ(server.connectionCount(), c.connections);
    }
}

TEST_F(HttpPoolTest, KeepAliveTimeoutEndsTheConnection) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) {
        // Every answer carries timeout=1, which the client must report as a 1.0-second keep-alive.
        c.write(Answer(200, "OK", {{"Keep-Alive", "timeout=1, max=100"}}, "k"));
    });
    std::uint64_t id = 0;
    for (int i = 0; i < 2; ++i) {
        auto r = requestFor(server.url("/"));
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        EXPECT_DOUBLE_EQ(r->persistentConnectionTimeoutSeconds(), 1.0);
        // Keeps the second request's ID; value_or(0) leaves 0 when no ID was set.
        id = r->connectionID().value_or(0);
    }
    EXPECT_EQ(server.connectionCount(), 1);
    // After two requests on one connection, that socket is still held open in the pool.
    EXPECT_TRUE(HttpExchange::isKept(id));
    // Sleeps 1.3 s, past the 1-second keep-alive with a 0.3 s margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // Expiry is run explicitly here; afterwards both the pool entry and its socket must be gone.
    HttpRequest::expirePersistentConnections();
    EXPECT_FALSE(HttpRequest::hasPersistentConnection(id));
    EXPECT_FALSE(HttpExchange::isKept(id));  // its socket closed
    auto later = requestFor(server.url("/"));
    later->startSynchronous();
    EXPECT_EQ(later->error(), nullptr);
    // The request after expiry had to open a new, second connection.
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(HttpPoolTest, DroppedReusedConnectionIsRetriedOnceSilently) {
    std::atomic<int> served{0};
    HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) {
        // The first connection answers once, then hangs up on the next request unanswered.
        if (c.index() == 0 && served++ > 0) return c.close();
        c.write(Answer(200, "OK", {}, "fine " + std::to_string(c.index())));
    });
    auto first = requestFor(server.url("/"));
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto second = requestFor(server.url("/"));
    second->setDelegate(delegate);
    second->startSynchronous();
    ASSERT_EQ(second->error(), nullptr) << second->error()->description;
    // "fine 1" means the retry went out on the server's second connection.
    EXPECT_EQ(second->responseData(), "fine 1");
    EXPECT_EQ(second->retryCount(), 1);
    EXPECT_EQ(server.connectionCount(), 2);
    // Gives any late callback time to arrive, so the zero "failed" count below covers deferred
    // notifications too.
    pumpFor(0.05);
    EXPECT_EQ(delegate->count("failed"), 0);
}

// A request that comes back to its connection after that connection's time is up (here through
// a slow redirect) drops it, and its socket closes with it.
TEST_F(HttpPoolTest, ExpiredConnectionHeldByARequestIsClosed) {
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        // /slow holds for 1.3 s, longer than the 1-second keep-alive that warm's connection was
        // given.
        if (q.target == "/slow") {
            c.wait(1.3);
            // The (void) cast lets the lambda return c.write's result while keeping a void return
            // type.
            return (void)c.write("HTTP/1.1 302 Found\r\nLocation: /done\r\nKeep-Alive: timeout=1, max=100\r\nContent-Length: 0\r\n\r\n");
        }
        c.write(Answer(200, "OK", {{"Keep-Alive", "timeout=1, max=100"}}, q.target));
    });
    auto warm = requestFor(server.url("/warm"));
    warm->startSynchronous();
    ASSERT_EQ(warm->error(), nullptr);
    auto slow = requestFor(server.url("/slow"));
    // According to the comment above the test, slow comes back to warm's connection after that
    // connection's time is up. It must drop that connection, and the redirect to /done then runs
    // on a second one.
    slow->startSynchronous();
    ASSERT_EQ(slow->error(), nullptr) << slow->error()->description;
    EXPECT_EQ(slow->responseData(), "/done");
    EXPECT_EQ(server.connectionCount(), 2);
    const auto stale = warm->connectionID().value_or(0), fresh = slow->connectionID().value_or(0);
    EXPECT_NE(stale, fresh);
    EXPECT_FALSE(HttpRequest::hasPersistentConnection(stale));
    // The expired connection is not only out of the pool: its socket is closed as well.
    EXPECT_FALSE(HttpExchange::isKept(stale));  // closed, not left open in the background
    EXPECT_TRUE(HttpExchange::isKept(fresh));
}

TEST_F(HttpPoolTest, HttpsConnectionKeepsItsTlsSession) {
    const auto& certs = TestCertificates::get();
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, q.target)); },
                          {.tls = &certs.good});
    for (const char* path : {"/1", "/2"}) {
        auto r = requestFor(server.url(path));
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), path);
    }
    // Both HTTPS requests shared one connection, so the TLS connection was kept between them.
    EXPECT_EQ(server.connectionCount(), 1);
}

// A connection is taken up only on the terms it was opened on: one whose certificate went
// unchecked never serves a request that checks.
TEST_F(HttpPoolTest, UncheckedTlsConnectionDoesNotServeACheckingRequest) {
    const auto& certs = TestCertificates::get();
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, q.target)); },
                          {.tls = &certs.selfSigned});
    auto lax = requestFor(server.url("/lax"));
    lax->setValidatesSecureCertificate(false);
    lax->startSynchronous();
    ASSERT_EQ(lax->error(), nullptr) << lax->error()->description;
    auto strict = requestFor(server.url("/strict"));
    // strict leaves validation at its default, and the check requires it to fail to connect.
    strict->startSynchronous();
    ASSERT_TRUE(strict->error());
    EXPECT_EQ(strict->error()->code, HttpConnectionFailureErrorType);
    // Only lax reached the server: strict neither reused lax's unchecked connection nor got past a
    // fresh handshake.
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace lumelle::test
