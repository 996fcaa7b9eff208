#include "http/http_authentication.h"
#include "http/http_request.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "platform/base64.h"
#include "platform/digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace lumelle::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

HttpRequestPtr requestFor(const std::string& url) { return HttpRequest::requestWithURL(*Url::parse(url)); }
int errorCode(const HttpRequestPtr& r) { return r->error() ? r->error()->code : 0; }

// ---- The server side of Digest, written apart from the client: the fields of an Authorization
// value and the answer they should carry.

std::map<std::string, std::string> digestFields(const std::string& value) {
    std::map<std::string, std::string> out;
    static const std::regex field(R"re(([a-zA-Z]+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]+)))re");
    for (std::sregex_iterator it(value.begin(), value.end(), field), end; it != end; ++it)
        out[(*it)[1]] = (*it)[2].matched ? std::regex_replace((*it)[2].str(), std::regex(R"(\\(.))"), "$1") : (*it)[3].str();
    return out;
}

std::string expectedDigest(const std::map<std::string, std::string>& f, const std::string& method, const std::string& password) {
    const auto get = [&](const char* k) { return f.count(k) ? f.at(k) : std::string(); };
    const bool sha = get("algorithm").rfind("SHA-256", 0) == 0;
    const auto H = [sha](const std::string& s) { return sha ? digest::sha256Hex(s) : digest::md5Hex(s); };
    std::string ha1 = H(get("username") + ":" + get("realm") + ":" + password);
    if (get("algorithm").find("-sess") != std::string::npos) ha1 = H(ha1 + ":" + get("nonce") + ":" + get("cnonce"));
    const std::string ha2 = H(method + ":" + get("uri"));
    return H(ha1 + ":" + get("nonce") + ":" + get("nc") + ":" + get("cnonce") + ":" + get("qop") + ":" + ha2);
}

// RFC 7616 section 3.9.1: user Mufasa, password "Circle of Life".
constexpr const char* kRfcRealm = "http-auth@example.org";
constexpr const char* kRfcNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr const char* kRfcOpaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
constexpr const char* kRfcCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

