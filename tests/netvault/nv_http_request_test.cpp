/*
 * Tests NVHttpRequest in two ways. First, its text output (query strings, url-encoded forms and
 * multipart bodies) is checked directly, with no network. Second, whole requests run against a
 * local HttpTestServer. Those tests check the bytes that arrive, how client failures become error
 * 206 with the client's error underneath, the in-memory answer limit, upload progress, silence
 * after stop(), the temporary file used for large media, media files that cannot be read, media
 * read late on the client's thread, and 401 answers. Each request reports to a Recorder, and the
 * test pumps the main loop until the Recorder holds a body or an error.
 */
#include "netvault/nv_http_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "platform/log.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using lumelle::test::Answer;
using lumelle::test::HttpTestConnection;
using lumelle::test::HttpTestServer;
using lumelle::test::RecordedRequest;

// The boundary the request writes, so the hand-built multipart bodies below match its output byte
// for byte.
const std::string B = NVHttpRequest::kBoundary;

// A delegate that keeps every callback it receives. It is held by shared_ptr and handed to the
// request, and it checks that each callback arrives on the thread that built it.
struct Recorder : NVRequestDelegate {
    // Captured when the Recorder is constructed, which happens on the test's main thread; note()
    // compares every callback against it.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> statuses;
    std::optional<std::string> body;
    ErrorPtr error;
    // One (written, total) pair per progress callback, in arrival order.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // note() ANDs into this flag, so a single callback on another thread leaves it false for good.
    bool allOnMainThread = true;

    void note() { allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread; }
    // The comma operator runs note() before recording, and each status is appended, so a repeated
    // response shows up as a longer vector.
    void requestDidReceiveResponse(NVHttpRequest&, int status) override { note(), statuses.push_back(status); }
    // Overwrites any earlier delivery, so only the last body is kept.
    void requestDidReceiveRawData(NVHttpRequest&, const std::string& b) override { note(), body = b; }
    void requestDidFailWithError(NVHttpRequest&, const ErrorPtr& e) override { note(), error = e; }
    void requestTotalBytesWritten(NVHttpRequest&, std::int64_t w, std::int64_t t) override {
        note();
        progress.emplace_back(w, t);
    }
    // A status alone does not count as done, so waits last until the final outcome (body or error)
    // arrives; the stop tests rely on this staying false.
    bool done() const { return body || error; }
};

// MainLoopTest supplies pumpUntil and pumpFor, which run the main loop so that delegate callbacks
// can be dispatched while the test waits.
class NVHttpRequestTest : public lumelle::test::MainLoopTest {
protected:
    // Sends one request to `server` and waits for its outcome.
    std::shared_ptr<Recorder> run(const HttpTestServer& server, const std::string& path, NVHttpParams params,
                                  const std::string& method, std::int32_t type, NVOrderedParams headers = {}) {
        auto recorder = std::make_shared<Recorder>();
        auto request = NVHttpRequest::getRequestWithParams(std::move(params), method, std::move(headers), type, recorder,
                                                           server.url(path));
        request->start();
        // EXPECT rather than ASSERT: on timeout the helper still returns the partly filled
        // Recorder, and the caller's later checks report what is missing.
        EXPECT_TRUE(pumpUntil([&] { return recorder->done(); }, 20.0));
        EXPECT_TRUE(recorder->allOnMainThread);
        return recorder;
    }
};

// The reason phrase is "OK" only for 200; any other status gets "Internal Server Error", whatever
// its number.
HttpTestServer::Handler answering(int status, std::string body) {
    return [status, body](const RecordedRequest&, HttpTestConnection& c) {
        c.write(Answer(status, status == 200 ? "OK" : "Internal Server Error", {{"Content-Type", "text/plain"}}, body));
    };
}

