// The download cache: keys and file names, what is stored, the policies, validation against
// nginx, and damaged or missing files.
#include "http/http_download_cache.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/nginx_server.h"
#include "http/test_certificates.h"
#include "http/http_text.h"
#include "platform/http_message.h"
#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace lumelle::test {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Takes the parse result as present, so it is used only with URLs the tests build themselves.
Url urlOf(const std::string& text) { return *Url::parse(text); }

// The answer is captured by value, so the handler keeps its own copy and writes the same bytes for
// every request, whatever its target.
HttpTestServer::Handler answerAll(std::string answer) {
    return [answer](const RecordedRequest&, HttpTestConnection& c) { c.write(answer); };
}

// Reads in binary mode so the bytes come back exactly as stored, with no line-ending changes.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own root folder under the temp directory, named by process id and test name,
// so runs and tests never share cache files; the cache itself lives in the cache subfolder.
class HttpCacheTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        dir_ = fs::temp_directory_path() / ("lumelle-cache-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears anything left by an earlier run with the same pid and test name,
        // which would otherwise show up as cache hits.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        cache_ = std::make_shared<HttpDownloadCache>();
        // A fatal failure here stops gtest from running the test body, so no test runs against a
        // cache without storage.
        ASSERT_EQ(cache_->setStoragePath(dir_ / "cache"), nullptr);
    }
    void TearDown() override {
        // One test installs the fixture's cache as the default; resetting it keeps that cache from
        // reaching later tests after its folder is removed.
        HttpRequest::setDefaultCache(nullptr);
        fs::remove_all(dir_);
        MainLoopTest::TearDown();
    }
    // Policy bits go through unchanged, and the setUp hook runs before the start so it can change
    // the method, body, lifetime or destination. The load is synchronous, and the 5 s timeout
    // makes a silent server fail the test instead of hanging it.
    HttpRequestPtr fetch(const std::string& url, int policy = 0, const std::function<void(HttpRequest&)>& setUp = {}) {
        auto r = HttpRequest::requestWithURL(urlOf(url), cache_, policy);
        r->setTimeOutSeconds(5);
        if (setUp) setUp(*r);
        r->startSynchronous();
        return r;
    }
    // True only when the cache hands back parsed headers; the tests below show that damaged
    // headers, a missing body or a short body all read as false here.
    bool cached(const std::string& url) { return cache_->cachedResponseHeadersForURL(urlOf(url)).has_value(); }
    // Takes the path as present, so it is used only for URLs the cache can name.
    fs::path headerFile(const std::string& url) { return *cache_->pathToCachedResponseHeadersForURL(urlOf(url)); }

    fs::path dir_;
    // Shared, because every request is given this same pointer, and one test swaps it for another
    // cache before fetching.
    std::shared_ptr<HttpDownloadCache> cache_;
};

// A server that answers every request with `answer` and counts them.
struct CountingServer {
    // Members are built in declaration order, so hits exists before the server can call the
    // handler, and the server is destroyed before hits.
    explicit CountingServer(std::string answer)
        : server([this, answer](const RecordedRequest&, HttpTestConnection& c) {
              ++hits;
              c.write(answer);
          }) {}
    // Atomic, because the handler increments it while the test body reads it.
    std::atomic<int> hits{0};
    HttpTestServer server;
};

