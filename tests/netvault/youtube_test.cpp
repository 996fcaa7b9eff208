// YouTube against its loopback fake, through the engine API only: all six request types.
#include "netvault/nv_youtube.h"
#include "netvault/service_fakes.h"
#include "netvault/xml_mapper.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

namespace {

using namespace nvfake;

// The fake checks these values by exact string comparison, so the engine must pass each one on
// unchanged.
const std::string kClientId = "client-77.apps.test";
const std::string kClientSecret = "ytsecret-S3CR3T";
const std::string kDevKey = "dev-S3CR3T";
// The redirect target is checked both in the consent query and in the code exchange, and checkUrl
// classifies redirected addresses against it.
const std::string kCallback = "https://lumelle.test/youtube-done";
const std::string kCode = "4/code-S3CR3T";
const std::string kAccess = "ya29.access-S3CR3T";
// Returned only by the code exchange; the engine stores it in tokenSecret and must keep it after a
// refresh, whose answer has no refresh_token.
const std::string kRefresh = "1/refresh-S3CR3T";
// Sent back after "Auth=" in a successful account-login answer; the engine must then send it as
// "GoogleLogin auth=".
const std::string kClientLogin = "auth-S3CR3T";

// Wraps inner markup in an Atom entry that declares the default, media and yt namespaces, so the
// engine sees prefixed names such as yt:username.
std::string entry(const std::string& inner) {
    return "<?xml version='1.0' encoding='UTF-8'?><entry xmlns='http://www.w3.org/2005/Atom' "
           "xmlns:media='http://search.yahoo.com/mrss/' xmlns:yt='http://gdata.youtube.com/schemas/2007'>" +
           inner + "</entry>";
}

// Speaks the accounts host (OAuth 2 and the account login) and the data and uploads hosts.
class YoutubeFake : public FakeService {
public:
    // Registers one handler per path. A handler reports a broken contract through problem() and
    // still returns a Reply, and TearDown fails the test if any problem was recorded.
    YoutubeFake() {
        route("/o/oauth2/auth", [this](const RecordedRequest& r) {
            const Params q = queryOf(r);
            auto is = [&](const char* key, const std::string& value) {
                const std::string* v = findParam(q, key);
                return v && *v == value;
            };
            // A missing state is a problem, but the handler still redirects with an empty state,
            // so the engine's state check is what gets exercised.
            const std::string* state = findParam(q, "state");
            if (!is("client_id", kClientId) || !is("redirect_uri", kCallback) || !is("response_type", "code") ||
                !is("scope", origin()) || !is("access_type", "offline") || !state)
                problem("auth parameters");
            // A refusal still echoes the state, so checkUrl can match the dialog before it reads
            // the error.
            if (deny) return redirectTo(kCallback + "?error=access_denied&state=" + (state ? *state : ""));
            // The code is percent-encoded because it contains a slash.
            return redirectTo(kCallback + "?state=" + (state ? *state : "") + "&code=" + percentEncode(kCode));
        });
        route("/o/oauth2/token", [this](const RecordedRequest& r) {
            // A wrong method or content type is only recorded; the form is still parsed.
            if (r.method != "POST" || r.header("Content-Type") != "application/x-www-form-urlencoded") problem("token request form");
            const Params f = parseForm(r.body);
            auto is = [&](const char* key, const std::string& value) {
                const std::string* v = findParam(f, key);
                return v && *v == value;
            };
            // Client credentials are checked first, so a bad secret gives 401 whatever grant is
            // asked for.
            if (!is("client_id", kClientId) || !is("client_secret", kClientSecret))
                return Reply(401, R"({"error":"invalid_client"})");
            if (is("grant_type", "authorization_code")) {
                if (!is("code", kCode) || !is("redirect_uri", kCallback)) return Reply(400, R"({"error":"invalid_grant"})");
                return Reply(200, "{\"access_token\":\"" + kAccess + "\",\"token_type\":\"Bearer\",\"expires_in\":3600,\"refresh_token\":\"" +
                                      kRefresh + "\"}");
            }
            // A refresh returns a new access token (kAccess with "2" added) that lasts 1800
            // seconds and no refresh_token.
            if (is("grant_type", "refresh_token") && is("refresh_token", kRefresh))
                return Reply(200, "{\"access_token\":\"" + kAccess + "2\",\"token_type\":\"Bearer\",\"expires_in\":1800}");
            return Reply(400, R"({"error":"invalid_grant"})");
        });
        route("/accounts/ClientLogin", [](const RecordedRequest& r) {
            const Params f = parseForm(r.body);
            const std::string* email = findParam(f, "Email");
            const std::string* password = findParam(f, "Passwd");
            const std::string* service = findParam(f, "service");
            // Only the one test password with service "youtube" passes; the plain-text answer has
            // several lines, and only the Auth line carries the token.
            if (!email || !password || *password != "pw-S3CR3T" || !service || *service != "youtube")
                return Reply(403, "Error=BadAuthentication\n", "text/plain");
            return Reply(200, "SID=sid-S3CR3T\nLSID=lsid-S3CR3T\nAuth=" + kClientLogin + "\n", "text/plain");
        });
        route("/feeds/api/users/default", [this](const RecordedRequest& r) {
            // Called with upload false, so the access token is also accepted in the query string
            // here.
            if (!authorised(r, false)) return Reply(401, "<errors><error><code>Token invalid</code></error></errors>", "application/xml");
            // The entry has yt:firstName but no last name, and gender "f"; the sign-in test reads
            // these back as "Ann " and 2.
            return Reply(200, entry("<published>2008-01-02T03:04:05.000Z</published><updated>2012-01-02T03:04:05.000Z</updated>"
                                    "<author><name>ann</name><uri>https://data.test/feeds/api/users/ann</uri></author>"
                                    "<media:thumbnail url='https://img.test/ann.jpg'/><yt:firstName>Ann</yt:firstName>"
                                    "<yt:gender>f</yt:gender><yt:username>ann</yt:username>"),
                         "application/atom+xml");
        });
        route("/schemas/2007/categories.cat", [this](const RecordedRequest& r) {
            const Params q = queryOf(r);
            // The language parameter must be present and equal to en-US.
            if (!findParam(q, "hl") || *findParam(q, "hl") != "en-US") problem("categories language");
            // Of the three categories the third is deprecated rather than assignable, so the
            // engine returns only two.
            return Reply(200,
                         "<?xml version='1.0' encoding='UTF-8'?><app:categories xmlns:app='http://www.w3.org/2007/app' "
                         "xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/2007' fixed='yes'>"
                         "<atom:category term='Film' label='Film &amp; Animation'><yt:assignable/></atom:category>"
                         "<atom:category term='Autos' label='Autos &amp; Vehicles'><yt:assignable/></atom:category>"
                         "<atom:category term='Movies' label='Movies'><yt:deprecated/></atom:category></app:categories>",
                         "application/xml");
        });
        route("/feeds/api/users/default/uploads", [this](const RecordedRequest& r) { return upload(r); });
    }

