/*
 * Runs the Flickr requests of each type: it builds OAuth 1 requests against the web and API hosts,
 * then reads the XML answers as a tree that xmlAttr and xmlText query. Every session reads the
 * shared login through loginInfo(). Type 0 makes a request token and returns the authorize
 * address. Type 1 takes the verifier from the callback and exchanges it for an access token. Every
 * other type first checks hasLogin() and then sends through makeSignedRequest. parseAnswer turns
 * an answer with stat="ok" over to the subclass's parseObjects, and any other answer becomes an
 * error.
 */
#include "netvault/nv_flickr.h"

#include "netvault/nv_oauth.h"
#include "netvault/nv_service_util.h"

#include <algorithm>
#include <limits>

using namespace nvutil;

namespace {

// NVServiceConfig::https joins each path to a host. The token and authorize paths go to the web
// host, while the REST and upload paths go to the API host.
constexpr const char* kRequestTokenPath = "/services/oauth/request_token";
constexpr const char* kAccessTokenPath = "/services/oauth/access_token";
constexpr const char* kAuthorizePath = "/services/oauth/authorize";
constexpr const char* kRestPath = "/services/rest";
constexpr const char* kUploadPath = "/services/upload/";

// Used when the answer is ok but lacks the element a type needs, so the failure carries
// NVErrorFailed rather than a parse error.
NVRequestSession::ParseOutcome missing(const char* message) {
    return NVRequestSession::ParseOutcome::failure(NVRequestSession::errorWithCode(NVErrorFailed, message));
}

// Reads whole Unix seconds. Text that does not parse, a negative value or anything above 2^40
// (1099511627776) gives no date, so the album time stays empty. For example, "1300000000" becomes
// that second and "-5" gives none.
std::optional<NVDate> secondsDate(std::string_view text) {
    const auto seconds = toInt64(text);
    if (!seconds || *seconds < 0 || *seconds > std::int64_t(1) << 40) return std::nullopt;
    return NVDate(std::chrono::seconds(*seconds));
}

// "rsp" -> name, or null.
const JsonValue* rspChild(const JsonValue& answer, std::string_view name) {
    // Gives a child only when both "rsp" and the child are objects, so a child that is text or a
    // list yields null.
    const JsonValue* rsp = answer.find("rsp");
    if (!rsp || !rsp->isObject()) return nullptr;
    const JsonValue* child = rsp->find(name);
    return child && child->isObject() ? child : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- engine

std::int32_t NVFlickrEngine::checkUrl(std::string_view url) const { return checkOAuth1Callback(url, *loginInfo()); }

// ---------------------------------------------------------------- sessions

std::shared_ptr<NVRequestSession> NVFlickrRequestSession::sessionWithRequestType(std::int32_t requestType) {
    // Covers types 0, 1, 3, 4, 5, 6, 7 and 9. Any other type gets a null session.
    switch (requestType) {
    case NVRequestGetRequestUrl: return std::make_shared<NVFlickrGetUrlSession>();
    case NVRequestAccessToken: return std::make_shared<NVFlicrkGetAccessTokenSession>();
    case NVRequestUserInfo: return std::make_shared<NVFlickrUserInfoSession>();
    case NVRequestAlbums: return std::make_shared<NVFlickrGetAlbumSession>();
    case NVRequestUploadMedia: return std::make_shared<NVFlickrUploadSession>();
    case NVRequestCreateAlbum: return std::make_shared<NVFlickrCreateAlbumSession>();
    case NVRequestMovePhoto: return std::make_shared<NVFlickrMovePhotoSession>();
    case NVRequestFlickrUploadStatus: return std::make_shared<NVFlickrUploadStatusSession>();
    }
    return nullptr;
}

NVFlickrRequestSession::NVFlickrRequestSession(std::int32_t requestType)
    : NVRequestSession(requestType), services_(NVServices()) {}

std::string NVFlickrRequestSession::restUrl() const { return NVServiceConfig::https(service().apiHost, kRestPath); }

// True only when the app key, the app secret, the access token and the token secret are all
// non-empty. Every type except 0 requires this before it sends.
bool NVFlickrRequestSession::hasLogin() const {
    const NVLogin& l = *loginInfo();
    return !l.appKey.empty() && !l.appSecret.empty() && !l.accessToken.empty() && !l.tokenSecret.empty();
}

// Signs params with the login's token pair and returns false for an empty URL or a failed
// signature. unsignedParts are added after the signed set and stay out of the signature, and a key
// shared by both takes the unsigned value.
bool NVFlickrRequestSession::makeSignedRequest(NVOrderedParams params, std::int32_t method, const std::string& url,
                                               std::int32_t postDataType, const NVHttpParams& unsignedParts) {
    const NVLogin& login = *loginInfo();
    if (url.empty()) return false;
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    const auto signedSet = oauth.getOAuthDict(login.accessToken, login.tokenSecret, url, method, "", params);
    if (!signedSet) return false;
    NVHttpParams request;
    for (const auto& [k, v] : *signedSet) request.set(k, v);
    for (const auto& [k, v] : unsignedParts) request.set(k, v);
    makeHttpRequest(std::move(request), std::string(NVHttpMethodName(method)), {}, postDataType, url);
    return true;
}

// The checks run in order: unreadable text first, then XML that will not parse, then the answer's
// own error, and only then parseObjects. A subclass therefore only ever sees an answer whose
// status is ok.
NVRequestSession::ParseOutcome NVFlickrRequestSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVXmlDataError));
    ErrorPtr error;
    auto answer = parseXmlAnswer(body, &error);
    if (!answer) return ParseOutcome::failure(error);
    if (ErrorPtr e = parseError(*answer)) return ParseOutcome::failure(e);
    return parseObjects(*answer);
}