// A trailing slash does not change the key, so /a/b/ and /a/b share one entry, while /a/c gets its
// own.
TEST(HttpCacheNames, KeysAndBodyExtensions) {
    const std::string key = HttpDownloadCache::keyForURL(urlOf("http://example.com/a/b/"));
    EXPECT_EQ(key, HttpDownloadCache::keyForURL(urlOf("http://example.com/a/b")));
    EXPECT_EQ(key.size(), 32u);
    // Every character must be a digit or an upper-case A to F.
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(key, HttpDownloadCache::keyForURL(urlOf("http://example.com/a/c")));
    // MD5 of the text, upper case: a key other programs' caches of the same layout agree on.
    EXPECT_EQ(HttpDownloadCache::keyForURL(urlOf("http://example.com/")), "A9B9F04336CE0181A08E774E01113B31");

    struct Case {
        const char* url;
        const char* extension;
    };
    // The table shows the rule: .php and .cgi in any case, or with a query, become html; other
    // extensions keep their case, as PNG does. A folder, no extension, a dot only in a folder
    // name, an encoded slash, a hyphen or an empty extension all give html. Ten letters are kept
    // and eleven give html, so the length limit falls between the two.
    const Case cases[] = {
        {"http://h/page.php", "html"},     {"http://h/page.PHP", "html"},  {"http://h/run.cgi?x=1", "html"},
        {"http://h/image.PNG", "PNG"},     {"http://h/photo.jpeg", "jpeg"}, {"http://h/folder/", "html"},
        {"http://h/noext", "html"},        {"http://h/a.b/noext", "html"},  {"http://h/x.tar%2F..%2Fy", "html"},
        {"http://h/x.abcdefghijk", "html"}, {"http://h/x.abcdefghij", "abcdefghij"}, {"http://h/x.p-p", "html"},
        {"http://h/x.", "html"},
    };
    // The URL is streamed into the message so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(HttpDownloadCache::bodyExtensionForURL(urlOf(c.url)), c.extension) << c.url;
}

TEST_F(HttpCacheTest, StoresSuccessAndRedirectsButNotErrors) {
    // The redirect goes to /page.php, and the page body echoes its target, so the data shows which
    // address answered.
    HttpTestServer server([](const RecordedRequest& r, HttpTestConnection& c) {
        if (r.target == "/missing") c.write(Answer(404, "Not Found", {{"Cache-Control", "max-age=60"}}, "no"));
        else if (r.target == "/moved") c.write(Answer(302, "Found", {{"Location", "/page.php"}, {"Cache-Control", "max-age=60"}}, ""));
        else c.write(Answer(200, "OK", {{"Cache-Control", "max-age=60"}, {"Content-Type", "text/html"}}, "page " + r.target));
    });
    // A 404 is not stored even though it carries max-age=60.
    EXPECT_EQ(fetch(server.url("/missing"))->responseStatusCode(), 404);
    EXPECT_FALSE(cached(server.url("/missing")));

    // The request follows the 302, so the body is the page's. Both the redirect and its target get
    // entries of their own.
    auto r = fetch(server.url("/moved"));
    EXPECT_EQ(r->responseData(), "page /page.php");
    EXPECT_TRUE(cached(server.url("/moved")));
    EXPECT_TRUE(cached(server.url("/page.php")));
    // The body file takes html because .php maps to html in bodyExtensionForURL.
    EXPECT_EQ(cache_->pathToCachedResponseDataForURL(urlOf(server.url("/page.php")))->extension(), ".html");
    const auto headers = *cache_->cachedResponseHeadersForURL(urlOf(server.url("/moved")));
    // The stored status is the redirect's own 302, not the 200 the request finished with.
    EXPECT_EQ(headers.at(HttpDownloadCache::kStatusCodeKey).asInteger(), 302);
    // The expiry is stored as a real number, which the nginx test below reads as seconds.
    EXPECT_EQ(headers.at(HttpDownloadCache::kExpiresKey).type, PlistValue::Type::Real);

    // The stored redirect leads on as a live one: neither address is asked again.
    const std::size_t asked = server.requestCount();
    // Served from the two entries in turn: the final status is 200, and url() reports the
    // redirect's target.
    r = fetch(server.url("/moved"));
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseData(), "page /page.php");
    EXPECT_EQ(r->url().path(), "/page.php");
    EXPECT_EQ(server.requestCount(), asked);
}

