/*
 * Implements the Twitter engine and its four request sessions: the two legs of the OAuth 1.0a
 * sign-in, a user lookup, and a photo or video post. The factory picks the session by request
 * type, and the engine hands each Twitter session its shared cache of known answers through
 * adoptSession. Each session builds its signed request in prepareStart from the engine's login and
 * the configured hosts, returning false to refuse to start, and reads the reply in parseAnswer.
 * The base parseAnswer checks the HTTP status, uses a cached body for an empty 304 on a GET,
 * parses JSON and passes the object to the subclass's parseObjects.
 */
#include "netvault/nv_twitter.h"

#include "netvault/nv_oauth.h"
#include "netvault/nv_service_util.h"

using namespace nvutil;

namespace {

constexpr const char* kRequestTokenPath = "/oauth/request_token";
constexpr const char* kAccessTokenPath = "/oauth/access_token";
constexpr const char* kUserShowPath = "/1/users/show.json";
constexpr const char* kUpdateWithMediaPath = "/1/statuses/update_with_media.json";
constexpr const char* kVerifyCredentialsPath = "/1/account/verify_credentials.json";
constexpr const char* kVideoUploadPath = "/api/uploadAndPost";

// The video host's code for an expired or refused login.
constexpr const char* kVideoTokenErrorCode = "1001";

// Every unreadable or ill-shaped answer in this file becomes NVErrorUnparseable, with the
// JSON-data error as the message unless another is given.
NVRequestSession::ParseOutcome unparseable(const char* message = NVJsonDataError) {
    return NVRequestSession::ParseOutcome::failure(NVRequestSession::errorWithCode(NVErrorUnparseable, message));
}

}  // namespace

// ---------------------------------------------------------------- engine

std::int32_t NVTwitterEngine::checkUrl(std::string_view url) const { return checkOAuth1Callback(url, *loginInfo()); }

// Sessions of other classes get no cache. Every Twitter session of this engine shares one
// NVTwitterKnownAnswers object, so an answer remembered by one session can serve a later 304 in
// another.
void NVTwitterEngine::adoptSession(NVRequestSession& session) {
    if (auto* twitter = dynamic_cast<NVTwitterRequestSession*>(&session)) twitter->knownAnswers_ = knownAnswers_;
}

const std::string* NVTwitterKnownAnswers::find(const std::string& address) const {
    const auto known = answers_.find(address);
    return known == answers_.end() ? nullptr : &known->second;
}

void NVTwitterKnownAnswers::remember(const std::string& address, std::string body) {
    // When 32 addresses are held and this address is new, the whole map is dropped rather than one
    // entry, so the size never exceeds 32. Replacing the body of an address already held never
    // clears the map.
    if (answers_.size() >= kMaxAnswers && !answers_.contains(address)) answers_.clear();
    answers_[address] = std::move(body);
}

// ---------------------------------------------------------------- sessions

std::shared_ptr<NVRequestSession> NVTwitterRequestSession::sessionWithRequestType(std::int32_t requestType) {
    // Types 2 and 4, and any other type not listed, yield nullptr. This matches the list {0, 1, 3,
    // 5} that NVServiceRequestTypes gives for Twitter.
    switch (requestType) {
    case NVRequestGetRequestUrl: return std::make_shared<NVTwitterGetUrlSession>();
    case NVRequestAccessToken: return std::make_shared<NVTwitterGetAccessTokenSession>();
    case NVRequestUserInfo: return std::make_shared<NVTwitterUserInfoSession>();
    case NVRequestUploadMedia: return std::make_shared<NVTwitterUploadSession>();
    }
    return nullptr;
}

// Takes a snapshot of the service configuration at construction; service() reads the hosts from it
// for the session's whole life.
NVTwitterRequestSession::NVTwitterRequestSession(std::int32_t requestType)
    : NVRequestSession(requestType), services_(NVServices()) {}

