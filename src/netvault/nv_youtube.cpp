/*
 * Implements the YouTube engine and its six request sessions: the OAuth 2 code exchange, a
 * password login, token refresh, the user profile, the upload categories and a video upload. The
 * engine builds the sign-in page address with a fresh dialog state and recognises the redirect
 * that carries a code. The token sessions send form posts to the accounts host and parse JSON
 * through parseTokenAnswer, which writes the tokens into the engine's login. The data sessions
 * send GET or multipart requests and read XML mapped into JsonValue trees through the shared
 * parseAnswer and each session's parseObjects.
 */
#include "netvault/nv_youtube.h"

#include "netvault/nv_service_util.h"
#include "netvault/xml_mapper.h"
#include "platform/http_message.h"

using namespace nvutil;

namespace {

constexpr const char* kTokenPath = "/o/oauth2/token";
constexpr const char* kClientLoginPath = "/accounts/ClientLogin";
constexpr const char* kUploadPath = "/feeds/api/users/default/uploads";
constexpr const char* kCategoriesScheme = "http://gdata.youtube.com/schemas/2007/categories.cat";
constexpr const char* kAtomContentType = "application/atom+xml; charset=UTF-8";
constexpr const char* kUserInfoError = "user info data is error";
constexpr const char* kVideoInfoError = "video info data is error";

// Every parse failure in this file carries NVErrorUnparseable with the message the caller passes.
NVRequestSession::ParseOutcome unparseable(const char* message) {
    return NVRequestSession::ParseOutcome::failure(NVRequestSession::errorWithCode(NVErrorUnparseable, message));
}

// The "Authorization" value for the login's token kind.
std::string authorization(const NVLogin& login) {
    // With no developKey, the token goes in the ClientLogin-style "auth=" value; with one, it goes
    // as a Bearer token.
    return login.developKey.empty() ? "GoogleLogin auth=" + login.accessToken : "Bearer " + login.accessToken;
}

// An absent or empty element gives nullopt instead of a parse of an empty string. Non-empty text
// is passed to NVConvertInternetDate as it stands.
std::optional<NVDate> dateText(const JsonValue& element, std::string_view key) {
    const std::string text = xmlText(element, key);
    if (text.empty()) return std::nullopt;
    return NVConvertInternetDate(text);
}

}  // namespace

// ---------------------------------------------------------------- engine

std::optional<std::string> NVYoutubeEngine::directGetRequestUrl() const {
    const NVLogin& login = *loginInfo();
    const auto services = NVServices();
    const NVServiceConfig& s = services->youtube;
    // The page needs the app key, the response address and both hosts. The requested scope is the
    // data host's https root, URL-encoded.
    if (login.appKey.empty() || login.responseUrl.empty() || s.accountsHost.empty() || s.dataHost.empty())
        return std::nullopt;
    // A new state is made for each page, and it is appended without URL-encoding.
    const std::string& state = newDialogState();
    return NVServiceConfig::https(s.accountsHost, "/o/oauth2/auth?client_id=" + NVURLEncodedString(login.appKey) +
                                                      "&redirect_uri=" + NVURLEncodedString(login.responseUrl) +
                                                      "&response_type=code&scope=" +
                                                      NVURLEncodedString(NVServiceConfig::https(s.dataHost, "")) +
                                                      "&access_type=offline&state=" + state);
}

// Only an address that isDialogAnswer accepts is examined. If "error=access_denied" appears
// anywhere in it, the result is NVCheckUrlError. A non-empty code parameter gives
// NVCheckUrlAnswer. Anything else, including an empty code, gives NVCheckUrlOther.
std::int32_t NVYoutubeEngine::checkUrl(std::string_view url) const {
    if (!isDialogAnswer(url)) return NVCheckUrlOther;
    if (url.find("error=access_denied") != std::string_view::npos) return NVCheckUrlError;
    const NVOrderedParams params = addressParams(url);
    if (const std::string* code = params.find("code"); code && !code->empty()) return NVCheckUrlAnswer;
    return NVCheckUrlOther;
}

// ---------------------------------------------------------------- sessions