TEST_F(HttpCacheTest, ServerCanForbidStoringAnywhereInTheDirectiveList) {
    struct Case {
        Fields fields;
        bool stored;
    };
    const Case cases[] = {
        {{{"Cache-Control", "max-age=0, no-store"}}, false},
        {{{"Cache-Control", "max-age=60,No-Cache"}}, false},
        {{{"Cache-Control", "no-cache=\"Set-Cookie\""}}, false},
        {{{"Pragma", "no-cache"}}, false},
        {{{"Cache-Control", "no-store"}}, false},
        {{{"Cache-Control", "public, max-age=60"}}, true},
        {{{"Cache-Control", "max-age=60"}, {"Pragma", "x-no-cache-please"}}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The handler holds c by reference, which holds because the server is destroyed at the end
        // of each pass.
        HttpTestServer server([&c](const RecordedRequest&, HttpTestConnection& conn) { conn.write(Answer(200, "OK", c.fields, "body")); });
        // Each case gets its own URL, so an entry stored by one case cannot make a later one pass.
        const std::string url = server.url("/item" + std::to_string(n++));
        ASSERT_EQ(fetch(url)->error(), nullptr);
        EXPECT_EQ(cached(url), c.stored) << c.fields.front().second;
    }
    // Ignored on request.
    cache_->setShouldRespectCacheControlHeaders(false);
    // With respect for these headers turned off, even no-store is stored.
    HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "no-store"}}, "body")));
    ASSERT_EQ(fetch(server.url("/kept"))->error(), nullptr);
    EXPECT_TRUE(cached(server.url("/kept")));
}

TEST_F(HttpCacheTest, PoliciesDecideBetweenCacheAndServer) {
    CountingServer s(Answer(200, "OK", {{"Cache-Control", "max-age=60"}, {"ETag", "\"v1\""}}, "fresh"));
    const std::string stale = s.server.url("/stale.txt");
    // A lifetime of -30 s stores the entry already expired, so it counts as stale from the start.
    ASSERT_EQ(fetch(stale, 0, [](HttpRequest& r) { r.setSecondsToCache(-30); })->error(), nullptr);
    ASSERT_TRUE(cached(stale));
    ASSERT_EQ(s.hits, 1);

    // 16: any stored copy, stale or not, and no network.
    auto r = fetch(stale, HttpOnlyLoadIfNotCachedCachePolicy);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(r->responseData(), "fresh");
    EXPECT_EQ(s.hits, 1);
    // 32 with a copy: the copy.
    r = fetch(stale, HttpDontLoadCachePolicy);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(s.hits, 1);
    // 32 without one: a failure that says so, and no network.
    r = fetch(s.server.url("/never-stored"), HttpDontLoadCachePolicy);
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, HttpConnectionFailureErrorType);
    EXPECT_NE(r->error()->description.find("nothing is cached"), std::string::npos);
    EXPECT_FALSE(r->responseData().has_value());
    EXPECT_EQ(s.hits, 1);
    // 4 (the default) with a current copy: no network; 1: the network all the same.
    ASSERT_EQ(fetch(s.server.url("/current.txt"))->error(), nullptr);
    EXPECT_EQ(s.hits, 2);
    EXPECT_TRUE(fetch(s.server.url("/current.txt"))->didUseCachedResponse());
    EXPECT_EQ(s.hits, 2);
    EXPECT_FALSE(fetch(s.server.url("/current.txt"), HttpDoNotReadFromCacheCachePolicy)->didUseCachedResponse());
    EXPECT_EQ(s.hits, 3);
    // 2: nothing stored.
    ASSERT_EQ(fetch(s.server.url("/unstored.txt"), HttpAskServerIfModifiedWhenStaleCachePolicy | HttpDoNotWriteToCacheCachePolicy)->error(), nullptr);
    EXPECT_FALSE(cached(s.server.url("/unstored.txt")));
}

