/*
 * Drives HttpRequest against a local HttpTestServer that records each request and answers with
 * scripted bytes, then checks what went out on the wire and what the request reports back. It
 * covers methods, headers, bodies, redirects, credentials, cookies, time-outs, retries, cancels,
 * size limits, malformed answers, TLS, progress and delegate reports. Most tests call
 * startSynchronous on the test thread; asynchronous ones pump the main loop with MainLoopTest's
 * pumpUntil and pumpFor until their reports arrive. Some state is shared across tests: the shared
 * cookie jar, HttpRequest's class-wide body size limit and HttpExchange's name lookup. The tests
 * that change these put them back before they end.
 */
#include "http/http_request.h"

#include "http/http_test_support.h"
#include "http/http_test_server.h"
#include "http/test_certificates.h"
#include "http/http_text.h"
#include "platform/base64.h"
#include "platform/http_exchange.h"
#include "support/loopback_server.h"
#include "support/reserved_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumelle::test {
namespace {

namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds a request from URL text; the parse result is dereferenced unchecked, so the text must
// parse as a URL.
HttpRequestPtr requestFor(const std::string& url) { return HttpRequest::requestWithURL(*Url::parse(url)); }

// Writes the answer and keeps the connection open, so the answer's own framing must tell the
// client where its body ends.
HttpTestServer::Handler answerWith(std::string answer) {
    return [answer](const RecordedRequest&, HttpTestConnection& c) { c.write(answer); };
}

// Answers and hangs up: the end of the connection ends the answer where nothing else does.
HttpTestServer::Handler answerAndClose(std::string answer) {
    return [answer](const RecordedRequest&, HttpTestConnection& c) {
        c.write(answer);
        c.close();
    };
}

// Zero for a request without an error, so success and each failure code compare in one form.
int errorCode(const HttpRequestPtr& r) { return r->error() ? r->error()->code : 0; }

// Asynchronous reports arrive only while the main loop is pumped, through MainLoopTest's pumpUntil
// and pumpFor.
class HttpRequestTest : public MainLoopTest {};

// A new request's defaults, then the request line and headers that a bare GET puts on the wire.
TEST_F(HttpRequestTest, BareGetIsHttp11WithUserAgentAndGzipAndNoBody) {
    HttpTestServer server(answerWith(Answer(200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}}, "hello")));
    auto r = requestFor(server.url("/path?q=1"));
    EXPECT_EQ(r->requestMethod(), "GET");
    EXPECT_DOUBLE_EQ(r->timeOutSeconds(), 10.0);
    EXPECT_TRUE(r->shouldRedirect() && r->allowCompressedResponse() && r->validatesSecureCertificate());
    EXPECT_TRUE(r->useCookiePersistence() && r->useSessionPersistence() && r->shouldAttemptPersistentConnection());
    EXPECT_DOUBLE_EQ(r->persistentConnectionTimeoutSeconds(), 60.0);
    EXPECT_EQ(r->defaultResponseEncoding(), 5u);
    r->startSynchronous();

    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseStatusCode(), 200);
    // The status message holds the whole status line, version included.
    EXPECT_EQ(r->responseStatusMessage(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r->responseData(), "hello");
    EXPECT_EQ(r->responseEncoding(), 4u);
    const auto sent = server.requests().at(0);
    // The first line of the recorded head is the request line: method, path with its query, and
    // version.
    EXPECT_EQ(sent.head.substr(0, sent.head.find("\r\n")), "GET /path?q=1 HTTP/1.1");
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(sent.header("User-Agent"), *HttpRequest::defaultUserAgentString());
    EXPECT_EQ(sent.header("Accept-Encoding"), "gzip");
    // A request without a body sends no Content-Length at all.
    EXPECT_FALSE(sent.hasHeader("Content-Length"));
    EXPECT_TRUE(sent.body.empty());
}

TEST_F(HttpRequestTest, ServerOnIpv6LoopbackAnswers) {
    // The server listens on ::1, so the Host header carries the address in brackets before the
    // port.
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "six")), {.ipv6 = true});
    auto r = requestFor(server.url("/"));
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "six");
    EXPECT_EQ(server.requests().at(0).header("Host"), "[::1]:" + std::to_string(server.port()));
}

// ---- Time-outs, retries, cancellation

// Answers nothing until the server stops: only the request's own limit or cancel ends it.
HttpTestServer::Handler silent() {
    return [](const RecordedRequest&, HttpTestConnection& c) { c.wait(30.0); };
}

// With a 0.3 s limit and a server that stays silent for 30 s, the request must fail with code 2
// after at least 0.3 s and well before the silence ends.
TEST_F(HttpRequestTest, SilentServerTimesOutSoonAfterTheLimit) {
    HttpTestServer server(silent());
    auto r = requestFor(server.url());
    r->setTimeOutSeconds(0.3);
    const auto start = std::chrono::steady_clock::now();
    r->startSynchronous();
    const double took = secondsSince(start);
    EXPECT_EQ(errorCode(r), 2);
    EXPECT_EQ(r->error()->description, "The request timed out");
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 0.3 + 5.0);  // far below the server's silence
    EXPECT_EQ(server.requestCount(), 1u);
}

// Two retries on time-out make three attempts in all, each reaching the server and each timing out
// after 0.2 s; retryCount reports the retries, not the attempts.
TEST_F(HttpRequestTest, TimeOutRetriesTryThreeTimesBeforeFailing) {
    HttpTestServer server(silent());
    auto r = requestFor(server.url());
    r->setTimeOutSeconds(0.2);
    r->setNumberOfTimesToRetryOnTimeout(2);
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 2);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(r->retryCount(), 2);
}

// startSynchronous blocks the test thread while another thread cancels 150 ms in; the request must
// end with code 4 soon after, not at its 5 s limit.
TEST_F(HttpRequestTest, SynchronousRequestCancelledFromAnotherThreadEndsAtOnce) {
    HttpTestServer server(silent());
    auto r = requestFor(server.url());
    r->setTimeOutSeconds(5);
    std::atomic<bool> cancelledAtSet{false};
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The time is taken before cancel is called, so the measured delay covers the cancel
        // itself.
        cancelledAt = std::chrono::steady_clock::now();
        cancelledAtSet = true;
        r->cancel();
    });
    r->startSynchronous();
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(cancelledAtSet);
    EXPECT_EQ(errorCode(r), 4);
    EXPECT_EQ(r->error()->description, "The request was cancelled");
    // Well before the 5 s limit: the cancel, not the limit, ended it (and the error says so).
    EXPECT_LT(std::chrono::duration<double>(ended - cancelledAt).count(), 2.5);
    // Cancelling what has ended changes nothing.
    const auto error = r->error();
    r->cancel();
    pumpFor(0.02);
    EXPECT_EQ(r->error(), error);
}

// The first connection is closed once its request is read; the request retries once without
// reporting a failure, and finishes with the second connection's answer.
TEST_F(HttpRequestTest, DroppedFirstConnectionIsRetriedOnceSilently) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) {
        // close returns nothing, so returning its result ends the handler for the first connection
        // only.
        if (c.index() == 0) return c.close();  // read the request, answer nothing
        c.write(Answer(200, "OK", {}, "second"));
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = requestFor(server.url());
    r->setDelegate(delegate);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "second");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(delegate->count("failed"), 0);
    EXPECT_EQ(delegate->count("finished"), 1);
}

// Every connection is dropped: one silent retry makes two requests in all, then the request fails
// with code 1.
TEST_F(HttpRequestTest, ServerThatAlwaysDropsFailsAfterOneRetry) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.close(); });
    auto r = requestFor(server.url());
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 1);
    EXPECT_EQ(r->error()->description, "A connection failure occurred");
    EXPECT_EQ(server.requestCount(), 2u);
}