    // Read by the consent handler on each request; when true, it redirects with access_denied
    // instead of a code.
    bool deny = false;
    // Overwritten by each upload that gets past the authorisation and part-count checks, so they
    // always describe the most recent such upload.
    std::string lastAtom, lastMedia, lastSlug, lastGDataKey;
    // nullopt when the most recent atom part could not be mapped.
    std::optional<JsonValue> lastAtomMapped;

private:
    // A Bearer token (with the developer key) or the account-login token.
    bool authorised(const RecordedRequest& r, bool upload) {
        // A Bearer header needs X-GData-Key equal to the developer key only for uploads. The
        // account-login token needs the client id as key for every request. The query-string token
        // works only for requests other than uploads. The comma expression records the problem and
        // then yields false.
        const std::string auth = r.header("Authorization");
        const Params q = queryOf(r);
        const std::string* token = findParam(q, "access_token");
        if (auth == "Bearer " + kAccess) return r.header("X-GData-Key") == "key=" + kDevKey || !upload || (problem("key"), false);
        if (auth == "GoogleLogin auth=" + kClientLogin) return r.header("X-GData-Key") == "key=" + kClientId || (problem("key"), false);
        return !upload && token && *token == kAccess;
    }

    Reply upload(const RecordedRequest& r) {
        if (!authorised(r, true)) return Reply(401, "<errors><error><code>Token invalid</code></error></errors>", "application/xml");
        const std::string type = r.header("Content-Type");
        // rfind with position 0 tests whether the content type starts with multipart/related.
        if (type.rfind("multipart/related", 0) != 0) problem("upload is not multipart/related");
        const auto parts = parseMultipart(type, r.body);
        // Exactly two parts are expected: the Atom metadata first, then the media bytes.
        if (!parts || parts->size() != 2) {
            problem("upload body");
            return Reply(400, "<errors/>", "application/xml");
        }
        if ((*parts)[0].contentType != "application/atom+xml; charset=UTF-8") problem("atom part type " + (*parts)[0].contentType);
        lastAtom = std::string((*parts)[0].body);
        lastMedia = std::string((*parts)[1].body);
        lastSlug = r.header("Slug");
        lastGDataKey = r.header("X-GData-Key");
        // The entry must be well-formed XML on one line.
        if (lastAtom.find('\n') != std::string::npos) problem("atom entry spans lines");
        // The test fixtures inspect this mapped copy to check how the engine escaped titles, tags
        // and description.
        lastAtomMapped = XMLMapper::dictionaryMappedFromXMLData(lastAtom);
        if (!lastAtomMapped) problem("atom entry is not well-formed");
        // Answers 201 with an id, a title, a text/html alternate link, a self link and a media
        // group; the engine copies these into the returned video.
        return Reply(201,
                     entry("<id>tag:youtube.com,2008:video:vid123</id><published>2012-05-06T07:08:09.000Z</published>"
                           "<updated>2012-05-06T07:08:09.000Z</updated><title>Clip</title>"
                           "<link rel='alternate' type='text/html' href='https://yt.test/watch?v=vid123'/>"
                           "<link rel='self' type='application/atom+xml' href='https://data.test/vid123'/>"
                           "<media:group><media:keywords>a, b</media:keywords><media:description type='plain'>Desc</media:description>"
                           "<yt:duration seconds='42'/></media:group>"),
                     "application/atom+xml");
    }
};

class YoutubeTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        fake_ = std::make_unique<YoutubeFake>();
        // Points the accounts, data and uploads hosts all at the one fake and supplies the
        // credentials that the fake checks.
        useServicesFile("[YouTube]\nAppKey=" + kClientId + "\nAppSecret=" + kClientSecret + "\nResponseUrl=" + kCallback +
                        "\nDevelopKey=" + kDevKey + "\nAccountsHost=" + fake_->host() + "\nDataHost=" + fake_->host() +
                        "\nUploadsHost=" + fake_->host() + "\n");
        engine_ = NVEngine::engineWithWebType(NVWebTypeYoutube, NVServiceLogin(NVWebTypeYoutube));
    }
    void TearDown() override {
        // Any contract break recorded by the fake during the test fails it here, before the fake
        // is destroyed.
        EXPECT_EQ(fake_->problems(), std::vector<std::string>());
        // The engine is released before the fake it talks to.
        engine_.reset();
        fake_.reset();
        ServiceTest::TearDown();
    }
    std::string consent() { return browseSignIn(*engine_); }
    void signIn() { signInThroughBrowser(*engine_); }
    // The texts hold markup characters, quotes and a closing tag, so the Atom entry must escape
    // them; the file name has a space that must reach the Slug unchanged.
    std::shared_ptr<NVVideoInfo> video(std::int32_t privacy) {
        auto v = std::make_shared<NVVideoInfo>();
        v->objUrl = "/tmp/movies/holiday clip.mov";
        // objId carries the category term; an upload with it empty never starts.
        v->objId = "Film";
        v->photoTitle = "Fish <&> chips";
        v->photoTags = "sea, \"sun\"";
        v->photoDesc = "It's </media:description> fine";
        // Only privacy 1 adds yt:private to the entry; 0, 2 and 4 do not.
        v->photoPrivacy = privacy;
        v->fileData = std::make_shared<const std::string>("video-bytes");
        return v;
    }

    std::unique_ptr<YoutubeFake> fake_;
    std::shared_ptr<NVEngine> engine_;
};

