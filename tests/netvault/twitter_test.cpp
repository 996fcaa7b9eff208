// Twitter against its loopback fake, through the engine API only.
#include "netvault/nv_twitter.h"
#include "netvault/service_fakes.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

namespace {

using namespace nvfake;

const std::string kKey = "tw-key";
const std::string kSecret = "twsecret-S3CR3T";
const std::string kCallback = "https://lumelle.test/twitter-done";
const std::string kAccessToken = "at-S3CR3T-1";
const std::string kAccessSecret = "ats-S3CR3T-1";

// Speaks Twitter's OAuth 1.0a sign-in, users/show, update_with_media and the video host's OAuth
// echo, checking every signature.
class TwitterFake : public FakeService {
public:
    TwitterFake() {
        keys_.consumerKey = kKey;
        keys_.consumerSecret = kSecret;
        keys_.tokenSecret = [this](const std::string& token) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            if (auto t = secrets_.find(token); t != secrets_.end()) return t->second;
            return std::nullopt;
        };
        route("/oauth/request_token", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/oauth/request_token");
            if (!check.ok) return Reply(401, "Failed to validate oauth signature", "text/plain");
            if (check.value("oauth_callback") != kCallback) problem("callback " + check.value("oauth_callback"));
            const std::string token = "rt-S3CR3T-" + std::to_string(++issued_);
            secrets_[token] = "rts-S3CR3T-" + std::to_string(issued_);
            return Reply(200, "oauth_token=" + token + "&oauth_token_secret=" + secrets_[token] + "&oauth_callback_confirmed=true",
                         "text/html; charset=utf-8");
        });
        route("/oauth/authorize", [this](const RecordedRequest& r) {
            const Params q = queryOf(r);
            const std::string* token = findParam(q, "oauth_token");
            if (!token || !secrets_.count(*token)) return Reply(404, "no such token", "text/plain");
            verifiers_[*token] = "ver-S3CR3T-" + std::to_string(issued_);
            return redirectTo(kCallback + "?oauth_token=" + *token + "&oauth_verifier=" + verifiers_[*token]);
        });
        route("/oauth/access_token", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/oauth/access_token");
            if (!check.ok) return Reply(401, "Invalid request token", "text/plain");
            const std::string token = check.value("oauth_token");
            // RFC 5849: the verifier is one of the signed protocol parameters.
            if (verifiers_.count(token) == 0 || check.value("oauth_verifier") != verifiers_[token]) {
                problem("the verifier was not signed");
                return Reply(401, "Invalid oauth_verifier", "text/plain");
            }
            if (r.body.find("oauth_verifier") != std::string::npos) problem("the verifier travelled again in the body");
            secrets_[kAccessToken] = kAccessSecret;
            return Reply(200, "oauth_token=" + kAccessToken + "&oauth_token_secret=" + kAccessSecret +
                                  "&user_id=42&screen_name=ann", "text/html; charset=utf-8");
        });
        route("/1/users/show.json", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "GET", "/1/users/show.json");
            if (!check.ok) return Reply(401, R"({"errors":[{"message":"Could not authenticate you","code":32}]})");
            if (check.value("user_id") != "42" || check.value("include_entities") != "false") problem("users/show query");
            return Reply(200, R"({"id":42,"id_str":"42","screen_name":"ann","profile_image_url":"https://img.test/a.png","url":null})");
        });
        route("/1/statuses/update_with_media.json", [this](const RecordedRequest& r) {
            const OAuthResult check = checked(r, "POST", "/1/statuses/update_with_media.json");
            if (!check.ok) return Reply(401, R"({"errors":[{"message":"Could not authenticate you","code":32}]})");
            if (!findParam(check.params, "status")) problem("status not signed");
            if (findParam(check.params, "media[]")) problem("media signed");
            const auto parts = parseMultipart(r.header("Content-Type"), r.body);
            bool media = false;
            for (const Part& p : parts.value_or(std::vector<Part>())) media |= p.hasFilename && p.name == "media[]" && p.body == "photo bytes";
            if (!media) problem("no media[] part");
            return Reply(200, R"({"id_str":"99","text":")" + check.value("status") +
                                  R"(","media":{"display_url":"pic.test/x","media_url":"https://pic.test/x.jpg"}})");
        });
        route("/api/uploadAndPost", [this](const RecordedRequest& r) {
            // OAuth echo: the credentials call, signed for the API, checked here.
            if (r.hasHeader("Authorization")) problem("the video host got an Authorization header");
            if (r.header("X-Auth-Service-Provider") != origin() + "/1/account/verify_credentials.json")
                problem("X-Auth-Service-Provider " + r.header("X-Auth-Service-Provider"));
            RecordedRequest echo;
            echo.method = "GET";
            echo.target = "/1/account/verify_credentials.json";
            echo.headers = {{"Authorization", r.header("X-Verify-Credentials-Authorization")}};
            if (!checked(echo, "GET", "/1/account/verify_credentials.json").ok)
                return Reply(200, R"({"rsp":{"stat":"fail","err":{"code":"1001","msg":"Invalid twitter credentials"}}})");
            const auto parts = parseMultipart(r.header("Content-Type"), r.body);
            if (!parts) problem("video body is not multipart");
            std::map<std::string, std::string> fields;
            for (const Part& p : parts.value_or(std::vector<Part>())) fields[p.name] = p.body;
            if (fields["message"] != "My clip" || fields["format"] != "JSON" || fields["media"] != "video bytes")
                problem("video fields");
            return Reply(200, R"({"rsp":{"stat":"ok","media_id":"v55","media_url":"https://video.test/v55","message":"My clip"}})");
        });
    }

