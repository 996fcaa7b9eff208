// Flickr against its loopback fake, through the engine API only.
#include "netvault/nv_flickr.h"
#include "netvault/service_fakes.h"
#include "netvault/flickr_fake.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

using namespace nvfake;
using namespace nvfake::flickr;

// Each test gets a fresh fake and engine; the services file combines a FaceBook key for the
// callback scheme, the fake's Flickr section and a StaticHost template that has a {farm} slot.
class FlickrTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        fake_ = std::make_unique<FlickrFake>();
        // The fake has to exist first, because servicesSection() reads its host.
        useServicesFile("[FaceBook]\nAppKey=" + kFacebookId + "\n" + fake_->servicesSection() +
                        "StaticHost=farm{farm}.static.fl.test\n");
        // The engine is built only after the services file is in place.
        engine_ = NVEngine::engineWithWebType(NVWebTypeFlickr, NVServiceLogin(NVWebTypeFlickr));
    }
    void TearDown() override {
        // Soft checks recorded by the fake become test failures here.
        EXPECT_EQ(fake_->problems(), std::vector<std::string>());
        // The engine goes before the fake it talks to.
        engine_.reset();
        fake_.reset();
        ServiceTest::TearDown();
    }
    // authorise() stops at the callback URL without exchanging it; signIn() completes the whole
    // sign-in.
    std::string authorise() { return browseSignIn(*engine_); }
    void signIn() { signInThroughBrowser(*engine_); }
    // `bytes` filler characters whose first four are replaced by a fixed header; the upload test
    // checks that those four bytes arrive first in the photo part.
    std::shared_ptr<NVPhotoInfo> photo(std::int32_t privacy, std::size_t bytes = 1000) {
        auto p = std::make_shared<NVPhotoInfo>();
        p->objUrl = "/tmp/share.jpg";
        p->photoTitle = "Beach & sun";
        p->photoDesc = "Day one";
        p->photoTags = "sea sun";
        p->photoPrivacy = privacy;
        std::string bytesOf(bytes, 'p');
        bytesOf.replace(0, 4, "\xff\xd8\xff\xe0");
        p->fileData = std::make_shared<const std::string>(std::move(bytesOf));
        return p;
    }

    std::unique_ptr<FlickrFake> fake_;
    std::shared_ptr<NVEngine> engine_;
};

TEST_F(FlickrTest, SignInUserAndUpload) {
    const Outcome url = run(engine_->getRequestUrl());
    ASSERT_TRUE(url.succeeded()) << url.domain();
    EXPECT_EQ(url.result<std::string>(),
              fake_->origin() + "/services/oauth/authorize?oauth_token=72157-rt-S3CR3T-1&perms=write");
    const auto callback = followRedirect(url.result<std::string>());
    ASSERT_TRUE(callback);
    // The callback is recognised as an answer before it is exchanged.
    EXPECT_EQ(engine_->checkUrl(*callback), NVCheckUrlAnswer);
    Outcome out = run(engine_->getAccessTokenWithResponse(*callback));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto login = out.result<std::shared_ptr<NVLogin>>();
    EXPECT_EQ(login->accessToken, kAccessToken);
    EXPECT_EQ(login->tokenSecret, kAccessSecret);
    EXPECT_EQ(login->userId, kNsid);  // decoded

    out = run(engine_->getUserInfoWithUserId(kNsid));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    auto user = out.result<std::shared_ptr<NVUserInfo>>();
    EXPECT_EQ(user->dispName, "ann");
    EXPECT_EQ(user->objId, kNsid);
    EXPECT_EQ(user->objProfileUrl, "https://fl.test/people/ann/");
    // Built from iconfarm 3 into the StaticHost template, iconserver 5, and the NSID with "@"
    // encoded as %40.
    EXPECT_EQ(user->objThumbnailUrl, "https://farm3.static.fl.test/5/buddyicons/12037949754%40N01.jpg");
    // With icon server 0 the client falls back to the default icon on the fake's own host.
    fake_->iconServer = 0;
    out = run(engine_->getUserInfoWithUserId(kNsid));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVUserInfo>>()->objThumbnailUrl, fake_->origin() + "/images/buddyicon.jpg");

    out = run(engine_->uploadMedia(photo(1, 200000)));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto uploaded = out.result<std::shared_ptr<NVPhotoInfo>>();
    EXPECT_EQ(uploaded->objId, "1234");
    // The upload's result object is expected to be an NVVideoInfo even though a photo was sent.
    EXPECT_TRUE(std::dynamic_pointer_cast<NVVideoInfo>(uploaded));
    // 200000 bytes reach the fake whole; the fake looks only at their head.
    EXPECT_EQ(fake_->lastPhotoBytes, 200000u);
    EXPECT_EQ(fake_->lastPhotoHead.substr(0, 4), "\xff\xd8\xff\xe0");
    // Every other upload parameter was signed (the fake rebuilt the signature without the photo).
    for (const char* key : {"api_key", "format", "title", "description", "tags", "is_public", "content_type"})
        EXPECT_TRUE(findParam(fake_->lastUpload, key)) << key;
}

