// The network queue: HEAD requests ahead of suspended GETs, summed progress, forwarded reports,
// cancel on failure, reset, and credentials asked through the queue's delegate.
#include "http/http_network_queue.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/nginx_server.h"
#include "http/test_certificates.h"
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

namespace lumelle::test {
namespace {

// Counts the queue's reports.
struct QueueRecorder : HttpNetworkQueueDelegate {
    // Names of the reports in the order they arrive; tests compare the list whole or count entries
    // with count.
    std::vector<std::string> events;
    // Counts queueDidFinish calls, so a test can tell a queue that reports its end once from one
    // that reports it twice.
    int queueFinished = 0;
    // Every callback captures this, so the recorder must outlive the queue's reports; the tests
    // hold it in a shared_ptr handed to setDelegate.
    QueueRecorder() {
        requestDidStart = [this](HttpRequest&) { events.push_back("started"); };
        requestDidReceiveResponseHeaders = [this](HttpRequest&, const HttpHeaders&) { events.push_back("headers"); };
        requestDidFinish = [this](HttpRequest&) { events.push_back("finished"); };
        requestDidFail = [this](HttpRequest&) { events.push_back("failed"); };
        queueDidFinish = [this](HttpNetworkQueue&) { ++queueFinished; };
    }
    // Number of recorded reports equal to name, zero when none came.
    int count(const std::string& name) const { return int(std::count(events.begin(), events.end(), name)); }
};

// A GET with a 10 s time-out; the URL text must parse, since the parse result is dereferenced
// unchecked.
HttpRequestPtr get(const std::string& url) {
    auto r = HttpRequest::requestWithURL(*Url::parse(url));
    r->setTimeOutSeconds(10);
    return r;
}

// Queue reports are delivered through the main loop, so these tests drive it with MainLoopTest's
// pumpUntil and pumpFor.
class HttpQueueTest : public MainLoopTest {};

// A fresh queue starts suspended, runs four requests at a time, cancels the rest on failure and
// has accurate progress off.
TEST_F(HttpQueueTest, NewQueueIsSuspendedWithFourAtATimeAndCancelsOnFailure) {
    auto q = HttpNetworkQueue::queue();
    EXPECT_TRUE(q->isSuspended());
    EXPECT_EQ(q->maxConcurrentOperationCount(), 4);
    EXPECT_TRUE(q->shouldCancelAllRequestsOnFailure());
    EXPECT_FALSE(q->showAccurateProgress());
    EXPECT_EQ(q->requestsCount(), 0);
}

// With accurate progress on, each GET added to a suspended queue brings a HEAD request that learns
// its size before any GET runs; nginx is used so the order of methods can be read from its access
// log.
TEST_F(HttpQueueTest, HeadRequestsSizeSuspendedDownloadsFirst) {
    if (!NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
    const auto& certs = TestCertificates::get();
    NginxServer nginx(certs.good.certificatePem, certs.good.keyPem);
    const std::size_t sizes[] = {1000, 20000, 300000};
    // Three files named f0, f1 and f2, of 1000, 20000 and 300000 bytes, filled with 'a', 'b' and
    // 'c'.
    for (std::size_t i = 0; i < 3; ++i) nginx.addFile(std::string("f").append(std::to_string(i)), std::string(sizes[i], char('a' + i)));

    auto recorder = std::make_shared<QueueRecorder>();
    auto indicator = std::make_shared<HttpProgressDelegate>();
    // Starts below any value the indicator can be given, so 1.0 at the end shows it was set.
    double shown = -1;
    indicator->setDoubleValue = [&](double v) { shown = v; };
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    q->setDownloadProgressDelegate(indicator);
    q->setShowAccurateProgress(true);
    std::vector<HttpRequestPtr> requests;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(get(nginx.url("/files/f" + std::to_string(i))));
        q->addOperation(requests.back());
    }
    EXPECT_EQ(q->requestsCount(), 3);  // the HEAD requests are not counted
    EXPECT_EQ(q->operationCount(), 6u);
    q->go();
    ASSERT_TRUE(pumpUntil([&] { return recorder->queueFinished > 0; }, 20));
    // Pumping a little longer lets any late or repeated report arrive before the exact counts
    // below are checked.
    pumpFor(0.1);

    EXPECT_EQ(recorder->count("finished"), 3);
    EXPECT_EQ(recorder->count("started"), 3);  // the HEAD requests report nothing of their own
    EXPECT_EQ(recorder->queueFinished, 1);
    // The sum of the three file sizes: 1000 + 20000 + 300000 = 321000.
    EXPECT_EQ(q->totalBytesToDownload(), 321000u);
    EXPECT_EQ(q->bytesDownloadedSoFar(), 321000u);
    EXPECT_DOUBLE_EQ(shown, 1.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i]->responseData()->size(), sizes[i]);
    // nginx's log, in order: the three HEADs, then the three GETs.
    const std::string text = nginx.accessLog(6);
    std::istringstream log(text);
    std::vector<std::string> methods;
    // Each access log line holds the request line in quotes; the four characters after the first
    // quote are the method, padded by the following space in "GET ".
    for (std::string line; std::getline(log, line);) methods.push_back(line.substr(line.find('"') + 1, 4));
    ASSERT_EQ(methods.size(), 6u) << text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(methods[i], "HEAD") << text;
    for (int i = 3; i < 6; ++i) EXPECT_EQ(methods[i], "GET ") << text;
}

// A queue that is already going gives a newly added GET no HEAD request; its total comes from the
// GET's own answer, "late" being 4 bytes.
TEST_F(HttpQueueTest, RequestsAddedAfterGoGetNoHeadRequest) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "late")); });
    auto recorder = std::make_shared<QueueRecorder>();
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    q->setShowAccurateProgress(true);
    q->go();
    q->addOperation(get(server.url("/after")));
    ASSERT_TRUE(pumpUntil([&] { return recorder->queueFinished > 0; }, 20));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(q->totalBytesToDownload(), 4u);  // the GET's own headers told its size
}

