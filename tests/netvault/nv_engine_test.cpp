/*
 * Tests the generic engine and session layer against a local HTTP test server. SetUp saves the
 * Twitter, YouTube and Facebook entries of the service-class table, registers TestSession as their
 * session factory (and TestEngine as Twitter's engine), and TearDown puts the saved entries back.
 * TestSession signs a form POST with OAuth, then parses JSON or XML, storing any "token" into the
 * engine's shared login. runSession attaches an Outcome, which collects every delegate callback,
 * and pumps the main loop until one report arrives. The tests cover the factory table, token
 * sharing, refused starts, how errors are formed and classified, progress and log hygiene.
 */
#include "netvault/nv_engine.h"
#include "netvault/nv_flickr.h"
#include "netvault/nv_oauth.h"
#include "netvault/nv_services.h"

#include "http/http_test_server.h"
#include "http/http_test_support.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using lumelle::test::Answer;
using lumelle::test::HttpTestConnection;
using lumelle::test::HttpTestServer;
using lumelle::test::RecordedRequest;

// Secrets the log must never show.
const std::string kConsumerSecret = "c0nsumer-s3cret";
// Together with kConsumerSecret, these values are searched for in every captured log line by the
// last test.
const std::string kTokenSecret = "t0ken-s3cret";
const std::string kNewToken = "fr3sh-t0ken";
const std::string kQueryValue = "qu3ry-value";

// A session written for the tests: an OAuth-signed form POST to `path` on the test server;
// answers are read as JSON, or as XML for paths ending in ".xml".
class TestSession : public NVRequestSession {
public:
    // The base address without a trailing slash; each session appends the path held in its
    // requestInfo.
    static inline std::string server;  // base address
    static inline int made = 0;

    explicit TestSession(std::int32_t type) : NVRequestSession(type) { ++made; }
    int parses = 0;
    // When set, prepareStart refuses to start while the shared login has no access token.
    bool needsToken = false;

protected:
    // Returning false makes start() return false; then nothing is sent and no delegate callback
    // fires.
    bool prepareStart() override {
        if (needsToken && loginInfo()->accessToken.empty()) return false;
        // Any requestInfo that is not a string path also refuses the start.
        const auto* info = std::any_cast<std::string>(&requestInfo());
        if (!info) return false;
        const std::string url = server + *info;
        NVOAuthProvider oauth(loginInfo()->appKey, loginInfo()->appSecret);
        const NVOrderedParams params{{"q", kQueryValue}};
        // The signature covers the same q parameter that the form body sends.
        const auto header = oauth.getOAuthHeader(loginInfo()->accessToken, loginInfo()->tokenSecret, url, NVHttpMethodPost,
                                                 "", "", params);
        if (!header) return false;
        makeHttpRequest({{"q", kQueryValue}}, "POST", {{"Authorization", *header}}, NVPostDataForm, url);
        return true;
    }

    ParseOutcome parseAnswer(NVHttpRequest&, const std::string& body) override {
        ++parses;
        const auto* info = std::any_cast<std::string>(&requestInfo());
        const bool xml = info && info->ends_with(".xml");
        ErrorPtr error;
        auto doc = xml ? parseXmlAnswer(body, &error) : parseJsonAnswer(body, &error);
        if (!doc) return ParseOutcome::failure(error);
        // Writing into loginInfo() changes the login the engine shares with every session it
        // creates, which is how the next session sees the new token.
        if (const JsonValue* token = doc->find("token")) {
            loginInfo()->accessToken = token->text();
            return ParseOutcome::success(std::make_shared<NVLogin>(*loginInfo()));
        }
        // An empty outcome is expected to become a 205 error that uses unparseableAnswerMessage()
        // as its domain.
        if (doc->find("nothing")) return {};  // neither a result nor an error
        return ParseOutcome::success(std::string("done"));
    }
    const char* unparseableAnswerMessage() const override { return NVXmlDataError; }

public:
    // What the HTTP layer reports while a body goes out.
    void reportProgress(std::int64_t written, std::int64_t expected) {
        // Builds a throwaway request only to drive the progress hook the HTTP layer would call.
        requestTotalBytesWritten(*NVHttpRequest::getRequestWithParams({}, "POST", {}, 0, {}, ""), written, expected);
    }
};