struct RfcCase {
    const char* algorithm;
    const char* response;
};
const RfcCase kRfcCases[] = {
    {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
    {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
};

struct FixedCnonce {
    explicit FixedCnonce(std::string c) {
        HttpAuthentication::setClientNonceSource([c] { return c; });
    }
    ~FixedCnonce() { HttpAuthentication::setClientNonceSource({}); }
};

TEST(HttpDigest, ServerCheckAgreesWithTheRfcExample) {
    for (const RfcCase& c : kRfcCases) {
        SCOPED_TRACE(c.algorithm);
        const std::map<std::string, std::string> f = {{"username", "Mufasa"}, {"realm", kRfcRealm}, {"uri", "/dir/index.html"},
                                                      {"algorithm", c.algorithm}, {"nonce", kRfcNonce}, {"nc", "00000001"},
                                                      {"cnonce", kRfcCnonce}, {"qop", "auth"}};
        EXPECT_EQ(expectedDigest(f, "GET", "Circle of Life"), c.response);
    }
}

TEST(HttpDigest, ClientAnswerMatchesTheRfcExample) {
    FixedCnonce fixed(kRfcCnonce);
    for (const RfcCase& c : kRfcCases) {
        SCOPED_TRACE(c.algorithm);
        const std::string challenge = std::string("Digest realm=\"") + kRfcRealm + "\", qop=\"auth, auth-int\", algorithm=" +
                                      c.algorithm + ", nonce=\"" + kRfcNonce + "\", opaque=\"" + kRfcOpaque + "\"";
        auto auth = HttpAuthentication::fromChallenges(*ParseChallenges(challenge), false);
        ASSERT_TRUE(auth && auth->isValid());
        const auto value = auth->authorization(*HttpCredentials::make("Mufasa", "Circle of Life"), "GET", "/dir/index.html");
        ASSERT_TRUE(value);
        const auto f = digestFields(*value);
        EXPECT_EQ(f.at("response"), c.response);
        EXPECT_EQ(f.at("nc"), "00000001");
        EXPECT_EQ(f.at("opaque"), kRfcOpaque);
        EXPECT_EQ(f.at("qop"), "auth");
        // The same nonce again counts up.
        const auto again = digestFields(*auth->authorization(*HttpCredentials::make("Mufasa", "Circle of Life"), "GET", "/"));
        EXPECT_EQ(again.at("nc"), "00000002");
    }
}

TEST(HttpDigest, SessionVariantHashesNonceAndClientNonceIntoTheKey) {
    FixedCnonce fixed("abc");
    auto auth = HttpAuthentication::fromChallenges(*ParseChallenges("Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=MD5-sess"), false);
    const auto f = digestFields(*auth->authorization(*HttpCredentials::make("u", "p"), "GET", "/x"));
    EXPECT_EQ(f.at("algorithm"), "MD5-sess");
    EXPECT_EQ(f.at("response"), expectedDigest(f, "GET", "p"));
}

// Every answer that goes out for a "-sess" challenge carries the client nonce its key was made
// with; a challenge that leaves no room for one (no qop) gets no answer at all.
TEST(HttpDigest, SessionAnswersAlwaysCarryTheirClientNonce) {
    FixedCnonce fixed("c0ffee");
    const auto creds = HttpCredentials::make("u", "p");
    for (const char* algorithm : {"MD5-sess", "SHA-256-sess"}) {
        SCOPED_TRACE(algorithm);
        for (const bool qop : {true, false}) {
            const std::string challenge = std::string("Digest realm=\"r\", nonce=\"n\", algorithm=") + algorithm +
                                          (qop ? ", qop=\"auth\"" : "");
            SCOPED_TRACE(challenge);
            auto auth = HttpAuthentication::fromChallenges(*ParseChallenges(challenge), false);
            ASSERT_TRUE(auth);
            HttpRequestMessage m{"GET", *Url::parse("http://h/x"), false, {}};
            if (!qop) {
                EXPECT_FALSE(auth->isValid());
                EXPECT_EQ(auth->failureCode(), HttpAuthenticationTypeUnsupported);
                EXPECT_NE(auth->failureReason().find(std::string(algorithm) + " without qop"), std::string::npos)
                    << auth->failureReason();
                EXPECT_FALSE(auth->apply(*creds, m));
                EXPECT_TRUE(m.headers.empty());
                continue;
            }
            ASSERT_TRUE(auth->isValid());
            ASSERT_TRUE(auth->apply(*creds, m));
            ASSERT_EQ(m.headers.size(), 1u);
            const auto f = digestFields(m.headers[0].second);
            EXPECT_EQ(f.at("cnonce"), "c0ffee");
            EXPECT_EQ(f.at("response"), expectedDigest(f, "GET", "p"));
            // A stale nonce renewed in a form that cannot be checked ends the exchange as
            // unsupported; nothing was refused.
            auth->update(*ParseChallenges(std::string("Digest realm=\"r\", nonce=\"n2\", stale=true, algorithm=") + algorithm));
            EXPECT_FALSE(auth->isValid());
            EXPECT_EQ(auth->failureCode(), HttpAuthenticationTypeUnsupported);
            EXPECT_FALSE(auth->apply(*creds, m));
        }
    }
}

TEST(HttpChallenges, ParseAndPickTheStrongest) {
    struct Case {
        const char* field;
        bool parses;
        std::size_t count;
        const char* chosen;  // scheme of the object made from them ("" when none)
        const char* realm;
        bool valid;
    };
    const Case cases[] = {
        {"Basic realm=\"Lumelle\"", true, 1, "Basic", "Lumelle", true},
        {"basic REALM=plain", true, 1, "Basic", "plain", true},
        {"Basic realm=\"a \\\"quoted\\\" \\\\ realm\"", true, 1, "Basic", "a \"quoted\" \\ realm", true},
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"", true, 2, "Basic", "simple", true},
        {"Basic realm=\"b\", Digest realm=\"m\", nonce=\"1\", algorithm=MD5, Digest realm=\"s\", nonce=\"2\", algorithm=SHA-256",
         true, 3, "Digest", "s", true},
        {"Digest realm=\"m\", nonce=\"1\", qop=\"auth-int\", Basic realm=\"b\"", true, 2, "Basic", "b", true},
        {"Digest realm=\"m\", nonce=\"1\", algorithm=SHA-512-256", true, 1, "Digest", "m", false},
        // "-sess" keys the answer with a client nonce, which only travels beside qop.
        {"Digest realm=\"m\", nonce=\"1\", algorithm=MD5-sess", true, 1, "Digest", "m", false},
        {"Digest realm=\"m\", nonce=\"1\", algorithm=sha-256-SESS", true, 1, "Digest", "m", false},
        {"Digest realm=\"m\", nonce=\"1\", algorithm=SHA-256-sess, Basic realm=\"b\"", true, 2, "Basic", "b", true},
        {"Digest realm=\"m\", nonce=\"1\", algorithm=MD5-sess, Digest realm=\"s\", nonce=\"2\", algorithm=MD5", true, 2,
         "Digest", "s", true},
        {"Digest realm=\"m\", nonce=\"1\", qop=auth, algorithm=SHA-256-sess", true, 1, "Digest", "m", true},
        {"Negotiate, NTLM", true, 2, "NTLM", "", true},
        {"NTLM", true, 1, "NTLM", "", true},
        {"Negotiate", true, 1, "Negotiate", "", false},
        {"Bearer abc123==, Basic realm=x", true, 2, "Basic", "x", true},
        {"", false, 0, "", "", false},
        {"realm=\"orphan\"", false, 0, "", "", false},
        {"Basic realm=\"never closed", false, 0, "", "", false},
        {"Basic realm=\"x\" junk", false, 0, "", "", false},
        {"Basic realm=", true, 1, "Basic", "", true},  // a token68, not a parameter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const auto list = ParseChallenges(c.field);
        ASSERT_EQ(list.has_value(), c.parses);
        if (!list) continue;
        EXPECT_EQ(list->size(), c.count);
        auto auth = HttpAuthentication::fromChallenges(*list, false);
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->scheme(), c.chosen);
        EXPECT_EQ(auth->isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(auth->realm(), c.realm);
        } else {
            EXPECT_NE(auth->failureReason().find(c.chosen), std::string::npos) << auth->failureReason();
        }
    }
}