TEST_F(FlickrTest, PrivacyBitsBecomeTheVisibilityParameters) {
    signIn();
    const struct {
        std::int32_t privacy;
        const char *isPublic, *isFriend, *isFamily;  // null: not sent
    } rows[] = {{6, "0", "1", "1"}, {1, "1", nullptr, nullptr}, {7, "1", nullptr, nullptr}, {0, "0", "0", "0"},
                {4, "0", "1", "0"}, {2, "0", "0", "1"}};
    for (const auto& row : rows) {
        ASSERT_TRUE(run(engine_->uploadMedia(photo(row.privacy))).succeeded());
        const Params& sent = fake_->lastUpload;
        auto is = [&](const char* key, const char* value) {
            const std::string* v = findParam(sent, key);
            return value ? v && *v == value : v == nullptr;
        };
        EXPECT_TRUE(is("is_public", row.isPublic)) << row.privacy;
        EXPECT_TRUE(is("is_friend", row.isFriend)) << row.privacy;
        EXPECT_TRUE(is("is_family", row.isFamily)) << row.privacy;
        // Photos always go up as content_type 0.
        EXPECT_TRUE(is("content_type", "0"));
    }
    // A video with no title gets content_type 1, and the title parameter is left out entirely.
    auto video = std::make_shared<NVVideoInfo>();
    video->objUrl = "/tmp/clip.mov";
    video->fileData = std::make_shared<const std::string>("movie");
    ASSERT_TRUE(run(engine_->uploadMedia(video)).succeeded());
    EXPECT_EQ(*findParam(fake_->lastUpload, "content_type"), "1");
    EXPECT_FALSE(findParam(fake_->lastUpload, "title"));  // only when present
}