std::shared_ptr<NVRequestSession> NVYoutubeRequestSession::sessionWithRequestType(std::int32_t requestType) {
    // Type 0, and any other type not listed, yields nullptr. The set matches {1, 2, 3, 4, 5, 8}
    // given for YouTube in the service table.
    switch (requestType) {
    case NVRequestAccessToken: return std::make_shared<NVYoutubeAccessTokenSession>();
    case NVRequestLoginYoutube: return std::make_shared<NVYoutubeLoginSession>();
    case NVRequestUserInfo: return std::make_shared<NVYoutubeUserInfoSession>();
    case NVRequestAlbums: return std::make_shared<NVYoutubeCategorySession>();
    case NVRequestUploadMedia: return std::make_shared<NVYoutubeUploadSession>();
    case NVRequestRefreshToken: return std::make_shared<NVYoutubeRefreshTokenSession>();
    }
    return nullptr;
}

NVYoutubeRequestSession::NVYoutubeRequestSession(std::int32_t requestType)
    : NVRequestSession(requestType), services_(NVServices()) {}

// Builds the Atom entry that describes an upload. Every text taken from the media is XML-escaped.
// objId is written as the category term. photoPrivacy 1 adds yt:private, and any other value adds
// nothing.
std::string NVYoutubeRequestSession::atomEntry(const NVPhotoInfo& media) {
    std::string entry =
        "<?xml version='1.0'?><entry xmlns='http://www.w3.org/2005/Atom' xmlns:media='http://search.yahoo.com/mrss/' "
        "xmlns:yt='http://gdata.youtube.com/schemas/2007'><media:group><media:title type='plain'>";
    entry += xmlEscape(media.photoTitle);
    entry += "</media:title><media:keywords>";
    entry += xmlEscape(media.photoTags);
    entry += "</media:keywords><media:description type='plain'>";
    entry += xmlEscape(media.photoDesc);
    entry += "</media:description><media:category scheme='";
    entry += kCategoriesScheme;
    entry += "'>";
    entry += xmlEscape(media.objId);
    entry += "</media:category>";
    if (media.photoPrivacy == 1) entry += "<yt:private/>";
    entry += "</media:group></entry>";
    return entry;
}

// 200 and 201 pass. 401 gives NVErrorCredentialsRefused, and any other status gives NVErrorFailed
// with the status as text; for example, 403 gives NVErrorFailed with "403".
ErrorPtr NVYoutubeRequestSession::parseError(int httpStatus) {
    if (httpStatus == 200 || httpStatus == 201) return nullptr;
    return errorWithCode(httpStatus == 401 ? NVErrorCredentialsRefused : NVErrorFailed, std::to_string(httpStatus));
}

NVRequestSession::ParseOutcome NVYoutubeRequestSession::parseAnswer(NVHttpRequest& request, const std::string& body) {
    if (unreadableText(body)) return unparseable(NVXmlDataError);
    ErrorPtr error;
    auto answer = parseXmlAnswer(body, &error);
    if (!answer) return ParseOutcome::failure(error);
    // The body is parsed before the status is checked, so an error status whose body does not
    // parse reports the parse error rather than the status.
    if (ErrorPtr e = parseError(request.statusCode())) return ParseOutcome::failure(e);
    return parseObjects(*answer);
}