TEST_F(HttpCacheTest, FailedLoadFallsBackToTheCopyUnderPolicy64) {
    std::string url;
    {
        // The server lives only inside this block, so its port no longer answers when the block
        // ends.
        HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "kept")));
        url = server.url("/fallback.txt");
        ASSERT_EQ(fetch(url)->error(), nullptr);
    }  // the port is closed from here on
    // The connection fails, and the fallback bit turns that failure into the stored answer with no
    // error.
    auto r = fetch(url, HttpFallbackToCacheIfLoadFailsCachePolicy);
    EXPECT_EQ(r->error(), nullptr);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(r->responseData(), "kept");
    // Without the bit, the failure stands.
    r = fetch(url, HttpDoNotReadFromCacheCachePolicy);
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, HttpConnectionFailureErrorType);
}

TEST_F(HttpCacheTest, CancelledLoadStaysCancelledUnderPolicy64) {
    std::atomic<bool> slow{false};
    // The first load is answered at once; after slow is set, the handler waits 5 s, so the request
    // is still in flight when it is cancelled.
    HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) {
        if (slow) c.wait(5.0);
        c.write(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "kept"));
    });
    const std::string url = server.url("/slow.txt");
    ASSERT_EQ(fetch(url)->error(), nullptr);
    slow = true;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = HttpRequest::requestWithURL(urlOf(url), cache_, HttpFallbackToCacheIfLoadFailsCachePolicy);
    r->setDelegate(delegate);
    r->startAsynchronous();
    // Pumps the main loop until the delegate has seen the start, so the cancel hits a request that
    // is under way.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("started") == 1; }));
    r->cancel();
    // A cancel is not a failed load: even with the fallback bit, the request ends cancelled,
    // reports failed once, and never reports finished.
    ASSERT_TRUE(pumpUntil([&] { return r->complete() && delegate->count("failed") == 1; }));
    EXPECT_EQ(r->error()->code, HttpRequestCancelledErrorType);
    EXPECT_FALSE(r->didUseCachedResponse());
    EXPECT_EQ(delegate->count("finished"), 0);
}

TEST_F(HttpCacheTest, OnlyGetRequestsReadOrWriteTheCache) {
    CountingServer s(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "answer"));
    const std::string url = s.server.url("/form");
    // Appending a body turns the request into a POST, and that answer is not stored.
    auto post = fetch(url, 0, [](HttpRequest& r) { r.appendPostData("a=1"); });
    ASSERT_EQ(post->error(), nullptr);
    EXPECT_EQ(post->requestMethod(), "POST");
    EXPECT_FALSE(cached(url));
    ASSERT_EQ(fetch(url)->error(), nullptr);  // a GET stores it
    ASSERT_TRUE(cached(url));
    // The PUT finds the entry stored by the GET and still goes to the server; hits reaches 3, one
    // for each request.
    post = fetch(url, 0, [](HttpRequest& r) { r.setRequestMethod("PUT"); });
    EXPECT_FALSE(post->didUseCachedResponse());
    EXPECT_EQ(s.hits, 3);
}

TEST_F(HttpCacheTest, DamagedOrIncompleteEntriesAreMisses) {
    CountingServer s(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "good"));
    const std::string url = s.server.url("/entry.txt");
    // Stores the entry afresh and checks it took, so each damage case starts from a good entry.
    const auto store = [&] {
        ASSERT_EQ(fetch(url)->error(), nullptr);
        ASSERT_TRUE(cached(url));
    };
    store();
    const std::string good = fileText(headerFile(url));
    std::string oversized = good;
    // The padding is inserted before the first key, so the plist stays well formed while the file
    // grows past 1 MiB.
    oversized.insert(oversized.find("<key>"), "<key>X-Padding</key><string>" + std::string(1 << 20, 'p') + "</string>");
    // Each entry breaks the headers in a different way: cut off, not a plist, empty, too large, or
    // a plist with no status.
    const std::string damaged[] = {
        good.substr(0, good.size() / 2),                     // truncated
        std::string("\x00\x01garbage\xff", 10),              // garbled
        "",                                                  // empty
        oversized,                                           // over 1 MiB
        "<plist><dict><key>Etag</key><string>x</string></dict></plist>",  // no status
    };
    for (const std::string& bytes : damaged) {
        // The key does not change, so the header file sits at the same path each pass.
        std::ofstream(headerFile(url), std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_FALSE(cached(url)) << bytes.substr(0, 40);
        const int before = s.hits;
        auto r = fetch(url);
        EXPECT_FALSE(r->didUseCachedResponse());
        EXPECT_EQ(r->responseData(), "good");
        // Each damaged entry costs exactly one more request to the server.
        EXPECT_EQ(s.hits, before + 1);
        ASSERT_TRUE(cached(url));  // stored afresh over the damage
    }
    // Headers without their body.
    fs::remove(*cache_->pathToCachedResponseDataForURL(urlOf(url)));
    EXPECT_FALSE(cached(url));
    EXPECT_FALSE(fetch(url)->didUseCachedResponse());
}