TEST(HttpChallenges, AccountDomainSplitsAtOneBackslash) {
    struct Case {
        const char *user, *domain, *fallback, *wantDomain, *wantUser;
    };
    const Case cases[] = {
        {"DOM\\ann", "", "", "DOM", "ann"},
        {"ann", "", "", "", "ann"},
        {"DOM\\ann", "SET", "", "SET", "DOM\\ann"},
        {"a\\b\\c", "", "", "", "a\\b\\c"},
        {"ann", "", "FALL", "FALL", "ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const auto split = SplitAccountDomain(c.user, c.domain, c.fallback);
        EXPECT_EQ(split.domain, c.wantDomain);
        EXPECT_EQ(split.username, c.wantUser);
    }
}

TEST(HttpChallenges, DigestRefusesLineBreaksInWhatItQuotes) {
    struct Case {
        std::string user;
        const char* challenge;
    };
    const Case cases[] = {
        {"ann\r\nX-Evil: 1", "Digest realm=\"r\", nonce=\"n\", qop=auth"},
        {std::string("ann\0x", 5), "Digest realm=\"r\", nonce=\"n\", qop=auth"},
        {"ann", "Digest realm=\"r\", nonce=\"n\", qop=auth, opaque=\"a\nb\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        auto auth = HttpAuthentication::fromChallenges(*ParseChallenges(c.challenge), false);
        ASSERT_TRUE(auth && auth->isValid());
        HttpRequestMessage m{"GET", *Url::parse("http://h/x"), false, {}};
        EXPECT_FALSE(auth->apply(*HttpCredentials::make(c.user, "pw"), m));
        EXPECT_TRUE(m.headers.empty());
    }
}

TEST(HttpChallenges, SecondChallengeRefusesUnlessStale) {
    const auto creds = HttpCredentials::make("u", "p");
    auto auth = HttpAuthentication::fromChallenges(*ParseChallenges("Digest realm=\"r\", nonce=\"n1\", qop=auth"), false);
    HttpRequestMessage m{"GET", *Url::parse("http://h/x"), false, {}};
    ASSERT_TRUE(auth->apply(*creds, m));
    auth->update(*ParseChallenges("Digest realm=\"r\", nonce=\"n2\", qop=auth, stale=true"));
    EXPECT_TRUE(auth->isValid());
    ASSERT_TRUE(auth->apply(*creds, m));
    std::string sent;
    for (const auto& [name, value] : m.headers)
        if (name == "Authorization") sent = value;
    const auto f = digestFields(sent);
    EXPECT_EQ(f.at("nonce"), "n2");
    EXPECT_EQ(f.at("nc"), "00000001");  // a new nonce counts from one
    auth->update(*ParseChallenges("Digest realm=\"r\", nonce=\"n3\", qop=auth"));
    EXPECT_FALSE(auth->isValid());
    EXPECT_EQ(auth->failureCode(), HttpAuthenticationBadPassword);
    EXPECT_NE(HttpCredentials::make("u", "p")->id, creds->id);  // each record its own identity
}

// ---- Against the loopback server

// Digest (or Basic) for one user on the loopback server; counts the challenges it sends.
struct AuthServer {
    std::string scheme = "Digest", algorithm = "MD5", user = "Mufasa", password = "Circle of Life";
    std::string nonce = kRfcNonce;
    bool staleNext = false;  // the next good answer is told its nonce went stale
    std::mutex lock;
    std::atomic<int> challenges{0};
    std::vector<bool> authorizedFirstTry;

    HttpTestServer::Handler handler() {
        return [this](const RecordedRequest& q, HttpTestConnection& c) {
            std::lock_guard guard(lock);
            const std::string given = q.header("Authorization");
            bool ok = false;
            if (scheme == "Basic") {
                ok = given == "Basic " + Base64Encode(user + ":" + password);
            } else if (given.rfind("Digest ", 0) == 0) {
                const auto f = digestFields(given);
                ok = f.count("response") && f.at("username") == user && f.at("nonce") == nonce && f.at("uri") == q.target &&
                     f.at("response") == expectedDigest(f, q.method, password) && f.at("opaque") == kRfcOpaque;
            }
            if (ok && staleNext) {
                staleNext = false;
                nonce = "renewed-" + nonce;
                ++challenges;
                return (void)c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", challenge(true)}}, "stale"));
            }
            if (!ok) {
                ++challenges;
                return (void)c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", challenge(false)}}, "who?"));
            }
            c.write(Answer(200, "OK", {}, "welcome " + q.target));
        };
    }
    std::string challenge(bool stale) const {
        if (scheme == "Basic") return "Basic realm=\"" + std::string(kRfcRealm) + "\"";
        return std::string("Digest realm=\"") + kRfcRealm + "\", qop=\"auth\", algorithm=" + algorithm + ", nonce=\"" + nonce +
               "\", opaque=\"" + kRfcOpaque + "\"" + (stale ? ", stale=true" : "");
    }
};

class HttpAuthTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        HttpRequest::clearSession();
    }
};