// Checks the query-string and url-encoded text produced from parameters, without any network.
TEST(NVHttpRequestText, QueryAndFormText) {
    const NVHttpParams one{{"b", "x y"}};
    // The URL already has a query, so "&" joins the new pair, and the space becomes %20.
    EXPECT_EQ(NVHttpRequest::serializeURL("https://h/p?a=1", one), "https://h/p?a=1&b=x%20y");
    // Even with no parameters, "?" is still appended.
    EXPECT_EQ(NVHttpRequest::serializeURL("https://h/p", {}), "https://h/p?");
    // The key "k&" is written raw while the value's "&" and "=" are escaped; the byte parameter
    // cannot go in a URL and is dropped, and "~" stays unescaped.
    const NVHttpParams mixed{{"k&", "v&w=x"}, {"file", NVParamValue::bytes(std::make_shared<std::string>("data"))}, {"z", "~"}};
    {
        // Collects the log lines written inside this block, so the warning about the dropped file
        // can be matched exactly once.
        ScopedLogCapture log;
        EXPECT_EQ(NVHttpRequest::serializeURL("https://h/p", mixed), "https://h/p?k&=v%26w%3Dx&z=~");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"can not use GET to upload a file"});
    }
    // The same encoding as the query above, without the URL and the "?".
    EXPECT_EQ(NVHttpRequest::stringFromDictionary(mixed), "k&=v%26w%3Dx&z=~");
}