// A body file shorter than the length its headers give was cut short: a miss, never a short
// answer.
TEST_F(HttpCacheTest, BodyFileShorterThanItsStoredLengthIsAMiss) {
    const std::string text(1000, 'b');
    CountingServer s(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, text));
    const std::string url = s.server.url("/cut.txt");
    ASSERT_EQ(fetch(url)->error(), nullptr);
    ASSERT_TRUE(cached(url));
    const fs::path body = *cache_->pathToCachedResponseDataForURL(urlOf(url));
    // Cuts the 1000-byte body to 500 bytes while its headers still record 1000.
    fs::resize_file(body, text.size() / 2);
    EXPECT_FALSE(cached(url));
    // Only from the cache: nothing there.
    auto r = fetch(url, HttpDontLoadCachePolicy);
    ASSERT_NE(r->error(), nullptr);
    EXPECT_NE(r->error()->description.find("nothing is cached"), std::string::npos);
    EXPECT_EQ(s.hits, 1);
    // The default policy asks the server and stores the answer afresh.
    r = fetch(url);
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_FALSE(r->didUseCachedResponse());
    EXPECT_EQ(r->responseData(), text);
    EXPECT_EQ(s.hits, 2);
    // The new answer replaces the cut file at the same path at its full 1000 bytes.
    EXPECT_EQ(fs::file_size(body), text.size());
    // A longer file (or one whose headers give no length) still answers.
    EXPECT_TRUE(fetch(url)->didUseCachedResponse());
    EXPECT_EQ(s.hits, 2);
}

// A compressed answer that does not inflate fails with a clear error, and nothing is stored.
TEST_F(HttpCacheTest, CompressedBodyThatDoesNotInflateFailsAndIsNotStored) {
    const std::string text(4096, 't');
    const std::string gz = GzipBytes(text);
    std::string corrupt = gz;
    // Flips two bytes in the middle of the compressed data, so the stream no longer inflates.
    corrupt[gz.size() / 2] = char(corrupt[gz.size() / 2] ^ 0x5a);
    corrupt[gz.size() / 2 + 1] = char(corrupt[gz.size() / 2 + 1] ^ 0x5a);
    struct Case {
        const char* name;
        std::string body;
        // An inflated body of 4096 bytes passes a limit of 1024, so only that case fails for its
        // size.
        std::uint64_t limit;  // the in-memory limit while it runs (0: as it is)
        const char* reasonHas;
    };
    // An empty reasonHas is found at position 0 of any text, so only the size-limit case checks
    // the reason's wording. Dropping 12 bytes removes the 8-byte gzip trailer and part of the
    // compressed data.
    const Case cases[] = {
        {"corrupt", corrupt, 0, ""},
        {"cut short", gz.substr(0, gz.size() - 12), 0, ""},
        {"past the size limit", gz, 1024, "size limit"},
    };
    const std::uint64_t limit = HttpRequest::maxInMemoryBodySize();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "max-age=60"}, {"Content-Encoding", "gzip"}}, c.body)));
        const std::string url = server.url("/zipped" + std::to_string(n++) + ".txt");
        if (c.limit != 0) HttpRequest::setMaxInMemoryBodySize(c.limit);
        auto r = fetch(url);
        // The old limit is restored before any assertion, so an early return from a failed ASSERT
        // cannot leave it lowered for later tests.
        HttpRequest::setMaxInMemoryBodySize(limit);
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(r->error()->code, HttpCompressionError);
        EXPECT_EQ(r->error()->description, "The response body is compressed but does not inflate");
        EXPECT_NE(r->error()->failureReason.find(c.reasonHas), std::string::npos) << r->error()->failureReason;
        EXPECT_FALSE(cached(url));
        // Neither headers nor a body file are left behind for a failed answer.
        EXPECT_FALSE(cache_->pathToCachedResponseDataForURL(urlOf(url)).has_value());
    }
    // A good one is stored inflated as before.
    HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "max-age=60"}, {"Content-Encoding", "gzip"}}, gz)));
    ASSERT_EQ(fetch(server.url("/good.txt"))->error(), nullptr);
    // The stored body is the 4096 inflated bytes, not the gzip stream.
    EXPECT_EQ(cache_->cachedResponseDataForURL(urlOf(server.url("/good.txt"))), text);
}

