// Twitter against its loopback fake, through the engine API only.
#include "netvault/nv_twitter.h"
#include "netvault/twitter_fake.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

namespace {

using namespace nvfake;
using namespace nvfake::twitter;

class TwitterTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The fake is made first because its section names its port; the file is put in force
        // before the engine is made.
        fake_ = std::make_unique<TwitterFake>();
        useServicesFile(fake_->servicesSection());
        engine_ = NVEngine::engineWithWebType(NVWebTypeTwitter, NVServiceLogin(NVWebTypeTwitter));
    }
    void TearDown() override {
        // Problems are compared before anything is torn down. Only
        // ForgedSignaturesAreRefusedByTheFake expects any.
        EXPECT_EQ(fake_->problems(), expectedProblems_);
        // The engine goes before the fake, whose server it talks to.
        engine_.reset();
        fake_.reset();
        ServiceTest::TearDown();
    }
    std::string authorise() { return browseSignIn(*engine_); }
    void signIn() { signInThroughBrowser(*engine_); }
    std::shared_ptr<NVPhotoInfo> photo() {
        auto p = std::make_shared<NVPhotoInfo>();
        p->objUrl = "/tmp/share.jpg";
        p->photoTitle = "Hello from Lumelle, 100% me!";
        // These 11 bytes are what the first test expects as the upload's size and head.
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
    // The first request token of this fake, placed in the authorisation page's query.
    EXPECT_EQ(url.result<std::string>(), fake_->origin() + "/oauth/authorize?oauth_token=rt-S3CR3T-1");
    // Until the exchange, the request token sits in the login's accessToken.
    EXPECT_EQ(engine_->loginInfo()->accessToken, "rt-S3CR3T-1");
    const auto callback = followRedirect(url.result<std::string>());
    ASSERT_TRUE(callback);
    // The Location of the fake's authorisation page is this sign-in's callback, which checkUrl
    // must take as an answer.
    EXPECT_EQ(engine_->checkUrl(*callback), NVCheckUrlAnswer);

    Outcome out = run(engine_->getAccessTokenWithResponse(*callback));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto login = out.result<std::shared_ptr<NVLogin>>();
    EXPECT_EQ(login->accessToken, kAccessToken);
    EXPECT_EQ(login->tokenSecret, kAccessSecret);
    EXPECT_EQ(login->userId, "42");
    // The engine keeps exactly the login it reported.
    EXPECT_EQ(*engine_->loginInfo(), *login);
    // The verifier is in the signed header, not in the body.
    const auto exchange = fake_->requestsFor("/oauth/access_token");
    ASSERT_EQ(exchange.size(), 1u);
    // The exchange carries the verifier in the signed header and sends an empty body, which
    // satisfies both of the fake's checks.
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
    const auto uploads = fake_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].title, "Hello from Lumelle, 100% me!");
    // With 11 bytes, below the 16-byte head limit, the head is the whole payload.
    EXPECT_EQ(uploads[0].head, "photo bytes");
    EXPECT_EQ(uploads[0].bytes, 11u);
    // Only the one token exchange was answered.
    EXPECT_EQ(fake_->signIns(), 1u);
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
    // A video comes back as an NVPhotoInfo pointer to an NVVideoInfo.
    ASSERT_TRUE(std::dynamic_pointer_cast<NVVideoInfo>(posted));
    EXPECT_EQ(posted->objId, "v55");
    EXPECT_EQ(posted->objProfileUrl, "https://video.test/v55");

    // Each scripted video-host body with the code and domain it should produce. A fail with code
    // "1001" maps to 200 and other reasons to 205, each with the message as domain; a body without
    // a usable reason or media id gives 205 "Json data is error".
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
        // A scripted reply stands in for the route, so the echo checks are skipped for these rows.
        fake_->script("/api/uploadAndPost", Reply(200, row.body));
        out = run(engine_->uploadMedia(video));
        EXPECT_EQ(out.code(), row.code) << row.body;
        EXPECT_EQ(out.domain(), row.domain) << row.body;
        // No failure here clears the login, not even the credentials failure.
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
}