TEST_F(YoutubeTest, OAuthSignInUserCategoriesUploadAndRefresh) {
    const auto address = engine_->directGetRequestUrl();
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->starts_with(fake_->origin() + "/o/oauth2/auth?client_id=")) << *address;
    // Fetches the consent address and returns the callback address it redirects to.
    const auto redirect = followRedirect(*address);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(engine_->checkUrl(*redirect), NVCheckUrlAnswer);
    Outcome out = run(engine_->getAccessTokenWithResponse(*redirect));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    auto login = out.result<std::shared_ptr<NVLogin>>();
    EXPECT_EQ(login->accessToken, kAccess);
    // The refresh token is kept in tokenSecret, and expiredTime holds expires_in as sent.
    EXPECT_EQ(login->tokenSecret, kRefresh);
    EXPECT_EQ(login->expiredTime, 3600);

    out = run(engine_->getUserInfoWithUserId(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto user = out.result<std::shared_ptr<NVUserInfo>>();
    EXPECT_EQ(user->objId, "ann");
    EXPECT_EQ(user->dispName, "Ann ");  // a missing last name reads as empty
    EXPECT_EQ(user->gender, 2);
    EXPECT_EQ(user->objThumbnailUrl, "https://img.test/ann.jpg");
    EXPECT_EQ(user->objProfileUrl, "https://data.test/feeds/api/users/ann");
    EXPECT_TRUE(user->objCreatedTime && user->objUpdatedTime);
    // Bearer data requests from this engine carry the token in the query string, which the fake's
    // non-upload rule accepts.
    EXPECT_NE(fake_->requestsFor("/feeds/api/users/default")[0].target.find("access_token="), std::string::npos);

    out = run(engine_->getAlbumsWithParams(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto categories = out.result<std::vector<std::shared_ptr<NVAlbumInfo>>>();
    ASSERT_EQ(categories.size(), 2u);  // the deprecated one is not assignable
    EXPECT_EQ(categories[1]->objId, "Autos");
    EXPECT_EQ(categories[1]->albumTitle, "Autos & Vehicles");

    out = run(engine_->uploadMedia(video(1)));
    ASSERT_TRUE(out.succeeded()) << out.domain();  // 201 passes
    // The result is declared as NVPhotoInfo, and its dynamic type must be NVVideoInfo.
    const auto uploaded = std::dynamic_pointer_cast<NVVideoInfo>(out.result<std::shared_ptr<NVPhotoInfo>>());
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->objId, "tag:youtube.com,2008:video:vid123");
    EXPECT_EQ(uploaded->photoTitle, "Clip");
    EXPECT_EQ(uploaded->photoTags, "a, b");
    EXPECT_EQ(uploaded->photoDesc, "Desc");
    // Comes from the seconds attribute of yt:duration.
    EXPECT_EQ(uploaded->videoDuration, 42u);
    // Taken from the text/html alternate link, not the self link.
    EXPECT_EQ(uploaded->objProfileUrl, "https://yt.test/watch?v=vid123");
    // The Slug is the last path segment of objUrl, with the space kept.
    EXPECT_EQ(fake_->lastSlug, "holiday clip.mov");
    EXPECT_EQ(fake_->lastGDataKey, "key=" + kDevKey);
    EXPECT_EQ(fake_->lastMedia, "video-bytes");

    out = run(engine_->refreshToken());
    ASSERT_TRUE(out.succeeded()) << out.domain();
    login = out.result<std::shared_ptr<NVLogin>>();
    EXPECT_EQ(login->accessToken, kAccess + "2");
    EXPECT_EQ(login->tokenSecret, kRefresh);  // kept
    EXPECT_EQ(login->expiredTime, 1800);
}

TEST_F(YoutubeTest, AtomEntryEscapesItsTextsAndMarksPrivateVideos) {
    signIn();
    ASSERT_TRUE(run(engine_->uploadMedia(video(1))).succeeded());
    ASSERT_TRUE(fake_->lastAtomMapped);
    const JsonValue* group = fake_->lastAtomMapped->find("entry")->find("media:group");
    ASSERT_TRUE(group);
    EXPECT_EQ(*XMLTextContent(*group->find("media:title")), "Fish <&> chips");  // arrived escaped, reads back
    EXPECT_EQ(*XMLTextContent(*group->find("media:keywords")), "sea, \"sun\"");
    EXPECT_EQ(*XMLTextContent(*group->find("media:description")), "It's </media:description> fine");
    EXPECT_EQ(*XMLTextContent(*group->find("media:category")), "Film");
    EXPECT_TRUE(group->find("yt:private"));
    // The raw body shows the title escaped as entities, which the mapped copy above reads back as
    // plain text.
    EXPECT_NE(fake_->lastAtom.find("Fish &lt;&amp;&gt; chips"), std::string::npos);
    // The prolog uses single quotes and no encoding attribute.
    EXPECT_TRUE(fake_->lastAtom.starts_with("<?xml version='1.0'?><entry "));
    // Each of these privacy values must leave yt:private out.
    for (std::int32_t privacy : {0, 2, 4}) {
        ASSERT_TRUE(run(engine_->uploadMedia(video(privacy))).succeeded());
        ASSERT_TRUE(fake_->lastAtomMapped);
        EXPECT_FALSE(fake_->lastAtomMapped->find("entry")->find("media:group")->find("yt:private")) << privacy;
    }
    // An entry without a text/html link leaves the page address empty.
    fake_->script("/feeds/api/users/default/uploads",
                  Reply(201, entry("<id>v9</id><link rel='self' type='application/atom+xml' href='x'/>"), "application/atom+xml"));
    const Outcome out = run(engine_->uploadMedia(video(0)));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVPhotoInfo>>()->objProfileUrl, "");
}

TEST_F(YoutubeTest, AccountLoginUsesItsOwnToken) {
    NVLogin login = NVServiceLogin(NVWebTypeYoutube);
    // With no developer key set, the account-login requests below must send the client id as
    // X-GData-Key.
    login.developKey.clear();
    engine_->setLoginInfo(login);
    // An empty password produces no request at all.
    EXPECT_FALSE(engine_->loginYoutube("ann@test", ""));
    Outcome out = run(engine_->loginYoutube("ann@test", "pw-S3CR3T"));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    EXPECT_EQ(out.result<std::shared_ptr<NVLogin>>()->accessToken, kClientLogin);  // up to the line feed

    out = run(engine_->getUserInfoWithUserId(std::nullopt));
    ASSERT_TRUE(out.succeeded()) << out.domain();
    const auto request = fake_->requestsFor("/feeds/api/users/default").back();
    EXPECT_EQ(request.header("Authorization"), "GoogleLogin auth=" + kClientLogin);
    // Requests made with the account-login token carry the client id as their key.
    EXPECT_EQ(request.header("X-GData-Key"), "key=" + kClientId);

    ASSERT_TRUE(run(engine_->uploadMedia(video(0))).succeeded());
    EXPECT_EQ(fake_->lastGDataKey, "key=" + kClientId);

    out = run(engine_->loginYoutube("ann@test", "wrong-S3CR3T"));
    // A 403 answer gives code 1 with the domain "no auth info" and leaves the earlier token in
    // place.
    EXPECT_EQ(out.code(), 1);
    EXPECT_EQ(out.domain(), "no auth info");
    EXPECT_EQ(engine_->loginInfo()->accessToken, kClientLogin);

    // A token that would break the Authorization field is no token either.
    const std::string answers[] = {"Auth=a-S3CR3T\rX-Injected: 1\n", std::string("Auth=a-S3CR3T\0b\n", 16)};
    // Each answer holds a carriage return or a zero byte before the line feed; the explicit length
    // 16 keeps the zero byte and the line feed in the string.
    for (const std::string& bad : answers) {
        fake_->script("/accounts/ClientLogin", Reply(200, bad, "text/plain"));
        out = run(engine_->loginYoutube("ann@test", "pw-S3CR3T"));
        EXPECT_EQ(out.domain(), "no auth info");
        EXPECT_EQ(engine_->loginInfo()->accessToken, kClientLogin);
    }
}

TEST_F(YoutubeTest, FileNameThatWouldBreakTheSlugFieldSendsNothing) {
    signIn();
    const std::size_t before = fake_->requestsFor("/feeds/api/users/default/uploads").size();
    // The zero-byte name needs its explicit length of 8 to keep the byte.
    const std::string names[] = {"evil\r\nX-Injected: 1.mov", "cr\rlf.mov", std::string("nul\0.mov", 8)};
    for (const std::string& name : names) {
        auto v = video(0);
        v->objUrl = "/tmp/movies/" + name;
        const Outcome out = run(engine_->uploadMedia(v));
        // Such a name ends with code 206 and one error, whose underlying description names the
        // Slug and says nothing was sent.
        EXPECT_EQ(out.code(), 206);
        ASSERT_EQ(out.errors.size(), 1u);
        ASSERT_TRUE(out.errors[0]->underlying);
        EXPECT_NE(out.errors[0]->underlying->description.find("not sent"), std::string::npos)
            << out.errors[0]->underlying->description;
        EXPECT_NE(out.errors[0]->underlying->description.find("Slug"), std::string::npos);
    }
    // The request count is unchanged, so no such upload reached the fake.
    EXPECT_EQ(fake_->requestsFor("/feeds/api/users/default/uploads").size(), before);
}

TEST_F(YoutubeTest, ConsentAndStateChecks) {
    fake_->deny = true;
    // consent() returns the address the consent page redirected to.
    const std::string denied = consent();
    EXPECT_EQ(engine_->checkUrl(denied), NVCheckUrlError);
    fake_->deny = false;
    const std::string granted = consent();
    // The engine's state for the latest dialog, which the rows below reuse.
    const std::string state = static_cast<const NVYoutubeEngine&>(*engine_).dialogState();
    // The second consent replaced the state, so the denied address no longer matches and reads as
    // Other rather than Error.
    EXPECT_EQ(engine_->checkUrl(denied), NVCheckUrlOther);  // an earlier dialog's state
    // Only the exact callback with the current state and a code counts as an answer. An error
    // other than access_denied, a missing or wrong state, another host, and the callback placed
    // inside another site's query all read as Other.
    const struct {
        std::string url;
        std::int32_t code;
    } rows[] = {
        {granted, NVCheckUrlAnswer},
        {kCallback + "?state=" + state + "&error=server_error", NVCheckUrlOther},
        {kCallback + "?code=c", NVCheckUrlOther},
        {kCallback + "?state=wrong&code=c", NVCheckUrlOther},
        {"https://evil.test/youtube-done?state=" + state + "&code=c", NVCheckUrlOther},
        {"https://evil.test/?r=" + kCallback + "&state=" + state + "&code=c", NVCheckUrlOther},
    };
    for (const auto& row : rows) EXPECT_EQ(engine_->checkUrl(row.url), row.code) << row.url;
    // A callback with the right state but no code starts no request.
    EXPECT_EQ(run(engine_->getAccessTokenWithResponse(kCallback + "?state=" + state), false).count(), 0u);
}

TEST_F(YoutubeTest, StatusAndTokenAnswers) {
    signIn();
    const struct {
        int status;
        int code;
        std::string domain;
    } rows[] = {{401, 201, "401"}, {403, 1, "403"}, {500, 1, "500"}};
    for (const auto& row : rows) {
        fake_->script("/feeds/api/users/default/uploads", Reply(row.status, "<errors><error/></errors>", "application/xml"));
        const Outcome out = run(engine_->uploadMedia(video(0)));
        EXPECT_EQ(out.code(), row.code) << row.status;
        EXPECT_EQ(out.domain(), row.domain);
    }
    // Each bad token answer is checked through a refresh, and the stored access and refresh tokens
    // must survive every one.
    const struct {
        Reply reply;
        int code;
        std::string domain;
    } tokens[] = {
        {Reply(400, R"({"error":"invalid_grant"})"), 1, "invalid_grant"},
        {Reply(200, R"({"access_token":)"), 205, ""},  // does not parse: no success
        {Reply(200, R"({"token_type":"Bearer"})"), 205, "Json data is error"},
        {Reply(200, "<!DOCTYPE html><html>Error 500</html>", "text/html"), 205, "Json data is error"},
        {Reply(200, "{\"access_token\":\"\xff\"}"), 205, "Json data is error"},
        // A token goes out in a header field: one that would break the field is no token.
        {Reply(200, R"({"access_token":"t-S3CR3T\r\nX-Injected: 1","expires_in":60})"), 205, "Json data is error"},
        {Reply(200, R"({"access_token":"t-S3CR3T\rX","expires_in":60})"), 205, "Json data is error"},
        {Reply(200, R"({"access_token":"t-S3CR3T\u0000X","expires_in":60})"), 205, "Json data is error"},
    };
    for (const auto& row : tokens) {
        fake_->script("/o/oauth2/token", row.reply);
        const Outcome out = run(engine_->refreshToken());
        EXPECT_EQ(out.code(), row.code) << row.reply.body;
        // An empty domain in a row means the domain is not checked.
        if (!row.domain.empty()) {
            EXPECT_EQ(out.domain(), row.domain);
        }
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccess);
        EXPECT_EQ(engine_->loginInfo()->tokenSecret, kRefresh);
    }
}