// Without accurate progress each request counts as one unit each way, so three 5000-byte answers
// give totals of 3, not 15000.
TEST_F(HttpQueueTest, WithoutAccurateProgressEachRequestIsOneUnit) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, std::string(5000, 'x'))); });
    auto recorder = std::make_shared<QueueRecorder>();
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    for (int i = 0; i < 3; ++i) q->addOperation(get(server.url("/u" + std::to_string(i))));
    EXPECT_EQ(q->totalBytesToDownload(), 3u);
    EXPECT_EQ(q->totalBytesToUpload(), 3u);
    EXPECT_EQ(server.requestCount(), 0u);  // suspended until go
    q->go();
    ASSERT_TRUE(pumpUntil([&] { return recorder->queueFinished > 0; }, 20));
    pumpFor(0.1);
    EXPECT_EQ(q->bytesDownloadedSoFar(), 3u);
    EXPECT_EQ(q->totalBytesToDownload(), 3u);
    EXPECT_EQ(server.requestCount(), 3u);  // no HEAD requests
    EXPECT_EQ(recorder->count("headers"), 3);
}

// Two requests wait on a server that holds its answer for 5 s, and the third goes to a closed
// port. The refused one fails first and the queue cancels the other two, so all three fail and the
// queue finishes once.
TEST_F(HttpQueueTest, FailureCancelsTheRestAndTheQueueFinishesOnce) {
    HttpTestServer slow([](const RecordedRequest&, HttpTestConnection& c) {
        c.wait(5.0);
        c.write(Answer(200, "OK", {}, "late"));
    });
    std::string closed;
    {
        // The server is destroyed at the end of this block, leaving its URL pointing at a port
        // that refuses connections.
        HttpTestServer gone([](const RecordedRequest&, HttpTestConnection&) {});
        closed = gone.url("/refused");
    }
    auto recorder = std::make_shared<QueueRecorder>();
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    std::vector<HttpRequestPtr> requests = {get(slow.url("/a")), get(slow.url("/b")), get(closed)};
    for (const auto& r : requests) q->addOperation(r);
    q->go();
    ASSERT_TRUE(pumpUntil([&] { return recorder->queueFinished > 0; }, 20));
    // Extra pumping lets a second queueDidFinish or a duplicate failure arrive before the exact
    // counts.
    pumpFor(0.2);
    EXPECT_EQ(recorder->queueFinished, 1);
    EXPECT_EQ(recorder->count("failed"), 3);
    EXPECT_EQ(recorder->count("finished"), 0);
    EXPECT_EQ(q->requestsCount(), 0);
    EXPECT_EQ(requests[2]->error()->code, HttpConnectionFailureErrorType);
    // The two slow requests end as cancelled, not as timed out or refused.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(requests[i]->error()->code, HttpRequestCancelledErrorType);
}