// A missing "rsp" gives NVErrorFailed. stat="ok" gives no error. A failed status without an "err"
// object gives NVErrorUnparseable. Codes 98 and 99 map to NVErrorTokenInvalid, and every other
// code maps to NVErrorFailed; an empty msg falls back to fixed text.
ErrorPtr NVFlickrRequestSession::parseError(const JsonValue& answer) {
    const JsonValue* rsp = answer.find("rsp");
    if (!rsp || !rsp->isObject()) return errorWithCode(NVErrorFailed, "no rsp element");
    if (xmlAttr(*rsp, "stat") == "ok") return nullptr;
    const JsonValue* err = rsp->find("err");
    if (!err || !err->isObject()) return errorWithCode(NVErrorUnparseable, "can't find error info");
    const std::string code = xmlAttr(*err, "code");
    const std::string message = xmlAttr(*err, "msg");
    if (code == "98" || code == "99")
        return errorWithCode(NVErrorTokenInvalid, message.empty() ? "expired or invalid token" : message);
    return errorWithCode(NVErrorFailed, message.empty() ? "some reason" : message);
}

// ---- type 0

NVFlickrGetUrlSession::NVFlickrGetUrlSession() : NVFlickrRequestSession(NVRequestGetRequestUrl) {}

// Needs the response address, because it is sent as oauth_callback. No token exists yet, so the
// request is signed with an empty token and secret, and the signature travels in the Authorization
// header with no query parameters.
bool NVFlickrGetUrlSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    if (login.responseUrl.empty()) return false;
    const std::string url = NVServiceConfig::https(service().webHost, kRequestTokenPath);
    if (url.empty()) return false;
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    const auto header = oauth.getOAuthHeader("", "", url, NVHttpMethodGet, "", "", {{"oauth_callback", login.responseUrl}});
    if (!header) return false;
    makeHttpRequest({}, "GET", {{"Authorization", *header}}, NVPostDataNone, url);
    return true;
}

// The result is the authorize address as a string, carrying the URL-encoded request token and
// perms=write. If no token can be taken from the answer, the error carries the raw body.
NVRequestSession::ParseOutcome NVFlickrGetUrlSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVXmlDataError));
    const auto token = takeRequestToken(body, *loginInfo());
    if (!token) return ParseOutcome::failure(errorWithCode(NVErrorNoToken, body));
    return ParseOutcome::success(NVServiceConfig::https(
        service().webHost, std::string(kAuthorizePath) + "?oauth_token=" + NVURLEncodedString(*token) + "&perms=write"));
}

// ---- type 1

NVFlicrkGetAccessTokenSession::NVFlicrkGetAccessTokenSession() : NVFlickrRequestSession(NVRequestAccessToken) {}

// Both callbackVerifier and hasLogin must succeed, so the login must already hold a token and a
// secret when this session starts.
bool NVFlicrkGetAccessTokenSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    // Only the answer to the request token this sign-in asked for.
    const auto verifier = callbackVerifier(requestInfo(), login);
    if (!verifier || !hasLogin()) return false;
    const std::string url = NVServiceConfig::https(service().webHost, kAccessTokenPath);
    if (url.empty()) return false;
    const NVOAuthProvider oauth(login.appKey, login.appSecret);
    // Signs with the token pair the login holds at this point and adds the verifier. No other
    // query parameters are sent.
    const auto signedSet = oauth.getOAuthDict(login.accessToken, login.tokenSecret, url, NVHttpMethodGet, *verifier, {});
    if (!signedSet) return false;
    NVHttpParams params;
    for (const auto& [k, v] : *signedSet) params.set(k, v);
    makeHttpRequest(std::move(params), "GET", {}, NVPostDataNone, url);
    return true;
}