// Five asynchronous requests go to a server that holds every answer: four run at once, and the
// fifth starts only when one of them ends.
TEST_F(HttpRequestTest, FifthAsynchronousRequestWaitsForAFreeSlot) {
    std::atomic<int> inHandler{0}, most{0};
    std::atomic<bool> release{false};  // every answer is held until the test lets them go
    HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) {
        const int now = ++inHandler;
        // Raises most to now when now is larger; compare_exchange_weak reloads m when another
        // handler changed most, and the loop tries again.
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
        // Holds the answer until release is set or wait returns false.
        while (!release && c.wait(0.01)) {}
        --inHandler;
        c.write(Answer(200, "OK", {}, "x"));
    });
    std::vector<HttpRequestPtr> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(requestFor(server.url(std::string("/").append(std::to_string(i)))));
        requests.back()->startAsynchronous();
    }
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() >= 4; }));
    // Pumping a while longer shows that the fifth request is held back, not merely late.
    pumpFor(0.1);
    EXPECT_EQ(server.requestCount(), 4u);  // the fifth still waits: no slot is free
    release = true;
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->isFinished(); });
    }));
    EXPECT_EQ(server.requestCount(), 5u);
    // No moment saw more than four handlers at once.
    EXPECT_EQ(most.load(), 4);
    for (const auto& r : requests) EXPECT_EQ(r->error(), nullptr);
}

// ---- Redirects

HttpTestServer::Handler redirectChain(int redirects) {
    // Each target is "/N": below the limit it redirects to "/N+1", otherwise it answers "end N".
    // With a limit of 5, requests go to /0 through /5, which makes six requests and five
    // redirects.
    return [redirects](const RecordedRequest& q, HttpTestConnection& c) {
        const int step = std::stoi(q.target.substr(1));
        if (step < redirects) c.write(Answer(302, "Found", {{"Location", "/" + std::to_string(step + 1)}}, ""));
        else c.write(Answer(200, "OK", {}, "end " + std::to_string(step)));
    };
}

TEST_F(HttpRequestTest, FiveRedirectsAreFollowedAndASixthFails) {
    {
        HttpTestServer server(redirectChain(5));
        auto delegate = std::make_shared<RecordingDelegate>();
        auto r = requestFor(server.url("/0"));
        r->setDelegate(delegate);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "end 5");
        EXPECT_EQ(r->url().path(), "/5");
        EXPECT_EQ(r->originalURL().path(), "/0");
        EXPECT_EQ(server.requestCount(), 6u);
        EXPECT_EQ(delegate->count("redirected"), 5);
        EXPECT_EQ(delegate->count("finished"), 1);
    }
    {
        HttpTestServer server(redirectChain(6));
        auto r = requestFor(server.url("/0"));
        r->startSynchronous();
        // With six redirects the request stops after following five: /5 answers with a sixth
        // redirect that is not followed, and the request fails with code 9.
        EXPECT_EQ(errorCode(r), 9);
        EXPECT_EQ(server.requestCount(), 6u);  // no seventh request
    }
}

// Each case holds the redirect status, whether RFC 2616 behaviour is on, and the method and body
// the redirected request must carry.
TEST_F(HttpRequestTest, RedirectKeepsOrDropsMethodAndBodyByStatus) {
    struct Case {
        int status;
        bool rfc2616;
        const char* method;
        bool keepsBody;
    };
    // 301 and 302 become a body-less GET by default; with RFC 2616 behaviour on, 302 keeps the
    // POST and its body; 307 keeps them with it off; 303 drops them even with it on.
    const Case cases[] = {
        {302, false, "GET", false}, {301, false, "GET", false}, {302, true, "POST", true},
        {307, false, "POST", true}, {303, true, "GET", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + (k.rfc2616 ? " rfc2616" : ""));
        // Each case gets a new server; k is captured by reference and lives for the whole
        // iteration.
        HttpTestServer server([&](const RecordedRequest& q, HttpTestConnection& c) {
            if (q.target == "/from") c.write(Answer(k.status, "Moved", {{"Location", "/to"}}, ""));
            else c.write(Answer(200, "OK", {}, "done"));
        });
        auto r = requestFor(server.url("/from"));
        // A body turns the GET into a POST, so the first request is a POST in every case.
        r->appendPostData("payload");
        r->setShouldUseRFC2616RedirectBehaviour(k.rfc2616);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        // The second recorded request is the one made after the redirect.
        const auto second = server.requests().at(1);
        EXPECT_EQ(second.method, k.method);
        EXPECT_EQ(second.body, k.keepsBody ? "payload" : "");
        EXPECT_EQ(second.hasHeader("Content-Length"), k.keepsBody);
    }
}

// A 302 with no Location cannot be followed: the request makes one request and finishes without
// error, keeping its status and body.
TEST_F(HttpRequestTest, RedirectWithoutLocationFinishesWithItsStatus) {
    HttpTestServer server(answerWith(Answer(302, "Found", {}, "stay")));
    auto r = requestFor(server.url());
    r->startSynchronous();
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_EQ(r->responseStatusCode(), 302);
    EXPECT_EQ(r->responseData(), "stay");
    EXPECT_EQ(server.requestCount(), 1u);
}

// Credentials follow a redirect to the same origin but not to another one, whether they were given
// as an explicit Authorization header or as a user name and password for Basic.
TEST_F(HttpRequestTest, CredentialsGoToNoOtherOriginAfterARedirect) {
    HttpTestServer other(answerWith(Answer(200, "OK", {}, "other")));
    for (const bool sameOrigin : {true, false}) {
        SCOPED_TRACE(sameOrigin ? "same origin" : "other origin");
        // Each origin mode gets its own first server; other serves both modes but receives
        // requests only in the other-origin mode.
        HttpTestServer first([&](const RecordedRequest& q, HttpTestConnection& c) {
            if (q.target == "/to") return (void)c.write(Answer(200, "OK", {}, "same"));
            c.write(Answer(307, "Temporary", {{"Location", sameOrigin ? "/to" : other.url("/to")}}, ""));
        });
        for (const bool explicitHeader : {true, false}) {
            auto r = requestFor(first.url("/from"));
            if (explicitHeader) {
                r->addRequestHeader("Authorization", "Bearer secret");
            } else {
                r->setUsername("ann");
                r->setPassword("pw");
                r->setAuthenticationScheme("Basic");
            }
            r->startSynchronous();
            ASSERT_EQ(r->error(), nullptr);
        }
        const auto& target = sameOrigin ? first : other;
        const auto sent = target.requests();
        ASSERT_GE(sent.size(), 2u);
        // Same origin: the first server receives /from and /to for the header request (0, 1), then
        // for the user request (2, 3). Other origin: other receives only the two /to requests (0,
        // 1).
        const auto& viaHeader = sent[sameOrigin ? 1 : 0];
        const auto& viaUser = sent[sameOrigin ? 3 : 1];
        EXPECT_EQ(viaHeader.hasHeader("Authorization"), sameOrigin);
        EXPECT_EQ(viaUser.hasHeader("Authorization"), sameOrigin);
        // The first request always carried the explicit header to its own origin.
        EXPECT_EQ(first.requests().at(0).header("Authorization"), "Bearer secret");
        // The user-and-password request sent Basic with "ann:pw" on its first request, which is
        // index 2 for the same origin and 1 otherwise.
        EXPECT_EQ(first.requests().at(sameOrigin ? 2 : 1).header("Authorization"), "Basic " + Base64Encode("ann:pw"));
    }
}