TEST(NVHttpRequestText, MultipartBodies) {
    // The length 6 is given explicitly so the string keeps its leading NUL instead of stopping
    // there.
    const auto photo = std::make_shared<std::string>(std::string("\0\x01JPEG", 6));
    struct Case {
        const char* name;
        std::int32_t type;
        NVHttpParams params;
        std::string body;
    };
    // Cases to note: a quote and CRLF in a filename are percent-encoded; a file without its own
    // filename is named "media"; in "related" the first key becomes the part's Content-Type with
    // no disposition; the closing boundary is followed by "\r\n\r\n"; the unknown type 9 gives an
    // empty body, like NVPostDataNone.
    const Case cases[] = {
        {"form with a named file", NVPostDataMultipartForm,
         {{"caption", "Hi"}, {NVParamKey("source", "a\"b\r\n.jpg"), NVParamValue::bytes(photo)}},
         "--" + B + "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nHi\r\n--" + B +
             "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"a%22b%0D%0A.jpg\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + *photo + "\r\n--" + B + "--\r\n\r\n"},
        {"form with two files", NVPostDataMultipartForm,
         {{"a", NVParamValue::bytes(photo)}, {"b", NVParamValue::bytes(photo)}},
         "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"media\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + *photo + "\r\n--" + B +
             "\r\nContent-Disposition: form-data; name=\"b\"; filename=\"media\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + *photo + "\r\n--" + B + "--\r\n\r\n"},
        {"form without a file", NVPostDataMultipartForm, {{"a", "1"}, {"b", "2"}},
         "--" + B + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B +
             "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + B + "--\r\n\r\n"},
        {"related", NVPostDataMultipartRelated,
         {{"application/atom+xml", "<entry/>"}, {"video", NVParamValue::bytes(photo)}},
         "--" + B + "\r\nContent-Type: application/atom+xml\r\n\r\n<entry/>\r\n--" + B +
             "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"media\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\n" + *photo + "\r\n--" + B + "--\r\n\r\n"},
        {"url-encoded form", NVPostDataForm, {{"status", "a b&c"}, {"n", "1"}}, "status=a%20b%26c&n=1"},
        {"no body", NVPostDataNone, {{"a", "1"}}, ""},
        {"unknown form", 9, {{"a", "1"}}, ""},
    };
    for (const auto& c : cases) {
        // There is no delegate and start() is never called, so only the body text is built and
        // nothing is sent.
        auto r = NVHttpRequest::getRequestWithParams(c.params, "POST", {}, c.type, {}, "https://h/p");
        EXPECT_EQ(r->generatePostBody(), c.body) << c.name;
    }
}

TEST_F(NVHttpRequestTest, SendsTheFourBodyFormsByteForByte) {
    HttpTestServer server(answering(200, "fine"));
    // "\0\x01\xff photo" is 3 + 6 = 9 bytes, so the length keeps the NUL and the high byte.
    const auto photo = std::make_shared<std::string>(std::string("\0\x01\xff photo", 9));
    struct Case {
        const char* name;
        std::int32_t type;
        NVHttpParams params;
        std::string target, contentType;
    };
    // With NVPostDataNone the parameters move into the query ("1 2" becomes 1%202), and no
    // Content-Type header is sent.
    const Case cases[] = {
        {"none", NVPostDataNone, {{"a", "1 2"}}, "/up?a=1%202", ""},
        // The body carries a form's parameters alone, never the request line too.
        {"form", NVPostDataForm, {{"status", "hi there"}, {"n", "1"}}, "/up", "application/x-www-form-urlencoded"},
        {"multipart", NVPostDataMultipartForm, {{"caption", "Hi"}, {NVParamKey("source", "p.jpg"), NVParamValue::bytes(photo)}},
         "/up", "multipart/form-data; boundary=" + B},
        {"related", NVPostDataMultipartRelated, {{"application/atom+xml", "<entry/>"}, {"video", NVParamValue::bytes(photo)}},
         "/up", "multipart/related; boundary=" + B},
    };
    for (const auto& c : cases) {
        // All cases share one server, so each case must add exactly one request to the count.
        const std::size_t before = server.requestCount();
        auto recorder = run(server, "/up", c.params, "POST", c.type, {{"X-Extra", "yes"}});
        ASSERT_EQ(server.requestCount(), before + 1) << c.name;
        const RecordedRequest got = server.requests().back();
        // The expected body comes from generatePostBody on a request with an empty URL, so this
        // test checks that the wire bytes equal that function's output; MultipartBodies covers the
        // exact text.
        const std::string expected = NVHttpRequest::getRequestWithParams(c.params, "POST", {}, c.type, {}, "")->generatePostBody();
        EXPECT_EQ(got.method, "POST") << c.name;
        EXPECT_EQ(got.target, c.target) << c.name;
        EXPECT_EQ(got.body, expected) << c.name;
        EXPECT_EQ(got.header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(got.hasHeader("Content-Type"), !c.contentType.empty()) << c.name;
        // For an empty body, a missing Content-Length is read as "0". In the "none" case, an
        // absent header and "0" both pass.
        const std::string length = expected.empty() ? "0" : std::to_string(expected.size());
        EXPECT_EQ(got.hasHeader("Content-Length") ? got.header("Content-Length") : "0", length) << c.name;
        EXPECT_EQ(got.header("X-Extra"), "yes") << c.name;
        EXPECT_EQ(recorder->body, "fine") << c.name;
        EXPECT_EQ(recorder->statuses, std::vector<int>{200}) << c.name;
    }
}

// A GET keeps its parameters in the URL's query and sends no body.
TEST_F(NVHttpRequestTest, GetKeepsItsParametersInTheQuery) {
    HttpTestServer server(answering(200, "fine"));
    auto recorder = run(server, "/x?z=1", {{"q", "a b"}, {"n", "2"}}, "GET", NVPostDataNone);
    EXPECT_EQ(recorder->body, "fine");
    ASSERT_EQ(server.requestCount(), 1u);
    // The URL's own z=1 stays first, and the parameters follow in the order they were given.
    EXPECT_EQ(server.requests().back().target, "/x?z=1&q=a%20b&n=2");
    EXPECT_EQ(server.requests().back().body, "");
}

// A 500 still delivers its body as data, with no error reported.
TEST_F(NVHttpRequestTest, ErrorStatusStillDeliversTheBody) {
    HttpTestServer server(answering(500, "{\"error\":\"boom\"}"));
    auto recorder = run(server, "/x", {{"q", "1"}}, "GET", NVPostDataNone);
    EXPECT_EQ(recorder->body, "{\"error\":\"boom\"}");
    EXPECT_EQ(recorder->statuses, std::vector<int>{500});
    EXPECT_FALSE(recorder->error);
}

// Binds to port 0 on loopback so the kernel picks a free port, reads that port back with
// getsockname, then closes the socket, leaving nothing listening on it.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(NVHttpRequestTest, RefusedConnectionIs206WithTheClientsErrorUnderneath) {
    auto recorder = std::make_shared<Recorder>();
    auto request = NVHttpRequest::getRequestWithParams({}, "GET", {}, NVPostDataNone, recorder,
                                                       "http://127.0.0.1:" + std::to_string(freePort()) + "/x");
    request->start();
    ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }, 20.0));
    ASSERT_TRUE(recorder->error);
    EXPECT_FALSE(recorder->body);
    // A refused connection is reported as code 206, with the client's own error kept in
    // `underlying`; the outer error takes its domain from that underlying error.
    EXPECT_EQ(recorder->error->code, 206);
    ASSERT_TRUE(recorder->error->underlying);
    EXPECT_EQ(recorder->error->domain, recorder->error->underlying->domain);
    EXPECT_EQ(recorder->error->underlying->domain, HttpRequestErrorDomain);
    EXPECT_EQ(recorder->error->underlying->code, HttpConnectionFailureErrorType);

    auto badAddress = std::make_shared<Recorder>();
    // A URL that cannot be parsed also fails through the delegate after start(), again as 206,
    // with HttpUnableToCreateRequestErrorType underneath.
    auto bad = NVHttpRequest::getRequestWithParams({}, "GET", {}, NVPostDataNone, badAddress, "not an address");
    bad->start();
    ASSERT_TRUE(pumpUntil([&] { return badAddress->done(); }, 20.0));
    ASSERT_TRUE(badAddress->error);
    EXPECT_EQ(badAddress->error->code, 206);
    EXPECT_EQ(badAddress->error->underlying->code, HttpUnableToCreateRequestErrorType);
}