TEST_F(HttpAuthTest, DigestCostsOneRoundTripOncePerProtectionSpace) {
    for (const char* algorithm : {"MD5", "SHA-256"}) {
        SCOPED_TRACE(algorithm);
        HttpRequest::clearSession();
        AuthServer auth;
        auth.algorithm = algorithm;
        HttpTestServer server(auth.handler());
        auto r = requestFor(server.url("/dir/index.html"));
        r->setUsername("Mufasa");
        r->setPassword("Circle of Life");
        r->startSynchronous();
        ASSERT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(r->responseData(), "welcome /dir/index.html");
        EXPECT_EQ(r->authenticationScheme(), "Digest");
        EXPECT_EQ(r->authenticationRealm(), kRfcRealm);
        EXPECT_EQ(auth.challenges.load(), 1);
        EXPECT_EQ(server.requestCount(), 2u);

        // Another path in the same space: the session's credentials go out at once.
        auto second = requestFor(server.url("/other"));
        second->startSynchronous();
        ASSERT_EQ(second->error(), nullptr) << second->error()->description;
        EXPECT_EQ(auth.challenges.load(), 1);
        EXPECT_EQ(server.requestCount(), 3u);
        EXPECT_EQ(digestFields(server.requests().back().header("Authorization")).at("nc"), "00000002");
    }
}