// A challenge that the request has no credentials for ends it with code 3 and keeps the
// challenge's status; this holds for Basic, Digest and proxy challenges alike.
TEST_F(HttpRequestTest, ChallengesWithoutCredentialsFailWithCode3) {
    const std::pair<int, const char*> cases[] = {
        {401, "WWW-Authenticate: Basic realm=\"x\""},
        {401, "WWW-Authenticate: Digest realm=\"x\", qop=\"auth\", nonce=\"abc\", opaque=\"def\""},
        {407, "Proxy-Authenticate: Basic realm=\"proxy\""},
    };
    for (const auto& [status, challenge] : cases) {
        SCOPED_TRACE(challenge);
        // The answer is written by hand so the challenge line appears exactly as given.
        HttpTestServer server(answerWith("HTTP/1.1 " + std::to_string(status) + " Who\r\n" + challenge + "\r\nContent-Length: 2\r\n\r\nno"));
        auto r = requestFor(server.url());
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), 3);
        EXPECT_EQ(r->error()->description, "Authentication needed");
        EXPECT_EQ(r->responseStatusCode(), status);
    }
}

// Requests count as running from the start of their exchange to its end, however it ends.
TEST_F(HttpRequestTest, NetworkIsInUseWhileRequestsRun) {
    // The running count is class-wide, so it must be zero before this test starts any requests.
    ASSERT_EQ(HttpRequest::runningRequestCount(), 0);
    EXPECT_FALSE(HttpRequest::isNetworkInUse());
    std::atomic<bool> release{false};
    HttpTestServer held([&](const RecordedRequest&, HttpTestConnection& c) {
        // Holds each request until release is set; when wait returns false, the handler returns
        // without answering.
        while (!release)
            if (!c.wait(0.02)) return;
        c.write(Answer(200, "OK", {}, "done"));
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto a = requestFor(held.url("/a")), b = requestFor(held.url("/b"));
    for (const auto& r : {a, b}) {
        r->setDelegate(delegate);
        r->startAsynchronous();
    }
    ASSERT_TRUE(pumpUntil([] { return HttpRequest::runningRequestCount() == 2; }, 10));
    EXPECT_TRUE(HttpRequest::isNetworkInUse());
    // Cancelling one request lowers the count by one once its failure has been reported.
    b->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("failed") == 1; }, 10));
    EXPECT_EQ(HttpRequest::runningRequestCount(), 1);
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") == 1; }, 10));
    EXPECT_EQ(HttpRequest::runningRequestCount(), 0);
    EXPECT_FALSE(HttpRequest::isNetworkInUse());

    // Ends of every kind leave nothing counted.
    HttpTestServer varied([](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.target == "/moved") return (void)c.write(Answer(302, "Found", {{"Location", "/here"}}, ""));
        if (q.target == "/private" && q.header("Authorization").empty())
            return (void)c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, ""));
        if (q.target == "/silent") return (void)c.wait(30.0);
        c.write(Answer(200, "OK", {}, "ok"));
    });
    // The server is made and destroyed inside the lambda, so the URL names a port that refuses
    // connections.
    const std::string refused = [] {
        HttpTestServer gone(answerWith(""));
        return gone.url("/");
    }();
    // Five ends: a plain answer, a redirect, a credentials challenge, a time-out after 0.5 s and a
    // refused connection; each must leave the running count at zero.
    for (const std::string& url : {varied.url("/here"), varied.url("/moved"), varied.url("/private"), varied.url("/silent"), refused}) {
        SCOPED_TRACE(url);
        auto r = requestFor(url);
        r->setUsername("ann");
        r->setPassword("pw");
        r->setTimeOutSeconds(0.5);
        r->startSynchronous();
        EXPECT_EQ(HttpRequest::runningRequestCount(), 0);
    }
}

// Twelve bytes arrive 0.2 s apart, about 2.4 s in all against a 2 s limit; the request finishes,
// so the time-out measures silence, not the whole exchange.
TEST_F(HttpRequestTest, SlowButSteadyAnswerIsNotTimedOut) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) {
        const std::string body = "abcdefghijkl";
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (char piece : body) {
            // Each pause far inside the time-out (a busy machine may stretch it), all of them beyond it.
            if (!c.wait(0.2)) return;
            c.write(std::string(1, piece));
        }
    });
    auto r = requestFor(server.url());
    r->setTimeOutSeconds(2.0);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "abcdefghijkl");
}

TEST_F(HttpRequestTest, HostNamesAreLookedUp) {
    // A system without a name for its loopback (a bare chroot has no /etc/hosts) has nothing to look up.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo returns 0 on success, and the list it gives must then be freed.
    if (::getaddrinfo("localhost", "80", &hints, &found) != 0) GTEST_SKIP() << "\"localhost\" has no address on this system";
    ::freeaddrinfo(found);
    // Where "localhost" also gives ::1 first, the refused address leads on to 127.0.0.1.
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "found")));
    // The URL names the host "localhost", so the request must look it up; the Host header keeps
    // the name as written.
    auto r = requestFor("http://localhost:" + std::to_string(server.port()) + "/");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "found");
    EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

// A socket address for the lookup to give: IPv4 or IPv6 loopback at `port`.
HttpExchange::Address loopbackAddress(bool ipv6, int port) {
    HttpExchange::Address a;
    if (ipv6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(std::uint16_t(port));
        in6.sin6_addr = in6addr_loopback;
        const auto* p = reinterpret_cast<const unsigned char*>(&in6);
        a = {AF_INET6, std::vector<unsigned char>(p, p + sizeof in6)};
    } else {
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(std::uint16_t(port));
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* p = reinterpret_cast<const unsigned char*>(&in4);
        a = {AF_INET, std::vector<unsigned char>(p, p + sizeof in4)};
    }
    return a;
}

// A replacement name lookup returns chosen addresses for "two.test": a refused IPv4 one, then the
// IPv6 server, so the request must move on to the second. The later cases check the failures when
// nothing connects.
TEST_F(HttpRequestTest, EachAddressOfANameIsTriedInTurn) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "second")), {.ipv6 = true});
    // Connections to this reserved port are refused, as the first failing case's ECONNREFUSED
    // shows.
    const ReservedPort closed;
    const int refused = closed.port();
    struct Lookup {
        std::string host, port;
        std::thread::id thread;
        int calls = 0;
    };
    auto seen = std::make_shared<Lookup>();
    // Clears the replacement lookup on every way out of the test, including early returns from
    // failed assertions.
    struct Restore {
        ~Restore() { HttpExchange::setNameLookup({}); }
    } restore;
    // Builds a lookup that records host, port, calling thread and call count in seen, sets error
    // to failure and returns the given addresses.
    const auto lookupGiving = [seen](std::vector<HttpExchange::Address> addresses, ErrorPtr failure = nullptr) {
        return [seen, addresses, failure](const std::string& host, const std::string& port, ErrorPtr& error) {
            *seen = {host, port, std::this_thread::get_id(), seen->calls + 1};
            error = failure;
            return addresses;
        };
    };
    // two.test resolves only through the replacement lookup.
    const std::string url = "http://two.test:" + std::to_string(server.port()) + "/";

    // The first address refuses; the second, on the other family, answers.
    HttpExchange::setNameLookup(lookupGiving({loopbackAddress(false, refused), loopbackAddress(true, server.port())}));
    auto r = requestFor(url);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "second");
    // Host carries the name from the URL, not the address the connection used.
    EXPECT_EQ(server.requests().at(0).header("Host"), "two.test:" + std::to_string(server.port()));
    EXPECT_EQ(seen->host, "two.test");
    EXPECT_EQ(seen->port, std::to_string(server.port()));
    // A single lookup served both addresses that were tried.
    EXPECT_EQ(seen->calls, 1);
    EXPECT_NE(seen->thread, std::this_thread::get_id());  // looked up off the request's loop

    // Nothing to connect to: one failure with code 1 and the reason underneath.
    struct Failing {
        const char* name;
        std::vector<HttpExchange::Address> addresses;
        ErrorPtr lookupError;
        int reason;
    };
    // Every case fails with code 1 and an underlying code: refusals give ECONNREFUSED, an empty
    // list gives EHOSTUNREACH, and a failed lookup passes its own EAI_NONAME on.
    const Failing failing[] = {
        {"every address refuses", {loopbackAddress(false, refused), loopbackAddress(true, refused)}, nullptr, ECONNREFUSED},
        {"no address", {}, nullptr, EHOSTUNREACH},
        {"failed lookup", {}, ErrorRecord::make(kNameLookupErrorDomain, EAI_NONAME, "Name lookup failed"), EAI_NONAME},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        HttpExchange::setNameLookup(lookupGiving(f.addresses, f.lookupError));
        r = requestFor(url);
        r->setShouldAttemptPersistentConnection(false);  // a fresh connection: the lookup is asked
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), 1);
        ASSERT_NE(r->error()->underlying, nullptr);
        EXPECT_EQ(r->error()->underlying->code, f.reason);
    }
    // Only the first, successful request ever reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

