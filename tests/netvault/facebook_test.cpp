// Facebook against its loopback fake, through the engine API only.
#include "netvault/nv_facebook.h"
#include "netvault/service_fakes.h"
#include "netvault/facebook_fake.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace nvfake;
using namespace nvfake::facebook;

// Each test gets a fresh fake, a services file naming it, and an engine built from
// NVServiceLogin(NVWebTypeFacebook).
class FacebookTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        fake_ = std::make_unique<FacebookFake>();
        useServicesFile(fake_->servicesSection());
        engine_ = NVEngine::engineWithWebType(NVWebTypeFacebook, NVServiceLogin(NVWebTypeFacebook));
    }
    void TearDown() override {
        // Any problem the fake recorded, such as a missing dialog parameter or a wrong method,
        // fails the test here; the engine is released before the fake it talks to.
        EXPECT_EQ(fake_->problems(), std::vector<std::string>());
        engine_.reset();
        fake_.reset();
        ServiceTest::TearDown();
    }
    std::string dialogAnswer() { return browseSignIn(*engine_); }
    void signIn() { signInThroughBrowser(*engine_); }
    // The bytes are already in memory, so no file is read; the first test shows privacy 4 sent as
    // SELF.
    std::shared_ptr<NVPhotoInfo> photo(std::size_t bytes) {
        auto p = std::make_shared<NVPhotoInfo>();
        p->objUrl = "/tmp/share.jpg";
        p->photoTitle = "At the beach & more";
        p->photoPrivacy = 4;
        p->fileData = std::make_shared<const std::string>(bytes, 'j');
        return p;
    }

    std::unique_ptr<FacebookFake> fake_;
    std::shared_ptr<NVEngine> engine_;
};

TEST_F(FacebookTest, SignInExchangeUserAndUpload) {
    // Kept so the test can show that signing in through this engine leaves what NVServiceLogin
    // returns unchanged.
    const NVLogin callers = NVServiceLogin(NVWebTypeFacebook);
    const auto address = engine_->directGetRequestUrl();
    ASSERT_TRUE(address);
    // The address must begin at the fake's dialog with client_id and a redirect_uri in the
    // fb-prefixed callback scheme; the rest, the state included, is not compared.
    EXPECT_TRUE(address->starts_with(fake_->origin() + "/dialog/oauth?client_id=" + kAppId + "&redirect_uri=fb"));
    // Following the dialog's redirect yields the callback address with the short token and the
    // state in its fragment.
    const auto location = followRedirect(*address);
    ASSERT_TRUE(location);
    EXPECT_EQ(engine_->checkUrl(*location), NVCheckUrlAnswer);

    // The exchange trades the short token for the long one; both the result and the engine's login
    // carry it.
    Outcome out = run(engine_->getAccessTokenWithResponse(*location));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVLogin>>()->accessToken, kLongToken);
    EXPECT_EQ(engine_->loginInfo()->accessToken, kLongToken);
    EXPECT_EQ(NVServiceLogin(NVWebTypeFacebook), callers);

    out = run(engine_->getUserInfoWithUserId(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto user = out.result<std::shared_ptr<NVUserInfo>>();
    EXPECT_EQ(user->dispName, "Ann Lee");
    EXPECT_EQ(user->objId, "1001");
    // The thumbnail is built from the user id on the fake's host, since the answer has no picture
    // field.
    EXPECT_EQ(user->objThumbnailUrl, fake_->origin() + "/1001/picture?type=square");
    EXPECT_EQ(user->objProfileUrl, "https://fb.test/ann");
    EXPECT_EQ(user->objUrl, "https://ann.test");
    EXPECT_TRUE(user->objUpdatedTime);

    // The upload reports progress and sends all 300000 bytes under the file name taken from
    // objUrl.
    out = run(engine_->uploadMedia(photo(300000)));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVPhotoInfo>>()->objId, "photo-5");
    EXPECT_FALSE(out.progress.empty());
    EXPECT_EQ(fake_->lastCaption, "At the beach & more");
    EXPECT_EQ(fake_->lastPrivacy, "{\"value\":\"SELF\"}");
    EXPECT_EQ(fake_->lastFileName, "share.jpg");
    EXPECT_EQ(fake_->lastFileBytes, 300000u);

    auto video = std::make_shared<NVVideoInfo>();
    video->objUrl = "/tmp/clip.mov";
    video->photoTitle = "Clip";
    video->photoDesc = "A clip";
    video->fileData = std::make_shared<const std::string>("video bytes");
    // The video goes to the video route with title and description and comes back as an
    // NVVideoInfo; the privacy sent for it is ALL_FRIENDS.
    out = run(engine_->uploadMedia(video));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto uploaded = out.result<std::shared_ptr<NVPhotoInfo>>();
    EXPECT_TRUE(std::dynamic_pointer_cast<NVVideoInfo>(uploaded));
    EXPECT_EQ(uploaded->objId, "video-7");
    EXPECT_EQ(fake_->lastTitle, "Clip");
    EXPECT_EQ(fake_->lastDescription, "A clip");
    EXPECT_EQ(fake_->lastPrivacy, "{\"value\":\"ALL_FRIENDS\"}");
}