// Stored validators go back to the server only when they cannot end their field early.
TEST_F(HttpCacheTest, UnsafeStoredValidatorsAreNotSentBack) {
    HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "max-age=60"}, {"ETag", "\"v1\""},
                                                      {"Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT"}}, "page")));
    struct Case {
        const char* field;
        const char* value;
        const char* sentField;  // the validator that must still go out
    };
    // Each case puts a line break, CRLF or a bare LF, into one stored validator; sent as it is, it
    // would end that field and start a new line in the request head.
    const Case cases[] = {
        {"ETag", "\"v1\"\r\nX-Injected: 1", "If-Modified-Since"},
        {"ETag", "\"v1\"\nX-Injected: 1", "If-Modified-Since"},
        {"Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT\r\nX-Injected: 1", "If-None-Match"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string url = server.url("/page" + std::to_string(n++) + ".txt");
        // Stored stale, so the next fetch must revalidate and send its validators.
        ASSERT_EQ(fetch(url, 0, [](HttpRequest& q) { q.setSecondsToCache(-30); })->error(), nullptr);  // stored stale
        auto stored = *cache_->cachedResponseHeadersForURL(urlOf(url));
        stored[c.field] = PlistValue::string(c.value);
        const std::string text = FormatPlistDict(stored);
        std::ofstream(headerFile(url), std::ios::binary | std::ios::trunc) << text;
        // Confirms the edited value reads back, so the test is not passing merely because the
        // entry became a miss.
        ASSERT_EQ(cache_->cachedResponseHeadersForURL(urlOf(url))->at(c.field).text, c.value);

        auto r = fetch(url);
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        // The last recorded request is the revalidation just sent.
        const RecordedRequest sent = server.requests().back();
        EXPECT_FALSE(sent.hasHeader("X-Injected")) << sent.head;
        // Also checks the raw head, which would show a broken field even if the parser did not.
        EXPECT_EQ(sent.head.find("X-Injected"), std::string::npos) << sent.head;
        // Only the altered validator is left out; the other one still goes to the server.
        EXPECT_TRUE(sent.hasHeader(c.sentField)) << sent.head;
        // Every header value on the request is checked, not only the two validators.
        for (const auto& [name, value] : r->requestHeaders()) EXPECT_TRUE(IsSafeHeaderValue(value)) << name;
    }
}

