/*
 * Puts the Facebook Graph service in the engine's framework. The engine builds the browser sign-in
 * dialog address with a fresh state and checks redirected addresses against it.
 * sessionWithRequestType maps each supported request type to a session class. Each session builds
 * its Graph request in prepareStart. The shared parseAnswer rejects unreadable text, accepts a
 * bare "true", parses JSON, turns a Graph "error" object into an error, and then hands the rest to
 * the subclass's parseObjects. The photo-list session follows the answer's paging links and
 * gathers every page before it reports once.
 */
#include "netvault/nv_facebook.h"

#include "netvault/nv_service_util.h"
#include "netvault/qk_json.h"
#include "platform/main_thread.h"
#include "platform/url.h"

using namespace nvutil;

namespace {

// This comma-separated permission list goes into the dialog address as written, without
// percent-encoding.
constexpr const char* kScope =
    "offline_access,publish_stream,user_about_me,friends_about_me,user_photos,friends_photos,user_videos,"
    "friends_videos,user_website,friends_website";
constexpr const char* kNoAccessToken = "不能获取accesstoken";
constexpr const char* kCreateRequestError = "create http request error";
// This matches the "limit" of 50 sent by the photo-list request. Only a full page makes the
// session look for a next page.
constexpr std::size_t kPageSize = 50;

std::optional<NVDate> dateOf(const JsonValue& object, std::string_view key) {
    const std::string text = jsonText(object, key);
    // A missing or empty value gives no date without calling the date parser.
    if (text.empty()) return std::nullopt;
    return NVConvertInternetDate(text);
}

// A value read as an integer: a number, a boolean or a numeric string; 0 otherwise.
std::int64_t intOf(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.find(key);
    if (!v) return 0;
    if (v->isBool()) return v->boolValue() ? 1 : 0;
    // When the number does not come out as an int64, any nonzero double counts as 1 and zero
    // counts as 0. This suits flags such as can_upload.
    if (v->isNumber()) return v->asInt64().value_or(v->asDouble().value_or(0) != 0 ? 1 : 0);
    if (v->isString()) return toInt64(v->text()).value_or(0);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- engine

std::optional<std::string> NVFacebookEngine::directGetRequestUrl() const {
    const NVLogin& login = *loginInfo();
    const auto services = NVServices();
    const std::string& web = services->facebook.webHost;
    // The dialog address needs the app id, the redirect address and a configured web host. Without
    // any of them, no address is made and the state stays as it was.
    if (login.appKey.empty() || login.responseUrl.empty() || web.empty()) return std::nullopt;
    // Each dialog address gets a new state, so an answer to an earlier dialog no longer passes
    // checkUrl.
    state_ = newState();
    // The application id goes in as it stands: it is digits.
    return NVServiceConfig::https(web, "/dialog/oauth?client_id=" + login.appKey +
                                           "&redirect_uri=" + NVURLEncodedString(login.responseUrl) +
                                           "&response_type=token&scope=" + kScope + "&state=" + state_);
}

std::int32_t NVFacebookEngine::checkUrl(std::string_view url) const {
    const NVLogin& login = *loginInfo();
    // An address that is not the login's response address is Other, whatever it carries.
    if (url.empty() || login.responseUrl.empty() || !isResponseAddress(url, login.responseUrl)) return NVCheckUrlOther;
    // Only an answer to this engine's own dialog counts.
    const NVOrderedParams params = addressParams(url);
    const std::string* state = params.find("state");
    // A missing state, or one that differs from the latest dialog's, makes even a real redirect
    // count as Other.
    if (state_.empty() || !state || *state != state_) return NVCheckUrlOther;
    // An error in the redirect is checked before the token, so an address that has both counts as
    // an error.
    if (containsNoCase(url, "error=")) return NVCheckUrlError;
    if (url.find("access_token=") != std::string_view::npos) return NVCheckUrlAnswer;
    return NVCheckUrlOther;
}

// ---------------------------------------------------------------- sessions

std::shared_ptr<NVRequestSession> NVFacebookRequestSession::sessionWithRequestType(std::int32_t requestType) {
    // Request types not listed here, such as 7, 8 and 9, give no session. Facebook offers no such
    // operation.
    switch (requestType) {
    case NVRequestAccessToken: return std::make_shared<NVFacebookAccessTokenSession>();
    case NVRequestUserInfo: return std::make_shared<NVFacebookUserInfoSession>();
    case NVRequestAlbums: return std::make_shared<NVFacebookGetAblumsSession>();
    case NVRequestUploadMedia: return std::make_shared<NVFacebookUploadSession>();
    case NVRequestCreateAlbum: return std::make_shared<NVFacebookCreateAlbumSession>();
    case NVRequestPhotosInAlbum: return std::make_shared<NVFacebookGetPhotosSession>();
    }
    return nullptr;
}

NVFacebookRequestSession::NVFacebookRequestSession(std::int32_t requestType)
    : NVRequestSession(requestType), services_(NVServices()) {}

std::string NVFacebookRequestSession::getPrivacy(std::int32_t privacy) {
    switch (privacy) {
    // Codes 0, 2, 3 and 4 have their own values. 1 and every other value fall through to EVERYONE.
    case 0: return "{\"value\":\"ALL_FRIENDS\"}";
    case 2: return "{\"value\":\"NETWORKS_FRIENDS\"}";
    case 3: return "{\"value\":\"FRIENDS_OF_FRIENDS\"}";
    case 4: return "{\"value\":\"SELF\"}";
    }
    return "{\"value\":\"EVERYONE\"}";
}

std::int32_t NVFacebookRequestSession::albumPrivacyFromText(std::string_view text) {
    if (text == "friends") return 0;
    if (text == "everyone") return 1;
    if (text == "network") return 2;
    if (text == "friends-of-friends") return 3;
    // Unknown privacy text gives 5, which getPrivacy would write back as EVERYONE.
    return 5;
}

std::string NVFacebookRequestSession::graph(std::string_view path) const {
    // Callers treat an empty address as "no request" and return false from prepareStart.
    return NVServiceConfig::https(service().graphHost, path);
}

NVRequestSession::ParseOutcome NVFacebookRequestSession::parseAnswer(NVHttpRequest& request, const std::string& body) {
    // Unreadable text fails as 205 before any JSON parsing is tried.
    if (unreadableText(body)) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    // A bare "true" body is not parsed as JSON. It becomes success with the dictionary {"result":
    // "true"}.
    if (body == "true") return ParseOutcome::success(NVDictionary{{"result", "true"}});
    ErrorPtr error;
    auto answer = parseJsonAnswer(body, &error);
    if (!answer) return ParseOutcome::failure(error);
    // A Graph error is reported even when the HTTP status is 200. The status only decides whether
    // the error is a token error.
    if (ErrorPtr e = parseError(*answer, request.statusCode())) return ParseOutcome::failure(e);
    return parseObjects(*answer);
}

ErrorPtr NVFacebookRequestSession::parseError(const JsonValue& answer, int httpStatus) {
    const JsonValue* error = answer.isObject() ? answer.find("error") : nullptr;
    if (!error) return nullptr;
    // When "error" is not an object, its own text is the message. An empty message becomes
    // "unknown error", so the error always has a message.
    std::string message = error->isObject() ? jsonText(*error, "message") : error->text();
    if (message.empty()) message = "unknown error";
    // Only an OAuthException that comes with HTTP 400 counts as an invalid token (200). The same
    // type with another status gives 1.
    const bool expired = error->isObject() && jsonText(*error, "type") == "OAuthException" && httpStatus == 400;
    return errorWithCode(expired ? NVErrorTokenInvalid : NVErrorFailed, message);
}

// ---- type 1

NVFacebookAccessTokenSession::NVFacebookAccessTokenSession() : NVFacebookRequestSession(NVRequestAccessToken) {}

bool NVFacebookAccessTokenSession::prepareStart() {
    const auto* address = std::any_cast<std::string>(&requestInfo());
    const NVLogin& login = *loginInfo();
    // The request information is the redirected address. Exchanging its token also needs the app
    // id and the app secret.
    if (!address || login.appKey.empty() || login.appSecret.empty()) return false;
    const auto parsed = Url::parse(*address);
    // The dialog's token arrives in the address fragment and not in the query, so an address
    // without a fragment is refused.
    if (!parsed || !parsed->fragment()) return false;
    const NVOrderedParams fragment = NVParseURLParams(*parsed->fragment());
    const std::string* token = fragment.find("access_token");
    if (!token || token->empty()) return false;
    const std::string url = graph("/oauth/access_token?client_id=" + NVURLEncodedString(login.appKey) +
                                  "&client_secret=" + NVURLEncodedString(login.appSecret) +
                                  "&grant_type=fb_exchange_token&fb_exchange_token=" + NVURLEncodedString(*token));
    if (url.empty()) return false;
    makeHttpRequest({}, "GET", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVFacebookAccessTokenSession::parseAnswer(NVHttpRequest& request, const std::string& body) {
    if (unreadableText(body)) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    // A Graph error comes as JSON.
    if (body.starts_with("{")) {
        ErrorPtr error;
        if (auto answer = parseJsonAnswer(body, &error)) {
            if (ErrorPtr e = parseError(*answer, request.statusCode())) return ParseOutcome::failure(e);
        }
    }
    const auto token = valueAfter(body, "access_token=");
    // An answer with no access_token= value, or an empty one, fails with code 1.
    if (!token || token->empty()) return ParseOutcome::failure(errorWithCode(NVErrorFailed, kNoAccessToken));
    auto result = std::make_shared<NVLogin>();
    result->accessToken = *token;
    // The new token is also written into the shared login, so later sessions from the same engine
    // use it.
    loginInfo()->accessToken = *token;
    return ParseOutcome::success(result);
}

// ---- type 3

NVFacebookUserInfoSession::NVFacebookUserInfoSession() : NVFacebookRequestSession(NVRequestUserInfo) {}

bool NVFacebookUserInfoSession::prepareStart() {
    const auto* id = std::any_cast<std::string>(&requestInfo());
    const NVLogin& login = *loginInfo();
    if (login.accessToken.empty()) return false;
    // A missing or empty user id asks for "me", the signed-in user.
    const std::string user = id && !id->empty() ? NVURLEncodedString(*id) : "me";
    const std::string url = graph("/" + user + "?access_token=" + NVURLEncodedString(login.accessToken));
    if (url.empty()) return false;
    makeHttpRequest({}, "GET", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVFacebookUserInfoSession::parseObjects(const JsonValue& answer) {
    // An answer without an "id" is treated as unparseable and not as an empty user.
    if (!answer.isObject() || jsonText(answer, "id").empty())
        return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    auto user = std::make_shared<NVUserInfo>();
    user->dispName = jsonText(answer, "name");
    user->objId = jsonText(answer, "id");
    // The thumbnail address is built from the user id rather than read from the answer.
    user->objThumbnailUrl = graph("/" + NVURLEncodedString(user->objId) + "/picture?type=square");
    user->objProfileUrl = jsonText(answer, "link");
    user->objUrl = jsonText(answer, "website");
    user->objUpdatedTime = dateOf(answer, "updated_time");
    return ParseOutcome::success(user);
}

// ---- type 4

NVFacebookGetAblumsSession::NVFacebookGetAblumsSession() : NVFacebookRequestSession(NVRequestAlbums) {}

bool NVFacebookGetAblumsSession::prepareStart() {
    const auto* info = std::any_cast<NVDictionary>(&requestInfo());
    const NVLogin& login = *loginInfo();
    // The information must be an NVDictionary. The engine always passes one, even when it is
    // empty.
    if (!info || login.accessToken.empty()) return false;
    const auto user = info->find("userid");
    const std::string who = user != info->end() && !user->second.empty() ? NVURLEncodedString(user->second) : "me";
    const std::string url = graph("/" + who + "/albums?access_token=" + NVURLEncodedString(login.accessToken));
    if (url.empty()) return false;
    makeHttpRequest({}, "GET", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVFacebookGetAblumsSession::parseObjects(const JsonValue& answer) {
    const JsonValue* data = answer.isObject() ? answer.find("data") : nullptr;
    if (!data || !data->isArray()) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    std::vector<std::shared_ptr<NVAlbumInfo>> albums;
    for (const JsonValue& item : data->items()) {
        // Entries that are not objects or have no id are skipped. They are not treated as an
        // error.
        if (!item.isObject() || jsonText(item, "id").empty()) continue;
        auto album = std::make_shared<NVAlbumInfo>();
        album->objId = jsonText(item, "id");
        album->objProfileUrl = jsonText(item, "link");
        const std::string cover = jsonText(item, "cover_photo");
        // Only albums with a cover photo get a thumbnail. Its address carries the access token.
        if (!cover.empty())
            album->objThumbnailUrl = graph("/" + NVURLEncodedString(cover) + "/picture?type=album&access_token=" +
                                           NVURLEncodedString(loginInfo()->accessToken));
        // The count is read as int64 and then clamped into the int32 field.
        album->photoCount = clampInt32(intOf(item, "count"));
        album->albumDesc = jsonText(item, "description");
        album->albumTitle = jsonText(item, "name");
        album->objUpdatedTime = dateOf(item, "updated_time");
        album->objCreatedTime = dateOf(item, "created_time");
        album->canUpload = intOf(item, "can_upload") != 0;
        album->albumType = 0;
        album->albumPrivacy = albumPrivacyFromText(jsonText(item, "privacy"));
        albums.push_back(std::move(album));
    }
    return ParseOutcome::success(std::move(albums));
}

// ---- type 5

NVFacebookUploadSession::NVFacebookUploadSession() : NVFacebookRequestSession(NVRequestUploadMedia) {}

bool NVFacebookUploadSession::prepareStart() {
    const auto media = mediaInfo(requestInfo());
    const NVLogin& login = *loginInfo();
    if (!media || media->objUrl.empty() || login.accessToken.empty()) return false;
    // The media kind is kept so that parseObjects returns an NVVideoInfo or an NVPhotoInfo to
    // match.
    video_ = isVideo(*media);
    // The media's objId names where the upload goes. When it is empty, the upload goes to "me".
    const std::string target = media->objId.empty() ? "me" : NVURLEncodedString(media->objId);
    const std::string token = NVURLEncodedString(login.accessToken);
    const std::string url = video_ ? NVServiceConfig::https(service().graphVideoHost, "/" + target + "/videos?access_token=" + token)
                                   : graph("/" + target + "/photos?access_token=" + token);
    if (url.empty()) return false;
    NVHttpParams params;
    // A video is posted to the video host with a title and an optional description. A photo is
    // posted to the Graph host with a caption.
    if (video_) {
        params.set("title", media->photoTitle);
        if (!media->photoDesc.empty()) params.set("description", media->photoDesc);
    } else {
        params.set("caption", media->photoTitle);
    }
    params.set("privacy", getPrivacy(media->photoPrivacy));
    // The file goes in under the key "source", with the last part of objUrl as its file name.
    // mediaValue supplies the bytes.
    params.set(NVParamKey("source", lastPathComponent(media->objUrl)), mediaValue(*media));
    makeHttpRequest(std::move(params), "POST", {}, NVPostDataMultipartForm, url);
    return true;
}

NVRequestSession::ParseOutcome NVFacebookUploadSession::parseObjects(const JsonValue& answer) {
    // A result without an "id" fails as 205. Otherwise only the new id is handed back.
    if (!answer.isObject() || jsonText(answer, "id").empty())
        return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    std::shared_ptr<NVPhotoInfo> result = video_ ? std::make_shared<NVVideoInfo>() : std::make_shared<NVPhotoInfo>();
    result->objId = jsonText(answer, "id");
    return ParseOutcome::success(result);
}

// ---- type 6

NVFacebookCreateAlbumSession::NVFacebookCreateAlbumSession() : NVFacebookRequestSession(NVRequestCreateAlbum) {}

bool NVFacebookCreateAlbumSession::prepareStart() {
    const auto* info = std::any_cast<std::shared_ptr<NVAlbumInfo>>(&requestInfo());
    const NVLogin& login = *loginInfo();
    if (!info || !*info || login.accessToken.empty()) return false;
    const NVAlbumInfo& album = **info;
    const std::string url = graph("/me/albums?access_token=" + NVURLEncodedString(login.accessToken));
    if (url.empty()) return false;
    // The title and privacy are always sent. A description is added only when it is not empty.
    NVHttpParams params{{"name", album.albumTitle}, {"privacy", getPrivacy(album.albumPrivacy)}};
    if (!album.albumDesc.empty()) params.set("description", album.albumDesc);
    makeHttpRequest(std::move(params), "POST", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVFacebookCreateAlbumSession::parseObjects(const JsonValue& answer) {
    if (!answer.isObject() || jsonText(answer, "id").empty())
        return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    auto album = std::make_shared<NVAlbumInfo>();
    album->objId = jsonText(answer, "id");
    return ParseOutcome::success(album);
}

// ---- type 10

NVFacebookGetPhotosSession::NVFacebookGetPhotosSession() : NVFacebookRequestSession(NVRequestPhotosInAlbum) {}

bool NVFacebookGetPhotosSession::prepareStart() {
    const auto* album = std::any_cast<std::string>(&requestInfo());
    const NVLogin& login = *loginInfo();
    // Besides the album id and the token, this session also requires the app id and the app
    // secret.
    if (!album || album->empty() || login.appKey.empty() || login.appSecret.empty() || login.accessToken.empty())
        return false;
    const std::string url =
        graph("/" + NVURLEncodedString(*album) + "/photos?access_token=" + NVURLEncodedString(login.accessToken));
    if (url.empty()) return false;
    // Both resets let a started-again session begin a new gathering instead of adding to an old
    // one.
    photos_.clear();
    nextRequestUrl_.reset();
    makeHttpRequest({{"limit", "50"}, {"fields", "id,name,picture,source,link,images,updated_time,created_time"}}, "GET",
                    {}, NVPostDataNone, url);
    return true;
}

// This replaces the base handler, so parseAnswer is not used here. Each page adds its photos to
// photos_ until the last page arrives.
void NVFacebookGetPhotosSession::requestDidReceiveRawData(NVHttpRequest& request, const std::string& body) {
    auto self = shared_from_this();
    if (unreadableText(body)) return reportFailure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    ErrorPtr error;
    auto answer = parseJsonAnswer(body, &error);
    if (!answer) return reportFailure(error);
    if (ErrorPtr e = parseError(*answer, request.statusCode())) return reportFailure(e);
    const JsonValue* data = answer->isObject() ? answer->find("data") : nullptr;
    if (!data || !data->isArray()) return reportFailure(errorWithCode(NVErrorUnparseable, NVJsonDataError));
    for (const JsonValue& item : data->items()) {
        // Photo items are not required to have an id, unlike albums. Only items that are not
        // objects are skipped.
        if (!item.isObject()) continue;
        auto photo = std::make_shared<NVPhotoInfo>();
        photo->objId = jsonText(item, "id");
        photo->photoTitle = jsonText(item, "name");
        photo->objProfileUrl = jsonText(item, "link");
        photo->objUrl = jsonText(item, "source");
        photo->objThumbnailUrl = jsonText(item, "picture");
        if (const JsonValue* images = item.find("images"); images && images->isArray()) {
            for (const JsonValue& image : images->items()) {
                if (!image.isObject()) continue;
                auto source = std::make_shared<NVPhotoSource>();
                // The sizes are clamped to the uint32 range, so a negative value becomes 0.
                source->height = std::uint32_t(std::clamp<std::int64_t>(intOf(image, "height"), 0, UINT32_MAX));
                source->width = std::uint32_t(std::clamp<std::int64_t>(intOf(image, "width"), 0, UINT32_MAX));
                source->sourceUrl = jsonText(image, "source");
                photo->photoSource.push_back(std::move(source));
            }
        }
        photo->objUpdatedTime = dateOf(item, "updated_time");
        photo->objCreatedTime = dateOf(item, "created_time");
        photos_.push_back(std::move(photo));
    }
    nextRequestUrl_.reset();
    // A next page is followed only after a full page. For example, 50 items with paging.next lead
    // to another request, while 37 items end the list here.
    if (data->items().size() >= kPageSize) {
        if (const JsonValue* paging = answer->find("paging"); paging && paging->isObject()) {
            const std::string next = jsonText(*paging, "next");
            if (!next.empty()) nextRequestUrl_ = next;
        }
    }
    if (!nextRequestUrl_) {
        // The gathered list is moved out, and photos_ is left empty for any later start.
        auto photos = std::move(photos_);
        photos_.clear();
        return reportSuccess(std::move(photos));
    }
    // The next page goes out on a later turn of the main loop, never from inside this report.
    std::weak_ptr<NVRequestSession> weak = weak_from_this();
    // Only a weak reference goes to the main loop. A session that has been released or stopped by
    // then sends no further page.
    PostToMainThread([weak] {
        auto s = std::static_pointer_cast<NVFacebookGetPhotosSession>(weak.lock());
        if (s && !s->isStopped()) s->requestNextPage();
    });
}

void NVFacebookGetPhotosSession::requestNextPage() {
    // The next page must be on the Graph host: the address carries the access token.
    const auto next = Url::parse(nextRequestUrl_.value_or(""));
    const auto graphRoot = Url::parse(graph("/"));
    // The next address must be https and have the same origin as the Graph root. Otherwise the
    // photos gathered so far are discarded and the session fails with code 1.
    if (!next || !graphRoot || next->scheme() != "https" || !next->sameOrigin(*graphRoot)) {
        photos_.clear();
        return reportFailure(errorWithCode(NVErrorFailed, kCreateRequestError));
    }
    // The new request replaces the finished one as httpRequest(), and its reports come back to the
    // same handler.
    makeHttpRequest({}, "GET", {}, NVPostDataNone, *nextRequestUrl_);
    httpRequest()->start();
}