// reset is called right after go, while the request may already be under way; it must restore the
// suspension and clear the delegate and all four byte counters.
TEST_F(HttpQueueTest, ResetLeavesASuspendedQueueWithNoDelegateAndZeroCounters) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "x")); });
    auto recorder = std::make_shared<QueueRecorder>();
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    q->setShowAccurateProgress(true);
    auto r = get(server.url("/r"));
    r->appendPostData("body");
    q->addOperation(r);
    // With accurate progress on, the four bytes of "body" count toward the upload total as soon as
    // the request is added.
    EXPECT_EQ(q->totalBytesToUpload(), 4u);
    q->go();
    q->reset();
    EXPECT_TRUE(q->isSuspended());
    EXPECT_EQ(q->delegate(), nullptr);
    EXPECT_EQ(q->totalBytesToUpload(), 0u);
    EXPECT_EQ(q->totalBytesToDownload(), 0u);
    EXPECT_EQ(q->bytesUploadedSoFar(), 0u);
    EXPECT_EQ(q->bytesDownloadedSoFar(), 0u);
    // The request still runs to its end after the reset; only its reports to the released delegate
    // stop.
    ASSERT_TRUE(pumpUntil([&] { return r->complete(); }, 10));
    pumpFor(0.1);
    // Every report came after the delegate was let go.
    EXPECT_TRUE(recorder->events.empty()) << ::testing::PrintToString(recorder->events);
}

// On the main thread the queue resets its indicators at once; an indicator that reads the queue
// then gets its answer. The calls run on a helper standing for the main thread, so a queue that
// called its indicator under its own lock shows as a helper that never returns.
TEST_F(HttpQueueTest, IndicatorReadingTheQueueWhileItIsResetReturns) {
    auto q = HttpNetworkQueue::queue();
    q->setShowAccurateProgress(true);
    q->setUserInfo({{"batch", "1"}});
    auto indicator = std::make_shared<HttpProgressDelegate>();
    std::atomic<int> reads{0};
    HttpNetworkQueue* queue = q.get();
    // Counts a read only when the queue answers both questions: userInfo still holds "batch", and
    // the delegate is unset because none was ever given.
    indicator->setMaxValue = [queue, &reads](double) {
        if (queue->userInfo().count("batch") && !queue->delegate()) ++reads;
    };
    // The worker stores its own id here before anything else, so the dispatcher below treats that
    // worker, and no other thread, as the main thread.
    auto helper = std::make_shared<std::atomic<std::thread::id>>();
    // The first callable answers whether the caller is the main thread; the second posts calls to
    // RunLoop::main in its common modes.
    SetMainThreadDispatcher({[helper] { return std::this_thread::get_id() == helper->load(); },
                             [](std::function<void()> call) { RunLoop::main()->post(std::move(call), RunLoop::kCommonModes); }});
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    // mutable lets the moved promise's set_value be called; the promise is set only once all three
    // calls have returned.
    std::thread worker([&q, &indicator, helper, done = std::move(done)]() mutable {
        helper->store(std::this_thread::get_id());
        q->setUploadProgressDelegate(indicator);
        q->setDownloadProgressDelegate(indicator);
        q->addOperation(get("http://127.0.0.1:9/never"));  // a GET while suspended: both reset again
        done.set_value();
    });
    // A worker stuck on the queue's lock would never set the promise, so the wait is bounded at 20
    // s.
    const bool finished = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Restores the default dispatcher before any check, so a failure here leaves later tests
    // unaffected.
    SetMainThreadDispatcher({});
    if (!finished) {
        // join would block on a thread that never ends.
        worker.detach();  // blocked for good on the queue's lock
        FAIL() << "the queue called its indicator while holding its own lock";
    }
    worker.join();
    // Four reads come from the two setters and from adding the GET, which resets both indicators
    // again.
    EXPECT_EQ(reads.load(), 4);
    // Clears the suspended GET to port 9 before the queue goes away.
    q->reset();
    pumpFor(0.2);
}