// For example, 400 or 403 gives NVErrorBadRequest, 401 gives NVErrorTokenInvalid and 500 gives
// NVErrorFailed, each with the status as text, such as "500", for the message.
ErrorPtr NVTwitterRequestSession::parseStatus(int httpStatus) {
    if (httpStatus == 200 || httpStatus == 304) return nullptr;
    int code = NVErrorFailed;
    if (httpStatus == 400 || httpStatus == 403) code = NVErrorBadRequest;
    else if (httpStatus == 401) code = NVErrorTokenInvalid;
    return errorWithCode(code, std::to_string(httpStatus));
}

// The status is checked first, so an error status never reaches the JSON parser. An empty 304 is
// resolved to a cached body before the readability check.
NVRequestSession::ParseOutcome NVTwitterRequestSession::parseAnswer(NVHttpRequest& request, const std::string& body) {
    if (ErrorPtr e = parseStatus(request.statusCode())) return ParseOutcome::failure(e);
    const bool get = request.httpMethod() == "GET";
    const std::string* text = &body;
    // Only an empty 304 on a GET may borrow a remembered body; a POST never does. With nothing
    // remembered for the address, text stays the empty body and goes through the same checks as
    // any other.
    if (request.statusCode() == 304 && body.empty() && get && knownAnswers_)
        if (const std::string* known = knownAnswers_->find(request.url())) text = known;
    if (unreadableText(*text)) return unparseable();
    ErrorPtr error;
    auto answer = parseJsonAnswer(*text, &error);
    if (!answer) return ParseOutcome::failure(error);
    ParseOutcome outcome = parseObjects(*answer);
    // Only a fresh body that produced a result is remembered. The text == &body test leaves out a
    // reused cached body, so a 304 never writes the cache back to itself.
    if (outcome.succeeded && get && knownAnswers_ && text == &body) knownAnswers_->remember(request.url(), body);
    return outcome;
}

// ---- type 0

NVTwitterGetUrlSession::NVTwitterGetUrlSession() : NVTwitterRequestSession(NVRequestGetRequestUrl) {}

// The callback address is signed as oauth_callback, and without it there is nothing to send. There
// is no token or secret yet, and the POST has no body, so everything rides in the Authorization
// header.
bool NVTwitterGetUrlSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    if (login.responseUrl.empty()) return false;
    const std::string url = NVServiceConfig::https(service().apiHost, kRequestTokenPath);
    if (url.empty()) return false;
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    const auto header = oauth.getOAuthHeader("", "", url, NVHttpMethodPost, "", "", {{"oauth_callback", login.responseUrl}});
    if (!header) return false;
    makeHttpRequest({}, "POST", {{"Authorization", *header}}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVTwitterGetUrlSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return unparseable();
    // takeRequestToken is given the engine's login, so the request token and its secret are kept
    // there for the access-token leg. The result is the authorise page on the API host with the
    // token URL-encoded.
    const auto token = takeRequestToken(body, *loginInfo());
    if (!token) return ParseOutcome::failure(errorWithCode(NVErrorNoToken, body));
    return ParseOutcome::success(NVServiceConfig::https(service().apiHost, "/oauth/authorize?oauth_token=" +
                                                                                 NVURLEncodedString(*token)));
}

// ---- type 1

NVTwitterGetAccessTokenSession::NVTwitterGetAccessTokenSession() : NVTwitterRequestSession(NVRequestAccessToken) {}

// Signs with the login's accessToken and tokenSecret, the fields that hold the request token and
// its secret after the type 0 leg. Without a verifier or that secret the session refuses to start.
bool NVTwitterGetAccessTokenSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    // Only the answer to the request token this sign-in asked for.
    const auto verifier = callbackVerifier(requestInfo(), login);
    if (!verifier || login.tokenSecret.empty()) return false;
    const std::string url = NVServiceConfig::https(service().apiHost, kAccessTokenPath);
    if (url.empty()) return false;
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    // The verifier is signed and travels in the header only.
    const auto header = oauth.getOAuthHeader(login.accessToken, login.tokenSecret, url, NVHttpMethodPost, *verifier, "", {});
    if (!header) return false;
    makeHttpRequest({}, "POST", {{"Authorization", *header}}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVTwitterGetAccessTokenSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return unparseable();
    // The form-encoded answer is read without decoding. takeAccessToken writes the token, its
    // secret and the "user_id" value into the engine's login, and the result is a copy of that
    // login.
    if (!takeAccessToken(NVParseURLParamsNoDecode(body), "user_id", *loginInfo()))
        return ParseOutcome::failure(errorWithCode(NVErrorNoToken, body));
    return ParseOutcome::success(std::make_shared<NVLogin>(*loginInfo()));
}