TEST_F(FacebookTest, UploadOfAFileThatCannotBeReadWholeFailsAndSendsNothing) {
    signIn();
    const std::size_t before = fake_->uploads().size();
    // Neither path can be read whole; each fails with code 206 before any progress is reported.
    for (const char* path : {"/nonexistent/lumelle/share.jpg", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(path);
        auto p = photo(0);
        p->fileData.reset();  // read from objUrl
        p->objUrl = path;
        const Outcome out = run(engine_->uploadMedia(p));
        EXPECT_FALSE(out.succeeded());
        EXPECT_EQ(out.code(), 206);
        EXPECT_TRUE(out.progress.empty());
    }
    // Neither failed attempt reached the fake.
    EXPECT_EQ(fake_->uploads().size(), before);
}

TEST_F(FacebookTest, CheckUrlWantsThisDialogsStateOnTheCallbackAddress) {
    // Before any dialog there is no state to match, so even a well-formed answer reads as Other.
    EXPECT_EQ(engine_->checkUrl(kCallback + "#access_token=x&state=y"), NVCheckUrlOther);  // no dialog yet
    ASSERT_TRUE(engine_->directGetRequestUrl());
    // Only the concrete engine exposes the state, which must be at least 32 characters, twice what
    // the fake demands.
    const std::string state = static_cast<const NVFacebookEngine&>(*engine_).dialogState();
    ASSERT_GE(state.size(), 32u);
    const struct {
        std::string url;
        std::int32_t code;
    } cases[] = {
        {kCallback + "#access_token=tok&state=" + state, NVCheckUrlAnswer},
        {kCallback + "?error=access_denied&state=" + state, NVCheckUrlError},
        {kCallback + "#access_token=tok&error=x&state=" + state, NVCheckUrlError},
        {kCallback + "#ERROR=x&state=" + state, NVCheckUrlError},
        {kCallback + "#state=" + state, NVCheckUrlOther},                    // neither answer
        {kCallback + "#access_token=tok", NVCheckUrlOther},                  // no state
        {kCallback + "#access_token=tok&state=" + state + "x", NVCheckUrlOther},  // another state
        {"https://evil.test/" + kCallback + "#access_token=tok&state=" + state, NVCheckUrlOther},
        {"https://evil.test/?u=fb" + kAppId + "://authorize#access_token=t&state=" + state, NVCheckUrlOther},
        {"fb" + kAppId + "://authorizeX#access_token=tok&state=" + state, NVCheckUrlOther},
        {"fb1" + kAppId + "://authorize#access_token=tok&state=" + state, NVCheckUrlOther},
        {"not an address", NVCheckUrlOther},
        {"", NVCheckUrlOther},
    };
    // An error in the query or the fragment, in either case of letters, outweighs a token; a
    // missing or different state, a longer path, another scheme, or the callback inside another
    // address all give Other.
    for (const auto& c : cases) EXPECT_EQ(engine_->checkUrl(c.url), c.code) << c.url;
    // A new dialog replaces the state.
    ASSERT_TRUE(engine_->directGetRequestUrl());
    // The first case's state belonged to the old dialog, so it no longer matches.
    EXPECT_EQ(engine_->checkUrl(cases[0].url), NVCheckUrlOther);
}

TEST_F(FacebookTest, TokenExchangeNeedsTheFragmentsToken) {
    // No token, an empty token, a token in the query rather than the fragment, or an address that
    // does not parse: the request never starts and delivers nothing.
    for (const std::string& url : {kCallback + "#expires_in=3600&state=s", kCallback + "#access_token=&state=s",
                                   kCallback + "?access_token=tok", std::string("::")}) {
        const Outcome out = run(engine_->getAccessTokenWithResponse(url), false);
        EXPECT_EQ(out.count(), 0u) << url;
    }
    // None of these reached the exchange endpoint.
    EXPECT_TRUE(fake_->requestsFor("/oauth/access_token").empty());
    // An answer without a token: the service's "no access token" text.
    fake_->script("/oauth/access_token", Reply{200, "expires=5183999", "text/plain"});
    const Outcome out = run(engine_->getAccessTokenWithResponse(kCallback + "#access_token=" + percentEncode(kShortToken)));
    // Code 1 with the service's text, and the login is left with an empty token.
    EXPECT_EQ(out.code(), 1);
    EXPECT_EQ(out.domain(), "不能获取accesstoken");
    EXPECT_EQ(engine_->loginInfo()->accessToken, "");
}

TEST_F(FacebookTest, AlbumsTrueAndGraphErrors) {
    signIn();
    Outcome out = run(engine_->getAlbumsWithParams(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto albums = out.result<std::vector<std::shared_ptr<NVAlbumInfo>>>();
    ASSERT_EQ(albums.size(), 3u);  // the one without an id is skipped
    EXPECT_EQ(albums[0]->albumPrivacy, 5);  // "custom"
    EXPECT_TRUE(albums[0]->canUpload);
    EXPECT_EQ(albums[0]->photoCount, 3);
    // The cover's thumbnail goes through the fake's host with the long token appended,
    // percent-encoded.
    EXPECT_EQ(albums[0]->objThumbnailUrl, fake_->origin() + "/c1/picture?type=album&access_token=" + percentEncode(kLongToken));
    // "friends-of-friends" gives 3 and "everyone" gives 1; a can_upload of 0 counts as false.
    EXPECT_EQ(albums[1]->albumPrivacy, 3);
    EXPECT_FALSE(albums[1]->canUpload);  // no "can_upload"
    EXPECT_EQ(albums[2]->albumPrivacy, 1);
    EXPECT_FALSE(albums[2]->canUpload);

    auto album = std::make_shared<NVAlbumInfo>();
    album->albumTitle = "New";
    album->albumPrivacy = 2;
    out = run(engine_->createAlbum(album));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVAlbumInfo>>()->objId, "album-9");
    const auto sent = queryOf(fake_->requestsFor("/me/albums").back());
    // Privacy 2 is sent as NETWORKS_FRIENDS in the query of the POST.
    EXPECT_EQ(*findParam(sent, "privacy"), "{\"value\":\"NETWORKS_FRIENDS\"}");

    // A bare "true" body is not an album, so the result is a dictionary holding that text.
    fake_->script("/me/albums", Reply{200, "true", "text/plain"});
    out = run(engine_->createAlbum(album));
    ASSERT_TRUE(out.succeeded());
    EXPECT_EQ(out.result<NVDictionary>(), (NVDictionary{{"result", "true"}}));

    const struct {
        int status;
        std::string body;
        int code;
        std::string domain;
    } errors[] = {
        {400, R"({"error":{"message":"Session expired","type":"OAuthException"}})", 200, "Session expired"},
        {500, R"({"error":{"message":"Session expired","type":"OAuthException"}})", 1, "Session expired"},
        {400, R"({"error":{"message":"Bad album","type":"GraphMethodException"}})", 1, "Bad album"},
    };
    // Only status 400 with OAuthException gives code 200; status 500 or another error type gives
    // code 1, and the message becomes the domain in every case.
    for (const auto& e : errors) {
        fake_->script("/me/albums", Reply{e.status, e.body});
        out = run(engine_->getAlbumsWithParams(std::nullopt));
        EXPECT_EQ(out.code(), e.code) << e.body;
        EXPECT_EQ(out.domain(), e.domain);
        EXPECT_EQ(engine_->loginInfo()->accessToken, kLongToken);  // the login stays
    }
}

TEST_F(FacebookTest, PagingStopsAtAShortPageAndCollectsEveryPage) {
    signIn();
    fake_->pageSizes = {50, 49, 50};  // the 49 carries a next page: it is not asked for
    fake_->servePages();
    Outcome out = run(engine_->getPhotosInAlbums("album-1"));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto photos = out.result<std::vector<std::shared_ptr<NVPhotoInfo>>>();
    // 50 and 49 photos; the third page is never requested.
    EXPECT_EQ(photos.size(), 99u);
    EXPECT_EQ(fake_->requestsFor("/album-1/photos").size(), 2u);
    // The second page's first id is 100, by the fake's index*100+i.
    EXPECT_EQ(photos[50]->objId, "100");
    ASSERT_EQ(photos[50]->photoSource.size(), 1u);
    EXPECT_EQ(photos[50]->photoSource[0]->width, 640u);
    EXPECT_EQ(photos[50]->photoSource[0]->sourceUrl, "https://cdn.test/100.jpg");

    // A next page elsewhere would carry the token there: refused.
    fake_->nextOrigin = "https://127.0.0.2:1";
    out = run(engine_->getPhotosInAlbums("album-1"));
    EXPECT_EQ(out.code(), 1);
    // The refusal surfaces as a request that could not be created, with code 1.
    EXPECT_EQ(out.domain(), "create http request error");
}

TEST_F(FacebookTest, TwentyPagesOfFifty) {
    signIn();
    fake_->pageSizes.assign(20, 50);
    fake_->servePages();
    // The fastest of three runs is recorded as a property, not asserted against a limit.
    double best = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome out = run(engine_->getPhotosInAlbums("album-1"));
        best = std::min(best, lumelle::test::secondsSince(start));
        ASSERT_TRUE(out.succeeded()) << out.domain();
        EXPECT_EQ(out.result<std::vector<std::shared_ptr<NVPhotoInfo>>>().size(), 1000u);
    }
    // Twenty requests per run, over three runs.
    EXPECT_EQ(fake_->requestsFor("/album-1/photos").size(), 60u);
    RecordProperty("twenty_pages_ms", std::to_string(int(best * 1000)));
}

TEST_F(FacebookTest, StoppedPagingSendsNoMorePages) {
    signIn();
    fake_->pageSizes.assign(5, 50);
    fake_->servePages();
    Outcome out;
    // Driving the session by hand lets the test stop it after it has started paging.
    auto session = engine_->getPhotosInAlbums("album-1");
    session->setDelegate(out.delegate);
    ASSERT_TRUE(session->start());
    // Waits up to 20 seconds for the second page request before stopping.
    ASSERT_TRUE(pumpUntil([&] { return fake_->requestsFor("/album-1/photos").size() >= 2; }, 20.0));
    session->stop();
    pumpFor(0.3);
    // At most one more page request may already be on its way when stop takes effect, and no
    // result reaches the delegate.
    EXPECT_LE(fake_->requestsFor("/album-1/photos").size(), 3u);
    EXPECT_EQ(out.count(), 0u);
}

TEST_F(FacebookTest, MangledAnswers) {
    signIn();
    const struct {
        Reply reply;
        int code;
    } rows[] = {
        {Reply{200, R"({"id":"1001",)"}, 205},                                            // does not parse
        {Reply{200, "<!DOCTYPE html><html><body>Oops</body></html>", "text/html"}, 205},  // an error page
        {Reply{200, "{\"name\":\"\xff\xfe\"}"}, 205},                                    // not UTF-8
        {Reply{200, R"(["not","an","object"])"}, 205},
        {Reply{200, R"({"name":"no id"})"}, 205},
        {Reply{200, ""}, 205},
    };
    // Each malformed /me answer gives 205 and leaves the login as it was.
    for (const auto& row : rows) {
        fake_->script("/me", row.reply);
        const Outcome out = run(engine_->getUserInfoWithUserId(std::nullopt));
        EXPECT_EQ(out.code(), row.code) << row.reply.body;
        EXPECT_EQ(engine_->loginInfo()->accessToken, kLongToken);
    }
    // An album list whose data is not an array, or which has no data at all, is also 205.
    for (const Reply& reply : {Reply{200, R"({"data":{}})"}, Reply{200, "{}"}}) {
        fake_->script("/me/albums", reply);
        EXPECT_EQ(run(engine_->getAlbumsWithParams(std::nullopt)).code(), 205) << reply.body;
    }
    // A photo answer without an id is 205 even with a post_id.
    fake_->script("/me/photos", Reply{200, R"({"post_id":"1"})"});
    EXPECT_EQ(run(engine_->uploadMedia(photo(10))).code(), 205);
    // An exchange answer whose token is not UTF-8 gives 205 and keeps the earlier token.
    fake_->script("/oauth/access_token", Reply{200, "access_token=\xff\xfe", "text/plain"});
    EXPECT_EQ(run(engine_->getAccessTokenWithResponse(kCallback + "#access_token=x")).code(), 205);
    EXPECT_EQ(engine_->loginInfo()->accessToken, kLongToken);

    // Over the client's in-memory limit: a connection failure.
    fake_->script("/me", Reply{200, "{\"id\":\"" + std::string(4096, '1') + "\"}"});
    // A 4096-digit id sent under a 1024-byte limit.
    EXPECT_EQ(runWithMemoryLimit(1024, engine_->getUserInfoWithUserId(std::nullopt)).code(), 206);
    EXPECT_EQ(engine_->loginInfo()->accessToken, kLongToken);
}

TEST_F(FacebookTest, NeedsOfEachRequest) {
    // Nothing is signed in: every request that needs the token refuses to start.
    EXPECT_EQ(run(engine_->getUserInfoWithUserId(std::nullopt), false).count(), 0u);
    EXPECT_EQ(run(engine_->uploadMedia(photo(1)), false).count(), 0u);
    EXPECT_EQ(run(engine_->getPhotosInAlbums("album-1"), false).count(), 0u);
    signIn();
    auto noFile = std::make_shared<NVPhotoInfo>();
    // A photo with neither file data nor objUrl does not start, and neither does createAlbum
    // without an album.
    EXPECT_EQ(run(engine_->uploadMedia(noFile), false).count(), 0u);
    EXPECT_EQ(run(engine_->createAlbum(nullptr), false).count(), 0u);
    // Only sign-in's two requests reached the fake; none of the refused calls sent anything.
    EXPECT_EQ(fake_->requests().size(), 2u);  // the dialog and the exchange
}

}  // namespace
