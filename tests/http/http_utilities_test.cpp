// Throttling with a clock the test moves, HTTP dates and expiry, MIME types by name, and the
// request copy.
#include "http/http_request.h"
#include "http/http_input_stream.h"
#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "http/http_utilities.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>

namespace lumelle::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Throttling reads this clock; each test starts at an arbitrary instant with no samples.
class ThrottleTest : public ::testing::Test {
protected:
    // Throttling state is shared by every request, so each test installs its own clock, clears the
    // samples and lifts any limit before it starts.
    void SetUp() override {
        now_ = Clock::time_point(std::chrono::hours(1000));
        HttpRequest::setBandwidthClock([this] { return now_; });
        HttpRequest::resetBandwidthMeasurement();
        HttpRequest::setMaxBandwidthPerSecond(0);
    }
    // The limit and samples are cleared before the real clock returns, so later tests in the
    // process start unthrottled.
    void TearDown() override {
        HttpRequest::setMaxBandwidthPerSecond(0);
        HttpRequest::resetBandwidthMeasurement();
        HttpRequest::setBandwidthClock({});
    }
    // Converts seconds into the clock's own ticks; advance(1.0) moves exactly one measurement
    // second.
    void advance(double seconds) { now_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
    // A stream over `size` bytes of data, for no request.
    std::shared_ptr<HttpInputStream> stream(std::size_t size) {
        data_.assign(size, 'd');
        return HttpInputStream::inputStreamWithData(data_, {});
    }
    Clock::time_point now_;
    std::string data_;
};

TEST_F(ThrottleTest, WithoutALimitAReadTakesWhatItAsks) {
    auto s = stream(200000);
    std::string buffer(100000, '\0');
    EXPECT_FALSE(HttpRequest::isBandwidthThrottled());
    EXPECT_EQ(s->read(buffer.data(), 100000), 100000);
    EXPECT_EQ(s->read(buffer.data(), 65536), 65536);
    // 100000 + 65536 = 165536: usage is tallied even when no limit applies.
    EXPECT_EQ(HttpRequest::bandwidthUsedInLastSecond(), 165536u);  // still counted
}

TEST_F(ThrottleTest, UploadReadsKeepToAQuarterAndPauseWhenTheSecondIsSpent) {
    HttpRequest::setMaxBandwidthPerSecond(16384);
    HttpRequest::measureBandwidthUsage();  // opens the first second
    // The end of the opened second is where paused streams are due to wake once the allowance is
    // gone.
    const auto secondEnds = *HttpRequest::bandwidthMeasurementDate();
    auto s = stream(100000);
    std::string buffer(65536, '\0');
    // Each read is capped at a quarter of the 16384-byte limit, which is 4096 bytes, so four reads
    // spend the second exactly.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->read(buffer.data(), buffer.size()), 4096) << i;
    EXPECT_EQ(HttpRequest::bandwidthUsedInLastSecond(), 16384u);
    // The allowance is spent: one byte at a time, and streams pause until the second ends.
    EXPECT_EQ(HttpRequest::maxUploadReadLength(), 0u);
    EXPECT_EQ(HttpRequest::throttleWakeUpTime(), secondEnds);
    // With nothing left, a read still moves one byte rather than returning zero.
    EXPECT_EQ(s->read(buffer.data(), buffer.size()), 1);
    EXPECT_EQ(s->read(buffer.data(), buffer.size()), 1);
    // Part of an allowance: what is left of it.
    advance(1.0);
    HttpRequest::measureBandwidthUsage();
    // A new second is opened and 15000 bytes are charged by hand, leaving 16384 - 15000 = 1384.
    // That is under the 4096 quarter, so it is all the read gets.
    HttpRequest::incrementBandwidthUsedInLastSecond(15000);
    EXPECT_EQ(s->read(buffer.data(), buffer.size()), 1384);
    // Overspent by half the limit: paused half a second past the end of the second.
    advance(1.0);
    HttpRequest::measureBandwidthUsage();
    // 16384 + 8192 is 8192 over the limit, which is half of it. Measuring again after the charge
    // sets the wake-up to the end of the second plus 500 ms.
    HttpRequest::incrementBandwidthUsedInLastSecond(16384 + 8192);
    HttpRequest::measureBandwidthUsage();
    EXPECT_EQ(HttpRequest::throttleWakeUpTime(), *HttpRequest::bandwidthMeasurementDate() + std::chrono::milliseconds(500));
}

TEST_F(ThrottleTest, SamplesAreKeptPerSecondAndDroppedForSecondsThatWentBy) {
    // Each round charges one second's use, records it as a sample and steps into the next second.
    for (std::uint64_t used : {100, 200, 300, 400}) {
        HttpRequest::incrementBandwidthUsedInLastSecond(used);
        HttpRequest::recordBandwidthUsage();
        advance(1.0);
    }
    EXPECT_EQ(HttpRequest::bandwidthUsageSamples(), (std::vector<std::uint64_t>{100, 200, 300, 400}));
    // (100 + 200 + 300 + 400) / 4 = 250.
    EXPECT_EQ(HttpRequest::averageBandwidthUsedPerSecond(), 250u);
    // The last second ended 3 s ago: three samples go.
    advance(3.0);
    HttpRequest::incrementBandwidthUsedInLastSecond(500);
    HttpRequest::recordBandwidthUsage();
    // Only 400 survives beside the new 500, so the average is (400 + 500) / 2 = 450.
    EXPECT_EQ(HttpRequest::bandwidthUsageSamples(), (std::vector<std::uint64_t>{400, 500}));
    EXPECT_EQ(HttpRequest::averageBandwidthUsedPerSecond(), 450u);
    // Never more than six.
    for (int i = 0; i < 10; ++i) {
        advance(1.0);
        HttpRequest::incrementBandwidthUsedInLastSecond(60);
        HttpRequest::recordBandwidthUsage();
    }
    // Ten more busy seconds of 60 bytes each leave only the six latest samples; the older ones are
    // pushed out.
    EXPECT_EQ(HttpRequest::bandwidthUsageSamples(), std::vector<std::uint64_t>(6, 60));
    // A second with no use drops them all.
    advance(1.0);
    // Recording a second with nothing charged leaves a single zero sample, not an empty list.
    HttpRequest::recordBandwidthUsage();
    EXPECT_EQ(HttpRequest::bandwidthUsageSamples(), std::vector<std::uint64_t>{0});
    EXPECT_EQ(HttpRequest::averageBandwidthUsedPerSecond(), 0u);
}

// With the real clock: a throttled upload takes at least as long as the limit says, and its
// exchange is paused along the way.
class ThrottledUploadTest : public MainLoopTest {
protected:
    // This fixture keeps the real clock, so only the limit and the samples need clearing.
    void TearDown() override {
        HttpRequest::setMaxBandwidthPerSecond(0);
        HttpRequest::resetBandwidthMeasurement();
        MainLoopTest::TearDown();
    }
};

TEST_F(ThrottledUploadTest, UploadKeepsToTheLimit) {
    HttpTestServer server([](const RecordedRequest& r, HttpTestConnection& c) {
        // The server answers with the body size it received, so the response shows whether the
        // whole upload arrived.
        c.write(Answer(200, "OK", {}, std::to_string(r.body.size())));
    });
    // Resetting before the limit is set keeps usage from earlier tests from counting against this
    // upload.
    HttpRequest::resetBandwidthMeasurement();
    HttpRequest::setMaxBandwidthPerSecond(32768);
    auto r = HttpRequest::requestWithURL(*Url::parse(server.url("/up")));
    r->appendPostData(std::string(65536 + 16384, 'u'));
    // Twenty seconds leaves ample room over the roughly two seconds the throttle needs, so the
    // time-out does not end the request while it is paused.
    r->setTimeOutSeconds(20);
    const auto start = Clock::now();
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    // 81920 is 65536 + 16384, the length appended above.
    EXPECT_EQ(r->responseData(), "81920");
    // 80 KiB at 32 KiB/s: two whole seconds spent before the last quarter can go.
    EXPECT_GE(secondsSince(start), 1.9);
}

TEST_F(ThrottledUploadTest, DownloadKeepsToTheLimitAndArrivesWhole) {
    std::string body(160 * 1024, '\0');
    // A repeating a to z pattern lets the comparison catch a piece that is dropped, doubled or
    // reordered.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    HttpTestServer server([&](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, body)); });
    HttpRequest::resetBandwidthMeasurement();
    // At 65536 a second, the first two seconds carry 128 KiB and the last 32 KiB must wait for the
    // third. The 1.9 s check leaves slack under that 2 s floor for timer jitter.
    HttpRequest::setMaxBandwidthPerSecond(65536);
    auto r = HttpRequest::requestWithURL(*Url::parse(server.url("/down")));
    r->setTimeOutSeconds(20);
    const auto start = Clock::now();
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), body);
    // 160 KiB at 64 KiB a second: the last part waits for the third second.
    EXPECT_GE(secondsSince(start), 1.9);
}