// ---- type 3

NVTwitterUserInfoSession::NVTwitterUserInfoSession() : NVTwitterRequestSession(NVRequestUserInfo) {}

bool NVTwitterUserInfoSession::prepareStart() {
    const auto* id = std::any_cast<std::string>(&requestInfo());
    const NVLogin& login = *loginInfo();
    // The request info must be a non-empty user id string. Any other type in the std::any makes
    // any_cast return null, and the session refuses to start.
    if (!id || id->empty() || login.accessToken.empty() || login.tokenSecret.empty()) return false;
    const std::string address = NVServiceConfig::https(service().apiHost, kUserShowPath);
    if (address.empty()) return false;
    // The same ordered parameters are both signed and put in the query, because an OAuth 1.0a
    // signature for a GET covers its query fields. The two sets must stay identical.
    const NVOrderedParams params{{"user_id", *id}, {"include_entities", "false"}};
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    const auto header = oauth.getOAuthHeader(login.accessToken, login.tokenSecret, address, NVHttpMethodGet, "", "", params);
    if (!header) return false;
    NVHttpParams query;
    for (const auto& [k, v] : params) query.set(k, v);
    makeHttpRequest({}, "GET", {{"Authorization", *header}}, NVPostDataNone, NVHttpRequest::serializeURL(address, query));
    return true;
}

NVRequestSession::ParseOutcome NVTwitterUserInfoSession::parseObjects(const JsonValue& answer) {
    // id_str is the only required field. When url is missing or not a string, the profile falls
    // back to the web host page, so screen name "abc" gives the web host address followed by
    // "/#!/abc".
    if (!answer.isObject() || jsonText(answer, "id_str").empty()) return unparseable();
    auto user = std::make_shared<NVUserInfo>();
    user->dispName = jsonText(answer, "screen_name");
    user->objId = jsonText(answer, "id_str");
    user->objThumbnailUrl = jsonText(answer, "profile_image_url");
    const JsonValue* url = answer.find("url");
    if (url && url->isString()) user->objProfileUrl = url->text();
    else user->objProfileUrl = NVServiceConfig::https(service().webHost, "/#!/" + user->dispName);
    return ParseOutcome::success(user);
}

// ---- type 5

NVTwitterUploadSession::NVTwitterUploadSession() : NVTwitterRequestSession(NVRequestUploadMedia) {}