// ---- Cookies

TEST_F(HttpRequestTest, StoredCookiesGoOutAsOneHeaderAndFollowRedirectsFromTheJar) {
    // The jar is shared across tests, so it is cleared both before and after.
    HttpCookieJar::shared().clear();
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        // a and b are set for every path, deep only for paths under /deep.
        if (q.target == "/set")
            return (void)c.write("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/\r\n"
                                 "Set-Cookie: deep=3; Path=/deep\r\nContent-Length: 0\r\n\r\n");
        if (q.target == "/hop") return (void)c.write(Answer(307, "Temporary", {{"Location", "/deep/end"}}, ""));
        c.write(Answer(200, "OK", {}, ""));
    });
    auto setter = requestFor(server.url("/set"));
    setter->startSynchronous();
    ASSERT_EQ(setter->error(), nullptr);
    // All three cookies come back as response cookies, whatever their paths.
    ASSERT_EQ(setter->responseCookies().size(), 3u);

    auto r = requestFor(server.url("/plain"));
    r->startSynchronous();
    // The stored cookies for path / go out as one Cookie header, joined by "; ".
    EXPECT_EQ(server.requests().at(1).header("Cookie"), "a=1; b=2");

    auto hop = requestFor(server.url("/hop"));
    hop->startSynchronous();
    // The /hop request gets only a and b; after its 307 to /deep/end, the redirected request reads
    // the jar again and gets deep as well.
    EXPECT_EQ(server.requests().at(2).header("Cookie"), "a=1; b=2");
    EXPECT_EQ(server.requests().at(3).header("Cookie"), "deep=3; a=1; b=2");  // longest path first
    HttpCookieJar::shared().clear();
}

// ---- Bodies and encodings

TEST_F(HttpRequestTest, AnswerBodiesArriveWhateverTheirFraming) {
    // 45 characters of text and 40000 more, long enough to need several reads.
    const std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(40000, 'z');
    const std::string gz = GzipBytes(text);
    struct Case {
        const char* name;
        std::string answer;
    };
    // The same text in six framings: by length, in two chunks, until the connection closes, after
    // an interim 100 answer, as zlib data labelled gzip, and as gzip split over two chunks.
    const Case cases[] = {
        {"plain", Answer(200, "OK", {}, text)},
        {"chunked", Answer(200, "OK", {{"Transfer-Encoding", "chunked"}}, ChunkedBody({text.substr(0, 7), text.substr(7)}))},
        {"read to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + text},
        {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\n" + Answer(200, "OK", {}, text)},
        {"zlib labelled gzip", Answer(200, "OK", {{"Content-Encoding", "gzip"}}, ZlibBytes(text))},
        {"gzip chunked", Answer(200, "OK", {{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
                                ChunkedBody({gz.substr(0, 10), gz.substr(10)}))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // answerAndClose is needed so the read-to-close case ends at all.
        HttpTestServer server(answerAndClose(k.answer));
        auto r = requestFor(server.url());
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), text);
    }
}

// By default a gzip answer is stored as received and inflated when responseData is first asked
// for; totalBytesRead counts the compressed bytes read.
TEST_F(HttpRequestTest, GzipBodyIsKeptCompressedAndInflatedOnDemand) {
    const std::string text(100000, 'a');
    const std::string gz = GzipBytes(text);
    HttpTestServer server(answerWith(Answer(200, "OK", {{"Content-Encoding", "gzip"}}, gz)));
    auto r = requestFor(server.url());
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_TRUE(r->isResponseCompressed());
    EXPECT_EQ(r->rawResponseData(), gz);
    EXPECT_EQ(r->totalBytesRead(), gz.size());
    EXPECT_EQ(r->responseData(), text);
    EXPECT_EQ(r->responseData(), text);  // a second call gives the kept result

    // Inflated while streaming instead: the raw store holds the inflated bytes.
    auto s = requestFor(server.url());
    // Inflating as the bytes arrive stores the inflated text, while totalBytesRead still counts
    // the compressed size.
    s->setShouldWaitToInflateCompressedResponses(false);
    s->startSynchronous();
    ASSERT_EQ(s->error(), nullptr);
    EXPECT_EQ(s->rawResponseData(), text);
    EXPECT_EQ(s->totalBytesRead(), gz.size());
}

// A body makes GET and DELETE go out as POST, PUT stays PUT, and an empty body leaves GET as it
// is, with no Content-Length.
TEST_F(HttpRequestTest, RequestBodiesSetMethodAndLength) {
    struct Case {
        const char* method;
        std::string body;
        const char* sentMethod;
        bool hasLength;
    };
    const Case cases[] = {
        {"GET", "x", "POST", true}, {"GET", "", "GET", false}, {"PUT", "abc", "PUT", true}, {"DELETE", "ab", "POST", true},
    };
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    // Each case makes exactly one request on the shared server, so n indexes its recorded
    // requests.
    std::size_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " with " + std::to_string(k.body.size()) + " bytes");
        auto r = requestFor(server.url());
        r->setRequestMethod(k.method);
        r->appendPostData(k.body);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        const auto sent = server.requests().at(n++);
        EXPECT_EQ(sent.method, k.sentMethod);
        EXPECT_EQ(sent.body, k.body);
        EXPECT_EQ(sent.hasHeader("Content-Length"), k.hasLength);
        if (k.hasLength) {
            EXPECT_EQ(sent.header("Content-Length"), std::to_string(k.body.size()));
        }
    }
}

// Setting POST turns persistent connections off and OPTIONS leaves them on; no request is started
// here.
TEST_F(HttpRequestTest, PostingTurnsPersistentConnectionsOff) {
    auto r = requestFor("http://127.0.0.1:1/");
    r->setRequestMethod("POST");
    EXPECT_FALSE(r->shouldAttemptPersistentConnection());
    auto g = requestFor("http://127.0.0.1:1/");
    g->setRequestMethod("OPTIONS");
    EXPECT_TRUE(g->shouldAttemptPersistentConnection());
}

// With streaming from disk on, appended parts go into a file of the client's, whose path is known
// before the start. 6 + 70000 = 70006 bytes are sent, and the file is gone after the answer.
TEST_F(HttpRequestTest, DiskBodyIsSentWholeAndDeletedAfterTheAnswer) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    auto r = requestFor(server.url());
    r->setShouldStreamPostDataFromDisk(true);
    r->appendPostData("first,");
    r->appendPostData(std::string(70000, 'b'));
    const std::string file = r->postBodyFilePath();
    ASSERT_FALSE(file.empty());
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(server.requests().at(0).body, "first," + std::string(70000, 'b'));
    EXPECT_EQ(r->totalBytesSent(), 70006u);
    EXPECT_FALSE(fs::exists(file));
}