// With refresh true, any refresh_token in the reply is ignored and the one already in tokenSecret
// is kept.
NVRequestSession::ParseOutcome NVYoutubeRequestSession::parseTokenAnswer(const std::string& body, bool refresh) {
    if (unreadableText(body)) return unparseable(NVJsonDataError);
    ErrorPtr error;
    auto answer = parseJsonAnswer(body, &error);
    // An answer that does not parse holds no token: it is no success.
    if (!answer || !answer->isObject()) return ParseOutcome::failure(error ? error : errorWithCode(NVErrorUnparseable, NVJsonDataError));
    // An "error" field fails the session with its string, or with the word "error" when it is not
    // a string.
    if (const JsonValue* e = answer->find("error")) {
        const std::string message = e->isString() ? e->text() : std::string("error");
        return ParseOutcome::failure(errorWithCode(NVErrorFailed, message));
    }
    // The tokens go out in header fields: one that would break a field is no token.
    const std::string token = jsonText(*answer, "access_token");
    const std::string refreshToken = refresh ? std::string() : jsonText(*answer, "refresh_token");
    // Checking refreshToken passes trivially when it is empty, which is always the case on
    // refresh.
    if (token.empty() || !IsSafeHeaderValue(token) || !IsSafeHeaderValue(refreshToken)) return unparseable(NVJsonDataError);
    NVLogin& login = *loginInfo();
    login.accessToken = token;
    if (!refreshToken.empty()) login.tokenSecret = refreshToken;
    // A missing or non-numeric expires_in gives 0, and a value beyond 32 bits is clamped; for
    // example, "3600" gives 3600.
    login.expiredTime = clampInt32(toInt64(jsonText(*answer, "expires_in")).value_or(0));
    return ParseOutcome::success(std::make_shared<NVLogin>(login));
}

// ---- type 1

NVYoutubeAccessTokenSession::NVYoutubeAccessTokenSession() : NVYoutubeRequestSession(NVRequestAccessToken) {}