TEST_F(FlickrTest, SetsStatusAndMovingAPhoto) {
    signIn();
    Outcome out = run(engine_->getAlbumsWithParams(kNsid));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    auto sets = out.result<std::vector<std::shared_ptr<NVAlbumInfo>>>();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->objId, "5");
    EXPECT_EQ(sets[0]->albumTitle, "Test");
    EXPECT_EQ(sets[0]->albumDesc, "foo");
    // 5 is the set's photos="4" plus videos="1".
    EXPECT_EQ(sets[0]->photoCount, 5);
    EXPECT_EQ(sets[0]->objCreatedTime, NVDate(std::chrono::seconds(1300000000)));
    // The profile URL is built from the signed-in NSID, with "@" encoded.
    EXPECT_EQ(sets[0]->objProfileUrl, fake_->origin() + "/photos/12037949754%40N01/sets/5/");
    // One set is still a list.
    fake_->script("/services/rest", Reply(200, ok(R"(<photosets><photoset id="9" photos="1" videos="0"><title>Only</title></photoset></photosets>)"), "text/xml"));
    out = run(engine_->getAlbumsWithParams(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    sets = out.result<std::vector<std::shared_ptr<NVAlbumInfo>>>();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->albumTitle, "Only");
    // No user was passed, so there is none to build a profile URL from.
    EXPECT_EQ(sets[0]->objProfileUrl, "");  // no user named

    out = run(engine_->getFlickrUploadStatus());
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto status = out.result<std::shared_ptr<NVFlickrUploadStatus>>();
    EXPECT_EQ(status->usedPhotoBytes, 383724);
    // maxbytes 2147483648 minus usedbytes 383724 gives 2147099924.
    EXPECT_EQ(status->remainedPhotoBytes, 2147483648 - 383724);  // what remains, not the allowance
    EXPECT_EQ(status->remainedVideoCount, std::numeric_limits<std::uint32_t>::max());  // "lots"
    EXPECT_EQ(status->uploadedVideoCount, 5u);
    // Taken from videosize maxbytes, not from filesize maxbytes.
    EXPECT_EQ(status->maxFileSize, 1073741824);
    // usedbytes 250 exceeds maxbytes 100, so the remainder would be negative.
    fake_->script("/services/rest", Reply(200, ok(R"(<user><bandwidth maxbytes="100" usedbytes="250" /><videos uploaded="1" remaining="3" /></user>)"), "text/xml"));
    out = run(engine_->getFlickrUploadStatus());
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVFlickrUploadStatus>>()->remainedPhotoBytes, 0);  // never below nothing
    EXPECT_EQ(out.result<std::shared_ptr<NVFlickrUploadStatus>>()->remainedVideoCount, 3u);

    auto album = std::make_shared<NVAlbumInfo>();
    album->albumTitle = "Bees";
    album->objId = "1234";
    out = run(engine_->createAlbum(album));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVAlbumInfo>>()->objId, "1234");
    EXPECT_EQ(out.result<std::shared_ptr<NVAlbumInfo>>()->objProfileUrl, "https://fl.test/photos/bees/sets/1234/");

    // movePhotoToAlbum reports exactly one result with an empty object and no error.
    out = run(engine_->movePhotoToAlbum("1234", "77"));
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_FALSE(out.results[0].has_value());  // success with no object
    EXPECT_TRUE(out.errors.empty());
}