// The answer is read as form-encoded parameters rather than XML. The result is a copy of the login
// made after takeAccessToken has run with "user_nsid".
NVRequestSession::ParseOutcome NVFlicrkGetAccessTokenSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return ParseOutcome::failure(errorWithCode(NVErrorUnparseable, NVXmlDataError));
    if (!takeAccessToken(NVParseURLParams(body), "user_nsid", *loginInfo()))
        return ParseOutcome::failure(errorWithCode(NVErrorNoToken, body));
    return ParseOutcome::success(std::make_shared<NVLogin>(*loginInfo()));
}

// ---- type 3

NVFlickrUserInfoSession::NVFlickrUserInfoSession() : NVFlickrRequestSession(NVRequestUserInfo) {}

// Needs a non-empty string id in requestInfo. The request carries only api_key and is not
// OAuth-signed.
bool NVFlickrUserInfoSession::prepareStart() {
    const auto* id = std::any_cast<std::string>(&requestInfo());
    if (!id || id->empty() || !hasLogin()) return false;
    const std::string url = restUrl();
    if (url.empty()) return false;
    makeHttpRequest({{"user_id", *id},
                     {"api_key", loginInfo()->appKey},
                     {"format", "rest"},
                     {"method", "flickr.people.getInfo"}},
                    "GET", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVFlickrUserInfoSession::parseObjects(const JsonValue& answer) {
    const JsonValue* person = rspChild(answer, "person");
    if (!person) return missing("no person element");
    auto user = std::make_shared<NVUserInfo>();
    user->dispName = xmlText(*person, "username");
    user->objId = xmlAttr(*person, "nsid");
    user->objProfileUrl = xmlText(*person, "profileurl");
    const std::string server = xmlAttr(*person, "iconserver");
    // When iconserver is missing, does not parse or is below 1, the default icon on the web host
    // is used. Otherwise the farm's static host is used; for example, iconserver "5" and nsid
    // "123" give "/5/buddyicons/123.jpg".
    if (toInt64(server).value_or(0) < 1) {
        user->objThumbnailUrl = NVServiceConfig::https(service().webHost, "/images/buddyicon.jpg");
    } else {
        user->objThumbnailUrl = NVServiceConfig::https(service().staticHost(xmlAttr(*person, "iconfarm")),
                                                       std::string("/").append(NVURLEncodedString(server)) + "/buddyicons/" +
                                                           NVURLEncodedString(user->objId) + ".jpg");
    }
    return ParseOutcome::success(user);
}

// ---- type 4

NVFlickrGetAlbumSession::NVFlickrGetAlbumSession() : NVFlickrRequestSession(NVRequestAlbums) {}

// Asks for up to 500 sets in a single request, with no further pages.
bool NVFlickrGetAlbumSession::prepareStart() {
    if (!hasLogin()) return false;
    NVOrderedParams params{{"per_page", "500"},
                           {"api_key", loginInfo()->appKey},
                           {"format", "rest"},
                           {"method", "flickr.photosets.getList"}};
    // Cleared on each start so that a user id from an earlier request never reaches the new
    // profile addresses. user_id is sent only when an NVDictionary supplies a non-empty "userid".
    userId_.clear();
    if (const auto* info = std::any_cast<NVDictionary>(&requestInfo())) {
        if (auto user = info->find("userid"); user != info->end() && !user->second.empty()) {
            userId_ = user->second;
            params.set("user_id", userId_);
        }
    }
    return makeSignedRequest(std::move(params), NVHttpMethodGet, restUrl(), NVPostDataNone);
}

NVRequestSession::ParseOutcome NVFlickrGetAlbumSession::parseObjects(const JsonValue& answer) {
    const JsonValue* sets = rspChild(answer, "photosets");
    if (!sets) return missing("no person element");
    std::vector<std::shared_ptr<NVAlbumInfo>> albums;
    const JsonValue* list = sets->find("photoset");
    // Entries that are not objects are skipped. photoCount is photos plus videos, each 0 when it
    // does not parse, clamped to 32 bits; for example, photos "3" and videos "2" give 5.
    auto add = [&](const JsonValue& set) {
        if (!set.isObject()) return;
        auto album = std::make_shared<NVAlbumInfo>();
        album->objId = xmlAttr(set, "id");
        album->albumTitle = xmlText(set, "title");
        album->albumDesc = xmlText(set, "description");
        album->photoCount =
            clampInt32(toInt64(xmlAttr(set, "photos")).value_or(0) + toInt64(xmlAttr(set, "videos")).value_or(0));
        album->objCreatedTime = secondsDate(xmlAttr(set, "date_create"));
        album->objUpdatedTime = secondsDate(xmlAttr(set, "date_update"));
        // A set's profile address is built only when a user id was given to this request.
        if (!userId_.empty())
            album->objProfileUrl = NVServiceConfig::https(service().webHost, "/photos/" + NVURLEncodedString(userId_) +
                                                                                  "/sets/" +
                                                                                  NVURLEncodedString(album->objId) + "/");
        albums.push_back(std::move(album));
    };
    // A list holding a single set can arrive as one object instead of an array, so both shapes are
    // read. No "photoset" at all yields an empty vector and still succeeds.
    if (list && list->isArray())
        for (const JsonValue& set : list->items()) add(set);
    else if (list)
        add(*list);
    return ParseOutcome::success(std::move(albums));
}

// ---- type 5

NVFlickrUploadSession::NVFlickrUploadSession() : NVFlickrRequestSession(NVRequestUploadMedia) {}

// Needs media with an objUrl. The title, description and tags are sent only when they are
// non-empty.
bool NVFlickrUploadSession::prepareStart() {
    const auto media = mediaInfo(requestInfo());
    if (!media || media->objUrl.empty() || !hasLogin()) return false;
    NVOrderedParams params{{"api_key", loginInfo()->appKey}, {"format", "rest"}};
    if (!media->photoTitle.empty()) params.set("title", media->photoTitle);
    if (!media->photoDesc.empty()) params.set("description", media->photoDesc);
    if (!media->photoTags.empty()) params.set("tags", media->photoTags);
    const std::int32_t privacy = media->photoPrivacy;
    // A public upload sends is_public=1 and leaves out the friend and family flags. Otherwise each
    // flag comes from its own bit; for example, NVFlickrFriends|NVFlickrFamily gives is_public 0,
    // is_friend 1 and is_family 1.
    const bool isPublic = privacy & NVFlickrPublic;
    params.set("is_public", isPublic ? "1" : "0");
    if (!isPublic) {
        params.set("is_friend", privacy & NVFlickrFriends ? "1" : "0");
        params.set("is_family", privacy & NVFlickrFamily ? "1" : "0");
    }
    params.set("content_type", isVideo(*media) ? "1" : "0");
    // The photo itself is not signed.
    NVHttpParams photo;
    // The media goes as an unsigned part of a multipart form, so its bytes never enter the
    // signature.
    photo.set("photo", mediaValue(*media));
    return makeSignedRequest(std::move(params), NVHttpMethodPost, NVServiceConfig::https(service().apiHost, kUploadPath),
                             NVPostDataMultipartForm, photo);
}

// photoid is read as the text of "rsp". The result is always an NVVideoInfo that holds only that
// id, handed back as an NVPhotoInfo pointer.
NVRequestSession::ParseOutcome NVFlickrUploadSession::parseObjects(const JsonValue& answer) {
    const JsonValue* rsp = answer.find("rsp");
    const std::string id = rsp && rsp->isObject() ? xmlText(*rsp, "photoid") : std::string();
    if (id.empty()) return missing("no photoid element");
    auto video = std::make_shared<NVVideoInfo>();
    video->objId = id;
    return ParseOutcome::success(std::shared_ptr<NVPhotoInfo>(std::move(video)));
}

// ---- type 6

NVFlickrCreateAlbumSession::NVFlickrCreateAlbumSession() : NVFlickrRequestSession(NVRequestCreateAlbum) {}

// Needs an album with a title and an objId. The objId is sent as the primary photo id of the new
// set, and a description is sent only when it is non-empty.
bool NVFlickrCreateAlbumSession::prepareStart() {
    const auto* info = std::any_cast<std::shared_ptr<NVAlbumInfo>>(&requestInfo());
    if (!info || !*info || (*info)->albumTitle.empty() || (*info)->objId.empty() || !hasLogin()) return false;
    const NVAlbumInfo& album = **info;
    NVOrderedParams params{{"primary_photo_id", album.objId},
                           {"api_key", loginInfo()->appKey},
                           {"format", "rest"},
                           {"method", "flickr.photosets.create"},
                           {"title", album.albumTitle}};
    if (!album.albumDesc.empty()) params.set("description", album.albumDesc);
    return makeSignedRequest(std::move(params), NVHttpMethodPost, restUrl(), NVPostDataNone);
}

// A set without an id fails. The result carries only the new id and the set's url.
NVRequestSession::ParseOutcome NVFlickrCreateAlbumSession::parseObjects(const JsonValue& answer) {
    const JsonValue* set = rspChild(answer, "photoset");
    if (!set || xmlAttr(*set, "id").empty()) return missing("no photoset element");
    auto album = std::make_shared<NVAlbumInfo>();
    album->objId = xmlAttr(*set, "id");
    album->objProfileUrl = xmlAttr(*set, "url");
    return ParseOutcome::success(album);
}

// ---- type 7

NVFlickrMovePhotoSession::NVFlickrMovePhotoSession() : NVFlickrRequestSession(NVRequestMovePhoto) {}

// Needs an NVDictionary with non-empty "albumid" and "photoid" entries. Otherwise nothing is sent.
bool NVFlickrMovePhotoSession::prepareStart() {
    const auto* info = std::any_cast<NVDictionary>(&requestInfo());
    if (!info || !hasLogin()) return false;
    const auto album = info->find("albumid");
    const auto photo = info->find("photoid");
    if (album == info->end() || photo == info->end() || album->second.empty() || photo->second.empty()) return false;
    return makeSignedRequest({{"photoset_id", album->second},
                              {"photo_id", photo->second},
                              {"api_key", loginInfo()->appKey},
                              {"format", "rest"},
                              {"method", "flickr.photosets.addPhoto"}},
                             NVHttpMethodPost, restUrl(), NVPostDataNone);
}

// Any answer that gets past parseError counts as done, and the success carries no object.
NVRequestSession::ParseOutcome NVFlickrMovePhotoSession::parseObjects(const JsonValue&) {
    return ParseOutcome::success();
}

// ---- type 9

NVFlickrUploadStatusSession::NVFlickrUploadStatusSession() : NVFlickrRequestSession(NVRequestFlickrUploadStatus) {}

// Needs only a login. The request is signed and sent as a GET with no per-user parameters.
bool NVFlickrUploadStatusSession::prepareStart() {
    if (!hasLogin()) return false;
    return makeSignedRequest(
        {{"api_key", loginInfo()->appKey}, {"format", "rest"}, {"method", "flickr.people.getUploadStatus"}},
        NVHttpMethodGet, restUrl(), NVPostDataNone);
}

NVRequestSession::ParseOutcome NVFlickrUploadStatusSession::parseObjects(const JsonValue& answer) {
    const JsonValue* user = rspChild(answer, "user");
    if (!user) return missing("no user element");
    const JsonValue* bandwidth = user->find("bandwidth");
    if (!bandwidth || !bandwidth->isObject()) return missing("no bandwidth element");
    auto status = std::make_shared<NVFlickrUploadStatus>();
    const std::int64_t maxBytes = toInt64(xmlAttr(*bandwidth, "maxbytes")).value_or(0);
    const std::int64_t usedBytes = toInt64(xmlAttr(*bandwidth, "usedbytes")).value_or(0);
    // usedPhotoBytes keeps the raw figure, even a negative one. For the remainder, max 1000 with
    // used 300 gives 700, used -50 gives 1000, and used 1200 gives 0.
    status->usedPhotoBytes = usedBytes;
    // What remains of the allowance, never below nothing (a negative count counts as none).
    const std::int64_t used = std::max<std::int64_t>(0, usedBytes);
    status->remainedPhotoBytes = maxBytes > used ? maxBytes - used : 0;
    // "lots" maps to the largest 32-bit unsigned value. Other text is clamped to 0 through that
    // value, and text that does not parse counts as 0.
    const auto count = [](std::string_view text) -> std::uint32_t {
        if (text == "lots") return std::numeric_limits<std::uint32_t>::max();
        return std::uint32_t(std::clamp<std::int64_t>(toInt64(text).value_or(0), 0, std::numeric_limits<std::uint32_t>::max()));
    };
    // The videos and videosize elements are optional. When one is absent, its fields keep whatever
    // NVFlickrUploadStatus starts with.
    if (const JsonValue* videos = user->find("videos"); videos && videos->isObject()) {
        status->remainedVideoCount = count(xmlAttr(*videos, "remaining"));
        status->uploadedVideoCount = count(xmlAttr(*videos, "uploaded"));
    }
    if (const JsonValue* size = user->find("videosize"); size && size->isObject())
        status->maxFileSize = toInt64(xmlAttr(*size, "maxbytes")).value_or(0);
    return ParseOutcome::success(status);
}