TEST(HttpDates, BothFormsParseToTheSameInstantInUtc) {
    // 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
    const HttpDate expected{std::chrono::seconds(784111777)};
    // Set so that the results do not depend on the test machine's locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(DateFromRFC1123String("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
    // Seconds are optional: missing seconds read as zero, 37 s before the expected instant.
    EXPECT_EQ(DateFromRFC1123String("06 Nov 1994 08:49 GMT"), expected - std::chrono::seconds(37));
    // Lower case, surrounding spaces, a one-digit day and a numeric zone are all accepted; 03:49
    // at -0500 is 08:49 in UTC.
    EXPECT_EQ(DateFromRFC1123String("  sun, 6 nov 1994 03:49:37 -0500 "), expected);
    // PST is eight hours behind UTC, so 00:49 there is 08:49 GMT.
    EXPECT_EQ(DateFromRFC1123String("Sun, 06 Nov 1994 00:49:37 PST"), expected);
    // The epoch maps to a default HttpDate, so HttpDate counts from the epoch.
    EXPECT_EQ(DateFromRFC1123String("Thu, 01 Jan 1970 00:00:00 UTC"), HttpDate{});
    // A leap day must parse; the expected value is given in seconds since the epoch.
    EXPECT_EQ(DateFromRFC1123String("Tue, 29 Feb 2028 12:00:00 GMT"), HttpDate{std::chrono::seconds(1835438400)});
    const char* bad[] = {
        "",
        "Sunday, 06-Nov-94 08:49:37 GMT",   // the obsolete form
        "Sun Nov  6 08:49:37 1994",         // asctime
        "Sun, 06 Nov 1994 08:49:37",        // no zone
        "Sun, 06 Nov 1994 08:49:37 XYZ",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nox 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:49:37 GMT",
        "Sun, 06 Nov 1994 08:60 GMT",
        "Sun 06 Nov 1994, 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT",
    };
    // Each bad text breaks one rule: the empty input, the obsolete and asctime forms, a missing or
    // unknown zone, an out-of-range day, hour or minute, a misspelt month, a misplaced comma and a
    // two-digit year.
    for (const char* text : bad) EXPECT_EQ(DateFromRFC1123String(text), std::nullopt) << text;
}

