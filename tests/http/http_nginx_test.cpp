// The client against a server nobody here wrote: Debian's nginx on 127.0.0.1.
#include "http/http_request.h"
#include "http/http_test_support.h"
#include "http/nginx_server.h"
#include "http/test_certificates.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumelle::test {
namespace {

// The fixture shares one nginx process and one generated file across the whole suite through
// static members, which live from SetUpTestSuite to TearDownTestSuite.
class HttpNginxTest : public MainLoopTest {
protected:
    static void SetUpTestSuite() {
        // Without nginx, nginx_ stays null and big_ stays empty; SetUp turns that null into a skip
        // for every test, so no test body needs its own check.
        if (!NginxServer::available()) return;
        const auto& certs = TestCertificates::get();
        nginx_ = new NginxServer(certs.good.certificatePem, certs.good.keyPem, certs.caPem);
        // A fixed seed makes the same megabyte on every run, so a failure can be reproduced.
        std::mt19937 rng(7);
        big_.resize(1 << 20);
        // rng() % 64 + ' ' gives byte values 32 through 95, all printable; text from only 64
        // symbols compresses, which the 9/10 bound on gzip answers relies on.
        for (auto& c : big_) c = char(rng() % 64 + ' ');  // text, so gzip has work to do
        nginx_->addFile("small.txt", "small file\n");
        nginx_->addFile("big.bin", big_);
    }
    static void TearDownTestSuite() {
        // When nginx was never started, nginx_ is null here and deleting it does nothing.
        delete nginx_;
        nginx_ = nullptr;
    }
    void SetUp() override {
        // The skip comes before the base SetUp, so a skipped test never prepares the main loop.
        if (!nginx_) GTEST_SKIP() << "nginx is not installed";
        MainLoopTest::SetUp();
    }
    // Runs a request to completion on the calling thread with a five-second limit and returns it
    // finished, for its error, status and body.
    static HttpRequestPtr get(const std::string& url) {
        auto r = HttpRequest::requestWithURL(*Url::parse(url));
        r->setTimeOutSeconds(5);
        r->startSynchronous();
        return r;
    }
    static NginxServer* nginx_;
    static std::string big_;
};

NginxServer* HttpNginxTest::nginx_ = nullptr;
std::string HttpNginxTest::big_;

// Each case names how the same 1,048,576-byte file should arrive: gzip-encoded or not, chunked (a
// Transfer-Encoding header) or not, over plain HTTP or TLS.
TEST_F(HttpNginxTest, StaticPlainGzipChunkedAndSecureAnswersCarryTheFile) {
    struct Case {
        std::string url;
        bool compressed;
        bool chunked;
    };
    const Case cases[] = {
        {nginx_->url("/files/big.bin"), false, false},
        {nginx_->url("/gz/big.bin"), true, true},
        {nginx_->url("/ssi/big.bin"), false, true},
        {nginx_->secureUrl("/files/big.bin"), false, false},
        {nginx_->secureUrl("/gz/big.bin"), true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        auto r = get(k.url);
        // The streamed description is only evaluated when the assertion fails, that is, when
        // error() is not null; nginx's error log is added to help find why.
        ASSERT_EQ(r->error(), nullptr) << r->error()->description << "\n" << nginx_->errorLog();
        EXPECT_EQ(r->responseStatusCode(), 200);
        // The body is compared with the original, so a gzip answer must already be inflated by the
        // time responseData returns it.
        EXPECT_EQ(r->responseData(), big_);
        EXPECT_EQ(r->isResponseCompressed(), k.compressed);
        const auto headers = r->responseHeaders();
        EXPECT_EQ(headers.contains("Transfer-Encoding"), k.chunked);
        if (k.compressed) {
            // totalBytesRead counts bytes as received, before inflating: 1,048,576 * 9 / 10 =
            // 943,718, so a compressed answer must come in under that.
            EXPECT_LT(r->totalBytesRead(), big_.size() * 9 / 10);
        } else {
            // An exact match also holds for the chunked SSI case, so chunk framing is not counted
            // in totalBytesRead.
            EXPECT_EQ(r->totalBytesRead(), big_.size());
        }
    }
}

TEST_F(HttpNginxTest, RedirectIsFollowed) {
    auto r = get(nginx_->url("/redirect"));
    ASSERT_EQ(r->error(), nullptr);
    // One redirect is expected, and the body is the small file it leads to.
    EXPECT_EQ(r->redirectCount(), 1);
    EXPECT_EQ(r->responseData(), "small file\n");
}

TEST_F(HttpNginxTest, BasicAuthenticationWithAndWithoutCredentials) {
    // Without credentials the request ends with error code 3, the authentication error.
    EXPECT_EQ(get(nginx_->url("/private/small.txt"))->error()->code, 3);
    for (const auto& [password, code] : std::vector<std::pair<std::string, int>>{{"secret", 0}, {"wrong", 3}}) {
        auto r = HttpRequest::requestWithURL(*Url::parse(nginx_->url("/private/small.txt")));
        r->setUsername("ann");
        r->setPassword(password);
        r->setAuthenticationScheme("Basic");
        r->startSynchronous();
        // Zero stands for no error, so the table lists success and refusal side by side.
        EXPECT_EQ(r->error() ? r->error()->code : 0, code) << password;
        if (code == 0) {
            EXPECT_EQ(r->responseData(), "small file\n");
        }
    }
}

// A missing or foreign client certificate gives no transport error (code 0) but an HTTP 400
// status, so the TLS handshake succeeds and nginx refuses at the HTTP level.
TEST_F(HttpNginxTest, ClientCertificateOpensTheGuardedServer) {
    const auto& certs = TestCertificates::get();
    struct Case {
        const char* name;
        const TlsIdentity* identity;
        std::vector<std::string> chain;
        int code;
        int status;
    };
    const Case cases[] = {
        {"the CA's client certificate", &certs.client, {}, 0, 200},
        {"with its chain", &certs.client, {certs.caPem}, 0, 200},
        {"no certificate", nullptr, {}, 0, 400},
        {"a certificate the CA did not sign", &certs.selfSigned, {}, 0, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = HttpRequest::requestWithURL(*Url::parse(nginx_->clientCertificateUrl("/files/small.txt")));
        // A null identity means no certificate is set at all; the chain is sent beside the
        // certificate when given.
        if (c.identity) r->setClientCertificateIdentity(c.identity->certificatePem, c.identity->keyPem, c.chain);
        r->setTimeOutSeconds(5);
        r->startSynchronous();
        EXPECT_EQ(r->error() ? r->error()->code : 0, c.code) << (r->error() ? r->error()->description : "");
        EXPECT_EQ(r->responseStatusCode(), c.status);
        if (c.status == 200) { EXPECT_EQ(r->responseData(), "small file\n"); }
    }
    // A key that is not the certificate's fails before anything is sent.
    auto mismatched = HttpRequest::requestWithURL(*Url::parse(nginx_->clientCertificateUrl("/files/small.txt")));
    // The client certificate is paired with the server's key, which does not belong to it.
    mismatched->setClientCertificateIdentity(certs.client.certificatePem, certs.good.keyPem);
    mismatched->startSynchronous();
    ASSERT_TRUE(mismatched->error());
    EXPECT_EQ(mismatched->error()->code, HttpConnectionFailureErrorType);
}

TEST_F(HttpNginxTest, KeepAliveAnswerEndsWithItsBodyNotWithTheConnection) {
    // The query string makes these requests' lines stand out in nginx's connection log from other
    // fetches of small.txt.
    const std::string path = "/files/small.txt?keep-alive";
    for (int i = 0; i < 3; ++i) {
        auto r = get(nginx_->url(path));
        ASSERT_EQ(r->error(), nullptr);
        EXPECT_EQ(r->responseHeaders().at("Connection"), "keep-alive");
        EXPECT_TRUE(r->shouldAttemptPersistentConnection());
    }
    // An answer read to the connection's end would end only when nginx closes the connection,
    // and the next request would need a new one: all three go over one connection.
    // nginx writes a request's line once the answer has gone out, so the last may come late.
    std::vector<std::pair<std::string, int>> served;  // connection, request number on it
    pumpUntil([&] {
        // The whole log is parsed again on each check, so results from the last pass are cleared
        // first.
        served.clear();
        std::istringstream log(nginx_->connectionsLog());
        for (std::string connection, uri; ;) {
            int number = 0;
            // Each log line holds a connection id, the request's number on that connection and the
            // URI; parsing stops at the first line that does not fit.
            if (!(log >> connection >> number >> uri)) break;
            if (uri == path) served.emplace_back(connection, number);
        }
        return served.size() >= 3;
    }, 30.0);
    ASSERT_EQ(served.size(), 3u) << nginx_->connectionsLog();
    // All three must share the first one's connection and have consecutive numbers on it, for
    // example 1, 2, 3.
    for (size_t i = 1; i < served.size(); ++i) {
        EXPECT_EQ(served[i].first, served[0].first) << nginx_->connectionsLog();
        EXPECT_EQ(served[i].second, served[i - 1].second + 1) << nginx_->connectionsLog();
    }
}

TEST_F(HttpNginxTest, HeadRequestHasHeadersAndNoBody) {
    auto r = HttpRequest::requestWithURL(*Url::parse(nginx_->url("/files/big.bin")));
    r->setRequestMethod("HEAD");
    r->setTimeOutSeconds(5);
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr);
    // The length comes from the header, 1,048,576 bytes, while the body stays empty.
    EXPECT_EQ(r->contentLength(), big_.size());
    EXPECT_EQ(r->responseData(), "");
}

}  // namespace
}  // namespace lumelle::test