// A file part that cannot be read whole: the request fails before anything is sent, whether the
// body is held in memory or in the client's file.
TEST_F(HttpRequestTest, FilePartThatCannotBeReadWholeFailsBeforeSending) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    const ScopedTemporaryFolder dir("http-parts");
    const std::string fifo = (fs::path(dir.path()) / "pipe").string();
    // A FIFO joins a missing file and the folder itself as paths that cannot be opened as file
    // parts.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // sysfs gives its files a size of a page and far fewer bytes: a file that ends early.
    const std::string shortFile = "/sys/devices/system/cpu/online";
    const struct {
        std::string path;
        const char* why;
    } rows[] = {
        {(fs::path(dir.path()) / "missing.jpg").string(), "could not be opened"},
        {dir.path().string(), "could not be opened"},  // a folder
        {fifo, "could not be opened"},
        {shortFile, "ended before"},
    };
    for (const bool onDisk : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.path + (onDisk ? " (body on disk)" : " (body in memory)"));
            // Without sysfs the short-file row counts as a failure, not a skip.
            if (row.path == shortFile && !fs::exists(shortFile)) {
                ADD_FAILURE() << "no sysfs here to read a short file from";
                continue;
            }
            auto r = requestFor(server.url());
            r->setShouldStreamPostDataFromDisk(onDisk);
            r->appendPostData("head,");
            // The part is given by path; each row must fail before any connection is opened.
            r->appendPostDataFromFile(row.path);
            r->startSynchronous();
            ASSERT_NE(r->error(), nullptr);
            EXPECT_EQ(errorCode(r), HttpFileManagementError);
            EXPECT_NE(r->error()->description.find(row.why), std::string::npos) << r->error()->description;
        }
    }
    // None of the failing requests opened a connection.
    EXPECT_EQ(server.connectionCount(), 0);
    // A readable file goes whole.
    const std::string good = (fs::path(dir.path()) / "good.bin").string();
    // A readable 300000-byte file for the case that succeeds.
    std::ofstream(good, std::ios::binary) << std::string(300000, 'g');
    auto r = requestFor(server.url());
    r->appendPostDataFromFile(good);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(server.requests().at(0).body, std::string(300000, 'g'));
}

// With request compression on, the body goes out as gzip with Content-Encoding set, and it
// inflates back to the 5000 bytes appended.
TEST_F(HttpRequestTest, CompressedRequestBodyIsGzip) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    auto r = requestFor(server.url());
    r->setShouldCompressRequestBody(true);
    r->appendPostData(std::string(5000, 'q'));
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("Content-Encoding"), "gzip");
    ErrorPtr e;
    EXPECT_EQ(HttpDataDecompressor::uncompressData(sent.body, e), std::string(5000, 'q'));
}

class HttpRequestFileTest : public HttpRequestTest {
protected:
    void SetUp() override {
        HttpRequestTest::SetUp();
        // A folder per process and test name, emptied before the test and removed after it.
        dir_ = fs::temp_directory_path() / ("lumelle-http-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        HttpRequestTest::TearDown();
    }
    // Reads the whole file as bytes; a file that cannot be opened reads as empty.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

// A temporary file already holds the first 1000 of 3000 bytes, so the request asks for
// "bytes=1000-". If the server sends all 3000 with 200, the size steps up by 1000 + 3000 = 4000,
// then down by the 1000 discarded. A 206 with the remaining bytes gives a single step of 3000.
TEST_F(HttpRequestFileTest, ResumeAsksForTheRestAndAppendsOrStartsOver) {
    std::string whole(3000, '\0');
    // Bytes cycle from 'a' to 'z', so a misplaced piece changes the file.
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = char('a' + i % 26);
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::int64_t> sizeSteps;
    };
    const Case cases[] = {
        // The whole body without Content-Range: the file starts over and the total drops back.
        {"server ignores the range", Answer(200, "OK", {}, whole), {4000, -1000}},
        {"server sends the rest", Answer(206, "Partial", {{"Content-Range", "bytes 1000-2999/3000"}}, whole.substr(1000)), {3000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server(answerWith(k.answer));
        const auto temp = dir_ / "partial", dest = dir_ / "out";
        std::ofstream(temp, std::ios::binary) << whole.substr(0, 1000);
        auto r = requestFor(server.url());
        r->setDownloadDestinationPath(dest.string());
        r->setTemporaryFileDownloadPath(temp.string());
        r->setAllowResumeForFileDownloads(true);
        std::vector<std::int64_t> sizeSteps;
        r->setDownloadSizeIncrementedBlock([&](std::int64_t s) { sizeSteps.push_back(s); });
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=1000-");
        // Either way the destination holds the whole body, and the temporary file is gone.
        EXPECT_EQ(read(dest), whole);
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(sizeSteps, k.sizeSteps);
    }
}

// An empty answer still creates the destination file, at size 0.
TEST_F(HttpRequestFileTest, EmptyBodyStillLeavesTheFile) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    const auto dest = dir_ / "empty";
    auto r = requestFor(server.url());
    r->setDownloadDestinationPath(dest.string());
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    ASSERT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
}

// A gzip download lands inflated in the destination whether it was inflated afterwards or as it
// came, and nothing stays in the in-memory store.
TEST_F(HttpRequestFileTest, GzipDownloadToAFileIsInflated) {
    const std::string text(200000, 'k');
    HttpTestServer server(answerWith(Answer(200, "OK", {{"Content-Encoding", "gzip"}}, GzipBytes(text))));
    for (const bool wait : {true, false}) {
        const auto dest = dir_ / (wait ? "after" : "streamed");
        auto r = requestFor(server.url());
        r->setDownloadDestinationPath(dest.string());
        r->setShouldWaitToInflateCompressedResponses(wait);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        EXPECT_EQ(read(dest), text);
        EXPECT_TRUE(r->rawResponseData().empty());
    }
}

// A compressed body cut short fails the request however and wherever it is inflated, and a
// download leaves the caller's file as it was.
TEST_F(HttpRequestFileTest, CompressedBodyCutShortFailsWhereverItIsInflated) {
    // Dropping the last 12 bytes leaves a gzip stream that never reaches its end.
    const std::string gz = GzipBytes(std::string(200000, 'k'));
    HttpTestServer server(answerWith(Answer(200, "OK", {{"Content-Encoding", "gzip"}}, gz.substr(0, gz.size() - 12))));
    for (const bool toFile : {false, true}) {
        for (const bool wait : {true, false}) {
            SCOPED_TRACE(std::string(toFile ? "to a file, " : "in memory, ") + (wait ? "inflated after" : "inflated as it came"));
            const auto dest = dir_ / "out.txt";
            // The destination holds other bytes before each request; a failed request must leave
            // them as they were, and in-memory runs must not touch the file.
            std::ofstream(dest, std::ios::binary | std::ios::trunc) << "the caller's";
            auto r = requestFor(server.url());
            if (toFile) r->setDownloadDestinationPath(dest.string());
            r->setShouldWaitToInflateCompressedResponses(wait);
            r->startSynchronous();
            ASSERT_NE(r->error(), nullptr);
            EXPECT_EQ(r->error()->code, HttpCompressionError) << r->error()->description;
            EXPECT_EQ(read(dest), "the caller's");
            std::size_t files = 0;
            // Counts the folder's entries: only out.txt may remain, so no temporary download file
            // is left behind.
            for (const auto& entry : fs::directory_iterator(dir_)) files += entry.exists();
            EXPECT_EQ(files, 1u);  // nothing left beside it
        }
    }
}

// ---- Limits and malformed answers

TEST_F(HttpRequestTest, BodiesAndInflationStopAtTheSizeLimit) {
    // The limit is class-wide, so the old value is kept and restored at the end.
    const std::uint64_t old = HttpRequest::maxInMemoryBodySize();
    HttpRequest::setMaxInMemoryBodySize(64 * 1024);
    const std::string bomb = GzipBytes(std::string(4 << 20, '\0'));  // 4 MiB in a few KiB
    struct Case {
        const char* name;
        std::string answer;
        bool streamInflate;
        int code;
    };
    // A plain body of 100000 bytes over a 65536-byte limit fails with code 1; the bomb inflated
    // while streaming fails with code 11.
    const Case cases[] = {
        {"plain", Answer(200, "OK", {}, std::string(100000, 'p')), false, 1},
        {"gzip bomb inflated while streaming", Answer(200, "OK", {{"Content-Encoding", "gzip"}}, bomb), false, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server(answerWith(k.answer));
        auto r = requestFor(server.url());
        // Waits to inflate in every case but the bomb's.
        r->setShouldWaitToInflateCompressedResponses(k.code != 11);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), k.code);
    }
    // Inflation after the answer stops at the limit too: the request fails rather than filling
    // memory, or finishing with no body.
    HttpTestServer server(answerWith(Answer(200, "OK", {{"Content-Encoding", "gzip"}}, bomb)));
    auto r = requestFor(server.url());
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 11);
    // A failed inflation leaves no body at all.
    EXPECT_EQ(r->responseData(), std::nullopt);
    HttpRequest::setMaxInMemoryBodySize(old);
}