private:
    OAuthResult checked(const RecordedRequest& r, const std::string& method, const std::string& path) {
        OAuthResult result = checkOAuth1(r, origin(), method, path, keys_);
        if (!result.ok) problem(path + ": " + result.why);
        return result;
    }

    OAuthKeys keys_;
    std::map<std::string, std::string> secrets_, verifiers_;
    int issued_ = 0;
};

class TwitterTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        fake_ = std::make_unique<TwitterFake>();
        const std::string host = fake_->host();
        useServicesFile("[Twitter]\nAppKey=" + kKey + "\nAppSecret=" + kSecret + "\nResponseUrl=" + kCallback +
                        "\nApiHost=" + host + "\nUploadHost=" + host + "\nWebHost=" + host + "\nVideoHost=" + host + "\n");
        engine_ = NVEngine::engineWithWebType(NVWebTypeTwitter, NVServiceLogin(NVWebTypeTwitter));
    }
    void TearDown() override {
        EXPECT_EQ(fake_->problems(), expectedProblems_);
        engine_.reset();
        fake_.reset();
        ServiceTest::TearDown();
    }
    // Request token, the browser at the authorisation page, and the callback it lands on.
    std::string authorise() {
        const Outcome out = run(engine_->getRequestUrl());
        EXPECT_TRUE(out.succeeded()) << out.domain();
        const auto location = followRedirect(out.result<std::string>());
        EXPECT_TRUE(location);
        return location.value_or("");
    }
    void signIn() {
        const std::string callback = authorise();
        ASSERT_EQ(engine_->checkUrl(callback), NVCheckUrlAnswer);
        const Outcome out = run(engine_->getAccessTokenWithResponse(callback));
        ASSERT_TRUE(out.succeeded()) << out.domain();
    }
    std::shared_ptr<NVPhotoInfo> photo() {
        auto p = std::make_shared<NVPhotoInfo>();
        p->objUrl = "/tmp/share.jpg";
        p->photoTitle = "Hello from Lumelle, 100% me!";
        p->fileData = std::make_shared<const std::string>("photo bytes");
        return p;
    }

    std::unique_ptr<TwitterFake> fake_;
    std::shared_ptr<NVEngine> engine_;
    std::vector<std::string> expectedProblems_;
};