struct TestEngine : NVEngine {
    // 100 for URLs in myscheme, 102 for any other URL.
    std::int32_t checkUrl(std::string_view url) const override { return url.starts_with("myscheme://") ? 100 : 102; }
};

struct Outcome {
    std::vector<NVObject> results;
    std::vector<ErrorPtr> errors;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::shared_ptr<NVEngineDelegate> delegate = std::make_shared<NVEngineDelegate>();
    Outcome() {
        delegate->didRequestSucceedWithObj = [this](const NVObject& r) { results.push_back(r); };
        delegate->didRequestFailedWithError = [this](const ErrorPtr& e) { errors.push_back(e); };
        delegate->didRequestRecievedBytes = [this](std::int64_t w, std::int64_t t) { progress.emplace_back(w, t); };
    }
    // Counts reports only; progress callbacks do not count.
    std::size_t count() const { return results.size() + errors.size(); }
};

class NVEngineTest : public lumelle::test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        // /token answers with a new token, /broken with truncated JSON, and /nothing with status
        // 500 and a body that is neither result nor error. clash.xml has an id attribute and an id
        // child, which the XML reader refuses, and any other path gets {"other":1}, which parses
        // as "done".
        server_ = std::make_unique<HttpTestServer>([](const RecordedRequest& r, HttpTestConnection& c) {
            const std::string path = r.target.substr(0, r.target.find('?'));
            std::string body = "{\"other\":1}";
            if (path == "/token") body = "{\"token\":\"" + kNewToken + "\"}";
            else if (path == "/broken") body = "{\"token\":";
            else if (path == "/nothing") body = "{\"nothing\":true}";
            else if (path == "/answer.xml") body = "<rsp><token>" + kNewToken + "</token></rsp>";
            else if (path == "/clash.xml") body = "<rsp id=\"1\"><id>2</id></rsp>";
            c.write(Answer(path == "/nothing" ? 500 : 200, "OK", {}, body));
        });
        TestSession::server = server_->url("");
        // Stripping the slash stops paths like "/token" from doubling it.
        if (TestSession::server.ends_with("/")) TestSession::server.pop_back();
        const auto makeSession = [](std::int32_t type) -> std::shared_ptr<NVRequestSession> {
            return std::make_shared<TestSession>(type);
        };
        // The indices of saved_ must match the order TearDown restores them in.
        saved_[0] = NVSetServiceClasses(NVWebTypeTwitter, {[] { return std::make_shared<TestEngine>(); }, makeSession});
        // No engine factory, so these types get the stock engine but still use TestSession for
        // their sessions.
        saved_[1] = NVSetServiceClasses(NVWebTypeYoutube, {nullptr, makeSession});
        saved_[2] = NVSetServiceClasses(NVWebTypeFacebook, {nullptr, makeSession});
        login_.appKey = "app-key";
        login_.appSecret = kConsumerSecret;
        login_.tokenSecret = kTokenSecret;
    }
    void TearDown() override {
        NVSetServiceClasses(NVWebTypeTwitter, saved_[0]);
        NVSetServiceClasses(NVWebTypeYoutube, saved_[1]);
        NVSetServiceClasses(NVWebTypeFacebook, saved_[2]);
        MainLoopTest::TearDown();
    }
    // Starts `session` and waits for its one report.
    Outcome runSession(const std::shared_ptr<NVRequestSession>& session) {
        Outcome out;
        session->setDelegate(out.delegate);
        EXPECT_TRUE(session->start());
        // Waits up to 20 seconds for the first result or error.
        EXPECT_TRUE(pumpUntil([&] { return out.count() > 0; }, 20.0));
        return out;
    }

    std::unique_ptr<HttpTestServer> server_;
    NVServiceClasses saved_[3];
    NVLogin login_;
};