TEST_F(HttpAuthTest, StaleNonceIsRenewedSilently) {
    AuthServer auth;
    HttpTestServer server(auth.handler());
    auth.staleNext = true;
    auto r = requestFor(server.url("/a"));
    r->setUsername("Mufasa");
    r->setPassword("Circle of Life");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "welcome /a");
    EXPECT_EQ(auth.challenges.load(), 2);  // the first challenge and the stale one
    EXPECT_EQ(digestFields(server.requests().back().header("Authorization")).at("nonce"), "renewed-" + std::string(kRfcNonce));
}

// A server (or forward proxy) that calls every answer stale, each time with a new nonce, for
// as long as it is asked; after `giveUpAfter` requests it lets the client in, so a client
// that never stops asking finishes instead of failing. `delay` holds each challenge back.
struct EndlessStaleServer {
    bool proxy = false;
    double delay = 0;
    int giveUpAfter = 50;
    std::atomic<int> asked{0};

    HttpTestServer::Handler handler() {
        return [this](const RecordedRequest&, HttpTestConnection& c) {
            const int n = ++asked;
            if (n > giveUpAfter) return (void)c.write(Answer(200, "OK", {}, "let in"));
            if (delay > 0) c.wait(delay);
            const std::string challenge = "Digest realm=\"r\", qop=\"auth\", nonce=\"n" + std::to_string(n) + "\", stale=true";
            if (proxy) c.write(Answer(407, "Proxy Authentication Required", {{"Proxy-Authenticate", challenge}}, "stale"));
            else c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", challenge}}, "stale"));
        };
    }
};

HttpRequestPtr staleRequestFor(const HttpTestServer& server, bool proxy) {
    auto r = requestFor(proxy ? std::string("http://origin.invalid/page") : server.url("/page"));
    if (proxy) {
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(server.port());
        r->setProxyUsername("pat");
        r->setProxyPassword("pw");
    } else {
        r->setUsername("ann");
        r->setPassword("pw");
    }
    return r;
}

TEST_F(HttpAuthTest, EndlessStaleNoncesEndWithTheAuthenticationError) {
    for (const bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy" : "server");
        HttpRequest::clearSession();
        EndlessStaleServer stale;
        stale.proxy = proxy;
        HttpTestServer server(stale.handler());
        auto r = staleRequestFor(server, proxy);
        r->setTimeOutSeconds(30);
        const auto start = std::chrono::steady_clock::now();
        r->startSynchronous();
        ASSERT_NE(r->error(), nullptr) << "asked " << stale.asked.load() << " times";
        EXPECT_EQ(errorCode(r), HttpAuthenticationErrorType);
        EXPECT_NE(r->error()->failureReason.find("stale"), std::string::npos) << r->error()->failureReason;
        // The first request, the first answer and its two renewals.
        EXPECT_EQ(stale.asked.load(), 2 + HttpAuthentication::kMaxStaleRenewals);
        EXPECT_LT(secondsSince(start), 30.0);
    }
}

// Each challenge comes well within the time-out, but the run of them does not.
TEST_F(HttpAuthTest, TimeOutCoversTheWholeRunOfChallenges) {
    for (const bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy" : "server");
        HttpRequest::clearSession();
        EndlessStaleServer stale;
        stale.proxy = proxy;
        stale.delay = 0.9;
        HttpTestServer server(stale.handler());
        auto r = staleRequestFor(server, proxy);
        r->setTimeOutSeconds(2.0);
        r->startSynchronous();
        ASSERT_NE(r->error(), nullptr);
        EXPECT_EQ(errorCode(r), HttpRequestTimedOutErrorType) << r->error()->description << ": " << r->error()->failureReason;
        EXPECT_LE(stale.asked.load(), 2 + HttpAuthentication::kMaxStaleRenewals);
    }
}

TEST_F(HttpAuthTest, CredentialsInTheUrlComeFirst) {
    AuthServer auth;
    auth.scheme = "Basic";
    auth.user = "ann";
    auth.password = "s3cret";
    HttpTestServer server(auth.handler());
    auto r = requestFor("http://ann:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/u");
    r->setUsername("bob");
    r->setPassword("wrong");
    r->startSynchronous();
    ASSERT_EQ(r->error(), nullptr) << r->error()->description;
    EXPECT_EQ(r->responseData(), "welcome /u");
}