TEST(HttpDates, ExpiryFromMaxAgeElseExpires) {
    const HttpDate now{std::chrono::seconds(1800000000)};
    const HttpDate expires{std::chrono::seconds(784111777)};
    struct Case {
        HttpHeaders headers;
        double maxAge;
        std::optional<HttpDate> expiry;
    };
    const Case cases[] = {
        {{{"Cache-Control", "public, Max-Age = 60"}}, 0, now + std::chrono::seconds(60)},
        {{{"Cache-Control", "max-age=0"}, {"Expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 0, expires},
        {{{"cache-control", "no-transform"}, {"expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 0, expires},
        {{{"Cache-Control", "max-age=60"}}, 5, now + std::chrono::seconds(5)},
        {{{"Expires", "0"}}, 0, std::nullopt},
        {{}, 0, std::nullopt},
    };
    // A positive max-age, whatever its case or spacing, counts from now. max-age=0, or a
    // Cache-Control with no max-age, falls back to Expires. A positive maxAge argument overrides
    // the header. An unparseable Expires, or no fields at all, gives nothing.
    for (const Case& c : cases) EXPECT_EQ(ExpiryDateForResponse(c.headers, c.maxAge, now), c.expiry);
}

TEST(MimeTypes, AgreeWithQtsReadingOfTheSameDatabase) {
    // The process id in the folder name keeps parallel runs from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("lumelle-mime-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const char* names[] = {"a.png", "a.jpg", "a.JPEG", "a.gif", "a.tiff", "a.html", "a.txt", "a.pdf", "a.zip", "a.json",
                           "a.xml", "a.css", "a.svg", "a.mp3", "a.mp4", "a.wav", "a.tar.gz", "a.csv", "a.webp", "a.Mov"};
    QMimeDatabase qt;
    for (const char* name : names) {
        const fs::path file = dir / name;
        // Each file is written with one byte, since a missing file answers nullopt, as the last
        // check shows.
        std::ofstream(file) << "x";
        const auto ours = MimeTypeForFileAtPath(file.string());
        ASSERT_TRUE(ours.has_value()) << name;
        // Qt is asked to match by extension only, so the name alone decides its answer. The list
        // includes upper-case extensions and the double extension tar.gz.
        EXPECT_EQ(*ours, qt.mimeTypeForFile(QString::fromStdString(file.string()), QMimeDatabase::MatchExtension).name().toStdString())
            << name;
    }
    std::ofstream(dir / "a.nosuchextension") << "x";
    // An existing file with an unknown extension falls back to application/octet-stream, while a
    // file that does not exist gives nullopt.
    EXPECT_EQ(MimeTypeForFileAtPath((dir / "a.nosuchextension").string()), "application/octet-stream");
    EXPECT_EQ(MimeTypeForFileAtPath((dir / "missing.png").string()), std::nullopt);
    fs::remove_all(dir);
}

class RequestCopyTest : public MainLoopTest {};

TEST_F(RequestCopyTest, CopyCarriesTheCallersSettingsAndSendsTheSame) {
    HttpTestServer server([](const RecordedRequest&, HttpTestConnection& c) { c.write(Answer(200, "OK", {}, "ok")); });
    // Shared so that the copy can be checked to hold the very same delegate object.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto r = HttpRequest::requestWithURL(*Url::parse(server.url("/copy")));
    r->setDelegate(delegate);
    r->setRequestMethod("PUT");
    r->appendPostData("body bytes");
    r->addRequestHeader("X-Custom", "1");
    r->setUsername("ann");
    r->setPassword("secret");
    r->setAuthenticationScheme("Basic");
    r->setProxyHost("proxy.example");
    r->setProxyPort(3128);
    r->setTimeOutSeconds(7.5);
    r->setTag(42);
    r->setUserInfo({{"k", "v"}});
    r->setUseCookiePersistence(false);
    r->setAllowCompressedResponse(false);
    r->setShouldRedirect(false);
    r->setValidatesSecureCertificate(false);
    r->setPersistentConnectionTimeoutSeconds(12);
    r->setDefaultResponseEncoding(4);

    // copy must return a distinct request that carries each setting made above.
    auto c = r->copy();
    EXPECT_NE(c.get(), r.get());
    EXPECT_EQ(c->url(), r->url());
    EXPECT_EQ(c->requestMethod(), "PUT");
    EXPECT_EQ(c->delegate(), delegate);
    EXPECT_EQ(c->username(), "ann");
    EXPECT_EQ(c->password(), "secret");
    EXPECT_EQ(c->authenticationScheme(), "Basic");
    EXPECT_EQ(c->proxyHost(), "proxy.example");
    EXPECT_EQ(c->proxyPort(), 3128);
    EXPECT_DOUBLE_EQ(c->timeOutSeconds(), 7.5);
    EXPECT_EQ(c->tag(), 42);
    EXPECT_EQ(c->userInfo(), r->userInfo());
    EXPECT_FALSE(c->useCookiePersistence() || c->allowCompressedResponse() || c->shouldRedirect() ||
                 c->validatesSecureCertificate());
    EXPECT_DOUBLE_EQ(c->persistentConnectionTimeoutSeconds(), 12);
    EXPECT_EQ(c->defaultResponseEncoding(), 4u);

    // Both go out the same way (the proxy left out, so they reach the server).
    for (const auto& q : {r, c}) {
        q->setProxyHost("");
        q->setProxyPort(0);
        // Synchronous starts run one after the other, so the server sees exactly two requests.
        q->startSynchronous();
        ASSERT_EQ(q->error(), nullptr) << q->error()->description;
    }
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) {
        EXPECT_EQ(s.method, "PUT");
        EXPECT_EQ(s.body, "body bytes");
        EXPECT_EQ(s.header("X-Custom"), "1");
        // The Authorization field shows that the username, password and Basic scheme reached the
        // copy's request as well as the original's.
        EXPECT_EQ(s.header("Authorization"), "Basic YW5uOnNlY3JldA==");
    }
    // Two finished reports on one delegate show that the copy reports to the same delegate as the
    // original.
    EXPECT_EQ(delegate->count("finished"), 2);
}

}  // namespace
}  // namespace lumelle::test