TEST_F(TwitterTest, RequestTokenWithoutSecretKeepsTheToken) {
    fake_->script("/oauth/request_token", Reply(200, "oauth_token=half-S3CR3T&oauth_callback_confirmed=true", "text/plain"));
    const Outcome out = run(engine_->getRequestUrl());
    // A token without its secret fails with 202, whose domain is the raw answer, yet the token is
    // kept and the secret stays empty.
    EXPECT_EQ(out.code(), 202);
    EXPECT_EQ(out.domain(), "oauth_token=half-S3CR3T&oauth_callback_confirmed=true");
    EXPECT_EQ(engine_->loginInfo()->accessToken, "half-S3CR3T");
    EXPECT_EQ(engine_->loginInfo()->tokenSecret, "");
}

TEST_F(TwitterTest, AccessTokenNeedsThisSignInsVerifier) {
    const std::string callback = authorise();
    const std::string token = engine_->loginInfo()->accessToken;
    // None of these forms is a usable answer for this sign-in, so no session starts.
    for (const std::string& url : {kCallback + "?oauth_token=" + token,                           // no verifier
                                   kCallback + "?oauth_token=" + token + "&oauth_verifier=",      // empty
                                   kCallback + "?oauth_token=other-S3CR3T&oauth_verifier=v1",     // another sign-in's token
                                   kCallback + "?oauth_verifier=v1",                              // no token
                                   kCallback + "#oauth_token=" + token + "&oauth_verifier=v1"}) {  // not in the query
        // Passing false says no session is expected to start; a count of 0 shows that it reported
        // nothing.
        EXPECT_EQ(run(engine_->getAccessTokenWithResponse(url), false).count(), 0u) << url;
    }
    // Because no exchange reached the server, the fake recorded no problem either.
    EXPECT_TRUE(fake_->requestsFor("/oauth/access_token").empty());
    // The callback check matches the address exactly.
    EXPECT_EQ(engine_->checkUrl(callback), NVCheckUrlAnswer);
    // An error=access_denied parameter makes this an error even though "denied" holds another
    // value.
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=x&error=access_denied"), NVCheckUrlError);
    // Declined: "denied" holds this sign-in's request token, and only that one counts.
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=" + token), NVCheckUrlError);
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=x" + token), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied="), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl(kCallback + "#denied=" + token), NVCheckUrlOther);
    // The next four cases show that another host, a longer path, plain http or a missing query all
    // fail to match.
    EXPECT_EQ(engine_->checkUrl("https://evil.test/?u=" + kCallback + "&oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl("https://lumelle.test/twitter-done2?oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl("http://lumelle.test/twitter-done?oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl(kCallback), NVCheckUrlOther);
    // An access-token answer without its secret.
    fake_->script("/oauth/access_token", Reply(200, "oauth_token=x-S3CR3T", "text/plain"));
    // A secret-less access-token answer also fails with 202, and the login keeps the request token
    // rather than the new one.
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
                // 304 passes: it confirms the answer of the 200 above.
                {304, 0, ""}};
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
        // Even a 401 leaves the login in place.
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
}