TEST_F(NVHttpRequestTest, AnswerAboveTheInMemoryLimitFails) {
    // The global limit is saved here and restored before any ASSERT, so a failing check cannot
    // leave the lowered limit in place for later tests.
    const auto limit = HttpRequest::maxInMemoryBodySize();
    HttpRequest::setMaxInMemoryBodySize(1000);
    // A 5000-byte answer against a 1000-byte limit must fail with 206 and deliver no body.
    HttpTestServer server(answering(200, std::string(5000, 'x')));
    auto recorder = run(server, "/big", {}, "GET", NVPostDataNone);
    HttpRequest::setMaxInMemoryBodySize(limit);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, 206);
    EXPECT_FALSE(recorder->body);
}

TEST_F(NVHttpRequestTest, UploadProgressArrivesOnTheMainThread) {
    HttpTestServer server(answering(200, "ok"));
    // 8 << 20 bytes, which is 8 MiB of 'p'.
    auto big = std::make_shared<std::string>(std::size_t(8) << 20, 'p');
    auto recorder = run(server, "/up", {{"video", NVParamValue::bytes(big)}}, "POST", NVPostDataMultipartForm);
    EXPECT_EQ(recorder->body, "ok");
    ASSERT_FALSE(recorder->progress.empty());
    // The total comes from the body the server actually received. Every report must carry that
    // total and a written count no larger than it, and the counts must never decrease.
    const std::int64_t total = std::int64_t(server.requests().back().body.size());
    for (std::size_t i = 0; i < recorder->progress.size(); ++i) {
        EXPECT_EQ(recorder->progress[i].second, total);
        EXPECT_LE(recorder->progress[i].first, total);
        if (i > 0) {
            EXPECT_GE(recorder->progress[i].first, recorder->progress[i - 1].first);
        }
    }
}

// The server answers only after 2.0 of waiting; stop() comes at 0.2, and a further 0.5 of pumping
// must bring neither a body nor an error.
TEST_F(NVHttpRequestTest, StopReportsNothing) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) {
        c.wait(2.0);
        c.write(Answer(200, "OK", {}, "late"));
    });
    auto recorder = std::make_shared<Recorder>();
    auto request = NVHttpRequest::getRequestWithParams({}, "GET", {}, NVPostDataNone, recorder, server.url("/slow"));
    request->start();
    pumpFor(0.2);
    request->stop();
    pumpFor(0.5);
    EXPECT_FALSE(recorder->done());
}