TEST_F(HttpRequestTest, LengthsAboveTheLimitAreRefusedBeforeTheBodyAndBodiesStopOnTheWire) {
    const std::string declared2GiB = "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n";
    const std::string gzipThenJunk = GzipBytes("hello") + std::string(5000, 'j');
    struct Case {
        const char* name;
        std::string method;
        std::uint64_t limit;  // the request's own; 0: the class-wide 256 MiB
        std::string answer;
        bool shouldWaitToInflate;
        int code;
        std::uint64_t mostRead;  // body bytes read at most
    };
    // A declared length over the limit fails before any body is read, so the 2 GiB and 1001 cases
    // read nothing, while exactly 1000 passes. A body without a length stops one byte past the
    // limit. A gzip body longer than the limit on the wire fails even though it inflates small.
    // The inflated bomb fails with code 11, and HEAD ignores the declared length.
    const Case cases[] = {
        {"2 GiB declared, 64 KiB sent, then silence", "GET", 0, declared2GiB + std::string(65536, 'b'), true, 1, 0},
        {"1001 declared over a limit of 1000", "GET", 1000, Answer(200, "OK", {}, std::string(1001, 'b')), true, 1, 0},
        {"1000 declared, limit 1000", "GET", 1000, Answer(200, "OK", {}, std::string(1000, 'b')), true, 0, 1000},
        {"no length, 1 MiB over a limit of 1000", "GET", 1000,
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'b'), true, 1, 1001},
        {"compressed body inflating small but longer than the limit on the wire", "GET", 1000,
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipThenJunk, false, 1, 1000},
        {"small bomb inflated as it arrives", "GET", 1000,
         Answer(200, "OK", {{"Content-Encoding", "gzip"}}, GzipBytes(std::string(100000, '\0'))), false, 11, 1000},
        {"HEAD of a 2 GiB body", "HEAD", 0, declared2GiB, true, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The server holds the connection after its answer, as a slow one would.
        HttpTestServer server([&k](const RecordedRequest&, HttpTestConnection& c) {
            c.write(k.answer);
            // The connection stays open after the answer; a client waiting for more would end at
            // the 3 s time-out with code 2, not code 1.
            c.wait(5.0);
        });
        auto r = requestFor(server.url());
        r->setRequestMethod(k.method);
        r->setMaxResponseBodySize(k.limit);
        r->setShouldWaitToInflateCompressedResponses(k.shouldWaitToInflate);
        r->setTimeOutSeconds(3.0);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), k.code) << (r->error() ? r->error()->description : "no error");
        // Code 1 failures here must name the in-memory limit, not a connection problem.
        if (k.code == 1 && r->error()) {
            EXPECT_NE(r->error()->description.find("in-memory limit"), std::string::npos);
        }
        EXPECT_LE(r->totalBytesRead(), k.mostRead);
        // Only the case that succeeds with a body has one to compare.
        if (k.code == 0 && k.mostRead != 0) {
            EXPECT_EQ(r->responseData(), std::string(k.mostRead, 'b'));
        }
    }
}

TEST_F(HttpRequestTest, MalformedAnswersFailCleanly) {
    struct Case {
        const char* name;
        std::string answer;
        int code;
    };
    // Each answer breaks the status line, a field, the length, the chunk framing or the gzip body;
    // every case but the gzip one fails with code 1.
    const Case cases[] = {
        {"garbage status line", "HTTX/1.1 200 OK\r\n\r\n", 1},
        {"status code not a number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", 1},
        {"field without colon", "HTTP/1.1 200 OK\r\nBroken field\r\nContent-Length: 0\r\n\r\n", 1},
        {"hex Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n0123456789abcdef", 1},
        {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 1},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 1},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 1},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 1},
        {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 1},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 1},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc", 1},
        {"closed inside the status line", "HTTP/1.1 20", 1},
        {"endless header", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h') + "\r\n\r\n", 1},
        {"broken gzip body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzip!!!!", 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server(answerAndClose(k.answer));
        auto r = requestFor(server.url());
        r->setTimeOutSeconds(5);
        // Inflating as the bytes arrive lets the broken gzip body fail during the read, with code
        // 11.
        r->setShouldWaitToInflateCompressedResponses(false);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), k.code) << (r->error() ? r->error()->description : "no error");
    }
}

TEST_F(HttpRequestTest, DecimalLengthWithALeadingZeroIsDecimal) {
    // "010" is read as ten in decimal, matching the ten body bytes.
    HttpTestServer server(answerWith("HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789"));
    auto r = requestFor(server.url());
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(r->responseData(), "0123456789");
    EXPECT_EQ(r->contentLength(), 10u);
}

// HEAD, 204 and 304 end at the head despite a Content-Length of 50; the connection stays open, so
// waiting for the body would run into the 5 s time-out.
TEST_F(HttpRequestTest, HeadAnd204And304HaveNoBody) {
    for (const auto& [method, status] : std::vector<std::pair<std::string, int>>{{"HEAD", 200}, {"GET", 204}, {"GET", 304}}) {
        SCOPED_TRACE(method + " " + std::to_string(status));
        // The length announces a body the answer does not carry: the client must not wait for it.
        HttpTestServer server(answerWith("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 50\r\n\r\n"));
        auto r = requestFor(server.url());
        r->setRequestMethod(method);
        r->setTimeOutSeconds(5);
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr);
        EXPECT_EQ(r->responseStatusCode(), status);
        EXPECT_EQ(r->responseData(), "");
    }
}