TEST_F(HttpCacheTest, FileWhereTheFolderGoesIsAnErrorAndTheCacheStaysInert) {
    std::ofstream(dir_ / "blocked") << "not a folder";
    auto blocked = std::make_shared<HttpDownloadCache>();
    // A plain file sits at the path where the cache folder should go.
    const ErrorPtr e = blocked->setStoragePath(dir_ / "blocked");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->domain, HttpDownloadCacheErrorDomain);
    EXPECT_EQ(e->code, HttpCacheFileExistsAtCachePath);
    EXPECT_EQ(e->description, "FileExistsAtCachePath");
    EXPECT_EQ(e->failureReason, "Cannot create a directory for the cache at '" + (dir_ / "blocked").string() +
                                    "', because a file already exists");
    // A file where a store goes fails the same way.
    fs::create_directories(dir_ / "half");
    // PermanentStore is the name of one of the cache's store folders, so a file there fails the
    // same way.
    std::ofstream(dir_ / "half" / "PermanentStore") << "x";
    EXPECT_EQ(std::make_shared<HttpDownloadCache>()->setStoragePath(dir_ / "half")->code, HttpCacheFileExistsAtCachePath);
    // A folder that cannot be made.
    const auto noParent = std::make_shared<HttpDownloadCache>()->setStoragePath(dir_ / "no" / "parent");
    ASSERT_NE(noParent, nullptr);
    EXPECT_EQ(noParent->description, "FailedToCreateCacheDirectory");

    CountingServer s(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "x"));
    // The cache whose path failed still lets loads succeed, but it stores nothing and never
    // serves, so both fetches reach the server.
    cache_ = blocked;
    ASSERT_EQ(fetch(s.server.url("/a.txt"))->error(), nullptr);
    EXPECT_FALSE(cached(s.server.url("/a.txt")));
    EXPECT_FALSE(fetch(s.server.url("/a.txt"))->didUseCachedResponse());
    EXPECT_EQ(s.hits, 2);
}

TEST_F(HttpCacheTest, SessionStoreEmptiesWithTheSessionAndNewStoragePaths) {
    // clearSession takes no cache, so the fixture's cache is made the default first, and the call
    // below can reach it.
    HttpRequest::setDefaultCache(cache_);
    HttpTestServer server(answerAll(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "x")));
    const std::string session = server.url("/session.txt"), permanent = server.url("/permanent.txt");
    ASSERT_EQ(fetch(session)->error(), nullptr);
    ASSERT_EQ(fetch(permanent, 0, [](HttpRequest& r) { r.setCacheStoragePolicy(HttpCachePermanentlyCacheStoragePolicy); })->error(), nullptr);
    // With no storage policy set, the entry goes to SessionStore; the permanent policy puts its
    // entry in PermanentStore.
    EXPECT_EQ(headerFile(session).parent_path().filename(), "SessionStore");
    EXPECT_EQ(headerFile(permanent).parent_path().filename(), "PermanentStore");
    HttpRequest::clearSession();
    EXPECT_FALSE(cached(session));
    EXPECT_TRUE(cached(permanent));

    ASSERT_EQ(fetch(session)->error(), nullptr);
    ASSERT_TRUE(cached(session));
    // Setting a storage path, even the same one, empties the session store and keeps the permanent
    // one.
    ASSERT_EQ(cache_->setStoragePath(dir_ / "cache"), nullptr);  // the same path, set again
    EXPECT_FALSE(cached(session));
    EXPECT_TRUE(cached(permanent));
}