TEST_F(TwitterTest, SignInUserAndPhotoPost) {
    const Outcome url = run(engine_->getRequestUrl());
    ASSERT_TRUE(url.succeeded()) << url.domain();
    EXPECT_EQ(url.result<std::string>(), fake_->origin() + "/oauth/authorize?oauth_token=rt-S3CR3T-1");
    EXPECT_EQ(engine_->loginInfo()->accessToken, "rt-S3CR3T-1");
    const auto callback = followRedirect(url.result<std::string>());
    ASSERT_TRUE(callback);
    EXPECT_EQ(engine_->checkUrl(*callback), NVCheckUrlAnswer);

    Outcome out = run(engine_->getAccessTokenWithResponse(*callback));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto login = out.result<std::shared_ptr<NVLogin>>();
    EXPECT_EQ(login->accessToken, kAccessToken);
    EXPECT_EQ(login->tokenSecret, kAccessSecret);
    EXPECT_EQ(login->userId, "42");
    EXPECT_EQ(*engine_->loginInfo(), *login);
    // The verifier is in the signed header, not in the body.
    const auto exchange = fake_->requestsFor("/oauth/access_token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_NE(exchange[0].header("Authorization").find("oauth_verifier="), std::string::npos);
    EXPECT_EQ(exchange[0].body, "");

    out = run(engine_->getUserInfoWithUserId("42"));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto user = out.result<std::shared_ptr<NVUserInfo>>();
    EXPECT_EQ(user->dispName, "ann");
    EXPECT_EQ(user->objId, "42");
    EXPECT_EQ(user->objThumbnailUrl, "https://img.test/a.png");
    EXPECT_EQ(user->objProfileUrl, fake_->origin() + "/#!/ann");  // "url" is null

    out = run(engine_->uploadMedia(photo()));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto posted = out.result<std::shared_ptr<NVPhotoInfo>>();
    EXPECT_EQ(posted->objId, "99");
    EXPECT_EQ(posted->photoTitle, "Hello from Lumelle, 100% me!");
    EXPECT_EQ(posted->objProfileUrl, "pic.test/x");
    EXPECT_EQ(posted->objUrl, "https://pic.test/x.jpg");
}

TEST_F(TwitterTest, VideoGoesThroughTheEcho) {
    signIn();
    auto video = std::make_shared<NVVideoInfo>();
    video->objUrl = "/tmp/clip.mov";
    video->photoTitle = "My clip";
    video->fileData = std::make_shared<const std::string>("video bytes");
    Outcome out = run(engine_->uploadMedia(video));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto posted = out.result<std::shared_ptr<NVPhotoInfo>>();
    ASSERT_TRUE(std::dynamic_pointer_cast<NVVideoInfo>(posted));
    EXPECT_EQ(posted->objId, "v55");
    EXPECT_EQ(posted->objProfileUrl, "https://video.test/v55");

    const struct {
        std::string body;
        int code;
        std::string domain;
    } rows[] = {
        {R"({"rsp":{"stat":"fail"}})", 205, "Json data is error"},  // a failure without its reason
        {R"({"rsp":{"stat":"fail","err":{"code":"1001","msg":"Invalid credentials"}}})", 200, "Invalid credentials"},
        {R"({"rsp":{"stat":"fail","err":{"code":"2","msg":"Too big"}}})", 205, "Too big"},
        {R"({"nothing":1})", 205, "Json data is error"},
        {R"({"rsp":{"stat":"ok"}})", 205, "Json data is error"},
        {"<html><body>502</body></html>", 205, "Json data is error"},
    };
    for (const auto& row : rows) {
        fake_->script("/api/uploadAndPost", Reply(200, row.body));
        out = run(engine_->uploadMedia(video));
        EXPECT_EQ(out.code(), row.code) << row.body;
        EXPECT_EQ(out.domain(), row.domain) << row.body;
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
}

TEST_F(TwitterTest, RequestTokenWithoutSecretKeepsTheToken) {
    fake_->script("/oauth/request_token", Reply(200, "oauth_token=half-S3CR3T&oauth_callback_confirmed=true", "text/plain"));
    const Outcome out = run(engine_->getRequestUrl());
    EXPECT_EQ(out.code(), 202);
    EXPECT_EQ(out.domain(), "oauth_token=half-S3CR3T&oauth_callback_confirmed=true");
    EXPECT_EQ(engine_->loginInfo()->accessToken, "half-S3CR3T");
    EXPECT_EQ(engine_->loginInfo()->tokenSecret, "");
}

TEST_F(TwitterTest, AccessTokenNeedsThisSignInsVerifier) {
    const std::string callback = authorise();
    const std::string token = engine_->loginInfo()->accessToken;
    for (const std::string& url : {kCallback + "?oauth_token=" + token,                           // no verifier
                                   kCallback + "?oauth_token=" + token + "&oauth_verifier=",      // empty
                                   kCallback + "?oauth_token=other-S3CR3T&oauth_verifier=v1",     // another sign-in's token
                                   kCallback + "?oauth_verifier=v1",                              // no token
                                   kCallback + "#oauth_token=" + token + "&oauth_verifier=v1"}) {  // not in the query
        EXPECT_EQ(run(engine_->getAccessTokenWithResponse(url), false).count(), 0u) << url;
    }
    EXPECT_TRUE(fake_->requestsFor("/oauth/access_token").empty());
    // The callback check matches the address exactly.
    EXPECT_EQ(engine_->checkUrl(callback), NVCheckUrlAnswer);
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=x&error=access_denied"), NVCheckUrlError);
    EXPECT_EQ(engine_->checkUrl("https://evil.test/?u=" + kCallback + "&oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl("https://lumelle.test/twitter-done2?oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl("http://lumelle.test/twitter-done?oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl(kCallback), NVCheckUrlOther);
    // An access-token answer without its secret.
    fake_->script("/oauth/access_token", Reply(200, "oauth_token=x-S3CR3T", "text/plain"));
    const Outcome out = run(engine_->getAccessTokenWithResponse(callback));
    EXPECT_EQ(out.code(), 202);
    EXPECT_EQ(engine_->loginInfo()->accessToken, token);
}

TEST_F(TwitterTest, StatusDecidesFirst) {
    signIn();
    const std::string user = R"({"id_str":"42","screen_name":"ann","url":"https://ann.test"})";
    const struct {
        int status;
        int code;  // 0: success
        std::string domain;
    } rows[] = {{200, 0, ""},      {400, 203, "400"}, {403, 203, "403"}, {401, 200, "401"},
                {500, 1, "500"},   {404, 1, "404"},   {502, 1, "502"},
                // 304 passes the status; HTTP gives it no body, so there is nothing to read.
                {304, 205, "Json data is error"}};
    for (const auto& row : rows) {
        fake_->script("/1/users/show.json", Reply(row.status, user));
        const Outcome out = run(engine_->getUserInfoWithUserId("42"));
        if (row.code == 0) {
            ASSERT_TRUE(out.succeeded()) << row.status << " " << out.domain();
            EXPECT_EQ(out.result<std::shared_ptr<NVUserInfo>>()->objProfileUrl, "https://ann.test");
        } else {
            EXPECT_EQ(out.code(), row.code) << row.status;
            EXPECT_EQ(out.domain(), row.domain) << row.status;
        }
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
}

TEST_F(TwitterTest, MangledAnswers) {
    signIn();
    const struct {
        std::string path;
        Reply reply;
        int code;
    } rows[] = {
        {"/1/users/show.json", Reply(200, R"({"id_str":)"), 205},
        {"/1/users/show.json", Reply(200, "<!DOCTYPE html><html>Over capacity</html>", "text/html"), 205},
        {"/1/users/show.json", Reply(200, "{\"id_str\":\"\xc3\x28\"}"), 205},
        {"/1/users/show.json", Reply(200, R"({"screen_name":"no id"})"), 205},
        {"/1/statuses/update_with_media.json", Reply(200, R"({"text":"no id"})"), 205},
        {"/1/statuses/update_with_media.json", Reply(200, "[]"), 205},
        {"/oauth/request_token", Reply(200, "<html><body>Sorry</body></html>", "text/html"), 205},
        {"/oauth/request_token", Reply(200, "oauth_token=\xff&oauth_token_secret=s", "text/plain"), 205},
    };
    for (const auto& row : rows) {
        fake_->script(row.path, row.reply);
        const NVLogin before = *engine_->loginInfo();
        Outcome out;
        if (row.path == "/1/users/show.json") out = run(engine_->getUserInfoWithUserId("42"));
        else if (row.path == "/oauth/request_token") out = run(engine_->getRequestUrl());
        else out = run(engine_->uploadMedia(photo()));
        EXPECT_EQ(out.code(), row.code) << row.path << " " << row.reply.body;
        EXPECT_EQ(*engine_->loginInfo(), before);
    }
    const auto limit = HttpRequest::maxInMemoryBodySize();
    HttpRequest::setMaxInMemoryBodySize(1024);
    fake_->script("/1/users/show.json", Reply(200, "{\"id_str\":\"" + std::string(4096, '4') + "\"}"));
    const Outcome big = run(engine_->getUserInfoWithUserId("42"));
    HttpRequest::setMaxInMemoryBodySize(limit);
    EXPECT_EQ(big.code(), 206);
}

TEST_F(TwitterTest, ForgedSignaturesAreRefusedByTheFake) {
    // The fake's check is a real one: a request signed with another secret fails it.
    signIn();
    engine_->loginInfo()->tokenSecret = "wrong-S3CR3T";
    const Outcome out = run(engine_->getUserInfoWithUserId("42"));
    EXPECT_EQ(out.code(), 200);  // 401
    expectedProblems_ = {"/1/users/show.json: signature does not match"};
}

}  // namespace