TEST_F(NVEngineTest, FactoryAndTypeTable) {
    // Type 7 has no registration: a plain NVEngine whose checkUrl returns 0 and whose every
    // request factory returns null.
    auto plain = NVEngine::engineWithWebType(7, login_);
    const NVEngine& plainEngine = *plain;
    EXPECT_EQ(typeid(plainEngine), typeid(NVEngine));
    EXPECT_EQ(plain->webType(), 7);
    EXPECT_EQ(plain->checkUrl("myscheme://x"), 0);
    EXPECT_FALSE(plain->directGetRequestUrl());
    const std::vector<std::shared_ptr<NVRequestSession>> none = {
        plain->getRequestUrl(), plain->refreshToken(), plain->loginYoutube("u", "p"), plain->getAccessTokenWithResponse("x"),
        plain->getUserInfoWithUserId("u"), plain->getAlbumsWithParams(std::nullopt), plain->uploadMedia(nullptr),
        plain->createAlbum(nullptr), plain->movePhotoToAlbum("p", "a"), plain->getFlickrUploadStatus(),
        plain->getPhotosInAlbums("a")};
    for (const auto& s : none) EXPECT_FALSE(s);

    auto twitter = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    const NVEngine& twitterEngine = *twitter;
    EXPECT_EQ(typeid(twitterEngine), typeid(TestEngine));
    EXPECT_EQ(twitter->checkUrl("myscheme://cb?oauth_verifier=1"), 100);
    // Twitter offers 0, 1, 3 and 5 only.
    EXPECT_TRUE(twitter->getRequestUrl());
    EXPECT_TRUE(twitter->getAccessTokenWithResponse("myscheme://cb"));
    EXPECT_TRUE(twitter->getUserInfoWithUserId(std::nullopt));
    EXPECT_TRUE(twitter->uploadMedia(std::make_shared<NVVideoInfo>()));
    EXPECT_FALSE(twitter->getAlbumsWithParams("u"));
    EXPECT_FALSE(twitter->refreshToken());

    auto facebook = NVEngine::engineWithWebType(NVWebTypeFacebook, login_);
    EXPECT_FALSE(facebook->getRequestUrl());  // built locally by the service
    EXPECT_FALSE(facebook->refreshToken());
    // An empty album id gives no session.
    EXPECT_FALSE(facebook->getPhotosInAlbums(""));
    auto photos = facebook->getPhotosInAlbums("album-1");
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->requestType(), NVRequestPhotosInAlbum);
    EXPECT_EQ(std::any_cast<std::string>(photos->requestInfo()), "album-1");
    auto albums = facebook->getAlbumsWithParams(std::nullopt);
    ASSERT_TRUE(albums);
    EXPECT_TRUE(std::any_cast<NVDictionary>(albums->requestInfo()).empty());

    auto youtube = NVEngine::engineWithWebType(NVWebTypeYoutube, login_);
    auto refresh = youtube->refreshToken();
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->requestType(), NVRequestRefreshToken);
    // An empty user name gives no session.
    EXPECT_FALSE(youtube->loginYoutube("", "pw"));
    auto signIn = youtube->loginYoutube("ann", "pw");
    ASSERT_TRUE(signIn);
    EXPECT_EQ(std::any_cast<NVDictionary>(signIn->requestInfo()), (NVDictionary{{"userid", "ann"}, {"password", "pw"}}));
    EXPECT_FALSE(NVRequestSession::sessionWithWebType(4, 1, {}));
    // Flickr's own classes are in place.
    auto flickr = NVEngine::engineWithWebType(NVWebTypeFlickr, login_);
    const NVEngine& flickrEngine = *flickr;
    EXPECT_EQ(typeid(flickrEngine), typeid(NVFlickrEngine));
    auto flickrUrl = flickr->getRequestUrl();
    ASSERT_TRUE(flickrUrl);
    const NVRequestSession& flickrSession = *flickrUrl;
    EXPECT_EQ(typeid(flickrSession), typeid(NVFlickrGetUrlSession));
    EXPECT_FALSE(flickr->refreshToken());
}

TEST_F(NVEngineTest, TokenStoredBySessionIsSeenByTheNextWhileTheCallersLoginStays) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    auto exchange = engine->getAccessTokenWithResponse("/token");
    ASSERT_TRUE(exchange);
    // The session holds the very login object the engine holds, not a copy.
    EXPECT_EQ(exchange->loginInfo(), engine->loginInfo());
    auto out = runSession(exchange);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(std::any_cast<std::shared_ptr<NVLogin>>(out.results[0])->accessToken, kNewToken);
    // login_ was passed in by value, so the caller's copy keeps no token.
    EXPECT_TRUE(login_.accessToken.empty());

    auto next = engine->getUserInfoWithUserId("/other");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->loginInfo()->accessToken, kNewToken);
    auto second = runSession(next);
    ASSERT_EQ(second.results.size(), 1u);
    // The second request was signed with the new token.
    const auto header = server_->requests().back().header("Authorization");
    EXPECT_NE(header.find("oauth_token=\"" + kNewToken + "\""), std::string::npos) << header;
}