TEST_F(FlickrTest, ServiceErrors) {
    signIn();
    const struct {
        std::string body;
        int code;
        std::string domain;
    } rows[] = {
        {R"(<rsp stat="fail"><err code="99" /></rsp>)", 200, "expired or invalid token"},
        {R"(<rsp stat="fail"><err code="98" msg="Login failed" /></rsp>)", 200, "Login failed"},
        {R"(<rsp stat="fail"><err code="100" /></rsp>)", 1, "some reason"},
        {R"(<rsp stat="fail"><err code="5" msg="User not found" /></rsp>)", 1, "User not found"},
        {R"(<rsp stat="fail"></rsp>)", 205, "can't find error info"},
        {R"(<other stat="ok" />)", 1, "no rsp element"},
        {ok(""), 1, "no person element"},
    };
    for (const auto& row : rows) {
        fake_->script("/services/rest", Reply(200, row.body, "text/xml"));
        const Outcome out = run(engine_->getUserInfoWithUserId(kNsid));
        EXPECT_EQ(out.code(), row.code) << row.body;
        EXPECT_EQ(out.domain(), row.domain) << row.body;
        // No service error clears the stored access token.
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
}

TEST_F(FlickrTest, SignInEdges) {
    // A request-token answer without its secret keeps the token.
    fake_->script("/services/oauth/request_token", Reply(200, "oauth_callback_confirmed=true&oauth_token=half-S3CR3T", "text/plain"));
    Outcome out = run(engine_->getRequestUrl());
    EXPECT_EQ(out.code(), 202);
    EXPECT_EQ(engine_->loginInfo()->accessToken, "half-S3CR3T");

    const std::string callback = authorise();
    const std::string token = engine_->loginInfo()->accessToken;
    // A callback with no verifier, one for another request token, or one with no token at all must
    // produce no report and send nothing to the access-token route.
    for (const std::string& url : {kCallback + "?oauth_token=" + token,
                                   kCallback + "?oauth_token=72157-rt-S3CR3T-99&oauth_verifier=v",
                                   kCallback + "?oauth_verifier=v"})
        EXPECT_EQ(run(engine_->getAccessTokenWithResponse(url), false).count(), 0u) << url;
    EXPECT_TRUE(fake_->requestsFor("/services/oauth/access_token").empty());
    EXPECT_EQ(engine_->checkUrl(kCallback + "?oauth_problem=user_refused&error=1"), NVCheckUrlError);
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=" + token), NVCheckUrlError);
    // A denial naming a different request token belongs to another sign-in, so it is not treated
    // as an error.
    EXPECT_EQ(engine_->checkUrl(kCallback + "?denied=72157-rt-S3CR3T-99"), NVCheckUrlOther);  // another sign-in's
    // The callback scheme has to start the URL; embedding it in a path does not count.
    EXPECT_EQ(engine_->checkUrl("https://evil.test/" + kCallback + "?oauth_verifier=1"), NVCheckUrlOther);
    EXPECT_EQ(engine_->checkUrl("FB" + kFacebookId + "://AUTHORIZE?oauth_verifier=1"), NVCheckUrlAnswer);  // scheme and host have no case

    // An access-token answer without tokens gives 202 with the raw body as domain, and the request
    // token stays stored.
    fake_->script("/services/oauth/access_token", Reply(200, "oauth_problem=token_rejected", "text/plain"));
    out = run(engine_->getAccessTokenWithResponse(callback));
    EXPECT_EQ(out.code(), 202);
    EXPECT_EQ(out.domain(), "oauth_problem=token_rejected");
    EXPECT_EQ(engine_->loginInfo()->accessToken, token);
}

TEST_F(FlickrTest, MangledAnswers) {
    signIn();
    const struct {
        std::string path;
        Reply reply;
        int code;
        std::string domain;
    } rows[] = {
        {"/services/upload/", Reply(200, ok(""), "text/xml"), 1, "no photoid element"},
        {"/services/upload/", Reply(200, "<rsp stat=\"ok\"><photoid>1", "text/xml"), 205, "xml data is error"},
        {"/services/upload/", Reply(200, "<!DOCTYPE html><html><body>Flickr is down</body></html>", "text/html"), 205, "xml data is error"},
        {"/services/upload/", Reply(200, "<rsp stat=\"ok\"><photoid>\xff\xfe</photoid></rsp>", "text/xml"), 205, "xml data is error"},
        {"/services/upload/", Reply(200, "", "text/xml"), 205, "xml data is error"},
        {"status", Reply(200, ok("<other/>"), "text/xml"), 1, "no user element"},
        {"status", Reply(200, ok("<user><videos/></user>"), "text/xml"), 1, "no bandwidth element"},
        {"create", Reply(200, ok(""), "text/xml"), 1, "no photoset element"},
        {"sets", Reply(200, ok(""), "text/xml"), 1, "no person element"},
        {"move", Reply(200, R"(<rsp stat="fail"><err code="3" msg="Photo already in set" /></rsp>)", "text/xml"), 1, "Photo already in set"},
        {"move", Reply(200, "not xml", "text/xml"), 205, "xml data is error"},
    };
    auto album = std::make_shared<NVAlbumInfo>();
    album->albumTitle = "Bees";
    album->objId = "1";
    for (const auto& row : rows) {
        const bool upload = row.path.starts_with("/");
        fake_->script(upload ? row.path : "/services/rest", row.reply);
        Outcome out;
        if (upload) out = run(engine_->uploadMedia(photo(1)));
        else if (row.path == "status") out = run(engine_->getFlickrUploadStatus());
        else if (row.path == "create") out = run(engine_->createAlbum(album));
        else if (row.path == "sets") out = run(engine_->getAlbumsWithParams(std::nullopt));
        else out = run(engine_->movePhotoToAlbum("1234", "77"));
        EXPECT_EQ(out.code(), row.code) << row.path << " " << row.reply.body;
        EXPECT_EQ(out.domain(), row.domain) << row.path << " " << row.reply.body;
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccessToken);
    }
    fake_->script("/services/rest", Reply(200, ok("<user>" + std::string(4096, ' ') + "</user>"), "text/xml"));
    // An answer of over 4 KiB read under a 1024-byte memory limit has to fail with 206 instead of
    // being parsed.
    EXPECT_EQ(runWithMemoryLimit(1024, engine_->getFlickrUploadStatus()).code(), 206);
}

}  // namespace