TEST_F(HttpAuthTest, FailuresWithoutUsableCredentials) {
    struct Case {
        const char* name;
        std::string challenge;  // sent on every 401
        const char* user;
        int code;
        const char* reasonHas;
        int requests;
    };
    const Case cases[] = {
        {"no credentials, synchronous", "Basic realm=\"x\"", "", HttpAuthenticationErrorType, "", 1},
        {"refused password", "Basic realm=\"x\"", "bob", HttpAuthenticationErrorType, "not accepted", 2},
        {"NTLM, the server never going on", "NTLM", "DOM\\bob", HttpAuthenticationErrorType, "NTLM", 2},
        {"Negotiate alone", "Negotiate", "bob", HttpAuthenticationErrorType, "Negotiate", 1},
        {"MD5-sess without qop", "Digest realm=\"x\", nonce=\"n\", algorithm=MD5-sess", "bob", HttpAuthenticationErrorType,
         "MD5-sess without qop", 1},
        {"SHA-256-sess without qop", "Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256-sess", "bob",
         HttpAuthenticationErrorType, "SHA-256-sess without qop", 1},
        {"challenge that does not parse", "realm=\"orphan\"", "bob", HttpInternalErrorWhileApplyingCredentialsType, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest::clearSession();
        HttpTestServer server([&c](const RecordedRequest&, HttpTestConnection& conn) {
            conn.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", c.challenge}}, "no"));
        });
        auto r = requestFor(server.url("/"));
        r->setUsername(c.user);
        r->setPassword(*c.user ? "pw" : "");
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), c.code);
        ASSERT_TRUE(r->error());
        EXPECT_NE(r->error()->failureReason.find(c.reasonHas), std::string::npos) << r->error()->failureReason;
        EXPECT_EQ(server.requestCount(), std::size_t(c.requests));
        EXPECT_TRUE(r->complete());
    }
}

TEST_F(HttpAuthTest, AsynchronousRequestAsksOnTheMainThreadAndResumes) {
    enum class Asker { Delegate, Queue, Block };
    for (Asker asker : {Asker::Delegate, Asker::Queue, Asker::Block}) {
        SCOPED_TRACE(int(asker));
        HttpRequest::clearSession();
        AuthServer auth;
        HttpTestServer server(auth.handler());
        auto r = requestFor(server.url("/dir/index.html"));
        std::atomic<int> asked{0};
        std::thread::id askedOn;
        const auto answer = [&](HttpRequest& q) {
            ++asked;
            askedOn = std::this_thread::get_id();
            q.setUsername("Mufasa");
            q.setPassword("Circle of Life");
            q.retryUsingSuppliedCredentials();
        };
        auto delegate = std::make_shared<RecordingDelegate>();
        auto queue = std::make_shared<HttpQueueDelegate>();
        std::atomic<int> ended{0};
        queue->requestFinished = [&](HttpRequest&) { ++ended; };
        queue->requestFailed = [&](HttpRequest&) { ++ended; };
        switch (asker) {
            case Asker::Delegate:
                delegate->authenticationNeededForRequest = answer;
                break;
            case Asker::Queue:
                queue->authenticationNeededForRequest = answer;
                break;
            case Asker::Block: {
                std::weak_ptr<HttpRequest> weak = r;
                r->setAuthenticationNeededBlock([weak, answer] {
                    if (auto q = weak.lock()) answer(*q);
                });
                break;
            }
        }
        if (asker != Asker::Queue) r->setDelegate(delegate);
        r->setQueue(queue);
        r->startAsynchronous();
        ASSERT_TRUE(pumpUntil([&] { return ended.load() > 0; }, 10));
        EXPECT_EQ(r->error(), nullptr) << r->error()->description;
        EXPECT_EQ(asked.load(), 1);
        EXPECT_EQ(askedOn, std::this_thread::get_id());
        EXPECT_EQ(r->responseData(), "welcome /dir/index.html");
    }
}