TEST_F(NVEngineTest, PrepareStartRefusingSendsNothingAndReportsNothing) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    auto session = engine->getUserInfoWithUserId("/other");
    ASSERT_TRUE(session);
    // The cast holds because makeSession builds only TestSession objects.
    static_cast<TestSession&>(*session).needsToken = true;  // and the login has none
    Outcome out;
    session->setDelegate(out.delegate);
    EXPECT_FALSE(session->start());
    // Gives any stray report time to arrive before the check that none did.
    pumpFor(0.3);
    EXPECT_EQ(out.count(), 0u);
    EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(NVEngineTest, FailuresAlwaysCarryAnError) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    struct Case {
        const char* path;
        int code;
        const char* domain;
    };
    const Case cases[] = {
        {"/broken", 205, NVJsonDataError},
        {"/nothing", 205, NVXmlDataError},  // the session's parser gave neither result nor error
        {"/clash.xml", 205, NVXmlDataError},
    };
    for (const auto& c : cases) {
        auto out = runSession(engine->getAccessTokenWithResponse(c.path));
        ASSERT_EQ(out.errors.size(), 1u) << c.path;
        ASSERT_TRUE(out.errors[0]) << c.path;
        EXPECT_EQ(out.errors[0]->code, c.code) << c.path;
        EXPECT_EQ(out.errors[0]->domain, c.domain) << c.path;
        EXPECT_TRUE(out.results.empty());
    }
    auto xml = runSession(engine->getAccessTokenWithResponse("/answer.xml"));
    ASSERT_EQ(xml.results.size(), 1u);
}

TEST_F(NVEngineTest, ConnectionFailureIsForwardedUnchanged) {
    const std::string address = TestSession::server;
    // Closing the server leaves its address refusing connections.
    server_.reset();  // nothing listens there now
    TestSession::server = address;
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    auto out = runSession(engine->getAccessTokenWithResponse("/token"));
    ASSERT_EQ(out.errors.size(), 1u);
    // Code 206 wraps the HTTP client's own error unchanged in `underlying`.
    EXPECT_EQ(out.errors[0]->code, 206);
    ASSERT_TRUE(out.errors[0]->underlying);
    EXPECT_EQ(out.errors[0]->underlying->domain, HttpRequestErrorDomain);
}

