// The HTTP client under Qt's event loop, as in the application: the canvas view (the main window
// makes one before the loop starts) installs the Qt-backed main-thread dispatcher, reports cross
// to Qt's main thread by queued invocation, and neither loop ever runs the other.
#include "canvas/pp_image_view.h"
#include "http/http_request.h"
#include "http/http_request_transport.h"
#include "http/http_test_server.h"
#include "platform/main_thread.h"
#include "platform/run_loop.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumelle::test {
namespace {

bool onQtMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

HttpTestServer::Handler answerWith(std::string body) {
    return [body](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, body)); };
}

class QtMainThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // As at start-up: no run loop of ours is the main one; the first canvas view installs Qt's.
        ASSERT_EQ(RunLoop::main(), nullptr);
        view_ = new PPImageView;
    }
    static void TearDownTestSuite() {
        delete view_;
        view_ = nullptr;
    }
    static PPImageView* view_;
};
PPImageView* QtMainThreadTest::view_ = nullptr;

TEST_F(QtMainThreadTest, CallsFromOtherThreadsWaitForQtsLoopAndRunOnItsThread) {
    EXPECT_TRUE(IsMainThread());
    bool workerIsMain = true;
    std::atomic<int> ran{0};
    bool ranOnMain = false;
    std::thread worker([&] {
        workerIsMain = IsMainThread();
        PerformOnMainThread([&] {
            ranOnMain = onQtMainThread();
            ++ran;
        });
    });
    worker.join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(ran.load(), 0);  // queued: nothing runs until Qt's loop does
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load() > 0; }, 10000));
    EXPECT_TRUE(ranOnMain);
    // On the main thread a call runs at once.
    PerformOnMainThread([&] { ++ran; });
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(RunLoop::main(), nullptr);  // Qt's loop is the main one; ours was never adopted
}

TEST_F(QtMainThreadTest, AsynchronousRequestReportsArriveOnQtsMainThreadOnceEach) {
    HttpTestServer server(answerWith("through Qt"));
    struct Seen {
        std::vector<std::string> events;
        bool allOnMain = true;
    };
    auto seen = std::make_shared<Seen>();
    auto delegate = std::make_shared<HttpRequestDelegate>();
    const auto note = [seen](const char* what) {
        seen->events.push_back(what);
        seen->allOnMain = seen->allOnMain && onQtMainThread();
    };
    delegate->requestStarted = [note](HttpRequest&) { note("started"); };
    delegate->didReceiveResponseHeaders = [note](HttpRequest&, const HttpHeaders&) { note("headers"); };
    delegate->requestFinished = [note](HttpRequest&) { note("finished"); };
    delegate->requestFailed = [note](HttpRequest&) { note("failed"); };

    auto request = HttpRequest::requestWithURL(*Url::parse(server.url("/")));
    request->setDelegate(delegate);
    request->startAsynchronous();
    const auto ended = [&] {
        return std::count(seen->events.begin(), seen->events.end(), "finished") + std::count(seen->events.begin(), seen->events.end(), "failed") > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, 5000));
    QTest::qWait(50);  // nothing more may follow
    EXPECT_EQ(seen->events, (std::vector<std::string>{"started", "headers", "finished"}));
    EXPECT_TRUE(seen->allOnMain);
    EXPECT_EQ(request->responseData(), "through Qt");
}

TEST_F(QtMainThreadTest, CloudCallOnAWorkerWhileQtsLoopWaitsForIt) {
    // The facade's load road: a synchronous POST on a worker, the main thread in Qt's loop.
    HttpTestServer server([](const RecordedRequest& q, HttpTestConnection& c) {
        c.write(Answer(200, "OK", {}, std::string(q.body.rbegin(), q.body.rend())));
    });
    std::vector<std::uint8_t> block(760);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i);
    std::atomic<bool> done{false};
    PostResponse answer;
    std::thread worker([&] {
        HttpRequestTransport transport;
        answer = transport.post(server.url("/corekey/"), block, {});
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 5000);
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(answer.ok()) << answer.error;
    EXPECT_EQ(answer.body, std::vector<std::uint8_t>(block.rbegin(), block.rend()));
    EXPECT_EQ(server.requests().at(0).body.size(), 760u);
}

}  // namespace
}  // namespace lumelle::test

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