bool NVYoutubeAccessTokenSession::prepareStart() {
    const auto* address = std::any_cast<std::string>(&requestInfo());
    const NVLogin& login = *loginInfo();
    if (!address || login.appKey.empty() || login.appSecret.empty() || login.responseUrl.empty()) return false;
    // The request info must be the redirect address. Its code parameter is exchanged together with
    // the app credentials and the same redirect_uri used on the sign-in page.
    const NVOrderedParams params = queryParams(*address);
    const std::string* code = params.find("code");
    if (!code || code->empty()) return false;
    const std::string url = NVServiceConfig::https(service().accountsHost, kTokenPath);
    if (url.empty()) return false;
    makeHttpRequest({{"code", *code},
                     {"client_id", login.appKey},
                     {"client_secret", login.appSecret},
                     {"redirect_uri", login.responseUrl},
                     {"grant_type", "authorization_code"}},
                    "POST", {}, NVPostDataForm, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeAccessTokenSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    return parseTokenAnswer(body, false);
}

// ---- type 2

NVYoutubeLoginSession::NVYoutubeLoginSession() : NVYoutubeRequestSession(NVRequestLoginYoutube) {}

bool NVYoutubeLoginSession::prepareStart() {
    const auto* info = std::any_cast<NVDictionary>(&requestInfo());
    if (!info || loginInfo()->appKey.empty()) return false;
    const auto user = info->find("userid");
    const auto password = info->find("password");
    // The request info must be an NVDictionary with non-empty "userid" and "password". The app key
    // must be set, although it is not sent.
    if (user == info->end() || password == info->end() || user->second.empty() || password->second.empty()) return false;
    const std::string url = NVServiceConfig::https(service().accountsHost, kClientLoginPath);
    if (url.empty()) return false;
    makeHttpRequest({{"Email", user->second},
                     {"Passwd", password->second},
                     {"service", "youtube"},
                     {"source", "Korvane NetVault Framework"}},
                    "POST", {}, NVPostDataForm, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeLoginSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    if (unreadableText(body)) return unparseable(NVJsonDataError);
    // The token is the text after "Auth=" up to the newline. A trailing carriage return from a
    // CRLF body is removed before the header-safety check, because the token later travels in an
    // Authorization field.
    auto token = valueAfter(body, "Auth=", '\n');
    if (token && !token->empty() && token->back() == '\r') token->pop_back();
    if (!token || token->empty() || !IsSafeHeaderValue(*token))
        return ParseOutcome::failure(errorWithCode(NVErrorFailed, "no auth info"));
    loginInfo()->accessToken = *token;
    return ParseOutcome::success(std::make_shared<NVLogin>(*loginInfo()));
}

// ---- type 3

NVYoutubeUserInfoSession::NVYoutubeUserInfoSession() : NVYoutubeRequestSession(NVRequestUserInfo) {}

bool NVYoutubeUserInfoSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    if (login.appKey.empty() || login.accessToken.empty()) return false;
    const auto* id = std::any_cast<std::string>(&requestInfo());
    // An empty or absent id asks for the signed-in user under the name "default". A given id is
    // URL-encoded into the path.
    const std::string user = id && !id->empty() ? NVURLEncodedString(*id) : "default";
    // With a developKey, the token goes as an access_token query parameter and no headers are set.
    // Without one, the Authorization and X-GData-Key headers carry the credentials.
    if (!login.developKey.empty()) {
        const std::string url = NVServiceConfig::https(service().dataHost, "/feeds/api/users/" + user +
                                                                               "?access_token=" +
                                                                               NVURLEncodedString(login.accessToken));
        if (url.empty()) return false;
        makeHttpRequest({}, "GET", {}, NVPostDataNone, url);
        return true;
    }
    const std::string url = NVServiceConfig::https(service().dataHost, "/feeds/api/users/" + user);
    if (url.empty()) return false;
    makeHttpRequest({}, "GET", {{"Authorization", authorization(login)}, {"X-GData-Key", "key=" + login.appKey}},
                    NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeUserInfoSession::parseObjects(const JsonValue& answer) {
    const JsonValue* entry = answer.find("entry");
    if (!entry || !entry->isObject()) return unparseable(kUserInfoError);
    auto user = std::make_shared<NVUserInfo>();
    user->objId = xmlText(*entry, "yt:username");
    if (const JsonValue* thumb = entry->find("media:thumbnail"); thumb && thumb->isObject())
        user->objThumbnailUrl = xmlAttr(*thumb, "url");
    if (const JsonValue* author = entry->find("author"); author && author->isObject())
        user->objProfileUrl = xmlText(*author, "uri");
    const bool hasFirst = entry->find("yt:firstName") != nullptr;
    const bool hasLast = entry->find("yt:lastName") != nullptr;
    // The display name joins the first and last names with a space when either element exists; for
    // example, "Ann" and "Lee" give "Ann Lee". With neither element, the username is used.
    user->dispName = hasFirst || hasLast ? xmlText(*entry, "yt:firstName") + " " + xmlText(*entry, "yt:lastName")
                                         : user->objId;
    if (entry->find("yt:gender")) {
        const std::string gender = xmlText(*entry, "yt:gender");
        // "m" gives 1, "f" gives 2 and any other value gives 0. Without a gender element, the
        // field keeps its default.
        user->gender = gender == "m" ? 1 : gender == "f" ? 2 : 0;
    }
    user->objUpdatedTime = dateText(*entry, "updated");
    user->objCreatedTime = dateText(*entry, "published");
    return ParseOutcome::success(user);
}

// ---- type 4

NVYoutubeCategorySession::NVYoutubeCategorySession() : NVYoutubeRequestSession(NVRequestAlbums) {}

bool NVYoutubeCategorySession::prepareStart() {
    const NVLogin& login = *loginInfo();
    if (login.appKey.empty() || login.accessToken.empty()) return false;
    // Only the app key and the token are checked; the request itself carries no credentials.
    const std::string url = NVServiceConfig::https(service().dataHost, "/schemas/2007/categories.cat?hl=en-US");
    if (url.empty()) return false;
    makeHttpRequest({}, "GET", {}, NVPostDataNone, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeCategorySession::parseObjects(const JsonValue& answer) {
    const JsonValue* categories = answer.find("app:categories");
    if (!categories || !categories->isObject()) return unparseable(kVideoInfoError);
    std::vector<std::shared_ptr<NVAlbumInfo>> result;
    auto add = [&](const JsonValue& category) {
        // Only categories marked yt:assignable are kept, with the term as the id and the label as
        // the title.
        if (!category.isObject() || !category.find("yt:assignable")) return;
        auto album = std::make_shared<NVAlbumInfo>();
        album->objId = xmlAttr(category, "term");
        album->albumTitle = xmlAttr(category, "label");
        result.push_back(std::move(album));
    };
    // A single category maps to an object rather than an array, so both shapes are handled. With
    // no atom:category at all, the result is an empty list that still succeeds.
    if (const JsonValue* list = categories->find("atom:category")) {
        if (list->isArray())
            for (const JsonValue& c : list->items()) add(c);
        else
            add(*list);
    }
    return ParseOutcome::success(std::move(result));
}

// ---- type 5

NVYoutubeUploadSession::NVYoutubeUploadSession() : NVYoutubeRequestSession(NVRequestUploadMedia) {}

bool NVYoutubeUploadSession::prepareStart() {
    const auto media = mediaInfo(requestInfo());
    const NVLogin& login = *loginInfo();
    // The upload needs the file address and objId, which atomEntry writes as the category term.
    if (!media || media->objUrl.empty() || media->objId.empty() || login.appKey.empty() || login.accessToken.empty())
        return false;
    const std::string url = NVServiceConfig::https(service().uploadsHost, kUploadPath);
    if (url.empty()) return false;
    // The Atom entry is stored under the content-type string as its key, followed by the media,
    // for the multipart-related body.
    NVHttpParams params{{kAtomContentType, atomEntry(*media)}};
    params.set("media", mediaValue(*media));
    makeHttpRequest(std::move(params), "POST",
                    {{"Authorization", authorization(login)},
                     {"X-GData-Key", "key=" + (login.developKey.empty() ? login.appKey : login.developKey)},
                     {"Slug", lastPathComponent(media->objUrl)}},
                    NVPostDataMultipartRelated, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeUploadSession::parseObjects(const JsonValue& answer) {
    const JsonValue* entry = answer.find("entry");
    if (!entry || !entry->isObject()) return unparseable(kVideoInfoError);
    const std::string id = xmlText(*entry, "id");
    if (id.empty()) return unparseable(kVideoInfoError);
    auto video = std::make_shared<NVVideoInfo>();
    video->objId = id;
    video->photoTitle = xmlText(*entry, "title");
    if (const JsonValue* group = entry->find("media:group"); group && group->isObject()) {
        video->photoTags = xmlText(*group, "media:keywords");
        video->photoDesc = xmlText(*group, "media:description");
        if (const JsonValue* duration = group->find("yt:duration"); duration && duration->isObject())
            video->videoDuration = std::uint32_t(std::clamp<std::int64_t>(toInt64(xmlAttr(*duration, "seconds")).value_or(0), 0, UINT32_MAX));
    }
    auto htmlLink = [&](const JsonValue& link) {
        // Keeps the first link of type text/html; the empty check makes later ones leave it alone.
        if (video->objProfileUrl.empty() && link.isObject() && xmlAttr(link, "type") == "text/html")
            video->objProfileUrl = xmlAttr(link, "href");
    };
    if (const JsonValue* links = entry->find("link")) {
        if (links->isArray())
            for (const JsonValue& l : links->items()) htmlLink(l);
        else
            htmlLink(*links);
    }
    video->objUpdatedTime = dateText(*entry, "updated");
    video->objCreatedTime = dateText(*entry, "published");
    return ParseOutcome::success(std::shared_ptr<NVPhotoInfo>(std::move(video)));
}

// ---- type 8

NVYoutubeRefreshTokenSession::NVYoutubeRefreshTokenSession() : NVYoutubeRequestSession(NVRequestRefreshToken) {}

bool NVYoutubeRefreshTokenSession::prepareStart() {
    const NVLogin& login = *loginInfo();
    // Needs the refresh token that the code exchange stored in tokenSecret. parseTokenAnswer,
    // called with refresh true, keeps that token in place.
    if (login.appKey.empty() || login.appSecret.empty() || login.tokenSecret.empty()) return false;
    const std::string url = NVServiceConfig::https(service().accountsHost, kTokenPath);
    if (url.empty()) return false;
    makeHttpRequest({{"client_id", login.appKey},
                     {"client_secret", login.appSecret},
                     {"refresh_token", login.tokenSecret},
                     {"grant_type", "refresh_token"}},
                    "POST", {}, NVPostDataForm, url);
    return true;
}

NVRequestSession::ParseOutcome NVYoutubeRefreshTokenSession::parseAnswer(NVHttpRequest&, const std::string& body) {
    return parseTokenAnswer(body, true);
}