TEST_F(HttpAuthTest, DelegateThatCancelsFailsWithTheAuthenticationError) {
    AuthServer auth;
    HttpTestServer server(auth.handler());
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->authenticationNeededForRequest = [](HttpRequest& r) { r.cancelAuthentication(); };
    auto r = requestFor(server.url("/"));
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("failed") > 0; }, 10));
    EXPECT_EQ(errorCode(r), HttpAuthenticationErrorType);
}

TEST_F(HttpAuthTest, SessionCredentialsGoToTheSameOriginOnly) {
    AuthServer auth;
    auth.scheme = "Basic";
    auth.user = "ann";
    auth.password = "pw";
    HttpTestServer server(auth.handler());
    HttpTestServer otherPort(auth.handler());
    auto first = requestFor(server.url("/one"));
    first->setUsername("ann");
    first->setPassword("pw");
    first->startSynchronous();
    ASSERT_EQ(first->error(), nullptr);
    EXPECT_EQ(HttpRequest::sessionCredentialsCount(), 1u);

    auto samePlace = requestFor(server.url("/two"));
    samePlace->startSynchronous();
    EXPECT_EQ(samePlace->error(), nullptr);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Basic " + Base64Encode("ann:pw"));
    EXPECT_EQ(server.requestCount(), 3u);  // one challenge in all

    auto elsewhere = requestFor(otherPort.url("/two"));
    elsewhere->startSynchronous();
    EXPECT_EQ(errorCode(elsewhere), HttpAuthenticationErrorType);
    EXPECT_FALSE(otherPort.requests().at(0).hasHeader("Authorization"));

    HttpRequest::clearSession();
    EXPECT_EQ(HttpRequest::sessionCredentialsCount(), 0u);
}

TEST_F(HttpAuthTest, SavedCredentialsAnswerWhenAskedToUseThem) {
    AuthServer auth;
    auth.scheme = "Basic";
    auth.user = "kim";
    auth.password = "pw";
    HttpTestServer server(auth.handler());
    HttpRequest::saveCredentials(HttpCredentials::make("kim", "pw"), "127.0.0.1", server.port(), "http", kRfcRealm);
    auto without = requestFor(server.url("/"));
    without->setUseSessionPersistence(false);
    without->startSynchronous();
    EXPECT_EQ(errorCode(without), HttpAuthenticationErrorType);  // the store is off by default

    auto with = requestFor(server.url("/"));
    with->setUseKeychainPersistence(true);
    with->setUseSessionPersistence(false);
    with->startSynchronous();
    EXPECT_EQ(with->error(), nullptr);
    HttpRequest::removeCredentials("127.0.0.1", server.port(), "http", kRfcRealm);
    EXPECT_EQ(HttpRequest::savedCredentials("127.0.0.1", server.port(), "http", kRfcRealm), nullptr);
}