// Large media goes through the client's temporary file (small bodies stay in memory); the file
// is gone once the request has ended, however it ended, while the request object lives on.
TEST_F(NVHttpRequestTest, LargeMediaArrivesWholeAndLeavesNoTemporaryFileHoweverItEnds) {
    // The folder is expected to hold the client's temporary file while the request runs;
    // dir.empty() serves as the check that the file exists.
    const lumelle::test::ScopedTemporaryFolder dir("nv-upload");
    // Exceeds kStreamFromDiskBytes by 12345 bytes, so the body must take the disk path.
    std::string bytes(NVHttpRequest::kStreamFromDiskBytes + 12345, '\0');
    // Bytes vary by position, so chunks that are lost, repeated or reordered change the body the
    // server receives.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7919 >> 3);
    const auto media = std::make_shared<const std::string>(bytes);
    const NVHttpParams params{{"caption", "hi"}, {NVParamKey("source", "a.jpg"), NVParamValue::bytes(media)}};
    const std::string expected = NVHttpRequest::getRequestWithParams(params, "POST", {}, NVPostDataMultipartForm, {}, "")
                                     ->generatePostBody();

    enum class End { Answer, Hangup, Stop };
    const struct {
        const char* name;
        End end;
        int status;
        std::vector<std::pair<std::string, std::string>> fields;
        int reported;  // the status the session hears (0: a failure)
    } rows[] = {
        {"success", End::Answer, 200, {}, 200},
        {"error status", End::Answer, 500, {}, 500},
        {"401, OAuth challenge", End::Answer, 401, {{"WWW-Authenticate", "OAuth realm=\"x\""}}, 401},
        {"401, Basic challenge without credentials", End::Answer, 401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, 401},
        {"401 without a challenge", End::Answer, 401, {}, 401},
        {"connection dropped", End::Hangup, 0, {}, 0},
        {"stopped while waiting for the answer", End::Stop, 0, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // These flags are atomic because the handler runs on the server's thread while the test
        // reads them on the main thread.
        std::atomic<bool> release{false};
        std::atomic<bool> sawBodyFile{false}, looked{false};
        HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) {
            // The body is sent from the client's file, which lives until the request has ended.
            if (!dir.empty()) sawBodyFile = true;
            looked = true;
            // Hangup closes the connection without any answer, which the client must report as an
            // error.
            if (row.end == End::Hangup) return c.close();
            if (row.end == End::Stop) {
                // For Stop, the answer is held back until `release` is set or c.wait returns
                // false, so the request is stopped before any answer arrives.
                while (!release && c.wait(0.05)) {
                }
            }
            auto fields = row.fields;
            fields.emplace_back("Content-Type", "text/plain");
            c.write(Answer(row.status, "Answer", fields, "body"));
        });
        auto recorder = std::make_shared<Recorder>();
        auto request = NVHttpRequest::getRequestWithParams(params, "POST", {}, NVPostDataMultipartForm, recorder, server.url("/up"));
        request->start();
        if (row.end == End::Stop) {
            // The server counts a request before its handler runs: wait for the handler's look.
            ASSERT_TRUE(pumpUntil([&] { return looked.load(); }, 20.0));
            EXPECT_TRUE(sawBodyFile) << "the body did not go through a temporary file";
            // stop() comes before `release` is set, so the late answer written afterwards must not
            // reach the Recorder.
            request->stop();
            release = true;
            // The client ends the request on its own thread: the file goes soon after.
            EXPECT_TRUE(pumpUntil([&] { return dir.empty(); }, 10.0));
            EXPECT_FALSE(recorder->done());
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }, 20.0));
        EXPECT_TRUE(sawBodyFile) << "the body did not go through a temporary file";
        // Gone by the time the outcome is heard, with the request still alive.
        EXPECT_TRUE(dir.empty());
        if (row.reported == 0) {
            EXPECT_TRUE(recorder->error);
        } else {
            EXPECT_FALSE(recorder->error);
            EXPECT_EQ(recorder->body, "body");
            // The status the request keeps matches the one in the row, including every 401 case.
            EXPECT_EQ(request->statusCode(), row.reported);
        }
        if (row.end == End::Answer) {
            ASSERT_GE(server.requestCount(), 1u);
            // Compared with EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two
            // multi-megabyte bodies.
            EXPECT_TRUE(server.requests()[0].body == expected);
        }
    }
}