// A 304 carries no body: it stands for the answer read before for the same address, and only
// for that; a post is never confirmed by an earlier answer.
TEST_F(TwitterTest, NotModifiedConfirmsTheAnswerReadBefore) {
    enum Ask { User42, User43, Post };
    struct Step {
        Ask ask;
        Reply reply;
        int code;  // 0: success
        std::string name;  // the user's screen name on success
    };
    const std::string ann = R"({"id_str":"42","screen_name":"ann"})";
    const std::string bob = R"({"id_str":"43","screen_name":"bob"})";
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"nothing read before", {{User42, Reply(304, ""), 205, ""}}},
        {"the same user", {{User42, Reply(200, ann), 0, "ann"}, {User42, Reply(304, ""), 0, "ann"}, {User42, Reply(304, ""), 0, "ann"}}},
        {"the newest answer", {{User42, Reply(200, ann), 0, "ann"}, {User42, Reply(200, bob), 0, "bob"}, {User42, Reply(304, ""), 0, "bob"}}},
        {"another user", {{User42, Reply(200, ann), 0, "ann"}, {User43, Reply(304, ""), 205, ""}}},
        {"a failure keeps nothing", {{User42, Reply(500, ann), 1, ""}, {User42, Reply(304, ""), 205, ""}}},
        {"a body of its own", {{User42, Reply(200, ann), 0, "ann"}, {User42, Reply(304, "{\"id_str\":"), 0, "ann"}}},
        {"a post", {{Post, Reply(200, R"({"id_str":"99"})"), 0, ""}, {Post, Reply(304, ""), 205, ""}}},
    };
    for (const auto& row : rows) {
        // A fresh engine per row means no answer read in an earlier row can be confirmed. The fake
        // is kept, so its tokens, sign-ins and uploads accumulate across rows.
        engine_ = NVEngine::engineWithWebType(NVWebTypeTwitter, NVServiceLogin(NVWebTypeTwitter));
        signIn();
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            const std::string path = step.ask == Post ? "/1/statuses/update_with_media.json" : "/1/users/show.json";
            fake_->script(path, step.reply);
            // A post always sends the same photo, so only the scripted reply differs from an
            // earlier post.
            const Outcome out = step.ask == Post ? run(engine_->uploadMedia(photo()))
                                                 : run(engine_->getUserInfoWithUserId(step.ask == User42 ? "42" : "43"));
            const std::string where = std::string(row.name) + ", step " + std::to_string(i);
            if (step.code != 0) {
                EXPECT_EQ(out.code(), step.code) << where;
                // A failing step is checked by its code only, because the domain varies by cause.
                continue;
            }
            ASSERT_TRUE(out.succeeded()) << where << ": " << out.domain();
            if (step.ask != Post) {
                EXPECT_EQ(out.result<std::shared_ptr<NVUserInfo>>()->dispName, step.name) << where;
            }
        }
    }
}

// Every malformed body must fail with 205 and leave the stored login exactly as it was.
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
        // Copied before the call, so that any change the call makes to the login shows up in the
        // comparison below.
        const NVLogin before = *engine_->loginInfo();
        Outcome out;
        if (row.path == "/1/users/show.json") out = run(engine_->getUserInfoWithUserId("42"));
        else if (row.path == "/oauth/request_token") out = run(engine_->getRequestUrl());
        else out = run(engine_->uploadMedia(photo()));
        EXPECT_EQ(out.code(), row.code) << row.path << " " << row.reply.body;
        EXPECT_EQ(*engine_->loginInfo(), before);
    }
    // The 4096-digit id makes the answer larger than the 1024-byte limit, which must fail with 206
    // rather than be parsed.
    fake_->script("/1/users/show.json", Reply(200, "{\"id_str\":\"" + std::string(4096, '4') + "\"}"));
    EXPECT_EQ(runWithMemoryLimit(1024, engine_->getUserInfoWithUserId("42")).code(), 206);
}

TEST_F(TwitterTest, ForgedSignaturesAreRefusedByTheFake) {
    // The fake's check is a real one: a request signed with another secret fails it.
    signIn();
    // loginInfo gives the engine's own login, so from here every signed request uses this secret,
    // and the fake's signature check rejects it.
    engine_->loginInfo()->tokenSecret = "wrong-S3CR3T";
    const Outcome out = run(engine_->getUserInfoWithUserId("42"));
    EXPECT_EQ(out.code(), 200);  // 401
    // The fake records the failure as path and reason, so TearDown's problem check passes only
    // with this exact line.
    expectedProblems_ = {"/1/users/show.json: signature does not match"};
}

}  // namespace