TEST_F(HttpQueueTest, CredentialsAreAskedThroughTheQueuesDelegate) {
    // The Authorization value the server accepts: Basic followed by "ann:secret" in Base64.
    const std::string expected = "Basic " + Base64Encode("ann:secret");
    HttpTestServer server([&](const RecordedRequest& r, HttpTestConnection& c) {
        if (r.header("Authorization") == expected) c.write(Answer(200, "OK", {}, "in"));
        else c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"queue\""}}, "who?"));
    });
    auto recorder = std::make_shared<QueueRecorder>();
    int asked = 0;
    // Supplies ann's credentials and asks the request to retry with them; asked counts how often
    // the queue passed the question on.
    recorder->authenticationNeededForRequest = [&](HttpRequest& r) {
        ++asked;
        r.setUsername("ann");
        r.setPassword("secret");
        r.retryUsingSuppliedCredentials();
    };
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    auto r = get(server.url("/private"));
    r->setUseSessionPersistence(false);
    q->addOperation(r);
    q->go();
    ASSERT_TRUE(pumpUntil([&] { return recorder->queueFinished > 0; }, 20));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_EQ(r->responseData(), "in");
    // A delegate without the question: the queue does not claim it.
    auto plain = std::make_shared<QueueRecorder>();
    q->setDelegate(plain);
    auto other = get(server.url("/private"));
    q->addOperation(other);
    EXPECT_FALSE(other->queue()->authenticationNeededForRequest);
    EXPECT_FALSE(other->queue()->proxyAuthenticationNeededForRequest);
    ASSERT_TRUE(pumpUntil([&] { return plain->queueFinished > 0; }, 20));
    // With nobody to answer the challenge, the request fails with the authentication error.
    EXPECT_EQ(other->error()->code, HttpAuthenticationErrorType);
}

// A request outlives its queue, and the queue's destruction clears the request's pointer back to
// it; port 9 is never contacted because the queue stays suspended.
TEST_F(HttpQueueTest, DestroyedQueueLeavesItsRequestsWithoutAQueue) {
    auto r = get("http://127.0.0.1:9/never");
    {
        auto q = HttpNetworkQueue::queue();
        q->addOperation(r);
        EXPECT_NE(r->queue(), nullptr);
    }
    EXPECT_EQ(r->queue(), nullptr);
}

// A copy takes the delegate, both switches and userInfo, but starts suspended even though the
// original was set going.
TEST_F(HttpQueueTest, CopyCarriesDelegateSwitchesAndUserInfo) {
    auto recorder = std::make_shared<QueueRecorder>();
    auto q = HttpNetworkQueue::queue();
    q->setDelegate(recorder);
    q->setShowAccurateProgress(true);
    q->setShouldCancelAllRequestsOnFailure(false);
    q->setUserInfo({{"batch", "7"}});
    q->go();
    auto c = q->copy();
    EXPECT_EQ(c->delegate(), recorder);
    EXPECT_TRUE(c->showAccurateProgress());
    EXPECT_FALSE(c->shouldCancelAllRequestsOnFailure());
    EXPECT_EQ(c->userInfo(), q->userInfo());
    EXPECT_TRUE(c->isSuspended());
}

}  // namespace
}  // namespace lumelle::test