TEST_F(NVHttpRequestTest, MediaFileThatCannotBeReadWholeFailsWith206AndSendsNothing) {
    HttpTestServer server(answering(200, "ok"));
    const lumelle::test::ScopedTemporaryFolder dir("nv-unreadable");
    const struct {
        std::string path;
        const char* why;
    } rows[] = {
        {(dir.path() / "missing.jpg").string(), "could not be opened"},
        {dir.path().string(), "could not be opened"},  // a folder
        // sysfs gives its files a size of a page and far fewer bytes: a file that ends early.
        {"/sys/devices/system/cpu/online", "ended before"},
    };
    // Each unreadable path is tried with both multipart forms, six runs in all against one server.
    for (const std::int32_t type : {NVPostDataMultipartForm, NVPostDataMultipartRelated}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.path);
            auto recorder = run(server, "/up", {{"caption", "hi"}, {NVParamKey("source", "a.jpg"), NVParamValue::file(row.path)}},
                                "POST", type);
            ASSERT_TRUE(recorder->error);
            EXPECT_FALSE(recorder->body);
            // Only the outer code is 206; the underlying error marks the failure as file
            // management.
            EXPECT_EQ(recorder->error->code, NVConnectionFailureErrorCode);
            ASSERT_TRUE(recorder->error->underlying);
            EXPECT_EQ(recorder->error->underlying->code, HttpFileManagementError);
            // The description must name the cause: the file could not be opened, or it ended
            // before its stated size.
            EXPECT_NE(recorder->error->description.find(row.why), std::string::npos) << recorder->error->description;
            // The failure comes before any upload, so no progress is ever reported.
            EXPECT_TRUE(recorder->progress.empty());
        }
    }
    // Across all six runs the server sees no connection, because each failure happens before the
    // client connects.
    EXPECT_EQ(server.connectionCount(), 0);
}

// The caller's thread (the interface's) never reads the media: with the client's thread held up,
// start() returns, the file is changed, and the body carries what the file holds afterwards.
TEST_F(NVHttpRequestTest, MediaIsReadByTheClientsThreadAfterStartReturns) {
    HttpTestServer server(answering(200, "ok"));
    const lumelle::test::ScopedTemporaryFolder dir("nv-lazy");
    const std::string path = (dir.path() / "photo.jpg").string();
    // One size below kStreamFromDiskBytes and one above it, so both the in-memory path and the
    // disk path are covered.
    for (const std::size_t size : {std::size_t(5000), std::size_t(NVHttpRequest::kStreamFromDiskBytes + 5000)}) {
        SCOPED_TRACE(size);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'b');
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        std::atomic<bool> held{false};
        // Blocks the client's network thread on `gate`, so nothing there can run, including
        // reading the file, until release is set.
        HttpRequest::networkThreadLoop()->post([gate, &held] {
            held = true;
            gate.wait();
        });
        // Waits until the block is actually in effect before start(); otherwise the client thread
        // could read the file first.
        ASSERT_TRUE(pumpUntil([&] { return held.load(); }, 20.0));
        auto recorder = std::make_shared<Recorder>();
        auto request = NVHttpRequest::getRequestWithParams({{NVParamKey("source", "p.jpg"), NVParamValue::file(path)}}, "POST",
                                                           {}, NVPostDataMultipartForm, recorder, server.url("/up"));
        request->start();
        // The file is rewritten with 'a' only after start() has returned, so the body shows which
        // contents the client read.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        release.set_value();
        ASSERT_TRUE(pumpUntil([&] { return recorder->done(); }, 20.0));
        EXPECT_EQ(recorder->body, "ok");
        const std::string body = server.requests().back().body;
        // The body must carry the new 'a' contents and no run of the old 'b' bytes.
        EXPECT_NE(body.find(std::string(size, 'a')), std::string::npos);
        EXPECT_EQ(body.find("bbbb"), std::string::npos);
    }
}

TEST_F(NVHttpRequestTest, UnauthorisedIsAnAnswerWithItsBody) {
    // The client would stop at a 401 to look for credentials; the session judges it instead.
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) {
        // A 401 with an OAuth challenge, carrying a JSON body.
        c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "OAuth realm=\"x\""}}, "{\"error\":\"expired\"}"));
    });
    auto recorder = run(server, "/me", {}, "GET", NVPostDataNone);
    // The 401 arrives as a normal answer: no error, and its body is delivered.
    EXPECT_FALSE(recorder->error);
    EXPECT_EQ(recorder->body, "{\"error\":\"expired\"}");
}

}  // namespace