TEST_F(NVEngineTest, AFailureTellsWhetherTheHostWasUnreachableOrTheServiceRefused) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    // An answer that does not read: the service was reached, but said nothing clear.
    auto unreadable = runSession(engine->getAccessTokenWithResponse("/broken"));
    ASSERT_EQ(unreadable.errors.size(), 1u);
    EXPECT_EQ(NVFailureCauseOf(unreadable.errors[0]), NVFailureCause::Other);
    // Nothing listens at the address any more: the connection is refused.
    const std::string address = TestSession::server;
    server_.reset();
    TestSession::server = address;
    auto gone = runSession(engine->getAccessTokenWithResponse("/token"));
    ASSERT_EQ(gone.errors.size(), 1u);
    EXPECT_EQ(NVFailureCauseOf(gone.errors[0]), NVFailureCause::Unreachable);

    // The errors as the HTTP client and the services make them.
    const auto met = [](const char* domain, int code) { return ErrorRecord::make(domain, code, "met"); };
    const auto client = [](int type, ErrorPtr below) {
        return ErrorRecord::make(HttpRequestErrorDomain, type, "client", std::move(below));
    };
    const auto connection = [](ErrorPtr clientError) {
        return NVRequestSession::errorWithCode(NVErrorConnection, "connection", std::move(clientError));
    };
    struct Case {
        const char* name;
        ErrorPtr error;
        NVFailureCause cause;
    };
    // Service errors count as Refused. A connection error counts as Unreachable only when the
    // client error beneath it is a timeout, or a connection failure caused by name lookup or
    // ENETUNREACH; TLS, EIO, redirects, a missing cause and unparseable answers count as Other.
    const Case cases[] = {
        {"no error", nullptr, NVFailureCause::Other},
        {"the service's own error", NVRequestSession::errorWithCode(NVErrorFailed, "Invalid API Key"), NVFailureCause::Refused},
        {"a token refused", NVRequestSession::errorWithCode(NVErrorTokenInvalid, "401"), NVFailureCause::Refused},
        {"no token in the answer", NVRequestSession::errorWithCode(NVErrorNoToken, "oauth_problem=x"), NVFailureCause::Refused},
        {"a bad request", NVRequestSession::errorWithCode(NVErrorBadRequest, "403"), NVFailureCause::Refused},
        {"an answer that does not parse", NVRequestSession::errorWithCode(NVErrorUnparseable, NVXmlDataError),
         NVFailureCause::Other},
        {"a connection failure with nothing below", connection(nullptr), NVFailureCause::Other},
        {"no name", connection(client(HttpConnectionFailureErrorType, met(kNameLookupErrorDomain, -2))),
         NVFailureCause::Unreachable},
        {"no route", connection(client(HttpConnectionFailureErrorType, met(kPosixErrorDomain, ENETUNREACH))),
         NVFailureCause::Unreachable},
        {"timed out", connection(client(HttpRequestTimedOutErrorType, nullptr)), NVFailureCause::Unreachable},
        {"a certificate refused", connection(client(HttpConnectionFailureErrorType, met(kTlsErrorDomain, 0))),
         NVFailureCause::Other},
        {"a body that could not be read", connection(client(HttpConnectionFailureErrorType, met(kPosixErrorDomain, EIO))),
         NVFailureCause::Other},
        {"too many redirects", connection(client(HttpTooMuchRedirectionErrorType, nullptr)), NVFailureCause::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(NVFailureCauseOf(c.error), c.cause) << c.name;
}

TEST_F(NVEngineTest, DelegateWithoutCallbacksStillCompletes) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    auto session = engine->getAccessTokenWithResponse("/token");
    // A delegate with no callbacks set must not stop the parse, and the token still reaches the
    // shared login.
    auto silent = std::make_shared<NVEngineDelegate>();
    session->setDelegate(silent);
    ASSERT_TRUE(session->start());
    auto& test = static_cast<TestSession&>(*session);
    EXPECT_TRUE(pumpUntil([&] { return test.parses == 1; }, 20.0));
    EXPECT_EQ(engine->loginInfo()->accessToken, kNewToken);
}

TEST_F(NVEngineTest, UploadProgressPassesTwoGibibytesIntact) {
    auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
    auto session = engine->uploadMedia(std::make_shared<NVVideoInfo>());
    ASSERT_TRUE(session);
    Outcome out;
    session->setDelegate(out.delegate);
    const std::int64_t gib = std::int64_t(1) << 30;
    // 2 GiB + 1 does not fit in 32 bits, so each value must pass through as a full 64-bit integer.
    const std::pair<std::int64_t, std::int64_t> reports[] = {{0, 5 * gib}, {2 * gib + 1, 5 * gib}, {5 * gib, 5 * gib}};
    for (const auto& [written, expected] : reports) static_cast<TestSession&>(*session).reportProgress(written, expected);
    using Reports = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(out.progress, Reports(std::begin(reports), std::end(reports)));
}

TEST_F(NVEngineTest, NothingLoggedGivesAwayCredentialsOrQueries) {
    std::vector<std::string> lines;
    {
        ScopedLogCapture log;
        {
            auto engine = NVEngine::engineWithWebType(NVWebTypeTwitter, login_);
            runSession(engine->getAccessTokenWithResponse("/token"));
            runSession(engine->getUserInfoWithUserId("/broken"));
            // Also logs a serialised URL whose query and byte parameter hold secrets.
            NVHttpRequest::serializeURL("https://h/p?secret=" + kQueryValue,
                                        {{"f", NVParamValue::bytes(std::make_shared<std::string>(kTokenSecret))}});
        }
        // Gives the deferred release of the engine and sessions time to log.
        pumpFor(0.1);
        lines = log.lines();
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NVRequestSession dealloc"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "NVEngine dealloc"), lines.end());
    // No line may contain a secret, the token, "oauth_", a query mark or an Authorization header.
    for (const auto& line : lines)
        for (const std::string& secret : {kConsumerSecret, kTokenSecret, kNewToken, kQueryValue, std::string("oauth_"),
                                          std::string("?"), std::string("Authorization")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