TEST_F(HttpRequestTest, HeaderFieldsThatWouldBreakTheHeadFailAndSendNothing) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    // Values with CR, LF or NUL, and names with CR, LF, a space, a colon or NUL: each would change
    // the head's lines or fields.
    const std::pair<std::string, std::string> fields[] = {
        {"X-A", "1\r\nX-Injected: 1"}, {"X-A", "a\rb"}, {"X-A", "a\nb"}, {"X-A", std::string("a\0b", 3)},
        {"X\r\nB", "1"}, {"X B", "1"}, {"X:B", "1"}, {std::string("X\0", 2), "1"},
    };
    for (const auto& [name, value] : fields) {
        SCOPED_TRACE(name + ": " + value);
        auto r = requestFor(server.url());
        r->addRequestHeader(name, value);
        r->startSynchronous();
        ASSERT_NE(r->error(), nullptr);
        // Each fails with code 5 and a description saying the header was not sent; the server's
        // count below shows that none was.
        EXPECT_EQ(errorCode(r), 5);
        EXPECT_NE(r->error()->description.find("not sent"), std::string::npos) << r->error()->description;
    }
    // A value with a tab and text beyond ASCII is an ordinary value.
    auto fine = requestFor(server.url());
    fine->addRequestHeader("X-A", "a\tb \xc3\xa9");
    fine->startSynchronous();
    EXPECT_EQ(fine->error(), nullptr);
    // Only the request with the fine value reached the server.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-A"), "a\tb \xc3\xa9");
}

TEST_F(HttpRequestTest, ExchangeRefusesAHeadThatWouldBreakAndConnectsNowhere) {
    // Below the request object too: whatever builds the head, nothing goes out.
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    const std::string values[] = {"1\r\nX-Injected: 1", std::string("a\0b", 3)};
    for (const std::string& value : values) {
        // Method, URL, a false flag and the single header; the head is refused when the exchange
        // is opened.
        HttpRequestMessage message{"GET", *Url::parse(server.url()), false, {{"X-A", value}}};
        std::vector<HttpExchange::Event> events;
        auto exchange = HttpExchange::create(message, {}, {}, RunLoop::kDefaultMode,
                                             [&](HttpExchange::Event e) { events.push_back(e); });
        exchange->open();
        ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
        // Exactly one event, an error, and no connection is made.
        EXPECT_EQ(events, std::vector<HttpExchange::Event>{HttpExchange::Event::ErrorOccurred});
        ASSERT_NE(exchange->error(), nullptr);
        // The error names the field that was refused.
        EXPECT_NE(exchange->error()->description.find("X-A"), std::string::npos);
    }
    pumpFor(0.1);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HttpRequestTest, SetCookieWithABareCarriageReturnOrNulIsNotStoredNorSentBack) {
    HttpCookieJar::shared().clear();
    // The first Set-Cookie holds a bare CR and the second a NUL; only ok=3 is well formed.
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.target == "/set")
            return (void)c.write("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\rX-Injected: 1; Path=/\r\nSet-Cookie: " +
                                 std::string("b=2\0c", 5) +
                                 "; Path=/\r\nSet-Cookie: ok=3; Path=/\r\nContent-Length: 0\r\n\r\n");
        c.write(Answer(200, "OK", {}, ""));
    });
    auto setter = requestFor(server.url("/set"));
    setter->startSynchronous();
    ASSERT_EQ(setter->error(), nullptr);
    auto r = requestFor(server.url("/plain"));
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    // Neither broken cookie was stored, so only ok=3 goes back.
    EXPECT_EQ(server.requests().at(1).header("Cookie"), "ok=3");
    HttpCookieJar::shared().clear();
}

TEST_F(HttpRequestTest, BadUrlsCannotBeRequested) {
    // An unsupported scheme, a URL without a host and a non-HTTP scheme each fail with code 5.
    for (const char* text : {"ftp://127.0.0.1/", "http:///nohost", "mailto:a@b"}) {
        SCOPED_TRACE(text);
        auto r = requestFor(text);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), 5);
    }
}

TEST_F(HttpRequestTest, ConnectionRefusedIsACodeOneFailure) {
    // Takes the port of a server that is then destroyed, so connecting to it is refused.
    int port;
    {
        HttpTestServer gone(answerWith(""));
        port = gone.port();
    }
    auto r = requestFor("http://127.0.0.1:" + std::to_string(port) + "/");
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 1);
    ASSERT_NE(r->error()->underlying, nullptr);
    // The underlying error keeps the errno value.
    EXPECT_EQ(r->error()->underlying->code, ECONNREFUSED);
}

// ---- TLS

TEST_F(HttpRequestTest, CertificatesAreCheckedUnlessValidationIsOff) {
    const auto& certs = TestCertificates::get();
    struct Case {
        const char* name;
        const TlsIdentity* identity;
        bool trusted;
    };
    // The good identity is trusted. With checking on, a wrong name, an expired certificate and a
    // self-signed one each fail with code 1, and with checking off all four succeed.
    const Case cases[] = {
        {"good", &certs.good, true},
        {"wrong name", &certs.wrongName, false},
        {"expired", &certs.expired, false},
        {"self-signed", &certs.selfSigned, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server(answerWith(Answer(200, "OK", {}, "secret")), {.tls = k.identity});
        auto strict = requestFor(server.url());
        strict->startSynchronous();
        if (k.trusted) {
            ASSERT_EQ(strict->error(), nullptr) << strict->error()->description;
            EXPECT_EQ(strict->responseData(), "secret");
        } else {
            ASSERT_EQ(errorCode(strict), 1);
            // The description is fixed text; the underlying error carries the TLS layer's own
            // text.
            EXPECT_EQ(strict->error()->description,
                      "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/self-signed "
                      "certificate, clock set to wrong date)");
            ASSERT_NE(strict->error()->underlying, nullptr);
            EXPECT_FALSE(strict->error()->underlying->description.empty());
        }
        auto lax = requestFor(server.url());
        lax->setValidatesSecureCertificate(false);
        lax->startSynchronous();
        ASSERT_EQ(lax->error(), nullptr) << lax->error()->description;
        EXPECT_EQ(lax->responseData(), "secret");
    }
}

TEST_F(HttpRequestTest, PeerHangingUpDuringASecureUploadIsAnErrorNotASignal) {
    const auto& certs = TestCertificates::get();
    // Closes as soon as the head is read, while megabytes of body are still on their way.
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.close(); }, {.tls = &certs.good, .readBody = false});
    auto r = requestFor(server.url());
    r->appendPostData(std::string(8 << 20, 'u'));
    r->setTimeOutSeconds(2);
    r->startSynchronous();  // a SIGPIPE would end the test program here
    EXPECT_EQ(errorCode(r), 1);
}

// ---- Reports and progress

TEST_F(HttpRequestTest, AsynchronousReportsArriveOnTheMainThreadOnceEach) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "body")));
    auto delegate = std::make_shared<RecordingDelegate>();
    const auto mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    // Replaces RecordingDelegate's finished callback so it also notes the thread, while still
    // adding to the event list.
    delegate->requestFinished = [&](HttpRequest&) {
        allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
        delegate->events.push_back("finished");
    };
    bool blockRan = false;
    auto r = requestFor(server.url());
    r->setDelegate(delegate);
    // The completion block must also run on the main thread.
    r->setCompletionBlock([&] { blockRan = std::this_thread::get_id() == mainThread; });
    r->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") > 0; }));
    pumpFor(0.05);
    // Each report arrives once and in order; pumping 0.05 s longer lets any duplicate arrive
    // first.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(blockRan);
}