// A forward proxy that wants Basic credentials of its own.
TEST_F(HttpAuthTest, ProxyTwinAsksItsDelegateOnceAndResumes) {
    std::atomic<int> unanswered{0};
    HttpTestServer proxy([&](const RecordedRequest& q, HttpTestConnection& c) {
        if (q.header("Proxy-Authorization") != "Basic " + Base64Encode("pat:pw")) {
            ++unanswered;
            return (void)c.write(Answer(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, ""));
        }
        c.write(Answer(200, "OK", {}, "via proxy " + q.target));
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    std::atomic<int> asked{0};
    delegate->proxyAuthenticationNeededForRequest = [&](HttpRequest& r) {
        ++asked;
        r.setProxyUsername("pat");
        r.setProxyPassword("pw");
        r.retryUsingSuppliedCredentials();
    };
    auto r = requestFor("http://origin.invalid/page");
    r->setProxyHost("127.0.0.1");
    r->setProxyPort(proxy.port());
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") + delegate->count("failed") > 0; }, 10));
    EXPECT_EQ(delegate->count("finished"), 1) << (r->error() ? r->error()->description : "");
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(unanswered.load(), 1);
    EXPECT_EQ(r->responseData(), "via proxy http://origin.invalid/page");
    EXPECT_EQ(r->proxyAuthenticationRealm(), "proxy");
}

// An upload streamed from disk: the client's temporary files live while a challenge may still be
// answered (the body goes again) and are gone once the request has ended, however it ended,
// while the request object lives on. A caller's own body file stays.
TEST_F(HttpAuthTest, UploadTemporaryFilesEndWithTheRequest) {
    const auto own = std::filesystem::temp_directory_path() / ("http-upload-own-" + std::to_string(::getpid()));
    std::filesystem::create_directories(own);
    const ScopedTemporaryFolder tmp("http-upload-tmp");
    std::string bytes(1u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7919 >> 5);

    enum class Asked { Nobody, AnswersWithCredentials, CancelsAuthentication, NeverAnswers };
    const struct {
        const char* name;
        Asked asked;
        bool ownFile, compressed;
        bool finishes;
        int attempts;
    } rows[] = {
        {"no one to ask", Asked::Nobody, false, false, false, 1},
        {"credentials supplied", Asked::AnswersWithCredentials, false, false, true, 2},
        {"authentication cancelled", Asked::CancelsAuthentication, false, false, false, 1},
        {"request cancelled while asking", Asked::NeverAnswers, false, false, false, 1},
        {"compressed, credentials supplied", Asked::AnswersWithCredentials, false, true, true, 2},
        {"compressed own file, no one to ask", Asked::Nobody, true, true, false, 1},
        {"compressed own file, cancelled while asking", Asked::NeverAnswers, true, true, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest::clearSession();
        std::mutex lock;
        std::vector<std::string> bodies;
        HttpTestServer server([&](const RecordedRequest& q, HttpTestConnection& c) {
            {
                std::lock_guard guard(lock);
                bodies.push_back(q.body);
            }
            if (q.header("Authorization") != "Basic " + Base64Encode("ann:pw"))
                return (void)c.write(Answer(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"up\""}}, "who?"));
            c.write(Answer(200, "OK", {}, "stored"));
        });
        auto r = requestFor(server.url("/up"));
        r->setRequestMethod("POST");
        r->setShouldStreamPostDataFromDisk(true);
        r->setShouldCompressRequestBody(row.compressed);
        const auto ownPath = own / "body.bin";
        if (row.ownFile) {
            std::ofstream(ownPath, std::ios::binary) << bytes;
            r->setPostBodyFilePath(ownPath.string());
        } else {
            r->appendPostData(bytes);
        }
        auto delegate = std::make_shared<RecordingDelegate>();
        std::atomic<int> asked{0};
        if (row.asked != Asked::Nobody) {
            delegate->authenticationNeededForRequest = [&](HttpRequest& q) {
                ++asked;
                if (row.asked == Asked::AnswersWithCredentials) {
                    q.setUsername("ann");
                    q.setPassword("pw");
                    q.retryUsingSuppliedCredentials();
                } else if (row.asked == Asked::CancelsAuthentication) {
                    q.cancelAuthentication();
                }
            };
        }
        r->setDelegate(delegate);
        r->startAsynchronous();
        if (row.asked == Asked::NeverAnswers) {
            ASSERT_TRUE(pumpUntil([&] { return asked.load() == 1; }, 20));
            EXPECT_FALSE(tmp.empty()) << "the body's file went while the question was out";
            r->cancel();
        }
        ASSERT_TRUE(pumpUntil([&] { return delegate->count("finished") + delegate->count("failed") > 0; }, 20));
        EXPECT_EQ(delegate->count("finished"), row.finishes ? 1 : 0);
        EXPECT_EQ(asked.load(), row.asked == Asked::Nobody ? 0 : 1);
        EXPECT_TRUE(tmp.empty());
        if (row.ownFile) {
            EXPECT_EQ(std::filesystem::file_size(ownPath), bytes.size());
        }
        std::lock_guard guard(lock);
        ASSERT_EQ(bodies.size(), std::size_t(row.attempts));
        // A retry sends the same bytes again, read back from the file.
        for (const std::string& body : bodies) {
            if (row.compressed) EXPECT_TRUE(body == bodies[0] && !body.empty());
            else EXPECT_TRUE(body == bytes);
        }
        std::filesystem::remove_all(own / "body.bin");
    }
    std::filesystem::remove_all(own);
}

}  // namespace
}  // namespace lumelle::test