bool NVTwitterUploadSession::prepareStart() {
    const auto media = mediaInfo(requestInfo());
    const NVLogin& login = *loginInfo();
    if (!media || media->objUrl.empty() || login.accessToken.empty() || login.tokenSecret.empty()) return false;
    // video_ is set here and read again in parseAnswer, so the reply is parsed the same way the
    // request was made.
    video_ = isVideo(*media);
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    if (!video_) {
        const std::string url = NVServiceConfig::https(service().uploadHost, kUpdateWithMediaPath);
        if (url.empty()) return false;
        // The status is signed; the media part is not. A server leaves a multipart body's fields out
        // of the signature it checks, so the signed status rides in the query too (it is no
        // secret), as well as in the body where the upload reads it.
        const auto header = oauth.getOAuthHeader(login.accessToken, login.tokenSecret, url, NVHttpMethodPost, "", "",
                                                 {{"status", media->photoTitle}});
        if (!header) return false;
        NVHttpParams params{{"status", media->photoTitle}};
        const std::string address = NVHttpRequest::serializeURL(url, params);
        // media[] is added only after the address has been built, so the file travels in the
        // multipart body alone.
        params.set("media[]", mediaValue(*media));
        makeHttpRequest(std::move(params), "POST", {{"Authorization", *header}}, NVPostDataMultipartForm, address);
        return true;
    }
    // OAuth echo: the video host checks the signed credentials call with the API itself.
    const std::string verify = NVServiceConfig::https(service().apiHost, kVerifyCredentialsPath);
    const std::string url = NVServiceConfig::https(service().videoHost, kVideoUploadPath);
    if (verify.empty() || url.empty()) return false;
    // The header signs a GET of the verify-credentials address, not the upload.
    // X-Auth-Service-Provider names that address for the video host.
    const auto header = oauth.getOAuthHeader(login.accessToken, login.tokenSecret, verify, NVHttpMethodGet, "", "", {});
    if (!header) return false;
    // message and title both carry the photo title; description is sent only when the media has
    // one.
    NVHttpParams params{{"message", media->photoTitle}, {"format", "JSON"}};
    if (!media->photoDesc.empty()) params.set("description", media->photoDesc);
    params.set("title", media->photoTitle);
    params.set("media", mediaValue(*media));
    makeHttpRequest(std::move(params), "POST",
                    {{"X-Auth-Service-Provider", verify}, {"X-Verify-Credentials-Authorization", *header}},
                    NVPostDataMultipartForm, url);
    return true;
}

NVRequestSession::ParseOutcome NVTwitterUploadSession::parseAnswer(NVHttpRequest& request, const std::string& body) {
    // Photo replies take the shared JSON path through parseObjects. Video replies come from the
    // video host in its own "rsp" shape and are read here.
    if (!video_) return NVTwitterRequestSession::parseAnswer(request, body);
    if (unreadableText(body)) return unparseable();
    ErrorPtr error;
    auto answer = parseJsonAnswer(body, &error);
    if (!answer) return ParseOutcome::failure(error);
    const JsonValue* rsp = answer->isObject() ? answer->find("rsp") : nullptr;
    if (!rsp || !rsp->isObject()) return unparseable();
    if (jsonText(*rsp, "stat") == "fail") {
        const JsonValue* err = rsp->find("err");
        // A failure without its reason is still a failure.
        if (!err || !err->isObject()) return unparseable();
        std::string message = jsonText(*err, "msg");
        if (message.empty()) message = NVJsonDataError;
        // Only the video host's code 1001 maps to NVErrorTokenInvalid. Any other failure code
        // becomes NVErrorUnparseable with the host's message, or with the JSON-data error when
        // that message is empty.
        const bool expired = jsonText(*err, "code") == kVideoTokenErrorCode;
        return ParseOutcome::failure(errorWithCode(expired ? NVErrorTokenInvalid : NVErrorUnparseable, message));
    }
    // A success must carry media_id. The NVVideoInfo is handed out as its NVPhotoInfo base, the
    // same result type the photo path uses.
    if (jsonText(*rsp, "media_id").empty()) return unparseable();
    auto video = std::make_shared<NVVideoInfo>();
    video->objId = jsonText(*rsp, "media_id");
    video->objProfileUrl = jsonText(*rsp, "media_url");
    video->photoTitle = jsonText(*rsp, "message");
    return ParseOutcome::success(std::shared_ptr<NVPhotoInfo>(std::move(video)));
}

NVRequestSession::ParseOutcome NVTwitterUploadSession::parseObjects(const JsonValue& answer) {
    // The media fields are optional: without a media object, the result carries only the id and
    // the status text.
    if (!answer.isObject() || jsonText(answer, "id_str").empty()) return unparseable();
    auto photo = std::make_shared<NVPhotoInfo>();
    photo->objId = jsonText(answer, "id_str");
    photo->photoTitle = jsonText(answer, "text");
    if (const JsonValue* media = answer.find("media"); media && media->isObject()) {
        photo->objProfileUrl = jsonText(*media, "display_url");
        photo->objUrl = jsonText(*media, "media_url");
    }
    return ParseOutcome::success(photo);
}