TEST_F(YoutubeTest, MangledAnswers) {
    signIn();
    const struct {
        std::string path;
        Reply reply;
        int code;
        std::string domain;
    } rows[] = {
        {"/feeds/api/users/default", Reply(200, "<feed/>", "application/xml"), 205, "user info data is error"},
        {"/feeds/api/users/default", Reply(200, "<entry><yt:username>ann", "application/xml"), 205, "xml data is error"},
        {"/feeds/api/users/default", Reply(200, "<!DOCTYPE html><html><body>Oops</body></html>", "text/html"), 205, "xml data is error"},
        {"/feeds/api/users/default", Reply(200, "<entry><yt:username>\xc0\xaf</yt:username></entry>", "application/xml"), 205, "xml data is error"},
        {"/schemas/2007/categories.cat", Reply(200, "<categories/>", "application/xml"), 205, "video info data is error"},
        {"/feeds/api/users/default/uploads", Reply(201, entry("<title>no id</title>"), "application/xml"), 205, "video info data is error"},
        {"/feeds/api/users/default/uploads", Reply(201, "<feed/>", "application/xml"), 205, "video info data is error"},
        {"/accounts/ClientLogin", Reply(200, "SID=x\nLSID=y\n", "text/plain"), 1, "no auth info"},
        {"/accounts/ClientLogin", Reply(200, "Auth=\xff\xfe\n", "text/plain"), 205, "Json data is error"},
    };
    // Each row is sent to the request type that uses its path.
    for (const auto& row : rows) {
        fake_->script(row.path, row.reply);
        Outcome out;
        if (row.path == "/feeds/api/users/default") out = run(engine_->getUserInfoWithUserId(std::nullopt));
        else if (row.path == "/schemas/2007/categories.cat") out = run(engine_->getAlbumsWithParams(std::nullopt));
        else if (row.path == "/accounts/ClientLogin") out = run(engine_->loginYoutube("ann@test", "pw-S3CR3T"));
        else out = run(engine_->uploadMedia(video(0)));
        EXPECT_EQ(out.code(), row.code) << row.path << " " << row.reply.body;
        EXPECT_EQ(out.domain(), row.domain) << row.path << " " << row.reply.body;
        // No mangled answer, account-login ones included, may replace the stored token.
        EXPECT_EQ(engine_->loginInfo()->accessToken, kAccess);
    }
    // A body of 4096 blank characters, read under a 1024-byte memory limit, ends with code 206
    // instead of a mapped user.
    fake_->script("/feeds/api/users/default", Reply(200, entry(std::string(4096, ' ')), "application/xml"));
    EXPECT_EQ(runWithMemoryLimit(1024, engine_->getUserInfoWithUserId(std::nullopt)).code(), 206);
}

TEST_F(YoutubeTest, NeedsOfEachRequest) {
    // Without tokens nothing that needs one starts; without "code=" no exchange.
    EXPECT_EQ(run(engine_->getUserInfoWithUserId(std::nullopt), false).count(), 0u);
    EXPECT_EQ(run(engine_->getAlbumsWithParams(std::nullopt), false).count(), 0u);
    EXPECT_EQ(run(engine_->uploadMedia(video(0)), false).count(), 0u);
    EXPECT_EQ(run(engine_->refreshToken(), false).count(), 0u);
    EXPECT_EQ(run(engine_->getAccessTokenWithResponse(kCallback + "?error=access_denied"), false).count(), 0u);
    signIn();
    auto noCategory = video(0);
    noCategory->objId.clear();
    // With sign-in done, an empty category still keeps the upload from starting.
    EXPECT_EQ(run(engine_->uploadMedia(noCategory), false).count(), 0u);
    // None of these type numbers yields a session request.
    for (std::int32_t type : {0, 6, 7, 9, 10, 11})
        EXPECT_FALSE(engine_->createSessionRequestType(type, {})) << type;
    // Only the requests made by signIn reached the fake, two in all.
    EXPECT_EQ(fake_->requests().size(), 2u);
}

}  // namespace