TEST_F(HttpCacheTest, DownloadedFileIsCopiedAndCompressedBodiesAreKeptInflated) {
    const std::string text(50000, 'z');
    HttpTestServer server([&](const RecordedRequest& r, HttpTestConnection& c) {
        if (r.target == "/zipped.txt")
            c.write(Answer(200, "OK", {{"cache-control", "max-age=60"}, {"content-encoding", "gzip"}, {"content-length", std::to_string(GzipBytes(text).size())}}, GzipBytes(text)));
        else
            c.write(Answer(200, "OK", {{"Cache-Control", "max-age=60"}}, "file body"));
    });
    const fs::path destination = dir_ / "download.bin";
    // With a download destination, the body goes to that file and is also copied into the cache.
    auto r = fetch(server.url("/file.bin"), 0, [&](HttpRequest& q) { q.setDownloadDestinationPath(destination.string()); });
    ASSERT_EQ(r->error(), nullptr);
    EXPECT_EQ(fileText(destination), "file body");
    EXPECT_EQ(fileText(*cache_->pathToCachedResponseDataForURL(urlOf(server.url("/file.bin")))), "file body");

    r = fetch(server.url("/zipped.txt"));
    ASSERT_EQ(r->responseData(), text);
    const auto headers = *cache_->cachedResponseHeadersForURL(urlOf(server.url("/zipped.txt")));
    // Names as the server wrote them (here in lower case) are matched without regard to case.
    for (const auto& [name, value] : headers) EXPECT_NE(AsciiLower(name), "content-encoding");
    // Exactly one Content-Length is kept, matched in any case, and it holds the inflated size of
    // 50000 rather than the gzip size.
    EXPECT_EQ(std::count_if(headers.begin(), headers.end(), [](const auto& f) { return AsciiLower(f.first) == "content-length"; }), 1);
    EXPECT_EQ(headers.at("Content-Length").asText(), std::to_string(text.size()));
    r = fetch(server.url("/zipped.txt"));
    EXPECT_TRUE(r->didUseCachedResponse());
    // The copy is plain, so the served answer is not marked compressed, and its length is the
    // inflated 50000.
    EXPECT_FALSE(r->isResponseCompressed());
    EXPECT_EQ(r->responseData(), text);
    EXPECT_EQ(r->contentLength(), text.size());
}

// Against nginx: its static files carry ETag and Last-Modified, and /expiring/ sets max-age.
TEST_F(HttpCacheTest, StaleCopyIsRevalidatedWithNginx) {
    if (!NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
    const auto& certs = TestCertificates::get();
    // nginx runs with the test certificate pair; its static files get ETag and Last-Modified.
    NginxServer nginx(certs.good.certificatePem, certs.good.keyPem);
    nginx.addFile("page.txt", "the page\n");
    const std::string url = nginx.url("/expiring/page.txt");

    // Stored already expired, so the second fetch must check with the server.
    auto r = fetch(url, 0, [](HttpRequest& q) { q.setSecondsToCache(-30); });  // stored already stale
    ASSERT_EQ(r->error(), nullptr);
    const auto stored = *cache_->cachedResponseHeadersForURL(urlOf(url));
    ASSERT_TRUE(stored.contains("ETag") && stored.contains("Last-Modified"));
    const double staleExpiry = *stored.at(HttpDownloadCache::kExpiresKey).asReal();

    r = fetch(url);
    ASSERT_EQ(r->error(), nullptr);
    const HttpHeaders sent = r->requestHeaders();
    // Each validator is sent back with exactly the text that was stored.
    EXPECT_EQ(sent.at("If-None-Match"), stored.at("ETag").text);
    EXPECT_EQ(sent.at("If-Modified-Since"), stored.at("Last-Modified").text);
    const std::string log = nginx.accessLog(2);  // the first load, then the check
    // The second access log line shows that nginx answered the check with 304.
    EXPECT_NE(log.find("\"GET /expiring/page.txt HTTP/1.1\" 304"), std::string::npos) << log;
    EXPECT_TRUE(r->didUseCachedResponse());
    // The 304 is reported as a 200, with the stored body.
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseData(), "the page\n");
    const double renewed = *cache_->cachedResponseHeadersForURL(urlOf(url))->at(HttpDownloadCache::kExpiresKey).asReal();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Example: stored at time t, the stale expiry is t-30 and the renewed one about t+60, so it
    // beats both t+30 and now+30.
    EXPECT_GT(renewed, staleExpiry + 60);
    EXPECT_GT(renewed, now + 30);  // nginx's max-age of 60 s
}

}  // namespace
}  // namespace lumelle::test