TEST_F(HttpRequestTest, ClearingTheDelegateBeforeDeliverySuppressesTheReport) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "body")));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = requestFor(server.url());
    r->setDelegate(delegate);
    r->startAsynchronous();
    // Wait off the main loop, so the reports queue up undelivered.
    for (int i = 0; i < 2000 && !r->isFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(r->isFinished());
    // Clearing the delegate before the loop runs must drop the queued reports.
    r->setDelegate({});
    pumpFor(0.05);
    EXPECT_TRUE(delegate->events.empty());
}

// With accurate progress off, each direction reports one unit, once, when the request ends.
TEST_F(HttpRequestTest, ProgressWithoutAccuracyMovesOnceAtTheEnd) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, std::string(50000, 'd'))));
    auto progress = std::make_shared<HttpProgressDelegate>();
    std::vector<std::int64_t> received, sent;
    progress->didReceiveBytes = [&](HttpRequest&, std::int64_t n) { received.push_back(n); };
    progress->didSendBytes = [&](HttpRequest&, std::int64_t n) { sent.push_back(n); };
    auto r = requestFor(server.url());
    r->appendPostData("up");
    r->setShowAccurateProgress(false);
    r->setDownloadProgressDelegate(progress);
    r->setUploadProgressDelegate(progress);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(received, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1}));
}

// With accurate progress on, the received bytes and the announced size both add up to 300000, the
// 760 uploaded bytes are reported, and the indicator ends at 1.0.
TEST_F(HttpRequestTest, AccurateProgressAddsUpToTheBody) {
    const std::string body(300000, 'd');
    HttpTestServer server(answerWith(Answer(200, "OK", {}, body)));
    auto progress = std::make_shared<HttpProgressDelegate>();
    std::int64_t received = 0, size = 0, sent = 0;
    double lastValue = -1;
    progress->didReceiveBytes = [&](HttpRequest&, std::int64_t n) { received += n; };
    progress->didSendBytes = [&](HttpRequest&, std::int64_t n) { sent += n; };
    progress->incrementDownloadSizeBy = [&](HttpRequest&, std::int64_t n) { size += n; };
    progress->setDoubleValue = [&](double v) { lastValue = v; };
    auto r = requestFor(server.url());
    r->appendPostData(std::string(760, 'u'));  // fits the first count: reported whole
    r->setDownloadProgressDelegate(progress);
    r->setUploadProgressDelegate(progress);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(received, std::int64_t(body.size()));
    EXPECT_EQ(size, std::int64_t(body.size()));
    EXPECT_EQ(sent, 760);
    EXPECT_DOUBLE_EQ(lastValue, 1.0);
}

// A 307 keeps the body, so it is sent twice; the first 760 are taken back before the second 760,
// which leaves a sum of 760.
TEST_F(HttpRequestTest, RedirectedUploadTakesBackWhatItHadSentBeforeSendingAgain) {
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.target == "/first") return (void)c.write(Answer(307, "Temporary", {{"Location", "/second"}}, ""));
        c.write(Answer(200, "OK", {}, "done"));
    });
    auto progress = std::make_shared<HttpProgressDelegate>();
    std::vector<std::int64_t> sent;
    progress->didSendBytes = [&](HttpRequest&, std::int64_t n) { sent.push_back(n); };
    auto r = requestFor(server.url("/first"));
    r->appendPostData(std::string(760, 'u'));
    r->setUploadProgressDelegate(progress);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests().at(1).body.size(), 760u);
    // A queue adding these up ends at the body's size, not twice it.
    EXPECT_EQ(sent, (std::vector<std::int64_t>{760, -760, 760}));
}

TEST_F(HttpRequestTest, StalledUploadRetriedTakesBackOnlyWhatItReported) {
    // The server never reads: each attempt sends what the socket buffers take, the first count is
    // set aside as buffer and nothing more moves, so nothing may be taken back either.
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.wait(30.0); }, {.readBody = false});
    auto progress = std::make_shared<HttpProgressDelegate>();
    std::vector<std::int64_t> sent;
    std::int64_t runningSum = 0, lowest = 0;
    // lowest tracks the running sum's minimum, so taking back bytes that were never reported would
    // show below zero.
    progress->didSendBytes = [&](HttpRequest&, std::int64_t n) {
        sent.push_back(n);
        runningSum += n;
        lowest = std::min(lowest, runningSum);
    };
    auto r = requestFor(server.url());
    r->appendPostData(std::string(16 << 20, 'u'));  // more than the loopback socket buffers hold
    r->setUploadProgressDelegate(progress);
    r->setTimeOutSeconds(0.2);
    // One retry makes two connections, each timing out after 0.2 s, and the request ends with code
    // 2.
    r->setNumberOfTimesToRetryOnTimeout(1);
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 2);
    EXPECT_EQ(server.connectionCount(), 2);
    // Whatever was reported was taken back in full, and nothing more.
    EXPECT_EQ(runningSum, 0) << ::testing::PrintToString(sent);
    EXPECT_EQ(lowest, 0) << ::testing::PrintToString(sent);
}

// The HEAD copy keeps the original's headers but changes the method; even with the same delegate
// set, it sends no reports.
TEST_F(HttpRequestTest, HeadCopyReportsNothingOfItsOwn) {
    HttpTestServer server(answerWith(Answer(200, "OK", {}, "")));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto main = requestFor(server.url("/file"));
    main->addRequestHeader("X-Kept", "1");
    main->setDelegate(delegate);
    auto head = main->HEADRequest();
    head->setDelegate(delegate);
    EXPECT_EQ(head->requestMethod(), "HEAD");
    head->startSynchronous();
    ASSERT_EQ(head->error(), nullptr);
    EXPECT_TRUE(delegate->events.empty());
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "HEAD");
    EXPECT_EQ(sent.header("X-Kept"), "1");
}

// A didReceiveData callback takes each piece of the body, and the in-memory store stays empty.
TEST_F(HttpRequestTest, DataReceivedCallbackTakesTheBodyInsteadOfTheStore) {
    const std::string body(100000, 'r');
    HttpTestServer server(answerWith(Answer(200, "OK", {}, body)));
    auto delegate = std::make_shared<HttpRequestDelegate>();
    std::string got;
    delegate->didReceiveData = [&](HttpRequest&, const std::string& d) { got += d; };
    auto r = requestFor(server.url());
    r->setDelegate(delegate);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(got, body);
    EXPECT_TRUE(r->rawResponseData().empty());
}

// ---- The cloud point call: a synchronous POST on a worker while the main thread waits

TEST_F(HttpRequestTest, SynchronousPostOnAWorkerWhileTheMainThreadWaits) {
    // The answer reports how many body bytes the server received, 760 here.
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {{"Content-Type", "application/octet-stream"}}, "got " + std::to_string(q.body.size())));
    });
    std::string points(760, '\0');
    // Bytes i × 7, truncated to char, give a varied binary body that includes zero bytes.
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = char(i * 7);
    std::optional<std::string> answer;
    ErrorPtr error;
    bool startedReportRan = false;
    std::thread worker([&] {
        auto r = requestFor(server.url("/points"));
        r->setStartedBlock([&] { startedReportRan = true; });  // posted to the waiting main thread
        r->appendPostData(points);
        r->setRequestMethod("POST");
        r->startSynchronous();
        error = r->error();
        answer = r->responseData();
    });
    worker.join();  // the main thread blocks: nothing may need it
    ASSERT_EQ(error, nullptr) << error->description;
    EXPECT_EQ(answer, "got 760");
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, points);
    // The started block was posted to the main loop, which has not run since the worker started.
    EXPECT_FALSE(startedReportRan);
    pumpFor(0.05);
    // One pump of the main loop delivers it.
    EXPECT_TRUE(startedReportRan);
}

}  // namespace
}  // namespace lumelle::test
